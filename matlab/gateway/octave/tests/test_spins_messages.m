function test_spins_messages()
  % Each kind of rejected call with its identifier and exact message; no
  % output is returned. The base call has 4 samples and 3 spins. Calls with
  % 'Adjoint' fail alike with the second output D asked for.
  ok = valid_spins_call();
  b1x = 'B1X must be a real double column of N >= 1 samples; it is a ';
  mo = 'MO must be a real double 1x3 row or Kx3 matrix (one start vector per spin); it is a ';
  per = ' must be a real double scalar or vector (one value per spin); it is a ';
  names = '; the options are Adjoint, Wrt, B1Scale, Gradient, Position, Transmit, OffsetRate, TimeResolved, Threads and Substeps.';
  range = 'Threads must be a whole number from 1 to 1024.';
  tr = 'TimeResolved must be true or false (a logical scalar, or 0 or 1); it is a ';
  optname = 'Expected an option name (Adjoint, Wrt, B1Scale, Gradient, Position, Transmit, OffsetRate, TimeResolved, Threads or Substeps) as input 8; it is a ';
  w = 'Adjoint must be a real double 1x3 row or Kx3 matrix (the weights of x, y and z of each spin''s final vector); it is a ';
  wrt = 'Wrt must be a cell array of input names (char rows), or one name; it is a ';
  unknown = 'Wrt names ''';
  known = ''', which is no input with a gradient; those are B1X, B1Y, Tp, OFFSET, T1, T2, MO, B1Scale, Gradient, Position, Transmit and OffsetRate.';
  wtr = 'Adjoint gives the gradients of the final vectors only: it cannot be combined with TimeResolved.';
  tx = 'Transmit must be a double matrix (complex or real) of one row per spin (or one row for all) and one column per transmit channel; it is a ';
  cases = {
    % description, changed positions {position, value, ...}, extra arguments, identifier, message
    'B1X single',      {1, single(ones(4, 1))},  {}, 'sarvik:badInput', [b1x '4x1 single array.'];
    'B1X int16',       {1, int16(ones(4, 1))},   {}, 'sarvik:badInput', [b1x '4x1 int16 array.'];
    'B1X logical',     {1, true(4, 1)},          {}, 'sarvik:badInput', [b1x '4x1 logical array.'];
    'B1X char',        {1, ['a'; 'b'; 'c'; 'd']}, {}, 'sarvik:badInput', [b1x '4x1 char array.'];
    'B1X cell',        {1, {1; 2; 3; 4}},        {}, 'sarvik:badInput', [b1x '4x1 cell array.'];
    'B1X struct',      {1, struct('a', 1)},      {}, 'sarvik:badInput', [b1x '1x1 struct array.'];
    'B1X sparse',      {1, sparse(ones(4, 1))},  {}, 'sarvik:badInput', [b1x '4x1 sparse double array.'];
    'B1X complex',     {1, complex(ones(4, 1), 1)}, {}, 'sarvik:badInput', [b1x '4x1 complex double array.'];
    'B1X a row',       {1, ones(1, 4)},          {}, 'sarvik:badInput', [b1x '1x4 double array.'];
    'B1X empty',       {1, zeros(0, 1)},         {}, 'sarvik:badInput', [b1x '0x1 double array.'];
    'B1X 4x1x2',       {1, ones(4, 1, 2)},       {}, 'sarvik:badInput', [b1x '4x1x2 double array.'];
    'B1X 4x2, no Transmit', {1, ones(4, 2)},     {}, 'sarvik:badInput', [b1x '4x2 double array. Its columns would be transmit channels, which need ''Transmit'' (each spin''s sensitivity to each channel).'];
    'B1Y of 1 sample', {2, 1},                   {}, 'sarvik:sizeMismatch', 'B1Y has 1 sample but B1X has 4: the two fields need one value per sample each.';
    'B1Y too short',   {2, ones(3, 1)},          {}, 'sarvik:sizeMismatch', 'B1Y has 3 samples but B1X has 4: the two fields need one value per sample each.';
    'Tp a pair',       {3, [1 2]},               {}, 'sarvik:badInput', 'Tp must be a real double scalar; it is a 1x2 double array.';
    'Tp single',       {3, single(1)},           {}, 'sarvik:badInput', 'Tp must be a real double scalar; it is a 1x1 single array.';
    'OFFSET a matrix', {4, ones(2, 2)},          {}, 'sarvik:badInput', ['OFFSET' per '2x2 double array.'];
    'OFFSET empty',    {4, []},                  {}, 'sarvik:badInput', ['OFFSET' per '0x0 double array.'];
    'T1 int32',        {5, int32(1)},            {}, 'sarvik:badInput', ['T1' per '1x1 int32 array.'];
    'T2 handle',       {6, @sin},                {}, 'sarvik:badInput', ['T2' per '1x1 function_handle array.'];
    'MO a column',     {7, [0; 0; 1]},           {}, 'sarvik:badInput', [mo '3x1 double array.'];
    'MO single',       {7, single([0 0 1])},     {}, 'sarvik:badInput', [mo '1x3 single array.'];
    'T1 of 2 spins',   {5, [1 2]},               {}, 'sarvik:sizeMismatch', 'OFFSET has 3 spins but T1 has 2: give one value or one per spin.';
    'MO of 2 rows',    {7, zeros(2, 3)},         {}, 'sarvik:sizeMismatch', 'OFFSET has 3 spins but MO has 2: give one value or one per spin.';
    'B1Scale of 4',    {},  {'B1Scale', ones(4, 1)}, 'sarvik:sizeMismatch', 'OFFSET has 3 spins but B1Scale has 4: give one value or one per spin.';
    'a number as a name', {}, {5, 1},            'sarvik:badOption', [optname '1x1 double array.'];
    'a cell as a name',   {}, {{'Threads'}, 1},  'sarvik:badOption', [optname '1x1 cell array.'];
    'unknown name',    {},  {'Thread', 1},       'sarvik:badOption', ['Unknown option ''Thread''' names];
    'name of 32 chars', {}, {repmat('Thread', 1, 6)(1:32), 1}, 'sarvik:badOption', ['Unknown option ''' repmat('Thread', 1, 6)(1:32) '''' names];
    'name of 45 chars', {}, {repmat('x', 1, 45), 1}, 'sarvik:badOption', ['Unknown option ''' repmat('x', 1, 40) char([226 128 166]) '''' names];
    'name with a NUL', {}, {['Threads' char(0)], 1}, 'sarvik:badOption', ['Unknown option ''Threads\0''' names];
    'repeated name',   {},  {'Threads', 1, 'THREADS', 2}, 'sarvik:badOption', 'Option Threads is given more than once.';
    'dangling name',   {},  {'timeResolved'},    'sarvik:badOption', 'Option TimeResolved has no value.';
    'B1Scale a cell',  {},  {'B1Scale', {1}},    'sarvik:badOption', ['B1Scale' per '1x1 cell array.'];
    'Gradient alone',  {},  {'Gradient', ones(4, 1)}, 'sarvik:badOption', 'Gradient and Position go together: Position is missing.';
    'Position alone',  {},  {'Position', ones(3, 1)}, 'sarvik:badOption', 'Gradient and Position go together: Gradient is missing.';
    'Gradient 3 rows', {},  {'Gradient', ones(3, 1), 'Position', ones(3, 1)}, 'sarvik:sizeMismatch', 'Gradient must have one row per sample (4), it has 3.';
    'Gradient 0 cols', {},  {'Gradient', zeros(4, 0), 'Position', zeros(3, 0)}, 'sarvik:sizeMismatch', 'Gradient must have 1, 2 or 3 columns (one per coordinate), it has 0.';
    'Position 1 col',  {},  {'Gradient', ones(4, 2), 'Position', ones(3, 1)}, 'sarvik:sizeMismatch', 'Position has 1 column but Gradient has 2: give one coordinate per Gradient column.';
    'Gradient 4 cols', {},  {'Gradient', ones(4, 4), 'Position', ones(3, 4)}, 'sarvik:sizeMismatch', 'Gradient must have 1, 2 or 3 columns (one per coordinate), it has 4.';
    'Position 2 cols', {},  {'Gradient', ones(4, 3), 'Position', ones(1, 2)}, 'sarvik:sizeMismatch', 'Position has 2 columns but Gradient has 3: give one coordinate per Gradient column.';
    'Position 2 rows', {},  {'Gradient', ones(4, 2), 'Position', ones(2, 2)}, 'sarvik:sizeMismatch', 'OFFSET has 3 spins but Position has 2: give one value or one per spin.';
    'TimeResolved word', {}, {'TimeResolved', 'yes'}, 'sarvik:badOption', [tr '1x3 char array.'];
    'TimeResolved 2',  {},  {'TimeResolved', 2}, 'sarvik:badOption', [tr '1x1 double array.'];
    'Threads 1.5',     {},  {'Threads', 1.5},    'sarvik:badOption', range;
    'Threads 0',       {},  {'Threads', 0},      'sarvik:badOption', range;
    'Threads -2',      {},  {'Threads', -2},     'sarvik:badOption', range;
    'Threads NaN',     {},  {'Threads', NaN},    'sarvik:badOption', range;
    'Threads Inf',     {},  {'Threads', Inf},    'sarvik:badOption', range;
    'Threads 1e10',    {},  {'Threads', 1e10},   'sarvik:badOption', range;
    'Threads int64 max', {}, {'Threads', intmax('int64')}, 'sarvik:badOption', range;
    'Threads a pair',  {},  {'Threads', [1 2]},  'sarvik:badOption', 'Threads must be a real numeric scalar; it is a 1x2 double array.';
    'Threads true',    {},  {'Threads', true},   'sarvik:badOption', 'Threads must be a real numeric scalar; it is a 1x1 logical array.';
    'W single',        {},  {'Adjoint', single([0 0 1])}, 'sarvik:badOption', [w '1x3 single array.'];
    'W logical',       {},  {'Adjoint', true(3, 3)}, 'sarvik:badOption', [w '3x3 logical array.'];
    'W int8',          {},  {'Adjoint', int8([0 0 1])}, 'sarvik:badOption', [w '1x3 int8 array.'];
    % Transmit takes double arrays, as every input does (NumPy: whatever converts to complex128 without loss).
    'Transmit single', {},  {'Transmit', single(1)}, 'sarvik:badOption', [tx '1x1 single array.'];
    'Transmit int8',   {},  {'Transmit', int8(1)}, 'sarvik:badOption', [tx '1x1 int8 array.'];
    'Transmit logical', {}, {'Transmit', true},  'sarvik:badOption', [tx '1x1 logical array.'];
    'W text',          {},  {'Adjoint', 'xyz'},  'sarvik:badOption', [w '1x3 char array.'];
    'W a cell',        {},  {'Adjoint', {0, 0, 1}}, 'sarvik:badOption', [w '1x3 cell array.'];
    'W a struct',      {},  {'Adjoint', struct('x', 1)}, 'sarvik:badOption', [w '1x1 struct array.'];
    'W complex',       {},  {'Adjoint', complex(ones(3, 3), 1)}, 'sarvik:badOption', [w '3x3 complex double array.'];
    'W sparse',        {},  {'Adjoint', sparse([0 0 1])}, 'sarvik:badOption', [w '1x3 sparse double array.'];
    'W a column',      {},  {'Adjoint', [0; 0; 1]}, 'sarvik:badOption', [w '3x1 double array.'];
    'W 1x4',           {},  {'Adjoint', ones(1, 4)}, 'sarvik:badOption', [w '1x4 double array.'];
    'W of no rows',    {},  {'Adjoint', zeros(0, 3)}, 'sarvik:badOption', [w '0x3 double array.'];
    'W empty',         {},  {'Adjoint', []},     'sarvik:badOption', [w '0x0 double array.'];
    'W 3x3x2',         {},  {'Adjoint', ones(3, 3, 2)}, 'sarvik:badOption', [w '3x3x2 double array.'];
    'W of 2 rows',     {},  {'Adjoint', ones(2, 3)}, 'sarvik:sizeMismatch', 'OFFSET has 3 spins but Adjoint has 2: give one value or one per spin.';
    'W of 4 rows',     {},  {'Adjoint', ones(4, 3)}, 'sarvik:sizeMismatch', 'OFFSET has 3 spins but Adjoint has 4: give one value or one per spin.';
    'W of 4 rows, T1 of 2', {4, 0, 5, [1 2]}, {'Adjoint', ones(4, 3)}, 'sarvik:sizeMismatch', 'T1 has 2 spins but Adjoint has 4: give one value or one per spin.';
    'W of 4 rows, one spin', {4, 0}, {'Adjoint', ones(4, 3)}, 'sarvik:sizeMismatch', 'Adjoint has 4 rows but the other inputs give one spin: give one row for every spin or one per spin.';
    'Adjoint, TimeResolved true', {}, {'Adjoint', [0 0 1], 'TimeResolved', true}, 'sarvik:badOption', wtr;
    'TimeResolved 1, adjoint', {}, {'TimeResolved', 1, 'adjoint', ones(3, 3)}, 'sarvik:badOption', wtr;
    'Adjoint dangling', {}, {'ADJOINT'},         'sarvik:badOption', 'Option Adjoint has no value.';
    'Adjoint twice',   {},  {'Adjoint', [0 0 1], 'adjoint', [0 0 1]}, 'sarvik:badOption', 'Option Adjoint is given more than once.';
    'bad W, bad B1X',  {1, ones(1, 4)}, {'Adjoint', [0; 0; 1]}, 'sarvik:badInput', [b1x '1x4 double array.'];
    'bad W, TimeResolved', {}, {'TimeResolved', true, 'Adjoint', [0 1]}, 'sarvik:badOption', [w '1x2 double array.'];
    'bad W, Threads 0', {}, {'Threads', 0, 'Adjoint', [0; 0; 1]}, 'sarvik:badOption', [w '3x1 double array.'];
    'bad W, T1 of 2',  {5, [1 2]}, {'Adjoint', single(ones(3, 3))}, 'sarvik:badOption', [w '3x3 single array.'];
    'Wrt a number',    {},  {'Adjoint', [0 0 1], 'Wrt', 1}, 'sarvik:badOption', [wrt '1x1 double array.'];
    'Wrt a char matrix', {}, {'Adjoint', [0 0 1], 'Wrt', ['T1'; 'T2']}, 'sarvik:badOption', [wrt '2x2 char array.'];
    'Wrt holding a number', {}, {'Adjoint', [0 0 1], 'Wrt', {'B1X', 2}}, 'sarvik:badOption', 'Wrt{2} must be an input''s name (a char row); it is a 1x1 double array.';
    'Wrt naming no input', {}, {'Adjoint', [0 0 1], 'Wrt', {'B1X'; 'B1Z'}}, 'sarvik:badOption', [unknown 'B1Z' known];
    'Wrt naming m0',   {},  {'Adjoint', [0 0 1], 'Wrt', 'm0'}, 'sarvik:badOption', [unknown 'm0' known];
    'Wrt naming T1 and a NUL', {}, {'Adjoint', [0 0 1], 'Wrt', ['T1' char(0)]}, 'sarvik:badOption', [unknown 'T1\0' known];
    'Wrt naming OFFSET twice', {}, {'Adjoint', [0 0 1], 'wrt', {'OFFSET', 'offset'}}, 'sarvik:badOption', 'Wrt names ''OFFSET'' more than once.';
    'Wrt naming B1Scale, not given', {}, {'Adjoint', [0 0 1], 'Wrt', {'Tp', 'B1Scale'}}, 'sarvik:badOption', 'Wrt names ''B1Scale'', an input this call does not give.';
    'Wrt without Adjoint', {}, {'Wrt', {'B1X'}}, 'sarvik:badOption', 'Wrt chooses among the gradients of a reverse call, which Adjoint asks for: give Adjoint too.';
    'time course beyond 32 bits', {1, zeros(65536, 1), 2, zeros(65536, 1), 4, zeros(65536, 1)}, {'TimeResolved', true}, ...
      'sarvik:tooLarge', 'The output of 65536 samples x 3 x 65536 spins is too large to allocate.';
  };
  for r = 1:size(cases, 1)
    args = ok;
    change = cases{r, 2};
    for k = 1:2:numel(change)
      args{change{k}} = change{k + 1};
    end
    args = [args, cases{r, 3}];
    [message, identifier, M] = call_spins(args{:});
    check(strcmp(identifier, cases{r, 4}), '%s: identifier "%s", expected "%s"', cases{r, 1}, identifier, cases{r, 4});
    check(strcmp(message, cases{r, 5}), '%s: message "%s", expected "%s"', cases{r, 1}, message, cases{r, 5});
    check(isempty(M), '%s: an output was returned', cases{r, 1});
    if any(cellfun(@(a) ischar(a) && strcmpi(a, 'adjoint'), cases{r, 3}))
      [message, identifier, M, D] = call_spins(args{:});
      check(strcmp(identifier, cases{r, 4}) && strcmp(message, cases{r, 5}), '%s, asking for D: %s "%s"', ...
            cases{r, 1}, identifier, message);
      check(isempty(M) && isempty(D), '%s, asking for D: an output was returned', cases{r, 1});
    end
  end

  % Input and output counts.
  [message, identifier] = call_spins(ok{1:6});
  check(strcmp(identifier, 'sarvik:nargs') && strcmp(message, ...
        'Expected the seven inputs B1X, B1Y, Tp, OFFSET, T1, T2 and MO, then name-value options; got 6 inputs.'), ...
        'six inputs: "%s"', message);
  [message, identifier, M, D] = call_spins(ok{:});
  check(strcmp(identifier, 'sarvik:nargs') && strcmp(message, ['The second output D (the gradients) needs the ' ...
        'option ''Adjoint'', W: the weights of the final vectors in the loss sum(sum(W .* M)).']), ...
        'two outputs without Adjoint: "%s"', message);
  check(isempty(M) && isempty(D), 'two outputs without Adjoint: an output was returned');
  for extra = {{}, {'Adjoint', [0 0 1]}}
    identifier = '';
    try
      [a, b, c] = sarvik_spins(ok{:}, extra{1}{:});
    catch err
      identifier = err.identifier;
      message = err.message;
    end
    check(strcmp(identifier, 'sarvik:nargs') && strcmp(message, ...
          'sarvik_spins: Two outputs at most (M, and D with ''Adjoint''); 3 were requested.'), ...
          'three outputs (%d options): "%s"', numel(extra{1}), message);
    check(~exist('a', 'var') && ~exist('b', 'var') && ~exist('c', 'var'), 'three outputs: an output was returned');
  end
  % Without an output the result goes to ans.
  sarvik_spins(ok{:});
  check(isequal(size(ans), [3 3]), 'no output requested: ans is %s', mat2str(size(ans)));
end
