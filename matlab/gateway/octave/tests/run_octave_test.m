function run_octave_test(test, varargin)
  % Runs one test function and exits octave-cli with 0 when every check held.
  global SARVIK_FAILURES
  SARVIK_FAILURES = {};
  status = 1;
  try
    test(varargin{:});
    if isempty(SARVIK_FAILURES)
      printf('%s: all checks passed\n', func2str(test));
      status = 0;
    else
      printf('%s: %d checks failed\n', func2str(test), numel(SARVIK_FAILURES));
    end
  catch err
    printf('%s stopped: %s\n', func2str(test), err.message);
  end
  fflush(stdout);
  exit(status);
end
