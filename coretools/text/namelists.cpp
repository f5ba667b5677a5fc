// Folder name lists for the open dialog, versions of names, and the tables
// and hooks that the embedding interface and the model-file container use.
//
//   1. folder name lists: entries of object types, version rules, folder names
//   2. versions of names: purge, next and newest versions
//   3. the alternative table, the browser value and the interface hooks

#include "coretools/versnames.h"

#include "coretools/appmode.h"
#include "coretools/casemap.h"
#include "coretools/fileversions.h"
#include "coretools/match.h"
#include "coretools/objtype.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/textutil.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "textinternal.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The limit counts the terminator, so a path has at most 259 units.
constexpr int kPath = 260;

using Entry = wchar16[kPath];

Entry* gFileList = nullptr;    // list_files_of_types' answer
int* gDirPositions = nullptr;  // find_directory_names' answer
// The directory reader's filter has no parameter for the patterns, so they are passed to it
// through this global.
std::u16string gListPatterns;  // the pattern list of the listing in progress

bool isDotOrDotDot(const wchar16* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

std::u16string lower(const wchar16* s) {
    std::u16string out;
    for (; *s; ++s)
        out += wchar_to_lower(*s);
    return out;
}

// A wildcard match with a leading dot matched only literally, then both in
// lower case.
bool wildMatch(const wchar16* pattern, const wchar16* name) {
    // The exact comparison comes first because it needs no lower-case copies.
    if (kdx_glob_match_w(pattern, name, 1))
        return true;
    return kdx_glob_match_w(lower(pattern).c_str(), lower(name).c_str(), 1) != 0;
}

std::u16string wideName(const dirent_record* entry) {
    wchar16 text[DIRENT_NAME_MAX + 2] = {};
    dirent_name_to_wide(text, entry);
    return text;
}

int versionOf(const dirent_record* entry, std::u16string* base) {
    // `base` may be null when just the number is wanted.
    wchar16 stem[kPath + 1] = {};
    int version = 0;
    split_version_suffix_w(wideName(entry).c_str(), &version, stem);
    if (base)
        *base = stem;
    return version;
}

int listingFilter(const wchar16* dir, const wchar16* name, int versionMode, int) {
    // The filter below takes the mode by address; it gets that of this call's own copy.
    return folder_entry_filter(dir, name, gListPatterns.c_str(), &versionMode);
}

int byName(const void* a, const void* b) {
    // The order is that of the bytes, so "a.prt.10" comes before "a.prt.9". That is why
    // prune_versions compares version numbers and does not rely on position.
    return std::strcmp(static_cast<const dirent_record*>(a)->name,
                       static_cast<const dirent_record*>(b)->name);
}

}  // namespace

// ===========================================================================
// 1. Folder name lists
// ===========================================================================

int list_files_of_types(const wchar16* folder, const int* types, int type_count, int version_mode,
                        wchar16 (**out)[260]) {
    // The result is the number of files. The array belongs to this module and is reused by the
    // next call, so callers must not free it. On a result of 0 from an early return, `out` is left
    // as it was.
    if (!folder || !out || (!types && type_count > 0))
        return 0;
    std::u16string patterns;
    for (int i = 0; i < type_count; ++i) {
        wchar16 piece[kPath] = {};
        // Extensions "prt" and "asm" give "*.prt*,*.asm*,", and the last comma is removed below.
        // With one type this leaves a list without commas, which folder_entry_filter matches
        // directly.
        wcs_sprintf(piece, "*.%ws*,", obj_type_get_ext_w(types[i]));
        patterns += piece;
    }
    if (!patterns.empty())
        patterns.pop_back();
    // The patterns must be in place before the folder is read, because listingFilter uses them for
    // each entry.
    gListPatterns = lower(patterns.c_str());
    dirent_record** entries = nullptr;
    int count = read_dir_entries(folder, &entries, listingFilter, byName, version_mode, 0);
    if (count > 0)
        count = prune_versions(nullptr, entries, version_mode, count);
    // Directories pass the filter as well, so they count towards this limit although they are left
    // out of the answer.
    if (count < 1 || count > FOLDER_LIST_MAX)
        return 0;
    if (!gFileList)
        gFileList = static_cast<Entry*>(xar_alloc(0, sizeof(Entry), 3));
    // The array is first sized for all entries and shrunk to the files found after the loop.
    xar_resize(&gFileList, count);
    int files = 0;
    for (int i = 0; i < count; ++i) {
        const std::u16string name = wideName(entries[i]);
        if (dir_entry_is_directory(folder, name.c_str()))
            continue;
        wcs_ncpy(gFileList[files], name.c_str(), kPath - 1);
        gFileList[files][kPath - 1] = 0;
        ++files;
    }
    // Resizing may move the array, so the caller's pointer is set after it.
    xar_resize(&gFileList, files);
    *out = gFileList;
    return files;
}

int folder_entry_filter(const wchar16* folder, const wchar16* name, const wchar16* patterns,
                        int* version_mode) {
    if (!name || isDotOrDotDot(name))
        return 0;
    // A joined path of 260 units would leave no place for the terminator, so the entry is left
    // out.
    if (text_joined_path(folder, name).size() >= static_cast<size_t>(kPath))
        return 0;
    // A directory passes whatever the patterns and the version mode say.
    if (dir_entry_is_directory(folder, name))
        return 1;
    if (!patterns)
        return 0;
    if (!wcs_chr(patterns, u','))
        return name_matches_pattern(nullptr, name, patterns, version_mode);
    for (const std::u16string& piece : text_pieces(patterns, u','))
        if (name_matches_pattern(nullptr, name, piece.c_str(), version_mode))
            return 1;
    return 0;
}

int name_matches_pattern(const void*, const wchar16* name, const wchar16* pattern,
                         int* version_mode) {
    if (!name || !pattern || isDotOrDotDot(name))
        return 0;
    // A plain "*" accepts the name before its version is looked at, so the version mode has no
    // effect here.
    if (wcs_cmp(pattern, u"*") == 0)
        return 1;
    std::u16string bare = name;
    int v = 0;
    const size_t dot = bare.rfind(u'.');
    // "part.prt.12" gives version 12 and the bare name "part.prt". A dot at the end, or anything
    // but digits after the last dot, leaves the name whole.
    if (dot != std::u16string::npos && dot + 1 < bare.size() &&
        bare.find_first_not_of(u"0123456789", dot + 1) == std::u16string::npos) {
        // Version texts past an int's range count as no version.
        if (bare.size() - dot - 1 <= 9)
            v = static_cast<int>(wcs_atol(bare.c_str() + dot + 1));
        bare.resize(dot);
    }
    const int mode = version_mode ? *version_mode : 0;
    // A name without a version takes the requested one, so it passes the test below. With mode 3,
    // "part.prt" and "part.prt.3" go on while "part.prt.2" is refused; modes 0 and -1 let each
    // version through.
    if (v == 0)
        v = mode;
    if (mode != -1 && mode != 0 && mode != v)
        return 0;
    std::u16string stem = bare;
    const size_t last = stem.rfind(u'.');
    if (last != std::u16string::npos)
        stem.resize(last);
    // The extension is removed first, so the characters are checked in the stem alone.
    if (wname_has_invalid_chars(stem.c_str()))
        return 0;
    return wildMatch(pattern, bare.c_str()) ? 1 : 0;
}

int folder_entry_matches(const wchar16* folder, const wchar16* name, const wchar16* pattern) {
    if (!name || !pattern || isDotOrDotDot(name))
        return 0;
    if (text_joined_path(folder, name).size() >= static_cast<size_t>(kPath))
        return 0;
    // This is the counterpart of folder_entry_filter for directories: a file is refused here, and
    // a directory has to match the pattern.
    if (!dir_entry_is_directory(folder, name))
        return 0;
    return wildMatch(pattern, name) ? 1 : 0;
}

int prune_versions(const void*, dirent_record** names, int version_mode, int count) {
    // A negative mode keeps all versions, a positive one keeps that version, and 0 keeps the
    // highest of each name.
    if (!names || count < 1 || version_mode < 0)
        return count;
    std::vector<int> drop;
    if (version_mode > 0) {
        for (int i = 0; i < count; ++i)
            if (names[i] && versionOf(names[i], nullptr) != version_mode)
                drop.push_back(i);
    } else {
        // Runs of one base (the list is sorted): only the highest version stays.
        int keep = -1;
        std::u16string keepBase;
        int keepVersion = 0;
        // For versions 1, 10 and 9 of one name, 10 replaces 1 and index 0 is dropped; 9 is lower,
        // so index 2 is dropped too. Of two equal versions the earlier entry stays.
        for (int i = 0; i < count; ++i) {
            if (!names[i])
                continue;
            std::u16string base;
            const int version = versionOf(names[i], &base);
            if (keep >= 0 && base == keepBase) {
                if (version > keepVersion) {
                    drop.push_back(keep);
                    keep = i;
                    keepVersion = version;
                } else {
                    drop.push_back(i);
                }
                continue;
            }
            keep = i;
            keepBase = base;
            keepVersion = version;
        }
    }
    if (drop.empty())
        return count;
    return remove_indexed(names, count, drop.data(), static_cast<int>(drop.size()));
}

int* find_directory_names(dirent_record** names, int count, int start, const wchar16* folder,
                          const wchar16* sub, int* found) {
    if (found)
        *found = 0;
    if (!gDirPositions)
        gDirPositions = static_cast<int*>(xar_alloc(0, sizeof(int), 10));
    // The array is kept between calls and emptied here, so an earlier result is no longer valid.
    xar_resize(&gDirPositions, 0);
    if (!names || !folder)
        return gDirPositions;
    const std::u16string dir = sub && *sub ? text_joined_path(folder, sub) : std::u16string(folder);
    // A negative `start` counts as 0. The positions refer to the whole list, not to `start`, so
    // remove_indexed can take them as they are.
    for (int i = start < 0 ? 0 : start; i < count; ++i) {
        if (!names[i])
            continue;
        const std::u16string name = wideName(names[i]);
        if (text_joined_path(dir.c_str(), name.c_str()).size() > static_cast<size_t>(kPath))
            continue;
        if (dir_entry_is_directory(dir.c_str(), name.c_str()))
            xar_append(&gDirPositions, 1, &i);
    }
    if (found)
        *found = xar_count(gDirPositions);
    return gDirPositions;
}

int drop_directory_names(dirent_record** names, int count, int start, const wchar16* folder,
                         const wchar16* sub) {
    int found = 0;
    const int* positions = find_directory_names(names, count, start, folder, sub, &found);
    // The result is the new length of the list; with no directories found the list is not touched.
    return found ? remove_indexed(names, count, positions, found) : count;
}

int remove_indexed(dirent_record** names, int count, const int* positions, int n) {
    if (!names || !positions)
        return count;
    // Entries are marked with null first and the list is closed up afterwards, so the positions
    // may come in any order or twice. Those out of range are skipped.
    for (int i = 0; i < n; ++i)
        if (positions[i] >= 0 && positions[i] < count)
            names[positions[i]] = nullptr;
    // The remaining entries keep their order and the freed places at the end become null. From a,
    // b, c, d with positions 1 and 3, a and c remain and the result is 2. The dropped records are
    // not released here.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (names[i])
            names[kept++] = names[i];
    for (int i = kept; i < count; ++i)
        names[i] = nullptr;
    return kept;
}

// The result has two meanings: the address of the text when a dot was cut, otherwise the length.
// "part.prt.3" becomes "part" and gives its address; "part" gives 4. Null gives 0.
intptr_t cut_at_first_dot_w(wchar16* text) {
    if (!text)
        return 0;
    if (wchar16* dot = wcs_chr(text, u'.')) {
        *dot = 0;
        return reinterpret_cast<intptr_t>(text);
    }
    return wcs_len(text);
}

// ===========================================================================
// 2. Versions of names
// ===========================================================================

namespace {

// newest_version_name_w and next_version_name_w share this buffer, so a result must be copied
// before either is called again.
wchar16 gNameBuffer[kPath + 1];

}  // namespace

int purge_all_versions_w(const wchar16* path, const wchar16* ext) {
    PfaHandle file(pfa_alloc_for_name_ext(path, ext));
    if (!file.get())
        return 0;
    return pfa_delete_file(file.get(), 3) == 0 ? 1 : 0;
}

int purge_old_versions_w(const wchar16* path, const wchar16* ext) {
    PfaHandle file(pfa_alloc_for_name_ext(path, ext));
    // A name for which no handle can be made counts as success here, whereas purge_all_versions_w
    // gives 0 for it.
    if (!file.get())
        return 1;
    int* versions = nullptr;
    const int count = pfa_get_versions(file.get(), &versions);
    if (count < 2) {
        xar_free(&versions);
        return 1;
    }
    int newest = 0;
    // The highest number is searched for, so the order of the version list does not matter.
    for (int i = 0; i < count; ++i)
        newest = versions[i] > newest ? versions[i] : newest;
    // The newest version waits under a fresh name of its folder, so that no
    // delete can reach it; it always gets its name back.
    PfaHandle keep(pfa_dup(file.get()));
    PfaHandle aside(pfa_dup(file.get()));
    // The conditions run from left to right, and the move comes last, after the temporary name is
    // known to be free. A failure at any step returns before a version has been deleted.
    if (!keep.get() || !aside.get() || pfa_put_version(keep.get(), newest) != 0 ||
        pfa_make_temp_name(aside.get(), pfa_get_obj_type(file.get())) != 0 ||
        pfa_access(aside.get(), 0) == 1 || pfa_move_file(keep.get(), aside.get()) != 0) {
        xar_free(&versions);
        return 0;
    }
    int result = 1;
    for (int i = 0; i < count; ++i) {
        // The newest version is no longer under its own name at this point, so there is nothing to
        // delete for it.
        if (versions[i] == newest)
            continue;
        PfaHandle old(pfa_dup(file.get()));
        // A failed delete sets the result to 0, but the loop goes on with the other versions.
        if (!old.get() || pfa_put_version(old.get(), versions[i]) != 0 ||
            pfa_delete_file(old.get(), 0) != 0)
            result = 0;
    }
    xar_free(&versions);
    // The move back takes place even after failed deletes. If it fails, the file stays under its
    // temporary name, which is logged.
    if (pfa_move_file(aside.get(), keep.get()) != 0) {
        dbg_err_info("purge_old_versions_w", "newest version left at its temporary name");
        return 0;
    }
    return result;
}

wchar16* find_version_suffix_w(wchar16* text) {
    if (!text)
        return nullptr;
    const int length = wcs_len(text);
    int i = length;
    // In "part.prt.12" the digits begin at index 9 and the dot before them at 8, so the result
    // points to ".12". For "part12" or "part." it points to the terminator, so a caller may write
    // a null there in either case.
    while (i > 0 && text[i - 1] >= u'0' && text[i - 1] <= u'9')
        --i;
    if (i < length && i > 0 && text[i - 1] == u'.')
        return text + i - 1;
    return text + length;
}

void append_next_version_w(wchar16* path) {
    if (!path)
        return;
    *find_version_suffix_w(path) = 0;
    // The old suffix has to be cut first, so that the highest version is looked up for the bare
    // name. With versions up to 4, "part.prt.2" becomes "part.prt.5".
    const int next = kdx_get_highest_version(path) + 1;
    wchar16 suffix[16] = {};
    wcs_sprintf(suffix, ".%d", next);
    // `path` must have room for 260 units. If the suffix does not fit, the path stays without a
    // version.
    if (wcs_len(path) + wcs_len(suffix) < kPath)
        wcs_cat(path, suffix);
}

// A failure gives an empty text and not null, unlike next_version_name_w.
const wchar16* newest_version_name_w(const wchar16* path, const wchar16* ext) {
    gNameBuffer[0] = 0;
    PfaHandle file(pfa_alloc_for_name_ext(path, ext));
    if (!file.get())
        return gNameBuffer;
    int version = 0;
    if (pfa_loc_is_versioned(file.get())) {
        // In a versioned location, a name without a usable latest version is given version 1.
        // Other locations get 0.
        if (pfa_put_latest_version(file.get(), &version) != 0 || version < 1)
            pfa_put_version(file.get(), 1);
    } else {
        pfa_put_version(file.get(), 0);
    }
    if (pfa_get_full_wide_name(file.get(), gNameBuffer) != 0)
        gNameBuffer[0] = 0;
    return gNameBuffer;
}

const wchar16* next_version_name_w(const wchar16* path, const wchar16* ext) {
    gNameBuffer[0] = 0;
    PfaHandle file(pfa_alloc_for_name_ext(path, ext));
    if (!file.get())
        return nullptr;
    char host[32] = "";
    // For a location of type 1 with a host name, the path is returned as it was given, with
    // neither `ext` nor a version added.
    if (pfa_is_location_type(file.get(), 1) && pfa_get_host(file.get(), host) == 0 && host[0]) {
        wcs_ncpy(gNameBuffer, path, kPath);
        gNameBuffer[kPath] = 0;
    } else if (pfa_put_version_sel(file.get(), 2, nullptr) != 0 ||
               pfa_get_full_wide_name(file.get(), gNameBuffer) != 0) {
        gNameBuffer[0] = 0;
    }
    return gNameBuffer[0] ? gNameBuffer : nullptr;
}

int format_versioned_name_w(const wchar16* name, int version, wchar16* out) {
    if (!name || !out)
        return 0;
    // A name that cannot take its version in a path is refused, never cut.
    wchar16 suffix[16] = {};
    // A version of 0 or less is written as 1, so "part.prt" with 0 becomes "part.prt.1".
    wcs_sprintf(suffix, ".%d", version > 0 ? version : 1);
    // `out` needs room for 260 units and is not touched when the name is refused.
    if (wcs_len(name) + wcs_len(suffix) >= kPath)
        return 0;
    wcs_cpy(out, name);
    wcs_cat(out, suffix);
    return 1;
}

// ===========================================================================
// 3. The alternative table, the browser value and the interface hooks
// ===========================================================================

namespace {

std::atomic<int> gAltTableOn{0};
kdx_alt_table gAltTable = {};
std::atomic<int> gBrowserValue{0};

struct Hooks {
    ui_hook_1_fn hook1;
    ui_hook_2_fn hook2;
    ui_hook_3_fn hook3;
    ui_hook_4_fn hook4;
    ui_hook_5_fn hook5;
    ui_hook_6_fn hook6;
    ui_hook_7_fn hook7;
    ui_hook_8_fn hook8;
};
Hooks gHooks = {};
std::atomic<int> gHooksInstalled{0};

}  // namespace

int get_alt_table_if_enabled(int** out) {
    const int on = gAltTableOn.load();
    // The caller gets the table itself and not a copy, so a later set_alt_table shows through the
    // pointer. When the table is off, `out` keeps its old value.
    if (on && out)
        *out = reinterpret_cast<int*>(&gAltTable);
    return on;
}

void set_alt_table_enabled(int on) { gAltTableOn.store(on ? 1 : 0); }

void set_alt_table(const void* bytes) {
    // The source must supply as many bytes as the table has. Null leaves the table unchanged.
    if (bytes)
        std::memcpy(&gAltTable, bytes, sizeof gAltTable);
}

int get_browser_value() { return gBrowserValue.load(); }

void set_browser_value(int value) { gBrowserValue.store(value); }

int install_ui_hooks(ui_hook_1_fn hook1, ui_hook_2_fn hook2, ui_hook_3_fn hook3, ui_hook_4_fn hook4,
                     ui_hook_5_fn hook5, ui_hook_6_fn hook6, ui_hook_7_fn hook7,
                     ui_hook_8_fn hook8) {
    // The first set of hooks stays in force; a later call returns 0 and changes nothing.
    if (gHooksInstalled.load())
        return 0;
    // The hooks are stored before the flag, so a thread that sees the flag set also finds the
    // table filled.
    gHooks = {hook1, hook2, hook3, hook4, hook5, hook6, hook7, hook8};
    gHooksInstalled.store(1);
    return 1;
}

int ui_hooks_installed() { return gHooksInstalled.load(); }

// The flag is tested before the table is read. A hook passed as null gives the same answer as no
// hooks at all.
#define UI_HOOK_CALL(member, ...) \
    (gHooksInstalled.load() && gHooks.member ? gHooks.member(__VA_ARGS__) : UI_HOOK_NOT_INSTALLED)

int ui_hook_1(pfa* a, pfa* b) { return UI_HOOK_CALL(hook1, a, b); }
int ui_hook_2(int a, int b, int c) { return UI_HOOK_CALL(hook2, a, b, c); }
int ui_hook_3(pfa* a) { return UI_HOOK_CALL(hook3, a); }
int ui_hook_4(int a, int b, int c, int d) { return UI_HOOK_CALL(hook4, a, b, c, d); }
int ui_hook_5(int a, int b, int c) { return UI_HOOK_CALL(hook5, a, b, c); }
int ui_hook_6(int a, int b) { return UI_HOOK_CALL(hook6, a, b); }
int ui_hook_7(int a, int b) { return UI_HOOK_CALL(hook7, a, b); }
// This one does not use the macro, because its answer without a hook is 0 and not
// UI_HOOK_NOT_INSTALLED.
int ui_hook_8(int a) { return gHooksInstalled.load() && gHooks.hook8 ? gHooks.hook8(a) : 0; }

#undef UI_HOOK_CALL

int compare_first_unit(const uint16_t* a, const uint16_t* b) {
    if (!a || !b)
        return 0;
    // Just the first units count, so "ab" and "ac" compare equal. The subtraction is done in int,
    // so 'a' against 'c' gives -2 and does not wrap. A null argument also gives 0.
    return static_cast<int>(a[0]) - static_cast<int>(b[0]);
}

void versnames_reset_for_tests() {
    gAltTableOn.store(0);
    gAltTable = {};
    gBrowserValue.store(0);
    gHooks = {};
    gHooksInstalled.store(0);
    // Arrays returned earlier by the listing functions are no longer valid after this.
    xar_free(&gFileList);
    xar_free(&gDirPositions);
}
