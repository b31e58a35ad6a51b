function cases = read_spin_cases(path)
  % Reads the table of oracle/make_spin_cases.py (format at the top of that
  % script) into a struct array with one field per line keyword; absent
  % options are [].
  fid = fopen(path, 'r');
  if fid < 0
    error('cannot open %s', path);
  end
  cleanup = onCleanup(@() fclose(fid));
  cases = struct('name', {}, 'tp', {}, 'timeresolved', {}, 'bx', {}, 'by', {}, 'offset', {}, 't1', {}, ...
                 't2', {}, 'mo', {}, 'b1scale', {}, 'gradient', {}, 'position', {}, 'expected', {});
  keys = {'bx', 'by', 'offset', 't1', 't2', 'mo', 'b1scale', 'gradient', 'position', 'expected'};
  line = fgetl(fid);
  while ischar(line)
    if strncmp(line, 'case ', 5)
      c = struct();
      c.name = strtrim(line(6:end));
      words = next_words(fid, 'tp');
      c.tp = hex2num(words{2});
      words = next_words(fid, 'timeresolved');
      c.timeresolved = strcmp(words{2}, '1');
      for k = 1:numel(keys)
        words = next_words(fid, keys{k});
        if strcmp(words{2}, 'none')
          c.(keys{k}) = [];
        else
          dims = str2double(words(2:4));
          c.(keys{k}) = reshape(hex2num(words(5:end)), dims);
        end
      end
      cases(end + 1) = c;
    end
    line = fgetl(fid);
  end
end

function words = next_words(fid, keyword)
  line = fgetl(fid);
  words = strsplit(strtrim(line), ' ');
  if ~strcmp(words{1}, keyword)
    error('expected a %s line, got "%s"', keyword, line);
  end
end
