#ifndef SARVIK_SPIN_GRADIENTS_H
#define SARVIK_SPIN_GRADIENTS_H

#include <cstddef>

#include "sarvik/window_sum.h"

// Where the reverse pass puts the gradients of a batch of spins.

namespace sarvik {

// Where the gradient of a per-spin input goes. With `sums` null, spin k's
// gradient is written to data[k * rowStride + c * colStride] for each of the
// input's columns c. With `sums` set, the input was given once for every
// spin, and the sum over spins of column c is added to sums[c].
struct SpinGradientOutput {
    double* data = nullptr;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t colStride = 0;
    WindowSum* sums = nullptr;
};

// The gradients a reverse pass is asked for, as bits of SpinGradients::wanted.
// One not asked for is not computed: its output or sums are neither read
// nor written (they may be null), and without any of bx, by and gradient
// the pass deposits no sum over spins of the pulse's samples.
enum SpinGradientBits : unsigned {
    kGradBx = 1u << 0,
    kGradBy = 1u << 1,
    kGradGradient = 1u << 2,
    kGradTp = 1u << 3,
    kGradOffset = 1u << 4,
    kGradT1 = 1u << 5,
    kGradT2 = 1u << 6,
    kGradB1Scale = 1u << 7,
    kGradPosition = 1u << 8,
    kGradInitial = 1u << 9,
    kGradPulse = kGradBx | kGradBy | kGradGradient,
    kGradAll = (1u << 10) - 1,
};

// Where every gradient goes. The pulse's gradients are added to sums the
// caller provides (and may merge with those of other calls): bx and by N of
// them, gradient N x D in sample-major order ([i * D + d]), tp one. b1Scale
// and position are left alone when the call has none.
struct SpinGradients {
    WindowSum* bx = nullptr;
    WindowSum* by = nullptr;
    WindowSum* gradient = nullptr;
    WindowSum* tp = nullptr;
    SpinGradientOutput offset;
    SpinGradientOutput t1;
    SpinGradientOutput t2;
    SpinGradientOutput b1Scale;
    SpinGradientOutput position;  // D columns
    SpinGradientOutput initial;   // 3 columns: x, y, z
    unsigned wanted = kGradAll;   // SpinGradientBits
};

}  // namespace sarvik

#endif
