// File utilities by plain name (narrow or UTF-16): each makes a temporary
// handle, calls the layer's operation and frees the handle. Deleting,
// moving, existence and access tests, case variants, streams and
// descriptors under normalised names, path splitting and the desktop's
// "Hidden" setting.
//
// Divisions, in order:
//   1. Temporaries and wide names
//   2. Deleting
//   3. Moving
//   4. Existence and access
//   5. Streams and descriptors
//   6. Names and paths
//   7. Time stamps
//   8. The desktop's setting for hidden files

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/names.h"
#include "coretools/procs.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/text.h"
#include "btk/uwin.h"

#include "pfainternal.h"

#include <atomic>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Temporaries and wide names
// ===========================================================================

namespace {

// Counts bytes including the terminator, so 263 bytes of UTF-8 fit.
constexpr int kNarrowCap = 264;  // a converted directory name
constexpr int kNewestVersion = 1;

bool narrow(const wchar16* name, char (&out)[kNarrowCap]) {
    // An early limit on length, taking three bytes for each UTF-16 unit: 175 units give 525 and
    // pass, 176 give 528 and are refused. Passing it does not mean the text will fit.
    if (!name || wcs_len(name) * 3 >= kNarrowCap * 2)
        return false;
    // Sized for the worst case, so the conversion cannot overrun it; the real length is checked
    // afterwards. 175 ASCII characters then fit, while 175 three-byte characters, 525 bytes, do
    // not. `out` is written only on success.
    std::string text(size_t(wcs_len(name)) * 3 + 1, '\0');
    if (!wcs_to_utf8(text.data(), name))
        return false;
    const size_t n = std::strlen(text.c_str());
    if (n >= size_t(kNarrowCap))
        return false;
    std::memcpy(out, text.c_str(), n + 1);
    return true;
}

// Shared by the delete functions. `lower_case` chooses between lower-casing the name and taking it
// as given; `exact` turns off the choice of the newest version.
int deleteWide(const wchar16* name, int lower_case, int exact) {
    PfaHandle file(name ? pfa_new_from_wide_name(name) : nullptr, pfa_free_kdx_file);
    if (!file.get())
        return PFA_E_INVALID_INPUT;
    pfa_make_absolute(file.get());
    if (lower_case)
        pfa_lowercase_name(file.get());
    else
        file->obj_type = PFA_TYPE_UNNAMED;  // no type extension is added to the name
    // The newest version is asked for only if the name carries no version of its own. With `exact`
    // 0, a version of 3 still passes 0, and so does any name with `exact` set.
    const int which = !exact && file->version <= 0 ? kNewestVersion : 0;
    return pfa_delete_file(file.get(), which);
}

// The wide name rebuilt with its name and extension in lower case, as
// narrow text: directory as given, name, extension, version.
bool lowerCasedName(const wchar16* path, char (&out)[kNarrowCap]) {
    wchar16 dir[NAME_PATH_MAX + 1] = {}, name[NAME_PATH_MAX + 1] = {}, type[NAME_PATH_MAX + 1] = {},
                                version[NAME_PATH_MAX + 1] = {};
    parse_filename_parts(path, dir, name, type, version);
    wcs_to_lower(name, name);
    wcs_to_lower(type, type);
    std::u16string text = dir;
    text += name;
    // A version is added only behind an extension. Parts "Part", "PRT" and "3" give "part.prt.3";
    // without an extension the version is left out.
    if (type[0]) {
        text += u'.';
        text += type;
        if (version[0]) {
            text += u'.';
            text += version;
        }
    }
    return narrow(text.c_str(), out);
}

// -1 means not read yet; 0 and 1 are cached answers.
std::atomic<int> gDisplayHidden{-1};

}  // namespace

// ===========================================================================
// 2. Deleting
// ===========================================================================

int pfa_delete_by_wname(const wchar16* name) {
    deleteWide(name, 1, 1);
    return 0;
}

int pfa_delete_by_wname_status(const wchar16* name) { return deleteWide(name, 1, 1); }

int pfa_delete_exact_wname(const wchar16* name) {
    deleteWide(name, 0, 1);
    return 0;
}

int pfa_delete_newest_by_wname(const wchar16* name) { return deleteWide(name, 1, 0); }

int pfa_close_and_delete(pfa* file, const wchar16* name_a, const char* mode,
                         const wchar16* name_b) {
    const int closed = pfa_close(file);
    // The second file goes only if the mode is exactly "r" and both names are given and differ, so
    // a file opened under its own name is kept. Closing comes first, as Windows generally refuses
    // to delete an open file.
    if (mode && std::strcmp(mode, "r") == 0 && name_a && name_b && wcs_cmp(name_a, name_b) != 0)
        pfa_delete_exact_wname(name_b);
    // Reports the closing alone; a failed deletion does not show.
    return closed ? -1 : 0;
}

int delete_dir_by_name_ex(const char* dir, int force, int recursive) {
    PfaHandle folder(dir ? pfa_new_dir_from_name(dir) : nullptr, pfa_free_kdx_file);
    // Turns the layer's status, where 0 is success, into 1 for done and 0 for not. Note that
    // pfa_delete_dir takes `recursive` before `force`, the reverse of this function.
    return folder.get() && pfa_delete_dir(folder.get(), recursive, force) == 0 ? 1 : 0;
}

int delete_dir_by_name(const char* dir, int force) { return delete_dir_by_name_ex(dir, force, 1); }

int delete_dir_by_wname(const wchar16* dir, int force) {
    char text[kNarrowCap];
    // A name that does not fit the narrow buffer gives 0, the same answer as a failed deletion.
    return narrow(dir, text) ? delete_dir_by_name(text, force) : 0;
}

int delete_dir_by_wname_alt(const wchar16* dir, int force) {
    return delete_dir_by_wname(dir, force);
}

int empty_dir_by_name(const char* dir, int force) {
    PfaHandle folder(dir ? pfa_new_dir_from_name(dir) : nullptr, pfa_free_kdx_file);
    return folder.get() && pfa_empty_dir(folder.get(), force) == 0 ? 1 : 0;
}

// ===========================================================================
// 3. Moving
// ===========================================================================

int move_file_by_name(const char* from, const char* to) {
    PfaHandle a(from ? pfa_new_from_name(from) : nullptr, pfa_free_kdx_file);
    PfaHandle b(to ? pfa_new_from_name(to) : nullptr, pfa_free_kdx_file);
    if (!a.get() || !b.get())
        return PFA_E_INVALID_INPUT;
    return pfa_move_file(a.get(), b.get());
}

int replace_dir_by_name(const char* from, const char* to) {
    PfaHandle source(from ? pfa_new_dir_from_name(from) : nullptr, pfa_free_kdx_file);
    PfaHandle target(to ? pfa_new_dir_from_name(to) : nullptr, pfa_free_kdx_file);
    if (!source.get() || !target.get())
        return PFA_E_INVALID_INPUT;
    // With no old folder in the way a plain move is enough, and its status is the result.
    if (pfa_access(target.get(), 0) != 1)
        return pfa_move_dir(source.get(), target.get());
    // The old folder is moved aside first and deleted only once the new one
    // is in its place; a failing move puts it back.
    // The aside folder is made here, exclusively, and the old folder moved
    // into it: a folder or link that took the name meanwhile is never
    // entered, and a fresh name is tried instead.
    PfaHandle parent(pfa_new_parent_dir(target.get()), pfa_free_kdx_file);
    // The aside folder is made in the target's parent, so the old folder is set aside next to its
    // own place.
    char parentText[PFA_TEXT_CAP] = "";
    if (!parent.get() || pfa_get_location_string(parent.get(), parentText, nullptr) != 0)
        return PFA_E_ERROR;
    PfaHandle holder(nullptr, pfa_free_kdx_file);
    // At most eight names are tried. The loop ends early once a folder has been made, because
    // `holder` is then set.
    for (int attempt = 0; attempt < 8 && !holder.get(); ++attempt) {
        char aside[PFA_TEXT_CAP] = "";
        if (!make_temp_file_name(parentText, "replaced", nullptr, aside))
            return PFA_E_ERROR;
        PfaHandle made(pfa_new_dir_from_name(aside), pfa_free_kdx_file);
        if (!made.get())
            return PFA_E_ERROR;
        if (pfa_make_dir(made.get()) != 0)
            continue;  // taken since the name was made (or not makeable: tried again)
        // Hands the handle over to `holder`, so that the end of this round frees the null it had
        // before instead of the new folder's handle.
        holder.swap(made);
    }
    if (!holder.get())
        return PFA_E_ERROR;
    // A duplicate is needed because the move changes the destination handle to name the moved
    // folder, while `holder` must go on naming the outer one for the clean-up.
    PfaHandle asideDir(pfa_dup(holder.get()), pfa_free_kdx_file);
    // The old folder is moved through a handle of its own, so `target` still names the original
    // place for the second move.
    PfaHandle old(pfa_new_dir_from_name(to), pfa_free_kdx_file);
    if (!asideDir.get() || !old.get()) {
        pfa_delete_dir(holder.get(), 1, 0);
        return PFA_E_ERROR;
    }
    // Nothing has been replaced at this point, so only the holder made here is removed.
    if (const int status = pfa_move_dir(old.get(), asideDir.get())) {
        pfa_delete_dir(holder.get(), 1, 0);
        return status;
    }
    // asideDir now names the old folder inside the holder.
    const int status = pfa_move_dir(source.get(), target.get());
    if (status) {
        PfaHandle back(pfa_new_dir_from_name(to), pfa_free_kdx_file);
        // The holder is deleted only if the old folder really went back. Otherwise it still
        // contains the old folder, and a recursive delete would destroy its contents.
        if (back.get() && pfa_move_dir(asideDir.get(), back.get()) == 0)
            pfa_delete_dir(holder.get(), 1, 0);
        return status;
    }
    // The new folder is in place, so the result is 0 even if deleting the old one fails.
    pfa_delete_dir(holder.get(), 1, 0);
    return 0;
}

// ===========================================================================
// 4. Existence and access
// ===========================================================================

int check_file_w(const wchar16* path, int access) {
    char text[kNarrowCap];
    btk_stat_t st;
    // A quick test for the plain existence question. A name too long to narrow, or not found as
    // spelled, goes on to the slower search below.
    if (access == 0 && narrow(path, text) && btk_stat(text, &st) == 0)
        return 0;
    PfaHandle file(path ? pfa_new_from_wide_name(path) : nullptr, pfa_free_kdx_file);
    // The search leaves the spelling it found in the handle, and the access test further down
    // depends on that.
    if (!file.get() || !pfa_find_case_variant(file.get()))
        return -1;
    if (access == 0)
        return 0;
    return pfa_access(file.get(), access) == 1 ? 0 : -1;
}

int file_exists_w(const wchar16* path) { return check_file_w(path, 0) == 0 ? 1 : 0; }

int pfa_access_by_name(const char* name, int mode) {
    PfaHandle file(name ? pfa_new_from_name(name) : nullptr, pfa_free_kdx_file);
    return file.get() ? pfa_access_low(file.get(), mode, 0) : 0;
}

int dir_is_writable_w(const wchar16* dir) {
    // A null or empty name means the current directory.
    if (!dir || !dir[0])
        return pfa_access(pfa_get_cur_dir(), 2) == 1 ? 1 : 0;
    char text[kNarrowCap];
    if (!narrow(dir, text))
        return 0;
    PfaHandle folder(pfa_new_dir_from_name(text), pfa_free_kdx_file);
    return folder.get() && pfa_access(folder.get(), 2) == 1 ? 1 : 0;
}

// Tries the handle as it stands and, if its version is 1, once more with version 0. On success the
// version that was found stays in the handle; after a failed second try the 1 is put back.
int pfa_exists_any_version(pfa* file) {
    if (pfa_access_low(file, 0, 0) == 1)
        return 1;
    if (!pfa_is_valid(file) || file->version != 1)
        return 0;
    file->version = 0;
    if (pfa_access_low(file, 0, 0) == 1)
        return 1;
    file->version = 1;
    return 0;
}

int pfa_find_case_variant(pfa* file) {
    if (pfa_exists_any_version(file))
        return 1;
    // Where case does not matter another spelling would name the same file, so there is nothing
    // more to try.
    if (pfa_case_sensitive_loc(file) == 0)
        return 0;
    char name[PFA_TEXT_CAP], ext[PFA_TEXT_CAP];
    if (pfa_get_name(file, name) != 0 || pfa_get_extension(file, ext) != 0)
        return 0;
    const auto cased = [](const char* text, bool upper) {
        std::string out = text;
        for (char& c : out)
            c = static_cast<char>(upper ? char_to_upper(static_cast<unsigned char>(c))
                                        : char_to_lower(static_cast<unsigned char>(c)));
        return out;
    };
    // Pairs of name and extension, true meaning upper case. "Part.Prt" is tried as part.prt,
    // PART.PRT, part.PRT and PART.prt, and the first that exists wins.
    const bool tries[4][2] = {{false, false}, {true, true}, {false, true}, {true, false}};
    for (const auto& t : tries) {
        // A hit leaves the handle with the spelling that exists, which resolve_file_name_w and
        // check_file_w then use.
        if (pfa_put_field(file, PFA_NAME, cased(name, t[0]).c_str()) == 0 &&
            pfa_put_field(file, PFA_EXT, cased(ext, t[1]).c_str()) == 0 &&
            pfa_exists_any_version(file))
            return 1;
    }
    // No spelling matched, so the caller's own name and extension are put back.
    pfa_put_field(file, PFA_NAME, name);
    pfa_put_field(file, PFA_EXT, ext);
    return 0;
}

int resolve_file_name_w(const wchar16* path, wchar16* out) {
    if (!out)
        return 0;
    PfaHandle file(path ? pfa_new_from_wide_name(path) : nullptr, pfa_free_kdx_file);
    if (!file.get())
        return 0;
    const int found = pfa_find_case_variant(file.get());
    char text[PFA_TEXT_CAP];
    file->obj_type = PFA_TYPE_UNNAMED;  // the name as found, no type extension added
    // The text is written even when no file was found, so a 0 from this function does not mean
    // that `out` is untouched. Its callers here provide PFA_TEXT_CAP + 1 units.
    if (pfa_get_full_name_case(file.get(), text, 0) != 0 || !wcs_from_utf8(out, text))
        return 0;
    return found;
}

int set_file_read_only_w(const wchar16* path, int on) {
    PfaHandle file(path ? pfa_new_from_wide_name(path) : nullptr, pfa_free_kdx_file);
    if (!file.get())
        return 1;
    file->obj_type = PFA_TYPE_UNNAMED;
    return pfa_make_file_read_only(file.get(), on);
}

// ===========================================================================
// 5. Streams and descriptors
// ===========================================================================

FILE* open_stream_w(const wchar16* path, const char* mode) {
    if (!path || !mode)
        return nullptr;
    char text[kNarrowCap];
    // Only plain "r" looks for an existing file in other spellings. All other modes, "rb"
    // included, use the lower-cased name, so files made here get lower-case names.
    if (std::strcmp(mode, "r") == 0) {
        wchar16 found[PFA_TEXT_CAP + 1];
        if (!resolve_file_name_w(path, found) || !narrow(found, text))
            return nullptr;
    } else if (!lowerCasedName(path, text)) {
        return nullptr;
    }
    return pfa_dircache_fopen(text, mode);
}

int open_fd_w(const wchar16* path, int oflag, int pmode) {
    if (!path)
        return -1;
    char text[kNarrowCap];
    // The same split as in open_stream_w, with flags of exactly 0 in the part of "r".
    if (oflag == 0) {
        wchar16 found[PFA_TEXT_CAP + 1];
        if (!resolve_file_name_w(path, found) || !narrow(found, text))
            return -1;
    } else if (!lowerCasedName(path, text)) {
        return -1;
    }
    // The extra bit is added only here, after the test above, which needs the caller's own flags.
    return btk_open(text, oflag | 0x8000, pmode);
}

// ===========================================================================
// 6. Names and paths
// ===========================================================================

int parse_filename_parts(const wchar16* path, wchar16* dir, wchar16* name, wchar16* type,
                         wchar16* version) {
    parse_filename_buffer(path, dir, name, type, version);
    return 1;
}

int split_wpath_dir_name_ext(const wchar16* path, wchar16* dir, wchar16* name, wchar16* ext) {
    // Outputs are emptied first, so a null path leaves empty strings; any of the three may be
    // null.
    for (wchar16* out : {dir, name, ext})
        if (out)
            out[0] = 0;
    if (!path)
        return 0;
    const std::u16string text = path;
    // Only a backslash separates directories, and it stays with the directory part. A forward
    // slash ends up in the name.
    const size_t slash = text.rfind(u'\\');
    const size_t restAt = slash == std::u16string::npos ? 0 : slash + 1;
    const std::u16string rest = text.substr(restAt);
    // The first dot ends the name, except a leading one: "a.b.c" gives "a" and ".b.c", ".cfg" is
    // all name, and ".cfg.1" gives ".cfg" and ".1".
    size_t dot = rest.find(u'.', rest.size() && rest[0] == u'.' ? 1 : 0);
    const std::u16string namePart = dot == std::u16string::npos ? rest : rest.substr(0, dot);
    const std::u16string extPart = dot == std::u16string::npos ? u"" : rest.substr(dot);
    const auto put = [](wchar16* out, const std::u16string& s) {
        // Copies the terminator too and knows no capacity, so each buffer must have room for its
        // part.
        if (out)
            std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(wchar16));
    };
    put(dir, text.substr(0, restAt));
    put(name, namePart);
    put(ext, extPart);
    return 0;
}

int pfa_get_wname_part(const wchar16* path, wchar16* out) {
    if (!path || !out)
        return 0;
    out[0] = 0;
    // An empty path counts as done, with an empty result.
    if (!path[0])
        return 1;
    PfaHandle file(pfa_new_from_wide_name(path), pfa_free_kdx_file);
    if (!file.get())
        return 0;
    pfa_lowercase_name(file.get());
    pfa_get_full_wide_name(file.get(), out);
    return 1;
}

int wpath_is_rooted(const wchar16* path) {
    if (!path)
        return 0;
    for (const wchar16* p = path; *p; ++p)
        if (*p == u':')
            return p[1] == u'\\' ? 1 : 0;
    // Without a colon, leading blanks are ignored and a backslash is required, so "\\srv\share"
    // counts as rooted and "/x" does not.
    while (*path && btk_iswspace(*path))
        ++path;
    return *path == u'\\' ? 1 : 0;
}

int get_current_directory_w(wchar16* out, int) {
    // This handle is only borrowed from the layer, so it is not wrapped in a PfaHandle and not
    // freed.
    pfa* cur = pfa_get_cur_dir();
    if (!cur || !out)
        return 0;
    return pfa_get_full_wide_name(cur, out) == 0 ? 1 : 0;
}

int pfa_change_dir_w(const wchar16* dir) {
    PfaHandle folder(dir ? pfa_new_dir_from_wide_name(dir) : nullptr, pfa_free_kdx_file);
    return folder.get() && pfa_change_dir(folder.get()) == 0 ? 1 : 0;
}

// ===========================================================================
// 7. Time stamps
// ===========================================================================

namespace {

// One of the file's times (seconds since 1970) into out; 1 done, 0 not.
int fileTime(const wchar16* path, int* out, int64_t btk_stat_t::*field) {
    char text[kNarrowCap];
    btk_stat_t st;
    if (!narrow(path, text) || btk_stat(text, &st) != 0)
        return 0;
    // `out` may be null, which turns the call into a test of whether the time can be read.
    if (out)
        *out = static_cast<int>(st.*field);
    return 1;
}

}  // namespace

int wfile_mtime(const wchar16* path, int* out) {
    return fileTime(path, out, &btk_stat_t::st_mtime_);
}

int wfile_ctime(const wchar16* path, int* out) {
    return fileTime(path, out, &btk_stat_t::st_ctime_);
}

// ===========================================================================
// 8. The desktop's setting for hidden files
// ===========================================================================

int ctreg_get_display_hidden() {
    const int cached = gDisplayHidden.load();
    if (cached != -1)
        return cached;
    // Set before the registry is read, so each path that fails below leaves 1 cached. The read is
    // then not repeated, nor its failure reported again, until the reset.
    gDisplayHidden = 1;
    HKEY key = nullptr;
    if (uRegOpenKeyEx(HKEY_CURRENT_USER,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        dbg_err_info("ctreg_get_display_hidden", "RegOpenKeyEx failed");
        return 1;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    const LSTATUS queried =
        uRegQueryValueEx(key, "Hidden", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // The size is checked as well as the status, so a value shorter than a DWORD is not taken for
    // a setting.
    if (queried != ERROR_SUCCESS || size != sizeof value) {
        dbg_err_info("ctreg_get_display_hidden", "RegQueryValueEx failed");
        return 1;
    }
    if (value == 1)
        return 1;
    // Only a stored 2 changes the cached answer to 0; values other than 1 and 2 are reported and
    // leave it at 1.
    if (value == 2) {
        gDisplayHidden = 0;
        return 0;
    }
    dbg_err_crash("ctreg_get_display_hidden", "unexpected %d", static_cast<int>(value));
    return 1;
}

// Makes the next query read the registry again, for instance after the setting has changed.
void ctreg_display_hidden_reset() { gDisplayHidden = -1; }
