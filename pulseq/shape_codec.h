#ifndef SARVIK_PULSEQ_SHAPE_CODEC_H
#define SARVIK_PULSEQ_SHAPE_CODEC_H

// The [SHAPES] encoding: a shape whose stored length equals num_samples is
// the samples themselves; otherwise the stored values are the samples'
// first differences, a run of n >= 2 equal differences written "d d n-2",
// and the samples their running sum.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sarvik::pulseq::detail {

// The largest shape read or written (2^24 samples: 16 s on a 1 us raster);
// it bounds the memory a damaged count can ask for.
inline constexpr std::size_t kMaxShapeSamples = std::size_t{1} << 24;

// The samples, or an error message (a run count that is not a whole
// non-negative number, a length that differs from numSamples).
struct Decoded {
    std::vector<double> samples;
    std::string error;
};
Decoded decompressShape(const std::vector<double>& stored, std::size_t numSamples);

// What the writer stores for samples: pypulseq's scheme (differences
// quantised to 1e-7, each running sum within 5e-8 of its sample), used where
// it is shorter than the samples; otherwise the samples themselves.
// (Shapes of up to 4 samples are stored as they are.)
std::vector<double> compressShape(const std::vector<double>& samples);

}  // namespace sarvik::pulseq::detail

#endif
