function test_adiabatic_inversion(folder)
  % The example's physics: the HS pulse inverts near resonance over a wide
  % range of B1 once its field is above the adiabatic threshold, while the
  % 180-degree sinc inverts only at its nominal field (its flip angle
  % scales with B1: 126 degrees at 0.7, 270 at 1.5, 360 at 2); neither
  % touches spins far outside its band.
  empty_folder(folder);
  r = adiabatic_inversion(folder);
  s = r.b1_scale;
  f = r.offset_hz;
  near = abs(f) <= 300;
  centre = find(f == 0);
  row = @(value) find(abs(s - value) < 1e-9);
  check(sum(near) >= 10 && numel(centre) == 1, 'too few offsets near resonance');

  wide = s >= 0.7 - 1e-9 & s <= 2.5 + 1e-9;
  check(sum(wide) >= 30, 'too few B1 scales from 0.7 to 2.5');
  hs = r.mz_hs(wide, near);
  check(all(hs(:) < -0.9), 'HS Mz above -0.9 near resonance for B1 0.7 to 2.5: max %g', max(hs(:)));
  % Below the adiabatic threshold the sweep leaves the spins behind.
  check(r.mz_hs(row(0.3), centre) > 0, 'HS inverts at 0.3 of its field: Mz %g', r.mz_hs(row(0.3), centre));

  check(r.mz_sinc(row(1), centre) < -0.95, 'sinc does not invert at its nominal field: Mz %g', ...
        r.mz_sinc(row(1), centre));
  check(r.mz_sinc(row(0.7), centre) > -0.7, 'sinc at 0.7: Mz %g, expected near cos(126 deg)', ...
        r.mz_sinc(row(0.7), centre));
  check(abs(r.mz_sinc(row(1.5), centre)) < 0.1, 'sinc at 1.5: Mz %g, expected near cos(270 deg)', ...
        r.mz_sinc(row(1.5), centre));
  check(r.mz_sinc(row(2), centre) > 0.9, 'sinc at 2: Mz %g, expected near cos(360 deg)', ...
        r.mz_sinc(row(2), centre));
  % On resonance the sinc's x field only rotates Mz about x: Mz = cos(scale * pi),
  % less what T1 and T2 take during the pulse.
  check(max(abs(r.mz_sinc(:, centre) - cos(s * pi))) < 0.05, 'sinc on resonance departs from cos(scale*pi) by %g', ...
        max(abs(r.mz_sinc(:, centre) - cos(s * pi))));

  far = abs(f) >= 1300;
  check(all(all(r.mz_hs(:, far) > 0.95)) && all(all(r.mz_sinc(:, far) > 0.95)), ...
        'spins far outside the bands are disturbed: min Mz %g / %g', ...
        min(min(r.mz_hs(:, far))), min(min(r.mz_sinc(:, far))));

  % The grid is laid out as documented: a few cells against single-spin
  % sarvik calls with the scale applied to the pulse by hand.
  n = numel(r.hs.bx);
  for pick = [row(0.7) 1; row(1.5) centre; numel(s) numel(f); 7 40]'
    k = pick(1);
    j = pick(2);
    hs1 = sarvik(n, s(k) * r.hs.bx, s(k) * r.hs.by, r.hs.Tp, 2 * pi * f(j), r.T1, r.T2, [0 0 1]);
    sinc1 = sarvik(n, s(k) * r.sinc.bx, s(k) * r.sinc.by, r.sinc.Tp, 2 * pi * f(j), r.T1, r.T2, [0 0 1]);
    check(same_bits(hs1(3), r.mz_hs(k, j)) && same_bits(sinc1(3), r.mz_sinc(k, j)), ...
          'grid cell (B1 %g, %g Hz) differs from a single-spin call', s(k), f(j));
  end

  check_plot_written(r.png_path, folder, 'adiabatic_inversion.png', 1600, 700);
end
