// Files found along search lists of directory variables, and the stack of
// path-match sets that keeps each search from trying a folder twice.

#include "coretools/dirsearch.h"

#include "coretools/casemap.h"
#include "coretools/dirvars.h"
#include "coretools/names.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPath = 260;

// The process-wide stack of sets: searches nest, so sets are handed out
// and given back in reverse order.
PathMatchSet** gSets = nullptr;  // xar of sets, two made at first use
int gInUse = 0;

bool isAbsolute(const wchar16* dir) {
    return dir[0] == u'\\' || dir[0] == u'/' ||
           (dir[0] && dir[1] == u':' && ((dir[0] | 0x20) >= u'a' && (dir[0] | 0x20) <= u'z'));
}

bool equalsNoCase(const wchar16* a, const wchar16* b) {
    for (; *a && *b; ++a, ++b)
        if (wchar_to_lower(*a) != wchar_to_lower(*b))
            return false;
    return *a == *b;
}

void lowerInPlace(wchar16* s) {
    for (; *s; ++s)
        *s = wchar_to_lower(*s);
}

std::string utf8(const wchar16* s) {
    std::vector<char> out(4 * wcs_len(s) + 1);
    wcs_to_utf8(out.data(), s);
    return out.data();
}

}  // namespace

// ---- path-match sets

void init_or_clear_path_match_info(PathMatchSet** p, int init) {
    if (!p) {
        dbg_err_crash("init_or_clear_path_match_info", "NULL ptr");
        return;
    }
    if (!gSets) {
        for (int i = 0; i < 2; ++i) {
            auto* set = static_cast<PathMatchSet*>(getmem(sizeof(PathMatchSet)));
            set->entries = static_cast<PathMatch*>(xar_alloc(0, sizeof(PathMatch), 10));
            xar_alloc_or_append(&gSets, 1, &set, sizeof(PathMatchSet*), 2);
        }
    }
    const int made = xar_count(gSets);
    if (gInUse < 0 || gInUse > made) {
        dbg_err_crash("init_or_clear_path_match_info", "bad %d and %d", gInUse, made);
        return;
    }
    if (init) {
        if (gInUse == made) {
            dbg_err_info("init_or_clear_path_match_info", "more than 2 arrays");
            auto* set = static_cast<PathMatchSet*>(getmem(sizeof(PathMatchSet)));
            set->entries = static_cast<PathMatch*>(xar_alloc(0, sizeof(PathMatch), 10));
            xar_alloc_or_append(&gSets, 1, &set, sizeof(PathMatchSet*), 2);
        }
        *p = gSets[gInUse++];
        xar_resize(&(*p)->entries, 0);
        return;
    }
    if (gInUse == 0) {
        dbg_err_crash("init_or_clear_path_match_info", "nothing to clear");
        return;
    }
    if (*p != gSets[gInUse - 1]) {
        dbg_err_crash("init_or_clear_path_match_info", "index mismatch");
        return;
    }
    xar_resize(&(*p)->entries, 0);
    --gInUse;
    *p = nullptr;
}

int add_check_path_match(const wchar16* dir, int kind, int add, PathMatchSet* set) {
    if (!set) {
        dbg_err_crash("add_check_path_match", "passed ptr to NULL");
        return 0;
    }
    if (!dir)
        return 0;
    if (kind == 4)
        kind = 0;
    const int n = xar_count(set->entries);
    for (int i = 0; i < n; ++i) {
        const PathMatch& m = set->entries[i];
        if (m.kind == kind && wcs_cmp(m.dir, dir) == 0) {
            if (is_run_mode(1958))
                dbg_err_info("add_check_path_match", "duplicate: %ws %d", dir, kind);
            return 1;
        }
        const int length = wcs_len(m.dir);
        if (m.kind == 6 && length && std::memcmp(m.dir, dir, length * sizeof(wchar16)) == 0) {
            if (is_run_mode(1958))
                dbg_err_info("add_check_path_match", "subdir of searched db: %ws %d", dir, kind);
            return 1;
        }
    }
    if (add) {
        PathMatch m = {};
        wcs_ncpy(m.dir, dir, kPath - 1);
        m.kind = kind;
        xar_alloc_or_append(&set->entries, 1, &m, sizeof(PathMatch), 10);
        if (is_run_mode(1958))
            dbg_err_info("add_check_path_match", "adding: %ws %d", dir, kind);
    }
    return 0;
}

// ---- searches

int kdx_perform_search_no_ver(const wchar16* name, const wchar16* ext, const char* list, int lower,
                              wchar16* out) {
    if (!name || !*name || !ext || ext[0] != u'.' || !list || !*list || !out) {
        dbg_err_info("kdx_perform_search_no_ver", "invalid input arguments\n");
        return 0;
    }
    wchar16 dir[kPath] = {};
    wchar16 instance[kPath] = {};
    wchar16 generic[kPath] = {};
    wchar16 type[kPath] = {};
    wchar16 version[kPath] = {};
    if (wcs_len(name) >= kPath ||
        generic_parse_filename_buffer(name, dir, instance, generic, type, version) != 0)
        return 0;
    // The name proper: the instance part stays with the generic name.
    wchar16 base[kPath] = {};
    if (instance[0] && wcs_cmp(instance, generic) != 0)
        wcs_sprintf(base, "%ws<%ws>", instance, generic);
    else
        wcs_cpy(base, generic);
    if (isAbsolute(dir)) {
        wcs_ncpy(out, name, kPath - 1);
        out[kPath - 1] = 0;
        if (!type[0] && wcs_len(out) + wcs_len(ext) < kPath)
            wcs_cpy(out + wcs_len(out), ext);
        return 1;
    }
    if (type[0] && !equalsNoCase(type, ext + 1)) {
        dbg_err_info("kdx_perform_search_no_ver", "extension mismatch.\n");
        if (!is_normal_run_mode())
            return 0;
    }
    if (!type[0])
        wcs_ncpy(type, ext + 1, kPath - 1);
    if (lower) {
        wchar16 before[kPath];
        wcs_cpy(before, base);
        lowerInPlace(base);
        lowerInPlace(type);
        if (is_run_mode(1958) && wcs_cmp(before, base) != 0)
            mbs_printf("if %d lowercasing %ws", lower, before);
    }
    // The file part: name, type and version.
    wchar16 file[kPath] = {};
    if (version[0])
        wcs_sprintf(file, "%ws.%ws.%ws", base, type, version);
    else
        wcs_sprintf(file, "%ws.%ws", base, type);
    if (is_run_mode(1958)) {
        mbs_printf("kdx_perform_search_no_ver:  searching for %ws%s\n", file, "");
        spg_printf("    in %s\n\n", list);
    }
    PathMatchSet* set = nullptr;
    init_or_clear_path_match_info(&set, 1);
    int found = 0;
    const std::string names = list;
    size_t start = 0;
    while (!found && start <= names.size()) {
        const size_t comma = names.find(',', start);
        const std::string var =
            names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? names.size() + 1 : comma + 1;
        wchar16 wideVar[64] = {};
        if (var.empty() || var.size() >= 32 || !wcs_from_utf8(wideVar, var.c_str()))
            continue;
        const DirVar* rec = kdx_dirvar_lookup(wideVar, 0);
        if (!rec || rec->kind == DIRVAR_PATHS)
            continue;
        const wchar16* value = kdx_dirvar_get(wideVar);
        if (!value || !*value || add_check_path_match(value, rec->kind, 1, set))
            continue;
        if (is_run_mode(1958)) {
            spg_printf("\tsearching %s\n", var.c_str());
            mbs_printf("\t\tkey %ws)\n\n", value);
        }
        // A relative directory of the name is taken inside the variable's.
        wchar16 folder[kPath] = {};
        if (dir[0]) {
            if (wcs_len(value) + 1 + wcs_len(dir) >= kPath)
                continue;
            const wchar16 last = value[wcs_len(value) - 1];
            wcs_sprintf(folder, last == u'\\' || last == u'/' ? "%ws%ws" : "%ws\\%ws", value, dir);
        } else {
            wcs_cpy(folder, value);
        }
        wchar16 path[kPath] = {};
        if (!cat_dir_file_name(folder, 1, file, u"", 0, path))
            continue;
        pfa* h = pfa_new_from_wide_name(path);
        if (h && pfa_access(h, 0) == 1) {
            wcs_cpy(out, path);
            found = 1;
        }
        pfa_dispose(&h);
    }
    init_or_clear_path_match_info(&set, 0);
    return found;
}

int pfa_search_fopen(pfa* file, const wchar16* list, const char* mode, int version) {
    if (!file || !mode)
        return 1;
    char full[4 * kPath] = {};
    pfa_get_full_name(file, full);
    // A name with a folder of its own is opened there only.
    const bool named = std::strpbrk(full, "\\/") != nullptr;
    const int selector = mode[0] == 'w' || version == 0 ? 1 : 0;
    if (named) {
        if (version > 0)
            pfa_put_version(file, version);
        return pfa_fopen(file, selector, mode) == 0 ? 0 : 1;
    }
    if (!list)
        return 1;
    wchar16** dirs = nullptr;
    kdx_expand_dir_list(utf8(list).c_str(), &dirs);
    const std::string base = full;
    for (int i = 0; dirs && dirs[i]; ++i) {
        std::string path = utf8(dirs[i]);
        if (!path.empty() && path.back() != '\\' && path.back() != '/')
            path += '\\';
        if (pfa_put_full_name(file, (path + base).c_str()) != 0)
            continue;
        if (version > 0)
            pfa_put_version(file, version);
        if (pfa_fopen(file, selector, mode) == 0) {
            if (is_run_mode(1958)) {
                pfa_get_full_name(file, full);
                spg_printf(mode[0] == 'w' ? "pfa_search_fopen 1 : opening %s\n"
                                          : "pfa_search_fopen 2 : opening %s\n",
                           full);
            }
            return 0;
        }
    }
    return 1;
}

void kdx_for_each_dir(const char* list, void (*fn)(wchar16* dir, int data), int data) {
    if (!list || !fn)
        return;
    wchar16** dirs = nullptr;
    kdx_expand_dir_list(list, &dirs);
    std::vector<std::u16string> copies;
    for (int i = 0; dirs && dirs[i]; ++i) {
        const std::u16string dir = dirs[i];
        bool seen = false;
        for (const auto& c : copies)
            seen = seen || c == dir;
        if (!seen)
            copies.push_back(dir);
    }
    // fn may search again (the expansion array is shared).
    for (auto& dir : copies) {
        std::vector<wchar16> text(dir.begin(), dir.end());
        text.push_back(0);
        fn(text.data(), data);
    }
}
