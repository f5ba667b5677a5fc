// The formatting engine against the C library's snprintf for the narrow
// conversions, wide text, the buffer forms, the legacy callbacks and the
// stdio wrappers.
#include "btk/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wraps the va_list form so that a test can pass plain arguments, just as libc below does for the
// reference result.
std::string engine(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = btkVFormat(format, ap);
    va_end(ap);
    return s;
}

// The text has to fit into 512 bytes, since vsnprintf answers the full length and the string takes
// that many bytes from buf.
std::string libc(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return n < 0 ? "<error>" : std::string(buf, static_cast<std::size_t>(n));
}

// Copies the result into a string at once, and turns null into a visible text because std::string
// cannot be built from a null pointer.
std::string kdx(char* dst, int size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const char* s = kdx_vsnprintf_low(dst, size, format, ap);
    va_end(ap);
    return s ? s : "<null>";
}

std::string kdxLegacy(const btkLegacyFormatCallbacks* cb, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const char* s = kdx_vsnprintf_low_legacy(nullptr, -1, format, cb, ap);
    va_end(ap);
    return s ? s : "<null>";
}

int wide(char16_t* dst, int size, const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = btk_vswprintf(dst, size, format, ap);
    va_end(ap);
    return n;
}

}  // namespace

TEST(BtkFormat, NarrowConversionsMatchTheCLibrary) {
    // Nine flag sets, three widths and three precisions give 81 prefixes. With ten integer
    // conversions and seven values that makes 5670 integer checks.
    const std::vector<std::string> flags = {"", "-", "+", " ", "#", "0", "-+", "+0", "- #"};
    const std::vector<std::string> widths = {"", "1", "9"};
    const std::vector<std::string> precisions = {"", ".0", ".4"};
    const int ints[] = {0, 1, -1, 42, -4711, INT_MAX, INT_MIN};
    const double reals[] = {0.0, -0.5, 3.14159265, 1e10, -2.5e-7, 12345.678};
    int checked = 0;
    for (const std::string& f : flags)
        for (const std::string& w : widths)
            for (const std::string& p : precisions) {
                const std::string base = "<%" + f + w + p;
                for (const char* conv : {"d", "i", "u", "x", "X", "o", "hd", "ld", "lld", "hhx"})
                    for (int v : ints) {
                        // One combination is %+09.4d: for 42 it gives four spaces and then +0042,
                        // because a precision switches off zero padding for integers.
                        const std::string spec = base + conv + ">";
                        EXPECT_EQ(engine(spec.c_str(), v), libc(spec.c_str(), v)) << spec << v;
                        ++checked;
                    }
                for (double v : reals) {
                    const std::string spec = base + "f>";
                    EXPECT_EQ(engine(spec.c_str(), v), libc(spec.c_str(), v)) << spec << v;
                }
                const std::string str = base + "s>";
                EXPECT_EQ(engine(str.c_str(), "hello"), libc(str.c_str(), "hello")) << str;
                // C gives a precision no meaning for %c, so there would be no reference result to
                // compare with.
                if (p.empty()) {
                    const std::string chr = base + "c>";
                    EXPECT_EQ(engine(chr.c_str(), 'q'), libc(chr.c_str(), 'q')) << chr;
                }
            }
    EXPECT_GT(checked, 1000);
    int x = 0;
    // Each star takes an int ahead of its value: 5 and 3 give a field of five, 4 and 7 a
    // left-aligned field of four, and 2 and 1.005 two decimals.
    EXPECT_EQ(engine("%p|%016p|%%|%*d|%-*d|%.*f", &x, &x, 5, 3, 4, 7, 2, 1.005),
              libc("%p|%016p|%%|%*d|%-*d|%.*f", &x, &x, 5, 3, 4, 7, 2, 1.005));
}

TEST(BtkFormat, ExponentsWideTextAndRefusals) {
    // Exponents take three digits: the form the Windows C library uses.
    EXPECT_EQ(engine("%e|%.2E|%g|%12.3e|%-10.1e|", 1.0, 12345.0, 1e-10, -2.5, 3.0),
              "1.000000e+000|1.23E+004|1e-010| -2.500e+000|3.0e+000  |");
    // UTF-16 arguments, astral text included; a precision keeps whole characters.
    const char16_t* text = u"a\U0001F600b";
    // All three spellings read UTF-16, and the surrogate pair in the middle becomes one character
    // of four UTF-8 bytes.
    EXPECT_EQ(engine("[%ws|%S|%ls]", text, text, text),
              "[a\xF0\x9F\x98\x80"
              "b|a\xF0\x9F\x98\x80"
              "b|a\xF0\x9F\x98\x80"
              "b]");
    // Precision and width count UTF-8 bytes. The text has 1 + 4 + 1 = 6 of them: three bytes leave
    // room only for the a, five also take the whole second character, and a width of 7 adds one
    // space.
    EXPECT_EQ(engine("[%.3ws|%.5ws|%7ws|%-7ws]", text, text, text, text),
              "[a|a\xF0\x9F\x98\x80| a\xF0\x9F\x98\x80"
              "b|a\xF0\x9F\x98\x80"
              "b ]");
    EXPECT_EQ(engine("[%.2s]", "\xC3\xA9\xC3\xA9"), "[\xC3\xA9]");
    EXPECT_EQ(engine("%C%lc|%hs", 0x3042, 0xE9, "n"), "\xE3\x81\x82\xC3\xA9|n");
    // A null pointer and the tiny address 1 both print as (null) instead of being read.
    EXPECT_EQ(engine("%s|%ws|%s", static_cast<const char*>(nullptr),
                     static_cast<const char16_t*>(nullptr), reinterpret_cast<const char*>(1)),
              "(null)|(null)|(null)");
    int n = 7;
    // %n prints nothing and stores nothing, so n keeps its 7.
    EXPECT_EQ(engine("a%nb", &n), "ab");
    EXPECT_EQ(n, 7);
    // An unknown conversion and one cut off by the end of the format are copied out as they stand.
    EXPECT_EQ(engine("%y|%5"), "%y|%5");
    EXPECT_EQ(engine("%*d", 1 << 21, 5), "");  // wider than 1 MiB: nothing
    EXPECT_EQ(engine("%I64d|%zu", 1LL << 40, static_cast<std::size_t>(7)), "1099511627776|7");
}

TEST(BtkFormat, BufferFormsCutAtWholeCharacters) {
    char buf[16];
    // A size of -1 sets no limit.
    EXPECT_EQ(kdx(buf, -1, "%s-%d", "x", 5), "x-5");
    // The size includes the terminator. Four leaves three bytes, enough for a and the two-byte
    // character. Three leaves two bytes, which would split that character, so it is dropped whole.
    EXPECT_EQ(kdx(buf, 4, "%s", "a\xC3\xA9z"), "a\xC3\xA9");
    EXPECT_EQ(kdx(buf, 3, "%s", "a\xC3\xA9z"), "a");
    const std::string owned = kdx(nullptr, -1, "%05d", 42);
    EXPECT_EQ(owned, "00042");
    va_list none{};
    EXPECT_EQ(kdx_vsnprintf_low(buf, -1, nullptr, none), nullptr);

    char small[6];
    // The filler shows writes beyond the given size: with size 4 the terminator goes to index 3
    // and index 4 must keep its z.
    std::memset(small, 'z', sizeof small);
    auto vsn = [&](std::size_t size, const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        const int r = btk_vsnprintf(small, size, format, ap);
        va_end(ap);
        return r;
    };
    // The answer is the length of the uncut text, 6, though only three digits were stored.
    EXPECT_EQ(vsn(4, "%d", 123456), 6);
    EXPECT_STREQ(small, "123");
    EXPECT_EQ(small[4], 'z');
    // Four counts bytes: two for the accented letter and two for the rest.
    EXPECT_EQ(btk_sprintf(buf, "%ws=%d", u"\u00E9", 1), 4);
    EXPECT_STREQ(buf, "\xC3\xA9=1");

    char16_t w[16];
    // The wide form counts UTF-16 units, so the character outside the basic plane adds two to the
    // five others.
    EXPECT_EQ(wide(w, 16, u"%s=%ws %d", "k", u"v\U0001F600", 5), 7);
    EXPECT_EQ(std::u16string(w), u"k=v\U0001F600 5");
    // Three units are left after the terminator. The letters take two, and the pair does not fit
    // into the last one. A cut answers -1 here, not the full length as in the narrow form.
    EXPECT_EQ(wide(w, 4, u"%ws", u"ab\U0001F600"), -1);  // never half a pair
    EXPECT_EQ(std::u16string(w), u"ab");
    EXPECT_EQ(wide(w, -1, u"\u3042%d", 9), 2);
    EXPECT_EQ(std::u16string(w),
              u"\u3042"
              u"9");
}

namespace {
int gWideCalls = 0;
// Uppercase output makes it visible that the text went through this callback. It gets no size, so
// the caller must provide enough room.
char* upperNarrow(char* out, const char16_t* in) {
    ++gWideCalls;
    std::size_t i = 0;
    for (; in[i]; ++i)
        out[i] = static_cast<char>(in[i] >= u'a' && in[i] <= u'z' ? in[i] - 32 : in[i]);
    out[i] = '\0';
    return out;
}
int twoBytesEach(const char*) { return 2; }
}  // namespace

TEST(BtkFormat, LegacyCallbacksConvertAndCut) {
    btkLegacyFormatCallbacks cb{upperNarrow, nullptr, nullptr, twoBytesEach};
    gWideCalls = 0;
    // At two bytes a character, a precision of 3 holds one whole character and drops the half of
    // the next. Only %ws goes through upperNarrow, hence the single call below.
    EXPECT_EQ(kdxLegacy(&cb, "%ws|%.3s|%d", u"abc", "\xA4\xA2\xA4\xA4", 4), "ABC|\xA4\xA2|4");
    EXPECT_EQ(gWideCalls, 1);
    // Once set, this callback decides the cut: one byte stays, although the character length
    // callback still answers 2.
    cb.cutForPrecision = [](const char*, int) { return 1; };
    EXPECT_EQ(kdxLegacy(&cb, "%.3s", "abcd"), "a");
}

TEST(BtkFormat, StdioWrappers) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The bytes are 3 + 4 for the two characters, 1 for the newline and 4 for the tail.
    EXPECT_EQ(btk_fprintf(f, "%ws\n%s", u"\u3042\U0001F600", "tail"), 12);
    EXPECT_EQ(btk_fputs("!\n", f), 0);
    // A stream needs repositioning between writing and reading.
    std::rewind(f);
    char16_t line[8];
    ASSERT_NE(btk_fgetws(line, 8, f), nullptr);
    EXPECT_EQ(std::u16string(line), u"\u3042\U0001F600\n");
    ASSERT_NE(btk_fgetws(line, 3, f), nullptr);  // two units at a time
    EXPECT_EQ(std::u16string(line), u"ta");
    // Reading goes on where the short buffer stopped, so no unit is lost between the calls.
    ASSERT_NE(btk_fgetws(line, 8, f), nullptr);
    EXPECT_EQ(std::u16string(line), u"il!\n");
    EXPECT_EQ(btk_fgetws(line, 8, f), nullptr);
    EXPECT_EQ(btk_fgetc(f), EOF);
    std::fclose(f);
    EXPECT_EQ(btk_fputs("x", nullptr), -1);
    EXPECT_EQ(btk_get_stdout(), stdout);
    EXPECT_EQ(btk_get_stderr(), stderr);
    EXPECT_EQ(btk_get_stdin(), stdin);

    std::tm t{};
    // The year counts from 1900 and the month from 0, so 124 and 2 print as 24 and 03.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 17;
    t.tm_min = 42;
    char out[32];
    EXPECT_EQ(btk_strftime_u(out, sizeof out, "%y_%m_%d_%H_%M", &t), 14u);
    EXPECT_STREQ(out, "24_03_05_17_42");
    // The text needs 15 bytes with its terminator, and a buffer that is too small answers 0.
    EXPECT_EQ(btk_strftime_u(out, 5, "%y_%m_%d_%H_%M", &t), 0u);
}
