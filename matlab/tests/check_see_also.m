function check_see_also(text, own_name, expected)
  % The help TEXT ends with a "See also" line naming EXPECTED, and every
  % name on it is something this session can call or ask for help on: a
  % help file that sends the reader to a function the installation does
  % not ship is a dead end.
  line = regexp(text, 'See also ([^\n]*)', 'tokens', 'once');
  check(~isempty(line), 'help %s has no "See also" line', own_name);
  if isempty(line)
    return;
  end
  names = lower(strtrim(strsplit(regexprep(line{1}, '\.\s*$', ''), ',')));
  check(isequal(sort(names), sort(lower(expected))), 'help %s: "See also %s", expected %s', ...
        own_name, line{1}, strjoin(upper(expected), ', '));
  for name = names
    check(~strcmp(name{1}, own_name) && exist(name{1}) ~= 0, ...
          'help %s: "See also" names %s, which is not found', own_name, upper(name{1}));
  end
end
