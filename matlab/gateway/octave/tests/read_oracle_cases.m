function cases = read_oracle_cases(path)
  % The reference model's table (oracle/make_cases.py) as a struct array with
  % fields name, n, tp, offset, t1, t2, initial (1x3), expected (1x3),
  % bx and by (n x 1 columns).
  fid = fopen(path, 'r');
  if fid < 0
    error('cannot open %s', path);
  end
  cleanup = onCleanup(@() fclose(fid));
  cases = struct('name', {}, 'n', {}, 'tp', {}, 'offset', {}, 't1', {}, 't2', {}, ...
                 'initial', {}, 'expected', {}, 'bx', {}, 'by', {});
  line = fgetl(fid);
  while ischar(line)
    if strncmp(line, 'case ', 5)
      head = strsplit(line, ' ');
      c.name = head{2};
      c.n = str2double(head{3});
      p = read_row(fid, 'param');
      c.tp = p(1);
      c.offset = p(2);
      c.t1 = p(3);
      c.t2 = p(4);
      c.initial = reshape(read_row(fid, 'initial'), 1, 3);
      c.expected = reshape(read_row(fid, 'expected'), 1, 3);
      c.bx = reshape(read_row(fid, 'bx'), [], 1);
      c.by = reshape(read_row(fid, 'by'), [], 1);
      cases(end + 1) = c;
    end
    line = fgetl(fid);
  end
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
