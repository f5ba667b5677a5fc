// Arrays of texts written under a tag of a model file and read back: every
// element kind (narrow or wide, held in the record or pointed to) in every
// array kind, as named lines, numbered lines and compact fields. The rows
// hold what an item of a line could mistake: empty texts, nulls, equal
// neighbours, "," and "n*" inside a text, one-element rows and a row long
// enough to be continued on further lines. A row reads back as written, or,
// for held texts the lines cannot carry, the tag is refused and nothing is
// written; what the read made is freed by the caller and the read's pool is
// left empty. Rows stored by earlier writers still read. (ugcstruct.h rules
// 14 to 16.)
//
// Divisions, in order:
//   1. Shapes, records and rendering
//   2. Writing and reading through a tag
//   3. The rows
//   4. Rows in every kind and form
//   5. Stored rows

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace textarraytest {

// ===========================================================================
// 1. Shapes, records and rendering
// ===========================================================================

enum Width { kNarrow, kWide };
enum Hold { kHeld, kPointed };
enum Kind { kFixed, kInlineCounted, kCapped, kBounded, kCounted, kXarray, kChunked };
enum Form { kNamed, kNumbered, kCompact };

const char* const kWidthNames[] = {"narrow", "wide"};
const char* const kHoldNames[] = {"held", "pointed"};
const char* const kKindNames[] = {"fixed",   "inline-counted", "capped", "bounded",
                                  "counted", "xarray",         "chunked"};
const char* const kFormNames[] = {"named lines", "numbered lines", "compact"};
const Kind kKinds[] = {kFixed, kInlineCounted, kCapped, kBounded, kCounted, kXarray, kChunked};
const Form kForms[] = {kNamed, kNumbered, kCompact};

// A held text's units, its terminator included.
constexpr int kHeldUnits[] = {8, 12};

using Text = std::optional<std::string>;  // nullopt: a null element
using Texts = std::vector<Text>;

// The record every array lives in: the length member, the member written
// after the array, and room for the array's elements or its storage.
struct Record {
    int n;
    int after;
    alignas(8) unsigned char array[1024];
};
constexpr int kAfter = 9;

struct Shape {
    Width width;
    Hold hold;
    Kind kind;
    int capacity;  // elements of a fixed, inline-counted, capped or bounded array

    bool inlineKind() const { return kind == kFixed || kind == kInlineCounted; }
    bool lengthKind() const {
        return kind == kInlineCounted || kind == kCapped || kind == kCounted;
    }
    int unitBytes() const { return width == kWide ? 2 : 1; }
    int elementBytes() const {
        return hold == kPointed ? static_cast<int>(sizeof(void*)) : kHeldUnits[width] * unitBytes();
    }
    std::string name() const {
        return std::string(kWidthNames[width]) + " " + kHoldNames[hold] + " " + kKindNames[kind];
    }
};

// The array's fixed elements: the row itself, or two more where a length
// member says how many are used.
Shape shapeFor(Width width, Hold hold, Kind kind, int length) {
    const bool spare = kind == kInlineCounted || kind == kCapped;
    return {width, hold, kind, spare ? length + 2 : length};
}

// The record's dictionary: "n" (length kinds only), "texts", "after".
struct Table {
    explicit Table(const Shape& s) {
        const uint32_t kindBits[] = {DD_FIXED,   DD_INLINE_COUNTED, DD_CAPPED, DD_BOUNDED,
                                     DD_COUNTED, DD_XARRAY,         DD_CHUNKED};
        int count = 0;
        if (s.lengthKind())
            members[count++] = member("n", DD_INT, offsetof(Record, n));
        dd_entry& texts = members[count++] =
            member("texts",
                   (s.width == kWide ? DD_WSTRING : DD_STRING) |
                       (s.hold == kPointed ? DD_POINTER : 0) | kindBits[s.kind],
                   offsetof(Record, array));
        if (s.lengthKind())
            texts.length_field = "n";
        // dims[0]: the room of an array that has one, the step of one that
        // grows; a held text's units follow.
        const bool room =
            s.kind == kFixed || s.kind == kInlineCounted || s.kind == kCapped || s.kind == kBounded;
        texts.dims[0] = room ? s.capacity : 4;
        if (s.hold == kHeld)
            texts.dims[1] = kHeldUnits[s.width];
        members[count++] = member("after", DD_INT, offsetof(Record, after));
        entry = member("TextRecord", DD_STRUCT, 0);
        entry.members = members;
        entry.member_count = count;
        entry.size = sizeof(Record);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    static dd_entry member(const char* name, uint32_t flags, int offset) {
        dd_entry e{};
        e.name = name;
        e.flags = flags;
        e.offset = offset;
        return e;
    }
    dd_entry members[3] = {};
    dd_entry entry = {};
};

void* storageOf(const Record& r) {
    void* storage;
    std::memcpy(&storage, r.array, sizeof storage);
    return storage;
}

// Element i of the record's array, or null when its storage has none.
void* elementAt(Record& r, const Shape& s, int i) {
    if (s.kind == kChunked)
        return har_access(reinterpret_cast<har*>(r.array), 0, i, 1);
    if (s.inlineKind())
        return r.array + static_cast<ptrdiff_t>(i) * s.elementBytes();
    auto* base = static_cast<unsigned char*>(storageOf(r));
    return base ? base + static_cast<ptrdiff_t>(i) * s.elementBytes() : nullptr;
}

// Elements the array says it has, and elements its storage holds.
int lengthOf(const Record& r, const Shape& s) {
    switch (s.kind) {
        case kFixed:
        case kBounded:
            return s.capacity;
        case kXarray:
            return xar_count(storageOf(r));
        case kChunked:
            return har_total(*reinterpret_cast<const har*>(r.array));
        default:
            return r.n;
    }
}
int roomOf(const Record& r, const Shape& s) {
    switch (s.kind) {
        case kCounted: {
            // A block may be larger than asked: only the length's elements.
            const size_t bytes = getmem_area_size(storageOf(r));
            const int held = static_cast<int>(bytes / static_cast<size_t>(s.elementBytes()));
            return r.n < held ? r.n : held;
        }
        case kXarray:
        case kChunked:
            return lengthOf(r, s);
        case kFixed:
        case kInlineCounted:
            return s.capacity;
        default:
            return storageOf(r) ? s.capacity : 0;
    }
}

void* loadPointer(const void* place) {
    void* p;
    std::memcpy(&p, place, sizeof p);
    return p;
}

// A wide text in UTF-8; a lone surrogate shows as "?".
std::string narrowOf(const wchar16* text, int units) {
    std::string out;
    for (int i = 0; i < units && text[i]; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Text textAt(Record& r, const Shape& s, int i) {
    void* at = elementAt(r, s, i);
    if (!at)
        return std::string("<no element>");
    if (s.hold == kPointed) {
        void* p = loadPointer(at);
        if (!p)
            return std::nullopt;
        if (s.width == kWide)
            return narrowOf(static_cast<const wchar16*>(p), 1 << 20);
        return std::string(static_cast<const char*>(p));
    }
    const int units = kHeldUnits[s.width];
    if (s.width == kWide)
        return narrowOf(static_cast<const wchar16*>(at), units);
    return std::string(static_cast<const char*>(at), strnlen(static_cast<const char*>(at), units));
}

// "[3] a|""|null|c": the length, then each text ("" empty, null a null).
std::string render(const Texts& texts) {
    std::string out = "[" + std::to_string(texts.size()) + "]";
    for (size_t i = 0; i < texts.size(); ++i) {
        out += i == 0 ? " " : "|";
        out += !texts[i] ? "null" : texts[i]->empty() ? "\"\"" : *texts[i];
    }
    return out;
}

std::string renderRecord(Record& r, const Shape& s) {
    const int length = lengthOf(r, s);
    const int room = roomOf(r, s);
    Texts texts;
    for (int i = 0; i < length && i < room; ++i)
        texts.push_back(textAt(r, s, i));
    std::string out = render(texts);
    if (length > room)
        out += " (length " + std::to_string(length) + " past its " + std::to_string(room) +
               " elements)";
    return out;
}

// The record holding texts, every block from the thread's pool.
void fill(Record& r, const Shape& s, const Texts& texts) {
    std::memset(&r, 0, sizeof r);
    r.after = kAfter;
    const int n = static_cast<int>(texts.size());
    r.n = n;
    const int bytes = s.elementBytes();
    void* storage = nullptr;
    switch (s.kind) {
        case kCapped:
        case kBounded:
            storage = memmgr_getmem(nullptr, static_cast<size_t>(s.capacity) * bytes);
            break;
        case kCounted:
            storage = memmgr_getmem(nullptr, static_cast<size_t>(n) * bytes);
            break;
        case kXarray:
            storage = memmgr_xar_alloc(nullptr, n, bytes, 4);
            break;
        case kChunked:
            storage = memmgr_har_alloc(nullptr, n, bytes, 4);
            break;
        default:
            break;
    }
    std::memcpy(r.array, &storage, sizeof storage);
    for (int i = 0; i < n; ++i) {
        if (!texts[i])
            continue;
        const std::string& t = *texts[i];
        void* at = elementAt(r, s, i);
        if (s.hold == kPointed) {
            void* block = memmgr_getmem(nullptr, (t.size() + 1) * s.unitBytes());
            std::memcpy(at, &block, sizeof block);
            at = block;
        }
        for (size_t k = 0; k < t.size(); ++k) {
            if (s.width == kWide)
                static_cast<wchar16*>(at)[k] = static_cast<wchar16>(t[k]);
            else
                static_cast<char*>(at)[k] = t[k];
        }
    }
}

// Frees the pointed texts and the storage, as the record's owner does.
void release(Record& r, const Shape& s) {
    if (s.hold == kPointed) {
        const int room = roomOf(r, s);
        for (int i = 0; i < room; ++i)
            if (void* at = elementAt(r, s, i))
                rlsmem(loadPointer(at));
    }
    switch (s.kind) {
        case kXarray:
            xar_free(r.array);
            break;
        case kChunked:
            har_free(reinterpret_cast<har*>(r.array));
            break;
        case kCapped:
        case kBounded:
        case kCounted:
            rlsmem(storageOf(r));
            break;
        default:
            break;
    }
    std::memset(r.array, 0, sizeof r.array);
}

// Live blocks of a manager that are not static.
size_t liveBlocks(btkMemMgr* pool) {
    size_t n = 0;
    memmgr_visit_blocks(pool, [&](void*, size_t, bool isStatic) { n += !isStatic; });
    return n;
}

// ===========================================================================
// 2. Writing and reading through a tag
// ===========================================================================

// A text an item of a line would split (",") or read as a repeat ("3*a");
// a "*" first is no repeat.
bool splitsAsItem(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',')
            return true;
        if (text[i] == '*' && i > 0 && text[0] != '*')
            return true;
    }
    return false;
}

// What a read should show: the texts, a null held element (there is no
// such thing) as an empty text, and the member after the array.
std::string readsAs(const Shape& s, Texts texts) {
    for (Text& t : texts)
        if (s.hold == kHeld && !t)
            t = std::string();
    return "read 0, " + render(texts) + ", after " + std::to_string(kAfter);
}

// What the round trip should show: a held text the lines cannot carry
// refuses the tag; anything else reads back as written.
std::string expected(const Shape& s, Form form, const Texts& texts) {
    for (const Text& t : texts)
        if (s.hold == kHeld && form != kCompact && t && splitsAsItem(*t))
            return "write " + std::to_string(UGC_E_INVALID);
    return readsAs(s, texts);
}

// ===========================================================================
// 3. The rows
// ===========================================================================

struct Row {
    const char* name;
    Texts texts;
};

// 30 distinct texts of 7 characters: more than one line's 80 columns.
Texts longRow() {
    Texts out;
    for (int i = 0; i < 30; ++i) {
        std::string t;
        for (int k = 0; k < 7; ++k)
            t += static_cast<char>('a' + (i + k) % 26);
        out.push_back(t);
    }
    return out;
}

const std::nullopt_t null = std::nullopt;

std::vector<Row> rowsFor(Hold hold) {
    std::vector<Row> rows = {
        {"an empty text in the middle", {"a", "", "c"}},
        {"three equal texts", {"a", "a", "a"}},
        {"three empty texts", {"", "", ""}},
        {"a trailing empty text", {"a", "b", ""}},
        {"a text holding a comma", {"a", "x,y", "c"}},
        {"a text holding a repeat", {"a", "3*a", "c"}},
        {"one empty text", {""}},
        {"one text holding a comma", {"x,y"}},
        {"one text holding a repeat", {"3*a"}},
        {"one text", {"a"}},
        {"a row continued on further lines", longRow()},
    };
    if (hold == kPointed) {
        const std::vector<Row> nulls = {
            {"a null in the middle", {"a", null, "c"}},
            {"a null first", {null, "b", "c"}},
            {"a null last", {"a", "b", null}},
            {"two nulls", {null, null}},
            {"one null", {null}},
        };
        rows.insert(rows.end(), nulls.begin(), nulls.end());
    }
    return rows;
}

class UgcTextArrays : public ::testing::Test {
protected:
    void SetUp() override { mPath = mDir.file("model.prt"); }

    // Writes the record under tag "T" of a new model in the form, then
    // reads it back into a record of its own; what came of it. The read's
    // pool is left empty once the record is freed.
    std::string roundTrip(const Shape& s, Form form, const Texts& texts) {
        ugctest::newTagModel(mPath);
        const std::string before = ugctest::readFile(mPath);
        Table table(s);
        Record written;
        fill(written, s, texts);
        int status = 0;
        bool tagThere = false;
        {
            ugctest::TagModel m(mPath, 7);
            EXPECT_TRUE(m.open);
            m.h->data_format = form == kNumbered ? 1 : 0;
            status = ugc_insert_tagstruct(m.h, u"T", &table.entry, &written,
                                          form == kCompact ? 0x06 : 0x0A);
            tagThere = ugc_find_tag(m.h, u"T") != nullptr;
            EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        }
        release(written, s);
        if (status != UGC_OK) {
            return "write " + std::to_string(status) + (tagThere ? ", tag there" : "") +
                   (ugctest::readFile(mPath) != before ? ", file changed" : "");
        }
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Record back{};
        {
            ugctest::TagModel r(mPath, 1);
            EXPECT_TRUE(r.open);
            r.h->data_format = form == kNumbered ? 1 : 0;
            r.h->max_id = 0;
            r.h->pool = pool;
            status = ugc_read_tagstruct(r.h, &back, u"T", &table.entry);
        }
        const std::string got = "read " + std::to_string(status) + ", " + renderRecord(back, s) +
                                ", after " + std::to_string(back.after);
        release(back, s);
        EXPECT_EQ(liveBlocks(pool), 0u) << "the read's pool once the record is freed";
        return got;
    }

    // Reads stored text (its first line the record's header at level 0)
    // from a file of named or numbered lines; as roundTrip shows it.
    std::string readStored(const Shape& s, Form form, const std::string& text) {
        const std::string path = mDir.file("stored.txt");
        std::ofstream(path, std::ios::binary) << text << "#END_OF_UGC\n";
        Table table(s);
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Record back{};
        ugc_file* h = ugctest::rawHandleOpen(path, 1);
        h->pool = pool;
        h->version = 1420;
        h->part_left = -1;
        h->data_format = form == kNumbered ? 1 : 0;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
        const int status = ugc_readstruct(h, 1, &table.entry, &back);
        ugctest::rawHandleClose(h);
        const std::string got = "read " + std::to_string(status) + ", " + renderRecord(back, s) +
                                ", after " + std::to_string(back.after);
        release(back, s);
        EXPECT_EQ(liveBlocks(pool), 0u) << "the read's pool once the record is freed";
        return got;
    }

    // Every row of the element kind in every array kind and form.
    void everyRow(Width width, Hold hold) {
        for (const Row& row : rowsFor(hold))
            for (Kind kind : kKinds)
                for (Form form : kForms) {
                    const Shape s = shapeFor(width, hold, kind, static_cast<int>(row.texts.size()));
                    SCOPED_TRACE("row \"" + std::string(row.name) + "\", " + s.name() + ", " +
                                 kFormNames[form]);
                    EXPECT_EQ(roundTrip(s, form, row.texts), expected(s, form, row.texts));
                }
    }

    cttest::TempDir mDir;
    std::string mPath;
};

// ===========================================================================
// 4. Rows in every kind and form
// ===========================================================================

// Pointed texts carry every row in every form: a null as null, "" as "",
// "," and "n*" inside a text as written.
TEST_F(UgcTextArrays, NarrowPointedRowsReadBackInEveryForm) { everyRow(kNarrow, kPointed); }
TEST_F(UgcTextArrays, WidePointedRowsReadBackInEveryForm) { everyRow(kWide, kPointed); }

// Held texts read back as written, an empty one empty; in lines a text
// holding "," or a repeat refuses the tag, the compact form carries it.
TEST_F(UgcTextArrays, NarrowHeldRowsReadBackOrRefuseTheTag) { everyRow(kNarrow, kHeld); }
TEST_F(UgcTextArrays, WideHeldRowsReadBackOrRefuseTheTag) { everyRow(kWide, kHeld); }

// ===========================================================================
// 5. Stored rows
// ===========================================================================

// A record as earlier writers stored it in named or numbered lines: the
// array's length line, then its row lines as given. The length member that
// precedes its array was not written.
std::string storedText(Form form, Width width, size_t length, const std::string& rows) {
    const std::string n = std::to_string(length);
    if (form == kNamed)
        return "0 TextRecord \n1 texts [" + n + "]\n" + rows + "1 after 9\n";
    return "@TextRecord 1 0\n0 1 \n@texts 2 " + std::to_string(width == kWide ? 10 : 3) +
           "\n1 2 [" + n + "]\n" + rows + "@after 3 1\n1 3 9\n";
}

struct StoredRow {
    const char* name;
    const char* named;     // the row lines in named lines
    const char* numbered;  // ... and in numbered lines
    Texts texts;           // what they hold
};

// Wide pointed texts of every array kind read from each stored row.
class UgcTextArraysStored : public UgcTextArrays {
protected:
    void everyStoredRow(const std::vector<StoredRow>& rows) {
        for (const StoredRow& row : rows)
            for (Kind kind : kKinds)
                for (Form form : {kNamed, kNumbered}) {
                    const Shape s =
                        shapeFor(kWide, kPointed, kind, static_cast<int>(row.texts.size()));
                    SCOPED_TRACE("stored row \"" + std::string(row.name) + "\", " + s.name() +
                                 ", " + kFormNames[form]);
                    const std::string text = storedText(form, kWide, row.texts.size(),
                                                        form == kNamed ? row.named : row.numbered);
                    EXPECT_EQ(readStored(s, form, text), readsAs(s, row.texts));
                }
    }
};

// Wide pointed texts were stored as one row of items: "," between items,
// an empty item an empty text, "NULL" a null; a line ending in ","
// continued on the next ("2 ..." in named lines, "$..." in numbered ones).
// Such rows still read, in every array kind.
TEST_F(UgcTextArraysStored, WidePointedRowsStillRead) {
    Texts continued = longRow();
    continued[1] = null;
    continued[2] = "";
    const std::vector<StoredRow> rows = {
        {"an empty item in the middle", "2 texts a,,c\n", "$a,,c\n", {"a", "", "c"}},
        {"a NULL item in the middle", "2 texts a,NULL,c\n", "$a,NULL,c\n", {"a", null, "c"}},
        {"a NULL item first", "2 texts NULL,b,c\n", "$NULL,b,c\n", {null, "b", "c"}},
        {"a NULL item last", "2 texts a,b,NULL\n", "$a,b,NULL\n", {"a", "b", null}},
        {"a trailing empty item", "2 texts a,b,\n", "$a,b,\n", {"a", "b", ""}},
        {"one NULL item", "2 texts NULL\n", "2 2 NULL\n", {null}},
        {"one empty item", "2 texts \n", "2 2 \n", {""}},
        {"one item", "2 texts a\n", "2 2 a\n", {"a"}},
        {"a row continued on further lines",
         "2 texts abcdefg,NULL,,defghij,efghijk,fghijkl,ghijklm,hijklmn,ijklmno,jklmnop,klmnopq,\n"
         "2 lmnopqr,mnopqrs,nopqrst,opqrstu,pqrstuv,qrstuvw,rstuvwx,stuvwxy,tuvwxyz,uvwxyza,\n"
         "2 vwxyzab,wxyzabc,xyzabcd,yzabcde,zabcdef,abcdefg,bcdefgh,cdefghi,defghij\n",
         "$abcdefg,NULL,,defghij,efghijk,fghijkl,ghijklm,hijklmn,ijklmno,jklmnop,klmnopq,\n"
         "$lmnopqr,mnopqrs,nopqrst,opqrstu,pqrstuv,qrstuvw,rstuvwx,stuvwxy,tuvwxyz,uvwxyza,\n"
         "$vwxyzab,wxyzabc,xyzabcd,yzabcde,zabcdef,abcdefg,bcdefgh,cdefghi,defghij\n",
         continued},
    };
    everyStoredRow(rows);
}

// An item of a stored wide pointed row is one text whatever it holds: an
// item "count*value" is that text, never count copies (a run earlier
// writers folded reads as one text, the rest cut), so a short part never
// makes a long array.
TEST_F(UgcTextArraysStored, AnItemOfAWidePointedRowIsOneText) {
    const std::vector<StoredRow> rows = {
        {"a run between texts", "2 texts a,3*a,c\n", "$a,3*a,c\n", {"a", "3*a", "c"}},
        {"a run first", "2 texts 2*b,c\n", "$2*b,c\n", {"2*b", "c"}},
        {"a run of empty texts", "2 texts 3*,x\n", "$3*,x\n", {"3*", "x"}},
        {"a run of NULL items", "2 texts 2*NULL,x\n", "$2*NULL,x\n", {"2*NULL", "x"}},
    };
    everyStoredRow(rows);
    // A length of 100,000 and a run item: two texts, the length member 2.
    for (Kind kind : {kCounted, kXarray, kChunked})
        for (Form form : {kNamed, kNumbered}) {
            const Shape s = shapeFor(kWide, kPointed, kind, 1);
            SCOPED_TRACE(s.name() + ", " + kFormNames[form]);
            const std::string rows = form == kNamed ? "2 texts 100000*a,b\n" : "$100000*a,b\n";
            EXPECT_EQ(readStored(s, form, storedText(form, kWide, 100000, rows)),
                      readsAs(s, {"100000*a", "b"}));
        }
}

// A stored item past 259 bytes is cut there, at the last whole UTF-8
// character, never inside one.
TEST_F(UgcTextArraysStored, AStoredItemIsCutAtAWholeCharacter) {
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    struct Cut {
        const char* name;
        std::string item;
        std::string read;
    };
    const std::vector<Cut> cuts = {
        {"three-byte characters", times("\u4e2d", 93), times("\u4e2d", 86)},
        {"two-byte characters ending at 259", "a" + times("\u00e9", 130),
         "a" + times("\u00e9", 129)},
        {"two-byte characters past 259", "ab" + times("\u00e9", 130), "ab" + times("\u00e9", 128)},
        {"four-byte characters", times("\U0001F600", 70), times("\U0001F600", 64)},
        {"one-byte characters", times("x", 300), times("x", 259)},
    };
    std::vector<StoredRow> rows;
    std::vector<std::string> lines;
    lines.reserve(2 * cuts.size());
    for (const Cut& cut : cuts) {
        lines.push_back("2 texts " + cut.item + ",b\n");
        lines.push_back("$" + cut.item + ",b\n");
    }
    for (size_t i = 0; i < cuts.size(); ++i)
        rows.push_back(
            {cuts[i].name, lines[2 * i].c_str(), lines[2 * i + 1].c_str(), {cuts[i].read, "b"}});
    everyStoredRow(rows);
}

// An item "NULL" of a text array is the null text: a held element reads
// empty, a pointed one null. Each element kind's rows as stored: one line
// per text, save wide pointed texts' single row.
TEST_F(UgcTextArraysStored, ANullItemIsTheNullText) {
    struct Stored {
        size_t length;
        const char* named;
        const char* numbered;
        const char* wideNamed;  // wide pointed texts
        const char* wideNumbered;
    };
    const Stored rows[] = {
        {3, "2 texts a\n2 texts NULL\n2 texts c\n", "2 2 a\n2 2 NULL\n2 2 c\n",
         "2 texts a,NULL,c\n", "$a,NULL,c\n"},
        {1, "2 texts NULL\n", "2 2 NULL\n", "2 texts NULL\n", "2 2 NULL\n"},
    };
    for (const Stored& row : rows)
        for (Width width : {kNarrow, kWide})
            for (Hold hold : {kHeld, kPointed})
                for (Kind kind : kKinds)
                    for (Form form : {kNamed, kNumbered}) {
                        const Shape s = shapeFor(width, hold, kind, static_cast<int>(row.length));
                        SCOPED_TRACE("[" + std::to_string(row.length) + "] with NULL, " + s.name() +
                                     ", " + kFormNames[form]);
                        const bool oneRow = width == kWide && hold == kPointed;
                        const char* lines = form == kNamed
                                                ? (oneRow ? row.wideNamed : row.named)
                                                : (oneRow ? row.wideNumbered : row.numbered);
                        const Texts texts = row.length == 1 ? Texts{null} : Texts{"a", null, "c"};
                        EXPECT_EQ(readStored(s, form, storedText(form, width, row.length, lines)),
                                  readsAs(s, texts));
                    }
}

}  // namespace textarraytest
