#ifndef SARVIK_PULSEQ_SYSTEM_H
#define SARVIK_PULSEQ_SYSTEM_H

#include <string>

#include "sarvik/pulseq/error.h"
#include "sarvik/pulseq/units.h"

namespace sarvik::pulseq {

// The scanner a file is written for. Physical units (s, T/m, T/m/s, T);
// the defaults are those of a whole-body 3 T or 7 T scanner's head
// protocols as Pulseq's own examples assume them, and are documented in
// docs/pulseq.md. Every writer checks against these and refuses what they
// cannot play; the reader uses gamma and b0 alone (ppm offsets).
struct SystemLimits {
    double gradientRaster = 10e-6;     // s
    double rfRaster = 1e-6;            // s
    double adcRaster = 100e-9;         // s
    double blockRaster = 10e-6;        // s
    double maxGradient = 40e-3;        // T/m, each axis
    double maxSlew = 170.0;            // T/m/s, each axis
    double rfDeadTime = 100e-6;        // s, from a block's start to its RF
    double rfRingdown = 30e-6;         // s, from an RF's end to its block's end
    double maxB1 = 20e-6;              // T, peak per transmit channel
    double gamma = kProtonGammaHzPerTesla;  // Hz/T
    double b0 = 3.0;                   // T, only to turn ppm offsets into Hz
};

// The limits themselves checked (positive, finite; rasters that are whole
// multiples where the format needs it: the gradient raster a multiple of the
// RF raster and a whole number of ns). ok with an empty string, or the
// message naming the field.
Result<bool> checkSystem(const SystemLimits& system);

}  // namespace sarvik::pulseq

#endif
