function bytes = seq_file_name(caller, file)
  % FILE, a file name given to CALLER as a char row or a string scalar, as
  % UTF-8 bytes (the messages name it); sarvik:badInput otherwise.
  if isa(file, 'string') && isscalar(file)
    file = char(file);
  end
  if ~ischar(file) || ~isrow(file)
    error('sarvik:badInput', '%s: FILE must be a file name (a char row); it is %s.', caller, ptx_describe(file));
  end
  if exist('OCTAVE_VERSION', 'builtin')
    bytes = uint8(file);  % Octave's chars are the name's bytes
  else
    bytes = unicode2native(file, 'UTF-8');
  end
end
