function slice = slice_select(png_path)
  % SLICE_SELECT  Slice-selective 90-degree excitation with a rephasing lobe.
  %   SLICE = SLICE_SELECT(PNG_PATH) plays a Hann-windowed sinc (time-
  %   bandwidth product 4, 2 ms) under a constant slice-select gradient for
  %   a 5 mm slice, then a rephasing lobe (the opposite gradient with half
  %   the area, no RF). One SARVIK_SPINS call with 'Gradient', 'Position'
  %   and 'TimeResolved' simulates 301 positions from -15 to 15 mm; the
  %   vectors at the end of the RF show the phase twist across the slice
  %   that the rephasing lobe then undoes. Plots |Mxy| and Mz, and the phase
  %   of Mxy across the slice before and after rephasing, against position
  %   into PNG_PATH, a file name or a folder to write slice_select.png into
  %   (default: slice_select.png in the working folder). Runs headless in
  %   Octave and MATLAB.
  %
  %   SLICE has fields position_mm, thickness_mm, m (final K-by-3), mxy,
  %   phase_deg, m_excited (K-by-3 at the end of the RF), mxy_excited,
  %   phase_excited_deg, b1, gradient, rf_samples, dt, T1, T2, png_path.
  if nargin < 1
    png_path = '';
  end
  png_path = example_png_path(png_path, 'slice_select.png');

  % Fields in rad/s, gradients in rad/s per mm, positions in mm, times in s.
  rf_duration = 2e-3;
  rf_samples = 500;
  tbw = 4;
  flip = pi / 2;
  dt = rf_duration / rf_samples;
  t = ((0:rf_samples - 1)' + 0.5) * dt - rf_duration / 2;
  x = tbw * t / rf_duration;
  envelope = ones(rf_samples, 1);
  envelope(x ~= 0) = sin(pi * x(x ~= 0)) ./ (pi * x(x ~= 0));
  shape = envelope .* (0.5 * (1 + cos(2 * pi * t / rf_duration)));
  rf = shape * flip / (sum(shape) * dt);

  % The gradient maps the pulse's bandwidth onto the slice thickness.
  thickness_mm = 5;
  bandwidth_hz = tbw / rf_duration;
  g = 2 * pi * bandwidth_hz / thickness_mm;
  % Spins at position z precess at g*z during the RF; a symmetric pulse
  % acts about its centre, so the second half of the lobe leaves a phase
  % of about -g*z*rf_duration/2 that a lobe of half the area cancels (to
  % first order: at 90 degrees some 20 degrees of non-linear phase remain
  % across the slice).
  rephase_samples = rf_samples / 2;
  b1 = [rf; zeros(rephase_samples, 1)];
  gradient = [g * ones(rf_samples, 1); -g * ones(rephase_samples, 1)];
  n = numel(b1);
  Tp = n * dt;

  T1 = 1.0;
  T2 = 0.1;
  position_mm = (-150:150)' / 10;
  tic;
  M = sarvik_spins(b1, zeros(n, 1), Tp, 0, T1, T2, [0 0 1], ...
                   'Gradient', gradient, 'Position', position_mm, 'TimeResolved', true);
  seconds = toc;
  % M(i, :, k) is spin k after sample i.
  m = squeeze(M(end, :, :)).';
  m_excited = squeeze(M(rf_samples, :, :)).';
  mxy = hypot(m(:, 1), m(:, 2));
  mxy_excited = hypot(m_excited(:, 1), m_excited(:, 2));
  phase_deg = angle(complex(m(:, 1), m(:, 2))) * 180 / pi;
  phase_excited_deg = angle(complex(m_excited(:, 1), m_excited(:, 2))) * 180 / pi;

  fprintf('%g mm slice: %d-sample sinc, TBW %g, under %.0f rad/s/mm, rephased with %d samples of %.0f rad/s/mm\n', ...
          thickness_mm, rf_samples, tbw, g, rephase_samples, -g);
  fprintf('%d positions x %d samples, time-resolved, in one sarvik_spins call: %.2f ms\n', ...
          numel(position_mm), n, seconds * 1e3);
  fprintf('%8s %9s %9s %11s %11s\n', 'z mm', '|Mxy|', 'Mz', 'phase deg', 'unrephased');
  for k = 1:15:numel(position_mm)
    fprintf('%8.1f %9.4f %9.4f %11.1f %11.1f\n', position_mm(k), mxy(k), m(k, 3), ...
            phase_deg(k), phase_excited_deg(k));
  end

  % Phase only where there is transverse magnetization to have one,
  % unwrapped along position and anchored at the slice centre.
  excited = mxy >= 0.1;
  centre = find(position_mm(excited) == 0);
  shown = nan(numel(position_mm), 2);
  shown(excited, 1) = anchored_unwrap(phase_deg(excited), centre);
  shown(excited, 2) = anchored_unwrap(phase_excited_deg(excited), centre);

  if exist('OCTAVE_VERSION', 'builtin') && ~any(strcmp(available_graphics_toolkits(), 'qt'))
    % octave-cli without a display: gnuplot draws to files headless.
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  % 1200 x 1000 pixels at 100 dpi, thick solid lines (gnuplot breaks dashed
  % ones up where they turn) and large type.
  figure_handle = figure('visible', 'off', 'position', [0 0 1200 1000], ...
                         'paperunits', 'inches', 'paperposition', [0 0 12 10]);
  subplot(2, 1, 1);
  curves = plot(position_mm, mxy, 'b-', position_mm, m(:, 3), 'r-');
  set(curves, 'linewidth', 3);
  set(gca, 'fontsize', 14);
  grid on;
  axis([position_mm(1) position_mm(end) -0.1 1.1]);
  xlabel('position (mm)');
  ylabel('magnetization (fraction of M0)');
  set(legend('|Mxy|', 'Mz', 'location', 'east'), 'fontsize', 14);
  title(sprintf('%g mm slice: Hann-windowed sinc, 90 deg, TBW %g, %.0f ms, then rephasing lobe', ...
                thickness_mm, tbw, rf_duration * 1e3), 'fontsize', 16);
  % The phase across the slice only (outside it there is no transverse
  % magnetization to have one), in two panels: the twist at the end of the
  % RF spans hundreds of degrees, the rephased phase some twenty.
  slice_mm = [-thickness_mm, thickness_mm] / 2;
  phase_titles = {'end of RF, not rephased', 'after the rephasing lobe'};
  colours = {'m-', 'b-'};
  for p = 1:2
    subplot(2, 2, 2 + p);
    inside = position_mm >= slice_mm(1) & position_mm <= slice_mm(2);
    phase = shown(:, 3 - p);
    plot(position_mm(inside), phase(inside), colours{p}, 'linewidth', 3);
    set(gca, 'fontsize', 14);
    grid on;
    xlim(slice_mm);
    xlabel('position in the slice (mm)');
    ylabel('phase of Mxy (degrees)');
    title(phase_titles{p}, 'fontsize', 16);
  end
  print(figure_handle, png_path, '-dpng', '-r100');
  close(figure_handle);
  fprintf('slice plot written to %s\n', png_path);

  slice = struct('position_mm', position_mm, 'thickness_mm', thickness_mm, 'm', m, ...
                 'mxy', mxy, 'phase_deg', phase_deg, 'm_excited', m_excited, ...
                 'mxy_excited', mxy_excited, 'phase_excited_deg', phase_excited_deg, ...
                 'b1', b1, 'gradient', gradient, 'rf_samples', rf_samples, 'dt', dt, 'T1', T1, 'T2', T2, ...
                 'png_path', png_path);
end

function u = anchored_unwrap(phase_deg, anchor)
  % Unwraps a phase in degrees and shifts it by whole turns so that the
  % value at index ANCHOR keeps its principal value.
  u = unwrap(phase_deg * pi / 180) * 180 / pi;
  u = u - 360 * round((u(anchor) - phase_deg(anchor)) / 360);
end
