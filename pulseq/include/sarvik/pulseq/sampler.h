#ifndef SARVIK_PULSEQ_SAMPLER_H
#define SARVIK_PULSEQ_SAMPLER_H

#include <complex>
#include <cstddef>
#include <vector>

#include "sarvik/pulseq/error.h"
#include "sarvik/pulseq/sequence.h"
#include "sarvik/pulseq/system.h"

// A part of a sequence as sarvik's inputs on one uniform time grid.
//
// Sample i of the grid covers [t0 + i*dt, t0 + (i+1)*dt) of the selected
// blocks' timeline (each block's own duration, the selected blocks played
// back to back) and holds the fields at its centre t_i = t0 + (i+0.5)*dt
// (the RF: its mean over the sample):
// - RF piecewise constant on its raster: RF sample k of an event without a
//   time shape holds for [k, k + 1) rasters after the event's delay, and a
//   grid sample holds the mean of the RF over its interval (with dt the RF
//   raster, exactly one RF sample; with a multiple, their mean, so no grid
//   centre on a raster's edge is split arbitrarily; a grid edge within a
//   part in 1e9 of a raster edge is on it, so a grid sample that ends where
//   the RF starts, or starts where it ends, holds exactly 0); with a time shape
//   (pypulseq's block pulses: two points) the samples are points at their
//   times, linear between them, taken at the grid centre; zero outside;
//   frequency and phase offsets as units.h says (at the raster sample's own
//   time, or at the grid time between time-shape points);
// - gradients linear between their points: an arbitrary gradient's samples at
//   raster centres (k + 0.5)*gradientRaster with first at 0 and last at the
//   end, an extended trapezoid's at its time shape's times, a trapezoid's
//   corners; zero outside the event.
// dt must divide every selected block's duration (exactly, to 1e-9 of dt).

namespace sarvik::pulseq {

struct SampleRequest {
    enum class Selection {
        BlockRange,   // blocks [first, first + count) by position (0-based)
        RfBlocks,     // every block with an RF event, back to back
        Excitation,   // the excitation-th excitation (0-based), see countExcitations
    };
    Selection selection = Selection::BlockRange;
    std::size_t first = 0;
    std::size_t count = static_cast<std::size_t>(-1);  // this value: to the last block; else within the sequence
    std::size_t excitation = 0;
    double dt = 0;                // s; 0: the file's RF raster
    // For ppm offsets only (gamma * b0 is the Larmor frequency).
    double gamma = kProtonGammaHzPerTesla;  // Hz/T
    double b0 = 3.0;                         // T
};

struct Waveforms {
    std::size_t samples = 0;      // N
    std::size_t channels = 1;     // C: the RF_SHIMS channel count, 1 without shims
    double dt = 0;                // s
    double duration = 0;          // s, N * dt (sarvik's tp)
    double start = 0;             // s, the first selected block's start in the sequence
    // Sample-major (row i holds channel 0..C-1), rad/s: channel c's field is
    // the block's RF times its shim weight magn_c*exp(i*phase_c); without
    // shims C = 1 and the weight is 1.
    std::vector<double> b1x, b1y; // N x C
    std::vector<double> gradient; // N x 3 (x, y, z), rad/s/m
    // The blocks sampled (positions in Sequence::blocks) and, of them, those
    // with RF; weights holds each RF block's shim weights, row by row (C per
    // block; all 1 without shims).
    std::vector<std::size_t> blocks;
    std::vector<std::size_t> rfBlocks;
    std::vector<std::complex<double>> weights;
};

// Excitations: runs of consecutive blocks that start at a block with RF and
// go on through blocks with RF or gradients and no ADC; a block with neither
// RF nor gradient, or with an ADC, ends the run.
std::size_t countExcitations(const Sequence& sequence);

// Refused: an empty selection, a range that starts or ends beyond the
// sequence (count SIZE_MAX: to its last block), an excitation beyond it, a
// dt that is not positive or does not divide a block, blocks whose shims
// disagree in channel count, a grid whose b1x, b1y and gradient would hold
// more than 2^28 values together (N * (2C + 3); 2 GiB), before allocating.
Result<Waveforms> sampleSequence(const Sequence& sequence, const SampleRequest& request);

}  // namespace sarvik::pulseq

#endif
