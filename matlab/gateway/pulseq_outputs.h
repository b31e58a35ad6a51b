#ifndef SARVIK_GATEWAY_PULSEQ_OUTPUTS_H
#define SARVIK_GATEWAY_PULSEQ_OUTPUTS_H

// What sarvik_pulseq returns, made from the Pulseq library's results as the
// host's arrays: column-major matrices, 1-based positions, the field names
// of Python's sarvik.pulseq (docs/pulseq.md).

#include <string_view>

#include "mex.h"
#include "sarvik/pulseq/sampler.h"
#include "sarvik/pulseq/sequence.h"

namespace sarvik::pulseq_gateway {

// b1x, b1y (N x C), gradient (N x 3), tp, dt, channels, start, blocks and
// rf_blocks (1-based positions, rows), weights (R x C complex).
mxArray* waveformsStruct(const pulseq::Waveforms& waveforms);

// version [major minor revision], definitions (n x 2 cell of key and
// text), blocks (a struct of columns: id, duration in s, rf, gx, gy, gz, adc,
// ext, shim), skipped (1 x n cell of names), duration (s), excitations.
mxArray* sequenceStruct(const pulseq::Sequence& sequence);

// present, type, hash, signed_end (bytes 1..signed_end are signed, as
// pypulseq signs them), line.
mxArray* signatureStruct(const pulseq::Signature& signature);

// A 1 x n uint8 row of the text's bytes (a file to write).
mxArray* bytesRow(std::string_view text);

}  // namespace sarvik::pulseq_gateway

#endif
