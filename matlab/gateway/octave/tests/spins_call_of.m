function args = spins_call_of(c)
  % The sarvik_spins arguments of one reference case, options included.
  args = {c.bx, c.by, c.tp, c.offset, c.t1, c.t2, c.mo};
  if ~isempty(c.b1scale)
    args = [args, {'B1Scale', c.b1scale}];
  end
  if ~isempty(c.gradient)
    args = [args, {'Gradient', c.gradient, 'Position', c.position}];
  end
  if c.timeresolved
    args = [args, {'TimeResolved', true}];
  end
end
