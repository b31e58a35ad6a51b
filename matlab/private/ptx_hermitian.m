function Qh = ptx_hermitian(Q, name, identifier, prefix)
  % The Hermitian parts (Q + Q')/2 of the finite C-by-C-by-V array Q, each
  % matrix checked Hermitian and positive semi-definite within 1e-6 and
  % within double's range; a refusal (IDENTIFIER, the message after
  % PREFIX) names matrix k as NAME (one matrix) or NAME(:,:,k). The checks
  % run on each matrix scaled by a power of two to a largest entry in
  % [0.5, 1), so that no size of entry overflows them (sarvik_sar,
  % sarvik_vops, sarvik_ptx_load: one rule).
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
  [~, e] = log2(largest);
  e = reshape(e, 1, 1, count);
  scaled = times_pow2(Q, -e);
  adjoint = conj(permute(scaled, [2 1 3]));
  skew = max(reshape(abs(scaled - adjoint), C * C, count), [], 1);
  for k = 1:count
    if skew(k) > tolerance * times_pow2(largest(k), -e(k))
      error(identifier, '%s%s is not Hermitian: max(abs(Q - Q'')) is %.3g, more than %g times its largest entry (%.3g).', ...
            prefix, matrix_name(name, k, count), times_pow2(skew(k), e(k)), tolerance, largest(k));
    end
  end
  hermitian = (scaled + adjoint) / 2;
  for k = 1:count
    v = eig(hermitian(:, :, k));
    if min(v) < -tolerance * max(max(v), 0)
      error(identifier, '%s%s is not positive semi-definite: its smallest eigenvalue is %.6g, below -%g times its largest (%.6g).', ...
            prefix, matrix_name(name, k, count), times_pow2(min(v), e(k)), tolerance, times_pow2(max(v), e(k)));
    end
  end
  Qh = (Q + conj(permute(Q, [2 1 3]))) / 2;
  if ~all(isfinite(Qh(:)))  % one channel and an entry above half the range
    Qh = Q / 2 + conj(permute(Q, [2 1 3])) / 2;
  end
end

function text = matrix_name(name, k, count)
  if count == 1
    text = name;
  else
    text = sprintf('%s(:,:,%d)', name, k);
  end
end

function y = times_pow2(x, e)
  % x .* 2.^e, exact but where the result is subnormal: in two factors,
  % each within double's range (2^1074 alone is not).
  half = fix(e / 2);
  y = (x .* 2 .^ half) .* 2 .^ (e - half);
end
