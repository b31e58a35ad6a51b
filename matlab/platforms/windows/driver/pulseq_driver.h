#ifndef SARVIK_PULSEQ_DRIVER_H
#define SARVIK_PULSEQ_DRIVER_H

#include "entry_call.h"

// Calls sarvik_pulseq's entry the way the sarvik_seq_*.m functions do: the
// scanner description, a kT-points design and a pulse under a gradient
// written (each text as its length and a 64-bit FNV-1a digest) and read back
// (every sample's bits), a blip, the block timing, and a few refused calls,
// printing one line each. Adds to passed/failed.
void drivePulseq(MexEntry entry, int& passed, int& failed);

#endif
