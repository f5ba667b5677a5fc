// Files found along search lists of directory variables, and the stack of
// path-match sets that keeps each search from trying a folder twice.
//
// Divisions, in order:
//   1. Path-match sets (handed out and given back as searches nest)
//   2. Opening and visiting along a list (pfa_search_fopen, kdx_for_each_dir)
//   3. The component search (one catalogue folder, the retry of invalid
//      folders, the family retry)
//   4. Search entry points (first match, all matches, one folder, by name
//      and extension, by object types) and the reset for tests

#include "coretools/dirsearch.h"

#include "coretools/binding.h"
#include "coretools/casemap.h"
#include "coretools/dirvars.h"
#include "coretools/match.h"
#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "coretools/versnames.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "textinternal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns file names and patterns into full paths by walking comma-separated lists of directory
// variables. A walk looks each variable up, skips a directory its path-match set already holds,
// and searches the rest by the variable's kind: one folder, a nested list, an array of paths or a
// catalogue. Hits of the walk go through app_allows_match_update, which asks the caller's filter
// and appends to the matches in SearchInfo. Sets form a process-wide stack, so whoever takes one
// gives it back before returning. Some entry points skip the variables' kinds and the sets, and
// work on a list already expanded into folders.
constexpr int kPath = 260;

// The process-wide stack of sets: searches nest, so sets are handed out
// and given back in reverse order.
PathMatchSet** gSets = nullptr;  // xar of sets, two made at first use
// Sets gSets[0] to gSets[gInUse - 1] are out with running searches; the ones above are waiting for
// reuse.
int gInUse = 0;

// Setting bit 0x20 lowers an ASCII letter, so one range test covers both cases: 'C' is 0x43 and
// becomes 0x63, 'c'. A drive with no separator after it, such as "c:sub", counts as absolute too.
bool isAbsolute(const wchar16* dir) {
    return dir[0] == u'\\' || dir[0] == u'/' ||
           (dir[0] && dir[1] == u':' && ((dir[0] | 0x20) >= u'a' && (dir[0] | 0x20) <= u'z'));
}

bool equalsNoCase(const wchar16* a, const wchar16* b) {
    for (; *a && *b; ++a, ++b)
        if (wchar_to_lower(*a) != wchar_to_lower(*b))
            return false;
    // The loop ends at the first terminator, so this holds when both texts ended together: "ab"
    // against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}

std::string utf8(const wchar16* s) {
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit plus the terminator
    // always suffice: 10 units get 41 bytes.
    std::vector<char> out(4 * wcs_len(s) + 1);
    wcs_to_utf8(out.data(), s);
    return out.data();
}

}  // namespace

// ===========================================================================
// 1. Path-match sets
// ===========================================================================

void init_or_clear_path_match_info(PathMatchSet** p, int init) {
    // With init set, hands out the next set of the stack, emptied; otherwise takes *p back and
    // nulls it. A refusal leaves the stack as it was. After a refused hand-out *p is unchanged, so
    // callers start it at null, which kdx_search_components answers with no match.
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
        // Reached when searches nest deeper than the sets made so far: with two made, the third
        // nested search finds 2 == 2 and adds one. gSets holds pointers, so growing it may move
        // the array but not the sets already handed out.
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
    // Only the set handed out last may come back. Accepting another would lower gInUse past a set
    // still in use, and the next search would empty it under its owner.
    if (*p != gSets[gInUse - 1]) {
        dbg_err_crash("init_or_clear_path_match_info", "index mismatch");
        return;
    }
    xar_resize(&(*p)->entries, 0);
    --gInUse;
    *p = nullptr;
}

// Answers 1 when the directory was already searched and the caller should skip it, 0 when it is
// new. With add set, a new directory is recorded in the same call, so asking twice gives 0 and
// then 1. The texts are compared exactly, case included. A null directory counts as new and is not
// recorded.
int add_check_path_match(const wchar16* dir, int kind, int add, PathMatchSet* set) {
    if (!set) {
        dbg_err_crash("add_check_path_match", "passed ptr to NULL");
        return 0;
    }
    if (!dir)
        return 0;
    // Kinds 4 and 0 share one entry, so a directory reached first as one and then as the other is
    // searched once.
    if (kind == 4)
        kind = 0;
    const int n = xar_count(set->entries);
    for (int i = 0; i < n; ++i) {
        const PathMatch& m = set->entries[i];
        if (m.kind == kind && wcs_cmp(m.dir, dir) == 0) {
            if (is_run_mode(RUN_MODE_TEXT_TRACE))
                dbg_err_info("add_check_path_match", "duplicate: %ws %d", dir, kind);
            return 1;
        }
        const int length = wcs_len(m.dir);
        if (m.kind == 6 && length && std::memcmp(m.dir, dir, length * sizeof(wchar16)) == 0) {
            if (is_run_mode(RUN_MODE_TEXT_TRACE))
                dbg_err_info("add_check_path_match", "subdir of searched db: %ws %d", dir, kind);
            return 1;
        }
    }
    if (add) {
        PathMatch m = {};
        // m is zeroed first, so the copy ends in a terminator even when the text fills all 259
        // places.
        wcs_ncpy(m.dir, dir, kPath - 1);
        m.kind = kind;
        xar_alloc_or_append(&set->entries, 1, &m, sizeof(PathMatch), 10);
        if (is_run_mode(RUN_MODE_TEXT_TRACE))
            dbg_err_info("add_check_path_match", "adding: %ws %d", dir, kind);
    }
    return 0;
}

// ---- searches

int kdx_perform_search_no_ver(const wchar16* name, const wchar16* ext, const char* list, int lower,
                              wchar16* out) {
    // Finds the first existing file for a name along the list and writes its path to out. Unlike
    // the component search it loops over the variables itself, reads each value through
    // kdx_dirvar_get and passes over variables of kind DIRVAR_PATHS. out is written on success
    // only.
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
    // When instance and generic differ, the base takes the form instance<generic>; when they are
    // equal, the plain generic name is enough.
    if (instance[0] && wcs_cmp(instance, generic) != 0)
        wcs_sprintf(base, "%ws<%ws>", instance, generic);
    else
        wcs_cpy(base, generic);
    // An absolute name is answered without looking at the disk, so 1 here does not tell that the
    // file exists. With ".abc" to add, a name of 255 characters makes 259 and fits; one of 256
    // makes 260 and is refused.
    if (isAbsolute(dir)) {
        // A name that cannot take its extension is refused, never answered
        // without it.
        if (!type[0] && wcs_len(name) + wcs_len(ext) >= kPath)
            return 0;
        wcs_cpy(out, name);
        if (!type[0])
            wcs_cat(out, ext);
        return 1;
    }
    // In normal run mode a mismatch is only reported, and the search goes on with the name's own
    // type rather than ext. In other modes it ends the search.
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
        text_lower_in_place(base);
        text_lower_in_place(type);
        if (is_run_mode(RUN_MODE_TEXT_TRACE) && wcs_cmp(before, base) != 0)
            mbs_printf("if %d lowercasing %ws", lower, before);
    }
    // The file part: name, type and version; a part that does not fit is
    // found nowhere.
    wchar16 file[kPath] = {};
    // Counts the dots as well: a base of 250, a type of 3 and a version of 2 make 250 + 1 + 3 + 1
    // + 2 = 257 and fit, while a base of 253 makes 260 and is refused.
    if (wcs_len(base) + 1 + wcs_len(type) + (version[0] ? 1 + wcs_len(version) : 0) >= kPath)
        return 0;
    if (version[0])
        wcs_sprintf(file, "%ws.%ws.%ws", base, type, version);
    else
        wcs_sprintf(file, "%ws.%ws", base, type);
    if (is_run_mode(RUN_MODE_TEXT_TRACE)) {
        mbs_printf("kdx_perform_search_no_ver:  searching for %ws%s\n", file, "");
        spg_printf("    in %s\n\n", list);
    }
    PathMatchSet* set = nullptr;
    // The refusals above all return before this line, and the loop below leaves through its
    // condition, so the set is taken and given back exactly once.
    init_or_clear_path_match_info(&set, 1);
    int found = 0;
    const std::string names = list;
    size_t start = 0;
    // start moves past the piece before any continue, so a skipped variable cannot stall the loop.
    // For "a,b" (size 3) it goes 0, 2, 4 and ends. A trailing comma yields one empty piece, which
    // is skipped.
    while (!found && start <= names.size()) {
        const size_t comma = names.find(',', start);
        const std::string var =
            names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? names.size() + 1 : comma + 1;
        wchar16 wideVar[64] = {};
        // Names are used as written, with no trimming of spaces. At most 31 bytes pass, which
        // widen to at most 31 units and so fit wideVar with its terminator.
        if (var.empty() || var.size() >= 32 || !wcs_from_utf8(wideVar, var.c_str()))
            continue;
        const DirVar* rec = kdx_dirvar_lookup(wideVar, 0);
        if (!rec || rec->kind == DIRVAR_PATHS)
            continue;
        const wchar16* value = kdx_dirvar_get(wideVar);
        // The value is recorded before the file is looked for, so a second variable with the same
        // directory is passed over whether or not the first held the file.
        if (!value || !*value || add_check_path_match(value, rec->kind, 1, set))
            continue;
        if (is_run_mode(RUN_MODE_TEXT_TRACE)) {
            spg_printf("\tsearching %s\n", var.c_str());
            mbs_printf("\t\tkey %ws)\n\n", value);
        }
        // A relative directory of the name is taken inside the variable's.
        wchar16 folder[kPath] = {};
        if (dir[0]) {
            if (wcs_len(value) + 1 + wcs_len(dir) >= kPath)
                continue;
            // value is not empty here, so its last character can be read. A separator is put in
            // only when it lacks one: "c:\lib\" and "c:\lib" both give "c:\lib\sub".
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

// ===========================================================================
// 2. Opening and visiting along a list
// ===========================================================================

int pfa_search_fopen(pfa* file, const wchar16* list, const char* mode, int version) {
    // Opens file where its name says or, for a bare name, in the first folder of the list where
    // the open succeeds. Answers 0 on success and 1 otherwise. The handle is renamed for each
    // folder tried, so after a failure it need not carry the caller's name any more.
    if (!file || !mode)
        return 1;
    char full[4 * kPath] = {};
    pfa_get_full_name(file, full);
    // A name with a folder of its own is opened there only.
    const bool named = std::strpbrk(full, "\\/") != nullptr;
    // Writing, or version 0, asks for the newest version. Any other version leaves the choice to
    // the name, and a positive one is put on the name before the open; a negative one leaves the
    // name's own.
    const int selector = mode[0] == 'w' || version == 0 ? PFA_VERSION_NEWEST : PFA_VERSION_AS_NAMED;
    if (named) {
        if (version > 0)
            pfa_put_version(file, version);
        return pfa_fopen(file, selector, mode) == 0 ? 0 : 1;
    }
    if (!list)
        return 1;
    wchar16** dirs = nullptr;
    kdx_expand_dir_list(utf8(list).c_str(), &dirs);
    // Copied before the loop because file is renamed on every round and full is reused for the
    // trace; each path must be built from the bare name first read.
    const std::string base = full;
    for (int i = 0; dirs && dirs[i]; ++i) {
        std::string path = utf8(dirs[i]);
        if (!path.empty() && path.back() != '\\' && path.back() != '/')
            path += '\\';
        if (pfa_put_full_name(file, (path + base).c_str()) != 0)
            continue;
        // The version goes on after the new name, since putting a full name replaces what the
        // handle held.
        if (version > 0)
            pfa_put_version(file, version);
        if (pfa_fopen(file, selector, mode) == 0) {
            if (is_run_mode(RUN_MODE_TEXT_TRACE)) {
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

// Calls fn once for each distinct folder of the expanded list, in list order. Folders are compared
// by exact text, so two spellings of one folder are both visited.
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
        // fn takes a writable text, so it gets a copy of its own, valid only during the call;
        // changes made to it do not reach the later folders.
        std::vector<wchar16> text(dir.begin(), dir.end());
        text.push_back(0);
        fn(text.data(), data);
    }
}

// ===========================================================================
// 3. The component search
// ===========================================================================

namespace {

using MatchPath = wchar16[SEARCH_PATH_MAX];

// Once kdx_search_retry_invalid_dirs sets this, it stays on for all later searches until the reset
// for tests clears it.
int gRetryInvalidDirs = 0;
// The path-match set alone cannot stop such a circle: a list variable whose value is empty is not
// recorded there, so it would be entered again and again. This counts the lists being walked at
// the moment, and one nested deeper than kMaxListDepth gives no match.
int gListDepth = 0;  // nested lists that name each other end here
constexpr int kMaxListDepth = 32;

// One of these characters anywhere makes kdx_search_dir_for_match read the whole folder instead of
// looking up a single file.
bool hasWildcard(const wchar16* p) {
    for (; *p; ++p)
        if (*p == u'*' || *p == u'?' || *p == u'[' || *p == u'{')
            return true;
    return false;
}

// Each name of a comma-separated list, in order.
std::vector<std::u16string> listNames(const wchar16* list) {
    // Spaces around a name are trimmed and empty pieces dropped, so " a, ,b " gives "a" and "b".
    // Spaces inside a name stay.
    std::vector<std::u16string> names;
    for (std::u16string name : text_pieces(list ? list : u"", u',')) {
        while (!name.empty() && name.front() == u' ')
            name.erase(0, 1);
        while (!name.empty() && name.back() == u' ')
            name.pop_back();
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// The family retry: the family-name function names the member to look for
// in the same component; a hit becomes the instance's name beside it.
int familyRetry(const wchar16* component, DirVar* rec, const wchar16* dir, SearchInfo* info,
                PathMatchSet* set) {
    // Called when a folder gave no match of its own. It cannot call itself: the searches it runs,
    // on one folder or one plain component, do not retry families.
    if (!info->family_mode || !info->family_fn || !dir || !*dir)
        return 0;
    wchar16 answer[SEARCH_PATH_MAX] = {};
    info->family_fn(dir, info, answer, info->family_type);
    // The function is given no buffer size, so the last place is closed here before the text is
    // measured.
    answer[SEARCH_PATH_MAX - 1] = 0;
    if (!answer[0])
        return 0;
    text_lower_in_place(answer);
    wchar16 member[SEARCH_PATH_MAX] = {};
    if (wcs_len(answer) + 1 + wcs_len(info->type_ext) >= SEARCH_PATH_MAX)
        return 0;
    wcs_sprintf(member, "%ws.%ws", answer, info->type_ext);
    // The count must have grown, because the last match is rewritten below; without a new one, an
    // earlier component's match would be overwritten.
    const int before = info->match_count;
    const int found = rec ? kdx_search_component_matches(component, rec, member, info, set)
                          : kdx_search_dir_for_match(dir, nullptr, member, info);
    if (!found || info->match_count <= before)
        return 0;
    // The last match names the member's file: the instance takes its folder
    // and highest version.
    wchar16* last = info->matches[xar_count(info->matches) - 1];
    wchar16 folder[SEARCH_PATH_MAX] = {};
    wcs_cpy(folder, last);
    if (wchar16* slash = wcs_rchr(folder, u'\\'))
        slash[1] = 0;
    else
        folder[0] = 0;
    wchar16 instance[SEARCH_PATH_MAX] = {};
    // Still a hit when the instance's name cannot be built: the member's own path then stays as
    // the match.
    if (build_instance_name(answer, info->generic, instance) != 0)
        return 1;
    const int version = kdx_get_highest_version(last);
    wchar16 name[SEARCH_PATH_MAX] = {};
    if (cat_dir_file_name(folder, 1, instance, info->type_ext, version > 0 ? version : 0, name))
        wcs_cpy(last, name);
    return 1;
}

}  // namespace

// The gate for hits of the component search: asks the caller's filter, copies the path into the
// matches and counts it. Callers compare match_count before and after a search to see whether
// anything was added, so a new kind of search must add its hits through here too. The searches of
// this section refuse paths of SEARCH_PATH_MAX or more first, so none is cut short by the copy.
int app_allows_match_update(const wchar16* path, SearchInfo* info) {
    if (!path || !info)
        return 0;
    if (info->filter && !info->filter(path, info->filter_data))
        return 0;
    MatchPath entry = {};
    wcs_ncpy(entry, path, SEARCH_PATH_MAX - 1);
    if (!xar_alloc_or_append(&info->matches, 1, &entry, sizeof(MatchPath), 10)) {
        dbg_err_info("app_allows_match_update", "xarray failed");
        return 0;
    }
    ++info->match_count;
    return 1;
}

int kdx_search_retry_invalid_dirs() {
    gRetryInvalidDirs = 1;
    return 1;
}

// Searches one folder for info's own patterns if it has any, otherwise for the pattern passed in.
// A pattern with wildcards is matched against every entry; one without is looked up as a single
// file. Answers 1 if at least one hit got past the filter.
int kdx_search_dir_for_match(const wchar16* dir, pfa* dir_handle, const wchar16* pattern,
                             SearchInfo* info) {
    if (!info || (!dir && !dir_handle))
        return 0;
    // Stays empty when the caller brought a handle, so a borrowed handle is not released at the
    // end.
    PfaHandle made(dir_handle ? nullptr : pfa_new_dir_from_wide_name(dir));
    pfa* folder = dir_handle ? dir_handle : made.get();
    if (!folder)
        return 0;
    wchar16 folderText[SEARCH_PATH_MAX * 2] = {};
    if (pfa_get_full_wide_name(folder, folderText) != 0)
        return 0;
    std::vector<const wchar16*> patterns;
    if (info->pattern_count >= 1 && info->patterns) {
        for (int i = 0; i < info->pattern_count; ++i)
            if (info->patterns[i])
                patterns.push_back(info->patterns[i]);
    } else if (pattern) {
        patterns.push_back(pattern);
    }
    int found = 0;
    for (const wchar16* p : patterns) {
        if (!*p)
            continue;
        if (hasWildcard(p)) {
            // Pattern and entry name are both lowered, so wildcards match whatever the case; the
            // path added to the matches keeps the entry's name as it was read.
            wchar16 lowered[SEARCH_PATH_MAX] = {};
            wcs_ncpy(lowered, p, SEARCH_PATH_MAX - 1);
            text_lower_in_place(lowered);
            const std::string wanted = utf8(lowered);
            if (pfa_open_dir(folder) != 0)
                continue;
            PfaHandle entry(nullptr);
            pfa_alloc_kdx_file(entry.address());
            bool stop = false;
            // A failed read skips the entry, and the 1000th failure ends the reading, so a folder
            // that keeps failing without reporting its end cannot hold the loop forever.
            for (int errors = 0; entry.get() && !stop && errors < 1000;) {
                const int status = pfa_dir_read_next(folder, entry.get());
                if (status == PFA_E_QUIT)
                    break;
                if (status != 0) {
                    ++errors;
                    continue;
                }
                char text[PFA_TEXT_CAP] = "";
                if (pfa_get_file_name(entry.get(), PFA_PART_NAME | PFA_PART_EXT | PFA_PART_VERSION,
                                      text) != 0)
                    continue;
                std::string name = text;
                if (!name.empty() && (name.back() == '\\' || name.back() == '/'))
                    name.pop_back();
                // The cast to unsigned char matters: tolower is undefined for the negative values
                // that bytes above 127 take where char is signed.
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (name.empty() || !kdx_glob_match(wanted.c_str(), name.c_str(), 0))
                    continue;
                const std::u16string path =
                    text_joined_path(folderText, text_wide_of(text).c_str());
                if (path.size() >= static_cast<size_t>(SEARCH_PATH_MAX))
                    continue;
                if (app_allows_match_update(path.c_str(), info)) {
                    found = 1;
                    stop = info->stop_at_first != 0;
                }
            }
            // Each way out of the reading loop comes through here, so the folder is closed before
            // the next pattern opens it again. A return inside the loop would leave it open.
            pfa_close(folder);
        } else {
            PfaHandle file(pfa_new_from_wide_name_rel(folder, p));
            if (!file.get() || pfa_normalize_version(file.get()) != 0 ||
                pfa_access(file.get(), 0) != 1)
                continue;
            // The path is read back from the handle after its version was normalised, so the match
            // carries the handle's name and not the pattern as written.
            wchar16 path[SEARCH_PATH_MAX * 2] = {};
            if (pfa_get_full_wide_name(file.get(), path) != 0 || wcs_len(path) >= SEARCH_PATH_MAX)
                continue;
            if (app_allows_match_update(path, info))
                found = 1;
        }
        if (found && info->stop_at_first)
            break;
    }
    return found;
}

// Looks the pattern up in a catalogue as one name; wildcards are not expanded here. The lookup
// works on target, and the path is then read back from it, so the order of these calls matters.
int kdx_search_catalog_dir(const wchar16* dir, const wchar16* pattern, SearchInfo* info) {
    if (!dir || !pattern || !info)
        return 0;
    PfaHandle target(pfa_new_from_wide_name(pattern));
    PfaHandle folder(pfa_new_dir_from_wide_name(dir));
    if (!target.get() || !folder.get())
        return 0;
    if (info->hints)
        pfa_set_content_hints(folder.get(), info->hints->model, 0, info->hints->flags, nullptr, 0,
                              nullptr);
    int found = 0;
    if (kdx_catalog_lookup(folder.get(), target.get(), info->hints, &found) != 0 || !found)
        return 0;
    wchar16 path[SEARCH_PATH_MAX * 2] = {};
    if (pfa_get_full_wide_name(target.get(), path) != 0 || wcs_len(path) >= SEARCH_PATH_MAX)
        return 0;
    return app_allows_match_update(path, info);
}

// Searches the folders of a path array in order. paths and handles run in parallel, and a null
// handle marks a folder that was not usable. Such a folder is skipped unless retrying was switched
// on.
int kdx_search_array_list_search(DirVar* rec, const wchar16* pattern, PathMatchSet* set,
                                 SearchInfo* info) {
    if (!rec || !info || !rec->array)
        return 0;
    auto* paths = static_cast<PathArray*>(rec->array);
    int found = 0;
    for (int i = 0; i < paths->count && i < xar_count(paths->handles); ++i) {
        wchar16* path = paths->paths[i];
        if (!paths->handles[i]) {
            if (!gRetryInvalidDirs || !path[0])
                continue;
            if (is_run_mode(RUN_MODE_TEXT_TRACE)) {
                dbg_err_info("kdx_search_array_list_search", "NULL pfa");
                dbg_err_info("kdx_search_array_list_search", "path is %ws", path);
            }
            pfa* h = pfa_new_dir_from_wide_name(path);
            if (!h || !pfa_is_dir(h) || pfa_access(h, 0) != 1) {
                if (is_run_mode(RUN_MODE_TEXT_TRACE))
                    dbg_err_info("kdx_search_array_list_search", "still bad, erasing");
                pfa_dispose(&h);
                // Erasing the text makes the failure lasting: the next search finds no handle and
                // an empty path, and skips the entry without trying it again.
                path[0] = 0;
                continue;
            }
            if (is_run_mode(RUN_MODE_TEXT_TRACE))
                dbg_err_info("kdx_search_array_list_search", "OK now");
            // The array keeps the handle from now on, so it must not be disposed of here, and
            // later searches use it directly.
            paths->handles[i] = h;
        }
        // add is 0: the folder is checked against what earlier components recorded but is not
        // recorded itself.
        if (add_check_path_match(path, 0, 0, set))
            continue;
        const int before = info->match_count;
        int hit = kdx_search_dir_for_match(path, paths->handles[i], pattern, info);
        if (!hit && info->match_count == before)
            hit = familyRetry(nullptr, nullptr, path, info, set);
        if (hit) {
            found = 1;
            if (info->stop_at_first)
                break;
        }
    }
    return found;
}

// Answers 0 when the component should be searched and 1 when it should be skipped: unknown, or its
// directory already in the set. rec is filled in the second case too, so callers must go by the
// answer and not by rec. A component with an empty value passes unchecked, since a list or path
// array may have no value of its own.
int kdx_search_component_lookup(const wchar16* name, int create, PathMatchSet* set, int add,
                                DirVar** rec) {
    if (rec)
        *rec = nullptr;
    if (!name || !set)
        return 1;
    DirVar* found = kdx_dirvar_lookup(name, create);
    if (!found)
        return 1;
    if (rec)
        *rec = found;
    // A current-directory component reads its value afresh.
    const wchar16* value = found->kind == DIRVAR_CURRENT ? kdx_dirvar_get(name) : found->value;
    if (value && *value && add_check_path_match(value, found->kind, add, set))
        return 1;
    return 0;
}

// Sends the pattern to the search that fits the variable's kind. A variable with neither a value
// nor an array has nothing to search and gives 0.
int kdx_search_component_matches(const wchar16* component, DirVar* rec, const wchar16* pattern,
                                 SearchInfo* info, PathMatchSet* set) {
    if (!rec || !info)
        return 0;
    const wchar16* value =
        rec->kind == DIRVAR_CURRENT && component ? kdx_dirvar_get(component) : rec->value;
    if ((!value || !*value) && !rec->array)
        return 0;
    int found = 0;
    switch (rec->kind) {
        case DIRVAR_PLAIN:
        case DIRVAR_CURRENT:
            found = value && *value ? kdx_search_dir_for_match(value, nullptr, pattern, info) : 0;
            break;
        case DIRVAR_LIST:
            if (gListDepth >= kMaxListDepth)
                return 0;
            // No return may come between this and the decrement; a count left too high would
            // shorten the nesting allowed to every later search.
            ++gListDepth;
            found =
                kdx_search_components(static_cast<const wchar16*>(rec->array), pattern, info, set);
            --gListDepth;
            break;
        case DIRVAR_PATHS:
            found = kdx_search_array_list_search(rec, pattern, set, info);
            break;
        case DIRVAR_DATABASE:
        case DIRVAR_LIBRARY:
            found = value && *value ? kdx_search_catalog_dir(value, pattern, info) : 0;
            break;
        case DIRVAR_OLD_DATABASE:
            dbg_err_crash("kdx_search_component_matches", "old solvarr is no longer supported.");
            return 0;
        default:
            dbg_err_info("kdx_search_component_matches", "bad component flag.");
            return 0;
    }
    if (found && xar_count(info->matches) > 0) {
        // This is the first match of the whole search, which an earlier component may have
        // supplied. A path with '#' in it is printed even when tracing is off.
        const wchar16* first = info->matches[0];
        const bool hash = wcs_chr(first, u'#') != nullptr;
        if (hash || is_run_mode(RUN_MODE_TEXT_TRACE)) {
            spg_printf(hash ? "kdx_search_component_matches: (#) \n"
                            : "kdx_search_component_matches: \n");
            mbs_printf("  FOUND %ws\n  IN %ws\n", first, component ? component : u"");
        }
    }
    return found;
}

// Walks the components in list order and, for a list inside a list, is entered again through
// kdx_search_component_matches with the same info and set. That sharing lets nested lists skip
// directories the outer list has already searched.
int kdx_search_components(const wchar16* list, const wchar16* pattern, SearchInfo* info,
                          PathMatchSet* set) {
    if (!list || !pattern || !info || !set)
        return 0;
    if (!info->family_set_up) {
        // Set before the checks, so nested lists and later calls with this info do not ask for the
        // family function again, even when the pattern turned out unfit for it.
        info->family_set_up = 1;
        if (kdx_is_bound("find_file_fam_name") && !wcs_chr(pattern, u'\\') &&
            !wcs_chr(pattern, u'/') && !wcs_chr(pattern, u'<')) {
            wchar16 generic[SEARCH_PATH_MAX] = {};
            wchar16 type[SEARCH_PATH_MAX] = {};
            // The retry is prepared for parts and assemblies only, with a name of at most 31
            // characters and an extension of at most 3.
            if (wcs_len(pattern) < SEARCH_PATH_MAX && split_name_ext(pattern, generic, type) == 0 &&
                generic[0] && wcs_len(generic) < 32 && wcs_len(type) < 4) {
                const int objType = obj_type_find_by_ext_w(type);
                if (objType == OBJ_TYPE_PART || objType == OBJ_TYPE_ASSEMBLY) {
                    wcs_cpy(info->generic, generic);
                    wcs_cpy(info->type_ext, type);
                    info->family_type = objType;
                    info->family_fn =
                        reinterpret_cast<search_family_fn>(kdx_call("find_file_fam_name"));
                    info->family_mode = 1;
                }
            }
        }
    }
    int found = 0;
    for (const std::u16string& name : listNames(list)) {
        DirVar* rec = nullptr;
        if (kdx_search_component_lookup(name.c_str(), 0, set, 1, &rec))
            continue;
        const int before = info->match_count;
        int hit = kdx_search_component_matches(name.c_str(), rec, pattern, info, set);
        // Path arrays are left out because kdx_search_array_list_search has already retried each
        // of its folders.
        if (!hit && info->match_count == before && rec->value[0] &&
            (rec->kind == DIRVAR_PLAIN || rec->kind == DIRVAR_CURRENT))
            hit = familyRetry(name.c_str(), rec, rec->value, info, set);
        if (hit) {
            found = 1;
            if (info->stop_at_first)
                break;
        }
    }
    return found;
}

// Writes the first match to out, which needs room for SEARCH_PATH_MAX characters. info must arrive
// without matches, since the answer is its first entry. stop_at_first is forced on and stays on,
// and the matches remain for the caller to free.
int kdx_search_find_match(const wchar16* list, const wchar16* pattern, SearchInfo* info,
                          wchar16* out) {
    if (!list || !*list || !pattern || !*pattern || !info || !out)
        return 0;
    PathMatchSet* set = nullptr;
    init_or_clear_path_match_info(&set, 1);
    info->stop_at_first = 1;
    const int found = kdx_search_components(list, pattern, info, set);
    init_or_clear_path_match_info(&set, 0);
    if (!found || xar_count(info->matches) < 1)
        return 0;
    wcs_cpy(out, info->matches[0]);
    return 1;
}

// ===========================================================================
// 4. Search entry points
// ===========================================================================

int kdx_search_find_first(const wchar16* list, const wchar16* pattern, wchar16* out) {
    SearchInfo info = {};
    const int found = kdx_search_find_match(list, pattern, &info, out);
    xar_free(&info.matches);
    return found;
}

namespace {

// Hands the array of matches over to the caller, who frees it with xar_free. With no match the
// array is freed here, and the answer is null with a count of 0.
MatchPath* takeMatches(SearchInfo& info, int found, int* n_out) {
    if (!found || xar_count(info.matches) < 1) {
        xar_free(&info.matches);
        if (n_out)
            *n_out = 0;
        return nullptr;
    }
    if (n_out)
        *n_out = xar_count(info.matches);
    return info.matches;
}

}  // namespace

// The set is taken inside the test, so empty arguments go straight to takeMatches and leave the
// stack alone.
wchar16 (*kdx_search_all(const wchar16* list, const wchar16* pattern, int* n_out,
                         int stop_at_first))[SEARCH_PATH_MAX] {
    SearchInfo info = {};
    info.stop_at_first = stop_at_first;
    int found = 0;
    if (list && *list && pattern && *pattern) {
        PathMatchSet* set = nullptr;
        init_or_clear_path_match_info(&set, 1);
        found = kdx_search_components(list, pattern, &info, set);
        init_or_clear_path_match_info(&set, 0);
    }
    return takeMatches(info, found, n_out);
}

// One folder cannot repeat itself, so no path-match set is needed; the family retry does not run
// here either.
wchar16 (*kdx_search_dir(const wchar16* dir, const wchar16* pattern, int* n_out,
                         int stop_at_first))[SEARCH_PATH_MAX] {
    SearchInfo info = {};
    info.stop_at_first = stop_at_first;
    const int found = dir && *dir && pattern && *pattern
                          ? kdx_search_dir_for_match(dir, nullptr, pattern, &info)
                          : 0;
    return takeMatches(info, found, n_out);
}

// A bare name goes through the component search with the generic name as pattern, while the
// instance travels in the hints. A name with a folder is settled from that folder alone. The
// caller frees info's matches; kdx_perform_search does so for callers that need only the path.
int kdx_perform_search_low(const wchar16* name, const wchar16* ext, const char* list, wchar16* out,
                           SearchInfo* info) {
    if (!name || !*name || !ext || ext[0] != u'.' || !list || !*list || !out || !info ||
        wcs_len(name) >= kPath) {
        dbg_err_order_debug("kdx_perform_search_low", "invalid input arguments");
        return 0;
    }
    out[0] = 0;
    wchar16 dir[kPath + 1] = {};
    wchar16 instance[kPath + 1] = {};
    wchar16 generic[kPath + 1] = {};
    wchar16 type[kPath + 1] = {};
    wchar16 version[kPath + 1] = {};
    if (generic_parse_filename_buffer(name, dir, instance, generic, type, version) != 0)
        return 0;
    ContentHints hints = {};
    wcs_ncpy(hints.instance, instance, SEARCH_PATH_MAX - 1);
    hints.flags = info->hints_flags;
    ContentHints* callerHints = info->hints;
    info->hints = &hints;
    struct Restore {
        // hints lives in this call's frame, so each return has to put the caller's pointer back;
        // the destructor does that on every path, and info is not left pointing at a dead local.
        SearchInfo* info;
        ContentHints* hints;
        ~Restore() { info->hints = hints; }
    } restore{info, callerHints};

    const int objType = obj_type_find_by_ext_w(type[0] ? type : ext + 1);
    if (objType >= 0) {
        const int limit = obj_type_get_name_max_len(objType);
        // The limit leaves room for a terminator: with a limit of 32, 31 characters pass and 32
        // are refused. A limit of 0 or less means no check.
        if (limit > 0 && wcs_len(generic) >= limit) {
            dbg_err_info("kdx_perform_search_low", "invalid input %ws", name);
            return 0;
        }
        if (!obj_type_is_non_native(objType))
            text_lower_in_place(generic);
    }
    if (!dir[0]) {
        if (type[0] && !equalsNoCase(type, ext + 1)) {
            dbg_err_info("kdx_perform_search_low", "extension mismatch.\n");
            if (!is_normal_run_mode())
                return 0;
        }
        if (!type[0])
            wcs_ncpy(type, ext + 1, kPath - 1);
        if (objType >= 0 && !obj_type_is_non_native(objType))
            text_lower_in_place(type);
        wchar16 file[kPath] = {};
        // The 3 stands for two dots and the terminator, counted even without a version: 250 + 3 +
        // 3 + 3 = 259 passes, and a version one character longer makes 260 and is refused.
        if (wcs_len(generic) + wcs_len(type) + wcs_len(version) + 3 >= kPath)
            return 0;
        if (version[0])
            wcs_sprintf(file, "%ws.%ws.%ws", generic, type, version);
        else
            wcs_sprintf(file, "%ws.%ws", generic, type);
        if (is_run_mode(RUN_MODE_TEXT_TRACE)) {
            mbs_printf("kdx_perform_search_low:  searching for %ws\n", file);
            spg_printf("    in %s\n\n", list);
        }
        const std::u16string wideList = text_wide_of(list);
        return kdx_search_find_match(wideList.c_str(), file, info, out);
    }
    // A name with its folder is looked up there only.
    if (info->resolved)
        return 0;
    wchar16 path[kPath + 1] = {};
    wcs_ncpy(path, name, kPath);
    // An instance has no file of its own name here, so the path is rebuilt with the generic name;
    // the instance stays in the hints.
    if (instance[0] && wcs_cmp(instance, generic) != 0) {
        if (!cat_dir_file_name(dir, 1, generic, type[0] ? type : ext + 1,
                               version[0] ? wcs_atoi(version) : 0, path))
            return 0;
    }
    if (!version[0]) {
        PfaHandle file(pfa_new_from_wide_name(path));
        if (file.get() && !type[0])
            pfa_put_wide_ext(file.get(), ext + 1);
        if (file.get() && (pfaloc_supports_method(file.get(), PfaDirReadNext) ||
                           pfaloc_supports_method(file.get(), PfaGetFileVersion))) {
            int newest = 0;
            wchar16 full[kPath * 2] = {};
            if (pfa_put_latest_version(file.get(), &newest) != 0 ||
                pfa_get_full_wide_name(file.get(), full) != 0 || wcs_len(full) >= kPath) {
                // Remembers the failure in info, so a further call with the same info and a name
                // with a folder answers 0 without asking the location again.
                info->resolved = 1;
                return 0;
            }
            wcs_cpy(path, full);
        }
    }
    if (!app_allows_match_update(path, info))
        return 0;
    wcs_cpy(out, path);
    return 1;
}

int kdx_perform_search(const wchar16* name, const wchar16* ext, const char* list, wchar16* out) {
    SearchInfo info = {};
    const int found = kdx_perform_search_low(name, ext, list, out, &info);
    xar_free(&info.matches);
    return found;
}

// The folder order outranks the name order: with names a and b, and b in the first folder but a in
// the second, the answer is b. out is emptied first, so it is an empty text when nothing is found.
int kdx_perform_search_first_of(const wchar16** names, int n, const char* list, wchar16* out) {
    if (out)
        out[0] = 0;
    if (!names || n < 1 || !list || !out)
        return 0;
    wchar16** dirs = nullptr;
    kdx_expand_dir_list(list, &dirs);
    // Copied before any search runs, because the expansion array is shared and could be refilled
    // meanwhile.
    std::vector<std::u16string> folders;
    for (int i = 0; dirs && dirs[i]; ++i)
        folders.emplace_back(dirs[i]);
    for (const std::u16string& folder : folders) {
        for (int i = 0; i < n; ++i) {
            if (!names[i] || !*names[i])
                continue;
            SearchInfo info = {};
            info.stop_at_first = 1;
            const int found = kdx_search_dir_for_match(folder.c_str(), nullptr, names[i], &info);
            if (found && xar_count(info.matches) > 0)
                wcs_cpy(out, info.matches[0]);
            xar_free(&info.matches);
            if (found)
                return 1;
        }
    }
    return 0;
}

// Gathers the files of several object types in one array, grouped in the order of types. The
// caller frees it with xar_free.
wchar16 (*kdx_search_types(const int* types, int n, const char* list,
                           int* n_out))[SEARCH_PATH_MAX] {
    if (n_out)
        *n_out = 0;
    if (!types || n < 1 || !list)
        return nullptr;
    wchar16** expanded = nullptr;
    kdx_expand_dir_list(list, &expanded);
    std::vector<std::u16string> copies;
    for (int i = 0; expanded && expanded[i]; ++i)
        copies.emplace_back(expanded[i]);
    if (copies.empty())
        return nullptr;
    std::vector<wchar16*> dirs;
    // These pointers lead into copies, so copies must not grow or change from here until the last
    // scan is done.
    for (auto& c : copies)
        dirs.push_back(c.data());
    dirs.push_back(nullptr);
    MatchPath* all = nullptr;
    for (int t = 0; t < n; ++t) {
        char pattern[4 * kPath] = "";
        if (!obj_type_ext_pattern(types[t], pattern, 0) || std::strlen(pattern) >= 32)
            continue;
        int count = 0;
        wchar16(*found)[260] = kdx_scan_dirs_for_families(pattern, dirs.data(), &count);
        // Rows are copied by the size of MatchPath, so SEARCH_PATH_MAX has to equal the 260 of the
        // scan's rows, or the paths would be cut at the wrong places.
        if (found && count > 0)
            xar_alloc_or_append(&all, count, found, sizeof(MatchPath), 10);
        xar_free(&found);
    }
    if (n_out)
        *n_out = xar_count(all);
    return all;
}

// Leaves the path-match sets alone: gInUse goes down only as running searches give their sets
// back.
void kdx_dirsearch_reset_for_tests() {
    gRetryInvalidDirs = 0;
    gListDepth = 0;
}
