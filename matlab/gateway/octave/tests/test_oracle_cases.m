function test_oracle_cases(path)
  % Every case of the reference model's table, called through the real host,
  % must give the model's bits.
  cases = read_oracle_cases(path);
  for c = cases
    [message, ~, M] = call_sarvik(c.n, c.bx, c.by, c.tp, c.offset, c.t1, c.t2, c.initial);
    check(isempty(message), '%s raised "%s"', c.name, message);
    if isempty(message)
      check(isa(M, 'double') && isreal(M) && isequal(size(M), [1 3]), '%s: output is not a real 1x3 double', c.name);
      check(all(same_bits(M, c.expected)), '%s: got %s, expected %s', c.name, ...
            strjoin(cellstr(num2hex(M)), ' '), strjoin(cellstr(num2hex(c.expected)), ' '));
    end
  end
  check(numel(cases) >= 100, 'only %d cases read', numel(cases));
  printf('oracle table through octave: %d cases compared bit for bit\n', numel(cases));
end
