// Wide and narrow text conversion: UTF-8 against Python's codecs, the legacy
// encodings of each language against glibc iconv, the JIS / Shift_JIS
// arithmetic over every JIS X 0208 pair, protected spans and the character
// helpers.
//
// Divisions, in order:
//   1. Unicode mode
//   2. Legacy mode
//   3. Japanese arithmetic and EUC codes

#include "coretools/lang.h"
#include "coretools/text.h"

#include "oracle.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "winshim/codepage.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Spells bytes as lower-case hex, two digits each, so that any text fits on one line of oracle
// input. An empty text becomes "-", because the Python script splits each line into two fields and
// an empty second one would be lost; the script reads "-" back as empty and prints it for an empty
// answer.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte is taken as unsigned so that values from 0x80 up give an index of 8 to 15; 0xC3
    // splits into 12 and 3 and comes out as "c3".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// A null pointer becomes an empty text, since building a std::u16string from null is undefined.
std::u16string wideOrEmpty(const wchar16* s) { return s ? std::u16string(s) : std::u16string(); }

// Ours: the narrow text, or "ERR" when the conversion answered null.
std::string toNarrow(const std::u16string& text) {
    // A UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair four for its two units,
    // so four bytes a unit plus the terminator is room enough.
    std::vector<char> out(4 * text.size() + 1);
    return wcs_to_utf8(out.data(), text.c_str()) ? std::string(out.data()) : "ERR";
}

std::string toWideBytes(const std::string& text) {
    // One unit for each byte is enough: even a four-byte character becomes only a pair, two units.
    std::vector<wchar16> out(text.size() + 1);
    if (!wcs_from_utf8(out.data(), text.c_str()))
        return "ERR";
    return bytesOf(std::u16string(out.data()));
}

// A legacy session in language `lang` (unicode mode off).
void legacySession(int lang) {
    // Both settings outlast the call and are not put back here; a test that goes through several
    // languages replaces the language each time.
    btkSetUnicodeEnabled(0);
    lang_set_current(lang);
}

std::string narrowOf(const std::u16string& text, int toNative = 0) {
    // The room starts full of 'X', so a conversion that left out its terminator would show stray
    // characters instead of ending at a zero the vector supplied. The result is read through the
    // returned pointer, which is null on failure.
    std::vector<char> out(4 * text.size() + 1, 'X');
    const char* r = wstostr(out.data(), text.c_str(), toNative);
    return r ? std::string(r) : "ERR";
}

std::u16string wideOf(const std::string& text) {
    std::vector<wchar16> out(text.size() + 1, u'X');
    const wchar16* r = strtows(out.data(), text.c_str());
    return r ? std::u16string(r) : u"ERR";
}

}  // namespace

// ===========================================================================
// 1. Unicode mode
// ===========================================================================

TEST(UnicodeMode, RandomAndMalformedTextAgreesWithPythonCodecs) {
    // The fixed seed gives the same 400 cases on every run, so a failure can be repeated.
    std::mt19937 rng(20261212);
    std::vector<std::pair<char, std::string>> cases;  // 'W' UTF-16LE bytes, 'N' UTF-8 bytes
    std::vector<std::u16string> wideCases;
    std::vector<std::string> narrowCases;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int i = 0; i < 400; ++i) {
        std::u16string w;
        const int length = pick(40);
        // Every fourth case may be malformed, 100 of the 400; the others are built from whole
        // characters only.
        const bool malformed = i % 4 == 3;
        for (int k = 0; k < length; ++k) {
            // Cases 0 to 3 draw from the one-, two- and three-byte ranges of UTF-8 and leave out
            // the surrogates; case 4 draws a character that needs a pair. No draw gives 0, which
            // would end the text early.
            switch (pick(6)) {
                case 0:
                    w += static_cast<char16_t>(1 + pick(0x7F));
                    break;
                case 1:
                    w += static_cast<char16_t>(0x80 + pick(0x780));
                    break;
                case 2:
                    w += static_cast<char16_t>(0x800 + pick(0xD000));  // below the surrogates
                    break;
                case 3:
                    w += static_cast<char16_t>(0xE000 + pick(0x2000));
                    break;
                case 4: {
                    const unsigned cp = 0x10000 + static_cast<unsigned>(pick(0x100000));
                    // The offset from 0x10000 has 20 bits, split ten and ten over the pair. For
                    // 0x1F600 the offset is 0xF600: the high half is 0xD800 + 0x3D = 0xD83D and
                    // the low half 0xDC00 + 0x200 = 0xDE00.
                    w += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                    w += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    break;
                }
                default:
                    // Two of these in a row can happen to form a good pair, so whether a case is
                    // an error is left to Python's answer and not to this flag.
                    if (malformed)
                        w += static_cast<char16_t>(0xD800 + pick(0x800));  // a lone surrogate
                    else
                        w += u'\u00e9';
            }
        }
        wideCases.push_back(w);
        std::string n;
        // Narrow cases: valid text, or random bytes mixed into it.
        const std::string valid = toNarrow(w) == "ERR" ? "abc" : toNarrow(w);
        for (char c : valid) {
            // The inserted bytes run from 1 to 255, without the zero that would cut the text short
            // for a converter that stops at the terminator.
            if (malformed && pick(8) == 0)
                n += static_cast<char>(1 + pick(255));
            n += c;
        }
        // A byte from 0xC0 up is either a lead byte that needs more bytes or not allowed in UTF-8
        // at all, so at the very end it is an error for certain. About half of the malformed
        // narrow cases get one.
        if (malformed && pick(2))
            n += static_cast<char>(0xC0 + pick(0x40));  // cut inside a character
        narrowCases.push_back(n);
    }
    std::ostringstream input;
    // All wide cases go first and all narrow ones after them, one line each. The two checking
    // loops read the answers in this same order, so both places have to change together.
    for (const auto& w : wideCases)
        input << "W " << hexOf(bytesOf(w)) << "\n";
    for (const auto& n : narrowCases)
        input << "N " << hexOf(n) << "\n";
    // Python decodes strictly and encodes to the other form. A failure prints ERR and goes on,
    // which keeps one answer line for each input line.
    const char* script =
        "import sys\n"
        "for line in open(sys.argv[1]):\n"
        "    k, h = line.split()\n"
        "    b = bytes.fromhex('' if h == '-' else h)\n"
        "    try:\n"
        "        o = b.decode('utf-16-le').encode('utf-8') if k == 'W' else "
        "b.decode('utf-8').encode('utf-16-le')\n"
        "        print(o.hex() or '-')\n"
        "    except UnicodeError:\n"
        "        print('ERR')\n";
    const OracleResult python = runOracle({MHVX_PYTHON, "-c", script}, input.str());
    ASSERT_EQ(python.status, 0);
    std::istringstream answers(python.out);
    std::string expected;
    int errors = 0;
    for (const auto& w : wideCases) {
        ASSERT_TRUE(std::getline(answers, expected));
        const std::string ours = toNarrow(w);
        // Errors are counted from Python's answers, so the closing check measures the input and
        // not the converters.
        errors += expected == "ERR";
        EXPECT_EQ(ours == "ERR" ? "ERR" : hexOf(ours), expected);
    }
    for (const auto& n : narrowCases) {
        ASSERT_TRUE(std::getline(answers, expected));
        const std::string ours = toWideBytes(n);
        errors += expected == "ERR";
        EXPECT_EQ(ours == "ERR" ? "ERR" : hexOf(ours), expected) << hexOf(n);
    }
    EXPECT_GT(errors, 50);  // the malformed cases were malformed
}

// A failure has to take back what was already converted: in both texts the 'a' is good and the bad
// part follows it, yet the destination must start with zero. The 'x' filling shows that the call
// wrote that zero.
TEST(UnicodeMode, FailedConversionLeavesAnEmptyDestination) {
    wchar16 w[8] = {u'x', u'x'};
    EXPECT_EQ(wcs_from_utf8(w, "a\xC3"), nullptr);
    EXPECT_EQ(w[0], 0);
    char n[16] = "xx";
    const wchar16 lone[] = {u'a', 0xDC00, 0};
    EXPECT_EQ(wcs_to_utf8(n, lone), nullptr);
    EXPECT_EQ(n[0], '\0');
    EXPECT_EQ(wcs_to_narrow(n, lone, 1), nullptr);
    // A null destination or a null source is answered with null as well.
    EXPECT_EQ(wcs_from_utf8(nullptr, "a"), nullptr);
    EXPECT_EQ(wcs_to_utf8(n, nullptr), nullptr);
}

// Texts of every length to past the short-text limit, of one-, two-,
// three- and four-byte characters and mixtures, a pair placed where blocks
// and the limit cut: each ends at the end of a page with a page without
// access after it (a read past the terminator across the page faults), and
// is converted into a room of exactly its UTF-8 length and terminator, with
// a guard after it that must stay untouched. The bytes are iconv's.
TEST(UnicodeMode, ShortTextsOfEveryLengthFitTheirExactRoomAsIconvSays) {
    // Each filler is repeated by units and not by characters, so the last one, a pair and an 'x',
    // is cut inside its pair at lengths such as 1 and 4.
    const std::u16string fillers[] = {
        u"a", u"\u00e9", u"\u65e5", u"a\u00e9\u65e5b", u"path/\u90e8\u54c1_", u"\U0001F600x"};
    std::vector<std::u16string> texts;
    for (const std::u16string& filler : fillers) {
        for (std::size_t n = 0; n <= 72; ++n) {
            std::u16string text;
            for (std::size_t k = 0; text.size() < n; ++k)
                text += filler[k % filler.size()];
            text.resize(n);
            if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
                text.back() = u'z';  // not a high half cut from its low one
            texts.push_back(text);
            // For n below 2, n - 2 wraps to a huge value; the n < 2 test comes first and skips
            // those. Positions without room for two units are skipped too, and positions that
            // coincide only repeat a text.
            for (std::size_t at :
                 {std::size_t{0}, n / 2, std::size_t{7}, std::size_t{19}, std::size_t{63}, n - 2}) {
                if (n < 2 || at + 2 > n)
                    continue;
                std::u16string paired = text;
                // Writing the pair over a filler's own pair can leave half of the old one behind,
                // which would make the text invalid. With the last filler at length 5 and position
                // 2, the new pair covers the 'x' and the next high half, so the low half at index
                // 4 becomes 'y'. The same is done here for a high half left in front.
                if (at > 0 && paired[at - 1] >= 0xD800 && paired[at - 1] <= 0xDBFF)
                    paired[at - 1] = u'y';
                paired[at] = 0xD83D;
                paired[at + 1] = 0xDE00;
                if (at + 2 < n && paired[at + 2] >= 0xDC00 && paired[at + 2] <= 0xDFFF)
                    paired[at + 2] = u'y';
                texts.push_back(paired);
            }
        }
    }
    std::string joined;
    // One iconv run answers for all the texts. The newline splits its output again, and no filler
    // contains one.
    for (const std::u16string& text : texts)
        joined += bytesOf(text + u"\n");
    const OracleResult expected = iconv("UTF-16LE", "UTF-8", joined);
    ASSERT_EQ(expected.status, 0);
    std::istringstream lines(expected.out);

    // Protection works on whole pages, so the mapping has two: the texts go into the first, and
    // the second is closed to access.
    const std::size_t page = 4096;
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    for (const std::u16string& text : texts) {
        std::string want;
        ASSERT_TRUE(std::getline(lines, want));
        SCOPED_TRACE(hexOf(bytesOf(text)));
        // Places the text so that its terminator is the last unit of the open page. The longest
        // text, 72 units and the terminator, takes 146 bytes.
        auto* at = reinterpret_cast<wchar16*>(base + page) - (text.size() + 1);
        std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(wchar16));
        std::string room(want.size() + 1 + 16, 'Z');
        ASSERT_EQ(wcs_to_utf8(room.data(), at), room.data());
        // The compared part is one byte longer than the text, so the terminator itself is checked
        // too.
        EXPECT_EQ(hexOf(room.substr(0, want.size() + 1)), hexOf(want + '\0'));
        EXPECT_EQ(room.substr(want.size() + 1), std::string(16, 'Z'));
    }
    munmap(map, 2 * page);
}

// A lone surrogate anywhere in a text of any length (a high half at the
// end, a low half first, one among blocks, one past the short-text limit)
// is refused with the empty text, and nothing is written past the room a
// text of that length may take.
TEST(UnicodeMode, ALoneSurrogateAnywhereIsRefused) {
    for (std::size_t n = 1; n <= 72; ++n) {
        for (std::size_t at : {std::size_t{0}, n / 2, std::size_t{19}, std::size_t{20}, n - 1}) {
            // Short texts lack some of the positions, such as 19 in a text of 10 units.
            if (at >= n)
                continue;
            // These are the two ends of the high range and the start of the low one.
            for (char16_t lone : {char16_t{0xD800}, char16_t{0xDBFF}, char16_t{0xDC00}}) {
                std::u16string text(n, u'\u65e5');
                // Every third unit takes one byte and the others three. No neighbour is a
                // surrogate, so the one set below stays alone.
                for (std::size_t k = 0; k < n; k += 3)
                    text[k] = u'a';
                text[at] = lone;
                SCOPED_TRACE(testing::Message() << n << " " << at << " " << int(lone));
                // 3 * n + 1 bytes are the most that n units can need, and the 16 after them are
                // the guard. Bytes in between may be written before the refusal; of the room
                // itself only the first byte is checked.
                std::string room(3 * n + 1 + 16, 'Z');
                EXPECT_EQ(wcs_to_utf8(room.data(), text.c_str()), nullptr);
                EXPECT_EQ(room[0], '\0');
                EXPECT_EQ(room.substr(3 * n + 1), std::string(16, 'Z'));
            }
        }
    }
    // An empty text is a success and not a refusal: the destination is returned and only the
    // terminator is written, so the second 'x' survives.
    char n[4] = "xx";
    ASSERT_EQ(wcs_to_utf8(n, u""), n);
    EXPECT_EQ(n[0], '\0');
    EXPECT_EQ(n[1], 'x');
}

// With unicode mode on, the language has no say in the encoding: U+00E9 must come out as C3 A9 and
// return unchanged under each of these.
TEST(UnicodeMode, WhateverTheLanguageTextIsUtf8) {
    for (int lang : {0, 1, 2, 4, 8}) {
        lang_set_current(lang);
        char n[8];
        const wchar16 e[] = {0x00E9, 0};
        ASSERT_EQ(wcs_to_utf8(n, e), n);
        EXPECT_EQ(std::string(n), "\xC3\xA9");
        wchar16 w[4];
        ASSERT_EQ(wcs_from_utf8(w, n), w);
        EXPECT_EQ(wideOrEmpty(w), u"\u00e9");
    }
}

// The last argument chooses the encoding. With 1, U+3000 becomes the two bytes of code page 932;
// with 0 it becomes the three of UTF-8, although the same native page is set for both.
TEST(UnicodeMode, NativeOutputUsesTheNativeCodePage) {
    ASSERT_TRUE(winshim::setNativeCodePage(932));
    char n[16];
    ASSERT_EQ(wcs_to_narrow(n, u"\u3000A", 1), n);
    // The literal is split because a hex escape takes in every hex digit that follows, and "\x40A"
    // would be read as a single number.
    EXPECT_EQ(std::string(n),
              "\x81\x40"
              "A");
    ASSERT_EQ(wcs_to_narrow(n, u"\u3000A", 0), n);
    EXPECT_EQ(std::string(n),
              "\xE3\x80\x80"
              "A");
    // The setting outlives the test, so it goes to UTF-8 for whatever runs next in the process.
    winshim::setNativeCodePage(65001);
}

// ===========================================================================
// 2. Legacy mode
// ===========================================================================

TEST(LegacyMode, EnglishKeepsTheLowByteExceptTheEuro) {
    // One conversion takes 65,280 units: 65,535 less the 255 whose low byte is zero. Surrogates
    // are among them and give their low byte like the rest, where unicode mode would refuse a lone
    // one.
    legacySession(0);
    std::u16string all;
    std::string expected;
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        if ((u & 0xFF) == 0)
            continue;  // a zero low byte would end the narrow text
        all += static_cast<char16_t>(u);
        expected += u == 0x20AC ? '\x80' : static_cast<char>(u & 0xFF);
    }
    EXPECT_EQ(narrowOf(all), expected);
    EXPECT_EQ(narrowOf(u"\u20ac\u0141"), "\x80\x41");
    std::string bytes;
    std::u16string back;
    // In the other direction each byte becomes the unit of the same value, except 0x80, which
    // becomes the euro.
    for (unsigned b = 1; b <= 0xFF; ++b) {
        bytes += static_cast<char>(b);
        back += b == 0x80 ? u'\u20ac' : static_cast<char16_t>(b);
    }
    EXPECT_EQ(wideOf(bytes), back);
}

// The narrow bytes must equal iconv's, and those same bytes must convert back to the text. A row
// may therefore hold only characters its code page has; with others the way back could not be
// exact.
TEST(LegacyMode, CodePageLanguagesAgreeWithIconv) {
    struct Row {
        int lang;
        const char* iconvName;
        std::u16string text;
    };
    const Row rows[] = {
        {4, "CP1251", u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440 \u0401\u0451"},
        {8, "CP949", u"\uc548\ub155\ud558\uc138\uc694 abc \ud55c\uad6d"},
        {9, "CP950", u"\u4e2d\u6587\u7e41\u9ad4 \u81fa\u7063"},
        {10, "CP936", u"\u4e2d\u6587\u7b80\u4f53 \u5317\u4eac"},
        {12, "ISO-8859-8", u"\u05e9\u05dc\u05d5\u05dd 123"},
        {13, "CP1253", u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
        {14, "CP1254", u"\u0130stanbul \u011f\u00fc\u015f\u00f6\u00e7"},
        {15, "CP1250", u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148"},
        {16, "CP1250", u"Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144"},
        {17, "CP1250", u"\u00e1rv\u00edzt\u0171r\u0151 t\u00fck\u00f6rf\u00far\u00f3g\u00e9p"},
        {18, "CP1250", u"\u010d\u0161\u017e \u010c\u0160\u017d"},
        {20, "CP1250", u"\u013e\u0161\u010d\u0165\u017e\u00fd\u00e1\u00ed\u00e9 \u00f4\u0148"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lang);
        legacySession(row.lang);
        const OracleResult expected = iconv("UTF-16LE", row.iconvName, bytesOf(row.text));
        ASSERT_EQ(expected.status, 0);
        EXPECT_EQ(hexOf(narrowOf(row.text)), hexOf(expected.out));
        EXPECT_EQ(wideOf(expected.out), row.text);
        // The standard converters take the same road outside unicode mode.
        std::vector<char> n(4 * row.text.size() + 1);
        ASSERT_NE(wcs_to_utf8(n.data(), row.text.c_str()), nullptr);
        EXPECT_EQ(std::string(n.data()), expected.out);
    }
}

// This language follows the native code page. The accented letter and the euro tell 1252 from
// UTF-8, being a single byte each, E9 and 80.
TEST(LegacyMode, GenericLanguageUsesTheNativeCodePage) {
    ASSERT_TRUE(winshim::setNativeCodePage(1252));
    legacySession(6);
    const std::u16string text = u"caf\u00e9 \u20ac";
    const OracleResult expected = iconv("UTF-16LE", "CP1252", bytesOf(text));
    ASSERT_EQ(expected.status, 0);
    EXPECT_EQ(narrowOf(text), expected.out);
    EXPECT_EQ(wideOf(expected.out), text);
    winshim::setNativeCodePage(65001);
}

// A Japanese session has two narrow forms: EUC by default, and Shift_JIS when native output is
// asked for. Reading back takes EUC. The circled digit at the end is not in plain JIS X 0208, so
// the comparison uses the extended variants EUC-JP-MS and CP932.
TEST(LegacyMode, JapaneseEucAndShiftJisAgreeWithIconv) {
    legacySession(1);
    const std::u16string text =
        u"\u65e5\u672c\u8a9e\u306e\u6587\u7ae0 ABC \u30c6\u30b9\u30c8\u3002\uff71\uff72\u2460";
    const OracleResult euc = iconv("UTF-16LE", "EUC-JP-MS", bytesOf(text));
    const OracleResult sjis = iconv("UTF-16LE", "CP932", bytesOf(text));
    ASSERT_EQ(euc.status, 0);
    ASSERT_EQ(sjis.status, 0);
    EXPECT_EQ(hexOf(narrowOf(text, 0)), hexOf(euc.out));
    EXPECT_EQ(hexOf(narrowOf(text, 1)), hexOf(sjis.out));
    EXPECT_EQ(wideOf(euc.out), text);
}

TEST(LegacyMode, JapaneseEdgeCases) {
    legacySession(1);
    EXPECT_EQ(narrowOf(u"\u3000"), "\xA1\xA1");
    EXPECT_EQ(narrowOf(u"\u3000", 1), "\x81\x40");
    EXPECT_EQ(narrowOf(u"\uff71"), "\x8E\xB1");  // half-width katakana: 0x8E and its byte
    EXPECT_EQ(narrowOf(u"\uff71", 1), "\xB1");
    char euc[8];
    ASSERT_EQ(wstostr_euc(euc, u"\u3042"), euc);
    EXPECT_EQ(std::string(euc), "\xA4\xA2");
}

// Unit 0x01 opens a protected span and 0x02 closes it; between them each byte and unit keeps its
// value, and the marks stay in the text. In the Japanese row 0xE9 would otherwise begin a two-byte
// character, but inside the span it is U+00E9, and after the mark A4 A2 is read as U+3042 again.
TEST(LegacyMode, ProtectedSpanPassesUnchangedBothWays) {
    struct Row {
        int lang;
        std::string narrow;
        std::u16string wideText;
    };
    const Row rows[] = {
        {2, "caf\xE9 \x01\xE9\x02 x", u"caf\u00e9 \u0001\u00e9\u0002 x"},
        {2, "a\x01\xFF\xFE", u"a\u0001\u00ff\u00fe"},  // no end marker: to the end
        {1, "\xA1\xA1\x01\xE9\x02\xA4\xA2", u"\u3000\u0001\u00e9\u0002\u3042"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lang);
        legacySession(row.lang);
        EXPECT_EQ(wideOf(row.narrow), row.wideText);
        EXPECT_EQ(hexOf(narrowOf(row.wideText)), hexOf(row.narrow));
    }
}

TEST(LegacyMode, WesternLanguagesConvertCharacterByCharacter) {
    legacySession(3);
    EXPECT_EQ(narrowOf(u"Gr\u00fc\u00dfe \u20ac"),
              "Gr\xFC\xDF"
              "e \x80");
    EXPECT_EQ(wideOf("Gr\xFC\xDF"
                     "e"),
              u"Gr\u00fc\u00dfe");
    // A unit the code page lacks ends the text there, terminated.
    EXPECT_EQ(narrowOf(u"ab\u4e2dcd"), "ab");
}

// A null source still empties the destination, so a caller that ignores the answer finds an empty
// text and not the old "xx".
TEST(LegacyMode, NullArgumentsAreReportedAndAnswerNull) {
    legacySession(0);
    char n[8] = "xx";
    EXPECT_EQ(wstostr(n, nullptr, 0), nullptr);
    EXPECT_EQ(n[0], '\0');
    wchar16 w[4] = {u'x'};
    EXPECT_EQ(strtows(w, nullptr), nullptr);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(wcs_from_utf8(w, nullptr), nullptr);
}

// ===========================================================================
// 3. Japanese arithmetic and EUC codes
// ===========================================================================

TEST(Jis, ShiftJisArithmeticOverEveryJisX0208PairAgreesWithPython) {
    // JIS bytes with their top bits set are EUC, which is how Python gets the character. Each
    // output line holds the pair and its Shift_JIS bytes, as in "2422 82a0"; the loop below takes
    // columns 0 to 3 as the pair and the rest from column 5 as the answer.
    const char* script =
        "out = []\n"
        "for j1 in range(0x21, 0x7f):\n"
        "    for j2 in range(0x21, 0x7f):\n"
        "        try:\n"
        "            c = bytes([j1 | 0x80, j2 | 0x80]).decode('euc_jp')\n"
        "            s = c.encode('shift_jis')\n"
        "        except UnicodeError:\n"
        "            continue\n"
        "        if len(s) == 2:\n"
        "            out.append('%02x%02x %s' % (j1, j2, s.hex()))\n"
        "print('\\n'.join(out))\n";
    const OracleResult python = runOracle({MHVX_PYTHON, "-c", script}, "");
    ASSERT_EQ(python.status, 0);
    std::istringstream lines(python.out);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        unsigned char b1 = static_cast<unsigned char>(std::stoi(line.substr(0, 2), nullptr, 16));
        unsigned char b2 = static_cast<unsigned char>(std::stoi(line.substr(2, 2), nullptr, 16));
        jis_to_sjis(&b1, &b2);
        ASSERT_EQ(hexOf(std::string{static_cast<char>(b1), static_cast<char>(b2)}), line.substr(5))
            << line;
        ++checked;
    }
    // There are 94 * 94 = 8836 pairs, and JIS X 0208 defines 6879 of them; the floor catches an
    // oracle that printed too little.
    EXPECT_GT(checked, 6800);
    // Every pair, defined or not, goes there and back.
    for (unsigned j1 = 0x21; j1 < 0x7F; ++j1) {
        for (unsigned j2 = 0x21; j2 < 0x7F; ++j2) {
            unsigned char b1 = static_cast<unsigned char>(j1);
            unsigned char b2 = static_cast<unsigned char>(j2);
            jis_to_sjis(&b1, &b2);
            // Both functions change the bytes in place, so this call starts from the result of the
            // one before.
            sjis_to_jis(&b1, &b2);
            ASSERT_EQ((b1 << 8) | b2, static_cast<int>((j1 << 8) | j2));
        }
    }
    // With a zero first byte there is no pair to convert, and the second byte has to stay as it
    // is.
    unsigned char zero = 0;
    unsigned char other = 0x41;
    jis_to_sjis(&zero, &other);
    EXPECT_EQ(other, 0x41);
}

// The size argument counts output bytes without the terminator, which is why 15 goes with a room
// of 16. The answer is 1 when text was left over and 0 when all of it was converted.
TEST(Jis, ShiftJisToEucStopsWhenOutOfRoom) {
    char out[16];
    int chars = -1;
    // Three double-byte characters into 4 bytes: two converted.
    EXPECT_EQ(sjis_to_euc("\x81\x40\x82\xA0\x88\x9F", 4, out, &chars), 1);
    EXPECT_EQ(chars, 2);
    EXPECT_EQ(std::string(out), "\xA1\xA1\xA4\xA2");
    // The 'a' takes one byte and the half-width katakana two, 8E B1. A lead byte with nothing
    // after it is copied as it is and counts as a character.
    EXPECT_EQ(sjis_to_euc("a\xB1\x81", 15, out, &chars), 0);  // lead byte then the end
    EXPECT_EQ(std::string(out), "a\x8E\xB1\x81");
    EXPECT_EQ(chars, 3);
    // The copy belongs to the caller, who gives it back with rlsmem. It needs at least four bytes,
    // three of text and the terminator.
    char* dup = sjis_to_euc_dup("\x81\x40x");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::string(dup), "\xA1\xA1x");
    EXPECT_EQ(getmem_area_size(dup) >= 4, true);
    rlsmem(dup);
    EXPECT_EQ(sjis_to_euc_dup(nullptr), nullptr);
}

TEST(Jis, SjisTextIsConvertedOnlyInAJapaneseSession) {
    legacySession(1);
    const char* text = nullptr;
    int chars = 0;
    int bytes = 0;
    EXPECT_EQ(lang_sjis_text("\x81\x40z", &text, &chars, &bytes), 0);
    EXPECT_EQ(std::string(text), "\xA1\xA1z");
    EXPECT_EQ(chars, 2);
    EXPECT_EQ(bytes, 3);
    // The 600 characters would need 1200 bytes; the call stops at 260 characters, 520 bytes, and
    // answers 1 for a text that was cut.
    const std::string longText(600, '\xB1');  // half-width katakana: two bytes each in EUC
    EXPECT_EQ(lang_sjis_text(longText.c_str(), &text, &chars, &bytes), 1);
    EXPECT_EQ(chars, 260);
    EXPECT_EQ(bytes, 520);
    lang_set_current(CT_LANG_FRENCH);
    const char* plain = "\x81\x40z";
    EXPECT_EQ(lang_sjis_text(plain, &text, &chars, &bytes), 0);
    // Outside a Japanese session no copy is made: the caller's own pointer comes back, and each
    // byte counts as a character.
    EXPECT_EQ(text, plain);
    EXPECT_EQ(chars, 3);
}

TEST(EucCodes, BytesAndCodesByCodeSet) {
    struct Row {
        std::string bytes;
        int code;
    };
    // The prefix bytes 8E and 8F are not part of the code. Code set 3 is told from code set 1 by
    // its last byte, which loses the top bit: B0 A1 after 8F becomes B021, while A4 A2 stays A4A2.
    const Row rows[] = {
        {"A", 0x41},               // code set 0
        {"\xA4\xA2", 0xA4A2},      // code set 1
        {"\x8E\xB1", 0x00B1},      // code set 2
        {"\x8F\xB0\xA1", 0xB021},  // code set 3
    };
    for (const Row& row : rows) {
        char out[4];
        const int n = euc_wc_to_bytes(out, static_cast<wchar16>(row.code));
        // The text is built from the returned count, so the bytes need no terminator after them.
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), row.bytes);
        wchar16 code = 0;
        EXPECT_EQ(euc_bytes_to_wc(&code, row.bytes.c_str(), -1),
                  static_cast<int>(row.bytes.size()));
        EXPECT_EQ(code, row.code | (row.bytes.size() == 3 ? 0x8000 : 0));
        EXPECT_EQ(euc_bytes_to_wc(&code, row.bytes.c_str(), 0), 0);
    }
    wchar16 code = 0;
    // A character cut short by the end of the text uses up only the bytes that are there, so a
    // caller stepping by the answer does not pass the terminator.
    EXPECT_EQ(euc_bytes_to_wc(&code, "\x8E", -1), 1);
    EXPECT_EQ(code, 0x8E);
    EXPECT_EQ(euc_bytes_to_wc(&code, "\x8F\xB0", -1), 2);
    EXPECT_EQ(code, 0xB0);
    EXPECT_EQ(euc_bytes_to_wc(&code, "\xA4", -1), 1);
    // Setting the top bit of both bytes turns JIS 2422 into EUC A4A2, and a one-byte code passes
    // as it is. For JIS X 0212 only the first byte gets the bit, 3021 to B021, the form of code
    // set 3 above.
    EXPECT_EQ(jis_to_euc_wc(0x2422), 0xA4A2);
    EXPECT_EQ(jis_to_euc_wc(0x41), 0x41);
    EXPECT_EQ(jisx0212_to_euc_wc(0x3021), 0xB021);
    EXPECT_EQ(euc_wc_to_jis(0xA4A2), 0x2422);
}

// The length depends on the mode as well as on the byte. The first four are asked in unicode mode;
// the rest follow the switch to legacy mode, where 0x8F leads three bytes and 0xB0 two.
TEST(Characters, LengthsByLeadByte) {
    EXPECT_EQ(mb_char_length(0x41), 1);
    EXPECT_EQ(mb_char_length(0xC3), 2);
    EXPECT_EQ(mb_char_length(0xE3), 3);
    EXPECT_EQ(mb_char_length(0xF0), 3);
    btkSetUnicodeEnabled(0);
    EXPECT_EQ(mb_char_length(0x8F), 3);
    EXPECT_EQ(mb_char_length(0xB0), 2);
    EXPECT_EQ(mb_char_length(0x41), 1);
    EXPECT_EQ(euc_char_length(0x8E), 2);
}

// A null destination asks for the length alone, while a null source is an error and gives -1.
TEST(Characters, SingleCharacterConversions) {
    wchar16 w = 0;
    EXPECT_EQ(kdx_mbtowc(nullptr, "\x8F\xB0\xA1", -1), 3);  // length only
    EXPECT_EQ(kdx_mbtowc(&w, nullptr, -1), -1);
    char n[4];
    EXPECT_EQ(kdx_wctomb(n, 0x00E9), 2);  // unicode mode: UTF-8
    EXPECT_EQ(mbtowc_current(&w, "\xC3\xA9", -1), 2);
    EXPECT_EQ(w, 0x00E9);

    legacySession(1);
    // In a Japanese session the wide code is the EUC pair itself and not U+3042. The Korean
    // session below gives Unicode instead: BE C8 becomes U+C548.
    EXPECT_EQ(kdx_mbtowc(&w, "\xA4\xA2", -1), 2);
    EXPECT_EQ(w, 0xA4A2);  // an EUC wide code
    EXPECT_EQ(kdx_wctomb(n, 0xA4A2), 2);
    EXPECT_EQ(std::string(n, 2), "\xA4\xA2");

    legacySession(8);
    EXPECT_EQ(kdx_mbtowc(&w, "\xBE\xC8", -1), 2);
    EXPECT_EQ(w, 0xC548);
    EXPECT_EQ(kdx_mbtowc(&w, "\xBE\xC8", 1), 2);  // the character's own length wins
    EXPECT_EQ(kdx_wctomb(n, 0xC548), 2);
    EXPECT_EQ(std::string(n, 2), "\xBE\xC8");
    EXPECT_EQ(mbtowc_current(&w, "A", 1), 1);
}

// The session has to be set before the first of these calls, because the language is read then and
// kept.
TEST(Characters, CachedLanguageCodesForMultibyteSessions) {
    legacySession(1);
    wchar16 code = 0xA4A2;
    // The code is changed in place, from EUC A4A2 to U+3042. The next call answers 1 but leaves
    // U+3042 as it is, so the two do not undo each other.
    EXPECT_EQ(wc16towc32(&code), 1);
    EXPECT_EQ(code, 0x3042);
    EXPECT_EQ(wc32towc16(&code), 1);
    EXPECT_EQ(code, 0x3042);
    wchar16 out = 0;
    EXPECT_EQ(unicode_to_euc_wc(&out, 0x3042), 1);
    EXPECT_EQ(out, 0x82A0);  // the base library's bytes of the session (Shift_JIS)
    // The language was read once: a later change does not reach these two.
    lang_set_current(CT_LANG_ENGLISH);
    code = 0xA4A2;
    wc16towc32(&code);
    EXPECT_NE(code, 0xA4A2);
}

// In this session the wide code and the Unicode value are the same number, so both functions
// answer 1 and give back what they got.
TEST(Characters, SingleByteSessionsKeepCodes) {
    legacySession(2);
    wchar16 code = 0x41;
    EXPECT_EQ(wc16towc32(&code), 1);
    EXPECT_EQ(code, 0x41);
    wchar16 out = 0;
    EXPECT_EQ(unicode_to_euc_wc(&out, 0x00E9), 1);
    EXPECT_EQ(out, 0x00E9);
}
