function empty_folder(folder)
  % Makes FOLDER an empty folder, whatever was there: the example tests
  % then see every file their example writes.
  if exist(folder, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(folder, 's');
  end
  mkdir(folder);
end
