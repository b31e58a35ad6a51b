function [B1X, B1Y, G] = sarvik_kt_waveforms(x, layout)
%SARVIK_KT_WAVEFORMS  The samples of a kT-points (or spokes) pulse from its parameters.
%   [B1X, B1Y, G] = SARVIK_KT_WAVEFORMS(X, LAYOUT) returns the channels'
%   samples B1X, B1Y (N-by-C: envelope times real(W(j,c)) and imag(W(j,c))
%   over sub-pulse j's RF samples, zero elsewhere) and the gradient G
%   (N-by-3, rad/s/m: each blip's unit-area triangle times its areas, plus
%   LAYOUT.select over each sub-pulse's period) of the parameter vector X
%   of LAYOUT (SARVIK_KT_LAYOUT). Give them to SARVIK_SPINS with
%   'Transmit', S, 'Gradient', G and 'Position', P and Tp = LAYOUT.Tp.
%   Python's sarvik.design.KTPoints.waveforms gives the same samples.
%
%   Example:
%     layout = sarvik_kt_layout(8);
%     x = sarvik_kt_pack(ones(5, 8), 15 * eye(4, 3), layout);
%     [B1X, B1Y, G] = sarvik_kt_waveforms(x, layout);
%     sum(G(layout.blip(1, 1):layout.blip(1, 2), :)) * layout.dt   % [15 0 0] rad/m
%
%   See also SARVIK_KT_LAYOUT, SARVIK_KT_CHAIN, SARVIK_SPINS.
  if nargin ~= 2
    error('sarvik:nargs', 'sarvik_kt_waveforms needs X and LAYOUT.');
  end
  [W, A] = sarvik_kt_unpack(x, layout);
  B1X = zeros(layout.N, layout.C);
  B1Y = zeros(layout.N, layout.C);
  G = zeros(layout.N, 3);
  for j = 1:layout.J
    rows = layout.rf(j, 1):layout.rf(j, 2);
    B1X(rows, :) = layout.envelope * real(W(j, :));
    B1Y(rows, :) = layout.envelope * imag(W(j, :));
  end
  for j = 1:layout.J - 1
    G(layout.blip(j, 1):layout.blip(j, 2), :) = layout.shape * A(j, :);
  end
  if ~isempty(layout.select)
    for j = 1:layout.J
      rows = layout.window(j, 1):layout.window(j, 2);
      if layout.alternate && mod(j, 2) == 0
        G(rows, :) = G(rows, :) - layout.select;
      else
        G(rows, :) = G(rows, :) + layout.select;
      end
    end
  end
end
