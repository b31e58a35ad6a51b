function run_front_ends(calls_file, results_file)
  % Runs every call in CALLS_FILE (written by test_octave.py) and writes each
  % result to RESULTS_FILE. Both files hold raw doubles, so every bit arrives.
  %   calls:   count, then per call: name, argument count, arguments
  %   value:   kind (0 double, 1 char, 2 logical), ndims, dims, column-major data
  %   results: per call: ndims, dims, column-major data
  in = fopen(calls_file, 'r');
  out = fopen(results_file, 'w');
  count = fread(in, 1, 'double');
  for c = 1:count
    name = read_value(in);
    args = cell(1, fread(in, 1, 'double'));
    for a = 1:numel(args)
      args{a} = read_value(in);
    end
    result = feval(name, args{:});
    fwrite(out, [ndims(result), size(result)], 'double');
    fwrite(out, result(:), 'double');
  end
  fclose(in);
  fclose(out);
end

function value = read_value(fid)
  header = fread(fid, 2, 'double');
  dims = fread(fid, header(2), 'double')';
  value = reshape(fread(fid, prod(dims), 'double'), dims);
  if header(1) == 1
    value = char(value);
  elseif header(1) == 2
    value = logical(value);
  end
end
