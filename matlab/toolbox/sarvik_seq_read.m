function [w, info] = sarvik_seq_read(file, varargin)
%SARVIK_SEQ_READ  Read a Pulseq file as sarvik_spins's inputs on one uniform time grid.
%   W = SARVIK_SEQ_READ(FILE) reads the Pulseq 1.4.x or 1.5.x file FILE and
%   returns all its blocks, played back to back, sampled on the file's RF
%   raster, as a struct of sarvik's inputs (rad/s, rad/s/m, s):
%     W.b1x, W.b1y  N-by-C: the x and y field of each transmit channel per
%                   sample (C = 1 without RF_SHIMS; with shims, channel c's
%                   field is the block's RF times its shim weight)
%     W.gradient    N-by-3: the x, y and z gradient per sample
%     W.tp          N*dt, the pulse duration sarvik_spins takes
%     W.dt          the sample time
%     W.channels    C
%     W.start       the first sampled block's start in the sequence (s)
%     W.blocks      the sampled blocks' positions (1-based) in INFO.blocks
%     W.rf_blocks   those of them with RF
%     W.weights     R-by-C complex: each RF block's shim weights
%                   magn_c*exp(1i*phase_c) (all 1 without shims)
%   [W, INFO] = SARVIK_SEQ_READ(FILE) also describes the file:
%     INFO.version      [major minor revision]
%     INFO.definitions  n-by-2 cell: each [DEFINITIONS] key and its text
%     INFO.blocks       a struct of columns, one row per block: id,
%                       duration (s), rf, gx, gy, gz, adc, ext (the ids the
%                       block names, 0 for none) and shim (its RF_SHIMS id)
%     INFO.skipped      cell of the extensions and sections passed over
%                       (e.g. 'LABELSET', 'TRIGGERS', '[ADC]')
%     INFO.signed       true when the file carries an MD5 signature (which
%                       was checked)
%     INFO.duration     the whole sequence's length (s)
%     INFO.excitations  how many excitations 'Excitation' can choose from
%   W = SARVIK_SEQ_READ(FILE, Name, Value, ...) chooses what is sampled
%   (names in any case; at most one of Blocks, RFBlocks and Excitation):
%     'Blocks'      consecutive 1-based positions, e.g. 3:7
%     'RFBlocks'    true: every block with RF, back to back
%     'Excitation'  k: the k-th excitation, a run of consecutive blocks that
%                   starts at a block with RF and goes on through blocks
%                   with RF or gradients and no ADC
%     'dt'          the sample time in s (default: the file's RF raster);
%                   it must divide every sampled block's duration
%     'System'      a scanner description (SARVIK_SEQ_SYSTEM): its gamma and
%                   b0 turn ppm frequency and phase offsets into Hz
%
%   Sample i covers [(i-1)*dt, i*dt) of the sampled timeline and holds the
%   fields at its centre: RF piecewise constant on its raster, gradients
%   linear between their points (an arbitrary gradient's samples at the
%   gradient raster's centres, a trapezoid's corners), zero outside the
%   events. Units: b1x + 1i*b1y = 2*pi * (the file's RF in Hz, with its
%   magnitude, phase and offsets), gradient = 2*pi * (the file's Hz/m). The
%   file is read by the same library as Python's sarvik.pulseq.read: the
%   same file gives the same bits. Each call reads the file again: a file of
%   10,000 blocks (5,000 8-channel kT-points) reads in some 0.04 s, and all
%   of it sampled on the 1 us raster (0.9 million samples) takes 0.5 s
%   (docs/pulseq.md).
%
%   Errors (identifier: cause), each message naming the file and, where
%   there is one, the line:
%     sarvik:pulseqFile       FILE cannot be opened or read
%     sarvik:pulseqRead       a damaged or truncated file, a version outside
%                             1.4-1.5, a missing section or raster, ids that
%                             refer to nothing, a shape of the wrong length,
%                             an unknown required extension
%     sarvik:pulseqSignature  the MD5 signature does not match the text, or
%                             is of another type than md5
%     sarvik:pulseqSelect     blocks or an excitation beyond the sequence, a
%                             dt that does not divide a sampled block
%     sarvik:badInput, sarvik:badOption  arguments of the wrong class or
%                             shape, unknown or repeated option names
%   Nothing is returned on any error (never half a sequence).
%
%   Example: a slice profile of the excitation in a file
%     n = 600;  dt = 2e-6;  t = ((1:n)' - 0.5) * dt;      % 2 us samples, s
%     G = 2*pi*400e3 * min(1, min(t, 1.2e-3 - t) / 105e-6); % rad/s/m: 400 kHz/m, ramps of 105 us
%     b1 = 2*pi*250 * (t > 100e-6 & t < 1.1e-3);         % rad/s: 250 Hz for 1 ms, 90 degrees
%     file = [tempname() '.seq'];
%     sarvik_seq_write_pulse(file, b1, zeros(n, 1), dt, 'Gradient', [zeros(n, 2), G]);
%     w = sarvik_seq_read(file, 'Excitation', 1);
%     z = linspace(-0.01, 0.01, 201)';                   % m
%     M = sarvik_spins(w.b1x, w.b1y, w.tp, 0, Inf, Inf, [0 0 1], ...
%                      'Gradient', w.gradient, 'Position', [zeros(201, 2), z]);
%     plot(z * 1e3, hypot(M(:, 1), M(:, 2)))             % |Mxy| against z in mm
%     delete(file);
%   With RF_SHIMS (C channels), pass the spins' B1+ maps as 'Transmit'
%   (K-by-C): w.b1x and w.b1y already hold each channel's shimmed field.
%
%   See also SARVIK_SEQ_WRITE_PULSE, SARVIK_SEQ_WRITE_KT, SARVIK_SEQ_SYSTEM, SARVIK_SPINS.
  if nargin < 1
    error('sarvik:nargs', 'sarvik_seq_read needs FILE, the Pulseq file to read.');
  end
  source = seq_file_name('sarvik_seq_read', file);
  file = char(file);
  options = seq_options('sarvik_seq_read', varargin, ...
                        struct('Blocks', [], 'RFBlocks', false, 'Excitation', [], 'dt', [], 'System', []), 1);
  [kind, a, b] = selection(options);
  [fid, message] = fopen(file, 'r');
  if fid < 0
    error('sarvik:pulseqFile', 'sarvik_seq_read: cannot open %s: %s.', file, message);
  end
  bytes = fread(fid, Inf, 'uint8=>uint8')';
  fclose(fid);
  [w, info, signature] = sarvik_pulseq('read', bytes, source, kind, a, b, options.dt, options.System);
  check_signature(file, bytes, signature);
  info.signed = signature.present;
  info = orderfields(info, {'version', 'definitions', 'blocks', 'skipped', 'signed', 'duration', 'excitations'});
end

function [kind, a, b] = selection(options)
  % The one selection the options make: KIND for sarvik_pulseq, A and B its
  % first block and count, or the excitation.
  chosen = {};
  if ~isempty(options.Blocks)
    chosen{end + 1} = 'Blocks';
  end
  rf = options.RFBlocks;
  if ~((islogical(rf) || isnumeric(rf)) && isscalar(rf) && isreal(rf) && (rf == 0 || rf == 1))
    error('sarvik:badInput', 'sarvik_seq_read: RFBlocks must be true or false; it is %s.', ptx_describe(rf));
  end
  if rf
    chosen{end + 1} = 'RFBlocks';
  end
  if ~isempty(options.Excitation)
    chosen{end + 1} = 'Excitation';
  end
  if numel(chosen) > 1
    error('sarvik:badOption', 'sarvik_seq_read: give at most one of Blocks, RFBlocks and Excitation; the call gives %s.', ...
          strjoin(chosen, ' and '));
  end
  kind = 'blocks';
  a = 1;
  b = Inf;
  if isempty(chosen)
    return;
  end
  switch chosen{1}
    case 'Blocks'
      p = options.Blocks;
      if ~isa(p, 'double') || ~isreal(p) || ~isvector(p) || any(p ~= round(p)) || any(diff(p) ~= 1)
        error('sarvik:badInput', ['sarvik_seq_read: Blocks must be consecutive 1-based block positions ' ...
                                  '(a double vector such as 3:7); it is %s.'], ptx_describe(p));
      end
      a = p(1);
      b = numel(p);
    case 'RFBlocks'
      kind = 'rf';
    case 'Excitation'
      kind = 'excitation';
      a = options.Excitation;
  end
end

function check_signature(file, bytes, signature)
  % The stated MD5 against the platform's MD5 of the signed bytes: as
  % pypulseq signs (up to the newline before [SIGNATURE]), or with that
  % newline too.
  if ~signature.present
    return;
  end
  if ~strcmpi(signature.type, 'md5')
    error('sarvik:pulseqSignature', '%s, line %d: signature type ''%s'' is not md5.', file, signature.line, signature.type);
  end
  n = signature.signed_end;
  digest = seq_md5(bytes(1:n));
  if strcmpi(digest, signature.hash) || (n < numel(bytes) && strcmpi(seq_md5(bytes(1:n + 1)), signature.hash))
    return;
  end
  error('sarvik:pulseqSignature', ['%s, line %d: the signature %s does not match the file''s text (MD5 %s): ' ...
                                   'the file was changed after it was signed.'], file, signature.line, signature.hash, digest);
end
