function m = exact_piecewise(n, bx, by, Tp, w, T1, T2, m0)
  % Exact solution for a field held constant through each sample: the
  % equation is linear, dM/dt = A M + b, so each sample is one matrix
  % exponential of the augmented 4x4 system.
  dt = Tp / n;
  r1 = 1 / T1;
  r2 = 1 / T2;
  v = [m0(:); 1];
  for i = 1:n
    A = [-r2,    w,     -by(i), 0;
         -w,     -r2,   bx(i),  0;
         by(i),  -bx(i), -r1,   r1;
         0,      0,      0,     0];
    v = expm(A * dt) * v;
  end
  m = v(1:3)';
end
