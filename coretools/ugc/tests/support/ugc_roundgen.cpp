// Random round trips of structures (see ugc_roundgen.h).
//
// Divisions, in order:
//   1. Draws and the dictionary's shape
//   2. Making a dictionary
//   3. Values
//   4. The test's own walk: places, counts, blocks, freeing
//   5. The comparison and its two lists of expected differences
//   6. What the line forms refuse (the predicate)
//   7. Writing and reading each way
//   8. Edited parts
//   9. The property
//  10. The tally

#include "ugc_roundgen.h"

#include "coretools/pfa.h"
#include "coretools/ugc.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"
#include "coretools/ugctoc.h"
#include "coretools/ugcvalue.h"

#include "btk/xar.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unordered_set>

namespace ugcround {

// ===========================================================================
// 1. Draws and the dictionary's shape
// ===========================================================================

RgDraw::RgDraw(uint64_t seed) : mState(seed * 0x9E3779B97F4A7C15ull + 1) {}

RgDraw::RgDraw(const uint8_t* data, size_t size) : mData(data), mSize(size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    mState = h;
}

uint32_t RgDraw::next() {
    uint32_t v = 0;
    if (mData && mAt + 4 <= mSize) {
        std::memcpy(&v, mData + mAt, 4);
        mAt += 4;
    } else {
        mData = nullptr;
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        v = static_cast<uint32_t>((z ^ (z >> 31)) >> 7);
    }
    mRecorded.append(reinterpret_cast<const char*>(&v), 4);
    return v;
}

namespace {

enum class Arr { None, Fixed, Inline, Capped, Bounded, Counted, Counted2, Xarray, Chunked };
enum class El { Num, Held, Ptr, Struct, PtrStruct, Poly, List };

const char* arrName(Arr a) {
    switch (a) {
        case Arr::None:
            return "scalar";
        case Arr::Fixed:
            return "fixed";
        case Arr::Inline:
            return "inline-counted";
        case Arr::Capped:
            return "capped";
        case Arr::Bounded:
            return "bounded";
        case Arr::Counted:
            return "counted";
        case Arr::Counted2:
            return "counted{0,k}";
        case Arr::Xarray:
            return "xarray";
        case Arr::Chunked:
            return "chunked";
    }
    return "?";
}

const char* typeName(uint32_t t) {
    switch (t) {
        case DD_INT:
            return "int";
        case DD_UINT:
            return "uint";
        case DD_SHORT:
            return "short";
        case DD_USHORT:
            return "ushort";
        case DD_LONG:
            return "long";
        case DD_CHAR:
            return "char";
        case DD_UCHAR:
            return "uchar";
        case DD_FLOAT:
            return "float";
        case DD_DOUBLE:
            return "double";
        case DD_STRING:
            return "narrow";
        case DD_WSTRING:
            return "wide";
        default:
            return "struct";
    }
}

int typeBytes(uint32_t t) {
    switch (t) {
        case DD_DOUBLE:
            return 8;
        case DD_CHAR:
        case DD_UCHAR:
        case DD_STRING:
            return 1;
        case DD_SHORT:
        case DD_USHORT:
        case DD_WSTRING:
            return 2;
        default:
            return 4;
    }
}

constexpr uint32_t kNumTypes[] = {DD_INT,  DD_UINT,  DD_SHORT, DD_USHORT, DD_LONG,
                                  DD_CHAR, DD_UCHAR, DD_FLOAT, DD_DOUBLE};
// The types a length member may have: the dictionary reads no other (a
// long length member is reported and counts as -1).
constexpr uint32_t kLengthTypes[] = {DD_INT, DD_UINT, DD_SHORT, DD_USHORT, DD_CHAR, DD_UCHAR};

// Hooks a structure entry may carry.
enum Hook { kHookNone, kHookText, kHookXar, kHookPost, kHookAlloc };
const char* hookName(int h) {
    static const char* const n[] = {"none", "pre_read text", "pre_read xarray", "post_read",
                                    "allocator"};
    return n[h];
}

// The key (first member of every structure, an int at 0) chooses a
// polymorphic member's concrete type and a conditional member's presence;
// the hook's member sits at 8.
constexpr int kKeyOffset = 0;
constexpr int kHookOffset = 8;
constexpr int kFirstFree = 16;

}  // namespace

struct RgMember {
    std::string name;
    El el = El::Num;
    uint32_t type = DD_INT;
    Arr arr = Arr::None;
    int dims[4] = {0, 0, 0, 0};  // element dims (fixed), capacity, count, k or step
    int ndims = 0;
    int units = 0;      // a held text's units
    int lengthOf = -1;  // index of the length member
    bool isLength = false;
    uint32_t extra = 0;  // DD_HIDDEN, DD_CONDITIONAL, DD_NO_DATA, DD_NO_DIFF, DD_MEMBER_HOOK
    int parity = 0;      // a conditional member is present when key % 2 == parity
    RgStruct* sub = nullptr;
    std::vector<RgStruct*> concretes;
    dd_entry* concreteTable = nullptr;
    int offset = 0;
    int bytes = 0;
    int align = 1;
    const char* deflt = nullptr;
    bool hookMember = false;
    bool lastLine = false;  // the top's last member: a narrow pointer text of its own
};

struct RgStruct {
    std::string name;
    int size = 0;
    int hook = kHookNone;
    bool node = false;      // a list's node: its last member links the next
    bool preWrite = false;  // its entry has the pre-write hook (section 3)
    int concreteKey = 0;
    std::vector<RgMember> members;
    std::vector<dd_entry> table;
    dd_entry entry{};
};

class RgDict {
public:
    RgConfig config;
    std::vector<std::unique_ptr<RgStruct>> structs;
    std::vector<std::unique_ptr<dd_entry[]>> concreteTables;
    std::vector<std::unique_ptr<std::string>> names;
    RgStruct* top = nullptr;
    int serial = 0;
    ~RgDict();
    const char* keep(const std::string& s) {
        names.push_back(std::make_unique<std::string>(s));
        return names.back()->c_str();
    }
};

namespace {

// Concrete entries by key, presence by the key's parity, the hooks' pools.
struct RgGlobals {
    std::map<int, dd_entry*> concrete;
    std::map<int, RgStruct*> concreteStruct;
    btkMemMgr* hookPool = nullptr;
    btkMemMgr* allocPool = nullptr;
    std::vector<void*> hookBlocks;  // what the pre-read hooks put in structures
    long postCalls = 0;
    long memberCalls = 0;
    // The pre-write hook's structures by their tables; the map both hooks
    // apply (section 3), and the modify-value hook's calls for texts and
    // characters.
    std::map<const dd_entry*, RgStruct*> preWriteOf;
    int hookMap = 0;
    bool commaOnly = false;  // map 1 turns only "`" into ","
    long preWriteCalls = 0;
    long modCalls = 0;
    // What ugc_write_struct_to_file's set-up gives the handle.
    int setupForm = 0;
    bool setupHook = false;
};

RgGlobals& globals() {
    static RgGlobals g;
    if (!g.hookPool) {
        g.hookPool = alloc_memmgr(0, -1);
        g.allocPool = alloc_memmgr(0, -1);
    }
    return g;
}

int keyOf(const void* object) {
    int k = 0;
    if (object)
        std::memcpy(&k, static_cast<const char*>(object) + kKeyOffset, sizeof k);
    return k;
}

dd_entry* rgConcreteOf(void* object, void*) {
    auto& c = globals().concrete;
    auto it = c.find(keyOf(object));
    return it == c.end() ? nullptr : it->second;
}

int rgPresentEven(void* object) { return (keyOf(object) & 1) == 0; }
int rgPresentOdd(void* object) { return (keyOf(object) & 1) == 1; }

void rgPreText(void* object, dd_entry*, ugc_file*, int) {
    auto* t = static_cast<char*>(memmgr_getmem(globals().hookPool, 8));
    std::memcpy(t, "hooked", 7);
    std::memcpy(static_cast<char*>(object) + kHookOffset, &t, sizeof t);
    globals().hookBlocks.push_back(t);
}

void rgPreXar(void* object, dd_entry*, ugc_file*, int) {
    auto* x = static_cast<int*>(memmgr_xar_alloc(globals().hookPool, 2, sizeof(int), 4));
    x[0] = 77;
    x[1] = 78;
    std::memcpy(static_cast<char*>(object) + kHookOffset, &x, sizeof x);
    globals().hookBlocks.push_back(x);
}

void rgPost(void*, dd_entry*, ugc_file*, int) { ++globals().postCalls; }

void rgMemberHook(void*, void*, dd_entry*, dd_entry*, ugc_file*, int) { ++globals().memberCalls; }

// The map both writing hooks apply to texts and single characters: map 1
// turns "^", "~" and "`" into a line feed, a carriage return and "," (into
// values rule 15 may refuse), map 2 the reverse (out of them). Neither
// lengthens a text, and each applied again changes nothing more, so the
// pre-write hook may run for every write of the same structure.
constexpr char kMapCarried[3] = {'^', '~', '`'};
constexpr char kMapRefused[3] = {'\n', '\r', ','};

template <class C>
bool mapUnit(C& c, int map) {
    if (map == 1 && globals().commaOnly && c != static_cast<C>('`'))
        return false;
    const char* from = map == 1 ? kMapCarried : kMapRefused;
    const char* to = map == 1 ? kMapRefused : kMapCarried;
    for (int k = 0; k < 3; ++k)
        if (c == static_cast<C>(from[k])) {
            c = static_cast<C>(to[k]);
            return true;
        }
    return false;
}

// The modify-value hook: the map on the copy it is given (texts and
// characters; other kinds as they are).
int rgModValue(ugc_mod_value_request* q, int) {
    if (q->kind != static_cast<int>(DD_STRING) && q->kind != static_cast<int>(DD_CHAR) &&
        q->kind != static_cast<int>(DD_WSTRING))
        return 0;
    ++globals().modCalls;
    const int map = globals().hookMap;
    bool changed = false;
    if (q->kind == static_cast<int>(DD_CHAR)) {
        changed = mapUnit(*static_cast<char*>(q->value), map);
    } else if (q->kind == static_cast<int>(DD_STRING)) {
        for (int i = 0; i < q->length; ++i)
            changed = mapUnit(static_cast<char*>(q->value)[i], map) || changed;
    } else {
        for (int i = 0; i < q->length; ++i)
            changed = mapUnit(static_cast<char16_t*>(q->value)[i], map) || changed;
    }
    if (changed)
        *q->answer = 1;
    return 0;
}

kdx_func modHookFn() {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(rgModValue));
}

// ugc_write_struct_to_file's set-up: the form, and the modify-value hook.
void rgWholeSetup(ugc_file* h) {
    h->data_format = globals().setupForm;
    if (globals().setupHook)
        h->mod_value_hook = modHookFn();
}

// The pre-write hook: the map on its structure's own texts and characters
// (section 4).
void rgPreWrite(void* object, dd_entry* entry, ugc_file*, int);

void* rgAllocate(int size, dd_entry*, ugc_file*) {
    void* p = memmgr_getmem(globals().allocPool, static_cast<size_t>(size));
    if (p)
        std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

}  // namespace

RgDict::~RgDict() {
    // The entries own their defaults' images.
    for (auto& s : structs) {
        rlsmem(s->entry.default_image);
        s->entry.default_image = nullptr;
        for (auto& e : s->table) {
            rlsmem(e.default_image);
            e.default_image = nullptr;
        }
    }
    for (auto& t : concreteTables)
        for (size_t i = 0; t && t[i].name; ++i) {
            rlsmem(t[i].default_image);
            t[i].default_image = nullptr;
        }
    for (auto& s : structs)
        globals().preWriteOf.erase(s->table.data());
    for (auto& s : structs)
        if (s->concreteKey) {
            globals().concrete.erase(s->concreteKey);
            globals().concreteStruct.erase(s->concreteKey);
        }
}

// ===========================================================================
// 2. Making a dictionary
// ===========================================================================

namespace {

struct Maker {
    RgDict& d;
    RgDraw& r;
    RgTally* tally = nullptr;
    int bigLeft = 0;        // tables of many members still to make
    bool preWrite = false;  // this dictionary's structures may have pre-write hooks

    void note(const std::string& what) {
        if (tally)
            ++tally->drawn[what];
    }

    RgStruct* newStruct(int hook) {
        d.structs.push_back(std::make_unique<RgStruct>());
        RgStruct* s = d.structs.back().get();
        s->name = "S" + std::to_string(++d.serial);
        s->hook = hook;
        if (preWrite && r.chance(40)) {
            s->preWrite = true;
            note("hook:pre_write");
        }
        RgMember key;
        key.name = "k";
        key.type = DD_INT;
        key.offset = kKeyOffset;
        key.bytes = 4;
        key.align = 4;
        s->members.push_back(key);
        if (hook == kHookText || hook == kHookXar) {
            RgMember hm;
            hm.name = hook == kHookText ? "hk" : "hx";
            hm.type = hook == kHookText ? DD_STRING : DD_INT;
            hm.el = hook == kHookText ? El::Ptr : El::Num;
            hm.arr = hook == kHookText ? Arr::None : Arr::Xarray;
            hm.offset = kHookOffset;
            hm.bytes = 8;
            hm.align = 8;
            hm.hookMember = true;
            s->members.push_back(hm);
        }
        return s;
    }

    int drawHook(bool pointed) {
        const int h = r.below(pointed ? 5 : 4);
        note(std::string("hook:") + hookName(h));
        return h;
    }

    // A dims list of up to `most` dimensions, product at most 24.
    int drawFixedDims(int* dims, int most) {
        const int n = 1 + r.below(most);
        int product = 1;
        for (int k = 0; k < n; ++k) {
            dims[k] = 1 + r.below(std::max(1, std::min(4, 24 / product)));
            product *= dims[k];
        }
        return n;
    }

    void drawArray(RgMember& m, int depth) {
        static const Arr kinds[] = {Arr::Fixed,   Arr::Inline,   Arr::Capped, Arr::Bounded,
                                    Arr::Counted, Arr::Counted2, Arr::Xarray, Arr::Chunked};
        m.arr = kinds[r.below(8)];
        const int el = r.below(depth > 0 ? 10 : 8);
        if (m.arr == Arr::Counted2 || el < 4) {
            m.el = El::Num;
            m.type = kNumTypes[r.below(9)];
            if (r.chance(15))
                m.type = DD_CHAR;
        } else if (el < 6) {
            m.el = El::Held;
            m.type = r.chance(60) ? DD_STRING : DD_WSTRING;
            m.units = 2 + r.below(r.chance(20) ? 60 : 14);
        } else if (el < 8) {
            m.el = El::Ptr;
            m.type = r.chance(55) ? DD_STRING : DD_WSTRING;
        } else {
            m.el = r.chance(50) ? El::Struct : El::PtrStruct;
            m.type = DD_STRUCT;
            m.sub = drawStruct(depth - 1, m.el == El::PtrStruct);
        }
        switch (m.arr) {
            case Arr::Fixed:
                m.ndims = drawFixedDims(m.dims, m.el == El::Held ? 3 : 4);
                break;
            case Arr::Inline:
            case Arr::Capped:
                m.dims[0] = 1 + r.below(6);
                m.ndims = 1;
                break;
            case Arr::Bounded:
                m.dims[0] = 1 + r.below(5);
                m.ndims = 1;
                break;
            case Arr::Counted2:
                m.dims[1] = 2 + r.below(3);
                break;
            case Arr::Xarray:
            case Arr::Chunked:
                m.dims[0] = 2 + r.below(4);  // the step
                m.ndims = 1;
                break;
            default:
                break;
        }
        note(std::string("array:") + arrName(m.arr));
        note(std::string("array:") + arrName(m.arr) + " of " +
             (m.el == El::Num      ? "num"
              : m.el == El::Held   ? "held-text"
              : m.el == El::Ptr    ? "ptr-text"
              : m.el == El::Struct ? "struct"
                                   : "ptr-struct"));
    }

    // A scalar or text member.
    void drawPlain(RgMember& m) {
        const int k = r.below(10);
        if (k < 6) {
            m.el = El::Num;
            m.type = kNumTypes[r.below(9)];
        } else if (k < 8) {
            m.el = El::Held;
            m.type = r.chance(60) ? DD_STRING : DD_WSTRING;
            m.units = r.chance(20) ? 1100 + r.below(500) : 2 + r.below(40);
        } else {
            m.el = El::Ptr;
            m.type = r.chance(55) ? DD_STRING : DD_WSTRING;
        }
        // Defaults for numbers and held texts (a pointer text's default
        // may be no block of a pool). A default must fit its member: one
        // longer is a format error of every read of the structure.
        if (r.chance(15) && m.el != El::Ptr)
            m.deflt = m.el == El::Held    ? (m.units > 4 ? "dflt" : "d")
                      : m.type == DD_CHAR ? "d"
                                          : "7";
        if (m.el == El::Num && r.chance(6))
            m.extra |= DD_MEMBER_HOOK;
    }

    // A table of many members: at the bounds of the read's marks (64 and
    // 256 members) and past them.
    int bigCount() {
        static const int kBig[] = {64, 65, 256, 257};
        const int k = r.below(5);
        const int n = k < 4 ? kBig[k] : 258 + r.below(60);
        note("table:" + std::string(n == 64    ? "64"
                                    : n == 65  ? "65"
                                    : n == 256 ? "256"
                                    : n == 257 ? "257"
                                               : "258+"));
        return n;
    }

    RgStruct* drawStruct(int depth, bool pointed, bool top = false) {
        RgStruct* s = newStruct(top || !pointed ? drawHook(false) : drawHook(true));
        const int count = top ? 8 + r.below(8) : 2 + r.below(5);
        // The many members are mostly numbers and texts (a few structures
        // among the first), so that such a table costs little more. Its
        // members, length members and the top's last line included.
        const bool big = bigLeft > 0 && (top || r.chance(50));
        size_t members = 0;
        if (big) {
            --bigLeft;
            members = static_cast<size_t>(bigCount() - (top ? 1 : 0));
        }
        // One path reaches the full depth.
        bool deepDone = depth <= 0;
        for (int i = 0; (big ? s->members.size() < members : i < count) || !deepDone; ++i) {
            RgMember m;
            m.name = "m" + std::to_string(s->members.size());
            const bool plainOnly = big && deepDone && (i >= 16 || s->members.size() + 2 >= members);
            const int k = plainOnly ? 60 + r.below(40) : r.below(100);
            if (!deepDone || (depth > 0 && k < 16)) {
                const int sk = deepDone ? r.below(5) : r.below(2);
                if (sk == 0) {
                    m.el = El::Struct;
                    m.sub = drawStruct(depth - 1, false);
                } else if (sk == 1) {
                    m.el = El::PtrStruct;
                    m.sub = drawStruct(depth - 1, true);
                } else if (sk == 2 || sk == 3) {
                    drawArray(m, depth);
                } else if (r.chance(50)) {
                    m.el = El::Poly;
                    const int n = 1 + r.below(3);
                    for (int c = 0; c < n; ++c)
                        m.concretes.push_back(drawStruct(depth - 1, true));
                } else {
                    m.el = El::List;
                    m.sub = drawStruct(0, true);
                    m.sub->node = true;
                    m.sub->hook = kHookNone;
                    m.sub->preWrite = false;  // a node's entry is the list's own
                }
                if (m.arr == Arr::None)
                    m.type = DD_STRUCT;
                deepDone = true;
            } else if (k < 60) {
                drawArray(m, depth);
            } else {
                drawPlain(m);
            }
            drawFlags(m);
            // Allocated arrays of nested structures are no-data more often:
            // their storage comes from the dimensions alone, which a repeat
            // of a pointed structure or an element must free too.
            if (!top && m.arr != Arr::None && m.arr != Arr::Fixed && m.arr != Arr::Inline &&
                !(m.extra & (DD_HIDDEN | DD_CONDITIONAL | DD_NO_DATA)) && r.chance(12)) {
                m.extra |= DD_NO_DATA;
                note("flag:no-data");
            }
            noteMember(m);
            s->members.push_back(std::move(m));
            const size_t at = s->members.size() - 1;
            RgMember& added = s->members[at];
            if (added.arr == Arr::Inline || added.arr == Arr::Capped || added.arr == Arr::Counted ||
                added.arr == Arr::Counted2)
                giveLength(s, at);
        }
        if (top) {
            // The last line: a narrow pointer text of its own (section 3
            // gives it 80 to 100 bytes in some structures).
            RgMember last;
            last.name = "zl";
            last.el = El::Ptr;
            last.type = DD_STRING;
            last.lastLine = true;
            s->members.push_back(last);
        }
        return s;
    }

    void drawFlags(RgMember& m) {
        const int f = r.below(100);
        if (f < 5) {
            m.extra |= DD_HIDDEN;
            note("flag:hidden");
        } else if (f < 15 && m.el != El::Poly) {
            // A polymorphic member's resolve is its concrete type's: it
            // cannot be conditional too (one union holds either).
            m.extra |= DD_CONDITIONAL;
            m.parity = r.below(2);
            note("flag:conditional");
        } else if (f < 19) {
            m.extra |= DD_NO_DATA;
            note("flag:no-data");
        } else if (f < 23) {
            m.extra |= DD_NO_DIFF;
            note("flag:no-diff");
        }
        if (m.extra & DD_MEMBER_HOOK)
            note("flag:member-hook");
        if (m.deflt)
            note("default");
    }

    void noteMember(const RgMember& m) {
        if (m.arr != Arr::None)
            return;
        switch (m.el) {
            case El::Num:
                note(std::string("member:scalar ") + typeName(m.type));
                break;
            case El::Held:
                note(std::string("member:held-text ") + typeName(m.type));
                break;
            case El::Ptr:
                note(std::string("member:ptr-text ") + typeName(m.type));
                break;
            case El::Struct:
                note("member:embedded struct");
                break;
            case El::PtrStruct:
                note("member:pointed struct");
                break;
            case El::Poly:
                note("member:polymorphic");
                break;
            case El::List:
                note("member:list");
                break;
        }
    }

    // The array at index `at` gets a length member: one of the structure's
    // already (shared), a new one right before it, or a new one after it.
    void giveLength(RgStruct* s, size_t at) {
        std::vector<int> existing;
        for (size_t i = 0; i < s->members.size(); ++i)
            if (s->members[i].isLength)
                existing.push_back(static_cast<int>(i));
        const int how = r.below(10);
        const bool counted =
            s->members[at].arr == Arr::Counted || s->members[at].arr == Arr::Counted2;
        // A length member with a default counts counted arrays alone: an
        // inline or capped one's room bounds what it may claim.
        if (!counted)
            existing.erase(std::remove_if(existing.begin(), existing.end(),
                                          [s](int i) { return s->members[i].deflt != nullptr; }),
                           existing.end());
        if (!existing.empty() && how < 3) {
            const int li =
                existing[static_cast<size_t>(r.below(static_cast<int>(existing.size())))];
            s->members[at].lengthOf = li;
            note("length:shared");
            return;
        }
        RgMember len;
        len.name = "m" + std::to_string(s->members.size()) + "n";
        len.el = El::Num;
        len.type = kLengthTypes[r.below(6)];
        len.isLength = true;
        // A share of a counted array's length members has a default, which
        // a read leaving every array it counts null must not keep.
        if (counted && len.type != DD_CHAR && len.type != DD_UCHAR && r.chance(25)) {
            len.deflt = "5";
            note("length:default");
        }
        if (how < 6) {
            // Right before the array: the indices after it shift by one.
            for (auto& mm : s->members)
                if (mm.lengthOf >= static_cast<int>(at))
                    ++mm.lengthOf;
            s->members.insert(s->members.begin() + static_cast<long>(at), len);
            s->members[at + 1].lengthOf = static_cast<int>(at);
            note("length:before");
        } else {
            s->members.push_back(len);
            s->members[at].lengthOf = static_cast<int>(s->members.size() - 1);
            note("length:after");
        }
    }
};

int elementBytes(const RgMember& m) {
    switch (m.el) {
        case El::Num:
            return typeBytes(m.type);
        case El::Held:
            return m.units * typeBytes(m.type);
        case El::Struct:
            return m.sub->size;
        default:
            return 8;
    }
}

int fixedCount(const RgMember& m) {
    int c = 1;
    for (int k = 0; k < m.ndims; ++k)
        c *= m.dims[k];
    return c;
}

void layout(RgStruct* s);

void layoutMember(RgMember& m) {
    if (m.sub)
        layout(m.sub);
    for (RgStruct* c : m.concretes)
        layout(c);
    if (m.bytes)
        return;  // key and hook member
    const int eb = elementBytes(m);
    switch (m.arr) {
        case Arr::None:
            m.bytes = m.el == El::Struct ? m.sub->size : eb;
            m.align = m.el == El::Struct || m.el == El::PtrStruct || m.el == El::Ptr ||
                              m.el == El::Poly || m.el == El::List
                          ? 8
                          : typeBytes(m.type);
            break;
        case Arr::Fixed:
            m.bytes = fixedCount(m) * eb;
            m.align = m.el == El::Num || m.el == El::Held ? typeBytes(m.type) : 8;
            break;
        case Arr::Inline:
            m.bytes = m.dims[0] * eb;
            m.align = m.el == El::Num || m.el == El::Held ? typeBytes(m.type) : 8;
            break;
        default:
            m.bytes = 8;
            m.align = 8;
            break;
    }
}

void layout(RgStruct* s) {
    if (s->size)
        return;
    int at = kFirstFree;
    for (RgMember& m : s->members) {
        layoutMember(m);
        if (m.offset == kKeyOffset && m.name == "k")
            continue;
        if (m.hookMember)
            continue;
        at = (at + m.align - 1) / m.align * m.align;
        m.offset = at;
        at += m.bytes;
    }
    s->size = (at + 7) / 8 * 8;
}

dd_struct_hook_fn preReadOf(int hook) {
    return hook == kHookText ? rgPreText : hook == kHookXar ? rgPreXar : nullptr;
}

void buildTables(RgDict& d, RgStruct* s);

// A member's entry: its flags and dims as ugcdd.h declares them.
dd_entry entryOf(RgDict& d, RgStruct* s, const RgMember& m) {
    dd_entry e{};
    e.name = m.name.c_str();
    e.offset = m.offset;
    e.default_text = m.deflt;
    uint32_t flags = m.type | m.extra;
    if (m.el == El::Ptr || m.el == El::PtrStruct || m.el == El::Poly || m.el == El::List)
        flags |= DD_POINTER;
    if (m.el == El::Poly)
        flags |= DD_POLYMORPHIC;
    static const uint32_t kindBits[] = {0,          DD_FIXED,   DD_INLINE_COUNTED,
                                        DD_CAPPED,  DD_BOUNDED, DD_COUNTED,
                                        DD_COUNTED, DD_XARRAY,  DD_CHUNKED};
    flags |= kindBits[static_cast<int>(m.arr)];
    // Dims: the element dims (a step or capacity), then a held text's units.
    int nd = 0;
    switch (m.arr) {
        case Arr::None:
            break;
        case Arr::Fixed:
            for (int k = 0; k < m.ndims; ++k)
                e.dims[nd++] = m.dims[k];
            break;
        case Arr::Counted:
            if (m.el == El::Held)
                e.dims[nd++] = 4;
            break;
        case Arr::Counted2:
            e.dims[0] = 0;
            e.dims[1] = m.dims[1];
            break;
        case Arr::Xarray:
            if (m.el == El::Held)
                e.dims[nd++] = m.dims[0];
            break;
        default:
            e.dims[nd++] = m.dims[0];
            break;
    }
    if (m.el == El::Held)
        e.dims[nd++] = m.units;
    if (m.lengthOf >= 0)
        e.length_field = s->members[static_cast<size_t>(m.lengthOf)].name.c_str();
    if (m.extra & DD_CONDITIONAL)
        e.resolve.present = m.parity ? rgPresentOdd : rgPresentEven;
    if (m.extra & DD_MEMBER_HOOK)
        e.post_read.member = rgMemberHook;
    if (m.el == El::Struct || m.el == El::PtrStruct) {
        buildTables(d, m.sub);
        e.members = m.sub->table.data();
        e.member_count = static_cast<int32_t>(m.sub->table.size());
        e.size = m.sub->size;
        e.pre_read = preReadOf(m.sub->hook);
        if (m.sub->preWrite)
            e.pre_write = rgPreWrite;
        if (m.sub->hook == kHookPost)
            e.post_read.structure = rgPost;
        if (m.sub->hook == kHookAlloc && m.el == El::PtrStruct && m.arr == Arr::None)
            e.allocate = rgAllocate;
    } else if (m.el == El::List) {
        buildTables(d, m.sub);
        e.members = &m.sub->entry;
        e.member_count = 1;
        e.size = m.sub->size;
    } else if (m.el == El::Poly) {
        auto table = std::make_unique<dd_entry[]>(m.concretes.size() + 1);
        int maxSize = 0;
        for (size_t c = 0; c < m.concretes.size(); ++c) {
            RgStruct* cs = m.concretes[c];
            buildTables(d, cs);
            dd_entry& ce = table[c];
            ce.name = d.keep("(" + cs->name + ")");
            ce.flags = DD_STRUCT;
            ce.members = cs->table.data();
            ce.member_count = static_cast<int32_t>(cs->table.size());
            ce.size = cs->size;
            if (cs->preWrite)
                ce.pre_write = rgPreWrite;
            maxSize = std::max(maxSize, cs->size);
            const int serial = ++d.serial;
            cs->concreteKey = 1000 + 2 * serial + (serial & 1);
            globals().concrete[cs->concreteKey] = &ce;
            globals().concreteStruct[cs->concreteKey] = cs;
        }
        e.members = table.get();
        e.member_count = static_cast<int32_t>(m.concretes.size());
        e.size = 8;
        e.resolve.concrete = rgConcreteOf;
        d.concreteTables.push_back(std::move(table));
    } else if (m.el == El::Held && m.arr == Arr::None) {
        e.dims[0] = m.units;
    }
    e.flags = flags;
    return e;
}

void buildTables(RgDict& d, RgStruct* s) {
    if (!s->table.empty())
        return;
    s->table.reserve(s->members.size() + 1);
    // A length member counting an array that bounds nothing (no data,
    // conditional, hidden) keeps what the file left in it, its default
    // where the file gave none: such a one takes no default.
    for (size_t i = 0; i < s->members.size(); ++i) {
        RgMember& len = s->members[i];
        if (!len.isLength || !len.deflt)
            continue;
        for (const RgMember& u : s->members)
            if ((u.lengthOf == static_cast<int>(i) &&
                 (u.extra & (DD_NO_DATA | DD_CONDITIONAL | DD_HIDDEN))) ||
                len.extra)
                len.deflt = nullptr;
    }
    for (const RgMember& m : s->members)
        s->table.push_back(entryOf(d, s, m));
    if (s->node) {
        // The last entry links the next node.
        dd_entry next{};
        next.name = "next";
        next.flags = DD_STRUCT | DD_POINTER | DD_LINKED;
        next.members = &s->entry;
        next.member_count = 1;
        next.size = s->size;
        next.offset = s->size - 8;
        s->table.push_back(next);
    }
    s->entry.name = s->name.c_str();
    s->entry.flags = DD_STRUCT | (s->node ? DD_SAME_LEVEL_NEXT : 0);
    s->entry.members = s->table.data();
    s->entry.member_count = static_cast<int32_t>(s->table.size());
    s->entry.size = s->size;
}

}  // namespace

RgDictPtr rgMakeDictTallied(RgDraw& draw, const RgConfig& config, RgTally* tally) {
    RgDictPtr d(new RgDict());
    d->config = config;
    Maker mk{*d, draw, tally};
    mk.bigLeft = draw.chance(config.bigTables) ? 1 + draw.below(2) : 0;
    mk.preWrite = draw.chance(config.preWrite);
    d->top = mk.drawStruct(config.depth, false, true);
    for (auto& s : d->structs) {
        layout(s.get());
        if (s->node)
            s->size += 8;  // the link's place
    }
    buildTables(*d, d->top);
    d->top->entry.pre_read = preReadOf(d->top->hook);
    if (d->top->preWrite)
        d->top->entry.pre_write = rgPreWrite;
    if (d->top->hook == kHookPost)
        d->top->entry.post_read.structure = rgPost;
    for (auto& s : d->structs)
        if (s->preWrite)
            globals().preWriteOf[s->table.data()] = s.get();
    return d;
}

RgDictPtr rgMakeDict(RgDraw& draw, const RgConfig& config) {
    return rgMakeDictTallied(draw, config, nullptr);
}

void RgDictFree::operator()(RgDict* dict) const { delete dict; }

namespace {
void dumpStruct(const RgStruct* s, int indent, std::string& out) {
    out += std::string(static_cast<size_t>(indent), ' ') + s->name + " size " +
           std::to_string(s->size) + " hook " + hookName(s->hook) + "\n";
    for (const RgMember& m : s->members) {
        out += std::string(static_cast<size_t>(indent + 2), ' ') + m.name + " @" +
               std::to_string(m.offset) + " " + std::to_string(m.bytes) + "B " + arrName(m.arr) +
               " el" + std::to_string(static_cast<int>(m.el)) + " " + typeName(m.type) + " dims " +
               std::to_string(m.dims[0]) + "," + std::to_string(m.dims[1]) + " len " +
               std::to_string(m.lengthOf) + " extra " + std::to_string(m.extra) + "\n";
        if (m.sub)
            dumpStruct(m.sub, indent + 4, out);
        for (const RgStruct* c : m.concretes)
            dumpStruct(c, indent + 4, out);
    }
}
}  // namespace

std::string rgDescribe(RgDict& dict) {
    std::string out;
    dumpStruct(dict.top, 0, out);
    return out;
}

dd_entry* rgTopEntry(RgDict& dict) { return &dict.top->entry; }

// ===========================================================================
// 3. Values
// ===========================================================================

namespace {

// Text pieces and the class each stands for.
struct Piece {
    const char* bytes;
    const char* cls;
};
constexpr Piece kPieces[] = {
    {"", "empty"},       {",", "comma"},      {"*", "star"},        {"3*a", "star"},
    {"2*", "star"},      {"*a", "star"},      {"$", "mark"},        {"#", "mark"},
    {"@", "mark"},       {"[3]", "mark"},     {"NULL", "NULL"},     {" ", "blank-edge"},
    {"\"", "quote"},     {"'", "quote"},      {"\t", "tab"},        {"\x01", "ctrl"},
    {"\x1f", "ctrl"},    {"\x7f", "ctrl"},    {"\xc3\xa9", "utf8"}, {"\xe4\xb8\xad", "utf8"},
    {"\xff", "invalid"}, {"\x80", "invalid"}, {"\n", "lf"},         {"\r", "cr"},
    {"abc", "plain"},    {"x y", "plain"},    {"0", "plain"},       {"-1", "plain"},
};
constexpr int kPieceCount = static_cast<int>(sizeof kPieces / sizeof kPieces[0]);

// A narrow text of at most `room` bytes (no NUL).
std::string drawNarrow(RgDraw& r, int room) {
    std::string t;
    const int shape = r.below(20);
    if (shape == 0 || room <= 0)
        return t;
    if (shape == 1)
        t = "NULL";
    else if (shape < 14) {
        const int n = 1 + r.below(4);
        for (int i = 0; i < n; ++i)
            t += kPieces[r.below(kPieceCount)].bytes;
        if (r.chance(10))
            t = " " + t + " ";
    } else {
        static const int kTargets[][2] = {{60, 200}, {1000, 1030}, {1500, 5000}};
        const auto* g = kTargets[r.below(3)];
        const int target = g[0] + r.below(g[1] - g[0] + 1);
        while (static_cast<int>(t.size()) < target) {
            if (r.chance(3))
                t += kPieces[r.below(kPieceCount)].bytes;
            else
                t += static_cast<char>('a' + r.below(26));
        }
    }
    if (static_cast<int>(t.size()) > room)
        t.resize(static_cast<size_t>(room));
    return t;
}

// Surrogates: lone high and low units (first, inside and last), pairs, and
// lone units beside pairs. A lone unit is written U+FFFD, the rest kept.
constexpr char16_t kHighs[] = {0xD800, 0xD83D, 0xDBFF};
constexpr char16_t kLows[] = {0xDC00, 0xDE00, 0xDFFF};
std::u16string surrogatePiece(RgDraw& r) {
    const char16_t high = kHighs[r.below(3)];
    const char16_t low = kLows[r.below(3)];
    switch (r.below(6)) {
        case 0:
            return std::u16string(1, high);
        case 1:
            return std::u16string(1, low);
        case 2:
            return {high, low};  // a pair
        case 3:
            return {high, low, low};  // a pair, then a lone low
        case 4:
            return {high, high, low};  // a lone high, then a pair
        default:
            return {high, high};
    }
}

bool hasLoneSurrogate(const std::u16string& w) {
    for (size_t i = 0; i < w.size(); ++i) {
        const char16_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
            w[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

// A wide text of at most `room` units; some hold surrogates, lone or paired.
std::u16string drawWide(RgDraw& r, int room) {
    std::u16string w;
    const int shape = r.below(20);
    if (shape == 0 || room <= 0)
        return w;
    if (shape == 1)
        w = u"NULL";
    else if (shape < 14) {
        const int n = 1 + r.below(4);
        for (int i = 0; i < n; ++i) {
            const int k = r.below(kPieceCount + 5);
            if (k >= kPieceCount + 3)
                w += surrogatePiece(r);
            else if (k == kPieceCount)
                w += u'\u00e9';
            else if (k == kPieceCount + 1)
                w += u'\u4e2d';
            else if (k == kPieceCount + 2)
                w += u'\u20ac';
            else
                for (const char* p = kPieces[k].bytes; *p; ++p)
                    if (static_cast<unsigned char>(*p) < 0x80)
                        w += static_cast<char16_t>(*p);
        }
    } else {
        static const int kTargets[][2] = {{60, 200}, {330, 345}, {1000, 1030}, {1500, 5000}};
        const auto* g = kTargets[r.below(4)];
        const int target = g[0] + r.below(g[1] - g[0] + 1);
        const bool three = r.chance(50);
        while (static_cast<int>(w.size()) < target)
            w += r.chance(3) ? u',' : three ? u'\u4e2d' : static_cast<char16_t>('a' + r.below(26));
        if (r.chance(10)) {
            const std::u16string piece = surrogatePiece(r);
            const int at = r.below(3);
            w.insert(at == 0 ? 0 : at == 1 ? w.size() / 2 : w.size(), piece);
        }
    }
    if (static_cast<int>(w.size()) > room)
        w.resize(static_cast<size_t>(room));
    return w;
}

// UTF-8 as the file holds it: a pair as one character, a lone surrogate as
// U+FFFD.
std::string utf8(const std::u16string& w) {
    std::string s;
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
            w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The class a finding names for a text (the most hostile thing it holds).
std::string textClass(const std::string& t) {
    if (t.find('\n') != std::string::npos)
        return "lf";
    if (!t.empty() && t.back() == '\r')
        return "cr-end";
    if (t.size() > 1000)
        return "long";
    if (t == "NULL")
        return "NULL";
    if (t.empty())
        return "empty";
    if (t.find(',') != std::string::npos)
        return "comma";
    if (t.find('*') != std::string::npos)
        return "star";
    if (t.front() == ' ' || t.back() == ' ')
        return "blank-edge";
    if (t.find_first_of("\"'") != std::string::npos)
        return "quote";
    if (t.find('\t') != std::string::npos)
        return "tab";
    if (t.find('\r') != std::string::npos)
        return "cr";
    for (unsigned char c : t) {
        if (c < 0x20 || c == 0x7f)
            return "ctrl";
    }
    for (size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c >= 0x80)
            return (c == 0xff || (c & 0xC0) == 0x80) ? "invalid" : "utf8";
    }
    return "plain";
}

// A tame structure's texts are ones every line form carries (section 6's
// predicate): no line feed, no final carriage return, no "," or "*" past the
// first character in a fixed-length text element, no line past the line
// stream's room. Most structures are tame, so that the comparison in lines
// runs on them; the rest draw every hostile class.
constexpr size_t kTameBytes = 900;  // a text's bytes, well within a line

// One thing no line carries put in a tame text, so that a structure holds
// that one alone and each part of the predicate is met by itself: a line
// feed, a final carriage return, in a fixed-length text element a "," or a
// "*" past its first character, in a pointer text a line too long. The
// text's end is kept within its room.
template <class Text>
Text spoiled(RgDraw& r, Text t, size_t room, bool heldElement, bool pointer) {
    const int k = r.below(heldElement ? 4 : pointer ? 3 : 2);
    static const char* const kAdd[] = {"\n", "\r", ",", "a*"};
    if (k == 2 && pointer)
        t = Text(1100 + static_cast<size_t>(r.below(200)), 'a');
    else
        for (const char* c = kAdd[k]; *c; ++c)
            t += static_cast<typename Text::value_type>(*c);
    if (t.size() > room)
        t.erase(0, t.size() - room);
    // Half the wide ones (by length, drawing nothing more) start with a
    // lone low surrogate: the refusal counts it as the U+FFFD written for
    // it, not as an empty text.
    if constexpr (sizeof(typename Text::value_type) == 2) {
        if (t.size() > 1 && t.size() % 2 == 0) {
            if (t.size() < room)
                t.insert(t.begin(), u'\xDC00');
            else
                t[0] = u'\xDC00';
        }
    }
    return t;
}

std::string tameNarrow(std::string t, bool heldElement) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n')
            t[i] = 'n';
        else if (heldElement && t[i] == ',')
            t[i] = ';';
        else if (heldElement && t[i] == '*' && i > 0)
            t[i] = '+';
    }
    if (t.size() > kTameBytes)
        t.resize(kTameBytes);
    if (!t.empty() && t.back() == '\r')
        t.back() = 'r';
    return t;
}

std::u16string tameWide(std::u16string w, bool heldElement) {
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == u'\n')
            w[i] = u'n';
        else if (heldElement && w[i] == u',')
            w[i] = u';';
        else if (heldElement && w[i] == u'*' && i > 0)
            w[i] = u'+';
    }
    size_t bytes = 0, keep = 0;
    for (; keep < w.size(); ++keep) {
        bytes += w[keep] < 0x80 ? 1 : w[keep] < 0x800 ? 2 : 3;
        if (bytes > kTameBytes)
            break;
    }
    w.resize(keep);
    if (!w.empty() && w.back() == u'\r')
        w.back() = u'r';
    return w;
}

struct Filler {
    RgDict& d;
    RgDraw& r;
    btkMemMgr* pool;
    RgTally* tally;
    bool hostile = true;  // every class drawn; else tame texts and characters
    int sparse = 0;       // tame: percent of texts and characters left hostile
    int seeds = 0;        // percent of texts and characters given one of the hooks' "^~`"

    // One of the characters the hooks' map 1 turns into what no line
    // carries, in a text: "~" (a carriage return) at its end.
    template <class Text>
    void seed(Text& t, size_t room) {
        if (!seeds || !r.chance(seeds))
            return;
        const int k = r.below(3);
        if (t.empty() || (k == 1 && t.size() >= room)) {
            if (t.size() < room)
                t += static_cast<typename Text::value_type>(kMapCarried[k]);
        } else {
            const size_t at =
                k == 1 ? t.size() - 1 : static_cast<size_t>(r.below(static_cast<int>(t.size())));
            t[at] = static_cast<typename Text::value_type>(kMapCarried[k]);
        }
        note("hook-seed");
    }

    void note(const std::string& c) {
        if (tally)
            ++tally->drawn["value:" + c];
    }

    void* block(size_t n) {
        void* p = memmgr_getmem(pool, n ? n : 1);
        std::memset(p, 0, n ? n : 1);
        return p;
    }

    char* narrowBlock(const std::string& t) {
        auto* p = static_cast<char*>(block(t.size() + 1));
        std::memcpy(p, t.c_str(), t.size() + 1);
        return p;
    }
    wchar16* wideBlock(const std::u16string& w) {
        auto* p = static_cast<wchar16*>(block(2 * (w.size() + 1)));
        std::memcpy(p, w.c_str(), 2 * (w.size() + 1));
        return p;
    }

    void number(uint32_t type, void* at) {
        const bool limit = r.chance(25);
        if (limit)
            note("limit");
        switch (type) {
            case DD_INT:
            case DD_LONG: {
                static const int32_t lim[] = {INT32_MIN, INT32_MAX, 0, -1};
                int32_t v = limit ? lim[r.below(4)] : static_cast<int32_t>(r.next()) >> r.below(31);
                std::memcpy(at, &v, 4);
                break;
            }
            case DD_UINT: {
                uint32_t v = limit ? (r.chance(50) ? UINT32_MAX : 0u) : r.next() >> r.below(31);
                std::memcpy(at, &v, 4);
                break;
            }
            case DD_SHORT: {
                static const int16_t lim[] = {INT16_MIN, INT16_MAX, 0, -1};
                int16_t v = limit ? lim[r.below(4)] : static_cast<int16_t>(r.next());
                std::memcpy(at, &v, 2);
                break;
            }
            case DD_USHORT: {
                uint16_t v =
                    limit ? (r.chance(50) ? UINT16_MAX : 0) : static_cast<uint16_t>(r.next());
                std::memcpy(at, &v, 2);
                break;
            }
            case DD_CHAR: {
                static const char special[] = {',', '\n', '\r', '\0', ' ',
                                               '"', '$',  '*',  'a',  '\t'};
                char v = r.chance(50) ? special[r.below(10)] : static_cast<char>(r.next());
                // A tame structure's character is left hostile about as
                // often as its texts are (a fifth of them draw one of
                // these), so that each refusal of a character is met alone.
                if (!hostile && (v == ',' || v == '\n' || v == '\r' || v == '\0') &&
                    !(sparse && r.chance(5 * sparse)))
                    v = 'c';
                if (v == ',' || v == '\n' || v == '\r' || v == '\0')
                    note("char-row-special");
                if (seeds && r.chance(seeds)) {
                    v = kMapCarried[r.below(3)];
                    note("hook-seed");
                }
                *static_cast<char*>(at) = v;
                break;
            }
            case DD_UCHAR: {
                unsigned char v =
                    limit ? (r.chance(50) ? 255 : 0) : static_cast<unsigned char>(r.next());
                *static_cast<unsigned char*>(at) = v;
                break;
            }
            case DD_FLOAT: {
                float v = 0;
                if (d.config.anyReal) {
                    const uint32_t bits = r.next();
                    static const float sp[] = {NAN, INFINITY, -0.0f, 1e-40f, 3.4e38f, 1e-20f};
                    if (r.chance(30))
                        v = sp[r.below(6)];
                    else
                        std::memcpy(&v, &bits, 4);
                    note("real-any");
                } else if (!r.chance(10)) {
                    // A mantissa of 1 to 2: at least 2^-40, so that no value
                    // meets the compact form's rule for floats below 1e-15.
                    v = std::ldexp(1.0f + static_cast<float>(r.below(1 << 23)) / (1 << 23),
                                   r.below(130) - 40) *
                        (r.chance(50) ? -1.0f : 1.0f);
                    note("real-exact");
                }
                std::memcpy(at, &v, 4);
                break;
            }
            case DD_DOUBLE: {
                double v = 0;
                if (d.config.anyReal) {
                    static const double sp[] = {
                        NAN, INFINITY, -0.0, 5e-324, 1.7976931348623157e308, 1e-31, 5e30, 1.0 / 3};
                    const uint64_t bits = r.wide();
                    if (r.chance(30))
                        v = sp[r.below(8)];
                    else
                        std::memcpy(&v, &bits, 8);
                    note("real-any");
                } else if (!r.chance(10)) {
                    const uint64_t mant = r.wide() & ((uint64_t{1} << 52) - 1);
                    v = std::ldexp(1.0 + static_cast<double>(mant) / 4503599627370496.0,
                                   r.below(180) - 90) *
                        (r.chance(50) ? -1.0 : 1.0);
                    if (r.chance(10))
                        v = 1.0 / 3;
                    note("real-exact");
                }
                std::memcpy(at, &v, 8);
                break;
            }
            default:
                break;
        }
    }

    void heldText(const RgMember& m, void* at, bool element) {
        const int room = m.units - 1;
        if (m.type == DD_STRING) {
            std::string t = drawNarrow(r, room);
            if (!hostile)
                t = tameNarrow(t, element);
            if (sparse && r.chance(sparse))
                t = spoiled(r, t, static_cast<size_t>(room), element, false);
            seed(t, static_cast<size_t>(room));
            note(textClass(t));
            std::memcpy(at, t.c_str(), t.size() + 1);
        } else {
            std::u16string w = drawWide(r, room);
            if (!hostile)
                w = tameWide(w, element);
            if (sparse && r.chance(sparse))
                w = spoiled(r, w, static_cast<size_t>(room), element, false);
            seed(w, static_cast<size_t>(room));
            note(textClass(utf8(w)));
            if (hasLoneSurrogate(w))
                note("lone-surrogate");
            std::memcpy(at, w.c_str(), 2 * (w.size() + 1));
        }
    }

    void pointerText(const RgMember& m, void* at) {
        void* p = nullptr;
        if (r.chance(12)) {
            note("null");
        } else if (m.type == DD_STRING) {
            std::string t = drawNarrow(r, 6000);
            if (!hostile)
                t = tameNarrow(t, false);
            if (sparse && r.chance(sparse))
                t = spoiled(r, t, 6000, false, true);
            seed(t, 6000);
            note(textClass(t));
            if (t.size() > 1000)
                note("long-line");
            p = narrowBlock(t);
        } else {
            std::u16string w = drawWide(r, 6000);
            if (!hostile)
                w = tameWide(w, false);
            if (sparse && r.chance(sparse))
                w = spoiled(r, w, 6000, false, true);
            seed(w, 6000);
            note(textClass(utf8(w)));
            if (hasLoneSurrogate(w))
                note("lone-surrogate");
            if (utf8(w).size() > 1000)
                note("long-line");
            p = wideBlock(w);
        }
        std::memcpy(at, &p, sizeof p);
    }

    // The top's last member: in most structures a text whose named line
    // takes 80 to 100 bytes with its line feed ("1 zl " and the text), 92
    // most often (the numbered line "1 N " then takes 90 to 92); else any
    // pointer text.
    void lastLine(const RgMember& m, char* at) {
        if (!r.chance(60)) {
            pointerText(m, at);
            return;
        }
        const int bytes = r.chance(45) ? 92 : 80 + r.below(21);
        std::string t;
        for (int i = 0; i < bytes - 6; ++i)
            t += static_cast<char>('a' + r.below(26));
        note("last-line");
        void* p = narrowBlock(t);
        std::memcpy(at, &p, sizeof p);
    }

    void* pointedStruct(RgStruct* s, int nullPercent) {
        if (r.chance(nullPercent)) {
            note("null");
            return nullptr;
        }
        void* p = block(static_cast<size_t>(s->size));
        fillStruct(s, p);
        return p;
    }

    void element(const RgMember& m, void* at) {
        switch (m.el) {
            case El::Num:
                number(m.type, at);
                break;
            case El::Held:
                heldText(m, at, true);
                break;
            case El::Ptr:
                pointerText(m, at);
                break;
            case El::Struct:
                fillStruct(m.sub, at);
                break;
            case El::PtrStruct: {
                void* p = pointedStruct(m.sub, 15);
                std::memcpy(at, &p, sizeof p);
                break;
            }
            default:
                break;
        }
    }

    static void putLength(const RgMember& len, void* obj, long long v) {
        char* at = static_cast<char*>(obj) + len.offset;
        switch (len.type) {
            case DD_SHORT:
            case DD_USHORT: {
                const auto x = static_cast<uint16_t>(v);
                std::memcpy(at, &x, 2);
                break;
            }
            case DD_CHAR:
            case DD_UCHAR:
                *at = static_cast<char>(v);
                break;
            default: {
                const auto x = static_cast<int32_t>(v);
                std::memcpy(at, &x, 4);
            }
        }
    }

    void fillStruct(RgStruct* s, void* obj, int key = 0) {
        char* base = static_cast<char*>(obj);
        int k = s->concreteKey ? s->concreteKey : key ? key : static_cast<int>(r.next() >> 1);
        std::memcpy(base + kKeyOffset, &k, 4);
        // Length members first: every array sharing one holds its count.
        std::vector<long long> lengths(s->members.size(), 0);
        for (size_t i = 0; i < s->members.size(); ++i) {
            if (!s->members[i].isLength)
                continue;
            int most = 6;
            int users = 0;
            for (const RgMember& a : s->members)
                if (a.lengthOf == static_cast<int>(i)) {
                    ++users;
                    if (a.arr == Arr::Inline || a.arr == Arr::Capped)
                        most = std::min(most, a.dims[0]);
                }
            lengths[i] = r.below(most + 1);
            // A defaulted length member's arrays are empty in a third more.
            if (s->members[i].deflt && r.chance(33))
                lengths[i] = 0;
            putLength(s->members[i], obj, lengths[i]);
            if (users > 1)
                note("shared-length");
        }
        for (size_t i = 0; i < s->members.size(); ++i) {
            const RgMember& m = s->members[i];
            if (m.name == "k" || m.isLength)
                continue;
            char* at = base + m.offset;
            // Hidden members hold no blocks: a copy moves them whole.
            const bool hidden = (m.extra & DD_HIDDEN) != 0;
            if (m.lastLine) {
                lastLine(m, at);
                continue;
            }
            if (m.arr == Arr::None) {
                switch (m.el) {
                    case El::Num:
                        number(m.type, at);
                        break;
                    case El::Held:
                        heldText(m, at, false);
                        break;
                    case El::Ptr:
                        if (!hidden)
                            pointerText(m, at);
                        break;
                    case El::Struct:
                        // A hidden one is moved whole by a copy: it holds
                        // no block (left zero).
                        if (!hidden)
                            fillStruct(m.sub, at);
                        break;
                    case El::PtrStruct: {
                        void* p = hidden ? nullptr : pointedStruct(m.sub, 15);
                        std::memcpy(at, &p, 8);
                        break;
                    }
                    case El::Poly: {
                        void* p = nullptr;
                        if (!hidden && !r.chance(15)) {
                            RgStruct* c = m.concretes[static_cast<size_t>(
                                r.below(static_cast<int>(m.concretes.size())))];
                            p = block(static_cast<size_t>(c->size));
                            fillStruct(c, p);
                        }
                        std::memcpy(at, &p, 8);
                        break;
                    }
                    case El::List: {
                        void* first = nullptr;
                        void** link = &first;
                        const int n = hidden ? 0 : r.below(4);
                        for (int j = 0; j < n; ++j) {
                            void* node = block(static_cast<size_t>(m.sub->size));
                            fillStruct(m.sub, node);
                            std::memcpy(link, &node, 8);
                            link = reinterpret_cast<void**>(static_cast<char*>(node) + m.sub->size -
                                                            8);
                        }
                        std::memcpy(at, &first, 8);
                        break;
                    }
                }
                continue;
            }
            fillArray(s, m, obj, at, m.lengthOf >= 0 ? lengths[static_cast<size_t>(m.lengthOf)] : 0,
                      hidden);
        }
    }

    // In a tame structure that leaves values hostile, about one array of
    // characters in four ends in a carriage return, ending its last row's
    // line: a refusal of its own, which the characters drawn one by one
    // seldom meet with nothing else hostile beside it.
    void endRow(const RgMember& m, char* last) {
        if (last && m.el == El::Num && m.type == DD_CHAR && sparse && r.chance(8 * sparse)) {
            *last = '\r';
            note("char-row-special");
        }
    }

    void fillArray(RgStruct* s, const RgMember& m, void* obj, char* at, long long len,
                   bool hidden) {
        const int eb = elementBytes(m);
        int shared = 0;
        for (const RgMember& a : s->members)
            shared += a.lengthOf >= 0 && a.lengthOf == m.lengthOf;
        const bool mayNull = !m.hookMember && (shared <= 1 || len == 0);
        if (m.arr == Arr::Fixed || m.arr == Arr::Inline) {
            const long long n = m.arr == Arr::Fixed ? fixedCount(m) : len;
            if (!hidden || m.el == El::Num || m.el == El::Held)
                for (long long i = 0; i < n; ++i)
                    element(m, at + i * eb);
            if (n > 0 && !hidden)
                endRow(m, at + (n - 1) * eb);
            return;
        }
        if (hidden || (mayNull && r.chance(12))) {
            note("null-storage");
            if (len > 0 && m.lengthOf >= 0)
                note("null-with-length");
            (void)obj;
            return;
        }
        if (m.arr == Arr::Xarray) {
            int n = r.below(7);
            // A hook's xarray is empty in three of seven: not written, so
            // the read keeps what the pre-read hook put there (F5), which a
            // repeat must leave to the hook's owner.
            if (m.hookMember && n < 3)
                n = 0;
            void* x = memmgr_xar_alloc(pool, n, eb, m.dims[0]);
            for (int i = 0; i < n; ++i)
                element(m, static_cast<char*>(x) + static_cast<long>(i) * eb);
            if (n > 0)
                endRow(m, static_cast<char*>(x) + static_cast<long>(n - 1) * eb);
            std::memcpy(at, &x, 8);
            return;
        }
        if (m.arr == Arr::Chunked) {
            const int n = r.below(9);
            har h = memmgr_har_alloc(pool, 0, eb, m.dims[0]);
            har_resize(&h, n);
            for (int i = 0; i < n; ++i)
                element(m, har_access(&h, 0, i, 1));
            if (n > 0)
                endRow(m, static_cast<char*>(har_access(&h, 0, n - 1, 1)));
            std::memcpy(at, &h, 8);
            return;
        }
        long long n = m.arr == Arr::Bounded    ? m.dims[0]
                      : m.arr == Arr::Capped   ? m.dims[0]
                      : m.arr == Arr::Counted2 ? len * m.dims[1]
                                               : len;
        const long long used = m.arr == Arr::Capped ? len : n;
        void* b = block(static_cast<size_t>(n * eb));
        for (long long i = 0; i < used; ++i)
            element(m, static_cast<char*>(b) + i * eb);
        if (used > 0)
            endRow(m, static_cast<char*>(b) + (used - 1) * eb);
        std::memcpy(at, &b, 8);
    }
};

}  // namespace

// ===========================================================================
// 4. The test's own walk: places, counts, blocks, freeing
// ===========================================================================

namespace {

void* loadPtr(const void* at) {
    void* p = nullptr;
    std::memcpy(&p, at, sizeof p);
    return p;
}

long long lengthValue(const RgMember& len, const void* obj) {
    const char* at = static_cast<const char*>(obj) + len.offset;
    switch (len.type) {
        case DD_SHORT: {
            int16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case DD_USHORT: {
            uint16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case DD_CHAR:
            return static_cast<signed char>(*at);
        case DD_UCHAR:
            return static_cast<unsigned char>(*at);
        case DD_UINT: {
            uint32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
    }
}

// Elements an array of obj holds by the dictionary; null: no storage.
struct ArrayView {
    long long count = 0;
    bool null = false;
    long long room = 0;  // slots that may hold blocks (capacity, block size)
};

ArrayView viewOf(const RgStruct* s, const RgMember& m, const void* obj) {
    ArrayView v;
    const char* at = static_cast<const char*>(obj) + m.offset;
    const long long len =
        m.lengthOf >= 0 ? lengthValue(s->members[static_cast<size_t>(m.lengthOf)], obj) : 0;
    const int eb = elementBytes(m);
    switch (m.arr) {
        case Arr::Fixed:
            v.count = v.room = fixedCount(m);
            break;
        case Arr::Inline:
            v.room = m.dims[0];
            v.count = std::clamp<long long>(len, 0, m.dims[0]);
            break;
        case Arr::Xarray: {
            void* x = loadPtr(at);
            v.null = !x;
            v.count = v.room = xar_count(x);
            break;
        }
        case Arr::Chunked: {
            har h = static_cast<har>(loadPtr(at));
            v.null = !h;
            v.count = v.room = h ? har_total(h) : 0;
            break;
        }
        default: {
            void* b = loadPtr(at);
            v.null = !b;
            if (!b)
                break;
            const long long blockRoom = static_cast<long long>(getmem_area_size(b)) / eb;
            if (m.arr == Arr::Bounded)
                v.count = m.dims[0];
            else if (m.arr == Arr::Capped)
                v.count = std::clamp<long long>(len, 0, m.dims[0]);
            else if (m.arr == Arr::Counted2)
                v.count = std::max(0LL, len) * m.dims[1];
            else
                v.count = std::max(0LL, len);
            v.room = m.arr == Arr::Capped || m.arr == Arr::Bounded ? m.dims[0] : blockRoom;
            v.count = std::min(v.count, blockRoom);
            v.room = std::min(v.room, blockRoom);
            break;
        }
    }
    return v;
}

char* elementAt(const RgMember& m, const void* obj, long long i) {
    const char* at = static_cast<const char*>(obj) + m.offset;
    const long long eb = elementBytes(m);
    if (m.arr == Arr::Fixed || m.arr == Arr::Inline)
        return const_cast<char*>(at) + i * eb;
    if (m.arr == Arr::Chunked) {
        har h = static_cast<har>(loadPtr(at));
        return static_cast<char*>(har_access(&h, 0, static_cast<int>(i), 1));
    }
    return static_cast<char*>(loadPtr(at)) + i * eb;
}

// Each structure held in obj (obj too) with its dictionary structure, once.
template <class F>
void forObjects(const RgStruct* s, void* obj, F&& f) {
    if (!obj)
        return;
    f(s, obj);
    for (const RgMember& m : s->members) {
        char* at = static_cast<char*>(obj) + m.offset;
        if (m.el == El::Poly && m.arr == Arr::None) {
            if (void* p = loadPtr(at)) {
                auto it = globals().concreteStruct.find(keyOf(p));
                if (it != globals().concreteStruct.end())
                    forObjects(it->second, p, f);
            }
            continue;
        }
        if (m.el == El::List && m.arr == Arr::None) {
            int guard = 0;
            for (void* node = loadPtr(at); node && ++guard < 100000;
                 node = loadPtr(static_cast<char*>(node) + m.sub->size - 8))
                forObjects(m.sub, node, f);
            continue;
        }
        if (m.el != El::Struct && m.el != El::PtrStruct)
            continue;
        if (m.arr == Arr::None) {
            forObjects(m.sub, m.el == El::Struct ? at : loadPtr(at), f);
            continue;
        }
        const ArrayView v = viewOf(s, m, obj);
        for (long long i = 0; i < v.count && !v.null; ++i)
            if (char* e = elementAt(m, obj, i))
                forObjects(m.sub, m.el == El::Struct ? e : loadPtr(e), f);
    }
}

// A structure's own texts and single characters (not those of structures
// in it): f(place, kind, room, cls), kind 0 a character, 1 a narrow text, 2
// a wide one; room a held text's units, 0 for a pointer text's block; cls
// what it is (a character, an item of a row, a held or pointer text or
// element).
template <class F>
void forTexts(const RgStruct* s, void* obj, F&& f) {
    for (const RgMember& m : s->members) {
        const bool element = m.arr != Arr::None;
        auto one = [&](char* e) {
            if (m.el == El::Num && m.type == DD_CHAR)
                f(e, 0, 1, element ? "char row item" : "char");
            else if (m.el == El::Held)
                f(e, m.type == DD_STRING ? 1 : 2, m.units,
                  element ? "fixed-length text item" : "held text");
            else if (m.el == El::Ptr)
                if (char* p = static_cast<char*>(loadPtr(e)))
                    f(p, m.type == DD_STRING ? 1 : 2, 0,
                      element ? "pointer text element" : "pointer text");
        };
        if (m.arr == Arr::None) {
            one(static_cast<char*>(obj) + m.offset);
            continue;
        }
        if (m.el != El::Num && m.el != El::Held && m.el != El::Ptr)
            continue;
        const ArrayView v = viewOf(s, m, obj);
        for (long long i = 0; i < v.count && !v.null; ++i)
            if (char* e = elementAt(m, obj, i))
                one(e);
    }
}

// A text's bytes at place (kind and room as forTexts gives them).
std::string textBytesAt(const char* place, int kind, int room) {
    if (kind == 0)
        return std::string(place, 1);
    if (kind == 1)
        return std::string(place,
                           room ? strnlen(place, static_cast<size_t>(room)) : std::strlen(place));
    size_t n = 0;
    for (char16_t u = 1; room == 0 || static_cast<int>(n) < room; ++n) {
        std::memcpy(&u, place + 2 * n, 2);
        if (!u)
            break;
    }
    return std::string(place, 2 * n);
}

// The map on a text's bytes; the modify-value hook is given no copy of a
// narrow text of 4,096 bytes or more nor of a wide one past 4,095 bytes.
std::string mapped(std::string bytes, int kind, int map, bool modHook) {
    if (modHook && bytes.size() >= 4096)
        return bytes;
    if (kind == 2) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            char16_t u;
            std::memcpy(&u, bytes.data() + i, 2);
            if (mapUnit(u, map))
                std::memcpy(bytes.data() + i, &u, 2);
        }
    } else {
        for (char& c : bytes)
            mapUnit(c, map);
    }
    return bytes;
}

void rgPreWrite(void* object, dd_entry* entry, ugc_file*, int) {
    RgGlobals& g = globals();
    ++g.preWriteCalls;
    auto it = g.preWriteOf.find(entry ? entry->members : nullptr);
    if (!object || it == g.preWriteOf.end() || !g.hookMap)
        return;
    forTexts(it->second, object, [&](char* place, int kind, int room, const char*) {
        const std::string before = textBytesAt(place, kind, room);
        const std::string after = mapped(before, kind, g.hookMap, false);
        std::memcpy(place, after.data(), after.size());
    });
}

// A change a hook makes to the source: its place and bytes before and
// after.
struct TextEdit {
    char* at;
    std::string before, after;
    const char* cls;
};

// What the pre-write hook changes (the structures that have it, their own
// texts) or what the modify-value hook changes (every text), by the map.
std::vector<TextEdit> hookEdits(RgDict& d, void* source, int map, bool modHook) {
    std::vector<TextEdit> out;
    if (!map)
        return out;
    forObjects(d.top, source, [&](const RgStruct* s, void* obj) {
        if (!modHook && !s->preWrite)
            return;
        forTexts(s, obj, [&](char* place, int kind, int room, const char* cls) {
            std::string before = textBytesAt(place, kind, room);
            std::string after = mapped(before, kind, map, modHook);
            if (after != before)
                out.push_back({place, std::move(before), std::move(after), cls});
        });
    });
    return out;
}

// One block a structure holds: its identity and how it is freed.
struct Block {
    const void* id;
    int how;  // 0 rlsmem, 1 xar_free, 2 har_free, 3 a chunk (freed with its array)
};

struct Collector {
    const std::unordered_set<const void*>* hook = nullptr;
    std::vector<Block> out;
    // With names: each block's place (for a finding), kept beside out.
    bool named = false;
    std::string path;
    std::vector<std::string> where;

    bool skip(const void* p) const { return !p || (hook && hook->count(p)); }

    void add(const void* p, int how) {
        out.push_back({p, how});
        if (named)
            where.push_back(path);
    }

    // Runs f with the path extended by part (only when named).
    template <class F>
    void at(const std::string& part, F&& f) {
        if (!named) {
            f();
            return;
        }
        const size_t keep = path.size();
        path += part;
        f();
        path.resize(keep);
    }

    void structure(const RgStruct* s, const void* obj) {
        if (!obj)
            return;
        for (const RgMember& m : s->members) {
            const char* at_ = static_cast<const char*>(obj) + m.offset;
            at(named ? "." + m.name : std::string(), [&] { member(s, m, obj, at_); });
        }
    }

    void member(const RgStruct* s, const RgMember& m, const void* obj, const char* at_) {
        if (m.arr != Arr::None) {
            array(s, m, obj);
            return;
        }
        switch (m.el) {
            case El::Ptr: {
                void* p = loadPtr(at_);
                if (!skip(p))
                    add(p, 0);
                break;
            }
            case El::Struct:
                structure(m.sub, at_);
                break;
            case El::PtrStruct:
                pointed(m.sub, loadPtr(at_));
                break;
            case El::Poly: {
                void* p = loadPtr(at_);
                if (!p)
                    break;
                add(p, 0);
                auto it = globals().concreteStruct.find(keyOf(p));
                if (it != globals().concreteStruct.end())
                    structure(it->second, p);
                break;
            }
            case El::List: {
                int guard = 0;
                for (void* node = loadPtr(at_); node && ++guard < 100000;
                     node = loadPtr(static_cast<char*>(node) + m.sub->size - 8))
                    at(named ? "#" + std::to_string(guard - 1) : std::string(), [&] {
                        add(node, 0);
                        structure(m.sub, node);
                    });
                break;
            }
            default:
                break;
        }
    }

    void pointed(const RgStruct* s, void* p) {
        if (!p)
            return;
        add(p, 0);
        structure(s, p);
    }

    void array(const RgStruct* s, const RgMember& m, const void* obj) {
        const char* at_ = static_cast<const char*>(obj) + m.offset;
        const ArrayView v = viewOf(s, m, obj);
        if (m.arr != Arr::Fixed && m.arr != Arr::Inline && !v.null) {
            void* p = loadPtr(at_);
            if (!skip(p)) {
                const int how = m.arr == Arr::Xarray ? 1 : m.arr == Arr::Chunked ? 2 : 0;
                add(p, how);
                if (how == 2) {
                    int elemSize = 0, chunks = 0, step = 0, most = 0;
                    xar_params(p, &elemSize, &chunks, &step, &most);
                    har h = static_cast<har>(p);
                    for (int c = 0; c < chunks; ++c)
                        if (void* chunk = har_access(&h, c, 0, 0))
                            add(chunk, 3);
                }
            } else if (p) {
                return;  // a hook's: what it holds is the hook's
            }
        }
        if (m.el == El::Num || m.el == El::Held)
            return;
        // Slots past the length may hold blocks too (a length line that
        // gave fewer keeps them).
        for (long long i = 0; i < v.room; ++i) {
            char* e = elementAt(m, obj, i);
            if (!e)
                continue;
            at(named ? "[" + std::to_string(i) + "]" : std::string(), [&] {
                if (m.el == El::Ptr) {
                    void* p = loadPtr(e);
                    if (!skip(p))
                        add(p, 0);
                } else if (m.el == El::Struct) {
                    structure(m.sub, e);
                } else if (m.el == El::PtrStruct) {
                    pointed(m.sub, loadPtr(e));
                }
            });
        }
    }
};

std::unordered_set<const void*> hookSet() {
    return {globals().hookBlocks.begin(), globals().hookBlocks.end()};
}

std::vector<Block> blocksOf(RgDict& d, const void* obj) {
    const auto hooks = hookSet();
    Collector c;
    c.hook = &hooks;
    c.structure(d.top, obj);
    return c.out;
}

// Frees each block once (a block two structures share too): the test's
// own release, so that a shared block shows as a finding, not a crash.
void releaseBlocks(std::vector<Block> blocks) {
    std::unordered_set<const void*> done;
    for (const Block& b : blocks) {
        if (b.how == 3 || !done.insert(b.id).second)
            continue;
        if (b.how == 1) {
            void* x = const_cast<void*>(b.id);
            xar_free(&x);
        } else if (b.how == 2) {
            har h = static_cast<har>(const_cast<void*>(b.id));
            har_free(&h);
        } else {
            rlsmem(const_cast<void*>(b.id));
        }
    }
}

size_t liveIn(btkMemMgr* pool) {
    size_t n = 0;
    memmgr_visit_blocks(pool, [&](void*, size_t, bool isStatic) { n += !isStatic; });
    return n;
}

void emptyPool(btkMemMgr* pool) {
    std::vector<void*> live;
    memmgr_visit_blocks(pool, [&](void* b, size_t, bool isStatic) {
        if (!isStatic)
            live.push_back(b);
    });
    for (void* b : live)
        rlsmem(b);
}

}  // namespace
// ===========================================================================
// 5. The comparison and its two lists of expected differences
// ===========================================================================
//
// The comparison walks both structures by the dictionary (offsets, dims,
// length members), value for value. What it expects to differ is named
// here and nowhere else.
//
// (i) What the flags say is not written or not compared:
//   F1 DD_HIDDEN members: not written, copied or compared.
//   F2 DD_CONDITIONAL members absent in the source (resolve.present 0): not
//      written or compared.
//   F3 DD_NO_DATA members: no values written; not compared after a read
//      (a copy compares them).
//   F4 an allocated array with no storage (or with a length of 0) is not
//      written: it reads back with none, and a length member only it uses
//      reads 0 (ugcstruct.h rule 9); an empty xarray or chunked array reads
//      back null.
//   F5 a structure's pre-read hook xarray (hx) that the source holds empty
//      is not written (F4): the read holds what the hook put there, a block
//      of the hook's owner holding {77, 78}, or none where no hook ran.
// (ii) What README.md's "does not do" names:
//   R1 "NULL" as a text, in line forms: a pointer text, scalar or element,
//      reads null; a held text element reads empty; a held scalar text keeps
//      what it held (its default, else empty).
//   R2 an empty narrow held scalar text is written "NULL" in line forms (R1);
//      an empty wide one is written empty and reads empty.
//   R3 reals in decimal lines (ugc_write_struct_to_file): not exact, not
//      compared.
//   R4 reals by ugcvalue.h's rules (the any-real run): magnitudes below
//      1e-30 read 0; in lines those above 1e30 read 1e30 with its sign
//      (infinities too), the compact form keeps them; compact floats below
//      1e-15 read 0; a NaN reads some NaN.

namespace {

enum Mode { kCopy, kLines, kCompact, kDecimal };

struct Diff {
    std::string path, kind, value, detail;
};

std::string kindOf(const RgMember& m) {
    std::string k;
    if (m.extra & DD_CONDITIONAL)
        k += "conditional ";
    if (m.extra & DD_NO_DIFF)
        k += "no-diff ";
    if (m.arr != Arr::None)
        k += std::string(arrName(m.arr)) + " ";
    switch (m.el) {
        case El::Num:
            k += typeName(m.type);
            break;
        case El::Held:
            k += std::string("held-text ") + typeName(m.type);
            break;
        case El::Ptr:
            k += std::string("ptr-text ") + typeName(m.type);
            break;
        case El::Struct:
            k += m.arr == Arr::None ? "embedded struct" : "struct";
            break;
        case El::PtrStruct:
            k += "pointed struct";
            break;
        case El::Poly:
            k += "polymorphic";
            break;
        case El::List:
            k += "list";
            break;
    }
    if (m.isLength)
        k = "length member " + k;
    return k;
}

std::string show(const std::string& t) {
    std::string o;
    for (unsigned char c : t.substr(0, 40)) {
        if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    if (t.size() > 40)
        o += "...(" + std::to_string(t.size()) + ")";
    return "\"" + o + "\"";
}

double realRule(double x, bool isFloat, Mode mode) {
    if (std::isnan(x))
        return x;
    if (std::fabs(x) < 1e-30)
        return 0;
    if (std::fabs(x) > 1e30 && mode != kCompact)
        return std::copysign(isFloat ? static_cast<double>(1e30f) : 1e30, x);
    if (isFloat && mode == kCompact && std::fabs(x) < 1e-15)
        return 0;
    return x;
}

struct Comparer {
    RgDict& d;
    Mode mode;
    std::vector<Diff> diffs;

    void diff(const std::string& path, const RgMember& m, const std::string& value,
              const std::string& detail) {
        if (diffs.size() < 50)
            diffs.push_back({path, kindOf(m), value, detail});
    }

    bool lines() const { return mode == kLines || mode == kDecimal; }

    void number(const std::string& path, const RgMember& m, const char* a, const char* b) {
        if (m.type == DD_DOUBLE || m.type == DD_FLOAT) {
            if (mode == kDecimal)
                return;  // R3
            double x, y;
            if (m.type == DD_DOUBLE) {
                std::memcpy(&x, a, 8);
                std::memcpy(&y, b, 8);
            } else {
                float fx, fy;
                std::memcpy(&fx, a, 4);
                std::memcpy(&fy, b, 4);
                x = fx;
                y = fy;
            }
            bool same;
            if (mode == kCopy || !d.config.anyReal) {
                same = std::memcmp(a, b, static_cast<size_t>(typeBytes(m.type))) == 0;
            } else {
                const double want = realRule(x, m.type == DD_FLOAT, mode);  // R4
                same = std::isnan(want) ? std::isnan(y) : want == y;
            }
            if (!same) {
                char t[96];
                std::snprintf(t, sizeof t, "%.17g read %.17g", x, y);
                diff(path, m, d.config.anyReal ? "real-any" : "real-exact", t);
            }
            return;
        }
        const int n = typeBytes(m.type);
        if (std::memcmp(a, b, static_cast<size_t>(n)) != 0) {
            long long x = 0, y = 0;
            std::memcpy(&x, a, static_cast<size_t>(n));
            std::memcpy(&y, b, static_cast<size_t>(n));
            std::string cls = "number";
            if (m.type == DD_CHAR) {
                const char c = *a;
                cls = c == ',' || c == '\n' || c == '\r' || c == 0 ? "char-row-special" : "char";
            }
            diff(path, m, cls, std::to_string(x) + " read " + std::to_string(y));
        }
    }

    static std::string narrowOf(const void* p, int room) {
        const char* t = static_cast<const char*>(p);
        return std::string(t, strnlen(t, static_cast<size_t>(room)));
    }
    static std::u16string wideOf(const void* p, int room) {
        const auto* w = static_cast<const char16_t*>(p);
        size_t n = 0;
        while (static_cast<int>(n) < room && w[n])
            ++n;
        return std::u16string(w, n);
    }

    // A text as a string of file bytes (null: absent).
    void texts(const std::string& path, const RgMember& m, const char* a, const char* b,
               bool element) {
        const bool narrow = m.type == DD_STRING;
        bool an = false, bn = false;
        std::string x, y;
        if (m.el == El::Ptr) {
            const void* pa = loadPtr(a);
            const void* pb = loadPtr(b);
            an = !pa;
            bn = !pb;
            if (pa)
                x = narrow ? narrowOf(pa, INT_MAX) : utf8(wideOf(pa, INT_MAX));
            if (pb)
                y = narrow ? narrowOf(pb, INT_MAX) : utf8(wideOf(pb, INT_MAX));
            if (lines() && !an && x == "NULL") {
                an = true;  // R1
                x.clear();
            }
        } else {
            x = narrow ? narrowOf(a, m.units) : utf8(wideOf(a, m.units));
            y = narrow ? narrowOf(b, m.units) : utf8(wideOf(b, m.units));
            if (lines() && element && x == "NULL")
                x.clear();  // R1
            if (lines() && !element && (x == "NULL" || (narrow && x.empty())))
                x = m.deflt ? m.deflt : "";  // R1, R2
        }
        if (an != bn || x != y) {
            const std::string cls = an ? "null" : textClass(x);
            diff(path, m, cls,
                 (an ? std::string("null") : show(x)) + " read " +
                     (bn ? std::string("null") : show(y)));
        }
    }

    void element(const std::string& path, const RgMember& m, const char* a, const char* b,
                 bool isElement) {
        switch (m.el) {
            case El::Num:
                number(path, m, a, b);
                break;
            case El::Held:
            case El::Ptr:
                texts(path, m, a, b, isElement);
                break;
            case El::Struct:
                structure(path, m.sub, a, b);
                break;
            case El::PtrStruct:
                pointed(path, m, m.sub, loadPtr(a), loadPtr(b));
                break;
            default:
                break;
        }
    }

    void pointed(const std::string& path, const RgMember& m, RgStruct* s, const void* a,
                 const void* b) {
        if (!a != !b) {
            diff(path, m, !a ? "null" : "struct",
                 !a ? "null read a structure" : "a structure read null");
            return;
        }
        if (a)
            structure(path, s, a, b);
    }

    bool written(const RgMember& m, const void* obj) const {
        if (m.extra & DD_HIDDEN)
            return false;
        if ((m.extra & DD_CONDITIONAL) && (keyOf(obj) & 1) != m.parity)
            return false;
        return true;
    }

    // The arrays a length member counts, as a finding names them.
    std::string usersOf(const RgStruct* s, size_t i, const void* obj) const {
        std::string out;
        for (size_t j = 0; j < s->members.size(); ++j) {
            const RgMember& u = s->members[j];
            if (u.lengthOf != static_cast<int>(i))
                continue;
            out += (out.empty() ? "" : ", ") + u.name + " " + kindOf(u);
            if (u.extra & DD_NO_DATA)
                out += " no-data";
            if (u.extra & DD_HIDDEN)
                out += " hidden";
            if (!written(u, obj))
                out += " absent";
            out += j < i        ? " (declared before it)"
                   : j == i + 1 ? " (right after it)"
                                : " (after it)";
        }
        return out;
    }

    void structure(const std::string& path, RgStruct* s, const void* a, const void* b) {
        for (size_t i = 0; i < s->members.size(); ++i) {
            const RgMember& m = s->members[i];
            const std::string p = path + "." + m.name;
            if (!written(m, a))
                continue;  // F1, F2
            if (mode != kCopy && (m.extra & DD_NO_DATA))
                continue;  // F3
            const char* x = static_cast<const char*>(a) + m.offset;
            const char* y = static_cast<const char*>(b) + m.offset;
            if (m.isLength && mode != kCopy) {
                int users = 0;
                const RgMember* user = nullptr;
                for (const RgMember& u : s->members)
                    if (u.lengthOf == static_cast<int>(i)) {
                        ++users;
                        user = &u;
                    }
                if (users == 1 && written(*user, a) && !(user->extra & DD_NO_DATA) &&
                    user->arr != Arr::Inline && viewOf(s, *user, a).null) {
                    if (lengthValue(m, b) != 0)
                        diff(p, m, "null-with-length",
                             "length of an array with no storage read " +
                                 std::to_string(lengthValue(m, b)) + ", not 0");  // F4
                    continue;
                }
            }
            if (m.arr != Arr::None) {
                array(p, s, m, a, b);
                continue;
            }
            switch (m.el) {
                case El::Num:
                case El::Held:
                case El::Ptr: {
                    const size_t before = diffs.size();
                    element(p, m, x, y, false);
                    if (m.isLength && diffs.size() != before)
                        diffs.back().detail += "; it counts " + usersOf(s, i, a);
                    break;
                }
                case El::Struct:
                    structure(p, m.sub, x, y);
                    break;
                case El::PtrStruct:
                    pointed(p, m, m.sub, loadPtr(x), loadPtr(y));
                    break;
                case El::Poly: {
                    const void* pa = loadPtr(x);
                    const void* pb = loadPtr(y);
                    if (!pa != !pb || (pa && keyOf(pa) != keyOf(pb))) {
                        diff(p, m, pa ? "struct" : "null", "concrete type or null differs");
                        break;
                    }
                    if (pa)
                        structure(p, globals().concreteStruct[keyOf(pa)], pa, pb);
                    break;
                }
                case El::List: {
                    const void* na = loadPtr(x);
                    const void* nb = loadPtr(y);
                    int at = 0;
                    for (; na && nb && at < 100000; ++at) {
                        structure(p + "#" + std::to_string(at), m.sub, na, nb);
                        na = loadPtr(static_cast<const char*>(na) + m.sub->size - 8);
                        nb = loadPtr(static_cast<const char*>(nb) + m.sub->size - 8);
                    }
                    if (!na != !nb)
                        diff(p, m, "list", "list lengths differ at node " + std::to_string(at));
                    break;
                }
            }
        }
    }

    void array(const std::string& p, RgStruct* s, const RgMember& m, const void* a, const void* b) {
        const ArrayView va = viewOf(s, m, a);
        const ArrayView vb = viewOf(s, m, b);
        if (m.hookMember && mode != kCopy && va.count == 0 && vb.count > 0) {
            const void* x = loadPtr(static_cast<const char*>(b) + m.offset);
            const auto& hooked = globals().hookBlocks;
            const auto* v = static_cast<const int*>(x);
            if (std::find(hooked.begin(), hooked.end(), x) == hooked.end() || vb.count != 2 ||
                v[0] != 77 || v[1] != 78)
                diff(p, m, "array", "an empty hook xarray read as a block not the hook's");
            return;  // F5
        }
        if (m.arr == Arr::Bounded && va.null != vb.null) {
            diff(p, m, va.null ? "null-storage" : "array",
                 va.null ? "no storage read as storage" : "storage read as none");
            return;
        }
        if (va.count != vb.count) {
            std::string also;
            if (m.lengthOf >= 0)
                also =
                    "; its length member counts " + usersOf(s, static_cast<size_t>(m.lengthOf), a);
            diff(p, m, va.null ? "null-storage" : "array",
                 "count " + std::to_string(va.count) + " read " + std::to_string(vb.count) + also);
            return;
        }
        if (va.count > 0 && vb.null) {
            diff(p, m, "array", "read with no storage");
            return;
        }
        for (long long i = 0; i < va.count; ++i) {
            const size_t before = diffs.size();
            element(p + "[" + std::to_string(i) + "]", m, elementAt(m, a, i), elementAt(m, b, i),
                    true);
            if (diffs.size() != before)
                return;  // the first difference of an array names it
        }
    }
};

std::vector<Diff> compareTop(RgDict& d, Mode mode, const void* a, const void* b) {
    Comparer c{d, mode, {}};
    c.structure(d.top->name, d.top, a, b);
    return c.diffs;
}

// ===========================================================================
// 6. What the line forms refuse (the predicate)
// ===========================================================================
//
// In named and numbered lines (never in compact form) a write is refused
// exactly when a written member holds:
//  (a) a text, narrow or wide, held or pointer, scalar or element, with a
//      line feed;
//  (b) a text ending in a carriage return;
//  (c) an element of an array of fixed-length texts with "," or with a "*"
//      past its first character when that is no "*";
//  (d) a text whose line passes 1,023 bytes with its LF (level, blank, name
//      or field number, blank, the text's UTF-8 bytes);
//  (e) an element of a DD_CHAR array that its line cannot carry: in a row
//      one of kRowRefusedChars, or a carriage return ending the row's line;
//      alone (an array of one element) a "," too.
//  (c) also refuses an element of an array of fixed-length texts taking
//      more than 259 bytes in the file (a row's item is cut there).
// A single character (a DD_CHAR scalar, or the one element of a one-element
// array) is a text of one byte for (a) and (b). A wide text's lone
// surrogate is written U+FFFD: three bytes, and no longer an empty text
// (so with a line feed beside it the text is refused). What the hooks
// change is judged as written: the predicate runs on the values the
// pre-write hooks leave and, through the modify-value hook in lines, on
// the hook's copies. A refusal answers the status negated (no byte
// count), counts once in the handle, and leaves whole lines at most.

constexpr char kRowRefusedChars[] = {',', '\n'};
constexpr int kLineMax = 1023;

struct Refusal {
    bool refuse = false;
    std::string kind, value, why;
    long hookValues = 0;  // the values the modify-value hook may be given: texts, characters
};

int digits(long long v) { return static_cast<int>(std::to_string(v).size()); }

struct LineSim {
    RgDict& d;
    bool numbered;
    std::map<const void*, int> numbers;
    std::map<std::string, int> prefixed;
    int nextNumber = 0;
    Refusal r;

    int numberOf(const void* key) {
        auto it = numbers.find(key);
        if (it != numbers.end())
            return it->second;
        return numbers[key] = ++nextNumber;
    }
    void put(const void* key) { numberOf(key); }
    void putPrefixed(const std::string& name) {
        if (!prefixed.count(name))
            prefixed[name] = ++nextNumber;
    }

    void refuse(const RgMember& m, const std::string& cls, const std::string& why) {
        if (r.refuse)
            return;
        r.refuse = true;
        r.kind = kindOf(m);
        r.value = cls;
        r.why = why;
    }

    // A text's line at level (bytes: its UTF-8 bytes).
    void textLine(const RgMember& m, const void* key, int level, const std::string& bytes,
                  bool heldElement) {
        const int n = numberOf(key);
        if (bytes.find('\n') != std::string::npos)
            refuse(m, "lf", "(a) a line feed");
        if (!bytes.empty() && bytes.back() == '\r')
            refuse(m, "cr-end", "(b) a final carriage return");
        if (heldElement) {
            const size_t star = bytes.find('*');
            if (bytes.find(',') != std::string::npos)
                refuse(m, "comma", "(c) a \",\" in a fixed-length text element");
            else if (star != std::string::npos && star > 0)
                refuse(m, "star", "(c) a \"*\" past the start of a fixed-length text element");
            if (bytes.size() > 259)
                refuse(m, "long", "(c) a fixed-length text element past 259 bytes");
        }
        const long long line = digits(level) + 1 +
                               (numbered ? digits(n) : static_cast<long long>(m.name.size())) + 1 +
                               static_cast<long long>(bytes.size()) + 1;
        if (line > kLineMax)
            refuse(m, "long", "(d) a line of " + std::to_string(line) + " bytes");
    }

    static std::string heldBytes(const RgMember& m, const char* at) {
        if (m.type == DD_STRING)
            return Comparer::narrowOf(at, m.units);
        return utf8(Comparer::wideOf(at, m.units));
    }
    static std::string ptrBytes(const RgMember& m, const char* at) {
        const void* p = loadPtr(at);
        if (!p)
            return "NULL";
        return m.type == DD_STRING ? Comparer::narrowOf(p, INT_MAX)
                                   : utf8(Comparer::wideOf(p, INT_MAX));
    }

    bool present(const RgMember& m, const void* obj) const {
        if (m.extra & DD_HIDDEN)
            return false;
        return !(m.extra & DD_CONDITIONAL) || (keyOf(obj) & 1) == m.parity;
    }

    void structure(RgStruct* s, const void* key, const void* obj, int level) {
        if (key)
            put(key);
        if (!obj)
            return;
        for (size_t i = 0; i < s->members.size(); ++i) {
            const RgMember& m = s->members[i];
            const void* mkey = &s->table[i];
            const char* at = static_cast<const char*>(obj) + m.offset;
            if (!present(m, obj))
                continue;
            if (m.arr != Arr::None) {
                array(s, m, mkey, obj, level);
                continue;
            }
            if (m.extra & DD_NO_DATA)
                continue;
            // The array's own line carries it, when the array is written.
            if (m.isLength && i + 1 < s->members.size() &&
                s->members[i + 1].lengthOf == static_cast<int>(i) &&
                present(s->members[i + 1], obj))
                continue;
            switch (m.el) {
                case El::Num:
                    r.hookValues += m.type == DD_CHAR;
                    if (m.type == DD_CHAR && *at)
                        textLine(m, mkey, level + 1, std::string(1, *at), false);
                    else
                        put(mkey);
                    break;
                case El::Held: {
                    std::string t = heldBytes(m, at);
                    r.hookValues += !t.empty();
                    textLine(m, mkey, level + 1, t.empty() ? "NULL" : t, false);
                    break;
                }
                case El::Ptr:
                    r.hookValues += loadPtr(at) && !ptrBytes(m, at).empty();
                    textLine(m, mkey, level + 1, ptrBytes(m, at), false);
                    break;
                case El::Struct:
                    structure(m.sub, mkey, at, level + 1);
                    break;
                case El::PtrStruct:
                    structure(m.sub, mkey, loadPtr(at), level + 1);
                    break;
                case El::Poly: {
                    const void* p = loadPtr(at);
                    if (!p)
                        break;  // nothing is written of a null polymorphic member
                    RgStruct* c = globals().concreteStruct[keyOf(p)];
                    putPrefixed(m.name + "(" + c->name + ")");
                    structure(c, nullptr, p, level + 1);
                    break;
                }
                case El::List: {
                    const void* node = loadPtr(at);
                    structure(m.sub, mkey, node, level + 1);
                    const void* linkKey = &m.sub->table.back();
                    while (node) {
                        node = loadPtr(static_cast<const char*>(node) + m.sub->size - 8);
                        if (node)
                            structure(m.sub, linkKey, node, level + 1);
                    }
                    break;
                }
            }
        }
        (void)s;
    }

    void array(RgStruct* s, const RgMember& m, const void* key, const void* obj, int level) {
        const ArrayView v = viewOf(s, m, obj);
        long long first = 0;
        switch (m.arr) {
            case Arr::Fixed:
            case Arr::Bounded:
                first = m.dims[0];
                break;
            case Arr::Xarray:
            case Arr::Chunked:
                first = v.count;
                break;
            default:
                first = lengthValue(s->members[static_cast<size_t>(m.lengthOf)], obj);
                break;
        }
        if (first < 1)
            return;
        put(key);
        if (m.extra & DD_NO_DATA)
            return;
        const bool row = m.el == El::Held ||
                         (m.el == El::Num && (first > 1 || m.ndims > 1 || m.arr == Arr::Counted2));
        for (long long i = 0; i < v.count && !v.null; ++i) {
            const char* e = elementAt(m, obj, i);
            r.hookValues += (m.el == El::Num && m.type == DD_CHAR) ||
                            (m.el == El::Held && !heldBytes(m, e).empty()) ||
                            (m.el == El::Ptr && loadPtr(e) && !ptrBytes(m, e).empty());
            switch (m.el) {
                case El::Num:
                    if (m.type != DD_CHAR)
                        break;
                    if (row) {
                        // A row's line ends after its innermost dimension.
                        const long long rowLength = m.arr == Arr::Counted2 ? m.dims[1]
                                                    : m.ndims > 1          ? m.dims[m.ndims - 1]
                                                                           : v.count;
                        const bool endsLine = rowLength > 0 && (i + 1) % rowLength == 0;
                        if (std::memchr(kRowRefusedChars, *e, sizeof kRowRefusedChars) ||
                            (*e == '\r' && endsLine))
                            refuse(m, "char-row-special", "(e) a character a row cannot carry");
                    } else if (*e == ',') {
                        refuse(m, "char-row-special", "(e) a \",\" element of a character array");
                    } else if (*e) {
                        textLine(m, key, level + 2, std::string(1, *e), false);
                    }
                    break;
                case El::Held:
                    textLine(m, key, level + 2, heldBytes(m, e), true);
                    break;
                case El::Ptr:
                    if ((m.extra & DD_CONDITIONAL) && !loadPtr(e))
                        break;
                    textLine(m, key, level + 2, ptrBytes(m, e), false);
                    break;
                case El::Struct:
                    structure(m.sub, key, e, level + 2);
                    break;
                case El::PtrStruct:
                    structure(m.sub, key, loadPtr(e), level + 2);
                    break;
                default:
                    break;
            }
        }
    }
};

Refusal refusalOf(RgDict& d, const void* obj, int form) {
    if (form != 0 && form != 1)
        return {};
    LineSim sim{d, form == 1, {}, {}, 0, {}};
    sim.structure(d.top, &d.top->entry, obj, 0);
    return sim.r;
}

}  // namespace
// ===========================================================================
// 7. Writing and reading each way
// ===========================================================================

namespace {

constexpr int kFormNamed = 0;
constexpr int kFormNumbered = 1;
constexpr int kFormCompact = 5;

const char* formName(int form) {
    return form == kFormNamed ? "named" : form == kFormNumbered ? "numbered" : "compact";
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ugc_file* rawOpen(const std::string& path, int mode) {
    ugc_file* h = nullptr;
    ugc_alloc_file(&h);
    pfa_parse_name(h->pfa, 1, path.c_str());
    ugc_set_open_mode(h, mode);
    pfa_fopen(h->pfa, 0, h->fopen_mode);
    ugc_write_buffer_alloc(h);
    return h;
}

void rawClose(ugc_file*& h) {
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

// The writers' answer for a refused structure: the status negated, which
// no byte count is.
constexpr int kRefused = -UGC_E_INVALID;

// How a plain part is written: by ugc_writestruct or the lower writer,
// through the modify-value hook or not; what the handle counted refused.
struct PlainHow {
    bool lower = false;
    bool hook = false;
    int refusedCount = 0;
};

void setHandleForm(ugc_file* h, int form) {
    h->hex_doubles = 1;
    if (form == kFormCompact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        h->version = 1420;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
    } else {
        h->data_format = form;
    }
}

// ugc_writestruct on a raw handle at level 0 (reals exact, as a model
// file's); its answer.
int plainWrite(const std::string& path, int form, dd_entry* entry, void* obj,
               PlainHow* how = nullptr) {
    ugc_file* h = rawOpen(path, 2);
    if (how && how->hook && form != kFormCompact)
        h->mod_value_hook = modHookFn();
    if (how && how->lower) {
        h->data_format = form;
        h->hex_doubles = 1;
        const int result = ugc_write_structure(h, 0, entry, obj, nullptr);
        how->refusedCount = h->lines_refused;
        ugc_flush(h, 1);
        rawClose(h);
        return result;
    }
    h->hex_doubles = 1;
    if (form == kFormCompact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        h->version = 1420;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
    } else {
        h->data_format = form;
    }
    const int result = ugc_writestruct(h, 0, entry, obj, nullptr);
    if (how)
        how->refusedCount = h->lines_refused;
    if (form != kFormCompact)
        ugc_flush(h, 1);
    rawClose(h);
    return result;
}

// A model file's name in lower case (its folder as it is).
std::string lowerName(std::string path) {
    const size_t slash = path.rfind('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i)
        path[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    return path;
}

// The file's names and bytes in a folder.
std::map<std::string, std::string> folderFiles(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out[e.path().filename().string()] = fileBytes(e.path().string());
    return out;
}

// A folder of its own, emptied.
std::string freshFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// What changed between two listings of a folder, in words (empty: nothing).
std::string folderChange(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end())
            out += name + " gone; ";
        else if (it->second != bytes)
            out += name + " now " + std::to_string(it->second.size()) + " bytes (was " +
                   std::to_string(bytes.size()) + ")" +
                   (it->second.size() < 40 ? ": \"" + it->second + "\"" : std::string()) + "; ";
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name))
            out += name + " new (" + std::to_string(bytes.size()) + " bytes); ";
    return out;
}

// The last line of a part (its end line cut) and whether every line is whole.
std::string lastLineOf(const std::string& part) {
    if (part.empty() || part.back() != '\n')
        return {};
    const size_t start = part.rfind('\n', part.size() - 2);
    return part.substr(start == std::string::npos ? 0 : start + 1);
}

// The part at path read into slot from the pool; the read's status. The
// file is read from its start (whole-file: its version given, its reals
// decimal; a part's reals are exact, as plainWrite wrote them).
int plainRead(const std::string& path, int form, dd_entry* entry, void* slot, btkMemMgr* pool,
              int version = 1420, bool exactReals = true) {
    std::string bytes = fileBytes(path);
    if (form != kFormCompact &&
        (bytes.size() < 12 || bytes.compare(bytes.size() - 12, 12, "#END_OF_UGC\n") != 0)) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "#END_OF_UGC\n";
        bytes += "#END_OF_UGC\n";
    }
    ugc_file* h = rawOpen(path, 1);
    h->pool = pool;
    h->version = version;
    h->hex_doubles = exactReals ? 1 : 0;
    if (form == kFormCompact) {
        h->flags |= UGC_BINARY;
        h->part_left = static_cast<int>(bytes.size());
        ugc22_fill_buffer(h);
        ugc_setup_transcoding(h, 0, 1, 0);
        ugc_setup_type_tables(h);
    } else {
        h->part_left = -1;
        h->data_format = form;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
    }
    const int status = ugc_readstruct(h, 1, entry, slot);
    rawClose(h);
    return status;
}

constexpr char kModelHeader[] = "HDR UGC 2 Part 1420 0 0 0 0 0 00000000 rest\n";

ugc_file* openModel(const std::string& path, int mode) {
    ugc_file* h = nullptr;
    ugc_alloc_file(&h);
    pfa_parse_name(h->pfa, 1, path.c_str());
    ugc_set_open_mode(h, mode);
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) != 0) {
        ugc_dispose(&h, 1);
        return nullptr;
    }
    ugc_write_buffer_alloc(h);
    h->version = 1420;
    h->file_type = 49;
    h->hex_doubles = 1;  // a model file's reals are exact
    h->part_left = -1;
    h->part_size = -1;
    ugc_setup_transcoding(h, 0, 1, mode == 1 ? 0 : 1);
    return h;
}

void closeModel(ugc_file* h) {
    ugc_flush(h, 0);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

bool newModel(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    ugc_file* h = openModel(path, 3);
    if (!h)
        return false;
    ugc_append_bytes(h, kModelHeader, static_cast<int>(std::strlen(kModelHeader)));
    ugc_append_bytes(h, "#Kdx/banner12\n", 14);
    const bool made = ugc_write_initial_toc(h) == UGC_OK && ugc_write_end_marker(h, 1) == UGC_OK &&
                      ugc_write_toc_to_disk(h, 0, 0) == UGC_OK;
    closeModel(h);
    return made;
}

// Tag options of a form: lines (0x0A) or compact (0x06), not compressed.
int tagOptions(int form) { return form == kFormCompact ? 0x06 : 0x0A; }

}  // namespace

// ===========================================================================
// 8. Edited parts
// ===========================================================================
//
// Parts the writer never writes, made from its lines, at any depth:
//  - a member given again (ugcstruct.h rules 1-4: the second is kept, so
//    the read equals the source, frees what the first stored and no hook's
//    block);
//  - a length line after its array giving more, fewer or a negative number
//    (rule 9: more counts as what the array holds, fewer is kept, a
//    negative number counts as 0; an unsigned member stores a negative
//    number as a large one, which counts as more);
//  - a pointer text array as one row, items separated by "," and "NULL" for
//    a null, as wide arrays were once written (rule 14 as amended: an item
//    "count*value" is one text, so a row of texts without "," reads back
//    the texts; numbered rows are read from the "$" on). A narrow array was
//    never written so: its row is one text, the whole rest of its line, and
//    the array ends there (rules 7 and 14).
// The expected value of an edit that changes what the read holds is put in
// the source while the read is compared, and taken back after.

namespace {

std::vector<std::string> splitLines(const std::string& part) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < part.size()) {
        const size_t end = part.find('\n', at);
        out.push_back(part.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

int lineLevel(const std::string& line) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
        return -1;
    return std::atoi(line.c_str());
}

// The part with the member line `pick` (among those a structure's member
// lines, not an array's elements) and all under it given twice; empty when
// the part has no such line.
std::string repeatMember(const std::string& part, RgDraw& r, std::string* what) {
    std::vector<std::string> lines = splitLines(part);
    std::vector<size_t> members;
    for (size_t i = 1; i < lines.size(); ++i) {
        const int level = lineLevel(lines[i]);
        if (level < 1)
            continue;
        size_t j = i;
        while (j > 0 && lineLevel(lines[j - 1]) >= level)
            --j;
        if (j == 0)
            continue;
        const std::string& parent = lines[j - 1];
        const size_t blank = parent.find(' ', parent.find(' ') + 1);
        if (blank != std::string::npos && parent.compare(blank + 1, 1, "[") == 0)
            continue;  // an element of an array
        if (lines[i].compare(lines[i].find(' ') + 1, 5, "next ") == 0)
            continue;  // a list's link: given again, it is one more node
        members.push_back(i);
    }
    if (members.empty())
        return {};
    // Half the time a structure (the lines under it with it): what a
    // repeat frees there, at every depth, is what this edit is for.
    std::vector<size_t> structures;
    for (const size_t m : members)
        if (m + 1 < lines.size() && lineLevel(lines[m + 1]) > lineLevel(lines[m]))
            structures.push_back(m);
    const std::vector<size_t>& from = !structures.empty() && r.chance(50) ? structures : members;
    const size_t i = from[static_cast<size_t>(r.below(static_cast<int>(from.size())))];
    const int level = lineLevel(lines[i]);
    size_t end = i + 1;
    while (end < lines.size() && lineLevel(lines[end]) > level)
        ++end;
    *what = "level " + std::to_string(level) + " \"" + lines[i].substr(0, 40) + "\"";
    std::string out;
    for (size_t k = 0; k < end; ++k)
        out += lines[k] + "\n";
    for (size_t k = i; k < end; ++k)
        out += lines[k] + "\n";
    for (size_t k = end; k < lines.size(); ++k)
        out += lines[k] + "\n";
    return out;
}

// Where each member line of a named part sits in the source: the structure
// and object it belongs to and the lines it takes (its own and those under
// it). Made by walking the lines and the dictionary together.
struct Site {
    const RgStruct* s = nullptr;
    void* obj = nullptr;
    size_t member = 0;
    size_t line = 0;
    size_t end = 0;
};

struct PartMap {
    std::vector<std::string> lines;
    std::vector<Site> sites;
    bool ok = true;
    size_t at = 1;

    static std::string token(const std::string& line, size_t* restAt) {
        const size_t a = line.find(' ');
        if (a == std::string::npos) {
            *restAt = line.size();
            return {};
        }
        const size_t b = line.find(' ', a + 1);
        *restAt = b == std::string::npos ? line.size() : b + 1;
        return line.substr(a + 1, (b == std::string::npos ? line.size() : b) - a - 1);
    }

    void skipUnder(int level) {
        while (at < lines.size() && lineLevel(lines[at]) > level)
            ++at;
    }

    void structure(const RgStruct* s, void* obj, int level) {
        const RgMember* list = nullptr;
        void* node = nullptr;
        while (ok && at < lines.size() && lineLevel(lines[at]) == level) {
            size_t restAt = 0;
            std::string name = token(lines[at], &restAt);
            const std::string rest = lines[at].substr(restAt);
            if (name == "next" && list) {
                // A list's next node, given at its first node's level.
                node = node ? loadPtr(static_cast<char*>(node) + list->sub->size - 8) : nullptr;
                ++at;
                if (rest.compare(0, 2, "->") == 0 && node)
                    structure(list->sub, node, level + 1);
                skipUnder(level);
                continue;
            }
            std::string concrete;
            if (const size_t paren = name.find('('); paren != std::string::npos) {
                concrete = name.substr(paren + 1, name.size() - paren - 2);
                name.resize(paren);
            }
            size_t idx = s->members.size();
            for (size_t i = 0; i < s->members.size(); ++i)
                if (s->members[i].name == name)
                    idx = i;
            if (idx == s->members.size() || !obj) {
                ok = false;
                return;
            }
            const RgMember& m = s->members[idx];
            Site site{s, obj, idx, at, 0};
            ++at;
            char* place = static_cast<char*>(obj) + m.offset;
            if (m.arr != Arr::None) {
                if ((m.el == El::Struct || m.el == El::PtrStruct) && rest.compare(0, 1, "[") == 0) {
                    const ArrayView v = viewOf(s, m, obj);
                    for (long long i = 0;
                         ok && at < lines.size() && lineLevel(lines[at]) == level + 1; ++i) {
                        size_t elRest = 0;
                        token(lines[at], &elRest);
                        const bool pointed = lines[at].compare(elRest, 2, "->") == 0;
                        ++at;
                        char* e = i < v.room && !v.null ? elementAt(m, obj, i) : nullptr;
                        if (e && m.el == El::Struct)
                            structure(m.sub, e, level + 2);
                        else if (e && pointed)
                            structure(m.sub, loadPtr(e), level + 2);
                        skipUnder(level + 1);
                    }
                }
                skipUnder(level);
            } else if (m.el == El::Struct) {
                structure(m.sub, place, level + 1);
            } else if (m.el == El::PtrStruct && rest.compare(0, 2, "->") == 0) {
                structure(m.sub, loadPtr(place), level + 1);
            } else if (m.el == El::Poly) {
                for (const RgStruct* c : m.concretes)
                    if (c->name == concrete)
                        structure(c, loadPtr(place), level + 1);
            } else if (m.el == El::List && rest.compare(0, 2, "->") == 0) {
                list = &m;
                node = loadPtr(place);
                structure(m.sub, node, level + 1);
            }
            skipUnder(level);
            site.end = at;
            sites.push_back(site);
        }
    }
};

PartMap mapPart(const std::string& part, RgStruct* top, void* obj) {
    PartMap map;
    map.lines = splitLines(part);
    map.structure(top, obj, 1);
    map.ok = map.ok && map.at == map.lines.size();
    return map;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// The numbered part's lines matched to the named part's: the same lines in
// the same order but for the field declarations ("@..."). Index i of the
// named lines is at[i] of the numbered ones (empty when they do not match,
// as when a long row goes on in a line of its own in one form only).
std::vector<size_t> numberedLinesOf(const std::vector<std::string>& named,
                                    const std::vector<std::string>& numbered) {
    std::vector<size_t> at;
    for (size_t i = 0; i < numbered.size(); ++i)
        if (numbered[i].empty() || numbered[i][0] != '@')
            at.push_back(i);
    if (at.size() != named.size())
        at.clear();
    return at;
}

}  // namespace

// ===========================================================================
// 9. The property
// ===========================================================================

namespace {

struct Pools {
    btkMemMgr* source = nullptr;
    btkMemMgr* read = nullptr;
    btkMemMgr* copy = nullptr;
    btkMemMgr* expect = nullptr;   // what an edit's expected value puts in the source
    btkMemMgr* variant = nullptr;  // the carried structure of the sequences
};

Pools& pools() {
    static Pools p{alloc_memmgr(0, -1), alloc_memmgr(0, -1), alloc_memmgr(0, -1),
                   alloc_memmgr(0, -1), alloc_memmgr(0, -1)};
    return p;
}

bool presentIn(const RgMember& m, const void* obj) {
    if (m.extra & DD_HIDDEN)
        return false;
    return !(m.extra & DD_CONDITIONAL) || (keyOf(obj) & 1) == m.parity;
}

// Bytes of the source changed for an edit's expectation, put back in the
// order taken.
struct Patches {
    std::vector<std::pair<char*, std::string>> saved;
    void keep(void* at, size_t n) {
        saved.emplace_back(static_cast<char*>(at), std::string(static_cast<char*>(at), n));
    }
    void put(void* at, const void* bytes, size_t n) {
        keep(at, n);
        std::memcpy(at, bytes, n);
    }
    ~Patches() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            std::memcpy(it->first, it->second.data(), it->second.size());
        emptyPool(pools().expect);
    }
};

struct Property {
    RgDict& d;
    RgTally& tally;
    std::vector<RgFinding> found;
    void* source = nullptr;
    bool compress = false;
    // The plain named and numbered reads equal the source: edits of those
    // parts then show what the edit alone does.
    bool cleanLines[2] = {false, false};
    // What the hooks change (section 4): the pre-write hook's in every
    // write, the modify-value hook's in the writes through it in lines.
    std::vector<TextEdit> preEdits, modEdits;
    bool hooked = false;  // a pre-write hook changes something, or the modify-value hook runs
    // A carried structure of the same dictionary (the source's copy with
    // every text and character tamed), for the sequences; null when none.
    void* good = nullptr;
    std::string folder;  // the property's scratch folders' prefix

    // The source as a write leaves it (pre), or as one through the
    // modify-value hook reads back (mod too), or as a write starts (none).
    void state(bool pre, bool mod) {
        for (auto it = modEdits.rbegin(); it != modEdits.rend(); ++it)
            std::memcpy(it->at, it->before.data(), it->before.size());
        for (auto it = preEdits.rbegin(); it != preEdits.rend(); ++it)
            std::memcpy(it->at, it->before.data(), it->before.size());
        if (pre)
            for (const TextEdit& e : preEdits)
                std::memcpy(e.at, e.after.data(), e.after.size());
        if (mod)
            for (const TextEdit& e : modEdits)
                std::memcpy(e.at, e.after.data(), e.after.size());
    }

    // The refusal the predicate gives for a write in form, through the
    // modify-value hook or not.
    Refusal expected(int form, bool mod) {
        state(true, mod && form != kFormCompact);
        const Refusal r = refusalOf(d, source, form);
        state(true, false);
        return r;
    }

    void finding(const std::string& kind, const std::string& form, const std::string& value,
                 const std::string& detail) {
        RgFinding f{kind, form, value, detail};
        tally.add(f);
        found.push_back(f);
    }

    void* blank(btkMemMgr* pool) {
        void* p = memmgr_getmem(pool, static_cast<size_t>(d.top->size));
        std::memset(p, 0, static_cast<size_t>(d.top->size));
        return p;
    }

    // A deep copy through a handle whose pool is the copies'.
    void* copyOf(const void* obj, const std::string& form, int* status) {
        void* c = blank(pools().copy);
        ugc_file* h = nullptr;
        ugc_alloc_handle(&h);
        h->pool = pools().copy;
        ugc_count_copy();
        *status = ugc_copystruct_low(h, const_cast<void*>(obj), nullptr, &d.top->entry, c);
        ugc_dispose(&h, 0);
        if (*status != 0)
            finding("(copy)", form, "-", "ugc_copystruct answers " + std::to_string(*status));
        return c;
    }

    void reportDiffs(const std::vector<Diff>& diffs, const std::string& form,
                     const std::string& prefix) {
        if (diffs.empty())
            return;
        const Diff& f = diffs.front();
        finding(f.kind, form, f.value, prefix + f.path + ": " + f.detail);
    }

    // The copy equals what it copies and shares no block with it; the
    // copy's blocks, once freed, leave its pool empty.
    void checkCopy(const void* obj, const std::string& form) {
        int status = 0;
        void* c = copyOf(obj, form + "/copy", &status);
        reportDiffs(compareTop(d, kCopy, obj, c), form + "/copy", "copy differs: ");
        std::vector<Block> a = blocksOf(d, obj);
        std::vector<Block> b = blocksOf(d, c);
        std::unordered_set<const void*> ids;
        for (const Block& x : a)
            ids.insert(x.id);
        for (size_t i = 0; i < b.size(); ++i)
            if (ids.count(b[i].id)) {
                // Named by the places of the block in both.
                const auto hooks = hookSet();
                Collector ca, cb;
                ca.hook = cb.hook = &hooks;
                ca.named = cb.named = true;
                ca.path = cb.path = d.top->name;
                ca.structure(d.top, obj);
                cb.structure(d.top, c);
                std::string there;
                for (size_t j = 0; j < ca.out.size(); ++j)
                    if (ca.out[j].id == b[i].id)
                        there = ca.where[j];
                finding("(copy shares a block)", form + "/copy", "-",
                        "the copy's " + cb.where[i] + " is the source's " + there);
                break;
            }
        std::unordered_set<const void*> own(ids);
        std::vector<Block> onlyCopy;
        for (const Block& y : b)
            if (!own.count(y.id))
                onlyCopy.push_back(y);
        onlyCopy.push_back({c, 0});
        releaseBlocks(onlyCopy);
        if (const size_t left = liveIn(pools().copy)) {
            finding("(pool)", form + "/copy", "-",
                    std::to_string(left) + " blocks of the copy left after freeing it");
            emptyPool(pools().copy);
        }
    }

    // A read's result: status 0, equal to the source, its copy apart, every
    // block freed with it.
    void checkRead(int status, void* back, const std::string& form, Mode mode,
                   const std::string& why, const void* expect = nullptr) {
        const std::vector<Diff> diffs = compareTop(d, mode, expect ? expect : source, back);
        if (status != 0) {
            const std::string kind = diffs.empty() ? "(read status)" : diffs.front().kind;
            const std::string value = diffs.empty() ? "-" : diffs.front().value;
            finding(
                kind, form, value,
                why + "read answers " + std::to_string(status) +
                    (diffs.empty() ? "" : "; " + diffs.front().path + ": " + diffs.front().detail));
        } else {
            reportDiffs(diffs, form, why);
        }
        if (status == 0)
            checkCopy(back, form);
        std::vector<Block> blocks = blocksOf(d, back);
        blocks.push_back({back, 0});
        releaseBlocks(blocks);
        if (const size_t left = liveIn(pools().read)) {
            std::string first;
            memmgr_visit_blocks(pools().read, [&](void* b, size_t n, bool isStatic) {
                if (!isStatic && first.empty())
                    first =
                        " (one of " + std::to_string(n) + " bytes: " +
                        show(std::string(static_cast<const char*>(b), std::min<size_t>(n, 24))) +
                        ")";
            });
            finding(
                "(pool)", form, "-",
                why + std::to_string(left) + " blocks of the read left after freeing it" + first);
            emptyPool(pools().read);
        }
        // An entry's allocator's blocks are its owner's: the read's
        // structure holds each, but for one a repeat replaced (rule 2 leaves
        // it to the owner, who frees it here).
        if (const size_t left = liveIn(globals().allocPool)) {
            if (why.empty())
                finding("(pool)", form, "-",
                        std::to_string(left) + " blocks of an entry's allocator not in the read");
            emptyPool(globals().allocPool);
        }
    }

    // Whether every line of a part is whole: empty, or ending in a line
    // feed.
    static bool wholeLines(const std::string& part) { return part.empty() || part.back() == '\n'; }

    // ugc_writestruct (or the lower writer) on a raw handle in one form,
    // through the modify-value hook or not: refused as the predicate says
    // (the negated status, counted once, nothing of the structure in the
    // file, hooked or not), or the byte count of its last line and the part
    // read back equal.
    void plain(int form, bool mod, bool lower, const std::string& scratch) {
        const bool hook = mod && form != kFormCompact;
        const Refusal refusal = expected(form, hook);
        const std::string path = scratch + ".part";
        const std::string name =
            std::string(formName(form)) + (lower ? "/lower" : "/plain") + (hook ? " hooked" : "");
        PlainHow how;
        how.lower = lower;
        how.hook = hook;
        globals().modCalls = 0;
        state(false, false);
        const int wrote = plainWrite(path, form, &d.top->entry, source, &how);
        state(true, hook);
        const std::string part = fileBytes(path);
        if (std::getenv("ROUND_DUMP"))
            std::fprintf(stderr, "--- %s part:\n%s\n---\n", name.c_str(), part.c_str());
        ++tally.roundTrips;
        if (hook && globals().modCalls > refusal.hookValues)
            finding("(hook)", name, "-",
                    "the modify-value hook called " + std::to_string(globals().modCalls) +
                        " times for " + std::to_string(refusal.hookValues) + " values");
        if (refusal.refuse) {
            if (wrote != kRefused || how.refusedCount != 1) {
                void* back = blank(pools().read);
                const int status = plainRead(path, form, &d.top->entry, back, pools().read);
                std::vector<Block> blocks = blocksOf(d, back);
                blocks.push_back({back, 0});
                releaseBlocks(blocks);
                emptyPool(pools().read);
                finding(refusal.kind, name, refusal.value,
                        "not refused (answers " + std::to_string(wrote) + ", lines_refused " +
                            std::to_string(how.refusedCount) + "): " + refusal.why +
                            "; its read answers " + std::to_string(status));
            } else if (!part.empty()) {
                finding(refusal.kind, name, refusal.value,
                        "refused, the part holding " +
                            show(part.substr(part.size() > 40 ? part.size() - 40 : 0)) + " (" +
                            std::to_string(part.size()) + " bytes)");
            } else {
                ++tally.refusals;
            }
            state(true, false);
            return;
        }
        if (wrote < 0 || how.refusedCount != 0) {
            finding(
                "(refused)", name, "-",
                "refused though every text is carried (answers " + std::to_string(wrote) +
                    ", lines_refused " + std::to_string(how.refusedCount) +
                    (form != kFormCompact
                         ? ", last line of " + std::to_string(lastLineOf(part).size()) + " bytes"
                         : std::string()) +
                    ")");
            state(true, false);
            return;
        }
        if (form != kFormCompact) {
            const std::string last = lastLineOf(part);
            if (last.size() == 92) {
                ++tally.drawn["last-line:92"];
                ++tally.drawn[std::string("last-line:92 ") + formName(form)];
            }
            if (!lower && wrote != static_cast<int>(last.size()))
                finding("(result)", name, "-",
                        "answers " + std::to_string(wrote) + " for a last line of " +
                            std::to_string(last.size()) + " bytes");
        }
        void* back = blank(pools().read);
        const int status = plainRead(path, form, &d.top->entry, back, pools().read);
        const size_t before = found.size();
        checkRead(status, back, name, form == kFormCompact ? kCompact : kLines, "");
        if (form != kFormCompact && !lower && !hook)
            cleanLines[form] = found.size() == before;
        state(true, false);
    }

    // A structure read after another in a part read in sequence (its
    // name line first: the first read's look-ahead, after a structure the
    // line that ended it); the read's status, -1 when no structure is left.
    int readNext(ugc_file* h, void* slot, bool first) {
        if (first)
            ugc_peek_level(h);
        if (h->level != 0)
            return -1;
        char line[UGC_LINE_BUF_SIZE];
        if (!ugc_read_value(h, line, 0))
            return -1;
        return ugc_readstruct(h, 1, &d.top->entry, slot);
    }

    // A handle on a part in a line form (its end line after it), read in
    // sequence from its start.
    ugc_file* openInSequence(const std::string& path, int form) {
        ugc_file* r = rawOpen(path, 1);
        r->pool = pools().read;
        r->version = 1420;
        r->hex_doubles = 1;
        r->part_left = -1;
        r->data_format = form;
        return r;
    }

    // The next structure of a part read in sequence, against the good one:
    // "" when equal, else the read's status or its first difference; false
    // when no structure is left.
    bool readAgainstGood(ugc_file* r, bool first, std::string& out) {
        void* back = blank(pools().read);
        const int status = readNext(r, back, first);
        if (status < 0) {
            freeRead(back);
            return false;
        }
        const std::vector<Diff> diffs =
            status == 0 ? compareTop(d, kLines, good, back) : std::vector<Diff>();
        freeRead(back);
        out = status != 0     ? "read " + std::to_string(status)
              : diffs.empty() ? std::string()
                              : diffs.front().path + ": " + diffs.front().detail;
        return true;
    }

    void freeRead(void* back) {
        std::vector<Block> blocks = blocksOf(d, back);
        blocks.push_back({back, 0});
        releaseBlocks(blocks);
    }

    // A refused structure for a sequence: the source when the predicate
    // refuses it, else the source with its last line past any line (which
    // no hook's map changes). Taken back by the patches.
    Refusal refusedOne(int form, bool mod, Patches& patch) {
        Refusal r = expected(form, mod);
        if (r.refuse)
            return r;
        const RgMember& last = d.top->members.back();
        char* t = static_cast<char*>(memmgr_getmem(pools().expect, 1201));
        std::memset(t, 'q', 1200);
        t[1200] = '\0';
        patch.put(static_cast<char*>(source) + last.offset, &t, sizeof t);
        r = expected(form, mod);
        return r;
    }

    // Good, refused, good written through one raw handle in a line form:
    // the answers, the count, and the part (its end line after it) read in
    // sequence: the good ones equal, in order, with at most whole lines of
    // the refused one between them, nothing glued or cut.
    void sequence(int form, bool mod) {
        if (!good)
            return;
        Patches patch;
        const Refusal refusal = refusedOne(form, mod, patch);
        if (!refusal.refuse)
            return;
        ++tally.drawn[std::string("sequence:") + formName(form)];
        const std::string dir = freshFolder(folder + ".seq.d");
        const std::string path = dir + "/seq.part";
        const std::string name = std::string(formName(form)) + "/sequence" + (mod ? " hooked" : "");
        ugc_file* h = rawOpen(path, 2);
        setHandleForm(h, form);
        if (mod)
            h->mod_value_hook = modHookFn();
        int wrote[3];
        wrote[0] = ugc_writestruct(h, 0, &d.top->entry, good, nullptr);
        state(false, false);
        wrote[1] = ugc_writestruct(h, 0, &d.top->entry, source, nullptr);
        state(true, false);
        wrote[2] = ugc_writestruct(h, 0, &d.top->entry, good, nullptr);
        const int refusedCount = h->lines_refused;
        ugc_flush(h, 1);
        rawClose(h);
        ++tally.roundTrips;
        std::string part = fileBytes(path);
        if (wrote[0] < 0 || wrote[1] != kRefused || wrote[2] < 0 || refusedCount != 1) {
            finding(refusal.kind, name, refusal.value,
                    "answers " + std::to_string(wrote[0]) + ", " + std::to_string(wrote[1]) + ", " +
                        std::to_string(wrote[2]) + ", lines_refused " +
                        std::to_string(refusedCount) + ": " + refusal.why);
            return;
        }
        // The good one's last line is its last member's: 92 bytes in some,
        // a byte count that is no refusal.
        if (wrote[0] == 92 && wrote[2] == 92)
            ++tally.drawn["last-line:92"];
        if (!wholeLines(part)) {
            finding(refusal.kind, name, refusal.value,
                    "a line cut: the part ends " +
                        show(part.substr(part.size() > 40 ? part.size() - 40 : 0)));
            return;
        }
        std::ofstream(path, std::ios::binary | std::ios::app) << "#END_OF_UGC\n";
        if (std::getenv("ROUND_DUMP"))
            std::fprintf(stderr, "--- %s:\n%s\n---\n", name.c_str(), fileBytes(path).c_str());
        // Each structure read: its status and first difference from the
        // good one ("" when equal).
        std::vector<std::string> reads;
        ugc_file* r = openInSequence(path, form);
        for (std::string read; reads.size() < 4 && readAgainstGood(r, reads.empty(), read);)
            reads.push_back(read);
        rawClose(r);
        emptyPool(pools().read);
        // The good ones alone: nothing of the refused one between them.
        std::string problem;
        if (reads.size() != 2)
            problem = std::to_string(reads.size()) + " structures read, not 2";
        else if (!reads.front().empty())
            problem = "the first " + reads.front();
        else if (!reads.back().empty())
            problem = "the last " + reads.back();
        if (!problem.empty())
            finding(refusal.kind, name, refusal.value, "read in sequence: " + problem);
        else
            ++tally.refusals;
    }

    // Good, refused, good through one output handle over an earlier file
    // of the same name, in a folder of its own: the close answers 92 and
    // the folder is as it was.
    void outputNamed(int form, bool mod) {
        if (!good)
            return;
        Patches patch;
        const Refusal refusal = refusedOne(form, mod, patch);
        if (!refusal.refuse)
            return;
        ++tally.drawn[std::string("output handle:") + formName(form)];
        const std::string dir = freshFolder(folder + ".out.d");
        const std::string path = dir + "/out.prt";
        const std::string name =
            std::string(formName(form)) + "/output handle" + (mod ? " hooked" : "");
        auto open = [&]() {
            return form == kFormNumbered
                       ? ugc_open_output_named_ex(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                                  nullptr, 1, 1, 0)
                       : ugc_open_output_named(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                               nullptr);
        };
        ugc_file* earlier = open();
        if (!earlier)
            return;
        ugc_writestruct(earlier, 0, &d.top->entry, good, nullptr);
        if (ugc_close_output(earlier) != 0)
            return;
        const auto before = folderFiles(dir);
        ugc_file* h = open();
        if (!h) {
            finding("(open)", name, "-", "ugc_open_output_named answers null");
            return;
        }
        if (mod)
            h->mod_value_hook = modHookFn();
        int wrote[3];
        wrote[0] = ugc_writestruct(h, 0, &d.top->entry, good, nullptr);
        state(false, false);
        wrote[1] = ugc_writestruct(h, 0, &d.top->entry, source, nullptr);
        state(true, false);
        wrote[2] = ugc_writestruct(h, 0, &d.top->entry, good, nullptr);
        const int refusedCount = h->lines_refused;
        const int closed = ugc_close_output(h);
        ++tally.roundTrips;
        const std::string change = folderChange(before, folderFiles(dir));
        if (wrote[0] < 0 || wrote[1] != kRefused || wrote[2] < 0 || refusedCount != 1 ||
            closed != UGC_E_INVALID || !change.empty())
            finding(refusal.kind, name, refusal.value,
                    "answers " + std::to_string(wrote[0]) + ", " + std::to_string(wrote[1]) + ", " +
                        std::to_string(wrote[2]) + ", lines_refused " +
                        std::to_string(refusedCount) + ", close " + std::to_string(closed) +
                        (change.empty() ? std::string() : "; the folder: " + change) + ": " +
                        refusal.why);
        else
            ++tally.refusals;
    }

    // The named part with a member given again reads back equal.
    void repeated(RgDraw& r, const std::string& scratch) {
        const std::string path = scratch + ".part";
        if (plainWrite(path, kFormNamed, &d.top->entry, source) == kRefused)
            return;
        std::string part = fileBytes(path);
        const size_t endMark = part.rfind("#END_OF_UGC\n");
        if (endMark != std::string::npos)
            part.resize(endMark);
        std::string what;
        const std::string edited = repeatMember(part, r, &what);
        if (edited.empty())
            return;
        ++tally.drawn["edit:member again"];
        std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;
        if (std::getenv("ROUND_DUMP"))
            std::fprintf(stderr, "--- edited part (%s):\n%s\n---\n", what.c_str(), edited.c_str());
        ++tally.roundTrips;
        void* back = blank(pools().read);
        const int status = plainRead(path, kFormNamed, &d.top->entry, back, pools().read);
        checkRead(status, back, "named/member again", kLines, "member again at " + what + ": ");
    }

    // The source's part in a line form as plainWrite writes it, its end
    // line cut; empty when the write is refused.
    std::string linePart(int form, const std::string& path) {
        if (plainWrite(path, form, &d.top->entry, source) == kRefused)
            return {};
        std::string part = fileBytes(path);
        const size_t endMark = part.rfind("#END_OF_UGC\n");
        if (endMark != std::string::npos)
            part.resize(endMark);
        return part;
    }

    void readEdited(const std::string& path, int form, const std::string& edited,
                    const std::string& name, const std::string& what) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;
        if (std::getenv("ROUND_DUMP"))
            std::fprintf(stderr, "--- edited part (%s %s):\n%s\n---\n", name.c_str(), what.c_str(),
                         edited.c_str());
        ++tally.roundTrips;
        void* back = blank(pools().read);
        const int status = plainRead(path, form, &d.top->entry, back, pools().read);
        checkRead(status, back, std::string(formName(form)) + "/" + name, kLines, what + ": ");
    }

    // A length line after an array with a length member, in named and
    // numbered lines: more, fewer or a negative number.
    void lengthLine(RgDraw& r, const std::string& scratch) {
        const std::string path = scratch + ".part";
        const std::string named = linePart(kFormNamed, path);
        if (named.empty())
            return;
        PartMap map = mapPart(named, d.top, source);
        if (!map.ok) {
            finding("(edit)", "named", "-", "the part's lines do not map to the source");
            return;
        }
        std::vector<size_t> candidates;
        for (size_t i = 0; i < map.sites.size(); ++i) {
            const Site& site = map.sites[i];
            const RgMember& m = site.s->members[site.member];
            if (m.lengthOf < 0 || (m.extra & DD_NO_DATA) ||
                map.lines[site.line].find(" [") == std::string::npos)
                continue;
            bool plain = true;  // every array it counts written, with its values
            for (const RgMember& u : site.s->members)
                if (u.lengthOf == m.lengthOf && (!presentIn(u, site.obj) || (u.extra & DD_NO_DATA)))
                    plain = false;
            if (plain)
                candidates.push_back(i);
        }
        if (candidates.empty())
            return;
        const Site& site = map.sites[candidates[static_cast<size_t>(
            r.below(static_cast<int>(candidates.size())))]];
        const RgMember& m = site.s->members[site.member];
        const RgMember& len = site.s->members[static_cast<size_t>(m.lengthOf)];
        const std::string& arrayLine = map.lines[site.line];
        const long long n = std::atoll(arrayLine.c_str() + arrayLine.find(" [") + 2);
        // After the last array it counts, past every line of its own there.
        size_t insertAt = site.end;
        for (const Site& o : map.sites)
            if (o.obj == site.obj && o.s == site.s &&
                site.s->members[o.member].lengthOf == m.lengthOf)
                insertAt = std::max(insertAt, o.end);
        std::vector<size_t> drop;
        for (const Site& o : map.sites)
            if (o.obj == site.obj && o.s == site.s && o.member == static_cast<size_t>(m.lengthOf) &&
                o.line >= insertAt)
                drop.push_back(o.line);
        int kind = r.below(3);
        if (kind == 1 && (n < 1 || (len.type == DD_CHAR && n < 2)))
            kind = 0;
        long long value = 0, expected = n;
        if (kind == 0) {
            value = n + 1 + r.below(3);
        } else if (kind == 1) {
            value = len.type == DD_CHAR ? 1 + r.below(static_cast<int>(n) - 1)
                                        : r.below(static_cast<int>(n));
            expected = value;
        } else {
            static const long long kWide[] = {-1, -5, INT_MIN};
            value =
                len.type == DD_INT || len.type == DD_UINT ? kWide[r.below(3)] : kWide[r.below(2)];
            // An unsigned member of fewer bits stores it as a large number.
            expected = len.type == DD_USHORT || len.type == DD_UCHAR ? n : 0;
        }
        static const char* const kKinds[] = {"more", "fewer", "negative"};
        ++tally.drawn[std::string("edit:length ") + kKinds[kind]];
        const std::string text =
            len.type == DD_CHAR ? std::string(1, static_cast<char>(value)) : std::to_string(value);
        const int level = lineLevel(arrayLine);
        const std::string what = std::string("a length line giving ") + kKinds[kind] + " (" +
                                 std::to_string(value) + " after [" + std::to_string(n) +
                                 "]) at level " + std::to_string(level) + " for " + m.name;
        // Both parts are written before the source holds the expectation.
        const std::string numbered = cleanLines[kFormNumbered] ? linePart(kFormNumbered, path) : "";
        Patches expect;
        expect.keep(static_cast<char*>(site.obj) + len.offset,
                    static_cast<size_t>(typeBytes(len.type)));
        Filler::putLength(len, site.obj, expected);
        // Named lines.
        std::vector<std::string> lines;
        for (size_t i = 0; i <= map.lines.size(); ++i) {
            if (i == insertAt)
                lines.push_back(std::to_string(level) + " " + len.name + " " + text);
            if (i < map.lines.size() && std::find(drop.begin(), drop.end(), i) == drop.end())
                lines.push_back(map.lines[i]);
        }
        if (cleanLines[kFormNamed])
            readEdited(path, kFormNamed, joinLines(lines), "length line", what);
        if (!cleanLines[kFormNumbered])
            return;
        // Numbered lines: the member's field number where the part has one,
        // else a new one declared first.
        if (numbered.empty())
            return;
        std::vector<std::string> nlines = splitLines(numbered);
        const std::vector<size_t> at = numberedLinesOf(map.lines, nlines);
        if (at.empty())
            return;  // a long row continued in one form only
        std::string number;
        int most = 0;
        for (const Site& o : map.sites)
            if (o.s == site.s && o.member == static_cast<size_t>(m.lengthOf)) {
                size_t restAt = 0;
                number = PartMap::token(nlines[at[o.line]], &restAt);
            }
        for (const std::string& l : nlines)
            if (!l.empty() && l[0] == '@')
                most = std::max(most, std::atoi(l.c_str() + l.find(' ') + 1));
        std::vector<std::string> out;
        const size_t nInsert = insertAt < at.size() ? at[insertAt] : nlines.size();
        std::vector<size_t> ndrop;
        for (size_t i : drop)
            ndrop.push_back(at[i]);
        // A declaration past the new line moves before it.
        std::string declaration;
        for (size_t i = nInsert; !number.empty() && i < nlines.size(); ++i)
            if (nlines[i].rfind("@" + len.name + " " + number + " ", 0) == 0) {
                declaration = nlines[i];
                ndrop.push_back(i);
            }
        for (size_t i = 0; i <= nlines.size(); ++i) {
            if (i == nInsert) {
                if (number.empty()) {
                    number = std::to_string(most + 1);
                    declaration = "@" + len.name + " " + number + " " + std::to_string(len.type);
                }
                if (!declaration.empty())
                    out.push_back(declaration);
                out.push_back(std::to_string(level) + " " + number + " " + text);
            }
            if (i < nlines.size() && std::find(ndrop.begin(), ndrop.end(), i) == ndrop.end())
                out.push_back(nlines[i]);
        }
        readEdited(path, kFormNumbered, joinLines(out), "length line", what);
    }

    // A pointer text array of one dimension given as one row, in named and
    // (wide) numbered lines.
    void oldRow(RgDraw& r, const std::string& scratch) {
        const std::string path = scratch + ".part";
        const std::string named = linePart(kFormNamed, path);
        if (named.empty())
            return;
        PartMap map = mapPart(named, d.top, source);
        if (!map.ok) {
            finding("(edit)", "named", "-", "the part's lines do not map to the source");
            return;
        }
        std::vector<size_t> candidates;
        std::vector<std::string> rows;
        for (size_t i = 0; i < map.sites.size(); ++i) {
            const Site& site = map.sites[i];
            const RgMember& m = site.s->members[site.member];
            if (m.el != El::Ptr || m.arr == Arr::None || (m.extra & DD_NO_DATA) ||
                (m.arr == Arr::Fixed && m.ndims != 1))
                continue;
            const std::string& line = map.lines[site.line];
            const size_t open = line.find(" [");
            if (open == std::string::npos || line.find('[', open + 2) != std::string::npos)
                continue;
            const long long n = std::atoll(line.c_str() + open + 2);
            const bool wide = m.type == DD_WSTRING;
            if (n < 2 || static_cast<long long>(site.end - site.line - 1) != n ||
                (!wide && !cleanLines[kFormNamed]))
                continue;
            // Narrow: its length member counts it alone (its expectation
            // changes the count).
            if (!wide && m.lengthOf >= 0) {
                int users = 0;
                for (const RgMember& u : site.s->members)
                    users += u.lengthOf == m.lengthOf;
                if (users > 1)
                    continue;
            }
            std::string row;
            bool fits = true;
            for (long long k = 0; k < n && fits; ++k) {
                const std::string t = LineSim::ptrBytes(m, elementAt(m, site.obj, k));
                // An item past 259 bytes is cut (a row test pins where).
                fits = t.find(',') == std::string::npos && (k > 0 || t.rfind('[', 0) != 0) &&
                       t.size() <= 259;
                row += (k ? "," : "") + t;
            }
            if (!fits || row.size() > 900)
                continue;
            candidates.push_back(i);
            rows.push_back(row);
        }
        if (candidates.empty())
            return;
        const size_t pick = static_cast<size_t>(r.below(static_cast<int>(candidates.size())));
        const Site& site = map.sites[candidates[pick]];
        const std::string& row = rows[pick];
        const RgMember& m = site.s->members[site.member];
        const bool wide = m.type == DD_WSTRING;
        ++tally.drawn[wide ? "edit:row wide" : "edit:row narrow"];
        const int level = lineLevel(map.lines[site.line]);
        const std::string what = std::string("one row \"") + row.substr(0, 40) + "\" for " +
                                 m.name + " at level " + std::to_string(level + 1);
        Patches expect;
        if (!wide)
            expectOneText(expect, site, m, row, static_cast<long long>(site.end - site.line - 1));
        std::vector<std::string> lines(map.lines.begin(),
                                       map.lines.begin() + static_cast<long>(site.line) + 1);
        lines.push_back(std::to_string(level + 1) + " " + m.name + " " + row);
        lines.insert(lines.end(), map.lines.begin() + static_cast<long>(site.end), map.lines.end());
        if (cleanLines[kFormNamed])
            readEdited(path, kFormNamed, joinLines(lines), "old row", what);
        if (!wide || !cleanLines[kFormNumbered])
            return;
        const std::string numbered = linePart(kFormNumbered, path);
        if (numbered.empty())
            return;
        const std::vector<std::string> nlines = splitLines(numbered);
        const std::vector<size_t> at = numberedLinesOf(map.lines, nlines);
        if (at.empty())
            return;  // a long row continued in one form only
        // The element lines give way to the row; the declarations after
        // them stay.
        std::vector<std::string> out(nlines.begin(),
                                     nlines.begin() + static_cast<long>(at[site.line]) + 1);
        out.push_back("$" + row);
        out.insert(out.end(), nlines.begin() + static_cast<long>(at[site.end - 1]) + 1,
                   nlines.end());
        readEdited(path, kFormNumbered, joinLines(out), "old row", what);
    }

    // A narrow row reads as one text, the array ending there (a conditional
    // array keeps the length given, rule 9): the source holds that while the
    // read is compared.
    void expectOneText(Patches& expect, const Site& site, const RgMember& m,
                       const std::string& text, long long given) {
        const long long count = (m.extra & DD_CONDITIONAL) ? given : 1;
        char* place = static_cast<char*>(site.obj) + m.offset;
        char* t = static_cast<char*>(memmgr_getmem(pools().expect, text.size() + 1));
        std::memcpy(t, text.c_str(), text.size() + 1);
        void* null = nullptr;
        auto slots = [&](char* at, long long room) {
            for (long long k = 0; k < room; ++k)
                expect.put(at + 8 * k, k ? static_cast<void*>(&null) : static_cast<void*>(&t), 8);
        };
        auto block = [&](long long room) {
            auto* b =
                static_cast<char*>(memmgr_getmem(pools().expect, static_cast<size_t>(8 * room)));
            std::memset(b, 0, static_cast<size_t>(8 * room));
            std::memcpy(b, &t, 8);
            return b;
        };
        void* storage = nullptr;
        switch (m.arr) {
            case Arr::Fixed:
                slots(place, fixedCount(m));
                break;
            case Arr::Inline:
                slots(place, m.dims[0]);
                break;
            case Arr::Capped:
            case Arr::Bounded:
                storage = block(m.dims[0]);
                break;
            case Arr::Counted:
                storage = block(count);
                break;
            case Arr::Xarray:
                storage = memmgr_xar_alloc(pools().expect, static_cast<int>(count), 8, m.dims[0]);
                std::memset(storage, 0, static_cast<size_t>(8 * count));
                std::memcpy(storage, &t, 8);
                break;
            case Arr::Chunked: {
                har h = memmgr_har_alloc(pools().expect, 0, 8, m.dims[0]);
                har_resize(&h, static_cast<int>(count));
                for (long long k = 0; k < count; ++k)
                    std::memcpy(har_access(&h, 0, static_cast<int>(k), 1),
                                k ? static_cast<void*>(&null) : static_cast<void*>(&t), 8);
                storage = h;
                break;
            }
            default:
                break;
        }
        if (storage)
            expect.put(place, &storage, 8);
        if (m.lengthOf >= 0) {
            const RgMember& len = site.s->members[static_cast<size_t>(m.lengthOf)];
            expect.keep(static_cast<char*>(site.obj) + len.offset,
                        static_cast<size_t>(typeBytes(len.type)));
            Filler::putLength(len, site.obj, count);
        }
    }

    // ugc_write_struct_to_file over an earlier file of the same name
    // (given its versioned name, or the plain one), in a folder of its own,
    // its set-up choosing the form and the modify-value hook: refused, 92
    // and every file of the folder as it was; else 0, the versioned file
    // replaced or a new version beside it, read back equal.
    void wholeFile(int form, bool mod, bool versioned) {
        const Refusal refusal = expected(form, mod);
        const std::string dir = freshFolder(folder + ".whole.d");
        const std::string path = dir + "/w.txt";
        const std::string name = std::string(formName(form)) + "/whole-file " +
                                 (versioned ? "w.txt.1" : "w.txt") + (mod ? " hooked" : "");
        std::ofstream(path + ".1", std::ios::binary) << "0 EARLIER\n1 k 1\n#END_OF_UGC\n";
        const auto before = folderFiles(dir);
        globals().setupForm = form;
        globals().setupHook = mod;
        state(false, false);
        const int wrote = ugc_write_struct_to_file((versioned ? path + ".1" : path).c_str(),
                                                   &d.top->entry, source, rgWholeSetup);
        state(true, mod);
        ++tally.roundTrips;
        const auto after = folderFiles(dir);
        const std::string change = folderChange(before, after);
        if (refusal.refuse) {
            if (wrote != UGC_E_INVALID || !change.empty())
                finding(refusal.kind, name, refusal.value,
                        "answers " + std::to_string(wrote) +
                            (change.empty() ? std::string() : "; the folder: " + change) + ": " +
                            refusal.why);
            else
                ++tally.refusals;
            state(true, false);
            return;
        }
        const std::string written = versioned ? "w.txt.1" : "w.txt.2";
        std::string expectChange = versioned ? "" : "";
        bool shape = after.size() == (versioned ? 1u : 2u) && after.count(written) &&
                     (versioned || after.at("w.txt.1") == before.at("w.txt.1"));
        if (wrote != UGC_OK || !shape) {
            finding("(refused)", name, "-",
                    "answers " + std::to_string(wrote) +
                        " though every text is carried; the folder: " + change);
            state(true, false);
            return;
        }
        void* back = blank(pools().read);
        const int status = plainRead(dir + "/" + written, form, &d.top->entry, back, pools().read,
                                     UGC_CURRENT_VERSION, false);
        checkRead(status, back, name, kDecimal, "");
        state(true, false);
    }

    // A tag in each form (the modify-value hook on the model's handle in
    // the line forms, when drawn): refused, 92, the handle's count as it
    // was and the file as it was; else read back equal.
    void tag(int form, bool mod) {
        const bool hook = mod && form != kFormCompact;
        const Refusal refusal = expected(form, hook);
        const std::string path = lowerName(folder + ".prt");
        const std::string name = std::string(formName(form)) + "/tag" + (hook ? " hooked" : "");
        if (!newModel(path))
            return;
        ++tally.roundTrips;
        const std::string before = fileBytes(path);
        int inserted = -1, refusedCount = 0;
        state(false, false);
        if (ugc_file* h = openModel(path, 7)) {
            if (form == kFormNumbered)
                h->data_format = 1;
            if (hook)
                h->mod_value_hook = modHookFn();
            // A compressed tag is compact when the tag setting says binary,
            // whatever its options: the setting follows the form here.
            const int binary = ugc_set_tag_binary(form == kFormCompact ? 1 : 0);
            inserted = ugc_insert_tagstruct(h, u"ROUND", &d.top->entry, source,
                                            compress ? tagOptions(form) - 1 : tagOptions(form));
            ugc_set_tag_binary(binary);
            refusedCount = h->lines_refused;
            ugc_write_toc_to_disk(h, 0, 0);
            closeModel(h);
        }
        state(true, hook);
        if (refusal.refuse != (inserted == UGC_E_INVALID) ||
            (inserted != 0 && inserted != UGC_E_INVALID) || refusedCount != 0) {
            finding(refusal.refuse ? refusal.kind : "(refused)", name,
                    refusal.refuse ? refusal.value : "-",
                    "insert answers " + std::to_string(inserted) + ", lines_refused " +
                        std::to_string(refusedCount) +
                        (refusal.refuse ? "; predicate: " + refusal.why
                                        : "; the predicate carries it"));
            std::remove(path.c_str());
            state(true, false);
            return;
        }
        if (inserted == UGC_E_INVALID) {
            ++tally.refusals;
            if (fileBytes(path) != before)
                finding(refusal.kind, name, refusal.value, "a refused tag changed the file");
            std::remove(path.c_str());
            state(true, false);
            return;
        }
        if (ugc_file* r = openModel(path, 1)) {
            r->pool = pools().read;
            r->data_format = form == kFormNumbered ? 1 : 0;  // the file's header says it
            void* back = blank(pools().read);
            const int status = ugc_read_tagstruct(r, back, u"ROUND", &d.top->entry);
            closeModel(r);
            checkRead(status, back, name, form == kFormCompact ? kCompact : kLines, "");
        }
        std::remove(path.c_str());
        state(true, false);
    }

    // A raw tag (0x20, alone or with 0x02 and 0x08) in a line form: refused
    // as every line tag is (92, the file as it was, the handle's count as it
    // was); else its bytes, read raw, are the lines a plain part of the
    // form holds.
    void rawTag(int form, bool mod, int options) {
        const Refusal refusal = expected(form, mod);
        const std::string path = lowerName(folder + "raw.prt");
        char opt[8];
        std::snprintf(opt, sizeof opt, "0x%02X", options);
        const std::string name =
            std::string(formName(form)) + "/raw tag " + opt + (mod ? " hooked" : "");
        if (!newModel(path))
            return;
        ++tally.roundTrips;
        const std::string before = fileBytes(path);
        int inserted = -1, refusedCount = 0;
        state(false, false);
        if (ugc_file* h = openModel(path, 7)) {
            h->data_format = form;
            if (mod)
                h->mod_value_hook = modHookFn();
            inserted = ugc_insert_tagstruct(h, u"RAWR", &d.top->entry, source, options);
            refusedCount = h->lines_refused;
            ugc_write_toc_to_disk(h, 0, 0);
            closeModel(h);
        }
        state(true, mod);
        if (refusal.refuse) {
            const bool asWas = fileBytes(path) == before;
            if (inserted != UGC_E_INVALID || refusedCount != 0 || !asWas)
                finding(refusal.kind, name, refusal.value,
                        "insert answers " + std::to_string(inserted) + ", lines_refused " +
                            std::to_string(refusedCount) +
                            (asWas ? std::string() : ", the file changed") +
                            "; predicate: " + refusal.why);
            else
                ++tally.refusals;
            std::remove(path.c_str());
            state(true, false);
            return;
        }
        if (inserted != 0 || refusedCount != 0) {
            finding("(refused)", name, "-",
                    "insert answers " + std::to_string(inserted) + ", lines_refused " +
                        std::to_string(refusedCount) + "; the predicate carries it");
            std::remove(path.c_str());
            state(true, false);
            return;
        }
        std::string bytes;
        if (ugc_file* r = openModel(path, 1)) {
            r->data_format = form;
            std::vector<char> buf(1 << 20);
            const int got =
                ugc_read_binary_tag_low(r, u"RAWR", buf.data(), static_cast<int>(buf.size()), 0);
            if (got >= 0)
                bytes.assign(buf.data(), static_cast<size_t>(got));
            closeModel(r);
        }
        std::remove(path.c_str());
        // The lines a plain part holds, written through the same hook.
        PlainHow how;
        how.hook = mod;
        state(false, false);
        const std::string part = scratchPart(form, &how);
        state(true, false);
        if (bytes != part)
            finding("(raw tag)", name, "-",
                    "its bytes " + show(bytes.substr(0, 60)) + " (" + std::to_string(bytes.size()) +
                        ") are not the lines " + show(part.substr(0, 60)) + " (" +
                        std::to_string(part.size()) + ")");
    }

    // The lines of a plain part in form (its end line cut).
    std::string scratchPart(int form, PlainHow* how) {
        const std::string path = folder + ".rawpart";
        plainWrite(path, form, &d.top->entry, source, how);
        std::string part = fileBytes(path);
        std::remove(path.c_str());
        const size_t endMark = part.rfind("#END_OF_UGC\n");
        if (endMark != std::string::npos && endMark + 12 == part.size())
            part.resize(endMark);
        return part;
    }
};

}  // namespace

namespace {

// Tames a text or character in place: nothing rule 15 refuses, none of the
// hooks' map, no lone surrogate, at most 900 bytes.
void tame(char* place, int kind, int room, const char*) {
    static const char kOff[] = {'\n', '\r', ',', '*', '^', '~', '`'};
    if (kind == 0) {
        if (std::memchr(kOff, *place, sizeof kOff))
            *place = 'c';
        return;
    }
    const std::string bytes = textBytesAt(place, kind, room);
    if (kind == 1) {
        const size_t n = std::min<size_t>(bytes.size(), 900);
        for (size_t i = 0; i < n; ++i)
            if (std::memchr(kOff, place[i], sizeof kOff))
                place[i] = 't';
        place[n] = '\0';
        return;
    }
    const size_t n = std::min<size_t>(bytes.size() / 2, 300);
    for (size_t i = 0; i < n; ++i) {
        char16_t u;
        std::memcpy(&u, place + 2 * i, 2);
        if ((u < 0x80 && std::memchr(kOff, static_cast<char>(u), sizeof kOff)) ||
            (u >= 0xD800 && u <= 0xDFFF))
            u = u't';
        std::memcpy(place + 2 * i, &u, 2);
    }
    const char16_t zero = 0;
    std::memcpy(place + 2 * n, &zero, 2);
}

}  // namespace

std::vector<RgFinding> rgRoundTrip(RgDict& d, RgDraw& draw, const RgRun& run, RgTally& tally) {
    RgGlobals& g = globals();
    g.hookBlocks.clear();
    Property p{d,  tally, {},    nullptr, run.compress, {false, false},
               {}, {},    false, nullptr, run.scratch};
    ++tally.structures;
    // The hooks: the modify-value hook on the handles of some structures'
    // writes, the pre-write hooks where the dictionary has them, both
    // applying one map, into or out of what rule 15 refuses.
    bool preWrite = false;
    for (const auto& s : d.structs)
        preWrite = preWrite || s->preWrite;
    const bool mod = draw.chance(run.modHook);
    g.hookMap = mod || preWrite ? 1 + draw.below(2) : 0;
    if (g.hookMap)
        ++tally.drawn[std::string("hook map:") + (g.hookMap == 1 ? "into" : "out of")];
    // Half the maps into put only a ",", which only a row's item refuses:
    // a structure refused for a hook's value alone, the line feeds' refusal
    // masking none.
    g.commaOnly = g.hookMap == 1 && draw.chance(50);
    if (g.commaOnly)
        ++tally.drawn["hook map:into, comma only"];
    if (mod)
        ++tally.drawn["hook:modify-value"];
    // The source.
    p.source = p.blank(pools().source);
    Filler f{d, draw, pools().source, &tally};
    // About one structure in three draws every hostile class; the rest are
    // tame, carried by the line forms, so that lines are compared on many.
    f.hostile = draw.chance(33);
    // Half the tame ones leave a few values hostile, most often one: a
    // structure refused for that alone.
    if (!f.hostile && draw.chance(50))
        f.sparse = 3;
    if (g.hookMap == 1)
        f.seeds = 4;
    f.fillStruct(d.top, p.source);
    p.preEdits = hookEdits(d, p.source, g.hookMap, false);
    if (mod)
        p.modEdits = hookEdits(d, p.source, g.hookMap, true);
    // A pre-write hook leaves what it may change to the guard, which stops
    // a plain file's structure at the lines before the refused one.
    p.hooked = mod || preWrite;
    for (const auto* edits : {&p.preEdits, &p.modEdits})
        for (const TextEdit& e : *edits)
            ++tally.drawn[std::string(edits == &p.preEdits ? "pre-write hook "
                                                           : "modify-value hook ") +
                          (g.hookMap == 1 ? "into: " : "out of: ") + e.cls];
    // The source as a write leaves it, the pre-write hooks' changes made.
    p.state(true, false);
    // Its own copy.
    p.checkCopy(p.source, "source");
    for (const int form : {kFormNamed, kFormNumbered, kFormCompact}) {
        ++tally.drawn[std::string("form:") + formName(form)];
        const Refusal refusal = p.expected(form, mod);
        if (refusal.refuse)
            ++tally.drawn["refusal:" + refusal.value];
        else if (form == kFormNamed)
            ++tally.carried;
        if (run.plain)
            p.plain(form, mod, false, run.scratch);
        if (run.tag)
            p.tag(form, mod);
    }
    // The lower writer, the sequences, the whole file and the raw tag, each
    // in a line form.
    const int lineForm = draw.below(2);
    if (run.lower && run.plain)
        p.plain(lineForm, mod, true, run.scratch);
    const int wholeForm = draw.below(2);
    const bool versioned = draw.chance(50);
    ++tally.drawn[std::string("whole-file:") + (versioned ? "versioned" : "plain")];
    if (run.wholeFile)
        p.wholeFile(wholeForm, mod, versioned);
    static const int kRaw[] = {0x20, 0x22, 0x28, 0x2A};
    const int rawForm = draw.below(2);
    const int rawOptions = kRaw[draw.below(4)];
    char rawName[16];
    std::snprintf(rawName, sizeof rawName, "raw tag:0x%02X", rawOptions);
    ++tally.drawn[rawName];
    if (run.rawTag)
        p.rawTag(rawForm, mod, rawOptions);
    // A carried structure of the same dictionary for the sequences, made
    // now: an entry's allocator's blocks are emptied after each read above.
    if (run.sequence) {
        int status = 0;
        ugc_file* h = nullptr;
        ugc_alloc_handle(&h);
        h->pool = pools().variant;
        void* c = memmgr_getmem(pools().variant, static_cast<size_t>(d.top->size));
        std::memset(c, 0, static_cast<size_t>(d.top->size));
        ugc_count_copy();
        status = ugc_copystruct_low(h, p.source, nullptr, &d.top->entry, c);
        ugc_dispose(&h, 0);
        forObjects(d.top, c, [&](const RgStruct* s, void* obj) { forTexts(s, obj, tame); });
        if (status == 0 && !refusalOf(d, c, kFormNamed).refuse &&
            !refusalOf(d, c, kFormNumbered).refuse)
            p.good = c;
        else
            emptyPool(pools().variant);
    }
    if (run.sequence) {
        p.sequence(lineForm, mod);
        p.outputNamed(1 - lineForm, mod);
    }
    if (p.good) {
        std::vector<Block> blocks = blocksOf(d, p.good);
        blocks.push_back({p.good, 0});
        releaseBlocks(blocks);
        if (const size_t left = liveIn(pools().variant)) {
            p.finding("(pool)", "copy", "-", std::to_string(left) + " blocks of a copy left");
            emptyPool(pools().variant);
        }
    }
    // Edits of parts that read back right alone.
    if (run.edits && p.cleanLines[kFormNamed])
        for (int e = 0; e < 2; ++e)
            p.repeated(draw, run.scratch);
    if (run.edits && (p.cleanLines[kFormNamed] || p.cleanLines[kFormNumbered])) {
        p.lengthLine(draw, run.scratch);
        p.oldRow(draw, run.scratch);
    }
    std::remove((run.scratch + ".part").c_str());
    // The source freed by the test's walk leaves its pool empty.
    std::vector<Block> blocks = blocksOf(d, p.source);
    blocks.push_back({p.source, 0});
    releaseBlocks(blocks);
    if (const size_t left = liveIn(pools().source)) {
        p.finding("(pool)", "source", "-", std::to_string(left) + " source blocks left");
        emptyPool(pools().source);
    }
    // No hook's block was freed by the library: the hooks' pool still holds
    // each one.
    std::unordered_set<const void*> live;
    memmgr_visit_blocks(g.hookPool, [&](void* b, size_t, bool) { live.insert(b); });
    if (live.size() < g.hookBlocks.size())
        p.finding("(hook block freed)", "any", "-",
                  std::to_string(g.hookBlocks.size() - live.size()) + " of " +
                      std::to_string(g.hookBlocks.size()) + " hook blocks freed by the library");
    emptyPool(g.hookPool);
    g.hookBlocks.clear();
    g.hookMap = 0;
    g.commaOnly = false;
    if (const size_t left = liveIn(g.allocPool)) {
        p.finding("(pool)", "allocator", "-",
                  std::to_string(left) + " blocks of an entry's allocator left");
        emptyPool(g.allocPool);
    }
    return p.found;
}

// ===========================================================================
// 10. The tally
// ===========================================================================

void RgTally::add(const RgFinding& f) {
    const std::string key = f.kind + " | " + f.form + " | " + f.value;
    if (!groups[key]++)
        example[key] = f.detail;
}

long RgTally::findings() const {
    long n = 0;
    for (const auto& g : groups)
        n += g.second;
    return n;
}

std::vector<std::string> RgTally::missing(bool draws, bool writes) const {
    // What the draws alone decide (a run that writes nothing draws them).
    static const char* const kDraws[] = {"member:scalar int",
                                         "member:scalar uint",
                                         "member:scalar short",
                                         "member:scalar ushort",
                                         "member:scalar long",
                                         "member:scalar char",
                                         "member:scalar uchar",
                                         "member:scalar float",
                                         "member:scalar double",
                                         "member:held-text narrow",
                                         "member:held-text wide",
                                         "member:ptr-text narrow",
                                         "member:ptr-text wide",
                                         "member:embedded struct",
                                         "member:pointed struct",
                                         "member:polymorphic",
                                         "member:list",
                                         "array:fixed",
                                         "array:inline-counted",
                                         "array:capped",
                                         "array:bounded",
                                         "array:counted",
                                         "array:counted{0,k}",
                                         "array:xarray",
                                         "array:chunked",
                                         "array:fixed of held-text",
                                         "array:fixed of ptr-text",
                                         "array:fixed of struct",
                                         "array:counted of ptr-struct",
                                         "array:xarray of struct",
                                         "array:chunked of held-text",
                                         "flag:hidden",
                                         "flag:conditional",
                                         "flag:no-data",
                                         "flag:no-diff",
                                         "flag:member-hook",
                                         "default",
                                         "length:before",
                                         "length:after",
                                         "length:shared",
                                         "hook:none",
                                         "hook:pre_read text",
                                         "hook:pre_read xarray",
                                         "hook:post_read",
                                         "hook:allocator",
                                         "form:named",
                                         "form:numbered",
                                         "form:compact",
                                         "value:lf",
                                         "value:cr-end",
                                         "value:comma",
                                         "value:star",
                                         "value:NULL",
                                         "value:empty",
                                         "value:blank-edge",
                                         "value:quote",
                                         "value:tab",
                                         "value:ctrl",
                                         "value:utf8",
                                         "value:invalid",
                                         "value:long-line",
                                         "value:null",
                                         "value:limit",
                                         "value:char-row-special",
                                         "value:null-storage",
                                         "value:null-with-length",
                                         "value:shared-length",
                                         "refusal:lf",
                                         "refusal:cr-end",
                                         "refusal:comma",
                                         "refusal:star",
                                         "refusal:long",
                                         "refusal:char-row-special",
                                         "table:64",
                                         "table:65",
                                         "table:256",
                                         "table:257",
                                         "table:258+",
                                         "hook:pre_write",
                                         "hook:modify-value",
                                         "hook map:into",
                                         "hook map:out of",
                                         "value:lone-surrogate",
                                         "value:hook-seed",
                                         "value:last-line",
                                         "pre-write hook into: char",
                                         "pre-write hook into: held text",
                                         "pre-write hook into: pointer text",
                                         "pre-write hook into: fixed-length text item",
                                         "pre-write hook into: char row item",
                                         "pre-write hook out of: pointer text",
                                         "pre-write hook out of: char row item",
                                         "modify-value hook into: char",
                                         "modify-value hook into: held text",
                                         "modify-value hook into: pointer text",
                                         "modify-value hook into: pointer text element",
                                         "modify-value hook into: fixed-length text item",
                                         "modify-value hook into: char row item",
                                         "modify-value hook out of: char",
                                         "modify-value hook out of: held text",
                                         "modify-value hook out of: pointer text",
                                         "modify-value hook out of: fixed-length text item",
                                         "modify-value hook out of: char row item",
                                         "whole-file:versioned",
                                         "whole-file:plain",
                                         "raw tag:0x20",
                                         "raw tag:0x22",
                                         "raw tag:0x28",
                                         "raw tag:0x2A"};
    // What the writes meet: the edits of parts read back right, a last
    // line of 92 bytes written, the sequences.
    // (The rarer edits, a length line giving a negative number and the old
    // rows, are left to the summaries: a shard of a few dozen seeds may
    // meet none.)
    static const char* const kWrites[] = {"edit:member again",   "last-line:92",
                                          "sequence:named",      "sequence:numbered",
                                          "output handle:named", "output handle:numbered"};
    std::vector<std::string> out;
    if (draws)
        for (const char* k : kDraws)
            if (!drawn.count(k))
                out.push_back(k);
    if (writes)
        for (const char* k : kWrites)
            if (!drawn.count(k))
                out.push_back(k);
    return out;
}

std::string RgTally::summary() const {
    std::ostringstream o;
    o << "round trips: " << structures << " structures (" << carried
      << " carried by the line forms), " << roundTrips << " writes, " << refusals
      << " refused as the predicate says, " << findings() << " findings\n";
    if (!groups.empty()) {
        o << "findings by member kind | form | value class (count; first seen):\n";
        for (const auto& g : groups)
            o << "  " << g.first << ": " << g.second << "; " << example.at(g.first) << "\n";
    }
    o << "coverage (class: times drawn):\n";
    for (const auto& c : drawn)
        o << "  " << c.first << ": " << c.second << "\n";
    return o.str();
}

// The dictionary with its draws counted.
RgDictPtr rgMakeDictCounted(RgDraw& draw, const RgConfig& config, RgTally& tally) {
    return rgMakeDictTallied(draw, config, &tally);
}

}  // namespace ugcround
