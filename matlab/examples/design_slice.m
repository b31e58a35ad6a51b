function design = design_slice(png_path)
  % DESIGN_SLICE  A slice-selective 90-degree pulse optimised with exact gradients.
  %   DESIGN = DESIGN_SLICE(PNG_PATH) starts from a Hann-windowed sinc (time-
  %   bandwidth product 4) under a slice-select gradient that puts its band
  %   on a 5 mm slice, and optimises the B1X and B1Y samples with a short
  %   L-BFGS so that 301 positions from -15 to 15 mm (T1 = 1 s, T2 =
  %   100 ms) reach the ideal transverse profile: Mxy = i*exp(-i*z*A/2)
  %   inside the slice (|z| <= 1.5 mm, A the gradient's area) and 0
  %   outside it (|z| >= 3.8 mm); the transition band between is not
  %   counted. That linear phase is the one a rephasing lobe of half the
  %   slice-select area undoes.
  %
  %   The pulse is designed for the scanner of SARVIK_SEQ_SYSTEM (its
  %   defaults): 2 ms in 200 samples of one gradient raster (10 us), the
  %   slice-select gradient ramping up and down within the slew rate over
  %   the first and last samples (the sinc fills the plateau between), and
  %   the RF block's dead time and ring-down (SARVIK_SEQ_TIMING), RF and
  %   gradient off, in the simulated timeline. The cost is
  %     0.5*mean over the slice |Mxy - target|^2 + 0.5*mean outside it |Mxy|^2
  %     + (1e-4 * RF energy + 0.01 * roughness) / start's RF energy,
  %   where the RF energy keeps out components the profile cannot see (e.g.
  %   alternating samples, whose band lies far outside the simulated
  %   positions) and the roughness, the sum of squared steps between
  %   neighbouring samples with the steps from zero into the first sample
  %   and from the last back to zero counted 100 times, keeps the pulse
  %   smooth and its ends at zero. Each cost and its gradient with respect
  %   to every sample come from SARVIK_SPINS with 'Adjoint'. Plots the start
  %   and final profiles, the phase across the slice and both pulses into
  %   PNG_PATH, a file name or a folder to write design_slice.png into
  %   (default: design_slice.png in the working folder). Writes the pulse
  %   with its gradient as a Pulseq file beside the plot (design_slice.seq,
  %   SARVIK_SEQ_WRITE_PULSE), reads it back (SARVIK_SEQ_READ), simulates
  %   what it plays and prints 'cost from the file: X' on the line before
  %   the last, 'cost START -> FINAL'. A PNG_PATH in a folder that does not
  %   exist (sarvik:noFolder) or ending in .seq (sarvik:badInput) is
  %   refused before anything is computed. Runs headless in Octave and MATLAB
  %   (no toolbox needed; matlab/toolbox/ and the sarvik_pulseq module on the path).
  %
  %   DESIGN has fields position_mm, thickness_mm, in_slice, out_of_slice,
  %   weight, target, mxy_start, mxy (complex profiles at the end of the
  %   pulse), b1x_start, b1y_start, b1x, b1y (the RF samples, rad/s), dt,
  %   Tp (the RF's duration), T1, T2, slice_gradient (the plateau, rad/s/mm),
  %   gradient (the block's timeline, rad/s/mm), lead and trail (samples of
  %   dead time and ring-down), ramp (samples), system, rf_energy_weight,
  %   rf_roughness_weight, step_weight (the weights of the N + 1 steps of
  %   each pulse component), start_cost, final_cost, iterations,
  %   evaluations, seconds, png_path, seq_path, file (SARVIK_SEQ_READ's
  %   struct of the file), mxy_file and file_cost (the profile and cost of
  %   what the file plays), and the optimiser's view of the problem: loss
  %   (handle, [cost, dcost/dx] = loss(x)), x_start, x_final and khz, where
  %   x = [B1X; B1Y] / khz (the samples in kHz).
  if nargin < 1
    png_path = '';
  end
  [png_path, seq_path] = design_output_paths(png_path, 'design_slice.png');

  % Fields in rad/s, gradients in rad/s per mm, positions in mm, times in s.
  % The pulse is designed on the rasters of the scanner it is written for
  % (SARVIK_SEQ_SYSTEM's defaults): samples of one gradient raster, a
  % slice-select gradient that ramps up and down within the scanner's slew
  % rate (its values at the raster centres, as the file holds it), and the
  % RF block's dead time and ring-down, RF and gradient off, in the
  % simulated timeline: what is designed is what the file plays.
  system = sarvik_seq_system();
  Tp = 2e-3;
  dt = system.grad_raster;
  samples = round(Tp / dt);
  tbw = 4;
  flip = pi / 2;
  thickness_mm = 5;
  slew = 2 * pi * system.gamma * system.max_slew / 1e3;   % rad/s/mm per s
  % The sinc fills the plateau; the ramps, each as short as the slew rate
  % allows for the plateau's gradient, come out of the 2 ms.
  ramp = 0;
  for pass = 1:3
    plateau = samples - 2 * ramp;
    g = 2 * pi * (tbw / (plateau * dt)) / thickness_mm;
    ramp = ceil(g / (slew * dt) - 1e-9);
  end
  plateau = samples - 2 * ramp;
  g = 2 * pi * (tbw / (plateau * dt)) / thickness_mm;
  i = (0:samples - 1)';
  slice_gradient = g * min(1, min((i + 0.5) / ramp, (samples - i - 0.5) / ramp));
  % The RF block's dead time before the RF and ring-down after it, as the
  % writer lays the block out.
  [delay, block] = sarvik_seq_timing(sarvik_seq_timing(0, system) + samples * dt, system);
  lead = round(delay / dt);
  trail = round(block / dt) - lead - samples;
  timeline = [zeros(lead, 1); slice_gradient; zeros(trail, 1)];

  t = ((0:plateau - 1)' + 0.5) * dt - plateau * dt / 2;
  u = tbw * t / (plateau * dt);
  envelope = ones(plateau, 1);
  envelope(u ~= 0) = sin(pi * u(u ~= 0)) ./ (pi * u(u ~= 0));
  shape = [zeros(ramp, 1); envelope .* (0.5 * (1 + cos(2 * pi * t / (plateau * dt)))); zeros(ramp, 1)];
  b1x_start = shape * flip / (sum(shape) * dt);
  b1y_start = zeros(samples, 1);

  position_mm = (-150:150)' / 10;
  in_slice = abs(position_mm) <= 1.5;
  out_of_slice = abs(position_mm) >= 3.75;
  % Each band carries half the cost, however many positions it has.
  weight = 0.5 * in_slice / sum(in_slice) + 0.5 * out_of_slice / sum(out_of_slice);
  % Excited along +y at the pulse's centre, then precessing under the
  % second half of the slice-select gradient's area.
  target = zeros(size(position_mm));
  target(in_slice) = 1i * exp(-1i * position_mm(in_slice) * sum(slice_gradient) * dt / 2);

  khz = 2 * pi * 1e3;
  x_start = [b1x_start; b1y_start] / khz;
  % A pulse is played from zero and back to it: the roughness term counts
  % the steps from zero into the first sample and from the last back to
  % zero 100 times, which keeps both ends at zero.
  step_weight = [100; ones(samples - 1, 1); 100];
  problem = struct('Tp', (lead + samples + trail) * dt, 'T1', 1.0, 'T2', 0.1, 'gradient', timeline, ...
                   'lead', lead, 'trail', trail, ...
                   'position_mm', position_mm, 'weight', weight, 'target', target, 'khz', khz, ...
                   'rf_energy_weight', 1e-4, 'rf_roughness_weight', 0.01, 'step_weight', step_weight, ...
                   'start_energy', sum(x_start .^ 2));
  loss = @(x) slice_loss(x, problem);

  % A short L-BFGS of our own rather than fminunc: the same method in
  % Octave and MATLAB, no toolbox, and trial points of the line search
  % cost one forward call each.
  tic;
  [x_final, final_cost, iterations, evaluations] = minimise_lbfgs(loss, x_start, 1000);
  seconds = toc;
  start_cost = loss(x_start);
  b1x = x_final(1:samples) * khz;
  b1y = x_final(samples + 1:end) * khz;
  mxy_start = transverse_profile(b1x_start, b1y_start, problem);
  mxy = transverse_profile(b1x, b1y, problem);

  fprintf(['%g mm slice: %d-sample pulse of %g ms under %.0f rad/s/mm (ramps of %d samples), %d positions, ', ...
           'T1 %g s, T2 %g ms\n'], thickness_mm, samples, Tp * 1e3, g, ramp, numel(position_mm), problem.T1, ...
          problem.T2 * 1e3);
  fprintf(['scanner (SARVIK_SEQ_SYSTEM): %g us samples on the gradient raster, RF dead time %g us and ring-down ', ...
           '%g us in the timeline (%d and %d samples), slew %.0f T/m/s: the ramps reach %.1f mT/m at %.0f T/m/s\n'], ...
          dt * 1e6, system.rf_dead_time * 1e6, system.rf_ringdown * 1e6, lead, trail, system.max_slew, ...
          g * 1e6 / (2 * pi * system.gamma), g * 1e3 / (2 * pi * system.gamma) / (ramp * dt));
  fprintf('L-BFGS: %d iterations, %d cost evaluations, %.1f s\n', iterations, evaluations, seconds);
  fprintf('in the slice (|z| <= %g mm): |Mxy| %.4f..%.4f -> %.4f..%.4f, largest |Mxy - target| %.4f -> %.4f\n', ...
          max(abs(position_mm(in_slice))), min(abs(mxy_start(in_slice))), max(abs(mxy_start(in_slice))), ...
          min(abs(mxy(in_slice))), max(abs(mxy(in_slice))), max(abs(mxy_start(in_slice) - target(in_slice))), ...
          max(abs(mxy(in_slice) - target(in_slice))));
  fprintf('outside it (|z| >= %g mm): largest |Mxy| %.4f -> %.4f\n', min(abs(position_mm(out_of_slice))), ...
          max(abs(mxy_start(out_of_slice))), max(abs(mxy(out_of_slice))));
  fprintf('peak B1 %.0f Hz -> %.0f Hz; |B1| of the first and last samples %.1f and %.1f Hz\n', ...
          max(hypot(b1x_start, b1y_start)) / (2 * pi), max(hypot(b1x, b1y)) / (2 * pi), ...
          hypot(b1x(1), b1y(1)) / (2 * pi), hypot(b1x(end), b1y(end)) / (2 * pi));

  plot_design(png_path, position_mm, in_slice, out_of_slice, target, mxy_start, mxy, (lead + i + 0.5) * dt * 1e3, b1x_start, ...
              b1x, b1y, start_cost, final_cost);
  fprintf('design plot written to %s\n', png_path);

  % What the scanner plays: the pulse as a Pulseq file beside the plot
  % (the RF with its slice-select gradient in one block), read back,
  % simulated over the same positions and costed as the design was.
  sarvik_seq_write_pulse(seq_path, b1x, b1y, dt, 'Gradient', [zeros(samples, 2), 1e3 * slice_gradient], ...
                         'System', system);
  file = sarvik_seq_read(seq_path, 'dt', dt);
  M = sarvik_spins(file.b1x, file.b1y, file.tp, 0, problem.T1, problem.T2, [0 0 1], 'Gradient', file.gradient, ...
                   'Position', [zeros(numel(position_mm), 2), position_mm / 1e3]);
  mxy_file = complex(M(:, 1), M(:, 2));
  rf = lead + (1:samples);
  x_file = [file.b1x(rf); file.b1y(rf)] / khz;
  file_cost = slice_cost(mxy_file, x_file, problem);
  fprintf('pulse written to %s: one block of %.2f ms (%d samples of %g us with the dead time and ring-down)\n', ...
          seq_path, file.tp * 1e3, numel(file.b1x), file.dt * 1e6);
  fprintf('cost from the file: %.4g\n', file_cost);
  fprintf('cost %.4g -> %.4g\n', start_cost, final_cost);

  design = struct('position_mm', position_mm, 'thickness_mm', thickness_mm, 'in_slice', in_slice, ...
                  'out_of_slice', out_of_slice, 'weight', weight, 'target', target, ...
                  'mxy_start', mxy_start, 'mxy', mxy, 'b1x_start', b1x_start, 'b1y_start', b1y_start, ...
                  'b1x', b1x, 'b1y', b1y, 'dt', dt, 'Tp', Tp, 'T1', problem.T1, 'T2', problem.T2, ...
                  'slice_gradient', g, 'gradient', timeline, 'lead', lead, 'trail', trail, 'ramp', ramp, ...
                  'system', system, 'rf_energy_weight', problem.rf_energy_weight, ...
                  'rf_roughness_weight', problem.rf_roughness_weight, 'step_weight', step_weight, ...
                  'start_cost', start_cost, 'final_cost', final_cost, 'iterations', iterations, ...
                  'evaluations', evaluations, 'seconds', seconds, 'loss', loss, 'x_start', x_start, ...
                  'x_final', x_final, 'khz', khz, 'png_path', png_path, 'seq_path', seq_path, 'file', file, ...
                  'mxy_file', mxy_file, 'file_cost', file_cost);
end

function b = played(b, problem)
  % The RF samples in the block's timeline: the dead time before, the
  % ring-down after.
  b = [zeros(problem.lead, 1); b; zeros(problem.trail, 1)];
end

function mxy = transverse_profile(b1x, b1y, problem)
  % Mx + i*My of every position at the end of the pulse's block.
  M = sarvik_spins(played(b1x, problem), played(b1y, problem), problem.Tp, 0, problem.T1, problem.T2, [0 0 1], ...
                   'Gradient', problem.gradient, 'Position', problem.position_mm);
  mxy = complex(M(:, 1), M(:, 2));
end

function [cost, dcost] = slice_loss(x, problem)
  % The cost of the pulse x = [B1X; B1Y] / khz and, when asked, its
  % gradient with respect to x.
  samples = numel(x) / 2;
  b1x = x(1:samples) * problem.khz;
  b1y = x(samples + 1:end) * problem.khz;
  mxy = transverse_profile(b1x, b1y, problem);
  residual = mxy - problem.target;
  cost = slice_cost(mxy, x, problem);
  if nargout > 1
    % The cost is quadratic in M, so its cotangent W = dcost/dM needs M:
    % the forward call above gives it, and a second call with 'Adjoint'
    % returns dcost/dB1X and dcost/dB1Y in D (the line search asks for the
    % cost alone and pays only the forward call).
    W = [2 * problem.weight .* real(residual), 2 * problem.weight .* imag(residual), ...
         zeros(numel(residual), 1)];
    [~, D] = sarvik_spins(played(b1x, problem), played(b1y, problem), problem.Tp, 0, problem.T1, problem.T2, ...
                          [0 0 1], 'Adjoint', W, 'Gradient', problem.gradient, 'Position', problem.position_mm);
    rf = problem.lead + (1:samples);
    D.B1X = D.B1X(rf);
    D.B1Y = D.B1Y(rf);
    % The derivative of sum(w .* steps.^2) by sample i is
    % 2 * (w(i) * step into i - w(i + 1) * step out of i).
    droughness = -2 * diff(problem.step_weight .* pulse_steps(x));
    dcost = problem.khz * [D.B1X; D.B1Y] + ...
            (2 * problem.rf_energy_weight * x + problem.rf_roughness_weight * droughness(:)) / problem.start_energy;
  end
end

function cost = slice_cost(mxy, x, problem)
  % The cost of a profile MXY and the pulse x = [B1X; B1Y] / khz it came from.
  steps = pulse_steps(x);
  cost = sum(problem.weight .* abs(mxy - problem.target) .^ 2) + ...
         (problem.rf_energy_weight * sum(x .^ 2) + ...
          problem.rf_roughness_weight * sum(sum(problem.step_weight .* steps .^ 2))) / problem.start_energy;
end

function steps = pulse_steps(x)
  % The steps between neighbouring samples of B1X and B1Y (one column
  % each), from zero into the first sample and from the last back to zero.
  samples = numel(x) / 2;
  steps = diff([zeros(1, 2); reshape(x, samples, 2); zeros(1, 2)]);
end

function [x, cost, iterations, evaluations] = minimise_lbfgs(loss, x, max_iterations)
  % Limited-memory BFGS (the last 10 steps) with a backtracking line
  % search on the sufficient-decrease condition. Stops after
  % MAX_ITERATIONS or when no step along the search direction lowers the
  % cost any more (the cost's rounding floor). LOSS(x) returns the cost,
  % [cost, gradient] = LOSS(x) both.
  memory = 10;
  steps = zeros(numel(x), 0);
  changes = zeros(numel(x), 0);
  [cost, dcost] = loss(x);
  evaluations = 1;
  iterations = 0;
  while iterations < max_iterations
    % Two-loop recursion: direction = -(inverse Hessian estimate) * dcost.
    q = dcost;
    kept = size(steps, 2);
    alpha = zeros(kept, 1);
    for i = kept:-1:1
      alpha(i) = (steps(:, i)' * q) / (changes(:, i)' * steps(:, i));
      q = q - alpha(i) * changes(:, i);
    end
    if kept > 0
      q = q * (steps(:, kept)' * changes(:, kept)) / (changes(:, kept)' * changes(:, kept));
    else
      q = q / norm(dcost);  % first step: unit length
    end
    for i = 1:kept
      beta = (changes(:, i)' * q) / (changes(:, i)' * steps(:, i));
      q = q + steps(:, i) * (alpha(i) - beta);
    end
    direction = -q;
    slope = dcost' * direction;
    if ~(slope < 0)
      break;  % zero gradient, or no descent direction left
    end

    fraction = 1;
    found = false;
    for halving = 1:40
      trial_cost = loss(x + fraction * direction);
      evaluations = evaluations + 1;
      if trial_cost <= cost + 1e-4 * fraction * slope
        found = true;
        break;
      end
      fraction = fraction / 2;
    end
    if ~found
      break;
    end
    x_next = x + fraction * direction;
    [cost, dcost_next] = loss(x_next);
    evaluations = evaluations + 1;
    iterations = iterations + 1;
    step = x_next - x;
    change = dcost_next - dcost;
    % Only pairs of positive curvature keep the estimate positive definite.
    if step' * change > 1e-12 * norm(step) * norm(change)
      steps = [steps(:, max(1, end - memory + 2):end), step];
      changes = [changes(:, max(1, end - memory + 2):end), change];
    end
    x = x_next;
    dcost = dcost_next;
  end
end

function plot_design(png_path, position_mm, in_slice, out_of_slice, target, mxy_start, mxy, t_ms, b1x_start, b1x, b1y, ...
                     start_cost, final_cost)
  % Profiles, phase across the slice and pulses, start and optimised;
  % T_MS are the RF samples' centres from the start of the RF block.
  if exist('OCTAVE_VERSION', 'builtin') && ~any(strcmp(available_graphics_toolkits(), 'qt'))
    % octave-cli without a display: gnuplot draws to files headless.
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  % 1200 x 1400 pixels at 100 dpi, thick solid lines and large type.
  figure_handle = figure('visible', 'off', 'position', [0 0 1200 1400], ...
                         'paperunits', 'inches', 'paperposition', [0 0 12 14]);
  subplot(3, 1, 1);
  % The target on top of the profiles, dashed so that the curves show
  % through and green, not black, since it lies on the grid lines at 0
  % and 1: 1 in the slice, 0 outside it, nothing over the transition band.
  wanted = abs(target);
  wanted(~in_slice & ~out_of_slice) = NaN;
  curves = plot(position_mm, abs(mxy_start), 'r-', position_mm, abs(mxy), 'b-', position_mm, wanted, '--');
  set(curves, 'linewidth', 3);
  set(curves(3), 'color', [0 0.6 0]);
  set(gca, 'fontsize', 14);
  grid on;
  axis([position_mm(1) position_mm(end) -0.05 1.1]);
  xlabel('position (mm)');
  ylabel('|Mxy| (fraction of M0)');
  set(legend('start: Hann-windowed sinc', 'optimised', 'target (transition band free)', 'location', 'east'), ...
      'fontsize', 12);
  title(sprintf('slice profile at the end of the pulse; cost %.4g at the start, %.4g optimised', ...
                start_cost, final_cost), 'fontsize', 16);

  subplot(3, 1, 2);
  z = position_mm(in_slice);
  curves = plot(z, angle(mxy_start(in_slice) ./ target(in_slice)) * 180 / pi, 'r-', ...
                z, angle(mxy(in_slice) ./ target(in_slice)) * 180 / pi, 'b-');
  set(curves, 'linewidth', 3);
  set(gca, 'fontsize', 14);
  grid on;
  xlim([z(1) z(end)]);
  xlabel('position (mm)');
  ylabel('degrees');
  set(legend('start', 'optimised', 'location', 'north'), 'fontsize', 12);
  title('phase of Mxy against the linear-phase target, in the slice', 'fontsize', 16);

  subplot(3, 1, 3);
  curves = plot(t_ms, b1x_start / (2 * pi), 'r-', t_ms, b1x / (2 * pi), 'b-', t_ms, b1y / (2 * pi), 'g-');
  set(curves, 'linewidth', 3);
  set(gca, 'fontsize', 14);
  grid on;
  xlim([0 ceil(10 * t_ms(end)) / 10]);
  xlabel('time from the start of the RF block (ms)');
  ylabel('B1 (Hz)');
  set(legend('B1X start', 'B1X optimised', 'B1Y optimised', 'location', 'northeast'), 'fontsize', 12);
  title('the pulse', 'fontsize', 16);
  print(figure_handle, png_path, '-dpng', '-r100');
  close(figure_handle);
end
