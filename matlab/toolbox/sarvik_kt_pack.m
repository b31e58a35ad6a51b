function x = sarvik_kt_pack(W, A, layout)
%SARVIK_KT_PACK  The parameter vector of a kT-points pulse from its amplitudes and blip areas.
%   X = SARVIK_KT_PACK(W, A, LAYOUT) returns x = [real(W(:)); imag(W(:));
%   A(:) / LAYOUT.area_unit] for the J-by-C complex (or real) sub-pulse
%   amplitudes W and the (J-1)-by-3 blip areas A (rad/m) of LAYOUT
%   (SARVIK_KT_LAYOUT): the same vector as Python's
%   sarvik.design.KTPoints.pack.
%
%   Example:
%     layout = sarvik_kt_layout(2, 3, 20, 10, 5e-6);
%     x = sarvik_kt_pack([1 1i; 2 2i; 3 3i], [10 0 0; 0 10 0], layout);   % 18 values
%
%   See also SARVIK_KT_UNPACK, SARVIK_KT_LAYOUT.
  if nargin ~= 3
    error('sarvik:nargs', 'sarvik_kt_pack needs W, A and LAYOUT.');
  end
  if ~(isstruct(layout) && isscalar(layout) && all(isfield(layout, {'C', 'J', 'N', 'size', 'rf', 'blip', 'shape'})))
    error('sarvik:badInput', 'LAYOUT must be a layout from sarvik_kt_layout.');
  end
  if ~(isnumeric(W) && isfloat(W) && ~issparse(W) && isequal(size(W), [layout.J, layout.C]) && all(isfinite(W(:))))
    error('sarvik:badInput', 'W must be a finite %d-by-%d double array (sub-pulses by channels).', layout.J, layout.C);
  end
  if ~(isa(A, 'double') && isreal(A) && ~issparse(A) && isequal(size(A), [layout.J - 1, 3]) && all(isfinite(A(:))))
    if ~(layout.J == 1 && isempty(A))
      error('sarvik:badInput', 'A must be a finite real %d-by-3 double array (the blips'' areas, rad/m).', layout.J - 1);
    end
  end
  W = double(W);
  x = [real(W(:)); imag(W(:)); A(:) / layout.area_unit];
end
