function b = ptx_waveforms(B1X, B1Y)
  % The checked N-by-C fields of a pTx pulse as one complex matrix
  % B1X + 1i*B1Y (sarvik_sar, sarvik_power, sarvik_peak).
  names = {'B1X', 'B1Y'};
  fields = {B1X, B1Y};
  for k = 1:2
    value = fields{k};
    if ~isa(value, 'double') || issparse(value) || ~isreal(value) || ndims(value) ~= 2 || isempty(value)
      error('sarvik:badInput', '%s must be a real double N-by-C matrix (N >= 1 samples, C >= 1 channels); it is %s.', ...
            names{k}, ptx_describe(value));
    end
  end
  if ~isequal(size(B1Y), size(B1X))
    error('sarvik:sizeMismatch', 'B1Y is %dx%d but B1X is %dx%d: the two fields need one value per sample and channel each.', ...
          size(B1Y, 1), size(B1Y, 2), size(B1X, 1), size(B1X, 2));
  end
  for k = 1:2
    ptx_finite(names{k}, fields{k});
  end
  b = complex(B1X, B1Y);
end
