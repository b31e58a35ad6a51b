function test_ptx()
  % sarvik_sar, sarvik_power and sarvik_peak: their help, their values
  % against a sample-by-sample loop, their gradients against central
  % differences, the help's examples, and each refusal with its identifier
  % and message. (test_ptx.py compares them with sarvik.ptx.)
  help_texts();
  values_against_loops();
  gradients_against_differences();
  peak_ties_and_zeros();
  help_examples();
  refusals();
  vop_sets();
  scales_of_q();
  tiny_peaks();
  % The pTx maps' functions stay in the toolbox folder (after the modules on the path).
  addpath(fullfile(fileparts(fileparts(mfilename('fullpath'))), 'toolbox'), '-end');
  head_model_arguments();
  loader_refusals();
end

function help_texts()
  pages = {
    'sarvik_sar',   {'V = SARVIK_SAR(B1X, B1Y, Tp, TR, Q)', '[V, DX, DY] = SARVIK_SAR(B1X, B1Y, Tp, TR, Q, W)', ...
                     'C-by-C-by-V', 'V-by-C-by-C', 'W/kg/V^2', '1e-6', 'Hermitian part', 'sarvik:badQ', 'Example'}, ...
                    {'sarvik_vops', 'sarvik_power', 'sarvik_peak', 'sarvik_spins'};
    'sarvik_power', {'P = SARVIK_POWER(B1X, B1Y, Tp, TR)', '[P, DX, DY] = SARVIK_POWER(B1X, B1Y, Tp, TR, W)', ...
                     'V^2', 'sarvik:sizeMismatch', 'Example'}, {'sarvik_sar', 'sarvik_peak'};
    'sarvik_peak',  {'PK = SARVIK_PEAK(B1X, B1Y)', '[PK, DX, DY] = SARVIK_PEAK(B1X, B1Y, W)', '''Smooth'', P', ...
                     'the first is', 'zero gradient', 'sarvik:badOption', 'Example'}, {'sarvik_sar', 'sarvik_power'};
    'sarvik_vops',  {'S = SARVIK_VOPS(Q)', 'bit for bit', 'sarvik:badQ', 'VopSet', 'Example'}, ...
                    {'sarvik_sar', 'sarvik_power', 'sarvik_peak'}};
  for k = 1:rows(pages)
    text = evalc(sprintf('help %s', pages{k, 1}));
    for word = pages{k, 2}
      check(~isempty(strfind(text, word{1})), 'help %s lacks "%s"', pages{k, 1}, word{1});
    end
    check_see_also(text, pages{k, 1}, pages{k, 3});
  end
end

function [B1X, B1Y, Q] = inputs(n, C, V, complex_q, seed)
  % Seeded waveforms and V Hermitian positive semi-definite C-by-C matrices.
  rand('state', seed);
  B1X = 2 * rand(n, C) - 1;
  B1Y = 2 * rand(n, C) - 1;
  Q = zeros(C, C, V);
  for k = 1:V
    A = 2 * rand(C) - 1 + (complex_q * 1i) * (2 * rand(C) - 1);
    Q(:, :, k) = A * A' / C;
  end
end

function v = loop_sar(B1X, B1Y, Tp, TR, Q)
  % Each matrix's sum over the samples of b' * Q * b, one term at a time.
  [n, C] = size(B1X);
  v = zeros(size(Q, 3), 1);
  for k = 1:size(Q, 3)
    total = 0;
    for t = 1:n
      b = complex(B1X(t, :), B1Y(t, :));
      for i = 1:C
        for j = 1:C
          total = total + conj(b(i)) * Q(i, j, k) * b(j);
        end
      end
    end
    v(k) = real(total) * (Tp / n) / TR;
  end
end

function values_against_loops()
  cases = {7, 8, 1, false; 7, 8, 1, true; 5, 8, 3, true; 6, 3, 4, false; 9, 1, 2, true};
  for k = 1:rows(cases)
    [n, C, V, complex_q] = cases{k, :};
    [B1X, B1Y, Q] = inputs(n, C, V, complex_q, k);
    v = sarvik_sar(B1X, B1Y, 2e-3, 0.05, Q);
    expected = loop_sar(B1X, B1Y, 2e-3, 0.05, Q);
    check(isequal(size(v), [V 1]) && all(abs(v - expected) <= 1e-13 * abs(expected)), ...
          'sarvik_sar, N=%d C=%d V=%d: %s, the loop gives %s', n, C, V, mat2str(v', 17), mat2str(expected', 17));
  end
  [B1X, B1Y] = inputs(11, 5, 0, false, 9);
  p = sarvik_power(B1X, B1Y, 1e-3, 0.02);
  units = zeros(5, 5, 5);  % channel c's unit matrix as matrix c
  units(sub2ind(size(units), 1:5, 1:5, 1:5)) = 1;
  expected = loop_sar(B1X, B1Y, 1e-3, 0.02, units);
  check(isequal(size(p), [5 1]) && all(abs(p - expected) <= 1e-14 * expected), ...
        'sarvik_power %s, the loop over unit matrices gives %s', mat2str(p', 17), mat2str(expected', 17));
  check(abs(sarvik_sar(B1X, B1Y, 1e-3, 0.02, eye(5)) - sum(p)) <= 1e-14 * sum(p), ...
        'SAR under the unit matrix is not the sum of the channels'' power');
  pk = sarvik_peak(B1X, B1Y);
  expected = zeros(5, 1);
  for c = 1:5
    for t = 1:11
      expected(c) = max(expected(c), abs(complex(B1X(t, c), B1Y(t, c))));
    end
  end
  check(isequal(size(pk), [5 1]) && all(abs(pk - expected) <= 1e-15 * expected), 'sarvik_peak %s, the loop gives %s', ...
        mat2str(pk', 17), mat2str(expected', 17));
  for P = [2 7.5 400]
    norm = sum(abs(complex(B1X, B1Y)) .^ P, 1) .^ (1 / P);
    smooth = sarvik_peak(B1X, B1Y, 'Smooth', P);
    check(all(abs(smooth' - norm) <= 1e-13 * norm) && all(smooth >= pk), 'smooth peak, P = %g: %s, expected %s', ...
          P, mat2str(smooth', 17), mat2str(norm, 17));
  end
end

function [dx, dy] = differences(f, B1X, B1Y, h)
  % Central differences of the scalar f(B1X, B1Y), entry by entry.
  dx = zeros(size(B1X));
  dy = zeros(size(B1X));
  for e = 1:numel(B1X)
    step = zeros(size(B1X));
    step(e) = h;
    dx(e) = (f(B1X + step, B1Y) - f(B1X - step, B1Y)) / (2 * h);
    dy(e) = (f(B1X, B1Y + step) - f(B1X, B1Y - step)) / (2 * h);
  end
end

function compare_gradients(name, DX, DY, f, B1X, B1Y, h, tolerance)
  [dx, dy] = differences(f, B1X, B1Y, h);
  scale = max(abs([dx(:); dy(:)]));
  check(isequal(size(DX), size(B1X)) && isequal(size(DY), size(B1X)), '%s: DX, DY are %s, %s', name, ...
        mat2str(size(DX)), mat2str(size(DY)));
  check(max(abs(DX(:) - dx(:))) <= tolerance * scale && max(abs(DY(:) - dy(:))) <= tolerance * scale, ...
        '%s: the gradient is off the central differences by %g, %g (scale %g)', name, max(abs(DX(:) - dx(:))), ...
        max(abs(DY(:) - dy(:))), scale);
end

function gradients_against_differences()
  % SAR and power are quadratic: central differences are exact but for rounding.
  cases = {7, 8, 1, true; 5, 8, 3, true; 6, 3, 4, false; 9, 1, 1, false};
  for k = 1:rows(cases)
    [n, C, V, complex_q] = cases{k, :};
    [B1X, B1Y, Q] = inputs(n, C, V, complex_q, 20 + k);
    W = linspace(1, -0.5, V);
    [v, DX, DY] = sarvik_sar(B1X, B1Y, 2e-3, 0.05, Q, W);
    check(isequal(v, sarvik_sar(B1X, B1Y, 2e-3, 0.05, Q)), 'sarvik_sar''s values change with W');
    compare_gradients(sprintf('sarvik_sar N=%d C=%d V=%d', n, C, V), DX, DY, ...
                      @(x, y) W * sarvik_sar(x, y, 2e-3, 0.05, Q), B1X, B1Y, 1e-2, 1e-9);
  end
  for C = [1 8]
    [B1X, B1Y] = inputs(6, C, 0, false, 30 + C);
    W = linspace(2, -1, C);
    [~, DX, DY] = sarvik_power(B1X, B1Y, 1e-3, 0.01, W);
    compare_gradients(sprintf('sarvik_power C=%d', C), DX, DY, @(x, y) W * sarvik_power(x, y, 1e-3, 0.01), ...
                      B1X, B1Y, 1e-2, 1e-9);
  end
  % Random samples: each channel's maximum is unique, well apart from the next.
  for c = {{1, {}}, {8, {}}, {1, {'Smooth', 2}}, {8, {'Smooth', 6}}, {3, {'Smooth', 40}}}
    [C, option] = c{1}{:};
    [B1X, B1Y] = inputs(7, C, 0, false, 40 + C);
    W = linspace(1.5, 0.5, C);
    [~, DX, DY] = sarvik_peak(B1X, B1Y, W, option{:});
    compare_gradients(sprintf('sarvik_peak C=%d %s', C, strjoin(cellfun(@num2str, option, 'UniformOutput', false))), ...
                      DX, DY, @(x, y) W * sarvik_peak(x, y, option{:}), B1X, B1Y, 1e-6, 1e-7);
    if isempty(option)
      check(all(sum(DX ~= 0, 1) == 1), 'the peak''s gradient is not at one sample per channel');
    end
  end
end

function peak_ties_and_zeros()
  B1X = [0 3 0; 0 0 3; 0 -3 0];
  B1Y = [0 4 0; 0 0 4; 0 -4 0];
  [pk, DX, DY] = sarvik_peak(B1X, B1Y, [2 2.5 1.25]);
  check(isequal(pk, [0; 5; 5]), 'peaks %s', mat2str(pk'));
  check(isequal(DX, [0 1.5 0; 0 0 0.75; 0 0 0]) && isequal(DY, [0 2 0; 0 0 1; 0 0 0]), ...
        'the gradient at a tie or a zero peak: DX %s, DY %s', mat2str(DX), mat2str(DY));
  [pk, DX, DY] = sarvik_peak(B1X, B1Y, [1 1 1], 'smooth', 4);
  check(pk(1) == 0 && ~any(DX(:, 1)) && ~any(DY(:, 1)), 'the smooth peak of a zero channel has a gradient');
end

function help_examples()
  n = 1000;  C = 8;  t = ((1:n)' - 0.5) / n;
  B1X = 50 * sin(pi * t) * cos(2*pi*(1:C)/C);
  B1Y = 50 * sin(pi * t) * sin(2*pi*(1:C)/C);
  A = randn(C) + 1i * randn(C);
  Q = 1e-4 * (A * A') / C;
  [sar, DX, DY] = sarvik_sar(B1X, B1Y, 2e-3, 20e-3, Q, 1);
  check(isscalar(sar) && sar > 0 && isequal(size(DX), [n C]) && isequal(size(DY), [n C]), 'the SAR example');
  n = 1000;  t = ((1:n)' - 0.5) / n;
  B1X = 50 * sin(pi * t) * [1 0.5];  B1Y = 20 * cos(pi * t) * [1 -1];
  [P, DX, DY] = sarvik_power(B1X, B1Y, 2e-3, 20e-3, [1 1]);
  check(all(abs(P - [145; 51.25]) <= 1e-12 * [145; 51.25]), 'the power example gives %s', mat2str(P', 17));
  [PK, DX, DY] = sarvik_peak(B1X, B1Y, [1 1]);
  check(all(abs(PK - [50; 25]) <= 1e-4) && isequal(find(DX(:, 1))', 500) && isequal(find(DX(:, 2))', 500) && ...
        PK(1) == hypot(B1X(501, 1), B1Y(501, 1)), 'the peak example gives %s at samples %s', mat2str(PK'), ...
        mat2str(find(DX)'));
  bound = sarvik_peak(B1X, B1Y, 'Smooth', 40);
  check(isequal(round(100 * bound ./ PK), [113; 114]), 'the smooth bound is %s times the peak', mat2str((bound ./ PK)'));
end

function refusals()
  [X, Y, Q] = inputs(4, 2, 3, true, 50);
  skewed = Q;
  skewed(1, 2, 3) = skewed(1, 2, 3) + 1e-4 * max(max(abs(Q(:, :, 3))));
  indefinite = Q;
  indefinite(:, :, 2) = diag([1 -1e-5]);
  b1 = 'must be a real double N-by-C matrix (N >= 1 samples, C >= 1 channels); it is a ';
  qshape = 'Q must be C-by-C or C-by-C-by-V with C = 2 (the columns of B1X); it is a ';
  sar = {X, Y, 1e-3, 0.01, Q};
  power = {X, Y, 1e-3, 0.01};
  peak = {X, Y};
  nan_x = X;
  nan_x(3, 2) = NaN;
  cases = {
    % function, its arguments, identifier, message (a leading '^' matches the start only)
    'sarvik_sar',   sar(1:4),                       'sarvik:nargs', 'sarvik_sar needs B1X, B1Y, Tp, TR and Q (and W for the gradients); it was given 4 inputs.';
    'sarvik_power', {X, Y, 1e-3},                   'sarvik:nargs', 'sarvik_power needs B1X, B1Y, Tp and TR (and W for the gradients); it was given 3 inputs.';
    'sarvik_peak',  {X},                            'sarvik:nargs', 'sarvik_peak needs B1X and B1Y (and W for the gradients); it was given 1 inputs.';
    'sarvik_sar',   {single(X), Y, 1e-3, 0.01, Q},  'sarvik:badInput', ['B1X ' b1 '4x2 single array.'];
    'sarvik_sar',   {X, complex(Y), 1e-3, 0.01, Q}, 'sarvik:badInput', ['B1Y ' b1 '4x2 complex double array.'];
    'sarvik_power', {sparse(X), Y, 1, 1},           'sarvik:badInput', ['B1X ' b1 '4x2 sparse double array.'];
    'sarvik_peak',  {zeros(0, 2), zeros(0, 2)},     'sarvik:badInput', ['B1X ' b1 '0x2 double array.'];
    'sarvik_peak',  {ones(4, 2, 2), Y},             'sarvik:badInput', ['B1X ' b1 '4x2x2 double array.'];
    'sarvik_peak',  {X, {Y}},                       'sarvik:badInput', ['B1Y ' b1 '1x1 cell array.'];
    'sarvik_sar',   {X, Y(1:3, :), 1e-3, 0.01, Q},  'sarvik:sizeMismatch', 'B1Y is 3x2 but B1X is 4x2: the two fields need one value per sample and channel each.';
    'sarvik_sar',   {nan_x, Y, 1e-3, 0.01, Q},      'sarvik:badInput', 'B1X must be finite; B1X(3,2) is NaN.';
    'sarvik_power', {X, -Inf(4, 2), 1e-3, 0.01},    'sarvik:badInput', 'B1Y must be finite; B1Y(1,1) is -Inf.';
    'sarvik_sar',   {X, Y, 0, 0.01, Q},             'sarvik:badInput', 'Tp must be positive and finite (the pulse duration); it is 0.';
    'sarvik_sar',   {X, Y, [1 2], 0.01, Q},         'sarvik:badInput', 'Tp must be a real double scalar (the pulse duration); it is a 1x2 double array.';
    'sarvik_power', {X, Y, 1e-3, Inf},              'sarvik:badInput', 'TR must be positive and finite (the repetition time); it is Inf.';
    'sarvik_power', {X, Y, 1e-3, int8(1)},          'sarvik:badInput', 'TR must be a real double scalar (the repetition time); it is a 1x1 int8 array.';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, eye(3)},     'sarvik:sizeMismatch', [qshape '3x3 double array.'];
    'sarvik_sar',   {X, Y, 1e-3, 0.01, ones(2, 2, 2, 2)}, 'sarvik:badInput', 'Q must be a double C-by-C or C-by-C-by-V array (real or complex) or a set from sarvik_vops; it is a 2x2x2x2 double array.';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, single(eye(2))}, 'sarvik:badInput', 'Q must be a double C-by-C or C-by-C-by-V array (real or complex) or a set from sarvik_vops; it is a 2x2 single array.';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, [1 NaN; NaN 1]}, 'sarvik:badInput', 'Q must be finite; Q(2,1) is NaN.';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, skewed},     'sarvik:badQ', '^Q(:,:,3) is not Hermitian: max(abs(Q - Q'')) is ';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, [1 1i; 1i 1]}, 'sarvik:badQ', 'Q is not Hermitian: max(abs(Q - Q'')) is 2, more than 1e-06 times its largest entry (1).';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, indefinite}, 'sarvik:badQ', 'Q(:,:,2) is not positive semi-definite: its smallest eigenvalue is -1e-05, below -1e-06 times its largest (1).';
    'sarvik_sar',   {X, Y, 1e-3, 0.01, -eye(2)},    'sarvik:badQ', 'Q is not positive semi-definite: its smallest eigenvalue is -1, below -1e-06 times its largest (-1).';
    'sarvik_sar',   [sar, {[1 2]}],                 'sarvik:sizeMismatch', 'W has 2 values but there are 3: give one weight per matrix of Q.';
    'sarvik_sar',   [sar, {ones(3)}],               'sarvik:badInput', 'W must be a real double vector of weights (one per matrix of Q); it is a 3x3 double array.';
    'sarvik_sar',   [sar, {[1 NaN 1]}],             'sarvik:badInput', 'W must be finite; W(1,2) is NaN.';
    'sarvik_power', [power, {[1 1 1]}],             'sarvik:sizeMismatch', 'W has 3 values but there are 2: give one weight per channel.';
    'sarvik_peak',  [peak, {1i * [1 1]}],           'sarvik:badInput', 'W must be a real double vector of weights (one per channel); it is a 1x2 complex double array.';
    'sarvik_peak',  [peak, {'Smooth', 1.5}],        'sarvik:badOption', 'Smooth must be a finite real double scalar P >= 2 (the exponent of the p-norm); it is 1.5.';
    'sarvik_peak',  [peak, {[1 1], 'Smooth', Inf}], 'sarvik:badOption', 'Smooth must be a finite real double scalar P >= 2 (the exponent of the p-norm); it is Inf.';
    'sarvik_peak',  [peak, {'Smooth', [4 4]}],      'sarvik:badOption', 'Smooth must be a finite real double scalar P >= 2 (the exponent of the p-norm); it is a 1x2 double array.';
    'sarvik_peak',  [peak, {'Smoth', 4}],           'sarvik:badOption', 'Unknown option ''Smoth''; the option is Smooth.';
    'sarvik_peak',  [peak, {'Smooth'}],             'sarvik:badOption', 'sarvik_peak takes W and then the option ''Smooth'', P only.';
    'sarvik_peak',  [peak, {[1 1], 4}],             'sarvik:badOption', 'sarvik_peak takes W and then the option ''Smooth'', P only.';
  };
  for k = 1:rows(cases)
    [name, args, identifier, message] = cases{k, :};
    expect_error(@() feval(name, args{:}), 1, identifier, message, sprintf('%s, case %d', name, k));
  end
  % The gradients need W.
  expect_error(@() sarvik_sar(sar{:}), 3, 'sarvik:nargs', ...
               'sarvik_sar returns DX and DY with the weights W only: give W as the sixth input.', 'sarvik_sar without W');
  expect_error(@() sarvik_power(power{:}), 2, 'sarvik:nargs', ...
               'sarvik_power returns DX and DY with the weights W only: give W as the fifth input.', 'sarvik_power without W');
  expect_error(@() sarvik_peak(X, Y, 'Smooth', 4), 3, 'sarvik:nargs', ...
               'sarvik_peak returns DX and DY with the weights W only: give W as the third input.', 'sarvik_peak without W');
end

function vop_sets()
  % A set from sarvik_vops gives the bits of its matrices, checked once.
  for complex_q = [false true]
    for V = [1 5]
      [B1X, B1Y, Q] = inputs(9, 4, V, complex_q, 60 + V);
      W = linspace(1, 2, V);
      S = sarvik_vops(Q);
      check(isstruct(S) && strcmp(S.kind, 'sarvik_vops') && isequal(size(S.matrices), size(Q)), 'the set''s fields');
      [v, DX, DY] = sarvik_sar(B1X, B1Y, 1e-3, 0.02, Q, W);
      [vs, SX, SY] = sarvik_sar(B1X, B1Y, 1e-3, 0.02, S, W);
      check(isequal(v, vs) && isequal(DX, SX) && isequal(DY, SY) && isequal(v, sarvik_sar(B1X, B1Y, 1e-3, 0.02, S)), ...
            'sarvik_sar with a set: not the bits of its matrices (V = %d, complex %d)', V, complex_q);
    end
  end
  [X, Y, Q] = inputs(4, 2, 3, true, 50);
  indefinite = Q;
  indefinite(:, :, 2) = diag([1 -1e-5]);
  expect_error(@() sarvik_vops(indefinite), 1, 'sarvik:badQ', ...
               'Q(:,:,2) is not positive semi-definite: its smallest eigenvalue is -1e-05, below -1e-06 times its largest (1).', ...
               'sarvik_vops of an indefinite matrix');
  expect_error(@() sarvik_vops(single(Q)), 1, 'sarvik:badInput', ...
               'Q must be a double C-by-C or C-by-C-by-V array (real or complex); it is a 2x2x3 complex single array.', 'sarvik_vops of singles');
  expect_error(@() sarvik_vops(ones(2, 3)), 1, 'sarvik:badInput', ...
               'Q must be a double C-by-C or C-by-C-by-V array (real or complex); it is a 2x3 double array.', 'sarvik_vops of a 2x3');
  expect_error(@() sarvik_vops(), 1, 'sarvik:nargs', 'sarvik_vops takes one input, Q; it was given 0.', 'sarvik_vops()');
  expect_error(@() sarvik_sar(X, Y, 1e-3, 0.01, sarvik_vops(eye(3))), 1, 'sarvik:sizeMismatch', ...
               'Q is a set from sarvik_vops of C = 3 channels, but B1X has 2 columns.', 'a set of other channels');
  expect_error(@() sarvik_sar(X, Y, 1e-3, 0.01, struct('matrices', Q)), 1, 'sarvik:badInput', ...
               'Q must be a double C-by-C or C-by-C-by-V array (real or complex) or a set from sarvik_vops; it is a 1x1 struct array.', ...
               'a struct that is no set');
end

function scales_of_q()
  % The checks hold at every scale of Q; a Q whose eigenvalues could leave double's range is refused.
  [X, Y, Q] = inputs(4, 2, 3, true, 50);
  indefinite = Q;
  indefinite(:, :, 2) = diag([1 -1e-5]);
  skewed = Q;
  skewed(1, 2, 3) = skewed(1, 2, 3) + 1e-4 * max(max(abs(Q(:, :, 3))));
  too_large = '^Q is too large: its largest entry is 1e+308, and with C = 2 channels its eigenvalues may reach 2 times that, beyond the largest double (1.8e+308): scale it down';
  cases = {
    1e308 * eye(2),                      too_large;
    cat(3, eye(2), realmax / 1.9 * eye(2)), '^Q(:,:,2) is too large: its largest entry is 9.46e+307';
    realmax / 2.1 * eye(2),              '';
    realmax,                             '';
    2^1000 * Q,                          '';
    2^-1060 * Q,                         '';
    2^1000 * indefinite,                 '^Q(:,:,2) is not positive semi-definite: its smallest eigenvalue is -1.07151e+296';
    2^-1000 * indefinite,                '^Q(:,:,2) is not positive semi-definite: its smallest eigenvalue is -9.33264e-307';
    2^1000 * skewed,                     '^Q(:,:,3) is not Hermitian';
    2^-1040 * skewed,                    '^Q(:,:,3) is not Hermitian';
    [1e308 -1e308; 1e308 1e308] / 2,     '^Q is not Hermitian: max(abs(Q - Q'')) is 1e+308';
  };
  for k = 1:rows(cases)
    [q, refusal] = cases{k, :};
    C = size(q, 1);
    scale = 1e100;
    if max(abs(q(:))) > 1, scale = 1e-100; end
    x = scale * X(:, 1:C);  y = scale * Y(:, 1:C);
    if isempty(refusal)
      v = sarvik_sar(x, y, 1e-3, 0.01, q);
      check(all(isfinite(v)) && all(v > 0), 'scale case %d: %s', k, mat2str(v'));
      if C == 2 && max(abs(q(:))) > 1e250
        check(isequal(v, 2^1000 * sarvik_sar(x, y, 1e-3, 0.01, q / 2^1000)), 'scale case %d: not 2^1000 times', k);
      end
    else
      expect_error(@() sarvik_sar(x, y, 1e-3, 0.01, q), 1, 'sarvik:badQ', refusal, sprintf('scale case %d', k));
      expect_error(@() sarvik_vops(q), 1, 'sarvik:badQ', refusal, sprintf('sarvik_vops, scale case %d', k));
    end
  end
end

function tiny_peaks()
  % Samples a*(3, 4), a*(-4, 3), 0 of one channel: the gradient is that of
  % a = 1, fixed by hand (the peak is homogeneous of degree 1), for tiny
  % and subnormal a too.
  for a = [2^-1070 1e-309 1e-310 1e-200 1 1e200]
    x = [3; -4; 0] * a;  y = [4; 3; 0] * a;
    tolerance = 1e-15;
    if a < 1e-300 && a ~= 2^-1070, tolerance = 1e-12; end  % subnormal 3a, 4a hold fewer digits
    [~, DX, DY] = sarvik_peak(x, y, 1);
    check(all(abs(DX - [0.6; 0; 0]) <= tolerance * 0.6) && all(abs(DY - [0.8; 0; 0]) <= tolerance * 0.8), ...
          'the peak''s gradient at a = %g: %s, %s', a, mat2str(DX', 17), mat2str(DY', 17));
    for P = [2 4 40]
      k = 2 ^ (1 / P - 1);
      [~, DX, DY] = sarvik_peak(x, y, 1, 'Smooth', P);
      check(all(abs(DX - k * [0.6; -0.8; 0]) <= tolerance) && all(abs(DY - k * [0.8; 0.6; 0]) <= tolerance), ...
            'the smooth peak''s gradient at a = %g, P = %g: %s, %s', a, P, mat2str(DX', 17), mat2str(DY', 17));
    end
  end
end

function head_model_arguments()
  shape = 'GRID_MM must be a real numeric scalar (the grid spacing in mm); it is a ';
  range = 'GRID_MM must be positive and at most 75 mm (the phantom''s smallest semi-axis: a coarser grid holds its centre alone); it is ';
  cases = {
    {0},        'sarvik:badInput', [range '0.'];
    {-8},       'sarvik:badInput', [range '-8.'];
    {NaN},      'sarvik:badInput', [range 'NaN.'];
    {Inf},      'sarvik:badInput', [range 'Inf.'];
    {1e300},    'sarvik:badInput', [range '1e+300.'];
    {true},     'sarvik:badInput', [shape '1x1 logical array.'];
    {'5'},      'sarvik:badInput', [shape '1x1 char array.'];
    {[5 5]},    'sarvik:badInput', [shape '1x2 double array.'];
    {15, 2},    'sarvik:badInput', 'PROPAGATION must be true or false; it is a 1x1 double array.';
    {1e-300},   'sarvik:tooLarge', '^sarvik_ptx_synthetic_head(1e-300) would need more memory than a double counts, more than this machine has';
    {0.1},      'sarvik:tooLarge', '^sarvik_ptx_synthetic_head(0.1) would need about 3.07e+04 GB of memory for about 3.12e+09 points';
  };
  for k = 1:rows(cases)
    [args, identifier, message] = cases{k, :};
    expect_error(@() sarvik_ptx_synthetic_head(args{:}), 1, identifier, message, sprintf('sarvik_ptx_synthetic_head, case %d', k));
  end
end

function loader_refusals()
  % Values sarvik_sar would refuse later are refused at load, naming the file and the variable.
  file = [tempname() '.mat'];
  cleanup = onCleanup(@() delete(file));
  b1 = ones(5, 2);  vops = cat(3, eye(2), diag([1 -0.1]));
  b1(4, 2) = NaN;
  cases = {
    struct('b1', b1),                                   ['b1 must be finite; b1(4,2) is NaN'];
    struct('b1', ones(5, 2), 'vops', vops),             ['vops(:,:,2) is not positive semi-definite: its smallest eigenvalue is -0.1, below -1e-06 times its largest (1).'];
    struct('vops', [1 1i; 1i 1]),                       ['vops is not Hermitian: max(abs(Q - Q'')) is 2, more than 1e-06 times its largest entry (1).'];
    struct('vops', eye(2), 'q_global', -eye(2)),        ['q_global is not positive semi-definite: its smallest eigenvalue is -1, below -1e-06 times its largest (-1).'];
    struct('vops', 1e308 * eye(2)),                     ['^vops is too large'];
    struct('b1', ones(5, 2), 'positions', Inf(5, 3)),   ['positions must be finite; positions(1,1) is Inf'];
  };
  for k = 1:rows(cases)
    data = cases{k, 1};
    save('-v7', file, '-struct', 'data');
    message = cases{k, 2};
    if message(1) == '^'
      message = ['^' file ': ' message(2:end)];
    else
      message = [file ': ' message];
    end
    expect_error(@() sarvik_ptx_load(file), 1, 'sarvik:ptxMaps', message, sprintf('sarvik_ptx_load, case %d', k));
  end
end

function expect_error(call, outputs, identifier, message, what)
  try
    results = cell(1, outputs);
    [results{:}] = call();
    check(false, '%s: no error (expected %s)', what, identifier);
  catch err
    if message(1) == '^'
      matches = strncmp(err.message, message(2:end), numel(message) - 1);
    else
      matches = strcmp(err.message, message);
    end
    check(strcmp(err.identifier, identifier) && matches, '%s: %s "%s", expected %s "%s"', what, err.identifier, ...
          err.message, identifier, message);
  end
end
