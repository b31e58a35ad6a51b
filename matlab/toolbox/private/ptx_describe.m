function text = ptx_describe(value)
  % "a 4x2 double array", "a 4x2 complex double array", "a 1x1 sparse
  % double array": what the messages of sarvik_sar, sarvik_power and
  % sarvik_peak say an input is.
  kind = class(value);
  if issparse(value)
    kind = ['sparse ' kind];
  end
  if isnumeric(value) && ~isreal(value)
    kind = ['complex ' kind];
  end
  text = sprintf('a %s %s array', strjoin(arrayfun(@num2str, size(value), 'UniformOutput', false), 'x'), kind);
end
