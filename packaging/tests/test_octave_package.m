function test_octave_package(tarball, version, cases_file, work, license_file)
  % Installs the Octave package into a private prefix (the user's own
  % packages and lists stay untouched), loads it, and checks both functions
  % through it: their help, that they resolve to the package's modules, and
  % the reference model's bits.
  confirm_recursive_rmdir(false, 'local');
  if exist(work, 'dir')
    rmdir(work, 's');
  end
  mkdir(work);
  prefix = fullfile(work, 'packages');
  pkg('prefix', prefix, prefix);
  pkg('local_list', fullfile(work, 'octave_packages'));
  pkg('global_list', fullfile(work, 'octave_packages_global'));
  pkg('install', '-local', tarball);  % runs src/Makefile: the modules are built here
  pkg('load', 'sarvik');

  listed = pkg('list');  % the local packages, here those of the private prefix
  info = listed(cellfun(@(p) strcmp(p.name, 'sarvik'), listed));
  check(numel(info) == 1 && strcmp(info{1}.version, version), 'installed version is not %s', version);
  check(numel(info) == 1 && info{1}.loaded, 'the package is not loaded');
  installed = info{1}.dir;
  d = info{1};
  check(strcmp(d.license, 'BSD-3-Clause') && ~isempty(d.date) && ~isempty(d.author) && ~isempty(d.maintainer) ...
        && ~isempty(d.title) && ~isempty(d.description), 'DESCRIPTION lacks a field or names another licence');
  check(numel(d.depends) == 1 && strcmp(d.depends{1}.package, 'octave') && strcmp(d.depends{1}.operator, '>=') ...
        && strcmp(d.depends{1}.version, '7.0.0'), 'the package should depend on octave >= 7 alone');
  check(strcmp(fileread(fullfile(installed, 'packinfo', 'COPYING')), fileread(license_file)), ...
        'the installed COPYING is not the licence');
  for name = {'sarvik', 'sarvik_spins'}
    where = which(name{1});
    check(strncmp(where, installed, numel(installed)) && numel(where) > 4 && strcmp(where(end - 3:end), '.mex'), ...
          '%s resolves to "%s", not to a module of the package in %s', name{1}, where, installed);
    % `help` shows the help file installed beside the module.
    text = evalc(sprintf('help %s', name{1}));
    first = help_first_line(fullfile(installed, [name{1} '.m']));
    check(~isempty(first) && ~isempty(strfind(text, first)), 'help %s lacks its first line "%s"', name{1}, first);
  end
  % The class sarvik_spins_forward over the package's sarvik_kept_forward module.
  where = which('sarvik_kept_forward');
  check(strncmp(where, installed, numel(installed)), 'sarvik_kept_forward resolves to "%s", not to the package in %s', ...
        where, installed);
  F = sarvik_spins_forward([1; 2], [0; 0], 1e-3, [0; 50], 1, 0.1, [0 0 1]);
  [M, D] = sarvik_spins([1; 2], [0; 0], 1e-3, [0; 50], 1, 0.1, [0 0 1], 'Adjoint', [1 0 0]);
  check(isequal(F.M, M) && isequal(F.vjp([1 0 0]), D), ...
        'sarvik_spins_forward of the package differs from its sarvik_spins with ''Adjoint''');
  clear F
  text = evalc('help sarvik');
  check(~isempty(strfind(text, 'M = SARVIK(N, B1X, B1Y, Tp, OFFSET, T1, T2, MO)')), 'help sarvik lacks the syntax line');
  % The pTx safety functions are installed .m files that run with their
  % private helpers: SAR under Q = 3 of a constant unit field for half of
  % TR, each channel's power and peak of two channels.
  for name = {'sarvik_sar', 'sarvik_power', 'sarvik_peak'}
    where = which(name{1});
    check(strcmp(where, fullfile(installed, [name{1} '.m'])), '%s resolves to "%s", not to the package in %s', ...
          name{1}, where, installed);
  end
  check(isequal(sarvik_sar([1; 1], [0; 0], 2, 4, 3), 1.5), 'sarvik_sar of the package gives %g', ...
        sarvik_sar([1; 1], [0; 0], 2, 4, 3));
  check(isequal(sarvik_power([3 0; 3 0], [4 1; 4 0], 1, 2), [12.5; 0.25]) && ...
        isequal(sarvik_peak([3 0; 3 0], [4 1; 4 0]), [5; 1]), 'sarvik_power or sarvik_peak of the package');

  % The Pulseq functions are installed .m files over the package's
  % sarvik_pulseq module: a two-channel kT-points file written and read back.
  where = which('sarvik_pulseq');
  check(strncmp(where, installed, numel(installed)) && numel(where) > 4 && strcmp(where(end - 3:end), '.mex'), ...
        'sarvik_pulseq resolves to "%s", not to a module of the package in %s', where, installed);
  for name = {'sarvik_seq_read', 'sarvik_seq_write_pulse', 'sarvik_seq_write_kt', 'sarvik_seq_system', ...
              'sarvik_seq_blip', 'sarvik_seq_timing'}
    where = which(name{1});
    check(strcmp(where, fullfile(installed, [name{1} '.m'])), '%s resolves to "%s", not to the package in %s', ...
          name{1}, where, installed);
  end
  seq_file = fullfile(work, 'kt.seq');
  A = 2*pi*100 * [1, 1i; 0.5, -1];
  sarvik_seq_write_kt(seq_file, A, ones(20, 1), 1e-6, [10 0 0]);
  [w, info] = sarvik_seq_read(seq_file);
  check(info.signed && w.channels == 2 && isequal(w.rf_blocks, [1 3]) && ...
        abs(max(abs(complex(w.b1x(:), w.b1y(:)))) - 2*pi*100) < 1e-6, ...
        'the package''s Pulseq functions do not read back the kT-points file they wrote');

  % The reference bits through both functions (sarvik_spins needs N >= 1).
  cases = read_oracle_cases(cases_file);
  spins_compared = 0;
  for c = cases
    M = sarvik(c.n, c.bx, c.by, c.tp, c.offset, c.t1, c.t2, c.initial);
    check(isequal(size(M), [1 3]) && all(same_bits(M, c.expected)), 'sarvik, %s: got %s, expected %s', ...
          c.name, bits_text(M), bits_text(c.expected));
    if c.n >= 1
      S = sarvik_spins(c.bx, c.by, c.tp, c.offset, c.t1, c.t2, c.initial);
      check(isequal(size(S), [1 3]) && all(same_bits(S, c.expected)), 'sarvik_spins, %s: got %s, expected %s', ...
            c.name, bits_text(S), bits_text(c.expected));
      spins_compared = spins_compared + 1;
    end
  end
  check(numel(cases) >= 100 && spins_compared >= 100, 'only %d cases read', numel(cases));

  % Many spins on two threads: row k is sarvik's result for spin k.
  n = 200;
  t = ((1:n)' - 0.5) / n;
  bx = 2000 * sinc(8 * (t - 0.5)) .* (0.5 - 0.5 * cos(2 * pi * t));
  by = 300 * sin(6 * pi * t);
  offsets = linspace(-3000, 3000, 37)';
  t1 = 0.8 + 0.01 * (1:37)';
  S = sarvik_spins(bx, by, 2e-3, offsets, t1, 0.1, [0 0 1], 'Threads', 2);
  check(isequal(size(S), [37 3]), 'sarvik_spins over 37 spins returned a %dx%d array', rows(S), columns(S));
  for k = 1:min(37, rows(S))
    M = sarvik(n, bx, by, 2e-3, offsets(k), t1(k), 0.1, [0 0 1]);
    check(all(same_bits(S(k, :), M)), 'spin %d: sarvik_spins %s, sarvik %s', k, bits_text(S(k, :)), bits_text(M));
  end
  printf('installed package: %d cases through sarvik, %d through sarvik_spins, 37 spins on two threads\n', ...
         numel(cases), spins_compared);

  pkg('unload', 'sarvik');
  pkg('uninstall', '-nodeps', 'sarvik');
  check(isempty(which('sarvik')), 'sarvik is still on the path after uninstalling');
end

function line = help_first_line(file)
  % The first line of the help comment, without its leading %.
  text = fileread(file);
  line = regexp(text, '^%\s*([^\n]*?)\s*$', 'tokens', 'once', 'lineanchors');
  if isempty(line)
    line = '';
  else
    line = line{1};
  end
end

function text = bits_text(v)
  text = strjoin(cellstr(num2hex(v(:)')), ' ');
end
