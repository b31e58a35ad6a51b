function same = same_bits(a, b)
  % Element-wise: equal IEEE bit patterns, or both NaN.
  same = (isnan(a) & isnan(b)) | (typecast(a(:)', 'uint64') == typecast(b(:)', 'uint64'));
end
