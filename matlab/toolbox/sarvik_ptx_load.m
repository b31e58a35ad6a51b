function maps = sarvik_ptx_load(file)
  % SARVIK_PTX_LOAD  B1+ maps and SAR matrices of a .mat file, checked.
  %   MAPS = SARVIK_PTX_LOAD(FILE) loads FILE (a MATLAB .mat of version 7
  %   or earlier; Octave reads v7.3 too) and returns the variables it finds
  %   of
  %     b1         K-by-C complex, rad/s per unit drive (gamma*B1+; multiply
  %                maps in T per unit drive by 2.6752218744e8)
  %     positions  K-by-3, m
  %     vops       C-by-C-by-V (vops(:,:,v) is one VOP, W/kg per drive^2)
  %     q_global   C-by-C
  %   with at least b1 or vops, their channel counts C and point counts K
  %   agreeing, every value finite, and vops and q_global checked as
  %   SARVIK_SAR checks Q (Hermitian and positive semi-definite within
  %   1e-6, within double's range). Other variables are left out. Errors
  %   (identifier sarvik:ptxMaps) name the file, the variable at fault and
  %   its size or the matrix, e.g. "vops(:,:,3) is not positive
  %   semi-definite: ...".
  %   Python's sarvik.ptx_maps.save_maps and load_maps write and read the
  %   same files.
  %
  %   For gridded maps (X-by-Y-by-Z-by-C B1+, affine, B0, mask) in stated
  %   units, see sarvik_ptx_head.
  %
  %   See also sarvik_ptx_head, sarvik_ptx_synthetic_head, sarvik_spins.
  raw = load(file);
  names = {'b1', 'positions', 'vops', 'q_global'};
  maps = struct();
  for i = 1:numel(names)
    if isfield(raw, names{i}), maps.(names{i}) = double(raw.(names{i})); end
  end
  if ~isfield(maps, 'b1') && ~isfield(maps, 'vops')
    fail(file, 'no b1 or vops found (expected names: b1, positions, vops, q_global)');
  end
  C = [];
  if isfield(maps, 'b1')
    if ~ismatrix(maps.b1), fail(file, sprintf('b1 must be K-by-C (points by channels), got %s', dims(maps.b1))); end
    finite(file, 'b1', maps.b1);
    C = size(maps.b1, 2);
  end
  if isfield(maps, 'positions')
    p = maps.positions;
    if ~ismatrix(p) || size(p, 2) ~= 3, fail(file, sprintf('positions must be K-by-3 (m), got %s', dims(p))); end
    finite(file, 'positions', p);
    if isfield(maps, 'b1') && size(p, 1) ~= size(maps.b1, 1)
      fail(file, sprintf('positions has %d rows but b1 has %d points', size(p, 1), size(maps.b1, 1)));
    end
  end
  if isfield(maps, 'vops')
    v = maps.vops;
    if ndims(v) > 3 || size(v, 1) ~= size(v, 2)
      fail(file, sprintf('vops must be C-by-C-by-V, got %s', dims(v)));
    end
    if ~isempty(C) && size(v, 1) ~= C
      fail(file, sprintf('vops are %d-by-%d but b1 has %d channels', size(v, 1), size(v, 2), C));
    end
    if isempty(v), fail(file, sprintf('vops must hold one C-by-C matrix or more, got %s', dims(v))); end
    finite(file, 'vops', v);
    ptx_hermitian(v, 'vops', 'sarvik:ptxMaps', [file ': ']);
    C = size(v, 1);
  end
  if isfield(maps, 'q_global')
    q = maps.q_global;
    if ~ismatrix(q) || size(q, 1) ~= size(q, 2), fail(file, sprintf('q_global must be C-by-C, got %s', dims(q))); end
    if ~isempty(C) && size(q, 1) ~= C
      fail(file, sprintf('q_global is %d-by-%d but there are %d channels', size(q, 1), size(q, 2), C));
    end
    if isempty(q), fail(file, 'q_global must be C-by-C, got 0-by-0'); end
    finite(file, 'q_global', q);
    ptx_hermitian(q, 'q_global', 'sarvik:ptxMaps', [file ': ']);
  end
end

function finite(file, name, value)
  bad = find(~isfinite(value), 1);
  if ~isempty(bad)
    where = cell(1, ndims(value));
    [where{:}] = ind2sub(size(value), bad);
    fail(file, sprintf('%s must be finite; %s(%s) is %s', name, name, ...
                       strjoin(cellfun(@num2str, where, 'UniformOutput', false), ','), num2str(value(bad))));
  end
end

function text = dims(a)
  text = strjoin(arrayfun(@num2str, size(a), 'UniformOutput', false), '-by-');
end

function fail(file, message)
  error('sarvik:ptxMaps', '%s: %s', file, message);
end
