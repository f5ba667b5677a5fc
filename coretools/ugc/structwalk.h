#pragma once
// Area ugc: the member walks the structure writers, readers, copies and
// comparisons share (where a member lives, its pointer value, its table).

#include "coretools/ugc.h"
#include "coretools/ugcdd.h"

#include <cstdint>
#include <cstring>

namespace coretools::ugcwalk {

// Where a member of structure lives: its own locator, its global, or its
// offset in the structure (null when there is no structure).
inline void* placeOf(ugc_file* h, dd_entry* member, void* structure) {
    if (member->locate)
        return member->locate(member, h);
    if (member->flags & DD_GLOBAL)
        return member->global_address;
    return structure ? static_cast<char*>(structure) + member->offset : nullptr;
}

// Pointer members may sit unaligned in packed structures.
inline void* loadPointer(const void* place) {
    void* p = nullptr;
    if (place)
        std::memcpy(&p, place, sizeof p);
    return p;
}

inline void storePointer(void* place, void* value) {
    if (place)
        std::memcpy(place, &value, sizeof value);
}

// A structure member's table: its own members, or those of the one
// structure entry its table holds (a member may name its type that way).
inline dd_entry* tableOf(const dd_entry* e, int* count) {
    dd_entry* t = e->members;
    int n = e->member_count;
    if (t && n == 1 && !(e->flags & DD_POLYMORPHIC) && (t->flags & DD_TYPE_MASK) == DD_STRUCT &&
        !(t->flags & DD_ARRAY_KINDS) && t->members && t->size == e->size && t->offset == 0 &&
        t->name && t->name[0] != '(') {
        n = t->member_count;
        t = t->members;
    }
    if (count)
        *count = t ? n : 0;
    return t;
}

inline bool isTyped(const dd_entry* e) { return (e->flags & DD_TYPE_MASK) != DD_STRUCT; }

inline bool isFixedString(const dd_entry* e) {
    const uint32_t t = e->flags & DD_TYPE_MASK;
    return (t == DD_STRING || t == DD_WSTRING) && !(e->flags & DD_POINTER);
}

}  // namespace coretools::ugcwalk
