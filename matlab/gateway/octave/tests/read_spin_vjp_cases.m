function cases = read_spin_vjp_cases(path)
  % Reads the table of oracle/make_spin_vjp_cases.py (format at the top of
  % that script) into a cell array of structs, one field per line keyword:
  % tp a scalar, timeresolved a logical, every array in its MATLAB shape (N
  % may be 0), absent options and their gradients [].
  fid = fopen(path, 'r');
  if fid < 0
    error('cannot open %s', path);
  end
  cleanup = onCleanup(@() fclose(fid));
  cases = {};
  line = fgetl(fid);
  while ischar(line)
    words = strsplit(strtrim(line), ' ');
    if isempty(line) || line(1) == '#'
      % a comment
    elseif strcmp(words{1}, 'case')
      cases{end + 1} = struct('name', strtrim(line(6:end)));
    elseif isempty(cases)
      error('a %s line before the first case', words{1});
    elseif strcmp(words{1}, 'tp')
      cases{end}.tp = hex2num(words{2});
    elseif strcmp(words{1}, 'timeresolved')
      cases{end}.timeresolved = strcmp(words{2}, '1');
    elseif strcmp(words{2}, 'none')
      cases{end}.(words{1}) = [];
    else
      dims = str2double(words(2:4));
      if prod(dims) == 0
        value = zeros(dims);
      else
        value = reshape(hex2num(words(5:end)), dims);
      end
      check(numel(words) - 4 == prod(dims), '%s: %s holds %d values for %s', cases{end}.name, words{1}, ...
            numel(words) - 4, mat2str(dims));
      cases{end}.(words{1}) = value;
    end
    line = fgetl(fid);
  end
end
