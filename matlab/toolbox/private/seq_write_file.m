function md5 = seq_write_file(caller, file, text)
  % Writes TEXT (a writer's uint8 bytes, up to the signature) to FILE with
  % its [SIGNATURE] section appended, and returns the MD5 in hex. The MD5
  % comes from the platform (seq_md5) and signs the text alone, as pypulseq
  % signs its files: the newline before [SIGNATURE] is not signed.
  md5 = seq_md5(text);
  bytes = [reshape(text, 1, []), sarvik_pulseq('signature', md5)];
  % Written under a temporary name first: no half-written file under the
  % name asked for.
  partial = [file '.part'];
  [fid, message] = fopen(partial, 'w');
  if fid < 0
    error('sarvik:pulseqFile', '%s: cannot write %s (nor %s beside it): %s.', caller, file, partial, message);
  end
  written = fwrite(fid, bytes, 'uint8');
  closed = fclose(fid);
  if written ~= numel(bytes) || closed ~= 0
    delete(partial);
    error('sarvik:pulseqFile', '%s: writing %s stopped after %d of %d bytes.', caller, partial, written, numel(bytes));
  end
  [moved, message] = movefile(partial, file, 'f');
  if ~moved
    error('sarvik:pulseqFile', '%s: cannot write %s: %s.', caller, file, message);
  end
end
