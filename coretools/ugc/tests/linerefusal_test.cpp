// What no line carries, refused by the line forms: a structure holding such
// a value is refused by the writer of named and numbered lines, in a plain
// line file (ugc_writestruct answers UGC_WRITE_REFUSED, the handle counts
// it, nothing of the structure is written; ugc_close_output answers 92), as
// a whole file (ugc_write_struct_to_file answers 92 and makes no file) and
// in a tag (92, the file as it was); everything else reads
// back as written, up to a line of exactly 1,023 bytes with its LF. The
// compact form carries everything. Rows of single characters read a
// numbered "$" row from its start and carry a NUL.
//
// The predicate these tables expect is stated here on its own, not taken
// from the library: a text holding a line feed or ending in a carriage
// return; an element of an array of fixed-length texts holding ",", a "*"
// past its first character when that is not "*", or more than 259 bytes;
// a text whose line passes 1,023 bytes with its LF; a character holding a
// line feed, a carriage return ending its line, or "," in an array.
//
// Divisions, in order:
//   1. Texts, records and dictionaries
//   2. Writing and reading
//   3. Texts of every kind
//   4. Lines at the boundary
//   5. Rows of characters
//   6. The compact form
//   7. What the check walks

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "linecheck.h"
#include "ugc_rawhandle.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace linerefusaltest {

// ===========================================================================
// 1. Texts, records and dictionaries
// ===========================================================================

enum Width { kNarrow, kWide };
// Where the text under test lives: a member held in the record or pointed
// to, element 1 of a fixed array of pointer texts or of an xarray of them,
// element 1 of a fixed or counted array of fixed-length texts, or a pointer
// text three structures down (an element of an array of structures, a
// pointed structure, its member).
enum Kind { kHeld, kPointer, kPointerArray, kPointerXarray, kFixedTexts, kCountedTexts, kNested };
enum Form { kNamed, kNumbered };
enum Writer { kPlain, kFile, kTag };

const char* const kWidthNames[] = {"narrow", "wide"};
const char* const kKindNames[] = {"held",           "pointer",          "fixed pointer array",
                                  "pointer xarray", "fixed text array", "counted text array",
                                  "nested pointer"};
const char* const kFormNames[] = {"named lines", "numbered lines"};
const char* const kWriterNames[] = {"plain part", "ugc_write_struct_to_file", "tag"};
const Kind kKinds[] = {kHeld,       kPointer,      kPointerArray, kPointerXarray,
                       kFixedTexts, kCountedTexts, kNested};

constexpr int kHeldUnits = 1100;  // a held text's room: past any line
constexpr int kItemUnits = 300;   // a fixed-length text array's texts
constexpr int kMaxPads = 12;
constexpr int kAfter = 9;

struct Inner {
    void* label;
    int tail;
};
struct Mid {
    Inner* inner;
};
struct Record {
    int n;
    int pads[kMaxPads];
    alignas(8) unsigned char member[2 * kHeldUnits];
    int after;
};

// A text as UTF-8; nullopt for a null.
using Text = std::optional<std::string>;

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            i += 1;
        } else if (c < 0xE0) {
            out += static_cast<char16_t>((c & 0x1F) << 6 | (s[i + 1] & 0x3F));
            i += 2;
        } else {
            out += static_cast<char16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 |
                                         (s[i + 2] & 0x3F));
            i += 3;
        }
    }
    return out;
}

std::string utf8(const char16_t* w, size_t limit = static_cast<size_t>(-1)) {
    std::string out;
    for (size_t i = 0; i < limit && w[i]; ++i) {
        const unsigned u = w[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Control bytes shown as \n, \r or \xNN; long texts by their length.
std::string shown(const Text& t) {
    if (!t)
        return "null";
    if (t->size() > 40)
        return "<" + std::to_string(t->size()) + " bytes>";
    std::string out = "\"";
    for (const char c : *t) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

using ugctest::arrayOf;
using ugctest::entryOf;
using ugctest::structOf;

const char* const kPadNames[kMaxPads] = {"p0", "p1", "p2", "p3", "p4",  "p5",
                                         "p6", "p7", "p8", "p9", "p10", "p11"};

// The record's dictionary: "n", `pads` ints, the text's member (named
// `name`; for kNested the label three structures down) and "after".
struct Table {
    Table(Width width, Kind kind, const char* name = "text", int pads = 0)
        : width(width), kind(kind), pads(pads) {
        const uint32_t type = width == kWide ? DD_WSTRING : DD_STRING;
        int count = 0;
        members[count++] = entryOf("n", DD_INT, offsetof(Record, n));
        for (int i = 0; i < pads; ++i)
            members[count++] =
                entryOf(kPadNames[i], DD_INT, offsetof(Record, pads) + sizeof(int) * i);
        const size_t at = offsetof(Record, member);
        dd_entry& m = members[count++];
        switch (kind) {
            case kHeld:
                m = arrayOf(name, type, at, kHeldUnits);
                break;
            case kPointer:
                m = entryOf(name, type | DD_POINTER, at);
                break;
            case kPointerArray:
                m = arrayOf(name, type | DD_POINTER | DD_FIXED, at, 2);
                break;
            case kPointerXarray:
                m = arrayOf(name, type | DD_POINTER | DD_XARRAY, at, 4);
                break;
            case kFixedTexts:
                m = arrayOf(name, type | DD_FIXED, at, 2, kItemUnits);
                break;
            case kCountedTexts:
                m = arrayOf(name, type | DD_COUNTED, at, 4, kItemUnits);
                m.length_field = "n";
                break;
            case kNested:
                inner[0] = entryOf(name, type | DD_POINTER, offsetof(Inner, label));
                inner[1] = entryOf("tail", DD_INT, offsetof(Inner, tail));
                mid[0] = entryOf("inner", DD_STRUCT | DD_POINTER, offsetof(Mid, inner));
                mid[0].members = inner;
                mid[0].member_count = 2;
                mid[0].size = sizeof(Inner);
                m = arrayOf("mids", DD_STRUCT | DD_FIXED, at, 2);
                m.members = mid;
                m.member_count = 1;
                m.size = sizeof(Mid);
                break;
        }
        members[count++] = entryOf("after", DD_INT, offsetof(Record, after));
        entry = structOf("Rec", sizeof(Record), members, count);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    Width width;
    Kind kind;
    int pads;
    dd_entry inner[2] = {};
    dd_entry mid[1] = {};
    dd_entry members[kMaxPads + 3] = {};
    dd_entry entry = {};
};

void* loadPointer(const void* place) {
    void* p;
    std::memcpy(&p, place, sizeof p);
    return p;
}
void storePointer(void* place, const void* p) { std::memcpy(place, &p, sizeof p); }

// A block of the pool holding the text, or null.
void* block(btkMemMgr* pool, Width width, const Text& t) {
    if (!t)
        return nullptr;
    if (width == kNarrow) {
        auto* p = static_cast<char*>(memmgr_getmem(pool, t->size() + 1));
        std::memcpy(p, t->c_str(), t->size() + 1);
        return p;
    }
    const std::u16string w = utf16(*t);
    auto* p = static_cast<char16_t*>(memmgr_getmem(pool, 2 * (w.size() + 1)));
    std::memcpy(p, w.c_str(), 2 * (w.size() + 1));
    return p;
}

// A text held in `units` units at place (cut to fit, as a host's copy).
void hold(void* place, Width width, const std::string& t, int units) {
    if (width == kNarrow) {
        const size_t n = std::min(t.size(), static_cast<size_t>(units - 1));
        std::memcpy(place, t.data(), n);
        static_cast<char*>(place)[n] = '\0';
        return;
    }
    std::u16string w = utf16(t);
    w.resize(std::min(w.size(), static_cast<size_t>(units - 1)));
    std::memcpy(place, w.c_str(), 2 * (w.size() + 1));
}

// The record holding `value` (element 1 of arrays, "x" before it); blocks
// from the pool.
void fill(Record& r, const Table& t, const Text& value, btkMemMgr* pool) {
    std::memset(&r, 0, sizeof r);
    r.after = kAfter;
    const Text x = std::string("x");
    switch (t.kind) {
        case kHeld:
            hold(r.member, t.width, value.value_or(""), kHeldUnits);
            break;
        case kPointer:
            storePointer(r.member, block(pool, t.width, value));
            break;
        case kPointerArray:
            storePointer(r.member, block(pool, t.width, x));
            storePointer(r.member + sizeof(void*), block(pool, t.width, value));
            break;
        case kPointerXarray: {
            void* xar = memmgr_xar_alloc(pool, 2, sizeof(void*), 4);
            storePointer(r.member, xar);
            storePointer(xar, block(pool, t.width, x));
            storePointer(static_cast<char*>(xar) + sizeof(void*), block(pool, t.width, value));
            break;
        }
        case kFixedTexts:
        case kCountedTexts: {
            const size_t each = kItemUnits * (t.width == kWide ? 2 : 1);
            auto* base = r.member;
            if (t.kind == kCountedTexts) {
                base = static_cast<unsigned char*>(memmgr_getmem(pool, 2 * each));
                std::memset(base, 0, 2 * each);
                storePointer(r.member, base);
                r.n = 2;
            }
            hold(base, t.width, "x", kItemUnits);
            hold(base + each, t.width, value.value_or(""), kItemUnits);
            break;
        }
        case kNested: {
            for (int i = 0; i < 2; ++i) {
                auto* inner = static_cast<Inner*>(memmgr_getmem(pool, sizeof(Inner)));
                inner->label = block(pool, t.width, i == 0 ? x : value);
                inner->tail = 5;
                storePointer(r.member + sizeof(Mid) * i, inner);
            }
            break;
        }
    }
}

Text pointedText(Width width, const void* p) {
    if (!p)
        return std::nullopt;
    if (width == kNarrow)
        return std::string(static_cast<const char*>(p));
    return utf8(static_cast<const char16_t*>(p));
}

Text heldText(Width width, const void* at, int units) {
    if (width == kNarrow)
        return std::string(static_cast<const char*>(at),
                           strnlen(static_cast<const char*>(at), units));
    return utf8(static_cast<const char16_t*>(at), units);
}

// The text under test as the record holds it ("<no element>" when its
// array has none).
Text valueOf(const Record& r, const Table& t) {
    const size_t each = kItemUnits * (t.width == kWide ? 2 : 1);
    switch (t.kind) {
        case kHeld:
            return heldText(t.width, r.member, kHeldUnits);
        case kPointer:
            return pointedText(t.width, loadPointer(r.member));
        case kPointerArray:
            return pointedText(t.width, loadPointer(r.member + sizeof(void*)));
        case kPointerXarray: {
            void* xar = loadPointer(r.member);
            if (xar_count(xar) < 2)
                return std::string("<no element>");
            return pointedText(t.width, loadPointer(static_cast<char*>(xar) + sizeof(void*)));
        }
        case kFixedTexts:
            return heldText(t.width, r.member + each, kItemUnits);
        case kCountedTexts: {
            const auto* base = static_cast<const unsigned char*>(loadPointer(r.member));
            if (!base || r.n < 2)
                return std::string("<no element>");
            return heldText(t.width, base + each, kItemUnits);
        }
        case kNested: {
            const auto* inner = static_cast<const Inner*>(loadPointer(r.member + sizeof(Mid)));
            return inner ? pointedText(t.width, inner->label) : std::string("<no element>");
        }
    }
    return std::nullopt;
}

using ugctest::freeAll;

// ===========================================================================
// 2. Writing and reading
// ===========================================================================

// What a write came to: refused (92, the file as the writer leaves it
// then), or the value read back and the member after it.
struct Outcome {
    int status = 0;
    std::string file;        // the written file's bytes
    std::string fileBefore;  // a tag's file before its write
    int refusedCount = -1;   // the plain handle's lines_refused
    bool fileMade = true;    // a whole file's version was made
    std::string read;        // "read <status>, <value>, after <n>"
};

class UgcLineRefusal : public ::testing::Test {
protected:
    std::string path(const char* name) { return mDir.file(name); }

    // Reads the lines of a structure written at level 0 (its first line
    // skipped) into record; "read <status>, <value>, after <n>".
    std::string readLines(const std::string& file, Form form, const Table& t, Record& back,
                          btkMemMgr* pool) {
        ugctest::PartRead how;
        how.pool = pool;
        const int status = ugctest::readStructPart(path("read.txt"), form, file,
                                                   const_cast<dd_entry*>(&t.entry), &back, how);
        return "read " + std::to_string(status) + ", " + shown(valueOf(back, t)) + ", after " +
               std::to_string(back.after);
    }

    // Writes the record holding value with writer in form, then reads it
    // back: what came of it.
    std::string roundTrip(Writer writer, Form form, const Table& t, const Text& value,
                          Outcome* out = nullptr) {
        btkMemMgr* source = alloc_memmgr(0, -1);
        Record written;
        fill(written, t, value, source);
        Outcome o = write(writer, form, t, written);
        freeAll(source);
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Record back{};
        if (o.status == 0 || writer == kPlain)
            o.read = read(writer, form, t, o, back, pool);
        freeAll(pool);
        if (out)
            *out = o;
        return describe(writer, o);
    }

    Outcome write(Writer writer, Form form, const Table& t, Record& r) {
        Outcome o;
        dd_entry* entry = const_cast<dd_entry*>(&t.entry);
        switch (writer) {
            case kPlain: {
                const std::string p = path("plain.txt");
                ugc_file* h = ugctest::rawHandleOpen(p, 2);
                h->data_format = form;
                h->version = 1420;
                o.status = ugc_writestruct(h, 0, entry, &r, nullptr);
                o.refusedCount = h->lines_refused;
                ugc_flush(h, 1);
                ugctest::rawHandleClose(h);
                o.file = ugctest::readFile(p);
                if (o.status >= 0)
                    o.status = 0;  // a byte count
                break;
            }
            case kFile: {
                const std::string p = path("whole.txt");
                std::remove((p + ".1").c_str());
                o.status = ugc_write_struct_to_file(
                    p.c_str(), entry, &r,
                    form == kNumbered ? +[](ugc_file* h) { h->data_format = 1; } : nullptr);
                o.fileMade = std::filesystem::exists(p + ".1");
                o.file = ugctest::readFile(p + ".1");
                break;
            }
            case kTag: {
                const std::string p = path("model.prt");
                ugctest::newTagModel(p);
                o.fileBefore = ugctest::readFile(p);
                {
                    ugctest::TagModel m(p, 7);
                    EXPECT_TRUE(m.open);
                    m.h->data_format = form;
                    o.status = ugc_insert_tagstruct(m.h, u"T", entry, &r, 0x0A);
                    EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
                }
                o.file = ugctest::readFile(p);
                break;
            }
        }
        return o;
    }

    std::string read(Writer writer, Form form, const Table& t, const Outcome& o, Record& back,
                     btkMemMgr* pool) {
        dd_entry* entry = const_cast<dd_entry*>(&t.entry);
        if (writer == kTag) {
            ugctest::TagModel m(path("model.prt"), 1);
            m.h->data_format = form;
            m.h->max_id = 0;
            m.h->pool = pool;
            const int status = ugc_read_tagstruct(m.h, &back, u"T", entry);
            return "read " + std::to_string(status) + ", " + shown(valueOf(back, t)) + ", after " +
                   std::to_string(back.after);
        }
        std::string part = o.file;
        const std::string end = "#END_OF_UGC\n";
        if (part.size() >= end.size() &&
            part.compare(part.size() - end.size(), end.size(), end) == 0)
            part.resize(part.size() - end.size());
        if (part.empty())
            return "";
        return readLines(part, form, t, back, pool);
    }

    // The outcome as the tables expect it.
    static std::string describe(Writer writer, const Outcome& o) {
        if (o.status == 0)
            return o.read;
        std::string out = "write " + std::to_string(o.status);
        switch (writer) {
            case kPlain:
                out += ", lines_refused " + std::to_string(o.refusedCount) +
                       (o.file.empty() ? ", nothing written" : ", written: " + o.file);
                break;
            case kFile:
                out += !o.fileMade ? ", no file made" : ", file: " + o.file;
                break;
            case kTag:
                out += o.file == o.fileBefore ? ", the file as it was" : ", the file changed";
                break;
        }
        return out;
    }

    static std::string refused(Writer writer) {
        switch (writer) {
            case kPlain:
                return "write " + std::to_string(UGC_WRITE_REFUSED) +
                       ", lines_refused 1, nothing written";
            case kFile:
                return "write 92, no file made";
            case kTag:
                return "write 92, the file as it was";
        }
        return "";
    }
    static std::string readsBack(const Text& value) {
        return "read 0, " + shown(value) + ", after " + std::to_string(kAfter);
    }

    cttest::TempDir mDir;
};

// ---- the predicate, as these tests state it

int digits(long long v) { return static_cast<int>(std::to_string(v).size()); }

bool isItem(Kind kind) { return kind == kFixedTexts || kind == kCountedTexts; }

// The level of the text's line when the record is written at level 0.
int levelOf(Kind kind) {
    switch (kind) {
        case kHeld:
        case kPointer:
            return 1;
        case kNested:
            return 4;
        default:
            return 2;
    }
}

// The field number of the text's line in numbered lines: the record's own
// line 1, then each field at its first line ("n" left out where it is the
// length member of the array right after it).
int numberOf(const Table& t) {
    const bool lengthLeftOut = t.kind == kCountedTexts && t.pads == 0;
    const int member = 2 + (lengthLeftOut ? 0 : 1) + t.pads;
    return t.kind == kNested ? member + 2 : member;  // "mids", "inner", the label
}

// A text stored in the record as the table's member holds it: bytes in the
// file (UTF-8; a held narrow empty text is "NULL").
std::string storedBytes(const Table& t, const std::string& value) {
    std::string v = value;
    if (t.kind == kHeld || isItem(t.kind)) {
        const int units = t.kind == kHeld ? kHeldUnits : kItemUnits;
        if (t.width == kNarrow)
            v.resize(std::min(v.size(), static_cast<size_t>(units - 1)));
        else
            v = utf8(utf16(v).substr(0, units - 1).c_str());
        if (v.empty() && t.width == kNarrow)
            v = "NULL";
    }
    return v;
}

// Whether a line of the form carries the text, by the rules above.
bool carried(const Table& t, Form form, const char* name, const std::string& value) {
    const std::string v = storedBytes(t, value);
    if (v.find('\n') != std::string::npos || (!v.empty() && v.back() == '\r'))
        return false;
    if (isItem(t.kind)) {
        const size_t star = v.find('*');
        if (v.find(',') != std::string::npos ||
            (star != std::string::npos && star > 0 && v[0] != '*') || v.size() > 259)
            return false;
    }
    const int head = form == kNamed ? static_cast<int>(std::strlen(name)) : digits(numberOf(t));
    return digits(levelOf(t.kind)) + 1 + head + 1 + static_cast<long long>(v.size()) + 1 <= 1023;
}

// ===========================================================================
// 3. Texts of every kind
// ===========================================================================

// Every kind of text in both widths, in named and numbered lines, through a
// plain part, a whole file and a tag: a text no line carries is refused
// (92, nothing of the structure written, a tag's file as it was), anything
// else reads back with the member after it.
TEST_F(UgcLineRefusal, TextsNoLineCarriesAreRefusedInEveryLineForm) {
    const std::vector<Text> values = {
        std::string("plain"),
        std::string("a\nb"),
        std::string("ab\n"),
        std::string("a\rb"),
        std::string("ab\r"),
        std::string("\r"),
        std::string("x,y"),
        std::string("3*a"),
        std::string("a*b"),
        std::string("*3*"),
        std::string(" a b "),
        std::string(5000, 'l'),
        std::string("\xE4\xB8\xAD,\xE4\xB8\xAD\n"),
    };
    for (const Width width : {kNarrow, kWide})
        for (const Kind kind : kKinds)
            for (const Form form : {kNamed, kNumbered})
                for (const Writer writer : {kPlain, kFile, kTag})
                    for (const Text& value : values) {
                        if (width == kNarrow && value->find('\xE4') != std::string::npos)
                            continue;  // narrow texts here are ASCII
                        const Table t(width, kind);
                        SCOPED_TRACE(std::string(kWidthNames[width]) + " " + kKindNames[kind] +
                                     ", " + kFormNames[form] + ", " + kWriterNames[writer] +
                                     ", text " + shown(value));
                        const Text stored = storedBytes(t, *value);
                        EXPECT_EQ(
                            roundTrip(writer, form, t, value),
                            carried(t, form, "text", *value) ? readsBack(stored) : refused(writer));
                    }
}

// ===========================================================================
// 4. Lines at the boundary
// ===========================================================================

// A text of `bytes` bytes in UTF-8: three-byte units (wide), then ASCII.
std::string textOf(Width width, long long bytes) {
    std::string t;
    while (width == kWide && static_cast<long long>(t.size()) + 3 <= bytes)
        t += "\xE4\xB8\xAD";
    t.append(static_cast<size_t>(bytes - static_cast<long long>(t.size())), 'a');
    return t;
}

// The line that holds text in the file, with its LF; "" when none.
std::string lineHolding(const std::string& file, const std::string& text) {
    const size_t at = file.find(text + "\n");
    if (at == std::string::npos)
        return "";
    const size_t begin = file.rfind('\n', at);
    return file.substr(begin == std::string::npos ? 0 : begin + 1,
                       at + text.size() + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

// A text whose line is exactly 1,023 bytes with its LF is written and reads
// back, one byte more is refused: names of 1, 4 and 30 characters, field
// numbers of one and two digits, levels 1, 2 and 4, narrow texts and wide
// ones of three-byte units, held texts with a large buffer. An element of
// an array of fixed-length texts, an item of a row, takes 259 bytes and not
// one more.
TEST_F(UgcLineRefusal, ALineOfExactly1023BytesIsWrittenAndOneMoreRefused) {
    struct Name {
        const char* name;
        int pads;
    };
    const Name names[] = {{"t", 0}, {"text", 8}, {"a_member_name_of_30_characters", 3}};
    for (const Width width : {kNarrow, kWide})
        for (const Kind kind : kKinds)
            for (const Name& name : names)
                for (const Form form : {kNamed, kNumbered})
                    for (const Writer writer : {kPlain, kTag}) {
                        const Table t(width, kind, name.name, name.pads);
                        const int head = form == kNamed ? static_cast<int>(std::strlen(name.name))
                                                        : digits(numberOf(t));
                        long long most = 1023 - (digits(levelOf(kind)) + 1 + head + 1 + 1);
                        if (isItem(kind))
                            most = 259;
                        SCOPED_TRACE(std::string(kWidthNames[width]) + " " + kKindNames[kind] +
                                     " \"" + name.name + "\", " + kFormNames[form] + ", " +
                                     kWriterNames[writer] + ", " + std::to_string(most) + " bytes");
                        const std::string fits = textOf(width, most);
                        Outcome o;
                        EXPECT_EQ(roundTrip(writer, form, t, fits, &o), readsBack(fits));
                        if (!isItem(kind)) {
                            EXPECT_EQ(lineHolding(o.file, fits).size(), 1023u)
                                << "the line holding the text";
                        }
                        EXPECT_EQ(roundTrip(writer, form, t, textOf(width, most + 1)),
                                  refused(writer));
                    }
}

// ===========================================================================
// 5. Rows of characters
// ===========================================================================

struct Chars {
    char one;
    char fixed[5];
    int n;
    char counted[8];
    char grid[2][3];
    int after;
};

struct CharTable {
    CharTable() {
        members[0] = entryOf("one", DD_CHAR, offsetof(Chars, one));
        members[1] = arrayOf("fixed", DD_CHAR | DD_FIXED, offsetof(Chars, fixed), 5);
        members[2] = entryOf("n", DD_INT, offsetof(Chars, n));
        members[3] = arrayOf("counted", DD_CHAR | DD_INLINE_COUNTED, offsetof(Chars, counted), 8);
        members[3].length_field = "n";
        members[4] = arrayOf("grid", DD_CHAR | DD_FIXED, offsetof(Chars, grid), 2, 3);
        members[5] = entryOf("after", DD_INT, offsetof(Chars, after));
        entry = structOf("Chars", sizeof(Chars), members, 6);
    }
    dd_entry members[6] = {};
    dd_entry entry = {};
};

// The characters a record holds: one, fixed, counted (n of them), grid.
std::string charsOf(const Chars& c) {
    const int n = c.n < 0 ? 0 : c.n > 8 ? 8 : c.n;
    return std::string(1, c.one) + "|" + std::string(c.fixed, 5) + "|" + std::string(c.counted, n) +
           "|" + std::string(&c.grid[0][0], 6) + "|" + std::to_string(c.after);
}

// Whether the rows carry the characters: no line feed; no "," in an array;
// no carriage return ending a line (the member's, a row's last).
bool charsCarried(const Chars& c) {
    auto rowCarries = [](const char* row, int length, int rowLength, bool array) {
        for (int i = 0; i < length; ++i) {
            if (row[i] == '\n' || (array && row[i] == ',') ||
                (row[i] == '\r' && i % rowLength == rowLength - 1))
                return false;
        }
        return true;
    };
    return rowCarries(&c.one, 1, 1, false) && rowCarries(c.fixed, 5, 5, true) &&
           rowCarries(c.counted, c.n, c.n, true) && rowCarries(&c.grid[0][0], 6, 3, true);
}

struct CharRow {
    const char* name;
    int member;  // 0 one, 1 fixed, 2 counted, 3 grid
    std::string chars;
};

// Rows of single characters, every byte as itself: a row reads back as
// written, into a record whose characters held something else, or is
// refused when no row carries it ("," and the line feed anywhere, a
// carriage return ending its line). A numbered row opening with "$" is read
// from its start; a NUL is an empty value ("1*" in a row).
TEST_F(UgcLineRefusal, RowsOfCharactersReadBackOrAreRefused) {
    const std::string nul(1, '\0');
    const std::vector<CharRow> rows = {
        {"a,b,c", 1, "a,b,c"},
        {"a b c", 1, "a b c"},
        {"four quotes and a blank", 1, "\"\"\"\" "},
        {"a blank first", 1, " abcd"},
        {"a blank last", 1, "abcd "},
        {"a line feed", 1, "ab\ncd"},
        {"a carriage return inside", 1, "ab\rcd"},
        {"a carriage return last", 1, "abcd\r"},
        {"NULs first and last", 1, nul + "bcd" + nul},
        {"a run of NULs last", 1, "abc" + nul + nul},
        {"a star after a digit", 1, "3*abc"},
        {"counted, a comma", 2, "ab,"},
        {"counted, a NUL last", 2, "ab" + nul},
        {"counted, a carriage return last", 2, "ab\r"},
        {"counted, one blank", 2, " "},
        {"grid, a NUL ending the first row", 3, "ab" + nul + "def"},
        {"grid, a carriage return ending the first row", 3, "ab\rdef"},
        {"grid, a carriage return inside a row", 3, "a\rcdef"},
        {"grid, a comma", 3, "abcd,f"},
        {"one, a comma", 0, ","},
        {"one, a blank", 0, " "},
        {"one, a NUL", 0, nul},
        {"one, a carriage return", 0, "\r"},
        {"one, a line feed", 0, "\n"},
    };
    const CharTable table;
    for (const CharRow& row : rows)
        for (const Form form : {kNamed, kNumbered})
            for (const Writer writer : {kPlain, kTag}) {
                SCOPED_TRACE(std::string(row.name) + ", " + kFormNames[form] + ", " +
                             kWriterNames[writer]);
                Chars c{};
                c.one = 'o';
                std::memcpy(c.fixed, "fghij", 5);
                c.n = 4;
                std::memcpy(c.counted, "klmn", 4);
                std::memcpy(c.grid, "pqrstu", 6);
                c.after = kAfter;
                char* at[] = {&c.one, c.fixed, c.counted, &c.grid[0][0]};
                std::memcpy(at[row.member], row.chars.data(), row.chars.size());
                if (row.member == 2)
                    c.n = static_cast<int>(row.chars.size());
                // The read's record holds other characters before the read.
                Chars back;
                std::memset(&back, 'Z', sizeof back);
                back.n = 0;
                back.after = 0;
                dd_entry* entry = const_cast<dd_entry*>(&table.entry);
                int status = 0;
                std::string file;
                std::string before;
                int refusedCount = 0;
                int readStatus = -1;
                if (writer == kPlain) {
                    const std::string p = path("chars.txt");
                    ugc_file* h = ugctest::rawHandleOpen(p, 2);
                    h->data_format = form;
                    h->version = 1420;
                    status = ugc_writestruct(h, 0, entry, &c, nullptr);
                    refusedCount = h->lines_refused;
                    ugc_flush(h, 1);
                    ugctest::rawHandleClose(h);
                    file = ugctest::readFile(p);
                    if (status >= 0) {
                        status = 0;  // a byte count
                        readStatus =
                            ugctest::readStructPart(path("read.txt"), form, file, entry, &back);
                    }
                } else {
                    const std::string p = path("model.prt");
                    ugctest::newTagModel(p);
                    before = ugctest::readFile(p);
                    {
                        ugctest::TagModel m(p, 7);
                        m.h->data_format = form;
                        status = ugc_insert_tagstruct(m.h, u"T", entry, &c, 0x0A);
                        EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
                    }
                    file = ugctest::readFile(p);
                    if (status == 0) {
                        ugctest::TagModel m(p, 1);
                        m.h->data_format = form;
                        m.h->max_id = 0;
                        readStatus = ugc_read_tagstruct(m.h, &back, u"T", entry);
                    }
                }
                std::string got;
                if (status != 0) {
                    got = "write " + std::to_string(status);
                    if (writer == kPlain)
                        got +=
                            file.empty() && refusedCount == 1 ? ", nothing written" : ", " + file;
                    else
                        got += file == before ? ", the file as it was" : ", the file changed";
                } else {
                    got = "read " + std::to_string(readStatus) + ", " + shown(charsOf(back));
                }
                const std::string expected =
                    charsCarried(c) ? "read 0, " + shown(charsOf(c))
                    : writer == kPlain
                        ? "write " + std::to_string(UGC_WRITE_REFUSED) + ", nothing written"
                        : std::string("write 92, the file as it was");
                EXPECT_EQ(got, expected);
            }
}

// A numbered row opening with "$" holds items from its start: a blank in
// its first item is the item's own. Rows stored so read as written (before
// this, the text up to the first blank was dropped): characters, and a
// wide pointer text row of an earlier writer.
TEST_F(UgcLineRefusal, NumberedRowsAreReadFromTheirStart) {
    const CharTable table;
    {
        const std::string part =
            "@Chars 1 0\n0 1 \n@fixed 2 4\n1 2 [5]\n$a, ,b, ,c\n"
            "@after 3 1\n1 3 9\n";
        Chars back{};
        EXPECT_EQ(ugctest::readStructPart(path("stored.txt"), ugctest::kNumbered, part,
                                          const_cast<dd_entry*>(&table.entry), &back),
                  0);
        EXPECT_EQ(std::string(back.fixed, 5), "a b c");
        EXPECT_EQ(back.after, 9);
    }
    {
        // An xarray of wide pointer texts as an earlier writer stored it.
        const Table t(kWide, kPointerXarray);
        const std::string part =
            "@Rec 1 0\n0 1 \n@text 2 10\n1 2 [4]\n"
            "$\xC3\xA9t\xC3\xA9 a,,NULL,\xE4\xB8\xAD"
            "3\n@after 3 1\n1 3 9\n";
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Record back{};
        ugctest::PartRead how;
        how.pool = pool;
        EXPECT_EQ(ugctest::readStructPart(path("stored.txt"), ugctest::kNumbered, part,
                                          const_cast<dd_entry*>(&t.entry), &back, how),
                  0);
        void* xar = loadPointer(back.member);
        ASSERT_EQ(xar_count(xar), 4);
        std::vector<std::string> texts;
        for (int i = 0; i < 4; ++i)
            texts.push_back(shown(
                pointedText(kWide, loadPointer(static_cast<char*>(xar) + sizeof(void*) * i))));
        EXPECT_EQ(texts, (std::vector<std::string>{"\"\xC3\xA9t\xC3\xA9 a\"", "\"\"", "null",
                                                   "\"\xE4\xB8\xAD"
                                                   "3\""}));
        EXPECT_EQ(back.after, 9);
        freeAll(pool);
    }
}

// ===========================================================================
// 6. The compact form
// ===========================================================================

// The compact form carries what the lines refuse: every kind of text with
// a line feed, a final carriage return, "," or "3*a", or past a line's
// bytes, and characters of every byte, written in a tag and as a plain
// part, read back as written.
TEST_F(UgcLineRefusal, TheCompactFormIsNeverRefused) {
    const std::vector<Text> values = {std::string("a\nb"), std::string("ab\r"), std::string("x,y"),
                                      std::string("3*a"), std::string(2000, 'l')};
    for (const Width width : {kNarrow, kWide})
        for (const Kind kind : kKinds)
            for (const Text& value : values)
                for (const bool tag : {false, true}) {
                    const Table t(width, kind);
                    SCOPED_TRACE(std::string(kWidthNames[width]) + " " + kKindNames[kind] + ", " +
                                 (tag ? "tag" : "plain part") + ", text " + shown(value));
                    btkMemMgr* source = alloc_memmgr(0, -1);
                    Record written;
                    fill(written, t, value, source);
                    dd_entry* entry = const_cast<dd_entry*>(&t.entry);
                    btkMemMgr* pool = alloc_memmgr(0, -1);
                    Record back{};
                    int status = -1;
                    int readStatus = -1;
                    if (tag) {
                        const std::string p = path("model.prt");
                        ugctest::newTagModel(p);
                        {
                            ugctest::TagModel m(p, 7);
                            status = ugc_insert_tagstruct(m.h, u"T", entry, &written, 0x06);
                            EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
                        }
                        ugctest::TagModel r(p, 1);
                        r.h->max_id = 0;
                        r.h->pool = pool;
                        readStatus = ugc_read_tagstruct(r.h, &back, u"T", entry);
                    } else {
                        const std::string part = ugctest::writeStructPart(
                            path("compact.bin"), ugctest::kCompact, entry, &written);
                        status = part.empty() ? -1 : 0;
                        ugctest::PartRead how;
                        how.pool = pool;
                        readStatus = ugctest::readStructPart(path("read.bin"), ugctest::kCompact,
                                                             part, entry, &back, how);
                    }
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(readStatus, 0);
                    EXPECT_EQ(shown(valueOf(back, t)), shown(valueOf(written, t)));
                    EXPECT_EQ(back.after, kAfter);
                    freeAll(source);
                    freeAll(pool);
                }
    const CharTable chars;
    Chars c{};
    std::memcpy(c.fixed, ",\n\r \0", 5);
    c.one = '\n';
    c.n = 3;
    std::memcpy(c.counted, "a\r", 3);
    std::memcpy(c.grid, "\r,\n\r,\n", 6);
    c.after = kAfter;
    const std::string part = ugctest::writeStructPart(path("chars.bin"), ugctest::kCompact,
                                                      const_cast<dd_entry*>(&chars.entry), &c);
    Chars back{};
    EXPECT_EQ(ugctest::readStructPart(path("read.bin"), ugctest::kCompact, part,
                                      const_cast<dd_entry*>(&chars.entry), &back),
              0);
    EXPECT_EQ(shown(charsOf(back)), shown(charsOf(c)));
}

// ===========================================================================
// 7. What the check walks
// ===========================================================================

// A record of texts that flags, hooks and concrete entries choose among;
// "hooks" is a structure held in it whose pre-write hook may set its text.
struct Hooked {
    char* text;
};
struct Walked {
    char* hidden;
    char* noData;
    char* absent;
    char* present;
    void* shape;
    Hooked hooks;
    int after;
};
struct Circle {
    int kind;
    char* label;
};

dd_entry gCircleMembers[2];
dd_entry gCircle[1];
dd_entry* circleOf(void*, void*) { return &gCircle[0]; }
int isAbsent(void*) { return 0; }
int isPresent(void*) { return 1; }

// The pre-write hook's text, set before the structure's members are
// written; null leaves it.
const char* gHookedText = nullptr;
void setHooked(void* object, dd_entry*, ugc_file*, int) {
    auto* hooked = static_cast<Hooked*>(object);
    if (!gHookedText)
        return;
    rlsmem(hooked->text);
    hooked->text = static_cast<char*>(memmgr_getmem(nullptr, std::strlen(gHookedText) + 1));
    std::strcpy(hooked->text, gHookedText);
}

struct WalkedTable {
    WalkedTable() {
        gCircleMembers[0] = entryOf("kind", DD_INT, offsetof(Circle, kind));
        gCircleMembers[1] = entryOf("label", DD_STRING | DD_POINTER, offsetof(Circle, label));
        gCircle[0] = structOf("(Circle)", sizeof(Circle), gCircleMembers, 2);
        hookedMembers[0] = entryOf("text", DD_STRING | DD_POINTER, offsetof(Hooked, text));
        members[0] =
            entryOf("hidden", DD_STRING | DD_POINTER | DD_HIDDEN, offsetof(Walked, hidden));
        members[1] =
            entryOf("no_data", DD_STRING | DD_POINTER | DD_NO_DATA, offsetof(Walked, noData));
        members[2] =
            entryOf("absent", DD_STRING | DD_POINTER | DD_CONDITIONAL, offsetof(Walked, absent));
        members[2].resolve.present = isAbsent;
        members[3] =
            entryOf("present", DD_STRING | DD_POINTER | DD_CONDITIONAL, offsetof(Walked, present));
        members[3].resolve.present = isPresent;
        members[4] =
            entryOf("shape", DD_STRUCT | DD_POINTER | DD_POLYMORPHIC, offsetof(Walked, shape));
        members[4].members = gCircle;
        members[4].member_count = 1;
        members[4].size = sizeof(Circle);
        members[4].resolve.concrete = circleOf;
        members[5] = entryOf("hooks", DD_STRUCT, offsetof(Walked, hooks));
        members[5].members = hookedMembers;
        members[5].member_count = 1;
        members[5].size = sizeof(Hooked);
        members[5].pre_write = setHooked;
        members[6] = entryOf("after", DD_INT, offsetof(Walked, after));
        entry = structOf("Walked", sizeof(Walked), members, 7);
    }
    dd_entry hookedMembers[1] = {};
    dd_entry members[7] = {};
    dd_entry entry = {};
};

char* copyOf(const char* text) {
    if (!text)
        return nullptr;
    auto* p = static_cast<char*>(memmgr_getmem(nullptr, std::strlen(text) + 1));
    std::strcpy(p, text);
    return p;
}

// The check walks the members the writer writes: a line feed in a hidden
// member, a member with no data or an absent conditional member refuses
// nothing; in a present conditional member or a polymorphic member's
// concrete entry it does. A pre-write hook's values are judged as the hook
// leaves them: by the guard during the write, which refuses a tag as
// before, leaves nothing of a plain file's structure (the write answers
// UGC_WRITE_REFUSED) and leaves a whole file unmade.
TEST_F(UgcLineRefusal, TheCheckWalksWhatTheWriterWrites) {
    const WalkedTable table;
    struct Case {
        const char* name;
        int member;  // 0..3 the text members, 4 the shape's label, 5 hooked
        const char* text;
        const char* hook;  // the hook's text for "hooked", or null
        bool refusedByCheck;
        bool refusedInWrite;
    };
    const Case cases[] = {
        {"hidden", 0, "a\nb", nullptr, false, false},
        {"no data", 1, "a\nb", nullptr, false, false},
        {"absent conditional", 2, "a\nb", nullptr, false, false},
        {"present conditional", 3, "a\nb", nullptr, true, false},
        {"a polymorphic member's concrete entry", 4, "a\nb", nullptr, true, false},
        {"a text the hook replaces", 5, "a\nb", "fine", false, false},
        {"a text the hook puts there", 5, "fine", "a\nb", false, true},
    };
    for (const Case& c : cases)
        for (const Form form : {kNamed, kNumbered})
            for (const Writer writer : {kPlain, kFile, kTag}) {
                SCOPED_TRACE(std::string(c.name) + ", " + kFormNames[form] + ", " +
                             kWriterNames[writer]);
                Walked w{};
                Circle circle{1, nullptr};
                w.shape = &circle;
                w.after = kAfter;
                char** texts[] = {&w.hidden,  &w.noData,     &w.absent,
                                  &w.present, &circle.label, &w.hooks.text};
                *texts[c.member] = copyOf(c.text);
                gHookedText = c.hook;
                dd_entry* entry = const_cast<dd_entry*>(&table.entry);
                int status = 0;
                std::string file;
                std::string before;
                int refusedCount = -1;
                bool fileMade = false;
                switch (writer) {
                    case kPlain: {
                        const std::string p = path("walked.txt");
                        ugc_file* h = ugctest::rawHandleOpen(p, 2);
                        h->data_format = form;
                        h->version = 1420;
                        status = ugc_writestruct(h, 0, entry, &w, nullptr);
                        refusedCount = h->lines_refused;
                        ugc_flush(h, 1);
                        ugctest::rawHandleClose(h);
                        file = ugctest::readFile(p);
                        break;
                    }
                    case kFile: {
                        const std::string p = path("walked_whole.txt");
                        std::remove((p + ".1").c_str());
                        status = ugc_write_struct_to_file(
                            p.c_str(), entry, &w,
                            form == kNumbered ? +[](ugc_file* h) { h->data_format = 1; } : nullptr);
                        fileMade = std::filesystem::exists(p + ".1");
                        file = ugctest::readFile(p + ".1");
                        break;
                    }
                    case kTag: {
                        const std::string p = path("walked.prt");
                        ugctest::newTagModel(p);
                        before = ugctest::readFile(p);
                        ugctest::TagModel m(p, 7);
                        m.h->data_format = form;
                        status = ugc_insert_tagstruct(m.h, u"T", entry, &w, 0x0A);
                        EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
                        m.close();
                        file = ugctest::readFile(p);
                        break;
                    }
                }
                gHookedText = nullptr;
                const bool refused = c.refusedByCheck || c.refusedInWrite;
                if (writer == kPlain) {
                    EXPECT_EQ(refusedCount, refused ? 1 : 0);
                    EXPECT_EQ(status < 0, refused) << status;
                    if (c.refusedByCheck) {
                        EXPECT_EQ(status, UGC_WRITE_REFUSED);
                        EXPECT_EQ(file, "") << "nothing of the structure written";
                    } else if (c.refusedInWrite) {
                        // The guard's refusal is the write's answer, and
                        // the lines before the refused one go too.
                        EXPECT_EQ(status, UGC_WRITE_REFUSED);
                        EXPECT_EQ(file, "") << "nothing of the structure written";
                    } else {
                        EXPECT_EQ(file.find("a\nb"), std::string::npos) << file;
                        EXPECT_NE(file.find(form == kNamed ? "after 9" : " 9\n"), std::string::npos)
                            << file;
                    }
                } else if (writer == kFile) {
                    EXPECT_EQ(status, refused ? UGC_E_INVALID : UGC_OK);
                    // Refused by the check or by the guard: no file made.
                    EXPECT_EQ(fileMade, !refused) << file;
                } else {
                    EXPECT_EQ(status, refused ? UGC_E_INVALID : UGC_OK);
                    if (refused) {
                        EXPECT_EQ(file, before) << "the file as it was";
                    }
                }
                for (char** t : texts)
                    rlsmem(*t);
            }
}

// A list of nodes, each pointing to the next: one deeper than the check
// walks leaves its deepest values to the guard.
struct Node {
    int lead;
    Node* child;
    char* text;
};

struct NodeTable {
    NodeTable() {
        members[0] = entryOf("lead", DD_INT, offsetof(Node, lead));
        members[1] = entryOf("child", DD_STRUCT | DD_POINTER, offsetof(Node, child));
        members[1].size = sizeof(Node);
        members[2] = entryOf("text", DD_STRING | DD_POINTER, offsetof(Node, text));
        entry = structOf("Node", sizeof(Node), members, 3);
        members[1].members = &entry;
        members[1].member_count = 1;
    }
    dd_entry members[3] = {};
    dd_entry entry = {};
};

// With no hook, a structure deeper than the check walks, its deepest text
// holding a line feed, is refused by the guard during the write, in named
// and numbered lines: good, refused, good, refused, good writes the good
// ones alone, and they read back in sequence.
TEST_F(UgcLineRefusal, AStructureTheCheckCannotWalkRefusedWritesNothing) {
    const NodeTable table;
    dd_entry* entry = const_cast<dd_entry*>(&table.entry);
    const int deep = UGC_STRUCT_DEPTH_LIMIT + 8;
    std::string good = "good";
    std::string bad = "a\nb";
    for (const Form form : {kNamed, kNumbered}) {
        SCOPED_TRACE(kFormNames[form]);
        // Records 0, 2, 4 one node each; 1 and 3 a list of `deep` nodes.
        std::vector<std::vector<Node>> records(5);
        for (int i = 0; i < 5; ++i) {
            records[i].resize(i % 2 ? deep : 1);
            for (size_t k = 0; k < records[i].size(); ++k) {
                const bool last = k + 1 == records[i].size();
                records[i][k] = {i, last ? nullptr : &records[i][k + 1],
                                 last && i % 2 ? bad.data() : good.data()};
            }
        }
        const std::string p = path("nodes.txt");
        ugc_file* h = ugctest::rawHandleOpen(p, 2);
        h->data_format = form;
        h->version = 1420;
        std::string statuses;
        for (auto& r : records) {
            const int status = ugc_writestruct(h, 0, entry, &r[0], nullptr);
            // R: refused by the guard during the write (line_guard 4).
            statuses += status == UGC_WRITE_REFUSED ? (h->line_guard == 4 ? "R" : "check")
                        : status >= 0               ? "0"
                                                    : "?";
        }
        EXPECT_EQ(statuses, "0R0R0");
        EXPECT_EQ(h->lines_refused, 2);
        ugc_put_text(h, "#END_OF_UGC\n");
        ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
        const std::string file = ugctest::readFile(p);
        const std::string got = ugctest::readPartsInSequence(p, form, 0, 6, [&](ugc_file* r) {
            Node back{};
            const int status = ugc_readstruct(r, 1, entry, &back);
            const std::string read =
                "read " + std::to_string(status) + ": " + std::to_string(back.lead) + " " +
                (back.text ? back.text : "null") + (back.child ? " child" : "") + "; ";
            rlsmem(back.text);
            return read;
        });
        EXPECT_EQ(got, "read 0: 0 good; read 0: 2 good; read 0: 4 good; end")
            << file.substr(0, 400);
    }
}

// Records whose polymorphic member's line is numbered under its member's
// name, in a table of such names the check cannot read: written below
// level 0 (where a generation's numbers are the handle's), every number
// after it is known to within one. Good ones (a shape named "shape") and
// bad ones (a shape named "form", then a text).
struct Shaped {
    int lead;
    void* shape;
    int after;
    int extra;
};
struct Formed {
    void* form;
    char* text;
};

struct ShapedTables {
    ShapedTables() {
        gCircleMembers[0] = entryOf("kind", DD_INT, offsetof(Circle, kind));
        gCircleMembers[1] = entryOf("label", DD_STRING | DD_POINTER, offsetof(Circle, label));
        gCircle[0] = structOf("(Circle)", sizeof(Circle), gCircleMembers, 2);
        auto polymorphic = [](const char* name, size_t offset) {
            dd_entry e = entryOf(name, DD_STRUCT | DD_POINTER | DD_POLYMORPHIC, offset);
            e.members = gCircle;
            e.member_count = 1;
            e.size = sizeof(Circle);
            e.resolve.concrete = circleOf;
            return e;
        };
        good[0] = entryOf("lead", DD_INT, offsetof(Shaped, lead));
        good[1] = polymorphic("shape", offsetof(Shaped, shape));
        good[2] = entryOf("after", DD_INT, offsetof(Shaped, after));
        good[3] = entryOf("extra", DD_INT, offsetof(Shaped, extra));
        goodEntry = structOf("Shaped", sizeof(Shaped), good, 4);
        bad[0] = polymorphic("form", offsetof(Formed, form));
        bad[1] = entryOf("text", DD_STRING | DD_POINTER, offsetof(Formed, text));
        badEntry = structOf("Formed", sizeof(Formed), bad, 2);
    }
    dd_entry good[4] = {};
    dd_entry bad[2] = {};
    dd_entry goodEntry = {};
    dd_entry badEntry = {};
};

// With no hook, a numbered line whose length turns on its field number is
// left to the guard: a text of 1,018 bytes at level 2 fits its line with a
// one-digit number and not with two, and the bad record's text takes
// number 9 or 10 as far as the check can tell (10 as written). Good,
// refused, good, refused, good writes the good ones alone (the first
// refusal the guard's), and they read back in sequence.
TEST_F(UgcLineRefusal, ANumberedLineWhoseLengthTurnsOnItsNumberRefusesNothingWritten) {
    const ShapedTables tables;
    const std::string p = path("shaped.txt");
    std::string longText(1018, 'w');
    std::vector<std::string> labels = {"two", "three", "four"};
    Circle circles[5] = {{0, labels[0].data()},
                         {1, nullptr},
                         {2, labels[1].data()},
                         {3, nullptr},
                         {4, labels[2].data()}};
    Shaped good[3] = {
        {0, &circles[0], kAfter, 1}, {2, &circles[2], kAfter, 1}, {4, &circles[4], kAfter, 1}};
    Formed bad[2] = {{&circles[1], longText.data()}, {&circles[3], longText.data()}};
    ugc_file* h = ugctest::rawHandleOpen(p, 2);
    h->data_format = kNumbered;
    h->version = 1420;
    std::string statuses;
    int guard = -1;
    for (int i = 0; i < 5; ++i) {
        const int status = i % 2 ? ugc_writestruct(h, 1, const_cast<dd_entry*>(&tables.badEntry),
                                                   &bad[i / 2], nullptr)
                                 : ugc_writestruct(h, 1, const_cast<dd_entry*>(&tables.goodEntry),
                                                   &good[i / 2], nullptr);
        statuses += status == UGC_WRITE_REFUSED ? "R" : status >= 0 ? "0" : "?";
        if (i == 1)
            guard = h->line_guard;
    }
    EXPECT_EQ(statuses, "0R0R0");
    EXPECT_EQ(guard, 4) << "the first refusal the guard's, during the write";
    EXPECT_EQ(h->lines_refused, 2);
    ugc_put_text(h, "#END_OF_UGC\n");
    ugc_flush(h, 1);
    ugctest::rawHandleClose(h);
    const std::string file = ugctest::readFile(p);
    EXPECT_EQ(file.find("www"), std::string::npos) << "nothing of a refused structure";
    const std::string got = ugctest::readPartsInSequence(p, kNumbered, 1, 6, [&](ugc_file* r) {
        Shaped back{};
        const int status = ugc_readstruct(r, 2, const_cast<dd_entry*>(&tables.goodEntry), &back);
        auto* circle = static_cast<Circle*>(back.shape);
        const std::string read = "read " + std::to_string(status) + ": " +
                                 std::to_string(back.lead) + " " +
                                 (circle && circle->label ? circle->label : "null") + " " +
                                 std::to_string(back.after) + "; ";
        if (circle)
            rlsmem(circle->label);
        rlsmem(circle);
        return read;
    });
    EXPECT_EQ(got, "read 0: 0 two 9; read 0: 2 three 9; read 0: 4 four 9; end")
        << file.substr(0, 600);
}

// ugc_close_output answers 92 for a handle whose structure the line writer
// refused; a handle whose structures were all written closes with 0.
TEST_F(UgcLineRefusal, CloseAnswersARefusedStructure) {
    for (const bool refusedOne : {false, true}) {
        SCOPED_TRACE(refusedOne ? "a structure refused" : "every structure written");
        const Table t(kNarrow, kPointer);
        btkMemMgr* source = alloc_memmgr(0, -1);
        Record good;
        fill(good, t, std::string("good"), source);
        Record bad;
        fill(bad, t, std::string("a\nb"), source);
        const std::string p = path(refusedOne ? "closed_bad.prt" : "closed_good.prt");
        ugc_file* h = ugc_open_output_named(p.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        dd_entry* entry = const_cast<dd_entry*>(&t.entry);
        ugc_writestruct(h, 0, entry, &good, nullptr);
        if (refusedOne) {
            EXPECT_EQ(ugc_writestruct(h, 0, entry, &bad, nullptr), UGC_WRITE_REFUSED);
        }
        EXPECT_EQ(h->lines_refused, refusedOne ? 1 : 0);
        EXPECT_EQ(ugc_close_output(h), refusedOne ? UGC_E_INVALID : 0);
        freeAll(source);
    }
}

// The check's scans of wide texts read 16 or 32 bytes at a time: each finds
// the zero unit and a line feed before it wherever they lie, a line feed
// after the zero unit counting for nothing, at every alignment (odd ones
// too) and against the end of a page that no page follows.
TEST_F(UgcLineRefusal, WideTextsAreScannedToTheirEnd) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    coretools::ugcwalk::WideScanFn scanWith[3];
    const int scanners = coretools::ugcwalk::wideScanners(scanWith);
    int cases = 0;
    for (const size_t units : {0, 1, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 130, 300})
        for (const long long feedAt :
             {-1LL, 0LL, static_cast<long long>(units) / 2, static_cast<long long>(units) - 1,
              static_cast<long long>(units) + 1})
            for (const bool atPageEnd : {false, true})
                for (size_t shift = 0; shift < 34; ++shift) {
                    if (feedAt >= static_cast<long long>(units) + 1 && atPageEnd)
                        continue;  // no room after the zero unit there
                    const size_t bytes =
                        2 * (units + 1) + (feedAt > static_cast<long long>(units) ? 2 : 0);
                    char* at = atPageEnd ? pages + page - bytes - (shift & 1) : pages + 64 + shift;
                    std::memset(pages, 'x', page);
                    std::u16string text(units, u'\x4E2D');
                    if (feedAt >= 0 && feedAt < static_cast<long long>(units))
                        text[feedAt] = u'\n';
                    text.push_back(u'\0');
                    if (feedAt > static_cast<long long>(units))
                        text.push_back(u'\n');
                    std::memcpy(at, text.data(), 2 * text.size());
                    for (int k = 0; k < scanners; ++k) {
                        const coretools::ugcwalk::WideScan scan =
                            scanWith[k](reinterpret_cast<const wchar16*>(at));
                        EXPECT_EQ(scan.units, units) << units << " units at +" << shift;
                        EXPECT_EQ(scan.lineFeed,
                                  feedAt >= 0 && feedAt < static_cast<long long>(units))
                            << units << " units, line feed at " << feedAt << ", +" << shift
                            << ", body " << k;
                    }
                    ++cases;
                }
    munmap(pages, 2 * page);
    EXPECT_GT(cases, 1000);
}

}  // namespace linerefusaltest
