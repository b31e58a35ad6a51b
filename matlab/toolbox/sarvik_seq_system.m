function system = sarvik_seq_system(varargin)
%SARVIK_SEQ_SYSTEM  The scanner a Pulseq file is written for: rasters, gradient and RF limits.
%   S = SARVIK_SEQ_SYSTEM() returns the default scanner description, the
%   one the writers use when given none.
%   S = SARVIK_SEQ_SYSTEM(Name, Value, ...) changes the fields named (names
%   in any case). S is a 1x1 struct with these fields, in physical units,
%   the same as Python's sarvik.pulseq.System:
%     grad_raster   10e-6   s, gradient raster time
%     rf_raster     1e-6    s, RF raster time
%     adc_raster    100e-9  s, ADC raster time
%     block_raster  10e-6   s, block duration raster
%     max_grad      40e-3   T/m, largest gradient on each axis
%     max_slew      170     T/m/s, largest slew rate on each axis
%     rf_dead_time  100e-6  s, from a block's start to its RF
%     rf_ringdown   30e-6   s, from an RF's end to its block's end
%     max_b1        20e-6   T, peak B1 of each transmit channel
%     gamma         42.577478518e6  Hz/T, the proton's gyromagnetic ratio / 2pi
%     b0            3       T, main field (only to turn ppm offsets into Hz)
%   The writers (SARVIK_SEQ_WRITE_PULSE, SARVIK_SEQ_WRITE_KT) refuse what
%   this scanner cannot play or the file cannot hold exactly, naming the
%   quantity and the limit; the reader (SARVIK_SEQ_READ) uses gamma and b0.
%
%   Errors (identifier: cause):
%     sarvik:badOption     an unknown, repeated or valueless name
%     sarvik:badInput      a value that is not a real double scalar
%     sarvik:pulseqSystem  a value that is not positive and finite, or
%                          rasters that do not fit each other (the
%                          gradient raster a whole number of RF rasters and
%                          of nanoseconds), the message naming the field
%
%   Example: a 7 T scanner with a slower gradient system
%     S = sarvik_seq_system('b0', 7, 'max_slew', 120, 'max_grad', 30e-3);
%     S.rf_dead_time                               % 1e-4: the default
%
%   See also SARVIK_SEQ_WRITE_PULSE, SARVIK_SEQ_WRITE_KT, SARVIK_SEQ_READ, SARVIK_SEQ_BLIP.
  defaults = sarvik_pulseq('system', []);
  given = seq_options('sarvik_seq_system', varargin, defaults, 0);
  system = sarvik_pulseq('system', given);
end
