function test_kt_design()
  % sarvik_kt_layout, _pack, _unpack, _waveforms, _chain and
  % sarvik_flip_loss: their help and its examples as printed, the chain
  % rule of a whole design step against central differences of the loss
  % (through sarvik_spins), the loss's cotangent against differences and
  % at its kinks, and each refusal with its identifier. (test_design.py
  % compares their samples and gradients with Python's sarvik.design.)
  help_texts_and_examples();
  chain_against_differences();
  loss_against_differences();
  refusals();
end

function help_texts_and_examples()
  names = {'sarvik_kt_layout', 'sarvik_kt_pack', 'sarvik_kt_unpack', 'sarvik_kt_waveforms', 'sarvik_kt_chain', ...
           'sarvik_flip_loss'};
  see_also = {{'sarvik_kt_pack', 'sarvik_kt_unpack', 'sarvik_kt_waveforms', 'sarvik_kt_chain', 'sarvik_flip_loss'}, ...
              {'sarvik_kt_unpack', 'sarvik_kt_layout'}, {'sarvik_kt_pack', 'sarvik_kt_layout'}, ...
              {'sarvik_kt_layout', 'sarvik_kt_chain', 'sarvik_spins'}, ...
              {'sarvik_kt_waveforms', 'sarvik_kt_layout', 'sarvik_flip_loss'}, {'sarvik_kt_chain', 'sarvik_spins'}};
  for k = 1:numel(names)
    text = evalc(sprintf('help %s', names{k}));
    check(~isempty(strfind(text, 'Example')) && ~isempty(strfind(text, 'sarvik.design')), ...
          'help %s lacks its example or its Python twin', names{k});
    check_see_also(text, names{k}, see_also{k});
    % The example as the help prints it, run line by line, continuations joined.
    block = regexp(text, 'Example[^\n]*\n(.*?)\n\s*\n', 'tokens', 'once');
    code = regexprep(block{1}, '\.\.\.\s*\n\s*', ' ');
    try
      evalc(code);
    catch failure
      check(false, 'help %s: the example fails: %s', names{k}, failure.message);
    end
  end
  % What the examples say they give.
  layout = sarvik_kt_layout(8);
  check(layout.N == 296 && layout.size == 92 && abs(layout.Tp - 1.48e-3) < 1e-15, 'the default layout');
  x = sarvik_kt_pack(ones(5, 8), 15 * eye(4, 3), layout);
  [~, ~, G] = sarvik_kt_waveforms(x, layout);
  check(max(abs(sum(G(layout.blip(1, 1):layout.blip(1, 2), :)) * layout.dt - [15 0 0])) < 1e-13, 'the blip area');
  [W, A] = sarvik_kt_unpack((1:18)', sarvik_kt_layout(2, 3, 20, 10, 5e-6));
  check(W(1, 1) == 1 + 7i && A(1, 1) == 130, 'the unpack example');
  [value, ~, nrmse] = sarvik_flip_loss([0 1 0; 0 0.6 0.8]);
  check(abs(value - 0.1742) < 5e-5 && abs(nrmse - 0.4174) < 5e-5, 'the loss example gives %g, %g', value, nrmse);
end

function chain_against_differences()
  % Dead times, ring-downs, a sinc envelope and a bipolar slice-select
  % gradient: the gradient of the flip loss by the parameters against
  % central differences of the loss along random directions and along
  % the RF amplitudes or the blips alone.
  rand('state', 7);
  randn('state', 7);
  envelope = sinc(linspace(-2, 2, 9))';
  layout = sarvik_kt_layout(2, 3, 9, 6, 4e-6, 'Lead', 2, 'Trail', 2, 'Envelope', envelope, ...
                            'Select', 1e4 * randn(13, 3), 'Alternate', true);
  K = 40;
  S = (0.6 + 0.8 * rand(K, 2)) .* exp(2i * pi * rand(K, 2));
  P = 0.04 * randn(K, 3);
  drive = 0.125 * pi / (9 * 4e-6 * mean(envelope)) / 2;
  x = sarvik_kt_pack(drive * exp(1i * rand(3, 2)), 8 * randn(2, 3), layout);
  spins = @(x, varargin) design_call(x, layout, S, P, varargin{:});
  M = spins(x);
  [value, W] = sarvik_flip_loss(M, pi / 2, 30);
  [~, D] = spins(x, 'Adjoint', W, 'Wrt', {'B1X', 'B1Y', 'Gradient'});
  dx = sarvik_kt_chain(D.B1X, D.B1Y, D.Gradient, layout);
  loss = @(x) sarvik_flip_loss(spins(x), pi / 2, 30);
  check(value == loss(x) && value > 1e-3, 'the loss at x');
  rf = 2 * 3 * 2;
  directions = {dx, randn(size(x)), [randn(rf, 1); zeros(6, 1)], [zeros(rf, 1); randn(6, 1)]};
  h = 3e-3;
  for i = 1:numel(directions)
    v = directions{i} / norm(directions{i});
    slope = dx' * v;
    difference = (loss(x + h * v) - loss(x - h * v)) / (2 * h);
    check(abs(slope) > 1e-3 * norm(dx(v ~= 0)) && abs(slope - difference) <= 1e-6 * abs(slope), ...
          'direction %d: the chain rule gives %.12g, central differences %.12g', i, slope, difference);
  end
  % Without the gradient's derivatives the blips' terms are zero.
  dx_rf = sarvik_kt_chain(D.B1X, D.B1Y, [], layout);
  check(isequal(dx_rf(1:rf), dx(1:rf)) && all(dx_rf(rf + 1:end) == 0), 'the chain rule without DG');
end

function [M, D] = design_call(x, layout, S, P, varargin)
  [B1X, B1Y, G] = sarvik_kt_waveforms(x, layout);
  if nargout > 1
    [M, D] = sarvik_spins(B1X, B1Y, layout.Tp, 0, 1, 0.05, [0 0 1], 'Transmit', S, 'Gradient', G, 'Position', P, ...
                          varargin{:});
  else
    M = sarvik_spins(B1X, B1Y, layout.Tp, 0, 1, 0.05, [0 0 1], 'Transmit', S, 'Gradient', G, 'Position', P, ...
                     varargin{:});
  end
end

function loss_against_differences()
  randn('state', 4);
  M = randn(30, 3) .* [0.5 0.5 1];
  [value, W, nrmse, flips] = sarvik_flip_loss(M, 1.2, 7);
  check(abs(value - 7 * nrmse ^ 2) <= 1e-14 * value && ...
        max(abs(flips - acos(M(:, 3) ./ sqrt(sum(M .^ 2, 2))))) < 1e-12, 'the loss''s value and flips');
  h = 1e-6;
  for entry = [1 1; 1 3; 7 2; 30 3]'
    step = zeros(size(M));
    step(entry(1), entry(2)) = h;
    difference = (sarvik_flip_loss(M + step, 1.2, 7) - sarvik_flip_loss(M - step, 1.2, 7)) / (2 * h);
    check(abs(W(entry(1), entry(2)) - difference) <= 1e-6 * abs(difference) + 1e-12, ...
          'dloss/dM(%d,%d) is %.12g, central differences %.12g', entry(1), entry(2), W(entry(1), entry(2)), difference);
  end
  [value, W] = sarvik_flip_loss([0 0 1; 0 0 -0.5; 0 0 0; 1 0 0]);
  check(isequal(W, zeros(4, 3)) && abs(value - 0.75) < 1e-15, 'the loss on the z axis and at zero');
end

function refusals()
  layout = sarvik_kt_layout(2, 3, 4, 2, 1e-5);
  cases = {
    'sarvik_kt_layout', {0},                             'sarvik:badInput', 'C must be a whole number >= 1.';
    'sarvik_kt_layout', {65},                            'sarvik:badInput', '^C must be at most 64 channels';
    'sarvik_kt_layout', {8, 2.5},                        'sarvik:badInput', 'J must be a whole number >= 1.';
    'sarvik_kt_layout', {8, 5, 40, 25},                  'sarvik:badInput', '^BLIP_SAMPLES must be even';
    'sarvik_kt_layout', {8, 5, 40, 24, -1},              'sarvik:badInput', '^DT must be a positive finite';
    'sarvik_kt_layout', {8, [], [], [], [], 'Lead', -1}, 'sarvik:badInput', 'Lead must be a whole number >= 0.';
    'sarvik_kt_layout', {8, [], [], [], [], 'Envelope', ones(39, 1)}, 'sarvik:badInput', 'Envelope must be 40-by-1; it is 39x1.';
    'sarvik_kt_layout', {8, [], [], [], [], 'Select', ones(40, 2)},   'sarvik:badInput', 'Select must be 40-by-3; it is 40x2.';
    'sarvik_kt_layout', {8, [], [], [], [], 'Shape'},    'sarvik:badOption', '^Options come as Name, Value pairs';
    'sarvik_kt_layout', {8, [], [], [], [], 'Shape', 1}, 'sarvik:badOption', '^Unknown option ''Shape''';
    'sarvik_kt_unpack', {zeros(17, 1), layout},          'sarvik:badInput', '^X must be a finite real double vector of 18';
    'sarvik_kt_unpack', {zeros(18, 1), 5},               'sarvik:badInput', 'LAYOUT must be a layout from sarvik_kt_layout.';
    'sarvik_kt_chain', {zeros(16, 2), zeros(16, 2), [], struct('J', 3)}, 'sarvik:badInput', '^LAYOUT must be a layout';
    'sarvik_kt_waveforms', {NaN(18, 1), layout},         'sarvik:badInput', '^X must be a finite real double vector';
    'sarvik_kt_pack', {ones(2, 3), zeros(2, 3), layout}, 'sarvik:badInput', '^W must be a finite 3-by-2';
    'sarvik_kt_pack', {ones(3, 2), zeros(3, 3), layout}, 'sarvik:badInput', '^A must be a finite real 2-by-3';
    'sarvik_kt_chain', {zeros(16, 2), zeros(15, 2), [], layout}, 'sarvik:badInput', '^DY must be a real 16-by-2';
    'sarvik_kt_chain', {zeros(16, 2), zeros(16, 2), zeros(16, 2), layout}, 'sarvik:badInput', '^DG must be a real 16-by-3';
    'sarvik_flip_loss', {zeros(4, 2)},                   'sarvik:badInput', '^M must be the real K-by-3';
    'sarvik_flip_loss', {zeros(0, 3)},                   'sarvik:badInput', '^M must be the real K-by-3';
    'sarvik_flip_loss', {zeros(2, 3), 4},                'sarvik:badInput', '^TARGET must be a flip angle in \(0, pi\]';
    'sarvik_flip_loss', {zeros(2, 3), [], -1},           'sarvik:badInput', '^SCALE must be a positive';
  };
  for k = 1:rows(cases)
    [name, args, id, message] = cases{k, :};
    try
      feval(name, args{:});
      check(false, '%s (case %d) did not fail', name, k);
    catch failure
      if message(1) == '^'
        matched = ~isempty(regexp(failure.message, message, 'once'));
      else
        matched = strcmp(failure.message, message);
      end
      check(strcmp(failure.identifier, id) && matched, '%s (case %d): %s "%s"', name, k, failure.identifier, ...
            failure.message);
    end
  end
end
