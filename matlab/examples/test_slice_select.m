function test_slice_select(folder)
  % The example's physics: the gradient confines the 90-degree excitation
  % to the slice, the rephasing lobe leaves one phase across it where the
  % end of the RF had turns of twist, the x-only pulse under an odd
  % z field gives a profile symmetric in position, and the lobe itself
  % only precesses and relaxes.
  empty_folder(folder);
  s = slice_select(folder);
  z = s.position_mm;
  w = s.thickness_mm;
  n_rf = s.rf_samples;

  % The waveforms: a positive lobe under the RF, then half its area back
  % with the RF off.
  check(all(s.gradient(1:n_rf) > 0) && all(s.gradient(n_rf + 1:end) < 0), 'gradient lobes have the wrong signs');
  check(abs(sum(s.gradient(n_rf + 1:end)) + sum(s.gradient(1:n_rf)) / 2) < 1e-9 * sum(s.gradient(1:n_rf)), ...
        'the rephasing lobe does not have half the area of the slice-select lobe');
  check(all(s.b1(n_rf + 1:end) == 0), 'RF during the rephasing lobe');
  check(abs(sum(s.b1) * s.dt - pi / 2) < 1e-12, 'pulse area is not pi/2');

  passband = abs(z) <= 0.25 * w;
  stopband = abs(z) >= 1.25 * w;
  check(sum(passband) >= 10 && sum(stopband) >= 100, 'too few positions in the bands');
  check(all(s.mxy(passband) > 0.95), 'passband |Mxy| below 0.95: min %g', min(s.mxy(passband)));
  check(all(s.mxy(stopband) < 0.05), 'stopband |Mxy| above 0.05: max %g', max(s.mxy(stopband)));
  check(all(s.m(stopband, 3) > 0.99), 'stopband Mz below 0.99: min %g', min(s.m(stopband, 3)));
  % The slice is as thick as designed: |Mxy| falls to half its peak at the
  % edges, within a tenth of the thickness.
  half = z(s.mxy >= max(s.mxy) / 2);
  check(abs((max(half) - min(half)) - w) < 0.1 * w, 'full width at half maximum %g mm, not %g', ...
        max(half) - min(half), w);

  % Phase across the passband: more than a full turn of twist at the end
  % of the RF; after rephasing only what the 90-degree pulse's
  % non-linearity leaves with a lobe of exactly half the area (about 22
  % degrees from edge to edge of the passband).
  spread = phase_spread(s.phase_deg(passband));
  twist = phase_spread(s.phase_excited_deg(passband));
  check(spread < 30, 'phase spread across the passband after rephasing: %g degrees', spread);
  check(twist > 360, 'phase spread at the end of the RF only %g degrees', twist);
  % Positive x field from +z: the centre of the slice lies along +y.
  centre = find(z == 0);
  check(abs(s.phase_deg(centre) - 90) < 0.5, 'centre phase %g, not +90 degrees', s.phase_deg(centre));

  % Positions are symmetric about 0; Mx is odd, My and Mz even in position.
  check(isequal(z, -flipud(z)), 'positions are not symmetric');
  check(max(abs(s.m(:, 1) + flipud(s.m(:, 1)))) < 1e-12, 'Mx is not odd in position');
  check(max(abs(s.m(:, 2) - flipud(s.m(:, 2)))) < 1e-12, 'My is not even in position');
  check(max(abs(s.m(:, 3) - flipud(s.m(:, 3)))) < 1e-12, 'Mz is not even in position');

  % With the RF off the lobe only precesses: |Mxy| decays as exp(-t/T2).
  lobe = (numel(s.b1) - n_rf) * s.dt;
  excited = s.mxy_excited > 0.1;
  decay = s.mxy(excited) ./ s.mxy_excited(excited);
  check(max(abs(decay - exp(-lobe / s.T2))) < 1e-7, '|Mxy| during the lobe departs from T2 decay by %g', ...
        max(abs(decay - exp(-lobe / s.T2))));

  % The layout of the time-resolved output: at a few positions, the RF and
  % the lobe as two single-spin sarvik calls, each with the z field the
  % gradient gives there (equal up to the rounding of each call's step
  % from its own duration).
  n = numel(s.b1);
  for k = [1 find(z == 0) find(z == 1.5) find(z == -2.5) numel(z)]
    rf = sarvik(n_rf, s.b1(1:n_rf), zeros(n_rf, 1), n_rf * s.dt, s.gradient(1) * z(k), s.T1, s.T2, [0 0 1]);
    rephased = sarvik(n - n_rf, zeros(n - n_rf, 1), zeros(n - n_rf, 1), (n - n_rf) * s.dt, s.gradient(end) * z(k), ...
                  s.T1, s.T2, rf);
    check(max(abs(rf - s.m_excited(k, :))) < 1e-12 && max(abs(rephased - s.m(k, :))) < 1e-12, ...
          'position %g mm differs from single-spin calls: %g, %g', z(k), max(abs(rf - s.m_excited(k, :))), ...
          max(abs(rephased - s.m(k, :))));
  end

  check_plot_written(s.png_path, folder, 'slice_select.png', 1200, 1000);
end

function d = phase_spread(phase_deg)
  % Range of a phase along contiguous positions, in degrees, unwrapped.
  u = unwrap(phase_deg * pi / 180) * 180 / pi;
  d = max(u) - min(u);
end
