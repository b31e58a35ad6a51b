function S = sarvik_vops(Q)
%SARVIK_VOPS  Q matrices (e.g. virtual observation points) checked once, for many calls of sarvik_sar.
%   S = SARVIK_VOPS(Q) checks Q as SARVIK_SAR does: a double C-by-C or
%   C-by-C-by-V array, real or complex, finite, each matrix Hermitian and
%   positive semi-definite within 1e-6 and no entry above realmax/C (one
%   eigenvalue problem per matrix, the most costly part of a sarvik_sar
%   call for many matrices). SARVIK_SAR(B1X, B1Y, Tp, TR, S) and
%   SARVIK_SAR(B1X, B1Y, Tp, TR, S, W) then take S in place of Q and skip
%   the check: the same values and gradients, bit for bit.
%
%   S is a 1-by-1 struct with the fields
%     kind      'sarvik_vops', the mark sarvik_sar knows the set by
%     matrices  C-by-C-by-V double, the Hermitian parts (Q + Q')/2
%   A set whose matrices are changed afterwards is no longer checked:
%   make a new one with SARVIK_VOPS instead.
%   (Python: sarvik.ptx.VopSet(q), with q V-by-C-by-C.)
%
%   Errors (identifier: cause), as sarvik_sar's for Q:
%     sarvik:nargs     not one input
%     sarvik:badInput  Q not a double C-by-C(-by-V) array, or not finite
%     sarvik:badQ      a matrix of Q not Hermitian, not positive
%                      semi-definite, or too large
%
%   Example: one VOP set, checked once, in every step of a design
%     C = 8;  Q = zeros(C, C, 721);
%     for k = 1:721
%       A = randn(C);  Q(:, :, k) = 1e-4 * (A * A') / C;   % W/kg/V^2
%     end
%     S = sarvik_vops(Q);
%     B1X = 40 * ones(500, C);  B1Y = zeros(500, C);      % volts
%     for step = 1:10
%       [sar, DX, DY] = sarvik_sar(B1X, B1Y, 2e-3, 20e-3, S, ones(721, 1));
%       B1X = B1X - 1e-3 * DX;
%     end
%
%   See also SARVIK_SAR, SARVIK_POWER, SARVIK_PEAK.
  if nargin ~= 1
    error('sarvik:nargs', 'sarvik_vops takes one input, Q; it was given %d.', nargin);
  end
  if ~isa(Q, 'double') || issparse(Q) || ndims(Q) > 3 || isempty(Q) || size(Q, 1) ~= size(Q, 2)
    error('sarvik:badInput', 'Q must be a double C-by-C or C-by-C-by-V array (real or complex); it is %s.', ...
          ptx_describe(Q));
  end
  ptx_finite('Q', Q);
  S = struct('kind', 'sarvik_vops', 'matrices', ptx_hermitian(Q, 'Q', 'sarvik:badQ', ''));
end
