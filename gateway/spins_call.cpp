#include "spins_call.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sarvik {
namespace {

enum Input { kB1X, kB1Y, kTp, kOffset, kT1, kT2, kMO, kRequiredInputs };

enum Option { kB1Scale, kGradient, kPosition, kTimeResolved, kThreads, kOptionCount };
const char* const kOptionNames[kOptionCount] = {"B1Scale", "Gradient", "Position", "TimeResolved", "Threads"};

// Option names are short; longer text is an unknown name, shown cut.
constexpr int kNameBuffer = 32;

// Fills the error from a format with one or two %s.
bool fail(SpinsCallError& error, const char* identifier, const char* format, const char* name, const char* detail) {
    error.identifier = identifier;
    std::snprintf(error.message.text, sizeof error.message.text, format, name, detail);
    return false;
}

bool fail(SpinsCallError& error, const char* identifier, const char* format, const char* name) {
    error.identifier = identifier;
    std::snprintf(error.message.text, sizeof error.message.text, format, name);
    return false;
}

std::int64_t rowsOf(const mxArray* a) { return static_cast<std::int64_t>(mxGetM(a)); }
std::int64_t columnsOf(const mxArray* a) { return static_cast<std::int64_t>(mxGetN(a)); }
bool isMatrix(const mxArray* a) { return mxGetNumberOfDimensions(a) == 2; }
bool isRealFullDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

// "1x4 single array", "2x1 complex double array", "3x1 sparse double array",
// "2x1x2 cell array": what the user passed, for the error message.
struct Description {
    char text[96] = {};
};

// Appends printf output to a fixed buffer, cutting what does not fit.
class Appender {
public:
    explicit Appender(Description& d) : d_(d) {}
    void number(const char* format, long long value) { advance(std::snprintf(room(), left(), format, value)); }
    void word(const char* format, const char* value) { advance(std::snprintf(room(), left(), format, value)); }

private:
    char* room() { return d_.text + used_; }
    std::size_t left() const { return sizeof d_.text - used_; }
    void advance(int written) {
        if (written > 0) {
            used_ += static_cast<std::size_t>(written);
        }
        if (used_ >= sizeof d_.text) {
            used_ = sizeof d_.text - 1;
        }
    }
    Description& d_;
    std::size_t used_ = 0;
};

Description describe(const mxArray* a) {
    Description d;
    Appender out(d);
    const auto ndims = static_cast<long long>(mxGetNumberOfDimensions(a));
    if (ndims <= 2) {
        out.number("%lld", static_cast<long long>(rowsOf(a)));
        out.number("x%lld", static_cast<long long>(columnsOf(a)));
    } else {
        const mwSize* dims = mxGetDimensions(a);
        for (long long k = 0; k < ndims; ++k) {
            out.number(k == 0 ? "%lld" : "x%lld", static_cast<long long>(dims[k]));
        }
    }
    out.word("%s", mxIsSparse(a) ? " sparse" : "");
    out.word("%s", mxIsComplex(a) ? " complex" : "");
    const char* className = mxGetClassName(a);
    out.word(" %s array", className != nullptr ? className : "unknown");
    return d;
}

bool failWith(SpinsCallError& error, const char* identifier, const char* format, const char* name,
              const mxArray* given) {
    return fail(error, identifier, format, name, describe(given).text);
}

// One value per spin (or one for all): a real double scalar, row or column.
bool isPerSpinVector(const mxArray* a) {
    return isRealFullDouble(a) && isMatrix(a) && (rowsOf(a) == 1 || columnsOf(a) == 1) && rowsOf(a) * columnsOf(a) >= 1;
}

DoubleTable perSpinTable(const mxArray* a) {
    // A row or column vector reads the same in memory; one value broadcasts.
    const bool one = rowsOf(a) * columnsOf(a) == 1;
    return DoubleTable{mxGetPr(a), one ? 0 : 1, 0};
}

// Rows of a K x C (or 1 x C) table stored column by column.
DoubleTable rowTable(const mxArray* a) {
    return DoubleTable{mxGetPr(a), rowsOf(a) == 1 ? 0 : 1, static_cast<std::ptrdiff_t>(rowsOf(a))};
}

bool readPerSpin(const mxArray* a, const char* name, const char* identifier, DoubleTable& table,
                 std::int64_t& count, SpinsCallError& error) {
    if (!isPerSpinVector(a)) {
        return failWith(error, identifier,
                        "%s must be a real double scalar or vector (one value per spin); it is a %s.",
                        name, a);
    }
    table = perSpinTable(a);
    count = rowsOf(a) * columnsOf(a);
    return true;
}

bool readWaveform(const mxArray* a, const char* name, std::int64_t& samples, SpinsCallError& error) {
    if (!isRealFullDouble(a) || !isMatrix(a) || columnsOf(a) != 1 || rowsOf(a) < 1) {
        return failWith(error, kErrorBadInput, "%s must be a real double column of N >= 1 samples; it is a %s.", name,
                        a);
    }
    samples = rowsOf(a);
    return true;
}

// The option a name stands for (kOptionCount when none), ignoring case.
int optionIndex(const char* name) {
    for (int k = 0; k < kOptionCount; ++k) {
        const char* known = kOptionNames[k];
        std::size_t i = 0;
        while (known[i] != '\0' && name[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(known[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]))) {
            ++i;
        }
        if (known[i] == '\0' && name[i] == '\0') {
            return k;
        }
    }
    return kOptionCount;
}

// What the options set, before the spin count is known.
struct Options {
    const mxArray* given[kOptionCount] = {};
    std::int64_t scaleCount = 0;
    bool timeResolved = false;
    int threads = 0;
};

bool readOptionName(const mxArray* const* prhs, int position, int& option, SpinsCallError& error) {
    const mxArray* a = prhs[position];
    char input[16];
    std::snprintf(input, sizeof input, "%d", position + 1);
    if (!mxIsChar(a) || !isMatrix(a) || rowsOf(a) != 1 || columnsOf(a) < 1) {
        return failWith(error, kErrorBadOption,
                        "Expected an option name (B1Scale, Gradient, Position, TimeResolved or Threads) as input %s; "
                        "it is a %s.",
                        input, a);
    }
    char name[kNameBuffer] = {};
    const bool whole = mxGetString(a, name, kNameBuffer) == 0 && columnsOf(a) < kNameBuffer;
    // Embedded NULs or cut text make it no known name.
    option = whole && static_cast<std::int64_t>(std::strlen(name)) == columnsOf(a) ? optionIndex(name) : kOptionCount;
    if (option == kOptionCount) {
        return fail(error, kErrorBadOption,
                    "Unknown option '%s%s'; the options are B1Scale, Gradient, Position, TimeResolved and Threads.",
                    name, whole ? "" : "...");
    }
    return true;
}

bool readOptionValue(int option, const mxArray* a, Options& options, SpinsCallError& error) {
    const char* name = kOptionNames[option];
    switch (option) {
        case kB1Scale: {
            DoubleTable unused;
            return readPerSpin(a, name, kErrorBadOption, unused, options.scaleCount, error);
        }
        case kGradient:
            if (!isRealFullDouble(a) || !isMatrix(a) || rowsOf(a) * columnsOf(a) < 1) {
                return failWith(error, kErrorBadOption,
                                "%s must be a real double matrix of N rows and 1, 2 or 3 columns (one per "
                                "coordinate); it is a %s.",
                                name, a);
            }
            return true;
        case kPosition:
            if (!isRealFullDouble(a) || !isMatrix(a) || rowsOf(a) * columnsOf(a) < 1) {
                return failWith(error, kErrorBadOption,
                                "%s must be a real double matrix of one row per spin (or one row for all) and one "
                                "column per coordinate; it is a %s.",
                                name, a);
            }
            return true;
        case kTimeResolved:
            if (mxIsLogicalScalar(a)) {
                options.timeResolved = mxIsLogicalScalarTrue(a);
                return true;
            }
            if (isRealFullDouble(a) && rowsOf(a) * columnsOf(a) == 1 &&
                (mxGetScalar(a) == 0.0 || mxGetScalar(a) == 1.0)) {
                options.timeResolved = mxGetScalar(a) == 1.0;
                return true;
            }
            return failWith(error, kErrorBadOption,
                            "%s must be true or false (a logical scalar, or 0 or 1); it is a %s.",
                            name, a);
        default:  // kThreads
            if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || rowsOf(a) * columnsOf(a) != 1) {
                return failWith(error, kErrorBadOption, "%s must be a real numeric scalar; it is a %s.", name, a);
            }
            if (!checkThreadCount(mxGetScalar(a), name, options.threads, error.message)) {
                error.identifier = kErrorBadOption;
                return false;
            }
            return true;
    }
}

bool readOptions(int nrhs, const mxArray* const* prhs, Options& options, SpinsCallError& error) {
    for (int position = kRequiredInputs; position < nrhs; position += 2) {
        int option = kOptionCount;
        if (!readOptionName(prhs, position, option, error)) {
            return false;
        }
        const char* name = kOptionNames[option];
        if (options.given[option] != nullptr) {
            return fail(error, kErrorBadOption, "Option %s is given more than once.", name);
        }
        if (position + 1 >= nrhs) {
            return fail(error, kErrorBadOption, "Option %s has no value.", name);
        }
        if (!readOptionValue(option, prhs[position + 1], options, error)) {
            return false;
        }
        options.given[option] = prhs[position + 1];
    }
    const bool gradient = options.given[kGradient] != nullptr;
    const bool position = options.given[kPosition] != nullptr;
    if (gradient != position) {
        return fail(error, kErrorBadOption, "Gradient and Position go together: %s is missing.",
                    gradient ? "Position" : "Gradient");
    }
    return true;
}

}  // namespace

bool readSpinsCall(int nlhs, int nrhs, const mxArray* const* prhs, std::uint64_t maxOutputElements,
                   SpinsCall& call, SpinsCallError& error) {
    char count[16];
    if (nrhs < kRequiredInputs) {
        std::snprintf(count, sizeof count, "%d", nrhs);
        return fail(error, kErrorNargs,
                    "Expected the seven inputs B1X, B1Y, Tp, OFFSET, T1, T2 and MO, then name-value options; got "
                    "%s input%s.",
                    count, nrhs == 1 ? "" : "s");
    }
    if (nlhs > 1) {
        std::snprintf(count, sizeof count, "%d", nlhs);
        return fail(error, kErrorNargs, "One output at most; %s were requested.", count);
    }

    std::int64_t samples = 0;
    std::int64_t samplesY = 0;
    if (!readWaveform(prhs[kB1X], "B1X", samples, error) || !readWaveform(prhs[kB1Y], "B1Y", samplesY, error)) {
        return false;
    }
    if (samplesY != samples) {
        std::snprintf(error.message.text, sizeof error.message.text,
                      "B1Y has %lld samples but B1X has %lld: the two fields need one value per sample each.",
                      static_cast<long long>(samplesY), static_cast<long long>(samples));
        error.identifier = kErrorSizeMismatch;
        return false;
    }
    const mxArray* tp = prhs[kTp];
    if (!isRealFullDouble(tp) || rowsOf(tp) * columnsOf(tp) != 1) {
        return failWith(error, kErrorBadInput, "%s must be a real double scalar; it is a %s.", "Tp", tp);
    }

    SpinSet& spins = call.spins;
    std::int64_t offsets = 0, t1s = 0, t2s = 0;
    if (!readPerSpin(prhs[kOffset], "OFFSET", kErrorBadInput, spins.offset, offsets, error) ||
        !readPerSpin(prhs[kT1], "T1", kErrorBadInput, spins.t1, t1s, error) ||
        !readPerSpin(prhs[kT2], "T2", kErrorBadInput, spins.t2, t2s, error)) {
        return false;
    }
    const mxArray* mo = prhs[kMO];
    if (!isRealFullDouble(mo) || !isMatrix(mo) || columnsOf(mo) != 3 || rowsOf(mo) < 1) {
        return failWith(error, kErrorBadInput,
                        "%s must be a real double 1x3 row or Kx3 matrix (one start vector per spin); it is a %s.", "MO",
                        mo);
    }

    Options options;
    if (!readOptions(nrhs, prhs, options, error)) {
        return false;
    }
    const mxArray* scale = options.given[kB1Scale];
    const mxArray* gradient = options.given[kGradient];
    const mxArray* position = options.given[kPosition];

    SpinCountSource sources[6] = {{"OFFSET", offsets}, {"T1", t1s}, {"T2", t2s}, {"MO", rowsOf(mo)}};
    std::size_t sourceCount = 4;
    if (scale != nullptr) {
        sources[sourceCount++] = {"B1Scale", options.scaleCount};
    }
    if (position != nullptr) {
        sources[sourceCount++] = {"Position", rowsOf(position)};
    }
    if (!resolveSpinCount(sources, sourceCount, spins.count, error.message)) {
        error.identifier = kErrorSizeMismatch;
        return false;
    }
    if (gradient != nullptr &&
        !checkGradientShape(samples, rowsOf(gradient), columnsOf(gradient), columnsOf(position), "Gradient", "Position",
                            error.message)) {
        error.identifier = kErrorSizeMismatch;
        return false;
    }
    if (!outputElementCount(samples, spins.count, options.timeResolved, maxOutputElements, call.outputElements,
                            error.message)) {
        error.identifier = kErrorTooLarge;
        return false;
    }

    SpinPulse& pulse = call.pulse;
    pulse.samples = samples;
    pulse.duration = mxGetScalar(tp);
    pulse.bx = mxGetPr(prhs[kB1X]);
    pulse.by = mxGetPr(prhs[kB1Y]);
    if (gradient != nullptr) {
        pulse.gradientDims = static_cast<int>(columnsOf(gradient));
        pulse.gradient = DoubleTable{mxGetPr(gradient), 1, static_cast<std::ptrdiff_t>(samples)};
        spins.position = rowTable(position);
    }
    spins.initial = rowTable(mo);
    if (scale != nullptr) {
        spins.b1Scale = perSpinTable(scale);
    }
    call.timeResolved = options.timeResolved;
    call.threads = options.threads > 0 ? options.threads : defaultThreadCount();
    return true;
}

}  // namespace sarvik
