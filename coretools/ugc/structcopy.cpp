// Structures deep-copied and compared through their data dictionaries, the
// comparisons' scratch handle and the handles' data slots, and the
// container's notification application "ugc_ops".
//
// A copy shares no storage with its source: every pointed structure,
// string and allocated array gets its own block, and an array with a length
// member keeps that length consistent with the elements copied.
//
// Divisions, in order:
//   1. Helpers
//   2. Copy
//   3. Comparison
//   4. Scratch handle and data slots
//   5. "ugc_ops"

#include "coretools/ugcstruct.h"

#include "structlock.h"
#include "structwalk.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/xar.h"
#include "coretools/notify.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcvalue.h"

#include "../runtime/ctinternal.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

using namespace coretools::ugcwalk;

// An array of such strings holds pointers, so copying its bytes would leave both records pointing
// at the same text. ugc_copy_array therefore sends these arrays through its element loop even
// though their type is a basic one.
bool isPointerStrings(const dd_entry* e) {
    const uint32_t t = e->flags & DD_TYPE_MASK;
    return (t == DD_STRING || t == DD_WSTRING) && (e->flags & DD_POINTER);
}

// Gives the size of one step along the first dimension, with the inner dimensions multiplied in. A
// 4-byte type with dims {n, 3, 2} gives 4 * 3 * 2 = 24 bytes. Pointers count as one pointer
// whatever they point at.
int copyElementBytes(const dd_entry* m) {
    if (m->flags & DD_POINTER)
        return static_cast<int>(sizeof(void*));
    // A type size of zero marks a member that is not a basic type, whose size then comes from the
    // entry itself.
    int size = ugc_dd_type_size(m->flags);
    if (!size)
        return m->size;
    for (int k = 1; k < 4 && m->dims[k]; ++k)
        size *= m->dims[k];
    return size;
}

// One element of an array held in the record as its elements are walked
// (a pointer, or a structure of the entry's size).
size_t heldElementBytes(const dd_entry* m) {
    if (m->flags & DD_POINTER)
        return sizeof(void*);
    return static_cast<size_t>(m->size > 0 ? m->size : 0);
}

// The name must be shorter than UGC_NAME_PREFIX_SIZE, which leaves room for the terminator. The
// bounded print keeps the write inside the buffer even if the error call returns.
void setPrefix(ugc_file* h, const dd_entry* entry) {
    const char* name = entry->name ? entry->name : "";
    if (std::strlen(name) >= UGC_NAME_PREFIX_SIZE)
        dbg_err_crash("UGC", "DD Table name too long");
    std::snprintf(h->name_prefix, UGC_NAME_PREFIX_SIZE, "%s", name);
}

// Bounds the nesting of ugc_copystruct_low, which also calls itself through ugc_copy_array and
// copyElement. The counter is per thread, so copies on different threads do not use up each
// other's depth.
constexpr int kCopyDepthLimit = 100000;
thread_local int tCopyDepth = 0;

}  // namespace

// ===========================================================================
// 2. Copy
// ===========================================================================

namespace {

// Copies element i of an array of pointer strings or structures.
int copyElement(ugc_file* h, dd_entry* m, void* src, void* srcStructure, void* dst) {
    if (isPointerStrings(m)) {
        // src is the element's own place: no storage pointer to follow
        // first, as for a member that is an xarray.
        dd_entry element = *m;
        // The flag is cleared on a local copy of the entry, because the dictionary entry itself is
        // shared by other users of the table.
        element.flags &= ~DD_XARRAY;
        return ugc_copy_field(h, src, &element, dst) ? 0 : UGC_E_FORMAT;
    }
    // A pointed element gets a new block whose address lands in dst, since m carries DD_POINTER
    // into ugc_copystruct_low. Null elements must stop here, because that function allocates
    // before it looks at the source.
    if (m->flags & DD_POINTER) {
        void* pointed = loadPointer(src);
        if (!pointed) {
            storePointer(dst, nullptr);
            return 0;
        }
        return ugc_copystruct_low(h, pointed, srcStructure, m, dst);
    }
    // An embedded structure has no block of its own: dst is where its bytes go.
    return ugc_copystruct_low(h, src, srcStructure, m, dst);
}

}  // namespace

// Returns 1 on success and 0 on failure, the reverse of ugc_copystruct_low, which turns a 0 into
// UGC_E_FORMAT. When called from there the destination already holds the record's bytes, so its
// array pointers are still the source's until a branch below replaces them.
int ugc_copy_array(ugc_file* h, void* source, dd_entry* s, dd_entry* m, void* destination) {
    m = ugc_dd_resolve_alias(m);
    if (!m || !(m->flags & DD_ARRAY_KINDS))
        return 0;
    void* srcPlace = placeOf(h, m, source);
    void* dstPlace = placeOf(h, m, destination);
    if (!srcPlace || !dstPlace)
        return 0;
    const bool typed = isTyped(m);
    // Structures and pointer strings may own further storage, so they are copied one at a time.
    // Other typed elements are plain bytes and can be copied in bulk.
    const bool elementWise = !typed || isPointerStrings(m);
    int count;
    if (m->flags & (DD_XARRAY | DD_CHUNKED)) {
        count = (m->flags & DD_XARRAY) ? xar_count(loadPointer(srcPlace))
                                       : har_total(*static_cast<har*>(srcPlace));
        // Drops the pointer that came over with the record, so that the copy does not go on
        // sharing the source's container. A null source array then stays null in the copy and
        // counts as success.
        storePointer(dstPlace, nullptr);
        const bool isNull = loadPointer(srcPlace) == nullptr;
        if (isNull)
            return 1;
        if (typed && !elementWise) {
            if (m->flags & DD_XARRAY) {
                void* copy = nullptr;
                xar_cpy(loadPointer(srcPlace), &copy);
                storePointer(dstPlace, copy);
            } else {
                har copy = nullptr;
                har_copy(*static_cast<har*>(srcPlace), &copy);
                *static_cast<har*>(dstPlace) = copy;
            }
            return 1;
        }
        // Here the elements need deep copies, so the container is set up for count elements and
        // the loop at the end fills them.
        ugc_alloc_array(h, m, count, destination);
    } else if (m->flags & DD_FIXED || m->flags & DD_INLINE_COUNTED) {
        // Held in the structure: typed values came with it.
        int dims[4];
        ugc_get_effective_length(h, s, m, source, dims);
        count = (m->flags & DD_FIXED) ? ugc_dims_product(m->dims) : dims[0];
        // The last dimension of a fixed string array is the string length, not a number of
        // elements. With dims {4, 3, 80, 0} the loop multiplies 4 and 3 and stops, giving 12
        // strings instead of 960 characters. A lone {80} gives 1.
        if (isFixedString(m) && (m->flags & DD_FIXED)) {
            count = 1;
            for (int k = 0; k < 3 && m->dims[k + 1]; ++k)
                count *= m->dims[k];
        }
        if (!elementWise)
            return 1;
        // The length is clipped to the slots that the record has. With 8 slots, a length of 12
        // copies 8 elements, a length of 3 copies three and clears slots 3 to 7, and a length of
        // -1 clears all 8 and copies none.
        if (m->flags & DD_INLINE_COUNTED) {
            if (count > m->dims[0])
                count = m->dims[0];
            // The record came whole: the slots past the length (a length
            // line may say fewer than the array holds, or be negative)
            // still point at the source's blocks. The copy holds the
            // elements its length says and nothing past them.
            for (int i = count < 0 ? 0 : count; i < m->dims[0]; ++i)
                if (void* to = ugc_element_address(h, m, destination, i, nullptr, nullptr, 0))
                    std::memset(to, 0, heldElementBytes(m));
        }
    } else {
        // Allocated with its own room (counted, bounded, capped): new storage.
        count = ugc_get_virtual_length(h, s, m, source);
        // A capped array is allocated at its declared capacity, however few elements are in use.
        // The other kinds get exactly as many elements as their length says.
        const int room = (m->flags & DD_CAPPED) ? m->dims[0] : count;
        // Elements past the capacity are not copied, so the destination's length has to be lowered
        // to match. With a capacity of 10 and a length of 14, count becomes 10 and is passed on
        // for the destination, while the source keeps its 14.
        if (m->flags & DD_CAPPED) {
            int dims[4];
            ugc_get_effective_length(h, s, m, source, dims);
            count = dims[0] < room ? dims[0] : room;
            if (count != dims[0])
                ugc_upd_arrl_dd(h, s, m, destination, count);
        }
        void* src = loadPointer(srcPlace);
        // The inherited pointer is cleared before the early return, so a null source or an array
        // without room leaves null in the copy rather than the source's address.
        storePointer(dstPlace, nullptr);
        if (!src || room <= 0)
            return 1;
        ugc_alloc_array(h, m, room, destination);
        void* dst = loadPointer(dstPlace);
        if (!dst)
            return 0;
        // The whole room is cleared, not just the part in use. With room for 10 elements of 24
        // bytes and 4 in use, 240 bytes are zeroed and at most 96 filled, so the spare slots hold
        // zeros or null pointers.
        std::memset(dst, 0, static_cast<size_t>(room) * copyElementBytes(m));
        if (!elementWise) {
            // A capped array's length can be negative; it is taken as zero here, since converting
            // it to size_t would ask for a huge copy.
            std::memcpy(dst, src, static_cast<size_t>(count < 0 ? 0 : count) * copyElementBytes(m));
            return 1;
        }
    }
    // Shared by the containers, the arrays held in the record and the allocated ones, all of which
    // have their destination storage by now. A count of zero or less copies nothing and still
    // succeeds.
    for (int i = 0; i < count; ++i) {
        void* from = ugc_element_address(h, m, source, i, nullptr, nullptr, 0);
        void* to = ugc_element_address(h, m, destination, i, nullptr, nullptr, 0);
        if (!from || !to)
            continue;
        // The first failure ends the copy; elements already copied stay in the destination.
        if (copyElement(h, m, from, source, to) != 0)
            return 0;
    }
    return 1;
}

// Copies the record whole, then walks its member table and replaces what the bytes alone would
// share: pointed structures, strings and arrays. A pointer entry gets a new block stored in slot;
// otherwise slot is itself the place for the bytes. sourceParent serves to resolve polymorphic
// types. Returns 0 or a UGC_E_ code.
int ugc_copystruct_low(ugc_file* h, void* source, void* sourceParent, dd_entry* entry, void* slot) {
    // Taken again at each level of the recursion, so the guard has to allow nesting on one thread.
    coretools::ugclock::StructureOperation operation;
    if (!slot) {
        dbg_err_crash("ugc_copystruct_low", "Bad target pointer.");
        return UGC_E_INVALID;
    }
    // Saved before the alias is resolved, because the pointer flag may sit on the alias and not on
    // the entry it stands for. The polymorphic branch joins the two.
    const uint32_t memberFlags = entry ? entry->flags : 0;
    entry = ugc_dd_resolve_alias(entry);
    if (!entry)
        return UGC_E_INVALID;
    // The resolver looks at the source data to choose the concrete entry, so a null source or a
    // missing resolver yields none. That is not an error.
    if (entry->flags & DD_POLYMORPHIC) {
        dd_entry* concrete = source && entry->resolve.concrete
                                 ? entry->resolve.concrete(source, sourceParent)
                                 : nullptr;
        if (!concrete) {
            if (entry->flags & DD_POINTER)
                storePointer(slot, nullptr);  // nothing to copy: share nothing
            return 0;
        }
        setPrefix(h, entry);
        dd_entry* used = ugc_dd_resolve_alias(concrete);
        if (!used)
            return 0;
        // The member's pointer nature with the concrete entry's layout.
        dd_entry pointed = *used;
        // A concrete entry may describe a plain structure while the member is a pointer to it.
        // Without the flag the structure's bytes would be written over the slot instead of into a
        // new block. The change is made on a local copy, leaving the dictionary alone.
        pointed.flags |= (memberFlags | entry->flags) & DD_POINTER;
        pointed.default_image = nullptr;
        return ugc_copystruct_low(h, source, sourceParent, &pointed, slot);
    }
    // A refused level takes back its own increment, since the guard object that does so on the
    // later returns does not exist yet.
    if (++tCopyDepth > kCopyDepthLimit) {
        --tCopyDepth;
        return UGC_E_FAILED;
    }
    // Restores the depth on each way out below, including the early returns for errors.
    struct Leave {
        ~Leave() { --tCopyDepth; }
    } leave;
    void* dest;
    // A locate hook supplies the destination itself, and in that case slot is not written here.
    if (entry->locate) {
        dest = entry->locate(entry, h);
    } else if (entry->flags & DD_POINTER) {
        // The entry's own allocator comes before the handle's pool. A size of zero or less still
        // asks the pool for one byte.
        dest = entry->allocate
                   ? entry->allocate(entry->size, entry, h)
                   : memmgr_getmem(h ? h->pool : nullptr,
                                   static_cast<size_t>(entry->size > 0 ? entry->size : 1));
        if (!dest) {
            dbg_err_crash("ugc_copystruct_low", "Could not get memory.");
            return UGC_E_FAILED;
        }
        // Stored before the members are copied, so a failure further down leaves the partly filled
        // block reachable from the copy.
        storePointer(slot, dest);
    } else {
        dest = slot;
    }
    if (!source || !dest)
        return 0;
    // Brings over all plain values at once, along with the source's pointers, which the member
    // loop then replaces.
    if (dest != source && entry->size > 0)
        std::memmove(dest, source, static_cast<size_t>(entry->size));
    int count = 0;
    dd_entry* table = tableOf(entry, &count);
    for (int i = 0; i < count; ++i) {
        dd_entry* raw = &table[i];
        dd_entry* m = ugc_dd_resolve_alias(raw);
        // An alias and the entry it resolves to have separate flags, and either one can hide the
        // member.
        if (!m || (raw->flags & DD_HIDDEN) || (m->flags & DD_HIDDEN))
            continue;
        // Nothing but type bits and no member table means a plain value, which the record copy has
        // already moved.
        if ((m->flags & ~DD_TYPE_MASK) == 0 && !m->members)
            continue;
        void* from = placeOf(h, m, source);
        void* to = placeOf(h, m, dest);
        // When both records lead to the same place there is nothing to separate, and copying it
        // onto itself could clear the source's own pointer.
        if (!from || !to || from == to)
            continue;
        int result = 0;
        if (m->flags & DD_ARRAY_KINDS) {
            if (!ugc_copy_array(h, source, entry, m, dest))
                result = UGC_E_FORMAT;
        } else if ((m->flags & DD_POINTER) && !loadPointer(from)) {
            // This case has to come before the structure branch, where a pointer entry would be
            // given a block even for a null source.
            storePointer(to, nullptr);
        } else if (!isTyped(m)) {
            ugc_count_copy();
            // The structure now being copied becomes the parent for its members, so their
            // resolvers see the record that encloses them.
            result = ugc_copystruct_low(h, (m->flags & DD_POINTER) ? loadPointer(from) : from,
                                        source, m, to);
        } else if (m->flags & DD_POINTER || (m->flags & DD_TYPE_MASK) == DD_STRING ||
                   (m->flags & DD_TYPE_MASK) == DD_WSTRING) {
            if (!ugc_copy_field(h, from, m, to))
                result = UGC_E_FORMAT;
        }
        if (result != 0)
            return result;
    }
    return 0;
}

// Runs the deep copy on a temporary handle. The result is kept first, so that the handle is
// disposed of on failure as well as on success.
int ugc_copystruct(void* source, void* sourceParent, dd_entry* entry, void* slot) {
    coretools::ugclock::StructureOperation operation;
    ugc_file* h = nullptr;
    if (ugc_alloc_handle(&h) != 0 || !h)
        return UGC_E_NO_MEMORY;
    ugc_count_copy();
    const int result = ugc_copystruct_low(h, source, sourceParent, entry, slot);
    ugc_dispose(&h, 0);
    return result;
}

// ===========================================================================
// 3. Comparison
// ===========================================================================

int ugc_diff_value(ugc_file*, dd_entry* m, const void* a, const void* b) {
    // A missing place reads as zero in the numeric cases below, so it equals a stored 0 and
    // differs from any other integer.
    if (!a && !b)
        return 0;
    const uint32_t t = m->flags & DD_TYPE_MASK;
    auto i32 = [](const void* p) {
        int32_t v = 0;
        if (p)
            std::memcpy(&v, p, sizeof v);
        return v;
    };
    switch (t) {
        case DD_STRING: {
            const char* x = static_cast<const char*>((m->flags & DD_POINTER) ? loadPointer(a) : a);
            const char* y = static_cast<const char*>((m->flags & DD_POINTER) ? loadPointer(b) : b);
            // A null string pointer compares equal to an empty string.
            return std::strcmp(x ? x : "", y ? y : "");
        }
        case DD_WSTRING: {
            static const wchar16 empty[1] = {0};
            const auto* x =
                static_cast<const wchar16*>((m->flags & DD_POINTER) ? loadPointer(a) : a);
            const auto* y =
                static_cast<const wchar16*>((m->flags & DD_POINTER) ? loadPointer(b) : b);
            return wcs_cmp(x ? x : empty, y ? y : empty);
        }
        case DD_CHAR:
            return (a ? *static_cast<const signed char*>(a) : 0) -
                   (b ? *static_cast<const signed char*>(b) : 0);
        case DD_UCHAR:
            return (a ? *static_cast<const unsigned char*>(a) : 0) -
                   (b ? *static_cast<const unsigned char*>(b) : 0);
        case DD_SHORT:
        case DD_USHORT: {
            int16_t x = 0, y = 0;
            if (a)
                std::memcpy(&x, a, 2);
            if (b)
                std::memcpy(&y, b, 2);
            // Both values widen to int, so the subtraction cannot overflow. The bits 0xFFFF
            // against 0 give 65535 as DD_USHORT and -1 as DD_SHORT.
            if (t == DD_USHORT)
                return static_cast<uint16_t>(x) - static_cast<uint16_t>(y);
            return x - y;
        }
        case DD_DOUBLE:
        case DD_FLOAT: {
            double x = 0, y = 0;
            if (t == DD_DOUBLE) {
                if (a)
                    std::memcpy(&x, a, 8);
                if (b)
                    std::memcpy(&y, b, 8);
            } else {
                float fx = 0, fy = 0;
                if (a)
                    std::memcpy(&fx, a, 4);
                if (b)
                    std::memcpy(&fy, b, 4);
                x = fx;
                y = fy;
            }
            // The tolerance grows with the values, and a small constant covers those near zero.
            // For 1.0 and 1.000000000000001 it is about 2e-15, so they are equal; for 0 and 1e-29
            // it is about 2e-30, so they differ. Floats are widened first, and neighbours near 1.0
            // lie about 1e-7 apart, far outside it.
            const double tol = (std::fabs(x) + std::fabs(y)) * 1e-15 + 2e-30;
            if (x - y > tol)
                return UGC_DIFF_REAL_GREATER;
            if (x - y < -tol)
                return UGC_DIFF_REAL_LESS;
            return 0;
        }
        case DD_INT:
        case DD_UINT:
        case DD_LONG:
            // The subtraction is done unsigned because a signed overflow is undefined. It can
            // wrap: 2147483647 against -1 gives -2147483648. Zero still means equal, but the sign
            // gives the order only when the true difference fits in 32 bits.
            return static_cast<int32_t>(static_cast<uint32_t>(i32(a)) -
                                        static_cast<uint32_t>(i32(b)));
        default:
            return 0;
    }
}

namespace {

// The next structure of a linked list, compared after the current one.
struct DiffLink {
    // Stays null when the structure had no list member to follow, which ends the loop in ugc_diff.
    dd_entry* entry = nullptr;
    void* a = nullptr;
    void* b = nullptr;
};

// The entry a and b are compared by, aliases and polymorphic types
// resolved; null when the comparison ends here, with its answer in *result.
dd_entry* diffEntryFor(dd_entry* entry, void* a, void* b, void* ap, void* bp, bool first,
                       int* result) {
    *result = 0;
    // One address on both sides is equal without being read. This also covers two nulls, and two
    // lists that run into a shared tail.
    if (a == b)
        return nullptr;
    // At the start of a comparison a null structure sorts before one that exists. Later list nodes
    // have their nulls handled in ugc_diff.
    if (first && !a) {
        *result = -1;
        return nullptr;
    }
    if (first && !b) {
        *result = 1;
        return nullptr;
    }
    entry = ugc_dd_resolve_alias(entry);
    if (!entry || (entry->flags & (DD_NO_DATA | DD_NO_DIFF)))
        return nullptr;
    if (!a || !b) {
        *result = 1;
        return nullptr;
    }
    if (entry->flags & DD_POLYMORPHIC) {
        dd_entry* ca = entry->resolve.concrete ? entry->resolve.concrete(a, ap) : nullptr;
        dd_entry* cb = entry->resolve.concrete ? entry->resolve.concrete(b, bp) : nullptr;
        // The entries are compared by address, so two types with the same layout still count as
        // different.
        if (ca != cb) {
            *result = 1;
            return nullptr;
        }
        if (!ca)
            return nullptr;
        entry = ugc_dd_resolve_alias(ca);
    }
    return entry;
}

// The structure hook on a, then on b when it is another structure.
void diffHooks(ugc_file* h, dd_struct_hook_fn fn, dd_entry* entry, void* a, void* b, int level) {
    if (!fn)
        return;
    // Tells the hook which side it is being called for: 1 for a, 2 for b.
    h->data_format = 1;
    fn(a, entry, h, level);
    if (b != a) {
        h->data_format = 2;
        fn(b, entry, h, level);
    }
}

// The element counts of an array member in a and b into dims; nonzero
// (their difference) when they differ.
int diffArrayDims(ugc_file* h, dd_entry* entry, dd_entry* m, void* a, void* b, int* dims) {
    if (m->flags & (DD_XARRAY | DD_CHUNKED)) {
        void* pa = placeOf(h, m, a);
        void* pb = placeOf(h, m, b);
        const int na =
            (m->flags & DD_XARRAY) ? xar_count(loadPointer(pa)) : har_total(*static_cast<har*>(pa));
        const int nb =
            (m->flags & DD_XARRAY) ? xar_count(loadPointer(pb)) : har_total(*static_cast<har*>(pb));
        if (na != nb)
            return na - nb;
        // Fills no more dimensions than the entry has, so the caller must pass dims with the rest
        // already zero, as diffMember does.
        dims[0] = na;
        for (int k = 1; k < 4 && m->dims[k]; ++k)
            dims[k] = m->dims[k];
        return 0;
    }
    int db[4];
    ugc_get_effective_length(h, entry, m, a, dims);
    ugc_get_effective_length(h, entry, m, b, db);
    // The first dimension that differs decides: 4 by 3 against 4 by 5 gives -2.
    for (int k = 0; k < 4; ++k)
        if (dims[k] != db[k])
            return dims[k] - db[k];
    return 0;
}

// The elements of a member compared one by one: values, pointed-to
// structures (deep), and a linked list's next structure noted in link.
int diffElements(ugc_file* h, dd_entry* entry, dd_entry* table, dd_entry* m, void* a, void* b,
                 int elements, int deep, int level, int shallowTop, DiffLink& link) {
    const bool arr = (m->flags & DD_ARRAY_KINDS) != 0;
    int result = 0;
    for (int e = 0; e < elements && result == 0; ++e) {
        void* xa = arr ? ugc_element_address(h, m, a, e, nullptr, nullptr, 0) : placeOf(h, m, a);
        void* xb = arr ? ugc_element_address(h, m, b, e, nullptr, nullptr, 0) : placeOf(h, m, b);
        // A null conditional pointer in a settles the element here: equal if b is null too,
        // otherwise different. Nothing is read through it.
        if ((m->flags & DD_CONDITIONAL) && (m->flags & DD_POINTER) && !loadPointer(xa)) {
            if (loadPointer(xb))
                result = 1;
            continue;
        }
        if (isTyped(m)) {
            result = ugc_diff_value(h, m, xa, xb);
            continue;
        }
        void* pa = (m->flags & DD_POINTER) ? loadPointer(xa) : xa;
        void* pb = (m->flags & DD_POINTER) ? loadPointer(xb) : xb;
        int mc = 0;
        // A linked member whose table is the one being compared is the list's next node. It is
        // noted rather than compared here, so ugc_diff can go on in a loop and a long list does
        // not deepen the recursion.
        if ((m->flags & DD_LINKED) && tableOf(m, &mc) == table) {
            // With shallowTop the first node at level 0 stands alone, and the rest of its list is
            // left out.
            if (!(level == 0 && shallowTop)) {
                // There is room for one next node per structure, so a second one would overwrite
                // the first.
                if (link.entry)
                    dbg_err_crash("ugc_diff", "LINKLIST PROCESSING ERROR\n");
                link.entry = entry;
                link.a = pa;
                link.b = pb;
            }
            continue;
        }
        // Without deep, nested structures are passed over, embedded ones as well as pointed ones.
        if (deep) {
            if ((pa == nullptr) != (pb == nullptr)) {
                result = pa ? 1 : -1;
                continue;
            }
            if (pa)
                result = ugc_diff(h, m, pa, pb, a, b, deep, level + 1, shallowTop);
        }
    }
    return result;
}

// Member i of the structure's table in a and b; nonzero when they differ.
// *lastLevel becomes the level of an array's elements.
int diffMember(ugc_file* h, dd_entry* entry, dd_entry* table, int i, void* a, void* b, int deep,
               int level, int shallowTop, DiffLink& link, int* lastLevel) {
    dd_entry* m = ugc_dd_resolve_alias(&table[i]);
    if (!m || (table[i].flags & (DD_HIDDEN | DD_NO_DIFF)) || (m->flags & (DD_HIDDEN | DD_NO_DIFF)))
        return 0;
    if (get_run_mode() == RUN_MODE_STRUCT_COMPARE)
        spg_printf("%d ugc_diff ->%s\n", i, m->name ? m->name : "");
    // Presence is asked of each structure separately. Present on one side is a difference; absent
    // on both is equality, and the member's data is not looked at.
    if ((m->flags & DD_CONDITIONAL) && m->resolve.present) {
        const int pa = m->resolve.present(a) != 0;
        const int pb = m->resolve.present(b) != 0;
        if (pa != pb)
            return 1;
        if (!pa)
            return 0;
    }
    int dims[4] = {1, 0, 0, 0};
    int n = 1;
    if (m->flags & DD_ARRAY_KINDS) {
        if (const int differ = diffArrayDims(h, entry, m, a, b, dims))
            return differ;
        // The used dimensions are counted, and a fixed string array then gives up its last one,
        // the string length. Dims {5, 20} become {5}, which is five strings.
        n = 0;
        while (n < 4 && dims[n])
            ++n;
        if (isFixedString(m) && n > 1)
            dims[--n] = 0;
        if (dims[0] <= 0)
            return 0;
        *lastLevel = level + 2;
    }
    // Comes after the array check, so an array without data still has its lengths compared.
    if (m->flags & DD_NO_DATA)
        return 0;
    long long total = 1;
    for (int k = 0; k < n; ++k)
        total *= dims[k];
    const bool arr = (m->flags & DD_ARRAY_KINDS) != 0;
    if (isTyped(m) && arr && !isPointerStrings(m) && (total > 1 || dims[1])) {
        // A fixed string array's elements lie a string length apart.
        const int stride = isFixedString(m) && m->dims[n] > 0 ? m->dims[n] : 1;
        int result = 0;
        for (long long e = 0; e < total && result == 0; ++e) {
            // For fixed strings with dims {5, 20} the stride is 20, and the five comparisons start
            // at 0, 20, 40, 60 and 80.
            const int at = static_cast<int>(e * stride);
            result = ugc_diff_value(h, m, ugc_element_address(h, m, a, at, nullptr, nullptr, 0),
                                    ugc_element_address(h, m, b, at, nullptr, nullptr, 0));
        }
        return result;
    }
    int elements = arr ? dims[0] : 1;
    // A shallow comparison at the top looks at the first structure of an array and leaves the
    // others out.
    if (level == 0 && shallowTop && !isTyped(m) && elements > 1)
        elements = 1;
    return diffElements(h, entry, table, m, a, b, elements, deep, level, shallowTop, link);
}

}  // namespace

// Returns 0 for equal and nonzero at the first difference found. Each turn of the loop compares
// one structure, with nested ones handled by recursion through diffMember and diffElements;
// further turns follow a linked list at the same level.
int ugc_diff(ugc_file* h, dd_entry* entry, void* a, void* b, void* ap, void* bp, int deep,
             int level, int shallowTop) {
    coretools::ugclock::StructureOperation operation;
    // Structures nested deeper than the limit count as equal, which also ends the recursion on
    // data that loops back on itself.
    if (level > UGC_STRUCT_DEPTH_LIMIT)
        return 0;
    bool first = true;
    while (entry) {
        int answer = 0;
        entry = diffEntryFor(entry, a, b, ap, bp, first, &answer);
        if (!entry)
            return answer;
        first = false;
        if (get_run_mode() == RUN_MODE_STRUCT_COMPARE)
            spg_printf("ugc_diff %d %s\n", level, entry->name ? entry->name : "");
        h->data_format = -1;
        ugc_dd_prepare(entry, h);
        if (isTyped(entry) && (entry->flags & DD_POLYMORPHIC)) {
            const int r = ugc_diff_value(h, entry, a, b);
            if (r)
                return r;
        }
        diffHooks(h, entry->pre_write, entry, a, b, level + 1);
        DiffLink link;
        int lastLevel = level + 1;
        int result = 0;
        int count = 0;
        dd_entry* table = tableOf(entry, &count);
        for (int i = 0; i < count && result == 0; ++i)
            result =
                diffMember(h, entry, table, i, a, b, deep, level, shallowTop, link, &lastLevel);
        // Called before the result is tested, so the post hooks run for both structures even when
        // a difference was found.
        diffHooks(h, entry->post_write, entry, a, b, lastLevel);
        if (result)
            return result;
        if (!link.entry)
            return 0;
        if (!link.a && !link.b)
            return 0;
        // With all nodes equal so far, the list that ends first is the smaller one.
        if (!link.a)
            return -1;
        if (!link.b)
            return 1;
        entry = link.entry;
        a = link.a;
        b = link.b;
    }
    return 0;
}

int ugc_diff_structs(dd_entry* entry, void* a, void* b, int deep, int shallowTop) {
    // Held for the whole comparison, because the scratch handle is shared and ugc_diff changes its
    // state as it goes.
    coretools::ugclock::StructureOperation operation;
    ugc_file* h = ugc_scratch_handle();
    if (!h)
        return UGC_E_NO_MEMORY;
    h->version = UGC_CURRENT_VERSION;
    ugc_count_diff();
    return ugc_diff(h, entry, a, b, nullptr, nullptr, deep, 0, shallowTop);
}

// ===========================================================================
// 4. Scratch handle and data slots
// ===========================================================================

namespace {
std::atomic<ugc_file*> gScratch{nullptr};
std::atomic<thrMutex*> gScratchMutex{nullptr};
}  // namespace

// Creates the shared handle on first use. The first load avoids the mutex once the handle exists;
// the second, under the mutex, finds one that another thread made in the meantime. A failed
// allocation stores nothing, so a later call tries again.
ugc_file* ugc_scratch_handle() {
    ugc_file* h = gScratch.load(std::memory_order_acquire);
    if (h)
        return h;
    thrMutexLock lock(coretools::detail::lazyMutex(gScratchMutex, false));
    h = gScratch.load(std::memory_order_acquire);
    if (!h && ugc_alloc_handle(&h) == 0 && h)
        gScratch.store(h, std::memory_order_release);
    return h;
}

int ugc_is_scratch_handle(const ugc_file* handle) {
    // The null test matters before the scratch handle exists, when a null argument would otherwise
    // match the null held in gScratch.
    return handle && handle == gScratch.load(std::memory_order_acquire) ? 1 : 0;
}

intptr_t* ugc_data_slot_get(ugc_file* h, int kind, int create) {
    return h ? data_slot_get(&h->data_slots, kind, create) : nullptr;
}

void ugc_data_slot_free(ugc_file* h, int kind) {
    if (h)
        data_slot_free(&h->data_slots, kind);
}

// The scratch handle is the comparisons': its slots change under their lock.
intptr_t* ugc_scratch_slot_get(int kind, int create) {
    coretools::ugclock::StructureOperation operation;
    return ugc_data_slot_get(ugc_scratch_handle(), kind, create);
}

void ugc_scratch_slot_free(int kind) {
    coretools::ugclock::StructureOperation operation;
    // Goes through ugc_scratch_handle, so freeing a slot may first create the handle.
    ugc_data_slot_free(ugc_scratch_handle(), kind);
}

// ===========================================================================
// 5. "ugc_ops"
// ===========================================================================

namespace {
// A negative value means no application id has been stored yet.
std::atomic<int> gOpsApp{-1};

// The registry keeps every callback in one shape; void (*)() is the
// generic function type the conversion passes through.
kdx_notify_fn toRegistry(ugc_ops_fn fn) {
    return reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void (*)()>(fn));
}

// Passed to the registry along with the data that ugc_ops_add allocates. Clearing the datum makes
// a second call on it do nothing.
void releaseOpsData(intptr_t* datum) {
    if (datum && *datum) {
        delete reinterpret_cast<ugc_ops_data*>(*datum);
        *datum = 0;
    }
}
}  // namespace

// Registered once, whichever threads ask first at once (two registrations
// of one name would be refused as a duplicate).
int ugc_ops_app() {
    int app = gOpsApp.load(std::memory_order_acquire);
    if (app < 0) {
        // The static's initialisation runs once, with other threads waiting for it. If
        // registration gives a negative id, later calls return that same id without registering
        // again.
        static const int registered = kdx_notification_add_application("ugc_ops");
        app = registered;
        gOpsApp.store(app, std::memory_order_release);
    }
    return app;
}

int ugc_ops_add(int event, ugc_ops_fn callback, intptr_t data1, intptr_t data2) {
    auto* data = new ugc_ops_data{data1, data2};
    const int id = kdx_notification_add(ugc_ops_app(), event, toRegistry(callback),
                                        reinterpret_cast<intptr_t>(data), releaseOpsData);
    // On failure the pair is deleted here; on success it is left to the registry, which has
    // releaseOpsData to free it.
    if (id < 0)
        delete data;
    return id;
}

int ugc_ops_remove(int event, ugc_ops_fn callback) {
    // The callback goes through the same conversion as when it was added, so that the registry
    // compares like with like.
    kdx_notification_remove(ugc_ops_app(), event, toRegistry(callback));
    return 0;
}

int ugc_ops_remove_id(int event, int notify_id) {
    kdx_notification_remove_id(ugc_ops_app(), event, notify_id);
    return 0;
}

// Undoes what ugc_ops_add did: the function goes back to its real type, since calling it through
// another would be undefined, and datum becomes the data pair again. It must therefore be given
// only callbacks and data registered that way. A null function gives 0.
int ugc_ops_call(void (*function)(int, intptr_t), int notify_id, int event, ugc_file* handle,
                 const wchar16* tag, int* options, intptr_t datum) {
    if (!function)
        return 0;
    auto fn = reinterpret_cast<ugc_ops_fn>(reinterpret_cast<void (*)()>(function));
    return fn(notify_id, event, handle, tag, options, reinterpret_cast<const ugc_ops_data*>(datum));
}
