// The entry of the Pulseq module, which the sarvik_seq_*.m functions call:
//   SYSTEM = sarvik_pulseq('system', SYSTEM_OR_EMPTY)
//   [W, INFO, SIGNATURE] = sarvik_pulseq('read', BYTES, SOURCE, KIND, A, B, DT, SYSTEM)
//   TEXT = sarvik_pulseq('write_pulse', B1X, B1Y, DT, GRADIENT, SYSTEM)
//   TEXT = sarvik_pulseq('write_kt', AMPLITUDES, SHAPE, DT, BLIPS, GRADIENTS, BLIP_DURATION, SYSTEM)
//   TRAPEZOIDS = sarvik_pulseq('blip', AREA, DURATION, SYSTEM)
//   [DELAY, DURATION] = sarvik_pulseq('timing', ACTIVE, SYSTEM)
//   TEXT = sarvik_pulseq('signature', MD5_HEX)
// It turns the host's arrays into the library's types and its results back
// (pulseq_arguments, pulseq_outputs); the library reads, samples and writes.
// Every failure, the library's included, becomes one host error raised from
// this frame after every C++ object of the call is gone: the host's error
// call may leave the frame without unwinding it.
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "mex.h"
#include "mex_export.h"
#include "pulseq_arguments.h"
#include "pulseq_outputs.h"
#include "sarvik/pulseq/pulseq.h"

namespace {

using namespace sarvik;
using namespace sarvik::pulseq_gateway;

// A number as a message shows it: "0", "1.5", "1e+300", "nan".
std::string shown(double value) {
    // The longest %g result, such as -1.23457e-308, takes 13 characters, so 32 bytes hold every
    // value with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Runs before a command touches its inputs, since prhs holds just nrhs pointers. nrhs counts the
// command word too: 'read' expects 7, so nrhs must be 8, and the message reports nrhs - 1.
void needArguments(int nrhs, int expected, const char* command, const char* arguments) {
    if (nrhs != expected + 1) {
        fail(kErrorNargs, std::string("sarvik_pulseq('") + command + "', ...) takes " + arguments + "; it was given " +
                              std::to_string(nrhs - 1) + " inputs after the command.");
    }
}

// Bridges the library's way of failing, a Result with an error in it, to the gateway's, which is
// fail(). Code after a call can use the value at once, because a failed result does not get past
// this point. A non-empty source is handed to formatError along with the error.
template <class T>
T valueOr(pulseq::Result<T> result, const char* identifier, const std::string& source = {}) {
    if (!result.ok) {
        fail(identifier, pulseq::formatError(result.error, source));
    }
    // The result is this function's own by-value parameter, so its value can be moved out; without
    // the move a whole sequence or waveform set would be copied.
    return std::move(result.value);
}

// Each command that takes SYSTEM gets it through here, so limits that checkSystem refuses are
// reported under kErrorSystem before any other library call uses them. The value inside the
// check's result is dropped; the converted limits are what is returned.
pulseq::SystemLimits checkedSystem(const mxArray* a) {
    const pulseq::SystemLimits system = systemOf(a);
    valueOr(pulseq::checkSystem(system), kErrorSystem);
    return system;
}

void commandSystem(int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 1, "system", "SYSTEM ([] for the defaults)");
    plhs[0] = systemStruct(checkedSystem(prhs[1]));
}

// A 1-based position or count given as a double: a whole number from `least`
// on, or Inf where `infinite` allows it.
std::size_t wholeNumber(const mxArray* a, const char* name, double least, bool infinite) {
    // Inf becomes the largest size_t, the mark for "to the end" that checkSelection compares
    // against. It has to be handled before the range test, which would refuse it.
    const double value = realScalar(a, name);
    if (infinite && value == INFINITY) {
        return static_cast<std::size_t>(-1);
    }
    // Written as !(value >= least) so that NaN is refused as well. The cap of 9.0e15 lies just
    // under 2^53, where a double still tells neighbouring whole numbers apart, so the cast below
    // is exact.
    if (!(value >= least) || value > 9.0e15 || std::floor(value) != value) {
        fail(kErrorBadInput, std::string(name) + " must be a whole number from " + std::to_string(int(least)) +
                                 (infinite ? " (or Inf)" : "") + "; it is " + shown(value) + ".");
    }
    return static_cast<std::size_t>(value);
}

// The host counts blocks and excitations from 1: a selection beyond the
// sequence is refused in those terms (the library refuses it too, but in
// positions from 0).
void checkSelection(const pulseq::SampleRequest& request, const pulseq::Sequence& sequence, const std::string& source) {
    const std::string where = source.empty() ? std::string() : source + ": ";
    const std::size_t blocks = sequence.blocks.size();
    // The order of the tests keeps the unsigned subtraction from wrapping: blocks - first is
    // evaluated only once first < blocks holds. With 10 blocks, first = 8 and count = 3, 3 > 2
    // fails the call and the message names blocks 9 to 11. An open-ended count skips this test, as
    // first + count would wrap in the message, and is left to the library.
    if (request.selection == pulseq::SampleRequest::Selection::BlockRange && request.count != static_cast<std::size_t>(-1) &&
        (request.first >= blocks || request.count > blocks - request.first)) {
        fail(kErrorSelect, where + "Blocks " + std::to_string(request.first + 1) + " to " +
                               std::to_string(request.first + request.count) + " go beyond the sequence's " +
                               std::to_string(blocks) + " blocks.");
    }
    const std::size_t excitations = pulseq::countExcitations(sequence);
    // The position is 0-based here, so with 2 excitations the host's 3 arrives as 2 and is
    // refused, while its 2 arrives as 1 and passes.
    if (request.selection == pulseq::SampleRequest::Selection::Excitation && request.excitation >= excitations) {
        fail(kErrorSelect, where + "Excitation " + std::to_string(request.excitation + 1) + " is beyond the sequence's " +
                               std::to_string(excitations) + (excitations == 1 ? " excitation." : " excitations."));
    }
}

// Every argument is converted and checked before the text is parsed, so a bad argument is reported
// without the cost of reading the sequence. Parsing, the selection check and sampling then follow
// in that order, because each needs the result of the one before.
void commandRead(int nlhs, int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 7, "read", "BYTES, SOURCE, KIND, A, B, DT and SYSTEM");
    const std::string text = bytesOf(prhs[1], "The file's text");
    const std::string source = bytesOf(prhs[2], "SOURCE");
    const std::string kind = asciiText(prhs[3], "KIND");
    pulseq::SampleRequest request;
    // A and B depend on KIND: 'blocks' reads both, 'excitation' reads A alone, and 'rf' reads
    // neither, so whatever the caller passes there is ignored.
    if (kind == "blocks") {
        request.selection = pulseq::SampleRequest::Selection::BlockRange;
        // The host's first block 1 becomes position 0. The minimum of 1 matters here: a 0 would
        // wrap to the largest size_t when 1 is subtracted.
        request.first = wholeNumber(prhs[4], "The first block", 1, false) - 1;
        request.count = wholeNumber(prhs[5], "The number of blocks", 0, true);
    } else if (kind == "rf") {
        request.selection = pulseq::SampleRequest::Selection::RfBlocks;
    } else if (kind == "excitation") {
        request.selection = pulseq::SampleRequest::Selection::Excitation;
        request.excitation = wholeNumber(prhs[4], "Excitation", 1, false) - 1;
    } else {
        fail(kErrorBadInput, "KIND must be 'blocks', 'rf' or 'excitation'; it is '" + kind + "'.");
    }
    // An empty DT leaves request.dt at the value SampleRequest starts with, so the choice of
    // sample time stays with the library.
    if (!isEmptyDouble(prhs[6])) {
        request.dt = realScalar(prhs[6], "dt");
        if (!(request.dt > 0) || !std::isfinite(request.dt)) {
            fail(kErrorBadInput, "dt must be a positive finite sample time in s; it is " + shown(request.dt) + ".");
        }
    }
    const pulseq::SystemLimits system = checkedSystem(prhs[7]);
    // Sampling gets its gyromagnetic ratio and field from the same checked SYSTEM; the other
    // limits are not passed on to it.
    request.gamma = system.gamma;
    request.b0 = system.b0;

    const pulseq::Sequence sequence = valueOr(pulseq::readSequence(text), kErrorRead, source);
    checkSelection(request, sequence, source);
    const pulseq::Waveforms waveforms = valueOr(pulseq::sampleSequence(sequence, request), kErrorSelect, source);
    plhs[0] = waveformsStruct(waveforms);
    // plhs has room only for the outputs the caller asked for, though the host provides the first
    // slot even when nlhs is 0. The later structs are therefore built only on request.
    if (nlhs > 1) {
        plhs[1] = sequenceStruct(sequence);
    }
    if (nlhs > 2) {
        plhs[2] = signatureStruct(sequence.signature);
    }
}

void commandWritePulse(int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 5, "write_pulse", "B1X, B1Y, DT, GRADIENT ([] for none) and SYSTEM");
    pulseq::PulseInput pulse;
    pulse.b1x = realVector(prhs[1], "B1X");
    pulse.b1y = realVector(prhs[2], "B1Y");
    pulse.dt = realScalar(prhs[3], "dt");
    // An empty GRADIENT leaves pulse.gradient as PulseInput creates it. The row count from
    // realRows is not used here; the vector goes to writePulse with the pulse.
    if (!isEmptyDouble(prhs[4])) {
        std::size_t rows = 0;
        pulse.gradient = realRows(prhs[4], "Gradient", 3, rows);
    }
    const pulseq::SystemLimits system = checkedSystem(prhs[5]);
    plhs[0] = bytesRow(valueOr(pulseq::writePulse(pulse, system), kErrorWrite));
}

// Blip areas ((P-1) x 3 or P x 3, rad/m) as the shortest trapezoids, or
// those of the given total length; or a cell of M x 3 arbitrary gradients.
std::vector<pulseq::Blip> blipsOf(const mxArray* a, double duration, const pulseq::SystemLimits& system) {
    std::vector<pulseq::Blip> blips;
    // The cell form carries complete waveforms, so neither duration nor system is used in this
    // branch. Element k fills blip k, and the names in messages count from 1.
    if (mxIsCell(a)) {
        const std::size_t count = mxGetNumberOfElements(a);
        for (std::size_t k = 0; k < count; ++k) {
            const mxArray* element = mxGetCell(a, static_cast<mwIndex>(k));
            const std::string name = "Blip " + std::to_string(k + 1);
            // The host returns a null pointer for a cell element that was never assigned, as in
            // cell(1, 2), so this must be caught before realRows looks at the element.
            if (element == nullptr) {
                fail(kErrorBadInput, name + " must be a real double M-by-3 matrix (M >= 1); it is empty.");
            }
            pulseq::Blip blip;
            std::size_t rows = 0;
            blip.arbitrary = realRows(element, name.c_str(), 3, rows);
            blips.push_back(std::move(blip));
        }
        return blips;
    }
    // Only an empty with three columns, such as zeros(0, 3), means "no blips". A plain [] has zero
    // columns and goes on to realRows like any other matrix.
    if (isEmptyDouble(a) && mxGetN(a) == 3) {
        return blips;  // one sub-pulse: no blip
    }
    std::size_t rows = 0;
    const std::vector<double> areas = realRows(a, "Blips", 3, rows);
    for (std::size_t k = 0; k < rows; ++k) {
        // realRows delivers the matrix row by row, so blip k's x, y and z areas sit at 3k to 3k +
        // 2: the second blip's are elements 3, 4 and 5.
        const std::array<double, 3> area = {areas[3 * k], areas[3 * k + 1], areas[3 * k + 2]};
        pulseq::Blip blip;
        blip.trapezoid = valueOr(pulseq::blipTrapezoids(area, duration, system), kErrorWrite);
        blips.push_back(std::move(blip));
    }
    return blips;
}

// Gathers the sub-pulse amplitudes, the shared shape, the blips and the optional gradients into
// one ShimmedPulse. The host's arrays are column-major, while the pulse keeps the sub-pulse as the
// slowest index, so amplitudes and gradients are reordered on the way.
void commandWriteKt(int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 7, "write_kt", "AMPLITUDES, SHAPE, DT, BLIPS, GRADIENTS, BLIP_DURATION and SYSTEM");
    const pulseq::SystemLimits system = checkedSystem(prhs[7]);
    const ComplexMatrix amplitudes = complexMatrix(prhs[1], "Amplitudes");
    const ComplexMatrix shape = complexMatrix(prhs[2], "Shape");
    // A row and a column are both accepted: with one dimension equal to 1, column-major storage
    // already holds the samples in order, so shape.values can be used as it is.
    if (shape.rows > 1 && shape.columns > 1) {
        fail(kErrorBadInput, "Shape must be a vector of L >= 1 samples; it is " + describe(prhs[2]) + ".");
    }
    pulseq::ShimmedPulse pulse;
    const std::size_t subpulses = amplitudes.rows;
    pulse.channels = amplitudes.columns;
    pulse.dt = realScalar(prhs[3], "dt");
    pulse.shape = shape.values;
    pulse.amplitudes.resize(subpulses * pulse.channels);
    for (std::size_t p = 0; p < subpulses; ++p) {
        for (std::size_t c = 0; c < pulse.channels; ++c) {
            // Transposes P x C from column-major to one run of channels per sub-pulse. With P = 2
            // and C = 3, the second sub-pulse's first channel is read from element 1 and stored at
            // element 3.
            pulse.amplitudes[p * pulse.channels + c] = amplitudes.values[c * subpulses + p];
        }
    }
    // Zero stands for "as short as possible" in blipTrapezoids, so an empty BLIP_DURATION maps to
    // it, as an empty DURATION does in commandBlip.
    const double duration = isEmptyDouble(prhs[6]) ? 0.0 : realScalar(prhs[6], "BlipDuration");
    pulse.blips = blipsOf(prhs[4], duration, system);
    const mxArray* gradients = prhs[5];
    if (!isEmptyDouble(gradients)) {
        // P x L x 3 column-major -> sub-pulse, sample, axis.
        const std::size_t length = pulse.shape.size();
        const mwSize* dims = mxGetDimensions(gradients);
        // The dimension count is tested before dims[2] is read, because a matrix has only two
        // sizes. The last size is 3, so the host does not drop it as a trailing singleton, and
        // even a 1 x 1 x 3 array keeps three dimensions. The type tests make the plain read
        // through mxGetPr below valid.
        const bool shaped = mxIsDouble(gradients) && !mxIsComplex(gradients) && !mxIsSparse(gradients) &&
                            mxGetNumberOfDimensions(gradients) == 3 && static_cast<std::size_t>(dims[0]) == subpulses &&
                            static_cast<std::size_t>(dims[1]) == length && dims[2] == 3;
        if (!shaped) {
            fail(kErrorBadInput, "Gradients must be a real double P-by-L-by-3 array (" + std::to_string(subpulses) +
                                     "x" + std::to_string(length) + "x3: each sub-pulse's gradient per sample); it is " +
                                     describe(gradients) + ".");
        }
        const double* g = mxGetPr(gradients);
        pulse.gradients.resize(subpulses * length * 3);
        for (std::size_t p = 0; p < subpulses; ++p) {
            for (std::size_t i = 0; i < length; ++i) {
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    // With P = 2 and L = 4, sub-pulse 1, sample 2, axis 1 (all from 0) is read
                    // from 1 + 2*2 + 1*8 = 13 and stored at (1*4 + 2)*3 + 1 = 19.
                    pulse.gradients[(p * length + i) * 3 + axis] = g[p + i * subpulses + axis * subpulses * length];
                }
            }
        }
    }
    plhs[0] = bytesRow(valueOr(pulseq::writeShimmedPulse(pulse, system), kErrorWrite));
}

void commandBlip(int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 3, "blip", "AREA, DURATION ([] for the shortest) and SYSTEM");
    std::size_t rows = 0;
    const std::vector<double> area = realRows(prhs[1], "Area", 3, rows);
    // realRows fixes the three columns but accepts several rows; this command designs one blip,
    // and area[0] to area[2] below rely on exactly one row.
    if (rows != 1) {
        fail(kErrorBadInput, "Area must be a real double 1-by-3 row (rad/m on x, y and z); it is " +
                                 describe(prhs[1]) + ".");
    }
    const double duration = isEmptyDouble(prhs[2]) ? 0.0 : realScalar(prhs[2], "Duration");
    const pulseq::SystemLimits system = checkedSystem(prhs[3]);
    const auto trapezoids = valueOr(pulseq::blipTrapezoids({area[0], area[1], area[2]}, duration, system), kErrorWrite);
    const char* names[] = {"amplitude", "rise", "flat", "fall"};
    // One struct element per axis, in the order x, y, z. The field numbers used below are
    // positions in names, so names and values must keep the same order.
    mxArray* s = mxCreateStructMatrix(1, 3, 4, names);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double values[] = {trapezoids[axis].amplitude, trapezoids[axis].rise, trapezoids[axis].flat,
                                 trapezoids[axis].fall};
        for (int f = 0; f < 4; ++f) {
            mxArray* value = mxCreateDoubleMatrix(1, 1, mxREAL);
            mxGetPr(value)[0] = values[f];
            // The struct takes over the new scalar without copying it, so value must not be
            // destroyed or stored a second time.
            mxSetFieldByNumber(s, static_cast<mwIndex>(axis), f, value);
        }
    }
    plhs[0] = s;
}

void commandTiming(int nlhs, int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 2, "timing", "ACTIVE and SYSTEM");
    const double active = realScalar(prhs[1], "Active");
    // The negated comparison refuses NaN along with negative times; Inf needs the separate test.
    // Zero is allowed.
    if (!(active >= 0) || !std::isfinite(active)) {
        fail(kErrorBadInput, "Active must be a finite time of 0 s or more; it is " + shown(active) + ".");
    }
    const pulseq::SystemLimits system = checkedSystem(prhs[2]);
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    // The delay depends on the system alone. ACTIVE enters only the second output, yet it is
    // checked even when that output is not requested.
    mxGetPr(plhs[0])[0] = pulseq::rfStartDelay(system);
    if (nlhs > 1) {
        plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
        mxGetPr(plhs[1])[0] = pulseq::blockDurationFor(active, system);
    }
}

void commandSignature(int nrhs, const mxArray* prhs[], mxArray* plhs[]) {
    needArguments(nrhs, 1, "signature", "MD5_HEX");
    plhs[0] = bytesRow(pulseq::signatureSection(asciiText(prhs[1], "MD5_HEX")));
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1) {
        fail(kErrorNargs, "sarvik_pulseq needs a command first: 'system', 'read', 'write_pulse', 'write_kt', "
                          "'blip', 'timing' or 'signature'.");
    }
    const std::string command = asciiText(prhs[0], "The command");
    // The output count is settled before dispatch, so a command cannot compute a result and then
    // lack a place for it. An unknown command gets a limit of 1 here, so with two outputs
    // requested it is refused for the count rather than for its name.
    const int most = command == "read" ? 3 : (command == "timing" ? 2 : 1);
    if (nlhs > most) {
        fail(kErrorNargs, "sarvik_pulseq('" + command + "', ...) returns at most " + std::to_string(most) +
                              (most == 1 ? " output." : " outputs."));
    }
    if (command == "system") {
        commandSystem(nrhs, prhs, plhs);
    } else if (command == "read") {
        commandRead(nlhs, nrhs, prhs, plhs);
    } else if (command == "write_pulse") {
        commandWritePulse(nrhs, prhs, plhs);
    } else if (command == "write_kt") {
        commandWriteKt(nrhs, prhs, plhs);
    } else if (command == "blip") {
        commandBlip(nrhs, prhs, plhs);
    } else if (command == "timing") {
        commandTiming(nlhs, nrhs, prhs, plhs);
    } else if (command == "signature") {
        commandSignature(nrhs, prhs, plhs);
    } else {
        fail(kErrorBadInput, "Unknown command '" + command + "'; the commands are 'system', 'read', 'write_pulse', "
                             "'write_kt', 'blip', 'timing' and 'signature'.");
    }
}

// The error of a failed call, held in this frame until the host raises it.
struct RaisedError {
    // Borrowed, not copied: it is read after the exception is gone, so it must point to storage
    // that outlives the call, such as the kError constants.
    const char* identifier = nullptr;
    // A plain array instead of a std::string, because the host's error call may skip destructors
    // and a string's heap memory would then leak.
    char text[4096] = {};
};

void keep(RaisedError& raised, const char* identifier, const char* message) {
    raised.identifier = identifier;
    // The message is passed as data, so a percent sign in it is harmless to the formatting. A text
    // longer than 4095 characters is cut and still terminated.
    std::snprintf(raised.text, sizeof raised.text, "%s", message);
}

// True when the call failed; `raised` then holds what to raise.
bool runCaught(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], RaisedError& raised) {
    // Unwinding out of run destroys the strings, vectors and sequences of the call before any
    // handler's result is returned. bad_alloc has to be caught ahead of std::exception, its base
    // class, or it would lose its own identifier.
    try {
        run(nlhs, plhs, nrhs, prhs);
        return false;
    } catch (const GatewayFailure& failure) {
        keep(raised, failure.identifier, failure.message.c_str());
    } catch (const std::bad_alloc&) {
        keep(raised, kErrorTooLarge, "The call needs more memory than the machine can give.");
    } catch (const std::exception& error) {
        keep(raised, kErrorBadInput, error.what());
    } catch (...) {
        keep(raised, kErrorBadInput, "The call failed for an unknown reason.");
    }
    return true;
}

}  // namespace

// No exception may cross this C interface into the host, so everything that can throw happens
// inside runCaught. Only raised is alive when the error is raised, and it has no destructor that
// needs to run.
extern "C" SARVIK_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    RaisedError raised;
    if (runCaught(nlhs, plhs, nrhs, prhs, raised)) {
        mexErrMsgIdAndTxt(raised.identifier, "%s", raised.text);
    }
}
