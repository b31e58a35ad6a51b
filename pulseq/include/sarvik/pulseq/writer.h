#ifndef SARVIK_PULSEQ_WRITER_H
#define SARVIK_PULSEQ_WRITER_H

#include <array>
#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/pulseq/error.h"
#include "sarvik/pulseq/system.h"

// Writing sarvik's pulses as Pulseq 1.5.1 text, in sarvik's units (rad/s,
// rad/s/m, s; see units.h), against a scanner description (system.h).
//
// The writers return the file's text up to its signature, ending in a
// newline; the front end appends signatureSection(md5 of that text) with its
// platform's MD5 (pypulseq's convention: the newline before [SIGNATURE] is
// not signed). What the file cannot hold exactly is refused, the message
// naming the quantity and the limit; nothing is rounded.
//
// Timing of an RF block: its RF and the gradient beside it start at
// rfStartDelay(system) (the RF dead time rounded up to the gradient raster),
// and the block ends after the RF's ring-down, rounded up to the block
// raster (blockDurationFor). Shapes are written as pypulseq writes them:
// run-length-compressed derivatives quantised to 1e-7 where that is shorter
// (each sample then within 5e-8 of the normalised shape), else uncompressed
// to 9 significant digits; amplitudes and shims to 12.

namespace sarvik::pulseq {

// A single-channel pulse: sample i holds (b1x[i], b1y[i]) for dt, and
// optionally a gradient (sample-major N x 3, rad/s/m, the layout of
// sarvik.spins' gradient). Written as one block with arbitrary RF (dt must
// be a whole number of RF rasters) and, with a gradient, arbitrary gradients
// on the gradient raster (N*dt a whole number of gradient rasters). The file
// holds a gradient linear between raster centres, so the samples must lie on
// such a waveform (a constant, a ramp; refused otherwise, naming the sample
// and axis); it starts and ends within one raster's slew of zero.
struct PulseInput {
    double dt = 0;
    std::vector<double> b1x, b1y;   // N, rad/s
    std::vector<double> gradient;   // N x 3 or empty
};

// A gradient trapezoid on one axis, rad/s/m and s (each time a whole number
// of gradient rasters; flat may be 0: a triangle).
struct Trapezoid {
    double amplitude = 0;
    double rise = 0, flat = 0, fall = 0;
};

// A gradient between sub-pulses, in a block of its own: trapezoids on x, y
// and z that start together (the block lasts the longest), or, when
// arbitrary is not empty, an arbitrary gradient: M x 3 sample-major values
// at the gradient raster's centres, rad/s/m, from and to zero (the block
// lasts M rasters).
struct Blip {
    std::array<Trapezoid, 3> trapezoid{};
    std::vector<double> arbitrary;
};

// A kT-points or spokes pTx pulse: P sub-pulses, each one RF block with its
// RF_SHIMS entry, blips between them. Channel c's field during sub-pulse p's
// sample i (dt each) is shape[i] * amplitudes[p*C + c]. Each RF block's RF
// is the shape scaled to the largest channel's peak, and its shim holds the
// channels' magnitudes relative to it and their phases. With gradients
// (P x L x 3, like PulseInput's per sub-pulse: spokes' slice selection), each
// sub-pulse's gradient plays with its RF. blips holds P - 1 (between
// sub-pulses) or P (the last after the last sub-pulse: a rewinder).
struct ShimmedPulse {
    std::size_t channels = 1;                    // C, 1 to 64
    double dt = 0;
    std::vector<std::complex<double>> shape;     // L samples, unit free
    std::vector<std::complex<double>> amplitudes;  // P x C, rad/s
    std::vector<double> gradients;               // P x L x 3 or empty
    std::vector<Blip> blips;
};

// Where an RF block's RF starts (s), and the length (s) of a block whose RF
// or gradients last `active` seconds from its start (ring-down added, block
// raster rounded up).
double rfStartDelay(const SystemLimits& system);
double blockDurationFor(double active, const SystemLimits& system);

// Refused: samples that are not finite, sizes that disagree, a dt or
// duration off its raster, a gradient beyond maxGradient or a change beyond
// maxSlew (either per axis), a channel's peak beyond maxB1, a blip off the
// block raster, a zero-length pulse, an RF shape (samples x dt / rfRaster)
// longer than a file's shape may be (2^24), before it is allocated.
Result<std::string> writePulse(const PulseInput& pulse, const SystemLimits& system);
Result<std::string> writeShimmedPulse(const ShimmedPulse& pulse, const SystemLimits& system);

// The shortest trapezoids (one timing for the three axes, rise = fall) that
// give each axis its area (rad/m) within maxGradient and maxSlew, all times
// whole gradient rasters; with duration > 0 (a whole number of gradient
// rasters), the ones of that total length, refused if none fits.
Result<std::array<Trapezoid, 3>> blipTrapezoids(const std::array<double, 3>& area, double duration,
                                               const SystemLimits& system);

// The [SIGNATURE] section to append to a writer's text, given the MD5 of
// that text in hex: "\n[SIGNATURE]\n" with comments, "Type md5" and "Hash ...".
std::string signatureSection(std::string_view md5Hex);

}  // namespace sarvik::pulseq

#endif
