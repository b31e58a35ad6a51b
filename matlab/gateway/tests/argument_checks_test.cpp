// Every rejected call: the check that fires, its exact message, the
// diagnostic line before the shape errors, and that no output is made.
#include <cctype>
#include <functional>
#include <ostream>

#include "gateway_test_support.h"

namespace {

using standin::ArrayClass;
using standin::ArraySpec;

// Positions of the eight inputs in the call, used as indexes into the vector that validInputs
// builds, so the order here must match the order there. The enum is unscoped so that in[N] or
// set(N, ...) converts to a number without a cast.
enum { N, B1X, B1Y, TP, OFFSET, T1, T2, MO };

// One row of the table: an edit that turns a well-formed call into a rejected one, and what the
// module must then report. The expected texts are compared in full, so a changed word or a missing
// newline fails the case.
struct Rejection {
    const char* what;
    // Gets the inputs and nlhs by reference, so one row can change the number of inputs, replace
    // several of them or ask for another number of outputs.
    std::function<void(std::vector<mxArray*>&, int& nlhs)> breakCall;
    const char* error;
    // Everything written before the error. An empty string is itself an expectation: the check
    // must print nothing.
    const char* printed;
};

// An array of any class and shape for a check to refuse. The elements are all 2.0, with imaginary
// parts of 1.0 if complex, so only class, shape, complexity or sparsity can be the reason for a
// rejection. With zero rows or columns, rows * cols is 0 and the data stays empty.
mxArray* array(ArrayClass cls, std::size_t rows, std::size_t cols, bool complex = false, bool sparse = false) {
    ArraySpec spec;
    spec.cls = cls;
    spec.rows = rows;
    spec.cols = cols;
    spec.real.assign(rows * cols, 2.0);
    if (complex) {
        spec.imag.assign(rows * cols, 1.0);
    }
    spec.sparse = sparse;
    return standin::makeArray(spec);
}

// Returns an edit that replaces one input. It takes a function that makes the array, not the array
// itself: the table is built once before the tests run, while standin::reset() after each test
// frees the arrays of that test, so each case has to make its own when it runs.
auto set(int position, std::function<mxArray*()> make) {
    return [position, make](std::vector<mxArray*>& in, int&) { in[static_cast<std::size_t>(position)] = make(); };
}

// Shared by several rows: N has one message for every fault, while B1X has separate ones for class
// and for shape.
const char* const kScalarN = "Input N must be a scalar.";
const char* const kB1XShape = "B1X must be a column vector of length N.";

// Each row starts from validInputs(4), so N is 4 and a waveform must be 4x1. A column(4) of
// another class therefore has the right shape and can fail only on its class, while column(5) is a
// good double array that fails on its length and prints its size first. The first row breaks both
// counts, with seven inputs and nlhs 0, and expects the message about inputs: that count is
// checked before the outputs.
const Rejection kRejections[] = {
    {"seven inputs, no output", [](auto& in, int& nlhs) { in.pop_back(); nlhs = 0; }, "Eight inputs required.", ""},
    {"nine inputs", [](auto& in, int&) { in.push_back(in[0]); }, "Eight inputs required.", ""},
    {"no inputs", [](auto& in, int&) { in.clear(); }, "Eight inputs required.", ""},
    {"no output requested", [](auto&, int& nlhs) { nlhs = 0; }, "One output required.", ""},
    {"two outputs requested", [](auto&, int& nlhs) { nlhs = 2; }, "One output required.", ""},
    {"N complex", set(N, [] { return array(ArrayClass::Double, 1, 1, true); }), kScalarN, ""},
    {"N empty", set(N, [] { return array(ArrayClass::Double, 0, 0); }), kScalarN, ""},
    {"N a 1x2 row", set(N, [] { return array(ArrayClass::Double, 1, 2); }), kScalarN, ""},
    {"N a 1x1 cell", set(N, [] { return array(ArrayClass::Cell, 1, 1); }), kScalarN, ""},
    {"N a struct", set(N, [] { return array(ArrayClass::Struct, 1, 1); }), kScalarN, ""},
    {"N a function handle", set(N, [] { return array(ArrayClass::FunctionHandle, 1, 1); }), kScalarN, ""},
    {"B1X a 1x4 row", set(B1X, [] { return array(ArrayClass::Double, 1, 4); }), kB1XShape,
     "Input B1X is a 1x4 matrix.\n"},
    {"B1X too long", set(B1X, [] { return column(5); }), kB1XShape, "Input B1X is a 5x1 matrix.\n"},
    {"B1X empty", set(B1X, [] { return array(ArrayClass::Double, 0, 0); }), kB1XShape, "Input B1X is a 0x0 matrix.\n"},
    {"B1Y too short", set(B1Y, [] { return column(3); }), "B1Y must be a column vector of length N.",
     "Input B1Y is a 3x1 matrix.\n"},
    {"B1X single", set(B1X, [] { return column(4, ArrayClass::Single); }), "Input B1X must be a full double array.", ""},
    {"B1X int32", set(B1X, [] { return column(4, ArrayClass::Int32); }), "Input B1X must be a full double array.", ""},
    {"B1X logical", set(B1X, [] { return column(4, ArrayClass::Logical); }), "Input B1X must be a full double array.", ""},
    {"B1X char", set(B1X, [] { return column(4, ArrayClass::Char); }), "Input B1X must be a full double array.", ""},
    {"B1X cell", set(B1X, [] { return column(4, ArrayClass::Cell); }), "Input B1X must be a full double array.", ""},
    {"B1X sparse", set(B1X, [] { return column(4, ArrayClass::Double, true); }), "Input B1X must be a full double array.", ""},
    {"B1Y struct", set(B1Y, [] { return column(4, ArrayClass::Struct); }), "Input B1Y must be a full double array.", ""},
    {"B1Y sparse", set(B1Y, [] { return column(4, ArrayClass::Double, true); }), "Input B1Y must be a full double array.", ""},
    {"Tp single", set(TP, [] { return standin::makeScalar(1e-3, ArrayClass::Single); }), "Input Tp must be a scalar real.", ""},
    {"Tp complex", set(TP, [] { return array(ArrayClass::Double, 1, 1, true); }), "Input Tp must be a scalar real.", ""},
    {"Tp empty", set(TP, [] { return array(ArrayClass::Double, 0, 1); }), "Input Tp must be a scalar real.", ""},
    {"Tp a cell", set(TP, [] { return array(ArrayClass::Cell, 1, 1); }), "Input Tp must be a scalar real.", ""},
    {"OFFSET a 2x1 column", set(OFFSET, [] { return column(2); }), "Input OFFSET must be a scalar real.", ""},
    {"OFFSET int32", set(OFFSET, [] { return standin::makeScalar(3, ArrayClass::Int32); }), "Input OFFSET must be a scalar real.", ""},
    {"T1 logical", set(T1, [] { return standin::makeScalar(1, ArrayClass::Logical); }), "Input T1 must be a scalar real.", ""},
    {"T2 complex", set(T2, [] { return array(ArrayClass::Double, 1, 1, true); }), "Input T2 must be a scalar real.", ""},
    {"MO a 3x1 column", set(MO, [] { return column(3); }), "MO must be an 1x3 vector.", "Input MO is a 3x1 matrix.\n"},
    {"MO a 1x4 row", set(MO, [] { return array(ArrayClass::Double, 1, 4); }), "MO must be an 1x3 vector.",
     "Input MO is a 1x4 matrix.\n"},
    {"MO single", set(MO, [] { return array(ArrayClass::Single, 1, 3); }), "Input MO must be a full double array.", ""},
    {"MO sparse", set(MO, [] { return array(ArrayClass::Double, 1, 3, false, true); }), "Input MO must be a full double array.", ""},
    {"MO a cell row", set(MO, [] { return array(ArrayClass::Cell, 1, 3); }), "Input MO must be a full double array.", ""},
    // Several faults at once: only the first check in order reports.
    {"no output and a bad N",
     [](auto& in, int& nlhs) { nlhs = 0; in[N] = array(ArrayClass::Cell, 1, 1); }, "One output required.", ""},
    {"bad B1X, B1Y, Tp and MO",
     [](auto& in, int&) {
         // Each of these four would be refused alone. B1X comes first, so its 7x1 shape against N
         // = 4 is the one reported, and the single diagnostic line shows that B1Y's shape was not
         // looked at.
         in[B1X] = column(7);
         in[B1Y] = column(9);
         in[TP] = array(ArrayClass::Single, 1, 1);
         in[MO] = column(3);
     },
     kB1XShape, "Input B1X is a 7x1 matrix.\n"},
    {"bad B1Y class, T1 and MO",
     [](auto& in, int&) {
         // Right length but wrong class, so the class message is due and no size is printed. B1X
         // stays valid here, which lets the checks get as far as B1Y.
         in[B1Y] = column(4, ArrayClass::Single);
         in[T1] = column(2);
         in[MO] = column(3);
     },
     "Input B1Y must be a full double array.", ""},
    {"bad OFFSET and T2", [](auto& in, int&) { in[OFFSET] = column(2); in[T2] = column(2); },
     "Input OFFSET must be a scalar real.", ""},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Rejection& r, std::ostream* os) { *os << r.what; }

// Takes the cleanup from GatewayTest, so the arrays of one row are gone before the next row runs.
class Rejections : public GatewayTest, public ::testing::WithParamInterface<Rejection> {};

// Builds a valid call, lets the row break it, and compares all that the module did. Both the error
// and the printed text must match exactly, which also shows that no later check ran and printed
// something of its own.
TEST_P(Rejections, ReportTheFirstFailingCheckOnly) {
    const Rejection& r = GetParam();
    std::vector<mxArray*> inputs = validInputs(4);
    int nlhs = 1;
    r.breakCall(inputs, nlhs);
    const Outcome outcome = callModule(inputs, nlhs);
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.error, r.error);
    EXPECT_EQ(outcome.printed, r.printed);
    // The output slot starts as null in callModule, so null here means the module raised its error
    // before storing a result.
    EXPECT_EQ(outcome.output, nullptr);
}

// Turns the description into a test name, since GoogleTest accepts only letters, digits and
// underscores there: "B1X a 1x4 row" becomes B1X_a_1x4_row. Names must also be unique, so two
// descriptions must differ in more than spaces and punctuation.
std::string caseName(const ::testing::TestParamInfo<Rejection>& info) {
    std::string name;
    for (const char* c = info.param.what; *c; ++c) {
        // The cast matters because std::isalnum is undefined for a negative char.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Gateway, Rejections, ::testing::ValuesIn(kRejections), caseName);

}  // namespace
