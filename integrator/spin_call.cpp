#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/spin_call.h"

#include <cstdio>
#include <cstring>

#include "sarvik/machine_memory.h"

namespace sarvik {

const SpinCallNames kMatlabSpinCallNames = {"B1X",      "B1Y",      "Tp",      "OFFSET",  "T1",
                                            "T2",       "MO",       "B1Scale", "Gradient", "Position",
                                            "Threads",  "Adjoint",  "TimeResolved", "Level"};
const SpinCallNames kPythonSpinCallNames = {"b1x",      "b1y",      "tp",      "offset",   "t1",
                                            "t2",       "m0",       "b1_scale", "gradient", "position",
                                            "threads",  "cotangent", "time_resolved", "level"};

namespace {

// What each kind of input must be, in the words of each dialect.
struct Expectations {
    const char* waveform;
    const char* scalar;
    const char* perSpin;
    const char* startVectors;
    const char* gradient;
    const char* position;
    const char* cotangent;
};

constexpr Expectations kMatlabExpectations = {
    "a real double column of N >= 1 samples",
    "a real double scalar",
    "a real double scalar or vector (one value per spin)",
    "a real double 1x3 row or Kx3 matrix (one start vector per spin)",
    "a real double matrix of N rows and 1, 2 or 3 columns (one per coordinate)",
    "a real double matrix of one row per spin (or one row for all) and one column per coordinate",
    "a real double 1x3 row or Kx3 matrix (the weights of x, y and z of each spin's final vector)",
};

constexpr Expectations kNumPyExpectations = {
    "a 1-D array of N >= 1 samples",
    "a scalar",
    "a scalar or a 1-D array of one value per spin",
    "an array of shape (3,) or (K, 3) (one start vector per spin)",
    "a 2-D array of shape (N, D) with D = 1, 2 or 3 (one column per coordinate)",
    "a 2-D array of shape (K, D) or (1, D) (one column per coordinate)",
    "an array of shape (3,) or (K, 3) (the weights of x, y and z of each spin's final vector)",
};

const char* plural(long long count) { return count == 1 ? "" : "s"; }

// Below this need the machine is not asked: reading its limits costs more
// than such a call, and no process that runs at all lacks that much.
constexpr double kSmallCallBytes = 16.0 * 1024 * 1024;

// "24.0 GB", "512.0 MB", "12.5 kB", "900 bytes" (decimal units), with
// `decimals` digits after the point.
void describeBytes(double bytes, int decimals, char* text, std::size_t size) {
    if (bytes >= 1e9) {
        std::snprintf(text, size, "%.*f GB", decimals, bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(text, size, "%.*f MB", decimals, bytes / 1e6);
    } else if (bytes >= 1e3) {
        std::snprintf(text, size, "%.*f kB", decimals, bytes / 1e3);
    } else {
        std::snprintf(text, size, "%.0f bytes", bytes);
    }
}

class Assembly {
public:
    Assembly(const SpinCallConventions& conventions, CallError& error)
        : matlab_(conventions.dialect == ShapeDialect::Matlab),
          names_(*conventions.names),
          expect_(matlab_ ? kMatlabExpectations : kNumPyExpectations),
          conventions_(conventions),
          error_(error) {}

    bool run(const SpinCallInputs& in, SpinsCall& call) {
        const SpinCallNames& n = names_;
        // The pulse.
        if (!isWaveform(in.b1x)) {
            return refuse(CallErrorKind::BadInput, n.b1x, expect_.waveform, in.b1x);
        }
        if (!isWaveform(in.b1y)) {
            return refuse(CallErrorKind::BadInput, n.b1y, expect_.waveform, in.b1y);
        }
        const std::int64_t samples = in.b1x.shape[0];
        if (in.b1y.shape[0] != samples) {
            const auto y = static_cast<long long>(in.b1y.shape[0]);
            const auto x = static_cast<long long>(samples);
            return fail(CallErrorKind::SizeMismatch,
                        "%s has %lld sample%s but %s has %lld: the two fields need one value per sample each.", n.b1y,
                        y, plural(y), n.b1x, x);
        }
        if (!isScalar(in.tp)) {
            return refuse(CallErrorKind::BadInput, n.tp, expect_.scalar, in.tp);
        }

        // The spins.
        const ArrayView* perSpin[3] = {&in.offset, &in.t1, &in.t2};
        const char* perSpinNames[3] = {n.offset, n.t1, n.t2};
        for (int k = 0; k < 3; ++k) {
            if (!isPerSpin(*perSpin[k])) {
                return refuse(CallErrorKind::BadInput, perSpinNames[k], expect_.perSpin, *perSpin[k]);
            }
        }
        if (!isStartVectors(in.m0)) {
            return refuse(CallErrorKind::BadInput, n.m0, expect_.startVectors, in.m0);
        }

        // The options.
        if (in.b1Scale.given && !isPerSpin(in.b1Scale)) {
            return refuse(CallErrorKind::BadOption, n.b1Scale, expect_.perSpin, in.b1Scale);
        }
        if (in.gradient.given && !isMatrix(in.gradient)) {
            return refuse(CallErrorKind::BadOption, n.gradient, expect_.gradient, in.gradient);
        }
        if (in.position.given && !isMatrix(in.position)) {
            return refuse(CallErrorKind::BadOption, n.position, expect_.position, in.position);
        }
        if (in.gradient.given != in.position.given) {
            return fail(CallErrorKind::BadOption, "%s and %s go together: %s is missing.", n.gradient, n.position,
                        in.gradient.given ? n.position : n.gradient);
        }
        if (in.cotangent.given) {
            if (!isStartVectors(in.cotangent)) {
                return refuse(CallErrorKind::BadOption, n.cotangent, expect_.cotangent, in.cotangent);
            }
            if (in.timeResolved) {
                return fail(CallErrorKind::BadOption,
                            "%s gives the gradients of the final vectors only: it cannot be combined with %s.",
                            n.cotangent, n.timeResolved);
            }
        }
        int threads = defaultThreadCount();
        if (in.threadsGiven && !checkThreadCount(in.threads, n.threads, threads, error_.message)) {
            error_.kind = CallErrorKind::BadOption;
            return false;
        }
        SimdLevel level = SimdLevel::Auto;
        if (in.level != nullptr) {
            if (!simdLevelOfName(in.level, level)) {
                return fail(CallErrorKind::BadOption,
                            "%s must be one of %s; it is '%.40s'.", n.level,
                            knownSimdLevelNames(), in.level);
            }
            if (level != SimdLevel::Auto && !simdLevelAvailable(level)) {
                return fail(CallErrorKind::BadOption, "%s '%s' does not run on this machine, which runs %s.", n.level,
                            in.level, availableSimdLevelNames());
            }
        }

        // How they fit together.
        const bool gradient = in.gradient.given;
        if (gradient && !checkGradientShape(samples, in.gradient.shape[0], in.gradient.shape[1],
                                            in.position.shape[1], n.gradient, n.position, error_.message)) {
            error_.kind = CallErrorKind::SizeMismatch;
            return false;
        }
        SpinCountSource sources[7] = {{n.offset, perSpinCount(in.offset)},
                                      {n.t1, perSpinCount(in.t1)},
                                      {n.t2, perSpinCount(in.t2)},
                                      {n.m0, startVectorCount(in.m0)}};
        std::size_t sourceCount = 4;
        if (in.b1Scale.given) {
            sources[sourceCount++] = {n.b1Scale, perSpinCount(in.b1Scale)};
        }
        if (gradient) {
            sources[sourceCount++] = {n.position, in.position.shape[0]};
        }
        SpinSet& spins = call.spins;
        if (!resolveSpinCount(sources, sourceCount, spins.count, error_.message)) {
            error_.kind = CallErrorKind::SizeMismatch;
            return false;
        }
        // The cotangent weighs the spins the inputs describe: one row for
        // all of them or one per spin, never a count of its own.
        if (in.cotangent.given) {
            const std::int64_t rows = startVectorCount(in.cotangent);
            if (spins.count > 1) {
                sources[sourceCount++] = {n.cotangent, rows};
                if (!resolveSpinCount(sources, sourceCount, spins.count, error_.message)) {
                    error_.kind = CallErrorKind::SizeMismatch;
                    return false;
                }
            } else if (rows != 1) {
                return fail(CallErrorKind::SizeMismatch,
                            "%s has %lld rows but the other inputs give one spin: give one row for every spin or "
                            "one per spin.",
                            n.cotangent, static_cast<long long>(rows));
            }
        }
        if (!outputElementCount(samples, spins.count, in.timeResolved, conventions_.maxOutputElements,
                                call.outputElements, error_.message)) {
            error_.kind = CallErrorKind::TooLarge;
            return false;
        }

        SpinPulse& pulse = call.pulse;
        pulse.samples = samples;
        pulse.duration = in.tp.data[0];
        pulse.bx = in.b1x.data;
        pulse.by = in.b1y.data;
        if (gradient) {
            pulse.gradientDims = static_cast<int>(in.gradient.shape[1]);
            pulse.gradient = DoubleTable{in.gradient.data, in.gradient.strides[0], in.gradient.strides[1]};
            spins.position = rowsOf(in.position);
        }
        spins.offset = perSpinTable(in.offset);
        spins.t1 = perSpinTable(in.t1);
        spins.t2 = perSpinTable(in.t2);
        spins.initial = startVectorTable(in.m0);
        if (in.b1Scale.given) {
            spins.b1Scale = perSpinTable(in.b1Scale);
        }
        call.timeResolved = in.timeResolved;
        call.threads = threads;
        call.level = level;
        call.reverse = in.cotangent.given;
        if (call.reverse) {
            call.cotangent = startVectorTable(in.cotangent);
        }
        return checkMemory(in, call);
    }

private:
    // Refuses a call that needs more memory than the limit before any of it
    // is allocated: touching it page by page would have the operating
    // system end the process (and the host's session with it).
    bool checkMemory(const SpinCallInputs& in, const SpinsCall& call) {
        const double need = spinsCallBytes(in, call);
        std::uint64_t limit = conventions_.memoryLimitBytes;
        if (limit == 0 && need > kSmallCallBytes) {
            limit = machineMemoryBytes();
        }
        if (limit == 0 || need <= static_cast<double>(limit)) {
            return true;
        }
        char needed[32];
        char available[32];
        // One decimal, or three where one would show the two as equal.
        for (int decimals = 1; decimals <= 3; decimals += 2) {
            describeBytes(need, decimals, needed, sizeof needed);
            describeBytes(static_cast<double>(limit), decimals, available, sizeof available);
            if (std::strcmp(needed, available) != 0) {
                break;
            }
        }
        error_.memory = true;
        return fail(CallErrorKind::TooLarge, "This call needs %s (%s) but this machine can give %s.", needed,
                    call.reverse ? "outputs, gradients and working memory" : "its output", available);
    }

    bool isWaveform(const ArrayView& v) const {
        if (!v.realDouble) {
            return false;
        }
        return matlab_ ? v.ndim == 2 && v.shape[1] == 1 && v.shape[0] >= 1 : v.ndim == 1 && v.shape[0] >= 1;
    }

    bool isScalar(const ArrayView& v) const { return v.realDouble && (matlab_ ? v.elements == 1 : v.ndim == 0); }

    // MATLAB: a row, a column or a scalar, not empty. NumPy: a scalar or a
    // 1-D array (an empty one gives no spin, which the spin count reports).
    bool isPerSpin(const ArrayView& v) const {
        if (!v.realDouble) {
            return false;
        }
        return matlab_ ? v.ndim == 2 && (v.shape[0] == 1 || v.shape[1] == 1) && v.elements >= 1 : v.ndim <= 1;
    }

    std::int64_t perSpinCount(const ArrayView& v) const { return v.ndim == 0 ? 1 : v.elements; }

    // A value per spin, one value for all: stride 0.
    DoubleTable perSpinTable(const ArrayView& v) const {
        if (perSpinCount(v) == 1) {
            return DoubleTable{v.data, 0, 0};
        }
        // A MATLAB row holds its values along the columns.
        const int axis = v.ndim == 2 && v.shape[0] == 1 ? 1 : 0;
        return DoubleTable{v.data, v.strides[axis], 0};
    }

    bool isStartVectors(const ArrayView& v) const {
        if (!v.realDouble) {
            return false;
        }
        if (matlab_) {
            return v.ndim == 2 && v.shape[1] == 3 && v.shape[0] >= 1;
        }
        return (v.ndim == 1 && v.shape[0] == 3) || (v.ndim == 2 && v.shape[1] == 3);
    }

    std::int64_t startVectorCount(const ArrayView& v) const { return v.ndim == 1 ? 1 : v.shape[0]; }

    DoubleTable startVectorTable(const ArrayView& v) const {
        if (v.ndim == 1) {
            return DoubleTable{v.data, 0, v.strides[0]};
        }
        return rowsOf(v);
    }

    bool isMatrix(const ArrayView& v) const { return v.realDouble && v.ndim == 2; }

    // Rows of a matrix; a single row is broadcast to every spin.
    static DoubleTable rowsOf(const ArrayView& v) {
        return DoubleTable{v.data, v.shape[0] == 1 ? 0 : v.strides[0], v.strides[1]};
    }

    bool refuse(CallErrorKind kind, const char* name, const char* expected, const ArrayView& given) {
        char description[128] = "an array";
        if (conventions_.describe != nullptr && given.source != nullptr) {
            conventions_.describe(given.source, description, sizeof description);
        }
        return fail(kind, "%s must be %s; it is %s.", name, expected, description);
    }

    template <class... Values>
    bool fail(CallErrorKind kind, const char* format, Values... values) {
        error_.kind = kind;
        std::snprintf(error_.message.text, sizeof error_.message.text, format, values...);
        return false;
    }

    bool matlab_;
    const SpinCallNames& names_;
    const Expectations& expect_;
    const SpinCallConventions& conventions_;
    CallError& error_;
};

}  // namespace

bool assembleSpinsCall(const SpinCallInputs& inputs, const SpinCallConventions& conventions, SpinsCall& call,
                       CallError& error) {
    return Assembly(conventions, error).run(inputs, call);
}

namespace {

// How an input is laid out over spins, as the assembly reads it: one value
// (or row) for every spin, or one per spin along `axis`.
bool givenOnce(const ArrayView& v, bool rows) {
    if (rows) {
        return v.ndim == 1 || v.shape[0] == 1;
    }
    return (v.ndim == 0 ? 1 : v.elements) == 1;
}

int spinAxis(const ArrayView& v) { return v.ndim == 2 && v.shape[0] == 1 ? 1 : 0; }

// The strides of an input's gradient array along its columns (x, y, z or
// coordinates) when it has rows per spin or one row.
std::ptrdiff_t columnStride(const ArrayView& v, const GradientArray& a) { return v.ndim == 1 ? a.strides[0] : a.strides[1]; }

}  // namespace

double spinsCallBytes(const SpinCallInputs& in, const SpinsCall& call) {
    double bytes = static_cast<double>(call.outputElements) * sizeof(double);
    if (!call.reverse) {
        return bytes;  // the forward pass works in a few kilobytes of stack per thread
    }
    const ArrayView* inputs[] = {&in.b1x,  &in.b1y,      &in.tp,       &in.offset,  &in.t1,
                                 &in.t2,   &in.m0,       &in.b1Scale,  &in.gradient, &in.position};
    for (const ArrayView* v : inputs) {
        if (v->given) {
            bytes += static_cast<double>(v->elements) * sizeof(double);
        }
    }
    bytes += static_cast<double>(reverseSumCount(call)) * sizeof(WindowSum);
    // The pass starts at most one thread per group of eight spins.
    const std::int64_t groups = (call.spins.count + kSumGroup - 1) / kSumGroup;
    const std::int64_t threads = call.threads < groups ? call.threads : groups;
    bytes += static_cast<double>(spinsVjpWorkingBytes(call.pulse)) * static_cast<double>(threads > 1 ? threads : 1);
    return bytes;
}

ReverseSumLayout reverseSumLayout(const SpinsCall& call) {
    const auto n = static_cast<std::size_t>(call.pulse.samples);
    const auto dims = static_cast<std::size_t>(call.pulse.gradientDims);
    ReverseSumLayout l{};
    l.b1x = 0;
    l.b1y = n;
    l.gradient = 2 * n;
    l.tp = n * (2 + dims);
    l.offset = l.tp + 1;
    l.t1 = l.offset + 1;
    l.t2 = l.t1 + 1;
    l.b1Scale = l.t2 + 1;
    l.position = l.b1Scale + 1;
    l.m0 = l.position + 3;
    return l;
}

std::size_t reverseSumCount(const SpinsCall& call) { return reverseSumLayout(call).m0 + 3; }

SpinGradients reverseGradientsOf(const SpinCallInputs& in, const SpinsCall& call, const SpinGradientArrays& arrays,
                                 WindowSum* sums) {
    const ReverseSumLayout l = reverseSumLayout(call);
    SpinGradients g;
    g.bx = sums + l.b1x;
    g.by = sums + l.b1y;
    g.gradient = sums + l.gradient;
    g.tp = sums + l.tp;
    auto perSpin = [&](const ArrayView& v, const GradientArray& a, std::size_t slot) {
        if (givenOnce(v, false)) {
            return SpinGradientOutput{nullptr, 0, 0, sums + slot};
        }
        return SpinGradientOutput{a.data, a.strides[spinAxis(v)], 0, nullptr};
    };
    auto perSpinRows = [&](const ArrayView& v, const GradientArray& a, std::size_t slot) {
        if (givenOnce(v, true)) {
            return SpinGradientOutput{nullptr, 0, 0, sums + slot};
        }
        return SpinGradientOutput{a.data, a.strides[0], a.strides[1], nullptr};
    };
    g.offset = perSpin(in.offset, arrays.offset, l.offset);
    g.t1 = perSpin(in.t1, arrays.t1, l.t1);
    g.t2 = perSpin(in.t2, arrays.t2, l.t2);
    if (in.b1Scale.given) {
        g.b1Scale = perSpin(in.b1Scale, arrays.b1Scale, l.b1Scale);
    }
    if (in.position.given) {
        g.position = perSpinRows(in.position, arrays.position, l.position);
    }
    g.initial = perSpinRows(in.m0, arrays.m0, l.m0);
    return g;
}

bool writeReverseSums(const SpinCallInputs& in, const SpinsCall& call, const SpinGradientArrays& arrays,
                      const WindowSum* sums, const std::atomic<bool>* cancel) {
    // Some 0.1 microseconds a sum: a look at the flag every few milliseconds.
    constexpr std::int64_t kSamplesBetweenLooks = std::int64_t{1} << 15;
    const ReverseSumLayout l = reverseSumLayout(call);
    const std::int64_t n = call.pulse.samples;
    const int dims = call.pulse.gradientDims;
    for (std::int64_t i = 0; i < n; ++i) {
        if (cancel != nullptr && i % kSamplesBetweenLooks == 0 && cancel->load(std::memory_order_relaxed)) {
            return false;
        }
        arrays.b1x.data[i * arrays.b1x.strides[0]] = windowSumValue(sums[l.b1x + static_cast<std::size_t>(i)]);
        arrays.b1y.data[i * arrays.b1y.strides[0]] = windowSumValue(sums[l.b1y + static_cast<std::size_t>(i)]);
        for (int d = 0; d < dims; ++d) {
            arrays.gradient.data[i * arrays.gradient.strides[0] + d * arrays.gradient.strides[1]] =
                windowSumValue(sums[l.gradient + static_cast<std::size_t>(i * dims + d)]);
        }
    }
    arrays.tp.data[0] = windowSumValue(sums[l.tp]);
    auto once = [&](const ArrayView& v, const GradientArray& a, std::size_t slot) {
        if (v.given && givenOnce(v, false)) {
            a.data[0] = windowSumValue(sums[slot]);
        }
    };
    once(in.offset, arrays.offset, l.offset);
    once(in.t1, arrays.t1, l.t1);
    once(in.t2, arrays.t2, l.t2);
    once(in.b1Scale, arrays.b1Scale, l.b1Scale);
    auto onceRows = [&](const ArrayView& v, const GradientArray& a, std::size_t slot, int columns) {
        if (v.given && givenOnce(v, true)) {
            for (int c = 0; c < columns; ++c) {
                a.data[c * columnStride(v, a)] = windowSumValue(sums[slot + static_cast<std::size_t>(c)]);
            }
        }
    };
    onceRows(in.position, arrays.position, l.position, dims);
    onceRows(in.m0, arrays.m0, l.m0, 3);
    return true;
}

}  // namespace sarvik
