function test_seq_errors(work)
  % Damaged files, refused requests and bad arguments each give their
  % identifier and a message naming the file and the line at fault; a sweep
  % of mutated files gives a result or one of the identifiers, never a crash.
  if ~exist(work, 'dir')
    mkdir(work);
  end
  rand('seed', 3);
  valid = fullfile(work, 'valid.seq');
  A = 2*pi*150 * exp(1i * [0 1; 2 3]);
  sarvik_seq_write_kt(valid, A, ones(40, 1), 1e-6, [30 -20 0]);
  text = fileread(valid);
  body = text(1:strfind(text, sprintf('\n[SIGNATURE]')) - 1);  % unsigned: the reader sees every change

  hash_line = line_of(text, 'Hash ');
  required_line = line_of(text, 'RequiredExtensions');
  block_line = line_of(text, '[BLOCKS]') + 1;
  % name, text, identifier, line the message must name (0: none)
  cases = {
    'a changed hash',        changed_hash(text), 'sarvik:pulseqSignature', line_of(text, '[SIGNATURE]');
    'a signed digit changed', changed_amplitude(text), 'sarvik:pulseqSignature', 0;
    'a shape cut short',     without_last_value(body), 'sarvik:pulseqRead', 0;
    'no [BLOCKS]',           regexprep(body, '\[BLOCKS\]\n[^\n]*\n[^\n]*\n[^\n]*\n', ''), 'sarvik:pulseqRead', 0;
    'an unknown required extension', strrep(body, 'RequiredExtensions RF_SHIMS', 'RequiredExtensions RF_SHIMS FANCY'), ...
                             'sarvik:pulseqRead', required_line;
    'an RF id out of range', replace_line(body, block_line, '1 37 99 0 0 0 0 1'), 'sarvik:pulseqRead', block_line;
    'version 2',             regexprep(body, 'major 1', 'major 2'), 'sarvik:pulseqRead', 0;
    'an empty file',         '', 'sarvik:pulseqRead', 0;
    'a number that is not',  replace_line(body, block_line, '1 3x7 1 0 0 0 0 1'), 'sarvik:pulseqRead', block_line;
  };
  check(hash_line > 0 && required_line > 0 && block_line > 1, 'the valid file lacks a line looked for');
  for k = 1:rows(cases)
    file = fullfile(work, sprintf('case_%d.seq', k));
    write_text(file, cases{k, 2});
    [id, message] = read_error(file);
    check(strcmp(id, cases{k, 3}), '%s: identifier "%s" (%s), expected %s', cases{k, 1}, id, message, cases{k, 3});
    check(~isempty(strfind(message, file)), '%s: the message "%s" does not name the file', cases{k, 1}, message);
    if cases{k, 4} > 0
      named = sprintf('line %d:', cases{k, 4});
      check(~isempty(strfind(message, named)), '%s: the message "%s" does not name %s', cases{k, 1}, message, named);
    end
  end

  % Requests and arguments.
  missing = fullfile(work, 'absent.seq');
  calls = {
    'no such file',          @() sarvik_seq_read(missing), 'sarvik:pulseqFile';
    'an excitation too far', @() sarvik_seq_read(valid, 'Excitation', 9), 'sarvik:pulseqSelect';
    'blocks too far',        @() sarvik_seq_read(valid, 'Blocks', 3:4), 'sarvik:pulseqSelect';
    'blocks all beyond',     @() sarvik_seq_read(valid, 'Blocks', 4:5), 'sarvik:pulseqSelect';
    'dt off the blocks',     @() sarvik_seq_read(valid, 'dt', 7e-6), 'sarvik:pulseqSelect';
    'blocks not in a row',   @() sarvik_seq_read(valid, 'Blocks', [1 3]), 'sarvik:badInput';
    'two selections',        @() sarvik_seq_read(valid, 'Blocks', 1, 'RFBlocks', true), 'sarvik:badOption';
    'an unknown option',     @() sarvik_seq_read(valid, 'Block', 1), 'sarvik:badOption';
    'an option twice',       @() sarvik_seq_read(valid, 'dt', 1e-6, 'DT', 1e-6), 'sarvik:badOption';
    'an option alone',       @() sarvik_seq_read(valid, 'dt'), 'sarvik:badOption';
    'a file name number',    @() sarvik_seq_read(3), 'sarvik:badInput';
    'no file',               @() sarvik_seq_read(), 'sarvik:nargs';
    'dt off the RF raster',  @() sarvik_seq_write_pulse(missing, ones(10, 1), zeros(10, 1), 1.5e-6), 'sarvik:pulseqWrite';
    'B1 beyond max_b1',      @() sarvik_seq_write_pulse(missing, 2*pi*1e4 * ones(10, 1), zeros(10, 1), 1e-6), 'sarvik:pulseqWrite';
    'B1X single',            @() sarvik_seq_write_pulse(missing, single(ones(10, 1)), zeros(10, 1), 1e-6), 'sarvik:badInput';
    'B1X a matrix',          @() sarvik_seq_write_pulse(missing, ones(10, 2), zeros(10, 1), 1e-6), 'sarvik:badInput';
    'a gradient of 2 axes',  @() sarvik_seq_write_pulse(missing, ones(10, 1), zeros(10, 1), 1e-6, 'Gradient', zeros(10, 2)), 'sarvik:badInput';
    'a blip beyond the slew', @() sarvik_seq_write_kt(missing, A, ones(40, 1), 1e-6, [3000 0 0], 'BlipDuration', 20e-6), 'sarvik:pulseqWrite';
    'blips of 2 axes',       @() sarvik_seq_write_kt(missing, A, ones(40, 1), 1e-6, [30 0]), 'sarvik:badInput';
    'Gradients misshapen',   @() sarvik_seq_write_kt(missing, A, ones(40, 1), 1e-6, [30 0 0], 'Gradients', zeros(2, 40)), 'sarvik:badInput';
    'a System not a struct', @() sarvik_seq_write_pulse(missing, ones(10, 1), zeros(10, 1), 1e-6, 'System', 3), 'sarvik:badInput';
    'a System field less',   @() sarvik_seq_write_pulse(missing, ones(10, 1), zeros(10, 1), 1e-6, 'System', rmfield(sarvik_seq_system(), 'b0')), 'sarvik:badInput';
    'a negative slew',       @() sarvik_seq_system('max_slew', -1), 'sarvik:pulseqSystem';
    'a slew in words',       @() sarvik_seq_system('max_slew', 'fast'), 'sarvik:badInput';
    'an unknown field',      @() sarvik_seq_system('slew', 100), 'sarvik:badOption';
    'an unknown command',    @() sarvik_pulseq('rewrite'), 'sarvik:badInput';
    'no command',            @() sarvik_pulseq(), 'sarvik:nargs';
    'too many outputs',      @() nargout_of_three(), 'sarvik:nargs';
  };
  for k = 1:rows(calls)
    id = '';
    message = '';
    try
      calls{k, 2}();
    catch err
      id = err.identifier;
      message = err.message;
    end
    check(strcmp(id, calls{k, 3}), '%s: identifier "%s" (%s), expected %s', calls{k, 1}, id, message, calls{k, 3});
  end
  check(~exist(missing, 'file'), 'a refused write left %s behind', missing);
  % The library's refusals name the scanner's fields as SARVIK_SEQ_SYSTEM's struct does.
  named = {@() sarvik_seq_write_pulse(missing, 2*pi*1e4 * ones(10, 1), zeros(10, 1), 1e-6), 'system''s max_b1 20 uT';
           @() sarvik_seq_system('max_slew', -1), 'system max_slew must be a positive'};
  for k = 1:rows(named)
    message = '';
    try
      named{k, 1}();
    catch err
      message = err.message;
    end
    check(~isempty(strfind(message, named{k, 2})), 'the refusal "%s" does not name "%s"', message, named{k, 2});
  end

  % Mutated files: each read returns or raises one of the identifiers.
  identifiers = {'sarvik:pulseqRead', 'sarvik:pulseqSignature', 'sarvik:pulseqSelect', 'sarvik:tooLarge'};
  file = fullfile(work, 'mutated.seq');
  outcomes = zeros(1, 2);
  for k = 1:300
    mutated = mutate(ifelse(mod(k, 3) == 0, text, body));
    write_text(file, mutated);
    [id, message] = read_error(file);
    if isempty(id)
      outcomes(1) = outcomes(1) + 1;
    else
      outcomes(2) = outcomes(2) + 1;
      check(any(strcmp(id, identifiers)), 'mutation %d: identifier "%s" (%s)', k, id, message);
    end
  end
  check(outcomes(2) > 0, 'no mutated file was refused');
  printf('mutated files: %d read, %d refused\n', outcomes(1), outcomes(2));
end

function text = changed_hash(text)
  % The stated hash with its first digit changed.
  at = strfind(text, 'Hash ') + 5;
  text(at) = char('a' + (text(at) == 'a'));
end

function text = changed_amplitude(text)
  % The first RF amplitude's leading digit changed: still a file the reader
  % takes, but no longer the one signed.
  at = strfind(text, sprintf('[RF]\n1 ')) + 7;
  text(at) = char('1' + (text(at) == '1'));
end

function text = without_last_value(text)
  % The last shape's last value removed: a shape shorter than its
  % num_samples says.
  lines = strsplit(text, char(10), 'CollapseDelimiters', false);
  last = find(~cellfun(@isempty, lines), 1, 'last');
  text = strjoin(lines([1:last - 1, last + 1:end]), char(10));
end

function nargout_of_three()
  [a, b] = sarvik_pulseq('system', []);  %#ok<ASGLU>
end

function value = ifelse(condition, a, b)
  if condition
    value = a;
  else
    value = b;
  end
end

function k = line_of(text, prefix)
  % The 1-based line of TEXT that starts with PREFIX (0 if none).
  lines = strsplit(text, char(10), 'CollapseDelimiters', false);
  k = find(strncmp(lines, prefix, numel(prefix)), 1);
  if isempty(k)
    k = 0;
  end
end

function text = replace_line(text, k, line)
  lines = strsplit(text, char(10), 'CollapseDelimiters', false);
  lines{k} = line;
  text = strjoin(lines, char(10));
end

function write_text(file, text)
  fid = fopen(file, 'w');
  fwrite(fid, uint8(text), 'uint8');
  fclose(fid);
end

function [id, message] = read_error(file)
  % The identifier and message of reading FILE ('' when it reads).
  id = '';
  message = '';
  try
    [w, info] = sarvik_seq_read(file);
    check(isstruct(w) && isstruct(info) && size(w.b1x, 1) == round(w.tp / w.dt), ...
          '%s read, but its waveforms are inconsistent', file);
  catch err
    id = err.identifier;
    message = err.message;
  end
end

function text = mutate(text)
  % One to four random edits: a byte replaced by one of the format's
  % characters, a line dropped or doubled, or the text cut.
  alphabet = ['0123456789 -.e+' char(10) 'x[]#'];
  for edit = 1:randi(4)
    if isempty(text)
      return;
    end
    at = randi(numel(text));
    switch randi(4)
      case 1
        text(at) = alphabet(randi(numel(alphabet)));
      case 2
        ends = find(text == char(10));
        stop = ends(find(ends >= at, 1));
        if ~isempty(stop)
          start = max([0, ends(ends < at)]) + 1;
          text(start:stop) = [];
        end
      case 3
        ends = find(text == char(10));
        stop = ends(find(ends >= at, 1));
        if ~isempty(stop)
          start = max([0, ends(ends < at)]) + 1;
          text = [text(1:stop) text(start:stop) text(stop + 1:end)];
        end
      case 4
        text = text(1:at);
    end
  end
end
