function head = sarvik_ptx_synthetic_head(grid_mm, propagation)
  % SARVIK_PTX_SYNTHETIC_HEAD  A SYNTHETIC 7 T head model for pTx design (not measured).
  %   HEAD = SARVIK_PTX_SYNTHETIC_HEAD(GRID_MM) samples a homogeneous
  %   ellipsoid (semi-axes 0.09 x 0.075 x 0.11 m, relative permittivity 50,
  %   conductivity 0.5 S/m, density 1000 kg/m^3) on a cubic grid of GRID_MM
  %   (default 5: about 24,900 points) and computes the fields of 8
  %   rectangular loops (radius 0.14 m, 40 degrees by 0.10 m, 1 A each,
  %   elements of about 10 mm) at 297.2 MHz. It is the twin of Python's
  %   sarvik.ptx_maps.synthetic_head with its default parameters (same
  %   points, same order, the same values to rounding); docs/ptx_maps.md
  %   gives the model and its approximations.
  %   HEAD = SARVIK_PTX_SYNTHETIC_HEAD(GRID_MM, false) leaves out the
  %   propagation term (quasi-static loops).
  %
  %   HEAD has fields
  %     positions      K-by-3, m
  %     sensitivities  K-by-C complex, rad/s per ampere: gamma*(Bx + i*By)/2,
  %                    so B1X + i*B1Y of spin k is sensitivities(k,:) * b
  %     e_fields       K-by-3-by-C complex, V/m per ampere
  %     q_point        C-by-C-by-K point SAR matrices sigma/(2 rho) E'E, W/kg/A^2
  %     q_global       C-by-C mass-weighted mean of q_point
  %     cp_weights     C-by-1, exp(-2i*pi*(0:C-1)'/C): the CP mode
  %     description    'synthetic ...'
  %   Local SAR of the drive b (C-by-1, peak amplitudes) at point k is
  %   real(b' * q_point(:,:,k) * b). No 10 g averaging and no VOPs here:
  %   Python's synthetic_head gives both (save them with its save method
  %   and read them with SARVIK_PTX_LOAD).
  %
  %   Errors (identifier: cause), checked before any work:
  %     sarvik:badInput  GRID_MM not a real numeric scalar with
  %                      0 < GRID_MM <= 75 (the smallest semi-axis in mm:
  %                      a coarser grid holds the centre alone), or
  %                      PROPAGATION not a logical scalar (or 0/1)
  %     sarvik:tooLarge  the model would need more memory than the
  %                      machine has (about 0.4 GB at 5 mm, growing as
  %                      1/GRID_MM^3; the message gives the estimate)
  %
  %   See also sarvik_ptx_load, sarvik_spins.
  if nargin < 1 || isempty(grid_mm), grid_mm = 5; end
  if nargin < 2, propagation = true; end
  C = 8;  R = 0.14;  L = 0.10;  span = 40 * pi / 180;  semi = [0.09 0.075 0.11];
  eps_r = 50;  sigma = 0.5;  rho = 1000;  f = 297.2e6;  element = 0.010;
  mu0 = 4e-7 * pi;  eps0 = 8.8541878128e-12;  gamma = 2.6752218744e8;  omega = 2 * pi * f;
  check_arguments(grid_mm, propagation, semi, C);
  grid_mm = double(grid_mm);

  % Grid points inside the ellipsoid, x index slowest and z fastest.
  h = grid_mm * 1e-3;
  n = floor(semi / h + 1e-9);
  [iz, iy, ix] = ndgrid(-n(3):n(3), -n(2):n(2), -n(1):n(1));
  pos = [ix(:), iy(:), iz(:)] * h;
  pos = pos(sum((pos ./ semi) .^ 2, 2) <= 1, :);
  K = size(pos, 1);

  % Current elements of each loop: arcs as chords, legs cut into pieces.
  arc_pieces = max(1, ceil(R * span / element - 1e-9));
  mids = zeros(0, 3);  dls = zeros(0, 3);  owner = zeros(0, 1);
  for c = 0:C - 1
    phis = 2 * pi * c / C + span * ((0:arc_pieces)' / arc_pieces - 0.5);
    lower = [R * cos(phis), R * sin(phis), -L / 2 * ones(size(phis))];
    upper = flipud(lower);  upper(:, 3) = L / 2;
    v = [lower; upper];
    w = circshift(v, -1, 1);
    for e = 1:size(v, 1)
      pieces = max(1, ceil(norm(w(e, :) - v(e, :)) / element - 1e-9));
      s = (0:pieces)' / pieces;
      p = v(e, :) + s .* (w(e, :) - v(e, :));
      mids = [mids; 0.5 * (p(2:end, :) + p(1:end - 1, :))];
      dls = [dls; p(2:end, :) - p(1:end - 1, :)];
      owner = [owner; c * ones(pieces, 1)];
    end
  end
  onehot = double(owner == (0:C - 1));                     % M-by-C

  k_tissue = omega * sqrt(mu0 * eps0 * (eps_r - 1i * sigma / (omega * eps0)));
  k_air = omega * sqrt(mu0 * eps0);
  B = zeros(K, C, 3);  A = zeros(K, C, 3);
  u = mids ./ semi;  uu = sum(u .^ 2, 2)';                 % 1-by-M
  for lo = 1:2048:K
    idx = lo:min(K, lo + 2047);
    d = cat(3, pos(idx, 1) - mids(:, 1)', pos(idx, 2) - mids(:, 2)', pos(idx, 3) - mids(:, 3)');
    Rd = sqrt(sum(d .^ 2, 3));
    if propagation
      % Fraction of the straight path outside the ellipsoid: the root of
      % |u + t v|^2 = 1 where it enters.
      vv3 = d ./ reshape(semi, 1, 1, 3);
      uv = vv3(:, :, 1) .* u(:, 1)' + vv3(:, :, 2) .* u(:, 2)' + vv3(:, :, 3) .* u(:, 3)';
      vv = sum(vv3 .^ 2, 3);
      disc = max(uv .^ 2 - vv .* (uu - 1), 0);
      vv_safe = vv;  vv_safe(vv <= 0) = 1;
      t = min(max((-uv - sqrt(disc)) ./ vv_safe, 0), 1);
      t(:, uu <= 1) = 0;
      k = k_air * t + k_tissue * (1 - t);
    else
      k = zeros(size(Rd));
    end
    phase = exp(-1i * k .* Rd);
    g = mu0 / (4 * pi) * phase ./ Rd;
    fB = mu0 / (4 * pi) * (1 + 1i * k .* Rd) .* phase ./ (Rd .^ 3);
    cx = dls(:, 2)' .* d(:, :, 3) - dls(:, 3)' .* d(:, :, 2);
    cy = dls(:, 3)' .* d(:, :, 1) - dls(:, 1)' .* d(:, :, 3);
    cz = dls(:, 1)' .* d(:, :, 2) - dls(:, 2)' .* d(:, :, 1);
    cr = {cx, cy, cz};
    for i = 1:3
      A(idx, :, i) = (g .* dls(:, i)') * onehot;
      B(idx, :, i) = (fB .* cr{i}) * onehot;
    end
  end
  E = -1i * omega * A;                                     % K-by-C-by-3
  head.positions = pos;
  head.sensitivities = gamma * 0.5 * (B(:, :, 1) + 1i * B(:, :, 2));
  head.e_fields = permute(E, [1 3 2]);                     % K-by-3-by-C
  q = zeros(C, C, K);
  for kk = 1:K
    Ek = squeeze(head.e_fields(kk, :, :));                 % 3-by-C
    q(:, :, kk) = sigma / (2 * rho) * (Ek' * Ek);
  end
  head.q_point = q;
  head.q_global = mean(q, 3);                              % uniform density and voxels
  head.cp_weights = exp(-2i * pi * (0:C - 1)' / C);
  head.description = 'synthetic 7 T head model (closed-form approximation, not measured)';
end

function check_arguments(grid_mm, propagation, semi, C)
  % The arguments and the memory the model needs, before any work.
  coarsest = 1e3 * min(semi);
  if ~isnumeric(grid_mm) || ~isreal(grid_mm) || ~isscalar(grid_mm) || issparse(grid_mm)
    error('sarvik:badInput', 'GRID_MM must be a real numeric scalar (the grid spacing in mm); it is %s.', ...
          ptx_describe(grid_mm));
  end
  if ~(isfinite(grid_mm) && grid_mm > 0 && grid_mm <= coarsest)
    error('sarvik:badInput', 'GRID_MM must be positive and at most %g mm (the phantom''s smallest semi-axis: a coarser grid holds its centre alone); it is %s.', ...
          coarsest, num2str(grid_mm));
  end
  if ~((islogical(propagation) || (isnumeric(propagation) && isreal(propagation))) && isscalar(propagation) && ...
       (propagation == 0 || propagation == 1))
    error('sarvik:badInput', 'PROPAGATION must be true or false; it is %s.', ptx_describe(propagation));
  end
  % Per cell of the grid's bounding box: the fields (some 24 C-vectors of
  % complex doubles), the point SAR matrices (two C-by-C), and the grid;
  % plus the field solver's chunk of 2048 points.
  h = double(grid_mm) * 1e-3;
  box = prod(2 * floor(semi / h + 1e-9) + 1);
  need = box * (16 * (2 * C^2 + 24 * C) + 48) + 2048 * 320 * 200;
  try
    [~, system] = memory();
    have = system.PhysicalMemory.Total;
  catch
    have = Inf;  % MATLAB's memory() runs on Windows alone: no check elsewhere
  end
  if need > have
    size = sprintf('about %.3g GB of memory for about %.3g points', need / 1e9, box * pi / 6);
    if ~isfinite(need)
      size = 'more memory than a double counts';
    end
    error('sarvik:tooLarge', 'sarvik_ptx_synthetic_head(%g) would need %s, more than this machine has (%.3g GB); give a coarser GRID_MM (5 mm: about 0.4 GB).', ...
          grid_mm, size, have / 1e9);
  end
end
