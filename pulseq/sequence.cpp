/*
 * Adds up the blocks' durations in seconds; a sequence without blocks lasts 0.
 */
#include "sarvik/pulseq/sequence.h"

namespace sarvik::pulseq {

double Sequence::totalDuration() const {
    double total = 0;
    for (const Block& block : blocks) {
        total += block.duration;
    }
    return total;
}

}  // namespace sarvik::pulseq
