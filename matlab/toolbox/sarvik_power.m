function [p, DX, DY] = sarvik_power(B1X, B1Y, Tp, TR, W)
%SARVIK_POWER  Each channel's average power of a parallel-transmit (pTx) pulse, with its gradient.
%   P = SARVIK_POWER(B1X, B1Y, Tp, TR) returns, for each of the C channels,
%   the squared amplitude averaged over the repetition time:
%     P(c) = (dt/TR) * sum over t of abs(B1X(t,c) + 1i*B1Y(t,c))^2,   dt = Tp/N.
%   P is a C-by-1 column in waveform units squared: for waveforms in volts,
%   V^2, and a 50-ohm line carries P(c)/50 watts. It is SARVIK_SAR with
%   Q(:,:,c) the unit matrix of channel c.
%   [P, DX, DY] = SARVIK_POWER(B1X, B1Y, Tp, TR, W) also returns the
%   gradients of sum(W .* P) with respect to B1X and B1Y (N-by-C each):
%     DX(t,c) = 2*(dt/TR) * W(c) * B1X(t,c),  DY(t,c) = 2*(dt/TR) * W(c) * B1Y(t,c).
%
%   Inputs:
%     B1X, B1Y  N-by-C real double, finite: the real and imaginary part of
%               each channel's waveform, N >= 1 samples of Tp/N each.
%     Tp, TR    positive finite real double scalars, in one unit of time:
%               the pulse duration and the repetition time.
%     W         real double vector of C finite weights (a scalar for C = 1).
%
%   Errors (identifier: cause), each message naming the input:
%     sarvik:nargs         fewer than four inputs, or DX, DY without W
%     sarvik:badInput      an input of the wrong class or shape, not
%                          finite, or Tp, TR not positive
%     sarvik:sizeMismatch  B1Y not the size of B1X, W not of C values
%
%   Example: each channel's power and its gradient
%     n = 1000;  t = ((1:n)' - 0.5) / n;
%     B1X = 50 * sin(pi * t) * [1 0.5];  B1Y = 20 * cos(pi * t) * [1 -1];   % volts
%     [P, DX, DY] = sarvik_power(B1X, B1Y, 2e-3, 20e-3, [1 1]);   % [145; 51.25] V^2
%
%   See also SARVIK_SAR, SARVIK_PEAK.
  if nargin < 4
    error('sarvik:nargs', 'sarvik_power needs B1X, B1Y, Tp and TR (and W for the gradients); it was given %d inputs.', nargin);
  end
  if nargout > 1 && nargin < 5
    error('sarvik:nargs', 'sarvik_power returns DX and DY with the weights W only: give W as the fifth input.');
  end
  b = ptx_waveforms(B1X, B1Y);
  [n, C] = size(b);
  scale = ptx_duty(Tp, TR, n);
  p = scale * sum(B1X .* B1X + B1Y .* B1Y, 1).';
  if nargin < 5
    return;
  end
  w = ptx_weights(W, C, 'channel').';
  DX = 2 * scale * (B1X .* w);
  DY = 2 * scale * (B1Y .* w);
end
