function dx = sarvik_kt_chain(DX, DY, DG, layout)
%SARVIK_KT_CHAIN  The gradient by a kT-points pulse's parameters from the gradients by its samples.
%   DX_PARAMETERS = SARVIK_KT_CHAIN(DX, DY, DG, LAYOUT) returns the
%   derivatives by the parameter vector x of LAYOUT (SARVIK_KT_LAYOUT)
%   from the derivatives by every sample: DX, DY (N-by-C, by B1X and B1Y)
%   and DG (N-by-3, by the gradient; [] when there is none, as for
%   SARVIK_SAR and SARVIK_PEAK). Exact: B1X is envelope times real(W) over
%   a sub-pulse's samples and the gradient the blip's shape times its
%   area, so each parameter's derivative is its samples' derivatives
%   weighted by those factors and summed. D.B1X, D.B1Y and D.Gradient of
%   SARVIK_SPINS with 'Adjoint' give the loss's gradient by x. Python's
%   sarvik.design.KTPoints.chain gives the same.
%
%   Example: the gradient of a flip-angle loss by the parameters
%     layout = sarvik_kt_layout(2, 3, 20, 10, 5e-6);
%     S = exp(1i * rand(50, 2));  P = 0.05 * randn(50, 3);
%     x = sarvik_kt_pack(600 * ones(3, 2), zeros(2, 3), layout);
%     [B1X, B1Y, G] = sarvik_kt_waveforms(x, layout);
%     M = sarvik_spins(B1X, B1Y, layout.Tp, 0, 1, 0.05, [0 0 1], 'Transmit', S, 'Gradient', G, 'Position', P);
%     [value, W] = sarvik_flip_loss(M);
%     [~, D] = sarvik_spins(B1X, B1Y, layout.Tp, 0, 1, 0.05, [0 0 1], 'Transmit', S, 'Gradient', G, ...
%                           'Position', P, 'Adjoint', W, 'Wrt', {'B1X', 'B1Y', 'Gradient'});
%     dx = sarvik_kt_chain(D.B1X, D.B1Y, D.Gradient, layout);   % d value / dx
%
%   See also SARVIK_KT_WAVEFORMS, SARVIK_KT_LAYOUT, SARVIK_FLIP_LOSS.
  if nargin ~= 4
    error('sarvik:nargs', 'sarvik_kt_chain needs DX, DY, DG (or []) and LAYOUT.');
  end
  if ~(isstruct(layout) && isscalar(layout) && all(isfield(layout, {'C', 'J', 'N', 'size', 'rf', 'blip', 'shape'})))
    error('sarvik:badInput', 'LAYOUT must be a layout from sarvik_kt_layout.');
  end
  check_samples('DX', DX, layout.N, layout.C);
  check_samples('DY', DY, layout.N, layout.C);
  dW = complex(zeros(layout.J, layout.C));
  for j = 1:layout.J
    rows = layout.rf(j, 1):layout.rf(j, 2);
    dW(j, :) = complex(layout.envelope' * DX(rows, :), layout.envelope' * DY(rows, :));
  end
  dA = zeros(layout.J - 1, 3);
  if ~isempty(DG)
    check_samples('DG', DG, layout.N, 3);
    for j = 1:layout.J - 1
      dA(j, :) = layout.shape' * DG(layout.blip(j, 1):layout.blip(j, 2), :);
    end
  end
  dx = [real(dW(:)); imag(dW(:)); layout.area_unit * dA(:)];
end

function check_samples(name, value, rows, columns)
  if ~(isa(value, 'double') && isreal(value) && ~issparse(value) && isequal(size(value), [rows, columns]))
    error('sarvik:badInput', '%s must be a real %d-by-%d double array (derivatives by every sample).', ...
          name, rows, columns);
  end
end
