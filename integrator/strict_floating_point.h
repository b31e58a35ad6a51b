#ifndef SARVIK_STRICT_FLOATING_POINT_H
#define SARVIK_STRICT_FLOATING_POINT_H

// The floating-point rules of the core, carried by its sources so that they
// hold whatever flags compile them: every operation rounded on its own (no
// fused multiply-add) and nothing reassociated, so every build gives the same
// bits. The builds pass the same rules as flags (-ffp-contract=off
// -fno-fast-math, /fp:precise).
//
// Every source of the core includes this header first, before any other:
// the settings below hold from here to the end of the translation unit, so
// the standard library and intrinsic functions parsed after them follow the
// same rules as the core's own code, and all of it inlines together.

// Fast-math and its parts change results: refused, rather than trusting a
// pragma to undo each of them.
#if defined(__FAST_MATH__)
#error "the Bloch integrators must not be compiled with -ffast-math"
#elif (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__ > 0) || defined(__ASSOCIATIVE_MATH__) || \
    defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__) || defined(_M_FP_FAST)
#error "the Bloch integrators must not be compiled with a part of fast-math (-ffinite-math-only, -fassociative-math, -freciprocal-math, -fno-signed-zeros, /fp:fast)"
#endif

#if defined(_MSC_VER) && !defined(__clang__)
// What /fp:precise sets: precise semantics and no contraction (which
// /fp:contract, and /fp:precise before Visual Studio 2022, allow).
#pragma float_control(precise, on)
#pragma fp_contract(off)
#elif defined(__clang__)
// Clang contracts within an expression by default (-ffp-contract=on); this
// stops it. Clang disregards the pragma under -ffp-contract=fast (its code
// generator then fuses whatever the source says), so that flag must not be
// given: the builds pass -ffp-contract=off.
#pragma clang fp contract(off)
#elif defined(__GNUC__)
// GCC contracts across statements by default and ignores
// #pragma STDC FP_CONTRACT; this gives every function defined after it
// -ffp-contract=off, which a kernel's push_options/target/pop_options keep.
#pragma GCC optimize("fp-contract=off")
#endif

// A product as a value the optimiser cannot see into, so that no later sum
// fuses with it. Clang needs it: under -ffp-contract=fast its code generator
// fuses whatever the pragma says. The empty asm emits no instruction and
// keeps the product in the register it was computed in. Every lane type's
// multiplication goes through it; elsewhere the pragmas suffice.
// (A macro, not a function, so that it takes the instruction set of the
// kernel it is expanded in.)
#if defined(__clang__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(__x86_64__)
#define SARVIK_VECTOR_REGISTER "+v"  // any SSE/AVX register
#else
#define SARVIK_VECTOR_REGISTER "+w"  // any SIMD and floating-point register
#endif
#define SARVIK_ROUNDED_PRODUCT(product)                    \
    __extension__({                                        \
        auto sarvikProduct_ = (product);                   \
        __asm__("" : SARVIK_VECTOR_REGISTER(sarvikProduct_)); \
        sarvikProduct_;                                    \
    })
#else
#define SARVIK_ROUNDED_PRODUCT(product) (product)
#endif

#endif
