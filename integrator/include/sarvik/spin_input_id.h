#ifndef SARVIK_SPIN_INPUT_ID_H
#define SARVIK_SPIN_INPUT_ID_H

// The inputs of a batch call by row of their table (spin_inputs.h), for
// the structs that hold one entry per input (SpinSet, SpinGradients) and
// need no more of the table than its order.

namespace sarvik {

// The rows of the table, in its order. The inputs with a gradient come
// first, in the order of the fields of sarvik_spins' struct D; the
// cotangent (the weights of the final vectors of a reverse call) last.
enum class SpinInput : int {
    B1X,
    B1Y,
    Tp,
    Offset,
    T1,
    T2,
    M0,
    B1Scale,
    Gradient,
    Position,
    Transmit,
    OffsetRate,
    Cotangent
};

constexpr int indexOf(SpinInput input) { return static_cast<int>(input); }
constexpr SpinInput spinInputAt(int index) { return static_cast<SpinInput>(index); }

constexpr int kSpinInputCount = indexOf(SpinInput::Cotangent) + 1;
constexpr int kDifferentiableInputCount = indexOf(SpinInput::Cotangent);  // every row before the cotangent
constexpr int kRequiredInputCount = indexOf(SpinInput::M0) + 1;           // B1X to MO: positional, never left out

}  // namespace sarvik

#endif
