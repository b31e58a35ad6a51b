function test_design_slice(folder)
  % The example's design: it ends with the costs it reached, at least
  % halves the cost of the Hann-windowed sinc, meets the profile the sinc
  % misses (inside the slice within 0.03 of the linear-phase target,
  % outside it below 0.04), reports the profile its own pulse gives, and
  % the gradient it optimises with is the derivative of its cost.
  empty_folder(folder);
  output = evalc('design = design_slice(folder);');
  lines = strsplit(strtrim(output), sprintf('\n'));
  expected = sprintf('cost %.4g -> %.4g', design.start_cost, design.final_cost);
  check(strcmp(lines{end}, expected), 'last line printed "%s", not "%s"', lines{end}, expected);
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

  % The profiles are those of the returned pulses, relaxation included: a
  % few positions as single-spin sarvik calls, each with the z field the
  % gradient gives there.
  n = numel(design.b1x);
  for k = [1 find(z == 0) find(z == 1.5) find(z == -2.5) find(z == 3.8) numel(z)]
    m = sarvik(n, design.b1x, design.b1y, design.Tp, design.slice_gradient * z(k), design.T1, design.T2, [0 0 1]);
    m_start = sarvik(n, design.b1x_start, design.b1y_start, design.Tp, design.slice_gradient * z(k), ...
                     design.T1, design.T2, [0 0 1]);
    check(abs(complex(m(1), m(2)) - design.mxy(k)) < 1e-12 && ...
          abs(complex(m_start(1), m_start(2)) - design.mxy_start(k)) < 1e-12, ...
          'profile at %g mm differs from a single-spin call', z(k));
  end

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

  check_plot_written(design.png_path, folder, 'design_slice.png', 1200, 1200);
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
