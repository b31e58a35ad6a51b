function [value, W, nrmse, flips] = sarvik_flip_loss(M, target, scale)
%SARVIK_FLIP_LOSS  The flip angle's squared NRMSE over spins, with its cotangent for 'Adjoint'.
%   [VALUE, W] = SARVIK_FLIP_LOSS(M, TARGET, SCALE) returns
%     VALUE = SCALE * mean((flip - TARGET).^2) / TARGET^2,
%   flip = atan2(hypot(M(:,1), M(:,2)), M(:,3)), of the K-by-3 final
%   vectors M (SARVIK_SPINS' output), and W = dVALUE/dM (K-by-3), the
%   weights to give SARVIK_SPINS as 'Adjoint' for the gradient by the
%   samples. With rho = hypot(Mx, My) and r2 = rho^2 + Mz^2,
%   dflip/dM = [Mz*Mx/rho, Mz*My/rho, -rho] / r2; a spin on the z axis
%   (rho = 0), where flip has a kink in Mx and My, and a zero vector get a
%   zero W there. TARGET, rad in (0, pi], defaults to pi/2; SCALE, a
%   positive factor, to 1. [VALUE, W, NRMSE, FLIPS] also returns the NRMSE
%   itself, sqrt(mean((flip - TARGET).^2)) / TARGET, and the flip angles
%   (rad, K-by-1). Python's sarvik.design.flip_loss gives the same.
%
%   Errors: sarvik:badInput (M not a real K-by-3 double with K >= 1,
%   TARGET or SCALE out of range).
%
%   Example:
%     [value, W, nrmse] = sarvik_flip_loss([0 1 0; 0 0.6 0.8]);   % 0.1742, 2-by-3, 0.4174
%
%   See also SARVIK_KT_CHAIN, SARVIK_SPINS.
  if nargin < 1
    error('sarvik:nargs', 'sarvik_flip_loss needs M (and optionally TARGET and SCALE).');
  end
  if nargin < 2 || isempty(target)
    target = pi / 2;
  end
  if nargin < 3 || isempty(scale)
    scale = 1;
  end
  if ~(isa(M, 'double') && isreal(M) && ~issparse(M) && ndims(M) == 2 && size(M, 2) == 3 && size(M, 1) >= 1)
    error('sarvik:badInput', 'M must be the real K-by-3 double final vectors of K >= 1 spins.');
  end
  if ~(isa(target, 'double') && isreal(target) && isscalar(target) && target > 0 && target <= pi)
    error('sarvik:badInput', 'TARGET must be a flip angle in (0, pi] rad, a real double scalar.');
  end
  if ~(isa(scale, 'double') && isreal(scale) && isscalar(scale) && isfinite(scale) && scale > 0)
    error('sarvik:badInput', 'SCALE must be a positive finite real double scalar.');
  end
  rho = hypot(M(:, 1), M(:, 2));
  r2 = rho .^ 2 + M(:, 3) .^ 2;
  flips = atan2(rho, M(:, 3));
  miss = flips - target;
  value = scale * mean(miss .^ 2) / target ^ 2;
  nrmse = sqrt(mean(miss .^ 2)) / target;
  if nargout > 1
    slope = scale * 2 * miss / (numel(miss) * target ^ 2);
    transverse = zeros(size(rho));
    along = zeros(size(rho));
    live = rho .* r2 > 0;
    transverse(live) = slope(live) .* M(live, 3) ./ (rho(live) .* r2(live));
    live = r2 > 0;
    along(live) = -slope(live) .* rho(live) ./ r2(live);
    W = [transverse .* M(:, 1), transverse .* M(:, 2), along];
  end
end
