function args = valid_spins_call()
  % The seven inputs of a well-formed call: 4 samples, 3 spins.
  args = {(1:4)' * 300, -(0:3)' * 40, 2e-3, [0; 25; 50], 1, 0.1, [0 0 1]};
end
