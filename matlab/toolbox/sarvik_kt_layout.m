function layout = sarvik_kt_layout(C, J, rf_samples, blip_samples, dt, varargin)
%SARVIK_KT_LAYOUT  The layout of a kT-points (or spokes) parallel-transmit pulse.
%   LAYOUT = SARVIK_KT_LAYOUT(C, J, RF_SAMPLES, BLIP_SAMPLES, DT) describes
%   J sub-pulses of RF_SAMPLES samples, each of the C channels driving
%   sub-pulse j with one complex amplitude W(j,c) times a real envelope
%   (rectangular by default), and a triangular gradient blip of
%   BLIP_SAMPLES (even) samples between neighbouring sub-pulses, every sample DT
%   long (seconds). Defaults: J = 5, RF_SAMPLES = 40, BLIP_SAMPLES = 24,
%   DT = 5e-6 (give [] to keep one).
%   LAYOUT = SARVIK_KT_LAYOUT(___, Name, Value) also takes
%     'Lead', L       samples of nothing before each sub-pulse (an RF dead
%                     time; default 0)
%     'Trail', R      samples of nothing after each sub-pulse (the RF
%                     ring-down; default 0)
%     'Envelope', E   RF_SAMPLES real values: the sub-pulses' envelope
%                     (default ones; a sinc for spokes)
%     'Select', G     (L + RF_SAMPLES + R)-by-3 real gradient (rad/s/m)
%                     played over each sub-pulse's period (a spoke's
%                     slice-select lobe with its ramps); no parameter
%     'Alternate', T  true: the even-numbered sub-pulses play -G (bipolar
%                     spokes; default false)
%     'AreaUnit', U   the blip parameters' unit (default 10 rad/m)
%   The timeline, per sub-pulse: L samples of nothing, the RF samples, R
%   of nothing, then (except after the last) the blip. The blip is the
%   triangle of its area on each axis sampled at the samples' centres, so
%   that its samples times DT sum exactly to the area; its peak is
%   2*area/(BLIP_SAMPLES*DT) and its slew rate 4*area/(BLIP_SAMPLES*DT)^2.
%
%   The parameter vector of this layout is x = [real(W(:)); imag(W(:));
%   A(:) / U], W the J-by-C amplitudes and A the (J-1)-by-3 blip areas
%   (rad/m) along x, y and z: 2*J*C + 3*(J-1) values, the same vector as
%   Python's sarvik.design.KTPoints. SARVIK_KT_PACK and SARVIK_KT_UNPACK
%   convert, SARVIK_KT_WAVEFORMS gives the samples and SARVIK_KT_CHAIN the
%   chain rule back from the samples' gradients.
%
%   LAYOUT has fields C, J, rf_samples, blip_samples, lead, trail, dt,
%   area_unit, envelope (column), select, alternate, N (samples), Tp
%   (N*DT, the pulse duration of SARVIK_SPINS), size (parameters), rf
%   (J-by-2: first and last sample of each sub-pulse's RF), blip
%   ((J-1)-by-2, each blip's), window (J-by-2, each sub-pulse's period
%   with its lead and trail) and shape (the blip of unit area, 1/s).
%
%   Errors: sarvik:badInput (an input of the wrong class, size or value,
%   named), sarvik:badOption (an unknown option or one without a value).
%
%   Example: the 8-channel kT-points pulse of matlab/examples/design_ptx.m
%     layout = sarvik_kt_layout(8);            % 296 samples, 92 parameters
%     W = ones(5, 1) * exp(2i * pi * (0:7) / 8);   % the CP drive, 1 A
%     x = sarvik_kt_pack(W, zeros(4, 3), layout);
%     [B1X, B1Y, G] = sarvik_kt_waveforms(x, layout);   % 296-by-8, 296-by-3
%
%   See also SARVIK_KT_PACK, SARVIK_KT_UNPACK, SARVIK_KT_WAVEFORMS, SARVIK_KT_CHAIN, SARVIK_FLIP_LOSS.
  if nargin < 1
    error('sarvik:nargs', 'sarvik_kt_layout needs the number of channels C.');
  end
  defaults = {5, 40, 24, 5e-6};
  given = {[], [], [], []};
  if nargin >= 2, given{1} = J; end
  if nargin >= 3, given{2} = rf_samples; end
  if nargin >= 4, given{3} = blip_samples; end
  if nargin >= 5, given{4} = dt; end
  for k = 1:4
    if isempty(given{k})
      given{k} = defaults{k};
    end
  end
  C = whole('C', C, 1);
  if C > 64
    error('sarvik:badInput', 'C must be at most 64 channels (the limit of sarvik_spins'' Transmit); it is %d.', C);
  end
  J = whole('J', given{1}, 1);
  rf_samples = whole('RF_SAMPLES', given{2}, 1);
  blip_samples = whole('BLIP_SAMPLES', given{3}, 2 * (J > 1));
  if mod(blip_samples, 2) ~= 0
    error('sarvik:badInput', ['BLIP_SAMPLES must be even (the triangle''s apex on a sample edge, so that its ', ...
                              'samples play its area at its stated peak and slew rate); it is %d.'], blip_samples);
  end
  dt = given{4};
  if ~(isa(dt, 'double') && isreal(dt) && isscalar(dt) && isfinite(dt) && dt > 0)
    error('sarvik:badInput', 'DT must be a positive finite real double scalar (seconds).');
  end

  lead = 0;
  trail = 0;
  envelope = ones(rf_samples, 1);
  select = [];
  alternate = false;
  area_unit = 10;
  options = varargin;
  if mod(numel(options), 2) ~= 0
    error('sarvik:badOption', 'Options come as Name, Value pairs; %d values were given.', numel(options));
  end
  for k = 1:2:numel(options)
    name = options{k};
    value = options{k + 1};
    if ~ischar(name)
      error('sarvik:badOption', 'Option %d must be a name (Lead, Trail, Envelope, Select, Alternate or AreaUnit).', ...
            (k + 1) / 2);
    end
    switch lower(name)
      case 'lead'
        lead = whole('Lead', value, 0);
      case 'trail'
        trail = whole('Trail', value, 0);
      case 'envelope'
        envelope = real_values('Envelope', value, rf_samples, 1);
      case 'select'
        select = value;
      case 'alternate'
        if ~(isscalar(value) && (islogical(value) || (isnumeric(value) && isreal(value) && any(value == [0 1]))))
          error('sarvik:badInput', 'Alternate must be true or false.');
        end
        alternate = logical(value);
      case 'areaunit'
        if ~(isa(value, 'double') && isreal(value) && isscalar(value) && isfinite(value) && value > 0)
          error('sarvik:badInput', 'AreaUnit must be a positive finite real double scalar (rad/m).');
        end
        area_unit = value;
      otherwise
        error('sarvik:badOption', ['Unknown option ''%s''; the options are Lead, Trail, Envelope, Select, ', ...
                                   'Alternate and AreaUnit.'], name);
    end
  end
  window = lead + rf_samples + trail;
  if ~isempty(select)
    select = real_values('Select', select, window, 3);
  end

  period = window + blip_samples;
  starts = (0:J - 1)' * period + 1;
  N = (J - 1) * period + window;
  shape = 1 - abs(2 * ((0:blip_samples - 1)' + 0.5) / blip_samples - 1);
  if blip_samples > 0
    shape = shape / (sum(shape) * dt);
  end
  layout = struct('C', C, 'J', J, 'rf_samples', rf_samples, 'blip_samples', blip_samples, 'lead', lead, ...
                  'trail', trail, 'dt', dt, 'area_unit', area_unit, 'envelope', envelope, 'select', select, ...
                  'alternate', alternate, 'N', N, 'Tp', N * dt, 'size', 2 * J * C + 3 * (J - 1), ...
                  'rf', [starts + lead, starts + lead + rf_samples - 1], ...
                  'blip', [starts(1:end - 1) + window, starts(1:end - 1) + period - 1], ...
                  'window', [starts, starts + window - 1], 'shape', shape);
end

function n = whole(name, value, least)
  if ~(isnumeric(value) && isreal(value) && isscalar(value) && isfinite(value) && value == round(value) && ...
       value >= least)
    error('sarvik:badInput', '%s must be a whole number >= %d.', name, least);
  end
  n = double(value);
end

function v = real_values(name, value, rows, columns)
  if ~(isa(value, 'double') && isreal(value) && ~issparse(value))
    error('sarvik:badInput', '%s must be a real double array.', name);
  end
  if columns == 1 && isvector(value) && numel(value) == rows
    value = value(:);
  end
  if ~isequal(size(value), [rows, columns])
    error('sarvik:badInput', '%s must be %d-by-%d; it is %s.', name, rows, columns, ...
          strjoin(arrayfun(@num2str, size(value), 'UniformOutput', false), 'x'));
  end
  if ~all(isfinite(value(:)))
    error('sarvik:badInput', '%s must be finite.', name);
  end
  v = value;
end
