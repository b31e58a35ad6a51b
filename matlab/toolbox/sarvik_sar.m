function [v, DX, DY] = sarvik_sar(B1X, B1Y, Tp, TR, Q, W)
%SARVIK_SAR  SAR of a parallel-transmit (pTx) pulse under one Q matrix or many (VOPs), with its gradient.
%   V = SARVIK_SAR(B1X, B1Y, Tp, TR, Q) returns, for each of the V matrices
%   of Q, the SAR of the C-channel pulse averaged over the repetition time:
%     V(k) = (dt/TR) * sum over t of b(t)' * Q(:,:,k) * b(t),   dt = Tp/N,
%   with b(t) = (B1X(t,:) + 1i*B1Y(t,:)).' the C channels' complex
%   waveform in sample t. V is a V-by-1 column.
%   [V, DX, DY] = SARVIK_SAR(B1X, B1Y, Tp, TR, Q, W) also returns the
%   gradients of sum(W .* V) with respect to B1X and B1Y (N-by-C each):
%   with Qw = sum over k of W(k)*Q(:,:,k),
%     DX(t,:) = 2*(dt/TR) * real(Qw*b(t)).',  DY(t,:) = 2*(dt/TR) * imag(Qw*b(t)).'
%
%   Inputs:
%     B1X, B1Y  N-by-C real double, finite, N >= 1 samples of C >= 1
%               channels: the real and imaginary part of each channel's
%               waveform, in the unit the channels' Q matrices are given
%               for (e.g. volts at the coil plugs). Sample t lasts Tp/N.
%     Tp, TR    positive finite real double scalars, in one unit of time:
%               the pulse duration and the repetition time.
%     Q         C-by-C (one matrix, e.g. global SAR) or C-by-C-by-V (V
%               matrices, e.g. virtual observation points) real or complex
%               double, each Hermitian and positive semi-definite. Unit:
%               SAR per waveform unit squared. A Q in W/kg/V^2 gives W/kg
%               for waveforms in volts; for waveforms in another unit (a
%               field in rad/s, amplitudes relative to a reference), first
%               convert Q with each channel's calibration a_c (waveform
%               unit to volts): Q(i,j,k)*conj(a_i)*a_j.
%               (Python's sarvik.ptx.sar takes the same matrices V-by-C-by-C.)
%               Or a set S = SARVIK_VOPS(Q), checked once when it was made.
%     W         real double vector of V finite weights (a scalar for V = 1).
%
%   Q is checked per matrix: max(abs(Q - Q')) <= 1e-6 * max(abs(Q)) over
%   its entries (Hermitian), its smallest eigenvalue >= -1e-6 times its
%   largest (positive semi-definite), and no entry above realmax/C (its
%   eigenvalues stay within double's range). Single-precision data pass.
%   The values and gradients use the Hermitian part (Q + Q')/2.
%   Convention: SAR = b' * Q * b with b the column of the channels'
%   complex drive. A Q written for b.' * Q * conj(b) is the transpose of
%   this one, which for a Hermitian Q is conj(Q): Hermitian and positive
%   semi-definite too, so no check can detect it (docs/ptx.md shows how
%   to test a loaded set against a known drive).
%
%   Cost: R = sum over t of b(t)*b(t)' is formed once (N*C^2); each matrix
%   then costs C^2, plus one eigenvalue problem for its check, which
%   dominates: V = 1000, C = 16, N = 10000 take about 85 ms in Octave.
%   Check a set used in many calls once, with SARVIK_VOPS.
%
%   Errors (identifier: cause), each message naming the input, e.g. "Q(:,:,3)
%   is not positive semi-definite: ...":
%     sarvik:nargs         fewer than five inputs, or DX, DY without W
%     sarvik:badInput      an input of the wrong class or shape, not
%                          finite, or Tp, TR not positive
%     sarvik:sizeMismatch  B1Y not the size of B1X, Q not C-by-C(-by-V) for
%                          the C columns of B1X, W not of V values
%     sarvik:badQ          a matrix of Q not Hermitian or not positive
%                          semi-definite within the tolerances above, or
%                          too large
%
%   Example: global SAR of 8 channels and its gradient
%     n = 1000;  C = 8;  t = ((1:n)' - 0.5) / n;
%     B1X = 50 * sin(pi * t) * cos(2*pi*(1:C)/C);   % volts
%     B1Y = 50 * sin(pi * t) * sin(2*pi*(1:C)/C);
%     A = randn(C) + 1i * randn(C);
%     Q = 1e-4 * (A * A') / C;                      % W/kg/V^2
%     [sar, DX, DY] = sarvik_sar(B1X, B1Y, 2e-3, 20e-3, Q, 1);   % W/kg, W/kg/V
%
%   Example: many calls with one VOP set, checked once
%     S = sarvik_vops(cat(3, Q, 2 * Q));
%     for step = 1:3
%       sar = sarvik_sar(B1X * step, B1Y, 2e-3, 20e-3, S);      % 2-by-1
%     end
%
%   See also SARVIK_VOPS, SARVIK_POWER, SARVIK_PEAK, SARVIK_SPINS.
  if nargin < 5
    error('sarvik:nargs', 'sarvik_sar needs B1X, B1Y, Tp, TR and Q (and W for the gradients); it was given %d inputs.', nargin);
  end
  if nargout > 1 && nargin < 6
    error('sarvik:nargs', 'sarvik_sar returns DX and DY with the weights W only: give W as the sixth input.');
  end
  b = ptx_waveforms(B1X, B1Y);
  [n, C] = size(b);
  scale = ptx_duty(Tp, TR, n);
  Qh = hermitian_parts(Q, C);
  count = size(Qh, 3);
  % b' * Q * b = sum over i, j of Q(i,j) * conj(R(i,j)), R(i,j) = sum over t of b_i * conj(b_j).
  R = b.' * conj(b);
  flat = reshape(Qh, C * C, count);
  v = scale * real(flat.' * conj(R(:)));
  if nargin < 6
    return;
  end
  w = ptx_weights(W, count, 'matrix of Q');
  Qw = reshape(flat * w, C, C);
  G = b * Qw.';
  DX = 2 * scale * real(G);
  DY = 2 * scale * imag(G);
end

function Qh = hermitian_parts(Q, C)
  % The checked matrices of Q, each replaced by its Hermitian part, or
  % those of a set from sarvik_vops, checked when it was made.
  if isstruct(Q) && isscalar(Q) && isfield(Q, 'kind') && isequal(Q.kind, 'sarvik_vops') && isfield(Q, 'matrices')
    Qh = Q.matrices;
    if size(Qh, 1) ~= C
      error('sarvik:sizeMismatch', 'Q is a set from sarvik_vops of C = %d channels, but B1X has %d columns.', size(Qh, 1), C);
    end
    return;
  end
  if ~isa(Q, 'double') || issparse(Q) || ndims(Q) > 3 || isempty(Q)
    error('sarvik:badInput', 'Q must be a double C-by-C or C-by-C-by-V array (real or complex) or a set from sarvik_vops; it is %s.', ...
          ptx_describe(Q));
  end
  if size(Q, 1) ~= C || size(Q, 2) ~= C
    error('sarvik:sizeMismatch', 'Q must be C-by-C or C-by-C-by-V with C = %d (the columns of B1X); it is %s.', ...
          C, ptx_describe(Q));
  end
  ptx_finite('Q', Q);
  Qh = ptx_hermitian(Q, 'Q', 'sarvik:badQ', '');
end
