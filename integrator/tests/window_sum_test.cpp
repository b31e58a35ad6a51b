// The order-independent sum against the reference model's table: the same
// bits whatever order the values go in and however they are split into
// partial sums and merged, and the groups of eight of the sums over spins.
// Its rounding against exact rational arithmetic on a table of states, and
// its rounding and merging against the bit-by-bit ones they replaced, on
// random states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "oracle_cases.h"
#include "sarvik/window_sum.h"

namespace {

using sarvik::WindowSum;

struct SumCase {
    std::string name;
    double window = 0.0;        // the model's window_sum
    double reproducible = 0.0;  // the model's reproducible_sum
    std::vector<double> values;
};

std::vector<SumCase> loadSumCases() {
    std::ifstream in(SARVIK_WINDOW_SUM_CASES_FILE);
    if (!in) {
        throw std::runtime_error("cannot open " SARVIK_WINDOW_SUM_CASES_FILE);
    }
    std::vector<SumCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string keyword, window, reproducible, hex;
        std::size_t count = 0;
        SumCase c;
        if (!(words >> keyword >> c.name >> window >> reproducible >> count) || keyword != "sum") {
            throw std::runtime_error("malformed sum case: " + line);
        }
        c.window = fromHexBits(window);
        c.reproducible = fromHexBits(reproducible);
        while (words >> hex) {
            c.values.push_back(fromHexBits(hex));
        }
        if (c.values.size() != count) {
            throw std::runtime_error("sum case " + c.name + " holds the wrong number of values");
        }
        cases.push_back(std::move(c));
    }
    if (cases.empty()) {
        throw std::runtime_error(SARVIK_WINDOW_SUM_CASES_FILE " holds no case");
    }
    return cases;
}

const std::vector<SumCase>& sumCases() {
    static const std::vector<SumCase> cases = loadSumCases();
    return cases;
}

// The generator's own draws (std::shuffle and the distributions are not the
// same on every standard library): the same orders and splits everywhere.
std::size_t below(std::mt19937_64& rng, std::size_t bound) { return static_cast<std::size_t>(rng() % bound); }

template <class T>
void shuffle(std::vector<T>& v, std::mt19937_64& rng) {
    for (std::size_t i = v.size(); i > 1; --i) {
        std::swap(v[i - 1], v[below(rng, i)]);
    }
}

double sumInOrder(const std::vector<double>& values) {
    WindowSum s;
    for (double v : values) {
        sarvik::windowSumAdd(s, v);
    }
    return sarvik::windowSumValue(s);
}

// Random cut points in [0, n], sorted, with 0 and n at the ends; a multiple
// of `step` each (parts may be empty).
std::vector<std::size_t> randomCuts(std::size_t n, std::size_t step, std::mt19937_64& rng) {
    const std::size_t slots = n / step + 1;
    std::vector<std::size_t> cuts = {0, n};
    const std::size_t extra = below(rng, 7) + (n > 100 ? 6 : 0);
    for (std::size_t j = 0; j < extra; ++j) {
        cuts.push_back(below(rng, slots) * step);
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

std::string failure(const SumCase& c, const char* how, double got, double expected) {
    return c.name + " " + how + ": " + describeDouble(got) + " instead of " + describeDouble(expected);
}

TEST(WindowSum, EveryOrderOfTheValuesGivesTheModelsSum) {
    for (const SumCase& c : sumCases()) {
        const double inOrder = sumInOrder(c.values);
        EXPECT_TRUE(sameDouble(inOrder, c.window)) << failure(c, "in order", inOrder, c.window);
        const std::vector<double> reversed(c.values.rbegin(), c.values.rend());
        const double backwards = sumInOrder(reversed);
        EXPECT_TRUE(sameDouble(backwards, c.window)) << failure(c, "reversed", backwards, c.window);
        for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
            std::mt19937_64 rng(seed);
            std::vector<double> shuffled = c.values;
            shuffle(shuffled, rng);
            const double got = sumInOrder(shuffled);
            EXPECT_TRUE(sameDouble(got, c.window))
                << failure(c, ("shuffled with seed " + std::to_string(seed)).c_str(), got, c.window);
        }
    }
}

// Parts in random order, each either summed on its own and merged into the
// total or added straight to it (so adds also follow merges), the values of
// each part shuffled too.
TEST(WindowSum, PartsSummedSeparatelyAndMergedInAnyOrderGiveTheModelsSum) {
    for (const SumCase& c : sumCases()) {
        for (std::uint64_t seed : {11u, 12u, 13u, 14u, 15u}) {
            std::mt19937_64 rng(seed);
            const std::vector<std::size_t> cuts = randomCuts(c.values.size(), 1, rng);
            std::vector<std::size_t> order(cuts.size() - 1);
            for (std::size_t j = 0; j < order.size(); ++j) {
                order[j] = j;
            }
            shuffle(order, rng);
            WindowSum total;
            for (std::size_t part : order) {
                std::vector<double> values(c.values.begin() + static_cast<std::ptrdiff_t>(cuts[part]),
                                           c.values.begin() + static_cast<std::ptrdiff_t>(cuts[part + 1]));
                shuffle(values, rng);
                if (below(rng, 3) == 0) {
                    for (double v : values) {
                        sarvik::windowSumAdd(total, v);
                    }
                } else {
                    WindowSum own;
                    for (double v : values) {
                        sarvik::windowSumAdd(own, v);
                    }
                    sarvik::windowSumMerge(total, own);
                }
            }
            const double got = sarvik::windowSumValue(total);
            EXPECT_TRUE(sameDouble(got, c.window))
                << failure(c, ("split with seed " + std::to_string(seed)).c_str(), got, c.window);
        }
    }
}

// The values as the items of a sum over spins: groups of eight by index,
// read with a stride, and parts that start at multiples of eight merged in
// any order.
TEST(WindowSum, GroupsOfEightGiveTheModelsReproducibleSumForEverySplitAtMultiplesOfEight) {
    for (const SumCase& c : sumCases()) {
        const auto count = static_cast<std::int64_t>(c.values.size());
        WindowSum whole;
        sarvik::windowSumAddGroups(whole, c.values.data(), count);
        const double got = sarvik::windowSumValue(whole);
        EXPECT_TRUE(sameDouble(got, c.reproducible)) << failure(c, "in groups", got, c.reproducible);

        // Every third double of a buffer whose other doubles would change the sum.
        std::vector<double> strided(3 * c.values.size(), 1e300);
        for (std::size_t j = 0; j < c.values.size(); ++j) {
            strided[3 * j] = c.values[j];
        }
        WindowSum withStride;
        sarvik::windowSumAddGroups(withStride, strided.data(), count, 3);
        const double gotStrided = sarvik::windowSumValue(withStride);
        EXPECT_TRUE(sameDouble(gotStrided, c.reproducible))
            << failure(c, "in groups with stride 3", gotStrided, c.reproducible);

        for (std::uint64_t seed : {21u, 22u, 23u, 24u}) {
            std::mt19937_64 rng(seed);
            const std::vector<std::size_t> cuts = randomCuts(c.values.size(), sarvik::kSumGroup, rng);
            std::vector<WindowSum> parts(cuts.size() - 1);
            for (std::size_t j = 0; j + 1 < cuts.size(); ++j) {
                sarvik::windowSumAddGroups(parts[j], c.values.data() + cuts[j],
                                           static_cast<std::int64_t>(cuts[j + 1] - cuts[j]));
            }
            shuffle(parts, rng);
            WindowSum merged;
            for (const WindowSum& part : parts) {
                sarvik::windowSumMerge(merged, part);
            }
            const double gotMerged = sarvik::windowSumValue(merged);
            EXPECT_TRUE(sameDouble(gotMerged, c.reproducible))
                << failure(c, ("in groups, split with seed " + std::to_string(seed)).c_str(), gotMerged,
                           c.reproducible);
        }
    }
}

// Merging states read from words: any words windowSumFromWords accepts
// either merge exactly (every digit still within the bound, so the result
// reads back from its own words) or are refused with the sum left as it
// was. Digits are added without overflow even where they could not be
// (under UBSan an overflow would stop the test).
TEST(WindowSum, MergesWithinTheDigitBoundAndRefusesBeyondIt) {
    constexpr std::int64_t kBound = sarvik::kWindowDigitBound;
    constexpr std::int64_t kMax = INT64_MAX;
    constexpr std::int64_t kMin = INT64_MIN;
    struct Case {
        const char* what;
        std::int64_t a[4];
        std::int64_t b[4];
        bool merges;
        std::int64_t digits[3];  // when it merges
    };
    // Anchor 0 in the last word (flags 0); anchor 32 is 32 in its low half.
    const Case cases[] = {
        {"2^62 + 2^62", {kBound, 0, 0, 0}, {kBound, 0, 0, 0}, false, {}},
        {"-2^62 - 2^62 in the top digit", {0, 0, -kBound, 0}, {0, 0, -kBound, 0}, false, {}},
        {"-2^62 - 1", {-kBound, 0, 0, 0}, {-1, 0, 0, 0}, false, {}},
        {"2^62 - 1 + 1", {kBound - 1, 5, 0, 0}, {1, -5, 7, 0}, true, {kBound, 0, 7}},
        {"2^62 - 2^62", {kBound, 0, 0, 0}, {-kBound, 0, 0, 0}, true, {0, 0, 0}},
        {"-2^62 + -0", {-kBound, -kBound, -kBound, 0}, {0, 0, 0, 0}, true, {-kBound, -kBound, -kBound}},
        // b's anchor is higher: a's lowest digit is dropped, its others shift down.
        {"a shifted down under b", {5, kBound, 3, 0}, {kBound, 1, 2, 32}, false, {}},
        {"a shifted down, within", {kBound, kBound - 1, 3, 0}, {1, 1, 2, 32}, true, {kBound, 4, 2}},
    };
    for (const Case& c : cases) {
        WindowSum a;
        WindowSum b;
        ASSERT_TRUE(sarvik::windowSumFromWords(c.a, a)) << c.what;
        ASSERT_TRUE(sarvik::windowSumFromWords(c.b, b)) << c.what;
        const WindowSum before = a;
        EXPECT_EQ(sarvik::windowSumMerge(a, b), c.merges) << c.what;
        std::int64_t words[4];
        sarvik::windowSumToWords(a, words);
        if (c.merges) {
            EXPECT_EQ(std::vector<std::int64_t>(words, words + 3), std::vector<std::int64_t>(c.digits, c.digits + 3))
                << c.what;
            WindowSum again;
            EXPECT_TRUE(sarvik::windowSumFromWords(words, again)) << c.what << ": the merged words are refused";
        } else {
            std::int64_t kept[4];
            sarvik::windowSumToWords(before, kept);
            EXPECT_EQ(std::vector<std::int64_t>(words, words + 4), std::vector<std::int64_t>(kept, kept + 4))
                << c.what << ": a refused merge changed the sum";
        }
    }
    // Digits at the ends of the 64-bit range, as only a state built in place
    // holds them: refused, whichever side they overflow on.
    const std::int64_t extremes[][2] = {{kMax, kMax}, {kMin, kMin}, {kMax, 1}, {kMin, -1}, {kMax, kMin}, {kMin, kMax},
                                        {kMax, -1}, {kMin, 1}, {kBound, kBound}, {-kBound, -kBound - 1}};
    for (const auto& e : extremes) {
        WindowSum a;
        WindowSum b;
        a.anchor = b.anchor = 0;
        a.digits[1] = e[0];
        b.digits[1] = e[1];
        const bool within = (e[0] == kMax && e[1] == kMin) || (e[0] == kMin && e[1] == kMax);  // -1
        EXPECT_EQ(sarvik::windowSumMerge(a, b), within) << e[0] << " + " << e[1];
        EXPECT_EQ(a.digits[1], within ? -1 : e[0]) << e[0] << " + " << e[1];
    }
}

// States and the doubles exact rational arithmetic rounds them to
// (oracle/make_window_state_cases.py): digits of any sign up to the 64-bit
// ends, every anchor, ties, subnormal results, overflow, the flags.
struct StateCase {
    std::string name;
    WindowSum state;
    double value = 0.0;
};

std::vector<StateCase> loadStateCases() {
    std::ifstream in(SARVIK_WINDOW_STATE_CASES_FILE);
    if (!in) {
        throw std::runtime_error("cannot open " SARVIK_WINDOW_STATE_CASES_FILE);
    }
    std::vector<StateCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string keyword, value;
        StateCase c;
        long long d[3];
        long long anchor = 0;
        unsigned long long flags = 0;
        if (!(words >> keyword >> c.name >> d[0] >> d[1] >> d[2] >> anchor >> flags >> value) || keyword != "state") {
            throw std::runtime_error("malformed state case: " + line);
        }
        for (int j = 0; j < 3; ++j) {
            c.state.digits[j] = d[j];
        }
        c.state.anchor = static_cast<std::int32_t>(anchor);
        c.state.flags = static_cast<std::uint32_t>(flags);
        c.value = fromHexBits(value);
        cases.push_back(std::move(c));
    }
    if (cases.size() < 1000) {
        throw std::runtime_error(SARVIK_WINDOW_STATE_CASES_FILE " holds too few cases");
    }
    return cases;
}

TEST(WindowSum, EachStateRoundsToTheDoubleItsExactValueRoundsTo) {
    for (const StateCase& c : loadStateCases()) {
        const double got = sarvik::windowSumValue(c.state);
        EXPECT_TRUE(sameDouble(got, c.value))
            << c.name << ": " << describeDouble(got) << " instead of " << describeDouble(c.value);
    }
}

// The rounding and merging as they were first written, bit by bit over a
// 192-bit integer: the reference for the word operations that replaced
// them, on many more states than a table holds.
namespace bitwise {

struct Wide {
    std::uint64_t w[3];
};

void addShifted(Wide& a, std::int64_t d, int words, int bits) {
    const std::uint64_t fill = d < 0 ? ~std::uint64_t{0} : 0;
    std::uint64_t part[3] = {static_cast<std::uint64_t>(d), fill, fill};
    if (bits != 0) {
        part[2] = (part[2] << bits) | (part[1] >> (64 - bits));
        part[1] = (part[1] << bits) | (part[0] >> (64 - bits));
        part[0] <<= bits;
    }
    for (int j = 2; j >= 0; --j) {
        part[j] = j - words >= 0 ? part[j - words] : 0;
    }
    std::uint64_t carry = 0;
    for (int j = 0; j < 3; ++j) {
        const std::uint64_t t = a.w[j] + carry;
        const std::uint64_t c1 = t < carry ? 1 : 0;
        a.w[j] = t + part[j];
        carry = c1 + (a.w[j] < part[j] ? 1 : 0);
    }
}

bool bitAt(const Wide& a, int j) { return ((a.w[j / 64] >> (j % 64)) & 1) != 0; }

double value(const WindowSum& s) {
    const bool plus = (s.flags & 2) != 0;
    const bool minus = (s.flags & 4) != 0;
    if ((s.flags & 1) != 0 || (plus && minus)) {
        return std::nan("");
    }
    if (plus || minus) {
        return plus ? HUGE_VAL : -HUGE_VAL;
    }
    if (s.anchor == INT32_MIN) {
        return 0.0;
    }
    Wide a{{0, 0, 0}};
    addShifted(a, s.digits[0], 0, 0);
    addShifted(a, s.digits[1], 0, 32);
    addShifted(a, s.digits[2], 1, 0);
    const bool negative = (a.w[2] >> 63) != 0;
    if (negative) {
        std::uint64_t carry = 1;
        for (int j = 0; j < 3; ++j) {
            a.w[j] = ~a.w[j] + carry;
            carry = carry != 0 && a.w[j] == 0 ? 1 : 0;
        }
    }
    int top = -1;
    for (int j = 191; j >= 0 && top < 0; --j) {
        top = bitAt(a, j) ? j : -1;
    }
    if (top < 0) {
        return 0.0;
    }
    const int base = s.anchor - 96;
    const int lowest = std::max(base + top - 52, -1074);
    const int dropped = lowest - base;
    double magnitude;
    if (dropped <= 0) {
        magnitude = std::ldexp(static_cast<double>(a.w[0]), base);
    } else {
        std::uint64_t q = 0;
        for (int j = top; j >= dropped; --j) {
            q = (q << 1) | (bitAt(a, j) ? 1 : 0);
        }
        const bool half = bitAt(a, dropped - 1);
        bool sticky = false;
        for (int j = dropped - 2; j >= 0 && !sticky; --j) {
            sticky = bitAt(a, j);
        }
        if (half && (sticky || (q & 1) != 0)) {
            ++q;
        }
        magnitude = std::ldexp(static_cast<double>(q), lowest);
    }
    return negative ? -magnitude : magnitude;
}

bool addDigits(std::int64_t a, std::int64_t b, std::int64_t& sum) {
    const auto total = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    const bool overflow = (a >= 0) == (b >= 0) && (total >= 0) != (a >= 0);
    if (overflow || total > sarvik::kWindowDigitBound || total < -sarvik::kWindowDigitBound) {
        return false;
    }
    sum = total;
    return true;
}

void raiseAnchor(WindowSum& s, int anchor) {
    if (s.anchor != INT32_MIN) {
        const int drop = (anchor - s.anchor) / 32;
        for (int j = 0; j < 3; ++j) {
            s.digits[j] = j + drop < 3 ? s.digits[j + drop] : 0;
        }
    }
    s.anchor = anchor;
}

bool merge(WindowSum& s, const WindowSum& other) {
    WindowSum merged = s;
    merged.flags |= other.flags;
    if (other.anchor == s.anchor) {
        for (int j = 0; j < 3; ++j) {
            if (!addDigits(merged.digits[j], other.digits[j], merged.digits[j])) {
                return false;
            }
        }
    } else if (other.anchor != INT32_MIN) {
        if (other.anchor > merged.anchor) {
            raiseAnchor(merged, other.anchor);
        }
        const int drop = (merged.anchor - other.anchor) / 32;
        for (int j = 0; j + drop < 3; ++j) {
            if (!addDigits(merged.digits[j], other.digits[j + drop], merged.digits[j])) {
                return false;
            }
        }
    }
    s = merged;
    return true;
}

}  // namespace bitwise

// A digit as sums hold them: zero, a deposit's 32 bits, any size up to the
// bound or past it (sums of more than 2^30 values), at the 64-bit ends, or
// next to the bound; either sign.
std::int64_t randomDigit(std::mt19937_64& rng) {
    const std::int64_t bound = sarvik::kWindowDigitBound;
    const std::uint64_t r = rng();
    const bool negative = (r & 1) != 0;
    std::int64_t d = 0;
    switch (below(rng, 8)) {
        case 0: d = 0; break;
        case 1: d = static_cast<std::int64_t>(rng() >> 32); break;
        case 2: d = static_cast<std::int64_t>(rng() >> (1 + below(rng, 63))); break;
        case 3: d = static_cast<std::int64_t>(rng() >> 2); break;
        case 4: d = bound - static_cast<std::int64_t>(below(rng, 3)); break;
        case 5: d = INT64_MAX - static_cast<std::int64_t>(below(rng, 2)); break;
        case 6: d = std::int64_t{1} << below(rng, 63); break;
        default: d = static_cast<std::int64_t>(below(rng, 5)); break;
    }
    return negative ? -d - static_cast<std::int64_t>((r >> 1) & (d == INT64_MAX ? 1 : 0)) : d;
}

WindowSum randomState(std::mt19937_64& rng, std::int32_t anchor) {
    WindowSum s;
    s.anchor = anchor;
    if (anchor != INT32_MIN) {
        for (std::int64_t& d : s.digits) {
            d = randomDigit(rng);
        }
    }
    // Flags now and then, one or more of them.
    if (below(rng, 16) == 0) {
        s.flags = static_cast<std::uint32_t>(1 + below(rng, 7));
    }
    return s;
}

std::int32_t randomAnchor(std::mt19937_64& rng) {
    if (below(rng, 20) == 0) {
        return INT32_MIN;
    }
    // The ends of the range (subnormal and overflowing results) as often as the rest.
    switch (below(rng, 4)) {
        case 0: return static_cast<std::int32_t>(-1056 + 32 * static_cast<int>(below(rng, 4)));
        case 1: return static_cast<std::int32_t>(1024 - 32 * static_cast<int>(below(rng, 4)));
        default: return static_cast<std::int32_t>(-1056 + 32 * static_cast<int>(below(rng, 66)));
    }
}

std::string describeState(const WindowSum& s) {
    return "{" + std::to_string(s.digits[0]) + ", " + std::to_string(s.digits[1]) + ", " +
           std::to_string(s.digits[2]) + "} anchor " + std::to_string(s.anchor) + " flags " +
           std::to_string(s.flags);
}

TEST(WindowSum, RandomStatesRoundAsBitByBit) {
    std::mt19937_64 rng(41);
    for (int j = 0; j < 200000; ++j) {
        WindowSum s = randomState(rng, randomAnchor(rng));
        if (below(rng, 4) == 0) {
            // A total that ends in a run of zeros below a one: ties and exact values.
            s.digits[0] = below(rng, 2) == 0 ? 0 : std::int64_t{1} << 31;
            s.digits[1] = s.digits[1] & ~((std::int64_t{1} << below(rng, 32)) - 1);
        }
        const double got = sarvik::windowSumValue(s);
        const double expected = bitwise::value(s);
        ASSERT_TRUE(sameDouble(got, expected))
            << describeState(s) << ": " << describeDouble(got) << " instead of " << describeDouble(expected);
    }
}

// Pairs of states whose anchors lie 0 to 4 digits apart either way, or
// either empty: the same verdict, the same words after, and on a refusal
// the sum left as it was.
TEST(WindowSum, RandomStatesMergeAsBitByBit) {
    std::mt19937_64 rng(4141);
    for (int j = 0; j < 200000; ++j) {
        const std::int32_t anchor = static_cast<std::int32_t>(-1056 + 32 * static_cast<int>(below(rng, 63)));
        const auto apart = static_cast<std::int32_t>(32 * static_cast<int>(below(rng, 5)));
        std::int32_t a = anchor;
        std::int32_t b = below(rng, 2) == 0 ? anchor + apart : anchor;
        if (below(rng, 2) == 0) {
            std::swap(a, b);
        }
        if (below(rng, 10) == 0) {
            (below(rng, 2) == 0 ? a : b) = INT32_MIN;
        }
        WindowSum s = randomState(rng, a);
        const WindowSum other = randomState(rng, b);
        WindowSum expected = s;
        const bool expectedFits = bitwise::merge(expected, other);
        const WindowSum before = s;
        const bool fits = sarvik::windowSumMerge(s, other);
        std::int64_t got[4];
        std::int64_t want[4];
        sarvik::windowSumToWords(s, got);
        sarvik::windowSumToWords(expected, want);
        ASSERT_EQ(fits, expectedFits) << describeState(before) << " + " << describeState(other);
        ASSERT_EQ(std::vector<std::int64_t>(got, got + 4), std::vector<std::int64_t>(want, want + 4))
            << describeState(before) << " + " << describeState(other);
    }
}

}  // namespace
