function [delay, duration] = sarvik_seq_timing(active, system)
%SARVIK_SEQ_TIMING  Where a Pulseq RF block's RF starts, and how long a block lasts.
%   [DELAY, DURATION] = SARVIK_SEQ_TIMING(ACTIVE) gives, for the default
%   scanner, DELAY: the time from an RF block's start to its RF (and the
%   gradient beside it), the RF dead time rounded up to the gradient
%   raster; and DURATION: the length of a block whose RF or gradients last
%   ACTIVE seconds from its start, the RF ring-down added and rounded up to
%   the block raster. The writers (SARVIK_SEQ_WRITE_PULSE,
%   SARVIK_SEQ_WRITE_KT) lay out their blocks this way, so a design that
%   puts these gaps into its simulated timeline designs what the file plays.
%   [DELAY, DURATION] = SARVIK_SEQ_TIMING(ACTIVE, SYSTEM) for the scanner
%   SYSTEM (SARVIK_SEQ_SYSTEM).
%
%   Errors (identifier: cause):
%     sarvik:badInput      ACTIVE not a finite real double scalar of 0 s or
%                          more, or SYSTEM not a scanner description
%     sarvik:pulseqSystem  a SYSTEM whose values sarvik_seq_system refuses
%
%   Example: the gaps around a 200 us sub-pulse on the default scanner
%     [delay, duration] = sarvik_seq_timing(sarvik_seq_timing(0) + 200e-6);
%     % delay = 1e-4 s of dead time; duration = 3.3e-4 s with the ring-down
%
%   See also SARVIK_SEQ_BLIP, SARVIK_SEQ_WRITE_KT, SARVIK_SEQ_SYSTEM.
  if nargin < 1
    error('sarvik:nargs', 'sarvik_seq_timing needs ACTIVE, the time in s a block''s RF or gradients last from its start.');
  end
  if nargin < 2
    system = [];
  end
  [delay, duration] = sarvik_pulseq('timing', active, system);
end
