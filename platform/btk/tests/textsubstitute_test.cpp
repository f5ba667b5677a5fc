// UTF-16 to UTF-8 with lone surrogates: the substituting form writes each
// lone unit as U+FFFD and keeps the rest of the text, as Python's UTF-16
// decoder with errors="replace" reads it; the strict forms still refuse.
//
// Divisions, in order:
//   1. Texts and the oracle
//   2. Against the oracle
//   3. Capacities, lengths and the strict forms
#include "btk/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"

// ===========================================================================
// 1. Texts and the oracle
// ===========================================================================

namespace {

constexpr char16_t kHigh = 0xD83D;  // with kLow: U+1F600
constexpr char16_t kLow = 0xDE00;

std::string hexOf(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string bytesOfHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Python's UTF-8 of each text read as UTF-16LE with errors="replace", one
// run for all of them (a line of hex each way).
std::vector<std::string> oracleUtf8(const std::vector<std::u16string>& texts) {
    std::string input;
    for (const std::u16string& t : texts)
        input += hexOf(bytesOf(t)) + "\n";
    const OracleResult r =
        runOracle({MHVX_PYTHON, "-c",
                   "import sys\n"
                   "for line in open(sys.argv[1]):\n"
                   "    b = bytes.fromhex(line.strip())\n"
                   "    print(b.decode('utf-16-le', 'replace').encode('utf-8').hex())\n"},
                  input);
    EXPECT_EQ(r.status, 0) << "python3";
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        out.push_back(bytesOfHex(line));
    EXPECT_EQ(out.size(), texts.size());
    out.resize(texts.size());
    return out;
}

// The substituting conversion of t into room for `capacity` bytes; the
// status and, on success, the bytes.
std::string substituted(const std::u16string& t, int capacity, int* status) {
    std::string out(static_cast<std::size_t>(capacity), '\x7F');
    int written = -1;
    *status = btkStrUtf16ToUtf8Ex(out.data(), capacity, &written, t.data(),
                                  static_cast<int>(t.size()), BTK_STR_SUBSTITUTE);
    if (*status != BTK_E_OK)
        return {};
    EXPECT_EQ(out[static_cast<std::size_t>(written)], '\0');
    return out.substr(0, static_cast<std::size_t>(written));
}

// Texts holding lone surrogates: high and low, first, inside and last,
// beside pairs, after runs of ASCII, Latin and CJK long enough for the
// converter's blocks.
std::vector<std::u16string> surrogateTexts() {
    std::vector<std::u16string> texts = {
        {u'a', kHigh},
        {u'x', 0xDC00, u'y'},
        {0xD800, 0xD800},
        {0xDC00},
        {0xDBFF},
        {kHigh, kHigh, kLow},
        {kHigh, kLow, kLow},
        {kLow, kHigh},
        {kLow, kHigh, kLow, kHigh},
        {0xD800, u'a'},
        {u'\u00E9', 0xDFFF, u'\u4E00'},
        {kHigh, kLow, 0xDC00, kHigh, kLow},
    };
    const std::u16string runs[] = {std::u16string(40, u'a'), std::u16string(40, u'\u00E9'),
                                   std::u16string(40, u'\u4E00'),
                                   u"ab\u00E9\u4E00cd\u0416\u3042ef\u00E9\u4E00gh\u0416\u3042ij"
                                   u"kl\u00E9\u4E00mn\u0416\u3042op\u00E9\u4E00qr\u0416\u3042st"};
    for (const std::u16string& run : runs)
        for (std::size_t at = 0; at <= run.size(); ++at)
            for (const std::u16string& lone :
                 {std::u16string{kHigh}, std::u16string{kLow}, std::u16string{kLow, kHigh, kLow}}) {
                std::u16string t = run;
                t.insert(at, lone);
                texts.push_back(t);
            }
    return texts;
}

// Random texts: ASCII, two- and three-byte characters, pairs and lone
// halves of pairs.
std::vector<std::u16string> randomTexts(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i) {
        std::u16string t;
        const std::size_t n = rng() % 120;
        while (t.size() < n) {
            const unsigned kind = rng() % 20;
            if (kind < 8)
                t += static_cast<char16_t>(0x20 + rng() % 0x5F);
            else if (kind < 11)
                t += static_cast<char16_t>(0x80 + rng() % 0x780);
            else if (kind < 14)
                t += static_cast<char16_t>(0xE000 + rng() % 0x2000);
            else if (kind < 17)
                t += {static_cast<char16_t>(0xD800 + rng() % 0x400),
                      static_cast<char16_t>(0xDC00 + rng() % 0x400)};
            else
                t += static_cast<char16_t>(0xD800 + rng() % 0x800);
        }
        texts.push_back(t);
    }
    return texts;
}

}  // namespace

// ===========================================================================
// 2. Against the oracle
// ===========================================================================

// Through both of the converter's paths: into room for the worst case, and
// into room for just the result.
TEST(BtkTextSubstitute, LoneSurrogatesBecomeReplacementCharactersAsPythonReadsThem) {
    std::vector<std::u16string> texts = surrogateTexts();
    for (const std::u16string& t : randomTexts(2024, 300))
        texts.push_back(t);
    const std::vector<std::string> expected = oracleUtf8(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::u16string& t = texts[i];
        const int roomy = static_cast<int>(3 * t.size() + 1);
        const int tight = static_cast<int>(expected[i].size() + 1);
        for (const int capacity : {roomy, tight}) {
            int status = -1;
            EXPECT_EQ(substituted(t, capacity, &status), expected[i])
                << "text " << i << ", capacity " << capacity;
            EXPECT_EQ(status, BTK_E_OK) << "text " << i;
        }
    }
}

// The substituted text reads back as the text with each lone unit
// replaced by U+FFFD, one unit for one unit.
TEST(BtkTextSubstitute, RoundTripGivesReplacementUnitForEachLoneUnit) {
    for (const std::u16string& t : surrogateTexts()) {
        int status = -1;
        const std::string narrow = substituted(t, static_cast<int>(3 * t.size() + 1), &status);
        ASSERT_EQ(status, BTK_E_OK);
        std::u16string back(narrow.size() + 1, u'\0');
        int written = -1;
        ASSERT_EQ(btkStrUtf8ToUtf16(back.data(), static_cast<int>(back.size()), &written,
                                    narrow.c_str(), static_cast<int>(narrow.size())),
                  BTK_E_OK);
        back.resize(static_cast<std::size_t>(written));
        std::u16string want = t;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const bool high = want[i] >= 0xD800 && want[i] < 0xDC00;
            if (high && i + 1 < want.size() && want[i + 1] >= 0xDC00 && want[i + 1] < 0xE000)
                ++i;
            else if (want[i] >= 0xD800 && want[i] < 0xE000)
                want[i] = 0xFFFD;
        }
        EXPECT_EQ(back, want);
    }
}

// ===========================================================================
// 3. Capacities, lengths and the strict forms
// ===========================================================================

TEST(BtkTextSubstitute, CapacitiesAndLengthsAsTheStrictForm) {
    const char16_t text[] = {u'a', 0xDC00, u'b', kHigh, kLow, 0};  // a FFFD b U+1F600
    const std::string whole =
        "a\xEF\xBF\xBD"
        "b\xF0\x9F\x98\x80";
    char out[32];
    int written = -1;
    // Terminated source, and one room too small: 68 with the empty text.
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out, 32, &written, text, -1, BTK_STR_SUBSTITUTE), BTK_E_OK);
    EXPECT_EQ(std::string(out), whole);
    EXPECT_EQ(written, static_cast<int>(whole.size()));
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out, static_cast<int>(whole.size()) + 1, &written, text,
                                  BTK_LENGTH_TERMINATED, BTK_STR_SUBSTITUTE),
              BTK_E_OK);
    EXPECT_EQ(std::string(out), whole);
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out, static_cast<int>(whole.size()), &written, text, -1,
                                  BTK_STR_SUBSTITUTE),
              BTK_E_BUFFER_OVERFLOW);
    EXPECT_EQ(out[0], '\0');
    // A length ending inside the pair leaves its high half lone.
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out, 32, &written, text, 4, BTK_STR_SUBSTITUTE), BTK_E_OK);
    EXPECT_EQ(std::string(out),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Bad arguments as the strict form.
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out, 32, &written, nullptr, -1, BTK_STR_SUBSTITUTE),
              BTK_E_ILLEGAL_ARGUMENT);
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(nullptr, 32, &written, text, -1, BTK_STR_SUBSTITUTE),
              BTK_E_ILLEGAL_ARGUMENT);
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out, 32, &written, text, -2, BTK_STR_SUBSTITUTE),
              BTK_E_ILLEGAL_ARGUMENT);
    // The caller's promise of room.
    std::string big(64, '\x7F');
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(big.data(), INT_MAX, &written, text, -1, BTK_STR_SUBSTITUTE),
              BTK_E_OK);
    EXPECT_EQ(std::string(big.c_str()), whole);
}

// Without the flag, and through btkStrUtf16ToUtf8, a lone surrogate is
// refused as before (the empty text, BTK_E_ILLEGAL_CHAR), on both paths;
// texts without one convert alike either way.
TEST(BtkTextSubstitute, StrictFormsStillRefuse) {
    for (const std::u16string& t : surrogateTexts()) {
        for (const int capacity :
             {static_cast<int>(3 * t.size() + 1), static_cast<int>(t.size() + 1)}) {
            std::string out(static_cast<std::size_t>(capacity), '\x7F');
            EXPECT_EQ(btkStrUtf16ToUtf8(out.data(), capacity, nullptr, t.data(),
                                        static_cast<int>(t.size())),
                      BTK_E_ILLEGAL_CHAR);
            EXPECT_EQ(out[0], '\0');
            EXPECT_EQ(btkStrUtf16ToUtf8Ex(out.data(), capacity, nullptr, t.data(),
                                          static_cast<int>(t.size()), 0),
                      BTK_E_ILLEGAL_CHAR);
        }
    }
    const std::u16string clean = u"h\u00E9llo \u4E00\U0001F600 world, and a long enough tail";
    char strict[256];
    char loose[256];
    int n1 = -1;
    int n2 = -2;
    ASSERT_EQ(btkStrUtf16ToUtf8(strict, 256, &n1, clean.c_str(), -1), BTK_E_OK);
    ASSERT_EQ(btkStrUtf16ToUtf8Ex(loose, 256, &n2, clean.c_str(), -1, BTK_STR_SUBSTITUTE),
              BTK_E_OK);
    EXPECT_EQ(std::string(strict, n1), std::string(loose, n2));
}
