function test_seq_call_sweep(work)
  % Calls of the Pulseq module with arguments of every class and shape in
  % every position: each returns or raises one of the module's identifiers,
  % never crashes the session. The valid calls are changed one argument (or
  % one field of the scanner description) at a time.
  if ~exist(work, 'dir')
    mkdir(work);
  end
  file = fullfile(work, 'valid.seq');
  sarvik_seq_write_kt(file, 2*pi*100 * [1 1i; 1 -1], ones(10, 1), 1e-6, [10 0 0]);
  bytes = fread(fopen(file), Inf, 'uint8=>uint8')';
  fclose('all');
  S = sarvik_seq_system();
  valid = {
    {'system', []};
    {'system', S};
    {'read', bytes, uint8('valid.seq'), 'blocks', 1, Inf, [], S};
    {'read', bytes, uint8('valid.seq'), 'excitation', 1, 1, 1e-6, []};
    {'write_pulse', ones(20, 1), zeros(20, 1), 1e-6, [], S};
    {'write_kt', 2*pi*100 * [1 1i; 1 -1], ones(10, 1), 1e-6, [10 0 0], [], [], S};
    {'write_kt', 2*pi*100 * [1 1i; 1 -1], ones(10, 1), 1e-6, {zeros(4, 3)}, zeros(2, 10, 3), [], []};
    {'blip', [10 0 0], [], S};
    {'timing', 1e-4, S};
    {'signature', repmat('0', 1, 32)};
  };
  odd = {[], 0, -1, NaN, Inf, 1e300, 1.5, 2^40, [1 2], ones(3, 3), ones(2, 2, 2), 1i, single(1), int8(3), ...
         uint8([]), uint8(1:5), true, 'rf', '', ['ab'; 'cd'], {}, {1}, {[1 2 3]}, struct(), struct('a', {1, 2}), ...
         S, rmfield(S, 'b0'), setfield(S, 'gamma', -1), setfield(S, 'max_slew', 'x'), @sin, sparse(1), ...
         zeros(0, 3), zeros(3, 0), ones(1, 3), NaN(20, 1), complex(ones(20, 1), 0)};
  identifiers = {'sarvik:nargs', 'sarvik:badInput', 'sarvik:tooLarge', 'sarvik:pulseqRead', 'sarvik:pulseqSelect', ...
                 'sarvik:pulseqWrite', 'sarvik:pulseqSystem'};
  calls = 0;
  refused = 0;
  for v = 1:numel(valid)
    base = valid{v};
    returned = attempt(base, identifiers, sprintf('valid call %d', v));
    check(returned, 'valid call %d (%s) was refused', v, base{1});
    for position = 2:numel(base)
      for k = 1:numel(odd)
        args = base;
        args{position} = odd{k};
        calls = calls + 1;
        refused = refused + ~attempt(args, identifiers, sprintf('call %d (%s), argument %d = odd value %d', ...
                                                                  v, base{1}, position, k));
      end
    end
    % Too few and too many arguments, and too many outputs.
    for count = [1, numel(base) - 1, numel(base) + 1]
      args = [base, {1}];
      calls = calls + 1;
      refused = refused + ~attempt(args(1:count), identifiers, sprintf('call %d with %d inputs', v, count));
    end
  end
  try
    [a, b, c, d] = sarvik_pulseq('read', bytes, uint8('x'), 'rf', 1, 1, [], []);  %#ok<ASGLU>
    check(false, 'four outputs of read were given');
  catch err
    check(strcmp(err.identifier, 'sarvik:nargs'), 'four outputs of read: %s (%s)', err.identifier, err.message);
  end
  check(refused > calls / 2, 'only %d of %d odd calls were refused', refused, calls);
  printf('%d odd calls: %d refused with an identifier, %d returned\n', calls, refused, calls - refused);
end

function returned = attempt(args, identifiers, what)
  % True when the call returns; a refusal must carry one of IDENTIFIERS.
  returned = false;
  try
    out = sarvik_pulseq(args{:});  %#ok<NASGU>
    returned = true;
  catch err
    check(any(strcmp(err.identifier, identifiers)), '%s: identifier "%s" (%s)', what, err.identifier, err.message);
  end
end
