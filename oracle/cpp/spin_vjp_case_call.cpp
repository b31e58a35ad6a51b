/*
 * Extends a case's forward call to a reverse-pass call and finds, for each gradient field, the
 * input whose size it shares. gradientFieldsOf counts positions by the rules standinCallOf builds
 * the list with, so the two must change together.
 */
#include "spin_vjp_case_call.h"

#include <stdexcept>

std::vector<mxArray*> standinVjpCallOf(const SpinVjpCase& c) {
    if (c.samples() < 1) {
        throw std::invalid_argument("reverse-pass case " + c.name() + " has no samples: it is no sarvik_spins call");
    }
    std::vector<mxArray*> in = standinCallOf(c.call);
    in.insert(in.end(), {standin::makeText(sarvik::spinInputRow(sarvik::SpinInput::Cotangent).matlabName),
                         standinArrayOf(c.cotangent)});
    return in;
}

std::vector<GradientField> gradientFieldsOf(const SpinVjpCase& c) {
    // The positions follow standinCallOf: the required inputs, then each
    // option's name and value.
    std::vector<GradientField> fields;
    std::size_t next = 0;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        if (!row.required) {
            // An absent option takes no position, a given one takes two, and input is that of its
            // value.
            if (!c.call.inputs[i].present) {
                continue;
            }
            ++next;  // the option's name
        }
        fields.push_back({row.matlabName, &c.gradientOf(row.input), next++});
    }
    return fields;
}
