#ifndef SARVIK_INTEGRATE_PULSE_H
#define SARVIK_INTEGRATE_PULSE_H

#include <cstdint>

#include "sarvik/bloch_types.h"

// Advances `initial` through n waveform samples under the rotating-frame
// Bloch equations, one fixed fourth-order Runge-Kutta-Fehlberg step of length
// dt per sample, with effective field (bx[i], by[i], w) held through step i.
// Fields and w are in rad per unit time, dt in that unit, rates in 1/unit.
//
// `result` holds the running state and ends with the final vector; it may be
// the same record as `initial` but must not overlap bx, by or rates. For
// n <= 0 the result is a copy of `initial` and bx, by, dt are not used.
// Checks nothing; non-finite inputs propagate into the result.
void integratePulse(std::int32_t n, double dt, const double* bx, const double* by, double w,
                    const RelaxRates& rates, const Magnetization& initial, Magnetization& result);

#endif
