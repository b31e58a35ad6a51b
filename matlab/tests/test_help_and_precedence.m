function test_help_and_precedence()
  % `help sarvik` shows the help file; calling sarvik runs the module.
  text = evalc('help sarvik');
  check(~isempty(strfind(text, 'M = SARVIK(N, B1X, B1Y, Tp, OFFSET, T1, T2, MO)')), 'help lacks the syntax line');
  for word = {'B1X', 'OFFSET', 'rad/s', 'truncated toward zero', 'Input Tp must be a scalar real.', 'Example'}
    check(~isempty(strfind(text, word{1})), 'help lacks "%s"', word{1});
  end
  % The batch module is named, and the help sends the reader only to what
  % is there.
  check(~isempty(strfind(text, 'SARVIK_SPINS')), 'help sarvik never names SARVIK_SPINS');
  check_see_also(text, 'sarvik', {'sarvik_spins'});
  where = which('sarvik');
  check(numel(where) > 4 && strcmp(where(end - 3:end), '.mex'), 'sarvik resolves to %s, not the module', where);
  n = 100;
  Tp = 1e-3;
  M = sarvik(n, (pi / 2) / Tp * ones(n, 1), zeros(n, 1), Tp, 0, 1.0, 0.1, [0 0 1]);
  check(isequal(size(M), [1 3]) && abs(M(1)) < 1e-12 && abs(M(2) - 0.995) < 0.001 && abs(M(3)) < 0.01, ...
        'the help example gave [%g %g %g]', M);
end
