function test_spins_reference_cases(path)
  % Every case of the reference model's batch table (B1 scale, gradients in
  % 1-3 D, per-spin T1/T2/MO, time-resolved output, special values) through
  % the real host: the documented shape and the model's bits.
  cases = read_spin_cases(path);
  for k = 1:numel(cases)
    c = cases(k);
    args = spins_call_of(c);
    [message, ~, M] = call_spins(args{:});
    check(isempty(message), '%s raised "%s"', c.name, message);
    if isempty(message)
      check(isa(M, 'double') && isreal(M), '%s: output is not a real double', c.name);
      check(isequal(size(M), size(c.expected)), '%s: size %s, expected %s', c.name, mat2str(size(M)), ...
            mat2str(size(c.expected)));
      if isequal(size(M), size(c.expected))
        same = same_bits(M, c.expected);
        check(all(same), '%s: %d of %d values differ from the model', c.name, sum(~same), numel(same));
      end
    end
  end
  check(numel(cases) >= 40, 'only %d cases read', numel(cases));
  printf('batch reference table through octave: %d cases compared bit for bit\n', numel(cases));
end
