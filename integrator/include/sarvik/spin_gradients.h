#ifndef SARVIK_SPIN_GRADIENTS_H
#define SARVIK_SPIN_GRADIENTS_H

#include <cstddef>

#include "sarvik/spin_input_id.h"
#include "sarvik/window_sum.h"

// Where the reverse pass puts the gradients of a batch of spins.

namespace sarvik {

// Where the gradient of an input goes. A pulse's input adds to `sums`; a
// waveform's (bx, by, the gradient) with `sums` null is written instead,
// the value the sums would round to had they started empty, column c of
// sample i to data[i * rowStride + c * colStride] (cheapest for few spins:
// spinsVjpWritesPulseValues). For a per-spin input, with `sums` null,
// spin k's gradient is written to data[k * rowStride + c * colStride] for
// each of the input's columns c.
// With `sums` set, the input was given once for every spin, and the sum
// over spins of column c is added to sums[c]. A complex input's gradient
// (the derivative by the real part, and by the imaginary part as the
// imaginary part) goes to data and imag at the same strides, or its column
// c to sums[2c] and sums[2c + 1].
struct SpinGradientOutput {
    double* data = nullptr;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t colStride = 0;
    WindowSum* sums = nullptr;
    double* imag = nullptr;
};

// The gradients a reverse pass is asked for, as bits of SpinGradients::wanted:
// an input's bit is its row of the table. One not asked for is not computed:
// its output or sums are neither read nor written (they may be null), and
// without any of the pulse's waveforms (B1X, B1Y, Gradient) the pass deposits
// no sum over spins of the pulse's samples.
constexpr unsigned gradientBit(SpinInput input) { return 1u << indexOf(input); }
constexpr unsigned kGradPulse =
    gradientBit(SpinInput::B1X) | gradientBit(SpinInput::B1Y) | gradientBit(SpinInput::Gradient);
constexpr unsigned kGradAll = (1u << kDifferentiableInputCount) - 1;

// Where every gradient goes, one output per input with a gradient, indexed
// by the table. The pulse's gradients are added to sums the caller provides
// (`sums`; it may merge them with those of other calls), or a waveform's
// written as values (above): B1X and B1Y N x C
// and Gradient N x D in sample-major order ([i * C + c], [i * D + d]), Tp
// one. An option's output is left alone when the call has none.
struct SpinGradients {
    SpinGradientOutput outputs[kDifferentiableInputCount];
    unsigned wanted = kGradAll;  // gradientBit of each input asked for

    SpinGradientOutput& operator[](SpinInput input) { return outputs[indexOf(input)]; }
    const SpinGradientOutput& operator[](SpinInput input) const { return outputs[indexOf(input)]; }
};

}  // namespace sarvik

#endif
