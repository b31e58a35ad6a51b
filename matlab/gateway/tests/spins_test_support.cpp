#include "spins_test_support.h"

SpinsOutcome callSpins(const std::vector<mxArray*>& inputs, int nlhs) {
    SpinsOutcome outcome;
    // Four null slots whatever nlhs says, so a write beyond the two documented outputs lands
    // inside the array and the check on the third can report it.
    mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
    try {
        mexFunction(nlhs, outputs, static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::MexError& e) {
        outcome.raised = true;
        outcome.identifier = e.identifier;
        outcome.error = e.what();
    }
    outcome.output = outputs[0];
    outcome.gradients = outputs[1];
    EXPECT_EQ(outputs[2], nullptr) << "a third output was written";
    return outcome;
}

namespace {

standin::ArraySpec specOf(standin::ArrayClass cls, const std::vector<std::size_t>& dims) {
    standin::ArraySpec spec;
    spec.cls = cls;
    // at() throws when fewer than two dimensions are given, which also keeps begin() + 2 below
    // valid. {2, 3, 4} gives 2 rows, 3 columns, higher {4} and 24 values.
    spec.rows = dims.at(0);
    spec.cols = dims.at(1);
    spec.higher.assign(dims.begin() + 2, dims.end());
    std::size_t count = 1;
    for (std::size_t d : dims) {
        count *= d;
    }
    spec.real.assign(count, 1.0);
    return spec;
}

}  // namespace

mxArray* doubles(std::vector<std::size_t> dims) {
    standin::ArraySpec spec = specOf(standin::ArrayClass::Double, dims);
    for (std::size_t i = 0; i < spec.real.size(); ++i) {
        spec.real[i] = static_cast<double>(i + 1);
    }
    return standin::makeArray(spec);
}

mxArray* arrayOf(standin::ArrayClass cls, std::vector<std::size_t> dims, bool complex, bool sparse) {
    standin::ArraySpec spec = specOf(cls, dims);
    if (complex) {
        spec.imag.assign(spec.real.size(), 0.5);
    }
    spec.sparse = sparse;
    return standin::makeArray(spec);
}

mxArray* text(const std::string& chars) { return standin::makeText(chars); }

mxArray* logicalScalar(bool value) { return standin::makeScalar(value ? 1.0 : 0.0, standin::ArrayClass::Logical); }

std::vector<mxArray*> validSpinsInputs(std::size_t n, std::size_t k) {
    std::vector<double> bx(n), by(n), offsets(k);
    // With the default n = 4, bx is 300, 600, 900, 1200 and by is 0, -40, -80, -120; k = 3 gives
    // offsets 0, 25, 50.
    for (std::size_t i = 0; i < n; ++i) {
        bx[i] = 300.0 * static_cast<double>(i + 1);
        by[i] = -40.0 * static_cast<double>(i);
    }
    for (std::size_t j = 0; j < k; ++j) {
        offsets[j] = 25.0 * static_cast<double>(j);
    }
    return {standin::makeDouble(n, 1, bx),      standin::makeDouble(n, 1, by), standin::makeScalar(2e-3),
            standin::makeDouble(k, 1, offsets), standin::makeScalar(1.0),      standin::makeScalar(0.1),
            standin::makeDouble(1, 3, {0.0, 0.0, 1.0})};
}

std::vector<long long> dimsOf(const mxArray* a) {
    const mwSize count = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    // Widens each mwSize to long long, so tests can compare with plain signed lists.
    return std::vector<long long>(dims, dims + count);
}
