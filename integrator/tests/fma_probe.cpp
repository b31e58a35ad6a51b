// Code that contracts when contraction is allowed, compiled that way on
// purpose: the FMA check must report the scalar and vector fused forms it
// produces, or the check on the integrator proves nothing.
#if defined(__aarch64__)
#include <arm_neon.h>
using Pair = float64x2_t;
#else
typedef double Pair __attribute__((vector_size(32)));
#endif

double probeScalarMultiplyAdd(double a, double b, double c) { return a * b + c; }
double probeScalarMultiplySubtract(double a, double b, double c) { return c - a * b; }

Pair probeVectorMultiplyAdd(Pair a, Pair b, Pair c) { return a * b + c; }
Pair probeVectorMultiplySubtract(Pair a, Pair b, Pair c) { return c - a * b; }
