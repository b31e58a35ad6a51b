function test_spins_input_sweep()
  % Every kind of value at every position (the seven inputs, option names
  % and option values), then random mixtures: each call must return a real
  % double of the documented shape or raise one of the function's errors
  % (its identifiers), and the session must survive all of them.
  identifiers = {'sarvik:nargs', 'sarvik:badInput', 'sarvik:badOption', 'sarvik:sizeMismatch', 'sarvik:tooLarge'};
  values = {[], zeros(0, 1), zeros(1, 0), zeros(0, 3), 0, -0, 1, 2, 3, -1, 2.5, NaN, Inf, -Inf, 1e300, 5e-324, ...
            1 + 2i, [1 2 3], [1; 2; 3], [1; 2], ones(3, 2), ones(4, 3), ones(2, 1, 2), single(2), ...
            single([1; 2]), int32(2), int8([1; 2; 3]), uint64([1 2 3]), true, false, [true; false], ...
            'a', 'abc', ['a'; 'b'], 'Threads', 'threads', 'B1SCALE', 'Gradient', 'position', 'TimeResolved', ...
            'Thread', '', {}, {1}, {'Threads'}, struct(), struct('a', {1; 2}), @sin, sparse(2), sparse([1; 0; 1]), ...
            sparse([0 0 1]), complex([1; 2; 3], [0; 1; 0]), complex([0 0 1], [1 1 1]), int16([0 0 1]), ...
            single([0 0 1]), logical([0 0 1]), ones(3, 3), 1025, intmax('int64')};
  ok = [valid_spins_call(), {'B1Scale', [1; 0.5; 2], 'Gradient', ones(4, 2), 'Position', ones(3, 2), ...
                             'TimeResolved', false, 'Threads', 2}];
  calls = 0;
  for position = 1:numel(ok)
    for k = 1:numel(values)
      args = ok;
      args{position} = values{k};
      judge(args, identifiers, sprintf('position %d value %d', position, k));
      calls = calls + 1;
    end
  end
  state = rand('state');
  rand('seed', 9);
  for trial = 1:500
    count = randi([0 numel(ok) + 2]);
    args = cell(1, count);
    for position = 1:count
      if position <= numel(ok) && rand() < 0.7
        args{position} = ok{position};
      else
        args{position} = values{randi(numel(values))};
      end
    end
    judge(args, identifiers, sprintf('random trial %d', trial));
    calls = calls + 1;
  end
  rand('state', state);
  printf('sarvik_spins input sweep: %d calls, session alive\n', calls);
end

function judge(args, identifiers, what)
  [message, identifier, M] = call_spins(args{:});
  if isempty(message)
    % An accepted call: K x 3, or N x 3 x K (N x 3 for one spin) time-resolved.
    n = size(args{1}, 1);
    check(isa(M, 'double') && isreal(M) && size(M, 2) == 3 && ...
          (ismatrix(M) || (ndims(M) == 3 && size(M, 1) == n)), '%s: output of size %s', what, mat2str(size(M)));
  else
    check(any(strcmp(identifier, identifiers)), '%s: unexpected error "%s" (%s)', what, message, identifier);
    check(~isempty(message), '%s: an empty message', what);
  end
end
