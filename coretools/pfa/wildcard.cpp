// Wildcard searches: every entry below a folder whose name matches a
// pattern, without regard to case, collected into a "search|" folder whose
// listing hands out the hits. The walk goes no deeper than 260 levels and
// never follows a link to a folder (the file system lists one as a file).

#include "coretools/casemap.h"
#include "coretools/match.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "pfainternal.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDepthLimit = 260;
constexpr int kScanFlags = 0x1006;  // files and folders, the entries ours
constexpr int kAllVersions = 3;
constexpr int kWildcardTraceNumber = RUN_MODE_NETDIR_TRACE;
constexpr int kEntryNameMask = 56;
// Limits the whole folder name, prefix included: after the 7 bytes of "search|", 243 are left for
// the pattern.
constexpr int kPatternCap = 250;
// Written by pfa_make_wildcard_dir and tested by pfa_is_wildcard_dir, so both must keep using it.
const char kSearchPrefix[] = "search|";

bool isDirHandle(const pfa* h) { return pfa_is_valid(h) && h->obj_type == PFA_TYPE_DIR; }

std::string upper(const std::string& text) {
    std::vector<char> out(text.size() + 1);
    string_to_upper(text.c_str(), out.data());
    return out.data();
}

// The text an entry is matched by: name, extension and version; a folder
// (whose name a listing puts into its path) by its last path component.
bool entryName(const pfa* entry, std::string& out) {
    char text[PFA_TEXT_CAP] = "";
    if (entry->obj_type == PFA_TYPE_DIR) {
        if (pfa_get_field(entry, PFA_LOC3, text, PFA_TEXT_CAP) != 0)
            return false;
        std::string path = text;
        // Trailing slashes go first, else the last component would be empty: "a/b/" becomes "a/b"
        // and gives "b". A path of slashes only leaves nothing and counts as no name.
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        const size_t slash = path.find_last_of('/');
        out = slash == std::string::npos ? path : path.substr(slash + 1);
        return !out.empty();
    }
    if (pfa_get_file_name(entry, kEntryNameMask, text) != 0)
        return false;
    out = text;
    return true;
}

void freeHits(pfa*** hits) {
    const int n = xar_count(*hits);
    for (int i = 0; i < n; ++i)
        pfa_free_kdx_file(&(*hits)[i]);
    xar_free(hits);
}

}  // namespace

// Scans one folder, tests its entries, then walks its subfolders, so a folder's own hits come
// before those below it. Only the entry names are put in upper case here, so pattern must already
// be. hits grows across the whole recursion, while the return value counts this folder and those
// below.
int pfafs_search_a_dir(pfa* dir, const char* pattern, pfa*** hits, pfafs_search_state* state,
                       int depth) {
    // The first folder has depth 0, so depths 0 to 259 are scanned. Setting error also ends the
    // walk in the callers' remaining subfolders; hits already found are kept.
    if (depth >= kDepthLimit) {
        dbg_err_info("pfafs_search_a_dir", "recursion depth exceeded");
        state->error = 1;
        return 0;
    }
    // Every entry is asked for, because a folder whose own name doesn't match must still be
    // walked.
    pfa_type_filter all{};
    pfa_parse_type_filter(u"*", kAllVersions, 0, &all);
    int count = 0;
    pfa** list = nullptr;
    const int status = pfa_scandir_all(dir, kScanFlags, &all, &count, &list);
    pfa_free_type_filter(&all);
    // A folder that can't be listed adds no hits and doesn't stop the search.
    if (status != 0)
        return 0;
    int found = 0;
    std::vector<pfa*> folders;
    for (int i = 0; i < count; ++i) {
        pfa* entry = list[i];
        if (entry->obj_type == PFA_TYPE_DIR) {
            // The entry itself goes to hits or is freed below, so the later walk needs its own
            // copy. If copying fails the subfolder isn't walked, but its name is still tested.
            pfa* copy = nullptr;
            if (pfa_alloc_kdx_file(&copy) == 0 && pfa_copy(entry, copy) == 0)
                folders.push_back(copy);
            else if (copy)
                pfa_free_kdx_file(&copy);
        }
        std::string name;
        if (!entryName(entry, name)) {
            dbg_err_info("pfafs_search_a_dir", "couldn't get name");
            pfa_free_kdx_file(&entry);
        } else if (kdx_glob_match(pattern, upper(name).c_str(), 0)) {
            xar_alloc_or_append(hits, 1, &entry, sizeof(pfa*), 16);
            ++found;
        } else {
            pfa_free_kdx_file(&entry);
        }
    }
    // Frees the array alone; its entries were dealt with one by one above.
    rlsmem(list);
    for (pfa* folder : folders) {
        if (!state->error)
            found += pfafs_search_a_dir(folder, pattern, hits, state, depth + 1);
        // Freed even after an error, when the remaining folders are no longer walked.
        pfa_free_kdx_file(&folder);
    }
    return found;
}

void pfafs_free_search(pfafs_search** search) {
    if (!search || !*search)
        return;
    freeHits(&(*search)->hits);
    if ((*search)->dir)
        pfa_free_kdx_file(&(*search)->dir);
    rlsmem(*search);
    *search = nullptr;
}

int pfafs_wildcard_search(pfa* dir, const wchar16* pattern, pfa** out) {
    if (!dir || !pattern || !out)
        return PFA_E_INVALID_INPUT;
    char narrow[PFA_TEXT_CAP * 4] = "";
    // A UTF-16 unit needs at most 3 bytes, so the first test keeps the conversion inside narrow;
    // the last one holds the UTF-8 form under PFA_TEXT_CAP as well.
    if (wcs_len(pattern) >= PFA_TEXT_CAP || !wcs_to_utf8(narrow, pattern) ||
        std::strlen(narrow) >= size_t(PFA_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    const std::string wanted = upper(narrow);
    pfa** hits = nullptr;
    pfafs_search_state state;
    const int found = pfafs_search_a_dir(dir, wanted.c_str(), &hits, &state, 0);
    if (is_run_mode(kWildcardTraceNumber)) {
        dbg_err_info("pfafs_wildcard_search", "%d matches %d status", found, state.error);
        for (int i = 0; i < xar_count(hits); ++i) {
            char text[PFA_TEXT_CAP] = "";
            pfa_get_full_name(hits[i], text);
            dbg_err_info("pfafs_wildcard_search", "%d: %s", i, text);
        }
    }
    auto* search = static_cast<pfafs_search*>(getmem(sizeof(pfafs_search)));
    if (!search) {
        freeHits(&hits);
        return PFA_E_OUT_OF_MEMORY;
    }
    search->count = xar_count(hits);
    search->hits = hits;
    // The search keeps its own copy of the folder, because pfafs_search_hit_folder later works out
    // paths relative to it, whatever becomes of the caller's handle.
    if (pfa_alloc_kdx_file(&search->dir) != 0 || pfa_copy(dir, search->dir) != 0) {
        pfafs_free_search(&search);
        return PFA_E_NO_SPACE;
    }
    const intptr_t stream = pfafs_new_search_stream(search);
    if (!stream || pfa_make_wildcard_dir(dir, pattern, stream, out) != 0) {
        dbg_err_info("pfafs_wildcard_search", "couldn't make dir");
        // Once the stream exists it stands for the search, so it alone is released; without one
        // the search is freed directly.
        if (stream)
            pfafs_free_search_stream(stream);
        else
            pfafs_free_search(&search);
        return PFA_E_ERROR;
    }
    return 0;
}

int pfa_wildcard_search(pfa* dir, const wchar16* pattern, pfa** result) {
    if (!isDirHandle(dir) || !pattern || !result) {
        dbg_err_crash("pfa_wildcard_search", "invalid input");
        return PFA_E_INVALID_INPUT;
    }
    *result = nullptr;
    // Any nonzero answer becomes PFA_E_NOT_FOUND, so the cause is not passed on.
    return pfaloc_call_FPP(dir, PfaWildcardSearch, const_cast<wchar16*>(pattern), result) != 0
               ? PFA_E_NOT_FOUND
               : 0;
}

int pfa_library_search(pfa* dir, pfa* target, int flags) {
    if (!isDirHandle(dir) || !pfa_is_valid(target)) {
        dbg_err_crash("pfa_library_search", "invalid input");
        return PFA_E_INVALID_INPUT;
    }
    // flags travels as the pointer's value, not as an address, so the receiver must cast it back
    // and not follow it.
    return pfaloc_call_FPP(dir, PfaLibrarySearch, target,
                           reinterpret_cast<void*>(static_cast<intptr_t>(flags)));
}

// Makes the folder handle that stands for the result: a copy of dir with a name made from the
// pattern and a stream that carries found. If it fails, found still belongs to the caller and out
// is not written.
int pfa_make_wildcard_dir(pfa* dir, const wchar16* pattern, intptr_t found, pfa** out) {
    if (!isDirHandle(dir) || !pattern || !out) {
        dbg_err_crash("pfa_make_wildcard_dir", "invalid input");
        return PFA_E_INVALID_INPUT;
    }
    pfa* copy = nullptr;
    if (pfa_alloc_kdx_file(&copy) != 0 || pfa_copy(dir, copy) != 0) {
        if (copy)
            pfa_free_kdx_file(&copy);
        return PFA_E_NO_SPACE;
    }
    char narrow[PFA_TEXT_CAP * 4] = "";
    if (!wcs_to_utf8(narrow, pattern))
        narrow[0] = '\0';
    std::string name = std::string(kSearchPrefix) + narrow;
    if (name.size() > size_t(kPatternCap))
        name.resize(kPatternCap);
    // The folder keeps its location; the name says what it holds.
    pfa_stream* stream = nullptr;
    if (pfa_put_field(copy, PFA_NAME, name.c_str()) != 0) {
        pfa_free_kdx_file(&copy);
        return PFA_E_ERROR;
    }
    if (pfa_attach_new_stream(copy, &stream) != 0 || !stream) {
        dbg_err_info("pfa_make_wildcard_dir", "can't allocate stream");
        pfa_free_kdx_file(&copy);
        return PFA_E_ERROR;
    }
    stream->handle = found;
    *out = copy;
    return 0;
}

// Writes the path of a hit's folder relative to the folder searched. done carries success from
// step to step, so after a failure the later ones are skipped and control still reaches the common
// release of the handles.
int pfafs_search_hit_folder(pfa* entry, pfa_stream* stream, wchar16* out) {
    const pfafs_search* search = pfafs_search_of(stream);
    if (!search || !search->dir || !pfa_is_valid(entry) || !out)
        return 0;
    pfa* folder = pfa_new_containing_dir(entry);
    pfa* relative = nullptr;
    pfa_alloc_kdx_file(&relative);
    pfa* outer = nullptr;
    pfa_alloc_kdx_file(&outer);
    bool done = folder && relative && outer && pfa_copy(search->dir, outer) == 0 &&
                pfa_subdir_relative(outer, folder, relative) == 0;
    // The path in native form (Sub\inner\ two levels down), empty for the
    // folder searched itself.
    char text[PFA_TEXT_CAP] = "";
    done = done && pfa_get_field(relative, PFA_LOC3, text, PFA_TEXT_CAP) == 0;
    for (char* c = text; *c; ++c)
        if (*c == '/')
            *c = '\\';
    done = done && wcs_from_utf8(out, text);
    for (pfa** p : {&folder, &relative, &outer})
        if (*p)
            pfa_free_kdx_file(p);
    return done ? 1 : 0;
}

int pfa_is_wildcard_dir(const pfa* handle) {
    if (!isDirHandle(handle))
        return 0;
    char name[PFA_TEXT_CAP] = "";
    if (pfa_get_field(handle, PFA_NAME, name, PFA_TEXT_CAP) != 0)
        return 0;
    // The NUL of the prefix is left out of the comparison, so 7 characters decide: "search|*.a"
    // matches, "searches" doesn't.
    return std::strncmp(name, kSearchPrefix, sizeof kSearchPrefix - 1) == 0 ? 1 : 0;
}
