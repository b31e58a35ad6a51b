function scale = ptx_duty(Tp, TR, n)
  % dt/TR with dt = Tp/N: the weight of one sample in an average over the
  % repetition time, from the checked Tp and TR.
  names = {'Tp', 'TR'};
  values = {Tp, TR};
  what = {'the pulse duration', 'the repetition time'};
  for k = 1:2
    value = values{k};
    if ~isa(value, 'double') || issparse(value) || ~isreal(value) || ~isscalar(value)
      error('sarvik:badInput', '%s must be a real double scalar (%s); it is %s.', names{k}, what{k}, ptx_describe(value));
    end
    if ~(isfinite(value) && value > 0)
      error('sarvik:badInput', '%s must be positive and finite (%s); it is %s.', names{k}, what{k}, num2str(value));
    end
  end
  scale = (Tp / n) / TR;
end
