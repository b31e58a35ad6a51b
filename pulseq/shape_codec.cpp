/*
 * Turns a shape's stored values into samples, and samples into stored values. Both directions rest
 * on one rule: stored values as many as the samples are the samples themselves, and any other
 * number is packed differences, so the packer must not give back a packed form of the full length.
 * Reading makes two passes, one that checks and counts and one that builds, and the second relies
 * on the checks of the first.
 */
#include "shape_codec.h"

#include <cmath>

namespace sarvik::pulseq::detail {

Decoded decompressShape(const std::vector<double>& stored, std::size_t numSamples) {
    Decoded out;
    if (numSamples > kMaxShapeSamples) {
        out.error = "num_samples " + std::to_string(numSamples) + " is beyond the " +
                    std::to_string(kMaxShapeSamples) + " samples a shape may have";
        return out;
    }
    if (stored.size() == numSamples) {
        out.samples = stored;
        return out;
    }
    // First the length, so that a damaged count allocates nothing.
    std::size_t total = 0;
    for (std::size_t i = 0; i < stored.size();) {
        if (i + 1 < stored.size() && stored[i] == stored[i + 1]) {
            if (i + 2 >= stored.size()) {
                out.error = "the shape ends inside a run (value " + std::to_string(i + 1) +
                            " of the stored values repeats with no count after it)";
                return out;
            }
            const double count = stored[i + 2];
            // Written as !(count >= 0) so that NaN is refused too; the upper bound keeps the cast
            // to size_t and the sum in range.
            if (!(count >= 0) || count != std::floor(count) || count > static_cast<double>(kMaxShapeSamples)) {
                out.error = "run count " + std::to_string(count) + " (stored value " + std::to_string(i + 3) +
                            ") is not a whole number from 0 to " + std::to_string(kMaxShapeSamples);
                return out;
            }
            // The two equal values are samples as well: 0 0 7 stands for 9 samples.
            total += static_cast<std::size_t>(count) + 2;
            i += 3;
        } else {
            total += 1;
            i += 1;
        }
        // Stopping at the first excess keeps total from overflowing, however long the input is.
        if (total > numSamples) {
            break;
        }
    }
    if (total != numSamples) {
        out.error = "the stored values decompress to " + std::string(total > numSamples ? "more than " : "") +
                    std::to_string(total) + " samples, not num_samples " + std::to_string(numSamples);
        return out;
    }
    out.samples.reserve(numSamples);
    double sum = 0;
    for (std::size_t i = 0; i < stored.size();) {
        if (i + 1 < stored.size() && stored[i] == stored[i + 1]) {
            // stored[i + 2] exists and is a whole number in range: the first pass got to the end
            // of stored with each run checked, or the function has returned.
            const std::size_t run = static_cast<std::size_t>(stored[i + 2]) + 2;
            for (std::size_t k = 0; k < run; ++k) {
                sum += stored[i];
                out.samples.push_back(sum);
            }
            i += 3;
        } else {
            sum += stored[i];
            out.samples.push_back(sum);
            i += 1;
        }
    }
    return out;
}

std::vector<double> compressShape(const std::vector<double>& samples) {
    const std::size_t n = samples.size();
    if (n <= 4) {
        return samples;
    }
    // Each sample as a whole number of quanta, stored as differences: their
    // running sum is that whole number exactly, within half a quantum of the
    // sample.
    constexpr double kQuantum = 1e-7;
    std::vector<double> steps(n);
    double previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double quanta = std::round(samples[i] / kQuantum);
        steps[i] = quanta - previous;
        previous = quanta;
    }
    std::vector<double> packed;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        // Compares whole numbers, not differences of doubles, so an even ramp packs into one run:
        // 0.1, 0.2, 0.3, 0.4, 0.5 gives five steps of 1000000, written 0.1 0.1 3.
        while (j < n && steps[j] == steps[i]) {
            ++j;
        }
        const double value = steps[i] * kQuantum;
        packed.push_back(value);
        if (j - i > 1) {
            packed.push_back(value);
            packed.push_back(static_cast<double>(j - i - 2));
        }
        if (packed.size() >= n) {
            return samples;  // no shorter than the samples themselves
        }
        i = j;
    }
    return packed;
}

}  // namespace sarvik::pulseq::detail
