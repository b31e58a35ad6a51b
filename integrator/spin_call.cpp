#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/spin_call.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sarvik/machine_memory.h"

namespace sarvik {

namespace {

SpinCallNames namesOf(bool matlab) {
    SpinCallNames names{};
    for (int i = 0; i < kSpinInputCount; ++i) {
        names.input[i] = matlab ? kSpinInputs[i].matlabName : kSpinInputs[i].pythonName;
    }
    names.threads = matlab ? "Threads" : "threads";
    names.timeResolved = matlab ? "TimeResolved" : "time_resolved";
    names.level = matlab ? "Level" : "level";
    names.wrt = matlab ? "Wrt" : "wrt";
    names.substeps = matlab ? "Substeps" : "substeps";
    names.ignoreCase = matlab;
    return names;
}

}  // namespace

const SpinCallNames kMatlabSpinCallNames = namesOf(true);
const SpinCallNames kPythonSpinCallNames = namesOf(false);

namespace {

// What each kind of input must be, in the words of each dialect.
struct Expectations {
    const char* waveform;
    const char* channelWaveform;  // with transmit sensitivities
    const char* transmit;
    const char* scalar;
    const char* perSpin;
    const char* startVectors;
    const char* gradient;
    const char* position;
    const char* cotangent;
};

constexpr Expectations kMatlabExpectations = {
    "a real double column of N >= 1 samples",
    "a real double matrix of N >= 1 rows (samples) and one column per transmit channel",
    "a double matrix (complex or real) of one row per spin (or one row for all) and one column per transmit channel",
    "a real double scalar",
    "a real double scalar or vector (one value per spin)",
    "a real double 1x3 row or Kx3 matrix (one start vector per spin)",
    "a real double matrix of N rows and 1, 2 or 3 columns (one per coordinate)",
    "a real double matrix of one row per spin (or one row for all) and one column per coordinate",
    "a real double 1x3 row or Kx3 matrix (the weights of x, y and z of each spin's final vector)",
};

constexpr Expectations kNumPyExpectations = {
    "a 1-D array of N >= 1 samples",
    "an array of shape (N, C) with N >= 1 (one column per transmit channel), or a 1-D array of N >= 1 samples",
    "a complex array of shape (K, C) or (C,) (one column per transmit channel)",
    "a scalar",
    "a scalar or a 1-D array of one value per spin",
    "an array of shape (3,) or (K, 3) (one start vector per spin)",
    "an array of shape (N, D) with D = 1, 2 or 3 (one column per coordinate), or (N,) for D = 1",
    "an array of shape (K, D) or (1, D) (one column per coordinate), or (K,) for D = 1",
    "an array of shape (3,) or (K, 3) (the weights of x, y and z of each spin's final vector)",
};

const char* plural(long long count) { return count == 1 ? "" : "s"; }

// Below this need the machine is not asked: reading its limits costs more
// than such a call, and no process that runs at all lacks that much.
constexpr std::uint64_t kSmallCallBytes = std::uint64_t{16} << 20;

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
        transmit_ = in[SpinInput::Transmit].given;
        // Every input with a gradient in the table's order: the pulse, the
        // spins, the options; the waveforms one value per sample each.
        const ArrayView* firstWaveform = nullptr;
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            const SpinInputRow& row = kSpinInputs[i];
            const ArrayView& v = in.views[i];
            if (!row.required && !v.given) {
                continue;
            }
            if (!fits(row, v)) {
                refuse(row.required ? CallErrorKind::BadInput : CallErrorKind::BadOption, n.input[i],
                       expectation(row), v);
                // Columns of samples, the shape of several channels' waveforms.
                if (row.shape == InputShape::Waveform && !transmit_ && isChannelWaveform(v) && v.ndim == 2 &&
                    v.shape[0] >= 2 && v.shape[1] >= 2) {
                    addChannelHint();
                }
                return false;
            }
            if (row.shape != InputShape::Waveform) {
                continue;
            }
            if (firstWaveform == nullptr) {
                firstWaveform = &v;
            } else if (v.shape[0] != firstWaveform->shape[0]) {
                const auto y = static_cast<long long>(v.shape[0]);
                const auto x = static_cast<long long>(firstWaveform->shape[0]);
                return fail(CallErrorKind::SizeMismatch,
                            "%s has %lld sample%s but %s has %lld: the two fields need one value per sample each.",
                            n.input[i], y, plural(y), n.input[firstWaveform - in.views], x);
            } else if (channelsOf(v) != channelsOf(*firstWaveform)) {
                const auto y = static_cast<long long>(channelsOf(v));
                const auto x = static_cast<long long>(channelsOf(*firstWaveform));
                return fail(CallErrorKind::SizeMismatch,
                            "%s has %lld channel%s but %s has %lld: the two fields need one column per transmit "
                            "channel each.",
                            n.input[i], y, plural(y), n.input[firstWaveform - in.views], x);
            }
        }
        const std::int64_t samples = in.b1x.shape[0];
        if (in.gradient.given != in.position.given) {
            const char* g = n[SpinInput::Gradient];
            const char* p = n[SpinInput::Position];
            return fail(CallErrorKind::BadOption, "%s and %s go together: %s is missing.", g, p,
                        in.gradient.given ? p : g);
        }
        if (in.cotangent.given) {
            if (!isStartVectors(in.cotangent)) {
                return refuse(CallErrorKind::BadOption, n[SpinInput::Cotangent], expect_.cotangent, in.cotangent);
            }
            if (in.timeResolved) {
                return fail(CallErrorKind::BadOption,
                            "%s gives the gradients of the final vectors only: it cannot be combined with %s.",
                            n[SpinInput::Cotangent], n.timeResolved);
            }
        }
        if (in.wrtGiven && !checkWanted(in)) {
            return false;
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
        const std::int64_t channels = channelsOf(in.b1x);
        if (!checkChannels(in, channels)) {
            return false;
        }
        const bool gradient = in.gradient.given;
        if (gradient && !checkGradientShape(samples, in.gradient.shape[0], in.gradient.shape[1],
                                            in.position.shape[1], n[SpinInput::Gradient], n[SpinInput::Position],
                                            error_.message)) {
            error_.kind = CallErrorKind::SizeMismatch;
            return false;
        }
        std::int64_t substeps = 1;
        if (in.substepsGiven && !checkSubsteps(in.substeps, samples, substeps)) {
            return false;
        }
        SpinCountSource sources[kSpinInputCount];
        std::size_t sourceCount = 0;
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if (kSpinInputs[i].gradient == GradientKind::PerSpin && in.views[i].given) {
                sources[sourceCount++] = {n.input[i], spinCount(kSpinInputs[i], in.views[i])};
            }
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
                sources[sourceCount++] = {n[SpinInput::Cotangent], rows};
                if (!resolveSpinCount(sources, sourceCount, spins.count, error_.message)) {
                    error_.kind = CallErrorKind::SizeMismatch;
                    return false;
                }
            } else if (rows != 1) {
                return fail(CallErrorKind::SizeMismatch,
                            "%s has %lld rows but the other inputs give one spin: give one row for every spin or "
                            "one per spin.",
                            n[SpinInput::Cotangent], static_cast<long long>(rows));
            }
        }
        if (!outputElementCount(samples, spins.count, in.timeResolved, conventions_.maxOutputElements,
                                call.outputElements, error_.message)) {
            error_.kind = CallErrorKind::TooLarge;
            return false;
        }

        SpinPulse& pulse = call.pulse;
        pulse.samples = samples;
        pulse.substeps = substeps;
        pulse.duration = in.tp.data[0];
        pulse.bx = in.b1x.data;
        pulse.by = in.b1y.data;
        pulse.channels = static_cast<int>(channels);
        pulse.sampleStride = in.b1x.strides[0];
        pulse.channelStride = in.b1x.ndim == 2 ? in.b1x.strides[1] : 0;
        if (gradient) {
            pulse.gradientDims = static_cast<int>(in.gradient.shape[1]);
            pulse.gradient = DoubleTable{in.gradient.data, in.gradient.strides[0], in.gradient.strides[1]};
        }
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if (kSpinInputs[i].gradient == GradientKind::PerSpin && in.views[i].given) {
                spins.inputs[i] = spinTable(kSpinInputs[i].shape, in.views[i]);
            }
        }
        call.timeResolved = in.timeResolved;
        call.threads = threads;
        call.level = level;
        call.reverse = in.cotangent.given;
        call.keepForward = in.keepForward;
        if (call.reverse) {
            call.cotangent = startVectorTable(in.cotangent);
        }
        call.wanted = 0;
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if (in.views[i].given) {
                call.wanted |= kSpinInputs[i].wantedBit();
            }
        }
        if (in.wrtGiven) {
            call.wanted &= in.wanted;
        }
        return checkMemory(in, call);
    }

private:
    // The transmit channels: as many sensitivities per spin as the waveforms
    // have columns, and no more than the core drives; one channel without
    // sensitivities.
    bool checkChannels(const SpinCallInputs& in, std::int64_t channels) {
        const SpinCallNames& n = names_;
        const ArrayView& s = in[SpinInput::Transmit];
        if (!s.given) {
            return true;  // the waveforms' shapes allowed one channel only
        }
        const std::int64_t columns = sensitivityChannels(s);
        if (columns != channels) {
            const auto c = static_cast<long long>(columns);
            const auto x = static_cast<long long>(channels);
            return fail(CallErrorKind::SizeMismatch,
                        "%s has %lld column%s but %s has %lld: give one sensitivity per transmit channel.",
                        n[SpinInput::Transmit], c, plural(c), n[SpinInput::B1X], x);
        }
        if (channels > kMaxTransmitChannels) {
            return fail(CallErrorKind::SizeMismatch, "%s has %lld channels; at most %d transmit channels are supported.",
                        n[SpinInput::Transmit], static_cast<long long>(channels), kMaxTransmitChannels);
        }
        return true;
    }

    // Substeps: a whole number from 1 to kMaxSubsteps, and no more steps in
    // all than a double counts exactly.
    bool checkSubsteps(double value, std::int64_t samples, std::int64_t& substeps) {
        const char* name = names_.substeps;
        if (!(value >= 1.0 && value <= kMaxSubsteps) || std::floor(value) != value) {
            return fail(CallErrorKind::BadOption, "%s must be a whole number from 1 to %d.", name, kMaxSubsteps);
        }
        substeps = static_cast<std::int64_t>(value);
        if (samples > kMaxPulseSteps / substeps) {
            return fail(CallErrorKind::TooLarge, "%s %lld with %lld samples takes more than 2^53 steps.", name,
                        static_cast<long long>(substeps), static_cast<long long>(samples));
        }
        return true;
    }

    // The channels of a waveform (a 1-D NumPy array is one channel's) and of
    // the sensitivities (a 1-D NumPy array is one row of them).
    static std::int64_t channelsOf(const ArrayView& v) { return v.ndim == 2 ? v.shape[1] : 1; }
    static std::int64_t sensitivityChannels(const ArrayView& v) { return v.ndim == 1 ? v.shape[0] : v.shape[1]; }

    // The gradients asked for: of a reverse call, and of inputs it has.
    bool checkWanted(const SpinCallInputs& in) {
        const SpinCallNames& n = names_;
        if (!in.cotangent.given) {
            return fail(CallErrorKind::BadOption,
                        "%s chooses among the gradients of a reverse call, which %s asks for: give %s too.", n.wrt,
                        n[SpinInput::Cotangent], n[SpinInput::Cotangent]);
        }
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if ((in.wanted & kSpinInputs[i].wantedBit()) != 0 && !in.views[i].given) {
                return fail(CallErrorKind::BadOption, "%s names '%s', an input this call does not give.", n.wrt,
                            n.input[i]);
            }
        }
        return true;
    }

    // Refuses a call that needs more memory than the limit before any of it
    // is allocated: touching it page by page would have the operating
    // system end the process (and the host's session with it).
    bool checkMemory(const SpinCallInputs& in, const SpinsCall& call) {
        const std::uint64_t need = spinsCallBytes(in, call);
        std::uint64_t limit = conventions_.memoryLimitBytes;
        if (limit == 0 && need > kSmallCallBytes) {
            limit = machineMemoryBytes();
        }
        if (limit == 0 || need <= limit) {
            return true;
        }
        char needed[32];
        char available[32];
        // One decimal, or three where one would show the two as equal.
        for (int decimals = 1; decimals <= 3; decimals += 2) {
            describeBytes(static_cast<double>(need), decimals, needed, sizeof needed);
            describeBytes(static_cast<double>(limit), decimals, available, sizeof available);
            if (std::strcmp(needed, available) != 0) {
                break;
            }
        }
        error_.memory = true;
        return fail(CallErrorKind::TooLarge, "This call needs %s (%s) but this machine can give %s.", needed,
                    call.reverse || call.keepForward ? "outputs, gradients and working memory" : "its output",
                    available);
    }

    // The table's shapes, as this dialect reads them.
    bool fits(const SpinInputRow& row, const ArrayView& v) const {
        switch (row.shape) {
            case InputShape::Waveform:
                return transmit_ ? isChannelWaveform(v) : isWaveform(v);
            case InputShape::PerSpinChannels:
                return isSensitivities(v);
            case InputShape::Scalar:
                return isScalar(v);
            case InputShape::PerSpin:
                return isPerSpin(v);
            case InputShape::StartVectors:
                return isStartVectors(v);
            default:  // PulseMatrix, PerSpinRows: their sizes are checked together
                return isMatrix(v);
        }
    }

    const char* expectation(const SpinInputRow& row) const {
        switch (row.shape) {
            case InputShape::Waveform:
                return transmit_ ? expect_.channelWaveform : expect_.waveform;
            case InputShape::PerSpinChannels:
                return expect_.transmit;
            case InputShape::Scalar:
                return expect_.scalar;
            case InputShape::PerSpin:
                return expect_.perSpin;
            case InputShape::StartVectors:
                return row.gradient == GradientKind::None ? expect_.cotangent : expect_.startVectors;
            case InputShape::PulseMatrix:
                return expect_.gradient;
            default:
                return expect_.position;
        }
    }

    // The spins a per-spin input describes (1: one for every spin).
    std::int64_t spinCount(const SpinInputRow& row, const ArrayView& v) const {
        switch (row.shape) {
            case InputShape::StartVectors:
                return startVectorCount(v);
            case InputShape::PerSpinRows:
                return v.shape[0];
            case InputShape::PerSpinChannels:
                return v.ndim == 1 ? 1 : v.shape[0];
            default:
                return perSpinCount(v);
        }
    }

    bool isWaveform(const ArrayView& v) const {
        if (!v.realDouble) {
            return false;
        }
        return matlab_ ? v.ndim == 2 && v.shape[1] == 1 && v.shape[0] >= 1 : v.ndim == 1 && v.shape[0] >= 1;
    }

    // With transmit channels: N x C (MATLAB), (N, C) or (N,) (NumPy).
    bool isChannelWaveform(const ArrayView& v) const {
        if (!v.realDouble) {
            return false;
        }
        const bool rows = v.shape[0] >= 1 && (v.ndim == 1 || v.shape[1] >= 1);
        return matlab_ ? v.ndim == 2 && rows : (v.ndim == 1 || v.ndim == 2) && rows;
    }

    // Complex or real doubles, K x C or 1 x C (MATLAB), (K, C) or (C,)
    // (NumPy), at least one channel and one spin.
    bool isSensitivities(const ArrayView& v) const {
        if (!v.realDouble && !isComplexDouble(v)) {
            return false;
        }
        if (matlab_ ? v.ndim != 2 : v.ndim != 1 && v.ndim != 2) {
            return false;
        }
        return v.ndim == 1 ? v.shape[0] >= 1 : v.shape[0] >= 1 && v.shape[1] >= 1;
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

    // A per-spin input's table for the core's SpinSet.
    DoubleTable spinTable(InputShape shape, const ArrayView& v) const {
        switch (shape) {
            case InputShape::StartVectors:
                return startVectorTable(v);
            case InputShape::PerSpinRows:
                return rowsOf(v);
            case InputShape::PerSpinChannels: {
                DoubleTable t = v.ndim == 1 ? DoubleTable{v.data, 0, v.strides[0]} : rowsOf(v);
                t.imag = v.complexDouble ? v.imag : nullptr;
                return t;
            }
            default:
                return perSpinTable(v);
        }
    }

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

    // After a waveform's refusal: what its columns would need.
    void addChannelHint() {
        char* text = error_.message.text;
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof error_.message.text - used,
                      " Its columns would be transmit channels, which need %s%s%s (each spin's sensitivity to each "
                      "channel).",
                      matlab_ ? "'" : "", names_[SpinInput::Transmit], matlab_ ? "'" : "=");
    }

    template <class... Values>
    bool fail(CallErrorKind kind, const char* format, Values... values) {
        error_.kind = kind;
        std::snprintf(error_.message.text, sizeof error_.message.text, format, values...);
        return false;
    }

    bool matlab_;
    bool transmit_ = false;  // the call gives transmit sensitivities: the waveforms may have channels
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

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool sameName(const char* known, const char* name, std::size_t length, bool ignoreCase) {
    std::size_t i = 0;
    for (; i < length && known[i] != '\0'; ++i) {
        if (ignoreCase ? lowerAscii(known[i]) != lowerAscii(name[i]) : known[i] != name[i]) {
            return false;
        }
    }
    return i == length && known[i] == '\0';
}

}  // namespace

bool addWantedGradient(const SpinCallNames& names, const char* name, std::size_t length, const char* shown,
                       unsigned& wanted, CallError& error) {
    auto fail = [&error](const char* format, auto... values) {
        error.kind = CallErrorKind::BadOption;
        std::snprintf(error.message.text, sizeof error.message.text, format, values...);
        return false;
    };
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        if (!sameName(names.input[i], name, length, names.ignoreCase)) {
            continue;
        }
        if ((wanted & kSpinInputs[i].wantedBit()) != 0) {
            return fail("%s names '%s' more than once.", names.wrt, names.input[i]);
        }
        wanted |= kSpinInputs[i].wantedBit();
        return true;
    }
    // "B1X, B1Y, ... and Position"
    char list[160] = "";
    std::size_t used = 0;
    for (int i = 0; i < kDifferentiableInputCount && used < sizeof list; ++i) {
        const char* separator = i == 0 ? "" : (i + 1 == kDifferentiableInputCount ? " and " : ", ");
        const int written = std::snprintf(list + used, sizeof list - used, "%s%s", separator, names.input[i]);
        used += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    return fail("%s names '%s', which is no input with a gradient; those are %s.", names.wrt, shown, list);
}

bool hasGradient(const SpinsCall& call, int input) { return (call.wanted & kSpinInputs[input].wantedBit()) != 0; }

namespace {

// The axis along the spins of a per-spin value: a MATLAB row holds them
// along its columns.
int spinAxis(const ArrayView& v) { return v.ndim == 2 && v.shape[0] == 1 ? 1 : 0; }

// The stride of an input's gradient array along its columns (x, y, z or
// coordinates) when it has rows per spin or one row.
std::ptrdiff_t columnStride(const ArrayView& v, const GradientArray& a) { return v.ndim == 1 ? a.strides[0] : a.strides[1]; }

// The sums an input takes: a waveform's per sample and channel, the
// gradient's per sample and coordinate, one per column of a per-spin input
// (a position's room for three; two per channel of the sensitivities).
std::size_t sumsOf(const SpinInputRow& row, std::size_t samples, std::size_t dims, std::size_t channels) {
    switch (row.shape) {
        case InputShape::Waveform:
            return samples * channels;
        case InputShape::PerSpinChannels:
            return 2 * channels;
        case InputShape::PulseMatrix:
            return samples * dims;
        case InputShape::PerSpinRows:
        case InputShape::StartVectors:
            return kMaxInputColumns;
        default:
            return 1;
    }
}

}  // namespace

bool givenOncePerCall(const SpinInputRow& row, const ArrayView& v) {
    if (row.shape == InputShape::PerSpinRows || row.shape == InputShape::StartVectors ||
        row.shape == InputShape::PerSpinChannels) {
        return v.ndim == 1 || v.shape[0] == 1;
    }
    return (v.ndim == 0 ? 1 : v.elements) == 1;
}

namespace {

// Byte counts in whole numbers that stop at the largest (a need beyond
// 2^64 bytes is refused like one of 2^64), so that no compiler can fuse
// their products and sums into rounded floating-point operations.
std::uint64_t plusBytes(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t timesBytes(std::uint64_t count, std::uint64_t size) {
    return size != 0 && count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

}  // namespace

std::uint64_t spinsCallBytes(const SpinCallInputs& in, const SpinsCall& call) {
    std::uint64_t bytes = timesBytes(call.outputElements, sizeof(double));
    if (call.keepForward) {
        bytes = plusBytes(bytes, spinsForwardBytes(call.pulse, call.spins.count, call.level));
    }
    if (!call.reverse && !call.keepForward) {
        return bytes;  // the forward pass works in a few kilobytes of stack per thread
    }
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        if (in.views[i].given && hasGradient(call, i) && in.views[i].elements > 0) {
            const std::uint64_t parts = kSpinInputs[i].elements == InputElements::Complex ? 2 : 1;
            bytes = plusBytes(bytes, timesBytes(static_cast<std::uint64_t>(in.views[i].elements), parts * sizeof(double)));
        }
    }
    bytes = plusBytes(bytes, timesBytes(reverseSumCount(call), sizeof(WindowSum)));
    // The pass starts at most one thread per group of eight spins.
    const std::int64_t groups = (call.spins.count + kSumGroup - 1) / kSumGroup;
    const std::int64_t threads = call.threads < groups ? call.threads : groups;
    return plusBytes(bytes, timesBytes(spinsVjpWorkingBytes(call.pulse, call.level), static_cast<std::uint64_t>(threads > 1 ? threads : 1)));
}

ReverseSumLayout reverseSumLayout(const SpinsCall& call) {
    const auto n = static_cast<std::size_t>(call.pulse.samples);
    const auto dims = static_cast<std::size_t>(call.pulse.gradientDims);
    const auto channels = static_cast<std::size_t>(call.pulse.channels);
    ReverseSumLayout l{};
    std::size_t next = 0;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        l.at[i] = next;
        next += hasGradient(call, i) ? sumsOf(kSpinInputs[i], n, dims, channels) : 0;
    }
    l.count = next;
    return l;
}

std::size_t reverseSumCount(const SpinsCall& call) { return reverseSumLayout(call).count; }

SpinGradients reverseGradientsOf(const SpinCallInputs& in, const SpinsCall& call, const SpinGradientArrays& arrays,
                                 WindowSum* sums) {
    const ReverseSumLayout l = reverseSumLayout(call);
    SpinGradients g;
    g.wanted = call.wanted;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        const SpinInputRow& row = kSpinInputs[i];
        const ArrayView& v = in.views[i];
        if (!hasGradient(call, i)) {
            continue;  // not computed: the core neither reads nor writes its output
        }
        if (row.gradient == GradientKind::Pulse) {
            g.outputs[i].sums = sums + l.at[i];
            continue;
        }
        if (!v.given) {
            continue;  // an option the call leaves out: the core leaves its output alone
        }
        const GradientArray& a = arrays.arrays[i];
        SpinGradientOutput& out = g.outputs[i];
        if (givenOncePerCall(row, v)) {
            out = SpinGradientOutput{nullptr, 0, 0, sums + l.at[i], nullptr};
        } else if (row.shape == InputShape::PerSpin) {
            out = SpinGradientOutput{a.data, a.strides[spinAxis(v)], 0, nullptr, nullptr};
        } else {
            out = SpinGradientOutput{a.data, a.strides[0], a.strides[1], nullptr, a.imag};
        }
    }
    return g;
}

bool writeReverseSums(const SpinCallInputs& in, const SpinsCall& call, const SpinGradientArrays& arrays,
                      const WindowSum* sums, const std::atomic<bool>* cancel) {
    // Some 10 ns a sum rounded: a look at the flag every 2^15 samples comes
    // within tens of milliseconds even at 64 channels' 131 sums a sample.
    constexpr std::int64_t kSamplesBetweenLooks = std::int64_t{1} << 15;
    const ReverseSumLayout l = reverseSumLayout(call);
    const std::int64_t n = call.pulse.samples;
    const int dims = call.pulse.gradientDims;
    const int channels = call.pulse.channels;
    for (std::int64_t i = 0; i < n; ++i) {
        if (cancel != nullptr && i % kSamplesBetweenLooks == 0 && cancel->load(std::memory_order_relaxed)) {
            return false;
        }
        for (int k = 0; k < kDifferentiableInputCount; ++k) {
            const SpinInputRow& row = kSpinInputs[k];
            const bool waveform = row.shape == InputShape::Waveform || row.shape == InputShape::PulseMatrix;
            if (!waveform || !in.views[k].given || !hasGradient(call, k)) {
                continue;
            }
            const GradientArray& a = arrays.arrays[k];
            const int columns = columnsOf(row.shape, dims, channels);
            for (int c = 0; c < columns; ++c) {
                a.data[i * a.strides[0] + c * a.strides[1]] =
                    windowSumValue(sums[l.at[k] + static_cast<std::size_t>(i * columns + c)]);
            }
        }
    }
    for (int k = 0; k < kDifferentiableInputCount; ++k) {
        const SpinInputRow& row = kSpinInputs[k];
        const ArrayView& v = in.views[k];
        const GradientArray& a = arrays.arrays[k];
        if (!hasGradient(call, k)) {
            continue;
        }
        if (row.shape == InputShape::Scalar) {
            a.data[0] = windowSumValue(sums[l.at[k]]);
        } else if (row.gradient == GradientKind::PerSpin && v.given && givenOncePerCall(row, v)) {
            const int columns = columnsOf(row.shape, dims, channels);
            for (int c = 0; c < columns; ++c) {
                if (row.elements == InputElements::Complex) {
                    a.data[c * columnStride(v, a)] = windowSumValue(sums[l.at[k] + static_cast<std::size_t>(2 * c)]);
                    a.imag[c * columnStride(v, a)] =
                        windowSumValue(sums[l.at[k] + static_cast<std::size_t>(2 * c + 1)]);
                } else {
                    a.data[c * columnStride(v, a)] = windowSumValue(sums[l.at[k] + static_cast<std::size_t>(c)]);
                }
            }
        }
    }
    return true;
}

namespace {

// The reverse call's sums set up, in chunks between looks at the cancel
// flag; false when cancelled meanwhile.
bool setUpReverseSums(const SpinsCall& call, const SpinRunOptions& options, std::vector<WindowSum>& sums) {
    // 32 bytes a sum, N * (2 + D) of them: for a long pulse setting them up
    // takes a good part of a second, which a cancel need not wait for.
    constexpr std::size_t kSumsBetweenLooks = std::size_t{1} << 16;
    const std::size_t count = reverseSumCount(call);
    sums.clear();
    sums.reserve(count);
    while (sums.size() < count) {
        if (options.cancel != nullptr && options.cancel->load()) {
            return false;
        }
        sums.resize(sums.size() + (count - sums.size() < kSumsBetweenLooks ? count - sums.size() : kSumsBetweenLooks));
    }
    return true;
}

}  // namespace

bool runKeptReverseCall(const SpinCallInputs& in, const SpinsCall& call, const SpinForward& forward,
                        const SpinGradientArrays& arrays, const SpinRunOptions& options, std::vector<WindowSum>& sums) {
    if (call.wanted == 0 || !setUpReverseSums(call, options, sums)) {
        return true;  // no gradient asked for, or cancelled
    }
    const SpinGradients gradients = reverseGradientsOf(in, call, arrays, sums.data());
    const bool ran = integrateSpinsReverse(forward, call.cotangent, gradients, options).ran;
    if (ran) {
        writeReverseSums(in, call, arrays, sums.data(), options.cancel);
    }
    return ran;
}

bool runReverseCall(const SpinCallInputs& in, const SpinsCall& call, const SpinGradientArrays& arrays,
                    const SpinOutput& output, const SpinRunOptions& options, std::vector<WindowSum>& sums) {
    if (call.wanted == 0) {
        // No gradient: the final vectors alone, which the forward pass
        // gives bit for bit.
        integrateSpins(call.pulse, call.spins, output, options);
        return true;
    }
    if (!setUpReverseSums(call, options, sums)) {
        return true;
    }
    const SpinGradients gradients = reverseGradientsOf(in, call, arrays, sums.data());
    const bool ran = integrateSpinsVjp(call.pulse, call.spins, call.cotangent, output, gradients, options).ran;
    if (ran) {
        writeReverseSums(in, call, arrays, sums.data(), options.cancel);
    }
    return ran;
}

}  // namespace sarvik
