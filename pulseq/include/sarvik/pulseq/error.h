#ifndef SARVIK_PULSEQ_ERROR_H
#define SARVIK_PULSEQ_ERROR_H

#include <cstddef>
#include <string>
#include <string_view>

// How the library reports what it refuses: no exception leaves any function
// of sarvik::pulseq (each catches its own, std::bad_alloc included). A call
// returns a Result: ok, or an Error whose message names the quantity or the
// line at fault; on an error the value is empty (never half a sequence).

namespace sarvik::pulseq {

struct Error {
    // 1-based line of the file the error is about; 0 when it is about no
    // line (a writer's argument, a sampler's request, the file as a whole).
    std::size_t line = 0;
    // What is wrong, without the file's name or the line (see formatError).
    std::string message;
};

// "<source>, line <n>: <message>" ("<source>: <message>" for line 0;
// "line <n>: <message>" / "<message>" when source is empty). The front ends
// pass the file's path and raise this text.
std::string formatError(const Error& error, std::string_view source = {});

template <class T>
struct Result {
    bool ok = false;
    T value{};     // meaningful only when ok
    Error error;   // meaningful only when !ok
};

}  // namespace sarvik::pulseq

#endif
