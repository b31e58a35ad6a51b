function png_path = example_png_path(given, name)
  % EXAMPLE_PNG_PATH  Where an example writes its plot.
  %   PNG_PATH = EXAMPLE_PNG_PATH(GIVEN, NAME): GIVEN itself when it names a
  %   file, NAME inside GIVEN when GIVEN is an existing folder, and NAME in
  %   the working folder when GIVEN is empty. The examples share it so that
  %   each writes where its caller says, and nowhere else.
  if isempty(given)
    png_path = name;
  elseif exist(given, 'dir') == 7
    png_path = fullfile(given, name);
  else
    png_path = given;
  end
end
