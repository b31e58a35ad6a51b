#ifndef SARVIK_ENTRY_CALL_H
#define SARVIK_ENTRY_CALL_H

#include <string>
#include <vector>

#include "mex.h"

using MexEntry = void (*)(int, mxArray*[], int, const mxArray*[]);

// One call of a module's entry with nlhs outputs (at most three): what it set,
// or the error it raised. A MATLAB error gives its identifier and text;
// anything else the module let escape gives a message starting
// "unexpected", which no driver counts as a pass. printed is what the call
// wrote through mexPrintf.
struct EntryCall {
    std::string identifier;
    std::string message;  // empty when the call returned
    std::string printed;
    mxArray* outputs[3] = {nullptr, nullptr, nullptr};
};

EntryCall callEntry(MexEntry entry, int nlhs, std::vector<mxArray*> inputs);

#endif
