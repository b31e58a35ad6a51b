function args = valid_call(n)
  % The eight inputs of a well-formed call with n samples.
  if nargin < 1
    n = 4;
  end
  args = {n, (1:n)' * 100, -(0:n - 1)' * 50, 2e-3, 40, 1, 0.1, [0 0 1]};
end
