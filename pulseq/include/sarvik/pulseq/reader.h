#ifndef SARVIK_PULSEQ_READER_H
#define SARVIK_PULSEQ_READER_H

#include <string_view>

#include "sarvik/pulseq/error.h"
#include "sarvik/pulseq/sequence.h"

namespace sarvik::pulseq {

// Reads a Pulseq 1.4.x or 1.5.x file from its whole text. Sections:
// [VERSION], [DEFINITIONS], [BLOCKS], [RF], [GRADIENTS], [TRAP], [ADC],
// [EXTENSIONS] with "extension NAME id" tables (RF_SHIMS read; LABELSET,
// LABELINC, TRIGGERS, DELAYS and any other passed over and listed in
// Sequence::skipped), [SHAPES] (compressed or not) and [SIGNATURE] (its
// Type and Hash, and which bytes it signs: the hash is not checked here).
//
// Refused, with the 1-based line: a missing [VERSION] or [BLOCKS], a version
// outside 1.4-1.5, a missing raster definition, a line with too few or
// malformed numbers, a duplicate id, an id that refers to nothing (a block's
// event, an event's shape, an extension's entry or table), a shape whose
// decompressed length differs from num_samples, a time shape that does not
// increase, an RF_SHIMS entry whose channel count differs from its values or
// from the other entries', a required extension this reader does not know.
Result<Sequence> readSequence(std::string_view text);

}  // namespace sarvik::pulseq

#endif
