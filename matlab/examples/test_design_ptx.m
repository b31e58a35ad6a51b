function test_design_ptx(folder)
  % The pTx design on a coarse head model (15 mm grid, 913 spins, 40
  % iterations: the full run takes too long for an unoptimised build): it
  % ends with the NRMSEs after every limit, at least halves the CP mode's
  % NRMSE, meets every limit (recomputed from the waveforms, local SAR at
  % every point as well as under the VOPs), its flip angles are those the
  % head sees from its waveforms, and its loss and constraint gradients
  % match central differences.
  empty_folder(folder);
  % Bad arguments fail at once, naming themselves, before the optimisation
  % (each case would take seconds otherwise) and without writing anything.
  refusals = {
    {folder, -5, 10},                                 'sarvik:badInput', '^GRID_MM must be a grid spacing in mm';
    {folder, NaN, 10},                                'sarvik:badInput', '^GRID_MM must be';
    {folder, 15, -3},                                 'sarvik:badInput', '^MAX_ITERATIONS must be a whole number >= 1';
    {folder, 15, 2.5},                                'sarvik:badInput', '^MAX_ITERATIONS must be';
    {42, 15, 10},                                     'sarvik:badInput', '^PNG_PATH must be a file name or a folder';
    {fullfile(folder, 'absent', 'p.png'), 15, 10},    'sarvik:noFolder', '^PNG_PATH: the folder .*absent does not exist';
    {fullfile(folder, 'p.seq'), 15, 10},              'sarvik:badInput', '^PNG_PATH must not end in .seq';
    {folder, 35, 10},                                 'sarvik:tooFewSpins', ...
        '^GRID_MM: a 35 mm grid leaves 71 spins in the head model, but the design has 92 parameters and needs at least 92';
  };
  for k = 1:rows(refusals)
    began = tic;
    try
      design_ptx(refusals{k, 1}{:});
      check(false, 'refusal %d: design_ptx did not fail', k);
    catch failure
      check(strcmp(failure.identifier, refusals{k, 2}) && ~isempty(regexp(failure.message, refusals{k, 3}, 'once')), ...
            'refusal %d: %s "%s"', k, failure.identifier, failure.message);
    end
    check(toc(began) < 5, 'refusal %d took %.1f s: not before the optimisation', k, toc(began));
  end
  output = evalc('design = design_ptx(folder, 15, 40);');
  lines = strsplit(strtrim(output), sprintf('\n'));
  expected = sprintf('flip NRMSE %.4f -> %.4f', design.nrmse_cp, design.nrmse);
  check(strcmp(lines{end}, expected), 'last line printed "%s", not "%s"', lines{end}, expected);
  expected = sprintf('flip NRMSE from the file: %.4f', design.nrmse_file);
  check(strcmp(lines{end - 1}, expected), 'the line before the last printed "%s", not "%s"', lines{end - 1}, expected);
  check(design.nrmse <= design.nrmse_cp / 2, 'NRMSE %g -> %g: not halved', design.nrmse_cp, design.nrmse);
  patterns = {'^head SAR limit 3\.2 W/kg \(TR 300 ms\): design \d', ...
              '^local 10 g SAR limit 10\.0 W/kg over \d+ VOPs', ...
              '^peak amplitude limit 10\.0 A per channel: design \d', '^blip area limit 30\.0 rad/m', ...
              '^gradient limit 40 mT/m, slew limit 170 T/m/s', '\d+ loss evaluations .* ms per evaluation', ...
              '^time in constraints .*% of the optimisation', '913 spins on a 15 mm grid', 'not measured', ...
              '^sqp: \d+ iterations \(sqp info 10[1-4]: (converged|stopped)'};
  for i = 1:numel(patterns)
    check(any(~cellfun(@isempty, regexp(lines(1:end - 1), patterns{i}, 'once'))), 'no line matches %s', patterns{i});
  end

  % The flip angles and NRMSEs from the final vectors; the CP mode is very
  % uneven on this head, the design is not, and the CP mode's amplitude is
  % its best: 2 % more or less is worse.
  flips = atan2(hypot(design.M(:, 1), design.M(:, 2)), design.M(:, 3)) * 180 / pi;
  check(max(abs(flips - design.flips)) <= 1e-12, 'the flips are not those of the final vectors');
  check(abs(design.nrmse - sqrt(mean((flips - 90) .^ 2)) / 90) <= 1e-14 * design.nrmse, 'NRMSE of the design');
  check(design.nrmse_cp > 0.3 && abs(mean(design.flips) - 90) < 3, 'CP NRMSE %g, design mean flip %g', ...
        design.nrmse_cp, mean(design.flips));
  layout = design.layout;
  n = layout.J * layout.C;
  check(all(design.x_cp(2 * n + 1:end) == 0) && ...
        max(abs(complex(design.x_cp(1:n), design.x_cp(n + 1:2 * n)) - ...
                kron(design.head.cp_weights, ones(layout.J, 1)) * design.cp_scale)) < 1e-14, ...
        'the reference is not the CP mode in every sub-pulse');
  for factor = [0.98 1.02]
    x = design.x_cp;
    x(1:2 * n) = factor * x(1:2 * n);
    value = design.loss(x);
    check(value > design.loss(design.x_cp), 'the CP mode scaled by %g is no worse', factor);
  end

  % A few spins with the field formed here from the channels' samples and
  % the spin's sensitivities, without 'Transmit': the same vectors to rounding.
  S = design.head.sensitivities;
  P = design.head.positions;
  [~, darkest] = min(design.flips_cp);
  [~, brightest] = max(design.flips_cp);
  for k = [1 darkest brightest size(P, 1)]
    b1 = complex(design.b1x, design.b1y) * S(k, :).';
    m = sarvik_spins(real(b1), imag(b1), layout.Tp, 0, design.T1, design.T2, [0 0 1], ...
                     'Gradient', design.gradient, 'Position', P(k, :));
    check(max(abs(m - design.M(k, :))) < 1e-12, 'spin %d differs from its field formed by hand', k);
  end

  % Every limit, from the waveforms alone: sums over samples, local SAR at
  % every point of the 10 g matrices and under the VOPs, which bound it.
  lim = design.limits;
  b = complex(design.b1x, design.b1y);
  head_sar = 0;
  local = zeros(size(design.q_local, 3), 1);
  under_vops = zeros(size(design.vops, 3), 1);
  for t = 1:layout.N
    bt = b(t, :).';
    head_sar = head_sar + real(bt' * design.head.q_global * bt);
    for k = 1:numel(local)
      local(k) = local(k) + real(bt' * design.q_local(:, :, k) * bt);
    end
    for v = 1:numel(under_vops)
      under_vops(v) = under_vops(v) + real(bt' * design.vops(:, :, v) * bt);
    end
  end
  duty = layout.dt / lim.tr;
  head_sar = duty * head_sar;
  local = duty * local;
  under_vops = duty * under_vops;
  peak = max(abs(b(:)));
  check(head_sar <= lim.global_sar && max(under_vops) <= lim.local_sar && peak <= lim.peak, ...
        'a limit is exceeded: head SAR %g, VOPs %g, peak %g', head_sar, max(under_vops), peak);
  check(max(local) <= max(under_vops), 'the VOPs (%g W/kg) do not bound local SAR (%g W/kg)', ...
        max(under_vops), max(local));
  check(head_sar >= 0.9 * lim.global_sar && max(under_vops) >= 0.9 * lim.local_sar && peak >= 0.9 * lim.peak, ...
        'a limit does not bind: head SAR %g, VOPs %g, peak %g', head_sar, max(under_vops), peak);
  % The 10 g averages: on the 15 mm grid the cube nearest 10 g is one
  % cell, so they are the point matrices; a cube of 3 cells (about 100 g
  % at 15 mm) averages each point's neighbours within one cell along every
  % axis that lie in the phantom, here counted one by one.
  check(isequal(size(design.q_local), size(design.head.q_point)) && ...
        max(abs(design.q_local(:) - design.head.q_point(:))) <= 1e-15 * max(abs(design.head.q_point(:))), ...
        'at 15 mm the 10 g matrices are not the point matrices');
  cubes = design.cube_average(design.head.q_point, P, 15e-3, 100e-3, 1000);
  for k = [1 darkest brightest 400 size(P, 1)]
    near = find(all(abs(P - P(k, :)) < 1.5 * 15e-3 - 1e-9, 2));
    check(max(max(abs(cubes(:, :, k) - mean(design.head.q_point(:, :, near), 3)))) <= ...
          1e-12 * max(max(abs(cubes(:, :, k)))), 'the 100 g cube around point %d', k);
  end
  % Each VOP is Hermitian positive semi-definite and every point matrix lies below one of them.
  for v = 1:size(design.vops, 3)
    check(min(eig((design.vops(:, :, v) + design.vops(:, :, v)') / 2)) >= 0, 'VOP %d is not PSD', v);
  end
  randn('state', 3);
  for trial = 1:20
    drive = randn(layout.C, 1) + 1i * randn(layout.C, 1);
    at_points = zeros(size(design.q_local, 3), 1);
    for k = 1:numel(at_points)
      at_points(k) = real(drive' * design.q_local(:, :, k) * drive);
    end
    at_vops = zeros(size(design.vops, 3), 1);
    for v = 1:numel(at_vops)
      at_vops(v) = real(drive' * design.vops(:, :, v) * drive);
    end
    check(max(at_vops) >= max(at_points), 'a random drive''s local SAR is above its VOPs''');
  end
  % The blips: within their bound, each with its area; the gradient far inside the hardware's.
  areas = reshape(design.x(2 * n + 1:end), layout.J - 1, 3) * layout.area_unit;
  check(max(abs(areas(:))) <= lim.blip_area * (1 + 1e-12), 'blip area %g', max(abs(areas(:))));
  for j = 1:layout.J - 1
    rows = layout.blip(j, 1):layout.blip(j, 2);
    check(max(abs(sum(design.gradient(rows, :), 1) * layout.dt - areas(j, :))) < 1e-9, 'blip %d''s area', j);
  end
  tesla = design.gradient / 2.6752218744e8;
  check(max(abs(tesla(:))) <= lim.gradient / 10 && max(max(abs(diff(tesla)))) / layout.dt <= lim.slew / 2, ...
        'the blips approach the gradient hardware''s limits');

  % The loss gradient against central differences at the start, along its
  % own direction, random ones, and the RF amplitudes or blips alone.
  x0 = design.x_start;
  [value, gradient] = design.loss(x0);
  check(value == design.loss(x0), 'the loss without its gradient differs');
  randn('state', 1);
  directions = {gradient, randn(size(x0)), randn(size(x0)), [randn(2 * n, 1); zeros(numel(x0) - 2 * n, 1)], ...
                [zeros(2 * n, 1); randn(numel(x0) - 2 * n, 1)]};
  h = 1e-4;
  for i = 1:numel(directions)
    v = directions{i} / norm(directions{i});
    slope = gradient' * v;
    difference = (design.loss(x0 + h * v) - design.loss(x0 - h * v)) / (2 * h);
    check(abs(slope) > 1e-3 * norm(gradient) && abs(slope - difference) <= 1e-6 * abs(slope), ...
          'direction %d: gradient gives slope %.12g, central differences %.12g', i, slope, difference);
  end
  % The constraints' Jacobian likewise, at the start and at the design.
  points = {x0, design.x};
  for i = 1:2
    [~, jacobian] = design.constraints(points{i});
    for trial = 1:3
      v = randn(size(x0));
      v = v / norm(v);
      h = 1e-5;
      difference = (design.constraints(points{i} + h * v) - design.constraints(points{i} - h * v)) / (2 * h);
      check(max(abs(jacobian * v - difference)) <= 1e-6 * max(abs(difference)) + 1e-8, ...
            'point %d: the constraint Jacobian is off by %g', i, max(abs(jacobian * v - difference)));
    end
  end

  % The Pulseq file beside the plot plays what was designed: read back, the
  % same samples (the RF the drive times the calibration), one RF block per
  % sub-pulse with the dead time and ring-down the design simulated, a
  % blip block between each two, within the scanner's limits, and its flip
  % NRMSE within 1% of the design's. (The file's shapes hold each sample to
  % 5e-8 of their peak, its amplitudes and shims to 12 digits.)
  file = design.file;
  S = design.limits.system;
  peak = design.calibration * max(abs(b(:)));
  check(isequal(size(file.b1x), [layout.N, layout.C]) && abs(file.tp - layout.Tp) < 1e-15 && file.dt == layout.dt, ...
        'the file''s timeline is not the design''s');
  check(max(max(abs(file.b1x - design.calibration * design.b1x))) <= 1e-7 * peak && ...
        max(max(abs(file.b1y - design.calibration * design.b1y))) <= 1e-7 * peak && ...
        max(max(abs(file.gradient - design.gradient))) <= 1e-7 * max(abs(design.gradient(:))), ...
        'the file''s samples are not the design''s');
  check(numel(file.blocks) == 2 * layout.J - 1 && numel(file.rf_blocks) == layout.J && ...
        layout.lead * layout.dt >= S.rf_dead_time - 1e-12 && layout.trail * layout.dt >= S.rf_ringdown - 1e-12, ...
        'the file''s blocks are not one per sub-pulse and blip with the dead time and ring-down');
  gamma = 2 * pi * S.gamma;
  G = [zeros(1, 3); file.gradient; zeros(1, 3)];
  check(max(abs(G(:))) <= gamma * S.max_grad && max(max(abs(diff(G)))) / layout.dt <= gamma * S.max_slew && ...
        max(max(hypot(file.b1x, file.b1y))) <= gamma * S.max_b1, 'the file breaks the scanner''s limits');
  check(abs(design.nrmse_file - design.nrmse) <= 0.01 * design.nrmse, 'flip NRMSE from the file %g, designed %g', ...
        design.nrmse_file, design.nrmse);
  check_plot_written(design.png_path, folder, 'design_ptx_octave.png', 1200, 1000, {'design_ptx_octave.seq'});
end
