function check_plot_written(png_path, folder, name, min_width, min_height, others)
  % An example given FOLDER wrote its plot there as NAME, reported that
  % path as PNG_PATH, and wrote nothing else there (but the files named in
  % the cell OTHERS, when given); the plot is readable at a glance: at
  % least MIN_WIDTH x MIN_HEIGHT pixels.
  if nargin < 6
    others = {};
  end
  expected = fullfile(folder, name);
  check(strcmp(png_path, expected), 'the plot went to %s, not %s', png_path, expected);
  listing = dir(folder);
  written = setdiff({listing.name}, {'.', '..'});
  wanted = sort([{name}, others]);
  check(isequal(sort(written), wanted), 'the example wrote %s into %s, not just %s', strjoin(written, ', '), ...
        folder, strjoin(wanted, ', '));
  info = dir(expected);
  check(numel(info) == 1 && info.bytes > 1000, 'no plot written to %s', expected);
  if numel(info) == 1
    png = imfinfo(expected);
    check(png.Width >= min_width && png.Height >= min_height, 'plot %s is %dx%d pixels, smaller than %dx%d', ...
          expected, png.Width, png.Height, min_width, min_height);
  end
end
