// Folder menu lists: sizing, filling, copying and freeing the lists the
// directory browser shows, the filters that keep or drop entries, and the
// merge of a location's instance names.
//
// Divisions, in order:
//   1. Helpers (bounded copies, array sizes, titles)
//   2. Sizing and freeing lists
//   3. Entries: add, insert, copy, take, dump
//   4. Filters: type codes and name patterns
//   5. Scan options and the instance-name merge
//   6. Folder scans
//   7. Menu files

#include "coretools/folderbrowse.h"

#include "coretools/appmode.h"
#include "coretools/binding.h"
#include "coretools/casemap.h"
#include "coretools/dirvars.h"
#include "coretools/filetype.h"
#include "coretools/fileversions.h"
#include "coretools/match.h"
#include "coretools/menuindex.h"
#include "coretools/message.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/scratch.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/xarutil.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// The catalogue's texts are the installation's: one that names inserts the
// call does not pass gets empty texts instead of reading past the
// arguments.
const wchar16 kFlNoInsert[] = u"";

// A new copy of at most `units` units of text (fewer when the cut would
// split a surrogate pair); null when memory is out.
wchar16* flCopyName(const wchar16* text, int units) {
    // A null text counts as empty, so the answer is still a block the caller owns, with room for
    // the terminator beyond the copied units.
    int n = text ? wcs_len(text) : 0;
    if (n > units) {
        // A high surrogate left as the last unit would stand without its partner. With units 4 and
        // a text of three letters and one pair (5 units), n drops to 4, the unit at 3 is a high
        // surrogate, and 3 units are copied.
        n = units;
        if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
            --n;
    }
    auto* copy = static_cast<wchar16*>(getmem(size_t(n + 1) * sizeof(wchar16)));
    if (copy && n > 0)
        std::memcpy(copy, text, size_t(n) * sizeof(wchar16));
    return copy;
}

// At least `size` elements in the array (growing with zero elements).
template <typename T>
bool flEnsure(T** array, int size, int growth) {
    // The array only ever grows here: one that is already long enough keeps its length, so callers
    // may ask for a size below the present count.
    if (xar_count(*array) >= size)
        return true;
    return xar_alloc_or_resize(array, size, int(sizeof(T)), growth) != nullptr || size == 0;
}

// Disposes the path records from index `from` on but leaves the array itself. It has to run before
// an array of handles is shrunk or freed, because the array routines know nothing of what the
// elements own.
void flFreeHandlesFrom(pfa** handles, int from) {
    for (int i = from; i < xar_count(handles); ++i)
        if (handles[i])
            pfa_dispose(&handles[i]);
}

// The UTF-8 title wins over the wide one, and with neither the list is titled "dummy". A title
// that does not convert, or an empty one, leaves the field all zero.
void flSetTitle(menu_list* list, const char* title, const wchar16* wtitle) {
    wchar16 text[MENU_ADD_NAME_UNITS + 1] = {};
    if (title) {
        // Only what the title can keep is converted: a prefix of at most
        // four bytes a character, cut where a character starts.
        constexpr size_t kPrefix = 4 * (MENU_TITLE_CHARS + 1);
        // The conversion goes into a buffer of kPrefix + 1 units. That is enough because UTF-8
        // never yields more UTF-16 units than it has bytes.
        size_t cut = std::strlen(title);
        if (cut > kPrefix) {
            cut = kPrefix;
            // Bytes of the form 10xxxxxx continue a character. If the byte at the cut is one, the
            // cut lies inside a character and moves back to its first byte, so the converter never
            // sees half a sequence.
            while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
                --cut;
        }
        char prefix[kPrefix + 1];
        std::memcpy(prefix, title, cut);
        prefix[cut] = 0;
        wchar16 wide[kPrefix + 1];
        if (wcs_from_utf8(wide, prefix))
            wcs_ncpy(text, wide, MENU_TITLE_CHARS + 1);
    } else if (wtitle) {
        wcs_ncpy(text, wtitle, MENU_TITLE_CHARS + 1);
    } else {
        wcs_cpy(text, u"dummy");
    }
    // One unit more than the title can keep was copied, so that the length test below can tell a
    // title that fits exactly from one that was cut. This terminator bounds the length count in
    // both cases.
    text[MENU_TITLE_CHARS + 1] = 0;
    int n = wcs_len(text);
    if (n > MENU_TITLE_CHARS) {
        // As with names, the shortened title gives up one more unit instead of ending in half a
        // surrogate pair.
        n = MENU_TITLE_CHARS;
        if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
            --n;
    }
    // The whole field is cleared first, so nothing of a longer earlier title remains behind the
    // new one and the text ends in zeros without a separate terminator.
    std::memset(list->title, 0, sizeof list->title);
    if (n == 0)
        return;
    std::memcpy(list->title, text, size_t(n) * sizeof(wchar16));
    // A title that is not empty is stored with one blank after it, so comparing the field with the
    // plain title text will not match.
    list->title[n] = u' ';
}

}  // namespace

// ===========================================================================
// 2. Sizing and freeing lists
// ===========================================================================

int init_menu_list(menu_list* list, const char* title, const wchar16* wtitle, int* count, int extra,
                   int with_types) {
    // Sizes the arrays for *count + extra entries and keeps what the list already holds below that
    // size. The list must be zeroed or already set up, since its pointers are read. list->count is
    // left alone: callers that refill the list set it to 0 themselves.
    if (!list)
        return 0;
    int answer = 1;
    // Added in 64 bits so that a large count plus extra cannot overflow before it is compared with
    // the limit. A negative sum is sized as 0.
    const long long wanted = (count ? static_cast<long long>(*count) : 0) + extra;
    int size = static_cast<int>(wanted < 0 ? 0 : wanted);
    const int most = xar_max_count_get(4);
    if (wanted > most) {
        dbg_err_crash("init_menu_list", "too many entries %d", static_cast<int>(wanted));
        // The caller's count is lowered to what fits, and callers must go on with the lowered
        // value. With a limit of 1000, extra 3 and *count 2000, *count becomes 996 and the size
        // 999, so the extra entries still have room. The answer is then 0, though the list is set
        // up all the same.
        if (count)
            *count = most - extra - 1;
        size = most - 1;
        msg_display_id(MSG_MENU_TOO_MANY, kFlNoInsert, kFlNoInsert, kFlNoInsert, kFlNoInsert);
        answer = 0;
    }
    resize_string_xarray(reinterpret_cast<char***>(&list->names), size);
    // Later code inserts and appends through this pointer, so a list of size 0 still gets an empty
    // array with its growth step.
    if (!list->names)
        list->names = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), MENU_LIST_GROWTH));
    // Only the pointers are resized. Labels are never owned by the list: each points to the
    // entry's own name or to text that belongs to someone else.
    xar_alloc_or_resize(&list->labels, size, sizeof(wchar16*), MENU_LIST_GROWTH);
    // Handles that the smaller array would lose are disposed while they can still be reached.
    flFreeHandlesFrom(list->handles, size);
    xar_alloc_or_resize(&list->handles, size, sizeof(pfa*), MENU_LIST_GROWTH);
    if (with_types) {
        xar_alloc_or_resize(&list->types, size, sizeof(int32_t), 1);
        xar_alloc_or_resize(&list->codes, size, sizeof(int32_t), 1);
        // Every element is reset, including those kept from an earlier use, so a reused list does
        // not show old types beside new names.
        for (int i = 0; i < xar_count(list->types); ++i)
            list->types[i] = MENU_TYPE_UNKNOWN;
        for (int i = 0; i < xar_count(list->codes); ++i)
            list->codes[i] = MENU_NO_CODE;
    } else {
        // Other functions take a non-null types array as the sign that the list tracks types and
        // codes, so a list without types must not keep an old array.
        xar_free(&list->types);
        xar_free(&list->codes);
    }
    flSetTitle(list, title, wtitle);
    return answer;
}

int init_menu_list_clear(menu_list* list, const char* title, const wchar16* wtitle, int* count,
                         int extra, int with_types) {
    if (!list)
        return 0;
    // The old contents are overwritten, not freed. Use this on a fresh list, or after
    // free_menu_list, or the old arrays are lost.
    std::memset(list, 0, sizeof *list);
    return init_menu_list(list, title, wtitle, count, extra, with_types);
}

int free_menu_list(menu_list* list) {
    if (!list)
        return 0;
    // Labels go as a bare array because their texts are either the names, freed below, or text the
    // list does not own. Freeing them one by one would free names twice.
    xar_free(&list->labels);
    xar_free(&list->descriptions);
    // These pointers lead into the descriptions block, so here too only the array is freed.
    xar_free(&list->description_ptrs);
    xar_free_strings(reinterpret_cast<char***>(&list->names));
    xar_free(&list->types);
    xar_free(&list->codes);
    // The records have to go before the array that holds the only pointers to them.
    flFreeHandlesFrom(list->handles, 0);
    xar_free(&list->handles);
    xar_free_strings(&list->full_names);
    xar_free_strings(&list->icon_names);
    // Title, user_value and count are not touched here. A caller that goes on using the list sets
    // it up again, as build_menu_list_from_menu_file does, or replaces it whole, as
    // merge_name_list does.
    return 0;
}

// ===========================================================================
// 3. Entries
// ===========================================================================

menu_list* menu_list_add(menu_list* list, const wchar16* name, const wchar16* label, pfa* handle,
                         int take) {
    // Writes the entry into slot `count`, growing the arrays when that slot does not exist yet.
    // The slot may hold leftovers, since init_menu_list resizes without emptying and callers then
    // restart the count at 0, so each field of the slot is replaced below.
    if (!list || list->count < 0)
        return list;
    const int at = list->count;
    // All arrays are grown before anything is written. If one cannot grow, the list returns with
    // the same count and the same visible entries.
    if (!flEnsure(&list->names, at + 1, MENU_LIST_GROWTH) ||
        !flEnsure(&list->labels, at + 1, MENU_LIST_GROWTH) ||
        !flEnsure(&list->handles, at + 1, MENU_LIST_GROWTH))
        return list;
    if (list->types && (!flEnsure(&list->types, at + 1, 1) || !flEnsure(&list->codes, at + 1, 1)))
        return list;
    if (list->names[at])
        relmem(&list->names[at]);
    list->names[at] = flCopyName(name, MENU_ADD_NAME_UNITS);
    // A label passed in is kept by pointer, not copied, so its text must outlive the list. Without
    // one the entry shows its name, and the label is the same pointer as the name.
    list->labels[at] = label ? const_cast<wchar16*>(label) : list->names[at];
    if (list->types) {
        // A slot grown just now reads 0 and becomes unknown, while slots sized by init_menu_list
        // already say so. Callers that know the type write it straight after the add.
        if (list->types[at] == 0)
            list->types[at] = MENU_TYPE_UNKNOWN;
        list->codes[at] = MENU_NO_CODE;
    }
    if (handle && take) {
        // With `take` set the list becomes the owner and the caller must not free the handle. The
        // old record is disposed unless it is that same handle.
        if (list->handles[at] && list->handles[at] != handle)
            pfa_dispose(&list->handles[at]);
        list->handles[at] = handle;
    } else if (handle) {
        // Without `take` the caller keeps its record: the slot's existing record is overwritten in
        // place, or a duplicate is made for an empty slot.
        if (list->handles[at])
            pfa_copy(handle, list->handles[at]);
        else
            list->handles[at] = pfa_dup(handle);
    } else if (list->handles[at]) {
        // An entry without a handle must not inherit the record of whatever used this slot before.
        pfa_dispose(&list->handles[at]);
    }
    // The count moves last, once the slot is complete.
    list->count = at + 1;
    return list;
}

menu_list* menu_list_insert_name(menu_list* list, int index, const wchar16* name) {
    // index may equal the count, which appends. The names array must really hold `count` elements,
    // or the insert position would not match the entries.
    if (!list || index < 0 || index > list->count || xar_count(list->names) < list->count)
        return list;
    // The copy is held by this block until the names array has it, so a failed insert frees it on
    // the way out.
    coretools::MemBlock<wchar16> owned(flCopyName(name, MENU_INSERT_NAME_UNITS));
    if (!owned)
        return list;
    if (!list->names)
        list->names = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), MENU_LIST_GROWTH));
    if (!list->labels)
        list->labels = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), MENU_LIST_GROWTH));
    wchar16* copy = owned.get();
    if (!xar_insert(&list->names, index, 1, &copy))
        return list;
    owned.release();  // the list's now
    // The labels may be shorter than the names. They are first filled up to the index so that the
    // new label lands beside its name and not earlier.
    flEnsure(&list->labels, index, MENU_LIST_GROWTH);
    // The label is the very pointer just stored as the name, which is why freeing a list never
    // frees labels separately.
    xar_insert(&list->labels, index, 1, &copy);
    // The handles stay beside their names.
    if (xar_count(list->handles) > index) {
        // Inserting b at 1 between a and c moves c's handle from 1 to 2 and leaves none at 1. When
        // the array ends at or before the index there is nothing to shift.
        pfa* none = nullptr;
        xar_insert(&list->handles, index, 1, &none);
    }
    if (list->types) {
        // Types and codes shift in the same way and start as unknown, as menu_list_add leaves
        // them.
        const int32_t unknown = MENU_TYPE_UNKNOWN;
        const int32_t no_code = MENU_NO_CODE;
        flEnsure(&list->types, index, 1);
        flEnsure(&list->codes, index, 1);
        xar_insert(&list->types, index, 1, &unknown);
        xar_insert(&list->codes, index, 1, &no_code);
    }
    ++list->count;
    return list;
}

int menu_list_copy(const wchar16* title, int, int, const menu_list* src, menu_list* dst) {
    // Copies names and, where the source has them, descriptions. Labels, handles and types are not
    // carried over. The answer is the number of names copied, or -1 without a source or
    // destination; without a source the destination is still made a valid empty list under the
    // given title.
    if (!dst)
        return -1;
    // dst is cleared, not freed, on this path and the next, so it must not own anything when it
    // comes in.
    if (!src) {
        init_menu_list_clear(dst, nullptr, title, nullptr, 0, 0);
        return -1;
    }
    // A local copy, because init_menu_list may lower it to what fits; the loop below then stops at
    // the lowered value. The extra 1 is room for the terminating entry.
    int count = src->count;
    // The source's own title has precedence; the argument serves only when that is empty.
    init_menu_list_clear(dst, nullptr, src->title[0] ? src->title : title, &count, 1, 0);
    dst->user_value = src->user_value;
    const bool with_descriptions = src->descriptions != nullptr;
    // The count can be larger than the names array, so the smaller of the two bounds the walk.
    const int available = xar_count(src->names) < src->count ? xar_count(src->names) : src->count;
    int copied = 0;
    for (; copied < available && copied < count; ++copied) {
        const wchar16* name = src->names[copied];
        // An empty name is the terminating entry. It ends the copy even when the source's count
        // reaches further.
        if (!name || !name[0])
            break;
        if (dst->names[copied])
            relmem(&dst->names[copied]);
        dst->names[copied] = flCopyName(name, MENU_COPY_NAME_UNITS - 1);
        if (with_descriptions && copied < xar_count(src->descriptions)) {
            // Descriptions are appended one for each copied name, so both arrays share the same
            // index.
            menu_description* slot = static_cast<menu_description*>(xar_alloc_or_extend(
                &dst->descriptions, 1, sizeof(menu_description), MENU_LIST_GROWTH));
            if (slot)
                std::memcpy(*slot, src->descriptions[copied], sizeof(menu_description));
        }
    }
    dst->count = copied;
    if (!with_descriptions) {
        // Without descriptions the list is closed by an explicit empty name after the last one. It
        // goes into the spare slot if there is one and is appended otherwise, and it is not
        // counted.
        coretools::MemBlock<wchar16> none(flCopyName(nullptr, 0));
        if (copied < xar_count(dst->names)) {
            if (dst->names[copied])
                relmem(&dst->names[copied]);
            dst->names[copied] = none.release();
        } else if (wchar16* end = none.get(); end && xar_append(&dst->names, 1, &end)) {
            none.release();  // the list's now
        }
    }
    return dst->count;
}

int menu_list_copy_entry(const menu_list* src, int index, menu_list* dst, pfa* handle) {
    // On a 0 answer the handle has not been taken and still belongs to the caller. Past this test
    // it goes to dst, so a caller that passes the source's own handle must clear it in the source.
    if (!src || !dst || index < 0 || index >= src->count || index >= xar_count(src->names))
        return 0;
    // A label that is the source's own name would point into the source:
    // the copy labels itself instead.
    const wchar16* label = index < xar_count(src->labels) ? src->labels[index] : nullptr;
    if (label == src->names[index])
        label = nullptr;
    menu_list_add(dst, src->names[index], label, handle, 1);
    // menu_list_add gave the new entry an unknown type and no code; the source's values replace
    // them where the source tracks them.
    if (dst->types && dst->count > 0) {
        if (src->types && index < xar_count(src->types))
            dst->types[dst->count - 1] = src->types[index];
        if (src->codes && index < xar_count(src->codes))
            dst->codes[dst->count - 1] = src->codes[index];
    }
    return 1;
}

int menu_list_take_entry(const menu_list* src, const wchar16* name, int index, menu_list* dst,
                         pfa* handle) {
    // With a source the entry comes from there by index and `name` plays no part. Without one an
    // entry is made from the name alone, and its type is looked up from the extension.
    if (src)
        return menu_list_copy_entry(src, index, dst, handle);
    if (!dst)
        return 0;
    menu_list_add(dst, name, nullptr, handle, 1);
    if (dst->types && dst->count > 0 && name) {
        const wchar16* dot = wcs_chr(name, u'.');
        if (dot) {
            // Up to three units after the first dot are used, so "gear.prt.4" gives "prt" and the
            // version is ignored. The zeroed fourth unit ends the text, and a shorter extension
            // stops at the name's end.
            wchar16 ext[4] = {};
            for (int i = 0; i < 3 && dot[1 + i]; ++i)
                ext[i] = dot[1 + i];
            dst->types[dst->count - 1] = obj_type_find_by_ext_w(ext);
        }
    }
    return 1;
}

int debug_dump_menu_list(const menu_list* list) {
    spg_printf("debug_dump_menu_list   -- menu list output\n");
    if (!list)
        return 0;
    spg_printf("Pfa list\n");
    // Bounded by both array length and count: arrays often have spare slots behind the last entry,
    // and the handles may be fewer than the names.
    for (int i = 0; i < xar_count(list->handles) && i < list->count; ++i)
        if (list->handles[i])
            pfa_dump(list->handles[i], pfa_cur_dir_record());
    spg_printf("name list\n");
    for (int i = 0; i < xar_count(list->names) && i < list->count; ++i)
        spg_printf(" %d '%ws' \n", i, list->names[i] ? list->names[i] : u"");
    return 0;
}

int menu_list_true() { return 1; }

// ===========================================================================
// 4. Filters
// ===========================================================================

int entry_passes_type_codes(const pfa* entry, const type_code_filter* rows, int row_count,
                            int* code) {
    // Set before any early return, so the caller never reads an old code. An entry that no row
    // applies to keeps MENU_NO_CODE, since the code is only read when a row needs it.
    if (code)
        *code = MENU_NO_CODE;
    // Filtering is opt-in: without rows, without a row for the entry's type, or with a row that
    // has no mode or codes, the entry passes.
    if (row_count <= 0 || !rows || !entry)
        return 1;
    const int type = pfa_get_obj_type(entry);
    const type_code_filter* row = nullptr;
    // The first row for the type decides; later rows for the same type are not looked at.
    for (int i = 0; i < row_count && !row; ++i)
        if (rows[i].obj_type == type)
            row = &rows[i];
    if (!row || row->mode == 0 || row->count <= 0 || !row->codes)
        return 1;
    int found = MENU_NO_CODE;
    // A model whose code cannot be read passes in both modes, so such files stay visible in the
    // list.
    if (!pfa_get_model_type_code(const_cast<pfa*>(entry), &found) || found == MENU_NO_CODE)
        return 1;
    if (code)
        *code = found;
    bool listed = false;
    for (int i = 0; i < row->count && !listed; ++i)
        listed = row->codes[i] == found;
    // With codes {3, 5} listed and code 4 found, MENU_CODES_ONLY answers 0 and MENU_CODES_EXCEPT
    // answers 1. With code 5 found the answers are swapped. A mode that is neither passes the
    // entry.
    if (row->mode == MENU_CODES_ONLY)
        return listed ? 1 : 0;
    if (row->mode == MENU_CODES_EXCEPT)
        return listed ? 0 : 1;
    return 1;
}

int name_matches_filter_list(const wchar16* name, const wchar16* filters) {
    // No filter matches everything, even a null name, which is why this test comes before the one
    // for the name.
    if (!filters || !filters[0])
        return 1;
    if (!name)
        return 0;
    const int length = wcs_len(filters);
    // The walk below upper-cases the patterns and writes terminators over the commas, so it needs
    // a copy of the caller's text. Without memory for it the answer is no match.
    auto patterns = coretools::getmem_owned<wchar16>(size_t(length + 1));
    if (!patterns)
        return 0;
    wcs_to_upper(filters, patterns.get());
    int matched = 0;
    wchar16* start = patterns.get();
    for (;;) {
        // Each comma becomes a terminator, so one pattern at a time is matched in place.
        // "*.prt,*.asm" is tried as "*.PRT" and then "*.ASM", and the first match ends the walk.
        wchar16* comma = wcs_chr(start, u',');
        if (comma)
            *comma = 0;
        if (kdx_glob_match_w(start, name, 0)) {
            matched = 1;
            break;
        }
        if (!comma)
            break;
        start = comma + 1;
    }
    return matched;
}

// ===========================================================================
// 5. Scan options and the instance-name merge
// ===========================================================================

namespace {

// Both options are process-wide and may be read and set from different threads. Instance names are
// merged by default, while menus named after their folder are off.
std::atomic<int> gScanInstanceNames{1};
std::atomic<int> gFolderMenuByName{0};

// The names arrive as one flat block of fixed-width entries without pointers: with 74 units each,
// entry 2 starts at unit 148.
const wchar16* flInstanceName(const wchar16* names, int index) {
    return names + size_t(index) * MENU_INSTANCE_NAME_UNITS;
}

// A bounded copy of one instance-name entry (its 74 units need not hold a
// terminator).
void flTakeInstanceName(const wchar16* entry, wchar16* out) {
    // `out` must have room for MENU_INSTANCE_NAME_UNITS + 1 units, because a name that fills its
    // whole entry still gets a terminator here.
    int n = 0;
    while (n < MENU_INSTANCE_NAME_UNITS && entry[n])
        ++n;
    std::memcpy(out, entry, size_t(n) * sizeof(wchar16));
    out[n] = 0;
}

// A handle for an instance name at the location; null when it does not form.
pfa* flInstanceHandle(const wchar16* name, const char* location, int location_type) {
    char narrow[PFA_TEXT_CAP];
    // The record is freed on each early return; only release() at the end hands it to the caller.
    PfaHandle handle(nullptr, pfa_free_record);
    if (!pfa_narrow_name(name, narrow) || pfa_alloc_kdx_file(handle.address()) != 0)
        return nullptr;
    // Set before the name and location are put in, and once more after them, so the flag is on in
    // the returned record whatever those calls do to it.
    pfa_put_instance_flag(handle.get(), 1);
    if (pfa_put_full_name(handle.get(), narrow) != 0 ||
        (location && pfa_put_location_string(handle.get(), location, location_type) != 0)) {
        return nullptr;
    }
    pfa_put_instance_flag(handle.get(), 1);
    return handle.release();
}

}  // namespace

int get_scan_instance_names() { return gScanInstanceNames.load(); }
// Answers the previous value, so a caller can switch the option for one scan and put it back
// afterwards. set_folder_menu_by_name does the same.
int set_scan_instance_names(int on) { return gScanInstanceNames.exchange(on); }
int get_folder_menu_by_name() { return gFolderMenuByName.load(); }
int set_folder_menu_by_name(int on) { return gFolderMenuByName.exchange(on); }

int merge_name_list(const char* location, int location_type, int* count, const wchar16* names,
                    int name_count, menu_list* list) {
    // Merges the instance names into a list that is already in wcs_cmp order. *count must be the
    // list's own count on entry and is set to the new count. The return value is 0 on every path,
    // so it tells nothing about success.
    if (!names || name_count <= 0 || !list || !count)
        return 0;
    wchar16 name[MENU_INSTANCE_NAME_UNITS + 1];
    // With nothing to merge into, the names go in as they were given: no sorting, and no handles
    // are made for them.
    if (list->count == 0) {
        for (int i = 0; i < name_count; ++i) {
            flTakeInstanceName(flInstanceName(names, i), name);
            menu_list_insert_name(list, i, name);
        }
        *count = list->count;
        return 0;
    }
    // The instance names in name order, by their positions.
    std::vector<int> order(static_cast<size_t>(name_count));
    // The terminated copies are made once, and only their positions are sorted. Later steps reach
    // a name as sorted[order[k]], and the strings must stay put because the plan's names point
    // into them.
    std::vector<std::u16string> sorted(static_cast<size_t>(name_count));
    for (int i = 0; i < name_count; ++i) {
        flTakeInstanceName(flInstanceName(names, i), name);
        sorted[size_t(i)] = reinterpret_cast<const char16_t*>(name);
        order[size_t(i)] = i;
    }
    // The stable sort keeps equal names in the order they were given.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return wcs_cmp(reinterpret_cast<const wchar16*>(sorted[size_t(a)].c_str()),
                       reinterpret_cast<const wchar16*>(sorted[size_t(b)].c_str())) < 0;
    });
    // The walk is planned first, so a list that falls short of *count is
    // reported before anything moved.
    const int listed = *count;
    const int total = listed + name_count;
    const int available = std::min(list->count, xar_count(list->names));
    // List entries a, c merged with b, d give the plan 0, -1, 1, -2. The -1 offset keeps position
    // 0 of the instance names apart from list index 0, and -1 - step turns it back.
    std::vector<int> plan;  // list index, or -1 - position in `order`
    int m_i = 0, f_i = 0, i_i = 0;
    for (; m_i < total; ++m_i) {
        const bool list_left = f_i < listed && f_i < available;
        const wchar16* next =
            i_i < name_count
                ? reinterpret_cast<const wchar16*>(sorted[size_t(order[size_t(i_i)])].c_str())
                : nullptr;
        // On equal names the list's entry goes first, and both are kept. Once one side is used up
        // the other supplies the rest.
        if (list_left && (!next || wcs_cmp(list->names[f_i] ? list->names[f_i] : u"", next) <= 0))
            plan.push_back(f_i++);
        else if (next)
            plan.push_back(-1 - i_i++);
        else
            break;
    }
    // If *count says 5 but the list holds 3, then with 2 names the total is 7 and the walk stops
    // at 5. The list is still untouched and is left that way. A negative count is tested for
    // itself, because the total could still come out even.
    if (m_i != total || listed < 0) {
        dbg_err_crash("merge_name_list", "merging error: m_i %d != f_i %d + i_i %d", m_i, f_i, i_i);
        return 0;
    }
    menu_list merged{};
    int size = total;
    // Without a title the new list would be called "dummy", so the old title is copied over it
    // next. Descriptions and user_value are not carried into the merged list.
    init_menu_list_clear(&merged, nullptr, nullptr, &size, 3, 1);
    std::memcpy(merged.title, list->title, sizeof merged.title);
    merged.count = 0;
    for (const int step : plan) {
        if (step >= 0) {
            // Names are copied by the add, but the handle itself moves. Clearing the old slot
            // keeps free_menu_list below from disposing a record that the merged list uses.
            pfa* handle = step < xar_count(list->handles) ? list->handles[step] : nullptr;
            menu_list_copy_entry(list, step, &merged, handle);
            if (handle)
                list->handles[step] = nullptr;  // the merged list owns it now
        } else {
            const wchar16* next =
                reinterpret_cast<const wchar16*>(sorted[size_t(order[size_t(-1 - step)])].c_str());
            // An instance whose handle cannot be formed is still listed by name, with a null
            // handle.
            menu_list_take_entry(nullptr, next, 0, &merged,
                                 flInstanceHandle(next, location, location_type));
        }
    }
    // The old list can go now, since its names were copied and its handles moved. The assignment
    // then passes the merged arrays to the caller's list, so `merged` must not be freed.
    free_menu_list(list);
    *list = merged;
    *count = merged.count;
    return 0;
}

// ===========================================================================
// 6. Folder scans
// ===========================================================================

namespace {

// Fetched once by the first caller; later callers (on any thread) wait for
// that and then read the finished text.
const wchar16* flSharedLabel(int id, wchar16* slot, std::once_flag& fetched) {
    // A text that cannot be fetched leaves an empty label and is not tried again.
    std::call_once(fetched, [&] {
        if (!msg_id_to_wstr_n(slot, MENU_ADD_NAME_UNITS, id, kFlNoInsert, kFlNoInsert, kFlNoInsert,
                              kFlNoInsert))
            slot[0] = 0;
    });
    return slot;
}

// menu_list_add keeps label pointers, so these texts live in static storage, where they outlast
// any list that shows them.
wchar16 gHereLabel[MENU_ADD_NAME_UNITS];
wchar16 gUpLabel[MENU_ADD_NAME_UNITS];
std::once_flag gHereFetched;
std::once_flag gUpFetched;
std::atomic<search_for_instance_names_fn> gInstanceSearch{nullptr};

// An entry's name and extension; a model file listed without extension
// takes its type's extension, as its type asks for it.
bool flScanEntryName(const pfa* entry, wchar16* name) {
    // Answers false only when no name could be read; the entry is then left out. In the other
    // cases where no extension is added, the name is usable as it stands and the answer is true.
    if (pfa_get_wide_file_name(entry, PFA_PART_NAME | PFA_PART_EXT, name) != 0)
        return false;
    wchar16 ext[PFA_TEXT_CAP];
    if (pfa_is_dir(entry) || !pfa_needs_type_ext(entry) ||
        pfa_get_wide_extension(entry, ext) != 0 || ext[0])
        return true;
    const wchar16* type_ext = obj_type_get_ext_w(pfa_get_obj_type(entry));
    const int length = wcs_len(name);
    // An extension that would not fit with its dot and terminator is left off rather than cut.
    if (!type_ext || !type_ext[0] || length + 1 + wcs_len(type_ext) >= PFA_TEXT_CAP)
        return true;
    // A model listed as "bracket" whose type extension is "PRT" becomes "bracket.prt".
    name[length] = u'.';
    wcs_to_lower(type_ext, name + length + 1);
    return true;
}

void flSetLastType(menu_list* list, int type, int code) {
    // Writes to the last entry, so it belongs directly after the menu_list_add it completes.
    if (list->types && list->count > 0) {
        list->types[list->count - 1] = type;
        list->codes[list->count - 1] = code;
    }
}

// The bound provider, looked up until one is bound and kept from then on.
search_for_instance_names_fn flInstanceSearch() {
    search_for_instance_names_fn fn = gInstanceSearch.load();
    if (!fn && kdx_is_bound(SEARCH_FOR_INSTANCE_NAMES)) {
        fn = reinterpret_cast<search_for_instance_names_fn>(kdx_call(SEARCH_FOR_INSTANCE_NAMES));
        gInstanceSearch.store(fn);
    }
    return fn;
}

void flMergeInstanceNames(pfa* dir, const wchar16* filter, menu_list* list) {
    // Without a bound provider the scan's list stays as it is; the same holds when the folder's
    // location cannot be told.
    search_for_instance_names_fn search = flInstanceSearch();
    if (!search)
        return;
    char location[PFA_TEXT_CAP] = "";
    int location_type = 0;
    if (pfa_get_location_string(dir, location, &location_type) != 0)
        return;
    wchar16* names = nullptr;
    int found = 0;
    const intptr_t answer = search(location, filter, &names, &found);
    // The provider's block is owned here from the moment the call returns, so it is freed whatever
    // the answer was. merge_name_list copies the names it uses.
    const coretools::MemBlock<wchar16> ownedNames(names);
    // Answer 0 brings names to merge, and 1 is reported to the user. With other answers the list
    // simply stays without instances.
    if (answer == 0 && names) {
        // Taken from the list itself, as merge_name_list refuses to work when this count exceeds
        // the entries present.
        int count = list->count;
        merge_name_list(location, location_type, &count, names, found, list);
    } else if (answer == 1) {
        msg_display_id(MSG_MENU_NO_INSTANCES, kFlNoInsert, kFlNoInsert, kFlNoInsert, kFlNoInsert);
    }
}

}  // namespace

int scan_cdir_folder_low(pfa* dir, pfa* other, int add_here, int show_up,
                         const type_code_filter* rows, int row_count, menu_list* list,
                         menu_per_file_fn per_file, int, const wchar16* filter, int all_versions,
                         int* subset, int flags) {
    // Scans one folder into the list and answers the number of entries, not counting the empty one
    // at the end. The list is set up with init_menu_list, which reuses its arrays, so it must be
    // zeroed or hold an earlier result; it must not be uninitialised.
    if (!list || !pfa_is_valid(dir))
        return 0;
    if (all_versions && (flags & MENU_SCAN_DIRS) && !(flags & MENU_SCAN_FILES)) {
        dbg_err_info("scan_cdir_folder_low", "directories don't have versions\n");
        all_versions = 0;
    }
    pfa_type_filter types{};
    pfa_parse_type_filter(filter, all_versions ? 3 : 1, 0, &types);
    if ((flags & MENU_SCAN_FILES) && get_scan_instance_names())
        flags |= MENU_SCAN_INSTANCES;
    // A subset that is present and 0, or a list location, keeps the order the scan delivers. A
    // null subset does not affect sorting.
    if ((subset && *subset == 0) || pfa_is_location_type(dir, PfaList) == 1)
        flags &= ~MENU_SCAN_SORT;
    if (subset)
        flags |= MENU_SCAN_KEEP_OPEN;
    int scanned = 0;
    pfa** entries = nullptr;
    // A scan that fails is treated as an empty folder, so the user still gets the UP.. entry and a
    // properly ended list.
    if (pfa_scandir_all(dir, flags | MENU_SCAN_CALLER_OWNS, &types, &scanned, &entries) != 0) {
        scanned = 0;
    }
    // The scan's array; its records are each owned in the loop below.
    coretools::MemBlock<pfa*> entryArray(entries);
    pfa_free_type_filter(&types);

    wchar16 title[PFA_TEXT_CAP];
    if (pfa_get_wide_file_name(dir, PFA_PART_NAME | PFA_PART_EXT, title) != 0)
        title[0] = 0;
    // `size` may come back smaller than `scanned`. The loop below then frees the surplus records
    // instead of listing them. The extra 3 covers HERE, UP.. and the terminating entry.
    int size = scanned;
    init_menu_list(list, nullptr, title, &size, 3, 1);
    // init_menu_list leaves the old count, and the adds must start again at slot 0.
    list->count = 0;
    // HERE stands for the folder itself and is offered only when directories alone are listed.
    if (add_here && !(flags & MENU_SCAN_FILES)) {
        menu_list_add(list, u"HERE", flSharedLabel(MSG_MENU_HERE_LABEL, gHereLabel, gHereFetched),
                      pfa_dup(dir), 1);
        flSetLastType(list, MENU_TYPE_DIR, MENU_NO_CODE);
    }
    // UP.. is shown on request, or when the folder's location differs from that of the other
    // folder.
    bool up = show_up != 0;
    if (!up && other) {
        char here_text[PFA_TEXT_CAP] = "";
        char other_text[PFA_TEXT_CAP] = "";
        pfa_get_location_string(dir, here_text, nullptr);
        pfa_get_location_string(other, other_text, nullptr);
        up = std::strcmp(here_text, other_text) != 0;
    }
    if (up) {
        PfaHandle parent(nullptr, pfa_free_record);
        // If the parent cannot be found, the half-made record is dropped and UP.. is listed
        // without a handle.
        if (pfa_alloc_kdx_file(parent.address()) == 0 && pfa_get_parent_dir(dir, parent.get()) != 0)
            parent.reset();
        menu_list_add(list, u"UP..", flSharedLabel(MSG_MENU_UP_LABEL, gUpLabel, gUpFetched),
                      parent.release(), 1);
        flSetLastType(list, MENU_TYPE_DIR, MENU_NO_CODE);
    }
    const bool pdm = pfa_is_pdm_location(dir) == 1;
    const int whole = PFA_PART_NAME | PFA_PART_EXT | PFA_PART_VERSION | PFA_PART_PRIVATE;
    for (int i = 0; i < scanned; ++i) {
        // Freed unless handed to the list; those past the list's size only
        // freed, in order.
        PfaHandle entry(std::exchange(entries[i], nullptr), pfa_free_record);
        if (!entry.get() || i >= size)
            continue;
        wchar16 name[PFA_TEXT_CAP];
        if (!flScanEntryName(entry.get(), name) || wcs_icmp(name, u"trail.txt") == 0) {
            continue;
        }
        // Done before the directory test and the type codes, because both read the record this
        // call may change.
        if (pdm)
            pfa_set_type_by_author(entry.get());
        if (pfa_is_dir(entry.get())) {
            // The name is read again with its version and private parts, which the name and
            // extension alone would leave out. Directories skip the type codes and the per-file
            // callback.
            if (pfa_get_wide_file_name(entry.get(), whole, name) != 0) {
                continue;
            }
            menu_list_add(list, name, nullptr, entry.release(), 1);
            flSetLastType(list, MENU_TYPE_DIR, MENU_NO_CODE);
            continue;
        }
        int code = MENU_NO_CODE;
        // `code` is filled by the filter and stored with the entry below. When all versions are
        // listed, the name is replaced by one that carries the version, so that versions of one
        // file can be told apart.
        if (!entry_passes_type_codes(entry.get(), rows, row_count, &code) ||
            (all_versions && pfa_get_wide_file_name(entry.get(), whole, name) != 0)) {
            continue;
        }
        if (per_file)
            per_file(name);
        // Read before the add, since release() in that call gives the record to the list.
        const int type = pfa_get_obj_type(entry.get());
        menu_list_add(list, name, nullptr, entry.release(), 1);
        flSetLastType(list, type == 0 ? MENU_TYPE_UNKNOWN : type, code);
    }
    // The loop has emptied every slot, so only the array itself is left to free.
    entryArray.reset();
    if ((flags & MENU_SCAN_INSTANCES) && pfa_loc_uses_inst_index(dir) != 0)
        flMergeInstanceNames(dir, filter, list);
    // The terminating entry: empty, without label, not counted.
    menu_list_add(list, u"", nullptr, nullptr, 0);
    --list->count;
    if (list->count < xar_count(list->labels))
        list->labels[list->count] = nullptr;
    if (is_run_mode(MENU_SCAN_DUMP_DEBUG))
        debug_dump_menu_list(list);
    return list->count;
}

namespace {

// The whole filter text must equal the directory filter; a pattern list that merely contains it
// does not count.
bool flSelectsDirs(const wchar16* filter) {
    return filter && wcs_cmp(filter, reinterpret_cast<const wchar16*>(MENU_SELECT_DIR_FILTER)) == 0;
}

int flScanContext(browser_context* ctx, const type_code_filter* rows, int row_count,
                  menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                  int all_versions, int* subset, int flags) {
    // HERE is always asked for, but scan_cdir_folder_low adds it only when files are not scanned.
    // ctx->previous is the folder whose location decides about UP.. when show_up is off.
    if (!ctx || !ctx->folder)
        return 0;
    if (ctx->option)
        flags |= MENU_SCAN_OPTION;
    return scan_cdir_folder_low(ctx->folder, ctx->previous, 1, ctx->show_up, rows, row_count, list,
                                per_file, 0, filter, all_versions, subset, flags);
}

}  // namespace

int scan_cdir_folder_for_open(browser_context* ctx, const type_code_filter* rows, int row_count,
                              menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                              int all_versions, int* subset) {
    // The directory filter turns the scan into a choice of folders: files are left out, and so
    // HERE appears.
    const int flags = flSelectsDirs(filter) ? MENU_SCAN_DIRS | MENU_SCAN_SORT
                                            : MENU_SCAN_FILES | MENU_SCAN_DIRS | MENU_SCAN_SORT;
    return flScanContext(ctx, rows, row_count, list, per_file, filter, all_versions, subset, flags);
}

int scan_cdir_folder_for_files(browser_context* ctx, const type_code_filter* rows, int row_count,
                               menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                               int all_versions, int* subset) {
    // Directories are not scanned here, so the only folder entry that can show is UP.. .
    return flScanContext(ctx, rows, row_count, list, per_file, filter, all_versions, subset,
                         MENU_SCAN_FILES | MENU_SCAN_SORT);
}

int scan_cdir_folder_unsorted(browser_context* ctx, const type_code_filter* rows, int row_count,
                              menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                              int* subset) {
    const int flags = flSelectsDirs(filter) ? MENU_SCAN_DIRS : MENU_SCAN_FILES | MENU_SCAN_DIRS;
    // All versions are asked for here. With the directory filter, scan_cdir_folder_low drops that
    // request again, as folders have no versions.
    return flScanContext(ctx, rows, row_count, list, per_file, filter, 1, subset, flags);
}

// ===========================================================================
// 7. Menu files
// ===========================================================================

namespace {

// Opens the menu file `name` in folder for reading (newest version) in out.
// Answers a status (the file layer's).
int flOpenMenuNamed(pfa* out, const pfa* folder, const char* name) {
    // out first becomes a copy of the folder, then the name is parsed against that folder. The
    // first step that fails decides the status, and nothing is opened unless both succeed.
    if (pfa_copy(folder, out) != 0)
        return PFA_E_NOT_VALID;
    const int parsed = pfa_put_full_name_low(out, folder, name, 0);
    if (parsed != 0)
        return parsed;
    return pfa_fopen(out, PFA_VERSION_NEWEST, "r");
}

// The request of one listing for the entry filter (read_dir_entries hands
// its filter numbers only).
struct MenuListingRequest {
    // version_mode is a plain value here; the filter callback gets the address of a copy.
    browser_entry_filter_fn filter;
    const wchar16* patterns;
    int version_mode;
};
// Points to a request on the stack of build_menu_list_from_menu_file and is set only around its
// read_dir_entries call. Being per thread, it keeps listings on two threads from using each
// other's patterns.
thread_local const MenuListingRequest* tMenuListing = nullptr;

int flMenuListingFilter(const wchar16* dir, const wchar16* name, int, int) {
    const MenuListingRequest* request = tMenuListing;
    if (!request || !request->filter)
        return 1;
    // The filter receives a pointer, so each call gets a fresh copy and cannot change the mode for
    // the names that follow.
    int mode = request->version_mode;
    return request->filter(dir, name, request->patterns, &mode);
}

}  // namespace

// Answers a status (the file layer's).
int open_folder_menu_file(pfa* out, const pfa* folder, wchar16* title) {
    // Tries up to three places in order: the menu named after the folder (only by name, in a PDM
    // location), then index.mnu, then the folder's own path as a menu file. The third is skipped
    // when the first applied.
    if (!out || !pfa_is_valid(folder))
        return PFA_E_NOT_VALID;
    const bool by_name = get_folder_menu_by_name() != 0;
    const bool pdm = pfa_is_pdm_location(folder) == 1;
    // Nonzero means not opened, so index.mnu is tried also when the named menu was never
    // attempted.
    int opened = -1;
    if (by_name && pdm) {
        wchar16 own[PFA_TEXT_CAP];
        char narrow[PFA_TEXT_CAP];
        // The length tests leave room for the dot and extension appended below. A name that is too
        // long or does not convert falls through to index.mnu.
        if (pfa_get_wide_file_name(folder, PFA_PART_NAME, own) == 0 && own[0] &&
            wcs_len(own) + 4 < PFA_TEXT_CAP && pfa_narrow_name(own, narrow) &&
            std::strlen(narrow) + 5 < sizeof narrow) {
            std::strcat(narrow, ".");
            std::strcat(narrow, MENU_FILE_EXT);
            opened = flOpenMenuNamed(out, folder, narrow);
        }
    }
    if (opened != 0)
        opened = flOpenMenuNamed(out, folder, "index.mnu");
    if (opened != 0 && (!by_name || !pdm)) {
        // The folder's own name, as when the browser was handed a menu file.
        opened = pfa_copy(folder, out);
        // A real directory gets a nonzero status instead of being opened as text.
        if (opened == 0)
            opened = pfa_is_dir(out) ? 2 : pfa_fopen(out, PFA_VERSION_NEWEST, "r");
    }
    if (opened != 0)
        return opened;
    // The first entry is the menu's title and is consumed here, so a caller that goes on reading
    // starts with the first real entry. A file without entries is closed although the status stays
    // 0; callers that read on must check pfa_is_open.
    idx_entry* first = idx_get_default_entry(out);
    if (!first) {
        pfa_close(out);
    } else if (title) {
        // `title` must hold MENU_FILE_TITLE_UNITS + 1 units. It is written only when an entry was
        // read.
        wcs_ncpy(title, idx_entry_get_name(first), MENU_FILE_TITLE_UNITS);
        title[MENU_FILE_TITLE_UNITS] = 0;
    }
    return opened;
}

int folder_has_menu_file(const wchar16* folder, wchar16* title) {
    if (!folder)
        return 0;
    // The question is answered by really opening the menu. Both records are released on return, so
    // nothing of the opened file reaches the caller.
    PfaHandle dir(pfa_new_dir_from_wide_name(folder));
    PfaHandle file;
    if (!dir.get() || pfa_alloc_kdx_file(file.address()) != 0)
        return 0;
    return open_folder_menu_file(file.get(), dir.get(), title) == 0 ? 1 : 0;
}

int folder_has_menu_file_checked(const wchar16* folder) {
    if (!folder)
        return 0;
    // Unless menus go by folder name, paths that begin with the common space's path are answered
    // without any file access. The comparison ignores case.
    if (!get_folder_menu_by_name()) {
        const wchar16* common = kdx_dirvar_get(u"PDM_COMMONSPACE");
        if (common && common[0] && wcs_nicmp(folder, common, wcs_len(common)) == 0)
            return 0;
    }
    return folder_has_menu_file(folder, nullptr);
}

int menu_entry_in_listing(const pfa*, idx_entry* entry, const char* const* listing,
                          int listing_count) {
    // Without a listing there is nothing to check against, so the entry is accepted.
    if (!listing || listing_count <= 0)
        return 1;
    if (!entry)
        return 0;
    const wchar16* target = idx_entry_get_target(entry);
    if (!target)
        return 0;
    wchar16 name[IDX_WORD_UNITS];
    wcs_ncpy(name, target, IDX_WORD_UNITS - 1);
    name[IDX_WORD_UNITS - 1] = 0;
    // A leading slash marks a folder entry. Its name is upper-cased for a comparison without
    // regard to case, while a file target is compared as written.
    const bool folder = name[0] == u'/';
    if (folder)
        wcs_to_upper(name + 1, name + 1);
    const int length = wcs_len(name);
    for (int i = 0; i < listing_count; ++i) {
        // `wide` holds PFA_TEXT_CAP units, and a text with fewer bytes than that cannot overflow
        // it.
        if (!listing[i] || std::strlen(listing[i]) >= PFA_TEXT_CAP)
            continue;
        wchar16 wide[PFA_TEXT_CAP];
        wchar16 upper[PFA_TEXT_CAP];
        if (!wcs_from_utf8(wide, listing[i]))
            continue;
        wcs_to_upper(wide, upper);
        if (folder) {
            // Folder names must match in full: target "/Gears" matches a listed "gears" and is
            // rewritten to "/gears". The caller therefore has to read the target after this call,
            // not before.
            if (wcs_cmp(name + 1, upper) != 0)
                continue;
            // The entry takes the listed spelling.
            if (wcs_len(wide) + 1 < IDX_WORD_UNITS) {
                entry->target[0] = u'/';
                wcs_cpy(entry->target + 1, wide);
                if (entry->kind == IDX_KIND_POINTERS)
                    entry->target_ptr = entry->target;
            }
            return 1;
        }
        // Files match by prefix, so GEAR.PRT in the menu is found by a listed gear.prt.4, with the
        // version left over.
        if (wcs_ncmp(upper, name, length) == 0)
            return 1;
    }
    return 0;
}

int build_menu_list_from_menu_file(browser_context* ctx, int, int, int, menu_list* list, int,
                                   int (*compare)(const void*, const void*), const wchar16* filter,
                                   int all_versions) {
    if (!list)
        return 0;
    // The list is freed first, so it must be zeroed or valid on entry. When there is no usable
    // folder it stays empty and the answer is 0.
    free_menu_list(list);
    init_menu_list_clear(list, nullptr, nullptr, nullptr, 0, 1);
    if (!ctx || !pfa_is_valid(ctx->folder))
        return 0;
    pfa* folder = ctx->folder;
    wchar16 full[PFA_TEXT_CAP];
    if (pfa_get_full_wide_name(folder, full) != 0)
        full[0] = 0;
    // The folder's listing, copied out of the process-wide table at once.
    std::vector<std::string> names;
    // In a PDM location, or when the full path is not known, no listing is read and the menu's
    // entries are taken without a check.
    if (pfa_is_pdm_location(folder) != 1 && full[0]) {
        const int version_mode = all_versions ? -1 : 0;
        const MenuListingRequest request{ctx->entry_filter, filter, version_mode};
        // The request lives on this stack frame, so the pointer is cleared as soon as the listing
        // is done.
        tMenuListing = &request;
        dirent_record** entries = nullptr;
        int count = read_dir_entries(
            full, &entries, ctx->entry_filter ? flMenuListingFilter : nullptr, compare, 0, 0);
        tMenuListing = nullptr;
        // The post filter may shorten the array; only the count it answers is used from here on.
        if (count > 0 && ctx->post_filter)
            count = ctx->post_filter(full, entries, version_mode, count);
        for (int i = 0; i < count && entries; ++i)
            if (entries[i])
                names.emplace_back(entries[i]->name);
    }
    // Collected only after `names` is complete: while that vector grows its strings can move, and
    // pointers taken earlier would be left dangling.
    std::vector<const char*> listing;
    for (const std::string& name : names)
        listing.push_back(name.c_str());

    list->descriptions =
        static_cast<menu_description*>(xar_alloc(0, sizeof(menu_description), MENU_LIST_GROWTH));
    const menu_description none = {};
    // Appends one description, empty for a null text. It is called once for every entry added,
    // UP.. and the terminating one included, to keep descriptions and names on the same index.
    auto describe = [&](const wchar16* text) {
        menu_description* slot = static_cast<menu_description*>(xar_alloc_or_extend(
            &list->descriptions, 1, sizeof(menu_description), MENU_LIST_GROWTH));
        if (!slot)
            return;
        std::memcpy(*slot, none, sizeof none);
        if (text)
            wcs_ncpy(*slot, text, MENU_DESCRIPTION_UNITS - 1);
        (*slot)[MENU_DESCRIPTION_UNITS - 1] = 0;
    };
    bool up = ctx->show_up != 0;
    // Here the full paths are compared, where the folder scan compares location strings.
    if (!up && ctx->previous) {
        wchar16 previous[PFA_TEXT_CAP];
        if (pfa_get_full_wide_name(ctx->previous, previous) != 0)
            previous[0] = 0;
        up = wcs_cmp(previous, full) != 0;
    }
    if (up) {
        menu_list_add(list, u"UP..", flSharedLabel(MSG_MENU_UP_LABEL, gUpLabel, gUpFetched),
                      pfa_new_parent_dir(folder), 1);
        flSetLastType(list, MENU_TYPE_DIR, MENU_NO_CODE);
        describe(nullptr);
    }
    PfaHandle file;
    wchar16 title[MENU_TITLE_UNITS] = {};
    // The open check matters: open_folder_menu_file also answers 0 for a menu without entries,
    // whose file it has already closed. In that case the list keeps its default title.
    if (pfa_alloc_kdx_file(file.address()) == 0 &&
        open_folder_menu_file(file.get(), folder, title) == 0 && pfa_is_open(file.get())) {
        std::memcpy(list->title, title, sizeof list->title);
        while (idx_entry* entry = idx_get_default_entry(file.get())) {
            // An empty listing is passed as null and so accepts every entry. Otherwise, menu
            // entries whose file or folder is not there are left out.
            if (!menu_entry_in_listing(folder, entry, listing.empty() ? nullptr : listing.data(),
                                       int(listing.size())))
                continue;
            // Read only now, as the check above may have replaced the target with the listed
            // spelling.
            const wchar16* target = idx_entry_get_target(entry);
            const bool marked = target[0] == u'/' || target[0] == u'\\';
            wchar16 name[MENU_FILE_NAME_UNITS + 1];
            // The leading slash or backslash marks a folder and is not part of its name: "/gears"
            // is listed as "gears" with the directory type.
            wcs_ncpy(name, target + (marked ? 1 : 0), MENU_FILE_NAME_UNITS);
            name[MENU_FILE_NAME_UNITS] = 0;
            PfaHandle handle(nullptr, pfa_free_record);
            char narrow[PFA_TEXT_CAP];
            if (pfa_narrow_name(name, narrow) && pfa_alloc_kdx_file(handle.address()) == 0 &&
                pfa_put_full_name_low(handle.get(), folder, narrow,
                                      marked ? 1 : (listing.empty() ? 0 : -1)) != 0)
                handle.reset();
            // Type and directory test need the record before release() hands it to the list. An
            // entry whose name forms no path is still listed, with a null handle and an unknown
            // type unless it is marked as a folder.
            const pfa* made = handle.get();
            const bool is_dir = marked || (made && pfa_is_dir(made));
            const int type = is_dir ? MENU_TYPE_DIR : made ? pfa_get_obj_type(made) : 0;
            menu_list_add(list, name, nullptr, handle.release(), 1);
            flSetLastType(list, type == 0 ? MENU_TYPE_UNKNOWN : type, MENU_NO_CODE);
            describe(idx_entry_get_name(entry));
        }
    }
    file.reset();
    // The terminating entry: an empty name and description, not counted.
    menu_list_add(list, u"", nullptr, nullptr, 0);
    --list->count;
    // The terminating entry gets its own empty description, which keeps both arrays equally long.
    describe(nullptr);
    if (list->count < xar_count(list->labels))
        list->labels[list->count] = nullptr;
    if (list->count > 0) {
        // Built last, because the descriptions block can move each time it grows and earlier
        // pointers into it would no longer hold. The extra element is the null that ends the
        // array.
        xar_alloc_or_resize(&list->description_ptrs, list->count + 1, sizeof(wchar16*),
                            MENU_LIST_GROWTH);
        for (int i = 0; i < list->count && i < xar_count(list->descriptions); ++i)
            list->description_ptrs[i] = list->descriptions[i];
        if (xar_count(list->description_ptrs) > list->count)
            list->description_ptrs[list->count] = nullptr;
    }
    return list->count;
}
