// The order-independent sum against the reference model's table: the same
// bits whatever order the values go in and however they are split into
// partial sums and merged, and the groups of eight of the sums over spins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

}  // namespace
