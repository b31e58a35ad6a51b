function [message, printed, M] = call_sarvik(varargin)
  % Calls the module with one output; returns the error text without the
  % "sarvik: " prefix Octave adds ('' when the call succeeded) and what the
  % module printed before returning or failing.
  message = '';
  M = [];
  printed = evalc('try; M = sarvik(varargin{:}); catch err; message = err.message; end');
  prefix = 'sarvik: ';
  if strncmp(message, prefix, numel(prefix))
    message = message(numel(prefix) + 1:end);
  end
end
