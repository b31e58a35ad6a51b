function test_seq_round_trip(work)
  % What the writers put in a file comes back from the reader, in sarvik's
  % units, at the times the block layout gives, to the file's precision: a
  % single-channel pulse under a gradient, and kT-points designs on 1 and 32
  % channels (shims, trapezoid and arbitrary blips). The file's precision:
  % a shape's samples within 5e-8 of its normalised magnitude and of its
  % phase / 2pi, so a complex sample within (1 + 2pi) * 5e-8 of the peak;
  % amplitudes and shims to 12 significant digits. Outside the events the
  % RF is zero but for rounding where a sample's edge meets an event's.
  if ~exist(work, 'dir')
    mkdir(work);
  end
  rand('seed', 37);
  randn('seed', 37);
  system = sarvik_seq_system();
  precision = (1 + 2*pi) * 5e-8 + 1e-11;
  single_channel(fullfile(work, 'pulse.seq'), system, precision);
  for C = [1 32]
    kt_points(fullfile(work, sprintf('kt_%d.seq', C)), C, system, precision);
  end
  arbitrary_blips(fullfile(work, 'kt_arbitrary.seq'), system);
end

function single_channel(file, system, precision)
  % A random 1 ms pulse on 2 us samples under a z gradient with 105 us ramps
  % (the file's gradient is linear between gradient raster centres).
  n = 500;  dt = 2e-6;
  t = ((1:n)' - 0.5) * dt;
  b1 = 2*pi*300 * (0.5 + rand(n, 1)) .* exp(1i * 2*pi * rand(n, 1));   % rad/s, at most 450 Hz
  g = 2*pi*200e3 * min(1, min(t, n * dt - t) / 105e-6);   % rad/s/m, corners on raster centres
  md5 = sarvik_seq_write_pulse(file, real(b1), imag(b1), dt, 'Gradient', [zeros(n, 2), g], 'System', system);
  check(ischar(md5) && numel(md5) == 32 && all(isstrprop(md5, 'xdigit')), 'write_pulse returned "%s"', md5);
  [w, info] = sarvik_seq_read(file, 'dt', dt);
  check(info.signed && isequal(info.version(1:2), [1 5]) && numel(info.blocks.id) == 1, ...
        'the file is version %s with %d blocks, signed %d', mat2str(info.version), numel(info.blocks.id), info.signed);
  delay = sarvik_seq_timing(0, system);
  [~, duration] = sarvik_seq_timing(delay + n * dt, system);
  check(abs(info.duration - duration) < 1e-12 && abs(w.tp - duration) < 1e-12, ...
        'the block lasts %g s, the sampled pulse %g s; the layout gives %g s', info.duration, w.tp, duration);
  at = round(delay / dt) + (1:n)';
  rest = setdiff(1:size(w.b1x, 1), at);
  got = complex(w.b1x, w.b1y);
  check(isequal(size(w.b1x), [round(duration / dt) 1]) && w.channels == 1 && w.dt == dt, ...
        'the waveforms are %s with %d channels', mat2str(size(w.b1x)), w.channels);
  if isequal(size(w.b1x), [round(duration / dt) 1])
    err = max(abs(got(at) - b1)) / max(abs(b1));
    check(err < precision, 'the RF came back with a relative error of %g', err);
    check(all(got(rest) == 0), 'RF outside the event: %g', max(abs(got(rest))));
    errg = max(abs(w.gradient(at, 3) - g)) / max(g);
    check(errg < 5e-8 + 1e-11 && all(all(w.gradient(:, 1:2) == 0)) && all(w.gradient(rest, 3) == 0), ...
          'the gradient came back with a relative error of %g, or off its axis or event', errg);
  end
end

function kt_points(file, C, system, precision)
  % P sub-pulses of a random complex shape, random amplitudes per channel,
  % blips of random areas as the shortest trapezoids.
  P = 4;  L = 60;  dt = 5e-6;
  shape = (0.3 + rand(L, 1)) .* exp(1i * 0.5 * randn(L, 1));
  A = 2*pi*400 * rand(P, C) .* exp(1i * 2*pi * rand(P, C));             % rad/s
  areas = 60 * (rand(P - 1, 3) - 0.5);                                  % rad/m
  sarvik_seq_write_kt(file, A, shape, dt, areas, 'System', system);
  [w, info] = sarvik_seq_read(file, 'dt', dt);
  check(w.channels == C && size(w.b1x, 2) == C && isequal(w.rf_blocks, 1:2:2 * P - 1) && ...
        numel(info.blocks.id) == 2 * P - 1, 'C = %d: %d channels, RF blocks %s of %d', C, w.channels, ...
        mat2str(w.rf_blocks), numel(info.blocks.id));
  check(isequal(info.version, [1 5 1]) && any(strcmp(info.definitions(:, 1), 'RequiredExtensions')), ...
        'C = %d: version %s, without RequiredExtensions', C, mat2str(info.version));
  if w.channels ~= C || numel(info.blocks.id) ~= 2 * P - 1
    return;
  end
  % The weights: each channel's magnitude relative to the block's largest,
  % and its phase.
  expected = abs(A) ./ max(abs(A), [], 2) .* exp(1i * angle(A));
  check(max(abs(w.weights(:) - expected(:))) < 1e-11, 'C = %d: the shim weights are off by %g', C, ...
        max(abs(w.weights(:) - expected(:))));
  starts = [0; cumsum(info.blocks.duration)];
  delay = sarvik_seq_timing(0, system);
  [~, rf_duration] = sarvik_seq_timing(delay + L * dt, system);
  got = complex(w.b1x, w.b1y);
  played = false(size(got, 1), 1);
  for p = 1:P
    block = 2 * p - 1;
    check(abs(info.blocks.duration(block) - rf_duration) < 1e-12, 'C = %d: RF block %d lasts %g s, not %g s', C, ...
          block, info.blocks.duration(block), rf_duration);
    at = round((starts(block) + delay) / dt) + (1:L)';
    played(at) = true;
    err = max(max(abs(got(at, :) - shape * A(p, :)))) / (max(abs(shape)) * max(abs(A(p, :))));
    check(err < precision, 'C = %d, sub-pulse %d: the RF came back with a relative error of %g', C, p, err);
  end
  check(all(all(got(~played, :) == 0)), ...
        'C = %d: RF outside the sub-pulses: %g', C, max(max(abs(got(~played, :)))));
  for b = 1:P - 1
    T = sarvik_seq_blip(areas(b, :), 'System', system);
    block = 2 * b;
    check(abs(info.blocks.duration(block) - (T(1).rise + T(1).flat + T(1).fall)) < 1e-12, ...
          'C = %d: blip block %d lasts %g s', C, block, info.blocks.duration(block));
    in = (1:size(got, 1))' > round(starts(block) / dt) & (1:size(got, 1))' <= round(starts(block + 1) / dt);
    area = sum(w.gradient(in, :), 1) * dt;
    check(max(abs(area - areas(b, :))) < 1e-9 * max(abs(areas(b, :))), ...
          'C = %d, blip %d: area %s, written %s', C, b, mat2str(area, 12), mat2str(areas(b, :), 12));
  end
  check(all(all(w.gradient(played, :) == 0)), 'C = %d: a gradient during the sub-pulses', C);
end

function arbitrary_blips(file, system)
  % Blips given as arbitrary gradients (a cell), a rewinder after the last
  % sub-pulse: played as given on the gradient raster's centres.
  P = 2;  C = 4;  L = 20;  dt = 1e-6;
  A = 2*pi*200 * exp(1i * 2*pi * rand(P, C));
  M = 12;  k = (1:M)' - 0.5;
  blip = 2*pi*1e5 * sin(pi * k / M) * [1 -0.5 0.25];                    % rad/s/m
  sarvik_seq_write_kt(file, A, ones(L, 1), dt, {blip, -blip}, 'System', system);
  [w, info] = sarvik_seq_read(file, 'dt', system.grad_raster);
  check(numel(info.blocks.id) == 4 && isequal(w.rf_blocks, [1 3]), 'arbitrary blips: %d blocks, RF blocks %s', ...
        numel(info.blocks.id), mat2str(w.rf_blocks));
  if numel(info.blocks.id) ~= 4
    return;
  end
  starts = [0; cumsum(info.blocks.duration)];
  for b = [2 4]
    % Sampled on the gradient raster, sample k of a blip sits at raster
    % centre k: the written value.
    centres = round(starts(b) / system.grad_raster) + (1:M)';
    sign = 3 - b;
    check(max(max(abs(w.gradient(centres, :) - sign * blip))) < 1e-9 * max(abs(blip(:))), ...
          'blip block %d: the gradient at the raster centres is off by %g', b, ...
          max(max(abs(w.gradient(centres, :) - sign * blip))));
  end
end
