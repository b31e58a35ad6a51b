#include "spin_vjp_case_call.h"

#include <stdexcept>

std::vector<mxArray*> standinVjpCallOf(const SpinVjpCase& c) {
    if (c.samples() < 1) {
        throw std::invalid_argument("reverse-pass case " + c.name() + " has no samples: it is no sarvik_spins call");
    }
    std::vector<mxArray*> in = standinCallOf(c.call);
    in.insert(in.end(), {standin::makeText("Adjoint"), standinArrayOf(c.cotangent)});
    return in;
}

std::vector<GradientField> gradientFieldsOf(const SpinVjpCase& c) {
    // The positions follow standinCallOf: seven inputs, then each option's
    // name and value.
    std::vector<GradientField> fields = {{"B1X", &c.dbx, 0}, {"B1Y", &c.dby, 1}, {"Tp", &c.dtp, 2},
                                         {"OFFSET", &c.doffset, 3}, {"T1", &c.dt1, 4}, {"T2", &c.dt2, 5},
                                         {"MO", &c.dmo, 6}};
    std::size_t next = 8;
    if (c.call.b1Scale.present) {
        fields.push_back({"B1Scale", &c.db1Scale, next});
        next += 2;
    }
    if (c.call.gradient.present) {
        fields.push_back({"Gradient", &c.dgradient, next});
        fields.push_back({"Position", &c.dposition, next + 2});
    }
    return fields;
}
