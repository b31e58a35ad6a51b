function same = same_bits(a, b)
  % Element-wise over a(:) and b(:), as a row: equal IEEE bit patterns, or both NaN.
  a = a(:)';
  b = b(:)';
  same = (isnan(a) & isnan(b)) | (typecast(a, 'uint64') == typecast(b, 'uint64'));
end
