function dm = bloch_rhs(t, m, dt, bx, by, w, r1, r2)
  % Bloch equations with the sample that covers time t, for ode45.
  i = min(numel(bx), floor(t / dt) + 1);
  b = bx(i);
  c = by(i);
  dm = [m(2) * w - c * m(3) - r2 * m(1);
        b * m(3) - m(1) * w - r2 * m(2);
        c * m(1) - m(2) * b + (1 - m(3)) * r1];
end
