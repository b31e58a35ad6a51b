// sarvik_spins's gateway with its entry named sarvikSpinsMexFunction (see
// renamed_entries.h); spins_call.cpp is linked as it is.
#define mexFunction sarvikSpinsMexFunction
#include "spins_gateway.cpp"
