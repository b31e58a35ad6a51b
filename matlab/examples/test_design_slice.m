function test_design_slice(folder)
  % The example's design: it ends with the costs it reached, at least
  % halves the cost of the Hann-windowed sinc, meets the profile the sinc
  % misses (inside the slice within 0.03 of the linear-phase target,
  % outside it below 0.04), reports the profile its own pulse gives, and
  % the gradient it optimises with is the derivative of its cost.
  empty_folder(folder);
  % A plot path the example cannot use fails at once, naming itself.
  for bad = {{fullfile(folder, 'absent', 'p.png'), 'sarvik:noFolder'}, {fullfile(folder, 'p.seq'), 'sarvik:badInput'}}
    try
      design_slice(bad{1}{1});
      check(false, 'design_slice(''%s'') did not fail', bad{1}{1});
    catch failure
      check(strcmp(failure.identifier, bad{1}{2}) && strncmp(failure.message, 'PNG_PATH', 8), ...
            'design_slice(''%s''): %s "%s"', bad{1}{1}, failure.identifier, failure.message);
    end
  end
  output = evalc('design = design_slice(folder);');
  lines = strsplit(strtrim(output), sprintf('\n'));
  expected = sprintf('cost %.4g -> %.4g', design.start_cost, design.final_cost);
  check(strcmp(lines{end}, expected), 'last line printed "%s", not "%s"', lines{end}, expected);
  expected = sprintf('cost from the file: %.4g', design.file_cost);
  check(strcmp(lines{end - 1}, expected), 'the line before the last printed "%s", not "%s"', lines{end - 1}, expected);
  check(design.final_cost <= design.start_cost / 2, 'cost %g -> %g: not halved', ...
        design.start_cost, design.final_cost);

  % The start: a real Hann-windowed sinc, symmetric, of area pi/2.
  dt = design.dt;
  check(abs(sum(design.b1x_start) * dt - pi / 2) < 1e-12, 'start pulse area %g, not pi/2', ...
        sum(design.b1x_start) * dt);
  check(all(design.b1y_start == 0), 'start pulse has a y component');
  check(max(abs(design.b1x_start - flipud(design.b1x_start))) < 1e-9 * max(design.b1x_start), ...
        'start pulse is not symmetric');
  check(isequal(design.x_start, [design.b1x_start; design.b1y_start] / design.khz) && ...
        isequal(design.x_final * design.khz, [design.b1x; design.b1y]), ...
        'the optimiser''s vectors are not the pulses in kHz');

  % The cost is what the example says: half the mean |Mxy - target|^2 over
  % the slice, half the mean |Mxy|^2 outside it, nothing from the
  % transition band, plus the RF energy and roughness terms; the printed
  % costs are the loss's of the returned pulses.
  in_slice = design.in_slice;
  out_of_slice = design.out_of_slice;
  z = design.position_mm;
  check(~any(in_slice & out_of_slice) && all(design.weight(~in_slice & ~out_of_slice) == 0) && ...
        any(~in_slice & ~out_of_slice), 'the transition band is not left out of the cost');
  check(all(abs(abs(design.target(in_slice)) - 1) < 1e-15) && all(design.target(~in_slice) == 0), ...
        'target is not |Mxy| = 1 in the slice and 0 elsewhere');
  costs = [design.start_cost, design.final_cost];
  recomputed = [band_cost(design, design.mxy_start, design.x_start), ...
                band_cost(design, design.mxy, design.x_final)];
  check(all(abs(costs - recomputed) <= 1e-12 * costs), 'costs %g, %g; from the profiles %g, %g', ...
        costs, recomputed);
  check(design.loss(design.x_start) == design.start_cost && design.loss(design.x_final) == design.final_cost, ...
        'the reported costs are not the loss of the returned pulses');

  % The profiles are those of the returned pulses played in their block,
  % relaxation included: a few positions through single-spin sarvik calls,
  % one per sample of the timeline (the dead time, the RF under its ramped
  % gradient, the ring-down), each with the z field the gradient gives
  % there in that sample.
  pad = @(b) [zeros(design.lead, 1); b; zeros(design.trail, 1)];
  for k = [1 find(z == 0) find(z == 1.5) find(z == -2.5) find(z == 3.8) numel(z)]
    m = [0 0 1];
    m_start = [0 0 1];
    bx = pad(design.b1x);
    by = pad(design.b1y);
    bx_start = pad(design.b1x_start);
    for s = 1:numel(design.gradient)
      offset = design.gradient(s) * z(k);
      m = sarvik(1, bx(s), by(s), design.dt, offset, design.T1, design.T2, m);
      m_start = sarvik(1, bx_start(s), 0, design.dt, offset, design.T1, design.T2, m_start);
    end
    check(abs(complex(m(1), m(2)) - design.mxy(k)) < 1e-12 && ...
          abs(complex(m_start(1), m_start(2)) - design.mxy_start(k)) < 1e-12, ...
          'profile at %g mm differs from single-spin calls', z(k));
  end
  % The timeline is the scanner's: samples of one gradient raster, the
  % dead time and ring-down of an RF block, and a slice-select gradient
  % within the slew rate from zero and back (its plateau the slice's).
  S = design.system;
  gamma = 2 * pi * S.gamma / 1e3;   % rad/s/mm per T/m
  G = [0; design.gradient; 0];
  check(design.dt == S.grad_raster && design.lead * design.dt >= S.rf_dead_time && ...
        design.trail * design.dt >= S.rf_ringdown && ...
        abs(mod((design.lead + numel(design.b1x) + design.trail) * design.dt / S.block_raster + 0.5, 1) - 0.5) < 1e-9, ...
        'the timeline is not an RF block''s on the scanner''s rasters');
  check(max(abs(diff(G))) / design.dt <= gamma * S.max_slew && max(abs(G)) <= gamma * S.max_grad && ...
        max(design.gradient) == design.slice_gradient, 'the slice-select gradient breaks the scanner''s limits');

  % The optimised profile meets levels the start misses.
  in_error = @(mxy) max(abs(mxy(in_slice) - design.target(in_slice)));
  check(in_error(design.mxy) <= 0.03, 'largest |Mxy - target| in the slice %g, above 0.03', in_error(design.mxy));
  check(max(abs(abs(design.mxy(in_slice)) - 1)) <= 0.03, 'in-slice |Mxy| %g..%g, not within 0.03 of 1', ...
        min(abs(design.mxy(in_slice))), max(abs(design.mxy(in_slice))));
  check(max(abs(design.mxy(out_of_slice))) <= 0.04, 'out-of-slice |Mxy| up to %g, above 0.04', ...
        max(abs(design.mxy(out_of_slice))));
  check(in_error(design.mxy_start) > 0.03 && max(abs(design.mxy_start(out_of_slice))) > 0.04, ...
        'the start pulse already meets the levels: they test nothing');

  % A pulse that can be played: it starts and ends at zero (within 1% of
  % its peak) and has no jump between neighbouring samples larger than 10%
  % of its peak, as the Hann-windowed sinc it starts from.
  b1 = hypot(design.b1x, design.b1y);
  peak = max(b1);
  check(b1(1) <= 0.01 * peak && b1(end) <= 0.01 * peak, ...
        'the pulse starts at %.1f Hz and ends at %.1f Hz, not near zero (peak %.0f Hz)', ...
        b1(1) / (2 * pi), b1(end) / (2 * pi), peak / (2 * pi));
  jumps = [max(abs(diff(design.b1x))), max(abs(diff(design.b1y)))];
  check(max(jumps) <= 0.1 * peak, 'the pulse jumps by %.0f Hz between neighbouring samples (peak %.0f Hz)', ...
        max(jumps) / (2 * pi), peak / (2 * pi));
  check(max(abs(diff(design.b1x_start))) <= 0.1 * max(design.b1x_start), 'the start pulse is not smooth');

  % The gradient against central differences along random directions: at
  % the start (an x-only pulse), and at a point with a y component, there
  % also along y alone. Differences of step 1e-3 (in kHz, unit directions)
  % are good to about 1e-8 of the slope.
  randn('state', 1);
  samples = numel(design.b1x);
  with_y = design.x_start + [zeros(samples, 1); 0.05 * randn(samples, 1)];
  points = {design.x_start, design.x_start, design.x_start, with_y, with_y};
  y_only = [false false false false true];
  h = 1e-3;
  for i = 1:numel(points)
    x = points{i};
    v = randn(2 * samples, 1);
    if y_only(i)
      v(1:samples) = 0;
    end
    v = v / norm(v);
    [~, dcost] = design.loss(x);
    slope = dcost' * v;
    difference = (design.loss(x + h * v) - design.loss(x - h * v)) / (2 * h);
    check(abs(slope - difference) <= 1e-6 * abs(slope), ...
          'direction %d: gradient gives slope %.12g, central differences %.12g', i, slope, difference);
  end

  % The Pulseq file beside the plot plays what was designed: read back, its
  % block holds the dead time, the designed samples and the ring-down, its
  % gradient the ramped slice selection (both to the file's digits), and
  % the cost of what it plays is the design's to within 1%. The file's
  % shapes hold each sample to 5e-8 of their peak (compressed derivatives
  % quantised to 1e-7).
  file = design.file;
  n = numel(design.b1x);
  rf = design.lead + (1:n);
  peak = max(hypot(design.b1x, design.b1y));
  check(numel(file.b1x) == numel(design.gradient) && abs(file.tp - numel(design.gradient) * design.dt) < 1e-15 && ...
        file.channels == 1, 'the file''s block is not the designed timeline');
  check(max(abs(file.b1x(rf) - design.b1x)) <= 1e-7 * peak && max(abs(file.b1y(rf) - design.b1y)) <= 1e-7 * peak && ...
        ~any(file.b1x([1:design.lead, design.lead + n + 1:end])) && ...
        ~any(file.b1y([1:design.lead, design.lead + n + 1:end])), ...
        'the file''s RF is not the design''s');
  check(max(abs(file.gradient(:, 3) - 1e3 * design.gradient)) <= 1e-7 * 1e3 * design.slice_gradient && ...
        ~any(any(file.gradient(:, 1:2))), 'the file''s gradient is not the design''s');
  check(abs(design.file_cost - design.final_cost) <= 0.01 * design.final_cost, 'cost from the file %g, designed %g', ...
        design.file_cost, design.final_cost);
  check_plot_written(design.png_path, folder, 'design_slice.png', 1200, 1200, {'design_slice.seq'});
end

function cost = band_cost(design, mxy, x)
  % The design's cost recomputed from a profile and its pulse vector: the
  % roughness sums the squared steps of B1X and B1Y, each padded with a
  % zero before and after, the two steps to and from zero weighted 100.
  in_slice = design.in_slice;
  out_of_slice = design.out_of_slice;
  samples = numel(x) / 2;
  roughness = 0;
  for part = {x(1:samples), x(samples + 1:end)}
    steps = diff([0; part{1}; 0]);
    roughness = roughness + 100 * (steps(1) ^ 2 + steps(end) ^ 2) + sum(steps(2:end - 1) .^ 2);
  end
  cost = 0.5 * mean(abs(mxy(in_slice) - design.target(in_slice)) .^ 2) + ...
         0.5 * mean(abs(mxy(out_of_slice)) .^ 2) + ...
         (design.rf_energy_weight * sum(x .^ 2) + design.rf_roughness_weight * roughness) / ...
         sum(design.x_start .^ 2);
end
