function md5 = sarvik_seq_write_pulse(file, b1x, b1y, dt, varargin)
%SARVIK_SEQ_WRITE_PULSE  Write a single-channel pulse, with its gradient, as a Pulseq file.
%   MD5 = SARVIK_SEQ_WRITE_PULSE(FILE, B1X, B1Y, DT) writes the pulse whose
%   sample i holds the field (B1X(i), B1Y(i)) in rad/s for DT seconds as a
%   Pulseq 1.5.1 file FILE: one block with an arbitrary RF event, signed
%   with its MD5, which MD5 returns (32 hex digits).
%   MD5 = SARVIK_SEQ_WRITE_PULSE(___, Name, Value, ...) with options (names
%   in any case):
%     'Gradient'  N-by-3 real double, rad/s/m: the x, y and z gradient per
%                 sample, written as arbitrary gradients on the gradient
%                 raster beside the RF
%     'System'    the scanner (SARVIK_SEQ_SYSTEM); default: its defaults
%
%   Inputs: B1X, B1Y real double vectors of N >= 1 samples (sarvik's
%   fields: b1x + 1i*b1y = 2*pi * the file's RF in Hz); DT a whole number of
%   RF rasters. The RF and the gradient start at the scanner's RF dead time
%   (rounded up to the gradient raster) and the block ends after the RF
%   ring-down, rounded up to the block raster. The file holds a gradient
%   linear between gradient raster centres, so the gradient's samples must
%   lie on such a waveform (a constant, a ramp), start and end within one
%   raster's slew of zero, and N*DT must be a whole number of gradient
%   rasters.
%
%   Nothing is rounded silently: what the file cannot hold exactly, or the
%   scanner cannot play (a DT off the RF raster, a gradient beyond max_grad
%   or a change beyond max_slew, a peak beyond max_b1, an RF shape of more
%   than 2^24 RF rasters, N*DT/rf_raster), is refused with a
%   message naming the quantity and the limit. The text is written by the
%   same library as Python's sarvik.pulseq.write_pulse: the same inputs
%   give the same bytes.
%
%   Errors (identifier: cause):
%     sarvik:pulseqWrite   what the file or the scanner cannot take, as above
%     sarvik:pulseqFile    FILE cannot be written
%     sarvik:badInput, sarvik:badOption, sarvik:nargs  arguments of the
%                          wrong class or shape, unknown option names
%
%   Example: a Hann-windowed sinc of 90 degrees, 4 ms, written and read back
%     n = 4000;  dt = 1e-6;  t = ((1:n)' - 0.5) / n;
%     b1 = sinc(8 * (t - 0.5)) .* (0.5 - 0.5 * cos(2 * pi * t));
%     b1 = b1 * (pi/2) / (sum(b1) * dt);                   % rad/s
%     file = [tempname() '.seq'];
%     md5 = sarvik_seq_write_pulse(file, b1, zeros(n, 1), dt);
%     w = sarvik_seq_read(file, 'RFBlocks', true);
%     M = sarvik_spins(w.b1x, w.b1y, w.tp, 0, Inf, Inf, [0 0 1]);   % about [0 1 0]
%     delete(file);
%
%   See also SARVIK_SEQ_WRITE_KT, SARVIK_SEQ_READ, SARVIK_SEQ_SYSTEM.
  if nargin < 4
    error('sarvik:nargs', 'sarvik_seq_write_pulse needs FILE, B1X, B1Y and DT; it was given %d inputs.', nargin);
  end
  seq_file_name('sarvik_seq_write_pulse', file);
  options = seq_options('sarvik_seq_write_pulse', varargin, struct('Gradient', [], 'System', []), 4);
  text = sarvik_pulseq('write_pulse', b1x, b1y, dt, options.Gradient, options.System);
  md5 = seq_write_file('sarvik_seq_write_pulse', char(file), text);
end
