function run_ptx_cases(cases_file, results_file)
  % Runs sarvik_sar, sarvik_power and sarvik_peak (plain and smooth) on every
  % case of CASES_FILE (written by test_ptx.py) and writes each value and
  % gradient to RESULTS_FILE, as raw doubles.
  %   cases:   count, then per case: N, C, V, Tp, TR, P, B1X, B1Y, real(Q),
  %            imag(Q) (C-by-C-by-V), W (V values), WC (C values)
  %   results: per case and function: values, DX, DY (column-major)
  in = fopen(cases_file, 'r');
  out = fopen(results_file, 'w');
  for k = 1:fread(in, 1, 'double')
    head = fread(in, 6, 'double');
    [n, C, V, Tp, TR, P] = deal(head(1), head(2), head(3), head(4), head(5), head(6));
    B1X = reshape(fread(in, n * C, 'double'), n, C);
    B1Y = reshape(fread(in, n * C, 'double'), n, C);
    Q = reshape(fread(in, C * C * V, 'double'), C, C, V);
    Q = complex(Q, reshape(fread(in, C * C * V, 'double'), C, C, V));
    W = fread(in, V, 'double');
    WC = fread(in, C, 'double')';
    [v, DX, DY] = sarvik_sar(B1X, B1Y, Tp, TR, Q, W);
    fwrite(out, [v; DX(:); DY(:)], 'double');
    [p, DX, DY] = sarvik_power(B1X, B1Y, Tp, TR, WC);
    fwrite(out, [p; DX(:); DY(:)], 'double');
    [pk, DX, DY] = sarvik_peak(B1X, B1Y, WC);
    fwrite(out, [pk; DX(:); DY(:)], 'double');
    [pk, DX, DY] = sarvik_peak(B1X, B1Y, WC, 'Smooth', P);
    fwrite(out, [pk; DX(:); DY(:)], 'double');
  end
  fclose(in);
  fclose(out);
end
