classdef sarvik_spins_forward < handle
%SARVIK_SPINS_FORWARD  One forward pass of SARVIK_SPINS kept for any number of reverse passes.
%   F = SARVIK_SPINS_FORWARD(B1X, B1Y, Tp, OFFSET, T1, T2, MO, Name, Value, ...)
%   runs the spins through the pulse as SARVIK_SPINS does, with the same
%   inputs and options (but 'Adjoint' and 'Wrt', which each reverse pass
%   takes, and 'TimeResolved'), and keeps what reverse passes need: the
%   vector at the start of each segment of the pulse (checkpoints, not the
%   whole trajectory) and copies of the inputs.
%
%   F.M       K-by-3: the final vectors, bit for bit M of SARVIK_SPINS.
%   F.Bytes   the memory F holds, in bytes.
%   D = F.vjp(W) is the struct of gradients of sum(sum(W .* M)), bit for bit
%   D of [M, D] = sarvik_spins(..., 'Adjoint', W) on the same inputs, with
%   no forward pass run again: each call recomputes the kept segments from
%   their checkpoints and goes back through them. W is K-by-3 or 1-by-3,
%   as 'Adjoint''s W. D = F.vjp(W, 'Wrt', NAMES, 'Threads', T) chooses the
%   gradients and the threads, as for SARVIK_SPINS (default: every
%   gradient, the threads F was made with). Call it any number of times,
%   each with its own W.
%
%   Use it when one forward pass serves several gradients (several losses
%   of the same magnetization, or a loss and its parts); for one gradient
%   per forward pass, [M, D] = sarvik_spins(..., 'Adjoint', W) costs the
%   same and holds nothing.
%
%   clear F (or delete(F)) frees what F holds. After the module
%   sarvik_kept_forward is cleared (clear functions, clear all; in MATLAB
%   also clear mex) F holds nothing: F.vjp raises sarvik:staleHandle. A
%   pass that would not fit in memory raises sarvik:tooLarge; the inputs
%   raise the errors of SARVIK_SPINS.
%
%   Example: two losses of one forward pass
%     n = 200; t = ((1:n)' - 0.5) / n;
%     b1x = 2*pi*250 * sin(pi * t); b1y = zeros(n, 1);
%     offsets = linspace(-500, 500, 41)';
%     F = sarvik_spins_forward(b1x, b1y, 1e-3, 2*pi*offsets, Inf, Inf, [0 0 1]);
%     Dz = F.vjp([0 0 1], 'Wrt', {'B1X', 'B1Y'});   % of sum(F.M(:, 3))
%     Dx = F.vjp([1 0 0], 'Wrt', 'B1X');            % of sum(F.M(:, 1))
%     [M, D] = sarvik_spins(b1x, b1y, 1e-3, 2*pi*offsets, Inf, Inf, [0 0 1], ...
%                           'Adjoint', [0 0 1], 'Wrt', {'B1X', 'B1Y'});
%     isequal(F.M, M) && isequal(Dz, D)              % true
%     clear F
%
%   See also SARVIK_SPINS, SARVIK.

  properties (SetAccess = private)
    M = zeros(0, 3);  % the final vectors, K-by-3
    Bytes = 0;        % the memory held, in bytes
    % The kept pass in the module sarvik_kept_forward: [load slot generation].
    Handle = [];
  end

  methods
    function obj = sarvik_spins_forward(varargin)
      [obj.Handle, obj.M, obj.Bytes] = sarvik_kept_forward('forward', varargin{:});
    end

    function D = vjp(obj, varargin)
      %VJP  D = F.vjp(W, 'Wrt', NAMES, 'Threads', T): the gradients of sum(sum(W .* F.M)).
      D = sarvik_kept_forward('reverse', obj.Handle, varargin{:});
    end

    function delete(obj)
      % A handle the module no longer knows (it was cleared) frees nothing.
      if ~isempty(obj.Handle)
        try
          sarvik_kept_forward('free', obj.Handle);
        catch
        end
      end
    end
  end
end
