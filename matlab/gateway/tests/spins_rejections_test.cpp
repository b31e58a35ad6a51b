// Every kind of rejected sarvik_spins call: the identifier, the exact
// message naming the input and what was expected, and that no output is
// made (neither M nor D). The base call has N = 4 samples and K = 3 spins
// (OFFSET 3 x 1).
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "spins_test_support.h"

namespace {

using standin::ArrayClass;

// These positions index the seven required inputs in call order, so they must match the order in
// which validSpinsInputs() returns them. The enum is unscoped so that a name works both as the int
// that set() takes and directly as a vector index, as in in[T1]. Options follow from index 7 on,
// which a message counts from one as input 8.
enum { B1X, B1Y, TP, OFFSET, T1, T2, MO };

// Swaps one required input for a faulty one and leaves the output count as the test loop set it.
// The factory is captured rather than an array, so the array is made when the row runs, not while
// the table is being built. The position must exist in the vector, since operator[] does not check
// it.
auto set(int position, std::function<mxArray*()> make) {
    return [position, make](std::vector<mxArray*>& in, int&) { in[static_cast<std::size_t>(position)] = make(); };
}

// Appends name-value pairs (or a lone name).
auto options(std::function<std::vector<mxArray*>()> make) {
    // The names and values are appended in the order listed, after the seven required inputs, so
    // the first one becomes input 8. Like set(), this makes its arrays only when the row runs.
    return [make](std::vector<mxArray*>& in, int&) {
        for (mxArray* a : make()) {
            in.push_back(a);
        }
    };
}

// Gives the 1x1 double used both for valid option values and for values wrong only in their
// number, such as Threads 1.5, so that the range check is reached instead of the class or shape
// check.
mxArray* num(double v) { return standin::makeScalar(v); }

// NaN compares false with every number, so a range test written as v < 1 || v > 1024 would let it
// through. The rows "Threads NaN" and "Substeps NaN" hold the gateway to a check that refuses it
// with the same message as 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity has no integer value, and converting it to an integer type is undefined in C++, so the
// range has to be checked on the double before any conversion. The same holds for 1e10 where the
// target is a 32-bit int.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The five identifiers split the faults by kind: nargs for the number of inputs or outputs,
// badInput for the class or shape of a required input, badOption for an option's name, value or
// combination, sizeMismatch for sizes that disagree, and tooLarge for outputs or memory. The same
// fault can thus carry two identifiers: a cell gives badInput as T2 but badOption as B1Scale.
const char* const kNargs = "sarvik:nargs";
const char* const kBadInput = "sarvik:badInput";
const char* const kBadOption = "sarvik:badOption";
const char* const kMismatch = "sarvik:sizeMismatch";
const char* const kTooLarge = "sarvik:tooLarge";

// Ends just before the description of the array received; b1x() adds that and the closing full
// stop.
const char* const kB1XShape = "B1X must be a real double column of N >= 1 samples; it is a ";
// A complete message, used for real numeric scalars that are fractional, NaN, infinite or out of
// range. Text, pairs and logicals fail earlier with "must be a real numeric scalar", so those rows
// spell out their own text. The rows 0 and 1025 sit one step outside the two ends.
const char* const kThreadsRange = "Threads must be a whole number from 1 to 1024.";
// Works like the Threads message with an upper end of 1000; the rows 0 and 1001 test just outside
// both ends.
const char* const kSubstepsRange = "Substeps must be a whole number from 1 to 1000.";
// This message describes the class and size received, never the value. The number 2 is therefore
// reported as "1x1 double array", although 0 and 1 of that same class and size are accepted.
const char* const kTimeResolved = "TimeResolved must be true or false (a logical scalar, or 0 or 1); it is a ";
// Follows the quoted name in an unknown-option message. The ten options are listed here and again
// in kOptionNameHead, so adding or renaming an option means changing both texts.
const char* const kUnknownTail =
    "; the options are Adjoint, Wrt, B1Scale, Gradient, Position, Transmit, OffsetRate, TimeResolved, Threads and Substeps.";
// Ends just before the number of the offending input, which each row adds. With seven required
// inputs, a bad first name is input 8; after one complete pair such as Threads, 1, the next name
// is expected as input 10.
const char* const kOptionNameHead =
    "Expected an option name (Adjoint, Wrt, B1Scale, Gradient, Position, Transmit, OffsetRate, TimeResolved, Threads or Substeps) as input ";

// Completes the B1X message: b1x("1x4 double array") ends in "it is a 1x4 double array." The
// two-channel row adds its hint about Transmit after that full stop.
std::string b1x(const char* given) { return std::string(kB1XShape) + given + "."; }
// Shared by the required inputs OFFSET, T1 and T2 and by the option B1Scale, which are refused in
// the same words. Only the identifier differs, so each row states it separately.
std::string perSpin(const char* name, const char* given) {
    return std::string(name) + " must be a real double scalar or vector (one value per spin); it is a " + given + ".";
}

// One row of a table. The test loop builds a valid call, lets breakCall spoil it, runs it, and
// compares the result with identifier and message. A row should hold one fault, or several on
// purpose to fix which one is reported first.
struct Expected {
    // Added to every failed check, because all rows run inside one test and the label is what
    // tells them apart.
    const char* what;
    // Receives the inputs and the number of requested outputs by reference and may change both. It
    // may also change settings of the host, such as the creation limit or the machine's memory,
    // which outlive the call and have to be undone before the next row.
    std::function<void(std::vector<mxArray*>&, int&)> breakCall;
    const char* identifier;
    // Held as a std::string, unlike the other texts, because many rows build it from a shared head
    // or tail and an array description.
    std::string message;
};

// Rows start from the valid call with one output requested. Besides single faults, the table fixes
// the order of the checks: option names are read before the output count is matched to them and
// before B1X is looked at, and both the range of Threads and the rows of Gradient are checked
// before the spin counts are compared. Reordering checks in the gateway can therefore fail rows
// whose inputs are refused either way.
std::vector<Expected> rejections() {
    return {
        {"no inputs", [](auto& in, int&) { in.clear(); }, kNargs,
         "Expected the seven inputs B1X, B1Y, Tp, OFFSET, T1, T2 and MO, then name-value options; got 0 inputs."},
        {"one input", [](auto& in, int&) { in.resize(1); }, kNargs,
         "Expected the seven inputs B1X, B1Y, Tp, OFFSET, T1, T2 and MO, then name-value options; got 1 input."},
        {"six inputs", [](auto& in, int&) { in.pop_back(); }, kNargs,
         "Expected the seven inputs B1X, B1Y, Tp, OFFSET, T1, T2 and MO, then name-value options; got 6 inputs."},
        {"two outputs without Adjoint", [](auto&, int& nlhs) { nlhs = 2; }, kNargs,
         "The second output D (the gradients) needs the option 'Adjoint', W: the weights of the final vectors in the "
         "loss sum(sum(W .* M))."},
        {"three outputs", [](auto&, int& nlhs) { nlhs = 3; }, kNargs,
         "Two outputs at most (M, and D with 'Adjoint'); 3 were requested."},
        {"three outputs with Adjoint",
         [](auto& in, int& nlhs) {
             // Adjoint is given with a valid 1x3 W, so a second output would be allowed here; the
             // row shows that the limit of two still applies and that the message is the same as
             // without Adjoint.
             nlhs = 3;
             in.insert(in.end(), {text("Adjoint"), doubles({1, 3})});
         },
         kNargs, "Two outputs at most (M, and D with 'Adjoint'); 3 were requested."},
        {"Wrt without Adjoint",
         [](auto& in, int&) { in.insert(in.end(), {text("Wrt"), standin::makeCell(1, 1, {text("B1X")})}); },
         kBadOption, "Wrt chooses among the gradients of a reverse call, which Adjoint asks for: give Adjoint too."},
        {"Wrt without Adjoint with D asked for",
         [](auto& in, int& nlhs) {
             // Compared with the row above, a second output is requested as well. The missing
             // Adjoint is then reported as a fault of the outputs, with nargs, and not as a fault
             // of Wrt.
             nlhs = 2;
             in.insert(in.end(), {text("Wrt"), text("T1")});
         },
         kNargs,
         "The second output D (the gradients) needs the option 'Adjoint', W: the weights of the final vectors in the "
         "loss sum(sum(W .* M))."},
        // The option names are read before the outputs are matched to them.
        {"two outputs and an unknown option", [](auto& in, int& nlhs) {
             // With two outputs and no recognised Adjoint, the output check would fail as well and
             // ask for 'Adjoint'. Reporting the misspelt name instead points the user at the real
             // mistake.
             nlhs = 2;
             in.insert(in.end(), {text("Adjoin"), doubles({1, 3})});
         },
         kBadOption, std::string("Unknown option 'Adjoin'") + kUnknownTail},
        // B1X and B1Y: class and shape.
        {"B1X single", set(B1X, [] { return arrayOf(ArrayClass::Single, {4, 1}); }), kBadInput, b1x("4x1 single array")},
        {"B1X int32", set(B1X, [] { return arrayOf(ArrayClass::Int32, {4, 1}); }), kBadInput, b1x("4x1 int32 array")},
        {"B1X logical", set(B1X, [] { return arrayOf(ArrayClass::Logical, {4, 1}); }), kBadInput, b1x("4x1 logical array")},
        {"B1X char", set(B1X, [] { return arrayOf(ArrayClass::Char, {4, 1}); }), kBadInput, b1x("4x1 char array")},
        {"B1X cell", set(B1X, [] { return arrayOf(ArrayClass::Cell, {4, 1}); }), kBadInput, b1x("4x1 cell array")},
        {"B1X struct", set(B1X, [] { return arrayOf(ArrayClass::Struct, {1, 1}); }), kBadInput, b1x("1x1 struct array")},
        {"B1X function handle", set(B1X, [] { return arrayOf(ArrayClass::FunctionHandle, {1, 1}); }), kBadInput,
         b1x("1x1 function_handle array")},
        {"B1X sparse", set(B1X, [] { return arrayOf(ArrayClass::Double, {4, 1}, false, true); }), kBadInput,
         b1x("4x1 sparse double array")},
        {"B1X complex", set(B1X, [] { return arrayOf(ArrayClass::Double, {4, 1}, true); }), kBadInput,
         b1x("4x1 complex double array")},
        {"B1X a row", set(B1X, [] { return doubles({1, 4}); }), kBadInput, b1x("1x4 double array")},
        {"B1X empty", set(B1X, [] { return doubles({0, 1}); }), kBadInput, b1x("0x1 double array")},
        {"B1X 4x1x2", set(B1X, [] { return doubles({4, 1, 2}); }), kBadInput, b1x("4x1x2 double array")},
        {"B1X of two channels without Transmit", set(B1X, [] { return doubles({4, 2}); }), kBadInput,
         b1x("4x2 double array") +
             " Its columns would be transmit channels, which need 'Transmit' (each spin's sensitivity to each "
             "channel)."},
        {"B1Y a row", set(B1Y, [] { return doubles({1, 4}); }), kBadInput,
         "B1Y must be a real double column of N >= 1 samples; it is a 1x4 double array."},
        {"B1Y too short", set(B1Y, [] { return doubles({3, 1}); }), kMismatch,
         "B1Y has 3 samples but B1X has 4: the two fields need one value per sample each."},
        {"B1Y of one sample", set(B1Y, [] { return doubles({1, 1}); }), kMismatch,
         "B1Y has 1 sample but B1X has 4: the two fields need one value per sample each."},
        // Tp.
        {"Tp a pair", set(TP, [] { return doubles({1, 2}); }), kBadInput,
         "Tp must be a real double scalar; it is a 1x2 double array."},
        {"Tp single", set(TP, [] { return arrayOf(ArrayClass::Single, {1, 1}); }), kBadInput,
         "Tp must be a real double scalar; it is a 1x1 single array."},
        {"Tp complex", set(TP, [] { return arrayOf(ArrayClass::Double, {1, 1}, true); }), kBadInput,
         "Tp must be a real double scalar; it is a 1x1 complex double array."},
        {"Tp empty", set(TP, [] { return doubles({0, 0}); }), kBadInput,
         "Tp must be a real double scalar; it is a 0x0 double array."},
        // Per-spin inputs.
        {"OFFSET a matrix", set(OFFSET, [] { return doubles({2, 2}); }), kBadInput, perSpin("OFFSET", "2x2 double array")},
        {"OFFSET empty", set(OFFSET, [] { return doubles({0, 1}); }), kBadInput, perSpin("OFFSET", "0x1 double array")},
        {"OFFSET 1x1x3", set(OFFSET, [] { return doubles({1, 1, 3}); }), kBadInput, perSpin("OFFSET", "1x1x3 double array")},
        {"OFFSET int8", set(OFFSET, [] { return arrayOf(ArrayClass::Int8, {3, 1}); }), kBadInput,
         perSpin("OFFSET", "3x1 int8 array")},
        {"T1 logical", set(T1, [] { return arrayOf(ArrayClass::Logical, {1, 1}); }), kBadInput,
         perSpin("T1", "1x1 logical array")},
        {"T2 a cell", set(T2, [] { return arrayOf(ArrayClass::Cell, {1, 1}); }), kBadInput, perSpin("T2", "1x1 cell array")},
        {"T2 sparse", set(T2, [] { return arrayOf(ArrayClass::Double, {3, 1}, false, true); }), kBadInput,
         perSpin("T2", "3x1 sparse double array")},
        {"MO a column", set(MO, [] { return doubles({3, 1}); }), kBadInput,
         "MO must be a real double 1x3 row or Kx3 matrix (one start vector per spin); it is a 3x1 double array."},
        {"MO 1x4", set(MO, [] { return doubles({1, 4}); }), kBadInput,
         "MO must be a real double 1x3 row or Kx3 matrix (one start vector per spin); it is a 1x4 double array."},
        {"MO 3x3x2", set(MO, [] { return doubles({3, 3, 2}); }), kBadInput,
         "MO must be a real double 1x3 row or Kx3 matrix (one start vector per spin); it is a 3x3x2 double array."},
        {"MO uint64", set(MO, [] { return arrayOf(ArrayClass::UInt64, {1, 3}); }), kBadInput,
         "MO must be a real double 1x3 row or Kx3 matrix (one start vector per spin); it is a 1x3 uint64 array."},
        // Spin counts that disagree.
        {"T1 of 2 spins against OFFSET of 3", set(T1, [] { return doubles({1, 2}); }), kMismatch,
         "OFFSET has 3 spins but T1 has 2: give one value or one per spin."},
        {"MO of 2 rows", set(MO, [] { return doubles({2, 3}); }), kMismatch,
         "OFFSET has 3 spins but MO has 2: give one value or one per spin."},
        {"B1Scale of 4", options([] { return std::vector<mxArray*>{text("B1Scale"), doubles({4, 1})}; }), kMismatch,
         "OFFSET has 3 spins but B1Scale has 4: give one value or one per spin."},
        {"Position of 2 rows",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 2}), text("Position"), doubles({2, 2})}; }),
         kMismatch, "OFFSET has 3 spins but Position has 2: give one value or one per spin."},
        // Option names.
        {"a number where a name belongs", options([] { return std::vector<mxArray*>{num(5), num(1)}; }), kBadOption,
         std::string(kOptionNameHead) + "8; it is a 1x1 double array."},
        {"a char column as a name", options([] { return std::vector<mxArray*>{arrayOf(ArrayClass::Char, {2, 1}), num(1)}; }),
         kBadOption,
         std::string(kOptionNameHead) + "8; it is a 2x1 char array."},
        {"an empty name", options([] { return std::vector<mxArray*>{text(""), num(1)}; }), kBadOption,
         std::string(kOptionNameHead) + "8; it is a 0x0 char array."},
        {"unknown name", options([] { return std::vector<mxArray*>{text("Thread"), num(1)}; }), kBadOption,
         std::string("Unknown option 'Thread'") + kUnknownTail},
        // A long name is read whole and shown up to 40 characters; a NUL inside is shown.
        {"a name of 40 characters",
         options([] { return std::vector<mxArray*>{text("ThreadsThreadsThreadsThreadsThreadsThrea"), num(1)}; }),
         kBadOption, std::string("Unknown option 'ThreadsThreadsThreadsThreadsThreadsThrea'") + kUnknownTail},
        {"a name of 42 characters",
         options([] { return std::vector<mxArray*>{text("ThreadsThreadsThreadsThreadsThreadsThreads"), num(1)}; }),
         kBadOption, std::string("Unknown option 'ThreadsThreadsThreadsThreadsThreadsThrea\xE2\x80\xA6'") + kUnknownTail},
        {"a name of 5000 characters", options([] { return std::vector<mxArray*>{text(std::string(5000, 'x')), num(1)}; }),
         kBadOption, "Unknown option '" + std::string(40, 'x') + "\xE2\x80\xA6'" + kUnknownTail},
        {"a known name with a NUL after it", options([] { return std::vector<mxArray*>{text(std::string("Threads\0", 8)), num(1)}; }),
         kBadOption, std::string("Unknown option 'Threads\\0'") + kUnknownTail},
        {"a NUL inside a known name", options([] { return std::vector<mxArray*>{text(std::string("Thr\0eads", 8)), num(1)}; }),
         kBadOption, std::string("Unknown option 'Thr\\0eads'") + kUnknownTail},
        {"a name with a control character", options([] { return std::vector<mxArray*>{text("Thr\teads"), num(1)}; }),
         kBadOption, std::string("Unknown option 'Thr?eads'") + kUnknownTail},
        {"a repeated name in another case",
         options([] { return std::vector<mxArray*>{text("Threads"), num(1), text("tHREADS"), num(2)}; }), kBadOption,
         "Option Threads is given more than once."},
        {"a name without a value", options([] { return std::vector<mxArray*>{text("timeresolved")}; }), kBadOption,
         "Option TimeResolved has no value."},
        {"a value without a name after a pair",
         options([] { return std::vector<mxArray*>{text("Threads"), num(1), num(2)}; }), kBadOption,
         std::string(kOptionNameHead) + "10; it is a 1x1 double array."},
        // Option values.
        {"B1Scale a cell", options([] { return std::vector<mxArray*>{text("B1Scale"), arrayOf(ArrayClass::Cell, {1, 1})}; }),
         kBadOption, perSpin("B1Scale", "1x1 cell array")},
        {"B1Scale complex",
         options([] { return std::vector<mxArray*>{text("b1scale"), arrayOf(ArrayClass::Double, {3, 1}, true)}; }),
         kBadOption, perSpin("B1Scale", "3x1 complex double array")},
        {"Gradient without Position", options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 1})}; }),
         kBadOption, "Gradient and Position go together: Position is missing."},
        {"Position without Gradient", options([] { return std::vector<mxArray*>{text("Position"), doubles({3, 1})}; }),
         kBadOption, "Gradient and Position go together: Gradient is missing."},
        {"Gradient single",
         options([] { return std::vector<mxArray*>{text("Gradient"), arrayOf(ArrayClass::Single, {4, 1}), text("Position"), doubles({3, 1})}; }),
         kBadOption,
         "Gradient must be a real double matrix of N rows and 1, 2 or 3 columns (one per coordinate); it is a 4x1 "
         "single array."},
        {"Position 3x1x2",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 1}), text("Position"), doubles({3, 1, 2})}; }),
         kBadOption,
         "Position must be a real double matrix of one row per spin (or one row for all) and one column per "
         "coordinate; it is a 3x1x2 double array."},
        {"Gradient of 3 rows for 4 samples",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({3, 1}), text("Position"), doubles({3, 1})}; }),
         kMismatch, "Gradient must have one row per sample (4), it has 3."},
        {"Gradient of 0 columns",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 0}), text("Position"), doubles({3, 0})}; }),
         kMismatch, "Gradient must have 1, 2 or 3 columns (one per coordinate), it has 0."},
        {"Gradient empty",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({0, 0}), text("Position"), doubles({3, 1})}; }),
         kMismatch, "Gradient must have one row per sample (4), it has 0."},
        {"Position of 1 column for a 2-D gradient",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 2}), text("Position"), doubles({3, 1})}; }),
         kMismatch, "Position has 1 column but Gradient has 2: give one coordinate per Gradient column."},
        {"Position of no rows",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 1}), text("Position"), doubles({0, 1})}; }),
         kMismatch, "Position must give at least one spin, it has none."},
        {"Gradient of 4 columns",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 4}), text("Position"), doubles({3, 4})}; }),
         kMismatch, "Gradient must have 1, 2 or 3 columns (one per coordinate), it has 4."},
        {"Position of 2 columns for a 3-D gradient",
         options([] { return std::vector<mxArray*>{text("Gradient"), doubles({4, 3}), text("Position"), doubles({1, 2})}; }),
         kMismatch, "Position has 2 columns but Gradient has 3: give one coordinate per Gradient column."},
        {"TimeResolved a word", options([] { return std::vector<mxArray*>{text("TimeResolved"), text("yes")}; }), kBadOption,
         std::string(kTimeResolved) + "1x3 char array."},
        {"TimeResolved 2", options([] { return std::vector<mxArray*>{text("TimeResolved"), num(2)}; }), kBadOption,
         std::string(kTimeResolved) + "1x1 double array."},
        {"TimeResolved two logicals",
         options([] { return std::vector<mxArray*>{text("TimeResolved"), arrayOf(ArrayClass::Logical, {1, 2})}; }),
         kBadOption, std::string(kTimeResolved) + "1x2 logical array."},
        {"Threads 1.5", options([] { return std::vector<mxArray*>{text("Threads"), num(1.5)}; }), kBadOption, kThreadsRange},
        {"Threads 0", options([] { return std::vector<mxArray*>{text("Threads"), num(0)}; }), kBadOption, kThreadsRange},
        {"Threads -2", options([] { return std::vector<mxArray*>{text("Threads"), num(-2)}; }), kBadOption, kThreadsRange},
        {"Threads NaN", options([] { return std::vector<mxArray*>{text("Threads"), num(kNaN)}; }), kBadOption, kThreadsRange},
        {"Threads Inf", options([] { return std::vector<mxArray*>{text("Threads"), num(kInf)}; }), kBadOption, kThreadsRange},
        {"Threads 1e10", options([] { return std::vector<mxArray*>{text("Threads"), num(1e10)}; }), kBadOption, kThreadsRange},
        {"Threads 1025", options([] { return std::vector<mxArray*>{text("Threads"), num(1025)}; }), kBadOption, kThreadsRange},
        {"Threads a word", options([] { return std::vector<mxArray*>{text("Threads"), text("two")}; }), kBadOption,
         "Threads must be a real numeric scalar; it is a 1x3 char array."},
        {"Threads a pair", options([] { return std::vector<mxArray*>{text("Threads"), doubles({1, 2})}; }), kBadOption,
         "Threads must be a real numeric scalar; it is a 1x2 double array."},
        {"Threads logical", options([] { return std::vector<mxArray*>{text("Threads"), logicalScalar(true)}; }), kBadOption,
         "Threads must be a real numeric scalar; it is a 1x1 logical array."},
        {"Substeps 0", options([] { return std::vector<mxArray*>{text("Substeps"), num(0)}; }), kBadOption, kSubstepsRange},
        {"Substeps 2.5", options([] { return std::vector<mxArray*>{text("Substeps"), num(2.5)}; }), kBadOption,
         kSubstepsRange},
        {"Substeps NaN", options([] { return std::vector<mxArray*>{text("Substeps"), num(kNaN)}; }), kBadOption,
         kSubstepsRange},
        {"Substeps 1001", options([] { return std::vector<mxArray*>{text("Substeps"), num(1001)}; }), kBadOption,
         kSubstepsRange},
        {"Substeps a pair", options([] { return std::vector<mxArray*>{text("substeps"), doubles({1, 2})}; }), kBadOption,
         "Substeps must be a real numeric scalar; it is a 1x2 double array."},
        {"Substeps logical", options([] { return std::vector<mxArray*>{text("Substeps"), logicalScalar(true)}; }),
         kBadOption, "Substeps must be a real numeric scalar; it is a 1x1 logical array."},
        // Substeps' range after the shapes, before the spin count.
        {"Substeps 0 after a bad Gradient",
         options([] {
             // Two faults at once: Gradient has 3 rows for 4 samples, and Substeps is 0. Position
             // is a single row with one column, which serves all spins and matches Gradient, so it
             // cannot be the input reported.
             return std::vector<mxArray*>{text("Gradient"), doubles({3, 1}), text("Position"), doubles({1, 1}),
                                          text("Substeps"), num(0)};
         }),
         kMismatch, "Gradient must have one row per sample (4), it has 3."},
        // Several faults: the first in order is reported.
        {"B1Y and MO wrong",
         [](auto& in, int&) {
             // Both inputs have a wrong shape, and B1Y is reported because it comes earlier among
             // the inputs. Its row holds four values, the right number for N = 4, so only its
             // orientation is at fault.
             in[B1Y] = doubles({1, 4});
             in[MO] = doubles({3, 1});
         },
         kBadInput, "B1Y must be a real double column of N >= 1 samples; it is a 1x4 double array."},
        {"bad Threads before a K mismatch",
         [](auto& in, int&) {
             // T1 gives 2 spins where OFFSET gives 3, which alone would be a sizeMismatch. The
             // Threads value of 0 is reported first, so option values are checked before spin
             // counts are compared.
             in[T1] = doubles({2, 1});
             in.push_back(text("Threads"));
             in.push_back(num(0));
         },
         kBadOption, kThreadsRange},
        {"an unknown option name before a bad B1X",
         [](auto& in, int&) {
             // The row-shaped B1X alone would give badInput. The unknown name wins although it
             // stands later in the call, because the option names are read before the required
             // inputs are checked.
             in[B1X] = doubles({1, 4});
             in.push_back(text("Foo"));
             in.push_back(num(1));
         },
         kBadOption, std::string("Unknown option 'Foo'") + kUnknownTail},
        {"Gradient's rows before a K mismatch",
         [](auto& in, int&) {
             // Both faults are size mismatches with the same identifier, so only the message shows
             // which was found first: Gradient's 3 rows against 4 samples, not T1's 2 spins
             // against OFFSET's 3.
             in[T1] = doubles({2, 1});
             in.insert(in.end(), {text("Gradient"), doubles({3, 1}), text("Position"), doubles({3, 1})});
         },
         kMismatch, "Gradient must have one row per sample (4), it has 3."},
        // Outputs that cannot exist.
        {"host refuses the output",
         [](auto&, int&) { standin::setCreateLimit(8); }, kTooLarge, "The host could not allocate the output of 9 doubles."},
        {"host refuses the time-resolved output",
         [](auto& in, int&) {
             // The time-resolved output holds samples x 3 x spins, here 4 x 3 x 3 = 36 doubles, so
             // a limit of 35 falls short by exactly one. The row above does the same with M alone:
             // 3 x 3 = 9 doubles against a limit of 8.
             standin::setCreateLimit(35);
             in.push_back(text("TimeResolved"));
             in.push_back(logicalScalar(true));
         },
         kTooLarge, "The host could not allocate the output of 36 doubles."},
        {"time-resolved output beyond the 32-bit interface",
         [](auto& in, int&) {
             in = validSpinsInputs(65536, 65536);
             // The option has to be added after the inputs are replaced, or the assignment would
             // drop it. The output would hold 65536 x 3 x 65536 = 12,884,901,888 values, which is
             // 3 times 2^32; a product kept in 32 bits would wrap to exactly 0 and look harmless.
             // The inputs themselves stay small.
             in.push_back(text("TimeResolved"));
             in.push_back(num(1));
         },
         kTooLarge, "The output of 65536 samples x 3 x 65536 spins is too large to allocate."},
        // The outputs of a reverse call: M (K x 3), then D's arrays.
        {"host refuses M of a reverse call",
         [](auto& in, int& nlhs) {
             // The second output makes this a reverse call with D requested. M still needs 9
             // doubles against a limit of 8, but the message now names M and D together instead of
             // giving a count.
             nlhs = 2;
             standin::setCreateLimit(8);
             in.insert(in.end(), {text("Adjoint"), doubles({1, 3})});
         },
         kTooLarge, "The host could not allocate the outputs M and D."},
        {"host refuses D's B1X of 16 samples",
         [](auto& in, int& nlhs) {
             // The limit of 9 lets M through, as it holds 3 x 3 = 9 doubles, and then stops the
             // gradient of B1X, which has 16. With the usual 4 samples that gradient would fit,
             // which is why this row uses a longer pulse.
             nlhs = 2;
             in = validSpinsInputs(16, 3);
             standin::setCreateLimit(9);
             // W has one row per spin here, the other accepted form beside the single row for all.
             // The loop also expects no M from this call, although M alone would have been within
             // the limit.
             in.insert(in.end(), {text("Adjoint"), doubles({3, 3})});
         },
         kTooLarge, "The host could not allocate the gradients D."},
        // Calls that need more memory than the machine can give, refused
        // before any output is created: 2^20 samples x 3 x 3 spins of
        // time-resolved output (75.5 MB); and a reverse call's M and D
        // (16.8 MB), sums (67.1 MB) and two threads' working memory.
        {"time-resolved output beyond the machine's memory",
         [](auto& in, int&) {
             in = validSpinsInputs(1 << 20, 3);
             // Without this option the output would be M's 9 doubles, whatever the number of
             // samples. With it the output is 1,048,576 x 3 x 3 = 9,437,184 doubles, or 75,497,472
             // bytes, which is the 75.5 MB of the message.
             in.push_back(text("TimeResolved"));
             in.push_back(logicalScalar(true));
             // Megabytes in the messages are decimal, so 50000000 bytes reads as 50.0 MB. No
             // creation limit is set in this row, so the refusal has to come from the memory check
             // itself.
             standin::setMachineMemory(50000000);
         },
         kTooLarge, "This call needs 75.5 MB (its output) but this machine can give 50.0 MB."},
        {"reverse call beyond the machine's memory",
         [](auto& in, int& nlhs) {
             // The gradients of B1X and B1Y take 2 x 1,048,576 x 8 bytes = 16.8 MB, while M adds
             // only 72 bytes. With 67.1 MB of sums that makes 83.9 MB, and the remaining 1.6 MB of
             // the expected 85.5 is working memory for two threads. A change to the number of
             // threads or to what each one stores can therefore alter this text.
             nlhs = 2;
             in = validSpinsInputs(1 << 20, 3);
             in.insert(in.end(), {text("Adjoint"), doubles({3, 3})});
             standin::setMachineMemory(50000000);
         },
         kTooLarge,
         "This call needs 85.5 MB (outputs, gradients and working memory) but this machine can give 50.0 MB."},
    };
}

// Used for a W of the wrong class, with extra dimensions, without rows, or without exactly 3
// columns, all of which carry badOption. A W of 3 columns whose number of rows does not fit the
// spins passes this check and fails later as a sizeMismatch.
std::string cotangent(const char* given) {
    return std::string("Adjoint must be a real double 1x3 row or Kx3 matrix (the weights of x, y and z of each spin's "
                       "final vector); it is a ") +
           given + ".";
}
// Expected whichever of the two options comes first, and whether TimeResolved is given as a
// logical true or as the number 1.
const char* const kAdjointWithTimeResolved =
    "Adjoint gives the gradients of the final vectors only: it cannot be combined with TimeResolved.";

// Appends only the option and leaves the output count alone, because the reverse test runs each
// row with 0, 1 and 2 outputs and expects the same refusal each time.
auto adjoint(std::function<mxArray*()> w) {
    return [w](std::vector<mxArray*>& in, int&) { in.insert(in.end(), {text("Adjoint"), w()}); };
}

// 'Adjoint' with a 1x3 W, then 'Wrt' with the value made.
auto wrt(std::function<mxArray*()> names) {
    // W is a valid single row here, so a refusal can only come from the Wrt value that follows it.
    return [names](std::vector<mxArray*>& in, int&) {
        in.insert(in.end(), {text("Adjoint"), doubles({1, 3}), text("Wrt"), names()});
    };
}
// Makes a 1 x n cell in the order given. The messages count elements from one, as MATLAB does, so
// the second entry of {text("B1X"), num(2)} is reported as Wrt{2}. Cells can be nested, which the
// row "Wrt holding a cell" uses.
mxArray* cell(const std::vector<mxArray*>& elements) { return standin::makeCell(1, elements.size(), elements); }
// For a Wrt value that is wrong as a whole, such as a number, a struct or a char matrix. If the
// value is a cell with one bad element, the message names that element instead, as in Wrt{2}.
std::string wrtType(const char* given) {
    return std::string("Wrt must be a cell array of input names (char rows), or one name; it is a ") + given + ".";
}
// Takes the name as it is displayed, not as it was passed: a NUL appears as a backslash and a
// zero, so the name "T1" followed by a NUL is expected as T1\0. The list holds the twelve inputs
// that have gradients, so options such as Adjoint, Threads or TimeResolved are refused here
// although they are valid option names.
std::string unknownWrt(const std::string& shown) {
    return "Wrt names '" + shown +
           "', which is no input with a gradient; those are B1X, B1Y, Tp, OFFSET, T1, T2, MO, B1Scale, Gradient, "
           "Position, Transmit and OffsetRate.";
}

// Calls with 'Adjoint' that fail alike whether D is asked for or not.
std::vector<Expected> adjointRejections() {
    // These rows must give the same result for 0, 1 and 2 outputs, so none of them sets the output
    // count, and each includes Adjoint, without which two outputs would be refused with nargs. The
    // rows with several faults fix this order: names within Wrt, shapes of the required inputs,
    // pairing of Gradient with Position, the shape of W, TimeResolved beside Adjoint, and then the
    // range of Threads.
    return {
        // W's class and shape.
        {"W single", adjoint([] { return arrayOf(ArrayClass::Single, {1, 3}); }), kBadOption,
         cotangent("1x3 single array")},
        {"W logical", adjoint([] { return arrayOf(ArrayClass::Logical, {1, 3}); }), kBadOption,
         cotangent("1x3 logical array")},
        {"W int32", adjoint([] { return arrayOf(ArrayClass::Int32, {3, 3}); }), kBadOption,
         cotangent("3x3 int32 array")},
        {"W text", adjoint([] { return text("xyz"); }), kBadOption, cotangent("1x3 char array")},
        {"W a cell", adjoint([] { return arrayOf(ArrayClass::Cell, {1, 3}); }), kBadOption,
         cotangent("1x3 cell array")},
        {"W a struct", adjoint([] { return arrayOf(ArrayClass::Struct, {1, 1}); }), kBadOption,
         cotangent("1x1 struct array")},
        {"W complex", adjoint([] { return arrayOf(ArrayClass::Double, {3, 3}, true); }), kBadOption,
         cotangent("3x3 complex double array")},
        {"W sparse", adjoint([] { return arrayOf(ArrayClass::Double, {1, 3}, false, true); }), kBadOption,
         cotangent("1x3 sparse double array")},
        {"W a column", adjoint([] { return doubles({3, 1}); }), kBadOption,
         cotangent("3x1 double array")},
        {"W 1x4", adjoint([] { return doubles({1, 4}); }), kBadOption, cotangent("1x4 double array")},
        {"W 3x2", adjoint([] { return doubles({3, 2}); }), kBadOption, cotangent("3x2 double array")},
        {"W of no rows", adjoint([] { return doubles({0, 3}); }), kBadOption,
         cotangent("0x3 double array")},
        {"W empty", adjoint([] { return doubles({0, 0}); }), kBadOption, cotangent("0x0 double array")},
        {"W 3x3x2", adjoint([] { return doubles({3, 3, 2}); }), kBadOption,
         cotangent("3x3x2 double array")},
        {"W a scalar", adjoint([] { return num(1); }), kBadOption, cotangent("1x1 double array")},
        // W's rows against K.
        {"W of 2 rows for 3 spins", adjoint([] { return doubles({2, 3}); }), kMismatch,
         "OFFSET has 3 spins but Adjoint has 2: give one value or one per spin."},
        {"W of 4 rows for 3 spins", adjoint([] { return doubles({4, 3}); }), kMismatch,
         "OFFSET has 3 spins but Adjoint has 4: give one value or one per spin."},
        {"W of 4 rows against T1 of 2 (OFFSET one value)",
         [](auto& in, int&) {
             // With OFFSET cut to one value, T1 becomes the first input that gives more than one
             // spin, so the message names T1 and not OFFSET. The mismatch is always worded against
             // the input that set the count, here 2 against W's 4.
             in[OFFSET] = num(0);
             in[T1] = doubles({1, 2});
             in.insert(in.end(), {text("Adjoint"), doubles({4, 3})});
         },
         kMismatch, "T1 has 2 spins but Adjoint has 4: give one value or one per spin."},
        {"W of 4 rows where every input gives one spin",
         [](auto& in, int&) {
             // OFFSET is the one input of the valid call with several spins, so replacing it
             // leaves a single spin. W's 4 rows do not raise the count to 4: the weights have to
             // follow the spins given elsewhere, and this case has its own message.
             in[OFFSET] = num(0);
             in.insert(in.end(), {text("Adjoint"), doubles({4, 3})});
         },
         kMismatch,
         "Adjoint has 4 rows but the other inputs give one spin: give one row for every spin or one per spin."},
        {"W of 2 rows against Position of 3",
         [](auto& in, int&) {
             // Here the spin count comes from an option: OFFSET gives one value, Position has 3
             // rows, and W's 2 rows are compared with those. Gradient fits, with 4 rows for 4
             // samples and one column like Position, so nothing fails earlier.
             in[OFFSET] = num(0);
             in.insert(in.end(), {text("Gradient"), doubles({4, 1}), text("Position"), doubles({3, 1}),
                                  text("Adjoint"), doubles({2, 3})});
         },
         kMismatch, "Position has 3 spins but Adjoint has 2: give one value or one per spin."},
        // With TimeResolved, in either order and as logical or 1.
        {"TimeResolved true after Adjoint",
         [](auto& in, int&) {
             // W is a valid single row and true is a valid TimeResolved, so only the combination
             // of the two is at fault.
             in.insert(in.end(), {text("Adjoint"), doubles({1, 3}), text("TimeResolved"), logicalScalar(true)});
         },
         kBadOption, kAdjointWithTimeResolved},
        {"TimeResolved 1 before adjoint",
         [](auto& in, int&) {
             // The reverse order with other spellings: the number 1 for true, a lower-case name,
             // and a W of one row per spin. The refusal must not depend on any of these.
             in.insert(in.end(), {text("TimeResolved"), num(1), text("adjoint"), doubles({3, 3})});
         },
         kBadOption, kAdjointWithTimeResolved},
        // The name itself.
        {"Adjoint without a value", [](auto& in, int&) { in.push_back(text("ADJOINT")); }, kBadOption,
         "Option Adjoint has no value."},
        {"Adjoint twice",
         [](auto& in, int&) {
             // The two spellings differ in case but count as the same option. The message shows
             // the official spelling, Adjoint, and not the one typed second.
             in.insert(in.end(), {text("Adjoint"), doubles({1, 3}), text("adjoint"), doubles({1, 3})});
         },
         kBadOption, "Option Adjoint is given more than once."},
        // Several faults: the first in order is reported.
        {"a bad B1X before a bad W",
         [](auto& in, int&) {
             // Both shapes are wrong. The required input is reported, with badInput, before the
             // value of any option is looked at.
             in[B1X] = doubles({1, 4});
             in.insert(in.end(), {text("Adjoint"), doubles({3, 1})});
         },
         kBadInput, b1x("1x4 double array")},
        {"Gradient without Position before a bad W",
         [](auto& in, int&) {
             // W is a column and so also wrong, and it stands first in the call, yet the missing
             // Position is reported. The order of the checks decides, not the order in which the
             // options were typed.
             in.insert(in.end(), {text("Adjoint"), doubles({3, 1}), text("Gradient"), doubles({4, 1})});
         },
         kBadOption, "Gradient and Position go together: Position is missing."},
        {"a bad W before TimeResolved with it",
         [](auto& in, int&) {
             // TimeResolved with Adjoint is refused in itself, but W's shape is checked before the
             // combination, so the 1x2 array is what the message describes.
             in.insert(in.end(), {text("TimeResolved"), num(1), text("Adjoint"), doubles({1, 2})});
         },
         kBadOption, cotangent("1x2 double array")},
        {"a bad W before Threads 0",
         [](auto& in, int&) {
             // Threads is typed first and is out of range, but the shape of W is checked before
             // the range of Threads.
             in.insert(in.end(), {text("Threads"), num(0), text("Adjoint"), doubles({3, 1})});
         },
         kBadOption, cotangent("3x1 double array")},
        {"TimeResolved with Adjoint before Threads 0",
         [](auto& in, int&) {
             // W is valid here, so the next check in line, the ban on TimeResolved with Adjoint,
             // is reported ahead of the range of Threads.
             in.insert(in.end(),
                       {text("Threads"), num(0), text("Adjoint"), doubles({1, 3}), text("TimeResolved"), num(1)});
         },
         kBadOption, kAdjointWithTimeResolved},
        {"a bad W before a K mismatch",
         [](auto& in, int&) {
             // W has the right size for 3 spins but is single, while T1 gives 2 spins against
             // OFFSET's 3. The class of W is reported first, since spin counts are compared only
             // after the option values have passed.
             in[T1] = doubles({2, 1});
             in.insert(in.end(), {text("Adjoint"), arrayOf(ArrayClass::Single, {3, 3})});
         },
         kBadOption, cotangent("3x3 single array")},
        // Wrt: which gradients, by the inputs' MATLAB names.
        {"Wrt a number", wrt([] { return num(1); }), kBadOption, wrtType("1x1 double array")},
        {"Wrt a struct", wrt([] { return arrayOf(ArrayClass::Struct, {1, 1}); }), kBadOption,
         wrtType("1x1 struct array")},
        {"Wrt a char matrix", wrt([] { return arrayOf(ArrayClass::Char, {2, 3}); }), kBadOption,
         wrtType("2x3 char array")},
        {"Wrt holding a number", wrt([] { return cell({text("B1X"), num(2)}); }), kBadOption,
         "Wrt{2} must be an input's name (a char row); it is a 1x1 double array."},
        {"Wrt holding a cell", wrt([] { return cell({cell({text("B1X")})}); }), kBadOption,
         "Wrt{1} must be an input's name (a char row); it is a 1x1 cell array."},
        {"Wrt holding a char column", wrt([] { return cell({text("T1"), arrayOf(ArrayClass::Char, {2, 1})}); }),
         kBadOption, "Wrt{2} must be an input's name (a char row); it is a 2x1 char array."},
        {"Wrt of elements never set", wrt([] { return arrayOf(ArrayClass::Cell, {1, 2}); }), kBadOption,
         "Wrt{1} must be an input's name (a char row); it is an element never set."},
        {"Wrt naming no input", wrt([] { return cell({text("B1X"), text("B1Z")}); }), kBadOption,
         unknownWrt("B1Z")},
        {"Wrt naming Python's name", wrt([] { return text("b1_scale"); }), kBadOption, unknownWrt("b1_scale")},
        {"Wrt naming the cotangent", wrt([] { return cell({text("Adjoint")}); }), kBadOption, unknownWrt("Adjoint")},
        {"Wrt naming an empty name", wrt([] { return cell({text("")}); }), kBadOption, unknownWrt("")},
        {"Wrt naming a name with a NUL", wrt([] { return text(std::string("T1\0", 3)); }), kBadOption,
         unknownWrt("T1\\0")},
        {"Wrt naming an input twice", wrt([] { return cell({text("OFFSET"), text("T2"), text("offset")}); }),
         kBadOption, "Wrt names 'OFFSET' more than once."},
        {"Wrt naming an input the call does not give", wrt([] { return cell({text("Tp"), text("Position")}); }),
         kBadOption, "Wrt names 'Position', an input this call does not give."},
        {"Wrt twice",
         [](auto& in, int&) {
             // Both names are valid and each value alone would be accepted, so the fault is only
             // that the option is repeated in another case. The message again uses the official
             // spelling, Wrt.
             in.insert(in.end(), {text("Adjoint"), doubles({1, 3}), text("wrt"), text("T1"), text("WRT"), text("T2")});
         },
         kBadOption, "Option Wrt is given more than once."},
        {"Wrt without a value",
         [](auto& in, int&) { in.insert(in.end(), {text("Adjoint"), doubles({1, 3}), text("Wrt")}); }, kBadOption,
         "Option Wrt has no value."},
        {"Wrt's names before a bad B1X",
         [](auto& in, int&) {
             // "B1" is the beginning of B1X and B1Y but matches neither, so names are compared
             // whole. The row also shows that the names within Wrt are checked before the shape of
             // B1X, unlike the value of W.
             in[B1X] = doubles({1, 4});
             in.insert(in.end(), {text("Adjoint"), doubles({1, 3}), text("Wrt"), text("B1")});
         },
         kBadOption, unknownWrt("B1")},
        {"a bad W before Wrt naming an input not given",
         [](auto& in, int&) {
             // Wrt is checked in two steps. A name that is no input at all is refused early, as in
             // the row above, but B1Scale is a known name that this call merely does not supply,
             // and that is looked at only after the shape of W.
             in.insert(in.end(), {text("Wrt"), text("B1Scale"), text("Adjoint"), doubles({1, 2})});
         },
         kBadOption, cotangent("1x2 double array")},
        {"Gradient's rows before W's rows",
         [](auto& in, int&) {
             // Gradient has 3 rows for 4 samples and W has 2 rows for 3 spins. Both are size
             // mismatches, so the message alone shows that Gradient is compared with the samples
             // before W is compared with the spins.
             in.insert(in.end(), {text("Adjoint"), doubles({2, 3}), text("Gradient"), doubles({3, 1}), text("Position"),
                                  doubles({3, 1})});
         },
         kMismatch, "Gradient must have one row per sample (4), it has 3."},
    };
}

// Adds nothing to its base; it only gives these tests a suite name of their own while keeping the
// shared fixture.
class Rejections : public SpinsGatewayTest {};

// Runs every row of the first table in one test. The checks are EXPECT and not ASSERT, so a
// failing row does not hide the ones after it.
TEST_F(Rejections, EachBadCallRaisesItsIdentifierAndMessageAndMakesNoOutput) {
    for (const Expected& r : rejections()) {
        // Built anew for each row, since breakCall may clear, shorten, replace or extend the
        // vector.
        std::vector<mxArray*> inputs = validSpinsInputs();
        int nlhs = 1;
        r.breakCall(inputs, nlhs);
        const SpinsOutcome outcome = callSpins(inputs, nlhs);
        EXPECT_TRUE(outcome.raised) << r.what;
        EXPECT_EQ(outcome.identifier, r.identifier) << r.what;
        EXPECT_EQ(outcome.error, r.message) << r.what;
        // An error alone is not enough: neither M nor D may come back from a refused call, even
        // when D was never requested or when the refusal came while outputs were being created.
        EXPECT_EQ(outcome.output, nullptr) << r.what;
        EXPECT_EQ(outcome.gradients, nullptr) << r.what;
        // Comes after the checks, because they still read the outcome. State has to be cleared
        // between rows since a row may have changed it: a creation limit of 8 left behind would
        // refuse the 9 doubles of a later, valid M.
        standin::reset();
        // The rows about the machine's memory leave it at 50000000 bytes. Setting 0 here replaces
        // that figure, so that it does not carry over into the next row or test. The reverse test
        // has no such line because none of its rows sets the memory.
        standin::setMachineMemory(0);
    }
}

// Runs each reverse row three times. A refusal has to depend on the inputs only, so a check that
// is made only when D is requested would fail here for 0 or 1 outputs.
TEST_F(Rejections, EachBadReverseCallFailsAlikeWithOrWithoutTheSecondOutput) {
    for (const Expected& r : adjointRejections()) {
        // MATLAB passes 0 when a function is called without assigning its result, so that count is
        // a real case beside 1 and 2, and a faulty call must still raise its error.
        for (int outputs : {0, 1, 2}) {
            std::vector<mxArray*> inputs = validSpinsInputs();
            // breakCall takes the count by reference, so it gets a copy of its own and the label
            // below still reports the count the loop chose.
            int nlhs = outputs;
            r.breakCall(inputs, nlhs);
            const SpinsOutcome outcome = callSpins(inputs, nlhs);
            // The row's label alone would not tell the three runs apart, so the number of outputs
            // is added to it.
            const std::string what = std::string(r.what) + " with " + std::to_string(outputs) + " outputs";
            EXPECT_TRUE(outcome.raised) << what;
            EXPECT_EQ(outcome.identifier, r.identifier) << what;
            EXPECT_EQ(outcome.error, r.message) << what;
            EXPECT_EQ(outcome.output, nullptr) << what;
            EXPECT_EQ(outcome.gradients, nullptr) << what;
            standin::reset();
        }
    }
}

// The accepted calls also cover what the tables rely on for the reverse rows: a single 1x3 W is
// valid for 3 spins, and two outputs are allowed once Adjoint is given.
TEST_F(Rejections, TheBaseCallIsAccepted) {
    // Guards the tables: every rejection above comes from its one change,
    // and the base call with one W for every spin gives M and D.
    const SpinsOutcome outcome = callSpins(validSpinsInputs());
    // ASSERT stops the test here, because the next line reads the size of an output that a refused
    // call would not have made. Streaming outcome.error shows the reason for the refusal.
    ASSERT_FALSE(outcome.raised) << outcome.error;
    // M has one row per spin and 3 columns, so 3 x 3 for the valid call; its 4 samples do not
    // appear in the size unless TimeResolved is set.
    EXPECT_EQ(dimsOf(outcome.output), (std::vector<long long>{3, 3}));
    std::vector<mxArray*> reverse = validSpinsInputs();
    reverse.insert(reverse.end(), {text("Adjoint"), doubles({1, 3})});
    const SpinsOutcome both = callSpins(reverse, 2);
    ASSERT_FALSE(both.raised) << both.error;
    EXPECT_EQ(dimsOf(both.output), (std::vector<long long>{3, 3}));
    // Checked with ASSERT before the class is read on the next line, so that a missing D ends the
    // test and is not passed on as a null pointer.
    ASSERT_NE(both.gradients, nullptr);
    EXPECT_EQ(standin::classOf(both.gradients), ArrayClass::Struct);
}

}  // namespace
