#ifndef SARVIK_BLOCH_TYPES_H
#define SARVIK_BLOCH_TYPES_H

#include <cstddef>
#include <type_traits>

// Magnetization as a fraction of equilibrium (0, 0, 1). The record is laid
// directly over the data of a 1x3 MATLAB double row, so it must be exactly
// three contiguous doubles with no padding.
struct Magnetization {
    double x;
    double y;
    double z;
};

static_assert(std::is_standard_layout<Magnetization>::value,
              "Magnetization is overlaid on raw double data");
static_assert(std::is_trivially_copyable<Magnetization>::value,
              "Magnetization is overlaid on raw double data");
static_assert(sizeof(Magnetization) == 3 * sizeof(double),
              "Magnetization must have no padding");
static_assert(alignof(Magnetization) == alignof(double),
              "Magnetization must align like a double array");
static_assert(offsetof(Magnetization, x) == 0 &&
                  offsetof(Magnetization, y) == sizeof(double) &&
                  offsetof(Magnetization, z) == 2 * sizeof(double),
              "Magnetization components must be x, y, z in order");

// Relaxation rates: r1 = 1/T1 (longitudinal), r2 = 1/T2 (transverse).
struct RelaxRates {
    double r1;
    double r2;
};

#endif
