/*
 * Runs the ordered map, two kinds of array and the queue through series of edits, then compares
 * contents, counts and return values. The map sorts by the comparator given to its constructor, so
 * the same template is tried with strings, integers and a reversed order. Later expectations build
 * on earlier edits, so the steps of a test must keep their order.
 */
#include "btk/containers.h"

#include <gtest/gtest.h>

TEST(BtkClassMap, OrdersByItsComparatorAndReplaces) {
    btkStringMap fields(Cmp_btkStrings);
    for (const char* name : {"Ready", "Count", "Name", "Inner", "Count"})
        fields.Set(name, std::string("v-") + name);
    fields.Set("Count", "42");  // the later value wins, at the name's place
    std::vector<std::string> order;
    for (const auto& [k, v] : fields)
        order.push_back(k + "=" + v);
    EXPECT_EQ(order, (std::vector<std::string>{"Count=42", "Inner=v-Inner", "Name=v-Name",
                                               "Ready=v-Ready"}));
    btkString v;
    EXPECT_TRUE(fields.Lookup("Name", v));
    EXPECT_EQ(v, "v-Name");
    EXPECT_FALSE(fields.Lookup("name", v));  // case-sensitive
    EXPECT_TRUE(fields.Remove("Name"));
    EXPECT_FALSE(fields.Remove("Name"));
    // Six Set calls left four names, since Count came three times, and one was then removed.
    EXPECT_EQ(fields.GetCount(), 3);

    btkClassMap<int, int> byNumber(Cmp_integers);
    for (int k : {5, -1, 3, -1})
        byNumber.Set(k, k * 10);
    std::vector<int> keys;
    for (const auto& [k, val] : byNumber)
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<int>{-1, 3, 5}));
    ASSERT_NE(byNumber.Find(3), nullptr);
    EXPECT_EQ(*byNumber.Find(3), 30);
    // A caller's comparator (descending).
    btkClassMap<int, int> desc([](const int& a, const int& b) { return Cmp_integers(b, a); });
    desc.Set(1, 0);
    desc.Set(2, 0);
    EXPECT_EQ(desc.begin()->first, 2);
}

TEST(BtkContainers, ArraysAndQueue) {
    btkClassXArray<std::string> a;
    EXPECT_EQ(a.Add("x"), 0);
    EXPECT_EQ(a.Add("z"), 1);
    a.Insert(1, "y");
    // An index past the end appends: with three elements held, 99 becomes 3.
    a.Insert(99, "end");
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.end()),
              (std::vector<std::string>{"x", "y", "z", "end"}));
    EXPECT_TRUE(a.Remove(0));
    EXPECT_FALSE(a.Remove(3));
    EXPECT_EQ(a[0], "y");

    int one = 1, two = 2;
    btkXArray<int> slots;
    // Filling slot 3 first leaves slots 0 to 2 null, and FindFree answers the lowest of these.
    EXPECT_TRUE(slots.Set(3, &two));
    EXPECT_EQ(slots.GetCount(), 4);
    EXPECT_EQ(slots.Get(1), nullptr);
    EXPECT_EQ(slots.Get(17), nullptr);
    EXPECT_FALSE(slots.Set(-1, &one));
    EXPECT_EQ(slots.FindFree(), 0);
    slots.Set(0, &one);
    EXPECT_EQ(slots.FindFree(), 1);
    EXPECT_EQ(*slots[3], 2);

    btkClassQueue<btkString> q;
    btkString s;
    EXPECT_FALSE(q.Get(s));
    q.Put("first");
    q.Put("second");
    // Peek leaves the item in place, so the Get below still answers it.
    EXPECT_EQ(*q.Peek(), "first");
    EXPECT_TRUE(q.Get(s));
    EXPECT_EQ(s, "first");
    EXPECT_EQ(q.GetCount(), 1);
}
