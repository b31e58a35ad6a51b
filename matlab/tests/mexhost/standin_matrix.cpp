// The stand-in matrix library: arrays are plain records with exact-size
// storage, and requests a real host would refuse raise HostMisuse.
#include "standin_host.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// Dimensions are kept as the 32-bit interface reports them, in fixed storage
// so that creating an array costs the same allocations whatever its shape.
constexpr int kMaxDims = 8;

struct mxArray_tag {
    standin::ArraySpec spec;
    mwSize dims[kMaxDims] = {};
    mwSize ndims = 2;
    std::vector<mxChar> chars;  // a char array's characters, as mxGetChars gives them
    // A struct's fields, in order, and their values element by element
    // (element k's fields at k * fieldNames.size(); owned by the host's list
    // of arrays, like every array).
    std::vector<std::string> fieldNames;
    std::vector<mxArray*> fieldValues;
    std::vector<mxArray*> cells;  // a cell array's elements, column-major
    std::vector<unsigned char> bytes;  // a uint8 array's data, as mxGetData gives it
};

namespace standin {
namespace {

std::vector<std::unique_ptr<mxArray>>& arrays() {
    // Room for a call's worth of arrays up front, so that creating one costs
    // the same allocations every time (the allocation count relies on it).
    static std::vector<std::unique_ptr<mxArray>> all = [] {
        std::vector<std::unique_ptr<mxArray>> v;
        v.reserve(64);
        return v;
    }();
    return all;
}

std::size_t standinCreateLimit = kNoLimit;

// A dimension as the 32-bit interface reports it: the low 32 bits, signed.
int dimension32(std::size_t size) {
    const auto low = static_cast<std::uint32_t>(size);
    return low <= 0x7fffffffu ? static_cast<int>(low) : static_cast<int>(static_cast<std::int64_t>(low) - 0x100000000LL);
}

std::size_t productOf(const std::vector<std::size_t>& dims) {
    std::size_t product = 1;
    for (std::size_t d : dims) {
        product *= d;
    }
    return product;
}

bool isNumericClass(ArrayClass c) {
    return c == ArrayClass::Double || c == ArrayClass::Single || c == ArrayClass::Int8 || c == ArrayClass::Int32 ||
           c == ArrayClass::UInt64 || c == ArrayClass::UInt8;
}

}  // namespace

mxArray* makeArray(const ArraySpec& given) {
    ArraySpec spec = given;
    while (!spec.higher.empty() && spec.higher.back() == 1) {
        spec.higher.pop_back();
    }
    if (spec.higher.size() + 2 > static_cast<std::size_t>(kMaxDims)) {
        throw std::invalid_argument("stand-in array: too many dimensions");
    }
    const std::size_t count = spec.rows * spec.cols * productOf(spec.higher);
    if (spec.shapeOnly) {
        if (!spec.real.empty() || !spec.imag.empty()) {
            throw std::invalid_argument("stand-in array: a shape-only array holds no data");
        }
    } else if (spec.real.size() != count || (!spec.imag.empty() && spec.imag.size() != spec.real.size())) {
        throw std::invalid_argument("stand-in array: data size differs from its shape");
    }
    arrays().push_back(std::make_unique<mxArray>(mxArray{std::move(spec), {}, 2, {}, {}, {}, {}, {}}));
    mxArray& a = *arrays().back();
    // Exact-size storage so that reading past the data trips AddressSanitizer.
    a.spec.real.shrink_to_fit();
    if (a.spec.cls == ArrayClass::Char && !a.spec.shapeOnly) {
        a.chars.reserve(a.spec.real.size());
        // A host's char holds a UTF-16 code unit; any other value a test
        // describes stands for the replacement character.
        for (const double code : a.spec.real) {
            a.chars.push_back(code >= 0.0 && code < 65536.0 ? static_cast<mxChar>(code) : mxChar{0xFFFD});
        }
    }
    if (a.spec.cls == ArrayClass::UInt8 && !a.spec.shapeOnly) {
        // Exact-size bytes, each value taken modulo 256 as a test describes it.
        a.bytes.reserve(a.spec.real.size());
        for (const double value : a.spec.real) {
            a.bytes.push_back(static_cast<unsigned char>(static_cast<long long>(value) & 0xff));
        }
    }
    a.ndims = static_cast<mwSize>(2 + a.spec.higher.size());
    a.dims[0] = dimension32(a.spec.rows);
    a.dims[1] = dimension32(a.spec.cols);
    for (std::size_t d = 0; d < a.spec.higher.size(); ++d) {
        a.dims[d + 2] = dimension32(a.spec.higher[d]);
    }
    return &a;
}

void setCreateLimit(std::size_t maxElements) { standinCreateLimit = maxElements; }

mxArray* makeDouble(std::size_t rows, std::size_t cols, const std::vector<double>& values) {
    ArraySpec spec;
    spec.rows = rows;
    spec.cols = cols;
    spec.real = values;
    return makeArray(spec);
}

mxArray* makeScalar(double value, ArrayClass cls) {
    ArraySpec spec;
    spec.cls = cls;
    spec.rows = 1;
    spec.cols = 1;
    spec.real = {value};
    return makeArray(spec);
}

mxArray* makeShapeOnlyColumn(std::size_t rows) {
    ArraySpec spec;
    spec.rows = rows;
    spec.cols = 1;
    spec.shapeOnly = true;
    return makeArray(spec);
}

mxArray* makeText(const std::string& chars) {
    ArraySpec spec;
    spec.cls = ArrayClass::Char;
    spec.rows = chars.empty() ? 0 : 1;
    spec.cols = chars.size();
    for (char c : chars) {
        spec.real.push_back(static_cast<double>(static_cast<unsigned char>(c)));
    }
    return makeArray(spec);
}

mxArray* makeCell(std::size_t rows, std::size_t cols, const std::vector<mxArray*>& elements) {
    if (elements.size() != rows * cols) {
        throw std::invalid_argument("stand-in cell: element count differs from its shape");
    }
    ArraySpec spec;
    spec.cls = ArrayClass::Cell;
    spec.rows = rows;
    spec.cols = cols;
    spec.real.assign(rows * cols, 0.0);  // every array the stand-in holds has data of its shape
    mxArray* a = makeArray(spec);
    a->cells = elements;
    return a;
}

void releaseArrays() { arrays().clear(); }

std::vector<std::string> fieldNamesOf(const mxArray* a) {
    if (a->spec.cls != ArrayClass::Struct) {
        throw HostMisuse("fieldNamesOf: not a struct");
    }
    return a->fieldNames;
}

const mxArray* fieldOf(const mxArray* a, const std::string& name, std::size_t index) {
    const std::size_t count = a->fieldNames.size();
    for (std::size_t f = 0; f < count; ++f) {
        if (a->fieldNames[f] == name && index * count + f < a->fieldValues.size()) {
            return a->fieldValues[index * count + f];
        }
    }
    throw HostMisuse("no field " + name);
}

std::vector<double> valuesOf(const mxArray* a) {
    if (a->spec.cls == ArrayClass::UInt8) {
        return std::vector<double>(a->bytes.begin(), a->bytes.end());
    }
    if (a->spec.cls != ArrayClass::Double) {
        throw HostMisuse("valuesOf: not a double or uint8 array");
    }
    return a->spec.real;
}

std::vector<double> imaginaryOf(const mxArray* a) { return a->spec.imag; }

ArrayClass classOf(const mxArray* a) { return a->spec.cls; }

}  // namespace standin

using standin::ArrayClass;

extern "C" {

bool mxIsComplex(const mxArray* pm) { return !pm->spec.imag.empty(); }
bool mxIsDouble(const mxArray* pm) { return pm->spec.cls == ArrayClass::Double; }
bool mxIsNumeric(const mxArray* pm) { return standin::isNumericClass(pm->spec.cls); }
bool mxIsLogical(const mxArray* pm) { return pm->spec.cls == ArrayClass::Logical; }
bool mxIsChar(const mxArray* pm) { return pm->spec.cls == ArrayClass::Char; }
bool mxIsSparse(const mxArray* pm) { return pm->spec.sparse; }
bool mxIsCell(const mxArray* pm) { return pm->spec.cls == ArrayClass::Cell; }
bool mxIsStruct(const mxArray* pm) { return pm->spec.cls == ArrayClass::Struct; }
bool mxIsUint8(const mxArray* pm) { return pm->spec.cls == ArrayClass::UInt8; }
size_t mxGetNumberOfElements(const mxArray* pm) { return pm->spec.rows * mxGetN(pm); }
size_t mxGetM(const mxArray* pm) { return pm->spec.rows; }
size_t mxGetN(const mxArray* pm) { return pm->spec.cols * standin::productOf(pm->spec.higher); }

double mxGetScalar(const mxArray* pm) {
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetScalar on a shape-only array");
    }
    const ArrayClass c = pm->spec.cls;
    if (c == ArrayClass::Cell || c == ArrayClass::Struct || c == ArrayClass::FunctionHandle) {
        throw standin::HostMisuse("mxGetScalar on an array without a numeric value");
    }
    if (pm->spec.real.empty()) {
        throw standin::HostMisuse("mxGetScalar on an empty array");
    }
    if (pm->spec.sparse) {
        for (double v : pm->spec.real) {
            if (v != 0.0) {
                return v;
            }
        }
        return 0.0;
    }
    return pm->spec.real[0];
}

double* mxGetPr(const mxArray* pm) {
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetPr on a shape-only array");
    }
    if (pm->spec.cls != ArrayClass::Double || pm->spec.sparse) {
        throw standin::HostMisuse("mxGetPr on an array that is not a full double array");
    }
    return pm->spec.real.empty() ? nullptr : const_cast<double*>(pm->spec.real.data());
}

// The imaginary parts of a complex double array; null for a real one.
double* mxGetPi(const mxArray* pm) {
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetPi on a shape-only array");
    }
    if (pm->spec.cls != ArrayClass::Double || pm->spec.sparse) {
        throw standin::HostMisuse("mxGetPi on an array that is not a full double array");
    }
    return pm->spec.imag.empty() ? nullptr : const_cast<double*>(pm->spec.imag.data());
}

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
    if (m < 0 || n < 0) {
        throw standin::HostMisuse("mxCreateDoubleMatrix with a negative dimension");
    }
    standin::ArraySpec spec;
    spec.rows = static_cast<std::size_t>(m);
    spec.cols = static_cast<std::size_t>(n);
    if (spec.rows * spec.cols > standin::standinCreateLimit) {
        return nullptr;
    }
    spec.real.assign(spec.rows * spec.cols, 0.0);
    if (flag == mxCOMPLEX) {
        spec.imag.assign(spec.real.size(), 0.0);
    }
    return standin::makeArray(spec);
}

mxArray* mxCreateNumericArray_700(int ndim, const int* dims, mxClassID classid, mxComplexity flag) {
    if (classid != mxDOUBLE_CLASS && (classid != mxUINT8_CLASS || flag == mxCOMPLEX)) {
        throw standin::HostMisuse("the stand-in creates double and real uint8 arrays only");
    }
    standin::ArraySpec spec;
    spec.cls = classid == mxUINT8_CLASS ? ArrayClass::UInt8 : ArrayClass::Double;
    spec.rows = spec.cols = 1;
    std::size_t count = 1;
    for (int d = 0; d < ndim; ++d) {
        if (dims[d] < 0) {
            throw standin::HostMisuse("mxCreateNumericArray with a negative dimension");
        }
        const auto size = static_cast<std::size_t>(dims[d]);
        // Beyond 2^64 elements no host has the memory either.
        count = size != 0 && count > standin::kNoLimit / size ? standin::kNoLimit : count * size;
        if (d == 0) {
            spec.rows = size;
        } else if (d == 1) {
            spec.cols = size;
        } else {
            spec.higher.push_back(size);
        }
    }
    if (count > standin::standinCreateLimit || count == standin::kNoLimit) {
        return nullptr;
    }
    spec.real.assign(count, 0.0);
    if (flag == mxCOMPLEX) {
        spec.imag.assign(count, 0.0);
    }
    return standin::makeArray(spec);
}

int mxGetNumberOfDimensions_700(const mxArray* pm) { return pm->ndims; }

const int* mxGetDimensions_700(const mxArray* pm) { return pm->dims; }

bool mxIsLogicalScalar(const mxArray* pm) {
    return pm->spec.cls == ArrayClass::Logical && pm->spec.rows == 1 && mxGetN(pm) == 1;
}

bool mxIsLogicalScalarTrue(const mxArray* pm) {
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxIsLogicalScalarTrue on a shape-only array");
    }
    return mxIsLogicalScalar(pm) && pm->spec.real[0] != 0.0;
}

const char* mxGetClassName(const mxArray* pm) {
    switch (pm->spec.cls) {
        case ArrayClass::Double: return "double";
        case ArrayClass::Single: return "single";
        case ArrayClass::Int8: return "int8";
        case ArrayClass::Int32: return "int32";
        case ArrayClass::UInt64: return "uint64";
        case ArrayClass::Logical: return "logical";
        case ArrayClass::Char: return "char";
        case ArrayClass::Cell: return "cell";
        case ArrayClass::Struct: return "struct";
        case ArrayClass::FunctionHandle: return "function_handle";
        case ArrayClass::UInt8: return "uint8";
    }
    return "unknown";
}

mxArray* mxCreateStructMatrix_700(int m, int n, int nfields, const char** fieldnames) {
    if (m < 0 || n < 0 || nfields < 0) {
        throw standin::HostMisuse("mxCreateStructMatrix with a negative size");
    }
    standin::ArraySpec spec;
    spec.cls = ArrayClass::Struct;
    spec.rows = static_cast<std::size_t>(m);
    spec.cols = static_cast<std::size_t>(n);
    spec.real.assign(spec.rows * spec.cols, 0.0);  // every array the stand-in holds has data of its shape
    mxArray* a = standin::makeArray(spec);
    for (int f = 0; f < nfields; ++f) {
        if (fieldnames[f] == nullptr || fieldnames[f][0] == '\0') {
            throw standin::HostMisuse("a struct field without a name");
        }
        a->fieldNames.emplace_back(fieldnames[f]);
    }
    a->fieldValues.assign(spec.rows * spec.cols * a->fieldNames.size(), nullptr);
    return a;
}

void mxSetFieldByNumber_700(mxArray* pm, int index, int fieldnumber, mxArray* pvalue) {
    const auto fields = static_cast<int>(pm->fieldNames.size());
    if (pm->spec.cls != ArrayClass::Struct || index < 0 || static_cast<std::size_t>(index) >= pm->spec.real.size() ||
        fieldnumber < 0 || fieldnumber >= fields) {
        throw standin::HostMisuse("mxSetFieldByNumber outside the struct");
    }
    pm->fieldValues[static_cast<std::size_t>(index * fields + fieldnumber)] = pvalue;
}

int mxGetNumberOfFields(const mxArray* pm) {
    return pm->spec.cls == ArrayClass::Struct ? static_cast<int>(pm->fieldNames.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* pm, int fieldnumber) {
    if (pm->spec.cls != ArrayClass::Struct || fieldnumber < 0 ||
        fieldnumber >= static_cast<int>(pm->fieldNames.size())) {
        throw standin::HostMisuse("mxGetFieldNameByNumber outside the struct");
    }
    return pm->fieldNames[static_cast<std::size_t>(fieldnumber)].c_str();
}

// A field's value in one element; NULL for a name the struct does not have
// (or a field never set).
mxArray* mxGetField_700(const mxArray* pm, int index, const char* fieldname) {
    if (pm->spec.cls != ArrayClass::Struct || index < 0 || static_cast<std::size_t>(index) >= pm->spec.real.size()) {
        throw standin::HostMisuse("mxGetField outside a struct");
    }
    const std::size_t count = pm->fieldNames.size();
    for (std::size_t f = 0; f < count; ++f) {
        if (pm->fieldNames[f] == fieldname) {
            return pm->fieldValues[static_cast<std::size_t>(index) * count + f];
        }
    }
    return nullptr;
}

// The data of a full double or a uint8 array; HostMisuse for any other, as
// the module must not read one.
void* mxGetData(const mxArray* pm) {
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetData on a shape-only array");
    }
    if (pm->spec.cls == ArrayClass::UInt8) {
        return pm->bytes.empty() ? nullptr : const_cast<unsigned char*>(pm->bytes.data());
    }
    return mxGetPr(pm);
}

mxArray* mxCreateString(const char* str) {
    if (str == nullptr) {
        throw standin::HostMisuse("mxCreateString of a null pointer");
    }
    mxArray* a = standin::makeText(str);
    if (a->spec.rows == 0) {  // a real host makes '' as 1x0
        a->spec.rows = 1;
        a->dims[0] = 1;
    }
    return a;
}

mxArray* mxCreateLogicalScalar(mxLogical value) { return standin::makeScalar(value ? 1.0 : 0.0, ArrayClass::Logical); }

mxArray* mxCreateCellMatrix_700(int m, int n) {
    if (m < 0 || n < 0) {
        throw standin::HostMisuse("mxCreateCellMatrix with a negative dimension");
    }
    const auto rows = static_cast<std::size_t>(m);
    const auto cols = static_cast<std::size_t>(n);
    return standin::makeCell(rows, cols, std::vector<mxArray*>(rows * cols, nullptr));
}

void mxSetCell_700(mxArray* pm, int index, mxArray* value) {
    if (pm->spec.cls != ArrayClass::Cell || index < 0 || static_cast<std::size_t>(index) >= pm->spec.real.size()) {
        throw standin::HostMisuse("mxSetCell outside a cell array");
    }
    pm->cells.resize(pm->spec.real.size(), nullptr);
    pm->cells[static_cast<std::size_t>(index)] = value;
}

// The element of a cell array (column-major index); NULL for one never set
// (as MATLAB gives for the elements of cell(m, n)): every element of a cell
// made as a plain array of class Cell.
mxArray* mxGetCell_700(const mxArray* pm, int index) {
    if (pm->spec.cls != ArrayClass::Cell) {
        throw standin::HostMisuse("mxGetCell on an array that is not a cell array");
    }
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetCell on a shape-only array");
    }
    if (index < 0 || static_cast<std::size_t>(index) >= pm->spec.real.size()) {
        throw standin::HostMisuse("mxGetCell outside the cell array");
    }
    return pm->cells.empty() ? nullptr : pm->cells[static_cast<std::size_t>(index)];
}

// The characters in place, column by column; NULL for any other class.
mxChar* mxGetChars(const mxArray* pm) {
    if (pm->spec.cls != ArrayClass::Char) {
        return nullptr;
    }
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetChars on a shape-only array");
    }
    return const_cast<mxChar*>(pm->chars.data());
}

// Copies the characters (column by column) and a terminating NUL. Returns 1,
// having copied what fits, when the array is not char or the buffer is too
// small, 0 otherwise.
int mxGetString_700(const mxArray* pm, char* str, int buflen) {
    if (buflen < 1) {
        throw standin::HostMisuse("mxGetString with no room for the terminating NUL");
    }
    if (pm->spec.cls != ArrayClass::Char) {
        str[0] = '\0';
        return 1;
    }
    if (pm->spec.shapeOnly) {
        throw standin::HostMisuse("mxGetString on a shape-only array");
    }
    const std::vector<double>& codes = pm->spec.real;
    const std::size_t room = static_cast<std::size_t>(buflen) - 1;
    const std::size_t copied = codes.size() < room ? codes.size() : room;
    for (std::size_t i = 0; i < copied; ++i) {
        const double code = codes[i];
        str[i] = code >= 0.0 && code < 128.0 ? static_cast<char>(code) : '?';
    }
    str[copied] = '\0';
    return copied == codes.size() ? 0 : 1;
}

}  // extern "C"
