function check(condition, varargin)
  % Records a failed check with its message and carries on.
  global SARVIK_FAILURES
  if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    message = sprintf(varargin{:});
    SARVIK_FAILURES{end+1} = message;
    printf('FAILED: %s\n', message);
  end
end
