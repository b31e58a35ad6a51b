function profile = pulse_profile(png_path)
  % PULSE_PROFILE  Off-resonance profile of a 90-degree Hann-windowed sinc pulse.
  %   PROFILE = PULSE_PROFILE(PNG_PATH) designs the pulse (time-bandwidth
  %   product 4, 2 ms, 500 samples), simulates it at 401 off-resonance
  %   frequencies with one SARVIK_SPINS call (and says how long that took),
  %   prints a short table of Mx, My, Mz and |Mxy| against the offset in Hz
  %   and plots |Mxy| and Mz against the offset into PNG_PATH, a file name
  %   or a folder to write pulse_profile.png into (default:
  %   pulse_profile.png in the working folder). Runs headless in Octave and
  %   MATLAB.
  %
  %   PROFILE has fields offset_hz, mx, my, mz, mxy, bandwidth_hz, b1, Tp,
  %   png_path.
  if nargin < 1
    png_path = '';
  end
  png_path = example_png_path(png_path, 'pulse_profile.png');

  % Pulse design. Fields are angular frequencies (rad/s), times in seconds.
  Tp = 2e-3;            % duration
  n = 500;              % samples
  tbw = 4;              % time-bandwidth product
  flip = pi / 2;        % 90 degrees
  dt = Tp / n;
  t = ((0:n - 1)' + 0.5) * dt - Tp / 2;   % sample centres, pulse centred on 0
  x = tbw * t / Tp;
  envelope = ones(n, 1);
  envelope(x ~= 0) = sin(pi * x(x ~= 0)) ./ (pi * x(x ~= 0));
  hann = 0.5 * (1 + cos(2 * pi * t / Tp));
  shape = envelope .* hann;
  b1 = shape * flip / (sum(shape) * dt);  % area = flip angle in radians
  bx = b1;
  by = zeros(n, 1);

  T1 = 1.0;             % s, e.g. grey matter at 3 T
  T2 = 0.1;             % s
  bandwidth_hz = tbw / Tp;
  offset_hz = linspace(-2.5 * bandwidth_hz, 2.5 * bandwidth_hz, 401)';

  % One call simulates every offset: row k of M is the spin at offset_hz(k).
  tic;
  M = sarvik_spins(bx, by, Tp, 2 * pi * offset_hz, T1, T2, [0 0 1]);
  seconds = toc;
  mxy = hypot(M(:, 1), M(:, 2));

  fprintf('%d-sample sinc pulse, TBW %g, %.1f ms, peak B1 %.0f rad/s (%.0f Hz)\n', ...
                    n, tbw, Tp * 1e3, max(abs(b1)), max(abs(b1)) / (2 * pi));
  fprintf('%d offsets simulated in one sarvik_spins call: %.2f ms\n', numel(offset_hz), seconds * 1e3);
  fprintf('%10s %9s %9s %9s %9s\n', 'offset Hz', 'Mx', 'My', 'Mz', '|Mxy|');
  for k = 1:25:numel(offset_hz)
    fprintf('%10.0f %9.4f %9.4f %9.4f %9.4f\n', offset_hz(k), M(k, 1), M(k, 2), M(k, 3), mxy(k));
  end

  if exist('OCTAVE_VERSION', 'builtin') && ~any(strcmp(available_graphics_toolkits(), 'qt'))
    % octave-cli without a display: gnuplot draws to files headless.
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  % 1200 x 800 pixels at 100 dpi, thick solid lines (gnuplot breaks dashed
  % ones up where they turn) and large type.
  figure_handle = figure('visible', 'off', 'position', [0 0 1200 800], ...
                         'paperunits', 'inches', 'paperposition', [0 0 12 8]);
  curves = plot(offset_hz, mxy, 'b-', offset_hz, M(:, 3), 'r-');
  set(curves, 'linewidth', 3);
  set(gca, 'fontsize', 16);
  grid on;
  xlabel('off-resonance (Hz)');
  ylabel('magnetization (fraction of M0)');
  set(legend('|Mxy|', 'Mz', 'location', 'east'), 'fontsize', 16);
  title(sprintf('Hann-windowed sinc, 90 deg, TBW %g, %.0f ms', tbw, Tp * 1e3), 'fontsize', 18);
  axis([offset_hz(1) offset_hz(end) -0.1 1.1]);
  print(figure_handle, png_path, '-dpng', '-r100');
  close(figure_handle);
  fprintf('profile plot written to %s\n', png_path);

  profile = struct('offset_hz', offset_hz, 'mx', M(:, 1), 'my', M(:, 2), 'mz', M(:, 3), ...
                   'mxy', mxy, 'bandwidth_hz', bandwidth_hz, 'b1', b1, 'Tp', Tp, ...
                   'png_path', png_path);
end
