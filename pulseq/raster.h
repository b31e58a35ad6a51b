#ifndef SARVIK_PULSEQ_RASTER_H
#define SARVIK_PULSEQ_RASTER_H

// Whole numbers of rasters, to the precision that decimal times in a file
// keep (a part in 1e9), and times printed for messages.
#include <cmath>
#include <cstdint>
#include <string>

#include "text_numbers.h"

namespace sarvik::pulseq::detail {

inline constexpr double kRasterTolerance = 1e-9;

// How many rasters `time` holds when it is a whole number of them (within
// kRasterTolerance of one raster), else -1.
inline std::int64_t rasterCount(double time, double raster) {
    if (!(std::isfinite(time) && std::isfinite(raster) && raster > 0)) {
        return -1;
    }
    const double ratio = time / raster;
    if (!(std::fabs(ratio) < 9.0e15)) {
        return -1;
    }
    const double whole = std::round(ratio);
    return std::fabs(ratio - whole) <= kRasterTolerance * std::fmax(1.0, whole) ? static_cast<std::int64_t>(whole) : -1;
}
inline bool wholeMultiple(double time, double raster) { return rasterCount(time, raster) >= 0; }

// Rasters needed to cover `time` (whole ones counted as they are).
inline std::int64_t rastersCovering(double time, double raster) {
    const std::int64_t whole = rasterCount(time, raster);
    return whole >= 0 ? whole : static_cast<std::int64_t>(std::ceil(time / raster));
}

// A number for a message, 9 significant digits ("1.23e-05"), and a time ("1.23e-05 s").
inline std::string number(double value) {
    std::string out;
    appendReal(out, value, 9);
    return out;
}
inline std::string seconds(double value) { return number(value) + " s"; }

}  // namespace sarvik::pulseq::detail

#endif
