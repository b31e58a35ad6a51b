function test_spins_memory()
  % Run under a 4 GB limit on the process's address space (ulimit -v): a
  % reverse call of 2^27 spins needs 4.3 GB for M and D alone. It is
  % refused with sarvik:tooLarge before anything is allocated, and the
  % session carries on: the next call works. Without the check the host's
  % allocation of M fails under the limit, and on a machine without one the
  % call touches more memory than there is and the whole session is killed.
  k = 2^27;
  offset = zeros(k, 1);  % 1 GB
  b1 = ones(10, 1);
  try
    [m, d] = sarvik_spins(b1, zeros(10, 1), 1e-3, offset, 1, 0.1, [0 0 1], 'Adjoint', [0 0 1]);
    check(false, 'a call of %d spins with Adjoint was accepted under the limit', k);
  catch err
    check(strcmp(err.identifier, 'sarvik:tooLarge'), 'identifier %s (%s)', err.identifier, err.message);
    check(~isempty(regexp(err.message, ['(^|: )This call needs 4\.[0-9] GB \(outputs, gradients and working memory\) ' ...
                                        'but this machine can give [0-9.]+ [GM]B\.$'], 'once')), ...
          'message: %s', err.message);
  end
  clear offset;
  m = sarvik_spins(b1, zeros(10, 1), 1e-3, [0; 100], 1, 0.1, [0 0 1]);
  check(isequal(size(m), [2 3]) && all(isfinite(m(:))), 'the next call gave a %dx%d result', size(m, 1), size(m, 2));
end
