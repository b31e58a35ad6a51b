#include "gateway_test_support.h"

std::vector<mxArray*> validInputs(int n) {
    const auto rows = static_cast<std::size_t>(n);
    std::vector<double> bx(rows), by(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // Different in every sample, so swapped or skipped samples change the result.
        bx[i] = 100.0 * static_cast<double>(i + 1);
        by[i] = -50.0 * static_cast<double>(i);
    }
    return {standin::makeScalar(n),         standin::makeDouble(rows, 1, bx), standin::makeDouble(rows, 1, by),
            standin::makeScalar(2e-3),      standin::makeScalar(40.0),        standin::makeScalar(1.0),
            standin::makeScalar(0.1),       standin::makeDouble(1, 3, {0.0, 0.0, 1.0})};
}

Outcome callModule(const std::vector<mxArray*>& inputs, int nlhs) {
    Outcome outcome;
    mxArray* outputs[2] = {nullptr, nullptr};
    // Discards text left by an earlier call, so that printed holds this call's alone.
    standin::takePrinted();
    try {
        mexFunction(nlhs, outputs, static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::MexError& e) {
        outcome.raised = true;
        outcome.error = e.what();
    }
    outcome.printed = standin::takePrinted();
    outcome.output = outputs[0];
    return outcome;
}

mxArray* column(std::size_t rows, standin::ArrayClass cls, bool sparse) {
    standin::ArraySpec spec;
    spec.cls = cls;
    spec.rows = rows;
    spec.cols = 1;
    spec.real.assign(rows, 1.0);
    spec.sparse = sparse;
    return standin::makeArray(spec);
}
