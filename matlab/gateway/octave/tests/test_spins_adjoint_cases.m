function test_spins_adjoint_cases(path)
  % Every case of the reference model's reverse-pass table through the real
  % host as [M, D] = sarvik_spins(..., 'Adjoint', W) on 1, 2 and 5 threads:
  % M and every gradient are the model's bits, D's fields come in their
  % order, each the size of its input. With one output or none the call is
  % the forward call, bit for bit. With 'Wrt', D holds the fields it names
  % alone, with the same bits. Cases of no samples are no sarvik_spins call
  % (B1X needs a sample) and are left out.
  cases = read_spin_vjp_cases(path);
  % D's field, the case's key of its input, the case's key of its gradient.
  fields = {'B1X', 'bx', 'dbx'; 'B1Y', 'by', 'dby'; 'Tp', 'tp', 'dtp'; 'OFFSET', 'offset', 'doffset';
            'T1', 't1', 'dt1'; 'T2', 't2', 'dt2'; 'MO', 'mo', 'dmo'; 'B1Scale', 'b1scale', 'db1scale';
            'Gradient', 'gradient', 'dgradient'; 'Position', 'position', 'dposition'};
  compared = 0;
  for k = 1:numel(cases)
    c = cases{k};
    if isempty(c.bx)
      continue;
    end
    compared = compared + 1;
    args = spins_call_of(c);
    given = ~cellfun(@(key) isempty(c.(key)), fields(:, 2));
    for threads = [1 2 5]
      what = sprintf('%s on %d threads', c.name, threads);
      M = [];
      D = [];
      try
        [M, D] = sarvik_spins(args{:}, 'Adjoint', c.cotangent, 'Threads', threads);
      catch err
        check(false, '%s raised "%s"', what, err.message);
        continue;
      end
      check(isa(M, 'double') && isreal(M) && isequal(size(M), size(c.m)), '%s: M is a %s %s', what, ...
            mat2str(size(M)), class(M));
      if isequal(size(M), size(c.m))
        check(all(same_bits(M, c.m)), '%s: %d values of M differ from the model', what, sum(~same_bits(M, c.m)));
      end
      check(isstruct(D) && isequal(size(D), [1 1]), '%s: D is not a 1x1 struct', what);
      names = fieldnames(D)';
      check(isequal(names, fields(given, 1)'), '%s: D has the fields %s', what, strjoin(names, ', '));
      for f = find(given)'
        name = fields{f, 1};
        if ~isfield(D, name)
          continue;
        end
        input = c.(fields{f, 2});
        expected = c.(fields{f, 3});
        d = D.(name);
        check(isa(d, 'double') && isreal(d) && ~issparse(d), '%s: D.%s is not a real double', what, name);
        check(isequal(size(d), size(input)) && isequal(size(d), size(expected)), ...
              '%s: D.%s is %s for an input of %s', what, name, mat2str(size(d)), mat2str(size(input)));
        if isequal(size(d), size(expected))
          check(all(same_bits(d, expected)), '%s: %d values of D.%s differ from the model', what, ...
                sum(~same_bits(d, expected)), name);
        end
      end
    end

    % 'Wrt' naming some of the inputs given (in reverse, some in lower case,
    % one name alone as a char row): D holds those fields alone, in the
    % table's order, with the bits of the call without Wrt (the model's).
    names = fields(given, 1)';
    keys = fields(given, 3)';
    count = numel(names);
    choices = {'the first alone', 1; 'the last', count; 'every other', 2:2:count; ...
               'all but the first', 2:count; 'none', zeros(1, 0)};
    for j = 1:rows(choices)
      chosen = choices{j, 2};
      asked = names(fliplr(chosen));
      asked(1:3:end) = lower(asked(1:3:end));
      if j == 1
        asked = asked{1};
      end
      what = sprintf('%s with Wrt %s', c.name, choices{j, 1});
      try
        [M, D] = sarvik_spins(args{:}, 'Adjoint', c.cotangent, 'Wrt', asked);
      catch err
        check(false, '%s raised "%s"', what, err.message);
        continue;
      end
      check(isequal(size(M), size(c.m)) && all(same_bits(M, c.m)), '%s: M differs from the model', what);
      got = fieldnames(D)';
      check(isstruct(D) && isequal(got, names(chosen)), '%s: D has the fields %s', what, strjoin(got, ', '));
      for f = chosen
        if isfield(D, names{f})
          d = D.(names{f});
          expected = c.(keys{f});
          check(isequal(size(d), size(expected)) && all(same_bits(d, expected)), ...
                '%s: D.%s differs from the model', what, names{f});
        end
      end
    end

    % One output, or none (ans): M only, the bits of the call without Adjoint.
    forward = sarvik_spins(args{:});
    check(all(same_bits(forward, c.expected)), '%s: the forward call differs from the model', c.name);
    one = sarvik_spins(args{:}, 'Adjoint', c.cotangent);
    check(isequal(size(one), size(forward)) && all(same_bits(one, forward)), ...
          '%s: one output with Adjoint differs from the call without it', c.name);
    sarvik_spins(args{:}, 'adjoint', c.cotangent);
    check(isequal(size(ans), size(forward)) && all(same_bits(ans, forward)), ...
          '%s: ans with Adjoint differs from the call without it', c.name);
  end
  check(compared >= 70, 'only %d cases of samples read', compared);
  printf('reverse-pass table through octave: %d cases compared bit for bit\n', compared);
end
