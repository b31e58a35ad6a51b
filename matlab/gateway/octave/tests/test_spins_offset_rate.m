function test_spins_offset_rate()
  % sarvik_spins with 'OffsetRate' in the real host, against an independent
  % construction: spin k's rate R(k) adds R(k)*t(i) to its off-resonance in
  % sample i (t(i) = (i - 1/2)*Tp/N, the sample's middle), which is the
  % field of a gradient waveform G(i) = t(i) at position P(k) = R(k), formed
  % in the same operations. So M and every field of D but Tp's and the
  % rate's own are that call's bit for bit; the rate's gradient is the
  % position's, and Tp's gains the gradient waveform's along
  % dt(i)/dTp = (i - 1/2)/N, both up to rounding. A rate of zeros gives the bits
  % of the call without one; a malformed rate is refused by name.
  n = 41;
  Tp = 2e-3;
  K = 9;
  s = (1:n)';
  X = 500 * sin(0.3 * s) + 200;
  Y = 300 * cos(0.2 * s);
  offset = linspace(-400, 500, K)';
  t1 = 0.6 + (0:K-1)' / K;
  t2 = 0.04 + 0.03 * (0:K-1)' / K;
  mo = [0.1 * (0:K-1)' / K, -0.2 * ones(K, 1), 1 - 0.3 * (0:K-1)' / K];
  W = [0.5 - 0.03 * (0:K-1)', -0.25 * ones(K, 1), 0.75 * ones(K, 1)];
  R = 2e5 * linspace(-1, 1.3, K)';
  t = (s - 0.5) * (Tp / n);
  close = @(a, b) all(abs(a(:) - b(:)) <= 1e-11 * max(abs(b(:))) + 1e-13);

  [M, D] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'OffsetRate', R, 'Adjoint', W);
  [Mg, Dg] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Gradient', t, 'Position', R, 'Adjoint', W);
  check(all(same_bits(M, Mg)), 'M differs from the gradient construction by %g', max(abs(M(:) - Mg(:))));
  M0 = sarvik_spins(X, Y, Tp, offset, t1, t2, mo);
  check(max(abs(M(:) - M0(:))) > 1e-3, 'the rate changed M by %g only', max(abs(M(:) - M0(:))));
  check(isequal(fieldnames(D)', {'B1X', 'B1Y', 'Tp', 'OFFSET', 'T1', 'T2', 'MO', 'OffsetRate'}), ...
        'D has the fields %s', strjoin(fieldnames(D)', ', '));
  for name = {'B1X', 'B1Y', 'OFFSET', 'T1', 'T2', 'MO'}
    check(all(same_bits(D.(name{1}), Dg.(name{1}))), 'D.%s differs from the construction''s', name{1});
  end
  check(isequal(size(D.OffsetRate), [K 1]) && close(D.OffsetRate, Dg.Position), ...
        'D.OffsetRate is not D.Position of the construction');
  through = Dg.Gradient' * ((s - 0.5) / n);
  check(abs(through) > 1e-6 * abs(Dg.Tp), 'the rate''s term of D.Tp is too small to see');
  check(close(D.Tp, Dg.Tp + through), 'D.Tp is %.17g, the construction''s with dt/dTp %.17g', D.Tp, Dg.Tp + through);

  % One rate for every spin: its gradient is the sum over the spins.
  [~, Donce] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'offsetrate', R(2), 'Adjoint', W, 'Wrt', {'OffsetRate'});
  [~, Dper] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Gradient', t, 'Position', repmat(R(2), K, 1), ...
                           'Adjoint', W, 'Wrt', {'Position'});
  check(isequal(fieldnames(Donce)', {'OffsetRate'}) && isscalar(Donce.OffsetRate) && ...
        close(Donce.OffsetRate, sum(Dper.Position)), 'a scalar rate''s gradient is not the sum over spins');

  [Mz, Dz] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'OffsetRate', zeros(1, K), 'Adjoint', W, ...
                          'Wrt', {'B1X', 'Tp', 'OFFSET'});
  [Mn, Dn] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Adjoint', W, 'Wrt', {'B1X', 'Tp', 'OFFSET'});
  check(all(same_bits(Mz, Mn)), 'a rate of zeros changed M');
  for name = {'B1X', 'Tp', 'OFFSET'}
    check(all(same_bits(Dz.(name{1}), Dn.(name{1}))), 'a rate of zeros changed D.%s', name{1});
  end

  [message, identifier] = call_spins(X, Y, Tp, offset, t1, t2, mo, 'OffsetRate', zeros(K, 2));
  check(strcmp(identifier, 'sarvik:badOption') && strcmp(message, ...
        'OffsetRate must be a real double scalar or vector (one value per spin); it is a 9x2 double array.'), ...
        'K-by-2: %s %s', identifier, message);
  [message, identifier] = call_spins(X, Y, Tp, offset, t1, t2, mo, 'OffsetRate', zeros(K - 1, 1));
  check(strcmp(identifier, 'sarvik:sizeMismatch') && strcmp(message, ...
        'OFFSET has 9 spins but OffsetRate has 8: give one value or one per spin.'), ...
        'K - 1: %s %s', identifier, message);
end
