%SARVIK  Effect of a sampled RF pulse on one magnetization vector (Bloch equations).
%   M = SARVIK(N, B1X, B1Y, Tp, OFFSET, T1, T2, MO) integrates the Bloch
%   equations in the rotating frame through a pulse of N samples and returns
%   the magnetization reached at its end as a 1x3 row [Mx My Mz].
%
%   Inputs (all times in one unit, e.g. seconds; all fields in radians per
%   that unit, e.g. rad/s: a field in Hz times 2*pi, or in tesla times the
%   gyromagnetic ratio in rad/s/T):
%     N       number of samples: a scalar of any numeric, logical or char
%             class; its value is truncated toward zero.
%     B1X     N-by-1 double column: x component of the RF field per sample.
%     B1Y     N-by-1 double column: y component of the RF field per sample.
%     Tp      real double scalar: pulse duration. Sample i is applied,
%             unchanged, from (i-1)*Tp/N to i*Tp/N.
%     OFFSET  real double scalar: off-resonance (z component of the field).
%     T1, T2  real double scalars: relaxation times. Inf means no
%             relaxation; 0 gives a non-finite result.
%     MO      1-by-3 double row: starting magnetization [Mx My Mz], as a
%             fraction of the equilibrium [0 0 1].
%   Complex B1X, B1Y or MO contribute their real parts only.
%
%   Output:
%     M       1-by-3 double row: the magnetization at the end of the pulse.
%
%   The equation is dM/dt = M x B - [Mx/T2, My/T2, 0] + [0, 0, (1 - Mz)/T1]
%   with B = [B1X(i), B1Y(i), OFFSET]: a positive x field turns +z towards +y,
%   a positive y field turns +z towards -x, a positive OFFSET turns +x
%   towards -y. Each sample is one fixed fourth-order Runge-Kutta-Fehlberg
%   step; the error falls as (Tp/N)^4 and |M| is never renormalised.
%   Every result that is not NaN is identical bit for bit on every
%   platform; a NaN result is NaN, its sign and payload unspecified.
%
%   Errors (the call stops at the first):
%     Eight inputs required.                 One output required.
%     Input N must be a scalar.
%     B1X must be a column vector of length N.   (B1Y likewise)
%     Input B1X must be a full double array.     (B1Y, MO likewise)
%     Input Tp must be a scalar real.            (OFFSET, T1, T2 likewise)
%     MO must be an 1x3 vector.
%   A shape error first prints the offending size, e.g. "Input B1X is a 1x4 matrix."
%
%   Many spins through one pulse in one call (off-resonance profiles,
%   slices under a gradient, B1 maps, time courses, and the gradients of a
%   loss for pulse design): SARVIK_SPINS, the same scheme bit for bit.
%
%   Example: a 90-degree hard pulse of 1 ms on resonance
%     n = 100;  Tp = 1e-3;
%     b1 = (pi/2) / Tp * ones(n, 1);           % rad/s
%     M = sarvik(n, b1, zeros(n, 1), Tp, 0, 1.0, 0.1, [0 0 1])
%     % M is close to [0 0.995 0]: tipped onto +y, 0.5% lost to T2
%
%   See also SARVIK_SPINS.

% This file holds the help text only: the compiled module beside it
% (sarvik.mexw64, .mexa64, .mexmaca64, .mexmaci64 or Octave's .mex) takes
% precedence over it when sarvik is called.
error('sarvik:notBuilt', 'The sarvik module is not built for this platform: run build_sarvik first.');
