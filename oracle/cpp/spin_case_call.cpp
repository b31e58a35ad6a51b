#include "spin_case_call.h"

mxArray* standinArrayOf(const SpinArray& a) {
    standin::ArraySpec spec;
    spec.rows = static_cast<std::size_t>(a.dims[0]);
    spec.cols = static_cast<std::size_t>(a.dims[1]);
    spec.higher = {static_cast<std::size_t>(a.dims[2])};
    spec.real = a.values;
    return standin::makeArray(spec);
}

std::vector<mxArray*> standinCallOf(const SpinCase& c) {
    // The table's inputs in its order: the required ones, then each option
    // the case gives as its name and value.
    std::vector<mxArray*> in;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        if (row.shape == sarvik::InputShape::Scalar) {  // Tp, a number of the case's own
            in.push_back(standin::makeScalar(c.tp));
            continue;
        }
        const SpinArray& a = c.inputs[i];
        if (!row.required) {
            if (!a.present) {
                continue;
            }
            in.push_back(standin::makeText(row.matlabName));
        }
        in.push_back(standinArrayOf(a));
    }
    if (c.timeResolved) {
        in.insert(in.end(), {standin::makeText("TimeResolved"), standin::makeScalar(1.0, standin::ArrayClass::Logical)});
    }
    return in;
}
