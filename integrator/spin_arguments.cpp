/*
 * Checks the counts and shapes of a spin calculation's arguments and derives the spin count,
 * thread count and output size. The functions share no state: a failed check returns false with
 * one sentence in error.text, cut to the buffer's size, and a passed one leaves error untouched.
 * The caller sets the error's kind, as Assembly::run does, and settles the spin count before
 * asking for the output size.
 */
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/spin_arguments.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace sarvik {

namespace {
const char* plural(long long count) { return count == 1 ? "" : "s"; }
}  // namespace

// A source with one spin fits any count; the first with more fixes it, and later ones must give 1
// or the same. Counts 1, 5, 1, 5 resolve to 5, while 5 then 3 fails with spins already set to 5.
// No sources at all give 1.
bool resolveSpinCount(const SpinCountSource* sources, std::size_t sourceCount, std::int64_t& spins,
                      ArgumentError& error) {
    spins = 1;
    const SpinCountSource* first = nullptr;  // the first source with more than one spin
    for (std::size_t i = 0; i < sourceCount; ++i) {
        const SpinCountSource& s = sources[i];
        if (s.count < 1) {
            std::snprintf(error.text, sizeof error.text, "%s must give at least one spin, it has none.", s.name);
            return false;
        }
        if (s.count == 1) {
            continue;
        }
        if (first == nullptr) {
            first = &s;
            spins = s.count;
        } else if (s.count != spins) {
            std::snprintf(error.text, sizeof error.text,
                          "%s has %lld spins but %s has %lld: give one value or one per spin.", first->name,
                          static_cast<long long>(first->count), s.name, static_cast<long long>(s.count));
            return false;
        }
    }
    return true;
}

bool checkThreadCount(double value, const char* name, int& threads, ArgumentError& error) {
    // The negated range test also refuses NaN, for which every comparison is false, and it keeps
    // the cast below within int's range.
    if (!(value >= 1.0 && value <= kMaxThreads) || std::floor(value) != value) {
        std::snprintf(error.text, sizeof error.text, "%s must be a whole number from 1 to %d.", name, kMaxThreads);
        return false;
    }
    threads = static_cast<int>(value);
    return true;
}

bool checkGradientShape(std::int64_t samples, std::int64_t gradientRows, std::int64_t gradientColumns,
                        std::int64_t positionColumns, const char* gradient, const char* position,
                        ArgumentError& error) {
    if (gradientRows != samples) {
        std::snprintf(error.text, sizeof error.text, "%s must have one row per sample (%lld), it has %lld.", gradient,
                      static_cast<long long>(samples), static_cast<long long>(gradientRows));
        return false;
    }
    if (gradientColumns < 1 || gradientColumns > 3) {
        std::snprintf(error.text, sizeof error.text,
                      "%s must have 1, 2 or 3 columns (one per coordinate), it has %lld.", gradient,
                      static_cast<long long>(gradientColumns));
        return false;
    }
    if (positionColumns != gradientColumns) {
        const auto p = static_cast<long long>(positionColumns);
        const auto g = static_cast<long long>(gradientColumns);
        std::snprintf(error.text, sizeof error.text,
                      "%s has %lld column%s but %s has %lld: give one coordinate per %s column.", position, p,
                      plural(p), gradient, g, gradient);
        return false;
    }
    return true;
}

int defaultThreadCount() {
    // The library returns 0 when it cannot tell the number of threads.
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware < 1) {
        return 1;
    }
    return hardware > static_cast<unsigned>(kMaxThreads) ? kMaxThreads : static_cast<int>(hardware);
}

bool outputElementCount(std::int64_t samples, std::int64_t spins, bool timeResolved, std::uint64_t maxElements,
                        std::uint64_t& elements, ArgumentError& error) {
    // Negative counts become 0 here, since converting them directly would wrap to huge unsigned
    // values.
    const std::uint64_t k = spins > 0 ? static_cast<std::uint64_t>(spins) : 0;
    const std::uint64_t n = timeResolved ? (samples > 0 ? static_cast<std::uint64_t>(samples) : 0) : 1;
    // With a limit of 100 and k = 5, limit / k is 20: n = 6 passes (18, for 90 elements) and n = 7
    // fails (21, for 105). Testing k == 0 first also avoids a division by zero.
    const std::uint64_t limit = maxElements;
    // n * 3 * k <= limit, tested without overflow.
    const bool fits = k == 0 || n == 0 || (n <= limit / 3 && n * 3 <= limit / k);
    if (!fits) {
        std::snprintf(error.text, sizeof error.text,
                      "The output of %llu sample%s x 3 x %llu spin%s is too large to allocate.",
                      static_cast<unsigned long long>(n), n == 1 ? "" : "s", static_cast<unsigned long long>(k),
                      k == 1 ? "" : "s");
        return false;
    }
    elements = n * 3 * k;
    return true;
}

}  // namespace sarvik
