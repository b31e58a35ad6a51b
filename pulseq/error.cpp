/*
 * Builds the message from the parts that are present, adding each separator only when text already
 * stands before it.
 */
#include "sarvik/pulseq/error.h"

namespace sarvik::pulseq {

std::string formatError(const Error& error, std::string_view source) {
    std::string out(source);
    if (error.line != 0) {
        out += out.empty() ? "line " : ", line ";
        out += std::to_string(error.line);
    }
    if (!out.empty()) {
        out += ": ";
    }
    out += error.message;
    return out;
}

}  // namespace sarvik::pulseq
