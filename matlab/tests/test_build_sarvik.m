function test_build_sarvik(outdir, cmake_module_dir)
  % The in-host build script produces a module that loads, answers `help`
  % and computes the same bits as the module CMake built.
  if exist(outdir, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(outdir, 's');
  end
  [module, spins_module, pulseq_module, kept_module] = build_sarvik(outdir);
  check(exist(module, 'file') == 3 || exist(module, 'file') == 2, 'no module at %s', module);
  check(exist(spins_module, 'file') == 3 || exist(spins_module, 'file') == 2, 'no module at %s', spins_module);
  check(exist(fullfile(outdir, 'sarvik.m'), 'file') == 2, 'help file not copied');
  check(exist(fullfile(outdir, 'sarvik_spins.m'), 'file') == 2, 'sarvik_spins help file not copied');
  check(exist(pulseq_module, 'file') == 3 || exist(pulseq_module, 'file') == 2, 'no module at %s', pulseq_module);
  check(exist(kept_module, 'file') == 3 || exist(kept_module, 'file') == 2, 'no module at %s', kept_module);
  check(exist(fullfile(outdir, 'sarvik_spins_forward.m'), 'file') == 2, 'the class sarvik_spins_forward not copied');
  for name = {'sarvik_sar.m', 'sarvik_power.m', 'sarvik_peak.m', fullfile('private', 'ptx_waveforms.m'), ...
              'sarvik_pulseq.m', 'sarvik_seq_read.m', 'sarvik_seq_write_kt.m', fullfile('private', 'seq_md5.m')}
    check(exist(fullfile(outdir, name{1}), 'file') == 2, '%s not copied', name{1});
  end
  where = which('sarvik_sar');
  check(strcmp(where, fullfile(outdir, 'sarvik_sar.m')), 'sarvik_sar resolves to %s', where);
  check(isequal(sarvik_sar([1; 1], [0; 0], 2, 4, 3), 1.5), 'the copied sarvik_sar does not run with its helpers');
  where = which('sarvik');
  check(strcmp(where, module), 'sarvik resolves to %s, not %s', where, module);
  where = which('sarvik_spins');
  check(strcmp(where, spins_module), 'sarvik_spins resolves to %s, not %s', where, spins_module);
  where = which('sarvik_pulseq');
  check(strcmp(where, pulseq_module), 'sarvik_pulseq resolves to %s, not %s', where, pulseq_module);

  n = 300;
  t = ((0:n - 1)' + 0.5) / n - 0.5;
  bx = 4000 * sinc(6 * t) .* (0.5 + 0.5 * cos(2 * pi * t));
  by = 300 * sin(9 * t);
  args = {n, bx, by, 3e-3, 150, 0.9, 0.07, [0.1 0.2 0.9]};
  built = sarvik(args{:});
  spins_args = {bx, by, 3e-3, linspace(-500, 500, 37), 0.9, 0.07, [0.1 0.2 0.9], 'B1Scale', 0.95, ...
                'Gradient', [1e5 * ones(n, 1), 2e4 * t], 'Position', [linspace(0, 0.01, 37)', ones(37, 1) * 1e-3], ...
                'TimeResolved', true};
  built_spins = sarvik_spins(spins_args{:});
  % The kept forward pass of the built modules: its reverse pass is their sarvik_spins's.
  where = which('sarvik_kept_forward');
  check(strcmp(where, kept_module), 'sarvik_kept_forward resolves to %s, not %s', where, kept_module);
  forward_args = spins_args(1:end - 2);  % all but TimeResolved
  F = sarvik_spins_forward(forward_args{:});
  [M, D] = sarvik_spins(forward_args{:}, 'Adjoint', [0 1 0]);
  check(isequal(F.M, M) && isequal(F.vjp([0 1 0]), D), ...
        'build_sarvik''s sarvik_spins_forward differs from its sarvik_spins with ''Adjoint''');
  clear F
  % A kT-points file written and read back by each build's Pulseq module.
  seq_file = fullfile(outdir, 'kt.seq');
  kt = {2*pi*100 * exp(1i * [0 1 2; 3 4 5]), sin(pi * ((1:30)' - 0.5) / 30), 2e-6, [20 -10 5]};
  sarvik_seq_write_kt(seq_file, kt{:});
  built_text = fileread(seq_file);
  built_seq = sarvik_seq_read(seq_file);
  rmpath(outdir);
  addpath(cmake_module_dir);
  sarvik_seq_write_kt(seq_file, kt{:});
  check(strcmp(fileread(seq_file), built_text), 'build_sarvik''s sarvik_pulseq writes another file than CMake''s');
  reference_seq = sarvik_seq_read(seq_file);
  check(isequal(fieldnames(built_seq), fieldnames(reference_seq)) && ...
        all(cellfun(@(f) same_complex_bits(built_seq.(f), reference_seq.(f)), fieldnames(built_seq))), ...
        'build_sarvik''s sarvik_pulseq reads other waveforms than CMake''s');
  check(~strcmp(which('sarvik_pulseq'), pulseq_module), 'the comparison did not switch Pulseq modules');
  reference = sarvik(args{:});
  check(all(same_bits(built, reference)), 'build_sarvik module differs from the CMake module');
  reference_spins = sarvik_spins(spins_args{:});
  check(isequal(size(built_spins), [n 3 37]) && all(same_bits(built_spins, reference_spins)), ...
        'build_sarvik''s sarvik_spins differs from the CMake module');
  check(~strcmp(which('sarvik_spins'), spins_module), 'the comparison did not switch modules');
  try
    M = sarvik(2, [1 2], [0; 0], 1, 0, 1, 1, [0 0 1]); %#ok<NASGU>
    check(false, 'malformed call did not raise');
  catch err
    check(strcmp(err.message, 'sarvik: B1X must be a column vector of length N.'), 'unexpected error %s', err.message);
  end
end

function same = same_complex_bits(a, b)
  % Same size, and the same bits in the real and the imaginary parts.
  same = isequal(size(a), size(b)) && all(same_bits(real(a), real(b))) && all(same_bits(imag(a), imag(b)));
end
