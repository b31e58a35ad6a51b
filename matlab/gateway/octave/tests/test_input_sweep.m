function test_input_sweep()
  % Every kind of value at every argument position, then random mixtures:
  % each call must return a real 1x3 double or raise one of the module's
  % own messages, and the session must survive all of them.
  messages = {'Eight inputs required.', 'One output required.', 'Input N must be a scalar.', ...
              'B1X must be a column vector of length N.', 'B1Y must be a column vector of length N.', ...
              'Input B1X must be a full double array.', 'Input B1Y must be a full double array.', ...
              'Input Tp must be a scalar real.', 'Input OFFSET must be a scalar real.', ...
              'Input T1 must be a scalar real.', 'Input T2 must be a scalar real.', ...
              'MO must be an 1x3 vector.', 'Input MO must be a full double array.'};
  values = {[], zeros(0, 1), zeros(1, 0), zeros(0, 3), 0, 2, -1, 2.9, NaN, Inf, -Inf, 1e300, 1 + 2i, ...
            [1 2 3], [1; 2], [1; 2; 3], ones(2, 2), ones(2, 1, 2), single(2), single([1; 2]), ...
            int32(2), int8([1; 2]), uint64([1 2 3]), true, [true; false], 'a', 'abc', ['a'; 'b'], ...
            {}, {1}, {1; 2}, {1, 2, 3}, struct(), struct('a', {1; 2}), @sin, sparse(2), ...
            sparse([1; 0]), sparse([0 0 1]), sparse(zeros(2, 1)), complex([1; 2], [0; 1]), ...
            complex([0 0 1], [1 1 1]), int16([0 0 1]), single([0 0 1]), logical([0 0 1])};
  ok = valid_call(2);
  calls = 0;
  for position = 1:8
    for k = 1:numel(values)
      args = ok;
      args{position} = values{k};
      judge(args, messages, sprintf('position %d value %d', position, k));
      calls = calls + 1;
    end
  end
  state = rand('state');
  rand('seed', 7);
  for trial = 1:400
    count = randi([0 9]);
    args = cell(1, count);
    for position = 1:count
      if position <= 8 && rand() < 0.6
        args{position} = ok{position};
      else
        args{position} = values{randi(numel(values))};
      end
    end
    judge(args, messages, sprintf('random trial %d', trial));
    calls = calls + 1;
  end
  rand('state', state);
  printf('input sweep: %d calls, session alive\n', calls);
end

function judge(args, messages, what)
  [message, ~, M] = call_sarvik(args{:});
  if isempty(message)
    check(isa(M, 'double') && isreal(M) && isequal(size(M), [1 3]), '%s: output is not a real 1x3 double', what);
  else
    check(any(strcmp(message, messages)), '%s: unexpected error "%s"', what, message);
  end
end
