function test_spins_threads()
  % One thread, two threads and the default give the same bits, on an
  % unevenly sized profile with every option and on the time course.
  n = 120;
  Tp = 2e-3;
  t = ((1:n)' - 0.5) / n - 0.5;
  bx = 2500 * sinc(8 * t);
  by = zeros(n, 1);
  K = 1001;
  z = linspace(-0.01, 0.01, K)';
  G = [2e5 * ones(n, 1), 1e4 * sin(10 * t)];
  args = {bx, by, Tp, linspace(-100, 100, K), 1, 0.08, [0 0 1], 'B1Scale', linspace(0.8, 1.2, K)', ...
          'Gradient', G, 'Position', [z, -z]};
  one = sarvik_spins(args{:}, 'Threads', 1);
  two = sarvik_spins(args{:}, 'Threads', 2);
  default = sarvik_spins(args{:});
  check(isequal(size(one), [K 3]), 'profile size %s', mat2str(size(one)));
  check(all(same_bits(one, two)), 'profile: 1 and 2 threads differ');
  check(all(same_bits(one, default)), 'profile: 1 thread and the default differ');
  course1 = sarvik_spins(args{:}, 'TimeResolved', true, 'Threads', 1);
  course2 = sarvik_spins(args{:}, 'TimeResolved', true, 'Threads', 2);
  check(isequal(size(course1), [n 3 K]), 'time course size %s', mat2str(size(course1)));
  check(all(same_bits(course1, course2)), 'time course: 1 and 2 threads differ');
  check(all(same_bits(squeeze(course1(end, :, :))', one)), 'the time course does not end at the final vectors');
end
