// What the headers state of the writers and readers, row by row, each row a
// run of the behaviour its sentence names:
//   1. reals at the zero bound: below 1e-30 every form writes 0, and the
//      compact form writes 1e-30 itself 0 too (ugcvalue.h)
//   2. a tag's reals: the handle's exact-doubles setting decides between
//      hexadecimal and decimal lines (ugcvalue.h)
//   3. a long member declared DD_LONG: 4 bytes go and come back (ugcdd.h)
//   4. a length member before a null array is written nowhere
//   5. a single character holding NUL is the empty value
//   6. an empty line or a line with no level among a structure's lines
//      (named or numbered, the part's size given or not) ends its read

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_rowcases.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace statedrulestest {

using ugctest::entryOf;
using ugctest::kCompact;
using ugctest::kCompactTag;
using ugctest::kNamed;
using ugctest::kNamedTag;
using ugctest::kNumbered;
using ugctest::RowCase;
using ugctest::RowOutcome;
using ugctest::structOf;

const int kAllForms[] = {kNamed, kNumbered, kCompact, kNamedTag, kCompactTag};

// The bits of a real as text, so that the sign of a zero counts.
std::string realShown(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The line of the member named name at level 1 in text ("" when none).
std::string lineOf(const std::string& text, const std::string& name) {
    const std::string key = "\n1 " + name + " ";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// In a named form, the member's line as the rows show it
// ("line \"<line>\", "); nothing in the other forms.
std::string namedLineShown(int form, const std::string& line) {
    return form == kNamed || form == kNamedTag ? "line \"" + line + "\", " : "";
}

// The record in written through entry in form and read back into back (a
// pool of the read's own): the member's line in a named form, then the
// read's status ("line \"1 v -1\", status 0").
std::string throughForm(const std::string& dir, int form, dd_entry* entry, void* in, void* back,
                        const char* member) {
    btkMemMgr* pool = alloc_memmgr(0, -1);
    const std::string status = ugctest::writeRead(dir, form, entry, in, entry, back, pool);
    return namedLineShown(form, lineOf(ugctest::writtenFile(dir, form), member)) + status;
}

// ===========================================================================
// 1. Reals at the zero bound
// ===========================================================================

struct RealRec {
    double d;
    int after;
};
dd_entry gRealMembers[] = {entryOf("d", DD_DOUBLE, offsetof(RealRec, d)),
                           entryOf("after", DD_INT, offsetof(RealRec, after))};
dd_entry gRealEntry = structOf("RealRec", sizeof(RealRec), gRealMembers, 2);

// Line forms of a real: decimal or hexadecimal named lines; and compact.
enum RealForm { kDecimalLines, kHexLines, kCompactReal };
const char* const kRealFormNames[] = {"decimal lines", "hexadecimal lines", "compact"};

// The real written in form and read back.
double realThrough(const std::string& dir, RealForm form, double value) {
    RealRec in{value, 5}, out{-7, 0};
    const std::string path = dir + "/real";
    const int mode = form == kCompactReal ? kCompact : kNamed;
    std::string part;
    if (form == kCompactReal) {
        part = ugctest::writeStructPart(path, kCompact, &gRealEntry, &in);
    } else {
        ugc_file* h = ugctest::rawHandleOpen(path, 2);
        h->data_format = kNamed;
        h->hex_doubles = form == kHexLines ? 1 : 0;
        ugc_writestruct(h, 0, &gRealEntry, &in, nullptr);
        ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
        part = ugctest::readFile(path);
    }
    ugc_file* r = ugctest::openStructPart(path, mode, ugctest::putStructPart(path, mode, part));
    r->hex_doubles = form == kHexLines ? 1 : 0;
    const int status = ugc_readstruct(r, 1, &gRealEntry, &out);
    ugctest::rawHandleClose(r);
    return status == 0 && out.after == 5 ? out.d : -7;
}

std::vector<RowCase> zeroBoundCases() {
    struct Row {
        const char* name;
        double value;
        double lines;  // decimal lines
        double hex;    // hexadecimal lines
        double compact;
    };
    const double justAbove = std::nextafter(1e-30, 1.0);
    const double justBelow = std::nextafter(1e-30, 0.0);
    const Row rows[] = {
        // 1e-30 itself: compact writes it 0, hexadecimal lines exactly.
        {"1e-30", 1e-30, 0.0, 1e-30, 0.0},
        {"minus 1e-30", -1e-30, -0.0, -1e-30, 0.0},
        {"just above 1e-30", justAbove, 0.0, justAbove, justAbove},
        {"just below 1e-30", justBelow, 0.0, 0.0, 0.0},
        {"minus just below 1e-30", -justBelow, 0.0, 0.0, 0.0},
    };
    std::vector<RowCase> out;
    for (const Row& row : rows)
        for (RealForm form : {kDecimalLines, kHexLines, kCompactReal}) {
            const double want = form == kDecimalLines ? row.lines
                                : form == kHexLines   ? row.hex
                                                      : row.compact;
            out.push_back(
                {std::string(row.name) + " " + kRealFormNames[form], [=](const std::string& dir) {
                     return RowOutcome{realShown(realThrough(dir, form, row.value)),
                                       realShown(want)};
                 }});
        }
    return out;
}

UGC_ROW_SUITE(StatedZeroBound, ReadsBackAsTheFormWritesIt, zeroBoundCases());

// ===========================================================================
// 2. A tag's reals: the handle decides
// ===========================================================================

// A tag of lines inserted through a handle opened for output with exact
// doubles on or off, or through an edit handle on such a file: the member's
// line and what the file reads back.
std::string tagRealThrough(const std::string& dir, int exact, bool edit, double value) {
    const std::string path = dir + "/exact" + std::to_string(exact) + ".prt";
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, exact, 1);
    if (!h)
        return "no handle";
    RealRec in{value, 5}, out{-7, 0};
    int insert = 0;
    if (edit) {
        if (ugc_close_output(h) != 0)
            return "close failed";
        pfa* file = pfa_new_from_name(path.c_str());
        h = ugc_pfa_open_edit(file, 49, 0);
        pfa_dispose(&file);
        if (!h)
            return "no edit handle";
        insert = ugc_insert_tagstruct(h, u"R", &gRealEntry, &in, 0x0A);
        if (ugc_close_edit(h) != 1)
            return "edit close failed";
    } else {
        insert = ugc_insert_tagstruct(h, u"R", &gRealEntry, &in, 0x0A);
        if (ugc_close_output(h) != 0)
            return "close failed";
    }
    if (insert != 0)
        return "insert " + std::to_string(insert);
    const std::u16string name(path.begin(), path.end());
    int version = 0;
    const int read = ugc_read_tagstruct_from_file(name.c_str(), 49, u"R", &gRealEntry, &out,
                                                  nullptr, 0, &version);
    return "line \"" + lineOf(ugctest::readFile(path), "d") + "\", read " + std::to_string(read) +
           ": " + realShown(out.d);
}

std::vector<RowCase> tagRealCases() {
    const double third = 1.0 / 3;
    struct Row {
        const char* name;
        int exact;
        bool edit;
        double value;
        const char* want;
    };
    const char* const decimalThird = "line \"1 d 0.333333333333333\", read 0: 0.33333333333333298";
    const char* const exactThird = "line \"1 d 3FD5R\", read 0: 0.33333333333333331";
    const Row rows[] = {
        {"a third, exact doubles off", 0, false, third, decimalThird},
        {"a third, exact doubles on", 1, false, third, exactThird},
        {"a third, edit of a file without exact doubles", 0, true, third, decimalThird},
        {"a third, edit of a file with exact doubles", 1, true, third, exactThird},
        {"1e-30, exact doubles off", 0, false, 1e-30, "line \"1 d 0.\", read 0: 0"},
        {"1e-30, exact doubles on", 1, false, 1e-30,
         "line \"1 d 39B4484BFEEBC2A\", read 0: 1.0000000000000001e-30"},
    };
    std::vector<RowCase> out;
    for (const Row& row : rows)
        out.push_back(
            {row.name, [=](const std::string& dir) {
                 return RowOutcome{tagRealThrough(dir, row.exact, row.edit, row.value), row.want};
             }});
    return out;
}

UGC_ROW_SUITE(StatedTagReals, TheHandleDecidesTheLines, tagRealCases());

// ===========================================================================
// 3. A long member declared DD_LONG
// ===========================================================================

struct LongRec {
    long v;
    int after;
};
dd_entry gLongMembers[] = {entryOf("v", DD_LONG, offsetof(LongRec, v)),
                           entryOf("after", DD_INT, offsetof(LongRec, after))};
dd_entry gLongEntry = structOf("LongRec", sizeof(LongRec), gLongMembers, 2);

// The member's first 4 bytes are written, as a signed int in lines, and
// read back into the record's first 4 bytes; the other 4 keep what the
// record held.
std::vector<RowCase> longCases() {
    struct Row {
        const char* name;
        long value;
        long before;  // what the read's record holds
        const char* line;
        const char* want;
    };
    const Row rows[] = {
        {"the largest long into a zeroed record", LONG_MAX, 0, "1 v -1", "status 0: 4294967295, 9"},
        {"the largest long into a record of -1", LONG_MAX, -1, "1 v -1", "status 0: -1, 9"},
        {"-2 into a zeroed record", -2, 0, "1 v -2", "status 0: 4294967294, 9"},
    };
    std::vector<RowCase> out;
    for (const Row& row : rows)
        for (int form : kAllForms)
            out.push_back({std::string(row.name) + " " + ugctest::rowFormName(form),
                           [=](const std::string& dir) {
                               LongRec in{row.value, 9};
                               LongRec back{row.before, 0};
                               const std::string got =
                                   throughForm(dir, form, &gLongEntry, &in, &back, "v");
                               return RowOutcome{got + ": " + std::to_string(back.v) + ", " +
                                                     std::to_string(back.after),
                                                 namedLineShown(form, row.line) + row.want};
                           }});
    return out;
}

UGC_ROW_SUITE(StatedLong, FourBytesGoAndComeBack, longCases());

// ===========================================================================
// 4. A length member before a null array
// ===========================================================================

// A counted array whose storage is null is left out, and so is its length
// member directly before it (which then reads 0, having no default), unlike
// one before an array the write leaves out for another reason.

struct NullRec {
    int before;
    int n;
    void* arr;
    int after;
};
struct Elem {
    int v;
};
dd_entry gElemMembers[] = {entryOf("v", DD_INT, offsetof(Elem, v))};

struct NullKind {
    const char* name;
    uint32_t flags;
};
const NullKind kNullKinds[] = {{"ints", DD_INT | DD_COUNTED},
                               {"pointer texts", DD_STRING | DD_POINTER | DD_COUNTED},
                               {"structures", DD_STRUCT | DD_COUNTED}};

// The record's table, its length member before the array.
struct NullTable {
    explicit NullTable(uint32_t flags) {
        members[0] = entryOf("before", DD_INT, offsetof(NullRec, before));
        members[1] = entryOf("n", DD_INT, offsetof(NullRec, n));
        members[2] = entryOf("arr", flags, offsetof(NullRec, arr));
        members[2].length_field = "n";
        if ((flags & DD_TYPE_MASK) == DD_STRUCT) {
            members[2].members = gElemMembers;
            members[2].member_count = 1;
            members[2].size = sizeof(Elem);
        }
        members[3] = entryOf("after", DD_INT, offsetof(NullRec, after));
        entry = structOf("NullRec", sizeof(NullRec), members, 4);
    }
    dd_entry members[4];
    dd_entry entry;
};

// Whether the file (of the form) names the member: a named line, a
// numbered field-name line, a compact field declaration.
bool names(const std::string& file, int form, const std::string& member) {
    if (form == kNamed || form == kNamedTag)
        return file.find("\n1 " + member + " ") != std::string::npos;
    if (form == kNumbered)
        return file.find("\n@" + member + " ") != std::string::npos;
    const std::string key = member + std::string(1, '\0');
    for (size_t at = file.find(key); at != std::string::npos; at = file.find(key, at + 1))
        if (at >= 2 && static_cast<unsigned char>(file[at - 2]) == UGC22C_DECLARATOR)
            return true;
    return false;
}

std::vector<RowCase> nullArrayCases() {
    std::vector<RowCase> out;
    for (const NullKind& kind : kNullKinds)
        for (int form : kAllForms)
            out.push_back(
                {std::string("null counted ") + kind.name + " " + ugctest::rowFormName(form),
                 [=](const std::string& dir) {
                     NullTable table(kind.flags);
                     NullRec in{11, 3, nullptr, 22};
                     NullRec back{};
                     btkMemMgr* pool = alloc_memmgr(0, -1);
                     std::string got = ugctest::writeRead(dir, form, &table.entry, &in,
                                                          &table.entry, &back, pool);
                     const std::string file = ugctest::writtenFile(dir, form);
                     got += ", written:";
                     for (const char* member : {"before", "n", "arr", "after"})
                         if (names(file, form, member))
                             got += std::string(" ") + member;
                     got += "; read n " + std::to_string(back.n) +
                            (back.arr ? ", arr" : ", arr null") + ", after " +
                            std::to_string(back.after);
                     return RowOutcome{got,
                                       "status 0, written: before after; read n 0, arr "
                                       "null, after 22"};
                 }});
    return out;
}

UGC_ROW_SUITE(StatedNullArray, ItsLengthMemberIsWrittenNowhere, nullArrayCases());

// ===========================================================================
// 5. A single character holding NUL
// ===========================================================================

struct CharRec {
    char c;
    int after;
};
dd_entry gCharMembers[] = {entryOf("c", DD_CHAR, offsetof(CharRec, c)),
                           entryOf("after", DD_INT, offsetof(CharRec, after))};
dd_entry gCharEntry = structOf("CharRec", sizeof(CharRec), gCharMembers, 2);

// Written as the empty value ("1 c " in named lines) and read back NUL into
// a record holding another character.
std::vector<RowCase> nulCharCases() {
    std::vector<RowCase> out;
    for (int form : kAllForms)
        out.push_back(
            {"NUL " + ugctest::rowFormName(form), [=](const std::string& dir) {
                 CharRec in{'\0', 9}, back{'Z', 0};
                 const std::string got = throughForm(dir, form, &gCharEntry, &in, &back, "c");
                 return RowOutcome{got + ", read " + std::to_string(static_cast<int>(back.c)) +
                                       ", " + std::to_string(back.after),
                                   namedLineShown(form, "1 c ") + "status 0, read 0, 9"};
             }});
    return out;
}

UGC_ROW_SUITE(StatedNulChar, IsTheEmptyValue, nulCharCases());

// ===========================================================================
// 6. Lines that end a structure's read
// ===========================================================================

// Parts as a hand edit leaves them, read into a record holding -1: an empty
// line ends the read at 0, the members after it unread; a line with no
// level ends it with 99 and loses the member given on the line before it.

struct ThreeRec {
    int a, b, c;
};
dd_entry gThreeMembers[] = {entryOf("a", DD_INT, offsetof(ThreeRec, a)),
                            entryOf("b", DD_INT, offsetof(ThreeRec, b)),
                            entryOf("c", DD_INT, offsetof(ThreeRec, c))};
dd_entry gThreeEntry = structOf("ThreeRec", sizeof(ThreeRec), gThreeMembers, 3);

std::vector<RowCase> endingLineCases() {
    struct Row {
        const char* name;
        int mode;
        bool knownPart;  // the part's size given, as a tag's is
        const char* part;
        const char* want;
    };
    const char* const numberedHead = "@ThreeRec 1 0\n0 1 \n";
    const Row rows[] = {
        {"as written", kNamed, false, "0 ThreeRec \n1 a 1\n1 b 2\n1 c 3\n", "status 0: 1 2 3"},
        {"an empty line after a", kNamed, false, "0 ThreeRec \n1 a 1\n\n1 b 2\n1 c 3\n",
         "status 0: 1 -1 -1"},
        {"an empty line after b", kNamed, false, "0 ThreeRec \n1 a 1\n1 b 2\n\n1 c 3\n",
         "status 0: 1 2 -1"},
        {"an empty line first", kNamed, false, "0 ThreeRec \n\n1 a 1\n1 b 2\n1 c 3\n",
         "status 0: -1 -1 -1"},
        {"an empty line after a, the part's size given", kNamed, true,
         "0 ThreeRec \n1 a 1\n\n1 b 2\n1 c 3\n", "status 0: 1 -1 -1"},
        {"an empty line after a, numbered", kNumbered, false,
         "@a 2 1\n1 2 1\n\n@b 3 1\n1 3 2\n@c 4 1\n1 4 3\n", "status 0: 1 -1 -1"},
        {"a word after a", kNamed, false, "0 ThreeRec \n1 a 1\nx\n1 b 2\n1 c 3\n",
         "status 99: -1 -1 -1"},
        {"a word after b", kNamed, false, "0 ThreeRec \n1 a 1\n1 b 2\nx\n1 c 3\n",
         "status 99: 1 -1 -1"},
        {"a word after c", kNamed, false, "0 ThreeRec \n1 a 1\n1 b 2\n1 c 3\nx\n",
         "status 99: 1 2 -1"},
        {"b given without its level", kNamed, false, "0 ThreeRec \n1 a 1\nb 2\n1 c 3\n",
         "status 99: -1 -1 -1"},
        {"blanks alone after a", kNamed, false, "0 ThreeRec \n1 a 1\n   \n1 b 2\n1 c 3\n",
         "status 99: -1 -1 -1"},
        {"a word after b, the part's size given", kNamed, true,
         "0 ThreeRec \n1 a 1\n1 b 2\nx\n1 c 3\n", "status 99: 1 -1 -1"},
        {"a word after b, numbered", kNumbered, false,
         "@a 2 1\n1 2 1\n@b 3 1\n1 3 2\nx\n@c 4 1\n1 4 3\n", "status 99: 1 -1 -1"},
    };
    std::vector<RowCase> out;
    for (const Row& row : rows) {
        const std::string part =
            (row.mode == kNumbered ? std::string(numberedHead) : std::string()) + row.part;
        out.push_back({row.name, [=](const std::string& dir) {
                           ThreeRec back{-1, -1, -1};
                           ugctest::PartRead how;
                           how.knownPart = row.knownPart;
                           const int status = ugctest::readStructPart(dir + "/r", row.mode, part,
                                                                      &gThreeEntry, &back, how);
                           return RowOutcome{
                               "status " + std::to_string(status) + ": " + std::to_string(back.a) +
                                   " " + std::to_string(back.b) + " " + std::to_string(back.c),
                               row.want};
                       }});
    }
    return out;
}

UGC_ROW_SUITE(StatedEndingLines, EndTheStructuresRead, endingLineCases());

}  // namespace statedrulestest
