// Wide texts holding lone surrogates: each lone unit is written as U+FFFD
// and the rest of the text kept, in every form (named and numbered lines,
// compact) and through every writer (a plain part, a tag, a structure as a
// whole file), for held and pointed texts, their arrays and rows; the
// write and the read answer success and the read gives the text with each
// lone unit replaced by U+FFFD. Pairs stay pairs. A file in an encoding
// that lacks U+FFFD holds what that encoding writes for a character it
// lacks. A modify-value hook that puts a lone surrogate in is written the
// same way.
//
// Divisions, in order:
//   1. Texts, the record and its dictionary
//   2. Writing and reading
//   3. Every writer and form
//   4. Files in other encodings
//   5. The modify-value hook

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/lang.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace surrogatetest {

// ===========================================================================
// 1. Texts, the record and its dictionary
// ===========================================================================

constexpr int kUnits = 48;  // a held text's room
constexpr int kAfter = 9;
constexpr char16_t kHigh = 0xD83D;  // with kLow: U+1F600
constexpr char16_t kLow = 0xDE00;

bool isHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// The text with each lone surrogate unit replaced by `by`.
std::u16string replaced(const std::u16string& t, char16_t by) {
    std::u16string out = t;
    for (size_t i = 0; i < out.size(); ++i) {
        if (isHigh(out[i]) && i + 1 < out.size() && isLow(out[i + 1]))
            ++i;
        else if (isHigh(out[i]) || isLow(out[i]))
            out[i] = by;
    }
    return out;
}

// Lone surrogates high and low, first, inside and last, beside pairs and
// other characters.
const std::vector<std::u16string>& loneTexts() {
    static const std::vector<std::u16string> texts = [] {
        std::vector<std::u16string> t = {
            {u'a', kHigh},
            {u'x', 0xDC00, u'y'},
            {0xD800, 0xD800},
            {0xDC00, u'b', u'c'},
            {u'a', u'b', 0xDBFF, u'c'},
            {u'a', u'b', u'c', 0xDFFF},
            {kHigh, kLow, kHigh},
            {kLow, kHigh, kLow},
            {kHigh, kHigh, kLow, u'z'},
            {u'\u00E9', kHigh, u'\u4E2D'},
            {kLow},
        };
        std::u16string longer(30, u'a');
        longer += kLow;
        longer += std::u16string(10, u'\u4E2D');
        t.push_back(longer);
        return t;
    }();
    return texts;
}

// Shown as units in hex, for the failure messages.
std::string shown(const std::u16string& t) {
    std::string out;
    char unit[8];
    for (const char16_t u : t) {
        std::snprintf(unit, sizeof unit, "%s%04X", out.empty() ? "" : " ", unsigned{u});
        out += unit;
    }
    return "[" + out + "]";
}

struct Record {
    int n;  // the length of `counted`
    wchar16 held[kUnits];
    wchar16* pointed;
    wchar16* pointers[2];
    wchar16 rows[2][kUnits];
    wchar16 (*counted)[kUnits];
    int after;
};

// Where the text under test sits: each place holds it at once, element 1
// of each array ("x" before it).
enum Place { kHeld, kPointed, kPointerElement, kRowElement, kCountedElement, kPlaces };
const char* const kPlaceNames[] = {"held", "pointed", "element of pointed texts",
                                   "element of a fixed row", "element of a counted row"};

using ugctest::arrayOf;
using ugctest::entryOf;
using ugctest::structOf;

struct Table {
    Table() {
        int c = 0;
        members[c++] = entryOf("n", DD_INT, offsetof(Record, n));
        members[c++] = arrayOf("held", DD_WSTRING, offsetof(Record, held), kUnits);
        members[c++] = entryOf("pointed", DD_WSTRING | DD_POINTER, offsetof(Record, pointed));
        members[c++] =
            arrayOf("pointers", DD_WSTRING | DD_POINTER | DD_FIXED, offsetof(Record, pointers), 2);
        members[c++] = arrayOf("rows", DD_WSTRING | DD_FIXED, offsetof(Record, rows), 2, kUnits);
        members[c] =
            arrayOf("counted", DD_WSTRING | DD_COUNTED, offsetof(Record, counted), 4, kUnits);
        members[c++].length_field = "n";
        members[c++] = entryOf("after", DD_INT, offsetof(Record, after));
        entry = structOf("Rec", sizeof(Record), members, c);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    dd_entry members[7] = {};
    dd_entry entry = {};
};

wchar16* pooled(btkMemMgr* pool, const std::u16string& t) {
    auto* p = static_cast<wchar16*>(memmgr_getmem(pool, 2 * (t.size() + 1)));
    std::memcpy(p, t.c_str(), 2 * (t.size() + 1));
    return p;
}

void hold(wchar16* at, const std::u16string& t) {
    ASSERT_LT(t.size(), static_cast<size_t>(kUnits));
    std::memcpy(at, t.c_str(), 2 * (t.size() + 1));
}

// The record holding t in every place; blocks from the pool.
void fill(Record& r, const std::u16string& t, btkMemMgr* pool) {
    std::memset(&r, 0, sizeof r);
    r.after = kAfter;
    const std::u16string x = u"x";
    hold(r.held, t);
    r.pointed = pooled(pool, t);
    r.pointers[0] = pooled(pool, x);
    r.pointers[1] = pooled(pool, t);
    hold(r.rows[0], x);
    hold(r.rows[1], t);
    r.counted = static_cast<wchar16(*)[kUnits]>(memmgr_getmem(pool, 2 * sizeof *r.counted));
    std::memset(r.counted, 0, 2 * sizeof *r.counted);
    hold(r.counted[0], x);
    hold(r.counted[1], t);
    r.n = 2;
}

std::u16string held(const wchar16* at) {
    const auto* u = reinterpret_cast<const char16_t*>(at);
    size_t n = 0;
    while (n < kUnits && u[n])
        ++n;
    return std::u16string(u, n);
}

std::u16string pointedText(const wchar16* p) {
    return p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : u"<null>";
}

// The text a place of the record read back holds.
std::u16string at(const Record& r, Place place) {
    switch (place) {
        case kHeld:
            return held(r.held);
        case kPointed:
            return pointedText(r.pointed);
        case kPointerElement:
            return pointedText(r.pointers[1]);
        case kRowElement:
            return held(r.rows[1]);
        case kCountedElement:
            return r.counted && r.n == 2 ? held(r.counted[1]) : u"<no element>";
        case kPlaces:
            break;
    }
    return {};
}

using ugctest::freeAll;

// ===========================================================================
// 2. Writing and reading
// ===========================================================================

// A plain part (a raw handle), a tag of a model file (options 0x0A lines,
// 0x06 compact) or ugc_write_struct_to_file.
enum Writer { kPart, kTag, kWholeFile };
const char* const kWriterNames[] = {"plain part", "tag", "ugc_write_struct_to_file"};
const char* const kModeNames[] = {"named lines", "numbered lines", "", "", "", "compact"};

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

// The file's encoding: UTF-8, or the file language's own.
struct Encoding {
    const char* name;
    int language;
    int unicode;
};
const Encoding kUtf8 = {"UTF-8", 0, 1};

// How a write went and what it read back as.
struct Outcome {
    int written = -1;  // 0: the writer answered success (and refused nothing)
    std::string file;  // the bytes written
    int read = -1;     // the read's status
    Record back{};
};

class UgcLoneSurrogate : public ::testing::Test {
protected:
    void TearDown() override {
        for (btkMemMgr* pool : mPools)
            freeAll(pool);
    }

    std::string path(const char* name) { return mDir.file(name); }

    btkMemMgr* pool() {
        mPools.push_back(alloc_memmgr(0, -1));
        return mPools.back();
    }

    // Writes the record holding t with writer in mode (with hook, when
    // given) and reads it back.
    Outcome roundTrip(Writer writer, int mode, const std::u16string& t, const Encoding& enc = kUtf8,
                      kdx_func hook = nullptr) {
        Record r;
        fill(r, t, pool());
        Outcome o;
        switch (writer) {
            case kPart:
                o.file = writePart(mode, enc, r, hook, &o.written);
                o.read = readPart(mode, enc, o.file, o.back);
                break;
            case kTag:
                writeTag(mode, r, hook, &o);
                break;
            case kWholeFile:
                writeWholeFile(mode, r, &o);
                break;
        }
        return o;
    }

    std::string writePart(int mode, const Encoding& enc, Record& r, kdx_func hook, int* written) {
        const std::string p = path("part.txt");
        ugc_file* h = ugctest::rawHandleOpen(p, 2);
        h->version = 1420;
        h->mod_value_hook = hook;
        ugc_setup_transcoding(h, enc.language, enc.unicode, 1);
        if (mode == kCompact) {
            h->flags |= UGC_BINARY;
            h->bin_ptr = h->buf;
            ugc_setup_type_tables(h);
        } else {
            h->data_format = mode;
        }
        ugc_writestruct(h, 0, &mTable.entry, &r, nullptr);
        *written = h->lines_refused;
        if (mode != kCompact)
            ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
        return ugctest::readFile(p);
    }

    // Reads a part as the reader of a file in enc finds it: lines past the
    // structure's first line, compact with its buffer filled.
    int readPart(int mode, const Encoding& enc, const std::string& part, Record& back) {
        const std::string p = path("read.txt");
        const size_t bytes = ugctest::putStructPart(p, mode, part);
        ugc_file* h = ugctest::rawHandleOpen(p, 1);
        h->pool = pool();
        h->version = 1420;
        if (mode == kCompact) {
            h->flags |= UGC_BINARY;
            h->part_left = static_cast<int>(bytes);
            ugc22_fill_buffer(h);
            ugc_setup_transcoding(h, enc.language, enc.unicode, 0);
            ugc_setup_type_tables(h);
        } else {
            h->part_left = -1;
            h->data_format = mode;
            ugc_setup_transcoding(h, enc.language, enc.unicode, 0);
            char line[UGC_LINE_BUF_SIZE];
            ugc_peek_level(h);
            ugc_read_value(h, line, 0);
        }
        const int status = ugc_readstruct(h, 1, &mTable.entry, &back);
        ugctest::rawHandleClose(h);
        return status;
    }

    void writeTag(int mode, Record& r, kdx_func hook, Outcome* o) {
        const std::string p = path("model.prt");
        ugctest::newTagModel(p);
        {
            ugctest::TagModel m(p, 7);
            ASSERT_TRUE(m.open);
            m.h->mod_value_hook = hook;
            m.h->data_format = mode == kCompact ? kNamed : mode;
            o->written =
                ugc_insert_tagstruct(m.h, u"T", &mTable.entry, &r, mode == kCompact ? 0x06 : 0x0A);
            EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        }
        o->file = ugctest::readFile(p);
        ugctest::TagModel m(p, 1);
        m.h->data_format = mode == kCompact ? kNamed : mode;
        m.h->max_id = 0;
        m.h->pool = pool();
        o->read = ugc_read_tagstruct(m.h, &o->back, u"T", &mTable.entry);
    }

    void writeWholeFile(int mode, Record& r, Outcome* o) {
        const std::string p = path("whole.txt");
        std::remove((p + ".1").c_str());
        o->written = ugc_write_struct_to_file(
            p.c_str(), &mTable.entry, &r,
            mode == kNumbered ? +[](ugc_file* h) { h->data_format = 1; } : nullptr);
        o->file = ugctest::readFile(p + ".1");
        std::string part = o->file;
        const std::string end = "#END_OF_UGC\n";
        if (part.size() >= end.size() &&
            part.compare(part.size() - end.size(), end.size(), end) == 0)
            part.resize(part.size() - end.size());
        o->read = readPart(mode, kUtf8, part, o->back);
    }

    // The outcome against the text expected in every place.
    static void expectRead(const Outcome& o, const std::u16string& want, const std::string& row) {
        EXPECT_EQ(o.written, 0) << row;
        EXPECT_EQ(o.read, 0) << row;
        for (int place = 0; place < kPlaces; ++place)
            EXPECT_EQ(shown(at(o.back, static_cast<Place>(place))), shown(want))
                << row << ", " << kPlaceNames[place];
        EXPECT_EQ(o.back.after, kAfter) << row;
    }

    Table mTable;
    cttest::TempDir mDir;
    std::vector<btkMemMgr*> mPools;
};

// ===========================================================================
// 3. Every writer and form
// ===========================================================================

struct Way {
    Writer writer;
    int mode;
};
const Way kWays[] = {{kPart, kNamed},      {kPart, kNumbered},     {kPart, kCompact},
                     {kTag, kNamed},       {kTag, kNumbered},      {kTag, kCompact},
                     {kWholeFile, kNamed}, {kWholeFile, kNumbered}};

std::string rowName(const Way& w, const std::u16string& t) {
    return std::string(kWriterNames[w.writer]) + ", " + kModeNames[w.mode] + ", text " + shown(t);
}

// Written in UTF-8: each lone unit becomes U+FFFD (EF BF BD), read back as
// one unit, the rest of the text as it was.
TEST_F(UgcLoneSurrogate, EachLoneUnitIsWrittenAsReplacementCharacter) {
    for (const Way& way : kWays) {
        for (const std::u16string& t : loneTexts()) {
            const Outcome o = roundTrip(way.writer, way.mode, t);
            expectRead(o, replaced(t, 0xFFFD), rowName(way, t));
            EXPECT_NE(o.file.find("\xEF\xBF\xBD"), std::string::npos) << rowName(way, t);
        }
    }
}

// Texts of pairs only are carried as before.
TEST_F(UgcLoneSurrogate, PairsAreCarried) {
    const std::u16string pairs[] = {{kHigh, kLow}, {u'a', kHigh, kLow, u'b', 0xDBFF, 0xDFFF}};
    for (const Way& way : kWays)
        for (const std::u16string& t : pairs)
            expectRead(roundTrip(way.writer, way.mode, t), t, rowName(way, t));
}

// ===========================================================================
// 4. Files in other encodings
// ===========================================================================

// A file in an encoding that lacks U+FFFD holds, for each lone unit, what
// it holds for a character it lacks (U+0E01 here): the same bytes, read
// back the same.
TEST_F(UgcLoneSurrogate, OtherEncodingsWriteWhatTheyWriteForACharacterTheyLack) {
    const Encoding encodings[] = {{"ISO-8859-1", CT_LANG_GENERIC_SB, 0}, {"EUC-JP", 1, 0}};
    for (const Encoding& enc : encodings) {
        for (const int mode : {kNamed, kNumbered, kCompact}) {
            for (const std::u16string& t : loneTexts()) {
                const std::string row =
                    std::string(enc.name) + ", " + kModeNames[mode] + ", text " + shown(t);
                const Outcome lacking = roundTrip(kPart, mode, replaced(t, 0x0E01), enc);
                const Outcome lone = roundTrip(kPart, mode, t, enc);
                EXPECT_EQ(lone.file, lacking.file) << row;
                expectRead(lone, at(lacking.back, kHeld), row);
                EXPECT_FALSE(at(lone.back, kHeld).empty()) << row;
            }
        }
    }
}

// ===========================================================================
// 5. The modify-value hook
// ===========================================================================

// Puts a lone high surrogate in place of each wide text's second unit.
int loneHook(ugc_mod_value_request* r, int) {
    if (r->kind != 10 || r->length < 2)
        return 0;
    static_cast<char16_t*>(r->value)[1] = kHigh;
    *r->answer = 1;
    return 0;
}

kdx_func hookOf(ugc_mod_value_fn fn) {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(fn));
}

// The hook's copy is written in line forms as the record's own text
// would be (a hook is never applied in compact, and a tag written through
// a handle with one is written in lines).
TEST_F(UgcLoneSurrogate, HookPuttingALoneSurrogateInIsWrittenAsReplacementCharacter) {
    const Way ways[] = {{kPart, kNamed}, {kPart, kNumbered}, {kTag, kNamed}, {kTag, kNumbered}};
    for (const Way& way : ways) {
        const Outcome o = roundTrip(way.writer, way.mode, u"abc", kUtf8, hookOf(loneHook));
        const std::string row = rowName(way, u"abc") + ", hook";
        expectRead(o, u"a\uFFFDc", row);
    }
}

}  // namespace surrogatetest
