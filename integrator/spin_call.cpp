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

// One call's checks and assembly, step by step in the documented order; the
// first failing step fills the error and ends the run.
class Assembly {
public:
    Assembly(const SpinCallInputs& in, const SpinCallConventions& conventions, SpinsCall& call, CallError& error)
        : in_(in),
          names_(*conventions.names),
          dialect_(conventions.dialect),
          conventions_(conventions),
          call_(call),
          error_(error) {}

    bool run() {
        return checkEachInput() && checkGradientWithPosition() && checkCotangent() &&
               (!in_.wrtGiven || checkWanted()) && readThreads() && readLevel() && checkChannels() &&
               checkGradientShape() && readSubsteps() && resolveSpins() && checkOutputSize() && fillPulse() &&
               fillSpins() && fillCall() && checkMemory();
    }

private:
    // Every input with a gradient in the table's order, by its shape's rule:
    // the pulse, the spins, the options; the waveforms one value per sample
    // each, with as many channels as the first.
    bool checkEachInput() {
        const ArrayView* firstWaveform = nullptr;
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            const SpinInputRow& row = kSpinInputs[i];
            const InputShapeRule& rule = shapeRule(row.shape);
            const ArrayView& v = in_.views[i];
            if (!row.required && !v.given) {
                continue;
            }
            if (!fits(row, v)) {
                refuse(row.required ? CallErrorKind::BadInput : CallErrorKind::BadOption, names_.input[i],
                       expectation(row), v);
                // Columns of samples, the shape of several channels' waveforms.
                if (rule.hintsChannels && !transmit() && rule.fits(v, dialect_, true) && v.ndim == 2 &&
                    v.shape[0] >= 2 && v.shape[1] >= 2) {
                    addChannelHint();
                }
                return false;
            }
            if (!rule.channelWaveform()) {
                continue;
            }
            if (firstWaveform == nullptr) {
                firstWaveform = &v;
            } else if (v.shape[0] != firstWaveform->shape[0]) {
                const auto y = static_cast<long long>(v.shape[0]);
                const auto x = static_cast<long long>(firstWaveform->shape[0]);
                return fail(CallErrorKind::SizeMismatch,
                            "%s has %lld sample%s but %s has %lld: the two fields need one value per sample each.",
                            names_.input[i], y, plural(y), names_.input[firstWaveform - in_.views], x);
            } else if (channelsOf(v) != channelsOf(*firstWaveform)) {
                const auto y = static_cast<long long>(channelsOf(v));
                const auto x = static_cast<long long>(channelsOf(*firstWaveform));
                return fail(CallErrorKind::SizeMismatch,
                            "%s has %lld channel%s but %s has %lld: the two fields need one column per transmit "
                            "channel each.",
                            names_.input[i], y, plural(y), names_.input[firstWaveform - in_.views], x);
            }
        }
        return true;
    }

    bool checkGradientWithPosition() {
        if (in_.gradient.given == in_.position.given) {
            return true;
        }
        const char* g = names_[SpinInput::Gradient];
        const char* p = names_[SpinInput::Position];
        return fail(CallErrorKind::BadOption, "%s and %s go together: %s is missing.", g, p,
                    in_.gradient.given ? p : g);
    }

    // The cotangent (the input without a gradient), and TimeResolved with it.
    bool checkCotangent() {
        if (!in_.cotangent.given) {
            return true;
        }
        const SpinInputRow& row = spinInputRow(SpinInput::Cotangent);
        if (!fits(row, in_.cotangent)) {
            return refuse(CallErrorKind::BadOption, names_[SpinInput::Cotangent], expectation(row), in_.cotangent);
        }
        if (in_.timeResolved) {
            return fail(CallErrorKind::BadOption,
                        "%s gives the gradients of the final vectors only: it cannot be combined with %s.",
                        names_[SpinInput::Cotangent], names_.timeResolved);
        }
        return true;
    }

    // The gradients asked for: of a reverse call, and of inputs it has.
    bool checkWanted() {
        const SpinCallNames& n = names_;
        if (!in_.cotangent.given) {
            return fail(CallErrorKind::BadOption,
                        "%s chooses among the gradients of a reverse call, which %s asks for: give %s too.", n.wrt,
                        n[SpinInput::Cotangent], n[SpinInput::Cotangent]);
        }
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if ((in_.wanted & kSpinInputs[i].wantedBit()) != 0 && !in_.views[i].given) {
                return fail(CallErrorKind::BadOption, "%s names '%s', an input this call does not give.", n.wrt,
                            n.input[i]);
            }
        }
        return true;
    }

    bool readThreads() {
        threads_ = defaultThreadCount();
        if (in_.threadsGiven && !checkThreadCount(in_.threads, names_.threads, threads_, error_.message)) {
            error_.kind = CallErrorKind::BadOption;
            return false;
        }
        return true;
    }

    bool readLevel() {
        if (in_.level == nullptr) {
            return true;
        }
        if (!simdLevelOfName(in_.level, level_)) {
            return fail(CallErrorKind::BadOption, "%s must be one of %s; it is '%.40s'.", names_.level,
                        knownSimdLevelNames(), in_.level);
        }
        if (level_ != SimdLevel::Auto && !simdLevelAvailable(level_)) {
            return fail(CallErrorKind::BadOption, "%s '%s' does not run on this machine, which runs %s.",
                        names_.level, in_.level, availableSimdLevelNames());
        }
        return true;
    }

    // The transmit channels: as many sensitivities per spin as the waveforms
    // have columns, and no more than the core drives; one channel without
    // sensitivities.
    bool checkChannels() {
        const SpinCallNames& n = names_;
        const ArrayView& s = in_[SpinInput::Transmit];
        const std::int64_t channels = channelsOf(in_.b1x);
        if (!s.given) {
            return true;  // the waveforms' shapes allowed one channel only
        }
        const std::int64_t columns = s.ndim == 1 ? s.shape[0] : s.shape[1];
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

    bool checkGradientShape() {
        if (in_.gradient.given &&
            !sarvik::checkGradientShape(samples(), in_.gradient.shape[0], in_.gradient.shape[1], in_.position.shape[1],
                                        names_[SpinInput::Gradient], names_[SpinInput::Position], error_.message)) {
            error_.kind = CallErrorKind::SizeMismatch;
            return false;
        }
        return true;
    }

    // Substeps: a whole number from 1 to kMaxSubsteps, and no more steps in
    // all than a double counts exactly.
    bool readSubsteps() {
        if (!in_.substepsGiven) {
            return true;
        }
        const char* name = names_.substeps;
        const double value = in_.substeps;
        if (!(value >= 1.0 && value <= kMaxSubsteps) || std::floor(value) != value) {
            return fail(CallErrorKind::BadOption, "%s must be a whole number from 1 to %d.", name, kMaxSubsteps);
        }
        substeps_ = static_cast<std::int64_t>(value);
        if (samples() > kMaxPulseSteps / substeps_) {
            return fail(CallErrorKind::TooLarge, "%s %lld with %lld samples takes more than 2^53 steps.", name,
                        static_cast<long long>(substeps_), static_cast<long long>(samples()));
        }
        return true;
    }

    // The spin count K every per-spin input agrees on. The cotangent weighs
    // the spins the inputs describe: one row for all of them or one per
    // spin, never a count of its own.
    bool resolveSpins() {
        SpinCountSource sources[kSpinInputCount];
        std::size_t sourceCount = 0;
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            const InputShapeRule& rule = shapeRule(kSpinInputs[i].shape);
            if (kSpinInputs[i].gradient == GradientKind::PerSpin && in_.views[i].given) {
                sources[sourceCount++] = {names_.input[i], rule.spinCount(in_.views[i])};
            }
        }
        std::int64_t& spins = call_.spins.count;
        if (!resolveSpinCount(sources, sourceCount, spins, error_.message)) {
            error_.kind = CallErrorKind::SizeMismatch;
            return false;
        }
        if (!in_.cotangent.given) {
            return true;
        }
        const std::int64_t rows = shapeRule(spinInputRow(SpinInput::Cotangent).shape).spinCount(in_.cotangent);
        if (spins > 1) {
            sources[sourceCount++] = {names_[SpinInput::Cotangent], rows};
            if (!resolveSpinCount(sources, sourceCount, spins, error_.message)) {
                error_.kind = CallErrorKind::SizeMismatch;
                return false;
            }
        } else if (rows != 1) {
            return fail(CallErrorKind::SizeMismatch,
                        "%s has %lld rows but the other inputs give one spin: give one row for every spin or "
                        "one per spin.",
                        names_[SpinInput::Cotangent], static_cast<long long>(rows));
        }
        return true;
    }

    bool checkOutputSize() {
        if (!outputElementCount(samples(), call_.spins.count, in_.timeResolved, conventions_.maxOutputElements,
                                call_.outputElements, error_.message)) {
            error_.kind = CallErrorKind::TooLarge;
            return false;
        }
        return true;
    }

    // The pulse: its waveforms read through B1X's strides, its gradient.
    bool fillPulse() {
        SpinPulse& pulse = call_.pulse;
        pulse.samples = samples();
        pulse.substeps = substeps_;
        pulse.duration = in_.tp.data[0];
        pulse.bx = in_.b1x.data;
        pulse.by = in_.b1y.data;
        pulse.channels = static_cast<int>(channelsOf(in_.b1x));
        pulse.sampleStride = in_.b1x.strides[0];
        pulse.channelStride = in_.b1x.ndim == 2 ? in_.b1x.strides[1] : 0;
        if (in_.gradient.given) {
            pulse.gradientDims = static_cast<int>(in_.gradient.shape[1]);
            pulse.gradient = DoubleTable{in_.gradient.data, in_.gradient.strides[0], in_.gradient.strides[1]};
        }
        return true;
    }

    // Each per-spin input given, viewed by its shape's rule.
    bool fillSpins() {
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if (kSpinInputs[i].gradient == GradientKind::PerSpin && in_.views[i].given) {
                call_.spins.inputs[i] = shapeRule(kSpinInputs[i].shape).spinTable(in_.views[i]);
            }
        }
        return true;
    }

    // How it runs: threads, level, the reverse pass and the gradients it computes.
    bool fillCall() {
        SpinsCall& call = call_;
        call.timeResolved = in_.timeResolved;
        call.threads = threads_;
        call.level = level_;
        call.reverse = in_.cotangent.given;
        call.keepForward = in_.keepForward;
        if (call.reverse) {
            call.cotangent = shapeRule(spinInputRow(SpinInput::Cotangent).shape).spinTable(in_.cotangent);
        }
        call.wanted = 0;
        for (int i = 0; i < kDifferentiableInputCount; ++i) {
            if (in_.views[i].given) {
                call.wanted |= kSpinInputs[i].wantedBit();
            }
        }
        if (in_.wrtGiven) {
            call.wanted &= in_.wanted;
        }
        return true;
    }

    // Refuses a call that needs more memory than the limit before any of it
    // is allocated: touching it page by page would have the operating
    // system end the process (and the host's session with it).
    bool checkMemory() {
        const std::uint64_t need = spinsCallBytes(in_, call_);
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
                    call_.reverse || call_.keepForward ? "outputs, gradients and working memory" : "its output",
                    available);
    }

    std::int64_t samples() const { return in_.b1x.shape[0]; }
    // The call gives transmit sensitivities: the waveforms may have channels.
    bool transmit() const { return in_[SpinInput::Transmit].given; }
    // The channels of a waveform (a 1-D NumPy array is one channel's).
    static std::int64_t channelsOf(const ArrayView& v) { return v.ndim == 2 ? v.shape[1] : 1; }

    // Whether the rule's second wording applies to this row in this call.
    bool variantOf(const SpinInputRow& row) const {
        switch (shapeRule(row.shape).variant) {
            case ShapeVariant::WithChannels:
                return transmit();
            case ShapeVariant::AsCotangent:
                return row.gradient == GradientKind::None;
            default:
                return false;
        }
    }
    bool fits(const SpinInputRow& row, const ArrayView& v) const {
        return shapeRule(row.shape).fits(v, dialect_, variantOf(row));
    }
    const char* expectation(const SpinInputRow& row) const {
        const auto& words = shapeRule(row.shape).expected[dialect_ == ShapeDialect::Matlab ? 0 : 1];
        return variantOf(row) ? words[1] : words[0];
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
        const bool matlab = dialect_ == ShapeDialect::Matlab;
        char* text = error_.message.text;
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof error_.message.text - used,
                      " Its columns would be transmit channels, which need %s%s%s (each spin's sensitivity to each "
                      "channel).",
                      matlab ? "'" : "", names_[SpinInput::Transmit], matlab ? "'" : "=");
    }

    template <class... Values>
    bool fail(CallErrorKind kind, const char* format, Values... values) {
        error_.kind = kind;
        std::snprintf(error_.message.text, sizeof error_.message.text, format, values...);
        return false;
    }

    const SpinCallInputs& in_;
    const SpinCallNames& names_;
    ShapeDialect dialect_;
    const SpinCallConventions& conventions_;
    SpinsCall& call_;
    CallError& error_;
    int threads_ = 1;
    SimdLevel level_ = SimdLevel::Auto;
    std::int64_t substeps_ = 1;
};

}  // namespace

bool assembleSpinsCall(const SpinCallInputs& inputs, const SpinCallConventions& conventions, SpinsCall& call,
                       CallError& error) {
    return Assembly(inputs, conventions, call, error).run();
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

}  // namespace

bool givenOncePerCall(const SpinInputRow& row, const ArrayView& v) { return shapeRule(row.shape).givenOnce(v); }

namespace {

// Byte counts in whole numbers that stop at the largest (a need beyond
// 2^64 bytes is refused like one of 2^64), so that no compiler can fuse
// their products and sums into rounded floating-point operations.
std::uint64_t plusBytes(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t timesBytes(std::uint64_t count, std::uint64_t size) {
    return size != 0 && count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

// Whether the reverse pass writes the pulse's per-sample gradients straight
// to their arrays (few spins, no sums handed on): those inputs then take
// no sums.
bool writesPulseValues(const SpinsCall& call) {
    return !call.keepSums && spinsVjpWritesPulseValues(call.pulse, call.spins.count);
}

// An input whose sums are per sample (bx, by, the gradient).
bool perSampleSums(const SpinInputRow& row) {
    return row.gradient == GradientKind::Pulse && shapeRule(row.shape).sumsPerSample;
}

// The sums' layout, without those of bx, by and the gradient when their
// values are written straight (`values`).
ReverseSumLayout sumLayoutOf(const SpinsCall& call, bool values) {
    const auto n = static_cast<std::size_t>(call.pulse.samples);
    const int dims = call.pulse.gradientDims;
    const int channels = call.pulse.channels;
    ReverseSumLayout l{};
    std::size_t next = 0;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        l.at[i] = next;
        const bool summed = hasGradient(call, i) && !(values && perSampleSums(kSpinInputs[i]));
        next += summed ? shapeRule(kSpinInputs[i].shape).sumCount(n, dims, channels) : 0;
    }
    l.count = next;
    return l;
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
    // Counted with the pulse's sums even where the pass writes their values
    // straight: an upper bound, so that the check is the one every call
    // had before the straight path (working memory likewise the larger).
    bytes = plusBytes(bytes, timesBytes(sumLayoutOf(call, false).count, sizeof(WindowSum)));
    // The pass starts at most one thread per group of eight spins.
    const std::int64_t groups = (call.spins.count + kSumGroup - 1) / kSumGroup;
    const std::int64_t threads = call.threads < groups ? call.threads : groups;
    const std::size_t straight =
        writesPulseValues(call) ? spinsVjpStraightWorkingBytes(call.pulse, call.spins.count, call.level) : 0;
    const std::size_t sums = spinsVjpWorkingBytes(call.pulse, call.level);
    const std::size_t working = straight > sums ? straight : sums;
    return plusBytes(bytes, timesBytes(working, static_cast<std::uint64_t>(threads > 1 ? threads : 1)));
}

ReverseSumLayout reverseSumLayout(const SpinsCall& call) { return sumLayoutOf(call, writesPulseValues(call)); }

std::size_t reverseSumCount(const SpinsCall& call) { return reverseSumLayout(call).count; }

SpinGradients reverseGradientsOf(const SpinCallInputs& in, const SpinsCall& call, const SpinGradientArrays& arrays,
                                 WindowSum* sums) {
    const ReverseSumLayout l = reverseSumLayout(call);
    const bool values = writesPulseValues(call);
    SpinGradients g;
    g.wanted = call.wanted;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        const SpinInputRow& row = kSpinInputs[i];
        const ArrayView& v = in.views[i];
        if (!hasGradient(call, i)) {
            continue;  // not computed: the core neither reads nor writes its output
        }
        if (values && perSampleSums(row)) {
            // Written straight, sample i's column c at [i * strides[0] + c * strides[1]].
            const GradientArray& a = arrays.arrays[i];
            g.outputs[i] = SpinGradientOutput{a.data, a.strides[0], a.strides[1], nullptr, nullptr};
            continue;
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
        } else if (shapeRule(row.shape).columns == ShapeColumns::One) {  // a vector of spins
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
    const std::int64_t n = writesPulseValues(call) ? 0 : call.pulse.samples;  // else written by the pass
    const int dims = call.pulse.gradientDims;
    const int channels = call.pulse.channels;
    for (std::int64_t i = 0; i < n; ++i) {
        if (cancel != nullptr && i % kSamplesBetweenLooks == 0 && cancel->load(std::memory_order_relaxed)) {
            return false;
        }
        for (int k = 0; k < kDifferentiableInputCount; ++k) {
            const SpinInputRow& row = kSpinInputs[k];
            if (!shapeRule(row.shape).sumsPerSample || !in.views[k].given || !hasGradient(call, k)) {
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
        if (row.gradient == GradientKind::Pulse && !shapeRule(row.shape).sumsPerSample) {  // one sum (Tp)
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
