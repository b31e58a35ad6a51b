function test_example_png_path(folder)
  % Where the examples write their plots: a file name as given, NAME in a
  % folder that exists, NAME in the working folder when nothing is given;
  % and an example called without an argument writes into the working
  % folder and nowhere else.
  empty_folder(folder);
  mkdir(fullfile(folder, 'plots'));
  cases = {
    '',                                     fullfile('pulse_profile.png')
    fullfile(folder, 'plots'),              fullfile(folder, 'plots', 'pulse_profile.png')
    fullfile(folder, 'plots', 'mine.png'),  fullfile(folder, 'plots', 'mine.png')
    fullfile(folder, 'absent', 'a.png'),    fullfile(folder, 'absent', 'a.png')
  };
  for k = 1:rows(cases)
    got = example_png_path(cases{k, 1}, 'pulse_profile.png');
    check(strcmp(got, cases{k, 2}), 'example_png_path(''%s'') gave %s, not %s', cases{k, 1}, got, cases{k, 2});
  end

  here = pwd();
  back = onCleanup(@() cd(here));
  working = fullfile(folder, 'working');
  mkdir(working);
  cd(working);
  p = pulse_profile();
  cd(here);
  check(strcmp(p.png_path, 'pulse_profile.png'), 'without an argument the plot went to %s', p.png_path);
  check_plot_written(fullfile(working, p.png_path), working, 'pulse_profile.png', 1200, 800);
end
