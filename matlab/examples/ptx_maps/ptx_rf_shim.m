function result = ptx_rf_shim(grid_mm)
  % PTX_RF_SHIM  RF shimming on the SYNTHETIC 7 T head model, simulated with sarvik_spins.
  %   RESULT = PTX_RF_SHIM(GRID_MM) builds the synthetic 8-loop head model
  %   (SARVIK_PTX_SYNTHETIC_HEAD, grid GRID_MM, default 8 mm; not measured
  %   maps) and compares two static drives of a 1 ms, 256-sample hard pulse
  %   meant to flip 30 degrees: the CP mode and a magnitude-least-squares
  %   shim (20 rounds of: keep each point's phase, fit the weights to a
  %   uniform magnitude) over the axial slab |z| <= 20 mm. Both are scaled
  %   to the same mean |B1+| in the slab. Spin k sees B1X + i*B1Y =
  %   (S(k,:) * w) * p(t); starting from equilibrium the phase of S(k,:)*w
  %   only turns the axis of rotation, so sarvik_spins gets the real pulse
  %   p(t) with B1Scale = |S*w|.
  %   Prints, per drive, the flip angle's mean and coefficient of variation
  %   in the slab, the head-average SAR and the worst point SAR (W/kg, for
  %   the drive amplitudes in amperes at a 100 % duty cycle), and returns
  %   them in RESULT.cp and RESULT.shim (fields weights, flip_mean_deg,
  %   flip_cv, global_sar, peak_point_sar).
  %   Runs in Octave and MATLAB with the sarvik_spins module on the path.
  if nargin < 1, grid_mm = 8; end
  head = sarvik_ptx_synthetic_head(grid_mm);
  S = head.sensitivities;                                  % K-by-C, rad/s per A
  slab = abs(head.positions(:, 3)) <= 0.020 + 1e-9;
  Ss = S(slab, :);
  n = 256;  Tp = 1e-3;  flip = 30 * pi / 180;
  w = head.cp_weights;
  shim = w;
  for round = 1:20
    target = exp(1i * angle(Ss * shim));
    shim = Ss \ target;
  end
  drives = struct('name', {'CP', 'shim'}, 'weights', {w, shim});
  for d = 1:2
    b = drives(d).weights;
    b = b * (flip / Tp) / mean(abs(Ss * b));               % mean |B1| in the slab gives 30 degrees
    scale = abs(Ss * b);                                   % rad/s per unit pulse amplitude 1
    M = sarvik_spins(ones(n, 1), zeros(n, 1), Tp, 0, Inf, Inf, [0 0 1], 'B1Scale', scale);
    angle_deg = atan2(hypot(M(:, 1), M(:, 2)), M(:, 3)) * 180 / pi;
    sar = zeros(size(head.q_point, 3), 1);
    for k = 1:numel(sar)
      sar(k) = real(b' * head.q_point(:, :, k) * b);
    end
    r.weights = b;
    r.flip_mean_deg = mean(angle_deg);
    r.flip_cv = std(angle_deg) / mean(angle_deg);
    r.global_sar = real(b' * head.q_global * b);
    r.peak_point_sar = max(sar);
    printf('%-4s flip %5.1f deg mean, CV %4.1f %%, head SAR %.3g W/kg, peak point SAR %.3g W/kg (synthetic model)\n', ...
           drives(d).name, r.flip_mean_deg, 100 * r.flip_cv, r.global_sar, r.peak_point_sar);
    result.(lower(drives(d).name)) = r;
  end
end
