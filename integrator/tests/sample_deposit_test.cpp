// The AVX-512 deposit of a sample's sums (eight quantities at once, its
// vector path and its fallback) against the deposit one group and one
// quantity at a time, state for state: digits, anchors and flags.
#include "../spins/lane_scalar.h"  // first: the core's floating-point rules for all that follows
#include "../spins/sample_deposit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sarvik/simd_level.h"

#if SARVIK_HAS_X86_KERNELS
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#include "../spins/lane_avx512.h"
#include "../spins/sample_deposit_avx512.h"

namespace {
void depositEightAtOnce(sarvik::WindowSum* sums, const double* values, std::int64_t blockSpins, std::int64_t count,
                        const WantedQuantities& wanted) {
    SampleDeposit<Avx512Lane>::add(sums, values, blockSpins, count, wanted);
}
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

namespace {

using sarvik::WindowSum;

bool sameState(const WindowSum& a, const WindowSum& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A term as the reverse pass makes them, or one that takes the deposit off
// its vector path: magnitudes over a wide range (so that a later value
// raises a sum's anchor), zeros of both signs, subnormals, infinities and
// NaN.
double termOf(std::mt19937_64& random, bool special) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-80, 80);
    if (!special) {
        return std::ldexp(unit(random), exponent(random));
    }
    switch (std::uniform_int_distribution<int>(0, 6)(random)) {
        case 0:
            return 0.0;
        case 1:
            return -0.0;
        case 2:
            return std::ldexp(unit(random), -1060);  // subnormal
        case 3:
            return std::numeric_limits<double>::infinity();
        case 4:
            return -std::numeric_limits<double>::infinity();
        case 5:
            return std::numeric_limits<double>::quiet_NaN();
        default:
            return std::ldexp(unit(random), 900);
    }
}

struct DepositCase {
    int quantities;
    std::int64_t blockSpins;
    std::int64_t count;  // the block's spins; a partial last group when not a multiple of eight
    double specialShare;
    unsigned unwanted;  // quantities q with bit q % 32 set are not asked for
};

TEST(SampleDeposit, EightQuantitiesAtOnceGiveTheStatesOfOneAtATime) {
    if (!sarvik::simdLevelAvailable(sarvik::SimdLevel::Avx512)) {
        GTEST_SKIP() << "this machine has no AVX-512";
    }
    const DepositCase cases[] = {
        {3, 16, 16, 0.0, 0u},       // one channel, one gradient axis
        {17, 16, 16, 0.02, 0u},     // eight channels: two whole octets and one quantity
        {17, 32, 27, 0.02, 0x5u},   // a partial group, the first and third quantities not asked for
        {8, 16, 9, 0.1, 0x80u},     // one octet, its last quantity not asked for
        {1, 16, 5, 0.05, 0u},       // one quantity, a group of five
        {20, 16, 16, 0.3, 0x300u},  // many values off the vector path
        {131, 16, 16, 0.01, 0u},    // the most channels and axes
    };
    std::mt19937_64 random(20261214);
    for (const DepositCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quantities << " quantities, " << c.count << " spins");
        WantedQuantities wanted;
        wanted.count = c.quantities;
        for (int q = 0; q < c.quantities; ++q) {
            wanted.set(q, ((c.unwanted >> (q % 32)) & 1u) == 0);
        }
        const int samples = 40;
        // Room past the last sample's sums, holding values of its own that
        // must come back untouched.
        std::vector<WindowSum> wide(static_cast<std::size_t>(samples * c.quantities + sarvik::detail::kSampleSumRoom));
        for (int j = 0; j < sarvik::detail::kSampleSumRoom; ++j) {
            windowSumAdd(wide[wide.size() - 1 - static_cast<std::size_t>(j)], 1.0 + j);
        }
        std::vector<WindowSum> narrow = wide;
        std::vector<double> values(static_cast<std::size_t>(c.quantities * c.blockSpins));
        std::bernoulli_distribution special(c.specialShare);
        // Every sample's sums take several blocks of terms, as a thread's do.
        for (int block = 0; block < 6; ++block) {
            for (int i = 0; i < samples; ++i) {
                for (double& v : values) {
                    v = termOf(random, special(random));
                }
                WindowSum* sums = wide.data() + i * c.quantities;
                depositEightAtOnce(sums, values.data(), c.blockSpins, c.count, wanted);
                SampleDeposit<ScalarLane>::add(narrow.data() + i * c.quantities, values.data(), c.blockSpins,
                                               c.count, wanted);
            }
        }
        for (std::size_t j = 0; j < wide.size(); ++j) {
            ASSERT_TRUE(sameState(wide[j], narrow[j])) << "sum " << j;
        }
    }
}

}  // namespace
#endif
