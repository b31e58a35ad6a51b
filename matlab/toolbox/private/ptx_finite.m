function ptx_finite(name, value)
  % Refuses NaN and Inf in VALUE, naming the first such element.
  bad = find(~isfinite(value), 1);
  if ~isempty(bad)
    where = cell(1, ndims(value));
    [where{:}] = ind2sub(size(value), bad);
    error('sarvik:badInput', '%s must be finite; %s(%s) is %s.', name, name, ...
          strjoin(cellfun(@num2str, where, 'UniformOutput', false), ','), num2str(value(bad)));
  end
end
