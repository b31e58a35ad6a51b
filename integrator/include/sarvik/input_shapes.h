#ifndef SARVIK_INPUT_SHAPES_H
#define SARVIK_INPUT_SHAPES_H

// One rule per shape an input of a batch call may have (InputShape): how a
// value of it is checked in each front end's dialect, how many spins it
// describes, how the core sees it, and how its gradient's sums over spins
// are laid out. The call assembly, the layout of the reverse pass's sums and
// both front ends (the MEX gateway through the assembly, Python through
// _core.inputs) read these rules; nothing else tells the shapes apart.

#include <cstddef>
#include <cstdint>

#include "sarvik/array_view.h"
#include "sarvik/spin_batch.h"

namespace sarvik {

// How an input is shaped (N samples, K spins, D coordinates, C channels).
enum class InputShape {
    Waveform,      // N: a pulse-wide column of samples; N x C with C transmit channels
    PulseMatrix,   // N x D: a pulse-wide sample per coordinate (Gradient)
    Scalar,        // one value for the whole call (Tp)
    PerSpin,       // one value per spin, or one for every spin
    PerSpinRows,   // K x D, or 1 x D for every spin (Position)
    StartVectors,  // K x 3, or 1 x 3 for every spin (MO, the cotangent)
    PerSpinChannels,  // K x C, or 1 x C for every spin: one value per transmit channel
};
constexpr int kInputShapeCount = static_cast<int>(InputShape::PerSpinChannels) + 1;

// How arrays are shaped in the front end: MATLAB's (a scalar is 1x1, the
// waveforms N x 1 columns, a per-spin value any vector) or NumPy's (a scalar
// has no dimension, the waveforms and per-spin values are 1-D).
enum class ShapeDialect { Matlab, NumPy };

// When a shape's second wording applies: a waveform's with transmit
// channels (the call gives sensitivities), start vectors as the weights of
// the final vectors (the input without a gradient, the cotangent).
enum class ShapeVariant { None, WithChannels, AsCotangent };

// What a shape's columns count: nothing (one value), x, y and z, the
// gradient's coordinates D, the transmit channels C.
enum class ShapeColumns { One, Vector, Coordinates, Channels };

struct InputShapeRule {
    InputShape shape;
    const char* name;  // as _core.inputs names it ("per_spin")

    // The check of a value (`variant`: its second wording applies) and what
    // the message says it must be: [dialect][variant], the second null for
    // a shape with one wording.
    bool (*fits)(const ArrayView& v, ShapeDialect dialect, bool variant);
    const char* expected[2][2];
    ShapeVariant variant;
    // A waveform refused whose columns could be channels: the message says
    // what transmit channels need.
    bool hintsChannels;
    // A NumPy 1-D array is one column (D = 1) of this shape's rows.
    bool oneColumnVector;

    // Per-spin shapes: the spins a value describes (1: the same for every
    // spin), whether it is given once for every spin (its gradient then the
    // sum over spins), its table in the core's SpinSet; the rank of a NumPy
    // value with one entry per spin and how help texts write that shape.
    bool perSpin;
    std::int64_t (*spinCount)(const ArrayView& v);
    bool (*givenOnce)(const ArrayView& v);
    DoubleTable (*spinTable)(const ArrayView& v);
    int spinRank;
    const char* spinShapeText;

    // Columns of a row (a complex column counts once).
    ShapeColumns columns;
    // The gradient's sums over spins: one per sample and column (the
    // pulse's waveforms) or `sumSlots` in all, laid out column after column.
    bool sumsPerSample;
    std::size_t (*sumSlots)(int dims, int channels);

    // The pulse's waveforms, one column per transmit channel: every one has
    // the first's samples and channels.
    bool channelWaveform() const { return sumsPerSample && columns == ShapeColumns::Channels; }
    // Columns of a row of this shape for a pulse of `dims` coordinates and
    // `channels` transmit channels.
    int columnCount(int dims, int channels) const;
    // The sums an input of this shape takes for a pulse of `samples`.
    std::size_t sumCount(std::size_t samples, int dims, int channels) const;
    // The shape of the gradient's sums as a front end hands them on (a
    // waveform's N or N x C, channels' C x 2 real and imaginary parts, ...):
    // returns the rank and fills `sizes`.
    int sumShape(const ArrayView& v, std::int64_t samples, int dims, int channels, std::int64_t sizes[2]) const;
};

extern const InputShapeRule kInputShapeRules[kInputShapeCount];

inline const InputShapeRule& shapeRule(InputShape shape) { return kInputShapeRules[static_cast<int>(shape)]; }

}  // namespace sarvik

#endif
