/*
 * Checks a set of system limits and stops at the first one that fails, with a message that names
 * the field and its value. Plain range checks come first, so the raster comparisons after them
 * work on positive finite numbers. Those comparisons tie the gradient raster to whole
 * microseconds, and both the gradient and the block raster to the RF raster.
 */
#include "sarvik/pulseq/system.h"

#include <cmath>
#include <string>

#include "raster.h"

namespace sarvik::pulseq {

Result<bool> checkSystem(const SystemLimits& s) {
    Result<bool> result;
    const auto refuse = [&result](std::string message) {
        result.error.message = std::move(message);
        return result;
    };
    // The order here decides which field is named when several are bad.
    const struct {
        const char* name;
        double value;
    } positive[] = {{"grad_raster", s.gradientRaster}, {"rf_raster", s.rfRaster},    {"adc_raster", s.adcRaster},
                    {"block_raster", s.blockRaster},  {"max_grad", s.maxGradient}, {"max_slew", s.maxSlew},
                    {"max_b1", s.maxB1},              {"gamma", s.gamma},          {"b0", s.b0}};
    for (const auto& field : positive) {
        // isfinite is needed beside the comparison, since infinity is greater than 0.
        if (!(std::isfinite(field.value) && field.value > 0)) {
            return refuse("system " + std::string(field.name) + " must be a positive finite number, not " +
                          std::to_string(field.value));
        }
    }
    // Zero passes here, unlike for the fields above.
    if (!(std::isfinite(s.rfDeadTime) && s.rfDeadTime >= 0)) {
        return refuse("system rf_dead_time must be zero or positive, not " + std::to_string(s.rfDeadTime));
    }
    if (!(std::isfinite(s.rfRingdown) && s.rfRingdown >= 0)) {
        return refuse("system rf_ringdown must be zero or positive, not " + std::to_string(s.rfRingdown));
    }
    // The file holds gradient delays and trapezoid times in whole us.
    if (!detail::wholeMultiple(s.gradientRaster, 1e-6)) {
        return refuse("system grad_raster " + detail::seconds(s.gradientRaster) +
                      " is not a whole number of microseconds, as the file's gradient times are");
    }
    // A gradient raster of 10 us passes with an RF raster of 1 us but not with one of 4 us, as 10
    // / 4 is 2.5.
    if (!detail::wholeMultiple(s.gradientRaster, s.rfRaster)) {
        return refuse("system grad_raster " + detail::seconds(s.gradientRaster) +
                      " is not a whole number of rf_raster " + detail::seconds(s.rfRaster));
    }
    if (!detail::wholeMultiple(s.blockRaster, s.rfRaster)) {
        return refuse("system block_raster " + detail::seconds(s.blockRaster) + " is not a whole number of rf_raster " +
                      detail::seconds(s.rfRaster));
    }
    result.ok = true;
    result.value = true;
    return result;
}

}  // namespace sarvik::pulseq
