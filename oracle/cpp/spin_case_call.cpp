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
    std::vector<mxArray*> in = {standinArrayOf(c.bx), standinArrayOf(c.by), standin::makeScalar(c.tp),
                                standinArrayOf(c.offset), standinArrayOf(c.t1), standinArrayOf(c.t2),
                                standinArrayOf(c.mo)};
    if (c.b1Scale.present) {
        in.insert(in.end(), {standin::makeText("B1Scale"), standinArrayOf(c.b1Scale)});
    }
    if (c.gradient.present) {
        in.insert(in.end(), {standin::makeText("Gradient"), standinArrayOf(c.gradient), standin::makeText("Position"),
                             standinArrayOf(c.position)});
    }
    if (c.timeResolved) {
        in.insert(in.end(), {standin::makeText("TimeResolved"), standin::makeScalar(1.0, standin::ArrayClass::Logical)});
    }
    return in;
}
