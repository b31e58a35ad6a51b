function bench_octave()
  % Side-by-side timings in one Octave session, printed as "key value" lines
  % for bench/run.sh: sarvik against the same scheme as an Octave loop and
  % against ode45, the per-call overhead against an empty MEX function, and
  % the error against the exact solution as the number of samples grows.
  n = 500; Tp = 2e-3; w = 2 * pi * 300; T1 = 1; T2 = 0.1; m0 = [0 0 1];
  [bx, by] = sinc_pulse(n, Tp);
  args = {n, bx, by, Tp, w, T1, T2, m0};

  exact = exact_piecewise(args{:});
  M = sarvik(args{:});
  t_sarvik = time_per_call(@() sarvik(args{:}), 2000);

  L = rkf4_loop(args{:});
  t_loop = time_per_call(@() rkf4_loop(args{:}), 5);
  report('loop_identical', double(isequal(typecast(L, 'uint64'), typecast(M, 'uint64'))));
  report('sarvik_us', t_sarvik * 1e6);
  report('loop_us', t_loop * 1e6);
  report('loop_ratio', t_loop / t_sarvik);
  err_sarvik = max(abs(M - exact));
  report('sarvik_error', err_sarvik);

  % ode45 with tolerances tightened until it is as accurate as sarvik.
  dt = Tp / n;
  rhs = @(t, m) bloch_rhs(t, m, dt, bx, by, w, 1 / T1, 1 / T2);
  saved = warning('off', 'all');
  for tol = 10 .^ (-9:-1:-14)
    opts = odeset('RelTol', tol, 'AbsTol', tol);
    tic;
    [~, Y] = ode45(rhs, [0 Tp], m0(:), opts);
    t_ode = toc;
    err_ode = max(abs(Y(end, :) - exact));
    if err_ode <= err_sarvik
      break;
    end
  end
  warning(saved);
  report('ode45_tolerance', tol);
  report('ode45_us', t_ode * 1e6);
  report('ode45_error', err_ode);
  report('ode45_ratio', t_ode / t_sarvik);

  % Per-call overhead: N = 1 against a MEX function that only returns zeros(1, 3).
  one = {1, 1000, 0, 1e-3, 0, 1, 0.1, m0};
  calls = 20000;
  t_one = time_per_call(@() sarvik(one{:}), calls);
  t_empty = time_per_call(@() sarvik_empty(one{:}), calls);
  report('call_n1_us', t_one * 1e6);
  report('call_empty_us', t_empty * 1e6);
  report('call_ratio', t_one / t_empty);

  % Fourth order: the error against the exact solution of the same sampled
  % pulse falls 16-fold per doubling of the samples.
  for samples = [25 50 100 200 400 800]
    [bx, by] = sinc_pulse(samples, Tp);
    a = {samples, bx, by, Tp, w, T1, T2, m0};
    report(sprintf('accuracy_%d', samples), max(abs(sarvik(a{:}) - exact_piecewise(a{:}))));
  end
end

function t = time_per_call(f, count)
  % Best of three rounds of count calls, per call.
  t = inf;
  for round = 1:3
    tic;
    for k = 1:count
      M = f(); %#ok<NASGU>
    end
    t = min(t, toc / count);
  end
end

function report(key, value)
  printf('%s %.6g\n', key, value);
end
