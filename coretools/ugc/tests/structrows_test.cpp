// Structures the library writes read back as they were, row by row: each
// row is a small record written by ugc_writestruct in named lines, numbered
// lines and compact form (and under a tag where the row says), read back by
// ugc_readstruct and shown member by member by this file's own walk of the
// dictionary (offsets, dims and length members; none of the library's
// walks), then freed by this file's own free, the read's pool left empty.
// Parts a writer no longer makes (a member given twice, an old array row, a
// length line edited) are made by the writer and edited, or given as text.
//
// Divisions, in order:
//   1. Dictionaries and the test's own walk
//   2. Writing and reading
//   3. Null bounded arrays
//   4. Null arrays whose length member says more
//   5. Conditional arrays keep a null's place
//   6. Arrays of more than one dimension
//   7. Counted arrays with a second dimension
//   8. A repeat frees only what the read stored
//   9. Length members of arrays the writer never writes
//  10. Negative length members

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_rowcases.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace structrowstest {

using namespace std::string_literals;
using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

// ===========================================================================
// 1. Dictionaries and the test's own walk
// ===========================================================================

using ugctest::kCompactTag;
using ugctest::kNamedTag;
constexpr auto srFormName = ugctest::rowFormName;

// One entry built by named steps, so a table reads one line per member.
class SrE {
public:
    SrE(const char* name, uint32_t flags, size_t offset) {
        mE.name = name;
        mE.flags = flags;
        mE.offset = static_cast<int32_t>(offset);
    }
    SrE& dims(int a, int b = 0) {
        mE.dims[0] = a;
        mE.dims[1] = b;
        return *this;
    }
    SrE& length(const char* field) {
        mE.length_field = field;
        return *this;
    }
    SrE& sub(dd_entry* members, int count, size_t size) {
        mE.members = members;
        mE.member_count = count;
        mE.size = static_cast<int32_t>(size);
        return *this;
    }
    SrE& present(dd_present_fn fn) {
        mE.resolve.present = fn;
        return *this;
    }
    SrE& preRead(dd_struct_hook_fn fn) {
        mE.pre_read = fn;
        return *this;
    }
    operator dd_entry() const { return mE; }

private:
    dd_entry mE{};
};

// A structure's table and entry, made at run time; the entry is fetched by
// get(), which points it at the table as it now lies.
struct SrTable {
    SrTable(const char* name, size_t size, std::vector<dd_entry> members)
        : mMembers(std::move(members)) {
        mEntry = SrE(name, DD_STRUCT, 0);
        mEntry.size = static_cast<int32_t>(size);
    }
    dd_entry* get() {
        mEntry.members = mMembers.data();
        mEntry.member_count = static_cast<int32_t>(mMembers.size());
        return &mEntry;
    }
    std::vector<dd_entry> mMembers;
    dd_entry mEntry{};
};

// A structure of the rows' arrays: an int and a pointer text.
struct SrElem {
    int v;
    char* t;
};
dd_entry srElemTable[] = {
    SrE("v", DD_INT, offsetof(SrElem, v)),
    SrE("t", DD_STRING | DD_POINTER, offsetof(SrElem, t)),
};
constexpr int kSrElemMembers = 2;

uint32_t srType(const dd_entry& m) { return m.flags & DD_TYPE_MASK; }
bool srIsText(const dd_entry& m) { return srType(m) == DD_STRING || srType(m) == DD_WSTRING; }
bool srHeldText(const dd_entry& m) { return srIsText(m) && !(m.flags & DD_POINTER); }
bool srIsArray(const dd_entry& m) { return (m.flags & DD_ARRAY_KINDS) != 0; }

void* srLoad(const void* place) {
    void* p;
    std::memcpy(&p, place, sizeof p);
    return p;
}
void srStore(void* place, void* value) { std::memcpy(place, &value, sizeof value); }

// The dims that count elements: a held text's last one is its units; a
// counted array's first may be 0 (its length member counts it).
int srCountedDims(const dd_entry& m) {
    int n = 0;
    while (n < 4 && (m.dims[n] || (n == 0 && (m.flags & DD_COUNTED))))
        ++n;
    return srHeldText(m) && n > 0 ? n - 1 : n;
}
int srTextUnits(const dd_entry& m) {
    const int n = srCountedDims(m);
    return m.dims[srIsArray(m) ? n : 0];
}

// Bytes of one element, from the dictionary.
size_t srEach(const dd_entry& m) {
    if (m.flags & DD_POINTER)
        return sizeof(void*);
    switch (srType(m)) {
        case DD_STRUCT:
            return static_cast<size_t>(m.size);
        case DD_INT:
        case DD_FLOAT:
            return 4;
        case DD_DOUBLE:
            return 8;
        case DD_SHORT:
            return 2;
        case DD_CHAR:
            return 1;
        case DD_STRING:
            return static_cast<size_t>(srTextUnits(m));
        case DD_WSTRING:
            return 2 * static_cast<size_t>(srTextUnits(m));
        default:
            return 0;
    }
}

long long srDimsProduct(const dd_entry& m) {
    long long c = 1;
    for (int k = 0; k < srCountedDims(m); ++k)
        c *= m.dims[k];
    return c;
}

// The value of the int member named name in the table (0 when none).
int srLengthOf(const dd_entry* table, int count, const char* name, const void* object) {
    for (int i = 0; i < count; ++i) {
        if (table[i].name && std::strcmp(table[i].name, name) == 0) {
            int v;
            std::memcpy(&v, static_cast<const char*>(object) + table[i].offset, sizeof v);
            return v;
        }
    }
    return 0;
}

// The elements of an array member: where they are (null: no storage), how
// many its kind and length say, and how many its storage holds.
struct SrSpan {
    unsigned char* base = nullptr;
    long long count = 0;
    long long room = 0;
};

SrSpan srSpanOf(const dd_entry* table, int n, const dd_entry& m, void* object) {
    unsigned char* place = static_cast<unsigned char*>(object) + m.offset;
    const long long each = static_cast<long long>(srEach(m));
    const int length = m.length_field ? srLengthOf(table, n, m.length_field, object) : 0;
    SrSpan s;
    if (m.flags & DD_FIXED) {
        s.base = place;
        s.count = s.room = srDimsProduct(m);
    } else if (m.flags & DD_INLINE_COUNTED) {
        s.base = place;
        s.room = m.dims[0];
        s.count = length;
    } else {
        s.base = static_cast<unsigned char*>(srLoad(place));
        if (!s.base)
            return s;
        if (m.flags & DD_XARRAY) {
            s.count = s.room = xar_count(s.base);
            return s;
        }
        const long long inBlock = static_cast<long long>(getmem_area_size(s.base)) / each;
        if (m.flags & DD_BOUNDED) {
            s.count = srDimsProduct(m);
            s.room = std::min(s.count, inBlock);
        } else if (m.flags & DD_CAPPED) {
            s.count = length;
            s.room = std::min<long long>(m.dims[0], inBlock);
        } else {
            // Counted: the length's rows of the later dims.
            s.count = static_cast<long long>(length) * (srCountedDims(m) > 1 ? m.dims[1] : 1);
            s.room = inBlock;
        }
    }
    return s;
}

std::string srShow(const dd_entry* table, int n, void* object);

std::string srQuoted(const std::string& text) { return "\"" + text + "\""; }

// Wide texts here are ASCII: a unit past it shows as "?".
std::string srNarrow(const wchar16* text, int units) {
    std::string out;
    for (int i = 0; i < units && text[i]; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// One element (or the scalar member) at place.
std::string srValue(const dd_entry& m, unsigned char* at) {
    char buf[64];
    switch (srType(m)) {
        case DD_STRUCT: {
            void* object = (m.flags & DD_POINTER) ? srLoad(at) : at;
            if (!object)
                return "null";
            return "{" + srShow(m.members, m.member_count, object) + "}";
        }
        case DD_STRING:
        case DD_WSTRING: {
            const bool wide = srType(m) == DD_WSTRING;
            const void* text = (m.flags & DD_POINTER) ? srLoad(at) : at;
            if (!text)
                return "null";
            const int units = (m.flags & DD_POINTER) ? 1 << 20 : srTextUnits(m);
            if (wide)
                return srQuoted(srNarrow(static_cast<const wchar16*>(text), units));
            const char* narrow = static_cast<const char*>(text);
            return srQuoted(std::string(narrow, strnlen(narrow, static_cast<size_t>(units))));
        }
        case DD_INT: {
            int v;
            std::memcpy(&v, at, sizeof v);
            return std::to_string(v);
        }
        case DD_SHORT: {
            short v;
            std::memcpy(&v, at, sizeof v);
            return std::to_string(v);
        }
        case DD_CHAR: {
            const unsigned char c = *at;
            if (std::isgraph(c))
                return std::string(1, static_cast<char>(c));
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            return buf;
        }
        case DD_DOUBLE: {
            double v;
            std::memcpy(&v, at, sizeof v);
            std::snprintf(buf, sizeof buf, "%g", v);
            return buf;
        }
        case DD_FLOAT: {
            float v;
            std::memcpy(&v, at, sizeof v);
            std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
            return buf;
        }
        default:
            return "?";
    }
}

// Every named member of the record: "name value", an array "[...]" or
// "null" when it has no storage; a length past the storage says so.
std::string srShow(const dd_entry* table, int n, void* object) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        const dd_entry& m = table[i];
        if (!m.name)
            continue;
        out += (out.empty() ? "" : "; ") + std::string(m.name) + " ";
        unsigned char* place = static_cast<unsigned char*>(object) + m.offset;
        if (!srIsArray(m)) {
            out += srValue(m, place);
            continue;
        }
        const SrSpan s = srSpanOf(table, n, m, object);
        if (!s.base) {
            out += "null";
            continue;
        }
        out += "[";
        const long long shown = std::max(0LL, std::min(s.count, s.room));
        for (long long k = 0; k < shown; ++k)
            out += (k ? " " : "") + srValue(m, s.base + k * static_cast<long long>(srEach(m)));
        out += "]";
        if (s.count > s.room || s.count < 0)
            out += "(length " + std::to_string(s.count) + " of " + std::to_string(s.room) + ")";
    }
    return out;
}
std::string srShow(dd_entry* entry, void* object) {
    return srShow(entry->members, entry->member_count, object);
}

void srFree(const dd_entry* table, int n, void* object, const char* hostMember);

// What the element at place holds (not the element itself).
void srFreeValue(const dd_entry& m, unsigned char* at, const char* hostMember) {
    if (srType(m) == DD_STRUCT) {
        void* object = (m.flags & DD_POINTER) ? srLoad(at) : at;
        if (!object)
            return;
        srFree(m.members, m.member_count, object, hostMember);
        if (m.flags & DD_POINTER) {
            rlsmem(object);
            srStore(at, nullptr);
        }
    } else if (srIsText(m) && (m.flags & DD_POINTER)) {
        rlsmem(srLoad(at));
        srStore(at, nullptr);
    }
}

// Frees what the record holds, as its owner does: every element its
// storage holds, then the storage. Members named hostMember are the
// caller's own and stay.
void srFree(const dd_entry* table, int n, void* object, const char* hostMember) {
    for (int i = 0; i < n; ++i) {
        const dd_entry& m = table[i];
        if (!m.name || (hostMember && std::strcmp(m.name, hostMember) == 0))
            continue;
        unsigned char* place = static_cast<unsigned char*>(object) + m.offset;
        if (!srIsArray(m)) {
            srFreeValue(m, place, hostMember);
            continue;
        }
        const SrSpan s = srSpanOf(table, n, m, object);
        if (!s.base)
            continue;
        for (long long k = 0; k < s.room; ++k)
            srFreeValue(m, s.base + k * static_cast<long long>(srEach(m)), hostMember);
        if (m.flags & DD_XARRAY)
            xar_free(place);
        else if (!(m.flags & (DD_FIXED | DD_INLINE_COUNTED)))
            rlsmem(s.base);
        if (!(m.flags & (DD_FIXED | DD_INLINE_COUNTED)))
            srStore(place, nullptr);
    }
}
void srFree(dd_entry* entry, void* object, const char* hostMember = nullptr) {
    srFree(entry->members, entry->member_count, object, hostMember);
}

// ===========================================================================
// 2. Writing and reading
// ===========================================================================

using SrOutcome = ugctest::RowOutcome;
using SrCase = ugctest::RowCase;
using SrRows = ugctest::RowCases;
using ugctest::leftInPool;
using ugctest::writeRead;
constexpr auto srCaseName = ugctest::rowCaseName;

// The record written in form and read back: "status S: members", freed
// after and its pool checked.
template <class R>
std::string srRoundTrip(const std::string& dir, int form, dd_entry* writeEntry, R& source,
                        dd_entry* readEntry) {
    btkMemMgr* pool = alloc_memmgr(0, -1);
    R back{};
    const std::string status = writeRead(dir, form, writeEntry, &source, readEntry, &back, pool);
    const std::string got = status + ": " + srShow(readEntry, &back);
    srFree(readEntry, &back);
    return got + leftInPool(pool);
}
template <class R>
std::string srRoundTrip(const std::string& dir, int form, dd_entry* entry, R& source) {
    return srRoundTrip(dir, form, entry, source, entry);
}

// A part given as bytes, read in form: "status S: members".
template <class R>
std::string srReadPart(const std::string& dir, int form, const std::string& part, dd_entry* entry) {
    btkMemMgr* pool = alloc_memmgr(0, -1);
    R back{};
    const int status =
        ugctest::readStructPart(dir + "/r", form, part, entry, &back, {.pool = pool});
    const std::string got = "status " + std::to_string(status) + ": " + srShow(entry, &back);
    srFree(entry, &back);
    return got + leftInPool(pool);
}

// The part with the line of member name at level 1 giving value: in
// numbered lines the member's number from its "@name id" line.
std::string srWithLine(const std::string& part, int form, const std::string& name,
                       const std::string& from, const std::string& to) {
    std::string key = name;
    if (form == kNumbered) {
        const size_t at = part.find("\n@" + name + " ");
        if (at == std::string::npos)
            return part + "(no @" + name + ")";
        const size_t id = at + name.size() + 3;
        key = part.substr(id, part.find(' ', id) - id);
    }
    const std::string line = "\n1 " + key + " " + from + "\n";
    std::string out = part;
    const size_t at = out.find(line);
    if (at == std::string::npos)
        return part + "(no line " + line + ")";
    return out.replace(at, line.size(), "\n1 " + key + " " + to + "\n");
}

const int kPartForms[] = {kNamed, kNumbered, kCompact};
const int kLineForms[] = {kNamed, kNumbered};

// ===========================================================================
// 3. Null bounded arrays
// ===========================================================================

// A bounded array whose storage is null (what a read leaves for a bounded
// member its file does not give) has nothing to write: it is skipped as a
// member whose first dimension is below 1, so that every form reads it back
// null and the members after it read right.

// Element kinds of a bounded array.
struct SrBoundedKind {
    const char* name;
    uint32_t flags;
    int dims0;
    int dims1;  // a fixed-length text's units
};
const SrBoundedKind kSrBoundedKinds[] = {
    {"ints", DD_INT, 4, 0},                           // [4]
    {"doubles", DD_DOUBLE, 4, 0},                     // [4]
    {"floats", DD_FLOAT, 4, 0},                       // [4]
    {"shorts", DD_SHORT, 4, 0},                       // [4]
    {"chars", DD_CHAR, 4, 0},                         // [4]
    {"fixed texts", DD_STRING, 3, 8},                 // [3] of 8 characters
    {"pointer texts", DD_STRING | DD_POINTER, 3, 0},  // [3]
    {"structures", DD_STRUCT, 2, 0},                  // [2] of SrElem
};
constexpr int kSrBoundedKindCount = 8;

struct SrBoundedRec {
    int before;
    void* arr[kSrBoundedKindCount];
    int mid[kSrBoundedKindCount];
    int after;
};

std::string srArrayName(const char* kind) {
    std::string name = kind;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// The record's table: one kind (an int after it), or all kinds (-1), each
// followed by an int; hidden: the arrays not written.
SrTable srBoundedTable(int kind, bool hidden) {
    static std::vector<std::string> names;
    if (names.empty())
        for (const SrBoundedKind& k : kSrBoundedKinds)
            names.push_back(srArrayName(k.name));
    static const char* const mids[kSrBoundedKindCount] = {"mid0", "mid1", "mid2", "mid3",
                                                          "mid4", "mid5", "mid6", "mid7"};
    std::vector<dd_entry> t = {SrE("before", DD_INT, offsetof(SrBoundedRec, before))};
    for (int k = 0; k < kSrBoundedKindCount; ++k) {
        if (kind >= 0 && k != kind)
            continue;
        const SrBoundedKind& bk = kSrBoundedKinds[k];
        SrE e(names[k].c_str(), bk.flags | DD_BOUNDED | (hidden ? DD_HIDDEN : 0),
              offsetof(SrBoundedRec, arr) + sizeof(void*) * k);
        e.dims(bk.dims0, bk.dims1);
        if ((bk.flags & DD_TYPE_MASK) == DD_STRUCT)
            e.sub(srElemTable, kSrElemMembers, sizeof(SrElem));
        t.push_back(e);
        if (kind < 0)
            t.push_back(SrE(mids[k], DD_INT, offsetof(SrBoundedRec, mid) + sizeof(int) * k));
    }
    t.push_back(SrE("after", DD_INT, offsetof(SrBoundedRec, after)));
    return SrTable("SrBounded", sizeof(SrBoundedRec), t);
}

SrBoundedRec srBoundedSource() {
    SrBoundedRec s{};
    s.before = 11;
    for (int k = 0; k < kSrBoundedKindCount; ++k)
        s.mid[k] = 100 + k;
    s.after = 22;
    return s;
}

std::vector<SrCase> srNullBoundedCases() {
    std::vector<SrCase> out;
    for (int kind = -1; kind < kSrBoundedKindCount; ++kind) {
        const std::string what = kind < 0 ? "all kinds in one record" : kSrBoundedKinds[kind].name;
        for (int form : {kNamed, kNumbered, kCompact, kNamedTag, kCompactTag}) {
            out.push_back({what + " " + srFormName(form), [=](const std::string& dir) {
                               SrTable table = srBoundedTable(kind, false);
                               SrBoundedRec source = srBoundedSource();
                               return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                                "status 0: " + srShow(table.get(), &source)};
                           }});
        }
        // A valid part of named lines that leaves the array out, read, then
        // written back in compact form and read again.
        out.push_back(
            {what + " left out of named lines then compact", [=](const std::string& dir) {
                 SrTable table = srBoundedTable(kind, false);
                 SrTable without = srBoundedTable(kind, true);
                 SrBoundedRec source = srBoundedSource();
                 btkMemMgr* pool = alloc_memmgr(0, -1);
                 SrBoundedRec first{};
                 std::string got = "lines " + writeRead(dir, kNamed, without.get(), &source,
                                                        table.get(), &first, pool);
                 got += ": " + srShow(table.get(), &first);
                 got += " | compact again " + srRoundTrip(dir, kCompact, table.get(), first);
                 srFree(table.get(), &first);
                 got += leftInPool(pool);
                 const std::string shown = srShow(table.get(), &source);
                 return SrOutcome{
                     got, "lines status 0: " + shown + " | compact again status 0: " + shown};
             }});
    }
    return out;
}

class SrNullBounded : public SrRows {};
TEST_P(SrNullBounded, ReadsBackNullInEveryForm) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrNullBounded, ::testing::ValuesIn(srNullBoundedCases()),
                         srCaseName);

// ===========================================================================
// 4. Null arrays whose length member says more
// ===========================================================================

// A counted or capped array a host left null while its length member says
// 3 reads back null in every form, its length member 0 (no length member
// claims more than its arrays hold), whether the length member comes before
// the array in the table (the writer leaves it out) or after it.

struct SrCountedRec {
    int before;
    int n;
    void* arr;
    int after;
};

struct SrElementKind {
    const char* name;
    uint32_t flags;
};
const SrElementKind kSrCountedElements[] = {{"ints", DD_INT},
                                            {"doubles", DD_DOUBLE},
                                            {"pointer texts", DD_STRING | DD_POINTER},
                                            {"structures", DD_STRUCT}};

SrTable srCountedTable(uint32_t elementFlags, uint32_t kind, bool lengthFirst) {
    SrE arr("arr", elementFlags | kind, offsetof(SrCountedRec, arr));
    arr.length("n");
    if (kind == DD_CAPPED)
        arr.dims(5);
    if ((elementFlags & DD_TYPE_MASK) == DD_STRUCT)
        arr.sub(srElemTable, kSrElemMembers, sizeof(SrElem));
    const dd_entry n = SrE("n", DD_INT, offsetof(SrCountedRec, n));
    std::vector<dd_entry> t = {SrE("before", DD_INT, offsetof(SrCountedRec, before))};
    if (lengthFirst)
        t.push_back(n);
    t.push_back(arr);
    if (!lengthFirst)
        t.push_back(n);
    t.push_back(SrE("after", DD_INT, offsetof(SrCountedRec, after)));
    return SrTable("SrCounted", sizeof(SrCountedRec), t);
}

std::vector<SrCase> srNullCountedCases() {
    std::vector<SrCase> out;
    for (uint32_t kind : {DD_COUNTED, DD_CAPPED})
        for (const SrElementKind& element : kSrCountedElements)
            for (bool lengthFirst : {true, false})
                for (int form : kPartForms) {
                    const std::string name =
                        std::string(kind == DD_COUNTED ? "counted " : "capped ") + element.name +
                        (lengthFirst ? " n before" : " n after") + " " + srFormName(form);
                    const uint32_t flags = element.flags;
                    out.push_back({name, [=](const std::string& dir) {
                                       SrTable table = srCountedTable(flags, kind, lengthFirst);
                                       SrCountedRec source{11, 3, nullptr, 22};
                                       SrCountedRec want{11, 0, nullptr, 22};
                                       return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                                        "status 0: " + srShow(table.get(), &want)};
                                   }});
                }
    return out;
}

class SrNullCounted : public SrRows {};
TEST_P(SrNullCounted, ReadsBackNullWithItsLengthMemberZero) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrNullCounted, ::testing::ValuesIn(srNullCountedCases()),
                         srCaseName);

// ===========================================================================
// 5. Conditional arrays keep a null's place
// ===========================================================================

// A conditional array of pointer texts or of pointed structures holding a
// null before its last element reads back with the null in its place in
// every form. A part an earlier writer made by leaving the null out (two
// element lines under a length of 3) still reads as it did.

struct SrCondRec {
    int before;
    void* arr;
    int after;
};

int srAlwaysPresent(void*) { return 1; }

SrTable srCondTable(uint32_t flags, int bound) {
    SrE arr("arr", flags | DD_CONDITIONAL, offsetof(SrCondRec, arr));
    arr.present(srAlwaysPresent);
    if (flags & DD_BOUNDED)
        arr.dims(bound);
    if ((flags & DD_TYPE_MASK) == DD_STRUCT)
        arr.sub(srElemTable, kSrElemMembers, sizeof(SrElem));
    return SrTable("SrCond", sizeof(SrCondRec),
                   {SrE("before", DD_INT, offsetof(SrCondRec, before)), arr,
                    SrE("after", DD_INT, offsetof(SrCondRec, after))});
}

// Storage of the array's kind holding the pointers given (the source's;
// freed with srReleaseStorage).
void* srStorageOf(uint32_t kind, const std::vector<void*>& pointers) {
    const int n = static_cast<int>(pointers.size());
    void* storage = (kind & DD_XARRAY) ? xar_alloc(n, sizeof(void*), 4)
                                       : getmem(sizeof(void*) * static_cast<size_t>(n));
    std::memcpy(storage, pointers.data(), sizeof(void*) * static_cast<size_t>(n));
    return storage;
}
void srReleaseStorage(uint32_t kind, void*& storage) {
    if (kind & DD_XARRAY)
        xar_free(&storage);
    else
        rlsmem(storage);
    storage = nullptr;
}

char srA[] = "a";
char srC[] = "c";
char16_t srWideA[] = u"a";
char16_t srWideC[] = u"c";
char16_t srWideXY[] = u"x,y";

std::vector<SrCase> srConditionalCases() {
    std::vector<SrCase> out;
    struct Texts {
        const char* name;
        uint32_t type;
        std::vector<void*> elements;
        std::vector<int> forms;
    };
    const std::vector<Texts> texts = {
        {"narrow {a, null, c}", DD_STRING, {srA, nullptr, srC}, {kNamed, kNumbered, kCompact}},
        {"wide {a, null, c}",
         DD_WSTRING,
         {srWideA, nullptr, srWideC},
         {kNamed, kNumbered, kCompact}},
        {"wide {null, x,y}", DD_WSTRING, {nullptr, srWideXY}, {kNamed}},
    };
    for (const Texts& row : texts)
        for (uint32_t kind : {DD_XARRAY, DD_BOUNDED})
            for (int form : row.forms) {
                const std::string name = std::string("conditional ") +
                                         (kind == DD_XARRAY ? "xarray " : "bounded ") + row.name +
                                         " " + srFormName(form);
                const uint32_t type = row.type;
                const std::vector<void*> elements = row.elements;
                out.push_back({name, [=](const std::string& dir) {
                                   SrTable table = srCondTable(type | DD_POINTER | kind,
                                                               static_cast<int>(elements.size()));
                                   SrCondRec source{11, srStorageOf(kind, elements), 22};
                                   const std::string got =
                                       srRoundTrip(dir, form, table.get(), source);
                                   const std::string want =
                                       "status 0: " + srShow(table.get(), &source);
                                   srReleaseStorage(kind, source.arr);
                                   return SrOutcome{got, want};
                               }});
            }
    // Pointed structures {A, null, C}.
    static SrElem a{1, srA};
    static SrElem c{3, srC};
    for (uint32_t kind : {DD_XARRAY, DD_BOUNDED})
        for (int form : kPartForms) {
            const std::string name = std::string("conditional ") +
                                     (kind == DD_XARRAY ? "xarray " : "bounded ") +
                                     "of pointed structures {A, null, C} " + srFormName(form);
            out.push_back({name, [=](const std::string& dir) {
                               SrTable table = srCondTable(DD_STRUCT | DD_POINTER | kind, 3);
                               SrCondRec source{11, srStorageOf(kind, {&a, nullptr, &c}), 22};
                               const std::string got = srRoundTrip(dir, form, table.get(), source);
                               const std::string want = "status 0: " + srShow(table.get(), &source);
                               srReleaseStorage(kind, source.arr);
                               return SrOutcome{got, want};
                           }});
        }
    return out;
}

class SrConditional : public SrRows {};
TEST_P(SrConditional, ANullKeepsItsPlace) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrConditional, ::testing::ValuesIn(srConditionalCases()),
                         srCaseName);

// Parts written with the old skip: a conditional xarray {a, null, c} of
// pointer texts (lines) or {A, null, C} of pointed structures (compact)
// given as its length 3 and the two others. They read as they were read
// before the skip went: the null last.
struct SrStoredPart {
    const char* name;
    uint32_t flags;  // the array's element type and kind
    int form;
    std::string part;
    const char* reads;
};

const SrStoredPart kSrOldSkipParts[] = {
    {"narrow texts, named lines", DD_STRING | DD_POINTER, kNamed,
     "0 SrCond \n1 before 11\n1 arr [3]\n2 arr a\n2 arr c\n1 after 22\n",
     "status 0: before 11; arr [\"a\" \"c\" null]; after 22"},
    {"narrow texts, numbered lines", DD_STRING | DD_POINTER, kNumbered,
     "@SrCond 1 0\n0 1 \n@before 2 1\n1 2 11\n@arr 3 3\n1 3 [3]\n2 3 a\n2 3 c\n@after 4 1\n"
     "1 4 22\n",
     "status 0: before 11; arr [\"a\" \"c\" null]; after 22"},
    {"wide texts, named lines", DD_WSTRING | DD_POINTER, kNamed,
     "0 SrCond \n1 before 11\n1 arr [3]\n2 arr a\n2 arr c\n1 after 22\n",
     "status 0: before 11; arr [\"a\" \"c\" null]; after 22"},
    {"wide texts, numbered lines", DD_WSTRING | DD_POINTER, kNumbered,
     "@SrCond 1 0\n0 1 \n@before 2 1\n1 2 11\n@arr 3 10\n1 3 [3]\n2 3 a\n2 3 c\n@after 4 1\n"
     "1 4 22\n",
     "status 0: before 11; arr [\"a\" \"c\" null]; after 22"},
    {"pointed structures, compact", DD_STRUCT | DD_POINTER, kCompact,
     "\xe0\x00"
     "SrCond"
     "\x00\xe2\xe0\x01"
     "before"
     "\x00\x0b\xe0\x00"
     "arr"
     "\x00\xf8\x03\xf7\x03\xfb\xe3\xe0\x01"
     "v"
     "\x00\x01\xe0\x03"
     "t"
     "\x00"
     "a"
     "\x00\xf1\xf7\x03\xe3\x03"
     "c"
     "\x00\xe0\x01"
     "after"
     "\x00\xf2\x16\xf1"s,
     "status 0: before 11; arr [{v 1; t \"a\"} {v 3; t \"c\"} null]; after 22"},
};

class SrOldSkip : public ::testing::Test {
protected:
    cttest::TempDir mDir;
};

TEST_F(SrOldSkip, PartsWrittenWithTheSkipReadAsBefore) {
    for (const SrStoredPart& p : kSrOldSkipParts) {
        SCOPED_TRACE(p.name);
        SrTable table = srCondTable(p.flags | DD_XARRAY, 0);
        EXPECT_EQ(srReadPart<SrCondRec>(mDir.path(), p.form, p.part, table.get()), p.reads);
    }
}

// ===========================================================================
// 6. Arrays of more than one dimension
// ===========================================================================

// A fixed array of two dimensions writes every element, row after row, and
// reads back whole in every form: pointer texts of either width, held and
// pointed structures.

struct SrGridTexts {
    int before;
    char* p[2][3];
    int after;
};
struct SrGridWide {
    int before;
    wchar16* p[2][3];
    int after;
};
struct SrGridElems {
    int before;
    SrElem e[2][2];
    int after;
};
struct SrGridPointed {
    int before;
    SrElem* e[2][2];
    int after;
};

template <class R>
SrTable srGridTable(uint32_t flags, size_t offset, int d0, int d1) {
    SrE grid("grid", flags | DD_FIXED, offset);
    grid.dims(d0, d1);
    if ((flags & DD_TYPE_MASK) == DD_STRUCT)
        grid.sub(srElemTable, kSrElemMembers, sizeof(SrElem));
    return SrTable("SrGrid", sizeof(R),
                   {SrE("before", DD_INT, offsetof(R, before)), grid,
                    SrE("after", DD_INT, offsetof(R, after))});
}

char srT[6][3] = {"t0", "t1", "t2", "t3", "t4", "t5"};
char16_t srWideT[6][3] = {u"w0", u"w1", u"w2", u"w3", u"w4", u"w5"};
char srE0[] = "e0";
char srE3[] = "e3";
SrElem srPointedElems[4] = {{10, srE0}, {11, nullptr}, {12, srT[2]}, {13, srE3}};

std::vector<SrCase> srGridCases() {
    std::vector<SrCase> out;
    for (int form : kPartForms) {
        out.push_back(
            {"narrow pointer texts [2][3] " + srFormName(form), [=](const std::string& dir) {
                 SrTable table = srGridTable<SrGridTexts>(DD_STRING | DD_POINTER,
                                                          offsetof(SrGridTexts, p), 2, 3);
                 SrGridTexts source{11, {}, 22};
                 for (int i = 0; i < 6; ++i)
                     source.p[i / 3][i % 3] = srT[i];
                 return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                  "status 0: " + srShow(table.get(), &source)};
             }});
        out.push_back(
            {"wide pointer texts [2][3] " + srFormName(form), [=](const std::string& dir) {
                 SrTable table = srGridTable<SrGridWide>(DD_WSTRING | DD_POINTER,
                                                         offsetof(SrGridWide, p), 2, 3);
                 SrGridWide source{11, {}, 22};
                 for (int i = 0; i < 6; ++i)
                     source.p[i / 3][i % 3] = srWideT[i];
                 return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                  "status 0: " + srShow(table.get(), &source)};
             }});
        out.push_back({"structures [2][2] " + srFormName(form), [=](const std::string& dir) {
                           SrTable table =
                               srGridTable<SrGridElems>(DD_STRUCT, offsetof(SrGridElems, e), 2, 2);
                           SrGridElems source{11, {}, 22};
                           for (int i = 0; i < 4; ++i)
                               source.e[i / 2][i % 2] = srPointedElems[i];
                           return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                            "status 0: " + srShow(table.get(), &source)};
                       }});
        out.push_back(
            {"pointed structures [2][2] " + srFormName(form), [=](const std::string& dir) {
                 SrTable table = srGridTable<SrGridPointed>(DD_STRUCT | DD_POINTER,
                                                            offsetof(SrGridPointed, e), 2, 2);
                 SrGridPointed source{11, {}, 22};
                 for (int i = 0; i < 4; ++i)
                     source.e[i / 2][i % 2] = &srPointedElems[i];
                 return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                  "status 0: " + srShow(table.get(), &source)};
             }});
    }
    return out;
}

class SrGrid : public SrRows {};
TEST_P(SrGrid, EveryElementReadsBack) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrGrid, ::testing::ValuesIn(srGridCases()), srCaseName);

// ===========================================================================
// 7. Counted arrays with a second dimension
// ===========================================================================

// A counted array of dims {0, 3} whose length member says 3 holds 3 rows of
// 3: all 9 values read back in every form. A stored part giving "[3]" and 3
// values reads as it did.

struct SrRowsRec {
    int before;
    int n;
    void* arr;
    int after;
};

SrTable srRowsTable(uint32_t type, bool lengthFirst) {
    SrE arr("arr", type | DD_COUNTED, offsetof(SrRowsRec, arr));
    arr.dims(0, 3).length("n");
    const dd_entry n = SrE("n", DD_INT, offsetof(SrRowsRec, n));
    std::vector<dd_entry> t = {SrE("before", DD_INT, offsetof(SrRowsRec, before))};
    if (lengthFirst)
        t.push_back(n);
    t.push_back(arr);
    if (!lengthFirst)
        t.push_back(n);
    t.push_back(SrE("after", DD_INT, offsetof(SrRowsRec, after)));
    return SrTable("SrRows", sizeof(SrRowsRec), t);
}

int srNineInts[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
double srNineDoubles[9] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
char srNineChars[10] = "abcdefghi";

std::vector<SrCase> srRowsCases() {
    std::vector<SrCase> out;
    const std::pair<const char*, uint32_t> types[] = {
        {"ints", DD_INT}, {"doubles", DD_DOUBLE}, {"chars", DD_CHAR}};
    for (const auto& [typeName, type] : types)
        for (bool lengthFirst : {true, false})
            for (int form : kPartForms) {
                const std::string name = std::string("counted {0, 3} ") + typeName +
                                         (lengthFirst ? " n before " : " n after ") +
                                         srFormName(form);
                const uint32_t t = type;
                out.push_back(
                    {name, [=](const std::string& dir) {
                         SrTable table = srRowsTable(t, lengthFirst);
                         void* values = t == DD_INT      ? static_cast<void*>(srNineInts)
                                        : t == DD_DOUBLE ? static_cast<void*>(srNineDoubles)
                                                         : static_cast<void*>(srNineChars);
                         SrRowsRec source{11, 3, values, 22};
                         // The source's storage is no block: shown
                         // from a block of its own.
                         const size_t bytes = 9 * (t == DD_INT ? 4 : t == DD_DOUBLE ? 8 : 1);
                         SrRowsRec want{11, 3, getmem(bytes), 22};
                         std::memcpy(want.arr, values, bytes);
                         const std::string shown = srShow(table.get(), &want);
                         rlsmem(want.arr);
                         return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                          "status 0: " + shown};
                     }});
            }
    return out;
}

class SrCountedRows : public SrRows {};
TEST_P(SrCountedRows, EveryValueReadsBack) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrCountedRows, ::testing::ValuesIn(srRowsCases()), srCaseName);

const SrStoredPart kSrStoredRows[] = {
    {"named lines", DD_INT, kNamed, "0 SrRows \n1 before 11\n1 arr [3]\n2 arr 1,2,3\n1 after 22\n",
     "status 0: before 11; n 3; arr [1 2 3 0 0 0 0 0 0]; after 22"},
    {"numbered lines", DD_INT, kNumbered,
     "@SrRows 1 0\n0 1 \n@before 2 1\n1 2 11\n@arr 3 1\n1 3 [3]\n$1,2,3\n@after 4 1\n1 4 22\n",
     "status 0: before 11; n 3; arr [1 2 3 0 0 0 0 0 0]; after 22"},
};

class SrStoredRows : public ::testing::Test {
protected:
    cttest::TempDir mDir;
};

TEST_F(SrStoredRows, ALengthAndItsValuesReadAsBefore) {
    for (const SrStoredPart& p : kSrStoredRows) {
        SCOPED_TRACE(p.name);
        SrTable table = srRowsTable(p.flags, true);
        EXPECT_EQ(srReadPart<SrRowsRec>(mDir.path(), p.form, p.part, table.get()), p.reads);
    }
}

// ===========================================================================
// 8. A repeat frees only what the read stored
// ===========================================================================

// A structure held in a structure held in the record holds an array of
// structures (counted, or fixed [2]) whose element entry's pre-read hook
// puts an xarray of the caller's own pool in each element. The file gives
// the array, the structure holding it, or the one holding that, twice (the
// writer writes through a table listing the member twice). The read frees
// what its own lines stored (each element's text) and none of the hook's
// blocks: they all stay live in the caller's pool until their owner frees
// them, and once the record is freed the read's pool is empty.

struct SrHooked {
    int v;
    char* t;
    int* extra;  // the hook's xarray
};
struct SrHolder {
    int n;
    SrHooked* counted;
    SrHooked fixed[2];
    int tail;
};
struct SrMid {
    int m;
    SrHolder holder;
};
struct SrTop {
    int id;
    SrMid mid;
    int after;
};

dd_entry srHookedTable[] = {
    SrE("v", DD_INT, offsetof(SrHooked, v)),
    SrE("t", DD_STRING | DD_POINTER, offsetof(SrHooked, t)),
    SrE("extra", DD_INT | DD_XARRAY, offsetof(SrHooked, extra)),
};

// The caller's pool and the blocks its hook made.
btkMemMgr* srHostPool = nullptr;
std::vector<void*> srHostBlocks;

void srPutHostBlock(void* object, dd_entry*, ugc_file*, int) {
    auto* element = static_cast<SrHooked*>(object);
    void* block = memmgr_xar_alloc(srHostPool, 1, sizeof(int), 4);
    static_cast<int*>(block)[0] = 7;
    element->extra = static_cast<int*>(block);
    srHostBlocks.push_back(block);
}

enum SrRepeat { kSrArrayTwice, kSrHolderTwice, kSrMidTwice };
const char* const kSrRepeatNames[] = {"the array given twice", "its holder given twice",
                                      "the holder's holder given twice"};

// The record's tables: the holder with a counted or a fixed array; twice,
// the member listed twice (for the writer).
struct SrHookTables {
    SrHookTables(bool counted, SrRepeat repeat, bool twice)
        : holder("SrHolder", sizeof(SrHolder), {}),
          mid("SrMid", sizeof(SrMid), {}),
          top("SrTop", sizeof(SrTop), {}) {
        SrE array(counted ? "counted" : "fixed", DD_STRUCT | (counted ? DD_COUNTED : DD_FIXED),
                  counted ? offsetof(SrHolder, counted) : offsetof(SrHolder, fixed));
        array.sub(srHookedTable, 3, sizeof(SrHooked)).preRead(srPutHostBlock);
        if (counted)
            array.length("n");
        else
            array.dims(2);
        if (counted)
            holder.mMembers.push_back(SrE("n", DD_INT, offsetof(SrHolder, n)));
        holder.mMembers.push_back(array);
        if (twice && repeat == kSrArrayTwice)
            holder.mMembers.push_back(array);
        holder.mMembers.push_back(SrE("tail", DD_INT, offsetof(SrHolder, tail)));
        SrE held("holder", DD_STRUCT, offsetof(SrMid, holder));
        held.sub(holder.mMembers.data(), static_cast<int>(holder.mMembers.size()),
                 sizeof(SrHolder));
        mid.mMembers = {SrE("m", DD_INT, offsetof(SrMid, m)), held};
        if (twice && repeat == kSrHolderTwice)
            mid.mMembers.push_back(held);
        SrE midEntry("mid", DD_STRUCT, offsetof(SrTop, mid));
        midEntry.sub(mid.mMembers.data(), static_cast<int>(mid.mMembers.size()), sizeof(SrMid));
        top.mMembers = {SrE("id", DD_INT, offsetof(SrTop, id)), midEntry};
        if (twice && repeat == kSrMidTwice)
            top.mMembers.push_back(midEntry);
        top.mMembers.push_back(SrE("after", DD_INT, offsetof(SrTop, after)));
    }
    SrTable holder;
    SrTable mid;
    SrTable top;
};

char srT1[] = "t1";
char srT2[] = "t2";

// The record the hook's rows write: its array's elements, counted or in
// the fixed [2].
SrTop srHookSource(SrHooked (&elements)[2], bool counted) {
    SrTop source{};
    source.id = 5;
    source.mid.m = 6;
    source.mid.holder.n = 2;
    if (counted)
        source.mid.holder.counted = elements;
    else
        std::memcpy(source.mid.holder.fixed, elements, sizeof elements);
    source.mid.holder.tail = 9;
    source.after = 22;
    return source;
}

// The record written through the tables listing the member twice, read
// back: what came of it, and then of its owner's free of the hook's blocks.
// Each in a forked child: a library that freed the hook's blocks ends the
// owner's free of them with an abort.
std::string srRepeatOnce(const std::string& dir, int form, bool counted, SrRepeat repeat) {
    SrHookTables once(counted, repeat, false);
    SrHookTables twice(counted, repeat, true);
    SrHooked elements[2] = {{1, srT1, nullptr}, {2, srT2, nullptr}};
    SrTop source = srHookSource(elements, counted);
    const std::string part = ugctest::writeStructPart(dir + "/w", form, twice.top.get(), &source);
    const auto readBack = [&](bool ownerFrees) {
        srHostPool = alloc_memmgr(0, -1);
        srHostBlocks.clear();
        btkMemMgr* pool = alloc_memmgr(0, -1);
        SrTop back{};
        const int status =
            ugctest::readStructPart(dir + "/r", form, part, once.top.get(), &back, {.pool = pool});
        std::string got = "status " + std::to_string(status) + ": " + srShow(once.top.get(), &back);
        got += "; hook blocks " + std::to_string(srHostBlocks.size()) + " made, " +
               std::to_string(ugctest::liveBlocks(srHostPool)) + " live";
        srFree(once.top.get(), &back, "extra");
        got += "; the read's pool " + std::to_string(ugctest::liveBlocks(pool)) + " blocks";
        if (!ownerFrees)
            return got;
        for (void* block : srHostBlocks)
            xar_free(&block);
        return "the caller's pool " + std::to_string(ugctest::liveBlocks(srHostPool)) +
               " blocks once it freed them";
    };
    return ugctest::inForkedChild([&] { return readBack(false); }) + "; " +
           ugctest::inForkedChild([&] { return readBack(true); });
}

std::vector<SrCase> srRepeatCases() {
    std::vector<SrCase> out;
    for (bool counted : {true, false})
        for (SrRepeat repeat : {kSrArrayTwice, kSrHolderTwice, kSrMidTwice})
            for (int form : kPartForms) {
                const std::string name = std::string(counted ? "counted " : "fixed [2] ") +
                                         kSrRepeatNames[repeat] + " " + srFormName(form);
                out.push_back(
                    {name, [=](const std::string& dir) {
                         SrHookTables once(counted, repeat, false);
                         // Each element holds its text and the
                         // hook's xarray [7].
                         SrTop want{};
                         want.id = 5;
                         want.mid.m = 6;
                         want.mid.holder.n = 2;
                         want.mid.holder.tail = 9;
                         want.after = 22;
                         SrHooked elements[2] = {{1, srT1, nullptr}, {2, srT2, nullptr}};
                         for (SrHooked& e : elements) {
                             e.extra = static_cast<int*>(xar_alloc(1, sizeof(int), 4));
                             e.extra[0] = 7;
                         }
                         if (counted)
                             want.mid.holder.counted = elements;
                         else
                             std::memcpy(want.mid.holder.fixed, elements, sizeof elements);
                         SrHooked* shown = counted ? elements : want.mid.holder.fixed;
                         // The shower sizes a counted array by its
                         // block: give it one.
                         if (counted) {
                             shown = static_cast<SrHooked*>(getmem(sizeof elements));
                             std::memcpy(shown, elements, sizeof elements);
                             want.mid.holder.counted = shown;
                         }
                         const std::string wanted =
                             "status 0: " + srShow(once.top.get(), &want) +
                             "; hook blocks 4 made, 4 live; the read's pool 0 blocks; "
                             "the caller's pool 0 blocks once it freed them";
                         for (SrHooked& e : elements)
                             xar_free(&e.extra);
                         if (counted)
                             rlsmem(shown);
                         return SrOutcome{srRepeatOnce(dir, form, counted, repeat), wanted};
                     }});
            }
    return out;
}

class SrRepeatHooks : public SrRows {};
TEST_P(SrRepeatHooks, TheHooksBlocksStayTheCallers) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrRepeatHooks, ::testing::ValuesIn(srRepeatCases()), srCaseName);

// An array of such structures whose read a format error ends (its second
// element's xarray given a negative length) is released with what its own
// lines stored, and the hook's blocks stay the caller's, as on a repeat.
class SrFailedHooked : public ::testing::Test {
protected:
    cttest::TempDir mDir;
};

TEST_F(SrFailedHooked, TheHooksBlocksStayTheCallers) {
    for (int form : kPartForms) {
        SCOPED_TRACE(srFormName(form));
        SrHookTables tables(true, kSrArrayTwice, false);
        SrHooked elements[2] = {{1, srT1, nullptr}, {2, srT2, nullptr}};
        SrTop source = srHookSource(elements, true);
        std::string part =
            ugctest::writeStructPart(mDir.path() + "/w", form, tables.top.get(), &source);
        if (form == kCompact) {
            // The part ends inside the second element's text.
            const size_t at = part.find("t2");
            ASSERT_NE(at, std::string::npos);
            part.resize(at + 1);
        } else {
            // The second element's text line, then a negative length.
            const std::string text = form == kNamed ? " t t2\n" : " t2\n";
            const size_t at = part.find(text);
            ASSERT_NE(at, std::string::npos) << part;
            const size_t lineStart = part.rfind('\n', at) + 1;
            const std::string level = part.substr(lineStart, part.find(' ', lineStart) - lineStart);
            const std::string extra =
                form == kNamed ? level + " extra [-1]\n" : "@extra 11 1\n" + level + " 11 [-1]\n";
            part.insert(at + text.size(), extra);
        }
        const std::string got = ugctest::inForkedChild([&] {
            srHostPool = alloc_memmgr(0, -1);
            srHostBlocks.clear();
            btkMemMgr* pool = alloc_memmgr(0, -1);
            SrTop back{};
            const int status = ugctest::readStructPart(mDir.path() + "/r", form, part,
                                                       tables.top.get(), &back, {.pool = pool});
            std::string out = "status " + std::string(status != 0 ? "failed" : "0") +
                              ", the array " + (back.mid.holder.counted ? "held" : "null") +
                              "; hook blocks " + std::to_string(srHostBlocks.size()) + " made, " +
                              std::to_string(ugctest::liveBlocks(srHostPool)) + " live";
            srFree(tables.top.get(), &back, "extra");
            out += "; the read's pool " + std::to_string(ugctest::liveBlocks(pool)) + " blocks";
            for (void* block : srHostBlocks)
                xar_free(&block);
            return out + "; the caller's pool " + std::to_string(ugctest::liveBlocks(srHostPool)) +
                   " blocks once it freed them";
        });
        EXPECT_EQ(got,
                  "status failed, the array null; hook blocks 2 made, 2 live; the read's pool 0 "
                  "blocks; the caller's pool 0 blocks once it freed them")
            << part;
    }
}

// ===========================================================================
// 9. Length members of arrays the writer never writes
// ===========================================================================

// A counted array the writer leaves out (hidden, or conditional and absent)
// whose length member it writes reads the length member back as written;
// and a length member declared directly before such an array is written,
// so it reads back too.

struct SrUnwritten {
    int before;
    int on;
    int count;
    double* arr;
    int after;
};

int srOnPresent(void* object) { return static_cast<SrUnwritten*>(object)->on != 0; }

SrTable srUnwrittenTable(bool hidden, bool lengthFirst) {
    SrE arr("arr", DD_DOUBLE | DD_COUNTED | (hidden ? DD_HIDDEN : DD_CONDITIONAL),
            offsetof(SrUnwritten, arr));
    arr.length("count");
    if (!hidden)
        arr.present(srOnPresent);
    const dd_entry count = SrE("count", DD_INT, offsetof(SrUnwritten, count));
    std::vector<dd_entry> t = {SrE("before", DD_INT, offsetof(SrUnwritten, before))};
    if (!hidden)
        t.push_back(SrE("on", DD_INT, offsetof(SrUnwritten, on)));
    if (lengthFirst)
        t.push_back(count);
    t.push_back(arr);
    if (!lengthFirst)
        t.push_back(count);
    t.push_back(SrE("after", DD_INT, offsetof(SrUnwritten, after)));
    return SrTable("SrUnwritten", sizeof(SrUnwritten), t);
}

double srFive[5] = {1, 2, 3, 4, 5};

std::vector<SrCase> srUnwrittenCases() {
    std::vector<SrCase> out;
    for (bool hidden : {true, false})
        for (bool lengthFirst : {false, true})
            for (int form : kPartForms) {
                const std::string name = std::string(hidden ? "hidden " : "absent conditional ") +
                                         (lengthFirst ? "count directly before " : "count after ") +
                                         srFormName(form);
                out.push_back({name, [=](const std::string& dir) {
                                   SrTable table = srUnwrittenTable(hidden, lengthFirst);
                                   SrUnwritten source{11, 0, 5, srFive, 22};
                                   SrUnwritten want{11, 0, 5, nullptr, 22};
                                   return SrOutcome{srRoundTrip(dir, form, table.get(), source),
                                                    "status 0: " + srShow(table.get(), &want)};
                               }});
            }
    return out;
}

class SrUnwrittenLength : public SrRows {};
TEST_P(SrUnwrittenLength, ReadsBackAsWritten) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrUnwrittenLength, ::testing::ValuesIn(srUnwrittenCases()),
                         srCaseName);

// ===========================================================================
// 10. Negative length members
// ===========================================================================

// A length line after its array giving a negative number, over an array the
// read gave, leaves the length member at 0 (a length is never below 0), the
// status 0 and the array as read. Over an array the read did not give, a
// negative length member stays as written: the library writes "n -1" for a
// host's null array with n -1 and reads it back.

constexpr int kSrRoom = 6;

struct SrNegRec {
    int before;
    alignas(8) unsigned char arr[kSrRoom * 8];
    int n;
    int after;
};

SrTable srNegTable(uint32_t flags) {
    SrE arr("arr", flags, offsetof(SrNegRec, arr));
    arr.length("n");
    if (flags & (DD_CAPPED | DD_INLINE_COUNTED))
        arr.dims(kSrRoom);
    return SrTable(
        "SrNeg", sizeof(SrNegRec),
        {SrE("before", DD_INT, offsetof(SrNegRec, before)), arr,
         SrE("n", DD_INT, offsetof(SrNegRec, n)), SrE("after", DD_INT, offsetof(SrNegRec, after))});
}

// "status S: n N; arr <its first three elements, or null>; after A", the
// elements shown whatever the length member says.
std::string srNegShow(const std::string& status, dd_entry* entry, SrNegRec& r) {
    const dd_entry& m = entry->members[1];
    unsigned char* base =
        (m.flags & DD_INLINE_COUNTED) ? r.arr : static_cast<unsigned char*>(srLoad(r.arr));
    std::string arr = "null";
    if (base) {
        long long room = kSrRoom;
        if (m.flags & DD_COUNTED)
            room = static_cast<long long>(getmem_area_size(base) / srEach(m));
        arr = "[";
        for (long long k = 0; k < std::min(3LL, room); ++k)
            arr += (k ? " " : "") + srValue(m, base + k * static_cast<long long>(srEach(m)));
        arr += "]";
    }
    return status + ": n " + std::to_string(r.n) + "; arr " + arr + "; after " +
           std::to_string(r.after);
}

// Frees the three elements the read gave and the storage.
void srNegFree(dd_entry* entry, SrNegRec& r) {
    const dd_entry& m = entry->members[1];
    unsigned char* base =
        (m.flags & DD_INLINE_COUNTED) ? r.arr : static_cast<unsigned char*>(srLoad(r.arr));
    if (!base)
        return;
    if (m.flags & DD_POINTER)
        for (int k = 0; k < 3; ++k)
            srFreeValue(m, base + k * sizeof(void*), nullptr);
    if (!(m.flags & DD_INLINE_COUNTED)) {
        rlsmem(base);
        srStore(r.arr, nullptr);
    }
}

// The three elements the rows give, as srNegShow shows them.
std::string srNegElements(uint32_t type) {
    return type == DD_INT ? "[1 2 3]" : type == DD_DOUBLE ? "[1.5 2.5 3.5]" : "[\"a\" \"b\" \"c\"]";
}

char srTextA[] = "a";
char srTextB[] = "b";
char srTextC[] = "c";

std::vector<SrCase> srNegativeCases() {
    std::vector<SrCase> out;
    const std::pair<const char*, uint32_t> kinds[] = {
        {"counted", DD_COUNTED}, {"capped", DD_CAPPED}, {"inline-counted", DD_INLINE_COUNTED}};
    const std::pair<const char*, uint32_t> types[] = {
        {"ints", DD_INT}, {"doubles", DD_DOUBLE}, {"pointer texts", DD_STRING | DD_POINTER}};
    for (const auto& [kindName, kind] : kinds)
        for (const auto& [typeName, type] : types)
            for (const char* value : {"-5", "-2147483648"})
                for (int form : kLineForms) {
                    const std::string name = std::string(kindName) + " " + typeName + " then n " +
                                             value + " " + srFormName(form);
                    const uint32_t flags = kind | type;
                    const std::string v = value;
                    out.push_back({name, [=](const std::string& dir) {
                                       SrTable table = srNegTable(flags);
                                       dd_entry* e = table.get();
                                       // The source: three elements of the
                                       // kind's storage, n 3.
                                       alignas(8) unsigned char room[kSrRoom * 8] = {};
                                       SrNegRec source{};
                                       source.before = 11;
                                       source.n = 3;
                                       source.after = 22;
                                       unsigned char* base =
                                           (flags & DD_INLINE_COUNTED) ? source.arr : room;
                                       if (!(flags & DD_INLINE_COUNTED))
                                           srStore(source.arr, room);
                                       for (int k = 0; k < 3; ++k) {
                                           if (type == DD_INT) {
                                               const int x = k + 1;
                                               std::memcpy(base + 4 * k, &x, 4);
                                           } else if (type == DD_DOUBLE) {
                                               const double x = k + 1.5;
                                               std::memcpy(base + 8 * k, &x, 8);
                                           } else {
                                               char* texts[3] = {srTextA, srTextB, srTextC};
                                               srStore(base + 8 * k, texts[k]);
                                           }
                                       }
                                       const std::string want = "status 0: n 0; arr " +
                                                                srNegElements(type) + "; after 22";
                                       std::string part =
                                           ugctest::writeStructPart(dir + "/w", form, e, &source);
                                       part = srWithLine(part, form, "n", "3", v);
                                       btkMemMgr* pool = alloc_memmgr(0, -1);
                                       SrNegRec back{};
                                       const int status = ugctest::readStructPart(
                                           dir + "/r", form, part, e, &back, {.pool = pool});
                                       const std::string got =
                                           srNegShow("status " + std::to_string(status), e, back);
                                       srNegFree(e, back);
                                       return SrOutcome{got + leftInPool(pool), want};
                                   }});
                }
    return out;
}

// A host's null array with n -1: written "n -1" and read back so.
std::vector<SrCase> srHostNegativeCases() {
    std::vector<SrCase> out;
    const std::pair<const char*, uint32_t> kinds[] = {{"counted", DD_COUNTED},
                                                      {"capped", DD_CAPPED}};
    for (const auto& [kindName, kind] : kinds)
        for (int form : kPartForms) {
            const std::string name =
                std::string("host's null ") + kindName + " with n -1 " + srFormName(form);
            const uint32_t flags = kind | DD_INT;
            out.push_back({name, [=](const std::string& dir) {
                               SrTable table = srNegTable(flags);
                               SrNegRec source{};
                               source.before = 11;
                               source.n = -1;
                               source.after = 22;
                               SrNegRec want = source;
                               btkMemMgr* pool = alloc_memmgr(0, -1);
                               SrNegRec back{};
                               const std::string status = writeRead(dir, form, table.get(), &source,
                                                                    table.get(), &back, pool);
                               const std::string got = srNegShow(status, table.get(), back);
                               srNegFree(table.get(), back);
                               return SrOutcome{got + leftInPool(pool),
                                                srNegShow("status 0", table.get(), want)};
                           }});
        }
    return out;
}

class SrNegativeLength : public SrRows {};
TEST_P(SrNegativeLength, EndsAtZeroOverAnArrayTheReadGave) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrNegativeLength, ::testing::ValuesIn(srNegativeCases()),
                         srCaseName);

class SrHostNegativeLength : public SrRows {};
TEST_P(SrHostNegativeLength, StaysAsWrittenOverANullArray) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SrHostNegativeLength, ::testing::ValuesIn(srHostNegativeCases()),
                         srCaseName);

}  // namespace structrowstest
