// Length members after a structure's read: whatever status the read ends
// with, no length member claims more elements than its arrays hold, so the
// structure read can be walked, written again and freed. Each row is a file
// made by the library's own writer (edited where the row needs a form the
// writer never makes), read in named lines, numbered lines and compact form
// where the row can be made there, into two tables of one structure: one
// declaring each length member before its array (the writer leaves it out),
// one after (the writer puts it after the array's lines). A length member
// the file does not give, whose every array the read leaves null, reads 0
// whatever its default or the pre-read hook gave; an allocated array the
// file does not give and the read leaves null bounds nothing, so a length
// member it shares with a present array counts that array. (ugcstruct.h
// rule 9.)

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/pfa.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace ugclengths {

// ===========================================================================
// The structure read
// ===========================================================================

// Arrays of every kind with a length member: counted, capped (10),
// inline-counted (6), two counted arrays sharing one length member, a
// counted array written without values and one of conditional texts.
constexpr int kCappedRoom = 10;
constexpr int kInlineRoom = 6;

struct Lens {
    double* counted;
    int count;
    int* capped;
    int ncap;
    int inl[kInlineRoom];
    int ninl;
    double* a;
    double* b;
    int n;
    int* nodata;
    int nnd;
    char** texts;
    int ntxt;
};

dd_entry memberOf(const char* name, uint32_t flags, int offset, const char* length = nullptr,
                  int capacity = 0) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    e.length_field = length;
    e.dims[0] = capacity;
    return e;
}

// The structure's table with each length member just before its array
// (lengthFirst) or after it.
dd_entry* lensEntry(bool lengthFirst) {
    static dd_entry tables[2][13];
    static dd_entry entries[2];
    dd_entry* t = tables[lengthFirst];
    dd_entry& entry = entries[lengthFirst];
    if (entry.name)
        return &entry;
    const dd_entry pairs[][2] = {
        {memberOf("counted", DD_DOUBLE | DD_COUNTED, offsetof(Lens, counted), "count"),
         memberOf("count", DD_INT, offsetof(Lens, count))},
        {memberOf("capped", DD_INT | DD_CAPPED, offsetof(Lens, capped), "ncap", kCappedRoom),
         memberOf("ncap", DD_INT, offsetof(Lens, ncap))},
        {memberOf("inl", DD_INT | DD_INLINE_COUNTED, offsetof(Lens, inl), "ninl", kInlineRoom),
         memberOf("ninl", DD_INT, offsetof(Lens, ninl))},
        {memberOf("nodata", DD_INT | DD_COUNTED | DD_NO_DATA, offsetof(Lens, nodata), "nnd"),
         memberOf("nnd", DD_INT, offsetof(Lens, nnd))},
        {memberOf("texts", DD_STRING | DD_POINTER | DD_COUNTED | DD_CONDITIONAL,
                  offsetof(Lens, texts), "ntxt"),
         memberOf("ntxt", DD_INT, offsetof(Lens, ntxt))},
    };
    int k = 0;
    for (const auto& pair : pairs) {
        t[k++] = pair[lengthFirst ? 1 : 0];
        t[k++] = pair[lengthFirst ? 0 : 1];
    }
    // One length member for two arrays.
    const dd_entry n = memberOf("n", DD_INT, offsetof(Lens, n));
    if (lengthFirst)
        t[k++] = n;
    t[k++] = memberOf("a", DD_DOUBLE | DD_COUNTED, offsetof(Lens, a), "n");
    t[k++] = memberOf("b", DD_DOUBLE | DD_COUNTED, offsetof(Lens, b), "n");
    if (!lengthFirst)
        t[k++] = n;
    entry = memberOf("Lens", DD_STRUCT, 0);
    entry.members = t;
    entry.member_count = k;
    entry.size = sizeof(Lens);
    return &entry;
}

// An array of the structure with its length member, as the checks see it.
struct ArrayOf {
    const char* array;
    const char* length;
    uint32_t type;
    int capacity;  // inline or capped room; 0 for a counted array
};
const ArrayOf kArrays[] = {{"counted", "count", DD_DOUBLE, 0},
                           {"capped", "ncap", DD_INT, kCappedRoom},
                           {"inl", "ninl", DD_INT, kInlineRoom},
                           {"a", "n", DD_DOUBLE, 0},
                           {"b", "n", DD_DOUBLE, 0},
                           {"nodata", "nnd", DD_INT, 0},
                           {"texts", "ntxt", DD_STRING, 0}};

int& lengthOf(Lens& s, const std::string& length) {
    if (length == "count")
        return s.count;
    if (length == "ncap")
        return s.ncap;
    if (length == "ninl")
        return s.ninl;
    if (length == "n")
        return s.n;
    if (length == "nnd")
        return s.nnd;
    return s.ntxt;
}

// Where the array's elements are (null when it has no storage).
void* storageOf(const Lens& s, const std::string& array) {
    if (array == "counted")
        return s.counted;
    if (array == "capped")
        return s.capped;
    if (array == "inl")
        return const_cast<int*>(s.inl);
    if (array == "a")
        return s.a;
    if (array == "b")
        return s.b;
    if (array == "nodata")
        return s.nodata;
    return s.texts;
}

int elementBytesOf(const ArrayOf& k) {
    return k.type == DD_DOUBLE ? sizeof(double) : k.type == DD_INT ? sizeof(int) : sizeof(char*);
}

// Elements the array's storage holds: its room, or what its block holds.
long long heldOf(const Lens& s, const ArrayOf& k) {
    void* at = storageOf(s, k.array);
    if (!at)
        return 0;
    if (std::string(k.array) == "inl")
        return kInlineRoom;
    const long long inBlock = static_cast<long long>(getmem_area_size(at)) / elementBytesOf(k);
    return k.capacity ? std::min<long long>(k.capacity, inBlock) : inBlock;
}

std::string textOf(const ArrayOf& k, double v) {
    return k.type == DD_INT ? std::to_string(static_cast<int>(v)) : std::to_string(v);
}

std::string elementOf(const Lens& s, const ArrayOf& k, long long i) {
    const void* at = storageOf(s, k.array);
    if (k.type == DD_DOUBLE)
        return textOf(k, static_cast<const double*>(at)[i]);
    if (k.type == DD_INT)
        return textOf(k, static_cast<const int*>(at)[i]);
    const char* text = static_cast<char* const*>(at)[i];
    return text ? text : "null";
}

constexpr long long kListed = 64;

// Each length member and the elements it covers, never read past the
// array's storage: a length past it shows as such.
std::string describe(const Lens& read) {
    Lens s = read;  // its length members looked up by name
    std::string out;
    for (const ArrayOf& k : kArrays) {
        const long long length = lengthOf(s, k.length);
        const long long held = heldOf(s, k);
        out += std::string(k.array) + " " + k.length + " " + std::to_string(length);
        // A null array holds nothing whatever its length member says (a
        // length member it shares counts another array); the writer leaves
        // it out.
        if (!storageOf(s, k.array)) {
            out += " []; ";
            continue;
        }
        if (length > held) {
            out += " past the " + std::to_string(held) + " held; ";
            continue;
        }
        // The rows give a few elements: a long list is cut.
        out += " [";
        if (std::string(k.array) != "nodata")
            for (long long i = 0; i < std::min(length, kListed); ++i)
                out += (i ? " " : "") + elementOf(s, k, i);
        out += length > kListed ? " ...]; " : "]; ";
    }
    return out;
}

// ===========================================================================
// Files made by the writer
// ===========================================================================

// One member of a written file: an int line, an array of values (its
// length on the file is their count), texts (null ones left out in lines)
// or an array written with its length and no values.
struct Item {
    enum Kind { kInt, kValues, kTexts, kNoData } kind;
    const char* name;
    int value = 0;  // the int, or the no-data array's length
    std::vector<double> values = {};
    std::vector<const char*> texts = {};
};
Item line(const char* name, int value) { return {Item::kInt, name, value}; }
Item values(const char* name, std::vector<double> v) { return {Item::kValues, name, 0, v}; }
Item texts(const char* name, std::vector<const char*> t) { return {Item::kTexts, name, 0, {}, t}; }
Item noData(const char* name, int length) { return {Item::kNoData, name, length}; }

const ArrayOf& arrayNamed(const std::string& name) {
    for (const ArrayOf& k : kArrays)
        if (name == k.array)
            return k;
    ADD_FAILURE() << "no array " << name;
    return kArrays[0];
}

// The members written, in order: each array's length is a hidden member of
// the writer's table, so the file gives an array of any length and its
// length member whatever value the row says, as a file can.
class Written {
public:
    explicit Written(const std::vector<Item>& items) : mSlots(items.size()), mValues(items.size()) {
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            Slot& slot = mSlots[i];
            Values& v = mValues[i];
            const int offset = static_cast<int>(i * sizeof(Slot));
            if (it.kind == Item::kInt) {
                slot.value = it.value;
                mTable.push_back(memberOf(it.name, DD_INT, offset + offsetof(Slot, value)));
                continue;
            }
            const ArrayOf& k = arrayNamed(it.name);
            uint32_t flags = k.type | DD_COUNTED;
            if (it.kind == Item::kValues) {
                slot.length = static_cast<int>(it.values.size());
                v.doubles = it.values;
                v.ints.assign(it.values.begin(), it.values.end());
                slot.array = k.type == DD_DOUBLE ? static_cast<void*>(v.doubles.data())
                                                 : static_cast<void*>(v.ints.data());
            } else if (it.kind == Item::kTexts) {
                slot.length = static_cast<int>(it.texts.size());
                v.texts = it.texts;
                slot.array = v.texts.data();
                flags |= DD_POINTER | DD_CONDITIONAL;
            } else {
                slot.length = it.value;
                flags |= DD_NO_DATA;
            }
            mTable.push_back(memberOf(it.name, flags, offset + offsetof(Slot, array)));
        }
        // The hidden lengths, after every written member (none of them
        // directly before its array).
        mHidden.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind == Item::kInt)
                continue;
            mHidden.push_back("length of " + std::string(items[i].name) + std::to_string(i));
            const int offset = static_cast<int>(i * sizeof(Slot) + offsetof(Slot, length));
            mTable.push_back(memberOf(mHidden.back().c_str(), DD_INT | DD_HIDDEN, offset));
            mTable[i].length_field = mHidden.back().c_str();
        }
        mEntry = memberOf("Lens", DD_STRUCT, 0);
        mEntry.members = mTable.data();
        mEntry.member_count = static_cast<int>(mTable.size());
        mEntry.size = static_cast<int>(mSlots.size() * sizeof(Slot));
    }
    dd_entry* entry() { return &mEntry; }
    void* object() { return mSlots.data(); }

private:
    // The structure written: one slot a member.
    struct Slot {
        void* array = nullptr;
        int length = 0;
        int value = 0;
    };
    struct Values {
        std::vector<double> doubles;
        std::vector<int> ints;
        std::vector<const char*> texts;
    };
    std::vector<Slot> mSlots;
    std::vector<Values> mValues;
    std::vector<std::string> mHidden;
    std::vector<dd_entry> mTable;
    dd_entry mEntry{};
};

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

std::string modeName(int mode) {
    return mode == kNamed ? "named lines" : mode == kNumbered ? "numbered lines" : "compact";
}

// Writes the structure at level 0 in mode; the file's bytes.
std::string writeIn(const std::string& path, int mode, dd_entry* entry, void* object) {
    return ugctest::writeStructPart(path, mode, entry, object);
}

// Reads the structure of data (made by writeIn in mode) into slot, its
// arrays from pool (the thread's when null); the status.
int readIn(const std::string& path, int mode, const std::string& data, dd_entry* entry, void* slot,
           btkMemMgr* pool) {
    return ugctest::readStructPart(path, mode, data, entry, slot, {.pool = pool});
}

// The file with the array's dimensions made dims. In lines the text
// between the array's brackets; in compact form "0" (its values dropped)
// or "-1" (the code of a signed -1, no length).
std::string withDims(std::string data, int mode, const std::string& array,
                     const std::string& dims) {
    if (mode == kCompact) {
        size_t at = data.find(array + std::string(1, '\0'));
        EXPECT_NE(at, std::string::npos) << array;
        at += array.size() + 1;
        const auto code = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
        if (code(at) >= UGC22C_UP && code(at) < UGC22C_UP_N)
            ++at;  // levels up before the dimensions
        EXPECT_EQ(code(at), UGC22C_DIMS1);
        EXPECT_EQ(code(at + 1), 1) << "a one-value array";
        if (dims == "-1")
            return data.replace(at + 1, 1, std::string(1, static_cast<char>(UGC22C_MINUS_ONE)));
        // Its one value, written as a one-byte code, goes with it.
        EXPECT_EQ(dims, "0");
        EXPECT_LT(code(at + 2), 0x80) << "a one-byte value";
        return data.replace(at + 1, 2, std::string(1, '\0'));
    }
    std::string key = "\n1 " + array + " [";
    if (mode == kNumbered) {
        // Numbered lines name the member in the table of names ("@name n").
        const size_t name = data.find("@" + array + " ");
        EXPECT_NE(name, std::string::npos) << array;
        const size_t from = name + array.size() + 2;
        key = "\n1 " + data.substr(from, data.find_first_of(" \n", from) - from) + " [";
    }
    const size_t open = data.find(key);
    EXPECT_NE(open, std::string::npos) << key;
    const size_t first = open + key.size();
    return data.replace(first, data.find(']', first) - first, dims);
}

// ===========================================================================
// The rows
// ===========================================================================

constexpr unsigned kLines = 1u << kNamed | 1u << kNumbered;
constexpr unsigned kEveryForm = kLines | 1u << kCompact;

struct Row {
    std::string what;
    std::vector<Item> file;
    std::map<std::string, int> lengths;  // as the read leaves them; others 0
    unsigned forms = kEveryForm;
    std::string editArray = "";  // the array whose dimensions the row edits
    std::string editDims = "";
    int status = 0;
    // What the entry's pre-read hook gives, in order: arrays of doubles
    // with their length, then length members.
    std::vector<Item> preRead = {};
};

// The rows' pre-read hook gives the structure these arrays, from the
// read's pool.
const std::vector<Item>* tPreRead = nullptr;

void giveArrays(void* object, dd_entry*, ugc_file* h, int) {
    auto& s = *static_cast<Lens*>(object);
    for (const Item& it : *tPreRead) {
        if (it.kind == Item::kInt) {
            lengthOf(s, it.name) = it.value;
            continue;
        }
        const ArrayOf& k = arrayNamed(it.name);
        auto* block =
            static_cast<double*>(memmgr_getmem(ugc_get_pool(h), it.values.size() * sizeof(double)));
        std::copy(it.values.begin(), it.values.end(), block);
        (k.array == std::string("a") ? s.a : s.counted) = block;
        lengthOf(s, k.length) = static_cast<int>(it.values.size());
    }
}

// The read as the row wants it: each length member as the row says (0 when
// the row does not name it), covering the values its array was last given
// (by the file, else by the pre-read hook).
std::string wanted(const Row& row) {
    std::string out;
    for (const ArrayOf& k : kArrays) {
        const auto at = row.lengths.find(k.length);
        const int length = at == row.lengths.end() ? 0 : at->second;
        out += std::string(k.array) + " " + k.length + " " + std::to_string(length) + " [";
        const Item* given = nullptr;
        for (const auto* items : {&row.preRead, &row.file})
            for (const Item& it : *items)
                if (it.kind != Item::kInt && k.array == std::string(it.name))
                    given = &it;
        for (int i = 0; i < length && given && given->kind != Item::kNoData; ++i) {
            out += i ? " " : "";
            if (given->kind == Item::kTexts)
                out += given->texts[i] ? given->texts[i] : "null";
            else
                out += i < static_cast<int>(given->values.size()) ? textOf(k, given->values[i])
                                                                  : "missing";
        }
        out += "]; ";
    }
    return out;
}

std::vector<Row> rows() {
    const std::vector<double> four = {1.5, 2.5, 3.5, 4.5};
    return {
        // A length line past the elements its array was given.
        {"counted given 4, count 1000000",
         {values("counted", four), line("count", 1000000)},
         {{"count", 4}}},
        {"capped given 3, ncap 11", {values("capped", {1, 2, 3}), line("ncap", 11)}, {{"ncap", 3}}},
        {"inline-counted given 2, ninl 7", {values("inl", {1, 2}), line("ninl", 7)}, {{"ninl", 2}}},
        // Never past a capped or inline-counted array's room.
        {"capped given 10, ncap 11",
         {values("capped", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), line("ncap", 11)},
         {{"ncap", 10}}},
        {"inline-counted given 6, ninl 7",
         {values("inl", {1, 2, 3, 4, 5, 6}), line("ninl", 7)},
         {{"ninl", 6}}},
        // The length member after a shorter array than it says.
        {"counted [1], count 3", {values("counted", {1.0}), line("count", 3)}, {{"count", 1}}},
        {"counted [2], count 3", {values("counted", {1.0, 2.5}), line("count", 3)}, {{"count", 2}}},
        {"counted [0], count 3",
         {values("counted", {1.0}), line("count", 3)},
         {},
         kEveryForm,
         "counted",
         "0"},
        {"counted [x], count 3",
         {values("counted", {1.0}), line("count", 3)},
         {},
         kLines,
         "counted",
         "x"},
        {"counted [] (empty), count 3",
         {values("counted", {1.0}), line("count", 3)},
         {},
         kLines,
         "counted",
         ""},
        // A length member whose array the read does not give at all.
        {"no counted lines, count 1000000", {line("count", 1000000)}, {}},
        {"no capped lines, ncap 11", {line("ncap", 11)}, {}},
        {"no inline-counted lines, ninl 7", {line("ninl", 7)}, {}},
        {"pre-read hook gives counted 2, count 1000000",
         {line("count", 1000000)},
         {{"count", 2}},
         kEveryForm,
         "",
         "",
         0,
         {values("counted", {7.5, 8.5})}},
        {"pre-read hook gives counted 2 and count 1, count 1000000",
         {line("count", 1000000)},
         {{"count", 1}},
         kEveryForm,
         "",
         "",
         0,
         {values("counted", {7.5, 8.5}), line("count", 1)}},
        // One length member for two arrays: the least of them.
        {"a given 2, b given 3", {values("a", {1, 2}), values("b", {3, 4, 5})}, {{"n", 2}}},
        {"a given 3, b given 1", {values("a", {1, 2, 3}), values("b", {4})}, {{"n", 1}}},
        // An allocated array the file did not give, left null, bounds nothing:
        // its shared length member counts the array that was given.
        {"a given 2, b not given", {values("a", {1, 2})}, {{"n", 2}}},
        {"a given 2, b given 3, n 3",
         {values("a", {1, 2}), values("b", {3, 4, 5}), line("n", 3)},
         {{"n", 2}}},
        {"a [3] given 2, b given 3",
         {values("a", {1, 2}), values("b", {3, 4, 5})},
         {{"n", 2}},
         kLines,
         "a",
         "3"},
        // A later length giving fewer is kept.
        {"counted given 4, count 2", {values("counted", four), line("count", 2)}, {{"count", 2}}},
        {"capped given 3, ncap 1", {values("capped", {1, 2, 3}), line("ncap", 1)}, {{"ncap", 1}}},
        // Arrays whose writer leaves elements out keep their written
        // length (the compact writer leaves a no-data array of values out
        // altogether).
        {"no-data [5], nnd 5", {noData("nodata", 5), line("nnd", 5)}, {{"nnd", 5}}, kLines},
        {"no-data [5], nnd 9", {noData("nodata", 5), line("nnd", 9)}, {{"nnd", 5}}, kLines},
        {"texts [3] with a null, ntxt 3",
         {texts("texts", {"x", "y", nullptr}), line("ntxt", 3)},
         {{"ntxt", 3}}},
        // Any status: a format error after the length line, surplus values.
        {"count 1000000, then capped [-1] (negative)",
         {values("counted", four), line("count", 1000000), values("capped", {5})},
         {{"count", 4}},
         kEveryForm,
         "capped",
         "-1",
         26},
        {"counted [1] given 3, count 1000000",
         {values("counted", {1.0, 2.5, 3.5}), line("count", 1000000)},
         {{"count", 1}},
         kLines,
         "counted",
         "1",
         99},
    };
}

using ugctest::liveBlocks;

// What the caller frees of a read: each array's storage, and the texts its
// length covers.
void freeRead(Lens& s) {
    for (int i = 0; s.texts && i < std::min<long long>(s.ntxt, heldOf(s, arrayNamed("texts"))); ++i)
        rlsmem(s.texts[i]);
    for (void* block :
         {static_cast<void*>(s.counted), static_cast<void*>(s.capped), static_cast<void*>(s.a),
          static_cast<void*>(s.b), static_cast<void*>(s.nodata), static_cast<void*>(s.texts)})
        rlsmem(block);
}

// The most of a forked child's text that comes back: the parent reads it
// only once the child has ended, so it is cut to what the pipe holds.
constexpr size_t kChildText = 4096;

// One row in one form.
struct Case {
    Row row;
    int mode;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.row.what << ", " << modeName(c.mode); }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const Row& row : rows())
        for (int mode : {kNamed, kNumbered, kCompact})
            if (row.forms & 1u << mode)
                out.push_back({row, mode});
    return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (char c : info.param.row.what + " " + modeName(info.param.mode)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

class UgcLengthMember : public ::testing::TestWithParam<Case> {
protected:
    cttest::TempDir mDir;
};

// The row's file read into both tables: the read's status, each length
// member within its arrays covering the values on the file, the structure
// written again (named lines and compact) reading back the same, and the
// read's pool empty once the caller frees what it read.
TEST_P(UgcLengthMember, NoLengthMemberClaimsMoreThanItsArraysHold) {
    const Row& row = GetParam().row;
    const int mode = GetParam().mode;
    Written written(row.file);
    std::string data = writeIn(mDir.file("w"), mode, written.entry(), written.object());
    if (!row.editArray.empty())
        data = withDims(data, mode, row.editArray, row.editDims);
    for (bool lengthFirst : {false, true}) {
        SCOPED_TRACE(std::string("length member ") + (lengthFirst ? "before" : "after") +
                     " its array");
        dd_entry entry = *lensEntry(lengthFirst);
        tPreRead = &row.preRead;
        entry.pre_read = row.preRead.empty() ? nullptr : giveArrays;
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Lens r{};
        EXPECT_EQ(readIn(mDir.file("r"), mode, data, &entry, &r, pool), row.status);
        const std::string read = describe(r);
        EXPECT_EQ(read, wanted(row));
        // Written back in named lines and compact (the compact writer
        // leaves a no-data array of values out, whether its length member is
        // written or not). Written with a length past its storage, the writer
        // reads past the block: one forked child for both, so a crash fails
        // the row alone.
        std::vector<int> backs = {kNamed};
        if (!r.nodata)
            backs.push_back(kCompact);
        std::string want;
        for (int back : backs)
            want += modeName(back) + ": status 0: " + read + "\n";
        const std::string got = ugctest::inForkedChild(
            [&] {
                std::string out;
                for (int back : backs) {
                    const std::string text =
                        writeIn(mDir.file("b"), back, lensEntry(lengthFirst), &r);
                    Lens again{};
                    const int status =
                        readIn(mDir.file("b"), back, text, lensEntry(lengthFirst), &again, nullptr);
                    out += modeName(back) + ": status " + std::to_string(status) + ": " +
                           describe(again) + "\n";
                }
                return out;
            },
            kChildText);
        EXPECT_EQ(got, want) << "written back";
        freeRead(r);
        EXPECT_EQ(liveBlocks(pool), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, UgcLengthMember, ::testing::ValuesIn(cases()), caseName);

// ===========================================================================
// Length members with a default, and without one
// ===========================================================================

// Two counted arrays sharing n and one counting m, declared before their
// arrays or after them; n and m with the default "5" or with none.
struct Defaulted {
    double* a;
    double* b;
    int n;
    double* c;
    int m;
};

// The pre-read hook's m, or none (0).
int tPreReadM = 0;
void giveM(void* object, dd_entry*, ugc_file*, int) {
    if (tPreReadM)
        static_cast<Defaulted*>(object)->m = tPreReadM;
}

struct DefaultedTable {
    DefaultedTable(bool lengthFirst, const char* defaultText) {
        dd_entry n = memberOf("n", DD_INT, offsetof(Defaulted, n));
        dd_entry m = memberOf("m", DD_INT, offsetof(Defaulted, m));
        n.default_text = defaultText;
        m.default_text = defaultText;
        const dd_entry a = memberOf("a", DD_DOUBLE | DD_COUNTED, offsetof(Defaulted, a), "n");
        const dd_entry b = memberOf("b", DD_DOUBLE | DD_COUNTED, offsetof(Defaulted, b), "n");
        const dd_entry c = memberOf("c", DD_DOUBLE | DD_COUNTED, offsetof(Defaulted, c), "m");
        int k = 0;
        for (const dd_entry& e : lengthFirst ? std::vector<dd_entry>{n, a, b, m, c}
                                             : std::vector<dd_entry>{a, b, n, c, m})
            members[k++] = e;
        entry = memberOf("Defaulted", DD_STRUCT, 0);
        entry.members = members;
        entry.member_count = k;
        entry.size = sizeof(Defaulted);
        entry.pre_read = giveM;
    }
    dd_entry members[5] = {};
    dd_entry entry = {};
};

// Each length member and the values it covers, never read past an array's
// block: a length past it shows as such.
std::string shownDefaulted(const Defaulted& d) {
    auto array = [](const double* p, int n) {
        if (!p)
            return std::string("null");
        const long long held = static_cast<long long>(getmem_area_size(p) / sizeof(double));
        if (n > held)
            return "past the " + std::to_string(held) + " held";
        std::string out = "[";
        for (int i = 0; i < n; ++i)
            out += (i ? " " : "") + std::to_string(static_cast<int>(p[i]));
        return out + "]";
    };
    return "n " + std::to_string(d.n) + ", a " + array(d.a, d.n) + ", b " + array(d.b, d.n) +
           ", m " + std::to_string(d.m) + ", c " + array(d.c, d.m);
}

// A row: the arrays written (empty: no element; null: no storage) and
// what the read leaves.
struct DefaultRow {
    const char* what;
    const char* defaultText;  // of n and m; null: none
    std::vector<double> a;
    bool aNull;
    std::vector<double> b;
    bool bNull;
    std::vector<double> c;
    bool cNull;
    int preReadM;
    const char* want;
};

// The structure of the row as the writer is given it. n counts the longer
// of a and b (the rows give them no two different lengths).
struct DefaultedValues {
    explicit DefaultedValues(const DefaultRow& row) : a(row.a), b(row.b), c(row.c) {
        w.a = storage(a, row.aNull);
        w.b = storage(b, row.bNull);
        w.n = static_cast<int>(std::max(a.size(), b.size()));
        w.c = storage(c, row.cNull);
        w.m = static_cast<int>(c.size());
    }
    DefaultedValues(const DefaultedValues&) = delete;
    DefaultedValues& operator=(const DefaultedValues&) = delete;
    // An empty array is storage with no element, not null.
    double* storage(std::vector<double>& v, bool null) {
        return null ? nullptr : v.empty() ? &none : v.data();
    }
    std::vector<double> a, b, c;
    double none = 0;
    Defaulted w{};
};

const char* defaultName(const char* text) { return text ? "default 5" : "no default"; }

// Each row in each form and order: the read's status and what it left.
// Rule 9's bound counts no allocated array the read did not give and left
// null: a length member shared by a present array and a null one reads the
// count the present array was written with, with a default or without one.
TEST(UgcLengthMemberDefault, NoLengthMemberClaimsAMissingArray) {
    const DefaultRow rows[] = {
        {"every array null",
         "5",
         {},
         true,
         {},
         true,
         {},
         true,
         0,
         "n 0, a null, b null, m 0, c null"},
        {"every array empty",
         "5",
         {},
         false,
         {},
         false,
         {},
         false,
         0,
         "n 0, a null, b null, m 0, c null"},
        {"c null, the pre-read hook giving m 7",
         "5",
         {},
         true,
         {},
         true,
         {},
         true,
         7,
         "n 0, a null, b null, m 0, c null"},
        {"a shared length member, a present array beside a null one",
         "5",
         {1, 2},
         false,
         {},
         true,
         {3},
         false,
         0,
         "n 2, a [1 2], b null, m 1, c [3]"},
        {"a shared length member, a null array beside a present one",
         "5",
         {},
         true,
         {4, 6, 8},
         false,
         {},
         false,
         0,
         "n 3, a null, b [4 6 8], m 0, c null"},
        // The same without a default: nothing but the read's own bound
        // keeps n.
        {"a shared length member, a present array beside a null one",
         nullptr,
         {1, 2},
         false,
         {},
         true,
         {3},
         false,
         0,
         "n 2, a [1 2], b null, m 1, c [3]"},
        {"a shared length member, a null array beside a present one",
         nullptr,
         {},
         true,
         {4, 6, 8},
         false,
         {},
         false,
         0,
         "n 3, a null, b [4 6 8], m 0, c null"},
        {"a shared length member, [7 8 9] beside a null one",
         nullptr,
         {7, 8, 9},
         false,
         {},
         true,
         {},
         true,
         0,
         "n 3, a [7 8 9], b null, m 0, c null"},
        {"a shared length member, both present",
         nullptr,
         {1, 2},
         false,
         {5, 6},
         false,
         {},
         true,
         0,
         "n 2, a [1 2], b [5 6], m 0, c null"},
        {"every array null",
         nullptr,
         {},
         true,
         {},
         true,
         {},
         true,
         0,
         "n 0, a null, b null, m 0, c null"},
        {"c null, the pre-read hook giving m 7",
         nullptr,
         {},
         true,
         {},
         true,
         {},
         true,
         7,
         "n 0, a null, b null, m 0, c null"},
    };
    cttest::TempDir dir;
    for (const DefaultRow& row : rows)
        for (bool lengthFirst : {false, true})
            for (int mode : {kNamed, kNumbered, kCompact}) {
                SCOPED_TRACE(std::string(row.what) + ", " + defaultName(row.defaultText) + ", " +
                             modeName(mode) + (lengthFirst ? ", length first" : ", length after"));
                DefaultedTable table(lengthFirst, row.defaultText);
                DefaultedValues values(row);
                tPreReadM = 0;
                const std::string data = writeIn(dir.file("w"), mode, &table.entry, &values.w);
                tPreReadM = row.preReadM;
                Defaulted r{};
                EXPECT_EQ(readIn(dir.file("r"), mode, data, &table.entry, &r, nullptr), 0);
                tPreReadM = 0;
                EXPECT_EQ(shownDefaulted(r), row.want);
                for (double* p : {r.a, r.b, r.c})
                    rlsmem(p);
            }
}

// The shared length member through the library's whole writers: a whole
// file (ugc_write_struct_to_file, read back as ugctag.h says, in named and
// numbered lines) and a model file's tag (ugc_write_tagstruct_file, read by
// ugc_read_tagstruct_from_file, in lines and compact), each order, with and
// without a default.
TEST(UgcLengthMemberDefault, SharedLengthReadsBackThroughWholeFiles) {
    const DefaultRow rows[] = {
        {"[7 8 9] beside a null one",
         nullptr,
         {7, 8, 9},
         false,
         {},
         true,
         {},
         true,
         0,
         "n 3, a [7 8 9], b null, m 0, c null"},
        {"a null one beside [4 6 8]",
         nullptr,
         {},
         true,
         {4, 6, 8},
         false,
         {2},
         false,
         0,
         "n 3, a null, b [4 6 8], m 1, c [2]"},
        {"[7 8 9] beside a null one",
         "5",
         {7, 8, 9},
         false,
         {},
         true,
         {},
         true,
         0,
         "n 3, a [7 8 9], b null, m 0, c null"},
    };
    const int binaryBefore = ugc_get_tag_binary();
    cttest::TempDir dir;
    for (const DefaultRow& row : rows)
        for (bool lengthFirst : {false, true}) {
            DefaultedTable table(lengthFirst, row.defaultText);
            DefaultedValues values(row);
            const std::string what = std::string(row.what) + ", " + defaultName(row.defaultText) +
                                     (lengthFirst ? ", length first" : ", length after");
            // A whole file in named and numbered lines.
            for (int mode : {kNamed, kNumbered}) {
                SCOPED_TRACE(what + ", whole file, " + modeName(mode));
                const std::string path = dir.file("whole.txt");
                std::remove((path + ".1").c_str());
                ASSERT_EQ(
                    ugc_write_struct_to_file(
                        path.c_str(), &table.entry, &values.w,
                        mode == kNumbered ? +[](ugc_file* h) { h->data_format = 1; } : nullptr),
                    0);
                ugc_file* h = nullptr;
                ASSERT_EQ(ugc_alloc_file(&h), UGC_OK);
                pfa_parse_name(h->pfa, 1, path.c_str());
                ugc_set_open_mode(h, 1);
                ASSERT_EQ(pfa_fopen(h->pfa, PFA_VERSION_NEWEST, h->fopen_mode), 0);
                ugc_write_buffer_alloc(h);
                h->version = UGC_CURRENT_VERSION;
                h->data_format = mode == kNumbered ? 1 : 0;
                char line[UGC_LINE_BUF_SIZE];
                ugc_peek_level(h);
                ugc_read_value(h, line, 0);
                Defaulted r{};
                EXPECT_EQ(ugc_readstruct(h, 1, &table.entry, &r), 0);
                pfa_close(h->pfa);
                ugc_release_buffer(h);
                ugc_dispose(&h, 1);
                EXPECT_EQ(shownDefaulted(r), row.want);
                for (double* p : {r.a, r.b, r.c})
                    rlsmem(p);
            }
            // A model file's tag, in lines and in compact form.
            for (int binary : {0, 1}) {
                SCOPED_TRACE(what + ", a model file's tag, " + (binary ? "compact" : "lines"));
                const std::string path = dir.file("model.prt");
                std::remove(path.c_str());
                ugc_set_tag_binary(binary);
                const std::u16string wide(path.begin(), path.end());  // an ASCII path
                ASSERT_EQ(ugc_write_tagstruct_file(wide.c_str(), 49, u"LENS", &values.w,
                                                   &table.entry, nullptr),
                          0);
                Defaulted r{};
                int version = 0;
                EXPECT_EQ(ugc_read_tagstruct_from_file(wide.c_str(), 49, u"LENS", &table.entry, &r,
                                                       nullptr, 0, &version),
                          0);
                EXPECT_EQ(shownDefaulted(r), row.want);
                for (double* p : {r.a, r.b, r.c})
                    rlsmem(p);
            }
        }
    ugc_set_tag_binary(binaryBefore);
}

}  // namespace ugclengths
