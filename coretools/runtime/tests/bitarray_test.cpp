// Bit arrays against std::bitset on seeded operations, and the documented
// edges: range checks, bit lists ended by a negative number, empty sets.

#include "coretools/bitarray.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>

namespace {

using cttest::ReportCapture;

// Three words give 96 bits, so the random runs cross word boundaries.
constexpr int kWords = 3;
using Bits = std::bitset<32 * kWords>;

// Bit i sits in word i / 32 at position i % 32 counted from the lowest bit, so bit 40 is bit 8 of
// word 1. Computing this here checks the library's layout independently.
Bits toBitset(const uint32_t* words) {
    Bits b;
    for (int i = 0; i < 32 * kWords; ++i)
        b[static_cast<size_t>(i)] = (words[i / 32] >> (i % 32)) & 1u;
    return b;
}

TEST(BitArray, DocumentedEdges) {
    ReportCapture reports;
    uint32_t a[2] = {0, 0};
    // The return value is the bit's state before the call, so the first set gives 0 and the second
    // gives 1. Bit 63 is the top bit of word 1.
    EXPECT_EQ(bit_array_set_bit(a, 2, 63), 0);
    EXPECT_EQ(a[1], 0x80000000u);
    EXPECT_EQ(bit_array_set_bit(a, 2, 63), 1);
    reports.take();
    // With two words the valid bits are 0 to 63, so these are the nearest numbers outside at
    // either end. Setting and testing both report under the name bit_array_clear_bit.
    for (int bad : {64, -1}) {
        EXPECT_EQ(bit_array_set_bit(a, 2, bad), 0);
        EXPECT_TRUE(reports.reported("bit_array_clear_bit", "Bad call")) << bad;
        EXPECT_EQ(bit_array_test_bit(a, 2, bad), 0);
        EXPECT_TRUE(reports.reported("bit_array_clear_bit", "Bad call")) << bad;
    }
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(a[1], 0x80000000u);
    EXPECT_EQ(bit_array_clear_bit(a, 2, 63), 1);
    EXPECT_EQ(bit_array_clear_bit(a, 2, 63), 0);
    EXPECT_EQ(bit_array_set_bit(nullptr, 2, 1), 0);
    EXPECT_EQ(bit_array_set_bit(a, 0, 0), 0);  // no valid bits at all

    uint32_t b[2] = {0, 0};
    // The list is worked through in order and stops at the first invalid number: 3 and 5 are set,
    // 70 fails, and 7 is not reached.
    EXPECT_EQ(bit_array_set_bits(b, 2, 3, 5, 70, 7, -1), 0);
    EXPECT_TRUE(reports.reported("bit_array_clear_bit", "Bad call"));
    EXPECT_EQ(b[0], (1u << 3) | (1u << 5));  // 7 stays clear
    EXPECT_EQ(b[1], 0u);
    EXPECT_EQ(bit_array_clear_bits(b, 2, 5, -1), 1);
    EXPECT_EQ(b[0], 1u << 3);

    uint32_t one[1] = {1u << 9};
    EXPECT_EQ(bit_array_test_bits(one, 1, 4, 9, -1), 1);
    // Testing, unlike setting, goes on after an invalid number, so 9 is still found behind 40.
    EXPECT_EQ(bit_array_test_bits(one, 1, 4, 40, 9, -1), 1);  // the invalid bit counts as clear
    EXPECT_EQ(bit_array_test_bits(one, 1, 4, -1), 0);

    // By now a has no bits set either. The empty set is contained in any set and intersects none.
    const uint32_t empty[2] = {0, 0};
    EXPECT_EQ(bit_array_contains(a, empty, 2), 1);
    EXPECT_EQ(bit_array_intersects(a, empty, 2), 0);
    EXPECT_EQ(bit_array_any(empty, 2), 0);
    EXPECT_EQ(bit_array_equal(nullptr, empty, 2), 0);
    EXPECT_EQ(bit_array_or(nullptr, empty, 2), 0);
}

TEST(BitArray, AgreesWithBitset) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        uint32_t a[kWords], b[kWords];
        for (int i = 0; i < kWords; ++i) {
            // Joining two draws with AND leaves about a quarter of the bits set. It also gives the
            // same word whichever draw is evaluated first, so a seed repeats exactly.
            a[i] = static_cast<uint32_t>(random()) & static_cast<uint32_t>(random());
            // One word in four of b is zero, which makes empty sets and true containment turn up
            // often enough to be tested.
            b[i] = random() % 4 ? static_cast<uint32_t>(random()) & static_cast<uint32_t>(random())
                                : 0;
        }
        Bits x = toBitset(a), y = toBitset(b);
        ASSERT_EQ(bit_array_equal(a, b, kWords), x == y);
        ASSERT_EQ(bit_array_intersects(a, b, kWords), (x & y).any()) << "seed " << seed;
        ASSERT_EQ(bit_array_contains(a, b, kWords), (x & y) == y) << "seed " << seed;
        ASSERT_EQ(bit_array_any(b, kWords), y.any());
        for (int i = 0; i < 40; ++i) {
            const int bit = static_cast<int>(random() % (32 * kWords));
            const size_t at = static_cast<size_t>(bit);
            switch (random() % 3) {
                case 0:
                    // The expected answer is the old state, so the check has to come before the
                    // bitset is updated.
                    ASSERT_EQ(bit_array_set_bit(a, kWords, bit), x[at] ? 1 : 0);
                    x.set(at);
                    break;
                case 1:
                    ASSERT_EQ(bit_array_clear_bit(a, kWords, bit), x[at] ? 1 : 0);
                    x.reset(at);
                    break;
                default:
                    ASSERT_EQ(bit_array_test_bit(a, kWords, bit), x[at] ? 1 : 0);
            }
        }
        ASSERT_EQ(toBitset(a), x) << "seed " << seed;
        uint32_t c[kWords];
        // The operations below work in place on their first argument, so c is copied afresh from a
        // before the AND and the AND NOT.
        ASSERT_EQ(bit_array_copy(c, a, kWords), 1);
        ASSERT_EQ(bit_array_or(c, b, kWords), 1);
        ASSERT_EQ(toBitset(c), x | y);
        bit_array_copy(c, a, kWords);
        bit_array_and(c, b, kWords);
        ASSERT_EQ(toBitset(c), x & y);
        bit_array_copy(c, a, kWords);
        bit_array_and_not(c, b, kWords);
        ASSERT_EQ(toBitset(c), x & ~y);
        // Filling must set all 96 bits, since the bitset has no unused positions that could hide a
        // missed one.
        bit_array_set_all(c, kWords);
        ASSERT_TRUE(toBitset(c).all());
        bit_array_clear_all(c, kWords);
        ASSERT_TRUE(toBitset(c).none());
    }
}

}  // namespace
