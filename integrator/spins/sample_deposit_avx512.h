#ifndef SARVIK_SPINS_SAMPLE_DEPOSIT_AVX512_H
#define SARVIK_SPINS_SAMPLE_DEPOSIT_AVX512_H

// SampleDeposit for AVX-512: eight quantities at once. A group of eight
// spins is one vector of each quantity's row; eight rows are transposed
// into one vector of their eight group sums, in sumOfEight's tree, and that
// vector is deposited into the eight quantities' WindowSums lane by lane.
// A lane whose value is a normal number within its sum's window as it
// stands (after a sum's first value, nearly every one) is added with vector
// integer code, windowDeposit's digits exactly; a first value, a larger
// anchor, a subnormal, an infinity or a NaN goes through windowDeposit on
// its own. The sums stay WindowSums as laid out in memory (32 bytes each),
// so that everything else reads them as it does on the other levels; the
// eight are read once for all the block's groups, their digits gathered
// lane by lane and moved into that layout once, and written back whole
// (a masked store would keep the next read from taking the value straight
// from it), which needs room for sarvik::detail::kSampleSumRoom sums past
// a sample's last.
//
// Included by the AVX-512 kernel source after lane_avx512.h.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sample_deposit.h"

namespace {

static_assert(sizeof(sarvik::WindowSum) == 32 && offsetof(sarvik::WindowSum, anchor) == 24,
              "a sum is three 64-bit digits, then its anchor in the low half of the fourth word");

// Every lane, in the zero-masked forms of the shuffles and shifts: GCC 12
// warns of their plain forms' undefined source.
constexpr __mmask8 kAll = 0xff;

// The eight sums as four vectors (quarter m: sums 2m and 2m + 1, four
// 64-bit words each: three digits, then the anchor and the flags), their
// anchors, and the digits added since the quarters last took them (lane l
// sum l's), which go into the quarters before the sums are written.
struct EightSums {
    __m512i quarter[4];
    __m512i anchor;
    __m512i added[3];
};

template <>
struct SampleDeposit<Avx512Lane> {
    // The fewest quantities of an octet that go eight at a time: below it
    // (a pulse of one channel has three), one at a time measured faster.
    static constexpr int kFewestRows = 4;
    static constexpr bool kEightAtOnce = true;

    static SARVIK_DEPOSIT_INLINE void add(sarvik::WindowSum* sums, const double* values, std::int64_t blockSpins,
                                          std::int64_t count, const WantedQuantities& wanted) {
        for (int q = 0; q < wanted.count; q += 8) {
            const auto rows = static_cast<__mmask8>(wanted.octets[q / 8]);
            if (wanted.inOctet[q / 8] < kFewestRows) {
                // Too few to pay for the transposition: one at a time.
                for (int l = 0; l < 8 && q + l < wanted.count; ++l) {
                    if (((rows >> l) & 1u) != 0) {
                        depositGroups(sums[q + l], values + (q + l) * blockSpins, count);
                    }
                }
                continue;
            }
            auto* words = reinterpret_cast<long long*>(sums + q);
            EightSums eight = load(words);
            for (std::int64_t g = 0; g < count; g += sarvik::kSumGroup) {
                const std::int64_t left = count - g;
                const auto items = static_cast<__mmask8>(left < 8 ? (1u << left) - 1u : 0xffu);
                deposit(eight, sums + q, groupSums(values + q * blockSpins + g, blockSpins, items, rows), rows);
            }
            store(words, eight);
        }
    }

    static SARVIK_DEPOSIT_INLINE EightSums load(const long long* words) {
        EightSums eight;
        for (int m = 0; m < 4; ++m) {
            eight.quarter[m] = _mm512_loadu_si512(words + 8 * m);
        }
        // Each sum's anchor: the low half of its fourth word, sign-extended.
        const __m512i fourth = _mm512_set_epi64(15, 11, 7, 3, 15, 11, 7, 3);
        const __m512i anchorWords =
            _mm512_maskz_shuffle_i64x2(kAll, _mm512_permutex2var_epi64(eight.quarter[0], fourth, eight.quarter[1]),
                                       _mm512_permutex2var_epi64(eight.quarter[2], fourth, eight.quarter[3]), 0x44);
        eight.anchor = _mm512_maskz_srai_epi64(kAll, _mm512_maskz_slli_epi64(kAll, anchorWords, 32), 32);
        for (int j = 0; j < 3; ++j) {
            eight.added[j] = _mm512_setzero_si512();
        }
        return eight;
    }
    static SARVIK_DEPOSIT_INLINE void store(long long* words, EightSums& eight) {
        for (int m = 0; m < 4; ++m) {
            eight.quarter[m] = addQuarter(eight.quarter[m], m, eight.added[0], eight.added[1], eight.added[2]);
        }
        _mm512_storeu_si512(words, eight.quarter[0]);
        _mm512_storeu_si512(words + 8, eight.quarter[1]);
        _mm512_storeu_si512(words + 16, eight.quarter[2]);
        _mm512_storeu_si512(words + 24, eight.quarter[3]);
    }

    // Row l of eight, its items only (the rest +0), or +0 for a row not in
    // `rows` (which reads the first row instead: every row read lies in the
    // block's terms).
    static SARVIK_DEPOSIT_INLINE __m512d rowOf(const double* first, std::int64_t stride, __mmask8 items,
                                               unsigned rows, int l) {
        const unsigned present = (rows >> l) & 1u;
        return _mm512_maskz_mov_pd(static_cast<__mmask8>(items & (0u - present)),
                                   _mm512_loadu_pd(present != 0 ? first + l * stride : first));
    }

    // Lane l: sumOfEight of row l's items. Pairs first (unpack), then pairs
    // of pairs (128-bit blocks), then the halves (a permute of two vectors).
    // Written out: GCC keeps a loop over an array of vectors in memory.
    static SARVIK_DEPOSIT_INLINE __m512d pairsOf(__m512d a, __m512d b) {
        return _mm512_add_pd(_mm512_maskz_unpacklo_pd(kAll, a, b), _mm512_maskz_unpackhi_pd(kAll, a, b));
    }
    static SARVIK_DEPOSIT_INLINE __m512d quadsOf(__m512d a, __m512d b) {
        return _mm512_add_pd(_mm512_maskz_shuffle_f64x2(kAll, a, b, 0x88), _mm512_maskz_shuffle_f64x2(kAll, a, b, 0xdd));
    }
    static SARVIK_DEPOSIT_INLINE __m512d groupSums(const double* first, std::int64_t stride, __mmask8 items,
                                                   __mmask8 rowMask) {
        const unsigned rows = rowMask;
        const __m512d p01 = pairsOf(rowOf(first, stride, items, rows, 0), rowOf(first, stride, items, rows, 1));
        const __m512d p23 = pairsOf(rowOf(first, stride, items, rows, 2), rowOf(first, stride, items, rows, 3));
        const __m512d p45 = pairsOf(rowOf(first, stride, items, rows, 4), rowOf(first, stride, items, rows, 5));
        const __m512d p67 = pairsOf(rowOf(first, stride, items, rows, 6), rowOf(first, stride, items, rows, 7));
        const __m512d low = quadsOf(p01, p23);
        const __m512d high = quadsOf(p45, p67);
        return _mm512_add_pd(_mm512_permutex2var_pd(low, _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0), high),
                             _mm512_permutex2var_pd(low, _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2), high));
    }

    // Sums 2m and 2m + 1 take lanes 2m and 2m + 1 of the digits d0, d1, d2
    // (to words 0-2 and 4-6; the anchor words take zero).
    static SARVIK_DEPOSIT_INLINE __m512i addQuarter(__m512i quarter, int m, __m512i d0, __m512i d1, __m512i d2) {
        const __m512i low =
            _mm512_permutex2var_epi64(d0, _mm512_set_epi64(0, 0, 8 + 2 * m + 1, 2 * m + 1, 0, 0, 8 + 2 * m, 2 * m), d1);
        const __m512i digits =
            _mm512_maskz_permutex2var_epi64(0x77, low, _mm512_set_epi64(0, 8 + 2 * m + 1, 5, 4, 0, 8 + 2 * m, 1, 0), d2);
        return _mm512_add_epi64(quarter, digits);
    }

    // Lane l of x into sum l, for the lanes in `lanes`: `eight` holds the
    // sums, which lie at s.
    static SARVIK_DEPOSIT_INLINE void deposit(EightSums& eight, sarvik::WindowSum* s, __m512d x, __mmask8 lanes) {
        const __m512i bits = _mm512_castpd_si512(x);
        const __mmask8 nonzero = _mm512_mask_test_epi64_mask(lanes, bits, _mm512_set1_epi64(0x7fffffffffffffff));
        if (nonzero == 0) {
            return;
        }
        const __m512i anchor = eight.anchor;
        const __m512i biased = _mm512_and_si512(_mm512_maskz_srli_epi64(kAll, bits, 52), _mm512_set1_epi64(0x7ff));
        const __mmask8 normal = _mm512_mask_cmpneq_epi64_mask(nonzero, biased, _mm512_setzero_si512()) &
                                _mm512_cmpneq_epi64_mask(biased, _mm512_set1_epi64(0x7ff));
        // The value's anchor: the multiple of 32 at or above e = biased - 1022.
        const __m512i own = _mm512_sub_epi64(
            _mm512_maskz_slli_epi64(
                kAll, _mm512_maskz_srli_epi64(kAll, _mm512_add_epi64(biased, _mm512_set1_epi64(2048 - 1022 + 31)), 5),
                5),
            _mm512_set1_epi64(2048));
        const __mmask8 fits = _mm512_mask_cmple_epi64_mask(normal, own, anchor);
        if (fits != 0) {
            // |x| = m * 2^(biased - 1075) in units of 2^(anchor - 96): m shifted
            // by shift = biased - 1075 - (anchor - 96) <= 43, as hi:lo. A shift
            // count of 64 or more (a negative one included) gives zero, so lo
            // takes whichever direction is in range, and hi is zero for
            // shift <= 0.
            const __m512i mantissa = _mm512_or_si512(
                _mm512_and_si512(bits, _mm512_set1_epi64((std::int64_t{1} << 52) - 1)),
                _mm512_set1_epi64(std::int64_t{1} << 52));
            const __m512i shift = _mm512_sub_epi64(_mm512_sub_epi64(biased, anchor), _mm512_set1_epi64(1075 - 96));
            const __m512i lo =
                _mm512_or_si512(_mm512_maskz_sllv_epi64(kAll, mantissa, shift),
                                _mm512_maskz_srlv_epi64(kAll, mantissa, _mm512_sub_epi64(_mm512_setzero_si512(), shift)));
            const __m512i hi = _mm512_maskz_srlv_epi64(kAll, mantissa, _mm512_sub_epi64(_mm512_set1_epi64(64), shift));
            // The sign, without a branch: (d ^ flip) - flip; zero in the lanes
            // that do not fit.
            const __m512i flip = _mm512_maskz_srai_epi64(kAll, bits, 63);
            const __m512i d0 = _mm512_maskz_sub_epi64(
                fits, _mm512_xor_si512(_mm512_and_si512(lo, _mm512_set1_epi64(0xffffffff)), flip), flip);
            const __m512i d1 =
                _mm512_maskz_sub_epi64(fits, _mm512_xor_si512(_mm512_maskz_srli_epi64(kAll, lo, 32), flip), flip);
            const __m512i d2 = _mm512_maskz_sub_epi64(fits, _mm512_xor_si512(hi, flip), flip);
            eight.added[0] = _mm512_add_epi64(eight.added[0], d0);
            eight.added[1] = _mm512_add_epi64(eight.added[1], d1);
            eight.added[2] = _mm512_add_epi64(eight.added[2], d2);
        }
        const unsigned rest = static_cast<unsigned>(nonzero) & ~static_cast<unsigned>(fits) & 0xffu;
        if (rest != 0) {
            auto* words = reinterpret_cast<long long*>(s);
            store(words, eight);
            alignas(64) double lane[8];
            _mm512_store_pd(lane, x);
            for (int l = 0; l < 8; ++l) {
                if (((rest >> l) & 1u) != 0) {
                    windowDeposit(s[l], lane[l]);
                }
            }
            eight = load(words);
        }
    }
};

}  // namespace

#endif
