function [W, A] = sarvik_kt_unpack(x, layout)
%SARVIK_KT_UNPACK  The amplitudes and blip areas of a kT-points parameter vector.
%   [W, A] = SARVIK_KT_UNPACK(X, LAYOUT) returns the J-by-C complex
%   sub-pulse amplitudes W and the (J-1)-by-3 blip areas A (rad/m) of the
%   parameter vector X of LAYOUT (SARVIK_KT_LAYOUT), the inverse of
%   SARVIK_KT_PACK, as Python's sarvik.design.KTPoints.unpack.
%
%   Example:
%     layout = sarvik_kt_layout(2, 3, 20, 10, 5e-6);
%     [W, A] = sarvik_kt_unpack((1:18)', layout);   % W(1,1) = 1 + 7i, A(1,1) = 130
%
%   See also SARVIK_KT_PACK, SARVIK_KT_LAYOUT.
  if nargin ~= 2
    error('sarvik:nargs', 'sarvik_kt_unpack needs X and LAYOUT.');
  end
  if ~(isstruct(layout) && isscalar(layout) && all(isfield(layout, {'C', 'J', 'N', 'size', 'rf', 'blip', 'shape'})))
    error('sarvik:badInput', 'LAYOUT must be a layout from sarvik_kt_layout.');
  end
  if ~(isa(x, 'double') && isreal(x) && ~issparse(x) && isvector(x) && numel(x) == layout.size && all(isfinite(x)))
    error('sarvik:badInput', 'X must be a finite real double vector of %d parameters (2*J*C + 3*(J-1)).', layout.size);
  end
  n = layout.J * layout.C;
  x = x(:);
  W = reshape(complex(x(1:n), x(n + 1:2 * n)), layout.J, layout.C);
  A = layout.area_unit * reshape(x(2 * n + 1:end), layout.J - 1, 3);
end
