// The line stream: the line grammar by table (levels, spaces, CRs, comments,
// markers, continuation lines, version-dependent ends, long lines), the
// look-ahead keeping a line for the enclosing reader, the value reader's
// every observable result over hostile lines pinned, field-name lines, and
// the writers' exact bytes (levels to the most negative, value lists
// wrapping after 77 columns in both field modes, comment, field-name and
// banner lines, the end of data with and without a bound user-data hook).

#include "coretools/ugcline.h"

#include "coretools/binding.h"
#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ugctest::readFile;

// A text part of the given bytes, read through the byte layer.
struct TextReader {
    // Binary mode keeps every CR, LF and NUL of the text as given, which the line-end cases depend
    // on. The stream is a temporary, so it is flushed and closed at the end of this statement,
    // before the file is opened again for reading; a named stream could still hold unwritten bytes
    // at that point.
    TextReader(const std::string& path, const std::string& text, int version, int mode) {
        std::ofstream(path, std::ios::binary) << text;
        // The mode argument is 1 for reading here and 2 for writing in TextWriter.
        h = ugctest::rawHandleOpen(path, 1);
        // The test text has no header to take these from, so they are set by hand before the first
        // read. Version and format choose the rules a line is judged by, so setting them after a
        // peek would be too late for the first line.
        h->version = version;
        h->data_format = mode;
        h->part_left = -1;
    }
    // The struct owns h and closes it once per object, so it must not be copied: the copy's
    // destructor would close the same handle again. Being closed at scope end also lets the loops
    // below reuse one file name row after row.
    ~TextReader() { ugctest::rawHandleClose(h); }
    ugc_file* h = nullptr;
};

// A handle writing into a file; text() flushes and answers the bytes.
struct TextWriter {
    // The version is fixed at 1420 for all writer tests, so the format mode is the only setting in
    // which two writers differ.
    TextWriter(const std::string& path, int mode) : path(path) {
        h = ugctest::rawHandleOpen(path, 2);
        h->data_format = mode;
        h->version = 1420;
    }
    // The tests call this to get the bytes and the destructor calls it once more, so the null test
    // has to stop a second flush and close; it relies on rawHandleClose clearing h. Since the
    // first call ends the handle, everything to be written must be written before it.
    std::string text() {
        if (h) {
            // The flush has to come first: after the close there is no handle left to push
            // buffered bytes through, and the read below takes what is in the file.
            ugc_flush(h, 1);
            ugctest::rawHandleClose(h);
        }
        return readFile(path);
    }
    // Covers a test that leaves early and never asks for the text; the returned bytes are simply
    // dropped.
    ~TextWriter() { text(); }
    std::string path;
    ugc_file* h = nullptr;
};

// googletest builds a new fixture for each test, so each one has a temporary directory to itself
// and file names need to be distinct only within a test.
class UgcLines : public ::testing::Test {
protected:
    // Asking for the same name twice gives the same path, and the next reader or writer then
    // replaces the earlier content. That is fine as long as the previous handle is closed, which
    // the scopes in the loops see to.
    std::string file(const char* name) { return mDir.file(name); }
    cttest::TempDir mDir;
};

// One read: the level asked, the text expected (null: none), the level held
// afterwards.
struct Read {
    // A want of -1 asks for the next line raw, with no level parsed and its LF kept, as in the
    // "raw line" row.
    int want;
    // A null text stands for a read that finds nothing at the level asked, whether the reader
    // merely met a shallower line or gave up; levelAfter and the row's status tell the two apart.
    const char* text;
    // This is the level of the line the look-ahead holds, not of the line just read: reading "1 a"
    // with "2 b" behind it leaves 2. It is -1 when no line is held, after an end mark or a refused
    // line. A "$" line counts as one deeper than the line before it, so "5 7 x" followed by "$y,z"
    // leaves 6.
    int levelAfter;
};

// One part with the reads made on it in order, all on the same handle, so each read starts from
// the look-ahead the previous one left. Status and instance flag are compared once, after the last
// read.
struct GrammarCase {
    const char* what;
    std::string input;
    // The version decides how lenient the reader is. Text that stops without an end mark gives
    // status 0 at version 200 but 99 at 300, and a line too long for the buffer is cut and read at
    // version 1000 but refused at 1251.
    int version;
    // With 1 a "$" line continues the value before it and "@" lines are taken as field names; with
    // 0 a "$" line is refused.
    int mode;
    // Needs at least one entry, because the loop looks at front() to decide whether to peek.
    std::vector<Read> reads;
    // The refusing rows expect 99. Binary bytes after a good line end the text with status 0
    // instead, so a null answer alone does not mean an error.
    int status;
    int instMarker;
};

// Each test of UgcLines runs in a process of its own: what it checks happens
// once per process.
TEST_F(UgcLines, GrammarByTable) {
    cttest::inFreshProcess([&] {
        // Level, blank and 1,021 letters make 1,023 bytes, and the LF added in the rows makes
        // 1,024. That is the first length that does not fit: the pinned table below shows 1,023
        // bytes, LF included, still being read whole.
        const std::string longLine = "1 " + std::string(1021, 'x');
        // In the row with a line kept for the enclosing reader, reading at 1 gives "a" and holds
        // level 2; reading at 3 gives nothing and must not use the line up; reading at 2 then
        // still gets "b". In the row with the largest level, the second read skips the line at
        // 2147483647 and meets "$cont", whose level would be one more than an int can hold, so it
        // ends with 99 rather than wrapping to a negative level and passing for a shallow line.
        const GrammarCase cases[] = {
            {"value line", "3 name value\n3 next\n", 1420, 0, {{3, "name value", 3}}, 0, 0},
            {"no space after the level", "3namevalue\n", 1420, 0, {{3, nullptr, -1}}, 99, 0},
            {"name glued to the level", "3name value\n", 1420, 0, {{3, nullptr, -1}}, 99, 0},
            {"tab after the level", "3\tname value\n", 1420, 0, {{3, nullptr, -1}}, 99, 0},
            {"name glued to the level of the next line",
             "1 a\n1b c\n",
             1420,
             0,
             {{1, "a", 1}, {1, nullptr, -1}},
             99,
             0},
            {"CRs before LF", "12 a b\r\r\n12 c\n", 1420, 0, {{12, "a b", 12}}, 0, 0},
            {"line kept for the enclosing reader",
             "1 a\n2 b\n1 c\n#END_OF_UGC\n",
             1420,
             0,
             {{1, "a", 2}, {3, nullptr, 2}, {2, "b", 1}, {1, "c", -1}},
             0,
             0},
            {"comment skipped",
             "1 a\n# note\n1 b\n#END_OF_UGC\n",
             1420,
             0,
             {{1, "a", 1}, {1, "b", -1}},
             0,
             0},
            {"end of object",
             "1 a\n#END_OF_P_OBJECT\n1 b\n",
             1420,
             0,
             {{1, "a", -1}, {1, nullptr, -1}},
             0,
             0},
            {"instance marker", "1 a\n#INST_P_OBJ\n1 b\n", 1420, 0, {{1, "a", -1}}, 0, 1},
            {"continuation in numbered mode",
             "5 7 x\n$y,z\n#END_OF_UGC\n",
             1420,
             1,
             {{5, "7 x", 6}, {6, "y,z", -1}},
             0,
             0},
            {"continuation outside numbered mode (the value is lost)",
             "5 x\n$y\n",
             1420,
             0,
             {{5, nullptr, -1}},
             99,
             0},
            {"field-name lines taken",
             "@radius 7\n1 7 5\n#END_OF_UGC\n",
             1420,
             1,
             {{1, "7 5", -1}},
             0,
             0},
            {"version 300 ends without a marker",
             "1 a\n",
             300,
             0,
             {{1, "a", 1}, {1, nullptr, -1}},
             99,
             0},
            {"version 200 just ends", "1 a\n", 200, 0, {{1, "a", -1}, {1, nullptr, -1}}, 0, 0},
            {"end line without LF", "1 a\n#END_OF_UGC", 1420, 0, {{1, "a", -1}}, 0, 0},
            {"level beyond int", "99999999999 a\n", 1420, 0, {{1, nullptr, -1}}, 99, 0},
            {"continuation after the largest level",
             "1 a\n2147483647 deep\n$cont\n1 after\n#END_OF_UGC\n",
             1420,
             1,
             {{1, "a", INT_MAX}, {1, nullptr, -1}},
             99,
             0},
            {"binary data ends the text",
             "1 a\n\xE0xyz\n",
             1420,
             0,
             {{1, "a", 1}, {1, nullptr, -1}},
             0,
             0},
            {"long line from 1251", longLine + "\n", 1251, 0, {{1, nullptr, -1}}, 99, 0},
            {"long line before 1251",
             longLine + "\n1 b\n#END_OF_UGC\n",
             1000,
             0,
             {{1, nullptr, 1}, {1, "b", -1}},
             0,
             0},
            {"raw line", "# header\n1 a\n", 1420, 0, {{-1, "# header\n", -1}}, 0, 0},
        };
        // A row whose first read is raw gets no peek. The peek steps over comments while it looks
        // for a level, so "# header" would be gone before the raw read could return it.
        for (const GrammarCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Each row has a new handle, so a status or instance flag set by one row cannot show
            // up in the next.
            TextReader r(file("part.txt"), c.input, c.version, c.mode);
            // ugc_read_value is given no size, so the buffer has to be as large as the longest
            // line it can copy out.
            char dst[UGC_LINE_BUF_SIZE];
            // As an open does after the header: the first line's level.
            if (c.reads.front().want != -1)
                ugc_peek_level(r.h);
            for (const Read& read : c.reads) {
                // Known text goes in before every read. A read that returned the buffer without
                // filling it would then fail the comparison below instead of passing on the value
                // of the read before.
                std::strcpy(dst, "unchanged");
                char* got = ugc_read_value(r.h, dst, read.want);
                if (read.text) {
                    // An ASSERT leaves the lambda, so a null here ends the whole table; going on
                    // would hand a null pointer to the string comparison.
                    ASSERT_NE(got, nullptr) << read.want;
                    EXPECT_STREQ(got, read.text);
                } else if (std::string(c.what) != "long line before 1251") {
                    // The row "long line before 1251" is left out because its first read does give
                    // a value, the line cut to fit. Null in that row therefore means only that the
                    // text is not compared; its level and final status still are.
                    EXPECT_EQ(got, nullptr) << read.want;
                }
                // Checked after failing reads too, since a reader that finds nothing has to leave
                // a shallower line's level in place for its caller to act on.
                EXPECT_EQ(r.h->level, read.levelAfter) << read.want;
                // The line buffer must stay terminated within its size even after a line was cut
                // or refused, since later code handles it as a C string.
                EXPECT_LT(std::strlen(r.h->line_buf), static_cast<size_t>(UGC_LINE_BUF_SIZE));
            }
            // Compared after all the reads, so a refusal has to persist: later reads may neither
            // clear the status nor replace it.
            EXPECT_EQ(r.h->status, c.status);
            EXPECT_EQ(r.h->inst_marker, c.instMarker);
        }
    });
}

// The value reader's whole observable result over hostile lines, pinned as
// it stands, so that a faster reader keeps it byte for byte. Each line is
// met in four places: A after a value (the look-ahead meets it, then it is
// read), B after a deeper line (the reader skips to it), C first (as an
// open leaves a part), D under a shallower value. A trace is the first
// level's peek ("p<answer>@<level>"), each read's answer ('text', or - for
// none) and the level held after it (E: errno was ERANGE), then the status
// (s), the last explicit level (k), the line count (n), the "$" flag (r),
// the instance flag (i), where the level's digits ended (e), the cut flag
// (t), the caller's buffer, and a hash of every byte of it and of the line
// buffer.
struct PinnedLine {
    // The row's label. It names the row in failure messages and in the printed traces.
    const char* what;
    // A std::string and not a C string, because several rows hold NUL bytes and everything after
    // the NUL has to reach the file.
    std::string line;
    // Take row "value", scenario A: the file is "2 v", "2 a", "2 w" and the end mark. "p1@2" is
    // the peek finding level 2; 'v'@2 and 'a'@2 are reads with another level 2 line behind them;
    // 'w'@-1 is the read that meets the end mark. Then k2 is the last level written out, n4 counts
    // the four lines and e1 says the digits ended one byte into the buffer.
    const char* pinned[4];  // scenarios A to D, as trace() writes them
    // The three fields with defaults stand last, so rows for the usual version and mode leave them
    // out. Rows that set them list all three by position, so a new field belongs after them or
    // those rows must change.
    int version = 1420;
    int mode = 0;
    bool last = false;  // the file ends with the line
};

// Makes a short printable form of a C string that can be compared by eye. The bytes 'a', CR, 'b'
// become 'a<0d>b', and 1,020 letters become 'xxxxxxxxxxxx~1020', twelve of them and the full
// length. Quote, "<" and backslash are written in hex as well, since the first two have a meaning
// in this form.
std::string shown(const char* s) {
    const size_t n = std::strlen(s);
    std::string out = "'";
    for (size_t i = 0; i < n && i < 12; ++i) {
        // Without the unsigned type a byte such as E0 would be negative where char is signed, and
        // would print as ffffffe0, which does not fit the small buffer below.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '<' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02x>", c);
            out += hex;
        }
    }
    // The length is added only when text was left out. Two long values with the same start still
    // differ here if their lengths differ, and in the hash if only their later bytes do.
    if (n > 12)
        out += "~" + std::to_string(n);
    return out + "'";
}

// FNV-1a in 32 bits: xor a byte in, multiply, and let the product wrap, which is defined for an
// unsigned type. The hash so far is a parameter, so calls can be chained and two buffers hashed as
// if they were one. Each byte is made unsigned first; otherwise a high byte would set the upper 24
// bits where char is signed and the pinned values would depend on the platform.
std::uint32_t fnv(const char* bytes, size_t n, std::uint32_t hash) {
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    return hash;
}

// One scenario: the file's bytes read at the first line's level (as an open
// leaves a part), then read at each level asked.
std::string trace(const std::string& path, const std::string& text, const PinnedLine& c,
                  std::initializer_list<int> wants) {
    // The handle is closed when trace returns, so one scenario leaves nothing open for the next.
    TextReader r(path, text, c.version, c.mode);
    // Filled after the open and before the first read, so that bytes the reader never touches have
    // a fixed value. Without this the hash would depend on what was in memory. It also makes the
    // hash notice a reader that writes further into the buffer than before, even if the visible
    // text is the same.
    std::memset(r.h->line_buf, 0x5A, sizeof r.h->line_buf);
    char dst[UGC_LINE_BUF_SIZE];
    // Another fill value than the line buffer's, for the same purpose: the bytes past the copied
    // text are part of the pinned result.
    std::memset(dst, 0x55, sizeof dst);
    // Gives dst a terminated text before any read, as shown() needs one. A '~' in a trace is
    // therefore text that no read has replaced; it can be the final buffer after nothing but
    // failed reads, or an answer that returned the buffer unfilled.
    std::strcpy(dst, "~");
    std::string out;
    // Library calls set errno but do not reset it to zero, so it is cleared before each call that
    // is examined. Otherwise one overflow would mark every later read with an E.
    errno = 0;
    const int peeked = ugc_peek_level(r.h);
    out += "p" + std::to_string(peeked) + "@" + std::to_string(r.h->level);
    // The E tells two kinds of refused level apart. 2147483648 is too large for an int but fits a
    // 64-bit long and leaves errno alone; 9223372036854775808 fits neither and gives ERANGE. Both
    // end with status 99, so only this mark shows the difference.
    out += errno == ERANGE ? "E" : "";
    // The reads go on after a failure on purpose: the trace then also pins that a refused part
    // stays refused and that the held level does not change.
    for (int want : wants) {
        errno = 0;
        const char* got = ugc_read_value(r.h, dst, want);
        // Taken straight after the call, because the string work below may allocate and could
        // change errno.
        const bool range = errno == ERANGE;
        out += " ";
        // A "?" would mean a pointer that is neither null nor the caller's buffer. No row expects
        // one, so a reader that answered with a pointer into its own line buffer would fail here
        // even with the right text.
        out += got == nullptr ? "-" : got == dst ? shown(dst) : "?";
        out += "@" + std::to_string(r.h->level) + (range ? "E" : "");
    }
    const ugc_file* h = r.h;
    // Stored as an offset, since an address would differ from run to run. It is -1 as long as no
    // digits have been parsed on the handle, which the rows show as e-1, for example when the very
    // first line is too long.
    const long digits = h->num_end == nullptr ? -1 : h->num_end - h->line_buf;
    // snprintf cuts at 159 characters, and the hash at the end would be the first thing lost.
    // shown() alone can take 55: twelve bytes of four characters, two quotes and a length such as
    // ~1020. A new field has to fit in what is left.
    char tail[160];
    // The inner fnv call runs over the line buffer from the FNV-1a start value and its result
    // starts the hash of dst. Both are hashed to their full size, not just up to the NUL, so
    // left-over bytes count. Changing this order, the fill bytes or either buffer's size changes
    // every pinned hash.
    std::snprintf(tail, sizeof tail, "; s%d k%d n%d r%d i%d e%ld t%d %s %08x",
                  static_cast<int>(h->status), h->last_level, h->line_no, h->row_line,
                  h->inst_marker, digits, h->line_too_long, shown(dst).c_str(),
                  fnv(dst, sizeof dst, fnv(h->line_buf, sizeof h->line_buf, 2166136261u)));
    return out + tail;
}

// Every row is run four times because the same line can take different routes: the look-ahead may
// have parsed it already, a skip may run into it, or it may be the first thing on the handle. The
// results do differ: "- 2 a" gives p0 and k0 when first, but leaves k2 behind a level 2 line,
// since a refused level does not replace the last good one.
TEST_F(UgcLines, ValueReaderPinnedByTable) {
    cttest::inFreshProcess([&] {
        // "2 " with these and the LF makes 1,023 bytes, the longest line read whole; one letter
        // more sets the cut flag. With CR before LF one letter is taken off, because the CR takes
        // up a byte while the line is read even though it is not part of the value.
        const std::string x1020(1020, 'x');
        // A string of exactly one NUL. The count form is needed, as a string made from the literal
        // "\0" would be empty.
        const std::string n = std::string(1, '\0');
        // The rows pin the present behaviour, also where it may surprise. " 2 a" has level 2 and
        // the value '2 a', because the value starts after the first blank of the line even if that
        // blank stands before the digits; "\t2 a" gives 'a', since a tab is passed over as space
        // but is not the blank. "2 " is an empty value while "2" is refused: the blank is
        // required, the value is not. "-2 a" is a valid level, so a read at 2 finds nothing and
        // leaves -2 held.
        const PinnedLine cases[] = {
            {"value",
             "2 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"value with a blank",
             "2 a b\n",
             {"p1@2 'v'@2 'a b'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 91eafe1f",
              "p1@3 'a b'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 91eafe1f",
              "p1@2 'a b'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' 91eafe1f",
              "p1@1 'u'@2 'a b'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 91eafe1f"}},
            {"two blanks",
             "2  a\n",
             {"p1@2 'v'@2 ' a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a90c4486",
              "p1@3 ' a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a90c4486",
              "p1@2 ' a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a90c4486",
              "p1@1 'u'@2 ' a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a90c4486"}},
            {"blank, no value",
             "2 \n",
             {"p1@2 'v'@2 ''@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 ''@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 ''@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 ''@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"no blank, no value",
             "2\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 309faf4f",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' b7d170c5",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' 2b5cae7f",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 33f9e10c"}},
            {"glued name",
             "2a b\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' efd8e7e8",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' a67247b2",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' dafffb70",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 4d8b7f7b"}},
            {"tab after the level",
             "2\ta\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 614f6735",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' e307768d",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' 486ac81d",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 57490646"}},
            {"plus sign",
             "+2 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"minus sign",
             "-2 a\n",
             {"p1@2 'v'@-2 -@-2 -@-2; s0 k-2 n2 r0 i0 e2 t0 'v' 01bde47b",
              "p1@3 -@-2 -@-2; s0 k-2 n2 r0 i0 e2 t0 '~' 4c7ebbcd",
              "p1@-2 -@-2 -@-2; s0 k-2 n1 r0 i0 e2 t0 '~' 681016e3",
              "p1@1 'u'@-2 -@-2 -@-2; s0 k-2 n2 r0 i0 e2 t0 'u' a40b4ce8"}},
            {"minus blank",
             "- 2 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' 373de1b2",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 4c7f0b58",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 9f13429a",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' c97ef1c1"}},
            {"two signs",
             "+-2 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' d8c2cac1",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 0b04614f",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' b86afd49",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' 4681bab2"}},
            {"minus zero",
             "-0 a\n",
             {"p1@2 'v'@0 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 'v' be06f8fd",
              "p1@3 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 '~' 8a03129b",
              "p1@0 -@0 -@0; s0 k0 n1 r0 i0 e2 t0 '~' 3eede515",
              "p1@1 'u'@0 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 'u' 1d8568ae"}},
            {"plus zero",
             "+0 a\n",
             {"p1@2 'v'@0 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 'v' 168ccd0b",
              "p1@3 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 '~' 21ddfb5d",
              "p1@0 -@0 -@0; s0 k0 n1 r0 i0 e2 t0 '~' 850effb3",
              "p1@1 'u'@0 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 'u' 167435b8"}},
            {"sign alone",
             "- a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' abdcf410",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' cf703d90",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 3e802e08",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' 55f4f803"}},
            {"sign, letter",
             "+x a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' 1584cb9c",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 38820336",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' d468df74",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' ee5b729f"}},
            {"leading blank",
             " 2 a\n",
             {"p1@2 'v'@2 '2 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 62fbd844",
              "p1@3 '2 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 62fbd844",
              "p1@2 '2 a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' 62fbd844",
              "p1@1 'u'@2 '2 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 62fbd844"}},
            {"leading blanks",
             "  2 a\n",
             {"p1@2 'v'@2 ' 2 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' b5d873a7",
              "p1@3 ' 2 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' b5d873a7",
              "p1@2 ' 2 a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' b5d873a7",
              "p1@1 'u'@2 ' 2 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' b5d873a7"}},
            {"leading tab",
             "\t2 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"leading vertical tab",
             "\v2 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"leading form feed",
             "\f2 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"leading CR",
             "\r2 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"leading blank, minus",
             " -2 a\n",
             {"p1@2 'v'@-2 -@-2 -@-2; s0 k-2 n2 r0 i0 e3 t0 'v' 0303dea1",
              "p1@3 -@-2 -@-2; s0 k-2 n2 r0 i0 e3 t0 '~' baf9552f",
              "p1@-2 -@-2 -@-2; s0 k-2 n1 r0 i0 e3 t0 '~' 775e5ea9",
              "p1@1 'u'@-2 -@-2 -@-2; s0 k-2 n2 r0 i0 e3 t0 'u' 69976a12"}},
            {"blank only",
             " \n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' 396c35d9",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 4a72416f",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 3a928609",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' dde1b96a"}},
            {"leading zero",
             "02 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"leading zeros",
             "002 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"many leading zeros",
             "000000000000000000000000002 a\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 5120e1dc",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 5120e1dc",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' 5120e1dc",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 5120e1dc"}},
            {"zero",
             "0 a\n",
             {"p1@2 'v'@0 -@0 -@0; s0 k0 n2 r0 i0 e1 t0 'v' 0f571800",
              "p1@3 -@0 -@0; s0 k0 n2 r0 i0 e1 t0 '~' fadfb7c0",
              "p1@0 -@0 -@0; s0 k0 n1 r0 i0 e1 t0 '~' 1e4d2bf8",
              "p1@1 'u'@0 -@0 -@0; s0 k0 n2 r0 i0 e1 t0 'u' 83bff5f3"}},
            {"zeros",
             "00 a\n",
             {"p1@2 'v'@0 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 'v' 8a3618b4",
              "p1@3 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 '~' bf61a34e",
              "p1@0 -@0 -@0; s0 k0 n1 r0 i0 e2 t0 '~' e70205dc",
              "p1@1 'u'@0 -@0 -@0; s0 k0 n2 r0 i0 e2 t0 'u' ce5f9977"}},
            {"minus, leading zero",
             "-02 a\n",
             {"p1@2 'v'@-2 -@-2 -@-2; s0 k-2 n2 r0 i0 e3 t0 'v' d7a18e03",
              "p1@3 -@-2 -@-2; s0 k-2 n2 r0 i0 e3 t0 '~' 25111785",
              "p1@-2 -@-2 -@-2; s0 k-2 n1 r0 i0 e3 t0 '~' 09150e1b",
              "p1@1 'u'@-2 -@-2 -@-2; s0 k-2 n2 r0 i0 e3 t0 'u' 2d898a10"}},
            {"hexadecimal",
             "0x2 a\n",
             {"p1@2 'v'@0 -@0 -@0; s0 k0 n2 r0 i0 e1 t0 'v' 39cd029a",
              "p1@3 -@0 -@0; s0 k0 n2 r0 i0 e1 t0 '~' db8d4f60",
              "p1@0 -@0 -@0; s0 k0 n1 r0 i0 e1 t0 '~' d1f7a1b2",
              "p1@1 'u'@0 -@0 -@0; s0 k0 n2 r0 i0 e1 t0 'u' 43e0e449"}},
            {"largest int",
             "2147483647 a\n",
             {"p1@2 'v'@2147483647 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@2147483647 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@1 'u'@2147483647 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 9c4bf29d"}},
            {"int + 1",
             "2147483648 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e10 t0 'v' aa0b000b",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e10 t0 '~' 188d32b3",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e10 t0 '~' 188d32b3",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e10 t0 'u' a9f268b8"}},
            {"least int",
             "-2147483648 a\n",
             {"p1@2 'v'@-2147483648 -@-2147483648 -@-2147483648; s0 k-2147483648 n2 r0 i0 e11 t0 "
              "'v' 75b89726",
              "p1@3 -@-2147483648 -@-2147483648; s0 k-2147483648 n2 r0 i0 e11 t0 '~' 850b172e",
              "p1@-2147483648 -@-2147483648 -@-2147483648; s0 k-2147483648 n1 r0 i0 e11 t0 '~' "
              "850b172e",
              "p1@1 'u'@-2147483648 -@-2147483648 -@-2147483648; s0 k-2147483648 n2 r0 i0 e11 t0 "
              "'u' a6739395"}},
            {"least int - 1",
             "-2147483649 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e11 t0 'v' 477f3f6e",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e11 t0 '~' 77ecbf66",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e11 t0 '~' 77ecbf66",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e11 t0 'u' 3c0433bd"}},
            {"2^32 + 2",
             "4294967298 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e10 t0 'v' 2a801e84",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e10 t0 '~' 21bd326c",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e10 t0 '~' 21bd326c",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e10 t0 'u' 62a8c587"}},
            {"largest long",
             "9223372036854775807 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e19 t0 'v' 1e67f895",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e19 t0 '~' 9d810c7d",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e19 t0 '~' 9d810c7d",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e19 t0 'u' edacfc26"}},
            {"long + 1",
             "9223372036854775808 a\n",
             {"p1@2 -@-1E -@-1 -@-1; s99 k2 n2 r0 i0 e19 t0 'v' 7613e102",
              "p1@3 -@-1E -@-1; s99 k3 n2 r0 i0 e19 t0 '~' 4451cdaa",
              "p0@-1E -@-1 -@-1; s99 k0 n1 r0 i0 e19 t0 '~' 4451cdaa",
              "p1@1 -@-1E -@-1 -@-1; s99 k1 n2 r0 i0 e19 t0 'u' 81212f11"}},
            {"least long",
             "-9223372036854775808 a\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e20 t0 'v' 11eababd",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e20 t0 '~' 1381a7d5",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e20 t0 '~' 1381a7d5",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e20 t0 'u' 1d65c66e"}},
            {"least long - 1",
             "-9223372036854775809 a\n",
             {"p1@2 -@-1E -@-1 -@-1; s99 k2 n2 r0 i0 e20 t0 'v' 8a653c9e",
              "p1@3 -@-1E -@-1; s99 k3 n2 r0 i0 e20 t0 '~' ba010a16",
              "p0@-1E -@-1 -@-1; s99 k0 n1 r0 i0 e20 t0 '~' ba010a16",
              "p1@1 -@-1E -@-1 -@-1; s99 k1 n2 r0 i0 e20 t0 'u' fa41586d"}},
            {"2^64 + 2",
             "18446744073709551618 a\n",
             {"p1@2 -@-1E -@-1 -@-1; s99 k2 n2 r0 i0 e20 t0 'v' adf8c1cb",
              "p1@3 -@-1E -@-1; s99 k3 n2 r0 i0 e20 t0 '~' 772f8f73",
              "p0@-1E -@-1 -@-1; s99 k0 n1 r0 i0 e20 t0 '~' 772f8f73",
              "p1@1 -@-1E -@-1 -@-1; s99 k1 n2 r0 i0 e20 t0 'u' 11bcc578"}},
            {"many digits",
             "99999999999999999999999999 a\n",
             {"p1@2 -@-1E -@-1 -@-1; s99 k2 n2 r0 i0 e26 t0 'v' e280aeef",
              "p1@3 -@-1E -@-1; s99 k3 n2 r0 i0 e26 t0 '~' 6268c247",
              "p0@-1E -@-1 -@-1; s99 k0 n1 r0 i0 e26 t0 '~' 6268c247",
              "p1@1 -@-1E -@-1 -@-1; s99 k1 n2 r0 i0 e26 t0 'u' 2a852e2c"}},
            {"many digits, no blank",
             "99999999999999999999999999\n",
             {"p1@2 -@-1E -@-1 -@-1; s99 k2 n2 r0 i0 e26 t0 'v' 41be6760",
              "p1@3 -@-1E -@-1; s99 k3 n2 r0 i0 e26 t0 '~' ed547ad8",
              "p0@-1E -@-1 -@-1; s99 k0 n1 r0 i0 e26 t0 '~' ed547ad8",
              "p1@1 -@-1E -@-1 -@-1; s99 k1 n2 r0 i0 e26 t0 'u' a4af44d3"}},
            {"CR before LF",
             "2 a\r\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"CRs before LF",
             "2 a\r\r\n",
             {"p1@2 'v'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"CR inside",
             "2 a\rb\n",
             {"p1@2 'v'@2 'a<0d>b'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 91eafe1f",
              "p1@3 'a<0d>b'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 91eafe1f",
              "p1@2 'a<0d>b'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' 91eafe1f",
              "p1@1 'u'@2 'a<0d>b'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 91eafe1f"}},
            {"CR, no value",
             "2\r\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 309faf4f",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' 79824c26",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' ec47b5f9",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 33f9e10c"}},
            {"blank, CR",
             "2 \r\n",
             {"p1@2 'v'@2 ''@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 ''@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 ''@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 ''@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"CR after the level",
             "2\r a\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 0c90b115",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' 4e78c333",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' 8ba9c4fd",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' dbd5b4a6"}},
            {"end of data",
             "#END_OF_UGC\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' f3975875",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' 89fe1e5d",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' 07345b86"}},
            {"end of data, CR",
             "#END_OF_UGC\r\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 0c35c88c",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' 316b02a4",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' 08db96cf"}},
            {"end of data and more",
             "#END_OF_UGCX\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' f941618b",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' 67c39433",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' f928ca38"}},
            {"end of data cut short",
             "#END_OF_UG\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"end of data in lower case",
             "#end_of_ugc\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"end of data after a blank",
             " #END_OF_UGC\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' 2eed2cbf",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' ae29cc57",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' ae29cc57",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' 05c685bc"}},
            {"end of data after two hashes",
             "##END_OF_UGC\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 9c4bf29d"}},
            {"end of object",
             "#END_OF_P_OBJECT\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' a25f933d",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' a3f68055",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 106f274b",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' adda9eee"}},
            {"end of object and more",
             "#END_OF_P_OBJECTS\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 2cfca398",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' 01069020",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' b729b46a",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' 8562edeb"}},
            {"instance",
             "#INST_P_OBJ\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i1 e1 t0 'v' 7d55306a",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i1 e1 t0 '~' f69743c2",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i1 e1 t0 'u' d8dfacd9"}},
            {"instance cut short",
             "#INST_P_OB\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"neutral end",
             "#End of Tlmk to Kadrix neutral file.\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 3db53b22",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 0c74f154",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 0c74f154",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' 1274d6b1"}},
            {"neutral end cut short",
             "#End of Tlmk to Kadrix neutral file\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' fa43ae88",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' fa43ae88",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' fa43ae88",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' fa43ae88"}},
            {"user data",
             "#UGC_USER_DATA\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 714ee05c",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 714ee05c",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 714ee05c",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' 714ee05c"}},
            {"comment",
             "# note\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"hash alone",
             "#\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"empty line",
             "\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 4e65badd",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 2ffde189",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 998dde11",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' ae074dfd"}},
            {"CR line",
             "\r\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' 396c35d9",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 4a72416f",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 3a928609",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' dde1b96a"}},
            {"NUL in the value",
             "2 a" + n + "b\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' f6979cca",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' 1c28acb0",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' 4ca1afa2",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' a0f57db9"}},
            {"NUL first",
             n + "2 a\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 5f77789e",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 13cf3974",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 8f134616",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' cf53946d"}},
            {"NUL after the level",
             "2" + n + " a\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 50aa6234",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' 85d5ecce",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' ad764f5c",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 94d3e2f7"}},
            {"NUL as the value",
             "2 " + n + "\n",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 6e24af99",
              "p1@3 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 '~' ca907761",
              "p1@2 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t0 '~' a2062f91",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 6536ce2a"}},
            {"NUL in the end mark",
             "#END_OF" + n + "UGC\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"NUL after the hash",
             "#" + n + "\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"NUL after the end mark",
             "#END_OF_UGC" + n + "\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' eb1a7833",
              "p1@3 '~'@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' 7c98458b",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' 9c4bf29d",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' b3e99b40"}},
            {"deeper line",
             "3 x\n",
             {"p1@2 'v'@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"}},
            {"shallower line",
             "1 x\n",
             {"p1@2 'v'@1 -@1 -@1; s0 k1 n2 r0 i0 e1 t0 'v' c8fbc2d0",
              "p1@3 -@1 -@1; s0 k1 n2 r0 i0 e1 t0 '~' f78c9b50",
              "p1@1 -@1 -@1; s0 k1 n1 r0 i0 e1 t0 '~' 26fa61c8",
              "p1@1 'u'@1 -@1 -@1; s0 k1 n2 r0 i0 e1 t0 'u' dc872bc3"}},
            {"continuation outside numbered mode",
             "$c\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' 5dc3b2dc",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' c876fa9d",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 39f442ea",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' 59e259df"}},
            {"continuation",
             "$c\n",
             {"p1@2 'v'@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 -@1 -@1; s0 k0 n1 r0 i0 e-1 t0 '~' f0571b7e",
              "p1@1 'u'@2 'c'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"},
             1420,
             1,
             false},
            {"numbered value",
             "2 7 a\n",
             {"p1@2 'v'@2 '7 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 62fbd844",
              "p1@3 '7 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 62fbd844",
              "p1@2 '7 a'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' 62fbd844",
              "p1@1 'u'@2 '7 a'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 62fbd844"},
             1420,
             1,
             false},
            {"field-name line",
             "@f 7\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t0 'w' a29f7d4f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t0 'w' a29f7d4f"},
             1420,
             1,
             false},
            {"binary start",
             "\xE0x\n",
             {"p1@2 'v'@2 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 4ca450b9",
              "p1@3 -@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' d2c08868",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' fa56774f",
              "p1@1 'u'@1 -@1 -@1; s0 k1 n2 r0 i0 e1 t0 'u' c079032a"}},
            {"compressed start",
             "\x1F\x9Dx\n",
             {"p1@2 'v'@2 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' c246b2f6",
              "p1@3 -@-1 -@-1; s0 k3 n2 r0 i0 e1 t0 '~' 12e91506",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' f34d32fe",
              "p1@1 'u'@1 -@1 -@1; s0 k1 n2 r0 i0 e1 t0 'u' 54975d96"}},
            {"near compressed start",
             "\x1F\x9Cx\n",
             {"p1@2 -@-1 -@-1 -@-1; s99 k2 n2 r0 i0 e0 t0 'v' bc908415",
              "p1@3 -@-1 -@-1; s99 k3 n2 r0 i0 e0 t0 '~' 6b77db2d",
              "p0@-1 -@-1 -@-1; s99 k0 n1 r0 i0 e0 t0 '~' 3ba997fd",
              "p1@1 -@-1 -@-1 -@-1; s99 k1 n2 r0 i0 e0 t0 'u' 8bd587a6"}},
            {"1,023 bytes",
             "2 " + x1020 + "\n",
             {"p1@2 'v'@2 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a2ca4bb2",
              "p1@3 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a2ca4bb2",
              "p1@2 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' a2ca4bb2",
              "p1@1 'u'@2 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' a2ca4bb2"}},
            {"1,023 bytes with CR",
             "2 " + x1020.substr(1) + "\r\n",
             {"p1@2 'v'@2 'xxxxxxxxxxxx~1019'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 27c9542f",
              "p1@3 'xxxxxxxxxxxx~1019'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 27c9542f",
              "p1@2 'xxxxxxxxxxxx~1019'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t0 'w' 27c9542f",
              "p1@1 'u'@2 'xxxxxxxxxxxx~1019'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t0 'w' 27c9542f"}},
            {"1,024 bytes",
             "2 x" + x1020 + "\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s99 k2 n1 r0 i0 e1 t1 'v' 5fc8b409",
              "p1@3 -@-1 -@-1; s99 k3 n1 r0 i0 e1 t1 '~' 163be681",
              "p0@-1 -@-1 -@-1; s99 k0 n0 r0 i0 e-1 t1 '~' 875751b7",
              "p1@1 'u'@-1 -@-1 -@-1; s99 k1 n1 r0 i0 e1 t1 'u' 9038385a"}},
            {"1,024 bytes, old",
             "2 x" + x1020 + "\n",
             {"p1@2 'v'@2 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t1 'w' a2ca4bb2",
              "p1@3 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t1 'w' a2ca4bb2",
              "p1@2 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n3 r0 i0 e1 t1 'w' a2ca4bb2",
              "p1@1 'u'@2 'xxxxxxxxxxxx~1020'@2 'w'@-1; s0 k2 n4 r0 i0 e1 t1 'w' a2ca4bb2"},
             1000,
             0,
             false},
            {"1,024 bytes of end mark",
             "#END_OF_UGC" + x1020.substr(8) + "\n",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n1 r0 i0 e1 t0 'v' 14d172ec",
              "p1@3 -@-1 -@-1; s0 k3 n1 r0 i0 e1 t0 '~' f985cbca",
              "p0@-1 -@-1 -@-1; s99 k0 n0 r0 i0 e-1 t1 '~' 425bbc89",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n1 r0 i0 e1 t0 'u' 4ba4f2af"}},
            {"1,024 bytes of comment, old",
             "#" + x1020 + "xx\n",
             {"p1@2 'v'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t1 'w' 22a9254f",
              "p1@3 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t1 'w' 22a9254f",
              "p1@2 'w'@-1 -@-1; s0 k2 n3 r0 i0 e1 t1 'w' 22a9254f",
              "p1@1 'u'@2 'w'@-1 -@-1; s0 k2 n4 r0 i0 e1 t1 'w' 22a9254f"},
             1000,
             0,
             false},
            {"last line without LF",
             "2 a",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 839c562a",
              "p1@3 -@-1 -@-1; s99 k3 n1 r0 i0 e1 t0 '~' 1870d1f3",
              "p0@-1 -@-1 -@-1; s0 k0 n0 r0 i0 e-1 t0 '~' 12a0c7da",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' 8c8a3799"},
             1420,
             0,
             true},
            {"last line",
             "2 a\n",
             {"p1@2 'v'@2 'a'@2 -@-1; s99 k2 n3 r0 i0 e1 t0 'a' 389c663d",
              "p1@3 'a'@2 -@-1; s99 k2 n3 r0 i0 e1 t0 'a' 8dcab1d5",
              "p1@2 'a'@2 -@-1; s99 k2 n2 r0 i0 e1 t0 'a' 389c663d",
              "p1@1 'u'@2 'a'@2 -@-1; s99 k2 n3 r0 i0 e1 t0 'a' 389c663d"},
             1420,
             0,
             true},
            {"last line, version 300",
             "2 a\n",
             {"p1@2 'v'@2 'a'@2 -@-1; s99 k2 n3 r0 i0 e1 t0 'a' 389c663d",
              "p1@3 'a'@2 -@-1; s99 k2 n3 r0 i0 e1 t0 'a' 8dcab1d5",
              "p1@2 'a'@2 -@-1; s99 k2 n2 r0 i0 e1 t0 'a' 389c663d",
              "p1@1 'u'@2 'a'@2 -@-1; s99 k2 n3 r0 i0 e1 t0 'a' 389c663d"},
             300,
             0,
             true},
            {"last line, version 200",
             "2 a\n",
             {"p1@2 'v'@2 'a'@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'a' 389c663d",
              "p1@3 'a'@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'a' 8dcab1d5",
              "p1@2 'a'@-1 -@-1; s0 k2 n1 r0 i0 e1 t0 'a' 389c663d",
              "p1@1 'u'@2 'a'@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'a' 389c663d"},
             200,
             0,
             true},
            {"last level alone",
             "2",
             {"p1@2 'v'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'v' 4e65badd",
              "p1@3 -@-1 -@-1; s99 k3 n1 r0 i0 e1 t0 '~' 2ffde189",
              "p0@-1 -@-1 -@-1; s0 k0 n0 r0 i0 e-1 t0 '~' 088b8da7",
              "p1@1 'u'@2 -@-1 -@-1; s99 k2 n2 r0 i0 e1 t0 'u' ae074dfd"},
             1420,
             0,
             true},
            {"last end mark without LF",
             "#END_OF_UGC",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n1 r0 i0 e1 t0 'v' 544a67e6",
              "p1@3 -@-1 -@-1; s0 k3 n1 r0 i0 e1 t0 '~' 23dce7ee",
              "p0@-1 -@-1 -@-1; s0 k0 n0 r0 i0 e-1 t0 '~' b2f61819",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n1 r0 i0 e1 t0 'u' 19f8c955"},
             1420,
             0,
             true},
            {"last end of object without LF",
             "#END_OF_P_OBJECT",
             {"p1@2 'v'@-1 -@-1 -@-1; s0 k2 n2 r0 i0 e1 t0 'v' 20da8525",
              "p1@3 -@-1 -@-1; s0 k3 n1 r0 i0 e1 t0 '~' 48fa724d",
              "p0@-1 -@-1 -@-1; s0 k0 n0 r0 i0 e-1 t0 '~' 49c0abde",
              "p1@1 'u'@-1 -@-1 -@-1; s0 k1 n2 r0 i0 e1 t0 'u' e71d8976"},
             1420,
             0,
             true},
        };
        // A row that differs does not stop the loop, so one run reports every line whose result
        // has changed.
        for (const PinnedLine& c : cases) {
            SCOPED_TRACE(c.what);
            // The extra value shows what the reader does next: 'w' in a trace means it got past
            // the line, "-" in its place that it did not. Rows with last set get no tail, so the
            // missing end mark or LF is what the reader meets.
            const std::string tail = c.last ? "" : "2 w\n#END_OF_UGC\n";
            // The levels asked follow from the text put in front. A reads "v", the line and "w",
            // so three times. B asks only twice, as its first read at 2 has to skip "3 deep" by
            // itself. C has nothing in front and asks twice. D reads "u" at 1 first and then goes
            // down to 2. The texts are joined as std::string, which keeps NUL bytes in the line.
            const std::string got[4] = {
                trace(file("a.txt"), "2 v\n" + c.line + tail, c, {2, 2, 2}),
                trace(file("b.txt"), "3 deep\n" + c.line + tail, c, {2, 2}),
                trace(file("c.txt"), c.line + tail, c, {2, 2}),
                trace(file("d.txt"), "1 u\n" + c.line + tail, c, {1, 2, 2}),
            };
            // (A death test's child keeps its failures' texts to itself.)
            for (int k = 0; k < 4; ++k) {
                // Setting UGC_PIN_DUMP to anything, even to nothing, prints the matching traces
                // too, which gives the complete new text when the behaviour is changed on purpose.
                // Without it only the differing ones appear.
                if (got[k] != c.pinned[k] || std::getenv("UGC_PIN_DUMP"))
                    std::fprintf(stderr, "%s %s %c\n  got    %s\n  pinned %s\n",
                                 got[k] == c.pinned[k] ? "pinned" : "DIFFERS", c.what, 'A' + k,
                                 got[k].c_str(), c.pinned[k]);
                // EXPECT rather than ASSERT, so all four scenarios of a line are compared even if
                // the first differs. The cast is needed because 'A' + k is an int and would be
                // printed as 65 and up.
                EXPECT_EQ(got[k], c.pinned[k]) << "scenario " << static_cast<char>('A' + k);
            }
        }
    });
}

// One peek has to take all the "@" lines in front of the first level line and file the names under
// their numbers. A name or number out of bounds must not stop it: the peek still answers 1 and
// holds level 1, while the status records that something in those lines was refused.
TEST_F(UgcLines, FieldNameLinesAreBounded) {
    cttest::inFreshProcess([&] {
        // Four cases in one text: a plain name, a name of 40 letters, a number far too large and a
        // negative one. Mode 1 is what makes the reader take "@" lines.
        TextReader r(file("part.txt"),
                     "@radius 7\n@" + std::string(40, 'n') + " 8\n@big 409600\n@neg -1\n1 7 5\n",
                     1420, 1);
        // Must come before the lookups below, as the peek is what reads the names in.
        EXPECT_EQ(ugc_peek_level(r.h), 1);
        EXPECT_EQ(r.h->level, 1);
        EXPECT_STREQ(ugc_field_name_row_of(r.h, 7)->name, "radius");
        // A name that is too long is cut to 35 characters and kept, so number 8 can still be
        // found, instead of the line being dropped.
        EXPECT_EQ(std::strlen(ugc_field_name_row_of(r.h, 8)->name), 35u);
        // The large number gets no row at all; it is neither stored nor brought down to some
        // smaller number.
        EXPECT_EQ(ugc_field_name_row_of(r.h, 409600), nullptr);
        // Tested last, to show that the two good names were still filed although the part as a
        // whole is marked as badly formed.
        EXPECT_EQ(r.h->status, UGC_E_FORMAT);
    });
}

// ugc_gets with -1 takes one whole line, whatever its length up to the buffer. With a limit it
// answers null when the line cannot be delivered, and not a shortened text.
TEST_F(UgcLines, GetsTakesWhatTheLineNeeds) {
    cttest::inFreshProcess([&] {
        TextReader r(file("part.txt"), "first line\nsecond\n", 1420, 0);
        char dst[UGC_LINE_BUF_SIZE];
        // An ASSERT because dst has no content yet: if this call failed, the comparison below
        // would read an uninitialised buffer.
        ASSERT_NE(ugc_gets(r.h, dst, -1), nullptr);
        // The LF stays in the text, unlike in a value from ugc_read_value, so callers that compare
        // or print these lines have to allow for it.
        EXPECT_STREQ(dst, "first line\n");
        // "second" and its LF need 7 bytes, more than the 3 allowed.
        EXPECT_EQ(ugc_gets(r.h, dst, 3), nullptr);
        // Made on the same handle after the refused call, so the order of these calls is part of
        // the test; a large limit must not bring the line back.
        EXPECT_EQ(ugc_gets(r.h, dst, 2000), nullptr);
    });
}

// Each writer is called once or more on one handle and the whole file is compared as one string,
// so a missing or extra blank or LF shows up wherever it occurs.
TEST_F(UgcLines, WritersExactBytes) {
    cttest::inFreshProcess([&] {
        TextWriter w(file("out.txt"), 0);
        // The result is the number of bytes written, LF included: 11 for the level, 1 blank, 4
        // letters and 1 LF make 17. INT_MIN is the hard case for writing digits, because its
        // positive counterpart does not fit an int, so code that negates first and then divides
        // would fail here.
        EXPECT_EQ(ugc_puts(w.h, "text", INT_MIN), 17);
        ugc_puts(w.h, "a", -2000000001);
        ugc_puts(w.h, "zero", 0);
        // The last argument is the level and comes out first: index 7, value "5" and level 2 give
        // "2 7 5".
        ugc_puts_simple(w.h, 7, "5", 2);
        // The text follows the "#" directly, with no blank, so a caller that wants "# note" has to
        // pass the blank itself.
        ugc_comment(w.h, "note");
        ugc_field_name(w.h, "radius 7 2");
        // This writer adds neither level nor LF, which is why the expected text ends in "raw"
        // without a line end. It comes last so that nothing is joined on to it.
        ugc_put_text(w.h, "raw");
        // text() closes the handle, so this has to be the last use of w.
        EXPECT_EQ(w.text(),
                  "-2147483648 text\n-2000000001 a\n0 zero\n2 7 5\n#note\n@radius 7 2\nraw");
    });
}

// Writes the same list in both modes and compares it with a small model of the wrapping rule kept
// in the test. The column is examined before an item is written, not after: an item that starts at
// column 77 or less stays on the line however far it reaches, and only the next one moves down.
TEST_F(UgcLines, ValueListsWrapAfter77Columns) {
    cttest::inFreshProcess([&] {
        // Both modes write to the same file name; the first writer is closed at the end of its
        // round, before the second opens the file.
        for (int mode : {0, 1}) {
            TextWriter w(file("list.txt"), mode);
            // The caller keeps the running column: it starts at 0 for a new list, is passed by
            // address, and grows by the count each call returns. Leaving out the addition would
            // make the writer think the line is still short.
            int column = 0;
            const std::string item(20, 'v');
            // FIRST puts no comma in front, NEXT puts one, and LAST also ends the line. The level
            // is passed with every item because outside mode 1 each wrapped line has to start with
            // it again.
            column += ugc_put_array_item(w.h, "first", 4, UGC_ITEM_FIRST, &column);
            for (int i = 0; i < 4; ++i)
                column += ugc_put_array_item(w.h, item.c_str(), 4, UGC_ITEM_NEXT, &column);
            ugc_put_array_item(w.h, "last", 4, UGC_ITEM_LAST, &column);
            // In mode 1 the list starts without a level and wrapped lines start with "$"; in mode
            // 0 both start with "4 ".
            const std::string head = mode == 1 ? "" : "4 ";
            const std::string lead = mode == 1 ? "$" : "4 ";
            std::string want = head + "first";
            // Includes the level in front, so the count starts at 7 for "4 first" and at 5 for
            // "first".
            int col = static_cast<int>(want.size());
            for (int i = 0; i < 4; ++i) {
                // In mode 0 the column goes 7, 28, 49, 70 and, as 70 is still within 77, the
                // fourth item is added and takes it to 91. In mode 1 it goes 5, 26, 47, 68, 89.
                // Each step is 21: the comma and twenty letters.
                if (col <= 77) {
                    want += "," + item;
                    col += 21;
                } else {
                    want += ",\n" + lead + item;
                    col = 22;
                }
            }
            // The last item obeys the same rule. At 91 or 89 it wraps, and the comma stays at the
            // end of the full line, so the file ends in ",\n4 last\n" or ",\n$last\n".
            want += col <= 77 ? ",last\n" : ",\n" + lead + "last\n";
            EXPECT_EQ(w.text(), want) << mode;
        }
    });
}

// With no user-data hook bound the tail is the end mark and nothing more. It needs a process in
// which no other test has bound one, as a hook would add its own lines here.
TEST_F(UgcLines, BannerAndTail) {
    cttest::inFreshProcess([&] {
        TextWriter w(file("tail.txt"), 0);
        // The banner is set without a handle, so it belongs to the process and not to one file; it
        // must be set before it is written. The text is given without "#" or line end, and the
        // writer supplies both.
        ugc_set_banner_text("Kdx/ banner");
        ugc_write_banner_text(w.h);
        ugc_write_tail(w.h);
        EXPECT_EQ(w.text(), "#Kdx/ banner\n#END_OF_UGC\n");
    });
}

// Called while the tail is being written, after the end mark, and writes its lines to the same
// handle. Its first line has to start with the marker takeUserData looks for, or the block would
// not be recognised when read back.
int appendUserData(ugc_file* h) {
    ugc_put_text(h, "#UGC_USER_DATA\nsome data\n");
    return 0;
}

// A global because a hook is a plain function pointer and cannot capture anything from the test.
// It starts at 0 in each process and counts the lines the hook has claimed.
int gConsumed = 0;
// Sets *consumed to 1 if the line starts with the 14 characters of the marker, and to 0 otherwise,
// so the caller gets a definite answer for every line it offers. Only the start is compared, which
// means a line end or more text behind the marker does not matter.
int takeUserData(int* consumed, ugc_file*, char* line, int) {
    *consumed = std::strncmp(line, "#UGC_USER_DATA", 14) == 0;
    // Adds 1 or 0, so the counter ignores lines that were offered but not claimed.
    gConsumed += *consumed;
    return 0;
}

// The user-data hooks are looked up once per process: this test binds them
// first (each test runs in its own process).
TEST_F(UgcLines, UserDataThroughBoundHooks) {
    cttest::inFreshProcess([&] {
        // This hook runs on writing, from the tail writer. The binding drops the function's type
        // on the way through void (*)(), and nothing checks it later, so the signature above must
        // be exactly the one the caller uses; calling through a different type is undefined.
        kdx_bind("load_user_data",
                 reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(appendUserData)));
        // This hook runs on reading, when the look-ahead goes past the end mark. As above, its
        // parameter list must agree with the caller's.
        kdx_bind("unload_user_data",
                 reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(takeUserData)));
        // Opened only after both binds, since a lookup made earlier would have remembered that
        // there was no hook.
        TextWriter w(file("user.txt"), 0);
        ugc_puts(w.h, "a", 1);
        ugc_write_tail(w.h);
        // Taking the text closes the writer, so the reader below gets the complete bytes. They are
        // what was really written and not a second literal, which makes this a round trip.
        const std::string text = w.text();
        EXPECT_EQ(text, "1 a\n#END_OF_UGC\n#UGC_USER_DATA\nsome data\n");
        TextReader r(file("in.txt"), text, 1420, 0);
        // Brings in the level of "1 a", which the read below needs to match its level against.
        ugc_peek_level(r.h);
        char dst[UGC_LINE_BUF_SIZE];
        // A single read is enough: after copying "a" it looks ahead, meets the end mark and goes
        // on to the user data behind it, all in this call. The ASSERT stops the test if even this
        // value is missing, as the checks below would then say nothing.
        ASSERT_NE(ugc_read_value(r.h, dst, 1), nullptr);
        // Exactly one line was claimed, so the hook was reached on reading and the marker line was
        // not offered to it twice.
        EXPECT_EQ(gConsumed, 1);
        // Text after the end mark is accepted once the hook has taken it; it leaves no error on
        // the handle.
        EXPECT_EQ(r.h->status, 0);
    });
}

}  // namespace
