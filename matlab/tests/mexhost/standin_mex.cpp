// The stand-in MEX library: errors are C++ exceptions that unwind through the
// module back to the caller, as a MEX error ends the call in MATLAB; printed
// text is captured for the tests.
#include <cstdarg>
#include <cstdio>

#include "standin_host.h"

namespace standin {
namespace {

std::string& printed() {
    static std::string text;
    return text;
}

}  // namespace

std::string takePrinted() {
    std::string text;
    text.swap(printed());
    return text;
}

}  // namespace standin

extern "C" {

void mexErrMsgTxt(const char* errormsg) { throw standin::MexError(errormsg); }

void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...) {
    va_list args;
    va_start(args, errormsg);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, errormsg, args);
    va_end(args);
    throw standin::MexError(buffer, errorid);
}

int mexPrintf(const char* message, ...) {
    va_list args;
    va_start(args, message);
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, message, args);
    va_end(args);
    standin::printed() += buffer;
    return length;
}

}  // extern "C"
