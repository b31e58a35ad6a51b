function digest = seq_md5(bytes)
  % The MD5 digest of BYTES (a uint8 vector) as 32 lowercase hex digits,
  % from the platform's own implementation: Octave's built-in hash, or,
  % where there is no hash function (MATLAB), Java's MessageDigest.
  bytes = reshape(uint8(bytes), 1, []);
  if exist('hash') ~= 0
    digest = lower(hash('md5', char(bytes)));
    return;
  end
  engine = java.security.MessageDigest.getInstance('MD5');
  engine.update(typecast(bytes, 'int8'));
  raw = typecast(reshape(int8(engine.digest()), 1, []), 'uint8');
  digest = lower(reshape(dec2hex(raw, 2).', 1, []));
end
