function head = sarvik_ptx_head(file, varargin)
  % SARVIK_PTX_HEAD  One checked pTx head from a MATLAB file of gridded maps.
  %   HEAD = SARVIK_PTX_HEAD(FILE, 'B1Unit', U, 'QUnit', Q) reads FILE (a
  %   MATLAB .mat file of version 7 or earlier; MATLAB also reads v7.3)
  %   holding
  %     b1          X-by-Y-by-Z-by-C complex B1+ maps in unit U (or
  %                 b1_magnitude and b1_phase, the phase in 'PhaseUnit')
  %     affine      4-by-4: 0-based voxel index (i, j, k, 1) -> position in m
  %                 (NIfTI's convention, in metres)
  %     b0          X-by-Y-by-Z, Hz (optional; default 0)
  %     mask        X-by-Y-by-Z, 0/1 or logical (optional; default all voxels)
  %     vops        C-by-C-by-V (vops(:,:,v), W/kg per drive^2) and
  %     q_global    C-by-C, here or in the file given as 'Vops'
  %   and returns a struct of sarvik's units, the fields of Python's
  %   sarvik.ptx_maps.Head (load_head reads the same files into the same
  %   values, bit for bit):
  %     positions      K-by-3, m: the mask's voxels in the order of Python's
  %                    (C order of (i, j, k): find(permute(mask, [3 2 1])))
  %     b1             K-by-C, rad/s per unit drive (sarvik_spins' Transmit)
  %     b0_hz          K-by-1, Hz; off_resonance = 2*pi*b0_hz (rad/s, Offset)
  %     mask, affine   as in the file (mask logical)
  %     vops           C-by-C-by-V Hermitian parts, W/kg per drive^2
  %     q_global       C-by-C
  %     drive_unit     'V', 'sqrt(W)' or 'A' ('' for a unit drive not named)
  %     description    the file's description, or 'measured maps from FILE'
  %
  %   Units, stated (never guessed from the values) and converted once:
  %     'B1Unit'    'rad/s' (per unit drive), 'T/V', 'nT/V', 'uT/sqrt(W)',
  %                 'T/A': multiplied by gamma = 2.6752218744e8 rad/s/T
  %                 (times 1e-9, 1e-6 for nT, uT)
  %     'QUnit'     'W/kg/V^2', 'W/kg/W' (drive in sqrt(W)), 'W/kg/A^2'; per
  %                 the drive of B1Unit ('rad/s' goes with any)
  %     'PhaseUnit' 'rad' (default) or 'deg'
  %   Errors (identifier sarvik:ptxMaps) name the file and the variable: b1
  %   not 4-D, real b1 without phase, a phase beyond 2*pi in its unit, b0 or
  %   mask of another size than b1's grid, a mask that is not 0/1 (NaN),
  %   values not finite inside the mask, vops of another channel count or
  %   not Hermitian / positive semi-definite (sarvik_sar's checks).
  %
  %   NIfTI files are not read here (GNU Octave has no niftiread): read
  %   them in Python (sarvik.ptx_maps.load_head) and write the head with
  %   save_head(head, 'head.mat'), which this reads back bit for bit.
  %
  %   Example:
  %     head = sarvik_ptx_head('head.mat', 'B1Unit', 'T/A', 'QUnit', 'W/kg/A^2');
  %     M = sarvik_spins(b1x, b1y, tp, head.off_resonance, t1, t2, [0 0 1], ...
  %                      'Transmit', head.b1, 'Position', head.positions, 'Gradient', g);
  %
  %   See also sarvik_ptx_load, sarvik_ptx_synthetic_head, sarvik_sar.
  if nargin < 1 || ~(ischar(file) && isrow(file))
    error('sarvik:badInput', 'sarvik_ptx_head: FILE must be the name of a .mat file.');
  end
  options = struct('B1Unit', '', 'QUnit', '', 'PhaseUnit', 'rad', 'Vops', '');
  if mod(numel(varargin), 2) ~= 0
    error('sarvik:badInput', 'sarvik_ptx_head: options come in name, value pairs.');
  end
  for i = 1:2:numel(varargin)
    name = varargin{i};
    known = fieldnames(options);
    match = find(strcmpi(name, known));
    if ~ischar(name) || isempty(match)
      error('sarvik:badInput', 'sarvik_ptx_head: unknown option %s (expected B1Unit, QUnit, PhaseUnit, Vops).', ...
            num2str(name));
    end
    if ~ischar(varargin{i + 1})
      error('sarvik:badInput', 'sarvik_ptx_head: %s must be a character vector.', known{match});
    end
    options.(known{match}) = varargin{i + 1};
  end
  gamma = 2.6752218744e8;
  b1_units = {'rad/s', 'T/V', 'nT/V', 'uT/sqrt(W)', 'T/A'};
  b1_factors = [1, gamma, gamma * 1e-9, gamma * 1e-6, gamma];
  b1_drives = {'', 'V', 'V', 'sqrt(W)', 'A'};
  q_units = {'W/kg/V^2', 'W/kg/W', 'W/kg/A^2'};
  q_drives = {'V', 'sqrt(W)', 'A'};
  b = unit_index('B1Unit', options.B1Unit, b1_units);
  q = unit_index('QUnit', options.QUnit, q_units);
  p = unit_index('PhaseUnit', options.PhaseUnit, {'rad', 'deg'});
  if ~isempty(b1_drives{b}) && ~strcmp(b1_drives{b}, q_drives{q})
    error('sarvik:badInput', ['sarvik_ptx_head: B1Unit ''%s'' is per %s but QUnit ''%s'' is per %s^2: give both ' ...
                              'per the same drive (converting needs the coil''s impedances).'], ...
          options.B1Unit, b1_drives{b}, options.QUnit, q_drives{q});
  end
  raw = load(file);
  % The 4-D maps: complex, or magnitude and phase.
  if isfield(raw, 'b1')
    name = 'b1';
    volume = raw.b1;
    if ~iscomplex(volume)
      fail(file, 'b1 holds real values, a magnitude without phase: a pTx B1+ map needs each channel''s phase (store complex values, or give b1_phase beside b1_magnitude)');
    end
  elseif isfield(raw, 'b1_magnitude') && isfield(raw, 'b1_phase')
    name = 'b1_magnitude';
    phase = double(raw.b1_phase);
    if iscomplex(raw.b1_magnitude) || iscomplex(phase) || ~isequal(size(phase), size(raw.b1_magnitude))
      fail(file, sprintf('b1_magnitude and b1_phase must be real arrays of one size, got %s and %s', ...
                         dims(raw.b1_magnitude), dims(phase)));
    end
    in_radians = [1, pi / 180];
    limit = 2 * pi / in_radians(p) * (1 + 1e-6);
    finite_phase = phase(isfinite(phase));
    if ~isempty(finite_phase) && max(abs(finite_phase)) > limit
      fail(file, sprintf('b1_phase reaches %.6g, beyond 2 pi in %s: give its unit as PhaseUnit', ...
                         max(abs(finite_phase)), options.PhaseUnit));
    end
    volume = double(raw.b1_magnitude) .* exp(1i * (phase * in_radians(p)));
  elseif isfield(raw, 'b1_magnitude')
    fail(file, 'b1_magnitude holds real values, a magnitude without phase: give b1_phase beside it');
  else
    fail(file, 'no variable b1 (X-by-Y-by-Z-by-C complex B1+ maps) or b1_magnitude and b1_phase');
  end
  volume = double(volume);
  if ndims(volume) > 4
    fail(file, sprintf('%s must be X-by-Y-by-Z-by-C (channels last), got %s', name, dims(volume)));
  end
  grid = [size(volume, 1), size(volume, 2), size(volume, 3)];
  C = size(volume, 4);
  if ~isfield(raw, 'affine')
    fail(file, 'b1 is a voxel grid but the file has no 4-by-4 affine variable (voxel index, 0-based, to position in m)');
  end
  affine = double(raw.affine);
  if ~isequal(size(affine), [4, 4]) || ~all(isfinite(affine(:))) || ~isequal(affine(4, :), [0 0 0 1])
    fail(file, sprintf('affine must be a finite 4-by-4 matrix with last row 0 0 0 1, got %s', dims(affine)));
  end
  mask = true(grid);
  if isfield(raw, 'mask')
    m = raw.mask;
    if ~isequal(size3(m), grid)
      fail(file, sprintf('mask is %s voxels but b1 is %s: the grids must be the same', dims(m), dims(mask)));
    end
    m = double(m);
    bad = find(~isfinite(m), 1);
    if ~isempty(bad)
      [i, j, k] = ind2sub(size(m), bad);
      fail(file, sprintf('mask must be 0/1 or logical; mask(%d,%d,%d) is %s', i, j, k, num2str(m(bad))));
    end
    if any(m(:) ~= 0 & m(:) ~= 1), fail(file, 'mask must be 0/1 or logical'); end
    mask = m ~= 0;
  end
  if ~any(mask(:)), fail(file, 'the mask selects no voxel'); end
  % The mask's voxels in C order of (i, j, k), as Python's Head holds them.
  order = find(permute(mask, [3 2 1]));
  [k, j, i] = ind2sub([grid(3), grid(2), grid(1)], order);
  index = [i, j, k] - 1;
  linear = sub2ind(grid, i, j, k);
  K = numel(linear);
  positions = zeros(K, 3);
  for r = 1:3
    positions(:, r) = ((affine(r, 1) * index(:, 1) + affine(r, 2) * index(:, 2)) + affine(r, 3) * index(:, 3)) + affine(r, 4);
  end
  values = reshape(volume, prod(grid), C);
  values = values(linear, :);
  finite_in_mask(file, 'b1', values, index);
  b0_hz = zeros(K, 1);
  if isfield(raw, 'b0')
    if ~isequal(size3(raw.b0), grid) || iscomplex(raw.b0)
      fail(file, sprintf('b0 must be real and %s voxels like b1, got %s', dims(mask), dims(raw.b0)));
    end
    b0_hz = double(raw.b0(linear));
    b0_hz = b0_hz(:);
    finite_in_mask(file, 'b0', b0_hz, index);
  end
  vops_file = file;
  source = raw;
  if ~isempty(options.Vops)
    vops_file = options.Vops;
    source = load(vops_file);
  end
  if ~isfield(source, 'vops'), fail(vops_file, 'no variable vops (C-by-C-by-V) beside b1'); end
  if ~isfield(source, 'q_global'), fail(vops_file, 'no variable q_global (the C-by-C head-average SAR matrix) beside vops'); end
  v = double(source.vops);
  if ndims(v) > 3 || size(v, 1) ~= size(v, 2)
    fail(vops_file, sprintf('vops in a .mat file must be C-by-C-by-V (MATLAB''s order), got %s', dims(v)));
  end
  if size(v, 1) ~= C
    fail(vops_file, sprintf('vops are %d x %d but b1 has %d channels', size(v, 1), size(v, 2), C));
  end
  ptx_finite_values(vops_file, 'vops', v);
  v = ptx_hermitian(v, 'vops', 'sarvik:ptxMaps', [vops_file ': ']);
  qg = double(source.q_global);
  if ~isequal(size(qg), [C, C])
    fail(vops_file, sprintf('q_global must be %d x %d numbers, got %s', C, C, dims(qg)));
  end
  ptx_finite_values(vops_file, 'q_global', qg);
  ptx_hermitian(qg, 'q_global', 'sarvik:ptxMaps', [vops_file ': ']);
  description = '';
  if isfield(raw, 'description') && ischar(raw.description), description = raw.description; end
  if isempty(description) && isfield(source, 'description') && ischar(source.description)
    description = source.description;
  end
  if isempty(description)
    [~, base, ext] = fileparts(file);
    description = ['measured maps from ' base ext];
  end
  drive = b1_drives{b};
  if isempty(drive), drive = q_drives{q}; end
  head = struct('positions', positions, 'b1', values * b1_factors(b), 'b0_hz', b0_hz, ...
                'off_resonance', 2 * pi * b0_hz, 'mask', mask, 'affine', affine, 'vops', v, ...
                'q_global', complex(qg), 'drive_unit', drive, 'description', description);
end

function k = unit_index(option, unit, units)
  k = find(strcmp(unit, units), 1);
  if isempty(k)
    error('sarvik:badInput', 'sarvik_ptx_head: %s must be one of ''%s'', not ''%s'' (sarvik never guesses a unit from the values).', ...
          option, strjoin(units, ''', '''), unit);
  end
end

function s = size3(a)
  s = [size(a, 1), size(a, 2), size(a, 3)];
  if ndims(a) > 3, s = size(a); end
end

function finite_in_mask(file, name, values, index)
  bad = find(~all(isfinite(values), 2), 1);
  if ~isempty(bad)
    fail(file, sprintf('%s must be finite inside the mask; at voxel [%d, %d, %d] (0-based) it is %s', name, ...
                       index(bad, 1), index(bad, 2), index(bad, 3), num2str(values(bad, 1))));
  end
end

function ptx_finite_values(file, name, value)
  bad = find(~isfinite(value), 1);
  if ~isempty(bad)
    fail(file, sprintf('%s must be finite; element %d is %s', name, bad, num2str(value(bad))));
  end
end

function text = dims(a)
  text = strjoin(arrayfun(@num2str, size(a), 'UniformOutput', false), 'x');
end

function fail(file, message)
  error('sarvik:ptxMaps', '%s: %s', file, message);
end
