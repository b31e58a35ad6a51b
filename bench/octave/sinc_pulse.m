function [bx, by] = sinc_pulse(n, Tp)
  % 90-degree Hann-windowed sinc, time-bandwidth product 4, in rad/s.
  t = ((0:n - 1)' + 0.5) * (Tp / n) - Tp / 2;
  x = 4 * t / Tp;
  shape = ones(n, 1);
  shape(x ~= 0) = sin(pi * x(x ~= 0)) ./ (pi * x(x ~= 0));
  shape = shape .* (0.5 + 0.5 * cos(2 * pi * t / Tp));
  bx = shape * (pi / 2) / (sum(shape) * Tp / n);
  by = zeros(n, 1);
end
