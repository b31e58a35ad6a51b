function bench_spins()
  % A whole off-resonance profile (401 offsets, 500-sample sinc) as one
  % sarvik_spins call against the loop of sarvik calls it replaces, and
  % sarvik_spins on 1 and 2 threads, timed side by side in one Octave
  % session and printed as "key value" lines for bench/run.sh.
  n = 500; Tp = 2e-3; T1 = 1; T2 = 0.1; m0 = [0 0 1];
  [bx, by] = sinc_pulse(n, Tp);
  w = 2 * pi * linspace(-5000, 5000, 401)';

  args = {bx, by, Tp, w, T1, T2, m0};
  loop = @() sarvik_loop(n, args{:});
  one = @() sarvik_spins(args{:}, 'Threads', 1);
  two = @() sarvik_spins(args{:}, 'Threads', 2);

  L = loop();
  M1 = one();
  M2 = two();
  identical = isequal(typecast(L(:), 'uint64'), typecast(M1(:), 'uint64'), typecast(M2(:), 'uint64'));
  t = interleaved_best({loop, one, two}, 7);
  report('spins_count', numel(w));
  report('spins_samples', n);
  report('spins_identical', double(identical));
  report('spins_loop_us', t(1) * 1e6);
  report('spins_t1_us', t(2) * 1e6);
  report('spins_t2_us', t(3) * 1e6);
  report('spins_ratio', t(1) / t(2));
  report('spins_thread_speedup', t(2) / t(3));
end

function M = sarvik_loop(n, bx, by, Tp, w, T1, T2, m0)
  % The profile as users computed it before sarvik_spins: one call per offset.
  M = zeros(numel(w), 3);
  for k = 1:numel(w)
    M(k, :) = sarvik(n, bx, by, Tp, w(k), T1, T2, m0);
  end
end

function best = interleaved_best(fs, rounds)
  % Best time per call of each function over ROUNDS rounds; every round
  % runs each function in turn, enough times to last about 50 ms, so that
  % load from elsewhere on the machine falls on all of them alike.
  count = zeros(1, numel(fs));
  for j = 1:numel(fs)
    tic;
    fs{j}();
    count(j) = max(1, ceil(0.05 / max(toc, 1e-6)));
  end
  best = inf(1, numel(fs));
  for r = 1:rounds
    for j = 1:numel(fs)
      tic;
      for c = 1:count(j)
        M = fs{j}(); %#ok<NASGU>
      end
      best(j) = min(best(j), toc / count(j));
    end
  end
end

function report(key, value)
  printf('%s %.6g\n', key, value);
end
