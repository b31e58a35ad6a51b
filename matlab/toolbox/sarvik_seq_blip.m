function trapezoids = sarvik_seq_blip(area, varargin)
%SARVIK_SEQ_BLIP  The gradient trapezoids a Pulseq file plays for a blip of given area.
%   T = SARVIK_SEQ_BLIP(AREA) returns the shortest trapezoids that give the
%   x, y and z gradient areas AREA (1-by-3 real double, rad/m) within the
%   scanner's max_grad and max_slew: one timing for the three axes, rise
%   equal to fall, every time a whole number of gradient rasters. T is a
%   1-by-3 struct array (x, y, z) with the fields amplitude (rad/s/m) and
%   rise, flat and fall (s); flat may be 0 (a triangle). These are the
%   trapezoids SARVIK_SEQ_WRITE_KT writes for that blip.
%   T = SARVIK_SEQ_BLIP(AREA, Name, Value, ...) with options (names in any
%   case):
%     'Duration'  s: the trapezoids of this total length (a whole number of
%                 gradient rasters) instead of the shortest; refused if none
%                 of that length fits the limits
%     'System'    the scanner (SARVIK_SEQ_SYSTEM); default: its defaults
%
%   A design that fixes its blips' timing up front (e.g. the blip length the
%   largest area it allows needs) takes them from here, so that the file
%   plays exactly what was designed.
%
%   Errors (identifier: cause):
%     sarvik:pulseqWrite   no trapezoid of that area (and duration) fits
%                          the limits, the message naming the limit
%     sarvik:badInput, sarvik:badOption  arguments of the wrong class or
%                          shape, unknown option names
%
%   Example: a 40 rad/m blip on x, and its length
%     T = sarvik_seq_blip([40 0 0]);
%     length = T(1).rise + T(1).flat + T(1).fall;          % s
%     area = T(1).amplitude * (T(1).flat + T(1).rise);     % 40 rad/m again
%
%   See also SARVIK_SEQ_WRITE_KT, SARVIK_SEQ_TIMING, SARVIK_SEQ_SYSTEM.
  if nargin < 1
    error('sarvik:nargs', 'sarvik_seq_blip needs AREA, the blip''s x, y and z gradient areas in rad/m.');
  end
  options = seq_options('sarvik_seq_blip', varargin, struct('Duration', [], 'System', []), 1);
  trapezoids = sarvik_pulseq('blip', area, options.Duration, options.System);
end
