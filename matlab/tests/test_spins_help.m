function test_spins_help()
  % `help sarvik_spins` shows its help file, the module answers the call,
  % and the help's examples do what the help says.
  text = evalc('help sarvik_spins');
  check(~isempty(strfind(text, 'M = SARVIK_SPINS(B1X, B1Y, Tp, OFFSET, T1, T2, MO)')), 'help lacks the syntax line');
  check(~isempty(strfind(text, '[M, D] = SARVIK_SPINS(___, ''Adjoint'', W)')), 'help lacks the gradients'' syntax');
  for word = {'B1Scale', 'Gradient', 'Position', 'TimeResolved', 'Threads', 'Adjoint', 'rad/s', 'N-by-3-by-K', ...
              'sum(sum(W .* M))', 'df/dM', 'sum over the spins', 'sarvik:sizeMismatch', 'sarvik:tooLarge', ...
              'Example'}
    check(~isempty(strfind(text, word{1})), 'help lacks "%s"', word{1});
  end
  % What a gradient costs, against the forward call: the figures measured
  % in docs/performance.md (Gradients: the reverse pass).
  for word = {'2.8 to 3.3 times as long as', 'forward call', '90.9', '32.5 ms', 'about 3.8 to 4.3 forward calls', ...
              '72 bytes per spin-sample'}
    check(~isempty(strfind(text, word{1})), 'help lacks the gradient''s cost "%s"', word{1});
  end
  check_see_also(text, 'sarvik_spins', {'sarvik', 'sarvik_sar', 'sarvik_power', 'sarvik_peak'});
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

  % The gradients' example, continuing it.
  target = double(abs(z) > 0.0025);
  loss = sum((M(:, 3) - target).^2);
  W = [zeros(401, 2), 2 * (M(:, 3) - target)];
  forward = M;
  [M, D] = sarvik_spins(b1, zeros(n, 1), Tp, 0, Inf, Inf, [0 0 1], 'Gradient', G, 'Position', z, 'Adjoint', W);
  check(all(same_bits(M, forward)), 'M with Adjoint differs from M without it');
  names = {'B1X', 'B1Y', 'Tp', 'OFFSET', 'T1', 'T2', 'MO', 'Gradient', 'Position'};
  check(isstruct(D) && isequal(fieldnames(D)', names), 'D has the fields %s', strjoin(fieldnames(D)', ', '));
  sizes = {[n 1], [n 1], [1 1], [1 1], [1 1], [1 1], [1 3], [n 1], [401 1]};
  for f = find(isfield(D, names))
    check(isequal(size(D.(names{f})), sizes{f}), 'D.%s is %s', names{f}, mat2str(size(D.(names{f}))));
  end
  % An input given once gets the sum of what each spin's own copy gets.
  [~, each] = sarvik_spins(b1, zeros(n, 1), Tp, zeros(401, 1), Inf, Inf, repmat([0 0 1], 401, 1), ...
                           'Gradient', G, 'Position', z, 'Adjoint', W);
  for name = {'OFFSET', 'MO'}
    total = sum(each.(name{1}), 1);
    check(isequal(size(total), size(D.(name{1}))) && ...
          all(abs(total - D.(name{1})) <= 1e-12 * sum(abs(each.(name{1})), 1)), ...
          'D.%s is not the sum over the spins: %s against %s', name{1}, mat2str(D.(name{1})), mat2str(total));
  end
  check(all(same_bits(each.B1X, D.B1X)), 'D.B1X depends on how OFFSET and MO are given');
  b1 = b1 - 1e5 * D.B1X;
  M = sarvik_spins(b1, zeros(n, 1), Tp, 0, Inf, Inf, [0 0 1], 'Gradient', G, 'Position', z);
  after = sum((M(:, 3) - target).^2);
  check(after < loss, 'the step against D.B1X raised the loss from %g to %g', loss, after);

  % The Transmit example: two channels, four spins' sensitivities.
  check(~isempty(strfind(text, '''Transmit'', S);')), 'help lacks the Transmit example');
  n = 100;  Tp = 1e-3;
  drive = (pi/2) / Tp * ones(n, 1);
  B1X = [drive, drive];  B1Y = zeros(n, 2);
  S = [1 0; 0 1; 0.5 0.5; 0.5i -0.5i];
  M = sarvik_spins(B1X, B1Y, Tp, 0, Inf, Inf, [0 0 1], 'Transmit', S);
  check(all(all(abs(M(1:3, :) - [0 1 0]) < 1e-3)) && isequal(M(4, :), [0 0 1]), 'the Transmit example gives %s', ...
        mat2str(M, 4));
  [~, D] = sarvik_spins(B1X, B1Y, Tp, 0, Inf, Inf, [0 0 1], 'Transmit', S, 'Adjoint', [0 0 1]);
  check(isequal(size(D.B1X), [n 2]) && isequal(size(D.Transmit), [4 2]), 'the Transmit example''s D');
end
