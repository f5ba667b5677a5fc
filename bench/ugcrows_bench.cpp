// The rows a change of the structure writer and reader is held to, each one
// call of the library, read and write apart, so that a row's instructions
// can be counted by callgrind with the collection toggled around the call
// alone (CALLGRIND_TOGGLE_COLLECT; outside valgrind the toggle costs a few
// instructions), and its address-space growth (VmPeak) seen in a fresh
// process. Only the public API, so that the same source builds against older
// heads of the library and each head is measured on the files it writes
// itself. Not a Google Benchmark program: a row is a process of its own.
//
// Rows (NAME is op/elements/kind/form; every array under one tag of a model
// file, the array alone in its structure, a counted one after its length
// member; growing arrays in steps of 1024):
//   read|write / doubles|fixed|narrow|wide / counted|xarray|chunked /
//                named|numbered|compact
//       1,000,000 elements: doubles (decimal lines), fixed-length texts (8
//       bytes held in the array: 7 characters and the ending zero), narrow
//       and wide pointer texts (7 ASCII characters each, or --chars N,
//       distinct). A read
//       row reads the tag back by name (open, read, close: the toggled call
//       is ugc_read_tagstruct_from_file) and checks every element; a write
//       row writes it (ugc_insert_tagstruct and ugc_close_output toggled;
//       the values are built before).
//   read|write / items|hooked / xarray / named|numbered|compact
//       100,000 small structures in an xarray, each with an xarray of 16
//       doubles and one of 8 ints (ugcarray_bench's many small structures);
//       "hooked": the same with a pre-read hook on the element entry that
//       marks the element (puts no block in it).
//   read|write / lengths / counted / named|numbered|compact
//       100,000 small structures in an xarray, each with a counted array
//       of 16 doubles and one of 8 ints, each after its length member: the
//       reader brings every length member within its arrays (ugcstruct.h
//       rule 9) once a structure.
//   write / plain|prewrite|modhook / xarray / named|numbered
//       The same small structures written through a plain handle
//       (ugc_writestruct into a model file's body, and its close): with no
//       hook, with a pre-write hook on the element entry that changes
//       nothing, and with the handle's modify-value hook changing nothing.
//       The check: the hooked rows' file as long as the plain row's.
//   grow / plain|lzw / counted|xarray|chunked / named|compact / COUNT
//       An array of COUNT (10^4 .. 10^7) fixed-length texts read back from a
//       plain tag (the reader knows the bytes ahead) or an LZW-compressed
//       one (it does not, so the array grows as its texts come). For VmPeak.
//
// Usage (--chars N in any of them: pointer texts of N characters):
//   ugcrows_bench [--dir D] [--only TEXT]
//       every row (or those whose name holds TEXT), each in a fresh process,
//       a table: CPU s, VmPeak and VmHWM growth over the call, file size,
//       check. Files stay in D when given (a lower-case path: the file layer
//       writes model names in lower case), else in a folder removed after.
//   ugcrows_bench --list [--only TEXT]
//       the row names, one a line
//   ugcrows_bench --prepare NAME --dir D
//       the input file of a read or grow row, made when missing
//   ugcrows_bench [--shift B] --row NAME --dir D
//       one row in this process, its input prepared first in a child when
//       missing, the heap and the stack moved by B bytes first (division 5
//       says why): prints "row NAME status=.. check=.. cpu=.. vmpeak=..
//       hwm=.. bytes=.."
// Under callgrind: valgrind --tool=callgrind --collect-atstart=no
// ugcrows_bench --row NAME --dir D; the totals are the call's alone.
// bench/ugcrows_compare.sh runs every row so in several builds.
//
// Divisions, in order:
//   1. Rows and their names
//   2. Values, structures and dictionaries
//   3. Many small structures
//   4. Files: writing and reading a tag
//   5. A row in this process
//   6. Every row, each in a child
//   7. Command line

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ===========================================================================
// 1. Rows and their names
// ===========================================================================

enum Op { kRead, kWrite, kGrow, kOps };
enum Elements {
    kDoubles,
    kFixed,
    kNarrow,
    kWide,
    kItems,
    kHooked,
    kLengths,
    kPlain,
    kPreWrite,
    kModHook,
    kElementKinds
};
enum Kind { kCounted, kXarray, kChunked, kKinds };
enum Form { kNamed, kNumbered, kCompact, kForms };

const char* const kOpNames[kOps] = {"read", "write", "grow"};
const char* const kElementNames[kElementKinds] = {"doubles",  "fixed",  "narrow",  "wide",
                                                  "items",    "hooked", "lengths", "plain",
                                                  "prewrite", "modhook"};
const char* const kKindNames[kKinds] = {"counted", "xarray", "chunked"};
const char* const kFormNames[kForms] = {"named", "numbered", "compact"};

constexpr int kRows = 1000000;      // elements of a row of values or texts
constexpr int kItemCount = 100000;  // structures of a row of small structures
constexpr int kStep = 1024;         // a growing array's step
const int kGrowCounts[] = {10000, 100000, 1000000, 10000000};

struct Row {
    Op op = kRead;
    Elements elements = kDoubles;
    Kind kind = kXarray;
    Form form = kNamed;
    bool lzw = false;   // grow rows: an LZW-compressed tag
    int count = kRows;  // elements (structures for items)

    std::string name() const {
        std::string n = kOpNames[op];
        if (op == kGrow)
            return n + "/" + (lzw ? "lzw" : "plain") + "/" + kKindNames[kind] + "/" +
                   kFormNames[form] + "/" + std::to_string(count);
        return n + "/" + kElementNames[elements] + "/" + kKindNames[kind] + "/" + kFormNames[form];
    }
    // The file a read row reads (a write row writes the same content).
    std::string fileStem() const {
        if (op == kGrow)
            return std::string("grow_") + (lzw ? "lzw_" : "plain_") + kKindNames[kind] + "_" +
                   kFormNames[form] + "_" + std::to_string(count);
        return std::string(kElementNames[elements]) + "_" + kKindNames[kind] + "_" +
               kFormNames[form];
    }
};

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (int op : {kRead, kWrite})
        for (int e = kDoubles; e <= kWide; ++e)
            for (int k = 0; k < kKinds; ++k)
                for (int f = 0; f < kForms; ++f) {
                    Row r;
                    r.op = static_cast<Op>(op);
                    r.elements = static_cast<Elements>(e);
                    r.kind = static_cast<Kind>(k);
                    r.form = static_cast<Form>(f);
                    rows.push_back(r);
                }
    for (int op : {kRead, kWrite})
        for (int e : {kItems, kHooked, kLengths})
            for (int f = 0; f < kForms; ++f) {
                Row r;
                r.op = static_cast<Op>(op);
                r.elements = static_cast<Elements>(e);
                r.kind = e == kLengths ? kCounted : kXarray;
                r.form = static_cast<Form>(f);
                r.count = kItemCount;
                rows.push_back(r);
            }
    for (int e : {kPlain, kPreWrite, kModHook})
        for (int f : {kNamed, kNumbered}) {
            Row r;
            r.op = kWrite;
            r.elements = static_cast<Elements>(e);
            r.form = static_cast<Form>(f);
            r.count = kItemCount;
            rows.push_back(r);
        }
    for (bool lzw : {false, true})
        for (int k = 0; k < kKinds; ++k)
            for (int f : {kNamed, kCompact})
                for (int count : kGrowCounts) {
                    Row r;
                    r.op = kGrow;
                    r.elements = kFixed;
                    r.kind = static_cast<Kind>(k);
                    r.form = static_cast<Form>(f);
                    r.lzw = lzw;
                    r.count = count;
                    rows.push_back(r);
                }
    return rows;
}

bool rowNamed(const std::string& name, Row* out) {
    for (const Row& r : allRows())
        if (r.name() == name) {
            *out = r;
            return true;
        }
    return false;
}

// ===========================================================================
// 2. Values, structures and dictionaries
// ===========================================================================

constexpr int kTextBytes = 8;  // a fixed-length text's bytes: 7 characters, the zero
constexpr int kTextChars = kTextBytes - 1;
constexpr int kMostChars = 4000;

// A pointer text's characters (--chars): the share of a line that is the
// text's own bytes changes what a line form costs beside a row.
int gChars = kTextChars;

// Value i: on a grid of eighths, every eighth one a little off it, as a
// model's coordinates lie.
double valueOf(long long i) {
    return static_cast<double>(i * 7919 % 4000) * 0.125 +
           (i % 8 == 0 ? 1e-7 * static_cast<double>(i % 100) : 0);
}
// Decimal lines may drop a few units of the last place.
bool sameValue(double got, long long i) {
    const double want = valueOf(i);
    return std::fabs(got - want) <= 1e-14 * std::max(1.0, std::fabs(want));
}

// Text i of chars characters: a letter, then i's last digits, "0" in front
// of them: no "," or "*", never empty, distinct for a million.
void textOf(long long i, char* out, int chars = kTextChars) {
    out[0] = static_cast<char>('a' + i % 26);
    for (int k = chars - 1; k >= 1; --k, i /= 10)
        out[k] = static_cast<char>('0' + i % 10);
    out[chars] = 0;
}

// Every array kind has a place of its own; a row's dictionary names one.
struct Holder {
    int n;  // the counted array's length
    void* counted;
    void* xarray;
    har chunked;
};

int elementBytes(Elements e) {
    switch (e) {
        case kDoubles:
            return sizeof(double);
        case kFixed:
            return kTextBytes;
        default:
            return sizeof(void*);
    }
}

uint32_t typeBits(Elements e) {
    switch (e) {
        case kDoubles:
            return DD_DOUBLE;
        case kFixed:
            return DD_STRING;
        case kNarrow:
            return DD_STRING | DD_POINTER;
        default:
            return DD_WSTRING | DD_POINTER;
    }
}

dd_entry memberOf(const char* name, uint32_t flags, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    return e;
}

// The dictionary of an array of elements e of kind k: "n" and "values" for a
// counted one, else "values" alone.
dd_entry* arrayEntry(Elements e, Kind k) {
    static dd_entry members[kWide + 1][kKinds][2];
    static dd_entry entries[kWide + 1][kKinds];
    dd_entry* m = members[e][k];
    dd_entry& entry = entries[e][k];
    if (entry.name)
        return &entry;
    const uint32_t kindBits[kKinds] = {DD_COUNTED, DD_XARRAY, DD_CHUNKED};
    const int offsets[kKinds] = {offsetof(Holder, counted), offsetof(Holder, xarray),
                                 offsetof(Holder, chunked)};
    int count = 0;
    if (k == kCounted)
        m[count++] = memberOf("n", DD_INT, offsetof(Holder, n));
    dd_entry& values = m[count++] = memberOf("values", typeBits(e) | kindBits[k], offsets[k]);
    if (k == kCounted)
        values.length_field = "n";
    // A growing array's step; a fixed-length text's units follow.
    if (k != kCounted || e == kFixed)
        values.dims[0] = kStep;
    if (e == kFixed)
        values.dims[1] = kTextBytes;
    entry = memberOf("RowHolder", DD_STRUCT, 0);
    entry.members = m;
    entry.member_count = count;
    entry.size = sizeof(Holder);
    return &entry;
}

long long lengthOf(const Holder& h, Kind k) {
    if (k == kCounted)
        return h.counted ? h.n : 0;
    return k == kXarray ? xar_count(h.xarray) : har_total(h.chunked);
}

void* placeOf(Holder& h, Elements e, Kind k, int i) {
    if (k == kChunked)
        return har_access(&h.chunked, 0, i, 1);
    char* base = static_cast<char*>(k == kCounted ? h.counted : h.xarray);
    return base ? base + static_cast<ptrdiff_t>(i) * elementBytes(e) : nullptr;
}

void* loadPointer(const void* place) {
    void* p;
    std::memcpy(&p, place, sizeof p);
    return p;
}

// A holder of count elements of kind k, element i the row's value i.
Holder makeHolder(Elements e, Kind k, int count) {
    Holder h{};
    const int bytes = elementBytes(e);
    if (k == kCounted) {
        h.n = count;
        h.counted = getmem(static_cast<size_t>(count) * bytes);
    } else if (k == kXarray) {
        h.xarray = memmgr_xar_alloc(nullptr, count, bytes, kStep);
    } else {
        h.chunked = memmgr_har_alloc(nullptr, count, bytes, kStep);
    }
    char text[kMostChars + 1];
    const size_t units = static_cast<size_t>(gChars) + 1;
    for (int i = 0; i < count; ++i) {
        void* at = placeOf(h, e, k, i);
        switch (e) {
            case kDoubles: {
                const double v = valueOf(i);
                std::memcpy(at, &v, sizeof v);
                break;
            }
            case kFixed:
                textOf(i, static_cast<char*>(at));
                break;
            case kNarrow: {
                void* block = getmem(units);
                textOf(i, static_cast<char*>(block), gChars);
                std::memcpy(at, &block, sizeof block);
                break;
            }
            default: {
                auto* block = static_cast<wchar16*>(getmem(units * sizeof(wchar16)));
                textOf(i, text, gChars);
                for (size_t c = 0; c < units; ++c)
                    block[c] = static_cast<wchar16>(text[c]);
                std::memcpy(at, &block, sizeof block);
                break;
            }
        }
    }
    return h;
}

// Frees everything the holder reaches.
void freeHolder(Holder& h, Elements e, Kind k) {
    if (e == kNarrow || e == kWide) {
        const long long n = lengthOf(h, k);
        for (int i = 0; i < n; ++i)
            if (void* at = placeOf(h, e, k, i))
                rlsmem(loadPointer(at));
    }
    rlsmem(h.counted);
    if (h.xarray)
        xar_free(&h.xarray);
    if (h.chunked)
        har_free(&h.chunked);
    h = Holder{};
}

// The holder holds count elements, each the row's value: byte for byte for
// texts.
bool holderHolds(Holder& h, Elements e, Kind k, int count) {
    if (lengthOf(h, k) != count)
        return false;
    char want[kMostChars + 1];
    for (int i = 0; i < count; ++i) {
        const void* at = placeOf(h, e, k, i);
        if (!at)
            return false;
        if (e == kDoubles) {
            double v;
            std::memcpy(&v, at, sizeof v);
            if (!sameValue(v, i))
                return false;
            continue;
        }
        textOf(i, want, e == kFixed ? kTextChars : gChars);
        if (e == kFixed) {
            if (std::memcmp(at, want, kTextBytes) != 0)
                return false;
        } else if (e == kNarrow) {
            const char* p = static_cast<const char*>(loadPointer(at));
            if (!p || std::strcmp(p, want) != 0)
                return false;
        } else {
            const wchar16* p = static_cast<const wchar16*>(loadPointer(at));
            if (!p)
                return false;
            for (int c = 0; c <= gChars; ++c)
                if (p[c] != static_cast<wchar16>(want[c]))
                    return false;
        }
    }
    return true;
}

// ===========================================================================
// 3. Many small structures
// ===========================================================================

constexpr int kItemReals = 16;
constexpr int kItemInts = 8;

struct Item {
    double* reals;  // an xarray of kItemReals
    int* ints;      // an xarray of kItemInts
    int marked;     // set by the hooked rows' pre-read hook; not in the dictionary
};
struct Items {
    Item* items;  // an xarray
};

void markItem(void* object, dd_entry*, ugc_file*, int) { static_cast<Item*>(object)->marked = 1; }

// A pre-write hook and a modify-value hook that change nothing.
void leaveItem(void*, dd_entry*, ugc_file*, int) {}
int leaveValue(ugc_mod_value_request*, int) { return 0; }

// hooked: 0 none, 1 the pre-read hook, 2 the pre-write hook.
dd_entry* itemsEntry(int hooked) {
    static dd_entry itemMembers[2];
    static dd_entry itemsMember[3];
    static dd_entry entries[3];
    dd_entry& entry = entries[hooked];
    if (entry.name)
        return &entry;
    itemMembers[0] = memberOf("reals", DD_DOUBLE | DD_XARRAY, offsetof(Item, reals));
    itemMembers[1] = memberOf("ints", DD_INT | DD_XARRAY, offsetof(Item, ints));
    dd_entry& items = itemsMember[hooked] =
        memberOf("items", DD_STRUCT | DD_XARRAY, offsetof(Items, items));
    items.members = itemMembers;
    items.member_count = 2;
    items.size = sizeof(Item);
    if (hooked == 1)
        items.pre_read = markItem;
    if (hooked == 2)
        items.pre_write = leaveItem;
    entry = memberOf("RowItems", DD_STRUCT, 0);
    entry.members = &items;
    entry.member_count = 1;
    entry.size = sizeof(Items);
    return &entry;
}

Items makeItems(int count) {
    Items s{static_cast<Item*>(xar_alloc(count, sizeof(Item), kStep))};
    for (int i = 0; i < count; ++i) {
        s.items[i].reals = static_cast<double*>(xar_alloc(kItemReals, sizeof(double), 4));
        s.items[i].ints = static_cast<int*>(xar_alloc(kItemInts, sizeof(int), 4));
        for (int k = 0; k < kItemReals; ++k)
            s.items[i].reals[k] = i + 0.125 * k;
        for (int k = 0; k < kItemInts; ++k)
            s.items[i].ints[k] = i + k;
    }
    return s;
}

void freeItems(Items& s) {
    for (int i = 0; s.items && i < xar_count(s.items); ++i) {
        xar_free(&s.items[i].reals);
        xar_free(&s.items[i].ints);
    }
    if (s.items)
        xar_free(&s.items);
}

bool itemsHold(const Items& s, int count, bool hooked) {
    if (!s.items || xar_count(s.items) != count)
        return false;
    for (int i = 0; i < count; ++i) {
        const Item& item = s.items[i];
        if (!item.reals || !item.ints || xar_count(item.reals) != kItemReals ||
            xar_count(item.ints) != kItemInts || (hooked && !item.marked))
            return false;
        for (int k = 0; k < kItemReals; ++k)
            if (item.reals[k] != i + 0.125 * k)
                return false;
        for (int k = 0; k < kItemInts; ++k)
            if (item.ints[k] != i + k)
                return false;
    }
    return true;
}

// Small structures whose arrays have length members: a counted array of
// kItemReals doubles after n and one of kItemInts ints after k.
struct LengthItem {
    int n;
    double* reals;
    int k;
    int* ints;
};
struct LengthItems {
    LengthItem* items;  // an xarray
};

dd_entry* lengthItemsEntry() {
    static dd_entry itemMembers[4];
    static dd_entry itemsMember;
    static dd_entry entry;
    if (entry.name)
        return &entry;
    itemMembers[0] = memberOf("n", DD_INT, offsetof(LengthItem, n));
    itemMembers[1] = memberOf("reals", DD_DOUBLE | DD_COUNTED, offsetof(LengthItem, reals));
    itemMembers[1].length_field = "n";
    itemMembers[2] = memberOf("k", DD_INT, offsetof(LengthItem, k));
    itemMembers[3] = memberOf("ints", DD_INT | DD_COUNTED, offsetof(LengthItem, ints));
    itemMembers[3].length_field = "k";
    itemsMember = memberOf("items", DD_STRUCT | DD_XARRAY, offsetof(LengthItems, items));
    itemsMember.members = itemMembers;
    itemsMember.member_count = 4;
    itemsMember.size = sizeof(LengthItem);
    entry = memberOf("RowLengthItems", DD_STRUCT, 0);
    entry.members = &itemsMember;
    entry.member_count = 1;
    entry.size = sizeof(LengthItems);
    return &entry;
}

LengthItems makeLengthItems(int count) {
    LengthItems s{static_cast<LengthItem*>(xar_alloc(count, sizeof(LengthItem), kStep))};
    for (int i = 0; i < count; ++i) {
        LengthItem& item = s.items[i];
        item.n = kItemReals;
        item.reals = static_cast<double*>(getmem(sizeof(double) * kItemReals));
        item.k = kItemInts;
        item.ints = static_cast<int*>(getmem(sizeof(int) * kItemInts));
        for (int k = 0; k < kItemReals; ++k)
            item.reals[k] = i + 0.125 * k;
        for (int k = 0; k < kItemInts; ++k)
            item.ints[k] = i + k;
    }
    return s;
}

void freeLengthItems(LengthItems& s) {
    for (int i = 0; s.items && i < xar_count(s.items); ++i) {
        rlsmem(s.items[i].reals);
        rlsmem(s.items[i].ints);
    }
    if (s.items)
        xar_free(&s.items);
}

bool lengthItemsHold(const LengthItems& s, int count) {
    if (!s.items || xar_count(s.items) != count)
        return false;
    for (int i = 0; i < count; ++i) {
        const LengthItem& item = s.items[i];
        if (!item.reals || !item.ints || item.n != kItemReals || item.k != kItemInts)
            return false;
        for (int k = 0; k < kItemReals; ++k)
            if (item.reals[k] != i + 0.125 * k)
                return false;
        for (int k = 0; k < kItemInts; ++k)
            if (item.ints[k] != i + k)
                return false;
    }
    return true;
}

// ===========================================================================
// 4. Files: writing and reading a tag
// ===========================================================================

const wchar16 kTag[] = u"ROWS";

std::u16string wide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    wcs_from_utf8(out.data(), s.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

long long fileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Rows of small structures, and those written through a plain handle.
bool ofItems(const Row& r) { return r.elements >= kItems; }
bool throughPlainHandle(const Row& r) { return r.elements >= kPlain; }

dd_entry* rowEntry(const Row& r) {
    if (r.elements == kLengths)
        return lengthItemsEntry();
    if (ofItems(r))
        return itemsEntry(r.elements == kHooked ? 1 : r.elements == kPreWrite ? 2 : 0);
    return arrayEntry(r.elements, r.kind);
}

// What the structure of a row is: an array in a holder or small structures.
struct Source {
    Holder holder{};
    Items items{};
    LengthItems lengths{};
};

Source makeSource(const Row& r) {
    Source s;
    if (r.elements == kLengths)
        s.lengths = makeLengthItems(r.count);
    else if (ofItems(r))
        s.items = makeItems(r.count);
    else
        s.holder = makeHolder(r.elements, r.kind, r.count);
    return s;
}

void freeSource(const Row& r, Source& s) {
    if (r.elements == kLengths)
        freeLengthItems(s.lengths);
    else if (ofItems(r))
        freeItems(s.items);
    else
        freeHolder(s.holder, r.elements, r.kind);
}

bool sourceHolds(const Row& r, Source& s) {
    if (r.elements == kLengths)
        return lengthItemsHold(s.lengths, r.count);
    if (ofItems(r))
        return itemsHold(s.items, r.count, r.elements == kHooked);
    return holderHolds(s.holder, r.elements, r.kind, r.count);
}

void* structureOf(const Row& r, Source& s) {
    if (r.elements == kLengths)
        return &s.lengths;
    return ofItems(r) ? static_cast<void*>(&s.items) : static_cast<void*>(&s.holder);
}

// The write settings: no process-wide compression or binary tags but what
// the row asks for; LZW, not the bound zlib coder.
int tagOptions(const Row& r) {
    ugc_set_tag_compress(r.lzw ? 1 : 0);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    pfa_set_compress_level(0);
    const int compress = r.lzw ? UGC_TAG_COMPRESS : UGC_TAG_NO_COMPRESS;
    return compress | (r.form == kCompact ? UGC_TAG_COMPACT : UGC_TAG_NO_COMPACT);
}

// Writes the row's structure under the tag of a new model file at path; with
// toggle set, the collection is on for the insertion and the close alone.
// The insertion's status, or -1 for a failed open or close.
int writeModel(const Row& r, Source& s, const std::string& path, bool toggle) {
    const int options = tagOptions(r);
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, r.form == kNumbered ? 1 : 0, 0, 1);
    if (!h)
        return -1;
    if (r.elements == kModHook)
        h->mod_value_hook = reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&leaveValue));
    if (toggle)
        CALLGRIND_TOGGLE_COLLECT;
    // A plain handle's structure: ugc_writestruct answers its last line's
    // bytes, or a negated status.
    const int inserted =
        throughPlainHandle(r)
            ? std::min(ugc_writestruct(h, 0, rowEntry(r), structureOf(r, s), nullptr), 0)
            : ugc_insert_tagstruct(h, kTag, rowEntry(r), structureOf(r, s), options);
    const int closed = ugc_close_output(h);
    if (toggle)
        CALLGRIND_TOGGLE_COLLECT;
    return closed != 0 ? -1 : inserted;
}

std::string inputPath(const std::string& dir, const Row& r) {
    const bool pointed = r.op != kGrow && (r.elements == kNarrow || r.elements == kWide);
    return dir + "/" + r.fileStem() +
           (pointed && gChars != kTextChars ? "_c" + std::to_string(gChars) : "") + ".prt";
}

// The input of a read or grow row: written when missing. True when there.
bool prepare(const std::string& dir, Row r) {
    const std::string path = inputPath(dir, r);
    if (fileBytes(path) > 0)
        return true;
    r.op = kRead;
    Source s = makeSource(r);
    const int status = writeModel(r, s, path, false);
    freeSource(r, s);
    if (status != 0)
        std::remove(path.c_str());
    return status == 0;
}

// ===========================================================================
// 5. A row in this process
// ===========================================================================

struct Peaks {
    long long vmPeak = -1;
    long long vmHwm = -1;
};
Peaks selfPeaks() {
    Peaks p;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmPeak:", 0) == 0)
            p.vmPeak = std::atoll(line.c_str() + 7);
        else if (line.rfind("VmHWM:", 0) == 0)
            p.vmHwm = std::atoll(line.c_str() + 6);
    }
    return p;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs this program with args; its standard output.
std::string runSelf(const std::string& args) {
    std::fflush(stdout);
    std::string command = selfPath();
    command.insert(command.begin(), '\'');
    command.append("' ").append(args);
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Bytes the heap and the stack are moved by before a row (--shift). The C
// library's string functions take a longer path for data near a page's end
// (strncmp over the line buffer: 57 instructions a line more at one place of
// the handle than at another, 5 % of a read), so where the handle lands moves
// a row's count; a row counted at a few shifts shows it, and its median
// does not follow one unlucky place.
constexpr int kMostShift = 1 << 20;
int gShift = 0;

int runRow(const std::string& dir, const Row& r) {
    // Kept until the row ends: what the row allocates lands after it, and
    // its calls' frames below it.
    std::vector<char> heapPad(static_cast<size_t>(gShift));
    char* stackPad = static_cast<char*>(__builtin_alloca(gShift % 4096 + 16));
    std::memset(stackPad, 0, static_cast<size_t>(gShift % 4096 + 16));
    asm volatile("" : : "r"(stackPad), "r"(heapPad.data()) : "memory");
    const std::string input = inputPath(dir, r);
    const std::string output = dir + "/" + r.fileStem() + ".written.prt";
    if (r.op != kWrite && fileBytes(input) <= 0) {
        // In a child, so that this process's peaks are the read's alone.
        runSelf("--chars " + std::to_string(gChars) + " --prepare " + r.name() + " --dir '" + dir +
                "'");
        if (fileBytes(input) <= 0) {
            std::printf("row %s error=prepare-failed\n", r.name().c_str());
            return 1;
        }
    }
    int status;
    bool same;
    double cpu;
    Peaks before, after;
    long long bytes;
    if (r.op == kWrite) {
        Source s = makeSource(r);
        std::remove(output.c_str());
        before = selfPeaks();
        const double cpu0 = cpuSeconds();
        status = writeModel(r, s, output, true);
        cpu = cpuSeconds() - cpu0;
        after = selfPeaks();
        bytes = fileBytes(output);
        freeSource(r, s);
        if (throughPlainHandle(r)) {
            // As long as the same structures written with no hook.
            Row plain = r;
            plain.elements = kPlain;
            Source p = makeSource(plain);
            const std::string reference = output + ".plain.prt";
            same = status == 0 && writeModel(plain, p, reference, false) == 0 &&
                   fileBytes(reference) == bytes && bytes > 0;
            freeSource(plain, p);
            std::remove(reference.c_str());
        } else {
            // What was written reads back.
            Source back;
            int version = 0;
            same = status == 0 &&
                   ugc_read_tagstruct_from_file(wide(output).c_str(), 49, kTag, rowEntry(r),
                                                structureOf(r, back), nullptr, 0, &version) == 0 &&
                   sourceHolds(r, back);
            freeSource(r, back);
        }
        std::remove(output.c_str());
    } else {
        const std::u16string name = wide(input);
        Source s;
        int version = 0;
        before = selfPeaks();
        const double cpu0 = cpuSeconds();
        CALLGRIND_TOGGLE_COLLECT;
        status = ugc_read_tagstruct_from_file(name.c_str(), 49, kTag, rowEntry(r),
                                              structureOf(r, s), nullptr, 0, &version);
        CALLGRIND_TOGGLE_COLLECT;
        cpu = cpuSeconds() - cpu0;
        after = selfPeaks();
        bytes = fileBytes(input);
        same = status == 0 && sourceHolds(r, s);
        freeSource(r, s);
    }
    std::printf("row %s status=%d check=%s cpu=%.3f vmpeak=%lld hwm=%lld bytes=%lld\n",
                r.name().c_str(), status, same ? "ok" : "FAILED", cpu, after.vmPeak - before.vmPeak,
                after.vmHwm - before.vmHwm, bytes);
    return same ? 0 : 1;
}

// ===========================================================================
// 6. Every row, each in a child
// ===========================================================================

// "key=value" of a row's line.
std::string field(const std::string& line, const std::string& key) {
    const std::string at = " " + key + "=";
    const size_t p = line.find(at);
    if (p == std::string::npos)
        return "-";
    const size_t from = p + at.size();
    return line.substr(from, line.find(' ', from) - from);
}

std::string mb(const std::string& kb) {
    if (kb == "-")
        return kb;
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", std::atof(kb.c_str()) / 1024);
    return out;
}

int allRowsTable(const std::string& dir, const std::string& only) {
    std::printf("Each row in a fresh process; VmPeak+/VmHWM+: MB the call added; file: MB\n");
    std::printf("%-36s %8s %9s %9s %9s %s\n", "row", "cpu s", "VmPeak+", "VmHWM+", "file", "check");
    int failed = 0;
    for (const Row& r : allRows()) {
        if (r.name().find(only) == std::string::npos)
            continue;
        std::string line = runSelf("--chars " + std::to_string(gChars) + " --row " + r.name() +
                                   " --dir '" + dir + "'");
        const size_t at = line.find("row ");
        line = at == std::string::npos ? std::string() : line.substr(at);
        line = line.substr(0, line.find('\n'));
        const std::string check = field(line, "check");
        failed += check != "ok";
        char size[32] = "-";
        if (field(line, "bytes") != "-")
            std::snprintf(size, sizeof size, "%.1f",
                          std::atof(field(line, "bytes").c_str()) / 1048576);
        std::printf("%-36s %8s %9s %9s %9s %s\n", r.name().c_str(), field(line, "cpu").c_str(),
                    mb(field(line, "vmpeak")).c_str(), mb(field(line, "hwm")).c_str(), size,
                    line.empty() ? "no report" : check.c_str());
        std::fflush(stdout);
        // A grow row's file is large and read once.
        if (r.op == kGrow)
            std::remove(inputPath(dir, r).c_str());
    }
    return failed ? 1 : 0;
}

std::string tempDir() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string d =
            "/tmp/ugcrows_" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        if (::mkdir(d.c_str(), 0700) == 0)
            return d;
    }
    return {};
}

// ===========================================================================
// 7. Command line
// ===========================================================================

int usage() {
    std::fprintf(stderr,
                 "usage: ugcrows_bench [--chars N] [--dir D] [--only TEXT]\n"
                 "       ugcrows_bench --list [--only TEXT]\n"
                 "       ugcrows_bench [--chars N] --prepare NAME --dir D\n"
                 "       ugcrows_bench [--chars N] [--shift B] --row NAME --dir D\n"
                 "  N: a pointer text's characters, 1 to 4000 (default 7)\n"
                 "  B: bytes the heap and the stack are moved by first, 0 to 1048576\n"
                 "  D: a lower-case path (the file layer writes model names in lower case)\n");
    return 2;
}

bool lowerCase(const std::string& s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z')
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, only, row, mode = "table";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list") {
            mode = "list";
        } else if ((a == "--row" || a == "--prepare") && i + 1 < argc) {
            mode = a.substr(2);
            row = argv[++i];
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--chars" && i + 1 < argc) {
            gChars = std::atoi(argv[++i]);
            if (gChars < 1 || gChars > kMostChars)
                return usage();
        } else if (a == "--shift" && i + 1 < argc) {
            gShift = std::atoi(argv[++i]);
            if (gShift < 0 || gShift > kMostShift)
                return usage();
        } else {
            return usage();
        }
    }
    if (mode == "list") {
        for (const Row& r : allRows())
            if (r.name().find(only) != std::string::npos)
                std::printf("%s\n", r.name().c_str());
        return 0;
    }
    if (!lowerCase(dir)) {
        std::fprintf(stderr, "ugcrows_bench: the folder must be lower case: %s\n", dir.c_str());
        return 2;
    }
    if (mode == "table") {
        const bool own = dir.empty();
        if (own)
            dir = tempDir();
        if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
            return 1;
        const int rc = allRowsTable(dir, only);
        if (own) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        return rc;
    }
    Row r;
    if (dir.empty() || !rowNamed(row, &r))
        return usage();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return 1;
    if (mode == "prepare")
        return r.op == kWrite || prepare(dir, r) ? 0 : 1;
    return runRow(dir, r);
}
