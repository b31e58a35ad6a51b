// Gradient blips as trapezoids: the shortest (or one of a given length) that
// meet the scanner's amplitude and slew limits on its raster.
#include <cmath>
#include <exception>
#include <string>

#include "raster.h"
#include "sarvik/pulseq/units.h"
#include "sarvik/pulseq/writer.h"

namespace sarvik::pulseq {
namespace {

// Rise = fall = r rasters within n rasters in all: the area of amplitude a is
// a * (n - r) rasters. For each n, the smallest r whose slew fits gives the
// lowest amplitude that does; a larger r only raises it.
bool fits(const std::array<double, 3>& area, std::int64_t n, double raster, double gMax, double sMax,
          std::array<Trapezoid, 3>& out) {
    double largest = 0;
    for (const double a : area) {
        largest = std::fmax(largest, std::fabs(a));
    }
    for (std::int64_t r = 1; 2 * r <= n; ++r) {
        const double amplitude = largest / (static_cast<double>(n - r) * raster);
        if (amplitude / (static_cast<double>(r) * raster) > sMax) {
            continue;
        }
        if (amplitude > gMax) {
            return false;
        }
        for (std::size_t axis = 0; axis < 3; ++axis) {
            out[axis].amplitude = area[axis] / (static_cast<double>(n - r) * raster);
            out[axis].rise = static_cast<double>(r) * raster;
            out[axis].flat = static_cast<double>(n - 2 * r) * raster;
            out[axis].fall = static_cast<double>(r) * raster;
        }
        return true;
    }
    return false;
}

}  // namespace

Result<std::array<Trapezoid, 3>> blipTrapezoids(const std::array<double, 3>& area, double duration,
                                               const SystemLimits& system) {
    Result<std::array<Trapezoid, 3>> result;
    const Result<bool> checked = checkSystem(system);
    if (!checked.ok) {
        result.error = checked.error;
        return result;
    }
    for (const double a : area) {
        if (!std::isfinite(a)) {
            result.error.message = "a blip area is not finite";
            return result;
        }
    }
    const double raster = system.gradientRaster;
    const double gMax = radPerSecondFromHz(hzFromTesla(system.maxGradient, system.gamma)) * (1 + 1e-9);
    const double sMax = radPerSecondFromHz(hzFromTesla(system.maxSlew, system.gamma)) * (1 + 1e-9);
    const bool zero = area[0] == 0 && area[1] == 0 && area[2] == 0;
    if (duration != 0) {
        const std::int64_t n = detail::rasterCount(duration, raster);
        if (n < 2) {
            result.error.message = "blip duration " + detail::seconds(duration) +
                                   " is not a whole number (2 or more) of the gradient raster " + detail::seconds(raster);
            return result;
        }
        if (zero) {
            result.value[0].flat = result.value[1].flat = result.value[2].flat = duration;
            result.ok = true;
            return result;
        }
        result.ok = fits(area, n, raster, gMax, sMax, result.value);
        if (!result.ok) {
            result.error.message = "no trapezoid of " + detail::seconds(duration) + " gives the blip's area within the "
                                   "system's max_grad and max_slew: make it longer";
        }
        return result;
    }
    if (zero) {
        result.ok = true;  // no blip: every time 0
        return result;
    }
    // The longest needed: a triangle at full slew to full gradient and a flat
    // top at full gradient, with a raster to spare on each side.
    const double largest = std::fmax(std::fabs(area[0]), std::fmax(std::fabs(area[1]), std::fabs(area[2])));
    const double bound = 2 * (gMax / sMax) + largest / gMax + 4 * raster;
    const std::int64_t limit = static_cast<std::int64_t>(std::ceil(bound / raster)) + 2;
    for (std::int64_t n = 2; n <= limit && n < (std::int64_t{1} << 24); ++n) {
        if (fits(area, n, raster, gMax, sMax, result.value)) {
            result.ok = true;
            return result;
        }
    }
    result.error.message = "no trapezoid gives the blip's area within the system's max_grad and max_slew";
    return result;
}

}  // namespace sarvik::pulseq
