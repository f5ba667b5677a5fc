// Folder menu lists: sizing, filling, copying and freeing the lists the
// directory browser shows, and the filters that keep or drop entries.

#include "coretools/folderbrowse.h"

#include "coretools/casemap.h"
#include "coretools/match.h"
#include "coretools/message.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/xarutil.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstring>

namespace {

// A new copy of at most `units` units of text (fewer when the cut would
// split a surrogate pair); null when memory is out.
wchar16* flCopyName(const wchar16* text, int units) {
    int n = text ? wcs_len(text) : 0;
    if (n > units) {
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
    if (xar_count(*array) >= size)
        return true;
    return xar_alloc_or_resize(array, size, int(sizeof(T)), growth) != nullptr || size == 0;
}

void flFreeHandlesFrom(pfa** handles, int from) {
    for (int i = from; i < xar_count(handles); ++i)
        if (handles[i])
            pfa_dispose(&handles[i]);
}

void flSetTitle(menu_list* list, const char* title, const wchar16* wtitle) {
    wchar16 text[MENU_ADD_NAME_UNITS + 1] = {};
    if (title) {
        wchar16 wide[1040];
        if (std::strlen(title) < 1000 && wcs_from_utf8(wide, title))
            wcs_ncpy(text, wide, MENU_TITLE_CHARS + 1);
    } else if (wtitle) {
        wcs_ncpy(text, wtitle, MENU_TITLE_CHARS + 1);
    } else {
        wcs_cpy(text, u"dummy");
    }
    text[MENU_TITLE_CHARS + 1] = 0;
    int n = wcs_len(text);
    if (n > MENU_TITLE_CHARS) {
        n = MENU_TITLE_CHARS;
        if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
            --n;
    }
    std::memset(list->title, 0, sizeof list->title);
    if (n == 0)
        return;
    std::memcpy(list->title, text, size_t(n) * sizeof(wchar16));
    list->title[n] = u' ';
}

}  // namespace

int init_menu_list(menu_list* list, const char* title, const wchar16* wtitle, int* count, int extra,
                   int with_types) {
    if (!list)
        return 0;
    int answer = 1;
    const long long wanted = (count ? static_cast<long long>(*count) : 0) + extra;
    int size = static_cast<int>(wanted < 0 ? 0 : wanted);
    const int most = xar_max_count_get(4);
    if (wanted > most) {
        dbg_err_crash("init_menu_list", "too many entries %d", static_cast<int>(wanted));
        if (count)
            *count = most - extra - 1;
        size = most - 1;
        msg_display_id(MSG_MENU_TOO_MANY);
        answer = 0;
    }
    resize_string_xarray(reinterpret_cast<char***>(&list->names), size);
    if (!list->names)
        list->names = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), MENU_LIST_GROWTH));
    xar_alloc_or_resize(&list->labels, size, sizeof(wchar16*), MENU_LIST_GROWTH);
    flFreeHandlesFrom(list->handles, size);
    xar_alloc_or_resize(&list->handles, size, sizeof(pfa*), MENU_LIST_GROWTH);
    if (with_types) {
        xar_alloc_or_resize(&list->types, size, sizeof(int32_t), 1);
        xar_alloc_or_resize(&list->codes, size, sizeof(int32_t), 1);
        for (int i = 0; i < xar_count(list->types); ++i)
            list->types[i] = MENU_TYPE_UNKNOWN;
        for (int i = 0; i < xar_count(list->codes); ++i)
            list->codes[i] = MENU_NO_CODE;
    } else {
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
    std::memset(list, 0, sizeof *list);
    return init_menu_list(list, title, wtitle, count, extra, with_types);
}

int free_menu_list(menu_list* list) {
    if (!list)
        return 0;
    xar_free(&list->labels);
    xar_free(&list->descriptions);
    xar_free(&list->description_ptrs);
    xar_free_strings(reinterpret_cast<char***>(&list->names));
    xar_free(&list->types);
    xar_free(&list->codes);
    flFreeHandlesFrom(list->handles, 0);
    xar_free(&list->handles);
    xar_free_strings(&list->full_names);
    xar_free_strings(&list->icon_names);
    return 0;
}

menu_list* menu_list_add(menu_list* list, const wchar16* name, const wchar16* label, pfa* handle,
                         int take) {
    if (!list || list->count < 0)
        return list;
    const int at = list->count;
    if (!flEnsure(&list->names, at + 1, MENU_LIST_GROWTH) ||
        !flEnsure(&list->labels, at + 1, MENU_LIST_GROWTH) ||
        !flEnsure(&list->handles, at + 1, MENU_LIST_GROWTH))
        return list;
    if (list->types && (!flEnsure(&list->types, at + 1, 1) || !flEnsure(&list->codes, at + 1, 1)))
        return list;
    if (list->names[at])
        relmem(&list->names[at]);
    list->names[at] = flCopyName(name, MENU_ADD_NAME_UNITS);
    list->labels[at] = label ? const_cast<wchar16*>(label) : list->names[at];
    if (list->types) {
        if (list->types[at] == 0)
            list->types[at] = MENU_TYPE_UNKNOWN;
        list->codes[at] = MENU_NO_CODE;
    }
    if (handle && take) {
        if (list->handles[at] && list->handles[at] != handle)
            pfa_dispose(&list->handles[at]);
        list->handles[at] = handle;
    } else if (handle) {
        if (list->handles[at])
            pfa_copy(handle, list->handles[at]);
        else
            list->handles[at] = pfa_dup(handle);
    } else if (list->handles[at]) {
        pfa_dispose(&list->handles[at]);
    }
    list->count = at + 1;
    return list;
}

menu_list* menu_list_insert_name(menu_list* list, int index, const wchar16* name) {
    if (!list || index < 0 || index > list->count || xar_count(list->names) < list->count)
        return list;
    wchar16* copy = flCopyName(name, MENU_INSERT_NAME_UNITS);
    if (!copy)
        return list;
    if (!list->names)
        list->names = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), MENU_LIST_GROWTH));
    if (!list->labels)
        list->labels = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), MENU_LIST_GROWTH));
    if (!xar_insert(&list->names, index, 1, &copy)) {
        relmem(&copy);
        return list;
    }
    flEnsure(&list->labels, index, MENU_LIST_GROWTH);
    xar_insert(&list->labels, index, 1, &copy);
    // The handles stay beside their names.
    if (xar_count(list->handles) > index) {
        pfa* none = nullptr;
        xar_insert(&list->handles, index, 1, &none);
    }
    if (list->types) {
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
    if (!dst)
        return -1;
    if (!src) {
        init_menu_list_clear(dst, nullptr, title, nullptr, 0, 0);
        return -1;
    }
    int count = src->count;
    init_menu_list_clear(dst, nullptr, src->title[0] ? src->title : title, &count, 1, 0);
    dst->user_value = src->user_value;
    const bool with_descriptions = src->descriptions != nullptr;
    const int available = xar_count(src->names) < src->count ? xar_count(src->names) : src->count;
    int copied = 0;
    for (; copied < available && copied < count; ++copied) {
        const wchar16* name = src->names[copied];
        if (!name || !name[0])
            break;
        if (dst->names[copied])
            relmem(&dst->names[copied]);
        dst->names[copied] = flCopyName(name, MENU_COPY_NAME_UNITS - 1);
        if (with_descriptions && copied < xar_count(src->descriptions)) {
            menu_description* slot = static_cast<menu_description*>(xar_alloc_or_extend(
                &dst->descriptions, 1, sizeof(menu_description), MENU_LIST_GROWTH));
            if (slot)
                std::memcpy(*slot, src->descriptions[copied], sizeof(menu_description));
        }
    }
    dst->count = copied;
    if (!with_descriptions) {
        wchar16* none = flCopyName(nullptr, 0);
        if (copied < xar_count(dst->names)) {
            if (dst->names[copied])
                relmem(&dst->names[copied]);
            dst->names[copied] = none;
        } else if (none && !xar_append(&dst->names, 1, &none)) {
            relmem(&none);
        }
    }
    return dst->count;
}

int menu_list_copy_entry(const menu_list* src, int index, menu_list* dst, pfa* handle) {
    if (!src || !dst || index < 0 || index >= src->count || index >= xar_count(src->names))
        return 0;
    // A label that is the source's own name would point into the source:
    // the copy labels itself instead.
    const wchar16* label = index < xar_count(src->labels) ? src->labels[index] : nullptr;
    if (label == src->names[index])
        label = nullptr;
    menu_list_add(dst, src->names[index], label, handle, 1);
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
    if (src)
        return menu_list_copy_entry(src, index, dst, handle);
    if (!dst)
        return 0;
    menu_list_add(dst, name, nullptr, handle, 1);
    if (dst->types && dst->count > 0 && name) {
        const wchar16* dot = wcs_chr(name, u'.');
        if (dot) {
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
    for (int i = 0; i < xar_count(list->handles) && i < list->count; ++i)
        if (list->handles[i])
            pfa_dump(list->handles[i], pfa_cur_dir_record());
    spg_printf("name list\n");
    for (int i = 0; i < xar_count(list->names) && i < list->count; ++i)
        spg_printf(" %d '%ws' \n", i, list->names[i] ? list->names[i] : u"");
    return 0;
}

int menu_list_true() { return 1; }

int entry_passes_type_codes(const pfa* entry, const type_code_filter* rows, int row_count,
                            int* code) {
    if (code)
        *code = MENU_NO_CODE;
    if (row_count <= 0 || !rows || !entry)
        return 1;
    const int type = pfa_get_obj_type(entry);
    const type_code_filter* row = nullptr;
    for (int i = 0; i < row_count && !row; ++i)
        if (rows[i].obj_type == type)
            row = &rows[i];
    if (!row || row->mode == 0 || row->count <= 0 || !row->codes)
        return 1;
    int found = MENU_NO_CODE;
    if (!pfa_get_model_type_code(const_cast<pfa*>(entry), &found) || found == MENU_NO_CODE)
        return 1;
    if (code)
        *code = found;
    bool listed = false;
    for (int i = 0; i < row->count && !listed; ++i)
        listed = row->codes[i] == found;
    if (row->mode == MENU_CODES_ONLY)
        return listed ? 1 : 0;
    if (row->mode == MENU_CODES_EXCEPT)
        return listed ? 0 : 1;
    return 1;
}

int name_matches_filter_list(const wchar16* name, const wchar16* filters) {
    if (!filters || !filters[0])
        return 1;
    if (!name)
        return 0;
    const int length = wcs_len(filters);
    auto* patterns = static_cast<wchar16*>(getmem(size_t(length + 1) * sizeof(wchar16)));
    if (!patterns)
        return 0;
    wcs_to_upper(filters, patterns);
    int matched = 0;
    wchar16* start = patterns;
    for (;;) {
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
    relmem(&patterns);
    return matched;
}
