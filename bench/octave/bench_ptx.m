function bench_ptx(n, C, V)
  % sarvik_sar, sarvik_power and sarvik_peak at N samples, C channels and V
  % VOPs: milliseconds per call, best of 5 runs (bench_ptx.py prints them
  % beside Python's).
  rand('state', 0);
  B1X = randn(n, C);
  B1Y = randn(n, C);
  Q = zeros(C, C, V);
  for k = 1:V
    A = randn(C) + 1i * randn(C);
    Q(:, :, k) = A * A' / C;
  end
  S = sarvik_vops(Q);
  calls = {
    sprintf('SAR, %d VOPs', V),              @() sarvik_sar(B1X, B1Y, 2e-3, 0.02, Q);
    'SAR and its gradient',                  @() gradient_of(@sarvik_sar, B1X, B1Y, 2e-3, 0.02, Q, ones(V, 1));
    'SAR of a set checked once (sarvik_vops)', @() sarvik_sar(B1X, B1Y, 2e-3, 0.02, S);
    'checks only (sarvik_vops)',             @() sarvik_vops(Q);
    'power and its gradient',                @() gradient_of(@sarvik_power, B1X, B1Y, 2e-3, 0.02, ones(C, 1));
    'peak and its gradient',                 @() gradient_of(@sarvik_peak, B1X, B1Y, ones(C, 1));
    'smooth peak (p = 20) and its gradient', @() gradient_of(@sarvik_peak, B1X, B1Y, ones(C, 1), 'Smooth', 20)};
  printf('%-40s %10s\n', '', 'Octave');
  for k = 1:rows(calls)
    best = Inf;
    for round = 1:5
      start = tic();
      calls{k, 2}();
      best = min(best, toc(start));
    end
    printf('%-40s %10.2f\n', calls{k, 1}, best * 1e3);
  end
end

function gradient_of(f, varargin)
  [~, ~, ~] = f(varargin{:});
end
