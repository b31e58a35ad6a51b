function test_n_classes()
  % N of any class with a numeric value is taken, truncated toward zero.
  accepted = {int8(3), uint8(3), int16(3), uint16(3), int32(3), uint32(3), int64(3), uint64(3), ...
              single(3), 3.9, true, char(3)};
  for k = 1:numel(accepted)
    n = fix(double(accepted{k}));
    args = valid_call(n);
    args{1} = accepted{k};
    [message, ~, M] = call_sarvik(args{:});
    check(isempty(message), 'N of class %s raised "%s"', class(accepted{k}), message);
    reference = valid_call(n);
    [~, ~, R] = call_sarvik(reference{:});
    check(isequal(size(M), size(R)) && all(same_bits(M, R)), 'N of class %s gave another result than double', class(accepted{k}));
  end

  % Counts that cannot be represented match no waveform, not even an empty one.
  for value = {NaN, Inf, -Inf, 1e10, 4294967300, -3, -2147483649}
    for rows = [4 0]
      args = valid_call(rows);
      args{1} = value{1};
      [message, printed] = call_sarvik(args{:});
      check(strcmp(message, 'B1X must be a column vector of length N.'), 'N = %g: "%s"', value{1}, message);
      check(strcmp(printed, sprintf('Input B1X is a %dx1 matrix.\n', rows)), 'N = %g printed "%s"', value{1}, printed);
    end
  end
end
