%SARVIK_PULSEQ  The compiled Pulseq reader and writer behind the sarvik_seq_* functions.
%   Call the functions instead: SARVIK_SEQ_READ reads a Pulseq file as
%   sarvik_spins's inputs, SARVIK_SEQ_WRITE_PULSE and SARVIK_SEQ_WRITE_KT
%   write designs, SARVIK_SEQ_SYSTEM describes the scanner, SARVIK_SEQ_BLIP
%   and SARVIK_SEQ_TIMING give the file's gradient blips and block timing.
%   They read and write files and check MD5 signatures with the platform's
%   own MD5; this module holds the one Pulseq library (the same as Python's
%   sarvik.pulseq), called with a command first:
%     S = sarvik_pulseq('system', S_OR_EMPTY)
%     [W, INFO, SIGNATURE] = sarvik_pulseq('read', BYTES, SOURCE, KIND, A, B, DT, SYSTEM)
%     TEXT = sarvik_pulseq('write_pulse', B1X, B1Y, DT, GRADIENT, SYSTEM)
%     TEXT = sarvik_pulseq('write_kt', AMPLITUDES, SHAPE, DT, BLIPS, GRADIENTS, BLIP_DURATION, SYSTEM)
%     T = sarvik_pulseq('blip', AREA, DURATION, SYSTEM)
%     [DELAY, DURATION] = sarvik_pulseq('timing', ACTIVE, SYSTEM)
%     TEXT = sarvik_pulseq('signature', MD5_HEX)
%   BYTES, SOURCE and TEXT are uint8 rows (a file's bytes, its name in
%   UTF-8); the writers' TEXT ends before the signature.
%
%   Errors: those of the functions above (sarvik:pulseqRead,
%   sarvik:pulseqSelect, sarvik:pulseqWrite, sarvik:pulseqSystem,
%   sarvik:badInput, sarvik:nargs, sarvik:tooLarge).
%
%   See also SARVIK_SEQ_READ, SARVIK_SEQ_WRITE_PULSE, SARVIK_SEQ_WRITE_KT, SARVIK_SEQ_SYSTEM.

% This file holds the help text only: the compiled module beside it
% (sarvik_pulseq.mexw64, .mexa64, .mexmaca64, .mexmaci64 or Octave's .mex)
% takes precedence over it when sarvik_pulseq is called.
error('sarvik:notBuilt', 'The sarvik_pulseq module is not built for this platform: run build_sarvik first.');
