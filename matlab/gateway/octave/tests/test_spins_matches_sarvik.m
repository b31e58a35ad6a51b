function test_spins_matches_sarvik()
  % Without B1 scale and gradient, row k of one sarvik_spins call is bit for
  % bit the sarvik call of spin k, for spin counts that fill no lane width
  % evenly, per-spin inputs as rows or columns, and broadcast inputs.
  state = rand('state');
  rand('seed', 11);
  n = 80;
  Tp = 1.5e-3;
  t = ((1:n)' - 0.5) / n - 0.5;
  bx = 3000 * sinc(6 * t) .* (0.5 + 0.5 * cos(2 * pi * t));
  by = 400 * sin(7 * t);
  for K = [1 7 37 129]
    offset = 2e4 * (rand(K, 1) - 0.5);
    t1 = 0.2 + rand(1, K);
    t1(1:5:end) = Inf;
    t2 = 0.02 + 0.1 * rand(K, 1);
    mo = rand(K, 3) - 0.5;
    M = sarvik_spins(bx, by, Tp, offset, t1, t2, mo);
    check(isequal(size(M), [K 3]), 'K = %d: size %s', K, mat2str(size(M)));
    loop = zeros(K, 3);
    for k = 1:K
      loop(k, :) = sarvik(n, bx, by, Tp, offset(k), t1(k), t2(k), mo(k, :));
    end
    check(all(same_bits(M, loop)), 'K = %d: %d values differ from the loop of sarvik', K, sum(~same_bits(M, loop)));
    % One start vector and one T2 for every spin.
    M = sarvik_spins(bx, by, Tp, offset', t1', 0.05, [0 0 1]);
    for k = 1:K
      loop(k, :) = sarvik(n, bx, by, Tp, offset(k), t1(k), 0.05, [0 0 1]);
    end
    check(all(same_bits(M, loop)), 'K = %d broadcast: values differ from the loop of sarvik', K);
  end
  rand('state', state);
end
