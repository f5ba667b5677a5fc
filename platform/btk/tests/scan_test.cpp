// The scanning engine against the C library's sscanf, wide targets, pull
// streams and standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "btk/format.h"

TEST(BtkScan, ConversionsMatchTheCLibrary) {
    struct IntCase {
        const char* input;
        const char* format;
    };
    // Numbers that run together are split by width: "123456" with "%2d%3d%d" gives 12, 345 and 6.
    // "%*d" reads 7 without storing or counting it, so 8 goes to the first target and the result
    // is 1.
    const IntCase ints[] = {
        {"12 34 56", "%d %d %d"},
        {"0x1f 010 -7", "%i %i %i"},
        {"ff 7 z", "%x %o %d"},
        {"  -12abc", "%d%d%d"},
        {"", "%d"},
        {"   ", "%d"},
        {"abc", "%d"},
        {"1,2", "%d,%d,%d"},
        {"123456", "%2d%3d%d"},
        {"+5 -0x10", "%d %x %d"},
        {"42%7", "%d%%%d"},
        {"A1B2", "%2x%2x"},
        {"7 8", "%*d %d"},
        {"x9", "x%d"},
        {"y9", "x%d"},
    };
    for (const IntCase& c : ints) {
        // Three targets are passed whatever the format uses. Those a conversion does not reach
        // must still be -1 on both sides, as all three are for "abc".
        int a[3] = {-1, -1, -1}, b[3] = {-1, -1, -1};
        const int mine = btk_sscanf(c.input, c.format, &a[0], &a[1], &a[2]);
        const int theirs = std::sscanf(c.input, c.format, &b[0], &b[1], &b[2]);
        EXPECT_EQ(mine, theirs) << c.input << " / " << c.format;
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.input << " / " << c.format;
    }
    struct RealCase {
        const char* input;
        const char* format;
    };
    const RealCase reals[] = {{"1.5 -2e3 .25", "%lf %lf %lf"},
                              {"3. 4", "%lf%lf"},
                              {"-0.125e-2", "%lf"},
                              {"12345", "%3lf%lf"},
                              {"x", "%lf"}};
    for (const RealCase& c : reals) {
        double a[3] = {-1, -1, -1}, b[3] = {-1, -1, -1};
        EXPECT_EQ(btk_sscanf(c.input, c.format, &a[0], &a[1], &a[2]),
                  std::sscanf(c.input, c.format, &b[0], &b[1], &b[2]))
            << c.input;
        // Bytes are compared, so the doubles must agree to the last bit.
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.input;
    }
    float f1 = 0, f2 = 0;
    EXPECT_EQ(btk_sscanf("3.25", "%f", &f1), std::sscanf("3.25", "%f", &f2));
    EXPECT_EQ(f1, f2);

    char s1[16] = {}, s2[16] = {}, s3[16] = {}, t1[16] = {}, t2[16] = {}, t3[16] = {};
    const char* text = "  hello worldwide abc,def";
    // The fields come out as "hello", "world" and "abc": "%5s" stops after five characters and
    // "%*s" drops the "wide" left over.
    EXPECT_EQ(btk_sscanf(text, "%s %5s%*s %[a-z],", s1, s2, s3),
              std::sscanf(text, "%s %5s%*s %[a-z],", t1, t2, t3));
    EXPECT_STREQ(s1, t1);
    EXPECT_STREQ(s2, t2);
    EXPECT_STREQ(s3, t3);
    char c1[4] = {}, c2[4] = {};
    int n1 = -1, n2 = -1;
    // "%3c" does not skip the leading blank and adds no terminator, so it stores " ab" and the
    // zeroed array ends the string. "%n" stores 3 but is not counted in the result.
    EXPECT_EQ(btk_sscanf(" abcd", "%3c%n", c1, &n1), std::sscanf(" abcd", "%3c%n", c2, &n2));
    EXPECT_STREQ(c1, c2);
    EXPECT_EQ(n1, n2);
    short h1 = 0, h2 = 0;
    long long q1 = 0, q2 = 0;
    EXPECT_EQ(btk_sscanf("-7 9000000000", "%hd %lld", &h1, &q1),
              std::sscanf("-7 9000000000", "%hd %lld", &h2, &q2));
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(q1, q2);
    // A ] right after ^ belongs to the set, so the scan stops at the ] in the input, which the
    // last ] of the format then matches.
    EXPECT_EQ(btk_sscanf("[x]", "[%[^]]]", s1), std::sscanf("[x]", "[%[^]]]", t1));
    EXPECT_STREQ(s1, t1);
}

TEST(BtkScan, WideTargetsAndNullInput) {
    char16_t a[16] = {}, b[16] = {};
    char16_t unit = 0;
    EXPECT_EQ(btk_sscanf("h\xC3\xA9llo \xF0\x9F\x98\x80 \xE3\x81\x82", "%ws %ls %C", a, b, &unit),
              3);
    EXPECT_EQ(std::u16string(a), u"h\u00E9llo");
    EXPECT_EQ(std::u16string(b), u"\U0001F600");
    EXPECT_EQ(unit, u'\u3042');
    EXPECT_EQ(btk_sscanf(nullptr, "%d", &unit), -1);
}

namespace {
// Hands the text out three bytes at a time.
struct Chunks {
    const char* text;
    std::size_t at;
    int refills;
};
// Moves the window to the next piece of the text, which is not copied and so must outlive the
// scan; -1 means the end.
int chunkRefill(btkScanStream* s, void* arg) {
    auto* c = static_cast<Chunks*>(arg);
    const std::size_t left = std::strlen(c->text + c->at);
    if (left == 0)
        return -1;
    const std::size_t n = left < 3 ? left : 3;
    s->start = s->pos = c->text + c->at;
    s->end = s->pos + n;
    c->at += n;
    ++c->refills;
    return 0;
}
int scanChunks(Chunks& c, const char* format, ...) {
    btkScanStream stream;
    const btkScanCallbacks cb = {nullptr, chunkRefill, nullptr};
    va_list ap;
    va_start(ap, format);
    const int r = btk_scanf_stream_low(&stream, &cb, format, ap, &c);
    va_end(ap);
    return r;
}
}  // namespace

TEST(BtkScan, PullStreamsRefillAcrossFields) {
    Chunks c{"123456 7.5 word", 0, 0};
    int i = 0;
    double d = 0;
    char w[8] = {};
    EXPECT_EQ(scanChunks(c, "%d %lf %s", &i, &d, w), 3);
    EXPECT_EQ(i, 123456);
    EXPECT_EQ(d, 7.5);
    EXPECT_STREQ(w, "word");
    // The 15 characters come as "123", "456", " 7.", "5 w" and "ord", so each field is cut by a
    // refill and must be joined again.
    EXPECT_GE(c.refills, 5);
}

TEST(BtkScan, StandardInputKeepsWhatItDidNotUse) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const char input[] = "12 34\n";
    ASSERT_EQ(write(pipeFds[1], input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
    // With the write end closed, the third read meets the end of input instead of blocking.
    close(pipeFds[1]);
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(pipeFds[0], 0), 0);
    close(pipeFds[0]);
    clearerr(stdin);
    int a = 0, b = 0, c = 5;
    const int first = btk_scanf("%d", &a);
    // The first call may have read " 34" along with 12; it has to be kept for this one.
    const int second = btk_scanf("%d", &b);
    const int third = btk_scanf("%d", &c);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(b, 34);
    EXPECT_EQ(third, -1);
    // No value was left to convert, so the target keeps its 5.
    EXPECT_EQ(c, 5);
}
