function [message, identifier, M] = call_spins(varargin)
  % Calls sarvik_spins with one output; returns the error message without
  % the "sarvik_spins: " prefix Octave adds and its identifier ('' and ''
  % when the call succeeded).
  message = '';
  identifier = '';
  M = [];
  try
    M = sarvik_spins(varargin{:});
  catch err
    message = err.message;
    identifier = err.identifier;
  end
  prefix = 'sarvik_spins: ';
  if strncmp(message, prefix, numel(prefix))
    message = message(numel(prefix) + 1:end);
  end
end
