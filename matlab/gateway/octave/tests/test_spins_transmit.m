function test_spins_transmit()
  % sarvik_spins with 'Transmit' in the real host, complex arrays read and
  % written by their separate parts. A spin whose sensitivities are 1 (or
  % 1i) on channel j and 0 elsewhere sees exactly channel j's field (or
  % [-B1Y, B1X] of it), so M and its own gradients are those of its
  % one-channel call, bit for bit, and D.Transmit follows by hand from that
  % call's D.B1X and D.B1Y. Any complex sensitivities: the same bits on 1
  % and 2 threads, D's fields complex and shaped like their inputs.
  n = 60;
  Tp = 1e-3;
  t = ((1:n)' - 0.5) / n;
  C = 3;
  X = 300 * (1:C) + 200 * sin(5 * t + (0:C-1));           % never zero
  Y = -500 - 100 * (0:C-1) + 150 * cos(7 * t + 2 * (0:C-1));
  K = 6;
  offset = linspace(-600, 700, K)';
  t1 = 0.6 + (0:K-1)' / K;
  t2 = 0.04 + 0.03 * (0:K-1)' / K;
  mo = [0.1 * (0:K-1)' / K, -0.2 * (0:K-1)' / K, 1 - 0.3 * (0:K-1)' / K];
  W = [0.5 - 0.03 * (0:K-1)', -0.25 * ones(K, 1), 0.75 * ones(K, 1)];
  S = zeros(K, C);
  for k = 1:K
    j = mod(k - 1, C) + 1;
    S(k, j) = 1;
    if k > C
      S(k, j) = 1i;
    end
  end

  [M, D] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Transmit', S, 'Adjoint', W);
  check(isequal(size(M), [K 3]) && isreal(M), 'M is %s', mat2str(size(M)));
  check(isequal(fieldnames(D)', {'B1X', 'B1Y', 'Tp', 'OFFSET', 'T1', 'T2', 'MO', 'Transmit'}), ...
        'D has the fields %s', strjoin(fieldnames(D)', ', '));
  check(isequal(size(D.B1X), [n C]) && isequal(size(D.B1Y), [n C]), 'D.B1X is %s', mat2str(size(D.B1X)));
  check(isequal(size(D.Transmit), [K C]) && ~isreal(D.Transmit), 'D.Transmit is %s, real %d', ...
        mat2str(size(D.Transmit)), isreal(D.Transmit));
  for k = 1:K
    j = mod(k - 1, C) + 1;
    turned = k > C;
    bx = X(:, j);
    by = Y(:, j);
    if turned
      [bx, by] = deal(-Y(:, j), X(:, j));
    end
    [m1, d1] = sarvik_spins(bx, by, Tp, offset(k), t1(k), t2(k), mo(k, :), 'Adjoint', W(k, :));
    check(all(same_bits(M(k, :), m1)), 'spin %d: M differs from its channel''s call', k);
    check(all(same_bits([D.OFFSET(k) D.T1(k) D.T2(k) D.MO(k, :)], [d1.OFFSET d1.T1 d1.T2 d1.MO])), ...
          'spin %d: its own gradients differ from its channel''s call', k);
    % dL/dS: the channels' samples against the adjoint of the spin's field,
    % last sample first.
    for c = 1:C
      re = 0;
      im = 0;
      for i = n:-1:1
        re = re + (X(i, c) * d1.B1X(i) + Y(i, c) * d1.B1Y(i));
        im = im + (X(i, c) * d1.B1Y(i) - Y(i, c) * d1.B1X(i));
      end
      check(same_bits(real(D.Transmit(k, c)), re) && same_bits(imag(D.Transmit(k, c)), im), ...
            'spin %d channel %d: D.Transmit is %s, by hand %s', k, c, num2str(D.Transmit(k, c), 17), ...
            num2str(complex(re, im), 17));
    end
  end

  % Any sensitivities, complex or real: one thread or two, the same bits.
  S = (0.5 + rand(K, C)) .* exp(2i * pi * rand(K, C));
  [M1, D1] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Transmit', S, 'Adjoint', W, 'Threads', 1);
  [M2, D2] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Transmit', S, 'Adjoint', W, 'Threads', 2);
  check(all(same_bits(M1, M2)) && all(same_bits(real(D1.Transmit), real(D2.Transmit))) && ...
        all(same_bits(imag(D1.Transmit), imag(D2.Transmit))) && all(same_bits(D1.B1X, D2.B1X)), ...
        'one thread and two differ');
  check(all(same_bits(M1, sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Transmit', S))), ...
        'the forward call differs from the reverse call''s M');
  % One row for every spin: D.Transmit is its sum over spins, 1 x C.
  [~, D3] = sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Transmit', real(S(1, :)), 'Adjoint', W);
  check(isequal(size(D3.Transmit), [1 C]), 'D.Transmit of one row is %s', mat2str(size(D3.Transmit)));

  % Transmit's shape against the waveforms'.
  try
    sarvik_spins(X, Y, Tp, offset, t1, t2, mo, 'Transmit', S(:, 1:2));
    check(false, 'two columns of Transmit for three channels were accepted');
  catch err
    check(strcmp(err.identifier, 'sarvik:sizeMismatch'), 'columns: %s', err.identifier);
    check(strcmp(err.message, 'sarvik_spins: Transmit has 2 columns but B1X has 3: give one sensitivity per transmit channel.'), ...
          'columns: %s', err.message);
  end
  try
    sarvik_spins(X, Y, Tp, offset, t1, t2, mo);
    check(false, 'three channels without Transmit were accepted');
  catch err
    check(strcmp(err.identifier, 'sarvik:badInput'), 'no Transmit: %s', err.identifier);
  end
end
