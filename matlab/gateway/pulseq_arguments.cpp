/*
 * Turns MATLAB arrays into C++ values for the Pulseq library, and a scanner description back into
 * a MATLAB struct. A reader first checks class and shape, then copies the data out, so its result
 * no longer depends on the host's array. A refused argument leaves through one throwing function,
 * its message built from the argument's name and a description of what was passed. One table of
 * field names and member pointers drives both directions of the scanner description, as well as
 * the field list in its error text.
 */
#include "pulseq_arguments.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace sarvik::pulseq_gateway {
namespace {

// Sparse arrays are refused because their data holds just the stored nonzeros, while the readers
// index it as one value per element.
bool isRealFullDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }
// MATLAB reports at least two dimensions for any array, so scalars and vectors pass and only N-D
// arrays fail.
bool isMatrix(const mxArray* a) { return mxGetNumberOfDimensions(a) == 2; }

// The scanner description's fields, in the order sarvik_seq_system gives
// them, with the names of Python's sarvik.pulseq.System.
struct SystemField {
    const char* name;
    // Pointer to member, so that one loop can read or write whichever limit the entry names.
    double pulseq::SystemLimits::*member;
};
// An entry added here becomes a required field in systemOf and a new field in systemStruct; the
// order sets the struct's field order.
constexpr SystemField kSystemFields[] = {
    {"grad_raster", &pulseq::SystemLimits::gradientRaster},
    {"rf_raster", &pulseq::SystemLimits::rfRaster},
    {"adc_raster", &pulseq::SystemLimits::adcRaster},
    {"block_raster", &pulseq::SystemLimits::blockRaster},
    {"max_grad", &pulseq::SystemLimits::maxGradient},
    {"max_slew", &pulseq::SystemLimits::maxSlew},
    {"rf_dead_time", &pulseq::SystemLimits::rfDeadTime},
    {"rf_ringdown", &pulseq::SystemLimits::rfRingdown},
    {"max_b1", &pulseq::SystemLimits::maxB1},
    {"gamma", &pulseq::SystemLimits::gamma},
    {"b0", &pulseq::SystemLimits::b0},
};
constexpr int kSystemFieldCount = static_cast<int>(sizeof kSystemFields / sizeof kSystemFields[0]);

// Joins the names as prose: commas between them and " and " before the last, so the text ends in
// "gamma and b0".
std::string systemFieldList() {
    std::string list;
    for (int k = 0; k < kSystemFieldCount; ++k) {
        list += k == 0 ? "" : (k + 1 == kSystemFieldCount ? " and " : ", ");
        list += kSystemFields[k].name;
    }
    return list;
}

}  // namespace

void fail(const char* identifier, std::string message) { throw GatewayFailure{identifier, std::move(message)}; }

std::string describe(const mxArray* a) {
    std::string text = "a ";
    const auto ndims = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    const mwSize* dims = mxGetDimensions(a);
    for (std::size_t k = 0; k < ndims; ++k) {
        text += (k == 0 ? "" : "x") + std::to_string(static_cast<long long>(dims[k]));
    }
    text += mxIsSparse(a) ? " sparse" : "";
    text += mxIsComplex(a) ? " complex" : "";
    const char* className = mxGetClassName(a);
    text += std::string(" ") + (className != nullptr ? className : "unknown") + " array";
    return text;
}

// Each character code gives one output character, so the length is kept. Control codes are
// replaced too: a tab (9) becomes '?'. An empty char array has no more than one row when it is 0x0
// and gives an empty string.
std::string asciiText(const mxArray* a, const char* name) {
    if (!mxIsChar(a) || !isMatrix(a) || mxGetM(a) > 1) {
        fail(kErrorBadInput, std::string(name) + " must be a char row; it is " + describe(a) + ".");
    }
    const std::size_t length = mxGetN(a);
    const mxChar* chars = mxGetChars(a);
    std::string text(length, '?');
    for (std::size_t i = 0; i < length; ++i) {
        const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<mxChar>>(chars[i]));
        if (code >= 32 && code < 127) {
            text[i] = static_cast<char>(code);
        }
    }
    return text;
}

std::string bytesOf(const mxArray* a, const char* name) {
    if (!mxIsUint8(a) || mxIsComplex(a) || !isMatrix(a) || (mxGetM(a) > 1 && mxGetN(a) > 1)) {
        fail(kErrorBadInput, std::string(name) + " must be a uint8 vector of bytes; it is " + describe(a) + ".");
    }
    const std::size_t count = mxGetNumberOfElements(a);
    std::string bytes(count, '\0');
    // An empty array may have no data pointer, and memcpy must not be given null even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(bytes.data(), mxGetData(a), count);
    }
    return bytes;
}

bool isEmptyDouble(const mxArray* a) { return mxIsDouble(a) && mxGetNumberOfElements(a) == 0; }

// Checks class and count but not the value: NaN and infinities are returned as they are.
double realScalar(const mxArray* a, const char* name) {
    if (!isRealFullDouble(a) || mxGetNumberOfElements(a) != 1) {
        fail(kErrorBadInput, std::string(name) + " must be a real double scalar; it is " + describe(a) + ".");
    }
    return mxGetPr(a)[0];
}

bool logicalScalar(const mxArray* a, const char* name) {
    if (mxIsLogicalScalar(a)) {
        return mxIsLogicalScalarTrue(a);
    }
    // A double NaN equals neither 0 nor 1, so it ends in the error below instead of being read as
    // true.
    if (isRealFullDouble(a) && mxGetNumberOfElements(a) == 1 && (mxGetPr(a)[0] == 0 || mxGetPr(a)[0] == 1)) {
        return mxGetPr(a)[0] == 1;
    }
    fail(kErrorBadInput, std::string(name) + " must be true or false (a logical scalar, or 0 or 1); it is " +
                             describe(a) + ".");
}

std::vector<double> realVector(const mxArray* a, const char* name) {
    if (!isRealFullDouble(a) || !isMatrix(a) || mxGetNumberOfElements(a) == 0 || (mxGetM(a) > 1 && mxGetN(a) > 1)) {
        fail(kErrorBadInput, std::string(name) + " must be a real double vector of N >= 1 samples; it is " +
                                 describe(a) + ".");
    }
    const double* data = mxGetPr(a);
    return std::vector<double>(data, data + mxGetNumberOfElements(a));
}

std::vector<double> realRows(const mxArray* a, const char* name, std::size_t columns, std::size_t& rows) {
    if (!isRealFullDouble(a) || !isMatrix(a) || mxGetN(a) != columns || mxGetM(a) == 0) {
        fail(kErrorBadInput, std::string(name) + " must be a real double N-by-" + std::to_string(columns) +
                                 " matrix (N >= 1); it is " + describe(a) + ".");
    }
    rows = mxGetM(a);
    const double* data = mxGetPr(a);
    std::vector<double> out(rows * columns);
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            // MATLAB stores columns one after another, so this transposes the order. With 4 rows
            // and 2 columns, the element at r = 1, c = 1 moves from data[5] to out[3].
            out[r * columns + c] = data[c * rows + r];
        }
    }
    return out;
}

ComplexMatrix complexMatrix(const mxArray* a, const char* name) {
    if (!mxIsDouble(a) || mxIsSparse(a) || !isMatrix(a) || mxGetNumberOfElements(a) == 0) {
        fail(kErrorBadInput, std::string(name) + " must be a double matrix, real or complex, with at least one "
                                                 "element; it is " + describe(a) + ".");
    }
    ComplexMatrix m;
    m.rows = mxGetM(a);
    m.columns = mxGetN(a);
    const std::size_t count = m.rows * m.columns;
    const double* re = mxGetPr(a);
    // Real and imaginary parts are read from two separate arrays; a real matrix has no second one,
    // and its imaginary parts become 0.
    const double* im = mxIsComplex(a) ? mxGetPi(a) : nullptr;
    m.values.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        m.values[k] = {re[k], im != nullptr ? im[k] : 0.0};
    }
    return m;
}

pulseq::SystemLimits systemOf(const mxArray* a) {
    pulseq::SystemLimits system;
    if (isEmptyDouble(a)) {
        return system;
    }
    const std::string expected = "System must be a scanner description from sarvik_seq_system (a 1x1 struct with "
                                 "the fields " + systemFieldList() + ")";
    if (!mxIsStruct(a) || mxGetNumberOfElements(a) != 1) {
        fail(kErrorBadInput, expected + "; it is " + describe(a) + ".");
    }
    const int fields = mxGetNumberOfFields(a);
    // Unknown names are refused before missing ones are looked for, so a misspelt field is
    // reported by its own spelling. The comparison is case-sensitive, and the order of the
    // struct's fields does not matter.
    for (int f = 0; f < fields; ++f) {
        const char* field = mxGetFieldNameByNumber(a, f);
        bool known = false;
        for (const auto& entry : kSystemFields) {
            known = known || std::strcmp(entry.name, field) == 0;
        }
        if (!known) {
            fail(kErrorBadInput, expected + "; it has a field " + field + ".");
        }
    }
    for (const auto& entry : kSystemFields) {
        // mxGetField also gives null for a field that exists but was never assigned a value; that
        // is reported as lacking.
        const mxArray* value = mxGetField(a, 0, entry.name);
        if (value == nullptr) {
            fail(kErrorBadInput, expected + "; it lacks the field " + entry.name + ".");
        }
        // The temporary string lives until the end of this statement, so its pointer stays valid
        // throughout the call. An error then names the field, as in "System.gamma".
        system.*entry.member = realScalar(value, (std::string("System.") + entry.name).c_str());
    }
    return system;
}

mxArray* systemStruct(const pulseq::SystemLimits& system) {
    const char* names[kSystemFieldCount];
    for (int k = 0; k < kSystemFieldCount; ++k) {
        names[k] = kSystemFields[k].name;
    }
    mxArray* s = mxCreateStructMatrix(1, 1, kSystemFieldCount, names);
    for (int k = 0; k < kSystemFieldCount; ++k) {
        mxArray* value = mxCreateDoubleMatrix(1, 1, mxREAL);
        mxGetPr(value)[0] = system.*kSystemFields[k].member;
        // The struct takes ownership of value, so value must not be destroyed separately. Here k
        // is both table index and field number, which agree because names was filled in table
        // order.
        mxSetFieldByNumber(s, 0, k, value);
    }
    return s;
}

}  // namespace sarvik::pulseq_gateway
