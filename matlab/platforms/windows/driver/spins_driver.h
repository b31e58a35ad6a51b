#ifndef SARVIK_SPINS_DRIVER_H
#define SARVIK_SPINS_DRIVER_H

#include <string>

#include "entry_call.h"

// Calls sarvik_spins's entry on every batch reference case (alternating 1
// and 2 threads) and on a few malformed calls, printing one line each: the
// output's size and every value's bits, or the error's identifier and text.
// Adds to passed/failed.
void driveSpins(MexEntry entry, const std::string& casesFile, int& passed, int& failed);

#endif
