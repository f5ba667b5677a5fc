// Directory variables: the core's table of named directories.
//
//   1. the table, look-up, setting and reading
//   2. path arrays
//   3. search lists and the default search paths
//   4. search-path files and the search_path option
//   5. named variables
//   6. directory names made whole
//
// Values are Windows texts of at most 259 units. Nothing here reads or writes
// the process environment, and nothing changes the process's current folder.

#include "coretools/dirvars.h"

#include "coretools/ctstatus.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "textinternal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTraceRunMode = RUN_MODE_TEXT_TRACE;
// Passed to both xar_alloc calls of a PathArray, so names and handles get the same growth setting.
constexpr int kPathGrowth = 20;

// Null until the first look-up creates it, and null again after kdx_dirvars_reset_for_tests, so
// entries are reached through kdx_dirvar_lookup and not through this pointer.
KeyedTable* gTable = nullptr;
std::vector<PathArray*> gOwnedArrays;  // made by kdx_search_init_srch_array

// A null pointer and a failed conversion both give an empty text. One unit per byte plus the
// terminator is room enough, because UTF-16 takes no more units than UTF-8 takes bytes: a two-byte
// letter becomes one unit, a four-byte character two.
std::u16string wideOf(const char* s) {
    if (!s)
        return {};
    std::vector<wchar16> w(std::strlen(s) + 1);
    if (!wcs_from_utf8(w.data(), s))
        return {};
    return std::u16string(w.data());
}

bool endsWithSeparator(const wchar16* s) {
    const int n = wcs_len(s);
    return n > 0 && (s[n - 1] == u'\\' || s[n - 1] == u'/');
}

// Spaces and the codes 9 to 13, tab to carriage return, count as blank. An empty text is blank
// too, so resolve_dir_w reads it as the current folder.
bool isBlankText(const wchar16* s) {
    for (; *s; ++s)
        if (*s != u' ' && (*s < u'\t' || *s > u'\r'))
            return false;
    return true;
}

// No length is checked here: dst must have room for src and its terminator, so callers test the
// length against DIRVAR_VALUE_SIZE first or pass a text that resolve_dir_w has already limited.
void copyValue(wchar16* dst, const wchar16* src) {
    const int n = wcs_len(src);
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(wchar16));
    dst[n] = 0;
}

// Exists and is a folder (a file named with a trailing separator is not).
bool isExistingDir(const pfa* h) {
    if (!pfa_access(h, 0))
        return false;
    // Names outside the standard file system are not asked for Windows attributes; for them
    // passing the access test is enough.
    if (h->loc_type != 0 && h->loc_type != PfaStdFilesystem)
        return true;
    char name[PFA_TEXT_CAP];
    if (pfa_get_file_name(h, 62, name) != 0)
        return false;
    const int attributes = Win32_get_file_attributes(name);
    // Failure has to be ruled out before the bit test: -1 has each bit set, 0x10 included, so a
    // failed query would pass as a folder.
    return attributes != -1 && (attributes & 0x10);  // FILE_ATTRIBUTE_DIRECTORY
}

// Gives null for a missing variable, for one of another kind and for a path variable without an
// array, so callers need a single test.
PathArray* pathArrayOf(const DirVar* v) {
    return v && v->kind == DIRVAR_PATHS ? static_cast<PathArray*>(v->array) : nullptr;
}

int pathLimit(const PathArray* a) {
    int max = 0;
    xar_params(a->paths, nullptr, nullptr, nullptr, &max);
    return max;
}

}  // namespace

// ===========================================================================
// 1. The table
// ===========================================================================

void kdx_dirvar_table_init() {
    if (!gTable)
        gTable =
            keyed_table_create(sizeof(DirVar), 256, KT_KEY_WIDE, nullptr, DIRVAR_NAME_SIZE, 0, 0);
}

// With create 0 an unknown name gives null and is not inserted. The result is the table's own
// entry, so writing through it changes the variable.
DirVar* kdx_dirvar_lookup(const wchar16* name, int create) {
    if (!name)
        return nullptr;
    kdx_dirvar_table_init();
    return static_cast<DirVar*>(
        keyed_table_find(gTable, name, KT_KEY_WIDE, 0, create ? KT_FIND_OR_INSERT : KT_FIND));
}

// Sets kind, array and value together, creating the variable if needed. A value of
// DIRVAR_VALUE_SIZE units or more is stored as empty, while kind and array are still taken. An
// earlier array is replaced, not freed.
void kdx_search_component_set(const wchar16* name, const wchar16* value, int kind, void* array) {
    static const wchar16 kEmpty[1] = {0};
    if (!value)
        value = kEmpty;
    DirVar* v = kdx_dirvar_lookup(name, 1);
    const bool fits = wcs_len(value) < DIRVAR_VALUE_SIZE;
    if (v) {
        v->kind = kind;
        v->array = array;
        wchar16 full[DIRVAR_VALUE_SIZE];
        if (!fits)
            v->value[0] = 0;  // a cut directory name would name another folder
        else if (!*value || endsWithSeparator(value) || !resolve_dir_w(value, full))
            copyValue(v->value, value);
        else
            copyValue(v->value, full);
    }
    if (is_run_mode(kTraceRunMode)) {
        mbs_printf("kdx_search_component_set:\n");
        mbs_printf(v && fits ? "  %ws set to %ws\n" : "  %ws NOT set to %ws\n",
                   name ? name : kEmpty, value);
    }
}

void kdx_dirvar_set(const wchar16* name, const wchar16* value) {
    kdx_search_component_set(name, value, DIRVAR_PLAIN, nullptr);
}

// A missing variable and an empty value both give null. The pointer leads into the table entry, so
// the text changes when the variable is set again.
const wchar16* kdx_dirvar_get(const wchar16* name) {
    DirVar* v = kdx_dirvar_lookup(name, 0);
    if (!v)
        return nullptr;
    // Fetched anew at each read, because the process's folder may have changed since the last one.
    if (v->kind == DIRVAR_CURRENT)
        get_current_directory_w(v->value, 0);
    return v->value[0] ? v->value : nullptr;
}

// ===========================================================================
// 2. Path arrays
// ===========================================================================

int kdx_dirvar_get_paths(const wchar16* name, wchar16** paths_out) {
    // Cleared first, so an error leaves the caller with null. The errors are -4 for an unknown
    // name, -3 for another kind and -2 for no array; -1 can come back as the count of an array
    // that is not allocated yet.
    if (paths_out)
        *paths_out = nullptr;
    const DirVar* v = kdx_dirvar_lookup(name, 0);
    if (!v)
        return -4;
    if (v->kind != DIRVAR_PATHS)
        return -3;
    const auto* a = static_cast<const PathArray*>(v->array);
    if (!a)
        return -2;
    // The first slot of one block in which entry i starts at i times DIRVAR_VALUE_SIZE. Adding a
    // path may move the block, so fetch the pointer again afterwards.
    if (paths_out && a->paths)
        *paths_out = a->paths[0];
    return a->count;
}

int kdx_dirvar_get_paths_mb(const char* name, wchar16** paths_out) {
    if (!name || !paths_out)
        return -5;
    return kdx_dirvar_get_paths(wideOf(name).c_str(), paths_out);
}

// With slots of 260 units, entry 2 starts at unit 520. A count of zero or less skips the loop and
// gives -1. Texts are compared as they stand, so dir should already be in its full form.
int kdx_path_index(const wchar16* paths, int count, const wchar16* dir) {
    if (!paths || !dir)
        return -1;
    for (int i = 0; i < count; ++i)
        if (wcs_cmp(paths + static_cast<size_t>(i) * DIRVAR_VALUE_SIZE, dir) == 0)
            return i;
    return -1;
}

int kdx_dirvar_has_path(const wchar16* name, wchar16* dir) {
    if (!dir)
        return 0;
    // Rewrites the caller's buffer with the full name, because the array holds full names; the
    // buffer needs room for DIRVAR_VALUE_SIZE units. A folder that cannot be resolved is compared
    // as given, which can still match an entry stored through keep_invalid.
    resolve_dir_w(dir, dir);
    wchar16* paths = nullptr;
    const int count = kdx_dirvar_get_paths(name, &paths);
    return count > 0 && kdx_path_index(paths, count, dir) >= 0 ? 1 : 0;
}

int kdx_dirvar_has_path_mb(const char* name, wchar16* dir) {
    return name ? kdx_dirvar_has_path(wideOf(name).c_str(), dir) : 0;
}

int kdx_dirvar_add_paths(const wchar16* name, const wchar16* paths, int split) {
    const DirVar* v = kdx_dirvar_lookup(name, 0);
    if (!v)
        return CT_E_NOT_FOUND;
    if (v->kind != DIRVAR_PATHS)
        return CT_E_INVALID;
    return add_path_to_array(paths, static_cast<PathArray*>(v->array), split);
}

int kdx_dirvar_add_paths_mb(const char* name, const wchar16* paths, int split) {
    return name ? kdx_dirvar_add_paths(wideOf(name).c_str(), paths, split) : CT_E_NULL_ARG;
}

// Adds the folders in the order written. Names and handles run in parallel: slot i of both belongs
// to the same folder, and a->count is their common length. With keep_invalid a piece that is not
// an existing folder is stored as typed; without it the piece is dropped.
int add_path_to_array_low(const wchar16* paths, PathArray* a, int split, int keep_invalid) {
    if (!a)
        return CT_E_NULL_ARG;
    // A negative count marks arrays not yet allocated, the state kdx_path_array_clear leaves. If
    // either allocation fails, both are released and the count stays negative, so a later call
    // tries again.
    if (a->count < 0) {
        a->paths = static_cast<wchar16(*)[DIRVAR_VALUE_SIZE]>(
            xar_alloc(0, sizeof(wchar16[DIRVAR_VALUE_SIZE]), kPathGrowth));
        a->handles = static_cast<pfa**>(xar_alloc(0, sizeof(pfa*), kPathGrowth));
        if (!a->paths || !a->handles) {
            xar_free(&a->paths);
            xar_free(&a->handles);
            return CT_E_ALLOC_FAILED;
        }
        a->count = 0;
    }
    // Tested after the allocation, so a call with an empty text turns an unallocated array into an
    // empty one with count 0.
    if (!paths || !*paths)
        return 0;
    if (a->count >= pathLimit(a))
        return CT_E_TOO_MANY;

    std::vector<std::u16string> pieces;
    if (split) {
        std::u16string piece;
        for (const wchar16* p = paths;; ++p) {
            // Runs of separators yield no empty pieces: "C:\a; C:\b" gives two, since the space
            // after the semicolon meets an empty piece. The terminator is treated like a separator
            // so that the last piece is stored. A folder name with a space in it has to be added
            // with split 0.
            if (!*p || *p == u';' || *p == u' ' || *p == u',') {
                if (!piece.empty())
                    pieces.push_back(piece);
                piece.clear();
                if (!*p)
                    break;
            } else {
                piece += *p;
            }
        }
    } else {
        pieces.emplace_back(paths);
    }

    int tried = 0, valid = 0;
    for (const std::u16string& piece : pieces) {
        // Counted before the checks below, so a text whose pieces are all skipped still ends in
        // CT_E_FAILED when keep_invalid is set.
        ++tried;
        if (piece.size() >= size_t(DIRVAR_VALUE_SIZE))
            continue;  // no entry can hold it
        pfa* h = pfa_new_from_wide_name(piece.c_str());
        // Without an absolute handle the piece is dropped even when keep_invalid is set.
        if (!h || pfa_make_absolute(h) != 0) {
            pfa_free_kdx_file(&h);
            continue;
        }
        wchar16 text[PFA_TEXT_CAP];
        // Success leaves the absolute name in text, so a relative and a full spelling of one
        // folder meet in the duplicate test. The length test protects the fixed slot.
        if (h->obj_type == PFA_TYPE_DIR && isExistingDir(h) &&
            pfa_get_full_wide_name(h, text) == 0 && wcs_len(text) < DIRVAR_VALUE_SIZE) {
            ++valid;
        } else {
            pfa_free_kdx_file(&h);
            if (!keep_invalid)
                continue;
            if (is_run_mode(kTraceRunMode))
                dbg_err_info("add_path_to_array_low", "storing invalid directory %ws",
                             piece.c_str());
            copyValue(text, piece.c_str());
        }
        // A folder already listed keeps its first place, so adding it again does not change the
        // search order. The new handle fills an empty handle slot or is freed, because a slot owns
        // one handle.
        const int at = kdx_path_index(a->paths[0], a->count, text);
        if (at >= 0) {
            if (!a->handles[at])
                a->handles[at] = h;
            else
                pfa_free_kdx_file(&h);
            continue;
        }
        // Both appends must succeed or neither may count. If the name went in and the handle did
        // not, the name is taken off again, which keeps index i on the same folder in both arrays.
        if (!xar_append(&a->paths, 1, text) || !xar_append(&a->handles, 1, &h)) {
            if (xar_count(a->paths) > a->count)
                xar_shrink(&a->paths, 1);
            pfa_free_kdx_file(&h);
            return CT_E_TOO_MANY;
        }
        if (++a->count >= pathLimit(a))
            return CT_E_TOO_MANY;
    }
    // Callers without keep_invalid get 0 even when pieces were dropped. With it, a text that named
    // no existing folder gives CT_E_FAILED, although its pieces may have been stored.
    return keep_invalid && tried > 0 && valid == 0 ? CT_E_FAILED : 0;
}

int add_path_to_array(const wchar16* paths, PathArray* a, int split) {
    return add_path_to_array_low(paths, a, split, 0);
}

PathArray* kdx_path_array_clear(PathArray* a) {
    if (!a)
        return nullptr;
    // The handles must be released before the array that holds them.
    for (int i = 0; i < xar_count(a->handles); ++i)
        pfa_free_kdx_file(&a->handles[i]);
    xar_free(&a->handles);
    xar_free(&a->paths);
    // Makes the next add allocate again. The PathArray itself stays, so the table's pointer to it
    // remains good.
    a->count = -1;
    return a;
}

int kdx_dirvar_set_array_mb(const char* name, void* array) {
    DirVar* v = name ? kdx_dirvar_lookup(wideOf(name).c_str(), 0) : nullptr;
    if (!v || v->kind != DIRVAR_PATHS)
        return 0;
    // The old array is not freed here, and the new one is not entered in gOwnedArrays, so whoever
    // made it must release it.
    v->array = array;
    return 1;
}

int kdx_dirvar_clear_array_mb(const char* name) {
    PathArray* a = pathArrayOf(name ? kdx_dirvar_lookup(wideOf(name).c_str(), 0) : nullptr);
    if (!a)
        return 0;
    kdx_path_array_clear(a);
    return 1;
}

void kdx_search_init_srch_array(const wchar16* name, const char* initial) {
    // An array already in the table is emptied and reused, so pointers to it stay good. A new one
    // is listed in gOwnedArrays for the reset to free.
    PathArray* a = pathArrayOf(kdx_dirvar_lookup(name, 0));
    if (a) {
        kdx_path_array_clear(a);
    } else {
        a = static_cast<PathArray*>(getmem(sizeof(PathArray)));
        if (!a)
            return;
        a->count = -1;
        gOwnedArrays.push_back(a);
    }
    kdx_search_component_set(name, nullptr, DIRVAR_PATHS, a);
    // The records are DIRVAR_VALUE_SIZE bytes wide, and one that begins with a zero byte ends the
    // row. strnlen keeps a record filled to its full width from running into the next. Each is
    // added with split 0, so spaces in a folder name survive.
    for (const char* entry = initial; entry && *entry; entry += DIRVAR_VALUE_SIZE) {
        const std::string text(entry, strnlen(entry, DIRVAR_VALUE_SIZE));
        add_path_to_array(wideOf(text.c_str()).c_str(), a, 0);
    }
}

// ===========================================================================
// 3. Search lists and the default search paths
// ===========================================================================

void kdx_expand_dir_list(const char* list, wchar16*** out) {
    // Static because *out points into it: the next call empties the list. The strings are not
    // copied; they are the table's values and the path arrays' slots themselves.
    static std::vector<wchar16*> expanded;
    expanded.clear();
    if (!out)
        return;
    *out = nullptr;
    if (!list)
        return;
    std::string name;
    for (const char* p = list;; ++p) {
        // The loop also handles the terminator, so the last name is looked up like one followed by
        // a comma. Blanks are part of a name; empty and unknown names are skipped.
        if (*p && *p != ',') {
            name += *p;
            continue;
        }
        DirVar* v = name.empty() ? nullptr : kdx_dirvar_lookup(wideOf(name.c_str()).c_str(), 0);
        name.clear();
        if (v && v->kind == DIRVAR_PATHS) {
            const auto* a = static_cast<const PathArray*>(v->array);
            for (int i = 0; a && i < a->count; ++i)
                expanded.push_back(a->paths[i]);
        } else if (v) {
            if (v->kind == DIRVAR_CURRENT)
                get_current_directory_w(v->value, 0);
            expanded.push_back(v->value);
        }
        if (!*p)
            break;
    }
    if (expanded.empty())
        return;
    // The closing null goes in before data() is taken, since a push may move the storage.
    expanded.push_back(nullptr);
    *out = expanded.data();
}

const wchar16* kdx_def_search_text() {
    static std::u16string text;
    text.clear();
    const PathArray* a = pathArrayOf(kdx_dirvar_lookup(u"KDX_DEF_SEARCH", 0));
    // A space follows each name, the last included: entries A and B give "A B ". The next call
    // rebuilds the text and ends the life of the returned pointer.
    for (int i = 0; a && i < a->count; ++i) {
        text += a->paths[i];
        text += u' ';
    }
    return text.empty() ? nullptr : text.c_str();
}

wchar16** kdx_def_search_list() {
    static std::vector<wchar16*> list;
    // Frees the copies handed out by the previous call, so the caller must neither free them nor
    // keep them beyond the next call.
    for (wchar16*& copy : list)
        rlsmem(copy);
    list.clear();
    const PathArray* a = pathArrayOf(kdx_dirvar_lookup(u"KDX_DEF_SEARCH", 0));
    // Entries without a handle are left out here, although kdx_def_search_text shows them.
    for (int i = 0; a && i < a->count; ++i)
        if (a->handles[i])
            list.push_back(wcs_dup(a->paths[i]));
    if (list.empty())
        return nullptr;
    list.push_back(nullptr);
    return list.data();
}

// ===========================================================================
// 4. Search-path files
// ===========================================================================

namespace {

std::vector<std::u16string> gSearchFiles;

bool startsWithKeyword(const std::string& line, size_t* rest) {
    static const char kKeyword[] = "search_path";
    const size_t n = sizeof kKeyword - 1;
    if (line.size() <= n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((line[i] | 0x20) != kKeyword[i])
            return false;
    size_t at = n;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at == n)
        return false;
    *rest = at;
    return true;
}

}  // namespace

int kdx_load_search_path_file(const wchar16* file) {
    if (!file || !*file)
        return CT_E_FAILED;
    std::u16string name = file;
    // A folder stands for the file search.kdx inside it. Other names are opened as given.
    if (pfa* h = pfa_new_from_wide_name(file)) {
        wchar16 dir[PFA_TEXT_CAP];
        if (h->obj_type == PFA_TYPE_DIR && pfa_get_full_wide_name(h, dir) == 0) {
            name = dir;
            if (!endsWithSeparator(dir))
                name += u'\\';
            name += u"search.kdx";
        }
        pfa_free_kdx_file(&h);
    }
    pfa* in = pfa_open_wide_name(name.c_str(), "r", 0);
    if (!in)
        return CT_E_FAILED;
    // Lines are read whole, however long: a line cut in two would add a
    // made-up directory.
    // Read through the text stream, so the file's own encoding is honoured.
    std::string text;
    char buffer[4096];
    int got = 0;
    // A line longer than the buffer arrives in several pieces, which are joined again here. An
    // error and the end of the file both finish the loop, and what was read so far is used.
    while (pfa_fgets(in, sizeof buffer, &got, buffer) == 0 && got > 0)
        text.append(buffer, static_cast<size_t>(got));
    pfa_dispose(&in);
    int status = 0;
    for (size_t start = 0; start < text.size() && status != CT_E_TOO_MANY;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Moved on before the line is examined, so that the continue below cannot meet the same
        // line twice.
        start = end + 1;
        // The carriage return of a Windows line end would otherwise become part of the last
        // folder's name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '!')
            continue;
        size_t rest = 0;
        if (startsWithKeyword(line, &rest))
            line.erase(0, rest);
        // Split is on, so one line may name several folders; those that do not exist are dropped.
        // Statuses other than CT_E_TOO_MANY neither stop the loop nor reach the caller.
        status = kdx_dirvar_add_paths_mb("KDX_DEF_SEARCH", wideOf(line.c_str()).c_str(), 1);
    }
    return status == CT_E_TOO_MANY ? CT_E_TOO_MANY : 0;
}

int kdx_read_search_path_file(int, const wchar16* file) {
    // Recorded before the file is read, so kdx_search_path_files also lists files that could not
    // be opened.
    if (file)
        gSearchFiles.emplace_back(file);
    kdx_set_def_search_role(1);
    const int status = kdx_load_search_path_file(file);
    // A file that cannot be used costs a warning and the function still returns 0. The name
    // printed here is not null, because a null name gives CT_E_FAILED.
    if (status == CT_E_TOO_MANY)
        mbs_printf("WARNING: Too many search paths.\n         Some paths from %ws were ignored.\n",
                   file);
    else if (status != 0)
        mbs_printf("WARNING: Invalid search path file.\n");
    return 0;
}

wchar16** kdx_search_path_files() {
    static std::vector<wchar16*> list;
    for (wchar16*& copy : list)
        rlsmem(copy);
    list.clear();
    for (const std::u16string& name : gSearchFiles)
        list.push_back(wcs_dup(name.c_str()));
    if (list.empty())
        return nullptr;
    list.push_back(nullptr);
    return list.data();
}

int kdx_add_search_path_option(int, const wchar16* paths) {
    const DirVar* v = kdx_dirvar_lookup(u"KDX_DEF_SEARCH", 0);
    if (!v)
        return CT_E_NOT_FOUND;
    if (v->kind != DIRVAR_PATHS || !v->array)
        return CT_E_INVALID;
    // Unlike lines from a search-path file, folders from the option are kept even if they do not
    // exist.
    const int status = add_path_to_array_low(paths, static_cast<PathArray*>(v->array), 1, 1);
    kdx_set_def_search_role(1);
    if (status == CT_E_TOO_MANY)
        mbs_printf("WARNING: Too many search paths.\n         Option search_path %ws ignored.\n",
                   paths);
    return 0;
}

// ===========================================================================
// 5. Named variables
// ===========================================================================

const wchar16* kdx_get_plot_config_dir() { return kdx_dirvar_get(u"KDX_PLOT_CONFIG_DIR"); }
void kdx_set_font_dir(const wchar16* value) { kdx_dirvar_set(u"KDX_FONT_DIR", value); }
void kdx_set_symbol_dir(const wchar16* value) { kdx_dirvar_set(u"KDX_SYMBOL_DIR", value); }
void kdx_set_dtl_setup_dir(const wchar16* value) { kdx_dirvar_set(u"KDX_DTL_SETUP_DIR", value); }
void kdx_set_spool_dir(const wchar16* value) { kdx_dirvar_set(u"KDX_SPOOL_DIR", value); }
void kdx_set_cbltrm_dir(const wchar16* value) { kdx_dirvar_set(u"KDX_CBLTRM_DIR", value); }
void kdx_set_harn_start_model_dir(const wchar16* value) {
    kdx_dirvar_set(u"HARN_START_MODEL_DIR", value);
}

void kdx_set_temp_override_dir(const wchar16* value) {
    kdx_dirvar_set(u"TEMP_OVERRIDE_DIR", value);
    // The role follows the value: null or an empty text clears it.
    kdx_set_temp_override_role(value && *value ? 1 : 0);
}

int kdx_reset_usr_object_dir() {
    // The variable stays in the table with an empty value, which kdx_dirvar_get reports as null.
    kdx_dirvar_set(u"USR_OBJECT_DIR", u"");
    return 0;
}

// ===========================================================================
// 6. Directory names made whole
// ===========================================================================

int resolve_dir_w(const wchar16* dir, wchar16* out) {
    // The result is built here and copied at the end, so out may be the same buffer as dir, as in
    // kdx_dirvar_has_path, and stays untouched on failure.
    wchar16 full[DIRVAR_VALUE_SIZE];
    if (!dir || isBlankText(dir)) {
        if (!get_current_directory_w(full, 0))
            return 0;
    } else {
        // The name is joined to the current folder and folded as text; the
        // process's folder, shared by every thread, is never changed.
        pfa* h = pfa_new_dir_from_wide_name(dir);
        wchar16 text[PFA_TEXT_CAP];
        // The tests run from left to right: the handle is checked before it is used and made
        // absolute before the folder is looked for.
        const bool ok = h && h->obj_type == PFA_TYPE_DIR && pfa_make_absolute(h) == 0 &&
                        isExistingDir(h) && pfa_get_full_wide_name(h, text) == 0 &&
                        wcs_len(text) < DIRVAR_VALUE_SIZE;
        pfa_free_kdx_file(&h);
        if (!ok)
            return 0;
        wcs_cpy(full, text);
    }
    // A null out turns the call into a plain test of whether the folder exists.
    if (out)
        wcs_cpy(out, full);
    return 1;
}

// ===========================================================================
// Test seam
// ===========================================================================

void kdx_dirvars_reset_for_tests() {
    // Arrays put in through kdx_dirvar_set_array_mb are not in this list and stay with their
    // makers. Table entries point at freed arrays until the table goes too, so no variable may be
    // looked up in between.
    for (PathArray* a : gOwnedArrays) {
        kdx_path_array_clear(a);
        rlsmem(a);
    }
    gOwnedArrays.clear();
    keyed_table_free(gTable);
    gTable = nullptr;
    gSearchFiles.clear();
    kdx_set_def_search_role(0);
    kdx_set_temp_override_role(0);
    text_reset_standard_dirs();
}
