function test_spins_forward(path)
  % sarvik_spins_forward in the real host. Over every case of the reference
  % model's reverse-pass table: F.M is the model's M, and each F.vjp(W) is
  % bit for bit D of [M, D] = sarvik_spins(..., 'Adjoint', W) (which the
  % model's gradients pin), twice over one F, and with another W, Wrt and
  % Threads. Then its misuse: after delete, after the module is cleared,
  % with a wrong W or option; the help's example.
  cases = read_spin_vjp_cases(path);
  compared = 0;
  for k = 1:numel(cases)
    c = cases{k};
    if isempty(c.bx) || c.timeresolved
      continue;
    end
    compared = compared + 1;
    args = spins_call_of(c);
    [M, D] = sarvik_spins(args{:}, 'Adjoint', c.cotangent);
    F = sarvik_spins_forward(args{:}, 'Threads', 2);
    check(same_arrays(F.M, c.m), '%s: F.M is not the model''s M', c.name);
    check(F.Bytes >= 8 * numel(F.M), '%s: F.Bytes is %g', c.name, F.Bytes);
    for pass = 1:2
      check(same_struct(F.vjp(c.cotangent), D), '%s, pass %d: F.vjp(W) is not sarvik_spins''s D', c.name, pass);
    end
    w = fliplr(c.cotangent) - 0.25;
    [~, d] = sarvik_spins(args{:}, 'Adjoint', w, 'Wrt', {'B1Y', 'Tp', 'MO'}, 'Threads', 3);
    check(same_struct(F.vjp(w, 'wrt', {'mo', 'B1Y', 'Tp'}, 'Threads', 3), d), ...
          '%s: F.vjp(W2, ''Wrt'', ...) is not sarvik_spins''s D', c.name);
    [~, none] = sarvik_spins(args{:}, 'Adjoint', w, 'Wrt', {});
    check(same_struct(F.vjp(w, 'Wrt', {}), none), '%s: F.vjp with Wrt {} is not an empty D', c.name);
  end
  check(compared >= 5, 'only %d reference cases compared', compared);
  % Options the table's cases lack: transmit channels, the drift rate, substeps.
  n = 30;
  t = ((1:n)' - 0.5) / n;
  args = {[sin(3 * t), cos(2 * t)], [t, 1 - t], 2e-3, [0; 300; -200], 1, 0.1, [0 0 1], ...
          'Transmit', [1 + 0.5i, 0.25; -0.5i, 1; 0.75, 0.5 + 0.5i], 'OffsetRate', [1e4; -2e4; 0], 'Substeps', 3};
  w = [0.5 -1 2; 1 0 0; 0 0 1];
  [M, D] = sarvik_spins(args{:}, 'Adjoint', w);
  F = sarvik_spins_forward(args{:});
  check(same_arrays(F.M, M) && same_struct(F.vjp(w), D), 'with Transmit, OffsetRate and Substeps');
  check(isfield(D, 'OffsetRate') && isfield(D, 'Transmit'), 'D lacks OffsetRate or Transmit');
  misuse();
  help_example();
end

function misuse()
  n = 20;
  args = {sin((1:n)'), zeros(n, 1), 1e-3, [0; 100; 200], 1, 0.1, [0 0 1]};
  F = sarvik_spins_forward(args{:});
  [~, D] = sarvik_spins(args{:}, 'Adjoint', [0 0 1]);
  % W of the wrong shape, bad options: sarvik_spins's identifiers, and its
  % message for W (after the name of the module Octave puts first).
  for w = {ones(2, 3), ones(3, 2), 'abc', []}
    expected = raised(@() sarvik_spins(args{:}, 'Adjoint', w{1}));
    got = raised(@() F.vjp(w{1}));
    check(strcmp(got.identifier, expected.identifier) && ...
          strcmp(regexprep(got.message, '^sarvik_kept_forward: ', ''), regexprep(expected.message, '^sarvik_spins: ', '')), ...
          'F.vjp(%s) raised %s "%s", not sarvik_spins''s %s "%s"', mat2str(size(w{1})), got.identifier, ...
          got.message, expected.identifier, expected.message);
  end
  refused(@() F.vjp(), 'sarvik:nargs', 'F.vjp()');
  refused(@() F.vjp([0 0 1], 'B1Scale', 2), 'sarvik:badOption', 'F.vjp with B1Scale');
  refused(@() F.vjp([0 0 1], 'Wrt', 'B1X', 'Wrt', 'B1Y'), 'sarvik:badOption', 'F.vjp with Wrt twice');
  refused(@() F.vjp([0 0 1], 'Wrt'), 'sarvik:badOption', 'F.vjp with Wrt and no value');
  refused(@() F.vjp([0 0 1], 'Wrt', {'B1Z'}), 'sarvik:badOption', 'F.vjp with Wrt {''B1Z''}');
  refused(@() F.vjp([0 0 1], 'Threads', 0), 'sarvik:badOption', 'F.vjp with Threads 0');
  refused(@() sarvik_spins_forward(args{:}, 'Adjoint', [0 0 1]), 'sarvik:badOption', 'forward with Adjoint');
  refused(@() sarvik_spins_forward(args{:}, 'Wrt', {'B1X'}), 'sarvik:badOption', 'forward with Wrt');
  refused(@() sarvik_spins_forward(args{:}, 'TimeResolved', true), 'sarvik:badOption', 'forward, TimeResolved');
  refused(@() sarvik_spins_forward(args{1:6}), 'sarvik:nargs', 'forward with six inputs');
  refused(@() sarvik_spins_forward(args{1:6}, [0 0]), 'sarvik:badInput', 'forward with a 1x2 MO');
  check(same_struct(F.vjp([0 0 1]), D), 'F.vjp after the refusals is not sarvik_spins''s D');

  % After delete, the handle names nothing, also once its slot holds another pass.
  handle = F.Handle;
  delete(F);
  refused(@() sarvik_kept_forward('reverse', handle, [0 0 1]), 'sarvik:staleHandle', 'a deleted pass');
  G = sarvik_spins_forward(args{:});
  check(isequal(G.Handle(2), handle(2)) && G.Handle(3) ~= handle(3), 'the new pass is not in the freed slot');
  refused(@() sarvik_kept_forward('reverse', handle, [0 0 1]), 'sarvik:staleHandle', 'a reused slot');
  check(same_struct(G.vjp([0 0 1]), D), 'the pass in the reused slot is not sarvik_spins''s D');
  sarvik_kept_forward('free', handle);  % a stale handle frees nothing
  check(same_struct(G.vjp([0 0 1]), D), 'freeing a stale handle freed the slot''s new pass');
  for bad = {[handle(1) 1.5 1], [handle(1) NaN 1], [handle(1) 1e9 1], [handle(1) 0 1]}
    refused(@() sarvik_kept_forward('reverse', bad{1}, [0 0 1]), 'sarvik:staleHandle', mat2str(bad{1}));
  end
  refused(@() sarvik_kept_forward('reverse', [1 2], [0 0 1]), 'sarvik:badInput', 'a 1x2 handle');
  refused(@() sarvik_kept_forward('sideways'), 'sarvik:nargs', 'an unknown command');

  % Cleared with the module: every pass is freed and every handle stale;
  % the objects then free nothing when they go.
  clear functions
  refused(@() G.vjp([0 0 1]), 'sarvik:staleHandle', 'G after clear functions');
  H = sarvik_spins_forward(args{:});
  clear sarvik_kept_forward
  refused(@() H.vjp([0 0 1]), 'sarvik:staleHandle', 'H after clear sarvik_kept_forward');
  clear G H
  F = sarvik_spins_forward(args{:});
  check(same_struct(F.vjp([0 0 1]), D), 'a pass made after the clears is not sarvik_spins''s D');
end

function help_example()
  % The help's example runs as shown and prints true.
  text = help('sarvik_spins_forward');
  lines = regexp(text, '\n', 'split');
  first = find(~cellfun(@isempty, regexp(lines, '^\s*Example:')), 1);
  last = find(~cellfun(@isempty, regexp(lines, '^\s*See also')), 1);
  check(~isempty(first) && ~isempty(last) && last > first + 1, 'the help has no example');
  code = strjoin(lines(first + 1:last - 1), sprintf('\n'));
  printed = evalc(code);
  check(~isempty(strfind(printed, 'ans = 1')), 'the example printed "%s", not true', strtrim(printed));
end

function err = raised(call)
  err = struct('identifier', '(none)', 'message', '(no error)');
  try
    call();
  catch e
    err = struct('identifier', e.identifier, 'message', e.message);
  end
end

function refused(call, identifier, what)
  err = raised(call);
  check(strcmp(err.identifier, identifier), '%s raised %s "%s", not %s', what, err.identifier, err.message, ...
        identifier);
end

function same = same_arrays(a, b)
  same = isequal(size(a), size(b)) && isreal(a) == isreal(b) && all(same_bits(real(a), real(b))) && ...
         all(same_bits(imag(a), imag(b)));
end

function same = same_struct(a, b)
  same = isstruct(a) && isstruct(b) && isequal(fieldnames(a), fieldnames(b));
  if same
    for name = fieldnames(a)'
      same = same && same_arrays(a.(name{1}), b.(name{1}));
    end
  end
end
