function [png_path, seq_path] = design_output_paths(given, name)
  % DESIGN_OUTPUT_PATHS  Where a design example writes its plot and its .seq file.
  %   [PNG_PATH, SEQ_PATH] = DESIGN_OUTPUT_PATHS(GIVEN, NAME): the plot's path
  %   as EXAMPLE_PNG_PATH gives it and the Pulseq file beside it (the same
  %   name, ending in .seq). Checked before any design work, so that an
  %   optimisation never ends on a folder that is missing: the folder must
  %   exist (sarvik:noFolder) and the plot must not itself end in .seq
  %   (sarvik:badInput).
  png_path = example_png_path(given, name);
  [folder, stem, extension] = fileparts(png_path);
  if ~isempty(folder) && exist(folder, 'dir') ~= 7
    error('sarvik:noFolder', 'PNG_PATH: the folder %s does not exist (make it first).', folder);
  end
  if strcmpi(extension, '.seq')
    error('sarvik:badInput', 'PNG_PATH must not end in .seq: the pulse''s .seq file goes beside the plot.');
  end
  seq_path = fullfile(folder, [stem '.seq']);
end
