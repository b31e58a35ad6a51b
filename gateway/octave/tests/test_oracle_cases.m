function test_oracle_cases(path)
  % Every case of the reference model's table, called through the real host,
  % must give the model's bits.
  fid = fopen(path, 'r');
  check(fid >= 0, 'cannot open %s', path);
  count = 0;
  line = fgetl(fid);
  while ischar(line)
    if strncmp(line, 'case ', 5)
      head = strsplit(line, ' ');
      name = head{2};
      n = str2double(head{3});
      p = read_row(fid, 'param');
      initial = read_row(fid, 'initial');
      expected = read_row(fid, 'expected');
      bx = read_row(fid, 'bx');
      by = read_row(fid, 'by');
      [message, ~, M] = call_sarvik(n, reshape(bx, [], 1), reshape(by, [], 1), p(1), p(2), p(3), p(4), reshape(initial, 1, 3));
      check(isempty(message), '%s raised "%s"', name, message);
      if isempty(message)
        check(isa(M, 'double') && isreal(M) && isequal(size(M), [1 3]), '%s: output is not a real 1x3 double', name);
        check(all(same_bits(M, reshape(expected, 1, 3))), '%s: got %s, expected %s', name, ...
              strjoin(cellstr(num2hex(M)), ' '), strjoin(cellstr(num2hex(reshape(expected, 1, 3))), ' '));
      end
      count = count + 1;
    end
    line = fgetl(fid);
  end
  fclose(fid);
  check(count >= 100, 'only %d cases read', count);
  printf('oracle table through octave: %d cases compared bit for bit\n', count);
end

function values = read_row(fid, keyword)
  line = fgetl(fid);
  words = strsplit(strtrim(line), ' ');
  if ~strcmp(words{1}, keyword)
    error('expected a %s row, got "%s"', keyword, line);
  end
  if numel(words) == 1
    values = zeros(0, 1);
  else
    values = hex2num(words(2:end));
  end
end
