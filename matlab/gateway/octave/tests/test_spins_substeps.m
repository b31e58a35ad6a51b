function test_spins_substeps()
  % 'Substeps', m in the real host: bit for bit the call with every row of
  % B1X, B1Y and Gradient repeated m times and the same Tp. M, the time
  % course (every m-th of the repeated call's) and every per-spin field of
  % D are the repeated call's bits; a sample's D.B1X, D.B1Y, D.Gradient is
  % the sum of its copies' (for one spin and m = 2 that sum is one
  % correctly rounded addition, so bit for bit; for many spins within a few
  % ulps). With Transmit too, on 1 and 2 threads.
  n = 40;
  Tp = 1e-3;
  t = ((1:n)' - 0.5) / n;
  bx = 2000 * sin(9 * t);
  by = -1500 * cos(5 * t);
  G = [6e4 * cos(13 * t), 3e4 * sin(7 * t)];
  K = 11;
  offset = linspace(-900, 800, K)';
  t1 = 0.5 + (0:K-1)' / K;
  t2 = 0.03 + 0.04 * (0:K-1)' / K;
  mo = [0.05 * (0:K-1)' / K, -0.1 * (0:K-1)' / K, 1 - 0.2 * (0:K-1)' / K];
  P = [linspace(-0.01, 0.01, K)', linspace(0.005, -0.005, K)'];
  W = [0.4 - 0.02 * (0:K-1)', -0.3 * ones(K, 1), 0.6 * ones(K, 1)];
  s = linspace(0.8, 1.2, K)';
  C = 3;
  X = 300 * (1:C) + 2000 * sin(5 * t + (0:C-1));
  Y = -1000 * cos(7 * t + 2 * (0:C-1));
  S = (0.3 + (1:K)' / K * (1:C) / C) .* exp(1i * ((1:K)' + (1:C)));
  rep = @(a, m) a(kron((1:size(a, 1))', ones(m, 1)), :);

  calls = {
    'gradient and scale', 4, {bx, by}, {'B1Scale', s, 'Gradient', G, 'Position', P}, {'Gradient'}
    'transmit', 3, {X, Y}, {'Transmit', S, 'Gradient', G(:, 1), 'Position', P(:, 1)}, {'Gradient'}
  };
  for c = 1:rows(calls)
    [name, m, pulse, opts, repeated] = calls{c, :};
    ropts = opts;
    for j = 1:2:numel(ropts)
      if any(strcmp(ropts{j}, repeated))
        ropts{j + 1} = rep(ropts{j + 1}, m);
      end
    end
    args = {pulse{:}, Tp, offset, t1, t2, mo, opts{:}};
    rargs = {rep(pulse{1}, m), rep(pulse{2}, m), Tp, offset, t1, t2, mo, ropts{:}};
    for threads = 1:2
      what = sprintf('%s, %d threads', name, threads);
      M = sarvik_spins(args{:}, 'Substeps', m, 'Threads', threads);
      Mr = sarvik_spins(rargs{:}, 'Threads', threads);
      check(all(same_bits(M, Mr)), '%s: M is not the repeated call''s', what);
      course = sarvik_spins(args{:}, 'Substeps', m, 'TimeResolved', true, 'Threads', threads);
      rcourse = sarvik_spins(rargs{:}, 'TimeResolved', true, 'Threads', threads);
      check(isequal(size(course), [n 3 K]), '%s: time course size %s', what, mat2str(size(course)));
      check(all(same_bits(course, rcourse(m:m:end, :, :))), '%s: the time course is not every m-th', what);
      [Ma, D] = sarvik_spins(args{:}, 'Substeps', m, 'Adjoint', W, 'Threads', threads);
      [~, Dr] = sarvik_spins(rargs{:}, 'Adjoint', W, 'Threads', threads);
      check(all(same_bits(Ma, Mr)), '%s: the reverse call''s M', what);
      fields = fieldnames(D);
      check(isequal(fields, fieldnames(Dr)), '%s: D''s fields', what);
      for f = 1:numel(fields)
        a = D.(fields{f});
        b = Dr.(fields{f});
        if any(strcmp(fields{f}, {'B1X', 'B1Y', 'Gradient'}))
          copies = reshape(b, m, n, []);
          sum_of_copies = reshape(sum(copies, 1), n, []);
          scale = reshape(sum(abs(copies), 1), n, []);
          check(isequal(size(a), size(sum_of_copies)), '%s: D.%s size', what, fields{f});
          check(all(abs(a(:) - sum_of_copies(:)) <= 1e-14 * scale(:)), '%s: D.%s is not the sum of its copies', ...
                what, fields{f});
        else
          check(all(same_bits(real(a), real(b))) && all(same_bits(imag(a), imag(b))), ...
                '%s: D.%s is not the repeated call''s', what, fields{f});
        end
      end
    end
  end

  % One spin, m = 2: a sample's gradient is the rounded sum of two copies.
  [~, D] = sarvik_spins(bx, by, Tp, 300, 1, 0.1, [0 0 1], 'Gradient', G, 'Position', [0.004 -0.002], ...
                        'Adjoint', [1 -0.5 0.25], 'Substeps', 2);
  [~, Dr] = sarvik_spins(rep(bx, 2), rep(by, 2), Tp, 300, 1, 0.1, [0 0 1], 'Gradient', rep(G, 2), ...
                         'Position', [0.004 -0.002], 'Adjoint', [1 -0.5 0.25]);
  for f = {'B1X', 'B1Y', 'Gradient'}
    b = Dr.(f{1});
    check(all(same_bits(D.(f{1}), b(1:2:end, :) + b(2:2:end, :))), 'one spin: D.%s is not the sum of two copies', f{1});
  end

  % Refusals, with the option's name.
  for bad = {0, 2.5, 1001, NaN, Inf, -1}
    try
      sarvik_spins(bx, by, Tp, 0, 1, 0.1, [0 0 1], 'Substeps', bad{1});
      check(false, 'Substeps %g was taken', bad{1});
    catch err
      check(strcmp(err.identifier, 'sarvik:badOption'), 'Substeps %g: identifier %s', bad{1}, err.identifier);
      check(strcmp(err.message, 'sarvik_spins: Substeps must be a whole number from 1 to 1000.'), ...
            'Substeps %g: %s', bad{1}, ...
            err.message);
    end
  end
  M8 = sarvik_spins(bx, by, Tp, 0, 1, 0.1, [0 0 1], 'substeps', int8(3));
  M3 = sarvik_spins(rep(bx, 3), rep(by, 3), Tp, 0, 1, 0.1, [0 0 1]);
  check(all(same_bits(M8, M3)), 'an int8 Substeps (any case) is not the repeated call');
end
