// The object-type table and its indexes by id and by extension.
//
// Divisions, in order:
//   1. Indexes
//   2. Look-ups
//   3. Accessors
//   4. Extension texts and filters
//   5. Icons, groups and lists
//   6. Changes and checks

#include "coretools/objtype.h"

#include "coretools/casemap.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/xarutil.h"

#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/text.h"
#include "btk/xar.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The rows are writable because obj_type_set_ext_description replaces texts and flags, and
// buildOwners fills in ext_owner.
obj_type_record gTable[] = {
#include "objtype_rows.inc"
};

constexpr int kRows = static_cast<int>(sizeof gTable / sizeof gTable[0]);
// The last row answers for ids that have no row, so it has to stay last when rows are added.
// obj_type_is_known relies on its id being -1.
obj_type_record& catchAll() { return gTable[kRows - 1]; }

// Extensions longer than this are no row's.
constexpr int kExtBuffer = 264;

// ===========================================================================
// 1. Indexes
// ===========================================================================

const obj_type_record* gById[kRows];
std::once_flag gByIdBuilt;
// Set once the index is sorted. Look-ups then skip call_once, and obj_type_set_ext_description
// reads it to see whether there is an index to sort again.
std::atomic<bool> gByIdReady{false};
// The record found last, kept because look-ups often repeat the same id. It points into gTable,
// whose rows never move, so threads may overwrite each other's value without harm to the result.
std::atomic<const obj_type_record*> gCache{nullptr};

const obj_type_record* gByExt[kRows];
int gByExtCount = 0;
std::once_flag gByExtBuilt;
std::atomic<bool> gByExtReady{false};

std::once_flag gOwnersBuilt;

// The sort passes the record pointers themselves, not pointers to them as qsort would. Equal ids
// are ordered by address, which is table order, so the first row of the table wins whatever the
// sort does with ties.
int compareById(const void* a, const void* b) {
    auto* ra = static_cast<const obj_type_record*>(a);
    auto* rb = static_cast<const obj_type_record*>(b);
    if (ra->id != rb->id)
        return ra->id < rb->id ? -1 : 1;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// The comparison respects case and look-ups convert their key to upper case, so extensions in the
// table have to be upper case to be found. Ties fall back to table order as in compareById.
int compareByExt(const void* a, const void* b) {
    auto* ra = static_cast<const obj_type_record*>(a);
    auto* rb = static_cast<const obj_type_record*>(b);
    if (const int diff = std::strcmp(ra->extension, rb->extension))
        return diff;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

void sortById() {
    sort_pointers(kRows, compareById, const_cast<void**>(reinterpret_cast<const void**>(gById)));
}

void sortByExt() {
    sort_pointers(gByExtCount, compareByExt,
                  const_cast<void**>(reinterpret_cast<const void**>(gByExt)));
}

void buildIdIndex() {
    std::call_once(gByIdBuilt, [] {
        for (int i = 0; i < kRows; ++i)
            gById[i] = &gTable[i];
        sortById();
        // The cache gets a row before the ready flag is set, so a reader that sees the flag never
        // finds a null cache.
        gCache.store(&gTable[0], std::memory_order_release);
        gByIdReady.store(true, std::memory_order_release);
    });
}

void buildExtIndex() {
    std::call_once(gByExtBuilt, [] {
        // Rows without an extension stay out, except those with id -1. An empty extension can
        // therefore never resolve to a real type.
        for (int i = 0; i < kRows; ++i)
            if (gTable[i].extension[0] || gTable[i].id == -1)
                gByExt[gByExtCount++] = &gTable[i];
        sortByExt();
        gByExtReady.store(true, std::memory_order_release);
    });
}

// The first index entry (in table order) whose key compares 0, by binary
// search; -1 when none.
template <typename Compare>
int firstEqual(const obj_type_record* const* index, int count, Compare compare) {
    // The compare function is positive when the wanted key lies after the entry and negative when
    // it lies before it.
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int diff = compare(index[middle]);
        if (diff > 0) {
            low = middle + 1;
        } else if (diff < 0) {
            high = middle - 1;
        } else {
            // The search may land anywhere in a run of equal keys, so it steps back to the first.
            // With ids 3, 5, 5, 5, 9 and key 5 it hits index 2 and walks back to 1.
            int first = middle;
            while (first > 0 && compare(index[first - 1]) == 0)
                --first;
            return first;
        }
    }
    return -1;
}

void buildOwners() {
    std::call_once(gOwnersBuilt, [] {
        for (obj_type_record& row : gTable) {
            // Types that share an extension share an owner, the one the extension look-up returns.
            // If rows 10 and 20 both have extension ABC and 10 comes first in the table, both get
            // owner 10. With the own-identity flag, row 20 keeps 20.
            int owner = obj_type_find_by_ext(row.extension);
            if ((row.flags & OBJ_TYPE_OWN_IDENTITY) || (row.id != -1 && owner == -1))
                owner = row.id;
            row.ext_owner = owner;
        }
    });
}

// The copy belongs to the caller and is null when memory runs out. The buffer has the size of the
// source, so the conversion must not lengthen the text.
char* upperCopy(const char* text) {
    char* copy = static_cast<char*>(getmem(std::strlen(text) + 1));
    if (copy)
        string_to_upper(text, copy);
    return copy;
}

char* plainCopy(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(getmem(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

// The narrow pattern of obj_type_ext_pattern, of any length.
std::string extPattern(int type, bool short_form) {
    // Extension ABC becomes "*.abc*". A type without an extension gives an empty string, which the
    // callers handle in their own ways.
    const obj_type_record* row = obj_type_get_record(type);
    std::string ext = row->extension;
    if (ext.empty())
        return ext;
    string_to_lower(ext.data(), ext.data());
    // The short form drops the last character for types with their own identity, so ABCX gives
    // "*.abc*", which also matches names ending in .abc.
    if (short_form && (row->flags & OBJ_TYPE_OWN_IDENTITY))
        ext.pop_back();
    return "*." + ext + "*";
}

// The image-format lists by category.
constexpr int kImages0[] = {587, 588, 589, 590, 563, 591, 592, 593,
                            566, 594, 567, 583, 564, 580, 644, 645};
// The first 13 entries of kImages0 without 588. The lengths are written out again in
// obj_type_image_list and have to follow any change to these arrays.
constexpr int kImages2[] = {587, 589, 590, 563, 591, 592, 593, 566, 594, 567, 583, 564};
constexpr int kImages4[] = {563, 566, 644, 645};

// The foreign types: 826 first, then every row with the foreign bit.
constexpr int kForeignFirst = 826;

}  // namespace

// ===========================================================================
// 2. Look-ups
// ===========================================================================

const obj_type_record* obj_type_get_record(int type) {
    // The acquire load pairs with the release store in buildIdIndex, so a thread that sees the
    // flag also sees the sorted index.
    if (!gByIdReady.load(std::memory_order_acquire))
        buildIdIndex();
    const obj_type_record* cached = gCache.load(std::memory_order_acquire);
    if (cached->id == type)
        return cached;
    const int at = firstEqual(
        gById, kRows, [type](const obj_type_record* r) { return (type > r->id) - (type < r->id); });
    // An unknown id gives the catch-all row, never null, which is why the accessors use the result
    // without a check. The cache is left as it was.
    if (at < 0)
        return &catchAll();
    gCache.store(gById[at], std::memory_order_release);
    return gById[at];
}

int obj_type_find_by_ext(const char* ext) {
    if (!ext)
        return OBJ_TYPE_NOT_FOUND;
    if (!gByExtReady.load(std::memory_order_acquire))
        buildExtIndex();
    const size_t length = std::strlen(ext);
    // The upper-case buffer has 264 places, so 263 characters and the terminator fit. The test has
    // to come before the conversion, which is given no size.
    if (length >= kExtBuffer)
        return OBJ_TYPE_NOT_FOUND;
    char upper[kExtBuffer];
    string_to_upper(ext, upper);
    const int at = firstEqual(gByExt, gByExtCount, [&upper](const obj_type_record* r) {
        return std::strcmp(upper, r->extension);
    });
    return at < 0 ? OBJ_TYPE_NOT_FOUND : gByExt[at]->id;
}

int obj_type_find_by_ext_w(const wchar16* ext) {
    if (!ext)
        return OBJ_TYPE_NOT_FOUND;
    char narrow[kExtBuffer];
    if (wcs_to_mbs_buf(ext, narrow, kExtBuffer) != 0)
        return OBJ_TYPE_NOT_FOUND;  // too long for any row, or not convertible
    return obj_type_find_by_ext(narrow);
}

int obj_type_ext_is_known_w(const wchar16* ext) { return obj_type_find_by_ext_w(ext) >= 0 ? 1 : 0; }

// Compares without regard to case, row by row. If descriptions repeat, the first row in the table
// decides.
int obj_type_find_by_description(const char* description) {
    if (!description)
        return -1;
    for (const obj_type_record& row : gTable)
        if (btk_strcasecmp(row.description, description) == 0)
            return row.id;
    return -1;
}

// Several rows may have the same mode, in which case the first in the table is returned.
int obj_type_find_by_mode(int mode) {
    for (const obj_type_record& row : gTable)
        if (row.mode == mode)
            return row.id;
    return -1;
}

// ===========================================================================
// 3. Accessors
// ===========================================================================

const char* obj_type_get_ext(int type) { return obj_type_get_record(type)->extension; }
const char* obj_type_get_description(int type) { return obj_type_get_record(type)->description; }
int obj_type_get_name_max_len(int type) { return obj_type_get_record(type)->name_max_len; }
int obj_type_get_mode(int type) { return obj_type_get_record(type)->mode; }
int obj_type_get_namelist_id(int type) { return obj_type_get_record(type)->namelist_id; }
int obj_type_get_ugc_type(int type) { return obj_type_get_record(type)->ugc_type; }
int obj_type_is_known(int type) { return obj_type_get_record(type)->id != -1; }

namespace {
// Returns the masked bit itself, not 1, so callers of the plain flag functions should test for
// nonzero. For an unknown type the flags of the catch-all row answer.
int flagOf(int type, unsigned bit) {
    return static_cast<int>(obj_type_get_record(type)->flags & bit);
}
}  // namespace

int obj_type_is_non_native(int type) { return flagOf(type, OBJ_TYPE_NATIVE) ? 0 : 1; }
int obj_type_allows_any_name_chars(int type) { return flagOf(type, OBJ_TYPE_ANY_NAME_CHARS); }
int obj_type_is_foreign(int type) { return flagOf(type, OBJ_TYPE_FOREIGN); }
int obj_type_test_flag_08(int type) { return flagOf(type, OBJ_TYPE_FLAG_08); }
int obj_type_has_own_identity(int type) { return flagOf(type, OBJ_TYPE_OWN_IDENTITY); }
int obj_type_test_flag_40(int type) { return flagOf(type, OBJ_TYPE_FLAG_40); }
int obj_type_test_flag_80(int type) { return flagOf(type, OBJ_TYPE_FLAG_80); }
int obj_type_is_solid_model(int type) { return flagOf(type, OBJ_TYPE_SOLID) ? 1 : 0; }
int obj_type_allows_instances(int type) { return flagOf(type, OBJ_TYPE_INSTANCES) ? 1 : 0; }

// ===========================================================================
// 4. Extension texts and filters
// ===========================================================================

const wchar16* obj_type_get_ext_w(int type) {
    // The buffer is shared by all calls, so a result is good only until the next one. An extension
    // too long for it comes back as an empty text.
    static wchar16 buffer[kExtBuffer];
    buffer[0] = 0;
    const char* ext = obj_type_get_ext(type);
    if (std::strlen(ext) < kExtBuffer)
        wcs_from_utf8(buffer, ext);
    return buffer;
}

// There is no size parameter, so the caller must provide room for the extension and its
// terminator. An unknown type leaves an empty text and returns 0.
int obj_type_copy_ext_w(int type, wchar16* out) {
    if (!out)
        return 0;
    const obj_type_record* row = obj_type_get_record(type);
    out[0] = 0;
    if (row->id == -1)
        return 0;
    wcs_from_utf8(out, row->extension);
    return 1;
}

const char* obj_type_filter_pattern(const int* types, int count) {
    // The string outlives the call but is rewritten by the next one, so callers that keep the
    // pattern have to copy it.
    static std::string pattern;
    if (count == 1 && types) {
        pattern = std::string("*.") + obj_type_get_ext(types[0]) + "*";
        return pattern.c_str();
    }
    // Extensions ABC and XYZ give "*{.ABC,.XYZ}*", in the table's own case. A null list or a count
    // of 0 gives "*{}*".
    pattern = "*{";
    for (int i = 0; types && i < count; ++i) {
        if (i)
            pattern += ',';
        pattern += '.';
        pattern += obj_type_get_ext(types[i]);
    }
    pattern += "}*";
    return pattern.c_str();
}

// The output needs room for the extension plus four characters: star, dot, star and terminator.
int obj_type_ext_pattern(int type, char* out, int short_form) {
    if (!out)
        return 0;
    const std::string pattern = extPattern(type, short_form != 0);
    std::memcpy(out, pattern.c_str(), pattern.size() + 1);
    return pattern.empty() ? 0 : 1;
}

int obj_type_ext_pattern_w(int type, wchar16* out, int size) {
    if (!out || size < 1 || size > 260)
        return 0;
    std::string pattern = extPattern(type, false);
    // An empty pattern might be taken as no filter at all, so a positive type without an extension
    // gets a text that matches no file.
    if (pattern.empty() && type > 0)
        pattern = "/|/";  // no file name matches it
    wchar16 wide[kExtBuffer] = {};
    if (pattern.size() < kExtBuffer)
        wcs_from_utf8(wide, pattern.c_str());
    int n = 0;
    for (; n < size && wide[n]; ++n)
        out[n] = wide[n];
    // The terminator counts towards size, so a text that fills the buffer loses its last copied
    // unit. With size 4, "*.abc*" is cut to "*.a".
    out[n < size ? n : size - 1] = 0;
    return 1;
}

// ===========================================================================
// 5. Icons, groups and lists
// ===========================================================================

const char* obj_type_get_image_name(int type, int use_default) {
    const obj_type_record* row = obj_type_get_record(type);
    // Without use_default the caller may get null. Only a null name is replaced by a generic one;
    // an empty name is returned as it is.
    if (!use_default || row->image_name)
        return row->image_name;
    return (row->flags & OBJ_TYPE_FOREIGN) ? "generic_nonzerith" : "generic_zerith";
}

// Counts the rows for which the callback returned nonzero. A zero does not stop the walk.
int obj_type_for_each_image(obj_type_image_fn fn, void* user) {
    int count = 0;
    if (!fn)
        return 0;
    for (const obj_type_record& row : gTable)
        if (row.image_name && row.image_name[0] &&
            fn(row.id, row.image_name, row.description, user))
            ++count;
    return count;
}

int obj_type_get_ext_owner(int type) {
    buildOwners();
    return obj_type_get_record(type)->ext_owner;
}

int obj_type_get_foreign_types(int** out) {
    if (!out)
        return -1;
    // One place more than there are rows, because the fixed first type is added even if every row
    // has the foreign bit. The caller receives its own array, not this one.
    static int list[kRows + 1];
    static int count = 0;
    static std::once_flag built;
    std::call_once(built, [] {
        list[count++] = kForeignFirst;
        for (const obj_type_record& row : gTable)
            if (row.flags & OBJ_TYPE_FOREIGN)
                list[count++] = row.id;
    });
    int n = 0;
    int_array_to_xar(list, count, out, &n);
    return n;
}

int obj_type_is_feldrun_app_type(int type) {
    switch (type) {
        case 843:
        case 844:
        case 845:
        case 874:
        case 875:
        case 876:
            return 1;
        default:
            return 0;
    }
}

// The list handed out is static and must not be freed. Category 1 is the first 13 entries of
// category 0's list. An unknown category gives null, a count of 0 and the return value 100.
int obj_type_image_list(int category, const int** list_out, int* count_out) {
    const int* list = nullptr;
    int count = 0;
    switch (category) {
        case 0:
            list = kImages0, count = 16;
            break;
        case 1:
            list = kImages0, count = 13;
            break;
        case 2:
        case 3:
            list = kImages2, count = 12;
            break;
        case 4:
            list = kImages4, count = 4;
            break;
        default:
            break;
    }
    if (list_out)
        *list_out = list;
    if (count_out)
        *count_out = count;
    return list ? 0 : 100;
}

// ===========================================================================
// 6. Changes and checks
// ===========================================================================

int obj_type_set_ext_description(int type, const char* ext, const char* description,
                                 int clear_flag_80) {
    if (!ext)
        return 0;
    obj_type_record* row = nullptr;
    // The table is searched directly because obj_type_get_record would answer an unknown id with
    // the catch-all row, which would then be overwritten.
    for (obj_type_record& r : gTable)
        if (r.id == type) {
            row = &r;
            break;
        }
    if (!row)
        return 0;
    // Only texts allocated by an earlier call may be freed; those the table started with are not
    // from getmem. The flag tells them apart.
    if (row->flags & OBJ_TYPE_EXT_ALLOCATED)
        rlsmem(const_cast<char*>(row->extension));
    row->extension = upperCopy(ext);
    row->flags |= OBJ_TYPE_EXT_ALLOCATED;
    // A null description leaves both the description and flag 80 as they are.
    if (description) {
        if (row->flags & OBJ_TYPE_DESC_ALLOCATED)
            rlsmem(const_cast<char*>(row->description));
        row->description = plainCopy(description);
        row->flags |= OBJ_TYPE_DESC_ALLOCATED;
        if (clear_flag_80)
            row->flags &= ~OBJ_TYPE_FLAG_80;
        else
            row->flags |= OBJ_TYPE_FLAG_80;
    }
    // The new extension may belong elsewhere in the order, and binary search needs the index
    // sorted. An index not built yet reads the new text when it is first needed.
    if (gByExtReady.load(std::memory_order_acquire))
        sortByExt();
    if (gByIdReady.load(std::memory_order_acquire))
        sortById();
    return 0;
}

namespace {
// Each mismatch is reported and the loop goes on, so one run shows them all. The return value is 1
// even then. Without a callback the table's own value is used and nothing can differ.
int verifyColumn(const char* name, const char* format, int (*answer_of)(int), int column) {
    for (const obj_type_record& row : gTable) {
        const int table = column == 0 ? row.namelist_id : row.ugc_type;
        const int answer = answer_of ? answer_of(row.id) : table;
        if (answer != table)
            dbg_err_crash(name, format, answer, table, row.id);
    }
    return 1;
}
}  // namespace

int obj_type_verify_namelist_ids(int (*namelist_of)(int type)) {
    return verifyColumn("obj_type_verify_namelist_ids", "namelist %d != %d for type %d",
                        namelist_of, 0);
}

int obj_type_verify_ugc_types(int (*ugc_type_of)(int type)) {
    return verifyColumn("obj_type_verify_ugc_types", "ugc type %d != %d for type %d", ugc_type_of,
                        1);
}
