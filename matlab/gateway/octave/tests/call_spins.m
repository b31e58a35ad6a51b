function [message, identifier, M, D] = call_spins(varargin)
  % Calls sarvik_spins with one output, or with two (M and D) when D is
  % asked for here; returns the error message without the "sarvik_spins: "
  % prefix Octave adds and its identifier ('' and '' when the call
  % succeeded). M and D stay [] when the call fails.
  message = '';
  identifier = '';
  M = [];
  D = [];
  try
    if nargout > 3
      [M, D] = sarvik_spins(varargin{:});
    else
      M = sarvik_spins(varargin{:});
    end
  catch err
    message = err.message;
    identifier = err.identifier;
  end
  prefix = 'sarvik_spins: ';
  if strncmp(message, prefix, numel(prefix))
    message = message(numel(prefix) + 1:end);
  end
end
