function test_ptx_rf_shim()
  % The shim flattens the flip angle that the CP mode leaves uneven (its
  % alternating fit starts from the CP mode and never increases the
  % squared deviation of |B1+| from uniform), both
  % reach the 30 degrees they aim at on average, and the SAR figures are
  % those of the model's matrices.
  text = evalc('r = ptx_rf_shim(12);');
  check(~isempty(strfind(text, 'synthetic model')), 'the printout does not say the model is synthetic');
  check(abs(r.cp.flip_mean_deg - 30) < 3 && abs(r.shim.flip_mean_deg - 30) < 3, ...
        'mean flips %g and %g degrees', r.cp.flip_mean_deg, r.shim.flip_mean_deg);
  check(r.cp.flip_cv > 0.1, 'the CP mode''s flip varies by only %g', r.cp.flip_cv);
  check(r.shim.flip_cv < r.cp.flip_cv, 'the shim''s CV %g is not below the CP mode''s %g', ...
        r.shim.flip_cv, r.cp.flip_cv);
  head = sarvik_ptx_synthetic_head(12);
  for name = {'cp', 'shim'}
    b = r.(name{1}).weights;
    E = head.e_fields;                                     % K-by-3-by-C
    field = zeros(size(E, 1), 3);
    for c = 1:size(E, 3), field = field + E(:, :, c) * b(c); end
    point = 0.5 / (2 * 1000) * sum(abs(field) .^ 2, 2);
    check(abs(max(point) - r.(name{1}).peak_point_sar) <= 1e-9 * max(point), '%s: peak point SAR', name{1});
    check(abs(mean(point) - r.(name{1}).global_sar) <= 1e-9 * mean(point), '%s: head SAR', name{1});
  end
end
