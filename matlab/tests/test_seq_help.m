function test_seq_help()
  % The Pulseq functions' help: each shows its syntax and a See also line of
  % functions that are there, the scanner defaults it states are the ones
  % in force, and each example runs as given and does what it says.
  names = {'sarvik_seq_read', 'sarvik_seq_write_pulse', 'sarvik_seq_write_kt', 'sarvik_seq_system', ...
           'sarvik_seq_blip', 'sarvik_seq_timing', 'sarvik_pulseq'};
  see_also = {{'sarvik_seq_write_pulse', 'sarvik_seq_write_kt', 'sarvik_seq_system', 'sarvik_spins'}, ...
              {'sarvik_seq_write_kt', 'sarvik_seq_read', 'sarvik_seq_system'}, ...
              {'sarvik_seq_write_pulse', 'sarvik_seq_blip', 'sarvik_seq_timing', 'sarvik_seq_read', 'sarvik_seq_system'}, ...
              {'sarvik_seq_write_pulse', 'sarvik_seq_write_kt', 'sarvik_seq_read', 'sarvik_seq_blip'}, ...
              {'sarvik_seq_write_kt', 'sarvik_seq_timing', 'sarvik_seq_system'}, ...
              {'sarvik_seq_blip', 'sarvik_seq_write_kt', 'sarvik_seq_system'}, ...
              {'sarvik_seq_read', 'sarvik_seq_write_pulse', 'sarvik_seq_write_kt', 'sarvik_seq_system'}};
  for k = 1:numel(names)
    text = evalc(sprintf('help %s', names{k}));
    check(~isempty(strfind(text, [upper(names{k}) '  '])), 'help %s lacks its first line', names{k});
    check_see_also(text, names{k}, see_also{k});
  end
  where = which('sarvik_pulseq');
  check(numel(where) > 4 && strcmp(where(end - 3:end), '.mex'), 'sarvik_pulseq resolves to %s, not the module', where);

  % The defaults the help of sarvik_seq_system states.
  S = sarvik_seq_system();
  table = regexp(fileread(which('sarvik_seq_system')), '%     (\w+)\s+([-+.0-9e]+)\s+(s|T|Hz/T|T/m|T/m/s),', ...
                 'tokens');
  stated = cellfun(@(t) t{1}, table, 'UniformOutput', false);
  check(isequal(sort(stated), sort(fieldnames(S)')), 'help sarvik_seq_system states defaults of %s; S has %s', ...
        strjoin(stated, ', '), strjoin(fieldnames(S)', ', '));
  for t = table
    check(isfield(S, t{1}{1}) && S.(t{1}{1}) == str2double(t{1}{2}), 'help states %s = %s; it is %.12g', ...
          t{1}{1}, t{1}{2}, S.(t{1}{1}));
  end

  % The examples.
  v = run_example('sarvik_seq_system');
  check(v.S.b0 == 7 && v.S.max_slew == 120 && v.S.rf_dead_time == 1e-4, 'sarvik_seq_system''s example');
  v = run_example('sarvik_seq_write_pulse');
  check(numel(v.md5) == 32 && norm(v.M - [0 1 0]) < 0.02, 'sarvik_seq_write_pulse''s example: M = %s', mat2str(v.M, 4));
  check(~exist(v.file, 'file'), 'the example left its file');
  v = run_example('sarvik_seq_read');
  mxy = hypot(v.M(:, 1), v.M(:, 2));
  check(abs(mxy(101) - 1) < 0.02 && mxy(1) < 0.2, 'sarvik_seq_read''s example: |Mxy| %g at 0, %g at -1 cm', ...
        mxy(101), mxy(1));
  v = run_example('sarvik_seq_write_kt');
  check(isequal(size(v.w.b1x, 2), 8) && isequal(size(v.M), [5 3]) && all(abs(sum(v.M .^ 2, 2) - 1) < 1e-9), ...
        'sarvik_seq_write_kt''s example');
  v = run_example('sarvik_seq_blip');
  check(abs(v.area - 40) < 1e-9 && v.length > 0 && abs(v.length / 10e-6 - round(v.length / 10e-6)) < 1e-9, ...
        'sarvik_seq_blip''s example: area %.12g over %g s', v.area, v.length);
  v = run_example('sarvik_seq_timing');
  check(abs(v.delay - 1e-4) < 1e-15 && abs(v.duration - 3.3e-4) < 1e-15, 'sarvik_seq_timing''s example: %g, %g', ...
        v.delay, v.duration);
end

function vars = run_example(example_function)
  % Runs the first example of a function's help as given (a plot left out:
  % no display here) and returns its variables.
  source = strsplit(fileread(which(example_function)), char(10));
  first = find(~cellfun(@isempty, regexp(source, '^%   Example')), 1);
  example_lines = {};
  for example_k = first + 1:numel(source)
    example_line = regexp(source{example_k}, '^%     (.*)$', 'tokens', 'once');
    if isempty(example_line)
      break;
    end
    if isempty(regexp(example_line{1}, '^plot\(', 'once'))
      example_lines{end + 1} = example_line{1};
    end
  end
  eval(strjoin(example_lines, char(10)));
  vars = struct();
  for example_name = who()'
    if isempty(strfind(example_name{1}, 'example_'))
      vars.(example_name{1}) = eval(example_name{1});
    end
  end
end
