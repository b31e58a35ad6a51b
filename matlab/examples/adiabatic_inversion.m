function inversion = adiabatic_inversion(png_path)
  % ADIABATIC_INVERSION  Hyperbolic-secant inversion against a sinc inversion
  % over B1 scale and off-resonance.
  %   INVERSION = ADIABATIC_INVERSION(PNG_PATH) simulates a hyperbolic-
  %   secant (HS) adiabatic inversion pulse and a plain 180-degree Hann-
  %   windowed sinc, both 10 ms, over a grid of B1 scales (0.1 to 2.5 times
  %   the nominal field) and off-resonances (-1.5 to 1.5 kHz): one
  %   SARVIK_SPINS call per pulse, with 'B1Scale' and OFFSET given per
  %   spin. Plots Mz of each pulse as an image, side by side, into PNG_PATH,
  %   a file name or a folder to write adiabatic_inversion.png into
  %   (default: adiabatic_inversion.png in the working folder). The HS
  %   pulse inverts wherever its field is above the adiabatic threshold;
  %   the sinc only near the nominal field. Runs headless in Octave and MATLAB.
  %
  %   INVERSION has fields b1_scale, offset_hz (the grid's axes), mz_hs and
  %   mz_sinc (one row per B1 scale, one column per offset), and hs and sinc
  %   (each with fields bx, by, Tp), T1, T2, png_path.
  if nargin < 1
    png_path = '';
  end
  png_path = example_png_path(png_path, 'adiabatic_inversion.png');

  % Fields in rad/s, times in s.
  Tp = 10e-3;
  n = 1000;
  dt = Tp / n;
  t = ((0:n - 1)' + 0.5) * dt - Tp / 2;   % sample centres, pulse centred on 0

  % HS pulse: amplitude A0*sech(beta*t) and a frequency sweep
  % -mu*beta*tanh(beta*t) (half-width mu*beta), played as the phase
  % mu*log(sech(beta*t)) of the field. beta*Tp/2 = 5.3 truncates the
  % envelope at 1 % of its peak; the adiabatic condition wants A0 well
  % above sqrt(mu)*beta.
  beta = 5.3 / (Tp / 2);
  mu = 5;
  A0 = 2 * pi * 800;
  phase = mu * log(sech(beta * t));
  amplitude = A0 * sech(beta * t);
  hs = struct('bx', amplitude .* cos(phase), 'by', amplitude .* sin(phase), 'Tp', Tp);

  % Sinc: 180 degrees, time-bandwidth product 12 (a 1.2 kHz band, about
  % the HS pulse's swept range), x field only.
  tbw = 12;
  x = tbw * t / Tp;
  envelope = ones(n, 1);
  envelope(x ~= 0) = sin(pi * x(x ~= 0)) ./ (pi * x(x ~= 0));
  shape = envelope .* (0.5 * (1 + cos(2 * pi * t / Tp)));
  sinc = struct('bx', shape * pi / (sum(shape) * dt), 'by', zeros(n, 1), 'Tp', Tp);

  T1 = 1.0;
  T2 = 0.1;
  b1_scale = (0.1:0.025:2.5)';
  offset_hz = (-1500:25:1500)';
  % Spin k has offset offsets(k) and scale scales(k); the grid has one row
  % per scale and one column per offset.
  [offsets, scales] = meshgrid(offset_hz, b1_scale);
  tic;
  M = sarvik_spins(hs.bx, hs.by, Tp, 2 * pi * offsets(:), T1, T2, [0 0 1], 'B1Scale', scales(:));
  seconds = toc;
  mz_hs = reshape(M(:, 3), size(offsets));
  M = sarvik_spins(sinc.bx, sinc.by, Tp, 2 * pi * offsets(:), T1, T2, [0 0 1], 'B1Scale', scales(:));
  mz_sinc = reshape(M(:, 3), size(offsets));

  fprintf('HS pulse: %.0f ms, A0 %.0f Hz, sweep +-%.0f Hz; sinc: 180 deg, TBW %g, peak %.0f Hz\n', ...
          Tp * 1e3, A0 / (2 * pi), mu * beta / (2 * pi), tbw, max(sinc.bx) / (2 * pi));
  fprintf('%d B1 scales x %d offsets = %d spins x %d samples in one sarvik_spins call: %.2f ms\n', ...
          numel(b1_scale), numel(offset_hz), numel(offsets), n, seconds * 1e3);
  fprintf('Mz on resonance:\n%9s %9s %9s\n', 'B1 scale', 'HS', 'sinc');
  centre = find(offset_hz == 0);
  for s = [0.3 0.5 0.7 1 1.5 2 2.5]
    row = find(abs(b1_scale - s) < 1e-9);
    fprintf('%9.2f %9.4f %9.4f\n', s, mz_hs(row, centre), mz_sinc(row, centre));
  end

  if exist('OCTAVE_VERSION', 'builtin') && ~any(strcmp(available_graphics_toolkits(), 'qt'))
    % octave-cli without a display: gnuplot draws to files headless.
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  % 1600 x 700 pixels at 100 dpi, large type.
  figure_handle = figure('visible', 'off', 'position', [0 0 1600 700], ...
                         'paperunits', 'inches', 'paperposition', [0 0 16 7]);
  titles = {sprintf('HS adiabatic inversion, %.0f ms: Mz', Tp * 1e3), ...
            sprintf('sinc inversion, 180 deg, TBW %g, %.0f ms: Mz', tbw, Tp * 1e3)};
  images = {mz_hs, mz_sinc};
  for p = 1:2
    subplot(1, 2, p);
    imagesc(offset_hz, b1_scale, images{p});
    axis xy;
    caxis([-1 1]);
    set(gca, 'fontsize', 14);
    set(colorbar, 'fontsize', 14);
    xlabel('off-resonance (Hz)');
    ylabel('B1 scale (1 = nominal)');
    title(titles{p}, 'fontsize', 16);
  end
  print(figure_handle, png_path, '-dpng', '-r100');
  close(figure_handle);
  fprintf('inversion maps written to %s\n', png_path);

  inversion = struct('b1_scale', b1_scale, 'offset_hz', offset_hz, 'mz_hs', mz_hs, ...
                     'mz_sinc', mz_sinc, 'hs', hs, 'sinc', sinc, 'T1', T1, 'T2', T2, ...
                     'png_path', png_path);
end
