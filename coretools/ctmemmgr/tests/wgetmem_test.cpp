// The per-thread zone.

#include "coretools/memutil.h"

#include "btk/abort.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Exercises the zone's life on a thread: start, allocate, empty, end, and finally destroy the key
// that all threads share. Each test destroys the key it created, because the last one counts on
// finding none at its start.
TEST(ThreadZone, PiecesUntilEmptied) {
    w_zone_thread_start();
    auto* a = static_cast<char*>(w_zone_getmem(100));
    auto* b = static_cast<char*>(w_zone_getmem(40000));  // past one chunk
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a[99], 0);
    EXPECT_EQ(b[39999], 0);
    a[0] = 'a';
    b[0] = 'b';
    EXPECT_EQ(a[0], 'a');
    // A size of 0 or less empties the zone instead of allocating, so a and b must not be used from
    // here on. The zone itself stays usable, as the next request for 8 bytes shows.
    EXPECT_EQ(w_zone_getmem(0), nullptr);
    EXPECT_EQ(w_zone_getmem(-3), nullptr);
    EXPECT_NE(w_zone_getmem(8), nullptr);
    w_zone_thread_end();
    EXPECT_EQ(w_zone_getmem(8), nullptr);  // no zone on this thread any more
    w_zone_key_destroy();
}

TEST(ThreadZone, EachThreadHasItsOwn) {
    w_zone_key_create();
    w_zone_thread_start();
    void* mine = w_zone_getmem(16);
    void* other = &other;
    std::thread([&other] {
        EXPECT_EQ(w_zone_getmem(16), nullptr);  // not started on this thread
        w_zone_thread_start();
        other = w_zone_getmem(16);
        w_zone_thread_end();
    }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    w_zone_thread_end();
    w_zone_key_destroy();
}

TEST(ThreadZone, DestroyingTheKeyTwiceIsReported) {
    std::string text;
    std::string file;
    int line = 0;
    // The handler returns, so the destroy call carries on to its own return. It captures locals by
    // reference and must be removed before they go out of scope.
    btkSetAbortHandler([&](const char* t, const char* f, int l) {
        text = t;
        file = f;
        line = l;
    });
    w_zone_key_destroy();  // never created
    EXPECT_EQ(text, "Attempt to delete w_zone_key twice or to delete uninitialized w_zone_key!");
    EXPECT_EQ(file, "coretools\\ctmemmgr\\wgetmem");
    EXPECT_EQ(line, 53);
    text.clear();
    w_zone_key_create();
    w_zone_key_destroy();
    EXPECT_EQ(text, "");
    w_zone_key_destroy();
    EXPECT_EQ(line, 53);
    EXPECT_FALSE(text.empty());
    btkSetAbortHandler(nullptr);
}

}  // namespace
