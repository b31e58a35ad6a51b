// sarvik's gateway with its entry named sarvikMexFunction (see renamed_entries.h).
#define mexFunction sarvikMexFunction
#include "mex_gateway.cpp"
