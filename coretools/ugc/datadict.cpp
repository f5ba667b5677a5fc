// Data dictionaries: member look-up, element addresses, array lengths and
// storage, and replacement of entries at run time.
//
// Divisions: 1. helpers; 2. look-up; 3. addresses; 4. lengths; 5. storage;
// 6. replacement and aliases; 7. preparing.

#include "coretools/ugcdd.h"

#include "structlock.h"
#include "structwalk.h"
#include "ugcinternal.h"

#include "coretools/report.h"
#include "coretools/runmode.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstring>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// Bytes per element for each type code, indexed after masking with DD_TYPE_MASK, so a masked code
// must stay below 16. A zero means the code sets no size, and elementSize and ugc_alloc_array then
// fall back on the entry's own size field.
constexpr int kTypeSizes[16] = {0, 4, 8, 1, 1, 2, 4, 1, 2, 4, 2, 4, 0, 0, 0, 0};

// Aliases may chain; a table whose aliases form a ring stops here.
constexpr int kAliasDepthLimit = 32;

// Tries three sources in order: the member's locate callback, its global address, then its offset
// in the structure. Only the last needs a structure, so a null one is acceptable for the first
// two. For allocated arrays the result is where the storage pointer lies, not the first element.
void* memberPlace(ugc_file* handle, dd_entry* member, void* structure) {
    if (member->locate)
        return member->locate(member, handle);
    if (member->flags & DD_GLOBAL)
        return member->global_address;
    if (!structure)
        return nullptr;
    return static_cast<char*>(structure) + member->offset;
}

int elementSize(const dd_entry* member) {
    // The pointer flag outranks the type code: an array of pointers to a 4-byte type steps by the
    // pointer size, not by 4.
    if (member->flags & DD_POINTER)
        return static_cast<int>(sizeof(void*));
    const int typeSize = kTypeSizes[member->flags & DD_TYPE_MASK];
    return typeSize ? typeSize : member->size;
}

// The sibling named by the member's length_field, looked up without moving
// any handle's hint; null when there is none.
dd_entry* lengthMember(dd_entry* struct_entry, const dd_entry* member) {
    if (!struct_entry || !member->length_field)
        return nullptr;
    struct_entry = ugc_dd_resolve_alias(struct_entry);
    if (dd_entry* found = ugc_find_dd_entry(struct_entry, member->length_field, nullptr))
        return found;
    // A member may name its type by a table of one structure entry (as a
    // list's link does): the member walks look through it, and so does this.
    int count = 0;
    dd_entry* table = struct_entry ? coretools::ugcwalk::tableOf(struct_entry, &count) : nullptr;
    // The look-up above has already covered struct_entry->members, so only a different table is
    // worth scanning.
    if (!table || table == struct_entry->members)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (table[i].name && std::strcmp(table[i].name, member->length_field) == 0)
            return &table[i];
    return nullptr;
}

// The length member's value read by its own type code; -1 after a report.
int readLength(const char* name, ugc_file* handle, dd_entry* struct_entry, dd_entry* member,
               const void* structure) {
    // A missing length_field, an unknown sibling and a null structure for an offset member all end
    // in the same report. A signed length member that holds -1 gives the same result without a
    // report.
    dd_entry* length = lengthMember(struct_entry, member);
    void* place = length ? memberPlace(handle, length, const_cast<void*>(structure)) : nullptr;
    if (!place) {
        dbg_err_crash(name, "DD_TABLE has illegal array index.");
        return -1;
    }
    // The type code sets both width and sign: a byte of 0xFF reads as -1 under DD_CHAR but as 255
    // under DD_UCHAR. DD_UINT goes through a signed 32-bit value, so lengths above 2147483647 come
    // out negative.
    switch (length->flags & DD_TYPE_MASK) {
        case DD_INT:
        case DD_UINT: {
            int32_t v;
            std::memcpy(&v, place, sizeof v);
            return v;
        }
        case DD_CHAR:
            return *static_cast<const int8_t*>(place);
        case DD_SHORT: {
            int16_t v;
            std::memcpy(&v, place, sizeof v);
            return v;
        }
        case DD_UCHAR:
            return *static_cast<const uint8_t*>(place);
        case DD_USHORT: {
            uint16_t v;
            std::memcpy(&v, place, sizeof v);
            return v;
        }
        default:
            dbg_err_crash(name, "DD_TABLE has illegal array index.");
            return -1;
    }
}

// The handle's pool, or the calling thread's manager without a handle.
btkMemMgr* poolOf(const ugc_file* handle) {
    return ugc_is_valid(handle) && handle->pool ? handle->pool : memmgr_for_current_thread();
}

}  // namespace

dd_entry* ugc_dd_resolve_alias(dd_entry* entry) {
    // Follows up to 32 links; an entry that is still an alias after that is reported and gives
    // null, so callers must test the result. An alias without a target ends the loop and is
    // returned itself.
    for (int depth = 0; entry && (entry->flags & DD_ALIAS) && entry->members; ++depth) {
        if (depth == kAliasDepthLimit) {
            dbg_err_crash("ugc_dd_resolve_alias", "invalid input");
            return nullptr;
        }
        entry = entry->members;
    }
    return entry;
}

int ugc_dd_type_size(uint32_t flags) { return kTypeSizes[flags & DD_TYPE_MASK]; }

// ===========================================================================
// 2. Look-up
// ===========================================================================

dd_entry* ugc_find_dd_entry(dd_entry* struct_entry, const char* name, ugc_file* handle) {
    struct_entry = ugc_dd_resolve_alias(struct_entry);
    if (!struct_entry || !name || !struct_entry->members || struct_entry->member_count <= 0)
        return nullptr;
    dd_entry* members = struct_entry->members;
    const int count = struct_entry->member_count;
    // A bad handle costs only the hint: it is reported, dropped, and the search still runs from
    // the first member.
    if (handle && !ugc_is_valid(handle)) {
        dbg_err_crash("ugc_find_dd_entry", "invalid input");
        handle = nullptr;
    }
    int start = 0;
    if (handle) {
        // This name restarts the search at the first member, whatever position an earlier look-up
        // left in the hint.
        if (std::strcmp(name, "merged_srfs") == 0) {
            if (is_run_mode(RUN_MODE_UGC_TRACE))
                ugc_trace(handle, "reset for merged_srfs", nullptr);
            handle->find_hint = 0;
            handle->find_hint_table = members;
        } else if (handle->find_hint_table == members && handle->find_hint >= 0 &&
                   handle->find_hint < count) {
            // The hint is an index, so it means something only for the table it was recorded with
            // and while it is below that table's count.
            start = handle->find_hint;
        } else {
            handle->find_hint = 0;
            handle->find_hint_table = members;
        }
    }
    // Starts at the hint and wraps round, so each member is compared at most once: with 5 members
    // and a hint of 3 the order is 3, 4, 0, 1, 2. If a name occurs twice, the hint decides which
    // entry is found.
    for (int n = 0; n < count; ++n) {
        const int i = (start + n) % count;
        if (members[i].name && std::strcmp(members[i].name, name) == 0) {
            // Points the hint at the member after the match, so look-ups made in table order
            // succeed at the first comparison. A miss leaves the hint as it was.
            if (handle)
                handle->find_hint = i + 1 < count ? i + 1 : 0;
            return &members[i];
        }
    }
    return nullptr;
}

// ===========================================================================
// 3. Addresses
// ===========================================================================

int ugc_linear_index(const int* dims, const int* idx, int count) {
    if (!idx || count < 1)
        return 0;
    // Row-major order: dims {2, 3, 4} with idx {1, 2, 3} gives 1, then 1*3+2 = 5, then 5*4+3 = 23.
    // The first dimension is never read, so its length need not be known. With null dims the
    // products are zero and only the last index counts.
    int i = idx[0];
    for (int k = 1; k < count; ++k)
        i = i * (dims ? dims[k] : 0) + idx[k];
    return i;
}

// An index tuple, when given, takes precedence over the plain index. Without one, an index of -1
// asks for the member's own place, which for chunked and allocated arrays is where the array
// pointer is kept.
void* ugc_element_address(ugc_file* handle, dd_entry* member, void* structure, int index,
                          const int* dims, const int* idx, int count) {
    member = ugc_dd_resolve_alias(member);
    if (!member)
        return nullptr;
    void* place = memberPlace(handle, member, structure);
    if (!place)
        return nullptr;
    if (!dims)
        dims = member->dims;
    const int size = elementSize(member);
    const bool tuple = idx && count >= 1;
    const uint32_t flags = member->flags;

    if (flags & DD_CHUNKED) {
        if (!tuple) {
            if (index == -1)
                return place;
            // Without a tuple the index counts over the whole array.
            return har_access(static_cast<har*>(place), 0, index, 1);
        }
        // The first index goes to har_access and the others are flattened with the dimensions from
        // the second on. With dims {8, 3}, idx {5, 2} and 4-byte elements, inChunk is 2 and the
        // address lies 8 bytes past what har_access returns for 5.
        const int inChunk = count > 1 ? ugc_linear_index(dims + 1, idx + 1, count - 1) : 0;
        char* chunk = static_cast<char*>(har_access(static_cast<har*>(place), idx[0], 0, 0));
        return chunk ? chunk + static_cast<ptrdiff_t>(size) * inChunk : nullptr;
    }
    const int i = tuple ? ugc_linear_index(dims, idx, count) : index;
    if (flags & DD_ALLOCATED_ARRAY_KINDS) {
        if (!tuple && index == -1)
            return place;
        // The member holds a pointer to the elements, so it is read out first; storage not yet
        // allocated gives null instead of an offset from null.
        char* storage;
        std::memcpy(&storage, place, sizeof storage);
        return storage ? storage + static_cast<ptrdiff_t>(size) * i : nullptr;
    }
    // The elements lie in the structure itself, so any negative index, -1 included, gives the
    // start of the array.
    return static_cast<char*>(place) + static_cast<ptrdiff_t>(size) * (i < 0 ? 0 : i);
}

// ===========================================================================
// 4. Lengths
// ===========================================================================

int ugc_get_virtual_length(ugc_file* handle, dd_entry* struct_entry, dd_entry* member,
                           const void* structure) {
    member = ugc_dd_resolve_alias(member);
    // A null member leaves the flags at zero, which passes both tests below and reaches the
    // report, so dims is never read through null.
    const uint32_t flags = member ? member->flags : 0;
    // DD_CAPPED is answered from dims[0] here, while the matching test in ugc_get_effective_length
    // leaves it out.
    if (flags & (DD_FIXED | DD_BOUNDED | DD_CAPPED))
        return member->dims[0];
    if (flags & (DD_COUNTED | DD_INLINE_COUNTED))
        return readLength("ugc_get_virtual_length", handle, struct_entry, member, structure);
    dbg_err_crash("ugc_get_virtual_length", "Called with wrong array type.");
    return -1;
}

void ugc_get_effective_length(ugc_file* handle, dd_entry* struct_entry, dd_entry* member,
                              const void* structure, int* out) {
    // The caller must supply room for four ints. Clearing them first means unused dimensions read
    // as zero, as does the whole result after a non-array report.
    for (int k = 0; k < 4; ++k)
        out[k] = 0;
    member = ugc_dd_resolve_alias(member);
    const uint32_t flags = member ? member->flags : 0;
    if (flags & (DD_FIXED | DD_BOUNDED)) {
        // The first zero ends the list: dims {3, 4, 0, 0} gives a two-dimensional result.
        for (int k = 0; k < 4 && member->dims[k] != 0; ++k)
            out[k] = member->dims[k];
        return;
    }
    if (flags & DD_LENGTH_MEMBER_KINDS) {
        // A failed read leaves -1 in out[0], so callers must check for it before using the length.
        out[0] = readLength("ugc_get_effective_length", handle, struct_entry, member, structure);
        return;
    }
    dbg_err_crash("ugc_get_effective_length", "Called with non-array type.");
}

// The writing counterpart of readLength: it finds the same length member and stores by its type
// code. The array's storage is not touched.
void ugc_upd_arrl_dd(ugc_file* handle, dd_entry* struct_entry, dd_entry* member, void* structure,
                     int length) {
    member = ugc_dd_resolve_alias(member);
    dd_entry* lengthEntry = member ? lengthMember(struct_entry, member) : nullptr;
    void* place = lengthEntry ? memberPlace(handle, lengthEntry, structure) : nullptr;
    if (!place) {
        dbg_err_crash("ugc_upd_arrl_dd", "DD_TABLE has illegal array index.");
        return;
    }
    switch (lengthEntry->flags & DD_TYPE_MASK) {
        case DD_INT:
        case DD_UINT: {
            const int32_t v = length;
            std::memcpy(place, &v, sizeof v);
            break;
        }
        // Signed and unsigned types can share a case because only the low bits are stored. A
        // length too large for the type wraps: 300 in one byte becomes 44.
        case DD_CHAR:
        case DD_UCHAR:
            *static_cast<uint8_t*>(place) = static_cast<uint8_t>(length);
            break;
        case DD_SHORT:
        case DD_USHORT: {
            const uint16_t v = static_cast<uint16_t>(length);
            std::memcpy(place, &v, sizeof v);
            break;
        }
        default:
            dbg_err_crash("ugc_upd_arrl_dd", "DD_TABLE has illegal array index.");
    }
}

// ===========================================================================
// 5. Storage
// ===========================================================================

void ugc_alloc_array(ugc_file* handle, dd_entry* member, int count, void* structure) {
    member = ugc_dd_resolve_alias(member);
    if (!member)
        return;
    void* place = memberPlace(handle, member, structure);
    if (!place)
        return;
    // A negative count skips allocation and stores null. The member's earlier pointer is
    // overwritten without being released, so its owner must deal with that storage first.
    void* storage = nullptr;
    if (count >= 0) {
        int size;
        if (member->flags & DD_POINTER) {
            size = static_cast<int>(sizeof(void*));
        } else if (const int typeSize = kTypeSizes[member->flags & DD_TYPE_MASK]) {
            // One element of the outer array includes its inner dimensions: a 4-byte type with
            // dims {10, 3, 2} gives 4*3*2 = 24 bytes. A zero second dimension counts as 1.
            size = typeSize * (member->dims[1] ? member->dims[1] : 1);
            if (member->dims[1] && member->dims[2])
                size *= member->dims[2];
        } else {
            size = member->size;
        }
        btkMemMgr* pool = poolOf(handle);
        // For the growable kinds dims[0] is the step passed to the allocator, not a length; zero
        // selects 4.
        const int step = member->dims[0] ? member->dims[0] : 4;
        if (member->flags & DD_XARRAY) {
            storage = memmgr_xar_alloc(pool, count, size, step);
        } else if (member->flags & DD_CHUNKED) {
            har chunks = memmgr_har_alloc(pool, 0, size, step);
            if (chunks && har_resize(&chunks, count) != 0)
                har_free(&chunks);
            storage = chunks;
        } else {
            storage = memmgr_getmem(pool, static_cast<size_t>(count) * size);
        }
    }
    // Reached for a negative count and after a null allocation too, so the member then holds null
    // rather than a stale pointer. No report is made here, so callers must check the member.
    std::memcpy(place, &storage, sizeof storage);
}

// ===========================================================================
// 6. Replacement and aliases
// ===========================================================================

dd_entry* ugc_replace_entry_and_offset(dd_entry* struct_entry, const char* name,
                                       const dd_entry* new_entry, const char* new_name, int offset,
                                       ugc_file* handle) {
    dd_entry* found = ugc_find_dd_entry(struct_entry, name, handle);
    if (!found || !new_entry)
        return nullptr;
    // The old name is kept by pointer (tables are static), never copied into
    // a fixed area; a name too long for the classic area is still reported.
    const char* oldName = found->name;
    if (oldName && std::strlen(oldName) > DD_ENTRY_NAME_MAX)
        dbg_err_crash("ugc_replace_entry", "Entry name %s is too long.", oldName);
    // The entry is overwritten in place, so pointers to it stay valid; this copy is what the
    // offset, field numbers and default image are restored from.
    const dd_entry old = *found;
    *found = *new_entry;
    // Zero is a real offset, so only a negative value means keeping the old one.
    found->offset = offset < 0 ? old.offset : offset;
    if (new_name && new_name[0]) {
        found->name = new_name;
        found->field_id = 0;
    }
    // Field numbers belong to the name. If it is unchanged they are carried over, even when
    // new_name was given and the id was just cleared.
    if (found->name && oldName && std::strcmp(found->name, oldName) == 0) {
        found->field_id = old.field_id;
        found->field_id_gen = old.field_id_gen;
    } else {
        // Renamed: a handle's number for it named the old name.
        ugc_forget_field_number(found);
    }
    // The old default image would be lost with the overwritten entry. It is kept while the size
    // still matches, and released otherwise.
    if (old.default_image && old.default_image != found->default_image) {
        if (found->size == old.size) {
            found->default_image = old.default_image;
            found->default_gen = old.default_gen;
        } else {
            rlsmem(old.default_image);
        }
    }
    return found;
}

dd_entry* ugc_replace_entry(dd_entry* struct_entry, const char* name, const dd_entry* new_entry,
                            const char* new_name, ugc_file* handle) {
    return ugc_replace_entry_and_offset(struct_entry, name, new_entry, new_name, -1, handle);
}

dd_entry* ugc_alias_entry(dd_entry* struct_entry, const char* name, dd_entry* target) {
    dd_entry* found = ugc_find_dd_entry(struct_entry, name, nullptr);
    if (!found)
        return nullptr;
    // The entry keeps its own name and offset; ugc_dd_resolve_alias then reaches the target
    // through members. With a null target it returns this entry itself.
    found->members = target;
    found->size = 1;
    found->member_count = 1;
    found->flags |= DD_ALIAS;
    return found;
}

// ===========================================================================
// 7. Preparing
// ===========================================================================

void ugc_dd_prepare(dd_entry* struct_entry, ugc_file* handle) {
    // Lives until the function returns, so it also spans the prepare callback below.
    coretools::ugclock::StructureOperation operation;
    struct_entry = ugc_dd_resolve_alias(struct_entry);
    if (!struct_entry || !struct_entry->prepare)
        return;
    // Once means once per change generation: after the generation moves on, the next call prepares
    // the entry again.
    if (struct_entry->flags & DD_PREPARE_ONCE) {
        const int generation = ugc_get_change_gen();
        if (struct_entry->prepare_gen == generation)
            return;
        // Recorded before the callback runs, so a callback that comes back to this entry in the
        // same generation returns at the test above instead of recursing.
        struct_entry->prepare_gen = generation;
    }
    struct_entry->prepare(struct_entry, handle);
}
