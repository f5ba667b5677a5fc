// Model files opened and closed: the header written and read back, the
// opens for input, edit and output with their closes, files compressed as a
// whole, CR LF files, link headers and safe replacement of written files.

#include "coretools/ugcfile.h"

#include "coretools/binding.h"
#include "coretools/dbmsop.h"
#include "coretools/filetype.h"
#include "coretools/message.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"

#include "winshim/syscall.h"

#include "btk/mem.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"
#include "peakmem.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cttest::writeFile;
using ugctest::readFile;

// ===========================================================================
// Fixtures: the model-meta provider over an in-memory record, bindings
// ===========================================================================

struct FakeMeta {
    // Number and iteration travel in the VERS line: 3 and 2 are written as "#- VERS 3 2".
    int number = 0;
    int iteration = 0;
    // The location joins host and database name with a colon; "srv:model42" is written as a HOST
    // line with srv and a DBID line with model42.
    std::u16string location, revision, release, machine, comment;
    int uobjid[3] = {0, 0, 0};
    // Handed out by fakeSubclass alone; fakeUnload does not pass it on.
    int subclass = 0;
};

// Owns the records fakeAlloc makes. They live until the Provider of the test goes out of scope, so
// a test may look at a loaded record after closing its file but must not delete it.
std::vector<FakeMeta*> gLoaded;

// Copies at most units - 1 units and ends the text with a zero: with 4 units, "abcdef" becomes
// "abc". The count must be at least 1, because units - 1 would wrap around at 0.
void copyOut(wchar16* dst, const std::u16string& src, size_t units) {
    const size_t n = std::min(src.size(), units - 1);
    std::copy(src.begin(), src.begin() + static_cast<long>(n), dst);
    dst[n] = 0;
}

// The writing side of the provider: p is the FakeMeta a test passed to the output open, and its
// fields are copied into the caller's buffers. The unnamed pointer parameter is left untouched.
int fakeUnload(void* p, int* number, int* iteration, wchar16* location, wchar16* revision,
               wchar16* release, void*, int* uobjid, wchar16* machine, wchar16* comment) {
    const auto* m = static_cast<FakeMeta*>(p);
    *number = m->number;
    *iteration = m->iteration;
    copyOut(location, m->location, UGC_META_LOCATION_UNITS);
    copyOut(revision, m->revision, UGC_META_TEXT_UNITS);
    copyOut(release, m->release, UGC_META_TEXT_UNITS);
    copyOut(machine, m->machine, UGC_META_TEXT_UNITS);
    // copyOut counts the closing zero among its units, so the extra one leaves room for a comment
    // of the full UGC_HEADER_COMMENT_MAX.
    copyOut(comment, m->comment, UGC_HEADER_COMMENT_MAX + 1);
    std::copy(m->uobjid, m->uobjid + 3, uobjid);
    return 0;
}

// The reading side: builds a record from the values of a parsed header and hands it out through
// out, while gLoaded keeps the ownership.
int fakeAlloc(void** out, int number, int iteration, const wchar16* location,
              const wchar16* revision, const wchar16* release, int subclass, const int* uobjid,
              const wchar16* machine, const wchar16* comment) {
    auto* m = new FakeMeta;
    m->number = number;
    m->iteration = iteration;
    // A null text has to become an empty one here, as assigning a null pointer to a std::u16string
    // is undefined.
    m->location = location ? location : u"";
    m->revision = revision ? revision : u"";
    m->release = release ? release : u"";
    m->machine = machine ? machine : u"";
    m->comment = comment ? comment : u"";
    m->subclass = subclass;
    // Without ids the record keeps the three zeros it was created with.
    if (uobjid)
        std::copy(uobjid, uobjid + 3, m->uobjid);
    gLoaded.push_back(m);
    *out = m;
    return 0;
}

int fakeSubclass(void* p, int* subclass) {
    *subclass = static_cast<FakeMeta*>(p)->subclass;
    return 0;
}

// Binds name for the scope; unbound (the do-nothing function) afterwards.
class Bind {
public:
    template <typename F>
    Bind(const char* name, F* fn) : mName(name) {
        // The cast drops the signature, so the compiler no longer checks it: fn must have exactly
        // the parameters and result with which the bound name is called.
        const auto f = reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(fn));
        kdx_rebind(name, f, nullptr);
    }
    // Goes back to the do-nothing function, not to an earlier binding, so an inner Bind of the
    // same name would leave the outer one unbound.
    ~Bind() { kdx_rebind(mName, kdx_get_noop_func(), nullptr); }

private:
    // Holds the pointer, not a copy: the name must outlive the object, as the string literals used
    // here do.
    const char* mName;
};

// Binds the three provider functions together for one test. Without it the header is written and
// read with the do-nothing functions in their place.
struct Provider {
    Bind unload{"unload_pmeta", &fakeUnload};
    Bind alloc{"alloc_and_load_pmeta", &fakeAlloc};
    Bind sub{"pmeta_get_sub_class", &fakeSubclass};
    // This body runs before the Bind members are destroyed, so the records are freed first and the
    // names unbound afterwards. No handle may still need the provider at that point.
    ~Provider() {
        for (FakeMeta* m : gLoaded)
            delete m;
        // Emptied so that the next Provider does not delete the same records again.
        gLoaded.clear();
    }
};

// The names are sorted because a directory iterator gives them in no fixed order. Tests compare
// the list with the expected files to show that no temporary stayed behind.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits at line feeds and drops them; a line feed at the very end adds no empty line, and a last
// line without one still counts.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Pads to 69 columns and adds the backslash in column 70. A text longer than 69 would be cut by
// the resize, so expected lines must fit.
std::string pad69(const std::string& text) {
    std::string line = text;
    line.resize(69, ' ');
    return line + "\\";
}

// A PART file of the given data lines, written by the container with its
// own name kept.
void writeModel(const std::string& path, const std::vector<std::string>& data,
                FakeMeta* meta = nullptr, int type = 1) {
    // The last argument keeps the given name; with 0 the close would place the file as the next
    // version, such as "v.prt.1".
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), type, UGC_CURRENT_VERSION, 0, meta,
                                           nullptr, 0, 1, 1);
    // An ASSERT in a helper leaves only the helper: the calling test goes on and meets the failure
    // again in its own checks.
    ASSERT_NE(h, nullptr);
    // Each string gets the level 1 in front, so "alpha" is found in the file as "1 alpha".
    for (const std::string& line : data)
        ugc_puts(h, line.c_str(), 1);
    ASSERT_EQ(ugc_close_output(h), 0);
}

// The raw lines after the header, read through the handle.
std::vector<std::string> bodyLines(ugc_file* h) {
    // Reads from where the open left off up to the end mark, which is kept as the last element; a
    // file without the mark ends when nothing more can be read.
    std::vector<std::string> out;
    char line[1024];
    while (ugc_read_value(h, line, -1)) {
        std::string l = line;
        // The line feed is removed so that whole lines can be compared with std::find.
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        out.push_back(l);
        if (l == "#END_OF_UGC")
            break;
    }
    return out;
}

ugc_file* openIn(const std::string& path, int type, int* language = nullptr, void** pmeta = nullptr,
                 int* subclass = nullptr) {
    pfa* file = pfa_new_from_name(path.c_str());
    if (!file)
        return nullptr;
    ugc_file* h = ugc_pfa_open_input(file, type, language, pmeta, nullptr, subclass);
    // The pfa is given back whether or not the open worked; the returned handle goes on without it
    // and is the caller's to close.
    pfa_dispose(&file);
    return h;
}

// ===========================================================================
// 1. The header written
// ===========================================================================

TEST(UgcHeader, WrittenLinesMatchTheFormat) {
    // Declared before anything is written, since the header's meta lines come from the bound
    // functions.
    Provider provider;
    cttest::TempDir dir;
    const std::string path = dir.file("a.prt");
    FakeMeta meta;
    meta.number = 3;
    meta.iteration = 2;
    meta.location = u"srv:model42";
    meta.revision = u"B";
    meta.release = u"Rel1";
    meta.machine = u"ws7";
    meta.uobjid[0] = 1;
    meta.uobjid[1] = 2;
    meta.uobjid[2] = 3;
    std::string comment;
    // 120 characters need three comment lines, two full ones of 57 and one of 6, so both the split
    // and the short last line are covered.
    for (int i = 0; i < 120; ++i)
        comment.push_back(static_cast<char>('a' + i % 26));
    meta.comment = cttest::wide(comment);
    writeModel(path, {"x"}, &meta);
    const std::vector<std::string> got = lines(readFile(path));
    ASSERT_GE(got.size(), 13u);
    // First line: twelve blank-separated fields ending in the backslash.
    std::istringstream first(got[0]);
    // f[4], the language, is printed with the line on failure but has no expected value here.
    std::vector<std::string> f;
    for (std::string w; first >> w;)
        f.push_back(w);
    ASSERT_EQ(f.size(), 12u) << got[0];
    EXPECT_EQ(f[0], "#UGC:2");
    EXPECT_EQ(f[1], "PART");
    EXPECT_EQ(f[2], "1420");
    EXPECT_EQ(f[3], std::to_string(get_long_term_comp_num_out(1, 1420)));
    EXPECT_EQ(f[5], "1");  // exact doubles
    EXPECT_EQ(f[6], "0");  // field mode
    // Extracted words are never empty, so three of them joining to "000" means that each is a
    // single 0.
    EXPECT_EQ(f[7] + f[8] + f[9], "000");
    // The place of the body as eight hexadecimal digits; headers of versions below 960 do not have
    // this field.
    EXPECT_EQ(f[10].size(), 8u);
    EXPECT_EQ(f[10].find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(f[11], "\\");
    // Checked on the raw line, because extracting words skips repeated blanks and would hide them.
    EXPECT_EQ(got[0].find("  "), std::string::npos);  // single blanks
    // Expected lines in their written order. REVS and RELL carry the text's length before the
    // comma, 4 for "Rel1". CMNM carries it as three hexadecimal digits: 039 is 57 and 006 is 6,
    // and 57 + 57 + 6 gives the 120 characters of the comment.
    const std::vector<std::string> meta69 = {
        pad69("#- VERS 3 2"),
        pad69("#- HOST srv"),
        pad69("#- LINK "),
        pad69("#- DBID model42"),
        pad69("#- REVS 1,B"),
        pad69("#- RELL 4,Rel1"),
        pad69("#- UOBJ_ID 1 2 3"),
        pad69("#- MACH ws7"),
        pad69("#- CMNM 039" + comment.substr(0, 57)),
        pad69("#- CMNM 039" + comment.substr(57, 57)),
        pad69("#- CMNM 006" + comment.substr(114)),
        "#-END_OF_UGC_HEADER",
    };
    // got[0] is the first line, so meta line i stands at i + 1.
    for (size_t i = 0; i < meta69.size(); ++i) {
        EXPECT_EQ(got[i + 1], meta69[i]) << i;
        if (i + 1 < meta69.size()) {
            // 69 columns, the backslash and the line feed that lines() dropped make 71 bytes. The
            // closing line is not padded and is left out.
            EXPECT_EQ(got[i + 1].size() + 1, 71u);
        }
    }
    EXPECT_EQ(got[13].rfind("#Kdx/", 0), 0u);  // the record banner line
}

TEST(UgcHeader, VersionBelow960HasNoBodyOffset) {
    cttest::TempDir dir;
    const std::string path = dir.file("old.prt");
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, 959, 0, nullptr, nullptr, 0, 1, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ugc_close_output(h), 0);
    const std::string first = lines(readFile(path))[0];
    std::istringstream in(first);
    // One field fewer than the twelve of a 1420 header: the eight-digit offset is not there, while
    // the backslash still counts as a field.
    int fields = 0;
    for (std::string w; in >> w;)
        ++fields;
    EXPECT_EQ(fields, 11) << first;
    // The shorter header must also read back, with the version it was written for.
    ugc_file* r = openIn(path, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ugc_get_version(r), 959);
    EXPECT_EQ(ugc_close_input(r), 0);
}

// Every header the writer makes reads back, whatever the comment's length:
// the comment is cut (at a character) where the header would pass 1,024.
TEST(UgcHeader, EveryWrittenHeaderReadsBack) {
    Provider provider;
    struct Case {
        int length;
        const char* unit;
        bool whole;  // read back unchanged
    };
    // 285 bytes fill exactly five comment lines of 57 and still fit; 286 would need a sixth, and
    // the comment is cut. The last two rows repeat characters of two and three bytes, 200 and
    // 2,100 bytes in all, so that a cut by bytes could fall inside a character.
    const Case cases[] = {{0, "c", true},
                          {1, "c", true},
                          {57, "c", true},
                          {120, "c", true},
                          {285, "c", true},
                          {286, "c", false},
                          {600, "c", false},
                          {1040, "c", false},
                          {2000, "c", false},
                          {100, "\xc3\xa9", true},
                          {700, "\xe6\x97\xa5", false}};
    for (const Case& c : cases) {
        cttest::TempDir dir;
        const std::string path = dir.file("c.prt");
        std::string comment;
        for (int i = 0; i < c.length; ++i)
            comment += c.unit;
        FakeMeta meta;
        meta.location = u"h:n";
        meta.number = 7;
        meta.iteration = 1;
        // The duplicate is ours to release; a null result is taken as an empty comment.
        wchar16* w = wcs_dup_from_utf8(comment.c_str());
        meta.comment = w ? std::u16string(w) : u"";
        rlsmem(w);
        writeModel(path, {"v"}, &meta);
        const std::string text = readFile(path);
        const size_t end = text.find("#-END_OF_UGC_HEADER\n");
        ASSERT_NE(end, std::string::npos);
        // The closing line is 20 bytes long with its line feed, so end + 20 is the size of the
        // whole header, which must stay below 1,024.
        EXPECT_LT(end + 20, 1024u) << c.length;
        // Set by fakeAlloc through the open; the record belongs to the Provider and is not freed
        // here.
        void* loaded = nullptr;
        ugc_file* h = openIn(path, 1, nullptr, &loaded);
        ASSERT_NE(h, nullptr) << c.length;
        ASSERT_NE(loaded, nullptr);
        const auto* m = static_cast<FakeMeta*>(loaded);
        EXPECT_EQ(m->number, 7);
        EXPECT_EQ(m->location, u"h:n");
        if (c.whole) {
            EXPECT_EQ(m->comment, meta.comment) << c.length;
        } else {
            EXPECT_LT(m->comment.size(), meta.comment.size()) << c.length;
            // What was read must be a beginning of what was written: a character split by the cut
            // would show up as a difference at the end.
            EXPECT_EQ(meta.comment.compare(0, m->comment.size(), m->comment), 0) << c.length;
            EXPECT_GT(m->comment.size(), 0u);
        }
        EXPECT_EQ(ugc_close_input(h), 0);
    }
}

// ===========================================================================
// 2. The header parsed
// ===========================================================================

TEST(UgcHeader, MetaLinesInAnyOrderAndUnknownLines) {
    // The lines stand in another order than the writer's and have neither padding nor backslash;
    // the unknown ZZZZ line must not end the parsing.
    const char* text =
        "#- MACH box1 \n"
        "#- ZZZZ whatever\n"
        "#- UOBJ_ID 4 5 6\n"
        "#- CMNM 005hello\n"
        "#- CMNM 006 world\n"
        "#- RELL 5,Rel22\n"
        "#- VERS 9 8\n"
        "#- DBID db\n"
        "#- REVS 99,toolong\n"
        "#- HOST hh:\n"
        "#-END_OF_UGC_HEADER\n";
    ugc_header_meta m;
    ASSERT_EQ(ugc_parse_header_meta_lines(text, &m), 1);
    EXPECT_EQ(std::u16string(m.machine), u"box1");
    EXPECT_EQ(m.uobjid[0], 4);
    EXPECT_EQ(m.uobjid[2], 6);
    // The two CMNM lines are joined in file order: five characters "hello" and six " world", whose
    // leading blank belongs to the text.
    EXPECT_STREQ(m.comment, "hello world");
    EXPECT_EQ(std::u16string(m.release), u"Rel22");
    EXPECT_EQ(m.number, 9);
    EXPECT_EQ(m.iteration, 8);
    EXPECT_EQ(std::u16string(m.dbid), u"db");
    EXPECT_EQ(std::u16string(m.revision), u"toolong");  // the count is bounded by the line
    // The parser keeps the colon that ends the host line.
    EXPECT_EQ(std::u16string(m.host), u"hh:");
}

TEST(UgcHeader, ParseFormatsTable) {
    struct Case {
        const char* text;
        int format;
        int fields;
        int version;
        int language;
        int fieldMode;
        int offset;
    };
    // The field count is not the word count: the row with "A!3 2" has nine words and counts seven,
    // as the version identifier is left out. Language 826 comes back as written; taking off the
    // 800 is left to the open, as the unicode row of InputChecksTable shows.
    const Case cases[] = {
        {"#UGC:2 PART 1420 780 826 1 1 5 0 0 000001a0 \\\n#-END_OF_UGC_HEADER\n", 2, 11, 1420, 826,
         1, 0x1a0},
        {"#UGC:2 PART 959 500 26 1 0 0 0 0 \\\n", 2, 10, 959, 26, 0, 0},
        {"#UGC:1 PART 959 500 26 1 0 @3    1    h:n", 1, 7, 959, 26, 0, 0},
        {"#UGC:1 ASSEMBLY 1420 780 26 0 1 0000ffff @x", 1, 8, 1420, 26, 1, 0xffff},
        {"#UGC PART 900 A!3 2 500 26 1 0", 0, 7, 900, 26, 0, 0},
        {"#UGC PART 900 3", 0, 3, 900, 0, 0, 0},
        {"#UGC PART", 0, 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        char type[64] = "";
        // All start at zero because the offset is compared in every row, also where the header
        // holds none.
        int version = 0, lt = 0, lang = 0, exact = 0, mode = 0, offset = 0, uobjid = 0;
        int aux[3] = {0, 0, 0};
        const int fields = ugc_parse_header(c.text, c.format, type, &version, &lt, &lang, &exact,
                                            &mode, &offset, nullptr, aux, &uobjid, 0);
        EXPECT_EQ(fields, c.fields) << c.text;
        // The count says how far the parser got, so version, language and field mode are compared
        // only from 3, 5 and 7 fields on; "#UGC PART" stops at 2.
        if (fields >= 3) {
            EXPECT_EQ(version, c.version) << c.text;
        }
        if (fields >= 5) {
            EXPECT_EQ(lang, c.language) << c.text;
        }
        if (fields >= 7) {
            EXPECT_EQ(mode, c.fieldMode) << c.text;
        }
        EXPECT_EQ(offset, c.offset) << c.text;
    }
}

TEST(UgcHeader, FirstWordHelpers) {
    char word[64], type[64];
    int format = -1, version = 0;
    // The ":2" is split off the word and returned as the format; the -1 before the call shows that
    // it was set.
    EXPECT_EQ(ugc_header_first_word("#UGC:2 PART 1", word, &format), 1);
    EXPECT_STREQ(word, "#UGC");
    EXPECT_EQ(format, 2);
    // The raw form leaves ":1" on the word, while ugc_header_first_fields below removes it; both
    // count three fields.
    EXPECT_EQ(ugc_header_first_fields_raw("#UGC:1 PART 12", word, type, &version), 3);
    EXPECT_STREQ(word, "#UGC:1");
    EXPECT_EQ(ugc_header_first_fields("#UGC:1 PART 12", word, type, &version), 3);
    EXPECT_STREQ(word, "#UGC");
    for (const char* m : {"#UGC", "#=BINARY", "#*BINARY", "#*PROJECT"})
        EXPECT_EQ(ugc_is_header_magic(m), 1) << m;
    // The whole word has to match; a longer word that begins with a magic is refused.
    EXPECT_EQ(ugc_is_header_magic("#UGCX"), 0);
    ugc_set_header_aux(4, 5, 6);
    int a = 0, b = 0, c = 0;
    ugc_get_header_aux_defaults(&a, &b, &c);
    EXPECT_EQ(a + b + c, 15);
    // Without a handle the answer comes from the values just set, of which 4 is the first.
    EXPECT_EQ(ugc_header_aux_first(nullptr), 4);
    // The values outlast the test, so they go back to zero.
    ugc_set_header_aux(0, 0, 0);
}

// ===========================================================================
// 3. The header checked on input
// ===========================================================================

// A hand-made file: the given first line, the end line, a banner and data.
std::string handMade(const std::string& first) {
    // The smallest body the input accepts in these tests: the closing line right after the first,
    // a banner, one data line and the end mark.
    return first + "\n#-END_OF_UGC_HEADER\n#Kdx/banner\n1 data\n#END_OF_UGC\n";
}

TEST(UgcHeader, InputChecksTable) {
    struct Case {
        const char* name;
        std::string content;
        int type;
        bool opens;
        int language;  // expected language out when it opens
    };
    // Asked for rather than written as a number, so that the rows meant to open carry what the
    // writer would use for version 1420. The too-new row has 999999 in this place.
    const int lt = get_long_term_comp_num_out(1, 1420);
    const std::string ltText = std::to_string(lt);
    // Rows with 3 and 803 both expect language 3. The offset 00100000 is 1,048,576 bytes, far past
    // the end of so small a file, and is refused, while 00000000 is accepted. The huge counts must
    // not carry the parser past their lines, and the file still opens.
    const Case cases[] = {
        {"plain", handMade("#UGC:2 PART 1420 " + ltText + " 3 1 1 0 0 0 00000000 \\"), 1, true, 3},
        {"unicode", handMade("#UGC:2 PART 1420 " + ltText + " 803 1 1 0 0 0 00000000 \\"), 1, true,
         3},
        {"any type", handMade("#UGC:2 DRAWING 1420 " + ltText + " 3 1 1 0 0 0 00000000 \\"),
         UGC_TYPE_ANY, true, 3},
        {"type mismatch", handMade("#UGC:2 PART 1420 " + ltText + " 26 1 1 0 0 0 00000000 \\"), 2,
         false, 0},
        {"unknown type", handMade("#UGC:2 NOSUCH 1420 " + ltText + " 26 1 1 0 0 0 00000000 \\"), 1,
         false, 0},
        {"too new", handMade("#UGC:2 PART 1420 999999 26 1 1 0 0 0 00000000 \\"), 1, false, 0},
        {"not a model", "hello world\n", 1, false, 0},
        {"binary magic", "#=BINARY PART 1420\n", 1, false, 0},
        {"prefix magic", "#UGCX PART 1420\n", 1, false, 0},
        {"empty", "", 1, false, 0},
        {"two fields", "#UGC:2 PART\n", 1, false, 0},
        {"no end line", "#UGC:2 PART 1420 " + ltText + " 26 1 1 0 0 0 00000000 \\\n", 1, false, 0},
        {"meta line not #", "#UGC:2 PART 1420 " + ltText + " 26 1 1 0 0 0 0 \\\nxx\n", 1, false, 0},
        {"over-long header",
         "#UGC:2 PART 1420 " + ltText + " 26 1 1 0 0 0 00000000 \\\n" +
             std::string(20, 'x').insert(0, "#- CMNM 014") + "\n" +
             [] {
                 std::string s;
                 // Each line is 11 + 57 + 1 = 69 bytes, so twenty of them make 1,380 and take the
                 // header past 1,024.
                 for (int i = 0; i < 20; ++i)
                     s += "#- CMNM 039" + std::string(57, 'y') + "\n";
                 return s;
             }() +
             "#-END_OF_UGC_HEADER\n",
         1, false, 0},
        {"over-long line",
         handMade("#UGC:2 PART 1420 " + ltText + " 26 1 1 0 0 0 00000000 " + std::string(400, 'z')),
         1, false, 0},
        {"body past the end", handMade("#UGC:2 PART 1420 " + ltText + " 3 1 1 0 0 0 00100000 \\"),
         1, false, 0},
        {"huge counts",
         "#UGC:2 PART 1420 " + ltText +
             " 3 1 1 0 0 0 00000000 \\\n#- REVS 999999999,x\n#- CMNM fffzz\n"
             "#-END_OF_UGC_HEADER\n#Kdx/b\n1 d\n",
         1, true, 3},
    };
    for (const Case& c : cases) {
        cttest::TempDir dir;
        const std::string path = dir.file("f.prt");
        writeFile(path, c.content);
        // No row expects -5, so an open that succeeds without setting the language is caught.
        int language = -5;
        ugc_file* h = openIn(path, c.type, &language);
        EXPECT_EQ(h != nullptr, c.opens) << c.name;
        if (h) {
            EXPECT_EQ(language, c.language) << c.name;
            EXPECT_EQ(ugc_close_input(h), 0);
        }
        // Accepted or refused, the input must leave the file's bytes as they were and no other
        // file beside it.
        EXPECT_EQ(readFile(path), c.content) << c.name;
        EXPECT_EQ(listDir(dir.path()).size(), 1u) << c.name;
    }
}

TEST(UgcHeader, TypeMismatchIsReported) {
    cttest::TempDir dir;
    const std::string path = dir.file("p.prt");
    writeModel(path, {"a"});
    // Set up after the model is written, so that the reports looked at are those of the open.
    cttest::ReportCapture reports;
    EXPECT_EQ(openIn(path, 2), nullptr);
    EXPECT_TRUE(reports.reported("ugc_get_header", "file 1 != expected 2"));
}

std::u16string gShown;
// Appends instead of replacing, as one message may arrive in several pieces; the test clears
// gShown before each open.
void captureMessage(const wchar16* text, int, char, int) {
    if (text)
        gShown += text;
}

TEST(UgcHeader, TooNewFileShowsItsMessageUnlessPermitted) {
    msg_set_putwstr_func(&captureMessage);
    cttest::TempDir dir;
    const std::string path = dir.file("new.prt");
    writeFile(path, handMade("#UGC:2 PART 1420 999999 26 1 1 0 0 0 00000000 \\"));
    pfa* file = pfa_new_from_name(path.c_str());
    ASSERT_NE(file, nullptr);
    // The first pass expects the message, the second none. The open itself answers null both
    // times: the permission silences the message but does not make the file readable.
    for (int permit = 0; permit < 2; ++permit) {
        DbmsOp_Info op{};
        // Made anew for each pass, as the permission is stored in the record and would stay with
        // it.
        dbmsop_info_init(&op, 9, 2, u"new.prt", nullptr);
        if (permit)
            dbmsop_retr_set_can_retr_too_new(&op);
        gShown.clear();
        EXPECT_EQ(ugc_pfa_open_input_low(file, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                         &op, nullptr),
                  nullptr);
        dbmsop_info_clear(&op);
        if (permit) {
            EXPECT_EQ(gShown, u"");
        } else {
            EXPECT_NE(gShown.find(u"new.prt"), std::u16string::npos);
            EXPECT_NE(gShown.find(u"newer release"), std::u16string::npos);
        }
    }
    // Takes the hook out again, so that messages of later tests do not end up in gShown.
    msg_set_putwstr_func(nullptr);
    pfa_dispose(&file);
}

// ===========================================================================
// 4. Opening and closing
// ===========================================================================

TEST(UgcOpenClose, OutputInputAndEditRoundTrip) {
    cttest::TempDir dir;
    const std::string path = dir.file("r.prt");
    writeModel(path, {"alpha", "beta"});
    ugc_file* h = openIn(path, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ugc_get_file_type(h), 1);
    EXPECT_EQ(ugc_get_version(h), 1420);
    // Field mode 0 and exact doubles 1 are the seventh and sixth fields of the header line, as
    // WrittenLinesMatchTheFormat shows.
    EXPECT_EQ(h->data_format, 0);
    EXPECT_EQ(h->hex_doubles, 1);
    const auto body = bodyLines(h);
    EXPECT_NE(std::find(body.begin(), body.end(), "1 alpha"), body.end());
    EXPECT_NE(std::find(body.begin(), body.end(), "1 beta"), body.end());
    EXPECT_EQ(ugc_close_input(h), 0);

    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* e = ugc_pfa_open_edit(file, 1, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->open_mode, UGC_OPEN_EDIT);
    // An edit close answers 1 on success, whereas the input and output closes answer 0.
    EXPECT_EQ(ugc_close_edit(e), 1);
    pfa_dispose(&file);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"r.prt"});
}

TEST(UgcOpenClose, RetrieveRecordReceivesTheFormatVersion) {
    cttest::TempDir dir;
    const std::string path = dir.file("spin.prt");
    writeModel(path, {"x"});
    pfa* file = pfa_new_from_name(path.c_str());
    DbmsOp_Info op{};
    dbmsop_info_init(&op, 9, 2, u"spin.prt", nullptr);
    // The longer form of the open takes the retrieve record, which is filled from the header of
    // the file read.
    ugc_file* h = ugc_pfa_open_input_low(file, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                         &op, nullptr);
    ASSERT_NE(h, nullptr);
    // writeModel asks for UGC_CURRENT_VERSION, so this number has to follow when the current
    // version changes.
    EXPECT_EQ(dbmsop_retr_spin_number(&op), 1420);
    EXPECT_EQ(ugc_close_input(h), 0);
    dbmsop_info_clear(&op);
    pfa_dispose(&file);
}

TEST(UgcOpenClose, EditHandlePausesAndResumes) {
    cttest::TempDir dir;
    const std::string path = dir.file("p.prt");
    writeModel(path, {"kept"});
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* e = ugc_pfa_open_edit(file, 1, 0);
    // Given back before the ASSERT, so that a failed open does not leak it.
    pfa_dispose(&file);
    ASSERT_NE(e, nullptr);
    // A pause closes the file below but keeps the handle, which can then be resumed.
    ASSERT_EQ(ugc_pause_file(e), 1);
    EXPECT_FALSE(pfa_is_open(e->pfa));
    ASSERT_EQ(ugc_resume_file(e), 1);
    EXPECT_TRUE(pfa_is_open(e->pfa));
    // The reopening has to allow reading and writing without emptying the file; a mode beginning
    // with w would lose the data looked for below.
    EXPECT_STREQ(ugc_get_fopen_mode(e), "rb+");
    EXPECT_EQ(ugc_close_edit(e), 1);
    EXPECT_NE(readFile(path).find("1 kept"), std::string::npos);
}

TEST(UgcOpenClose, EdgeCasesTable) {
    cttest::TempDir dir;
    // Any model type returns right after the header.
    const std::string drawing = dir.file("d.drw");
    writeModel(drawing, {"x"}, nullptr, 3);
    ugc_file* h = openIn(drawing, UGC_TYPE_ANY);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ugc_close_input(h), 0);
    // Model type 48 writes no header.
    const std::string raw = dir.file("raw.dat");
    ugc_file* o = ugc_open_output_named_ex(raw.c_str(), 48, 1420, 0, nullptr, nullptr, 0, 1, 1);
    ASSERT_NE(o, nullptr);
    // Closed without the tail, so neither a header nor an end mark is written and the file stays
    // empty.
    EXPECT_EQ(ugc_close_output_no_tail(o), 0);
    EXPECT_EQ(readFile(raw), "");
    // A second open mode is reported and taken.
    ugc_file* m = nullptr;
    ASSERT_EQ(ugc_alloc_handle(&m), UGC_OK);
    cttest::ReportCapture reports;
    ugc_set_open_mode(m, 1);
    // The result is the mode that was set before, 1, not the new one.
    EXPECT_EQ(ugc_set_open_mode(m, 3), 1);
    EXPECT_TRUE(reports.reported("ugc_set_open_mode", "form already set"));
    EXPECT_EQ(m->open_mode, 3);
    ugc_dispose(&m, 0);
    // Invalid handles: the numbers stay and never read as success.
    EXPECT_EQ(ugc_close_input(nullptr), 0);
    EXPECT_EQ(ugc_close_edit(nullptr), 99);
    EXPECT_NE(ugc_close_edit(nullptr), 1);
    EXPECT_EQ(ugc_close_output(nullptr), -1);
    // An edit close of an input handle does nothing more.
    ugc_file* in = openIn(drawing, UGC_TYPE_ANY);
    ASSERT_NE(in, nullptr);
    // The handle is still open after this answer of 0, so the input close must follow.
    EXPECT_EQ(ugc_close_edit(in), 0);
    EXPECT_EQ(ugc_close_input(in), 0);
    // A new output that is not kept by name becomes the next version.
    const std::string versioned = dir.file("v.prt");
    // The short form does not keep the name: the file appears at the close as "v.prt.1".
    ugc_file* v = ugc_open_output_named(versioned.c_str(), 1, 1420, 0, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ugc_close_output(v), 0);
    EXPECT_TRUE(fs::exists(versioned + ".1"));
    // A missing input file.
    EXPECT_EQ(openIn(dir.file("missing.prt"), 1), nullptr);
}

TEST(UgcOpenClose, OutputInAMissingFolderFailsAtTheOpen) {
    cttest::TempDir dir;
    cttest::ReportCapture reports;
    // Keeping the name and making a new version are both tried, each through the open by name and
    // the open by pfa.
    for (int keepName : {1, 0}) {
        SCOPED_TRACE(keepName);
        const std::string path = dir.file("no/such/o.prt");
        EXPECT_EQ(
            ugc_open_output_named_ex(path.c_str(), 1, 1420, 0, nullptr, nullptr, 0, 1, keepName),
            nullptr);
        pfa* file = pfa_new_from_name(path.c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ugc_open_output(file, 1, 1420, 0, nullptr, nullptr, nullptr, 0, 1, keepName),
                  nullptr);
        pfa_dispose(&file);
    }
    // The failed opens must not create the missing folders or leave a file on the way.
    EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(UgcOpenClose, WriteFailedLatchSurvivesTheClose) {
    cttest::TempDir dir;
    const std::string path = dir.file("l.prt");
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, 1420, 0, nullptr, nullptr, 0, 1, 1);
    ASSERT_NE(h, nullptr);
    // Set by hand while the handle is open: the close still answers 0, since its own writing
    // worked, and leaves the mark for whoever asks later.
    ugc_set_write_failed();
    EXPECT_EQ(ugc_close_output(h), 0);
    EXPECT_EQ(ugc_get_write_failed(), 1);
    // The mark belongs to the process, not to the handle, and would otherwise be seen by the next
    // test.
    ugc_clear_write_failed();
}

// ===========================================================================
// 5. Safe output: a written file replaces an earlier one only when complete
// ===========================================================================

int refuseRename(const char*, const char*) {
    // Sets errno as the real call does when it refuses, so that the caller's error handling runs
    // its usual way.
    errno = EACCES;
    return -1;
}
// Refused together with rename, so the new file cannot be put in place whichever of the two calls
// the close makes.
int refuseRenameat2(int, const char*, int, const char*, unsigned) {
    errno = EACCES;
    return -1;
}

TEST(UgcOpenClose, SafeOutputTable) {
    enum Failure { kSizeLimit, kRename };
    struct Case {
        const char* name;
        Failure failure;
        bool keepName;  // rewrite the file; else a new version
    };
    const Case cases[] = {{"rewrite, size limit", kSizeLimit, true},
                          {"rewrite, rename refused", kRename, true},
                          {"new version, size limit", kSizeLimit, false},
                          {"new version, rename refused", kRename, false}};
    for (const Case& c : cases) {
        cttest::TempDir dir;
        const std::string path = dir.file("s.prt");
        // The earlier file is written before any failure is set up; its bytes are what must
        // survive.
        writeModel(path, {"earlier"});
        const std::string earlier = readFile(path);
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, 1420, 0, nullptr, nullptr, 0, 1,
                                               c.keepName ? 1 : 0);
        ASSERT_NE(h, nullptr) << c.name;
        int result = 0;
        if (c.failure == kSizeLimit) {
            rlimit saved{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            // By default this signal ends the process when a write passes the size limit; ignored,
            // the write fails with EFBIG and the close can report it.
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            // Only the soft limit is lowered, so it can be raised again without privileges.
            small.rlim_cur = 4096;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            const std::string big(200, 'q');
            // 200 lines of 200 characters are at least 40,000 bytes, well over the limit of 4,096.
            for (int i = 0; i < 200; ++i)
                ugc_puts(h, big.c_str(), 1);
            // The close has to run under the lowered limit too, because buffered data may not
            // reach the file before then.
            result = ugc_close_output(h);
            // Limit and signal are put back before the checks, which would otherwise run, and
            // write their output, under the small limit.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        } else {
            // Both overrides last to the end of this block and so cover the close, where the
            // finished file is put in place.
            winshim::sys::ScopedOverride a("rename", &refuseRename);
            winshim::sys::ScopedOverride b("renameat2", &refuseRenameat2);
            ugc_puts(h, "later", 1);
            result = ugc_close_output(h);
        }
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(readFile(path), earlier) << c.name;
        // Neither a temporary nor a half-made "s.prt.1" may remain.
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"s.prt"}) << c.name;
        // The failed write leaves its mark behind; it is cleared so that the next row starts
        // without it.
        ugc_clear_write_failed();
    }
    // A type without a name abandons the new file before its header.
    {
        cttest::TempDir dir;
        const std::string path = dir.file("s.prt");
        writeModel(path, {"earlier"});
        const std::string earlier = readFile(path);
        // Makes sure of the precondition: should code 12 ever get a name, the open below would
        // fail to test this path.
        ASSERT_EQ(ugc_type_name(12), nullptr);
        EXPECT_EQ(ugc_open_output_named_ex(path.c_str(), 12, 1420, 0, nullptr, nullptr, 0, 1, 1),
                  nullptr);
        EXPECT_EQ(readFile(path), earlier);
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"s.prt"});
    }
    // A new file gets the permissions of a direct create.
    {
        cttest::TempDir dir;
        const std::string path = dir.file("mode.prt");
        writeModel(path, {"x"});
        // The mask can be read only by setting one, so it is set and put back at once. With a mask
        // of 022 the expected permissions are 0666 & ~022 = 0644.
        const mode_t mask = umask(022);
        umask(mask);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    // Without a failure the file is replaced.
    cttest::TempDir dir;
    const std::string path = dir.file("s.prt");
    writeModel(path, {"earlier"});
    // The second write goes to the same name and must replace the first without leaving a copy.
    writeModel(path, {"later"});
    EXPECT_NE(readFile(path).find("1 later"), std::string::npos);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"s.prt"});
}

// ===========================================================================
// 6. Files compressed as a whole
// ===========================================================================

// A model file whose part after the record banner line is compressed by
// compress(1); the plain file's body into *body.
// PROJECT files are probed for a compressed body after their header.
constexpr int kProbedType = 6;

// Writes a plain model, cuts it behind the banner line and compresses the rest. The plain file is
// removed again, so callers find the folder as it was.
std::string compressedModel(const std::string& dir, std::string* body, int lines = 50) {
    const std::string plain = dir + "/plain.prt";
    std::vector<std::string> data;
    // 7919 and 1000 have no common factor, so values start to repeat only after 1,000 lines: 0,
    // 919, 838 and so on. The first line is the "value number 0" the tests look for.
    for (int i = 0; i < lines; ++i)
        data.push_back("value number " + std::to_string(i * 7919 % 1000));
    writeModel(plain, data, nullptr, kProbedType);
    const std::string text = readFile(plain);
    fs::remove(plain);
    // The leading line feed ties the match to the start of a line, so banner points at the end of
    // the line before.
    const size_t banner = text.find("\n#Kdx/");
    // Searching from banner + 1 skips that line feed and finds the banner's own; one further is
    // the first byte of the body.
    const size_t cut = text.find('\n', banner + 1) + 1;
    *body = text.substr(cut);
    const OracleResult z = runOracle({"compress", "-c"}, *body);
    // compress exits with 2 when the result is not smaller than its input, which is no failure
    // here.
    EXPECT_EQ(z.status == 0 || z.status == 2, true);
    return text.substr(0, cut) + z.out;
}

TEST(UgcCompressed, InputReadsThroughAnExpandedCopy) {
    cttest::TempDir dir;
    std::string body;
    const std::string content = compressedModel(dir.path(), &body);
    const std::string path = dir.file("z.prt");
    writeFile(path, content);
    ugc_file* h = openIn(path, kProbedType);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->flags & UGC_TEMP_COPY);
    // The second file is the expanded copy, which the close removes again.
    EXPECT_EQ(listDir(dir.path()).size(), 2u);
    const auto got = bodyLines(h);
    EXPECT_NE(std::find(got.begin(), got.end(), "1 value number 0"), got.end());
    // The end mark lies in the compressed part, so finding it shows that the expansion is
    // complete.
    EXPECT_EQ(got.back(), "#END_OF_UGC");
    EXPECT_EQ(ugc_close_input(h), 0);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"z.prt"});
    EXPECT_EQ(readFile(path), content);
}

TEST(UgcCompressed, CompressionOptionCompressesTheData) {
    cttest::TempDir dir;
    const std::string path = dir.file("w.prj");
    // The option holds for the process; it is on just for the writing, and its old value returns
    // before anything is checked.
    const int old = pfa_set_compress_flag(1);
    std::vector<std::string> data;
    for (int i = 0; i < 300; ++i)
        data.push_back("row " + std::to_string(i));
    writeModel(path, data, nullptr, kProbedType);
    pfa_set_compress_flag(old);
    const std::string text = readFile(path);
    const size_t banner = text.find("\n#Kdx/");
    ASSERT_NE(banner, std::string::npos);
    const std::string rest = text.substr(text.find('\n', banner + 1) + 1);
    ASSERT_GE(rest.size(), 2u);
    // 0x1F 0x9D are the first two bytes of the compress format.
    EXPECT_EQ(static_cast<unsigned char>(rest[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(rest[1]), 0x9D);
    const std::string plain = runOracle({"uncompress.real", "-c"}, rest).out;
    // The last row is followed directly by the end mark, so nothing of the body is missing or left
    // uncompressed behind it.
    EXPECT_NE(plain.find("1 row 299\n#END_OF_UGC\n"), std::string::npos);
    ugc_file* h = openIn(path, kProbedType);
    ASSERT_NE(h, nullptr);
    const auto got = bodyLines(h);
    EXPECT_NE(std::find(got.begin(), got.end(), "1 row 150"), got.end());
    EXPECT_EQ(ugc_close_input(h), 0);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"w.prj"});
}

TEST(UgcCompressed, EditCloseRecompresses) {
    cttest::TempDir dir;
    std::string body;
    const std::string path = dir.file("e.prt");
    writeFile(path, compressedModel(dir.path(), &body, 400));
    pfa* file = pfa_new_from_name(path.c_str());
    // The edit works on an expanded copy; the close has to compress it again and put it under the
    // model's name.
    ugc_file* h = ugc_pfa_open_edit(file, kProbedType, 0);
    pfa_dispose(&file);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ugc_close_edit(h), 1);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"e.prt"});
    const std::string text = readFile(path);
    const size_t banner = text.find("\n#Kdx/");
    ASSERT_NE(banner, std::string::npos);
    const std::string rest = text.substr(text.find('\n', banner + 1) + 1);
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(rest[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(rest[1]), 0x9D);
    // Two independent programs expand the result to the same body, so the stream is not merely one
    // our own reader accepts.
    EXPECT_EQ(runOracle({"uncompress.real", "-c"}, rest).out, body);
    EXPECT_EQ(runOracle({"gzip", "-dc"}, rest).out, body);
}

TEST(UgcCompressed, FailedRecompressionKeepsOriginalAndEdits) {
    cttest::TempDir dir;
    std::string body;
    const std::string path = dir.file("k.prt");
    // 3,000 lines make a compressed body larger than the 2,048 bytes allowed below, so the
    // recompression cannot finish.
    const std::string content = compressedModel(dir.path(), &body, 3000);
    writeFile(path, content);
    pfa* file = pfa_new_from_name(path.c_str());
    // Opened before the limit is lowered, as the expanded copy must first be written in full.
    ugc_file* h = ugc_pfa_open_edit(file, kProbedType, 0);
    pfa_dispose(&file);
    ASSERT_NE(h, nullptr);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = ugc_close_edit(h);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ugc_clear_write_failed();
    // A failed edit close answers 0, which for an input or output close would mean success.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(path), content);
    const auto names = listDir(dir.path());
    ASSERT_EQ(names.size(), 2u);  // the edited copy is kept
    // The kept copy's name is not known in advance and may sort before or after "k.prt", so the
    // other of the two names is taken.
    const std::string kept = names[0] == "k.prt" ? names[1] : names[0];
    // The text is found without expanding anything: the kept copy is the plain form of the edits.
    EXPECT_NE(readFile(dir.file(kept)).find("1 value number 0"), std::string::npos);
}

// Another program saves under the edited model's name while its close
// places the recompressed file; the rename giving that save its name back
// fails. The close answers 0 and names both; the name holds the edits
// whole, the temporary's name the other program's save, and no copy of the
// edits is kept besides.
using ExchangeFn = int (*)(int, const char*, int, const char*, unsigned int);
// The call the replacement passes on to; it must be set before the override is installed.
ExchangeFn gRealRenameat2 = nullptr;
std::string gOthersTarget;
std::string gOthersSave;
int gExchanges = 0;
int othersSaveRenameat2(int fromDir, const char* from, int toDir, const char* to,
                        unsigned int flags) {
    // Only exchanges aimed at the model's name are changed; other renames go through to the real
    // call.
    if ((flags & RENAME_EXCHANGE) && to && gOthersTarget == to) {
        // On the first exchange the other program's file is moved over the model just before the
        // real exchange runs, so the temporary's name ends up with that file and the model's name
        // with the edits.
        if (gExchanges++ == 0) {
            if (::rename(gOthersSave.c_str(), gOthersTarget.c_str()) != 0)
                return -1;
            return gRealRenameat2(fromDir, from, toDir, to, flags);
        }
        // The second exchange would give the other save its name back; failing it leaves the two
        // files swapped.
        errno = EBUSY;
        return -1;
    }
    return gRealRenameat2(fromDir, from, toDir, to, flags);
}

TEST(UgcCompressed, AnotherProgramsSaveNotGivenBackFailsTheEditClose) {
    cttest::TempDir dir;
    std::string body;
    const std::string path = dir.file("o.prt");
    writeFile(path, compressedModel(dir.path(), &body, 400));
    fs::remove(dir.file("plain.prt"));
    // Lies in the same folder because a rename cannot cross file systems. Being moved, not copied,
    // it does not count as a file of its own afterwards.
    const std::string theirs = dir.file("theirs");
    writeFile(theirs, "their save\n");
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = ugc_pfa_open_edit(file, kProbedType, 0);
    pfa_dispose(&file);
    ASSERT_NE(h, nullptr);
    gRealRenameat2 = reinterpret_cast<ExchangeFn>(winshim::sys::getSystemCall("renameat2"));
    gOthersTarget = path;
    gOthersSave = theirs;
    gExchanges = 0;
    int result = 0;
    {
        // The override ends with this block, so the checks below work with the usual call.
        const winshim::sys::ScopedOverride r("renameat2", &othersSaveRenameat2);
        result = ugc_close_edit(h);
    }
    // One exchange to place the edits and one refused attempt to undo it; another count would mean
    // that the close took a different path.
    EXPECT_EQ(gExchanges, 2);
    EXPECT_EQ(result, 0);
    char named[UGC_LEFT_NAME_BYTES] = "";
    char kept[UGC_LEFT_NAME_BYTES] = "";
    EXPECT_EQ(ugc_get_partly_written(named, kept), UGC_LEFT_OTHERS_FILE);
    EXPECT_EQ(std::string(named), path);
    // kept names the temporary, which after the first exchange holds the other program's bytes.
    EXPECT_EQ(readFile(kept), "their save\n");
    const auto names = listDir(dir.path());
    ASSERT_EQ(names.size(), 2u) << "a copy of the edits was kept besides";
    const std::string text = readFile(path);
    const size_t banner = text.find("\n#Kdx/");
    ASSERT_NE(banner, std::string::npos);
    const std::string rest = text.substr(text.find('\n', banner + 1) + 1);
    EXPECT_EQ(runOracle({"gzip", "-dc"}, rest).out, body);
}

TEST(UgcCompressed, CorruptOrTooLargeStreamsAreRefused) {
    cttest::TempDir dir;
    std::string body;
    const std::string good = compressedModel(dir.path(), &body, 400);
    const size_t cut = good.find("\n#Kdx/");
    // The offset of the first compressed byte, just after the banner line.
    const size_t at = good.find('\n', cut + 1) + 1;
    struct Case {
        const char* name;
        std::string content;
        int64_t limit;
    };
    // Keeps the two leading bytes of the format, so that the body is still taken for a compressed
    // one and fails in its data.
    std::string corrupt = good.substr(0, at) + "\x1f\x9d\x90" + std::string(300, '\xff');
    // Ends right after those two bytes, with nothing left to expand.
    std::string truncated = good.substr(0, at + 2);
    const Case cases[] = {
        {"past the limit", good, 1000}, {"corrupt", corrupt, 0}, {"truncated", truncated, 0}};
    for (const Case& c : cases) {
        const std::string path = dir.file("bad.prt");
        writeFile(path, c.content);
        // The limit of 1,000 applies to the expanded size: 400 lines of at least 17 bytes, such as
        // "1 value number 0" with its line feed, come to 6,800 or more.
        const int64_t old = ugc_set_expand_limit(c.limit);
        EXPECT_EQ(openIn(path, kProbedType), nullptr) << c.name;
        ugc_set_expand_limit(old);
        // The partly expanded copy must be gone after the refusal.
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"bad.prt"}) << c.name;
        EXPECT_EQ(readFile(path), c.content);
    }
}

// The limit is checked as the expansion goes: a small file of compressed
// runs is refused without its expansion ever being held in memory.
TEST(UgcCompressed, TheLimitIsCheckedWhileExpandingWithMemoryBounded) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "single-threaded; its shadow memory would count in the peak";
#endif
    cttest::TempDir dir;
    std::string body;
    const std::string good = compressedModel(dir.path(), &body, 10);
    const size_t cut = good.find("\n#Kdx/");
    const size_t at = good.find('\n', cut + 1) + 1;
    std::string content;
    {
        // 16 MiB of zero bytes shrink to a small stream, four times over the limit of 4 MiB set
        // below once expanded.
        const OracleResult z = runOracle({"compress", "-c"}, std::string(size_t{16} << 20, '\0'));
        ASSERT_EQ(z.status, 0);
        content = good.substr(0, at) + z.out;
    }
    const std::string path = dir.file("runs.prt");
    writeFile(path, content);
    const int64_t old = ugc_set_expand_limit(int64_t{4} << 20);
    // Measured after the large strings above were built, so that the difference covers the open
    // and not the preparation.
    const long before = peakResidentKb(true);
    ASSERT_GT(before, 0);
    EXPECT_EQ(openIn(path, kProbedType), nullptr);
    // Compared in KB: the bound 20L << 10 is 20,480, which leaves no room for holding the 16 MiB
    // expansion along with the other areas.
    const long grown = peakResidentKb(false) - before;
    ugc_set_expand_limit(old);
    (void)grown;
#if !defined(__SANITIZE_ADDRESS__)
    // The whole expansion and the dictionary before (over 32 MB); now the
    // output area and the dictionary as far as the limit. (Under ASan,
    // freed areas wait in its quarantine and count.)
    EXPECT_LT(grown, 20L << 10) << grown << " KB";
#endif
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"runs.prt"});
}

// ===========================================================================
// 7. CR LF files
// ===========================================================================

int gAnswer = 0;
// Stands in for the question whether to repair the file and hands back the answer the row has
// chosen.
int fakeCorrect(int* answer) {
    *answer = gAnswer;
    return 0;
}

TEST(UgcCrlf, RepairAnswersTable) {
    struct Case {
        const char* name;
        // False leaves the do-nothing function in place, and the file must then be refused as if
        // the answer were no.
        bool bind;
        int answer;
        bool opens;
    };
    const Case cases[] = {
        {"yes", true, 1, true}, {"no", true, 0, false}, {"unbound", false, 0, false}};
    for (const Case& c : cases) {
        cttest::TempDir dir;
        const std::string path = dir.file("dos.prt");
        writeModel(path, {"one", "two"});
        std::string text = readFile(path), dos;
        // Puts a carriage return before each line feed, header lines included, as a DOS program
        // would have saved the file.
        for (char ch : text) {
            if (ch == '\n')
                dos += '\r';
            dos += ch;
        }
        writeFile(path, dos);
        gAnswer = c.answer;
        // A pointer lets a row go without the binding; where there is one, it ends with the row
        // and does not reach the next.
        std::unique_ptr<Bind> bind;
        if (c.bind)
            bind = std::make_unique<Bind>("correctfile_main", &fakeCorrect);
        ugc_file* h = openIn(path, 1);
        EXPECT_EQ(h != nullptr, c.opens) << c.name;
        if (h) {
            const auto got = bodyLines(h);
            // The whole line has to match, so a carriage return left at its end would fail here.
            EXPECT_NE(std::find(got.begin(), got.end(), "1 two"), got.end()) << c.name;
            EXPECT_EQ(ugc_close_input(h), 0);
        }
        // The repair serves the reading only: the file keeps its CR LF and no repaired copy stays
        // in the folder.
        EXPECT_EQ(readFile(path), dos) << c.name;
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"dos.prt"}) << c.name;
    }
}

// ===========================================================================
// 8. Link headers
// ===========================================================================

TEST(UgcLinks, LinkHeadersTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool fifo;
        bool opens;
    };
    // A marker, not file content: entries equal to it are written as real models by writeModel.
    const std::string target = "TARGET";
    // Version -1 has the target's name on the same line, -2 on the next. A link to itself, to
    // another link or to a missing file does not open.
    const Case cases[] = {
        {"version -1", {{"link.prt", "#UGC PART -1 t.prt\n"}, {"t.prt", target}}, false, true},
        {"version -2", {{"link.prt", "#UGC PART -2\nt.prt\n"}, {"t.prt", target}}, false, true},
        {"self", {{"link.prt", "#UGC PART -1 link.prt\n"}}, false, false},
        {"chain",
         {{"link.prt", "#UGC PART -1 mid.prt\n"},
          {"mid.prt", "#UGC PART -1 t.prt\n"},
          {"t.prt", target}},
         false,
         false},
        {"missing", {{"link.prt", "#UGC PART -1 nothere.prt\n"}}, false, false},
        {"fifo", {{"link.prt", "#UGC PART -1 t.prt\n"}}, true, false},
    };
    for (const Case& c : cases) {
        cttest::TempDir dir;
        for (const auto& [name, content] : c.files) {
            if (content == target)
                writeModel(dir.file(name), {"in target"});
            else
                writeFile(dir.file(name), content);
        }
        if (c.fifo) {
            // A plain open of a FIFO for reading waits until somebody writes, so the open must
            // refuse the target by its kind or this row would hang.
            ASSERT_EQ(mkfifo(dir.file("t.prt").c_str(), 0600), 0);
        }
        ugc_file* h = openIn(dir.file("link.prt"), 1);
        EXPECT_EQ(h != nullptr, c.opens) << c.name;
        if (h) {
            const auto got = bodyLines(h);
            // The handle returned reads the target's data, not the link's text.
            EXPECT_NE(std::find(got.begin(), got.end(), "1 in target"), got.end()) << c.name;
            EXPECT_EQ(ugc_close_input(h), 0);
        }
    }
    // Any model type keeps the link's own handle.
    cttest::TempDir dir;
    // The target is not created in this folder, so the open can succeed only by staying with the
    // link itself.
    writeFile(dir.file("link.prt"), "#UGC PART -1 t.prt\n");
    ugc_file* h = openIn(dir.file("link.prt"), UGC_TYPE_ANY);
    ASSERT_NE(h, nullptr);
    // The version is the link's own -1, read from its header line.
    EXPECT_EQ(ugc_get_version(h), -1);
    EXPECT_EQ(ugc_close_input(h), 0);
}

// ===========================================================================
// 9. Remote files through bound copies between two local folders
// ===========================================================================

constexpr char kRemoteHost[] = "otherhost:";

// Names may come back with backslashes, which the local file calls would not take as separators.
std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The local path a remote name stands for.
std::string remotePath(pfa* remote) {
    char name[PFA_TEXT_CAP] = "";
    pfa_get_full_name(remote, name);
    std::string text = name;
    // Cuts at the first colon: "otherhost:/tmp/o.prt" becomes "/tmp/o.prt", and a name without a
    // colon stays whole.
    const size_t colon = text.find(':');
    return slashes(colon == std::string::npos ? text : text.substr(colon + 1));
}

std::string localPath(pfa* local) {
    char name[PFA_TEXT_CAP] = "";
    pfa_get_full_name(local, name);
    return slashes(name);
}

// Any value but 0 makes fakeCopyBack return it without copying, which plays a failed transfer.
int gCopyBackResult = 0;

int fakeCopyIn(pfa* remote, int, pfa* local, int, int, int, int, int) {
    // With an error code the copy reports a failure as a result instead of throwing through the
    // code that called the bound function.
    std::error_code error;
    fs::copy_file(remotePath(remote), localPath(local), fs::copy_options::overwrite_existing,
                  error);
    return error ? 1 : 0;
}

int fakeCopyBack(pfa* local, int, pfa* remote, int) {
    if (gCopyBackResult != 0)
        return gCopyBackResult;
    std::error_code error;
    // Overwrites, so that a copy back also works where the remote name already exists.
    fs::copy_file(localPath(local), remotePath(remote), fs::copy_options::overwrite_existing,
                  error);
    return error ? 1 : 0;
}

TEST(UgcRemote, InputThroughALocalCopy) {
    cttest::TempDir dir;
    writeModel(dir.file("m.prt"), {"far away"});
    const std::string remote = kRemoteHost + dir.file("m.prt");
    pfa* probe = pfa_new_from_name(remote.c_str());
    ASSERT_NE(probe, nullptr);
    // Without this the test would prove little: a name taken for a local one would not go through
    // the copy at all.
    ASSERT_EQ(ugc_remote_location(probe), 1);
    pfa_dispose(&probe);
    // The open has to fail while no copy function is bound; its success below is then due to the
    // binding.
    EXPECT_EQ(openIn(remote, 1), nullptr);  // unbound
    Bind bind("kdxrem_copy_update_file", &fakeCopyIn);
    ugc_file* h = openIn(remote, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->open_mode, UGC_OPEN_READ_COPY);
    ASSERT_NE(h->local_copy_name, nullptr);
    // Copied out now, as the handle and its name are gone after the close.
    const std::string copy = slashes(h->local_copy_name);
    EXPECT_TRUE(fs::exists(copy));
    const auto got = bodyLines(h);
    EXPECT_NE(std::find(got.begin(), got.end(), "1 far away"), got.end());
    EXPECT_EQ(ugc_close_input(h), 0);
    // The local copy lives as long as the handle and is removed by the close.
    EXPECT_FALSE(fs::exists(copy));
}

TEST(UgcRemote, OutputIsCopiedBackAtClose) {
    Bind bind("rem_fcopy", &fakeCopyBack);
    for (int failing = 0; failing < 2; ++failing) {
        cttest::TempDir dir;
        const std::string remote = kRemoteHost + dir.file("o.prt");
        // 7 stands for any failure; the close turns it into its own -1.
        gCopyBackResult = failing ? 7 : 0;
        ugc_file* h =
            ugc_open_output_named_ex(remote.c_str(), 1, 1420, 0, nullptr, nullptr, 0, 1, 1);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h->local_copy_name, nullptr);
        const std::string copy = slashes(h->local_copy_name);
        ugc_puts(h, "sent", 1);
        EXPECT_EQ(ugc_close_output(h), failing ? -1 : 0);
        // The local copy is removed in both passes, also when the transfer failed.
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(fs::exists(dir.file("o.prt")), failing == 0);
        if (!failing) {
            EXPECT_NE(readFile(dir.file("o.prt")).find("1 sent"), std::string::npos);
        }
    }
    gCopyBackResult = 0;
}

// ===========================================================================
// 10. Neutral-data registration of a new file and its instances
// ===========================================================================

struct NeutralPut {
    std::string name;
    std::vector<pfa_host_word> items;
};
std::vector<NeutralPut> gPuts;
// Must not change its size while a write is going on, because registryItems hands out a pointer
// into it.
std::vector<pfa_host_word> gRegistryItems{11, 12};

// Records what a file is given. The items are copied, so they stay comparable after the caller's
// list is gone, and the name is kept without its folder.
int recordPut(pfa* h, int count, void* items) {
    char name[PFA_TEXT_CAP] = "";
    pfa_get_file_name(h, PFA_PART_NAME | PFA_PART_EXT, name);
    const auto* p = static_cast<const pfa_host_word*>(items);
    gPuts.push_back({name, std::vector<pfa_host_word>(p, p + count)});
    return 0;
}

// Returns the number of items and points the list at them. Registry 0 has none, which is how the
// test switches the handing over off.
int registryItems(pfa_host_word registry, int, int, void* list) {
    if (!registry)
        return 0;
    *static_cast<pfa_host_word**>(list) = gRegistryItems.data();
    return static_cast<int>(gRegistryItems.size());
}

// Reports the same two instances whatever generic is asked for, with the count both in the list
// and as the result.
int listInstances(int, const wchar16*, const wchar16*, ugc_instance_list* list) {
    list->names = static_cast<wchar16**>(getmem(2 * sizeof(wchar16*)));
    list->names[0] = wcs_dup_from_utf8("i1");
    list->names[1] = wcs_dup_from_utf8("i2");
    list->count = 2;
    return 2;
}

TEST(UgcNeutralData, NewFileAndItsInstancesGetTheRegistryItems) {
    // The standard file system takes neutral data in this process from now on.
    pfa_loc_register_append(PfaStdFilesystem);
    // Comes between the append and the setup of the file system's registration; recordPut must
    // match the parameters with which this method is called.
    pfa_loc_method_register(PfaStdFilesystem, PfaPutNeutralData, PLM_CALL_FIP,
                            pfaloc_entry_of(recordPut));
    pfa_loc_register_setup(0);
    pfa_set_host_callbacks(nullptr, nullptr, nullptr, registryItems, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr);
    // Any number but 0 will do, since registryItems only tells zero from the rest.
    kadrix_set_ndreg(900);
    Bind bind("list_available_instances", &listInstances);
    cttest::TempDir dir;
    gPuts.clear();
    writeModel(dir.file("g.prt"), {"generic"});
    // Registry and callbacks are put back before the ASSERT, so a failure does not leave them set
    // for later tests.
    kadrix_set_ndreg(0);
    pfa_set_host_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    // One call for the file itself and one for each of the two instances, in the order of the
    // list.
    ASSERT_EQ(gPuts.size(), 3u);
    EXPECT_EQ(gPuts[0].name, "g.prt");
    // An instance is named with its generic in angle brackets before the extension: i1 of g.prt is
    // "i1<g>.prt".
    EXPECT_EQ(gPuts[1].name, "i1<g>.prt");
    EXPECT_EQ(gPuts[2].name, "i2<g>.prt");
    for (const NeutralPut& put : gPuts)
        EXPECT_EQ(put.items, gRegistryItems) << put.name;
    // Without registry items nothing is handed over.
    gPuts.clear();
    // The instances are still bound here; with no registry items they get no call either.
    writeModel(dir.file("h.prt"), {"plain"});
    EXPECT_TRUE(gPuts.empty());
}

// ===========================================================================
// 11. File operations by name
// ===========================================================================

TEST(UgcFileOps, CopyNameToTable) {
    cttest::TempDir dir;
    writeFile(dir.file("src.txt"), "payload");
    struct Case {
        std::string from, to;
        int result;
    };
    // The second row asks for "src.txt.1", which does not exist: the copy falls back to the file
    // without a version number. The third has nothing to fall back on and answers 0.
    const Case cases[] = {{dir.file("src.txt"), dir.file("a.txt"), 1},
                          {dir.file("src.txt.1"), dir.file("b.txt"), 1},
                          {dir.file("none.txt"), dir.file("c.txt"), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(pfa_copy_name_to(cttest::wide(c.from).c_str(), cttest::wide(c.to).c_str()),
                  c.result)
            << c.from;
        if (c.result) {
            EXPECT_EQ(readFile(c.to), "payload");
        }
    }
    EXPECT_EQ(pfa_copy_name_to(nullptr, u"x"), 0);
}

TEST(UgcFileOps, ModelTypeCodeTable) {
    Provider provider;
    cttest::TempDir dir;
    FakeMeta sheet;
    // The subclass is written behind the type's name in the header, which the last check finds as
    // "PART/".
    sheet.subclass = PFA_SUBTYPE_SHEETMETAL;
    writeModel(dir.file("s.prt"), {"x"}, &sheet);
    writeModel(dir.file("p.prt"), {"x"});
    writeFile(dir.file("n.prt"), "not a model\n");
    struct Case {
        std::string name;
        int result;
        int subtype;
    };
    // -2 is the answer for a part without a subclass as well as for a file that cannot be read;
    // the result, 1 or 0, tells the two apart.
    const Case cases[] = {{"s.prt", 1, PFA_SUBTYPE_SHEETMETAL},
                          {"p.prt", 1, -2},
                          {"n.prt", 0, -2},
                          {"missing.prt", 0, -2}};
    for (const Case& c : cases) {
        pfa* file = pfa_new_from_name(dir.file(c.name).c_str());
        // No row expects 99, so the subtype must be set even when the call answers 0.
        int subtype = 99;
        EXPECT_EQ(pfa_get_model_type_code(file, &subtype), c.result) << c.name;
        EXPECT_EQ(subtype, c.subtype) << c.name;
        pfa_dispose(&file);
    }
    int subtype = 0;
    EXPECT_EQ(pfa_get_model_type_code(nullptr, &subtype), 0);
    EXPECT_NE(std::string(readFile(dir.file("s.prt"))).find("PART/"), std::string::npos);
}

}  // namespace
