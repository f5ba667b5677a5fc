// Portability stubs and small helpers: remote-copy paths, rounding, bit and
// memory helpers, the stubs' lines by run mode, the precision callback.

#include "coretools/helpers.h"

#include "coretools/runmode.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

// Runs the helpers over small tables and checks results, changed buffers and printed text. Taking
// the captured output also empties it, so a table row is compared with its own message alone. The
// run mode is shared by the process, so the stub test saves the old mode and puts it back at the
// end.
TEST(RcpPaths, ByTable) {
    cttest::CapturedOutput out;
    struct Case {
        const char* remote;
        const char* want;
        const char* printed;
    } cases[] = {
        {"ws1:D:data", "\\\\ws1\\D$\\data", ""},
        {"ws1:C:\\tmp\\a", "\\\\ws1\\C$\\tmp\\a", ""},
        {"C:\\tmp", "C:\\tmp", ""},
        {"plain.txt", "plain.txt",
         "No host specifiers in rcp cmd - \"plain.txt\", no translation.\n"},
        {"host:path", "host:path",
         "No drive specifier in rcp cmd - \"host:path\", no translation.\n"},
        {"a:b:c:d", "\\\\a\\b$\\c:d", ""},
        {"1:2:3", "1:2:3", ""},
    };
    // The first two colons do the splitting: a:b:c:d gives host a, share b$ and path c:d. A path
    // that already starts with a backslash gets no second one.
    for (const Case& c : cases) {
        EXPECT_STREQ(translate_rcp_path(c.remote), c.want) << c.remote;
        EXPECT_EQ(out.take(), c.printed) << c.remote;
    }
    const char* plain = "plain.txt";
    EXPECT_EQ(translate_rcp_path(plain), plain);  // the argument itself
    const char* drive = "C:\\x";
    EXPECT_NE(translate_rcp_path(drive), drive);  // a copy
    out.take();
    const std::string longPath = "h:E:" + std::string(2000, 'p');
    EXPECT_EQ(translate_rcp_path(longPath.c_str()), longPath.c_str());  // never cut
}

TEST(Rounding, NearestWithHalvesAwayFromZero) {
    // The last input is the largest double below 0.5; adding 0.5 and truncating would give 1. The
    // comparison treats -0.0 and 0.0 as equal, so the sign of a zero is not checked.
    const double cases[][2] = {{2.5, 3.0}, {-1.6, -2.0}, {-2.5, -3.0},
                               {1.4, 1.0}, {-0.4, -0.0}, {0.49999999999999994, 0.0}};
    for (const auto& c : cases)
        EXPECT_EQ(coretools::rt::round_to_int(c[0]), c[1]) << c[0];
}

TEST(BitHelpers, ByTable) {
    // Positions count from 1, leaving 0 for "no bit set": 12 is binary 1100, so the answer is 3.
    EXPECT_EQ(lowest_set_bit(12), 3);
    EXPECT_EQ(lowest_set_bit(INT_MIN), 32);
    EXPECT_EQ(lowest_set_bit(0), 0);
    EXPECT_EQ(lowest_set_bit(1), 1);
    EXPECT_EQ(bits_any_set(6, 2), 1);
    EXPECT_EQ(bits_any_set(INT_MIN, INT_MIN), 0);  // a common sign bit alone
    EXPECT_EQ(bits_any_set(5, 2), 0);
    int word = 0x0F;
    // The return value is the word before the change: 0x0F gains 0x30 to make 0x3F, which then
    // loses 0x03 to make 0x3C.
    EXPECT_EQ(set_or_clear_bits(&word, 0x30, 1), 0x0F);
    EXPECT_EQ(word, 0x3F);
    EXPECT_EQ(set_or_clear_bits(&word, 0x03, 0), 0x3F);
    EXPECT_EQ(word, 0x3C);
    EXPECT_EQ(set_or_clear_bits(nullptr, 1, 1), 0);
    int a = 4, b = 5;
    clear_two_outputs(&a, nullptr);
    EXPECT_EQ(a, 0);
    clear_two_outputs(nullptr, &b);
    EXPECT_EQ(b, 0);
    char buffer[6] = "hello";
    // The source comes first here, the reverse of memcpy.
    EXPECT_EQ(copy_mem("HE", buffer, 2), buffer);
    EXPECT_STREQ(buffer, "HEllo");
    EXPECT_EQ(zero_mem(buffer + 2, 3), buffer + 2);
    EXPECT_EQ(std::string(buffer, 5), std::string("HE\0\0\0", 5));
}

TEST(Stubs, SilentInANormalRunAndOnceForTheGetpidStandIns) {
    cttest::CapturedOutput out;
    const int old = set_run_mode(0);
    get_key_buffer();
    EXPECT_EQ(putxyres(), 0);
    EXPECT_EQ(out.take(), "");
    set_run_mode(2000);
    get_key_buffer();
    x_setup_gc();
    EXPECT_EQ(is_bad_japanese_server(), 0);
    EXPECT_EQ(set_init_active_area_func(), 0);
    EXPECT_EQ(out.take(),
              "DUMMY - get_key_buffer\nDUMMY - x_setup_gc\nDUMMY - is_bad_japanese_server\n"
              "DUMMY - set_init_active_area_func\n");
    EXPECT_EQ(pfu_getpid_standin(), 0);
    EXPECT_EQ(pfu_getpid_standin(), 0);
    EXPECT_EQ(pfu_getppid_standin(), 0);
    EXPECT_EQ(pfu_getppid_standin(), 0);
    // Four calls leave two lines, and both carry the same name.
    EXPECT_EQ(out.take(), "DUMMY - getpid\nDUMMY - getpid\n");
    set_run_mode(old);
    empty_hook();
}

TEST(PrecisionCallback, CutsWholeCharacters) {
    struct Case {
        const char* conversion;
        const char* text;
        const char* want;
    } cases[] = {
        {"%.3s", "abcdef", "abc"},
        {"%-8.5s", "abc", "abc"},
        {"%s", "abcdef", "abcdef"},
        {"%%%.2s", "abcdef", "ab"},
        {"%.4s", "a\xC3\xA9\xC3\xA9", "a\xC3\xA9"},
        {"%.1s", "\xE6\x97\xA5x", "\xE6\x97\xA5"},
    };
    for (const Case& c : cases) {
        char text[32];
        // The cut is made in place, so the literal needs a writable copy.
        std::strcpy(text, c.text);
        // A limit of 4 falls inside the second two-byte character of the five-byte text, so three
        // bytes stay. With a limit of 1 the leading three-byte character is still kept whole.
        cut_string_to_precision(c.conversion, text);
        EXPECT_STREQ(text, c.want) << c.conversion;
    }
}
