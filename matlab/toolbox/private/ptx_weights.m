function w = ptx_weights(W, count, what)
  % The checked weights W as a column of COUNT values, one per WHAT.
  if ~isa(W, 'double') || issparse(W) || ~isreal(W) || ~isvector(W)
    error('sarvik:badInput', 'W must be a real double vector of weights (one per %s); it is %s.', what, ptx_describe(W));
  end
  if numel(W) ~= count
    error('sarvik:sizeMismatch', 'W has %d values but there are %d: give one weight per %s.', numel(W), count, what);
  end
  ptx_finite('W', W);
  w = W(:);
end
