function m = rkf4_loop(n, bx, by, Tp, w, T1, T2, m0)
  % The module's scheme written as a plain Octave loop, with the same
  % grouping of every operation, so that its result is bit-identical.
  dt = Tp / n;
  r1 = 1.0 / T1;
  r2 = 1.0 / T2;
  x = m0(1); y = m0(2); z = m0(3);
  for i = 1:n
    b = bx(i); c = by(i);
    k1x = ((y * w - c * z) - r2 * x) * dt;
    k1y = ((b * z - x * w) - r2 * y) * dt;
    k1z = ((c * x - y * b) + (1.0 - z) * r1) * dt;
    sx = k1x * 0.25 + x; sy = k1y * 0.25 + y; sz = k1z * 0.25 + z;
    k2x = ((sy * w - c * sz) - r2 * sx) * dt;
    k2y = ((b * sz - sx * w) - r2 * sy) * dt;
    k2z = ((c * sx - sy * b) + (1.0 - sz) * r1) * dt;
    sx = (9 * k2x + 3 * k1x) * 0.03125 + x;
    sy = (9 * k2y + 3 * k1y) * 0.03125 + y;
    sz = (9 * k2z + 3 * k1z) * 0.03125 + z;
    k3x = ((sy * w - c * sz) - r2 * sx) * dt;
    k3y = ((b * sz - sx * w) - r2 * sy) * dt;
    k3z = ((c * sx - sy * b) + (1.0 - sz) * r1) * dt;
    sx = ((1932 * k1x - 7200 * k2x) + 7296 * k3x) / 2197 + x;
    sy = ((1932 * k1y - 7200 * k2y) + 7296 * k3y) / 2197 + y;
    sz = ((1932 * k1z - 7200 * k2z) + 7296 * k3z) / 2197 + z;
    k4x = ((sy * w - c * sz) - r2 * sx) * dt;
    k4y = ((b * sz - sx * w) - r2 * sy) * dt;
    k4z = ((c * sx - sy * b) + (1.0 - sz) * r1) * dt;
    sx = ((((439 * k1x) / 216 + x) - 8 * k2x) + (3680 * k3x) / 513) - (845 * k4x) / 4104;
    sy = ((((439 * k1y) / 216 + y) - 8 * k2y) + (3680 * k3y) / 513) - (845 * k4y) / 4104;
    sz = ((((439 * k1z) / 216 + z) - 8 * k2z) + (3680 * k3z) / 513) - (845 * k4z) / 4104;
    k5x = ((sy * w - c * sz) - r2 * sx) * dt;
    k5y = ((b * sz - sx * w) - r2 * sy) * dt;
    k5z = ((c * sx - sy * b) + (1.0 - sz) * r1) * dt;
    x = ((((1408 * k3x) / 2565 + (25 * k1x) / 216) + (2197 * k4x) / 4104) - k5x / 5) + x;
    y = ((((1408 * k3y) / 2565 + (25 * k1y) / 216) + (2197 * k4y) / 4104) - k5y / 5) + y;
    z = ((((1408 * k3z) / 2565 + (25 * k1z) / 216) + (2197 * k4z) / 4104) - k5z / 5) + z;
  end
  m = [x y z];
end
