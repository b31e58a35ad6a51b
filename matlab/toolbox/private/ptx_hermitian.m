function Qh = ptx_hermitian(Q, name, identifier, prefix)
  % The Hermitian parts (Q + Q')/2 of the finite C-by-C-by-V array Q, each
  % matrix checked Hermitian and positive semi-definite within 1e-6 and
  % within double's range; a refusal (IDENTIFIER, the message after
  % PREFIX) names matrix k as NAME (one matrix) or NAME(:,:,k). The checks
  % compare ratios, so that they hold alike at every scale of entry,
  % subnormal to huge (LAPACK scales its eigenvalue problems itself).
  % One rule for sarvik_sar, sarvik_vops and sarvik_ptx_load.
  C = size(Q, 1);
  count = size(Q, 3);
  tolerance = 1e-6;
  largest = max(reshape(abs(Q), C * C, count), [], 1);
  % Every eigenvalue (the SAR of a drive of unit norm) is at most C times the largest entry.
  k = find(largest > realmax / C, 1);
  if ~isempty(k)
    error(identifier, '%s%s is too large: its largest entry is %.3g, and with C = %d channels its eigenvalues may reach %d times that, beyond the largest double (%.3g): scale it down (give the waveforms in a larger unit; Q scales with its square).', ...
          prefix, matrix_name(name, k, count), largest(k), C, C, realmax);
  end
  adjoint = conj(permute(Q, [2 1 3]));
  skew = max(reshape(abs(Q - adjoint), C * C, count), [], 1);
  Qh = (Q + adjoint) / 2;
  if ~all(isfinite(Qh(:)))  % one channel and an entry above half the range
    Qh = Q / 2 + adjoint / 2;
  end
  safe = largest;
  safe(largest == 0) = 1;
  for k = 1:count
    % As a ratio: the tolerance times a subnormal largest entry would underflow.
    if skew(k) / safe(k) > tolerance
      error(identifier, '%s%s is not Hermitian: max(abs(Q - Q'')) is %.3g, more than %g times its largest entry (%.3g).', ...
            prefix, matrix_name(name, k, count), skew(k), tolerance, largest(k));
    end
  end
  for k = 1:count
    v = eig(Qh(:, :, k));
    if min(v) < -tolerance * max(max(v), 0)
      error(identifier, '%s%s is not positive semi-definite: its smallest eigenvalue is %.6g, below -%g times its largest (%.6g).', ...
            prefix, matrix_name(name, k, count), min(v), tolerance, max(v));
    end
  end
end

function text = matrix_name(name, k, count)
  if count == 1
    text = name;
  else
    text = sprintf('%s(:,:,%d)', name, k);
  end
end
