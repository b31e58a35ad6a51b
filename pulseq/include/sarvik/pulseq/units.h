#ifndef SARVIK_PULSEQ_UNITS_H
#define SARVIK_PULSEQ_UNITS_H

// The one place where Pulseq's units meet sarvik's.
//
// sarvik integrates dM/dt = M x B with B in rad/s (the gyromagnetic ratio
// already applied) and gradients in rad/s/m; times in seconds. A Pulseq file
// holds RF amplitudes in Hz (gamma*B1/2pi), gradients in Hz/m, phases of
// shapes as phase/2pi, offsets in Hz and rad, and most times in us.
//
// Sign and phase: the complex RF of a Pulseq event at time t is
//   rf(t) = amplitude * magnitude(t) * exp(i*(2pi*phase(t) + phase_offset + 2pi*freq_offset*t_rf)),
// t_rf measured from the start of the RF event's shape (after its delay), as
// pypulseq 1.5.0 evaluates it; with RF_SHIMS, channel c's RF is rf(t) *
// magn_c * exp(i*phase_c). sarvik's fields are that complex number times 2pi,
// with no change of sign: b1x + i*b1y = 2pi * rf(t), gradient = 2pi * g.
// So a positive real RF turns M from +z towards +y (z x x = y), in the same
// sense as the physical Bloch equation dM/dt = gamma M x B for gamma > 0.

namespace sarvik::pulseq {

inline constexpr double kTwoPi = 6.283185307179586476925286766559;

// Hz -> rad/s (RF amplitude, frequency offsets) and Hz/m -> rad/s/m (gradients).
constexpr double radPerSecondFromHz(double hz) { return hz * kTwoPi; }
constexpr double hzFromRadPerSecond(double radPerSecond) { return radPerSecond / kTwoPi; }
// A Pulseq phase shape's value (phase / 2pi) -> rad, and back.
constexpr double radiansFromPhaseShape(double cycles) { return cycles * kTwoPi; }
constexpr double phaseShapeFromRadians(double radians) { return radians / kTwoPi; }
// Physical amplitudes (T, T/m, T/m/s) -> Hz-based ones with gamma in Hz/T.
constexpr double hzFromTesla(double tesla, double gammaHzPerTesla) { return tesla * gammaHzPerTesla; }
// Times: us in the file, s in the API.
constexpr double secondsFromMicroseconds(double us) { return us * 1e-6; }
constexpr double microsecondsFromSeconds(double s) { return s * 1e6; }

// The proton's gyromagnetic ratio / 2pi, Hz/T (CODATA 2018).
inline constexpr double kProtonGammaHzPerTesla = 42.577478518e6;

}  // namespace sarvik::pulseq

#endif
