%SARVIK_SPINS  Many spins through one sampled RF pulse (Bloch equations): profiles, gradients, time courses.
%   M = SARVIK_SPINS(B1X, B1Y, Tp, OFFSET, T1, T2, MO) runs K spins through
%   a pulse of N samples and returns their magnetization at its end as a
%   K-by-3 matrix, row k = [Mx My Mz] of spin k.
%   M = SARVIK_SPINS(___, Name, Value, ...) adds options.
%   [M, D] = SARVIK_SPINS(___, 'Adjoint', W) also returns D, the gradients
%   of the loss sum(sum(W .* M)) with respect to every input (see Gradients
%   below).
%
%   Inputs (all times in one unit, e.g. seconds; all fields in radians per
%   that unit, e.g. rad/s: a field in Hz times 2*pi, or in tesla times the
%   gyromagnetic ratio in rad/s/T):
%     B1X, B1Y  N-by-1 real double columns, N >= 1: the pulse's x and y
%               field per sample. With 'Transmit', N-by-C: column c is
%               transmit channel c's x and y (real and imaginary) field.
%     Tp        real double scalar: pulse duration. Sample i is applied,
%               unchanged, from (i-1)*Tp/N to i*Tp/N.
%     OFFSET    real double scalar or vector of K values (row or column):
%               off-resonance of each spin (z component of the field).
%     T1, T2    real double scalars or K-vectors: relaxation times. Inf
%               means no relaxation.
%     MO        1-by-3 or K-by-3 real double: start vectors [Mx My Mz], as
%               fractions of the equilibrium [0 0 1].
%   K is the common number of spins of OFFSET, T1, T2, the rows of MO,
%   B1Scale, the rows of Position and of Transmit, and OffsetRate; an input that gives one spin is used
%   for every spin (it broadcasts).
%
%   Options (names in any case):
%     'B1Scale'       scalar or K-vector: spin k sees B1X*s(k) and B1Y*s(k)
%                     (B1 maps, B1 robustness). Default: no scaling.
%     'Gradient'      N-by-D real double, D = 1, 2 or 3: gradient waveform,
%                     rad per unit time per unit length.
%     'Position'      K-by-D (or 1-by-D) real double: spin positions, in
%                     that length unit. Gradient and Position go together:
%                     spin k's z field in sample i is
%                     OFFSET(k) + ((G(i,1)*P(k,1) + G(i,2)*P(k,2)) + G(i,3)*P(k,3)).
%     'Transmit'      K-by-C (or 1-by-C) double, complex or real: each spin's
%                     transmit sensitivity to each of C channels (B1+ maps),
%                     C = 1 to 64. Spin k's field in sample i is, in this
%                     order and grouping (S = Transmit):
%                       bx = real(S(k,1))*B1X(i,1) - imag(S(k,1))*B1Y(i,1)
%                       by = imag(S(k,1))*B1X(i,1) + real(S(k,1))*B1Y(i,1)
%                       for c = 2..C: bx = bx + (real(S(k,c))*B1X(i,c) - imag(S(k,c))*B1Y(i,c))
%                                     by = by + (imag(S(k,c))*B1X(i,c) + real(S(k,c))*B1Y(i,c))
%                     then B1Scale multiplies bx and by. Default: one channel.
%     'OffsetRate'    scalar or K-vector: drift of each spin's off-resonance,
%                     rad/s^2: OFFSET(k) in sample i becomes
%                     OFFSET(k) + R(k)*t(i) (R = OffsetRate), t(i) the time of
%                     the sample's middle from the pulse's start,
%                     (i - 1/2)*Tp/N, held over the sample like the other
%                     fields; Gradient's term is added to it as above.
%                     D.Tp includes the rate's term. Default: no drift.
%     'TimeResolved'  logical scalar (or 0/1), default false: return the
%                     vector after every sample, N-by-3-by-K with
%                     M(i,:,k) spin k after sample i (N-by-3 for K = 1,
%                     ready for plot).
%     'Threads'       positive whole number up to 1024: most threads to use.
%                     Default: the number of hardware threads. Results do
%                     not depend on it.
%     'Substeps'      whole number m from 1 to 1000: m equal steps per
%                     sample, the sample's field held over them. Default 1.
%                     M (and D) are bit for bit the call with every row of
%                     B1X, B1Y and Gradient repeated m times and the same
%                     Tp (TimeResolved: the vector after each whole
%                     sample); D's B1X, B1Y and Gradient hold each sample's
%                     sum over its m steps. For pulses that turn spins by
%                     more than some 0.1 rad per sample (strong gradient
%                     blips), e.g. 'Substeps', 4: see docs/accuracy.md.
%     'Adjoint'       K-by-3 or 1-by-3 (the same for every spin) real double
%                     W: with a second output D, the gradients of
%                     sum(sum(W .* M)). Not with TimeResolved.
%     'Wrt'           with 'Adjoint': a cell array of the names of the inputs
%                     whose gradients D holds, e.g. {'B1X', 'B1Y', 'Gradient'}
%                     (names in any case; one name may be a char row alone;
%                     {} for none: M alone, by the forward pass). The others
%                     are not computed. Default: every gradient.
%
%   Each spin follows the scheme of SARVIK exactly: without B1Scale and
%   Gradient, row k of M is bit for bit
%   sarvik(N, B1X, B1Y, Tp, OFFSET(k), T1(k), T2(k), MO(k,:)).
%   Results are identical bit for bit on every platform and thread count.
%
%   Gradients (for pulse design): for a loss f(M) of the final vectors,
%   pass W = df/dM (row k the derivatives of f by M(k,1), M(k,2), M(k,3));
%   by the chain rule D then holds the derivatives of f by every input. D
%   is a 1-by-1 struct with the fields B1X, B1Y, Tp, OFFSET, T1, T2 and MO,
%   then B1Scale, Gradient, Position, Transmit and OffsetRate when they are given, each
%   the size of its input: D.B1X(i) is df/dB1X(i) (D.B1X(i,c) with
%   channels). D.Transmit is complex: df/dreal(S) + 1i*df/dimag(S) (Octave
%   stores every complex array whose imaginary parts are all exactly zero
%   as real, and a MEX file cannot keep it from doing so: there
%   iscomplex(D.Transmit) is false when every df/dimag(S) is 0, the values
%   still right; complex(D.Transmit) gives the complex array back). An input given once for every
%   spin (a scalar OFFSET, T1, T2, B1Scale or OffsetRate, a 1-by-3 MO, a 1-by-D
%   Position) gets the sum over the spins. D holds the gradients of the
%   discrete scheme itself, bit for bit the same on every platform and
%   thread count. M is the same as without 'Adjoint'; with one output,
%   'Adjoint' returns M only. With 'Wrt', D holds the fields it names alone,
%   in the order above, each the same bits as without 'Wrt'; the others are
%   not computed. The saving is in the sums over spins: leaving out B1X,
%   B1Y and Gradient saves about a quarter of the call, the per-spin ones
%   next to nothing (docs/performance.md).
%   Cost: the call with 'Adjoint' takes about 2.8 to 3.3 times as long as
%   the forward call, depending on the CPU's divider (4096 spins x 1000
%   samples under a 1-D gradient: 90.9 against 32.5 ms on one thread, 2.75
%   times through Octave, on a machine that divides 512 bits in two slots;
%   3.0 to 3.3 times where it divides them at full rate, and 2.4 to 2.7
%   there for B1X, B1Y and Gradient alone). A loss that is not linear in M
%   needs M for W first, so one evaluation of a value and its gradient
%   costs about 3.8 to 4.3 forward calls. Its working memory is
%   72 bytes per spin-sample for a block of 32 spins per thread (16 on
%   pulses of more than some 3600 samples).
%
%   Errors (identifier: cause), each message naming the input and what was
%   expected, e.g. "OFFSET has 3 spins but T1 has 2: give one value or one
%   per spin.":
%     sarvik:nargs         fewer than seven inputs, more than two outputs,
%                          or a second output without 'Adjoint'
%     sarvik:badInput      B1X, B1Y, Tp, OFFSET, T1, T2 or MO of the wrong
%                          class (single, integer, logical, char, cell,
%                          struct, sparse, complex) or shape
%     sarvik:badOption     an unknown, repeated or valueless option name, an
%                          option value of the wrong class, shape or range,
%                          Adjoint with TimeResolved, or Wrt naming no input
%                          with a gradient, one twice, one the call does not
%                          give, or given without Adjoint
%     sarvik:sizeMismatch  inputs that disagree on N, K or D (W's rows too)
%     sarvik:tooLarge      an output too large to allocate, or a call that
%                          needs more memory than the machine can give
%
%   Example: slice profile of a 90-degree sinc pulse under a gradient
%     n = 200;  Tp = 2e-3;  t = ((1:n)' - 0.5) / n - 0.5;
%     b1 = sinc(8 * t);  b1 = b1 * (pi/2) / (sum(b1) * Tp / n);   % rad/s
%     G = 2*pi*4000/0.005 * ones(n, 1);            % rad/s/m: 4 kHz over 5 mm
%     z = linspace(-0.01, 0.01, 401)';             % m
%     M = sarvik_spins(b1, zeros(n, 1), Tp, 0, Inf, Inf, [0 0 1], ...
%                      'Gradient', G, 'Position', z);
%     plot(z * 1e3, hypot(M(:, 1), M(:, 2)))       % |Mxy| against z in mm
%     % |Mxy| is close to 1 inside the 5 mm slice and close to 0 outside
%
%   Example: the gradient of a loss, continuing the slice above
%     target = double(abs(z) > 0.0025);            % Mz wanted: 0 in the slice, 1 outside
%     loss = sum((M(:, 3) - target).^2);
%     W = [zeros(401, 2), 2 * (M(:, 3) - target)]; % dloss/dM
%     [M, D] = sarvik_spins(b1, zeros(n, 1), Tp, 0, Inf, Inf, [0 0 1], ...
%                           'Gradient', G, 'Position', z, 'Adjoint', W);
%     % D.B1X is dloss/dB1X (n-by-1), D.Gradient n-by-1, D.Position 401-by-1;
%     % D.OFFSET, D.T1, D.T2 (1-by-1) and D.MO (1-by-3) are sums over the spins
%     b1 = b1 - 1e5 * D.B1X;                       % a small step downhill lowers the loss
%
%   Example: two transmit channels and each spin's sensitivities (pTx)
%     n = 100;  Tp = 1e-3;
%     drive = (pi/2) / Tp * ones(n, 1);            % rad/s: 90 degrees at unit sensitivity
%     B1X = [drive, drive];  B1Y = zeros(n, 2);     % both channels driven alike, N-by-C
%     S = [1 0; 0 1; 0.5 0.5; 0.5i -0.5i];         % K-by-C: spin k's sensitivity to channel c
%     M = sarvik_spins(B1X, B1Y, Tp, 0, Inf, Inf, [0 0 1], 'Transmit', S);
%     % spins 1 to 3 are flipped by 90 degrees to about [0 1 0]; in spin 4
%     % the channels cancel and M(4,:) stays [0 0 1]
%     [M, D] = sarvik_spins(B1X, B1Y, Tp, 0, Inf, Inf, [0 0 1], 'Transmit', S, ...
%                           'Adjoint', [0 0 1]);
%     % D.B1X and D.B1Y are n-by-2; D.Transmit is 4-by-2, d(sum of Mz)/dS
%     % (sarvik_sar, sarvik_power and sarvik_peak give the SAR, power and
%     % peak of B1X, B1Y and their gradients)
%
%   See also SARVIK, SARVIK_SAR, SARVIK_POWER, SARVIK_PEAK.

% This file holds the help text only: the compiled module beside it
% (sarvik_spins.mexw64, .mexa64, .mexmaca64, .mexmaci64 or Octave's .mex)
% takes precedence over it when sarvik_spins is called.
error('sarvik:notBuilt', 'The sarvik_spins module is not built for this platform: run build_sarvik first.');
