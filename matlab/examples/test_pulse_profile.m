function test_pulse_profile(folder)
  % The example's physics: a 90-degree pulse tips the passband into the
  % transverse plane, leaves the stopband at equilibrium, and with an x
  % field only gives a profile symmetric in offset.
  empty_folder(folder);
  p = pulse_profile(folder);
  f = p.offset_hz;
  bw = p.bandwidth_hz;
  passband = abs(f) <= 0.25 * bw;
  stopband = abs(f) >= 1.25 * bw;
  check(sum(passband) >= 10 && sum(stopband) >= 100, 'too few offsets in the bands');
  check(all(p.mxy(passband) > 0.95), 'passband |Mxy| below 0.95: min %g', min(p.mxy(passband)));
  check(all(abs(p.mz(passband)) < 0.3), 'passband Mz not near 0: max %g', max(abs(p.mz(passband))));
  centre = abs(f) <= 0.05 * bw;
  check(any(centre) && all(abs(p.mz(centre)) < 0.02), 'Mz at the centre not near 0');
  check(all(p.mz(stopband) > 0.99), 'stopband Mz below 0.99: min %g', min(p.mz(stopband)));
  check(all(p.mxy(stopband) < 0.05), 'stopband |Mxy| above 0.05: max %g', max(p.mxy(stopband)));
  % Offsets are symmetric about 0; Mx is odd, My and Mz even in the offset.
  check(max(abs(f + flipud(f))) < 1e-9, 'offsets are not symmetric');
  check(max(abs(p.mx + flipud(p.mx))) < 1e-12, 'Mx is not odd in the offset');
  check(max(abs(p.my - flipud(p.my))) < 1e-12, 'My is not even in the offset');
  check(max(abs(p.mz - flipud(p.mz))) < 1e-12, 'Mz is not even in the offset');
  % The flip angle is the pulse area.
  check(abs(sum(p.b1) * p.Tp / numel(p.b1) - pi / 2) < 1e-12, 'pulse area is not pi/2');
  check_plot_written(p.png_path, folder, 'pulse_profile.png', 1200, 800);
end
