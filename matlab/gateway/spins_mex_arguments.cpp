#include "spins_mex_arguments.h"

#include <cstddef>
#include <cstdarg>
#include <cstdio>

namespace sarvik {
namespace {

// The table's required inputs come first, in its order: B1X, B1Y, Tp,
// OFFSET, T1, T2 and MO.
constexpr int kRequiredInputs = kRequiredInputCount;
static_assert(kRequiredInputs == 7, "the messages count the required inputs in words");

// The name-value options: the table's inputs that are options (the
// cotangent, named Adjoint, first, and Wrt, which chooses its gradients,
// right after it), then TimeResolved, Threads and Substeps.
constexpr int kTimeResolvedOption = -1;
constexpr int kThreadsOption = -2;
constexpr int kWrtOption = -3;
constexpr int kSubstepsOption = -4;
constexpr int kNamedOptions = 4;  // the options above
struct Option {
    const char* name;
    int input;  // the table's row, or one of those above
};
struct Options {
    Option option[kSpinInputCount + kNamedOptions];
    int count = 0;
};

Options optionsOfTable() {
    Options list;
    list.option[list.count++] = {kSpinInputs[indexOf(SpinInput::Cotangent)].matlabName, indexOf(SpinInput::Cotangent)};
    list.option[list.count++] = {kMatlabSpinCallNames.wrt, kWrtOption};
    for (int i = 0; i < kSpinInputCount; ++i) {
        if (!kSpinInputs[i].required && kSpinInputs[i].input != SpinInput::Cotangent) {
            list.option[list.count++] = {kSpinInputs[i].matlabName, i};
        }
    }
    list.option[list.count++] = {"TimeResolved", kTimeResolvedOption};
    list.option[list.count++] = {"Threads", kThreadsOption};
    list.option[list.count++] = {kMatlabSpinCallNames.substeps, kSubstepsOption};
    return list;
}

// Made on first use: the names of the core's options (Wrt's) are set when
// the core's globals are, which may come after this file's.
const Options& options() {
    static const Options list = optionsOfTable();
    return list;
}

// An unknown option name is shown up to this many characters, then "…".
constexpr std::int64_t kShownNameLength = 40;

// Writes a message, cut at the end of its buffer if it were longer (the
// option list and a shown name are bounded far below it). Through a va_list,
// so that GCC does not guess at truncation from the largest sizes it can
// imagine for each argument.
void writeMessage(SpinsCallError& error, const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    std::vsnprintf(error.message.text, sizeof error.message.text, format, values);
    va_end(values);
}

template <class... Values>
bool fail(SpinsCallError& error, const char* identifier, const char* format, Values... values) {
    error.identifier = identifier;
    writeMessage(error, format, values...);
    return false;
}

std::int64_t rowsOf(const mxArray* a) { return static_cast<std::int64_t>(mxGetM(a)); }
std::int64_t columnsOf(const mxArray* a) { return static_cast<std::int64_t>(mxGetN(a)); }
bool isMatrix(const mxArray* a) { return mxGetNumberOfDimensions(a) == 2; }
bool isRealFullDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

// Appends printf output to a fixed buffer, cutting what does not fit.
class Appender {
public:
    Appender(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
    template <class Value>
    void add(const char* format, Value value) {
        char piece[64];
        const int written = std::snprintf(piece, sizeof piece, format, value);
        for (int i = 0; i < written && i + 1 < static_cast<int>(sizeof piece) && used_ + 1 < size_; ++i) {
            buffer_[used_++] = piece[i];
        }
        buffer_[used_] = '\0';
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// "a 1x4 single array", "a 2x1 complex double array", "a 3x1 sparse double
// array", "a 2x1x2 cell array": what the user passed, for a message.
void describe(const void* source, char* buffer, std::size_t size) {
    const auto* a = static_cast<const mxArray*>(source);
    Appender out(buffer, size);
    if (a == nullptr) {  // a kept forward's copy, which passed its checks when it was made
        out.add("%s", "the kept forward's copy of it");
        return;
    }
    const auto ndims = static_cast<long long>(mxGetNumberOfDimensions(a));
    if (ndims <= 2) {
        out.add("a %lld", static_cast<long long>(rowsOf(a)));
        out.add("x%lld", static_cast<long long>(columnsOf(a)));
    } else {
        const mwSize* dims = mxGetDimensions(a);
        for (long long k = 0; k < ndims; ++k) {
            out.add(k == 0 ? "a %lld" : "x%lld", static_cast<long long>(dims[k]));
        }
    }
    out.add("%s", mxIsSparse(a) ? " sparse" : "");
    out.add("%s", mxIsComplex(a) ? " complex" : "");
    const char* className = mxGetClassName(a);
    out.add(" %s array", className != nullptr ? className : "unknown");
}

bool failWith(SpinsCallError& error, const char* identifier, const char* format, const char* name,
              const mxArray* given) {
    char description[128];
    describe(given, description, sizeof description);
    return fail(error, identifier, format, name, description);
}

// The host's array as the shared checks see it: a complex double array as
// its separate real and imaginary parts.
ArrayView viewOf(const mxArray* a) {
    ArrayView v;
    v.given = true;
    v.realDouble = isRealFullDouble(a);
    v.complexDouble = mxIsDouble(a) && mxIsComplex(a) && !mxIsSparse(a);
    v.data = v.realDouble || v.complexDouble ? mxGetPr(a) : nullptr;
    v.imag = v.complexDouble ? mxGetPi(a) : nullptr;
    v.ndim = static_cast<int>(mxGetNumberOfDimensions(a));
    v.shape[0] = rowsOf(a);
    v.shape[1] = v.ndim > 2 ? static_cast<std::int64_t>(mxGetDimensions(a)[1]) : columnsOf(a);
    v.strides[0] = 1;
    v.strides[1] = static_cast<std::ptrdiff_t>(v.shape[0]);
    v.elements = rowsOf(a) * columnsOf(a);
    v.source = a;
    return v;
}

// "A, B and C" (or "A, B or C"): names for a message.
template <class NameOf>
void listNames(Appender& out, int count, NameOf nameOf, const char* last) {
    for (int k = 0; k < count; ++k) {
        out.add("%s", k == 0 ? "" : (k + 1 == count ? last : ", "));
        out.add("%s", nameOf(k));
    }
}

void listOptions(Appender& out, const char* last) {
    listNames(out, options().count, [](int k) { return options().option[k].name; }, last);
}

// A character code as it may be shown in a message.
void appendShown(Appender& out, unsigned code) {
    if (code == 0) {
        out.add("%s", "\\0");
    } else if (code < 0x20 || code >= 0x7f) {
        out.add("%s", "?");
    } else {
        out.add("%c", static_cast<int>(code));
    }
}

unsigned lower(unsigned code) { return code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code; }

// A name of `length` characters as a message shows it.
void showName(const mxChar* chars, std::int64_t length, char* shown, std::size_t size) {
    Appender out(shown, size);
    for (std::int64_t i = 0; i < length && i < kShownNameLength; ++i) {
        appendShown(out, static_cast<unsigned>(chars[i]));
    }
    if (length > kShownNameLength) {
        out.add("%s", "\xE2\x80\xA6");  // an ellipsis
    }
}

// The option a 1xL char row names (options().count when none), ignoring case;
// `shown` gets the name as a message shows it. The characters are read in
// place, whatever their number: a name with a NUL inside names no option.
int optionOf(const mxArray* a, char* shown, std::size_t size) {
    const mxChar* chars = mxGetChars(a);
    const std::int64_t length = chars != nullptr ? columnsOf(a) : 0;
    showName(chars, length, shown, size);
    for (int k = 0; k < options().count; ++k) {
        const char* known = options().option[k].name;
        std::int64_t i = 0;
        while (i < length && known[i] != '\0' &&
               lower(static_cast<unsigned>(chars[i])) == lower(static_cast<unsigned char>(known[i]))) {
            ++i;
        }
        if (i == length && known[i] == '\0') {
            return k;
        }
    }
    return options().count;
}

bool readOptionName(const mxArray* const* prhs, int position, int& option, SpinsCallError& error) {
    const mxArray* a = prhs[position];
    char input[16];
    std::snprintf(input, sizeof input, "%d", position + 1);
    if (!mxIsChar(a) || !isMatrix(a) || rowsOf(a) != 1 || columnsOf(a) < 1) {
        char description[128];
        describe(a, description, sizeof description);
        char options[160];
        Appender list(options, sizeof options);
        listOptions(list, " or ");
        return fail(error, kErrorBadOption, "Expected an option name (%s) as input %s; it is %s.", options, input,
                    description);
    }
    char shown[2 * kShownNameLength + 8];  // a character shows as at most two, the ellipsis as three bytes
    option = optionOf(a, shown, sizeof shown);
    if (option == options().count) {
        char options[160];
        Appender list(options, sizeof options);
        listOptions(list, " and ");
        return fail(error, kErrorBadOption, "Unknown option '%s'; the options are %s.", shown, options);
    }
    return true;
}

// One input's name in Wrt (`a` a char row, or an empty char array: no
// input's name) added to the gradients asked for. `element` is its place in
// the cell array from 1, 0 for a name given alone.
bool addWantedName(const mxArray* a, std::int64_t element, SpinCallInputs& in, SpinsCallError& error) {
    const char* wrt = kMatlabSpinCallNames.wrt;
    const bool name = a != nullptr && mxIsChar(a) && isMatrix(a) && (rowsOf(a) == 1 || rowsOf(a) * columnsOf(a) == 0);
    if (!name) {
        char description[128] = "an element never set";
        if (a != nullptr) {
            describe(a, description, sizeof description);
        }
        if (element == 0) {
            return fail(error, kErrorBadOption, "%s must be a cell array of input names (char rows), or one name; it is %s.",
                        wrt, description);
        }
        return fail(error, kErrorBadOption, "%s{%lld} must be an input's name (a char row); it is %s.", wrt,
                    static_cast<long long>(element), description);
    }
    const mxChar* chars = mxGetChars(a);
    const std::int64_t length = chars != nullptr && rowsOf(a) == 1 ? columnsOf(a) : 0;
    // Longer than any input's name: what is read of it still names none.
    char narrow[2 * kShownNameLength];
    std::size_t read = 0;
    for (; static_cast<std::int64_t>(read) < length && read < sizeof narrow; ++read) {
        const auto code = static_cast<unsigned>(chars[read]);
        narrow[read] = code < 0x80 ? static_cast<char>(code) : '\x7f';  // outside ASCII: in no name
    }
    char shown[2 * kShownNameLength + 8];
    showName(chars, length, shown, sizeof shown);
    CallError failure;
    if (!addWantedGradient(kMatlabSpinCallNames, narrow, read, shown, in.wanted, failure)) {
        error.identifier = kErrorBadOption;
        error.message = failure.message;
        return false;
    }
    return true;
}

// Wrt: a cell array of input names, or one name as a char row.
bool readWanted(const mxArray* a, SpinCallInputs& in, SpinsCallError& error) {
    in.wrtGiven = true;
    in.wanted = 0;
    if (!mxIsCell(a)) {
        return addWantedName(a, 0, in, error);
    }
    const std::int64_t count = rowsOf(a) * columnsOf(a);
    for (std::int64_t k = 0; k < count; ++k) {
        if (!addWantedName(mxGetCell(a, static_cast<mwIndex>(k)), k + 1, in, error)) {
            return false;
        }
    }
    return true;
}

// TimeResolved, Threads, Substeps and Wrt are read here; the array options
// by the shared checks, in their order.
bool readOptionValue(int option, const mxArray* a, SpinCallInputs& in, SpinsCallError& error) {
    const char* name = options().option[option].name;
    const int input = options().option[option].input;
    if (input >= 0) {
        in.views[input] = viewOf(a);
        return true;
    }
    switch (input) {
        case kWrtOption:
            return readWanted(a, in, error);
        case kTimeResolvedOption:
            if (mxIsLogicalScalar(a)) {
                in.timeResolved = mxIsLogicalScalarTrue(a);
                return true;
            }
            if (isRealFullDouble(a) && rowsOf(a) * columnsOf(a) == 1 &&
                (mxGetScalar(a) == 0.0 || mxGetScalar(a) == 1.0)) {
                in.timeResolved = mxGetScalar(a) == 1.0;
                return true;
            }
            return failWith(error, kErrorBadOption,
                            "%s must be true or false (a logical scalar, or 0 or 1); it is %s.", name, a);
        default:  // kThreadsOption, kSubstepsOption: whole numbers, their ranges checked by the core
            if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || rowsOf(a) * columnsOf(a) != 1) {
                return failWith(error, kErrorBadOption, "%s must be a real numeric scalar; it is %s.", name, a);
            }
            if (input == kSubstepsOption) {
                in.substepsGiven = true;
                in.substeps = mxGetScalar(a);
                return true;
            }
            in.threadsGiven = true;
            in.threads = mxGetScalar(a);
            return true;
    }
}

bool readOptions(int nrhs, const mxArray* const* prhs, SpinCallInputs& in, SpinsCallError& error) {
    bool given[kSpinInputCount + kNamedOptions] = {};
    for (int position = kRequiredInputs; position < nrhs; position += 2) {
        int option = options().count;
        if (!readOptionName(prhs, position, option, error)) {
            return false;
        }
        const char* name = options().option[option].name;
        if (given[option]) {
            return fail(error, kErrorBadOption, "Option %s is given more than once.", name);
        }
        if (position + 1 >= nrhs) {
            return fail(error, kErrorBadOption, "Option %s has no value.", name);
        }
        if (!readOptionValue(option, prhs[position + 1], in, error)) {
            return false;
        }
        given[option] = true;
    }
    return true;
}

const char* identifierOf(CallErrorKind kind) {
    switch (kind) {
        case CallErrorKind::BadInput:
            return kErrorBadInput;
        case CallErrorKind::BadOption:
            return kErrorBadOption;
        case CallErrorKind::SizeMismatch:
            return kErrorSizeMismatch;
        default:
            return kErrorTooLarge;
    }
}

SpinCallConventions conventionsOf(std::uint64_t maxOutputElements) {
    SpinCallConventions conventions;
    conventions.dialect = ShapeDialect::Matlab;
    conventions.names = &kMatlabSpinCallNames;
    conventions.maxOutputElements = maxOutputElements;
    conventions.describe = &describe;
    return conventions;
}

bool readInputsAndOptions(int nrhs, const mxArray* const* prhs, SpinCallInputs& in, SpinsCallError& error) {
    if (nrhs < kRequiredInputs) {
        char required[96];
        Appender list(required, sizeof required);
        listNames(list, kRequiredInputs, [](int k) { return kSpinInputs[k].matlabName; }, " and ");
        return fail(error, kErrorNargs, "Expected the seven inputs %s, then name-value options; got %d input%s.",
                    required, nrhs, nrhs == 1 ? "" : "s");
    }
    if (!readOptions(nrhs, prhs, in, error)) {
        return false;
    }
    for (int i = 0; i < kRequiredInputs; ++i) {
        in.views[i] = viewOf(prhs[i]);
    }
    return true;
}

}  // namespace

bool assembleSpinsMexCall(const SpinCallInputs& in, std::uint64_t maxOutputElements, SpinsCall& call,
                          SpinsCallError& error) {
    CallError failure;
    if (!assembleSpinsCall(in, conventionsOf(maxOutputElements), call, failure)) {
        error.identifier = identifierOf(failure.kind);
        error.message = failure.message;
        return false;
    }
    return true;
}

bool readSpinsCall(int nlhs, int nrhs, const mxArray* const* prhs, std::uint64_t maxOutputElements,
                   SpinsCall& call, SpinCallInputs& inputs, SpinsCallError& error) {
    if (nrhs < kRequiredInputs) {
        return readInputsAndOptions(nrhs, prhs, inputs, error);
    }
    if (nlhs > 2) {
        return fail(error, kErrorNargs, "Two outputs at most (M, and D with 'Adjoint'); %d were requested.", nlhs);
    }
    SpinCallInputs& in = inputs;
    if (!readInputsAndOptions(nrhs, prhs, in, error)) {
        return false;
    }
    if (nlhs == 2 && !in.cotangent.given) {
        return fail(error, kErrorNargs, "%s",
                    "The second output D (the gradients) needs the option 'Adjoint', W: the weights of the final "
                    "vectors in the loss sum(sum(W .* M)).");
    }
    return assembleSpinsMexCall(in, maxOutputElements, call, error);
}

bool readSpinsForwardCall(int nrhs, const mxArray* const* prhs, std::uint64_t maxOutputElements, SpinsCall& call,
                          SpinCallInputs& inputs, SpinsCallError& error) {
    SpinCallInputs& in = inputs;
    if (!readInputsAndOptions(nrhs, prhs, in, error)) {
        return false;
    }
    if (in.cotangent.given || in.wrtGiven) {
        return fail(error, kErrorBadOption,
                    "sarvik_spins_forward takes no '%s': give it to each reverse pass, D = F.vjp(W, 'Wrt', NAMES).",
                    in.cotangent.given ? kSpinInputs[indexOf(SpinInput::Cotangent)].matlabName
                                       : kMatlabSpinCallNames.wrt);
    }
    if (in.timeResolved) {
        return fail(error, kErrorBadOption, "%s",
                    "sarvik_spins_forward keeps the final vectors only: TimeResolved must be false.");
    }
    in.keepForward = true;
    return assembleSpinsMexCall(in, maxOutputElements, call, error);
}

bool readKeptReverseCall(const SpinCallInputs& kept, const mxArray* w, int optionCount, const mxArray* const* given,
                         std::uint64_t maxOutputElements, SpinsCall& call, SpinCallInputs& inputs,
                         SpinsCallError& error) {
    SpinCallInputs& in = inputs;
    for (int i = 0; i < kSpinInputCount; ++i) {
        in.views[i] = kept.views[i];
    }
    in.threadsGiven = kept.threadsGiven;
    in.threads = kept.threads;
    in.level = kept.level;
    in.substepsGiven = kept.substepsGiven;
    in.substeps = kept.substeps;
    // Wrt and Threads, after W (input 1).
    bool seen[2] = {false, false};
    for (int k = 0; k < optionCount; k += 2) {
        const mxArray* a = given[k];
        if (!mxIsChar(a) || !isMatrix(a) || rowsOf(a) != 1 || columnsOf(a) < 1) {
            return failWith(error, kErrorBadOption, "Expected an option name (%s or Threads) as input 2 or later; it is %s.",
                            kMatlabSpinCallNames.wrt, a);
        }
        char shown[2 * kShownNameLength + 8];
        const int option = optionOf(a, shown, sizeof shown);
        const int input = option < options().count ? options().option[option].input : 0;
        const int which = input == kWrtOption ? 0 : (input == kThreadsOption ? 1 : -1);
        if (which < 0) {
            return fail(error, kErrorBadOption, "Unknown option '%s' of a reverse pass; the options are %s and Threads.",
                        shown, kMatlabSpinCallNames.wrt);
        }
        const char* name = options().option[option].name;
        if (seen[which]) {
            return fail(error, kErrorBadOption, "Option %s is given more than once.", name);
        }
        if (k + 1 >= optionCount) {
            return fail(error, kErrorBadOption, "Option %s has no value.", name);
        }
        if (!readOptionValue(option, given[k + 1], in, error)) {
            return false;
        }
        seen[which] = true;
    }
    in.cotangent = viewOf(w);
    return assembleSpinsMexCall(in, maxOutputElements, call, error);
}

}  // namespace sarvik
