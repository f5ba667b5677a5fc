#pragma once
// Area ugc (fuzzing): a record for the model-file entries whose table holds
// the member kinds the test dictionaries (ugc_fixture.h) lack, with its
// builder, its release and the checks an entry makes after reading one.
// Header only: the byte layer's entry links no test support.
//
//   member        kind bits                          type
//   id            (plain)                            DD_INT
//   hooked_note   POINTER; the record's pre-read     DD_STRING
//                 hook puts a block of its own here
//   big           XARRAY                             DD_INT
//   spread        CHUNKED (step 64)                  DD_DOUBLE
//   runs_len      length of `runs`                   DD_INT
//   runs          COUNTED                            DD_DOUBLE
//                 (the three built as runs of one value, past the first
//                 room a read gives an array the part does not back)
//   first         COUNTED by n                       DD_DOUBLE
//   second        CAPPED 6, by n                     DD_SHORT
//   n             length of both, after them         DD_INT
//   cap_len       length of `capped_texts`           DD_USHORT
//   capped_texts  CAPPED 5 strings of 8              DD_STRING
//   inline_texts  INLINE_COUNTED 4 strings of 6      DD_STRING
//   inline_len    length of `inline_texts`, after it DD_UCHAR
//   wfixed        FIXED 3, POINTER wide strings      DD_WSTRING
//                 (one null)
//   mid           held structure (KxMid) whose pre-read hook puts a text
//                 and an xarray of its own in it; it holds
//     inner       a held structure (KxInner): a pointer text, an xarray
//                 and a wide pointer text
//   tail          (plain)                            DD_INT
//
// The hooks' blocks come from a manager of their own: a read replaces them
// without freeing them and frees none of them on a repeat (ugcstruct.h rules
// 2 and 4), so after each input every one must still be live.

#include "fuzz_part.h"

#include "coretools/ugcdd.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fuzzkinds {

// ===========================================================================
// The record
// ===========================================================================

struct KxInner {
    int tag;
    char* label;
    int* values;  // xarray
    wchar16* wlabel;
};

struct KxMid {
    int depth;
    KxInner inner;      // held in a held structure
    char* hooked_text;  // the hook's block, or one the read stored
    int* hooked_xar;    // xarray: likewise
    int after;
};

struct KxRecord {
    int id;
    char* hooked_note;  // the record's hook's block, or one the read stored
    int* big;           // xarray
    har spread;
    int runs_len;
    double* runs;
    double* first;  // counted by n
    short* second;  // capped 6, counted by n
    int n;
    unsigned short cap_len;
    char (*capped_texts)[8];  // capped 5
    char inline_texts[4][6];
    unsigned char inline_len;
    wchar16* wfixed[3];
    KxMid mid;
    int tail;
};

constexpr int kSecondCap = 6;
constexpr int kCappedTexts = 5;
constexpr int kInlineTexts = 4;

// ===========================================================================
// The hooks' blocks
// ===========================================================================

inline btkMemMgr* hookPool() {
    static btkMemMgr* pool = alloc_memmgr(0, -1);
    return pool;
}

// What the hooks stored (the record's release leaves these to the pool).
inline std::set<const void*>& hookStored() {
    static std::set<const void*> stored;
    return stored;
}

// Live blocks of the hooks' manager after the latest hook.
inline int& hookBlocks() {
    static int blocks = 0;
    return blocks;
}

inline int liveHookBlocks() {
    return memmgr_visit_blocks(hookPool(), [](void*, size_t, bool) {});
}

inline char* hookText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* block = static_cast<char*>(memmgr_getmem(hookPool(), n));
    std::memcpy(block, text, n);
    hookStored().insert(block);
    return block;
}

inline int* hookXar(int count, int first) {
    auto* values = static_cast<int*>(memmgr_xar_alloc(hookPool(), count, sizeof(int), 4));
    for (int i = 0; i < count; ++i)
        values[i] = first + i;
    hookStored().insert(values);
    return values;
}

inline void recordPreRead(void* object, dd_entry*, ugc_file*, int) {
    static_cast<KxRecord*>(object)->hooked_note = hookText("the record's hook");
    hookBlocks() = liveHookBlocks();
}

inline void midPreRead(void* object, dd_entry*, ugc_file*, int) {
    auto* mid = static_cast<KxMid*>(object);
    mid->hooked_text = hookText("the held structure's hook");
    mid->hooked_xar = hookXar(3, 90);
    hookBlocks() = liveHookBlocks();
}

// After an input: whether every block the hooks made is still live; then
// they are released, for the next input.
inline bool hookBlocksKept() {
    std::vector<void*> live;
    memmgr_visit_blocks(hookPool(), [&](void* block, size_t, bool) { live.push_back(block); });
    const bool kept = static_cast<int>(live.size()) == hookBlocks();
    for (void* block : live)
        rlsmem(block);
    hookStored().clear();
    hookBlocks() = 0;
    return kept;
}

// ===========================================================================
// The tables
// ===========================================================================

// One entry by named steps, so a table reads one line per member.
class KxE {
public:
    KxE(const char* name, uint32_t flags, size_t offset) {
        mE.name = name;
        mE.flags = flags;
        mE.offset = static_cast<int32_t>(offset);
    }
    KxE& dims(std::initializer_list<int> d) {
        int k = 0;
        for (int v : d)
            mE.dims[k++] = v;
        return *this;
    }
    KxE& length(const char* field) {
        mE.length_field = field;
        return *this;
    }
    KxE& sub(dd_entry* members, size_t count, size_t size) {
        mE.members = members;
        mE.member_count = static_cast<int32_t>(count);
        mE.size = static_cast<int32_t>(size);
        return *this;
    }
    KxE& preRead(dd_struct_hook_fn fn) {
        mE.pre_read = fn;
        return *this;
    }
    operator dd_entry() const { return mE; }

private:
    dd_entry mE{};
};

inline dd_entry kx_inner_members[] = {
    KxE("tag", DD_INT, offsetof(KxInner, tag)),
    KxE("label", DD_STRING | DD_POINTER, offsetof(KxInner, label)),
    KxE("values", DD_INT | DD_XARRAY, offsetof(KxInner, values)),
    KxE("wlabel", DD_WSTRING | DD_POINTER, offsetof(KxInner, wlabel)),
};

inline dd_entry kx_mid_members[] = {
    KxE("depth", DD_INT, offsetof(KxMid, depth)),
    KxE("inner", DD_STRUCT, offsetof(KxMid, inner))
        .sub(kx_inner_members, std::size(kx_inner_members), sizeof(KxInner)),
    KxE("hooked_text", DD_STRING | DD_POINTER, offsetof(KxMid, hooked_text)),
    KxE("hooked_xar", DD_INT | DD_XARRAY, offsetof(KxMid, hooked_xar)),
    KxE("after", DD_INT, offsetof(KxMid, after)),
};

#define KX_AT(member) offsetof(KxRecord, member)

inline dd_entry kx_record_members[] = {
    KxE("id", DD_INT, KX_AT(id)),
    KxE("hooked_note", DD_STRING | DD_POINTER, KX_AT(hooked_note)),
    KxE("big", DD_INT | DD_XARRAY, KX_AT(big)),
    KxE("spread", DD_DOUBLE | DD_CHUNKED, KX_AT(spread)).dims({64}),
    KxE("runs_len", DD_INT, KX_AT(runs_len)),
    KxE("runs", DD_DOUBLE | DD_COUNTED, KX_AT(runs)).length("runs_len"),
    // One length member for two arrays, after both: the writer gives it a
    // line of its own.
    KxE("first", DD_DOUBLE | DD_COUNTED, KX_AT(first)).length("n"),
    KxE("second", DD_SHORT | DD_CAPPED, KX_AT(second)).dims({kSecondCap}).length("n"),
    KxE("n", DD_INT, KX_AT(n)),
    // Fixed-length texts: the capacity, then the text's units.
    KxE("cap_len", DD_USHORT, KX_AT(cap_len)),
    KxE("capped_texts", DD_STRING | DD_CAPPED, KX_AT(capped_texts))
        .dims({kCappedTexts, 8})
        .length("cap_len"),
    KxE("inline_texts", DD_STRING | DD_INLINE_COUNTED, KX_AT(inline_texts))
        .dims({kInlineTexts, 6})
        .length("inline_len"),
    KxE("inline_len", DD_UCHAR, KX_AT(inline_len)),
    KxE("wfixed", DD_WSTRING | DD_POINTER | DD_FIXED, KX_AT(wfixed)).dims({3}),
    KxE("mid", DD_STRUCT, KX_AT(mid))
        .sub(kx_mid_members, std::size(kx_mid_members), sizeof(KxMid))
        .preRead(midPreRead),
    KxE("tail", DD_INT, KX_AT(tail)),
};

#undef KX_AT

inline dd_entry kx_record_entry =
    KxE("KxRecord", DD_STRUCT, 0)
        .sub(kx_record_members, std::size(kx_record_members), sizeof(KxRecord))
        .preRead(recordPreRead);

// ===========================================================================
// Builder, release and checks
// ===========================================================================

inline char* kxText(btkMemMgr* pool, const std::string& text) {
    auto* block = static_cast<char*>(memmgr_getmem(pool, text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

inline wchar16* kxWide(btkMemMgr* pool, const std::u16string& text) {
    auto* block = static_cast<wchar16*>(memmgr_getmem(pool, (text.size() + 1) * sizeof(wchar16)));
    std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(wchar16));
    return block;
}

// Fixed-length texts: at most units - 1 characters and the terminator.
inline void kxPut(char* to, size_t units, const std::string& text) {
    const size_t n = text.size() < units ? text.size() : units - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// The record filled from seed, every block from pool (null: the thread's).
// big, spread and runs hold runs of one value of run, run / 8 and run / 16
// elements: written as one item each ("100000*7"), they give a reader more
// elements than the part backs, so it grows them from a first room.
inline KxRecord* kxBuild(btkMemMgr* pool, int seed, int run) {
    if (!pool)
        pool = memmgr_for_current_thread();
    auto* r = static_cast<KxRecord*>(memmgr_getmem(pool, sizeof(KxRecord)));
    std::memset(r, 0, sizeof *r);
    r->id = seed;
    r->hooked_note = kxText(pool, "host note " + std::to_string(seed));
    r->big = static_cast<int*>(memmgr_xar_alloc(pool, run, sizeof(int), 4));
    for (int i = 0; i < run; ++i)
        r->big[i] = 7;
    r->spread = memmgr_har_alloc(pool, 0, sizeof(double), 64);
    har_resize(&r->spread, run / 8);
    for (int i = 0; i < run / 8; ++i)
        *static_cast<double*>(har_access(&r->spread, 0, i, 1)) = 0.5;
    r->runs_len = run / 16;
    r->runs = static_cast<double*>(memmgr_getmem(pool, sizeof(double) * (r->runs_len + 1)));
    for (int i = 0; i < r->runs_len; ++i)
        r->runs[i] = -1.25;
    r->n = 2 + seed % 4;
    r->first = static_cast<double*>(memmgr_getmem(pool, sizeof(double) * r->n));
    r->second = static_cast<short*>(memmgr_getmem(pool, sizeof(short) * kSecondCap));
    for (int i = 0; i < r->n; ++i) {
        r->first[i] = seed + i * 0.5;
        r->second[i] = static_cast<short>(-seed - i);
    }
    r->cap_len = static_cast<unsigned short>(2 + seed % 3);
    r->capped_texts = static_cast<char(*)[8]>(memmgr_getmem(pool, 8 * kCappedTexts));
    for (int i = 0; i < r->cap_len; ++i)
        kxPut(r->capped_texts[i], 8, "cap" + std::to_string(i) + " " + std::to_string(seed));
    r->capped_texts[1][0] = '\0';
    r->inline_len = static_cast<unsigned char>(1 + seed % kInlineTexts);
    for (int i = 0; i < r->inline_len; ++i)
        kxPut(r->inline_texts[i], 6, "in" + std::to_string(i) + std::to_string(seed % 10));
    r->wfixed[0] = kxWide(pool, u"\u00e9t\u00e9 " + std::u16string(1, u'a' + seed % 26));
    r->wfixed[1] = nullptr;
    r->wfixed[2] = kxWide(pool, u"\u4e2d" + std::u16string(1, u'0' + seed % 10));
    r->mid.depth = 2;
    r->mid.inner.tag = 3 * seed;
    r->mid.inner.label = kxText(pool, "inner " + std::to_string(seed));
    r->mid.inner.values = static_cast<int*>(memmgr_xar_alloc(pool, 3, sizeof(int), 4));
    for (int i = 0; i < 3; ++i)
        r->mid.inner.values[i] = seed * 10 + i;
    r->mid.inner.wlabel = kxWide(pool, u"\u00fcber");
    r->mid.hooked_text = kxText(pool, "host text");
    r->mid.hooked_xar = static_cast<int*>(memmgr_xar_alloc(pool, 2, sizeof(int), 4));
    r->mid.hooked_xar[0] = 1;
    r->mid.hooked_xar[1] = 2;
    r->mid.after = -seed;
    r->tail = 1000 + seed;
    return r;
}

// Frees what the record holds, leaving the hooks' blocks to their manager;
// the members are left null.
inline void kxFreeMembers(KxRecord* r) {
    auto block = [](void* p) {
        if (!hookStored().count(p))
            rlsmem(p);
    };
    auto values = [](int** p) {
        if (!hookStored().count(*p))
            xar_free(p);
    };
    block(r->hooked_note);
    xar_free(&r->big);
    har_free(&r->spread);
    rlsmem(r->runs);
    rlsmem(r->first);
    rlsmem(r->second);
    rlsmem(r->capped_texts);
    for (wchar16* w : r->wfixed)
        rlsmem(w);
    rlsmem(r->mid.inner.label);
    xar_free(&r->mid.inner.values);
    rlsmem(r->mid.inner.wlabel);
    block(r->mid.hooked_text);
    values(&r->mid.hooked_xar);
    std::memset(r, 0, sizeof *r);
}

inline void kxFree(KxRecord* r) {
    if (!r)
        return;
    kxFreeMembers(r);
    rlsmem(r);
}

// No length member claims more than its arrays hold (ugcstruct.h rule 9).
// n is shared by first and second: a null one of them bounds nothing (the
// read did not give it), each other holds n, and n claims nothing when
// both are null.
inline bool kxLengthsHeld(const KxRecord& r) {
    const bool shared =
        r.first || r.second
            ? (!r.first || fuzzHolds(r.first, r.n, sizeof(double))) &&
                  (!r.second || (r.n <= kSecondCap && fuzzHolds(r.second, r.n, sizeof(short))))
            : r.n <= 0;
    return fuzzHolds(r.runs, r.runs_len, sizeof(double)) && shared && r.cap_len <= kCappedTexts &&
           fuzzHolds(r.capped_texts, r.cap_len, 8) && r.inline_len <= kInlineTexts;
}

}  // namespace fuzzkinds
