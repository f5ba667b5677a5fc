// Text, time and transform helpers: dates under UTC and a daylight-saving
// zone against Python's time module, the transform text form, flags and
// path pieces by table, environment expansion, code pages against iconv,
// and the EUC to Shift_JIS arithmetic over every JIS X 0208 character
// against glibc iconv ("EUC-JP-MS" to "CP932").
//
// Divisions, in order:
//   1. Helpers
//   2. Dates and times
//   3. Transform texts and shared values
//   4. Flags and texts
//   5. Code pages and folders
//   6. EUC to Shift_JIS against iconv
#include <adapter/texthelpers.h>
#include <btk/stream.h>
#include <gtest/gtest.h>
#include <winshim/codepage.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "oracle.h"

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

std::string narrow(std::u16string_view s) { return xUtf16ToUtf8(s); }
std::u16string wide(std::string_view s) { return xUtf8ToUtf16(s); }

void setZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

// Per date text: the local text of its fields read as UTC, the UTC text of
// its fields read as local time (an instant before 1970 counts as 0), and
// that instant in seconds.
const char* kDateScript = R"PY(
import calendar, sys, time
time.tzset()
for s in open(sys.argv[-1]).read().split('\n'):
    if not s:
        continue
    f = (int(s[0:4]), int(s[5:7]), int(s[8:10]), int(s[11:13]), int(s[14:16]), int(s[17:19]))
    fmt = '%Y-%m-%d %H:%M:%S'
    local = time.strftime(fmt, time.localtime(calendar.timegm(f + (0, 0, 0))))
    t = int(time.mktime(f + (0, 0, -1)))
    print('%s|%s|%d' % (local, time.strftime(fmt, time.gmtime(max(t, 0))), t))
)PY";

}  // namespace

// ===========================================================================
// 2. Dates and times
// ===========================================================================

TEST(Dates, ParseAndFormatAtFixedPositions) {
    const std::tm t = parseDateText(u"2024-03-05 14:07:09");
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 14);
    EXPECT_EQ(t.tm_min, 7);
    EXPECT_EQ(t.tm_sec, 9);
    EXPECT_EQ(t.tm_wday, -1);
    EXPECT_EQ(t.tm_yday, -1);
    EXPECT_EQ(t.tm_isdst, -1);
    EXPECT_EQ(formatDateTime(t), u"2024-03-05 14:07:09");
    // Separators are not looked at.
    EXPECT_EQ(formatDateTime(parseDateText(u"2024/03/05T14.07.09")), u"2024-03-05 14:07:09");

    // Shorter than 18 characters: now, in UTC. Bracketed with the clock the
    // library reads: std::time may lag it by a scheduler tick, and just after
    // a second turns "now" would then lie past `after`.
    const std::time_t before = nowWithMilliseconds().seconds;
    std::tm now = parseDateText(u"2024-03-05 14:07:");
    const std::time_t after = nowWithMilliseconds().seconds;
    const std::time_t got = ::timegm(&now);
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);

    const std::tm e = emptyTime();
    EXPECT_EQ(formatDateTime(e), u"1900-01-01 00:00:00");
    EXPECT_EQ(e.tm_isdst, -1);
}

TEST(Dates, LocalAndWireTextsAgreeWithPythonInUtcAndADaylightSavingZone) {
    const std::vector<std::string> dates = {"1970-01-01 00:00:05", "2024-03-05 14:07:09",
                                            "2024-07-01 12:00:00", "2024-03-31 00:30:00",
                                            "2024-10-27 01:30:00", "2037-12-31 23:59:59"};
    std::string input;
    for (const std::string& d : dates)
        input += d + "\n";
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(zone);
        setZone(zone);
        const OracleResult python = runOracle({MHVX_PYTHON, "-c", kDateScript}, input);
        ASSERT_EQ(python.status, 0);
        std::istringstream lines(python.out);
        for (const std::string& d : dates) {
            SCOPED_TRACE(d);
            std::string line;
            ASSERT_TRUE(std::getline(lines, line));
            const std::string local = line.substr(0, 19);
            const std::string utc = line.substr(20, 19);
            const long long seconds = std::stoll(line.substr(40));
            const std::u16string text = wide(d);

            EXPECT_EQ(narrow(dateTextToLocalText(text)), local);
            EXPECT_EQ(narrow(utcToLocalText(parseDateText(text))), local);
            EXPECT_EQ(parseDateTextToTime(text), seconds);

            // "ms#<n>000#<UTC> GMT": the readable part is the UTC text; the
            // number read back gives that same text.
            const std::string wire = narrow(dateTextToWire(text));
            const auto hash = wire.find('#', 3);
            ASSERT_EQ(wire.substr(0, 3), "ms#");
            ASSERT_NE(hash, std::string::npos);
            EXPECT_EQ(wire.substr(hash + 1), utc + " GMT");
            EXPECT_EQ(wire.substr(hash - 3, 3), "000");
            EXPECT_EQ(wireToDateText(wide(wire)), wide(utc + " GMT"));
            EXPECT_EQ(narrow(wireToDateText(wide(wire.substr(0, hash)))), utc + " GMT");
            if (std::string(zone) == "UTC0" && seconds > 0) {  // the number is the instant
                EXPECT_EQ(wire.substr(3, hash - 3), std::to_string(seconds) + "000");
            }
        }
    }
}

TEST(Dates, WireTextsByTable) {
    setZone("UTC0");
    EXPECT_EQ(dateTextToWire(u"1970-01-01 00:00:05"), u"ms#5000#1970-01-01 00:00:05 GMT");
    // Before 1970 the number is held at 0.
    EXPECT_EQ(dateTextToWire(u"1960-01-01 00:00:00"), u"ms#0000#1970-01-01 00:00:00 GMT");
    EXPECT_EQ(wireToDateText(u"ms#5000#Friday"), u"Friday");
    EXPECT_EQ(wireToDateText(u"MS#5000"), u"1970-01-01 00:00:05 GMT");
    EXPECT_EQ(wireToDateText(u"2024-01-01"), u"2024-01-01");
    EXPECT_EQ(wireToDateText(u"ms"), u"ms");
}

TEST(Dates, MillisecondClockCanBeInjected) {
    setMillisecondClock([] { return TimeWithMilliseconds{5, 42}; });
    EXPECT_EQ(nowWithMilliseconds().seconds, 5);
    EXPECT_EQ(nowWithMilliseconds().milliseconds, 42);
    setMillisecondClock(nullptr);
    const TimeWithMilliseconds now = nowWithMilliseconds();
    EXPECT_GE(now.seconds, std::time(nullptr) - 1);
    EXPECT_LT(now.milliseconds, 1000);
}

// ===========================================================================
// 3. Transform texts and shared values
// ===========================================================================

TEST(TransformText, SixteenNumbersWithThreeExponentDigits) {
    const Transform identity;
    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected += std::string(i ? "|" : "") +
                    (i % 5 == 0 ? "1.0000000000000e+000" : "0.0000000000000e+000");
    EXPECT_EQ(narrow(identity.toText()), expected);

    // The translation is written times the scale; the scale itself is not.
    double m[16] = {1, 0, 0, 5, 0, 1, 0, -0.25, 0, 0, 1, 1e-7, 0, 0, 0, 1};
    Transform scaled(m, 2.0);
    std::istringstream parts(narrow(scaled.toText()));
    std::vector<std::string> fields;
    for (std::string f; std::getline(parts, f, '|');)
        fields.push_back(f);
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[3], "1.0000000000000e+001");
    EXPECT_EQ(fields[7], "-5.0000000000000e-001");
    EXPECT_EQ(fields[11], "2.0000000000000e-007");

    // Reading back the written text gives the scaled matrix; the scale stays.
    Transform back(scaled.toText());
    EXPECT_EQ(back.getScale(), 1.0);
    EXPECT_EQ(back.getMatrix()[3], 10.0);
    EXPECT_EQ(back.getMatrix()[7], -0.5);
    EXPECT_DOUBLE_EQ(back.getMatrix()[11], 2e-7);
}

TEST(TransformText, ParseFillsWhatIsGivenAndZeroesTheRest) {
    Transform t(std::u16string(u"1|2||3|x|5"));
    const double* m = t.getMatrix();
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[1], 2.0);
    EXPECT_EQ(m[2], 3.0);  // empty tokens do not count
    EXPECT_EQ(m[3], 0.0);  // unreadable
    EXPECT_EQ(m[4], 5.0);
    for (int i = 5; i < 16; ++i)
        EXPECT_EQ(m[i], 0.0) << i;

    double s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    Transform scale(s, 3.0);
    scale.parse(u"1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17");  // the 17th is ignored
    EXPECT_EQ(scale.getMatrix()[15], 16.0);
    EXPECT_EQ(scale.getScale(), 3.0);
}

TEST(TransformText, PremultiplyComposesOtherAfterThis) {
    // this = scale 2, other = translate (1, 2, 3): other x this scales first.
    double s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    double tr[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    Transform t(s, 1.0);
    t.premultiply(Transform(tr, 1.0));
    const double want[16] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t.getMatrix()[i], want[i]) << i;
    // The other order translates first, then scales the translation.
    Transform u(tr, 1.0);
    u.premultiply(Transform(s, 1.0));
    EXPECT_EQ(u.getMatrix()[3], 2.0);
    EXPECT_EQ(u.getMatrix()[11], 6.0);
}

TEST(SharedValues, TheLastReleaseDestroys) {
    static int destroyed = 0;
    struct Probe : Real3 {
        ~Probe() override { ++destroyed; }
    };
    auto* p = new Probe();
    p->addRef();
    p->addRef();
    EXPECT_TRUE(p->isShared());
    p->release();
    EXPECT_FALSE(p->isShared());
    EXPECT_EQ(destroyed, 0);
    p->release();
    EXPECT_EQ(destroyed, 1);
}

// ===========================================================================
// 4. Flags and texts
// ===========================================================================

TEST(Flags, ByTable) {
    struct Row {
        const char* text;
        bool trueFlag, falseFlag, trueText;
    };
    const Row rows[] = {
        {"1", true, false, true},    {"T", true, false, true},    {"t", true, false, true},
        {"TRUE", true, false, true}, {"tRuE", true, false, true}, {"yes", false, false, true},
        {"Y", false, false, true},   {"On", false, false, true},  {"0", false, true, false},
        {"F", false, true, false},   {"f", false, true, false},   {"FALSE", false, true, false},
        {"no", false, false, false}, {"", false, false, false},   {"true ", false, false, false},
        {"11", false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::u16string w = wide(r.text);
        EXPECT_EQ(isTrueFlag(r.text), r.trueFlag);
        EXPECT_EQ(isTrueFlag(w.c_str()), r.trueFlag);
        EXPECT_EQ(isFalseFlag(r.text), r.falseFlag);
        EXPECT_EQ(isFalseFlag(w.c_str()), r.falseFlag);
        EXPECT_EQ(isTrueText(w.c_str()), r.trueText);
    }
    EXPECT_FALSE(isTrueFlag(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(isFalseFlag(static_cast<const char16_t*>(nullptr)));
    EXPECT_FALSE(isTrueText(nullptr));
    EXPECT_TRUE(equalText("a", "a"));
    EXPECT_FALSE(equalText("a", "A"));
    EXPECT_FALSE(equalText(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)));
    EXPECT_TRUE(equalText(u"x", u"x"));
    EXPECT_FALSE(equalText(u"x", static_cast<const char16_t*>(nullptr)));
}

TEST(Texts, PathPiecesByTable) {
    struct Strip {
        const char* in;
        const char* out;
        int answer;
    };
    for (const Strip& r : std::initializer_list<Strip>{{"C:\\", "C:\\", 2},
                                                       {"/", "/", 0},
                                                       {"C:\\dir\\", "C:\\dir", 5},
                                                       {"a/", "a", 0},
                                                       {"dir\\\\", "dir\\", 3},
                                                       {"", "", -1}}) {
        std::string n = r.in;
        std::u16string w = wide(r.in);
        EXPECT_EQ(stripTrailingSeparator(n), r.answer) << r.in;
        EXPECT_EQ(stripTrailingSeparator(w), r.answer) << r.in;
        EXPECT_EQ(n, r.out);
        EXPECT_EQ(narrow(w), r.out);
    }

    struct Parent {
        const char* in;
        const char* out;
        int at;
    };
    for (const Parent& r : std::initializer_list<Parent>{{"C:\\a\\b.txt", "C:\\a\\", 4},
                                                         {"C:\\a\\b\\", "C:\\a\\", 4},
                                                         {"name", "", -1},
                                                         {"C:\\", "C:\\", 2}}) {
        std::string n;
        std::u16string w;
        EXPECT_EQ(parentFolder(std::string_view(r.in), n), r.at) << r.in;
        EXPECT_EQ(parentFolder(std::u16string_view(wide(r.in)), w), r.at) << r.in;
        EXPECT_EQ(n, r.out);
        EXPECT_EQ(narrow(w), r.out);
    }

    std::string blanks = "abc  ";
    EXPECT_EQ(trimTrailingBlanks(blanks), 2);
    EXPECT_EQ(blanks, "abc");
    blanks = "   ";
    EXPECT_EQ(trimTrailingBlanks(blanks), -1);
    EXPECT_EQ(blanks, "");
    std::string white = "C:\\x \t\r\n\v\f\x7f";
    trimTrailingWhiteSpace(white);
    EXPECT_EQ(white, "C:\\x");
    std::u16string wwhite = u" \t";
    trimTrailingWhiteSpace(wwhite);
    EXPECT_EQ(wwhite, u"");

    for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\"C:\\a b\"", "C:\\a b"}, {"\"open", "open"}, {"x", ""}, {"", ""}}) {
        std::string t = in;
        unquote(t);
        EXPECT_EQ(t, out) << in;
    }

    EXPECT_EQ(withTrailingBackslash("C:\\a"), "C:\\a\\");
    EXPECT_EQ(withTrailingBackslash("C:\\a\\"), "C:\\a\\");
    EXPECT_EQ(withTrailingBackslash(""), "\\");
    EXPECT_EQ(fileNamePart(std::string_view("C:\\a\\b.prt")), "b.prt");
    EXPECT_EQ(fileNamePart(std::u16string_view(u"b.prt")), u"b.prt");
    EXPECT_EQ(compareFileNames("C:\\x\\Part.PRT", "D:\\part.prt"), 0);
    EXPECT_LT(compareFileNames(u"C:\\a.prt", u"b.prt"), 0);
    std::string doubled = "C:\\\\\\\\a\\\\b";
    collapseDoubleBackslashes(doubled);
    EXPECT_EQ(doubled, "C:\\a\\b");
    EXPECT_TRUE(samePath("C:\\\\NX\\Ugii", "c:\\nx\\UGII"));
    EXPECT_TRUE(samePath(u"C:\\\u00c4\\\\x", u"c:\\\u00e4\\x"));
    EXPECT_FALSE(samePath("C:\\a", "C:\\a\\"));
    EXPECT_EQ(extensionOf(u"C:\\a.dir\\file.prt"), u".prt");
    EXPECT_EQ(extensionOf(u"C:\\a.dir\\file"), u"");
    EXPECT_EQ(firstLine(u"one\ntwo\rthree"), u"one");
    EXPECT_EQ(firstLine(u"one\r\ntwo"), u"one");
    EXPECT_TRUE(containsText({u"Alpha", u"beta"}, u"ALPHA", true));
    EXPECT_FALSE(containsText({u"Alpha", u"beta"}, u"ALPHA", false));
}

TEST(Texts, EnvironmentExpansionHasNoLengthLimit) {
    ::setenv("HOME", "/h", 1);
    ::setenv("MHVX_T_A", "va", 1);
    ::unsetenv("MHVX_T_UNSET");
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"$(HOME)/x", "/h/x"},      {"${HOME}/x", "/h/x"}, {"$HOME/x/$MHVX_T_A", "/h/x/va"},
        {"%MHVX_T_A%\\b", "va\\b"}, {"100%", "100%"},      {"a%MHVX_T_UNSET%b", "ab"},
        {"$(HOME", "$(HOME"},       {"cost $", "cost $"},  {"${MHVX_T_UNSET}z", "z"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(expandEnvVars(r.in), r.out) << r.in;
    // A value far longer than any fixed buffer comes out whole.
    const std::string big(5000, 'q');
    ::setenv("MHVX_T_BIG", big.c_str(), 1);
    EXPECT_EQ(expandEnvVars("<%MHVX_T_BIG%%MHVX_T_BIG%>"), "<" + big + big + ">");
}

TEST(Texts, RealTextsInTheEnvironmentsNumericLocale) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_NUMERIC");
    ::setenv("LANG", "C", 1);
    EXPECT_EQ(formatRealText(u"1.5", nullptr, false), u"1.500000");
    EXPECT_EQ(formatRealText(u"1.5", u"1.5000001", true), u"1.500000");
    EXPECT_EQ(formatRealText(u"1.5", u"1.6", true), u"");
    EXPECT_EQ(formatRealText(u"junk", nullptr, false), u"0.000000");
}

// ===========================================================================
// 5. Code pages and folders
// ===========================================================================

TEST(CodePages, StaticConversionsFollowTheAnsiCodePage) {
    const std::u16string text = u"\u65e5\u672c\u8a9e \u30c6\u30b9\u30c8 abc";
    // UTF-8 native code page.
    EXPECT_EQ(std::u16string(toWideStatic(narrow(text).c_str())), text);
    EXPECT_EQ(std::string(toNarrowStatic(text.c_str())), narrow(text));
    // Three bytes a character do not cut the text.
    EXPECT_EQ(wideToNarrow(text.c_str()), narrow(text));
    EXPECT_EQ(wideToNarrow(u""), "");
    EXPECT_EQ(toWideStatic(nullptr), nullptr);
    EXPECT_EQ(toNarrowStatic(nullptr), nullptr);
    // Longer than the buffers: null.
    EXPECT_EQ(toWideStatic(std::string(9000, 'a').c_str()), nullptr);
    EXPECT_EQ(toNarrowStatic(std::u16string(6000, u'\u65e5').c_str()), nullptr);

    // Windows-932 as the ANSI code page: the bytes iconv's CP932 gives.
    ASSERT_TRUE(winshim::setNativeCodePage(932));
    const OracleResult sjis = iconv("UTF-16LE", "CP932", bytesOf(text));
    ASSERT_EQ(sjis.status, 0);
    EXPECT_EQ(std::string(toNarrowStatic(text.c_str())), sjis.out);
    EXPECT_EQ(wideToNarrow(text.c_str()), sjis.out);
    EXPECT_EQ(std::u16string(toWideStatic(sjis.out.c_str())), text);
    winshim::setNativeCodePage(CP_UTF8);
}

TEST(Folders, FirstExistingCandidateWithTheStripTextRemoved) {
    TempDir dir;
    std::filesystem::create_directories(dir / "kit/i486_nt/obj");
    std::ofstream(dir / "kit/i486_nt/obj/loader.dll") << "x";
    std::filesystem::create_directories(dir / "kit/libs");
    std::ofstream(dir / "kit/libs/menu.men") << "m";
    ::setenv("MHVX_DRIVE_K", dir.path().c_str(), 1);
    auto folders = [] {
        xrchandle<xstringsequence> s(xstringsequence::create());
        s->append(xstring("K:\\none"));
        s->append(xstring("K:\\kit\\i486_nt\\obj"));
        return s;
    };
    EXPECT_EQ(findInFolders(folders(), xstring("\\i486_nt\\obj\\loader.dll"), "\\i486_nt\\obj"),
              xstring("K:\\kit\\i486_nt\\obj\\loader.dll"));
    EXPECT_EQ(findInFolders(folders(), xstring("\\libs\\menu.men"), "\\i486_nt\\obj"),
              xstring("K:\\kit\\libs\\menu.men"));
    // Without the strip text the library folder is the base as it stands.
    EXPECT_TRUE(findInFolders(folders(), xstring("\\libs\\menu.men"), nullptr).isNull());
    EXPECT_TRUE(findInFolders(folders(), xstring(), "\\i486_nt\\obj").isNull());
    EXPECT_TRUE(findInFolders(folders(), xstring("\\missing"), "\\i486_nt\\obj").isNull());
    ::unsetenv("MHVX_DRIVE_K");
}

// ===========================================================================
// 6. EUC to Shift_JIS against iconv
// ===========================================================================

namespace {

std::string eucToSjis(const std::string& in) {
    btkMemStream src, dst;
    src.Open(btkGetByteSerializer());
    dst.Open(btkGetByteSerializer());
    src.Write(in.data(), in.size());
    EXPECT_TRUE(eucToShiftJis(src, dst));
    return dst.GetData();
}

}  // namespace

TEST(EucToShiftJis, EveryJisX0208CharacterAgreesWithIconv) {
    // Every pair of 0xA1..0xFE, one per line; iconv -c leaves the lines of
    // pairs it cannot convert empty, so line i answers pair i.
    std::string pairs;
    for (int a = 0xA1; a <= 0xFE; ++a)
        for (int b = 0xA1; b <= 0xFE; ++b)
            pairs += {static_cast<char>(a), static_cast<char>(b), '\n'};
    // Plain EUC-JP knows exactly the characters of JIS X 0208 among them.
    const OracleResult defined = runOracle({"iconv", "-c", "-f", "EUC-JP", "-t", "UTF-8"}, pairs);
    const OracleResult cp932 = runOracle({"iconv", "-c", "-f", "EUC-JP-MS", "-t", "CP932"}, pairs);
    ASSERT_FALSE(defined.out.empty());
    ASSERT_FALSE(cp932.out.empty());
    const std::string ours = eucToSjis(pairs);

    std::istringstream d(defined.out), c(cp932.out), o(ours);
    std::string dl, cl, ol;
    int compared = 0;
    while (std::getline(d, dl)) {
        ASSERT_TRUE(std::getline(c, cl));
        ASSERT_TRUE(std::getline(o, ol));
        ASSERT_EQ(ol.size(), 2u);
        if (dl.empty())
            continue;
        ASSERT_EQ(ol, cl) << "EUC line " << compared;
        ++compared;
    }
    EXPECT_EQ(compared, 6879);  // the characters of JIS X 0208

    // The documented example.
    EXPECT_EQ(eucToSjis("\xA4\xA2"), "\x82\xA0");
}

TEST(EucToShiftJis, KatakanaAndMalformedBytes) {
    const std::string kana = "\x8E\xB1\x8E\xDF";
    const OracleResult sjis = iconv("EUC-JP-MS", "CP932", kana);
    ASSERT_EQ(sjis.status, 0);
    EXPECT_EQ(eucToSjis(kana), sjis.out);
    struct Row {
        std::string in, out;
    };
    const std::vector<Row> rows = {
        {"plain ASCII\n", "plain ASCII\n"},
        {"\xA4\x41", "\xA4\x41"},  // second byte out of range: both unchanged
        {"\x8E\x41", "\x8E\x41"},  // not a katakana byte: both written
        {"\x8E\xFE", "\x8E\xFE"},  // past the katakana range
        {"a\xA4", "a\xA4"},        // a lead byte at the end
        {"\x8E", "\x8E"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(eucToSjis(r.in), r.out);
    // A pair split across the reader's chunks is still one character.
    std::string big(4095, 'x');
    big += "\xA4\xA2";
    EXPECT_EQ(eucToSjis(big), std::string(4095, 'x') + "\x82\xA0");
}
