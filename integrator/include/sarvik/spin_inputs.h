#ifndef SARVIK_SPIN_INPUTS_H
#define SARVIK_SPIN_INPUTS_H

// The inputs of a batch call, named once for every front end: what MATLAB
// and Python call each, its shape, and where its gradient goes. The call
// assembly, the MEX gateway's options and its struct of gradients, the
// Python bindings' arguments and gradients dict, and the reference-table
// readers all walk this table; an input is added by a row here and its use
// in the core's fields (spin_call.cpp's field map).

#include <cstddef>

#include "sarvik/spin_gradients.h"

namespace sarvik {

// The rows of the table, in its order. The inputs with a gradient come
// first, in the order of the fields of sarvik_spins' struct D; the
// cotangent (the weights of the final vectors of a reverse call) last.
enum class SpinInput : int { B1X, B1Y, Tp, Offset, T1, T2, M0, B1Scale, Gradient, Position, Cotangent };
constexpr int kSpinInputCount = 11;
constexpr int kDifferentiableInputCount = 10;  // every row before the cotangent
constexpr int kRequiredInputCount = 7;         // B1X to MO: positional, never left out

// How an input is shaped (N samples, K spins, D coordinates).
enum class InputShape {
    Waveform,      // N: a pulse-wide column of samples
    PulseMatrix,   // N x D: a pulse-wide sample per coordinate (Gradient)
    Scalar,        // one value for the whole call (Tp)
    PerSpin,       // one value per spin, or one for every spin
    PerSpinRows,   // K x D, or 1 x D for every spin (Position)
    StartVectors,  // K x 3, or 1 x 3 for every spin (MO, the cotangent)
};

// What its values are. Complex inputs arrive as views with real and
// imaginary parts (ArrayView::imag).
enum class InputElements { Real, Complex };

// Where its gradient goes.
enum class GradientKind {
    Pulse,    // shared by every spin: always the sum over spins
    PerSpin,  // one per spin; the sum over spins when given once for every spin
    None,     // no gradient (the cotangent)
};

struct SpinInputRow {
    SpinInput input;
    const char* matlabName;  // the positional input's or option's name, and the field of D
    const char* pythonName;  // the argument's name, and the key of grads
    InputShape shape;
    InputElements elements;
    GradientKind gradient;
    bool required;  // a positional input of every call; otherwise an option
    unsigned wantedBit;  // its gradient's bit of SpinGradients::wanted (0: none)
};

extern const SpinInputRow kSpinInputs[kSpinInputCount];

inline int indexOf(SpinInput input) { return static_cast<int>(input); }
inline const SpinInputRow& spinInputRow(SpinInput input) { return kSpinInputs[indexOf(input)]; }
inline SpinInput spinInputAt(int index) { return static_cast<SpinInput>(index); }

// The most columns of a per-spin input's sums: 3 (x, y, z; or the
// coordinates of a position, at most three).
constexpr int kMaxInputColumns = 3;

// The columns of an input's per-spin rows: 1, 3 for start vectors, D for
// positions and the gradient waveform's samples.
int columnsOf(InputShape shape, int gradientDims);

}  // namespace sarvik

#endif
