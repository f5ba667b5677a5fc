// Structures in the compact encoding of binary parts: the writer walks a
// structure's data dictionary as the text writer does and puts field headers,
// structure markers and value runs; the reader finds members by the field
// names the headers declare, skips fields it does not know (with everything
// nested in them) and reads lists by iteration. Every count and dimension
// from the data is bounded by its member; nesting is bounded by
// UGC_STRUCT_DEPTH_LIMIT; a malformed part raises the format error that ends
// the protected read.
//
// Divisions, in order:
//   1. Helpers
//   2. Writer
//   3. Skipping unknown fields
//   4. Reader

#include "coretools/ugcstruct.h"

#include "arrayroom.h"
#include "structlock.h"

#include "btk/xar.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

using namespace coretools::ugcwalk;

constexpr int kNoDims[4] = {0, 0, 0, 0};

// The marker after a structure field's header, taking the array state's
// clearing (251) that may come before it.
int takeMarker(ugc_file* h, int number) {
    if (ugc22_peek_code(h) == UGC22C_NO_DIMS) {
        int dims[4];
        ugc22_read_arr_change(h, number, dims);
    }
    return ugc22_take_code(h);
}

// Decodes the next header when none is pending; true when the pending
// header's field lies at level or deeper (the current structure's), false
// when it belongs to an enclosing one (it stays pending) or the levels
// ended.
bool nextHeader(ugc_file* h, int level) {
    if (!h->header_read) {
        if (h->depth < level)
            return false;
        const int id = ugc22_read_field_id(h);
        if (id == 0) {
            if (h->depth < level)
                return false;
            ugc22_format_error(h, "Illegal UGC22C");
        }
    }
    return h->depth >= level;
}

long long product(const int* dims, int n) {
    long long p = 1;
    for (int k = 0; k < n; ++k) {
        if (dims[k] < 0)
            return -1;
        p *= dims[k];
        if (p > INT_MAX)
            return -1;
    }
    return p;
}

int countDims(const int* dims, int limit = 4) {
    int n = 0;
    while (n < limit && dims[n])
        ++n;
    return n;
}

// A single typed member's or a chunked array's place, out of line: inlined
// into the writer's member walk it would take registers from the walk's
// loop over structures, the most of its work.
[[gnu::noinline]] void* writtenPlace(ugc_file* h, dd_entry* m, void* object) {
    return placeOf(h, m, object);
}

void traceUnknown(ugc_file* h, const char* name) {
    static bool sTracing = true;
    if (get_run_mode() != 0 && sTracing) {
        char text[UGC_FIELD_NAME_MAX + 32];
        std::snprintf(text, sizeof text, "%s-does not exist", name ? name : "");
        if (ugc_trace(h, text, nullptr) != 0)
            sTracing = false;
    }
}

}  // namespace

// ===========================================================================
// 2. Writer
// ===========================================================================

int ugc22_write_structure(ugc_file* h, int level, dd_entry* entry, void* object, void* parent) {
    coretools::ugclock::StructureOperation operation;
    int result = 0;
    while (entry) {
        entry = ugc_dd_resolve_alias(entry);
        if (!entry || (entry->flags & DD_NO_DATA))
            return result;
        entry = writtenEntry(h, entry, object, parent);
        if (!entry)
            return result;
        ugc_dd_prepare(entry, h);
        const int number = ugc_compact_field_header(h, level, entry);
        ugc22_write_change_array(h, number, kNoDims);
        if (!isTyped(entry)) {
            if (entry->flags & DD_POINTER) {
                if (!object) {
                    ugc22_put_code(h, UGC22C_NULL_PTR);
                    return result;
                }
                ugc22_put_code(h, UGC22C_POINTER);
            } else {
                ugc22_put_code(h, UGC22C_STRUCT);
            }
            ++h->depth;
        } else if (object) {
            ugc22_write_data(h, object, entry->flags, 1, entry->dims[0]);
        } else {
            ugc22_put_code(h, UGC22C_NULL_PTR);
        }
        if (entry->pre_write)
            entry->pre_write(object, entry, h, level + 1);

        MemberWalk walk(entry);
        int lastLevel = 0;
        walk.forEach(object, [&](dd_entry* raw, dd_entry* m) {
            if (walk.isLength(raw, object) && !walk.nextIsNoDataValues(raw))
                return;
            if (isTyped(m) && (m->flags & DD_NO_DATA))
                return;
            int dims[4] = {1, 0, 0, 0};
            int n = 0;
            int elementLevel = level + 1;
            int count = 1;
            int stringLength = isFixedString(m) ? m->dims[0] : 0;
            if (isArray(m)) {
                n = writeDims(h, entry, m, object, dims);
                if (n < 1 || dims[0] < 1 || storageMissing(h, m, object))
                    return;
                // The counted dimensions, no more (a fixed string's length
                // follows them in dims); whole, with no call to copy them.
                int state[4];
                for (int k = 0; k < 4; ++k)
                    state[k] = k < n ? dims[k] : 0;
                if (isFixedString(m))
                    stringLength = dims[n];
                const int id = ugc_compact_field_header(h, level + 1, m);
                // A no-data array's field is its dimensions alone: they are
                // given even when unchanged, or a predicted header would
                // leave the field no byte and its reader would never meet it.
                if (m->flags & DD_NO_DATA)
                    if (ugc22_declarator* d = ugc22_declarator_of(h, id))
                        d->dim_count = -1;
                ugc22_write_change_array(h, id, state);
                elementLevel = level + 2;
                ++h->depth;
                count = elementsOf(dims, n);
            }
            lastLevel = elementLevel;
            if (m->flags & DD_NO_DATA)
                return;  // its header and dimensions are written
            if (isTyped(m)) {
                if (!isArray(m)) {
                    ugc_compact_field_header(h, level + 1, m);
                    if (void* place = writtenPlace(h, m, object))
                        result = ugc22_write_data(h, place, m->flags, 1, stringLength);
                    return;
                }
                if (m->flags & DD_CHUNKED) {
                    // One run per chunk.
                    har chunks = static_cast<har>(loadPointer(writtenPlace(h, m, object)));
                    int elem = 0, chunkCount = 0, step = 0;
                    // Values of one element: its inner dimensions, a
                    // fixed string's length not among them.
                    long long inner = product(dims + 1, n - 1);
                    if (chunks && xar_params(chunks, &elem, &chunkCount, &step, nullptr) == 0 &&
                        step > 0 && inner > 0) {
                        long long left = dims[0];
                        for (int c = 0; c < chunkCount && left > 0; ++c) {
                            const long long inChunk = left < step ? left : step;
                            void* base = har_access(&chunks, c, 0, 0);
                            if (base)
                                result = ugc22_write_data(h, base, m->flags,
                                                          static_cast<int>(inChunk * inner),
                                                          stringLength);
                            left -= inChunk;
                        }
                    }
                } else {
                    const long long values = product(dims, n);
                    void* base = ugc_element_address(h, m, object, 0, nullptr, nullptr, 0);
                    if (base && values > 0)
                        result = ugc22_write_data(h, base, m->flags, static_cast<int>(values),
                                                  stringLength);
                }
                --h->depth;
                return;
            }
            for (int i = 0; i < count; ++i) {
                void* place = MemberWalk::elementPlace(h, m, object, i);
                if (!place)
                    continue;
                // A null keeps its place, a conditional array's too.
                void* pointed = (m->flags & DD_POINTER) ? loadPointer(place) : place;
                if (walk.links(m)) {
                    walk.follow("ugc22_write_structure", m, pointed, elementLevel - 1);
                    continue;
                }
                result = ugc22_write_structure(h, elementLevel, m, pointed, object);
            }
        });
        if (entry->post_write)
            entry->post_write(object, entry, h, lastLevel);
        if (!walk.advance(entry, object, level))
            return result;
    }
    return result;
}

// ===========================================================================
// 3. Skipping unknown fields
// ===========================================================================

namespace {

void skipMembers(ugc_file* h, int level, int nest);

// Skips the field whose header is pending (at h->depth) and all nested in it.
void skipPending(ugc_file* h, int nest) {
    if (nest > UGC_STRUCT_DEPTH_LIMIT)
        ugc22_format_error(h, "unknown fields nest too deep");
    const int id = h->cur_id;
    const int fieldLevel = h->depth;
    ugc22_declarator* decl = ugc22_declarator_of(h, id);
    if (!decl)
        ugc22_format_error(h, "Illegal UGC22C");
    const int type = decl->type;
    h->header_read = 0;
    int dims[4];
    const int n = ugc22_read_arr_change(h, id, dims);
    if (type != 0) {
        const long long values = n ? product(dims, n) : 1;
        if (values < 0)
            ugc22_format_error(h, "length");
        ugc22_skip_data(h, type, static_cast<int>(values));
        return;
    }
    if (n) {
        // Structure elements, each a header of their own one level down.
        h->depth = fieldLevel + 1;
        while (nextHeader(h, fieldLevel + 1)) {
            h->header_read = 0;
            const int marker = takeMarker(h, h->cur_id);
            if (marker == UGC22C_NULL_PTR)
                continue;
            if (marker != UGC22C_STRUCT && marker != UGC22C_POINTER)
                ugc22_format_error(h, "unexpected struct/ptr type");
            ++h->depth;
            skipMembers(h, h->depth, nest + 1);
        }
        return;
    }
    const int marker = takeMarker(h, id);
    if (marker == UGC22C_NULL_PTR)
        return;
    if (marker != UGC22C_STRUCT && marker != UGC22C_POINTER)
        ugc22_format_error(h, "unexpected struct/ptr type");
    h->depth = fieldLevel + 1;
    skipMembers(h, fieldLevel + 1, nest + 1);
}

void skipMembers(ugc_file* h, int level, int nest) {
    while (nextHeader(h, level))
        skipPending(h, nest);
}

}  // namespace

void ugc22_skip_field(ugc_file* h, int /*level*/, int first) {
    if (first && !h->header_read)
        return;
    skipPending(h, 0);
}

// ===========================================================================
// 4. Reader
// ===========================================================================

namespace {

struct Found {
    dd_entry* entry = nullptr;        // as found (after the polymorphic step)
    dd_entry* polymorphic = nullptr;  // the polymorphic member it went through
};

// The pending header's field in the structure entry's table.
Found fieldOf(ugc_file* h, dd_entry* structure) {
    Found f;
    ugc_field_name_row* row = ugc_field_name_row_of(h, h->cur_id);
    if (row && row->name[0])
        f.entry = ugc_find_field(structure, row->name, row->type_text, &f.polymorphic);
    return f;
}

int readCompactStructure(ugc_file* h, int level, dd_entry* entry, void* slot, void* memory,
                         MembersGiven::Kept* record);

// record: as for readCompactStructure, for a structure held in its parent.
void readStructElement(ugc_file* h, int level, dd_entry* member, dd_entry* used, void* place,
                       int marker, bool polymorphic, MembersGiven::Kept* record = nullptr) {
    if (marker == UGC22C_NULL_PTR) {
        if (!(member->flags & DD_POINTER))
            ugc22_format_error(h, "unexpected UGC22C_NULL_PTR");
        storePointer(place, nullptr);
        return;
    }
    if (marker != UGC22C_STRUCT && marker != UGC22C_POINTER)
        ugc22_format_error(h, "unexpected struct/ptr type");
    ++h->depth;
    void* memory = nullptr;
    if (member->flags & DD_POINTER) {
        memory = allocateStructure(h, used, used->size ? used->size : member->size);
        if (!memory) {
            h->status = UGC_E_NO_MEMORY;
            skipMembers(h, h->depth, 1);
            return;
        }
        storePointer(place, memory);
    }
    readCompactStructure(h, level, used, place, memory ? memory : place, record);
    if (h->status == 0 && polymorphic && used->post_read.polymorphic)
        used->post_read.polymorphic(loadPointer(place), used, h, level - 1);
}

// The elements the read began to fill.
long long readCompactMember(ugc_file* h, int level, dd_entry* s, dd_entry* member, dd_entry* used,
                            void* target, const int* fileDims, int ndims, ArrayMemberRead& read) {
    // Values that end before the length run into the next fields' bytes
    // until a code is illegal: the format error leaves the array empty.
    ArrayRoom room;
    ReleaseArrayOnThrow release(h, s, member, target, &room);
    const bool xh = (member->flags & (DD_XARRAY | DD_CHUNKED)) != 0;
    if (!isTyped(member) && xh) {
        if (ndims >= 2) {
            char text[2 * UGC_FIELD_NAME_MAX + 32];
            std::snprintf(text, sizeof text, "dual-dim x-h array %s - %s", s->name ? s->name : "",
                          member->name ? member->name : "");
            ugc_trace(h, text, nullptr);
            ugc22_format_error(h, "dual-dim x-h array");
        }
        if (fileDims[0] <= 0)
            ugc22_format_error(h, "thought this was an array...");
    }
    const long long fileValues = product(fileDims, ndims);
    if (fileValues < 0)
        ugc22_format_error(h, "length");
    int dims[4];
    int xarLen = -1;
    const long long count =
        arrayShape(h, s, member, target, fileDims, ndims, true, &xarLen, true, dims, &room);
    if (count < 0)
        ugc22_format_error(h, "Could not get memory.");
    auto roomFor = [&](long long n) {
        if (!room.reserve(n))
            ugc22_format_error(h, "Could not get memory.");
    };
    ++h->depth;
    if (isTyped(member)) {
        const int type = static_cast<int>(member->flags & DD_TYPE_MASK);
        int counted = countDims(dims);
        int stringLength = 0;
        if (isFixedString(member) && counted > 0)
            stringLength = dims[--counted];
        // The values the member takes: its elements times their rows.
        const bool rows = xh || (ndims > 1 && countsRows(member));
        long long inner = rows ? product(dims + 1, counted > 1 ? counted - 1 : 0) : 1;
        long long values = count * (inner > 0 ? inner : 1);
        if (values > fileValues)
            values = fileValues;
        const void* source = nullptr;
        int pending = 0;
        if (values > 0 && (member->flags & DD_CHUNKED)) {
            // Chunk by chunk, each made as its values come.
            har chunks = static_cast<har>(loadPointer(placeOf(h, member, target)));
            int step = 0;
            long long left = values;
            if (chunks && xar_params(chunks, nullptr, nullptr, &step, nullptr) == 0 && step > 0) {
                for (long long c = 0; left > 0; ++c) {
                    roomFor((c + 1) * step);
                    chunks = static_cast<har>(loadPointer(placeOf(h, member, target)));
                    long long inChunk = static_cast<long long>(step) * inner;
                    if (inChunk > left)
                        inChunk = left;
                    void* base = har_access(&chunks, static_cast<int>(c), 0, 0);
                    if (!base)
                        break;
                    room.reach(values - left + inChunk);
                    ugc22_read_data(h, member->flags, base, static_cast<int>(inChunk), stringLength,
                                    &source, &pending);
                    left -= inChunk;
                }
            }
            values -= left;
        } else if (values > 0) {
            // In runs that fit the room, which grows as they come; a string
            // value is a string length of units.
            const int unit = isFixedString(member) && stringLength > 0 ? stringLength : 1;
            long long got = 0;
            while (got < values) {
                if (!room.reserveValue(got))
                    ugc22_format_error(h, "Could not get memory.");
                const long long run = std::min(values, room.values()) - got;
                void* base = ugc_element_address(h, member, target, static_cast<int>(got * unit),
                                                 nullptr, nullptr, 0);
                if (!base || run <= 0)
                    break;
                room.reach(got + run);
                ugc22_read_data(h, member->flags, base, static_cast<int>(run), stringLength,
                                &source, &pending);
                got += run;
            }
            values = got;
        }
        // Every value the file gave was read: the array holds its count.
        roomFor(count);
        // Values beyond what the member holds are skipped.
        long long surplus = fileValues - values;
        if (pending > surplus)
            ugc22_format_error(h, "too long");
        surplus -= pending;
        if (surplus > 0)
            ugc22_skip_data(h, type, static_cast<int>(surplus));
        room.finish();
        if ((member->flags & DD_MEMBER_HOOK) && member->post_read.member)
            member->post_read.member(placeOf(h, member, target), target, member, s, h, level);
        --h->depth;
        return room.reached();
    }
    const int elementLevel = h->depth;
    // Structures whose tables hold a pre-read hook keep a record each.
    const bool tracked = hooksBelow(member);
    if (tracked)
        release.byRecords(&read);
    for (long long i = 0; nextHeader(h, elementLevel); ++i) {
        h->header_read = 0;
        const Found f = fieldOf(h, s);
        dd_entry* element = used;
        if (f.polymorphic && f.entry)
            element = ugc_dd_resolve_alias(f.entry);
        const int marker = takeMarker(h, h->cur_id);
        if (i < count && element)
            roomFor(i + 1);
        void* place =
            i < count && element
                ? ugc_element_address(h, member, target, static_cast<int>(i), nullptr, nullptr, 0)
                : nullptr;
        if (place)
            room.reach(i + 1);
        if (!place) {
            // More elements than the member holds: skipped.
            if (marker == UGC22C_NULL_PTR)
                continue;
            if (marker != UGC22C_STRUCT && marker != UGC22C_POINTER)
                ugc22_format_error(h, "unexpected struct/ptr type");
            ++h->depth;
            skipMembers(h, h->depth, 1);
            continue;
        }
        MembersGiven::Kept record;
        try {
            readStructElement(h, level + 2, member, element, place, marker,
                              f.polymorphic != nullptr, tracked ? &record : nullptr);
        } catch (...) {
            if (tracked && marker != UGC22C_NULL_PTR)
                read.keepElement(i, std::move(record));
            throw;
        }
        if (tracked && marker != UGC22C_NULL_PTR)
            read.keepElement(i, std::move(record));
        if (h->status)
            return room.reached();
    }
    room.finish();
    return room.reached();
}

}  // namespace

namespace {

// A structure's read; record: where the read of a structure held in its
// parent leaves what it stored (when it stored anything), or null.
int readCompactStructure(ugc_file* h, int level, dd_entry* entry, void* slot, void* memory,
                         MembersGiven::Kept* record) {
    DepthGuard guard;
    if (!guard.ok)
        ugc22_format_error(h, "structures nest too deep");
    entry = ugc_dd_resolve_alias(entry);
    if (!entry) {
        skipMembers(h, level, 1);
        return h->status;
    }
    const bool pushed = pushStructName(h, entry);
    while (entry) {
        void* saved = nullptr;
        void* target = beginStructRead(h, entry, memory, slot, level, &saved);
        if (!target)
            break;
        SavedDefaults defaults(h, entry, target, saved);
        MembersGiven given(entry);
        KeepRecordOnThrow keepOnThrow(record, given, defaults);
        LengthBounds lengths(h, entry, target);
        while (h->status == 0 && nextHeader(h, level)) {
            const int id = h->cur_id;
            const Found f = fieldOf(h, entry);
            dd_entry* m = f.entry ? ugc_dd_resolve_alias(f.entry) : nullptr;
            ugc22_declarator* decl = ugc22_declarator_of(h, id);
            if (!f.entry) {
                ugc_field_name_row* row = ugc_field_name_row_of(h, id);
                traceUnknown(h, row ? row->name : nullptr);
            }
            if (!m || !decl || (!m->flags && !m->members) || (m->flags & DD_SKIP_BINARY) ||
                static_cast<int>(m->flags & DD_TYPE_MASK) != decl->type) {
                skipPending(h, 0);
                continue;
            }
            dd_entry* member = f.polymorphic ? f.polymorphic : m;
            int dims[4] = {0, 0, 0, 0};
            int ndims = 0;
            if (isArray(member)) {
                ndims = ugc22_read_arr_change(h, id, dims);
                // An x-h array without dimensions, or structures the file
                // wrote as one: nothing this member can take.
                if (ndims == 0 &&
                    ((member->flags & (DD_XARRAY | DD_CHUNKED)) || !isTyped(member))) {
                    skipPending(h, 0);
                    continue;
                }
            } else if (!isTyped(member)) {
                if (ugc22_peek_code(h) == UGC22C_NO_DIMS)
                    ugc22_read_arr_change(h, id, dims);
                // The entry found (a polymorphic member's concrete entry is
                // written embedded) decides.
                if ((m->flags & DD_POINTER) && ugc22_peek_code(h) == UGC22C_STRUCT) {
                    skipPending(h, 0);
                    continue;
                }
            }
            h->header_read = 0;
            dd_entry* raw = f.polymorphic ? f.polymorphic : f.entry;
            if (isArray(member)) {
                ArrayMemberRead read(given, lengths, h, entry, raw, member, target, saved);
                read.done(readCompactMember(h, level, entry, member, m, target, dims, ndims, read));
                continue;
            }
            void* place = placeOf(h, member, target);
            if (place)
                given.before(h, entry, raw, member, target, saved);
            if (isTyped(member)) {
                if (place)
                    ugc22_read_data(h, member->flags, place, 1,
                                    isFixedString(member) ? member->dims[0] : 0, nullptr, nullptr);
                else
                    ugc22_skip_data(h, decl->type, 1);
                if ((member->flags & DD_MEMBER_HOOK) && member->post_read.member)
                    member->post_read.member(place, target, member, entry, h, level);
                continue;
            }
            const int marker = ugc22_take_code(h);
            if (!place) {
                if (marker != UGC22C_NULL_PTR) {
                    ++h->depth;
                    skipMembers(h, h->depth, 1);
                }
                continue;
            }
            MembersGiven::Kept nested;
            const bool pointed = (member->flags & DD_POINTER) != 0;
            const bool tracked = pointed && marker != UGC22C_NULL_PTR && hooksBelow(m);
            try {
                readStructElement(h, level + 1, member, m, place, marker, f.polymorphic != nullptr,
                                  pointed && !tracked ? nullptr : &nested);
            } catch (...) {
                given.keepMember(raw, member, tracked, std::move(nested));
                throw;
            }
            given.keepMember(raw, member, tracked, std::move(nested));
        }
        if (record && !*record && h->status == 0)
            *record = MembersGiven::keep(std::move(given), defaults);
        defaults.release();
        if (h->status != 0)
            break;
        lengths.apply();
        if (entry->post_read.structure && !(entry->flags & DD_POLYMORPHIC))
            entry->post_read.structure(target, entry, h, level);
        // A list goes on when the pending header names this node's link.
        if (!h->header_read)
            break;
        const bool sameLevel = (entry->flags & DD_SAME_LEVEL_NEXT) != 0;
        if (!(h->depth == level - 1 || (sameLevel && h->depth == level)))
            break;
        const Found f = fieldOf(h, entry);
        dd_entry* link = f.entry ? ugc_dd_resolve_alias(f.entry) : nullptr;
        if (!link || !(link->flags & DD_LINKED) || !(link->flags & DD_POINTER))
            break;
        h->header_read = 0;
        const int marker = takeMarker(h, h->cur_id);
        void* linkPlace = placeOf(h, link, target);
        // The node's link given as a member field too.
        given.before(h, entry, f.entry, link, target, nullptr);
        if (marker == UGC22C_NULL_PTR) {
            storePointer(linkPlace, nullptr);
            break;
        }
        if (marker != UGC22C_POINTER)
            ugc22_format_error(h, "unexpected struct/ptr type for ll");
        ++h->depth;
        void* next = allocateStructure(h, entry, entry->size);
        if (!next) {
            h->status = UGC_E_NO_MEMORY;
            break;
        }
        storePointer(linkPlace, next);
        memory = next;
        slot = linkPlace;
    }
    if (pushed)
        --h->name_depth;
    return h->status;
}

}  // namespace

int ugc22_read_struct(ugc_file* h, int level, dd_entry* entry, void* slot, void* memory) {
    coretools::ugclock::StructureOperation operation;
    return readCompactStructure(h, level, entry, slot, memory, nullptr);
}

int ugc22_read_field_header(ugc_file* h, dd_entry* structure, int* page, int* index,
                            dd_entry** entry, dd_entry** polymorphic) {
    const int id = ugc22_read_field_id(h);
    if (page)
        *page = id / UGC_FIELD_PAGE_ROWS;
    if (index)
        *index = id % UGC_FIELD_PAGE_ROWS;
    const Found f = id > 0 && structure ? fieldOf(h, structure) : Found{};
    if (entry)
        *entry = f.entry;
    if (polymorphic)
        *polymorphic = f.polymorphic;
    return f.polymorphic ? 1 : 0;
}

// The compact form of ugc_readstruct: the structure's header and marker,
// then its members.
int ugc22_read_top(ugc_file* h, int level, dd_entry* entry, void* slot) {
    h->header_read = 0;  // a header left pending by the previous structure
    ugc_count_read();
    ugc22_begin_struct(h);
    if (ugc22_read_field_id(h) == 0)
        ugc22_format_error(h, "Illegal UGC22C");
    h->header_read = 0;
    dd_entry* resolved = ugc_dd_resolve_alias(entry);
    const int marker = takeMarker(h, h->cur_id);
    const int expected =
        resolved && (resolved->flags & DD_POINTER) ? UGC22C_POINTER : UGC22C_STRUCT;
    if (marker != expected) {
        dbg_err_crash("ugc_readstruct", "no UGC22C_POINTER");
        return UGC_E_FAILED;
    }
    h->depth = 1;
    ugc22_read_struct(h, level, entry, slot, nullptr);
    h->buf_pos = static_cast<int32_t>(h->bin_ptr - h->buf);
    return h->status;
}
