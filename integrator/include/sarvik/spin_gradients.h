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
};

}  // namespace sarvik

#endif
