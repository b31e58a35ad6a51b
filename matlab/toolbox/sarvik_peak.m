function [pk, DX, DY] = sarvik_peak(B1X, B1Y, varargin)
%SARVIK_PEAK  Each channel's peak amplitude of a parallel-transmit (pTx) pulse, with its gradient.
%   PK = SARVIK_PEAK(B1X, B1Y) returns, for each of the C channels, the
%   largest amplitude over the samples, max over t of
%   abs(B1X(t,c) + 1i*B1Y(t,c)), as a C-by-1 column in the waveforms' unit.
%   [PK, DX, DY] = SARVIK_PEAK(B1X, B1Y, W) also returns the gradients of
%   sum(W .* PK) with respect to B1X and B1Y (N-by-C each): the derivative
%   of the amplitude at the sample where channel c peaks,
%     DX(t,c) = W(c) * B1X(t,c) / PK(c),  DY(t,c) = W(c) * B1Y(t,c) / PK(c),
%   and 0 at every other sample. Where samples tie for the peak the first is
%   taken; a channel whose peak is 0 gets a zero gradient (a subgradient).
%   The gradients are formed from B1X/PK and B1Y/PK, so that tiny and
%   subnormal amplitudes give the same finite gradient as large ones.
%   ___ = SARVIK_PEAK(B1X, B1Y, 'Smooth', P) and SARVIK_PEAK(B1X, B1Y, W,
%   'Smooth', P), P >= 2, return the p-norm instead:
%     PK(c) = (sum over t of abs(B1X(t,c) + 1i*B1Y(t,c))^P)^(1/P),
%   never below the peak and at most N^(1/P) times it, with a gradient
%   spread over the samples near the peak (smoother for optimisers the
%   smaller P).
%
%   Inputs:
%     B1X, B1Y  N-by-C real double, finite: the real and imaginary part of
%               each channel's waveform, N >= 1 samples.
%     W         real double vector of C finite weights (a scalar for C = 1).
%     P         real double scalar, finite, >= 2.
%
%   Errors (identifier: cause), each message naming the input:
%     sarvik:nargs         fewer than two inputs, or DX, DY without W
%     sarvik:badInput      B1X, B1Y or W of the wrong class or shape, or
%                          not finite
%     sarvik:sizeMismatch  B1Y not the size of B1X, W not of C values
%     sarvik:badOption     an option other than Smooth, or P not a finite
%                          real scalar >= 2
%
%   Example: each channel's peak and a smooth bound on it
%     n = 1000;  t = ((1:n)' - 0.5) / n;
%     B1X = 50 * sin(pi * t) * [1 0.5];  B1Y = 20 * cos(pi * t) * [1 -1];   % volts
%     [PK, DX, DY] = sarvik_peak(B1X, B1Y, [1 1]);   % [50; 25] at sample 500 (tied with 501)
%     bound = sarvik_peak(B1X, B1Y, 'Smooth', 40);    % about 1.13 and 1.14 times PK
%
%   See also SARVIK_SAR, SARVIK_POWER.
  if nargin < 2
    error('sarvik:nargs', 'sarvik_peak needs B1X and B1Y (and W for the gradients); it was given %d inputs.', nargin);
  end
  options = varargin;
  weighted = ~isempty(options) && ~ischar(options{1});
  if weighted
    W = options{1};
    options(1) = [];
  end
  if nargout > 1 && ~weighted
    error('sarvik:nargs', 'sarvik_peak returns DX and DY with the weights W only: give W as the third input.');
  end
  p = smooth_option(options);
  b = ptx_waveforms(B1X, B1Y);
  C = size(b, 2);
  if weighted
    w = ptx_weights(W, C, 'channel').';
  end
  magnitude = hypot(B1X, B1Y);
  [top, first] = max(magnitude, [], 1);
  % Scaled by the peak, so that no power over- or underflows.
  safe = top;
  safe(top == 0) = 1;
  if isempty(p)
    pk = top.';
  else
    ratio = magnitude ./ safe;
    total = sum(ratio .^ p, 1);
    pk = (top .* total .^ (1 / p)).';
  end
  if ~weighted
    return;
  end
  if isempty(p)
    live = find(top > 0);
    at = sub2ind(size(b), first(live), live);
    factor = zeros(size(b));
    factor(at) = w(live);
  else
    % d/dB1X of (sum of a^P)^(1/P) is (a/peak)^(P-2) * total^(1/P - 1) * B1X / peak.
    total(top == 0) = 1;
    factor = (w .* total .^ (1 / p - 1)) .* ratio .^ (p - 2);
    factor(:, top == 0) = 0;
  end
  % Times B1X / peak, of size at most 1: tiny and subnormal amplitudes give
  % the same finite gradient as large ones.
  DX = factor .* (B1X ./ safe);
  DY = factor .* (B1Y ./ safe);
end

function p = smooth_option(options)
  % P of the option 'Smooth', P (empty without it).
  p = [];
  if isempty(options)
    return;
  end
  if numel(options) ~= 2 || ~ischar(options{1}) || ~strcmpi(options{1}, 'Smooth')
    if ischar(options{1}) && ~strcmpi(options{1}, 'Smooth')
      error('sarvik:badOption', 'Unknown option ''%s''; the option is Smooth.', options{1});
    end
    error('sarvik:badOption', 'sarvik_peak takes W and then the option ''Smooth'', P only.');
  end
  p = options{2};
  if ~isa(p, 'double') || issparse(p) || ~isreal(p) || ~isscalar(p) || ~isfinite(p) || p < 2
    error('sarvik:badOption', 'Smooth must be a finite real double scalar P >= 2 (the exponent of the p-norm); it is %s.', ...
          describe_p(p));
  end
end

function text = describe_p(p)
  if isa(p, 'double') && isreal(p) && isscalar(p)
    text = num2str(p);
  else
    text = ptx_describe(p);
  end
end
