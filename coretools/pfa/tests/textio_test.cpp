// Text streams against glibc iconv and Python's codecs: files in UTF-8,
// UTF-16 and UTF-32 with and without byte-order marks, EUC-JP, Shift_JIS and
// CP1251 read with small buffers and by lines longer than the pivot,
// position round trips, rewinds past a mark, written files, appends without
// a second mark, the environment switches and damaged input.
//
// Divisions, in order:
//   1. Oracles and cases
//   2. Reading, lines, positions and marks
//   3. Writing and the environment's switches
//   4. Damaged input
//   5. Re-encoding files and update opens
//   6. The trapping print

#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_testutil.h"
#include "oracle.h"
#include "pfa_testhelp.h"
#include "pfainternal.h"

#include "btk/abort.h"
#include "btk/text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// ===========================================================================
// 1. Oracles and cases
// ===========================================================================

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

// Python's codecs for the bytes of texts (UTF-8): one run for every pair
// not asked for before, then from memory.
std::map<std::pair<std::string, std::string>, std::string>& pyCache() {
    // Keyed by codec and UTF-8 text. It lives until the process ends, so tests share earlier
    // answers.
    static std::map<std::pair<std::string, std::string>, std::string> cache;
    return cache;
}

// Sends one line per pair, the codec, a space and the text in hex, so {"cp932", "A"} goes out as
// "cp932 41". Hex keeps line breaks inside a text from splitting its line. The answers come back
// in the same order and are matched by position.
void pyEncodeAll(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string input;
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& p : pairs) {
        // Only earlier calls are looked up: a pair given twice in one call is asked twice and
        // stored under the same key.
        if (pyCache().count(p))
            continue;
        asked.push_back(p);
        input += p.first + " ";
        for (unsigned char c : p.second) {
            static const char digits[] = "0123456789abcdef";
            input += digits[c >> 4];
            input += digits[c & 15];
        }
        input += "\n";
    }
    if (asked.empty())
        return;
    const OracleResult r =
        runOracle({MHVX_PYTHON, "-c",
                   "import sys\n"
                   "for line in open(sys.argv[1]).read().splitlines():\n"
                   "    codec, _, text = line.partition(' ')\n"
                   "    print(bytes.fromhex(text).decode('utf-8').encode(codec).hex())\n"},
                  input);
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    // Walks the asked pairs, not all pairs, since only those have a line in the output. An empty
    // text yields an empty line and so empty bytes.
    for (const auto& p : asked) {
        std::string hex;
        std::getline(lines, hex);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        pyCache()[p] = bytes;
    }
}

// A pair already primed by pyEncodeAll costs no run of Python. If the run failed, the lookup
// inserts and returns an empty string, with the failure already recorded by the ASSERT.
std::string pyEncode(const std::string& codec, const std::string& text) {
    pyEncodeAll({{codec, text}});
    return pyCache()[{codec, text}];
}

// EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value. The names
// with an explicit byte order give no mark, so callers that want one put it in front themselves.
std::string encodeTo(const char* name, const std::string& text) {
    const OracleResult r = iconv("UTF-8", name, text);
    EXPECT_EQ(r.status, 0) << name;
    return r.out;
}

const std::string kJapanese = "部品表 ファイル\nねじ M6 × 20\n";
const std::string kCyrillic = "Деталь №5\nвинт\n";
const std::string kLatin = "plain line\n";

// Reading the bytes under the encoding must give exactly the text, in pieces of whatever size.
struct Case {
    const char* label;
    int encoding;       // what the handle asks for (-4: from the mark)
    std::string bytes;  // the file
    std::string text;   // its UTF-8 text
};

std::vector<Case> cases() {
    // The last character but four lies outside the 16-bit range, so it takes a surrogate pair in
    // UTF-16 and four bytes in UTF-8. With no final line break, the last line ends at the end of
    // the file.
    const std::string mixed = kLatin + kJapanese + kCyrillic + "𝄞 end";
    // The legacy encodings get only text their character sets can hold; the mixed text would not
    // convert.
    const std::string ja = kLatin + kJapanese;
    const std::string ru = kLatin + kCyrillic;
    // Primes the cache in a single run; the pyEncode calls below then answer from memory.
    pyEncodeAll({{"utf-8-sig", mixed}, {"utf-16", mixed}, {"utf-32", mixed}});
    return {
        {"UTF-8", 1, mixed, mixed},
        {"UTF-8 mark", -4, pyEncode("utf-8-sig", mixed), mixed},
        {"UTF-16LE", 2, encodeTo("UTF-16LE", mixed), mixed},
        {"UTF-16 mark", -4, pyEncode("utf-16", mixed), mixed},
        {"UTF-16BE", 3, encodeTo("UTF-16BE", mixed), mixed},
        {"UTF-16BE mark", -4, "\xFE\xFF" + encodeTo("UTF-16BE", mixed), mixed},
        {"UTF-32LE", 4, encodeTo("UTF-32LE", mixed), mixed},
        {"UTF-32 mark", -4, pyEncode("utf-32", mixed), mixed},
        {"UTF-32BE", 5, encodeTo("UTF-32BE", mixed), mixed},
        {"EUC-JP", BTK_ENC_EUC_JP, encodeTo("EUC-JP-MS", ja), ja},
        {"Shift_JIS", BTK_ENC_SHIFT_JIS, encodeTo("CP932", ja), ja},
        {"CP1251", BTK_ENC_CP1251, encodeTo("CP1251", ru), ru},
        {"unicode 47", BTK_ENC_UNICODE, encodeTo("UTF-16LE", mixed), mixed},
    };
}

using pfatest::openWith;

// ===========================================================================
// 2. Reading, lines, positions and marks
// ===========================================================================

TEST(PfaText, ReadsEveryEncodingWithSmallBuffers) {
    TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("t.txt");
        writeFile(path, c.bytes);
        // These sizes are smaller than or out of step with the characters, which take up to four
        // bytes, so pfa_read_file may cut one between calls. Only the joined text has to match.
        for (int size = 1; size <= 7; ++size) {
            pfa* h = openWith(path, "r", c.encoding);
            std::string text;
            char buffer[8];
            int got = 0, status = 0;
            while ((status = pfa_read_file(h, size, &got, buffer)) == 0) {
                // A successful read must deliver something; one that gave 0 bytes forever would
                // keep this loop from ending.
                ASSERT_GT(got, 0);
                ASSERT_LE(got, size);
                text.append(buffer, got);
            }
            EXPECT_EQ(status, PFA_E_QUIT);
            EXPECT_EQ(text, c.text) << "buffer " << size;
            pfa_dispose(&h);
        }
        // Lines in buffers of 5 to 7 bytes: in a multibyte language no
        // character is cut between two reads.
        const int language = lang_set_current(CT_LANG_JAPANESE);
        // Five is the smallest size that holds a four-byte character and the terminating zero.
        for (int size = 5; size <= 7; ++size) {
            pfa* h = openWith(path, "r", c.encoding);
            std::string text;
            char buffer[8];
            int got = 0, status = 0;
            while ((status = pfa_fgets(h, size, &got, buffer)) == 0) {
                ASSERT_GT(got, 0);
                ASSERT_LT(got, size);
                EXPECT_EQ(buffer[got], '\0');
                const bool lineEnd = buffer[got - 1] == '\n';
                // A piece either ends with its line break or holds none, so a line break never
                // sits in the middle of a piece.
                EXPECT_TRUE(lineEnd || std::string(buffer, got).find('\n') == std::string::npos);
                if (!text.empty()) {
                    // UTF-8 continuation bytes have the form 10xxxxxx, so a masked value of 0x80
                    // would mean this piece starts inside a character. "部" is E9 83 A8: E9 masks
                    // to 0xC0 and is a proper start, 83 masks to 0x80 and is not.
                    EXPECT_NE(static_cast<unsigned char>(buffer[0]) & 0xC0, 0x80) << text;
                }
                text.append(buffer, got);
            }
            EXPECT_EQ(status, PFA_E_QUIT);
            EXPECT_EQ(text, c.text) << "line buffer " << size;
            pfa_dispose(&h);
        }
        lang_set_current(language);
    }
}

TEST(PfaText, LinesAndPositionsRoundTrip) {
    TempDir dir;
    for (Case c : cases()) {
        SCOPED_TRACE(c.label);
        // A line longer than the pivot in the middle.
        const std::string longLine = std::string(2500, 'x') + "\n";
        // Order is the first line, the long line, then the whole text again, which puts the long
        // line at index 1 with ordinary lines on both sides.
        const std::string text = c.text.substr(0, c.text.find('\n') + 1) + longLine + c.text;
        const std::string head = c.bytes.substr(0, c.bytes.size() - 0);
        std::string bytes;
        if (std::string(c.label).find("mark") != std::string::npos) {
            continue;  // marks: below
        }
        // The longer text has to be encoded afresh, so the handle's encoding is mapped to iconv's
        // name for it. The last choice covers both encoding 2 and BTK_ENC_UNICODE.
        const char* oracle = c.encoding == BTK_ENC_EUC_JP      ? "EUC-JP-MS"
                             : c.encoding == BTK_ENC_SHIFT_JIS ? "CP932"
                             : c.encoding == BTK_ENC_CP1251    ? "CP1251"
                             : c.encoding == 1                 ? "UTF-8"
                             : c.encoding == 3                 ? "UTF-16BE"
                             : c.encoding == 4                 ? "UTF-32LE"
                             : c.encoding == 5                 ? "UTF-32BE"
                                                               : "UTF-16LE";
        bytes = encodeTo(oracle, text);
        const std::string path = dir.file("l.txt");
        writeFile(path, bytes);
        pfa* h = openWith(path, "r", c.encoding);
        std::vector<std::string> lines;
        std::vector<int> positions;
        for (;;) {
            int pos = -1;
            // Asked before each read, so it must give the place in the file where the next line
            // starts, even if the stream has already read further ahead.
            ASSERT_EQ(pfa_get_file_position(h, &pos), 0);
            // Room for the longest line, 2501 bytes with its line break, plus the terminating
            // zero, so each line arrives in one piece.
            char buffer[4000];
            int got = 0;
            const int status = pfa_fgets(h, sizeof buffer, &got, buffer);
            if (status == PFA_E_QUIT)
                break;
            ASSERT_EQ(status, 0);
            EXPECT_EQ(buffer[got], '\0');
            lines.emplace_back(buffer, got);
            positions.push_back(pos);
        }
        std::string joined;
        for (const auto& l : lines)
            joined += l;
        EXPECT_EQ(joined, text);
        // An ASSERT, since the next check reads index 1.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], longLine);
        // Every noted position resumes at its line.
        for (size_t i = lines.size(); i-- > 0;) {
            // Going from the last line to the first makes each position a real jump: after line i
            // is read, the stream stands at line i + 1 while line i - 1 is wanted. Lines in file
            // order could pass without any seeking.
            ASSERT_EQ(pfa_set_file_position(h, positions[i]), 0);
            char buffer[4000];
            int got = 0;
            ASSERT_EQ(pfa_fgets(h, sizeof buffer, &got, buffer), 0);
            EXPECT_EQ(std::string(buffer, got), lines[i]);
        }
        pfa_dispose(&h);
    }
}

TEST(PfaText, MarksAreSkippedOnRewindAndNotWrittenTwice) {
    TempDir dir;
    const std::string path = dir.file("m.txt");
    const std::string text = "первая\nsecond\n";
    // Primes the three texts compared below in one run.
    pyEncodeAll({{"utf-16", text}, {"utf-16", "первая\n"}, {"utf-16", "первая\nsecond 2\n"}});
    writeFile(path, pyEncode("utf-16", text));
    pfa* h = openWith(path, "r", -4);
    char buffer[64];
    int got = 0;
    ASSERT_EQ(pfa_fgets(h, sizeof buffer, &got, buffer), 0);
    EXPECT_EQ(std::string(buffer, got), "первая\n");
    // The handle was opened with -4; once it has read, it reports the encoding found from the
    // mark.
    EXPECT_EQ(pfa_get_encode(h), 2);
    EXPECT_EQ(pfa_rewind_file(h), 0);
    int pos = -1;
    EXPECT_EQ(pfa_get_file_position(h, &pos), 0);
    // The start of the text, just past the two-byte UTF-16 mark, not offset 0. The read that
    // follows must therefore give the text without the mark.
    EXPECT_EQ(pos, 2);
    ASSERT_EQ(pfa_read_file(h, sizeof buffer, &got, buffer), 0);
    EXPECT_EQ(std::string(buffer, got), text);
    pfa_dispose(&h);

    // Writing: the mark first; appending continues without another mark.
    const std::string out = dir.file("w.txt");
    pfa* w = openWith(out, "w", 2);
    EXPECT_EQ(pfa_fputs(w, "первая\n"), 0);
    pfa_dispose(&w);
    EXPECT_EQ(readFile(out), pyEncode("utf-16", "первая\n"));
    // Opened with -4, so the append has to learn from the existing mark that the file is UTF-16;
    // the bytes expected below hold one mark, at the front.
    w = openWith(out, "a", -4);
    EXPECT_EQ(pfa_fprintf(w, "%s %d\n", "second", 2), 0);
    pfa_dispose(&w);
    EXPECT_EQ(readFile(out), pyEncode("utf-16", "первая\nsecond 2\n"));

    // A file holding only a mark reads as empty.
    writeFile(path, "\xEF\xBB\xBF");
    h = openWith(path, "r", -4);
    // The three bytes are the UTF-8 mark. Skipping it leaves nothing, so the first read already
    // reports the end, with a count of 0.
    EXPECT_EQ(pfa_read_file(h, 8, &got, buffer), PFA_E_QUIT);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(pfa_fgets(h, 8, &got, buffer), PFA_E_QUIT);
    pfa_dispose(&h);
}

// ===========================================================================
// 3. Writing and the environment's switches
// ===========================================================================

TEST(PfaText, WritesMatchTheOracles) {
    TempDir dir;
    // The codec is not the source of the expected bytes for EUC-JP and for encoding 3: those come
    // from iconv, in the branches further down.
    struct Row {
        int encoding;
        const char* codec;  // Python codec of the expected bytes
        std::string text;
    };
    const Row rows[] = {
        {1, "utf-8-sig", kLatin + kJapanese},
        {2, "utf-16", kLatin + kCyrillic + "𝄞"},
        {3, "utf-16", ""},
        {4, "utf-32", kJapanese},
        {BTK_ENC_EUC_JP, "cp932", kJapanese},
        {BTK_ENC_SHIFT_JIS, "cp932", kJapanese},
        {BTK_ENC_CP1251, "cp1251", kCyrillic},
        {BTK_ENC_UNICODE, "utf-16", kCyrillic},
        {-3, "utf-8", kJapanese},
    };
    // Collects every row so that Python runs at most once for the whole table.
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const Row& r : rows)
        wanted.emplace_back(r.codec, r.text);
    pyEncodeAll(wanted);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.encoding);
        if (r.text.empty())
            continue;
        const std::string path = dir.file("o.txt");
        pfa* w = openWith(path, "w", r.encoding);
        // Pieces that cut characters apart.
        for (size_t at = 0; at < r.text.size(); at += 5)
            ASSERT_EQ(
                pfa_write_file(w, std::min<size_t>(5, r.text.size() - at), r.text.data() + at), 0);
        // Disposing of the handle comes before the file is read back, so that output still held by
        // the stream is in the file.
        pfa_dispose(&w);
        std::string expected;
        if (r.encoding == BTK_ENC_EUC_JP)
            expected = encodeTo("EUC-JP-MS", r.text);
        else if (r.encoding == 3)
            expected = "\xFE\xFF" + encodeTo("UTF-16BE", r.text);
        else
            expected = pyEncode(r.codec, r.text);
        EXPECT_EQ(readFile(path), expected);
    }
}

TEST(PfaText, EnvironmentSwitches) {
    TempDir dir;
    const std::string path = dir.file("u.txt");
    writeFile(path, "abc\n");
    const struct {
        const char* variable;
        bool transcodes;
    } rows[] = {{nullptr, false}, {"PFA_ALWAYS_TRANSCODE", true}};
    // The variable is set to an empty string, so its presence alone switches transcoding on. A
    // UTF-8 file is otherwise read without transcoding, and the text is the same either way.
    for (const auto& r : rows) {
        if (r.variable)
            setenv(r.variable, "", 1);
        // The switches are reset after the environment changes and before the open, so that the
        // open sees the new value.
        pfa_reset_env_switches();
        pfa* h = openWith(path, "r", 1);
        char buffer[8];
        int got = 0;
        EXPECT_EQ(pfa_fgets(h, sizeof buffer, &got, buffer), 0);
        EXPECT_EQ(std::string(buffer, got), "abc\n");
        EXPECT_EQ(pfa_is_transcoding(h) != 0, r.transcodes);
        pfa_dispose(&h);
        if (r.variable)
            unsetenv(r.variable);
    }
    // PFA_WRITE_UNICODE chooses UTF-8 for new files when unicode mode is off.
    btkSetUnicodeEnabled(0);
    // With unicode mode off, the variable decides: set, new files default to encoding 1; unset, to
    // the EUC encoding of the current language. A reset follows each change.
    setenv("PFA_WRITE_UNICODE", "1", 1);
    pfa_reset_env_switches();
    EXPECT_EQ(pfa_default_write_encoding(), 1);
    unsetenv("PFA_WRITE_UNICODE");
    pfa_reset_env_switches();
    EXPECT_EQ(pfa_default_write_encoding(), btkLangEucEncoding(btkLangGetCurrent()));
    btkSetUnicodeEnabled(1);
    // Leaves the switches matching the restored environment and unicode mode for the tests that
    // come after.
    pfa_reset_env_switches();
}

// ===========================================================================
// 4. Damaged input
// ===========================================================================

TEST(PfaText, DamagedInputIsSubstitutedNeverOverrun) {
    TempDir dir;
    // Lengths are given where the bytes include zeros. In the last row, 00 00 11 00 read as
    // little-endian is 0x110000, one past the highest Unicode code point, 0x10FFFF.
    const struct {
        int encoding;
        std::string bytes;
    } rows[] = {
        {BTK_ENC_EUC_JP, std::string("ab\xA4", 3)},              // cut at the end
        {2, std::string("a\0b\0\x3D", 5)},                       // odd byte
        {BTK_ENC_SHIFT_JIS, std::string("\x81\x20\xFF\xFE x")},  // invalid pairs
        {4, std::string("\x00\x00\x11\x00", 4)},                 // beyond Unicode
    };
    for (const auto& r : rows) {
        const std::string path = dir.file("d.txt");
        writeFile(path, r.bytes);
        // The small sizes put the damaged bytes at the edge of the caller's buffer; 64 takes the
        // input in one go.
        for (int size : {2, 3, 64}) {
            pfa* h = openWith(path, "r", r.encoding);
            char buffer[64];
            int got = 0, total = 0;
            while (pfa_fgets(h, size, &got, buffer) == 0) {
                // One byte stays free for the terminating zero. With these sizes the limit is the
                // size itself, so a buffer of 2 gets at most 1 byte per call.
                ASSERT_LT(got, std::max(size, 2));
                total += got;
            }
            // The substitute characters are not pinned down here; what matters is that damage does
            // not make the file read as empty.
            EXPECT_GT(total, 0);
            pfa_dispose(&h);
        }
    }
}

// ===========================================================================
// 5. Re-encoding files and update opens
// ===========================================================================

TEST(PfaText, ReencodingAFileKeepsEveryByte) {
    TempDir dir;
    const std::string path = dir.file("c.txt");
    // The length of 9 keeps the zero byte inside "tw\0o"; the conversion must carry it over
    // instead of ending the text there.
    const std::string text = std::string("one\ntw\0o\n", 9) + kJapanese;
    writeFile(path, text);
    pfa* h = pfa_new_from_name(path.c_str());
    pfa_put_encode(h, 1);
    ASSERT_EQ(pfa_convert_file_encoding(h, 2, 0), 0);
    EXPECT_FALSE(pfa_is_open(h));
    EXPECT_EQ(readFile(path), pyEncode("utf-16", text));
    // Already in that encoding: left open.
    pfa_put_encode(h, -4);
    EXPECT_EQ(pfa_convert_file_encoding(h, 2, 0), 0);
    EXPECT_TRUE(pfa_is_open(h));
    pfa_dispose(&h);
    pfa* missing = pfa_new_from_name(dir.file("none.txt").c_str());
    EXPECT_EQ(pfa_convert_file_encoding(missing, 2, 0), PFA_E_NOT_VALID);
    pfa_free_kdx_file(&missing);
}

// A file that cannot be written whole is never replaced: the copy stops at
// the first failed write, the temporary file goes, and the error comes back.
TEST(PfaText, ReencodingThatCannotWriteLeavesTheFile) {
    TempDir dir;
    const std::string path = dir.file("big.txt");
    std::string text;
    // The 400 lines come to 17,090 bytes, which puts the limit below at 17,190. The UTF-16 copy
    // would need 34,182, so it fails about halfway, after some writes have succeeded.
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of a file that grows when widened\n";
    writeFile(path, text);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the file size limit raises SIGXFSZ, which by default kills the process. Ignored, it
    // lets the write fail with an error the code can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = text.size() + 100;  // the UTF-16 copy needs twice that
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    pfa* h = pfa_new_from_name(path.c_str());
    pfa_put_encode(h, 1);
    const int status = pfa_convert_file_encoding(h, 2, 0);
    // The limit and the signal are put back before any check, so a failing check cannot leave them
    // in force for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, PFA_E_ERROR);  // the failed write's answer
    EXPECT_FALSE(pfa_is_open(h));
    pfa_dispose(&h);
    EXPECT_EQ(readFile(path), text);
    int entries = 0;
    // Any other name in the folder would be the temporary file left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "big.txt") << ++entries;
}

// EUC files of the Japanese language to UTF-16 with a mark and back; a file
// with a mark is left as it is.
TEST(PfaText, EucFilesConvertBothWays) {
    TempDir dir;
    const std::string path = dir.file("ja.txt");
    const std::string euc = encodeTo("EUC-JP-MS", kJapanese);
    const int language = btkLangGetCurrent();
    btkLangSetCurrent(1);
    // Widens byte by byte, which gives a correct path only while the path is plain ASCII.
    std::u16string wide(path.begin(), path.end());
    // The two middle rows start with a mark and must come out unchanged whichever direction is
    // asked. The last has the same UTF-16 text without a mark and does become EUC.
    const struct {
        std::string before;
        int fromEuc;
        std::string after;
    } rows[] = {
        {euc, 1, pyEncode("utf-16", kJapanese)},
        {pyEncode("utf-16", kJapanese), 1, pyEncode("utf-16", kJapanese)},
        {pyEncode("utf-16", kJapanese), 0, pyEncode("utf-16", kJapanese)},
        {encodeTo("UTF-16LE", kJapanese), 0, euc},
    };
    for (const auto& r : rows) {
        writeFile(path, r.before);
        EXPECT_EQ(pfa_convert_file_euc(wide.c_str(), -1, r.fromEuc), 0);
        EXPECT_EQ(readFile(path), r.after) << r.fromEuc;
    }
    btkLangSetCurrent(language);
    const std::u16string missing = wide + u"x";
    EXPECT_NE(pfa_convert_file_euc(missing.c_str(), -1, 1), 0);
}

// An update open switches between reading and writing at the caller's
// position, not at the end of what was read ahead.
TEST(PfaText, UpdateOpensSwitchDirectionInPlace) {
    TempDir dir;
    const std::string path = dir.file("rw.txt");
    writeFile(path, encodeTo("UTF-16LE", "ab\ncd\nef\n"));
    pfa* h = openWith(path, "r+", 2);
    char line[16];
    int got = 0;
    ASSERT_EQ(pfa_fgets(h, sizeof line, &got, line), 0);
    EXPECT_EQ(std::string(line, got), "ab\n");
    // The line took bytes 0 to 5, so these two characters must land on bytes 6 to 9, over "cd",
    // although the reader may already have taken in more of the file.
    EXPECT_EQ(pfa_fputs(h, "XY"), 0);
    ASSERT_EQ(pfa_fgets(h, sizeof line, &got, line), 0);
    // Back to reading at byte 10: only the line break that followed "cd" is left of that line.
    EXPECT_EQ(std::string(line, got), "\n");
    int pos = -1;
    EXPECT_EQ(pfa_get_file_position(h, &pos), 0);
    // Six characters of two bytes each: "ab", a line break, "XY" and a line break.
    EXPECT_EQ(pos, 12);
    pfa_dispose(&h);
    EXPECT_EQ(readFile(path), encodeTo("UTF-16LE", "ab\nXY\nef\n"));
}

}  // namespace

// ===========================================================================
// 6. The trapping print
// ===========================================================================

namespace {

// A failed write raises trap 8 and the call returns.
TEST(PfaText, FprintfOrTrapRaisesTheTrapOnAFailedWrite) {
    TempDir dir;
    std::vector<int> traps;
    // The handler only notes the code and returns, which lets execution continue after the trap so
    // the test can count them.
    auto previous = btkSetTrapHandler([&](int code) { traps.push_back(code); });
    pfa* out = pfa_open_name(dir.file("out.txt").c_str(), "wb", 0);
    ASSERT_NE(out, nullptr);
    pfa_fprintf_or_trap(out, "%d %s\n", 42, "written");
    pfa_dispose(&out);
    EXPECT_TRUE(traps.empty());
    EXPECT_EQ(readFile(dir.file("out.txt")), "42 written\n");

    pfa* in = pfa_open_name(dir.file("out.txt").c_str(), "r", 0);  // not writable
    pfa_fprintf_or_trap(in, "%s", "refused");
    pfa_dispose(&in);
    // A handle made from a name but never opened is the second way for the print to fail.
    pfa* closed = pfa_new_from_name(dir.file("out.txt").c_str());
    pfa_fprintf_or_trap(closed, "%s", "not open");
    pfa_free_kdx_file(&closed);
    // The handler refers to the local list, so it must be replaced before the test returns.
    btkSetTrapHandler(previous);
    // One trap for each of the two failed prints, and none from the successful one.
    EXPECT_EQ(traps, (std::vector<int>{8, 8}));
    EXPECT_EQ(readFile(dir.file("out.txt")), "42 written\n");
}

}  // namespace
