#ifndef SARVIK_SPIN_INPUTS_H
#define SARVIK_SPIN_INPUTS_H

// The inputs of a batch call, named once for every front end: what MATLAB
// and Python call each, its shape, and where its gradient goes. The call
// assembly, the MEX gateway's options and its struct of gradients, the
// Python bindings' arguments and gradients dict, and the reference-table
// readers all walk this table; an input is added by a row here (and its
// name in SpinInput, spin_input_id.h) and its use in the core's fields
// (spins/field_map.h): the core's per-spin tables, gradient outputs, bits
// and sums over spins are all indexed by the row.

#include <cstddef>

#include "sarvik/input_shapes.h"
#include "sarvik/spin_gradients.h"
#include "sarvik/spin_input_id.h"

namespace sarvik {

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

    // Its gradient's bit of SpinGradients::wanted (0: none).
    constexpr unsigned wantedBit() const { return gradient == GradientKind::None ? 0u : gradientBit(input); }
};

extern const SpinInputRow kSpinInputs[kSpinInputCount];

inline const SpinInputRow& spinInputRow(SpinInput input) { return kSpinInputs[indexOf(input)]; }

// The most columns of a per-spin real input's sums: 3 (x, y, z; or the
// coordinates of a position, at most three).
constexpr int kMaxInputColumns = 3;

// The most transmit channels a call may drive. A block of spins holds its
// sensitivities in 32 kB (see spins/field_map.h), so that they stay in L1.
constexpr int kMaxTransmitChannels = 64;

// The columns of an input's rows: 1, 3 for start vectors, D for positions
// and the gradient waveform's samples, C for the waveforms and the transmit
// sensitivities (a complex column counts once): its shape's rule.
inline int columnsOf(InputShape shape, int gradientDims, int channels) {
    return shapeRule(shape).columnCount(gradientDims, channels);
}

// The values of the pulse a sample's sums over spins go to ("quantities"):
// the columns of each input whose sums are per sample (its shape's rule),
// in the table's order: B1X's channels, B1Y's, the gradient's coordinates.
// For a pass's set-up, not its steps: each walks the table.
inline int sampleQuantities(int gradientDims, int channels) {
    int count = 0;
    for (const SpinInputRow& row : kSpinInputs) {
        count += shapeRule(row.shape).sumsPerSample ? columnsOf(row.shape, gradientDims, channels) : 0;
    }
    return count;
}
// Where the input's quantities begin among a sample's.
inline int firstSampleQuantity(SpinInput input, int gradientDims, int channels) {
    int first = 0;
    for (int i = 0; i < indexOf(input); ++i) {
        const SpinInputRow& row = kSpinInputs[i];
        first += shapeRule(row.shape).sumsPerSample ? columnsOf(row.shape, gradientDims, channels) : 0;
    }
    return first;
}
// The input whose column quantity `q` of a sample is.
inline SpinInput sampleQuantityInput(int q, int gradientDims, int channels) {
    for (const SpinInputRow& row : kSpinInputs) {
        const int columns = shapeRule(row.shape).sumsPerSample ? columnsOf(row.shape, gradientDims, channels) : 0;
        if (q < columns) {
            return row.input;
        }
        q -= columns;
    }
    return SpinInput::Cotangent;  // past the last: no input's
}

}  // namespace sarvik

#endif
