function test_build_sarvik(outdir, cmake_module_dir)
  % The in-host build script produces a module that loads, answers `help`
  % and computes the same bits as the module CMake built.
  if exist(outdir, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(outdir, 's');
  end
  [module, spins_module] = build_sarvik(outdir);
  check(exist(module, 'file') == 3 || exist(module, 'file') == 2, 'no module at %s', module);
  check(exist(spins_module, 'file') == 3 || exist(spins_module, 'file') == 2, 'no module at %s', spins_module);
  check(exist(fullfile(outdir, 'sarvik.m'), 'file') == 2, 'help file not copied');
  check(exist(fullfile(outdir, 'sarvik_spins.m'), 'file') == 2, 'sarvik_spins help file not copied');
  for name = {'sarvik_sar.m', 'sarvik_power.m', 'sarvik_peak.m', fullfile('private', 'ptx_waveforms.m')}
    check(exist(fullfile(outdir, name{1}), 'file') == 2, '%s not copied', name{1});
  end
  where = which('sarvik_sar');
  check(strcmp(where, fullfile(outdir, 'sarvik_sar.m')), 'sarvik_sar resolves to %s', where);
  check(isequal(sarvik_sar([1; 1], [0; 0], 2, 4, 3), 1.5), 'the copied sarvik_sar does not run with its helpers');
  where = which('sarvik');
  check(strcmp(where, module), 'sarvik resolves to %s, not %s', where, module);
  where = which('sarvik_spins');
  check(strcmp(where, spins_module), 'sarvik_spins resolves to %s, not %s', where, spins_module);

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
  rmpath(outdir);
  addpath(cmake_module_dir);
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
