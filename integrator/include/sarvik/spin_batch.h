#ifndef SARVIK_SPIN_BATCH_H
#define SARVIK_SPIN_BATCH_H

#include <cstddef>
#include <cstdint>

#include "sarvik/spin_input_id.h"

// What a batch of spins is run on and where its vectors go: the pulse every
// spin shares, the spins' own inputs, and the output. Views only: the
// caller owns every array.

namespace sarvik {

// A strided view of a table of doubles: element (row, col) is
// data[row * rowStride + col * colStride]. A rowStride of 0 gives every row
// the values of row 0 (one value broadcast to every spin). A complex table
// has its imaginary parts at the same strides from `imag` (null: all zero).
struct DoubleTable {
    const double* data = nullptr;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t colStride = 0;
    const double* imag = nullptr;
};

// The pulse shared by every spin. Rows of the gradient are samples, its
// columns the coordinates (gradientDims of them, 0 for no gradient), in the
// same rad per unit time and per unit length as the other fields.
//
// bx and by hold one waveform per transmit channel: channel c's sample i at
// bx[i * sampleStride + c * channelStride]. With more than one channel, or
// with the spins' transmit sensitivities (SpinSet's Transmit table, K x C
// complex), spin k's field at sample i is, in this order and grouping,
//   fx = Re S[k,0]*bx[i,0] - Im S[k,0]*by[i,0]
//   fy = Im S[k,0]*bx[i,0] + Re S[k,0]*by[i,0]
//   for c = 1 .. C-1:
//     fx = fx + (Re S[k,c]*bx[i,c] - Im S[k,c]*by[i,c])
//     fy = fy + (Im S[k,c]*bx[i,c] + Re S[k,c]*by[i,c])
// before the B1 scale applies; without sensitivities (C = 1) it is
// (bx[i], by[i]).
//
// With substeps m > 1 each sample is m equal steps with its field held over
// them: the steps, their bits and every gradient are those of the pulse
// with each sample repeated m times (the samples' gradients the sums over
// their m copies), and a time-resolved output holds the vector after each
// whole sample.
struct SpinPulse {
    std::int64_t samples = 0;  // N; no step is taken when N <= 0
    double duration = 0.0;     // Tp; each step is Tp / (N * substeps)
    std::int64_t substeps = 1;  // m >= 1, with N * m at most kMaxPulseSteps
    const double* bx = nullptr;
    const double* by = nullptr;
    int channels = 1;  // C, 1 to kMaxTransmitChannels
    std::ptrdiff_t sampleStride = 1;
    std::ptrdiff_t channelStride = 0;
    int gradientDims = 0;
    DoubleTable gradient;

    // The steps of the pulse: N * m.
    std::int64_t steps() const { return samples * substeps; }
};

// The most steps a pulse may take (N * m): a count every double holds exactly.
constexpr std::int64_t kMaxPulseSteps = std::int64_t{1} << 53;

// The spins' own inputs, one table per row of the input table (those of
// the pulse's inputs unused), rows indexed by spin. A per-spin value uses
// column 0; a position's columns are coordinates, a start vector's x, y, z.
// An option the call leaves out has no data (the field map reads that as
// its neutral value).
struct SpinSet {
    std::int64_t count = 0;  // K
    DoubleTable inputs[kSpinInputCount];

    DoubleTable& operator[](SpinInput input) { return inputs[indexOf(input)]; }
    const DoubleTable& operator[](SpinInput input) const { return inputs[indexOf(input)]; }
};

// Where the results go: component c of spin k after sample i is written to
// data[k * spinStride + i * sampleStride + c * componentStride]. Without
// timeResolved only the final vector is written, at i = 0. With it, every
// sample's vector is written (nothing at all when N <= 0).
struct SpinOutput {
    double* data = nullptr;
    bool timeResolved = false;
    std::ptrdiff_t spinStride = 0;
    std::ptrdiff_t sampleStride = 0;
    std::ptrdiff_t componentStride = 0;
};

}  // namespace sarvik

#endif
