// Default values of structures: the defaults of the members, the image of
// defaults an entry keeps for one read generation, and the release of the
// wide-string defaults a read replaced.

#include "coretools/ugcdd.h"

#include "coretools/ugcvalue.h"

#include "structlock.h"
#include "structwalk.h"

#include "btk/mem.h"

#include <cstring>

namespace {

bool hasDefault(const dd_entry* m) {
    return m->name && m->default_text && !(m->flags & DD_ALLOCATED_ARRAY_KINDS) &&
           ((m->flags & DD_TYPE_MASK) != 0 || (m->flags & DD_POINTER));
}

// Elements that get a default: one, or for DD_FIXED the plain product of
// the four dimensions.
int defaultCount(const dd_entry* m) {
    if (!(m->flags & DD_FIXED))
        return 1;
    return m->dims[0] * m->dims[1] * m->dims[2] * m->dims[3];
}

bool isWidePointer(const dd_entry* m) {
    return (m->flags & DD_POINTER) && (m->flags & DD_TYPE_MASK) == DD_WSTRING &&
           !(m->flags & DD_ALLOCATED_ARRAY_KINDS);
}

}  // namespace

int ugc_dims_product(const int32_t* dims) {
    int product = 1;
    int i = 0;
    for (; i < 4 && dims[i] != 0; ++i)
        product *= dims[i];
    return i == 0 ? 0 : product;
}

void ugc_set_defaults(ugc_file* h, dd_entry* struct_entry, void* structure, int* allocated) {
    struct_entry = ugc_dd_resolve_alias(struct_entry);
    if (allocated)
        *allocated = 0;
    // A structure named through a table of one structure entry (as a
    // list's node is) has that entry's members and their defaults.
    int members = 0;
    dd_entry* table = coretools::ugcwalk::tableOf(struct_entry, &members);
    for (int k = 0; k < members; ++k) {
        dd_entry* m = ugc_dd_resolve_alias(&table[k]);
        if (!hasDefault(m))
            continue;
        const uint32_t type = m->flags & DD_TYPE_MASK;
        const bool pointer = (m->flags & DD_POINTER) != 0;
        const bool nullText =
            (pointer && type != DD_WSTRING) || std::strcmp(m->default_text, "NULL") == 0;
        const int count = defaultCount(m);
        // A text held in the record: its room is the rest of the member.
        const int whole = ugc_dims_product(m->dims);
        for (int i = 0; i < count; ++i) {
            void* at = ugc_element_address(h, m, structure, i, nullptr, nullptr, 0);
            if (!at)
                continue;
            const int room = !pointer && (type == DD_STRING || type == DD_WSTRING)
                                 ? (whole > i ? whole - i : 1)
                                 : 0;
            ugc_scan_value(h, nullText ? nullptr : m->default_text,
                           static_cast<int>(m->flags | DD_FROM_DEFAULT), at, room);
            if (pointer && type == DD_WSTRING && *static_cast<void**>(at) && allocated)
                *allocated = 1;
        }
    }
}

namespace {

// For each wide-string default the read made (saved), the element of
// structure and its default; visit(now, before).
template <class Visit>
void eachWideDefault(ugc_file* h, dd_entry* struct_entry, void* structure, void* saved,
                     Visit visit) {
    struct_entry = ugc_dd_resolve_alias(struct_entry);
    if (!saved)
        return;
    int members = 0;
    dd_entry* table = coretools::ugcwalk::tableOf(struct_entry, &members);
    for (int k = 0; k < members; ++k) {
        dd_entry* m = ugc_dd_resolve_alias(&table[k]);
        if (!m->name || !isWidePointer(m))
            continue;
        const int count = defaultCount(m);
        for (int i = 0; i < count; ++i) {
            void** now =
                static_cast<void**>(ugc_element_address(h, m, structure, i, nullptr, nullptr, 0));
            void** before =
                static_cast<void**>(ugc_element_address(h, m, saved, i, nullptr, nullptr, 0));
            if (now && before && *before)
                visit(now, *before);
        }
    }
}

}  // namespace

void ugc_release_replaced_defaults(ugc_file* h, dd_entry* struct_entry, void* structure,
                                   void* saved) {
    eachWideDefault(h, struct_entry, structure, saved, [](void** now, void* before) {
        if (before != *now)
            rlsmem(before);
    });
}

void ugc_free_replaced_defaults(ugc_file* h, dd_entry* struct_entry, void* structure, void* saved) {
    ugc_release_replaced_defaults(h, struct_entry, structure, saved);
    rlsmem(saved);
}

void ugc_free_kept_defaults(ugc_file* h, dd_entry* struct_entry, void* structure, void* saved) {
    eachWideDefault(h, struct_entry, structure, saved, [](void** now, void* before) {
        if (before == *now) {
            rlsmem(before);
            *now = nullptr;
        }
    });
    rlsmem(saved);
}

void* ugc_apply_defaults(ugc_file* h, dd_entry* struct_entry, void* structure) {
    coretools::ugclock::StructureOperation operation;
    struct_entry = ugc_dd_resolve_alias(struct_entry);
    const int size = struct_entry->size;
    const int gen = ugc_get_read_gen();
    if (struct_entry->default_gen == gen && struct_entry->default_image) {
        std::memcpy(structure, struct_entry->default_image, size);
        return nullptr;
    }
    int allocated = 0;
    ugc_set_defaults(h, struct_entry, structure, &allocated);
    if (allocated) {
        void* saved = memmgr_getmem(h ? h->pool : nullptr, size);
        if (saved)
            std::memcpy(saved, structure, size);
        return saved;
    }
    // The image outlives any handle's pool: it belongs to the (static) entry.
    if (!struct_entry->default_image)
        struct_entry->default_image = getmem(size);
    if (struct_entry->default_image) {
        std::memcpy(struct_entry->default_image, structure, size);
        struct_entry->default_gen = gen;
    }
    return nullptr;
}
