function test_spins_help()
  % `help sarvik_spins` shows its help file, the module answers the call,
  % and the help's example does what the help says.
  text = evalc('help sarvik_spins');
  check(~isempty(strfind(text, 'M = SARVIK_SPINS(B1X, B1Y, Tp, OFFSET, T1, T2, MO)')), 'help lacks the syntax line');
  for word = {'B1Scale', 'Gradient', 'Position', 'TimeResolved', 'Threads', 'rad/s', 'N-by-3-by-K', ...
              'sarvik:sizeMismatch', 'sarvik:tooLarge', 'Example'}
    check(~isempty(strfind(text, word{1})), 'help lacks "%s"', word{1});
  end
  where = which('sarvik_spins');
  check(numel(where) > 4 && strcmp(where(end - 3:end), '.mex'), 'sarvik_spins resolves to %s, not the module', where);

  % The example: a 90-degree sinc over a 5 mm slice.
  n = 200;  Tp = 2e-3;  t = ((1:n)' - 0.5) / n - 0.5;
  b1 = sinc(8 * t);  b1 = b1 * (pi/2) / (sum(b1) * Tp / n);
  G = 2*pi*4000/0.005 * ones(n, 1);
  z = linspace(-0.01, 0.01, 401)';
  M = sarvik_spins(b1, zeros(n, 1), Tp, 0, Inf, Inf, [0 0 1], 'Gradient', G, 'Position', z);
  mxy = hypot(M(:, 1), M(:, 2));
  check(isequal(size(M), [401 3]), 'the example gave a %s output', mat2str(size(M)));
  inside = abs(z) < 0.0015;
  outside = abs(z) > 0.004;
  check(min(mxy(inside)) > 0.9, 'inside the slice |Mxy| drops to %g', min(mxy(inside)));
  check(max(mxy(outside)) < 0.1, 'outside the slice |Mxy| reaches %g', max(mxy(outside)));
end
