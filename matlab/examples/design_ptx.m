function design = design_ptx(png_path, grid_mm, max_iterations)
  % DESIGN_PTX  A 3-D 90-degree parallel-transmit kT-points excitation under SAR and peak limits.
  %   DESIGN = DESIGN_PTX(PNG_PATH, GRID_MM, MAX_ITERATIONS) designs a
  %   non-selective 90-degree excitation for the SYNTHETIC 7 T head of
  %   SARVIK_PTX_SYNTHETIC_HEAD (8 loop channels; computed, not measured
  %   maps) on a grid of GRID_MM (default 8: 6087 spins over the phantom),
  %   with relaxation (T1 = 1.5 s, T2 = 50 ms) and no off-resonance.
  %
  %   The pulse is 5 rectangular RF sub-pulses of 0.2 ms, each channel with
  %   its own complex amplitude, separated by 4 triangular gradient blips
  %   of 0.13 ms (kT-points), designed for the scanner of SARVIK_SEQ_SYSTEM
  %   and simulated as its Pulseq file plays it: 5 us samples (half the
  %   gradient raster), each sub-pulse in its RF block with the RF dead
  %   time before it and the ring-down after it (SARVIK_SEQ_TIMING), each
  %   blip a triangle of 13 gradient rasters, the shortest odd count whose
  %   slew rate allows the largest blip area and whose precession stays
  %   below 0.5 rad per sample in the head (2.17 ms). The 92 parameters are
  %   x = [real(W(:)); imag(W(:)); A(:) / 10]: W the 5-by-8 amplitudes of
  %   the sub-pulses (rows) on the channels (columns), in amperes of loop
  %   current (the maps' drive unit), and A the 4-by-3 blip areas along x,
  %   y and z in rad/m. Spin k sees the field sum over c of S(k,c)*b_c(t)
  %   (SARVIK_SPINS with 'Transmit', S) and the blips' gradient at its
  %   position ('Gradient' and 'Position', 3-D).
  %
  %   The loss is the flip angle's normalised root-mean-square error over
  %   every point, NRMSE = sqrt(mean((flip - 90)^2)) / 90 with flip =
  %   atan2(|Mxy|, Mz) at the end of the pulse (the optimiser sees 300 *
  %   NRMSE^2, so that its first quasi-Newton steps, from an identity
  %   Hessian, are of a useful length). Its gradient is exact: SARVIK_SPINS
  %   with 'Adjoint' (W = dloss/dM from a forward call) gives D.B1X, D.B1Y
  %   (N-by-8) and D.Gradient (N-by-3), and the chain rule sums them over
  %   each sub-pulse's samples and, weighted by the blip's shape, over each
  %   blip's.
  %
  %   Limits, each met with a 1 % margin, SAR averaged over TR = 300 ms:
  %     head-average SAR <= 3.2 W/kg   SARVIK_SAR with the global matrix;
  %     local 10 g SAR   <= 10 W/kg    every VOP through one smooth bound
  %                                    of their maximum, s_max + log(sum
  %                                    exp(200 (s - s_max))) / 200 (s: the
  %                                    VOPs' SAR over the limit), whose
  %                                    gradient is SARVIK_SAR's under the
  %                                    one matrix sum of weight_v * VOP_v;
  %     peak amplitude   <= 10 A       per sub-pulse and channel, SARVIK_PEAK;
  %     blip areas       <= 30 rad/m   per axis, as bounds (1.7 mT/m and
  %                                    26 T/m/s at most).
  %   The local SAR matrices are the model's point matrices averaged over
  %   cubes of about 10 g, compressed into VOPs here (clusters around the
  %   points of largest SAR, overestimation at most 5 % of the worst
  %   point's largest eigenvalue), as Python's sarvik.ptx_maps does.
  %   Octave's sqp (MATLAB: fmincon's 'sqp' algorithm, where the
  %   Optimization Toolbox is installed) runs at most MAX_ITERATIONS
  %   iterations (default 150) from the CP mode with blips.
  %
  %   The reference is the circularly polarised (CP) mode: every sub-pulse
  %   the CP drive, no blips, scaled to the amplitude whose NRMSE is least.
  %   Prints the setup, every limit with the design's and the CP mode's
  %   value, the optimiser's evaluations, time per evaluation and share of
  %   time in the constraints, then writes the pulse beside the plot as a
  %   Pulseq file (SARVIK_SEQ_WRITE_KT: one RF block with its RF shims per
  %   sub-pulse, one arbitrary-gradient block per blip; the file's RF is
  %   each drive in A times the head's mean |B1+| per A), reads it back
  %   (SARVIK_SEQ_READ), simulates what it plays and prints 'flip NRMSE
  %   from the file: X', and 'flip NRMSE A -> B' last (A: CP, B: the
  %   design). Writes flip-angle maps (CP and design, three orthogonal
  %   planes), the channels' amplitudes, the blips and SAR against the
  %   limits to PNG_PATH, a file name or a folder to write
  %   design_ptx_octave.png into (default: design_ptx_octave.png in the
  %   working folder; not Python's design_ptx.png, so that both examples
  %   can write into one folder). Runs headless.
  %
  %   The arguments are checked before anything is computed: GRID_MM a
  %   positive finite scalar, MAX_ITERATIONS a whole number >= 1 (both
  %   sarvik:badInput), the folder of PNG_PATH existing (sarvik:noFolder);
  %   a grid that leaves fewer spins than the 92 parameters (coarser than
  %   30 mm) is refused (sarvik:tooFewSpins), since the flip angle could
  %   then be fitted at every spin while the head between them goes unseen.
  %   The pulse's layout, its chain rule and the loss are the library's
  %   SARVIK_KT_LAYOUT, SARVIK_KT_WAVEFORMS, SARVIK_KT_CHAIN and
  %   SARVIK_FLIP_LOSS (matlab/toolbox/).
  %
  %   DESIGN has fields x, x_cp, x_start, cp_scale, nrmse, nrmse_cp, M, M_cp
  %   (K-by-3 final vectors), flips, flips_cp (degrees), b1x, b1y, gradient
  %   (the design's waveforms: N-by-8 in A, N-by-3 in rad/s/m), head,
  %   vops (8-by-8-by-V), q_local (8-by-8-by-K), limits, layout, loss
  %   (handle: [value, gradient] = loss(x)), constraints (handle: [h, dh] =
  %   constraints(x), h >= 0 when the limits are met), iterations,
  %   evaluations, gradients, seconds, constraint_seconds, png_path,
  %   seq_path, file (SARVIK_SEQ_READ's struct of the file), calibration
  %   (rad/s of the file's RF per A), nrmse_file, and
  %   cube_average (handle: the averaging of point matrices over cubes,
  %   q = cube_average(q_point, positions, h, mass, density)).
  if nargin < 1
    png_path = '';
  end
  if nargin < 2 || isempty(grid_mm)
    grid_mm = 8;
  end
  if nargin < 3 || isempty(max_iterations)
    max_iterations = 150;
  end
  % Every argument is checked here, before the head model and the
  % optimisation: a bad one fails at once, naming itself.
  if ~(isa(grid_mm, 'double') && isreal(grid_mm) && isscalar(grid_mm) && isfinite(grid_mm) && grid_mm > 0)
    error('sarvik:badInput', 'GRID_MM must be a grid spacing in mm, a positive finite real double scalar.');
  end
  if ~(isnumeric(max_iterations) && isreal(max_iterations) && isscalar(max_iterations) && ...
       isfinite(max_iterations) && max_iterations == round(max_iterations) && max_iterations >= 1)
    error('sarvik:badInput', 'MAX_ITERATIONS must be a whole number >= 1.');
  end
  max_iterations = double(max_iterations);
  if ~(ischar(png_path) && (isempty(png_path) || isrow(png_path)))
    error('sarvik:badInput', 'PNG_PATH must be a file name or a folder, as a char row (or '''').');
  end
  [png_path, seq_path] = design_output_paths(png_path, 'design_ptx_octave.png');

  started = tic;
  head = sarvik_ptx_synthetic_head(grid_mm);
  C = size(head.sensitivities, 2);
  system = sarvik_seq_system();
  limits = struct('tr', 0.3, 'global_sar', 3.2, 'local_sar', 10, 'peak', 10, 'blip_area', 30, ...
                  'gradient', system.max_grad, 'slew', system.max_slew, 'margin', 0.01, 'rho', 200, ...
                  'precession', 0.5, 'system', system);
  layout = scanner_layout(C, head.positions, limits);
  spins = size(head.positions, 1);
  if spins < layout.size
    error('sarvik:tooFewSpins', ['GRID_MM: a %g mm grid leaves %d spins in the head model, but the design has %d ', ...
                                 'parameters and needs at least %d spins: with fewer, the optimiser can fit the ', ...
                                 'flip angle at every spin exactly while the head between them goes unseen, and ', ...
                                 'the NRMSE says nothing (a grid of 30 mm or finer leaves enough).'], ...
          grid_mm, spins, layout.size, layout.size);
  end
  q_local = cube_average(head.q_point, head.positions, grid_mm * 1e-3, 10e-3, 1000);
  vops = compress_vops(q_local, 0.05);
  problem = struct('S', head.sensitivities, 'P', head.positions, 'T1', 1.5, 'T2', 0.05, 'target', pi / 2, ...
                   'scale', 300, 'layout', layout, 'limits', limits, 'q_global', head.q_global, 'vops', vops);
  loss = @(x) flip_loss(x, problem);
  constraints = @(x) safety_constraints(x, problem);

  cp = @(s) cp_parameters(s, head.cp_weights, layout);
  cp_scale = fminbnd(@(s) nrmse_of(final_vectors(cp(s), problem), problem.target), 0.5, 10, ...
                     optimset('TolX', 1e-4));
  x_cp = cp(cp_scale);
  x_start = start_point(x_cp, layout, 15);
  setup_seconds = toc(started);

  area = limits.blip_area / layout.area_unit;
  lb = [-Inf(2 * layout.J * C, 1); -area * ones(3 * (layout.J - 1), 1)];
  ub = -lb;
  tally('reset');
  began = tic;
  if exist('OCTAVE_VERSION', 'builtin')
    [x, ~, info, iterations] = sqp(x_start, {@(x) loss(x), @(x) loss_gradient(x, loss)}, [], ...
                                   {@(x) constraints(x), @(x) constraint_jacobian(x, constraints)}, lb, ub, ...
                                   max_iterations);
    message = sqp_outcome(info, max_iterations);
  elseif exist('fmincon', 'file') == 2
    options = optimoptions('fmincon', 'Algorithm', 'sqp', 'SpecifyObjectiveGradient', true, ...
                           'SpecifyConstraintGradient', true, 'MaxIterations', max_iterations, 'Display', 'off');
    [x, ~, info, output] = fmincon(loss, x_start, [], [], [], [], lb, ub, ...
                                   @(x) fmincon_constraints(x, constraints), options);
    iterations = output.iterations;
    message = sprintf('fmincon exit flag %d', info);
  else
    error('design_ptx:noOptimiser', 'design_ptx needs Octave''s sqp or MATLAB''s fmincon (Optimization Toolbox).');
  end
  seconds = toc(began);
  counts = tally();

  [b1x, b1y, gradient] = sarvik_kt_waveforms(x, layout);
  M = final_vectors(x, problem);
  M_cp = final_vectors(x_cp, problem);
  [~, ~, nrmse, flips] = sarvik_flip_loss(M, problem.target);
  [~, ~, nrmse_cp, flips_cp] = sarvik_flip_loss(M_cp, problem.target);
  flips = flips * 180 / pi;
  flips_cp = flips_cp * 180 / pi;

  fprintf('synthetic 7 T head (not measured): %d spins on a %g mm grid, %d channels, %d VOPs\n', ...
          size(head.positions, 1), grid_mm, C, size(vops, 3));
  fprintf(['kT-points: %d sub-pulses of %.2f ms, %d blips of %.2f ms, %d samples in %.2f ms; ', ...
           'T1 %g s, T2 %g ms; %d parameters\n'], layout.J, layout.rf_samples * layout.dt * 1e3, layout.J - 1, ...
          layout.blip_samples * layout.dt * 1e3, layout.N, layout.Tp * 1e3, problem.T1, problem.T2 * 1e3, numel(x));
  fprintf('CP mode: %.3f A per channel, mean flip %.1f deg\n', cp_scale, mean(flips_cp));
  fprintf('design: mean flip %.1f deg, 5th to 95th percentile %.1f to %.1f deg (CP %.1f to %.1f)\n', ...
          mean(flips), percentile(flips, 5), percentile(flips, 95), percentile(flips_cp, 5), percentile(flips_cp, 95));
  lines = limit_lines(x, x_cp, problem, q_local);
  fprintf('%s\n', lines{:});
  fprintf('%s: %d iterations (%s); %d loss evaluations and %d gradients in %.1f s, %.0f ms per evaluation\n', ...
          optimiser_name(), iterations, message, counts.forward, counts.gradient, seconds, ...
          1e3 * seconds / counts.forward);
  fprintf(['time in constraints (sarvik_sar, sarvik_peak): %.2f s, %.1f%% of the optimisation; ', ...
           'setup (head model, VOPs, CP) %.1f s\n'], counts.constraints, 100 * counts.constraints / seconds, ...
          setup_seconds);

  plot_design(png_path, head, grid_mm, flips_cp, flips, nrmse_cp, nrmse, x, x_cp, problem);
  fprintf('design plot written to %s\n', png_path);
  [nrmse_file, file, kappa] = export_design(seq_path, x, head, problem);
  fprintf(['pulse written to %s for the scanner of SARVIK_SEQ_SYSTEM (rasters %g us RF, %g us gradient; RF dead ', ...
           'time %g us, ring-down %g us; %g mT/m, %g T/m/s): %d RF blocks with RF shims and %d blips of %g us, ', ...
           'RF at %.2f rad/s per A of drive (the head''s mean |B1+|)\n'], seq_path, 1e6 * system.rf_raster, ...
          1e6 * system.grad_raster, 1e6 * system.rf_dead_time, 1e6 * system.rf_ringdown, 1e3 * system.max_grad, ...
          system.max_slew, layout.J, layout.J - 1, 1e6 * layout.blip_samples * layout.dt, kappa);
  fprintf('flip NRMSE from the file: %.4f\n', nrmse_file);
  fprintf('flip NRMSE %.4f -> %.4f\n', nrmse_cp, nrmse);

  design = struct('x', x, 'x_cp', x_cp, 'x_start', x_start, 'cp_scale', cp_scale, 'nrmse', nrmse, ...
                  'nrmse_cp', nrmse_cp, 'M', M, 'M_cp', M_cp, 'flips', flips, 'flips_cp', flips_cp, ...
                  'b1x', b1x, 'b1y', b1y, 'gradient', gradient, 'head', head, 'vops', vops, 'q_local', q_local, ...
                  'limits', limits, 'layout', layout, 'T1', problem.T1, 'T2', problem.T2, 'loss', loss, ...
                  'constraints', constraints, 'iterations', iterations, 'evaluations', counts.forward, ...
                  'gradients', counts.gradient, 'seconds', seconds, 'constraint_seconds', counts.constraints, ...
                  'png_path', png_path, 'cube_average', @cube_average, 'seq_path', seq_path, 'file', file, ...
                  'calibration', kappa, 'nrmse_file', nrmse_file);
end

% -- the pulse ------------------------------------------------------------------

function layout = scanner_layout(C, positions, limits)
  % The kT-points layout on the scanner's rasters, with its dead times in
  % the timeline. Samples of half a gradient raster (a whole number of RF
  % rasters; the gradient raster's centres fall on sample edges). Each
  % sub-pulse is what its RF block plays: the RF dead time before the RF,
  % the RF, and the ring-down to the block's end (SARVIK_SEQ_TIMING). Each
  % blip is a triangle of an odd number of gradient rasters, so that the
  % file's arbitrary gradient, linear between the raster centres, is that
  % triangle exactly; its length is the shortest that lets the largest blip
  % area stay within the slew rate and turn no spin of the head by more
  % than limits.precession per sample.
  system = limits.system;
  raster = system.grad_raster;
  dt = raster / 2;
  rf = round(0.2e-3 / dt);
  [delay, block] = sarvik_seq_timing(sarvik_seq_timing(0, system) + rf * dt, system);
  lead = round(delay / dt);
  trail = round(block / dt) - lead - rf;
  slew = 2 * pi * system.gamma * system.max_slew;          % rad/s/m per s
  reach = sqrt(3) * max(sqrt(sum(positions .^ 2, 2)));     % m
  % A triangle of length T and area A peaks at 2A/T and slews at 4A/T^2.
  shortest = max(2 * sqrt(limits.blip_area / slew), 2 * limits.blip_area * reach * dt / limits.precession);
  rasters = ceil(shortest / raster - 1e-9);
  rasters = rasters + 1 - mod(rasters, 2);
  layout = sarvik_kt_layout(C, 5, rf, 2 * rasters, dt, 'Lead', lead, 'Trail', trail);
end

function [nrmse, file, kappa] = export_design(seq_path, x, head, problem)
  % Writes the design as the Pulseq file SEQ_PATH (one RF block with
  % its RF shims per sub-pulse, one arbitrary-gradient block per blip, for
  % the scanner of the limits), reads it back and simulates what it plays
  % on the head. A Pulseq file holds RF as a field: the file's RF is each
  % drive (A) times KAPPA, the mean |B1+| an ampere gives over the head, and
  % the maps are divided by it to simulate the file.
  layout = problem.layout;
  system = problem.limits.system;
  kappa = mean(abs(head.sensitivities(:)));
  [W, A] = sarvik_kt_unpack(x, layout);
  m = layout.blip_samples / 2;
  centres = ((0:m - 1)' + 0.5) / m;
  blips = cell(1, layout.J - 1);
  for j = 1:layout.J - 1
    blips{j} = (1 - abs(2 * centres - 1)) * (2 * A(j, :) / (m * system.grad_raster));
  end
  sarvik_seq_write_kt(seq_path, kappa * W, layout.envelope, layout.dt, blips, 'System', system);
  file = sarvik_seq_read(seq_path, 'dt', layout.dt);
  M = sarvik_spins(file.b1x, file.b1y, file.tp, 0, problem.T1, problem.T2, [0 0 1], ...
                   'Transmit', head.sensitivities / kappa, 'Gradient', file.gradient, 'Position', head.positions);
  [~, ~, nrmse] = sarvik_flip_loss(M, problem.target);
end

function [sx, sy] = side_by_side(b1x, b1y, layout)
  % Each sub-pulse's samples side by side: column (c-1)*J + j is sub-pulse j
  % on channel c, the order of W(:), so that one peak call gives every one.
  sx = zeros(layout.rf_samples, layout.J * layout.C);
  sy = sx;
  for j = 1:layout.J
    rows = layout.rf(j, 1):layout.rf(j, 2);
    sx(:, j:layout.J:end) = b1x(rows, :);
    sy(:, j:layout.J:end) = b1y(rows, :);
  end
end

function x = cp_parameters(s, cp_weights, layout)
  x = sarvik_kt_pack(repmat(s * cp_weights(:).', layout.J, 1), zeros(layout.J - 1, 3), layout);
end

function x = start_point(x_cp, layout, step)
  % The CP mode with blips between kT-points at (s,0,0), (0,s,0), (0,0,s),
  % (-s,-s,-s) and the origin, s = STEP rad/m.
  k = step * [1 0 0; 0 1 0; 0 0 1; -1 -1 -1; 0 0 0];
  W = sarvik_kt_unpack(x_cp, layout);
  x = sarvik_kt_pack(W, diff(k(end - layout.J + 1:end, :), 1, 1), layout);
end

% -- the loss ----------------------------------------------------------------------

function M = final_vectors(x, problem)
  [b1x, b1y, gradient] = sarvik_kt_waveforms(x, problem.layout);
  M = sarvik_spins(b1x, b1y, problem.layout.Tp, 0, problem.T1, problem.T2, [0 0 1], 'Transmit', problem.S, ...
                   'Gradient', gradient, 'Position', problem.P);
end

function [value, dx] = flip_loss(x, problem)
  % 300 * NRMSE^2 and, when asked, its gradient with respect to x.
  began = tic;
  M = final_vectors(x, problem);
  if nargout < 2
    value = sarvik_flip_loss(M, problem.target, problem.scale);
    tally('forward', 1);
    tally('bloch', toc(began));
    return;
  end
  [value, W] = sarvik_flip_loss(M, problem.target, problem.scale);
  [b1x, b1y, gradient] = sarvik_kt_waveforms(x, problem.layout);
  [~, D] = sarvik_spins(b1x, b1y, problem.layout.Tp, 0, problem.T1, problem.T2, [0 0 1], 'Transmit', problem.S, ...
                        'Gradient', gradient, 'Position', problem.P, 'Adjoint', W, 'Wrt', {'B1X', 'B1Y', 'Gradient'});
  dx = sarvik_kt_chain(D.B1X, D.B1Y, D.Gradient, problem.layout);
  tally('gradient', 1);
  tally('bloch', toc(began));
end

function e = nrmse_of(M, target)
  [~, ~, e] = sarvik_flip_loss(M, target);
end

function dx = loss_gradient(x, loss)
  [~, dx] = loss(x);
end

% -- the limits ---------------------------------------------------------------------

function [h, dh] = safety_constraints(x, problem)
  % h >= 0 where every limit is met (with its margin): head SAR, the smooth
  % bound on the VOPs' SAR, then the peak of each sub-pulse and channel in
  % the order of W(:). dh is the Jacobian, one row per constraint.
  began = tic;
  layout = problem.layout;
  lim = problem.limits;
  keep = 1 - lim.margin;
  [b1x, b1y] = sarvik_kt_waveforms(x, layout);
  [sx, sy] = side_by_side(b1x, b1y, layout);
  head_sar = sarvik_sar(b1x, b1y, layout.Tp, lim.tr, problem.q_global);
  s = vop_sar(x, b1x, b1y, problem) / (lim.local_sar * keep);
  top = max(s);
  e = exp(lim.rho * (s - top));
  bound = top + log(sum(e)) / lim.rho;
  peaks = sarvik_peak(sx, sy);
  h = [1 - head_sar / (lim.global_sar * keep); 1 - bound; 1 - peaks / (lim.peak * keep)];
  if nargout > 1
    n = layout.J * layout.C;
    dh = zeros(2 + n, 2 * n + 3 * (layout.J - 1));
    [~, DX, DY] = sarvik_sar(b1x, b1y, layout.Tp, lim.tr, problem.q_global, 1);
    dh(1, :) = -sarvik_kt_chain(DX, DY, [], layout)' / (lim.global_sar * keep);
    % The bound's gradient: sum over v of weight_v * grad SAR_v, the gradient
    % of SAR under the one matrix sum over v of weight_v * VOP_v.
    weights = e / sum(e);
    Qw = reshape(reshape(problem.vops, [], size(problem.vops, 3)) * weights, layout.C, layout.C);
    [~, DX, DY] = sarvik_sar(b1x, b1y, layout.Tp, lim.tr, Qw, 1);
    dh(2, :) = -sarvik_kt_chain(DX, DY, [], layout)' / (lim.local_sar * keep);
    % Peak (j, c) depends on sub-pulse j's amplitude on channel c alone.
    [~, DX, DY] = sarvik_peak(sx, sy, ones(n, 1));
    dh(3:end, 1:n) = diag(-sum(DX, 1) / (lim.peak * keep));
    dh(3:end, n + 1:2 * n) = diag(-sum(DY, 1) / (lim.peak * keep));
  end
  tally('constraints', toc(began));
end

function sar = vop_sar(x, b1x, b1y, problem)
  % Every VOP's SAR, kept for the last x: the optimisers ask for the
  % constraints and then their Jacobian at the same point, and the VOPs'
  % SAR (one eigenvalue check per VOP) is most of their cost.
  persistent last_x last_vops last_sar
  if ~isequal(x, last_x) || ~isequal(problem.vops, last_vops)
    last_sar = sarvik_sar(b1x, b1y, problem.layout.Tp, problem.limits.tr, problem.vops);
    last_x = x;
    last_vops = problem.vops;
  end
  sar = last_sar;
end

function dh = constraint_jacobian(x, constraints)
  [~, dh] = constraints(x);
end

function [c, ceq, gc, gceq] = fmincon_constraints(x, constraints)
  % fmincon's form: c <= 0, gradients as columns.
  [h, dh] = constraints(x);
  c = -h;
  ceq = [];
  gc = -dh';
  gceq = [];
end

function lines = limit_lines(x, x_cp, problem, q_local)
  % One line per limit: the limit, the design's value and the CP mode's.
  lim = problem.limits;
  layout = problem.layout;
  values = zeros(2, 5);
  xs = {x, x_cp};
  for i = 1:2
    [b1x, b1y, gradient] = sarvik_kt_waveforms(xs{i}, layout);
    [sx, sy] = side_by_side(b1x, b1y, layout);
    values(i, 1) = sarvik_sar(b1x, b1y, layout.Tp, lim.tr, problem.q_global);
    values(i, 2) = max(sarvik_sar(b1x, b1y, layout.Tp, lim.tr, problem.vops));
    values(i, 3) = max(point_sar(b1x, b1y, layout, lim.tr, q_local));
    values(i, 4) = max(sarvik_peak(sx, sy));
    values(i, 5) = max(abs(gradient(:)));
  end
  [~, A] = sarvik_kt_unpack(x, layout);
  gamma = 2.6752218744e8;
  half = layout.blip_samples * layout.dt / 2;
  lines = {sprintf('head SAR limit %.1f W/kg (TR %.0f ms): design %.3f W/kg, CP %.3f W/kg', ...
                   lim.global_sar, 1e3 * lim.tr, values(1, 1), values(2, 1)), ...
           sprintf(['local 10 g SAR limit %.1f W/kg over %d VOPs: design %.3f W/kg, CP %.3f W/kg ', ...
                    '(at the worst of the %d points: %.3f and %.3f W/kg)'], lim.local_sar, size(problem.vops, 3), ...
                   values(1, 2), values(2, 2), size(q_local, 3), values(1, 3), values(2, 3)), ...
           sprintf('peak amplitude limit %.1f A per channel: design %.3f A, CP %.3f A', lim.peak, values(1, 4), ...
                   values(2, 4)), ...
           sprintf('blip area limit %.1f rad/m per axis: design %.3f rad/m', lim.blip_area, max(abs(A(:)))), ...
           sprintf('gradient limit %.0f mT/m, slew limit %.0f T/m/s: design %.2f mT/m, %.1f T/m/s', ...
                   1e3 * lim.gradient, lim.slew, 1e3 * values(1, 5) / gamma, values(1, 5) / gamma / half)};
end

function sar = point_sar(b1x, b1y, layout, tr, q)
  % SAR under every matrix of Q (C-by-C-by-K) from R = sum over samples of
  % b*b': b'*Q*b summed over samples is the sum of Q .* conj(R).
  b = complex(b1x, b1y);
  R = b.' * conj(b);
  sar = real(reshape(q, [], size(q, 3)).' * conj(R(:))) * layout.dt / tr;
end

% -- local SAR matrices and VOPs ----------------------------------------------------------

function q_local = cube_average(q_point, positions, h, mass, density)
  % Each point's matrix averaged over the points of the phantom inside a
  % cube of (2w+1)^3 grid cells around it, the odd side nearest that of
  % MASS kg of tissue (fewer points at the surface).
  w = max(0, round(((mass / density) ^ (1 / 3) / h - 1) / 2));
  index = round(positions / h);
  index = index - min(index, [], 1) + 1;
  shape = max(index, [], 1);
  at = sub2ind(shape, index(:, 1), index(:, 2), index(:, 3));
  box = ones(2 * w + 1, 2 * w + 1, 2 * w + 1);
  filled = zeros(shape);
  filled(at) = 1;
  counts = convn(filled, box, 'same');
  C = size(q_point, 1);
  q_local = zeros(size(q_point));
  for i = 1:C
    for j = 1:C
      values = zeros(shape);
      values(at) = squeeze(q_point(i, j, :));
      sums = convn(values, box, 'same');
      q_local(i, j, :) = reshape(sums(at) ./ counts(at), 1, 1, []);
    end
  end
end

function vops = compress_vops(q, fraction)
  % Virtual observation points of the matrices Q (C-by-C-by-K): repeatedly
  % the remaining matrix of largest eigenvalue becomes a cluster's core and
  % takes in every remaining Q_r with Q_core + Z - Q_r positive definite,
  % Z = z*I with z = FRACTION times the largest eigenvalue of all; the
  % cluster's VOP is Q_core + Z (Q_core alone for a cluster of one). Every
  % Q_r is then below its VOP, so max over VOPs of b'*VOP*b is never below
  % max over r of b'*Q_r*b and at most z*|b|^2 above it.
  [C, ~, K] = size(q);
  largest = zeros(K, 1);
  for k = 1:K
    q(:, :, k) = (q(:, :, k) + q(:, :, k)') / 2;
    largest(k) = max(eig(q(:, :, k)));
  end
  Z = fraction * max(largest) * eye(C);
  [~, order] = sort(largest, 'descend');
  remaining = order(:)';
  vops = zeros(C, C, 0);
  while ~isempty(remaining)
    core = q(:, :, remaining(1));
    member = false(size(remaining));
    for i = 2:numel(remaining)
      % A margin of 1e-9 z keeps rounding from admitting a matrix the exact test would refuse.
      [~, failed] = chol(core + (1 - 1e-9) * Z - q(:, :, remaining(i)));
      member(i) = failed == 0;
    end
    if any(member)
      vops(:, :, end + 1) = core + Z;
    else
      vops(:, :, end + 1) = core;
    end
    remaining = remaining(~member(:)' & (1:numel(remaining)) > 1);
  end
end

% -- bookkeeping and output ---------------------------------------------------------------

function counts = tally(what, amount)
  % Counts and seconds of the optimisation: tally('reset'), tally(WHAT,
  % AMOUNT) to add, tally() to read.
  persistent totals
  if isempty(totals) || (nargin == 1 && strcmp(what, 'reset'))
    totals = struct('forward', 0, 'gradient', 0, 'bloch', 0, 'constraints', 0);
  end
  if nargin == 2
    totals.(what) = totals.(what) + amount;
  end
  counts = totals;
end

function text = sqp_outcome(info, max_iterations)
  % Octave's sqp reports how it stopped as a number; say it in words.
  switch info
    case 101
      words = 'converged: the step and the change of the loss fell below the tolerances';
    case 102
      words = 'stopped: the BFGS update of the Hessian failed';
    case 103
      words = sprintf('stopped at the iteration limit (%d) before converging; the design is the last iterate', ...
                      max_iterations);
    case 104
      words = 'stopped: the step became too small to make progress';
    otherwise
      words = 'stopped for a reason sqp does not document';
  end
  text = sprintf('sqp info %d: %s', info, words);
end

function name = optimiser_name()
  if exist('OCTAVE_VERSION', 'builtin')
    name = 'sqp';
  else
    name = 'fmincon (sqp)';
  end
end

function p = percentile(values, q)
  % The Q-th percentile by linear interpolation between order statistics
  % (no toolbox needed).
  v = sort(values(:));
  at = 1 + (numel(v) - 1) * q / 100;
  lo = floor(at);
  hi = min(lo + 1, numel(v));
  p = v(lo) + (at - lo) * (v(hi) - v(lo));
end

function plot_design(png_path, head, grid_mm, flips_cp, flips, nrmse_cp, nrmse, x, x_cp, problem)
  % Flip-angle maps (CP above, design below; axial, coronal and sagittal
  % planes through the centre), the design's channel amplitudes, its blips
  % and SAR and peak against the limits.
  if exist('OCTAVE_VERSION', 'builtin') && ~any(strcmp(available_graphics_toolkits(), 'qt'))
    % octave-cli without a display: gnuplot draws to files headless.
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  layout = problem.layout;
  lim = problem.limits;
  h = grid_mm * 1e-3;
  index = round(head.positions / h);
  n = max(abs(index), [], 1);
  index = index + n + 1;
  shape = 2 * n + 1;
  axis_mm = @(d) (-n(d):n(d)) * grid_mm;
  % Blue below 90 degrees, white at 90, red above; grey outside the head.
  ramp = linspace(0, 1, 32)';
  colours = [0.85 0.85 0.85; [ramp, ramp, ones(32, 1)]; [ones(32, 1), flipud(ramp), flipud(ramp)]];
  low = 30;
  high = 150;
  below = low - (high - low) / 64;
  figure_handle = figure('visible', 'off', 'position', [0 0 1500 1300], 'paperunits', 'inches', ...
                         'paperposition', [0 0 15 13]);
  maps = {flips_cp, flips};
  names = {'CP mode', 'kT-points design'};
  errors = [nrmse_cp, nrmse];
  for row = 1:2
    volume = below * ones(shape);
    volume(sub2ind(shape, index(:, 1), index(:, 2), index(:, 3))) = max(low, min(high, maps{row}));
    planes = {squeeze(volume(:, :, n(3) + 1))', squeeze(volume(:, n(2) + 1, :))', squeeze(volume(n(1) + 1, :, :))'};
    titles = {'axial, z = 0', 'coronal, y = 0', 'sagittal, x = 0'};
    across = {axis_mm(1), axis_mm(1), axis_mm(2)};
    up = {axis_mm(2), axis_mm(3), axis_mm(3)};
    labels = {'x (mm)', 'y (mm)'; 'x (mm)', 'z (mm)'; 'y (mm)', 'z (mm)'};
    for column = 1:3
      subplot(3, 3, (row - 1) * 3 + column);
      imagesc(across{column}, up{column}, planes{column});
      set(gca, 'ydir', 'normal', 'fontsize', 11);
      axis image;
      colormap(colours);
      caxis([below high]);
      xlabel(labels{column, 1});
      ylabel(labels{column, 2});
      if column == 1
        title(sprintf('%s: %s, NRMSE %.3f', names{row}, titles{column}, errors(row)), 'fontsize', 12);
      else
        title(sprintf('%s: %s', names{row}, titles{column}), 'fontsize', 12);
      end
      if column == 3
        bar_handle = colorbar();
        % The bar without the grey of outside the head below LOW.
        if exist('OCTAVE_VERSION', 'builtin')
          set(bar_handle, 'ylim', [low high]);
        else
          set(bar_handle, 'Limits', [low high]);
        end
        ylabel(bar_handle, 'flip angle (degrees)');
      end
    end
  end

  [b1x, b1y, gradient] = sarvik_kt_waveforms(x, layout);
  t_ms = ((1:layout.N)' - 0.5) * layout.dt * 1e3;
  subplot(3, 3, 7);
  curves = plot(t_ms, hypot(b1x, b1y), '-');
  set(curves, 'linewidth', 2);
  hold on;
  % The limit in red and named in the legend: in black on a grid line it
  % could not be told from the grid.
  limit_line = plot([0 t_ms(end) + layout.dt * 1e3], [lim.peak lim.peak], '--', 'color', [0.85 0 0], ...
                    'linewidth', 3);
  hold off;
  % Grid lines every 3 A, so that none lies under the limit.
  set(gca, 'fontsize', 11, 'ytick', 0:3:1.3 * lim.peak);
  grid on;
  axis([0 t_ms(end) + layout.dt * 1e3 0 1.3 * lim.peak]);
  xlabel('time (ms)');
  ylabel('|amplitude| (A)');
  legend(limit_line, sprintf('peak limit (%g A)', lim.peak), 'location', 'north');
  title(sprintf('the %d channels'' amplitudes', layout.C), 'fontsize', 12);

  subplot(3, 3, 8);
  curves = plot(t_ms, 1e3 * gradient / 2.6752218744e8, '-');
  set(curves, 'linewidth', 2);
  set(gca, 'fontsize', 11);
  grid on;
  xlim([0 t_ms(end) + layout.dt * 1e3]);
  xlabel('time (ms)');
  ylabel('gradient (mT/m)');
  legend('Gx', 'Gy', 'Gz', 'location', 'northeast');
  title('gradient blips', 'fontsize', 12);

  subplot(3, 3, 9);
  fractions = zeros(3, 2);
  xs = {x_cp, x};
  for i = 1:2
    [bx, by] = sarvik_kt_waveforms(xs{i}, layout);
    [sx, sy] = side_by_side(bx, by, layout);
    fractions(:, i) = [sarvik_sar(bx, by, layout.Tp, lim.tr, problem.q_global) / lim.global_sar; ...
                       max(sarvik_sar(bx, by, layout.Tp, lim.tr, problem.vops)) / lim.local_sar; ...
                       max(sarvik_peak(sx, sy)) / lim.peak];
  end
  bars = bar(100 * fractions);
  hold on;
  limit_line = plot([0.5 3.5], [100 100], '--', 'color', [0.85 0 0], 'linewidth', 3);
  hold off;
  set(gca, 'fontsize', 11, 'xticklabel', {'head SAR', 'local SAR', 'peak'});
  axis([0.5 3.5 0 135]);
  ylabel('% of the limit');
  legend([bars(:); limit_line], {'CP mode', 'design', 'limit'}, 'location', 'north', 'orientation', 'horizontal');
  title(sprintf('SAR (TR %.0f ms) and peak against the limits', 1e3 * lim.tr), 'fontsize', 12);
  print(figure_handle, png_path, '-dpng', '-r100');
  close(figure_handle);
end
