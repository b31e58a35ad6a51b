#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/input_shapes.h"

#include "sarvik/spin_inputs.h"

namespace sarvik {

namespace {

bool matlab(ShapeDialect dialect) { return dialect == ShapeDialect::Matlab; }

// MATLAB: an N x 1 column; NumPy: a 1-D array; N >= 1 either way.
bool isWaveform(const ArrayView& v, ShapeDialect dialect) {
    if (!v.realDouble) {
        return false;
    }
    return matlab(dialect) ? v.ndim == 2 && v.shape[1] == 1 && v.shape[0] >= 1 : v.ndim == 1 && v.shape[0] >= 1;
}

// With transmit channels: N x C (MATLAB), (N, C) or (N,) (NumPy).
bool isChannelWaveform(const ArrayView& v, ShapeDialect dialect) {
    if (!v.realDouble) {
        return false;
    }
    const bool rows = v.shape[0] >= 1 && (v.ndim == 1 || v.shape[1] >= 1);
    return matlab(dialect) ? v.ndim == 2 && rows : (v.ndim == 1 || v.ndim == 2) && rows;
}

// Complex or real doubles, K x C or 1 x C (MATLAB), (K, C) or (C,)
// (NumPy), at least one channel and one spin.
bool isSensitivities(const ArrayView& v, ShapeDialect dialect) {
    if (!v.realDouble && !isComplexDouble(v)) {
        return false;
    }
    if (matlab(dialect) ? v.ndim != 2 : v.ndim != 1 && v.ndim != 2) {
        return false;
    }
    return v.ndim == 1 ? v.shape[0] >= 1 : v.shape[0] >= 1 && v.shape[1] >= 1;
}

bool isScalar(const ArrayView& v, ShapeDialect dialect) {
    return v.realDouble && (matlab(dialect) ? v.elements == 1 : v.ndim == 0);
}

// MATLAB: a row, a column or a scalar, not empty. NumPy: a scalar or a
// 1-D array (an empty one gives no spin, which the spin count reports).
bool isPerSpin(const ArrayView& v, ShapeDialect dialect) {
    if (!v.realDouble) {
        return false;
    }
    return matlab(dialect) ? v.ndim == 2 && (v.shape[0] == 1 || v.shape[1] == 1) && v.elements >= 1 : v.ndim <= 1;
}

bool isStartVectors(const ArrayView& v, ShapeDialect dialect) {
    if (!v.realDouble) {
        return false;
    }
    if (matlab(dialect)) {
        return v.ndim == 2 && v.shape[1] == 3 && v.shape[0] >= 1;
    }
    return (v.ndim == 1 && v.shape[0] == 3) || (v.ndim == 2 && v.shape[1] == 3);
}

// The gradient waveform and the positions: their sizes are checked together.
bool isMatrix(const ArrayView& v, ShapeDialect) { return v.realDouble && v.ndim == 2; }

std::int64_t perSpinCount(const ArrayView& v) { return v.ndim == 0 ? 1 : v.elements; }
// Start vectors and channels: a 1-D NumPy array is one row for every spin.
std::int64_t rowCount(const ArrayView& v) { return v.ndim == 1 ? 1 : v.shape[0]; }
std::int64_t matrixRows(const ArrayView& v) { return v.shape[0]; }

bool onceByElements(const ArrayView& v) { return perSpinCount(v) == 1; }
bool onceByRows(const ArrayView& v) { return v.ndim == 1 || v.shape[0] == 1; }

// A value per spin, one value for all: stride 0.
DoubleTable perSpinTable(const ArrayView& v) {
    if (perSpinCount(v) == 1) {
        return DoubleTable{v.data, 0, 0};
    }
    // A MATLAB row holds its values along the columns.
    const int axis = v.ndim == 2 && v.shape[0] == 1 ? 1 : 0;
    return DoubleTable{v.data, v.strides[axis], 0};
}

// Rows of a matrix; a single row is broadcast to every spin.
DoubleTable rowsOf(const ArrayView& v) { return DoubleTable{v.data, v.shape[0] == 1 ? 0 : v.strides[0], v.strides[1]}; }

DoubleTable rowTable(const ArrayView& v) { return v.ndim == 1 ? DoubleTable{v.data, 0, v.strides[0]} : rowsOf(v); }

DoubleTable channelTable(const ArrayView& v) {
    DoubleTable t = rowTable(v);
    t.imag = v.complexDouble ? v.imag : nullptr;
    return t;
}

std::size_t oneSlot(int, int) { return 1; }
std::size_t threeSlots(int, int) { return kMaxInputColumns; }  // a position's room for three coordinates
std::size_t channelSlots(int, int channels) { return 2 * static_cast<std::size_t>(channels); }  // real, imaginary
std::size_t perSampleSlots(int, int) { return 0; }

}  // namespace

// clang-format off
const InputShapeRule kInputShapeRules[kInputShapeCount] = {
    {InputShape::Waveform, "waveform",
     [](const ArrayView& v, ShapeDialect d, bool channels) {
         return channels ? isChannelWaveform(v, d) : isWaveform(v, d);
     },
     {{"a real double column of N >= 1 samples",
       "a real double matrix of N >= 1 rows (samples) and one column per transmit channel"},
      {"a 1-D array of N >= 1 samples",
       "an array of shape (N, C) with N >= 1 (one column per transmit channel), or a 1-D array of N >= 1 samples"}},
     ShapeVariant::WithChannels, true, false,
     false, nullptr, onceByElements, nullptr, 0, nullptr,
     ShapeColumns::Channels, true, perSampleSlots},
    {InputShape::PulseMatrix, "pulse_matrix",
     [](const ArrayView& v, ShapeDialect d, bool) { return isMatrix(v, d); },
     {{"a real double matrix of N rows and 1, 2 or 3 columns (one per coordinate)", nullptr},
      {"an array of shape (N, D) with D = 1, 2 or 3 (one column per coordinate), or (N,) for D = 1", nullptr}},
     ShapeVariant::None, false, true,
     false, nullptr, onceByElements, nullptr, 0, nullptr,
     ShapeColumns::Coordinates, true, perSampleSlots},
    {InputShape::Scalar, "scalar",
     [](const ArrayView& v, ShapeDialect d, bool) { return isScalar(v, d); },
     {{"a real double scalar", nullptr}, {"a scalar", nullptr}},
     ShapeVariant::None, false, false,
     false, nullptr, onceByElements, nullptr, 0, nullptr,
     ShapeColumns::One, false, oneSlot},
    {InputShape::PerSpin, "per_spin",
     [](const ArrayView& v, ShapeDialect d, bool) { return isPerSpin(v, d); },
     {{"a real double scalar or vector (one value per spin)", nullptr},
      {"a scalar or a 1-D array of one value per spin", nullptr}},
     ShapeVariant::None, false, false,
     true, perSpinCount, onceByElements, perSpinTable, 1, "(K,)",
     ShapeColumns::One, false, oneSlot},
    {InputShape::PerSpinRows, "per_spin_rows",
     [](const ArrayView& v, ShapeDialect d, bool) { return isMatrix(v, d); },
     {{"a real double matrix of one row per spin (or one row for all) and one column per coordinate", nullptr},
      {"an array of shape (K, D) or (1, D) (one column per coordinate), or (K,) for D = 1", nullptr}},
     ShapeVariant::None, false, true,
     true, matrixRows, onceByRows, rowsOf, 2, "(K, D)",
     ShapeColumns::Coordinates, false, threeSlots},
    {InputShape::StartVectors, "start_vectors",
     [](const ArrayView& v, ShapeDialect d, bool) { return isStartVectors(v, d); },
     {{"a real double 1x3 row or Kx3 matrix (one start vector per spin)",
       "a real double 1x3 row or Kx3 matrix (the weights of x, y and z of each spin's final vector)"},
      {"an array of shape (3,) or (K, 3) (one start vector per spin)",
       "an array of shape (3,) or (K, 3) (the weights of x, y and z of each spin's final vector)"}},
     ShapeVariant::AsCotangent, false, false,
     true, rowCount, onceByRows, rowTable, 2, "(K, 3)",
     ShapeColumns::Vector, false, threeSlots},
    {InputShape::PerSpinChannels, "per_spin_channels",
     [](const ArrayView& v, ShapeDialect d, bool) { return isSensitivities(v, d); },
     {{"a double matrix (complex or real) of one row per spin (or one row for all) and one column per transmit "
       "channel", nullptr},
      {"a complex array of shape (K, C) or (C,) (one column per transmit channel)", nullptr}},
     ShapeVariant::None, false, false,
     true, rowCount, onceByRows, channelTable, 2, "(K, C)",
     ShapeColumns::Channels, false, channelSlots},
};
// clang-format on

int InputShapeRule::columnCount(int dims, int channels) const {
    return columns == ShapeColumns::Vector        ? 3
           : columns == ShapeColumns::Coordinates ? dims
           : columns == ShapeColumns::Channels    ? channels
                                                  : 1;
}

std::size_t InputShapeRule::sumCount(std::size_t samples, int dims, int channels) const {
    if (sumsPerSample) {
        return samples * static_cast<std::size_t>(columnCount(dims, channels));
    }
    return sumSlots(dims, channels);
}

int InputShapeRule::sumShape(const ArrayView& v, std::int64_t samples, int dims, int channels,
                             std::int64_t sizes[2]) const {
    if (sumsPerSample) {
        sizes[0] = samples;
        sizes[1] = columnCount(dims, channels);
        // A 1-D waveform's sums are 1-D too; the gradient waveform's are N x D.
        return columns == ShapeColumns::Channels && v.ndim != 2 ? 1 : 2;
    }
    if (columns == ShapeColumns::One) {
        return 0;
    }
    sizes[0] = columnCount(dims, channels);
    sizes[1] = 2;  // a complex column's real and imaginary part
    return columns == ShapeColumns::Channels ? 2 : 1;
}

}  // namespace sarvik
