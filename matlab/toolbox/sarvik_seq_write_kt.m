function md5 = sarvik_seq_write_kt(file, amplitudes, shape, dt, blips, varargin)
%SARVIK_SEQ_WRITE_KT  Write a kT-points or spokes pTx pulse as a Pulseq file with RF_SHIMS.
%   MD5 = SARVIK_SEQ_WRITE_KT(FILE, AMPLITUDES, SHAPE, DT, BLIPS) writes P
%   sub-pulses on C transmit channels as a Pulseq 1.5.1 file FILE
%   (RequiredExtensions RF_SHIMS), signed with its MD5, which MD5 returns:
%   one RF block per sub-pulse with its RF_SHIMS entry, and one gradient
%   block per blip between them. Channel c's field during sample i (DT
%   seconds each) of sub-pulse p is SHAPE(i) * AMPLITUDES(p, c).
%     AMPLITUDES  P-by-C double, real or complex, rad/s: each sub-pulse's
%                 complex amplitude on each channel (C = 1 to 64)
%     SHAPE       vector of L samples, real or complex, unit free: the
%                 sub-pulse shape (e.g. ones(L, 1) for rectangles)
%     DT          s, a whole number of RF rasters
%     BLIPS       (P-1)-by-3 (or P-by-3, the last a rewinder after the last
%                 sub-pulse) real double gradient areas in rad/m on x, y and
%                 z, each written as the shortest trapezoids the scanner's
%                 max_grad and max_slew allow (one timing for the three
%                 axes, whole gradient rasters); or a cell of P-1 (or P)
%                 M-by-3 arbitrary gradients in rad/s/m on the gradient
%                 raster's centres, from and to zero. zeros(0, 3) for one
%                 sub-pulse.
%   MD5 = SARVIK_SEQ_WRITE_KT(___, Name, Value, ...) with options (names in
%   any case):
%     'Gradients'     P-by-L-by-3 real double, rad/s/m: each sub-pulse's
%                     gradient per sample, played with its RF (spokes'
%                     slice selection)
%     'BlipDuration'  s: every trapezoid blip lasts this long (a whole
%                     number of gradient rasters) instead of the shortest
%     'System'        the scanner (SARVIK_SEQ_SYSTEM); default: its defaults
%
%   Each RF block holds the shape scaled to its largest channel's peak, and
%   its shim the channels' magnitudes relative to it and their phases: what
%   RF_SHIMS can express is one complex weight per channel per block, so
%   per-sample (fully dynamic) pTx waveforms cannot be written. Each RF
%   block carries the scanner's RF dead time before its RF and ring-down
%   after it: design with them in the timeline (SARVIK_SEQ_TIMING) so that
%   what is designed is what the file plays. Nothing is rounded silently:
%   what the file cannot hold exactly or the scanner cannot play (a DT off
%   the RF raster, a blip beyond the slew rate, a peak beyond max_b1, a
%   sub-pulse shape of more than 2^24 RF rasters, L*DT/rf_raster) is
%   refused, the message naming the quantity and the limit. The text is
%   written by the same library as Python's sarvik.pulseq.write_kt_points:
%   the same inputs give the same bytes.
%
%   Errors (identifier: cause):
%     sarvik:pulseqWrite   what the file or the scanner cannot take, as above
%     sarvik:pulseqFile    FILE cannot be written
%     sarvik:badInput, sarvik:badOption, sarvik:nargs  arguments of the
%                          wrong class or shape, unknown option names
%
%   Example: three kT-points on 8 channels, written and simulated back
%     C = 8;  P = 3;  L = 200;  dt = 1e-6;                 % 200 us rectangles
%     A = 2*pi*100 * exp(1i * 2*pi * (0:C-1) / C) .* [1; 0.8; 0.6];   % rad/s
%     blips = [40 0 0; 0 40 0];                            % rad/m between them
%     file = [tempname() '.seq'];
%     sarvik_seq_write_kt(file, A, ones(L, 1), dt, blips);
%     w = sarvik_seq_read(file);                           % w.b1x is N-by-8
%     S = exp(1i * 2*pi * rand(5, C));                     % 5 spins' B1+ maps
%     M = sarvik_spins(w.b1x, w.b1y, w.tp, 0, Inf, Inf, [0 0 1], 'Transmit', S, ...
%                      'Gradient', w.gradient, 'Position', zeros(5, 3));
%     delete(file);
%
%   See also SARVIK_SEQ_WRITE_PULSE, SARVIK_SEQ_BLIP, SARVIK_SEQ_TIMING, SARVIK_SEQ_READ, SARVIK_SEQ_SYSTEM.
  if nargin < 5
    error('sarvik:nargs', 'sarvik_seq_write_kt needs FILE, AMPLITUDES, SHAPE, DT and BLIPS; it was given %d inputs.', nargin);
  end
  seq_file_name('sarvik_seq_write_kt', file);
  options = seq_options('sarvik_seq_write_kt', varargin, ...
                        struct('Gradients', [], 'BlipDuration', [], 'System', []), 5);
  text = sarvik_pulseq('write_kt', amplitudes, shape, dt, blips, options.Gradients, options.BlipDuration, ...
                       options.System);
  md5 = seq_write_file('sarvik_seq_write_kt', char(file), text);
end
