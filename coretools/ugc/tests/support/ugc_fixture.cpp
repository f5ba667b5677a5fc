// The container's test dictionaries, the sample builder and the deep
// comparison (see ugc_fixture.h for the member map).
//
// Divisions, in order:
//   1. The test dictionaries
//   2. Builder
//   3. Comparison

#include "ugc_fixture.h"

#include "btk/mem.h"
#include "coretools/ugctag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

// ===========================================================================
// 1. The test dictionaries
// ===========================================================================

namespace ugctest {

namespace {

// One entry built by named steps, so a table reads one line per member.
class E {
public:
    // The offset comes from offsetof as a size_t and is narrowed to the entry's 32-bit field.
    // Entries that stand for a whole structure, an alias or a global pass 0.
    E(const char* name, uint32_t flags, size_t offset) {
        mE.name = name;
        mE.flags = flags;
        mE.offset = static_cast<int32_t>(offset);
    }
    // Dimensions left out are stored as 0. The numbers have to agree with the member they
    // describe: grid is walked as 2 rows of 3 and so has dims(2, 3), while capped gets dims(10)
    // and a block of 10 ints from the builder.
    E& dims(int a, int b = 0, int c = 0, int d = 0) {
        mE.dims[0] = a;
        mE.dims[1] = b;
        mE.dims[2] = c;
        mE.dims[3] = d;
        return *this;
    }
    // The length member is given by its name, not by an offset, so renaming an entry such as
    // "late_len" means changing the text passed here too.
    E& length(const char* field) {
        mE.length_field = field;
        return *this;
    }
    E& def(const char* text) {
        mE.default_text = text;
        return *this;
    }
    // Members can be named in two ways. A structure entry, or a member given its table directly,
    // passes the table and its length; a member that goes through a structure entry passes that
    // entry's address with a count of 1, as "target" does with fx_point_entry.
    E& sub(dd_entry* members, int count, size_t size) {
        mE.members = members;
        mE.member_count = count;
        mE.size = static_cast<int32_t>(size);
        return *this;
    }
    E& size(size_t bytes) {
        mE.size = static_cast<int32_t>(bytes);
        return *this;
    }
    E& global(void* address) {
        mE.global_address = address;
        return *this;
    }
    E& memberHook(dd_member_hook_fn fn) {
        mE.post_read.member = fn;
        return *this;
    }
    E& concrete(dd_poly_resolve_fn fn) {
        mE.resolve.concrete = fn;
        return *this;
    }
    E& present(dd_present_fn fn) {
        mE.resolve.present = fn;
        return *this;
    }
    E& prepare(dd_prepare_fn fn) {
        mE.prepare = fn;
        return *this;
    }
    // The tables are arrays of dd_entry, so each chain of steps ends in this conversion. It copies
    // the finished entry out before the temporary E goes away at the end of the initializer.
    operator dd_entry() const { return mE; }

private:
    // Value-initialized, so an entry carries no leftover memory in the fields its steps don't set.
    dd_entry mE{};
};

// Only counts. Nothing in here sets the counter back, so a test that checks the number of calls
// has to start from a value it knows; the same goes for countPrepare.
void countMemberHook(void*, void*, dd_entry*, dd_entry*, ugc_file*, int) { ++fx_member_hook_calls; }

void countPrepare(dd_entry*, ugc_file*) { ++fx_prepare_calls; }

// Reads kind through the FxShape view of the object, so FxCircle and FxBox must both keep kind
// where FxShape has it. Kind 1 picks element 0 (circle) and kind 2 element 1 (box); a null object
// or another kind gives null.
dd_entry* resolveShape(void* object, void*) {
    const auto* shape = static_cast<const FxShape*>(object);
    if (!shape)
        return nullptr;
    return shape->kind == 1   ? &fx_shape_concrete[0]
           : shape->kind == 2 ? &fx_shape_concrete[1]
                              : nullptr;
}

// The member is there for even ids: id 4 gives 1, id 7 gives 0. fx_build_sample sets optional by
// the same rule and fx_compare checks it by the same rule, so the three must change together.
int optionalPresent(void* object) { return static_cast<const FxSample*>(object)->id % 2 == 0; }

dd_entry point_members[] = {
    E("x", DD_DOUBLE, offsetof(FxPoint, x)).def("0"),
    E("y", DD_DOUBLE, offsetof(FxPoint, y)).def("0"),
    E("z", DD_DOUBLE, offsetof(FxPoint, z)).def("0"),
};

dd_entry circle_members[] = {
    E("kind", DD_INT, offsetof(FxCircle, kind)),
    E("radius", DD_DOUBLE, offsetof(FxCircle, radius)),
};

dd_entry box_members[] = {
    E("kind", DD_INT, offsetof(FxBox, kind)),
    E("width", DD_DOUBLE, offsetof(FxBox, width)),
    E("height", DD_DOUBLE, offsetof(FxBox, height)),
};

}  // namespace

// Target of the "global" entry, which has an address in place of an offset. All samples share this
// one value; fx_build_sample doesn't set it and fx_compare doesn't look at it.
int fx_global_value = 0;
int fx_member_hook_calls = 0;
int fx_prepare_calls = 0;

// Other tables take this entry's address to describe their points, so a change to point_members
// reaches origin, target, holder.at and wide.late_point at once.
dd_entry fx_point_entry = E("FxPoint", DD_STRUCT, 0).sub(point_members, 3, sizeof(FxPoint));
dd_entry fx_circle_entry = E("FxCircle", DD_STRUCT, 0).sub(circle_members, 2, sizeof(FxCircle));
dd_entry fx_box_entry = E("FxBox", DD_STRUCT, 0).sub(box_members, 3, sizeof(FxBox));

// The table and fx_node_entry refer to each other: next is described by the entry whose members
// are listed here. That works although the entry is defined further down, because only its address
// is taken.
dd_entry fx_node_members[] = {
    E("value", DD_INT, offsetof(FxNode, value)),
    E("next", DD_STRUCT | DD_POINTER | DD_LINKED, offsetof(FxNode, next))
        .sub(&fx_node_entry, 1, sizeof(FxNode)),
};
dd_entry fx_node_entry =
    E("FxNode", DD_STRUCT | DD_SAME_LEVEL_NEXT, 0).sub(fx_node_members, 2, sizeof(FxNode));

// The order is fixed by resolveShape, which returns element 0 for kind 1 and element 1 for kind 2.
// The member tables are the same ones fx_circle_entry and fx_box_entry use.
dd_entry fx_shape_concrete[2] = {
    E("(FxCircle)", DD_STRUCT, 0).sub(circle_members, 2, sizeof(FxCircle)),
    E("(FxBox)", DD_STRUCT, 0).sub(box_members, 3, sizeof(FxBox)),
};

namespace {

// Used twice, through fx_holder_entry and directly by the "holder" member of the sample, so a new
// member here shows up in both.
dd_entry holder_members[] = {
    E("tag", DD_INT, offsetof(FxHolder, tag)),
    E("label", DD_STRING | DD_POINTER, offsetof(FxHolder, label)),
    E("at", DD_STRUCT | DD_POINTER, offsetof(FxHolder, at))
        .sub(&fx_point_entry, 1, sizeof(FxPoint)),
    E("values", DD_INT | DD_XARRAY, offsetof(FxHolder, values)),
    // The length member after its array: the writer puts it after the values.
    E("late", DD_DOUBLE | DD_COUNTED, offsetof(FxHolder, late)).length("late_count"),
    E("late_count", DD_INT, offsetof(FxHolder, late_count)),
};

// Names of the wide table's plain members, made with the table.
char wide_names[kFxWidePlain][8];
// Empty until fillWideMembers runs during static initialization. Its size has to be kFxWidePlain
// plus the 10 entries added after the plain ones: six late members and four tails.
dd_entry wide_members[kFxWideMembers];

// The members past the plain ones hold blocks, so a read tracks them past
// the 256 members it keeps on the stack.
bool fillWideMembers() {
    // Each name is 'w' and three digits, so i = 42 gives "w042". With the terminator that takes 5
    // of the 8 bytes. Three digits are enough up to i = 999; past that the first one would no
    // longer be a digit.
    for (int i = 0; i < kFxWidePlain; ++i) {
        const char name[] = {'w', static_cast<char>('0' + i / 100),
                             static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10),
                             '\0'};
        std::memcpy(wide_names[i], name, sizeof name);
        // All plain members lie in one int array, so the offset is that of the array plus i ints.
        wide_members[i] = E(wide_names[i], DD_INT,
                            offsetof(FxWide, plain) + sizeof(int) * static_cast<size_t>(i));
    }
    static const char* const tails[4] = {"tail0", "tail1", "tail2", "tail3"};
    // From here the table is filled through a moving pointer, so entries can be added or reordered
    // without renumbering; only kFxWideMembers has to follow.
    dd_entry* m = wide_members + kFxWidePlain;
    *m++ = E("late_text", DD_STRING | DD_POINTER, offsetof(FxWide, late_text));
    *m++ = E("late_wide", DD_WSTRING | DD_POINTER, offsetof(FxWide, late_wide));
    *m++ = E("late_xar", DD_INT | DD_XARRAY, offsetof(FxWide, late_xar));
    *m++ = E("late_len", DD_INT, offsetof(FxWide, late_len));
    *m++ = E("late_vals", DD_DOUBLE | DD_COUNTED, offsetof(FxWide, late_vals)).length("late_len");
    *m++ = E("late_point", DD_STRUCT | DD_POINTER, offsetof(FxWide, late_point))
               .sub(&fx_point_entry, 1, sizeof(FxPoint));
    for (int i = 0; i < 4; ++i)
        *m++ = E(tails[i], DD_INT, offsetof(FxWide, tail) + sizeof(int) * static_cast<size_t>(i));
    // True only when the last entry written is also the last one in the table. With a larger
    // kFxWideMembers the pointer stops short, the result is false, and the entries using the table
    // get a member count of 0.
    return m == wide_members + kFxWideMembers;
}

// Has to stay above fx_wide_entry and fx_sample_members. Objects in one source file are
// initialized in the order they are defined, so the table is filled and this flag set before
// either of them reads it. Defined later, it would still be false there and the wide table would
// count no members.
const bool wide_members_filled = fillWideMembers();

}  // namespace

// The count comes from the table itself, so adding a holder member needs no change here.
dd_entry fx_holder_entry =
    E("FxHolder", DD_STRUCT, 0)
        .sub(holder_members, static_cast<int>(std::size(holder_members)), sizeof(FxHolder));
dd_entry fx_wide_entry =
    E("FxWide", DD_STRUCT, 0)
        .sub(wide_members, wide_members_filled ? kFxWideMembers : 0, sizeof(FxWide));

#define FX_AT(member) offsetof(FxSample, member)

// id has to stay first, since id_alias points at element 0 and would otherwise name another
// member. The dims and length names are matched by hand in fx_build_sample, fx_free_members and
// fx_compare, for example the 3 of "pointers" and the 8 of "chunked", so a change to a size here
// has to be made there as well.
dd_entry fx_sample_members[] = {
    E("id", DD_INT, FX_AT(id)).def("7"),
    E("scale", DD_DOUBLE, FX_AT(scale)).def("1.5"),
    E("title", DD_STRING, FX_AT(title)).dims(32).def("untitled"),
    E("wtitle", DD_WSTRING | DD_FIT_WSTRING, FX_AT(wtitle)).dims(16).def("w"),
    E("note", DD_STRING | DD_POINTER, FX_AT(note)).def("NULL"),
    E("wnote", DD_WSTRING | DD_POINTER, FX_AT(wnote)),
    E("grid", DD_SHORT | DD_FIXED, FX_AT(grid)).dims(2, 3),
    E("bounded", DD_FLOAT | DD_BOUNDED, FX_AT(bounded)).dims(4),
    E("xar", DD_INT | DD_XARRAY, FX_AT(xar)),
    E("chunked", DD_DOUBLE | DD_CHUNKED, FX_AT(chunked)).dims(8),
    E("count", DD_INT, FX_AT(count)),
    E("counted", DD_DOUBLE | DD_COUNTED, FX_AT(counted)).length("count"),
    E("capped_len", DD_USHORT, FX_AT(capped_len)),
    E("capped", DD_INT | DD_CAPPED, FX_AT(capped)).dims(10).length("capped_len"),
    E("inline_len", DD_UCHAR, FX_AT(inline_len)),
    E("inline_vals", DD_INT | DD_INLINE_COUNTED, FX_AT(inline_vals)).dims(6).length("inline_len"),
    E("origin", DD_STRUCT, FX_AT(origin)).sub(&fx_point_entry, 1, sizeof(FxPoint)),
    E("target", DD_STRUCT | DD_POINTER, FX_AT(target)).sub(&fx_point_entry, 1, sizeof(FxPoint)),
    E("shape", DD_STRUCT | DD_POINTER | DD_POLYMORPHIC, FX_AT(shape))
        .sub(fx_shape_concrete, 2, sizeof(FxShape))
        .concrete(resolveShape),
    E("list", DD_STRUCT | DD_POINTER, FX_AT(list)).sub(&fx_node_entry, 1, sizeof(FxNode)),
    // Added for the fuzz entries, ahead of the members the unit tests cut
    // from a tag's end. Fixed-length texts of 8 in allocated arrays: dims
    // are the step, then the string length.
    E("text_count", DD_INT, FX_AT(text_count)),
    E("ctexts", DD_STRING | DD_COUNTED, FX_AT(ctexts)).dims(4, 8).length("text_count"),
    E("xtexts", DD_STRING | DD_XARRAY, FX_AT(xtexts)).dims(4, 8),
    E("htexts", DD_STRING | DD_CHUNKED, FX_AT(htexts)).dims(4, 8),
    E("wtexts", DD_WSTRING | DD_POINTER | DD_XARRAY, FX_AT(wtexts)),
    // Their tables given directly: a length member is looked up in the
    // table the member entry names, not through a structure entry.
    E("holder", DD_STRUCT, FX_AT(holder))
        .sub(holder_members, static_cast<int>(std::size(holder_members)), sizeof(FxHolder)),
    E("wide", DD_STRUCT | DD_POINTER, FX_AT(wide))
        .sub(wide_members, wide_members_filled ? kFxWideMembers : 0, sizeof(FxWide)),
    E("hooked", DD_INT | DD_MEMBER_HOOK, FX_AT(hooked)).memberHook(countMemberHook),
    E("optional", DD_INT | DD_CONDITIONAL, FX_AT(optional)).present(optionalPresent),
    E("secret", DD_INT | DD_HIDDEN, FX_AT(secret)),
    E("marker", DD_INT | DD_NO_DATA, FX_AT(marker)),
    E("global", DD_INT | DD_GLOBAL, 0).global(&fx_global_value),
    E("id_alias", DD_ALIAS, 0).sub(&fx_sample_members[0], 1, 1),
    E("small", DD_CHAR, FX_AT(small)),
    E("tiny", DD_UCHAR, FX_AT(tiny)),
    E("word", DD_SHORT, FX_AT(word)),
    E("uword", DD_USHORT, FX_AT(uword)),
    E("uvalue", DD_UINT, FX_AT(uvalue)),
    E("longv", DD_LONG, FX_AT(longv)),
    E("ratio", DD_FLOAT, FX_AT(ratio)),
    E("names", DD_STRING | DD_FIXED, FX_AT(names)).dims(3, 8),
    E("pointers", DD_STRING | DD_POINTER | DD_BOUNDED, FX_AT(pointers)).dims(3),
};

#undef FX_AT

// Taken from the array, so it must follow the table's definition, where the number of elements is
// known.
const int fx_sample_member_count =
    static_cast<int>(sizeof(fx_sample_members) / sizeof(fx_sample_members[0]));

// countPrepare is attached to the whole structure, not to a member, and fx_prepare_calls shows how
// often it ran.
dd_entry fx_sample_entry = E("FxSample", DD_STRUCT | DD_PREPARE_ONCE, 0)
                               .sub(fx_sample_members, fx_sample_member_count, sizeof(FxSample))
                               .prepare(countPrepare);

dd_entry fx_wide_names_members[] = {
    E("wnames", DD_WSTRING | DD_FIXED, offsetof(FxWideNames, wnames)).dims(4, 6),
    E("tag", DD_INT, offsetof(FxWideNames, tag)),
};

dd_entry fx_wide_names_entry =
    E("FxWideNames", DD_STRUCT, 0).sub(fx_wide_names_members, 2, sizeof(FxWideNames));

// A name that isn't found marks the running test as failed but doesn't stop it, because EXPECT_NE
// carries on. The caller then gets null.
dd_entry* fx_member(const char* name) {
    dd_entry* entry = ugc_find_dd_entry(&fx_sample_entry, name, nullptr);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
}

// ===========================================================================
// 2. Builder
// ===========================================================================

namespace {

// A count of 0 still asks for one element, so a request is never for zero bytes. No constructor
// runs, so this is meant for plain structures and values whose fields the caller fills in.
template <typename T>
T* poolBlock(btkMemMgr* pool, size_t count) {
    return static_cast<T*>(memmgr_getmem(pool, sizeof(T) * (count ? count : 1)));
}

char* poolText(btkMemMgr* pool, const std::string& text) {
    char* block = poolBlock<char>(pool, text.size() + 1);
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

// The size is counted in UTF-16 units and turned into bytes for the copy; the extra unit is the
// terminator.
wchar16* poolWide(btkMemMgr* pool, const std::u16string& text) {
    wchar16* block = poolBlock<wchar16>(pool, text.size() + 1);
    std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(wchar16));
    return block;
}

using Text8 = char[8];

// Element i of a chunked array of fixed-length texts.
char* chunkText(const har* chunks, int i) {
    return static_cast<char*>(har_access(const_cast<har*>(chunks), 0, i, 1));
}

// At most 7 characters and the terminator.
void putText8(char* to, const std::string& text) {
    // Longer text is cut: "c0_10005" has 8 characters and is stored as "c0_1000". Bytes behind the
    // terminator keep whatever they held, which doesn't matter to the comparison because text8
    // stops at the terminator.
    const size_t n = std::min<size_t>(text.size(), 7);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// The fixed-length texts: ones of all 7 characters, empty ones (written as
// "NULL", read back empty) and ones with a blank inside.
void buildTexts(btkMemMgr* pool, FxSample* s, int seed) {
    // Gives 1 to 4 texts. Seeds divisible by 4 give a single one, and then the empty text at index
    // 1 is left out.
    s->text_count = 1 + seed % 4;
    s->ctexts = poolBlock<Text8>(pool, s->text_count);
    for (int i = 0; i < s->text_count; ++i)
        putText8(s->ctexts[i],
                 "c" + std::to_string(i) + "_" + std::to_string(10000 + seed % 90000));
    if (s->text_count > 1)
        s->ctexts[1][0] = '\0';
    // Gives 2 to 5 texts, so emptying the last one always leaves at least one with content. The
    // step of 4 is the first of the entry's dims.
    const int xtextCount = 2 + seed % 4;
    s->xtexts = static_cast<Text8*>(memmgr_xar_alloc(pool, xtextCount, sizeof(Text8), 4));
    for (int i = 0; i < xtextCount; ++i)
        putText8(s->xtexts[i], "x" + std::to_string(i) + " " + std::to_string(seed % 1000));
    std::strcpy(s->xtexts[xtextCount - 1], "");
    const int htextCount = 5 + seed % 6;  // over two chunks of 4 at least
    s->htexts = memmgr_har_alloc(pool, 0, sizeof(Text8), 4);
    har_resize(&s->htexts, htextCount);
    for (int i = 0; i < htextCount; ++i)
        putText8(chunkText(&s->htexts, i),
                 "h" + std::to_string(i) + "-" + std::to_string(seed % 100));
    // Gives 4 to 6 texts. The first three are fixed cases: accented letters with a blank, an empty
    // text and a null pointer. At least one more always comes from the loop; seed 5 gives 6 texts,
    // the last three ending in 8, 9 and 0.
    const int wtextCount = 4 + seed % 3;
    s->wtexts = static_cast<wchar16**>(memmgr_xar_alloc(pool, wtextCount, sizeof(wchar16*), 4));
    s->wtexts[0] = poolWide(pool, u"\u00e9t\u00e9 " + std::u16string(1, u'a' + seed % 26));
    s->wtexts[1] = poolWide(pool, u"");
    s->wtexts[2] = nullptr;
    for (int i = 3; i < wtextCount; ++i)
        s->wtexts[i] = poolWide(pool, u"\u4e2d" + std::u16string(1, u'0' + (seed + i) % 10));
}

void buildHolder(btkMemMgr* pool, FxHolder* h, int seed) {
    h->tag = seed * 3 + 1;
    h->label = poolText(pool, "label " + std::to_string(seed));
    h->at = poolBlock<FxPoint>(pool, 1);
    *h->at = {seed * 0.5, -2.0, 8.0};
    const int valueCount = 2 + seed % 3;
    h->values = static_cast<int*>(memmgr_xar_alloc(pool, valueCount, sizeof(int), 4));
    for (int i = 0; i < valueCount; ++i)
        h->values[i] = seed * 10 + i;
    // Between 1 and 3 values in quarter steps, which a double holds exactly: seed 5 gives 5, 5.25
    // and 5.5.
    h->late_count = 1 + seed % 3;
    h->late = poolBlock<double>(pool, h->late_count);
    for (int i = 0; i < h->late_count; ++i)
        h->late[i] = seed + i * 0.25;
}

FxWide* buildWide(btkMemMgr* pool, int seed) {
    auto* w = poolBlock<FxWide>(pool, 1);
    // Clears the block first, so no field or padding byte of this large structure depends on what
    // the memory held before.
    std::memset(w, 0, sizeof *w);
    // Keeps the values between -40 and 56 for seeds from 0 up, so both signs occur: seed 10 and i
    // = 90 give 100 % 97 - 40 = -37.
    for (int i = 0; i < kFxWidePlain; ++i)
        w->plain[i] = (seed + i) % 97 - 40;
    w->late_text = poolText(pool, "late " + std::to_string(seed));
    w->late_wide = poolWide(pool, u"sp\u00e4t " + std::u16string(1, u'0' + seed % 10));
    const int xarCount = 1 + seed % 4;
    w->late_xar = static_cast<int*>(memmgr_xar_alloc(pool, xarCount, sizeof(int), 4));
    for (int i = 0; i < xarCount; ++i)
        w->late_xar[i] = seed - i;
    // Two or three values; seed 3 gives three: -3, -2.5 and -2.
    w->late_len = 2 + seed % 2;
    w->late_vals = poolBlock<double>(pool, w->late_len);
    for (int i = 0; i < w->late_len; ++i)
        w->late_vals[i] = 0.5 * i - seed;
    w->late_point = poolBlock<FxPoint>(pool, 1);
    *w->late_point = {1.0, 2.0 * seed, 3.0};
    for (int i = 0; i < 4; ++i)
        w->tail[i] = seed * 4 + i;
    return w;
}

}  // namespace

// The same seed gives the same contents, so a test can build a sample again to compare against.
// Seeds should be 0 or more: the counts are remainders plus a constant, and -3 would turn 1 + seed
// % 4 into -2. The caller owns the result and gives it back with fx_free_sample.
FxSample* fx_build_sample(ugc_file* handle, int seed, FxFill fill) {
    // Blocks come from the handle's own pool when it has one, otherwise from the current thread's
    // memory manager.
    btkMemMgr* pool = ugc_get_pool(handle) ? ugc_get_pool(handle) : memmgr_for_current_thread();
    auto* s = poolBlock<FxSample>(pool, 1);
    s->id = seed;
    // 0.1 has no exact binary form and fx_compare tests with ==, so the value comes back equal
    // only if a text form carries enough digits.
    s->scale = seed * 0.25 + 0.1;
    std::snprintf(s->title, sizeof s->title, "sample %d", seed);
    // One ASCII letter, one accented letter and one character outside Latin-1, then a digit. Each
    // is a single UTF-16 unit, so with the terminator the text takes 5 of the 16 places.
    const std::u16string wtitle = u"w\u00e9\u4e2d" + std::u16string(1, u'0' + seed % 10);
    std::memcpy(s->wtitle, wtitle.c_str(), (wtitle.size() + 1) * sizeof(wchar16));
    s->note = poolText(pool, "note " + std::to_string(seed));
    const std::u16string wnote = u"\u00fcber " + std::u16string(1, u'a' + seed % 26);
    s->wnote = poolBlock<wchar16>(pool, wnote.size() + 1);
    std::memcpy(s->wnote, wnote.c_str(), (wnote.size() + 1) * sizeof(wchar16));
    // Small seeds give both signs: seed 0 runs from -5 to 0, and seed 1 ends with 10 + 3 + 2 - 5 =
    // 10.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            s->grid[r][c] = static_cast<short>(seed * 10 + r * 3 + c - 5);
    s->bounded = poolBlock<float>(pool, 4);
    for (int i = 0; i < 4; ++i)
        s->bounded[i] = 0.5f * (seed + i);
    const int xarCount = 3 + seed % 5;
    s->xar = static_cast<int*>(memmgr_xar_alloc(pool, xarCount, sizeof(int), 4));
    for (int i = 0; i < xarCount; ++i)
        s->xar[i] = seed * 100 + i;
    // Between 5 and 17 values in chunks of 8, so the seed decides whether one, two or three chunks
    // are used: seed 0 gives 5 values in one chunk, seed 12 gives 17 in three.
    const int chunkedCount = 5 + seed % 13;
    s->chunked = memmgr_har_alloc(pool, 0, sizeof(double), 8);
    har_resize(&s->chunked, chunkedCount);
    for (int i = 0; i < chunkedCount; ++i)
        *static_cast<double*>(har_access(&s->chunked, 0, i, 1)) = seed + i / 8.0;
    s->count = 1 + seed % 4;
    s->counted = poolBlock<double>(pool, s->count);
    for (int i = 0; i < s->count; ++i)
        s->counted[i] = -seed - i * 0.5;
    // Between 2 and 9 of the 10 places are used. The block always has the full 10 that the entry's
    // dims state, and the places past capped_len are neither set here nor compared.
    s->capped_len = static_cast<unsigned short>(2 + seed % 8);
    s->capped = poolBlock<int>(pool, 10);
    for (int i = 0; i < s->capped_len; ++i)
        s->capped[i] = seed ^ (i * 7);
    // Runs from 0 to 6, the limit in the entry's dims. Seeds divisible by 7 give an empty array,
    // and seed 6 a full one.
    s->inline_len = static_cast<unsigned char>(seed % 7);
    for (int i = 0; i < s->inline_len; ++i)
        s->inline_vals[i] = i * i + seed;
    s->origin = {1.0 * seed, 2.0, -3.5};
    s->target = poolBlock<FxPoint>(pool, 1);
    *s->target = {0.125, -seed * 1.0, 1e10};
    // The kind written here must agree with resolveShape: 1 for a circle, 2 for a box. Odd seeds
    // make circles and even ones boxes, so tests need one of each to cover both types.
    if (seed % 2) {
        auto* circle = poolBlock<FxCircle>(pool, 1);
        *circle = {1, 2.5 + seed};
        s->shape = reinterpret_cast<FxShape*>(circle);
    } else {
        auto* box = poolBlock<FxBox>(pool, 1);
        *box = {2, 3.0, 4.0 + seed};
        s->shape = reinterpret_cast<FxShape*>(box);
    }
    FxNode** tail = &s->list;
    for (int i = 0; i < 1 + seed % 4; ++i) {
        *tail = poolBlock<FxNode>(pool, 1);
        (*tail)->value = seed * 1000 + i;
        tail = &(*tail)->next;
    }
    s->hooked = seed + 11;
    s->optional = seed % 2 == 0 ? seed + 2 : 0;
    // secret and marker have fixed values and are left out of fx_compare, so a sample that comes
    // back without them still counts as equal.
    s->secret = 4242;
    s->marker = 99;
    s->small = static_cast<signed char>(-seed);
    // Runs from 200 to 249, above what a signed char can hold. uword and uvalue likewise start
    // above the largest signed value of their size, so treating them as signed would change them.
    s->tiny = static_cast<unsigned char>(200 + seed % 50);
    s->word = static_cast<short>(-1000 - seed);
    s->uword = static_cast<unsigned short>(60000 + seed);
    s->uvalue = 4000000000u + seed;
    s->longv = -123456 - seed;
    s->ratio = 0.75f * seed;
    for (int i = 0; i < 3; ++i)
        std::snprintf(s->names[i], sizeof s->names[i], "n%d_%d", i, seed % 100);
    // The null in the middle makes a reader keep the gap: if it were dropped, "third" would move
    // to index 1 and the comparison would show it.
    s->pointers = poolBlock<char*>(pool, 3);
    s->pointers[0] = poolText(pool, "first");
    s->pointers[1] = nullptr;
    s->pointers[2] = poolText(pool, "third " + std::to_string(seed));
    // A Base sample leaves out the members added for the fuzz entries. They are cleared by hand
    // because nothing above has set them, and fx_free_members and fx_compare look at them for both
    // kinds of sample.
    if (fill == FxFill::Base) {
        s->text_count = 0;
        s->ctexts = nullptr;
        s->xtexts = nullptr;
        s->htexts = nullptr;
        s->wtexts = nullptr;
        s->holder = {};
        s->wide = nullptr;
        return s;
    }
    buildTexts(pool, s, seed);
    buildHolder(pool, &s->holder, seed);
    s->wide = buildWide(pool, seed);
    return s;
}

// For samples that are a block of their own, as fx_build_sample returns them. A sample on the
// stack or inside another object needs fx_free_members instead, which leaves the structure itself
// alone.
void fx_free_sample(FxSample* s) {
    if (!s)
        return;
    fx_free_members(s);
    rlsmem(s);
}

// Works on built samples and on ones filled by a read, and relies on each pointer being null or a
// block of its own from the memory manager. A new member that holds memory has to be added here
// too.
void fx_free_members(FxSample* s) {
    if (!s)
        return;
    rlsmem(s->note);
    rlsmem(s->wnote);
    rlsmem(s->bounded);
    xar_free(&s->xar);
    har_free(&s->chunked);
    rlsmem(s->counted);
    rlsmem(s->capped);
    rlsmem(s->target);
    rlsmem(s->shape);
    // The next pointer is taken before the node is released, since it lies inside the node.
    for (FxNode* node = s->list; node;) {
        FxNode* next = node->next;
        rlsmem(node);
        node = next;
    }
    // The texts go before the array that holds their addresses. The 3 is the bound in the entry's
    // dims.
    if (s->pointers)
        for (int i = 0; i < 3; ++i)
            rlsmem(s->pointers[i]);
    rlsmem(s->pointers);
    rlsmem(s->ctexts);
    xar_free(&s->xtexts);
    har_free(&s->htexts);
    // The array's count is needed to reach its texts, so they are released before xar_free.
    for (int i = 0; i < xar_count(s->wtexts); ++i)
        rlsmem(s->wtexts[i]);
    xar_free(&s->wtexts);
    rlsmem(s->holder.label);
    rlsmem(s->holder.at);
    xar_free(&s->holder.values);
    rlsmem(s->holder.late);
    if (FxWide* w = s->wide) {
        rlsmem(w->late_text);
        rlsmem(w->late_wide);
        xar_free(&w->late_xar);
        rlsmem(w->late_vals);
        rlsmem(w->late_point);
        rlsmem(w);
    }
    // Leaves no old pointers or counts behind, so the structure can be filled again. Plain values
    // such as id are cleared as well.
    std::memset(s, 0, sizeof *s);
}

// ===========================================================================
// 3. Comparison
// ===========================================================================

namespace {

// Keeps the first difference it is given and ignores later ones; an empty result means all were
// equal. It doesn't stop the caller, so the comparing code still has to guard its own null
// pointers and lengths after a mismatch.
class Diff {
public:
    template <typename T>
    void eq(const char* what, const T& a, const T& b) {
        // Written as !(a == b), so a NaN counts as different even from another NaN. A difference
        // reads like "count: 2 != 3".
        if (mText.empty() && !(a == b)) {
            std::ostringstream out;
            out << what << ": " << a << " != " << b;
            mText = out.str();
        }
    }
    // Null and empty text are different here. When just one side is null, the message shows the
    // two null tests, as in "note: 1 != 0", and not the text.
    void text(const char* what, const char* a, const char* b) {
        if (!a || !b)
            eq(what, a == nullptr, b == nullptr);
        else
            eq(what, std::string(a), std::string(b));
    }
    // A stream of char can't print a u16string, so only the outcome of the comparison is handed
    // on. Differing texts read "wnote: 0 != 1", without their contents.
    void wide(const char* what, const wchar16* a, const wchar16* b) {
        if (!a || !b)
            eq(what, a == nullptr, b == nullptr);
        else
            eq(what, std::u16string(a) == std::u16string(b), true);
    }
    // A pointed point: whether each has one ("what"), then its coordinates
    // ("what.x" ...).
    void point(const std::string& what, const FxPoint* a, const FxPoint* b) {
        eq(what.c_str(), a == nullptr, b == nullptr);
        if (a && b) {
            eq((what + ".x").c_str(), a->x, b->x);
            eq((what + ".y").c_str(), a->y, b->y);
            eq((what + ".z").c_str(), a->z, b->z);
        }
    }
    // An xarray of values: its count ("what count"), then the elements both
    // hold ("what[]").
    template <typename T>
    void xar(const std::string& what, const T* a, const T* b) {
        eq((what + " count").c_str(), xar_count(a), xar_count(b));
        for (int i = 0; i < xar_count(a) && i < xar_count(b); ++i)
            eq((what + "[]").c_str(), a[i], b[i]);
    }
    // An array counted by a length member: the lengths (named `length`),
    // then, when both give the same, whether each has storage ("what") and
    // the elements ("what[]").
    template <typename T>
    void counted(const char* length, int na, int nb, const std::string& what, const T* a,
                 const T* b) {
        eq(length, na, nb);
        // With a length of 0 the storage isn't looked at, so a null pointer on one side and an
        // unused block on the other are equal.
        if (na > 0 && na == nb) {
            eq(what.c_str(), a == nullptr, b == nullptr);
            for (int i = 0; i < na && a && b; ++i)
                eq((what + "[]").c_str(), a[i], b[i]);
        }
    }
    std::string result() const { return mText; }

private:
    std::string mText;
};

// Fixed-length texts compare up to their 8 characters: a full one has no
// terminator.
std::string text8(const char* t) { return std::string(t, strnlen(t, 8)); }

// Handles the fixed-length texts itself instead of using Diff::xar and Diff::counted: their
// elements are char arrays, and == on those would compare addresses, not characters. text8 turns
// each into a string first.
void compareTexts(Diff& d, const FxSample& a, const FxSample& b) {
    d.eq("text_count", a.text_count, b.text_count);
    if (a.text_count > 0 && a.text_count == b.text_count) {
        d.eq("ctexts", a.ctexts == nullptr, b.ctexts == nullptr);
        for (int i = 0; i < a.text_count && a.ctexts && b.ctexts; ++i)
            d.eq("ctexts[]", text8(a.ctexts[i]), text8(b.ctexts[i]));
    }
    d.eq("xtexts count", xar_count(a.xtexts), xar_count(b.xtexts));
    for (int i = 0; i < xar_count(a.xtexts) && i < xar_count(b.xtexts); ++i)
        d.eq("xtexts[]", text8(a.xtexts[i]), text8(b.xtexts[i]));
    d.eq("htexts total", har_total(a.htexts), har_total(b.htexts));
    for (int i = 0; i < har_total(a.htexts) && i < har_total(b.htexts); ++i)
        d.eq("htexts[]", text8(chunkText(&a.htexts, i)), text8(chunkText(&b.htexts, i)));
    d.eq("wtexts count", xar_count(a.wtexts), xar_count(b.wtexts));
    for (int i = 0; i < xar_count(a.wtexts) && i < xar_count(b.wtexts); ++i)
        d.wide("wtexts[]", a.wtexts[i], b.wtexts[i]);
}

void compareHolder(Diff& d, const FxHolder& a, const FxHolder& b) {
    d.eq("holder.tag", a.tag, b.tag);
    d.text("holder.label", a.label, b.label);
    d.point("holder.at", a.at, b.at);
    d.xar("holder.values", a.values, b.values);
    d.counted("holder.late_count", a.late_count, b.late_count, "holder.late", a.late, b.late);
}

void compareWide(Diff& d, const FxWide& a, const FxWide& b) {
    for (int i = 0; i < kFxWidePlain; ++i)
        d.eq("wide.plain[]", a.plain[i], b.plain[i]);
    d.text("wide.late_text", a.late_text, b.late_text);
    d.wide("wide.late_wide", a.late_wide, b.late_wide);
    d.xar("wide.late_xar", a.late_xar, b.late_xar);
    d.counted("wide.late_len", a.late_len, b.late_len, "wide.late_vals", a.late_vals, b.late_vals);
    d.point("wide.late_point", a.late_point, b.late_point);
    for (int i = 0; i < 4; ++i)
        d.eq("wide.tail[]", a.tail[i], b.tail[i]);
}

}  // namespace

// Returns an empty string for equal samples, otherwise the first difference in the order below.
// Floating-point values must match exactly. A new member has to be added here, or a read that
// loses it will still pass as equal.
std::string fx_compare(const FxSample& a, const FxSample& b) {
    Diff d;
    d.eq("id", a.id, b.id);
    d.eq("scale", a.scale, b.scale);
    d.text("title", a.title, b.title);
    d.wide("wtitle", a.wtitle, b.wtitle);
    d.text("note", a.note, b.note);
    d.wide("wnote", a.wnote, b.wnote);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            d.eq("grid", a.grid[r][c], b.grid[r][c]);
    d.eq("bounded", a.bounded == nullptr, b.bounded == nullptr);
    if (a.bounded && b.bounded)
        for (int i = 0; i < 4; ++i)
            d.eq("bounded[]", a.bounded[i], b.bounded[i]);
    d.xar("xar", a.xar, b.xar);
    d.eq("chunked total", har_total(a.chunked), har_total(b.chunked));
    for (int i = 0; i < har_total(a.chunked) && i < har_total(b.chunked); ++i)
        d.eq("chunked[]", *static_cast<double*>(har_access(&a.chunked, 0, i, 1)),
             *static_cast<double*>(har_access(&b.chunked, 0, i, 1)));
    d.eq("count", a.count, b.count);
    for (int i = 0; i < a.count && a.count == b.count; ++i)
        d.eq("counted[]", a.counted[i], b.counted[i]);
    d.eq("capped_len", a.capped_len, b.capped_len);
    for (int i = 0; i < a.capped_len && a.capped_len == b.capped_len; ++i)
        d.eq("capped[]", a.capped[i], b.capped[i]);
    // Converted to int because a stream prints an unsigned char as a character, which would make
    // the message hard to read. small and tiny are converted for the same reason.
    d.eq("inline_len", int{a.inline_len}, int{b.inline_len});
    for (int i = 0; i < a.inline_len && a.inline_len == b.inline_len; ++i)
        d.eq("inline_vals[]", a.inline_vals[i], b.inline_vals[i]);
    d.eq("origin.x", a.origin.x, b.origin.x);
    d.eq("origin.y", a.origin.y, b.origin.y);
    d.eq("origin.z", a.origin.z, b.origin.z);
    d.point("target", a.target, b.target);
    d.eq("shape", a.shape == nullptr, b.shape == nullptr);
    if (a.shape && b.shape) {
        d.eq("shape.kind", a.shape->kind, b.shape->kind);
        // The cast is right only for the matching kind, so the fields are compared when both sides
        // are circles, or both boxes. Mixed kinds have already been reported by shape.kind.
        if (a.shape->kind == 1 && b.shape->kind == 1)
            d.eq("circle.radius", reinterpret_cast<const FxCircle*>(a.shape)->radius,
                 reinterpret_cast<const FxCircle*>(b.shape)->radius);
        if (a.shape->kind == 2 && b.shape->kind == 2) {
            const auto* x = reinterpret_cast<const FxBox*>(a.shape);
            const auto* y = reinterpret_cast<const FxBox*>(b.shape);
            d.eq("box.width", x->width, y->width);
            d.eq("box.height", x->height, y->height);
        }
    }
    const FxNode* p = a.list;
    const FxNode* q = b.list;
    for (; p && q; p = p->next, q = q->next)
        d.eq("list.value", p->value, q->value);
    // The loop ends at the shorter list, so both pointers are null only when the lengths agree.
    // "list length: 1 != 0" means that a ended first.
    d.eq("list length", p == nullptr, q == nullptr);
    d.eq("hooked", a.hooked, b.hooked);
    // For odd ids the member isn't part of the data, so its value after a read says nothing.
    // Testing a.id alone is enough, since differing ids have been reported first.
    if (a.id % 2 == 0)
        d.eq("optional", a.optional, b.optional);
    d.eq("small", int{a.small}, int{b.small});
    d.eq("tiny", int{a.tiny}, int{b.tiny});
    d.eq("word", a.word, b.word);
    d.eq("uword", a.uword, b.uword);
    d.eq("uvalue", a.uvalue, b.uvalue);
    d.eq("longv", a.longv, b.longv);
    d.eq("ratio", a.ratio, b.ratio);
    for (int i = 0; i < 3; ++i)
        d.text("names[]", a.names[i], b.names[i]);
    d.eq("pointers", a.pointers == nullptr, b.pointers == nullptr);
    if (a.pointers && b.pointers)
        for (int i = 0; i < 3; ++i)
            d.text("pointers[]", a.pointers[i], b.pointers[i]);
    compareTexts(d, a, b);
    compareHolder(d, a.holder, b.holder);
    d.eq("wide", a.wide == nullptr, b.wide == nullptr);
    if (a.wide && b.wide)
        compareWide(d, *a.wide, *b.wide);
    return d.result();
}

// Sums up the reads in one line of text, in the map's name order: a first tag that matches and a
// second whose read returns 5 give "one 0 same; two 5; ". The difference itself isn't included.
// The expected samples stay with the caller and must not be null for tags that can be read.
std::string fx_read_each_tag(ugc_file* h, const std::map<std::string, FxSample*>& samples) {
    std::string out;
    for (const auto& [name, s] : samples) {
        auto* r = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        // Cleared before the read, because fx_free_sample follows the pointers afterwards even
        // when the read has failed and filled only some of them.
        std::memset(r, 0, sizeof *r);
        // Widens the name one char at a time, which gives the right UTF-16 text only for ASCII
        // names.
        const std::u16string tag(name.begin(), name.end());
        const int status = ugc_read_tagstruct(h, r, tag.c_str(), &fx_sample_entry);
        out += name + " " + std::to_string(status) +
               (status == 0 ? (fx_compare(*s, *r).empty() ? " same; " : " differs; ") : "; ");
        fx_free_sample(r);
    }
    return out;
}

}  // namespace ugctest
