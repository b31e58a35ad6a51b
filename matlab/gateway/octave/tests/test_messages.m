function test_messages()
  % Each check in order with its exact message and diagnostic line.
  ok = valid_call(4);
  cases = {
    % description, argument changes {position, value, ...}, message, printed
    'N complex',         {1, 4 + 1i},                 'Input N must be a scalar.', '';
    'N empty',           {1, []},                     'Input N must be a scalar.', '';
    'N a cell',          {1, {4}},                    'Input N must be a scalar.', '';
    'N a struct',        {1, struct('n', 4)},         'Input N must be a scalar.', '';
    'N a handle',        {1, @sin},                   'Input N must be a scalar.', '';
    'B1X a row',         {2, [1 2 3 4]},              'B1X must be a column vector of length N.', sprintf('Input B1X is a 1x4 matrix.\n');
    'B1X too long',      {2, ones(5, 1)},             'B1X must be a column vector of length N.', sprintf('Input B1X is a 5x1 matrix.\n');
    'B1Y too short',     {3, ones(3, 1)},             'B1Y must be a column vector of length N.', sprintf('Input B1Y is a 3x1 matrix.\n');
    'B1X single',        {2, single(ones(4, 1))},     'Input B1X must be a full double array.', '';
    'B1X int16',         {2, int16(ones(4, 1))},      'Input B1X must be a full double array.', '';
    'B1X logical',       {2, true(4, 1)},             'Input B1X must be a full double array.', '';
    'B1X char',          {2, ['a'; 'b'; 'c'; 'd']},   'Input B1X must be a full double array.', '';
    'B1X cell',          {2, {1; 2; 3; 4}},           'Input B1X must be a full double array.', '';
    'B1X sparse',        {2, sparse(ones(4, 1))},     'Input B1X must be a full double array.', '';
    'B1Y struct array',  {3, struct('a', {1; 2; 3; 4})}, 'Input B1Y must be a full double array.', '';
    'Tp single',         {4, single(2e-3)},           'Input Tp must be a scalar real.', '';
    'Tp complex',        {4, 2e-3 + 1i},              'Input Tp must be a scalar real.', '';
    'Tp empty',          {4, []},                     'Input Tp must be a scalar real.', '';
    'OFFSET a pair',     {5, [1 2]},                  'Input OFFSET must be a scalar real.', '';
    'T1 int32',          {6, int32(1)},               'Input T1 must be a scalar real.', '';
    'T2 logical',        {7, true},                   'Input T2 must be a scalar real.', '';
    'MO a column',       {8, [0; 0; 1]},              'MO must be an 1x3 vector.', sprintf('Input MO is a 3x1 matrix.\n');
    'MO too long',       {8, [0 0 1 0]},              'MO must be an 1x3 vector.', sprintf('Input MO is a 1x4 matrix.\n');
    'MO single',         {8, single([0 0 1])},        'Input MO must be a full double array.', '';
    'MO sparse',         {8, sparse([0 0 1])},        'Input MO must be a full double array.', '';
    'several faults',    {2, ones(7, 1), 4, single(1), 8, [0; 0; 1]}, 'B1X must be a column vector of length N.', sprintf('Input B1X is a 7x1 matrix.\n');
    'T1 and MO wrong',   {6, 'x', 8, [1 2]},          'Input T1 must be a scalar real.', '';
  };
  for r = 1:size(cases, 1)
    args = ok;
    change = cases{r, 2};
    for k = 1:2:numel(change)
      args{change{k}} = change{k + 1};
    end
    [message, printed, M] = call_sarvik(args{:});
    check(strcmp(message, cases{r, 3}), '%s: message "%s", expected "%s"', cases{r, 1}, message, cases{r, 3});
    check(strcmp(printed, cases{r, 4}), '%s: printed "%s", expected "%s"', cases{r, 1}, printed, cases{r, 4});
    check(isempty(M), '%s: an output was returned', cases{r, 1});
  end

  % Input and output counts.
  message = call_sarvik(ok{1:7});
  check(strcmp(message, 'Eight inputs required.'), 'seven inputs: "%s"', message);
  message = call_sarvik(ok{:}, 1);
  check(strcmp(message, 'Eight inputs required.'), 'nine inputs: "%s"', message);
  message = '';
  try
    sarvik(ok{:});
  catch err
    message = err.message;
  end
  check(strcmp(message, 'sarvik: One output required.'), 'no output requested: "%s"', message);
  message = '';
  try
    [a, b] = sarvik(ok{:});
  catch err
    message = err.message;
  end
  check(strcmp(message, 'sarvik: One output required.'), 'two outputs requested: "%s"', message);

  % Complex waveforms are read through their real parts.
  [message, ~, plain] = call_sarvik(ok{:});
  check(isempty(message), 'valid call raised "%s"', message);
  args = ok;
  args{2} = complex(ok{2}, ones(4, 1));
  args{3} = complex(ok{3}, -ones(4, 1));
  [message, ~, fromComplex] = call_sarvik(args{:});
  check(isempty(message), 'complex B1X/B1Y raised "%s"', message);
  check(all(same_bits(plain, fromComplex)), 'complex waveforms changed the result');

  % No samples: MO comes back unchanged; the step Tp/0 is never used.
  [message, ~, M] = call_sarvik(0, zeros(0, 1), zeros(0, 1), 2e-3, 10, 1, 0.1, [0.25 -0.5 2]);
  check(isempty(message) && isequal(M, [0.25 -0.5 2]), 'N = 0 did not return MO');
end
