// Keyed bucket tables: keys of each type, case-insensitive text keys, keys
// that share a bucket, the insert and remove modes and iteration.

#include "coretools/dirvars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

struct Payload {
    int a;
    int b;
};

// Counts by walking the whole table. The iteration calls take just the table, so the caller holds
// no position of its own, and counting in the middle of another walk over the same table would
// disturb that walk.
int countRecords(KeyedTable* t) {
    int n = 0;
    keyed_table_iter_start(t);
    while (keyed_table_iter_next(t))
        ++n;
    return n;
}

TEST(KeyedTable, EachKeyTypeFindsWhatWasInserted) {
    // Each stored key has a partner at another address: the texts differ in case, the numbers and
    // bytes are equal. A hit therefore proves that keys are compared by content and not by
    // pointer.
    const char16_t wideA[] = u"KDX_TEXT_DIR", wideB[] = u"kdx_text_dir";
    const char narrowA[] = "Search_Path", narrowB[] = "SEARCH_PATH";
    const int intA = 7, intB = 7;
    const float floatA = 2.5f, floatB = 2.5f;
    const unsigned char bytesA[8] = {1, 2, 0, 4, 5, 6, 7, 8}, bytesB[8] = {1, 2, 0, 4, 5, 6, 7, 8};
    const struct {
        int keyType, keyLength;
        const void *stored, *asked;
    } rows[] = {
        {KT_KEY_WIDE, 32, wideA, wideB},   {KT_KEY_NARROW, 32, narrowA, narrowB},
        {KT_KEY_INT, 0, &intA, &intB},     {KT_KEY_FLOAT, 0, &floatA, &floatB},
        {KT_KEY_BYTES, 8, bytesA, bytesB},
    };
    // Each row gets a fresh table, so the counts of 0 and 1 below belong to that key type alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keyType);
        KeyedTable* t =
            keyed_table_create(sizeof(Payload), 16, row.keyType, nullptr, row.keyLength, 0, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(keyed_table_find(t, row.stored, row.keyType, 0, KT_FIND), nullptr);
        EXPECT_EQ(countRecords(t), 0);  // a failed find adds nothing
        auto* p = static_cast<Payload*>(
            keyed_table_find(t, row.stored, row.keyType, 0, KT_FIND_OR_INSERT));
        ASSERT_NE(p, nullptr);
        // A record made by KT_FIND_OR_INSERT comes back zeroed, so a caller can tell a new one
        // from one already filled in.
        EXPECT_EQ(p->a, 0);
        EXPECT_EQ(p->b, 0);
        p->a = 42;
        auto* again =
            static_cast<Payload*>(keyed_table_find(t, row.asked, row.keyType, 0, KT_FIND));
        ASSERT_EQ(again, p);
        EXPECT_EQ(again->a, 42);
        // On a key that is present, KT_FIND_OR_INSERT behaves like a find: same address, no second
        // record.
        EXPECT_EQ(keyed_table_find(t, row.asked, row.keyType, 0, KT_FIND_OR_INSERT), p);
        EXPECT_EQ(countRecords(t), 1);
        keyed_table_free(t);
    }
}

TEST(KeyedTable, TextKeysAreHashedWithoutTheirLastCharacter) {
    // The sixth argument is 1 here and 0 in the other tables. With it a find returns the record
    // from its key onwards, which is why the results below are read as text and not as the int
    // payload.
    KeyedTable* t = keyed_table_create(sizeof(int), 256, KT_KEY_WIDE, nullptr, 32, 1, 0);
    ASSERT_NE(t, nullptr);
    // "AB": only 'A' (0x41) enters: bucket = T[0 ^ 0x41] = T[65] = 234.
    EXPECT_EQ(keyed_table_bucket_of(t, u"AB"), 234);
    // Dropping the last character of a one-character text leaves nothing to hash, so the bucket
    // stays 0.
    EXPECT_EQ(keyed_table_bucket_of(t, u"A"), 0);  // fewer than two characters
    // The two names differ in their last character alone, which does not enter the hash, so they
    // share a bucket on purpose. The finds below must then tell them apart by the full key.
    EXPECT_EQ(keyed_table_bucket_of(t, u"DIR_A"), keyed_table_bucket_of(t, u"DIR_B"));
    auto* a = static_cast<wchar16*>(keyed_table_find(t, u"dir_a", KT_KEY_WIDE, 0, KT_INSERT));
    auto* b = static_cast<wchar16*>(keyed_table_find(t, u"dir_b", KT_KEY_WIDE, 0, KT_INSERT));
    ASSERT_TRUE(a && b);
    // Whole records answer the key as stored: upper-cased.
    EXPECT_EQ(std::u16string(
                  static_cast<wchar16*>(keyed_table_find(t, u"DIR_A", KT_KEY_WIDE, 0, KT_FIND))),
              u"DIR_A");
    EXPECT_EQ(std::u16string(
                  static_cast<wchar16*>(keyed_table_find(t, u"Dir_B", KT_KEY_WIDE, 0, KT_FIND))),
              u"DIR_B");
    keyed_table_free(t);
}

TEST(KeyedTable, LongTextKeysAreCutTheSameWayForStoringAndFinding) {
    // A key length of 4 keeps three characters and the terminator: "ABCDEFG" is stored as "ABC",
    // and "abcXYZ" is cut and upper-cased to the same "ABC", so the second text finds the first
    // one's record.
    KeyedTable* t = keyed_table_create(sizeof(int), 8, KT_KEY_WIDE, nullptr, 4, 0, 0);
    auto* p = static_cast<int*>(keyed_table_find(t, u"ABCDEFG", KT_KEY_WIDE, 0, KT_FIND_OR_INSERT));
    ASSERT_NE(p, nullptr);
    *p = 5;
    EXPECT_EQ(keyed_table_find(t, u"abcXYZ", KT_KEY_WIDE, 0, KT_FIND), p);
    EXPECT_EQ(countRecords(t), 1);
    keyed_table_free(t);
}

TEST(KeyedTable, RemoveModeTakesOneRecordAndKeepsTheOthers) {
    // Twenty keys in four buckets force at least one bucket to hold five or more, so a removal has
    // neighbours it could damage.
    KeyedTable* t = keyed_table_create(sizeof(int), 4, KT_KEY_INT, nullptr, 0, 0, 0);
    for (int k = 0; k < 20; ++k)
        *static_cast<int*>(keyed_table_find(t, &k, KT_KEY_INT, 0, KT_INSERT)) = k * 10;
    EXPECT_EQ(countRecords(t), 20);
    const int gone = 7, missing = 99;
    keyed_table_find(t, &gone, KT_KEY_INT, 0, KT_REMOVE);
    EXPECT_EQ(keyed_table_find(t, &missing, KT_KEY_INT, 0, KT_REMOVE), nullptr);
    EXPECT_EQ(keyed_table_find(t, &gone, KT_KEY_INT, 0, KT_FIND), nullptr);
    EXPECT_EQ(countRecords(t), 19);
    std::set<int> seen;
    keyed_table_iter_start(t);
    while (void* p = keyed_table_iter_next(t))
        seen.insert(*static_cast<int*>(p));
    EXPECT_EQ(seen.size(), 19u);
    // Key 7 carried the value 70, so its absence shows that the right record went.
    EXPECT_EQ(seen.count(70), 0u);
    // The count alone would not show records that were mixed up inside a bucket, so each remaining
    // key is checked to still lead to its own value.
    for (int k = 0; k < 20; ++k)
        if (k != gone) {
            auto* p = static_cast<int*>(keyed_table_find(t, &k, KT_KEY_INT, 0, KT_FIND));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(*p, k * 10);
        }
    // Emptying a bucket drops its records.
    KeyedTable* one = keyed_table_create(sizeof(int), 1, KT_KEY_INT, nullptr, 0, 0, 0);
    // With a single bucket the key must land in buckets[0], so the bucket can be inspected
    // directly.
    keyed_table_find(one, &gone, KT_KEY_INT, 0, KT_INSERT);
    // Removing a key that is present returns null too, as it does for a missing one, so the result
    // does not tell whether a record was removed.
    EXPECT_EQ(keyed_table_find(one, &gone, KT_KEY_INT, 0, KT_REMOVE), nullptr);
    EXPECT_EQ(one->buckets[0].count, 0);
    EXPECT_EQ(one->buckets[0].records, nullptr);
    keyed_table_free(one);
    keyed_table_free(t);
}

}  // namespace
