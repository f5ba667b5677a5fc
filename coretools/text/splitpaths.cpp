// Split-path records for the directory browser: allocation and lists, the
// rebuild of the file handle after the record was read back, the readers and
// setters of its parts, and the re-rooting of a list under a folder.
//
// Divisions, in order:
//   1. Allocation and lists
//   2. The file handle rebuilt after a read
//   3. Readers of the parts
//   4. Setters of the parts
//   5. Re-rooting a list under a folder
//   6. The record's folder and the target checks

#include "coretools/splitpath.h"

#include "coretools/casemap.h"
#include "coretools/names.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstring>

namespace {

// The file handle parsed from a wide name; 0 when the name does not fit or
// does not parse.
int spParseInto(pfa* handle, const wchar16* name) {
    char narrow[PFA_TEXT_CAP];
    // The two calls report success in opposite ways: pfa_narrow_name with nonzero,
    // pfa_put_full_name with 0. The answer here is 1 for success.
    return handle && pfa_narrow_name(name, narrow) && pfa_put_full_name(handle, narrow) == 0 ? 1
                                                                                             : 0;
}

bool spIsDelim(char ch) { return ch == '/' || ch == '\\'; }

}  // namespace

// ===========================================================================
// 1. Allocation and lists
// ===========================================================================

int splitpath_recycle(kdx_splitpath_info** rec) {
    // Brings a record to the empty state, whether it exists or not: a null *rec is allocated, an
    // existing one loses its name texts and has both handles recycled. The setters and
    // constructors build on this, so they can take a used record as well as none.
    if (!rec)
        return 0;
    if (*rec) {
        free_name_pair(*rec);
    } else {
        *rec = static_cast<kdx_splitpath_info*>(getmem(sizeof(kdx_splitpath_info)));
        if (!*rec)
            return 0;
    }
    pfa_recycle_kdx_file(&(*rec)->aux_pfa);
    pfa_recycle_kdx_file(&(*rec)->file_pfa);
    return 1;
}

kdx_splitpath_info* splitpath_alloc() {
    kdx_splitpath_info* rec = nullptr;
    splitpath_recycle(&rec);
    return rec;
}

// A record that is already null counts as freed and answers 1; only a null rec answers 0. The
// texts and handles go before the record, since they are reached through it.
int splitpath_free(kdx_splitpath_info** rec) {
    if (!rec)
        return 0;
    if (!*rec)
        return 1;
    free_name_pair(*rec);
    if ((*rec)->aux_pfa)
        pfa_free_kdx_file(&(*rec)->aux_pfa);
    if ((*rec)->file_pfa)
        pfa_free_kdx_file(&(*rec)->file_pfa);
    relmem(rec);
    return 1;
}

// Null entries in the list are accepted. The list pointer comes by value, so the caller's copy is
// not reset and must not be used after this call.
int splitpath_free_list(kdx_splitpath_info** list) {
    if (!list)
        return 0;
    const int count = xar_count(list);
    int all = 1;
    for (int i = 0; i < count && all; ++i)
        all = splitpath_free(&list[i]);
    xar_free(&list);
    return all;
}

// With a null reuse a new record is made, otherwise reuse is emptied and answered. The base must
// not be a handle of the reused record, because the recycling happens before the copy. A name that
// does not parse does not stop the record from being returned.
kdx_splitpath_info* splitpath_from_pfa(const pfa* base, const wchar16* name,
                                       kdx_splitpath_info* reuse) {
    kdx_splitpath_info* rec = reuse;
    if (!splitpath_recycle(&rec))
        return nullptr;
    if (base)
        pfa_copy(base, rec->aux_pfa);
    if (name && name[0])
        spParseInto(rec->file_pfa, name);
    return rec;
}

kdx_splitpath_info* splitpath_new(const wchar16* base_name, const wchar16* dir, const wchar16* name,
                                  const wchar16* ext) {
    // The joined path has one 260-unit buffer: a longer one is refused.
    wchar16 path[KDX_SPLITPATH_PATH_UNITS] = {};
    const int dir_len = dir ? wcs_len(dir) : 0;
    const int name_len = name ? wcs_len(name) : 0;
    const int ext_len = ext ? wcs_len(ext) : 0;
    // "prt" needs a dot put before it, ".prt" brings its own.
    const int dot = ext_len > 0 && ext[0] != u'.' ? 1 : 0;
    // Counts one delimiter whether or not dir already ends in one, and >= keeps a unit for the
    // terminator. A dir of 200, a name of 55 and "prt" make 200 + 1 + 55 + 1 + 3 = 260 and are
    // refused; a name of 54 fits.
    if (dir_len + 1 + name_len + dot + ext_len >= KDX_SPLITPATH_PATH_UNITS)
        return nullptr;
    if (dir)
        wcs_cpy(path, dir);
    add_dir_delim_w(path, KDX_SPLITPATH_PATH_UNITS, u'\\', 0);
    if (name)
        wcs_cat(path, name);
    if (ext_len > 0) {
        if (dot)
            wcs_cat(path, u".");
        wcs_cat(path, ext);
    }
    kdx_splitpath_info* rec = splitpath_alloc();
    if (!rec)
        return nullptr;
    if (base_name && base_name[0])
        spParseInto(rec->aux_pfa, base_name);
    // The result is not looked at: null from this function means too long or out of memory, not a
    // name that failed to parse.
    spParseInto(rec->file_pfa, path);
    return rec;
}

// ===========================================================================
// 2. The file handle rebuilt after a read
// ===========================================================================

int kdx_splitpath_postread(kdx_splitpath_info* rec) {
    // Joins the stored folder and name texts into one path, parses it into a fresh file handle,
    // then puts the stored version on it and drops the texts. The answer tells only whether the
    // first parse worked.
    if (!rec)
        return 0;
    // The texts survive the recycling of the handles: keep them aside.
    wchar16* name = rec->name_text;
    wchar16* dir = rec->dir_text;
    rec->name_text = nullptr;
    rec->dir_text = nullptr;
    splitpath_recycle(&rec);
    // The record owns the texts again, so that free_name_pair can release them at the end.
    rec->name_text = name;
    rec->dir_text = dir;

    static const wchar16 kEmpty[1] = {0};
    const wchar16* dir_text = dir ? dir : kEmpty;
    const wchar16* name_text = name ? name : kEmpty;
    const int dir_len = wcs_len(dir_text);
    const int name_len = wcs_len(name_text);
    // One unit is counted for a delimiter only when the folder lacks it: "C:\w" needs one, "C:\w\"
    // and an empty folder need none.
    const int delim =
        dir_len > 0 && dir_text[dir_len - 1] != u'\\' && dir_text[dir_len - 1] != u'/';
    wchar16 path[KDX_SPLITPATH_PATH_UNITS] = {};
    if (dir_len + delim + name_len >= KDX_SPLITPATH_PATH_UNITS ||
        name_len >= KDX_SPLITPATH_PATH_UNITS) {
        // After the report the work goes on with the name alone, if that fits, so the folder is
        // lost but the file name is kept.
        dbg_err_crash("kdx_splitpath_postread", "path %ws too long", dir_text);
        if (name_len < KDX_SPLITPATH_PATH_UNITS)
            wcs_cpy(path, name_text);
    } else {
        wcs_cpy(path, dir_text);
        add_dir_delim_w(path, KDX_SPLITPATH_PATH_UNITS, u'\\', 0);
        wcs_cat(path, name_text);
    }
    const int parsed = spParseInto(rec->file_pfa, path);
    // The joined path may fail where the bare name parses. The handle is then filled from the
    // name, yet the answer stays 0.
    if (!parsed && name_len > 0)
        spParseInto(rec->file_pfa, name_text);
    // Set after the parse so that the stored version wins over one taken from the text.
    pfa_put_version(rec->file_pfa, rec->version);
    // Must come last: dir_text and name_text still point into these texts up to here.
    free_name_pair(rec);
    return parsed;
}

// ===========================================================================
// 3. Readers of the parts
// ===========================================================================

int splitpath_get_base_location_w(const kdx_splitpath_info* rec, wchar16* out) {
    // Answers a pfa status, where 0 is success, unlike the readers below that answer 1. On a null
    // argument or a missing base handle, out is left untouched.
    if (!rec || !out || !rec->aux_pfa)
        return PFA_E_NOT_VALID;
    return pfa_get_wide_location_string(rec->aux_pfa, out, nullptr);
}

int splitpath_has_base_location(const kdx_splitpath_info* rec) {
    wchar16 text[PFA_TEXT_CAP];
    // The status is tested first because text is not filled when the read fails.
    return splitpath_get_base_location_w(rec, text) == 0 && text[0] ? 1 : 0;
}

int splitpath_has_dir_text(const kdx_splitpath_info* rec) {
    wchar16 text[PFA_TEXT_CAP];
    return splitpath_get_dir_text_w(rec, text) == 0 && text[0] ? 1 : 0;
}

int splitpath_get_full_name_w(const kdx_splitpath_info* rec, wchar16* out) {
    if (!out)
        return 0;
    // Emptied before the record is tested, so a null record or handle gives an empty string.
    // splitpath_same_full_name depends on this, as it ignores the answer.
    out[0] = 0;
    if (!rec || !rec->file_pfa)
        return 0;
    const int mask = PFA_PART_HOST | PFA_PART_DEVICE | PFA_PART_PATH | PFA_PART_NAME;
    return pfa_get_wide_file_name(rec->file_pfa, mask, out) == 0 ? 1 : 0;
}

int splitpath_get_bare_name_w(const kdx_splitpath_info* rec, wchar16* out) {
    if (!out)
        return 0;
    out[0] = 0;
    return rec && rec->file_pfa && pfa_get_wide_name(rec->file_pfa, out) == 0 ? 1 : 0;
}

int splitpath_get_ext_w(const kdx_splitpath_info* rec, wchar16* out) {
    if (!out)
        return 0;
    out[0] = 0;
    return rec && rec->file_pfa && pfa_get_wide_extension(rec->file_pfa, out) == 0 ? 1 : 0;
}

int splitpath_compare_name(const kdx_splitpath_info* rec, const char* name) {
    char bare[PFA_TEXT_CAP] = "";
    // A record without a readable name compares as an empty one, and so does a null name; the two
    // are equal. The comparison is case-sensitive.
    if (!rec || !rec->file_pfa || pfa_get_name(rec->file_pfa, bare) != 0)
        bare[0] = 0;
    return std::strcmp(bare, name ? name : "");
}

int splitpath_same_full_name(const kdx_splitpath_info* a, const kdx_splitpath_info* b) {
    // Also makes two null records equal, while one null record differs from a real one.
    if (a == b)
        return 1;
    if (!a || !b)
        return 0;
    wchar16 full_a[PFA_TEXT_CAP];
    wchar16 full_b[PFA_TEXT_CAP];
    // Two different records that both lack a file handle give two empty strings and count as the
    // same.
    splitpath_get_full_name_w(a, full_a);
    splitpath_get_full_name_w(b, full_b);
    return wcs_cmp(full_a, full_b) == 0 ? 1 : 0;
}

// ===========================================================================
// 4. Setters of the parts
// ===========================================================================

int splitpath_set_name(kdx_splitpath_info** rec, const wchar16* name) {
    // Recycling empties the whole record, so its base handle is lost along with the old name, also
    // when the new name then fails to parse. A null *rec is allocated here.
    if (!splitpath_recycle(rec))
        return 0;
    return spParseInto((*rec)->file_pfa, name);
}

int splitpath_set_name_lower(kdx_splitpath_info** rec, const wchar16* name) {
    // Tested before the record is touched, so a name that is too long leaves it unchanged. It also
    // keeps the lower-case copy within its buffer, with room for the terminator.
    if (!name || wcs_len(name) >= PFA_TEXT_CAP)
        return 0;
    wchar16 lower[PFA_TEXT_CAP];
    wcs_to_lower(name, lower);
    if (!splitpath_set_name(rec, lower))
        return 0;
    return pfa_put_version((*rec)->file_pfa, -1) == 0 ? 1 : 0;
}

int splitpath_set_version(kdx_splitpath_info* rec, int version) {
    return rec && rec->file_pfa && pfa_put_version(rec->file_pfa, version) == 0 ? 1 : 0;
}

int splitpath_set_name_ext_w(kdx_splitpath_info* rec, const wchar16* name, const wchar16* ext) {
    if (!rec || !rec->file_pfa)
        return 0;
    // A null part is left as it is. The extension is tried even when the name failed, so an answer
    // of 0 can come with one of the two changed.
    int ok = 1;
    if (name && pfa_put_wide_name(rec->file_pfa, name) != 0)
        ok = 0;
    if (ext && pfa_put_wide_ext(rec->file_pfa, ext) != 0)
        ok = 0;
    return ok;
}

int splitpath_set_from_file_name_w(kdx_splitpath_info* rec, const wchar16* file) {
    static const wchar16 kNone[1] = {0};
    wchar16 name[NAME_PATH_MAX + 1];
    wchar16 type[NAME_PATH_MAX + 1];
    // The null arguments are parts that are not wanted here. A null file is parsed as an empty
    // text.
    if (parse_filename_buffer(file ? file : kNone, nullptr, name, type, nullptr) != 0)
        return 0;
    return splitpath_set_name_ext_w(rec, name, type);
}

// Takes the name first and the record second, the reverse of the other setters, and answers a pfa
// status with 0 for success. A missing base handle is created; an existing one is filled again.
int splitpath_set_base_name(const wchar16* name, kdx_splitpath_info* rec) {
    if (!name || !rec)
        return PFA_E_NOT_VALID;
    if (!rec->aux_pfa && pfa_recycle_kdx_file(&rec->aux_pfa) != 0)
        return PFA_E_OUT_OF_MEMORY;
    char narrow[PFA_TEXT_CAP];
    if (!pfa_narrow_name(name, narrow))
        return PFA_E_INVALID_NAME;
    return pfa_put_full_name(rec->aux_pfa, narrow);
}

// ===========================================================================
// 5. Re-rooting a list under a folder
// ===========================================================================

int splitpath_rebase(kdx_splitpath_info** list, const wchar16* folder, int count) {
    // An empty list is a success even when list or folder is null, so this comes before their
    // check.
    if (count == 0)
        return 1;
    if (!list || count < 0 || !folder)
        return 0;
    pfa* dir = pfa_new_dir_from_wide_name(folder);
    if (!dir)
        return 0;
    char dir_text[PFA_TEXT_CAP];
    int dir_type = 0;
    int ok = pfa_get_location_string(dir, dir_text, &dir_type) == 0 ? 1 : 0;
    const size_t dir_len = std::strlen(dir_text);
    // For a file below the folder, the folder becomes the record's base and the file keeps only
    // the rest of its location. Files elsewhere are passed over without an error. The loop stops
    // at the first failure, and records already done stay changed.
    for (int i = 0; ok && i < count; ++i) {
        kdx_splitpath_info* rec = list[i];
        // The old base is emptied before the file's location is compared, so a record outside the
        // folder ends up without its former base.
        if (!rec || pfa_recycle_kdx_file(&rec->aux_pfa) != 0) {
            ok = 0;
            break;
        }
        char text[PFA_TEXT_CAP];
        int type = 0;
        if (!rec->file_pfa || pfa_get_location_string(rec->file_pfa, text, &type) != 0 ||
            type != dir_type || dir_len == 0 || std::strncmp(text, dir_text, dir_len) != 0)
            continue;
        // The folder's text ends at a delimiter of the record's location, or
        // at its end: "/w" is no prefix of "/wx/". Location texts are Windows
        // texts here, so a backslash delimits as '/' does.
        const char* rest = nullptr;
        // With the folder "C:\w" (4 characters), "C:\w\sub\" has a delimiter at index 4, so the
        // rest starts at 5 and is "sub\". "C:\wx\" has an x there and is skipped.
        if (spIsDelim(dir_text[dir_len - 1]) || text[dir_len] == 0)
            rest = text + dir_len;
        else if (spIsDelim(text[dir_len]))
            rest = text + dir_len + 1;
        if (!rest)
            continue;
        // The base is copied first: if that fails, the file's location is not shortened and still
        // names the whole place.
        if (pfa_copy(dir, rec->aux_pfa) != 0 ||
            pfa_put_location_string(rec->file_pfa, rest, type) != 0)
            ok = 0;
    }
    pfa_free_kdx_file(&dir);
    return ok;
}

// Resolves the file handle to a full name in a temporary handle, leaving the record as it is. A
// workspace location is taken unchanged; otherwise the given location comes before the record's
// own base, and without either the file handle stands alone.
int splitpath_full_name_w(const kdx_splitpath_info* rec, const wchar16* location, int keep_version,
                          wchar16* out) {
    if (!out)
        return 0;
    out[0] = 0;
    if (!rec || !pfa_is_valid(rec->file_pfa))
        return 0;
    pfa* full = nullptr;
    if (pfa_alloc_kdx_file(&full) != 0)
        return 0;
    int status = 0;
    if (pfa_is_location_type(rec->file_pfa, PfaWorkspace) == 1) {
        status = pfa_copy(rec->file_pfa, full);
    } else if (location && location[0]) {
        pfa* dir = pfa_new_dir_from_wide_name(location);
        // A location that cannot be parsed is an error; the record's base is not tried in its
        // place.
        status = dir ? pfa_resolve_relative(dir, rec->file_pfa, full) : PFA_E_INVALID_NAME;
        if (dir)
            pfa_free_kdx_file(&dir);
    } else if (pfa_is_valid(rec->aux_pfa)) {
        status = pfa_resolve_relative(rec->aux_pfa, rec->file_pfa, full);
    } else {
        status = pfa_copy(rec->file_pfa, full);
    }
    if (status == 0) {
        if (!keep_version)
            pfa_put_version(full, 0);
        else if (pfa_get_version(full) == 0 && !pfa_is_dir(full)) {
            // A kept version of 0 is replaced by the latest one, but not for a folder. The number
            // written to newest is not used; the call is made for its effect on full.
            int newest = 0;
            pfa_put_latest_version(full, &newest);
        }
        status = pfa_get_full_wide_name(full, out);
    }
    pfa_free_kdx_file(&full);
    // The conversion may have failed partway, so out is emptied again.
    if (status != 0)
        out[0] = 0;
    return status == 0 ? 1 : 0;
}

// ===========================================================================
// 6. The record's folder and the target checks
// ===========================================================================

int splitpath_get_dir_w(const kdx_splitpath_info* rec, wchar16* out, int use_file_handle) {
    if (!out)
        return 0;
    out[0] = 0;
    if (!rec)
        return 0;
    // A shallow copy: it shares the base handle with rec, so nothing may be freed through it. Only
    // its file handle is exchanged, which leaves the caller's record alone.
    kdx_splitpath_info pair = *rec;
    pfa* stand_in = nullptr;
    if (!use_file_handle) {
        // An empty handle takes the file's place, so the folder comes from the record's base and
        // not from the file's own location.
        if (pfa_alloc_kdx_file(&stand_in) != 0)
            return 0;
        pair.file_pfa = stand_in;
    }
    wchar16 full[PFA_TEXT_CAP];
    const int named = splitpath_full_name_w(&pair, nullptr, 0, full);
    // Freed before the result is tested, so both exits below are covered.
    if (stand_in)
        pfa_free_kdx_file(&stand_in);
    if (!named || parse_filename_buffer(full, out, nullptr, nullptr, nullptr) != 0) {
        out[0] = 0;
        return 0;
    }
    return out[0] ? 1 : 0;
}

// Answers 0 for ".\x", "..\x" and "..", and 1 for other texts, null among them. Only a backslash
// counts as the delimiter here.
int wpath_not_dot_relative(const wchar16* text) {
    if (!text)
        return 1;
    if (text[0] == u'.' && text[1] == u'\\')
        return 0;
    if (text[0] == u'.' && text[1] == u'.' && (text[2] == u'\\' || text[2] == 0))
        return 0;
    return 1;
}

// Resolves name against dir and checks the place on disk. The record is working space as well: its
// base and file location are overwritten, and they stay so when the answer is 0.
int splitpath_target_exists(const wchar16* dir, const wchar16* name, kdx_splitpath_info* rec) {
    static const wchar16 kNothing[1] = {0};
    dir = dir ? dir : kNothing;
    name = name ? name : kNothing;
    if (!rec || (!dir[0] && !name[0]) || !wpath_not_dot_relative(dir) ||
        !wpath_not_dot_relative(name))
        return 0;
    // With 260 units the longest text taken is 258, which leaves one unit for the added delimiter
    // and one for the terminator.
    if (wcs_len(dir) >= KDX_SPLITPATH_PATH_UNITS - 1 ||
        wcs_len(name) >= KDX_SPLITPATH_PATH_UNITS - 1)
        return 0;
    wchar16 base_text[KDX_SPLITPATH_PATH_UNITS];
    wchar16 file_text[KDX_SPLITPATH_PATH_UNITS];
    wcs_cpy(base_text, dir);
    wcs_cpy(file_text, name);
    add_dir_delim_w(base_text, KDX_SPLITPATH_PATH_UNITS, u'\\', 0);
    add_dir_delim_w(file_text, KDX_SPLITPATH_PATH_UNITS, u'\\', 0);
    if (!rec->aux_pfa && pfa_recycle_kdx_file(&rec->aux_pfa) != 0)
        return 0;
    if (!rec->file_pfa && pfa_recycle_kdx_file(&rec->file_pfa) != 0)
        return 0;
    // An empty dir leaves the base the record already has, and the name is resolved against that.
    if (base_text[0] && splitpath_set_base_name(base_text, rec) != 0)
        return 0;
    if (pfa_put_wide_location_string(rec->file_pfa, file_text, -1) != 0)
        return 0;
    pfa* target = nullptr;
    if (pfa_alloc_kdx_file(&target) != 0)
        return 0;
    int exists = 0;
    if (pfa_resolve_relative(rec->aux_pfa, rec->file_pfa, target) == 0) {
        // A folder must exist itself. For a file it is enough that the folder containing it
        // exists, so the answer can be 1 for a file not yet written.
        if (pfa_is_dir(target)) {
            exists = pfa_access_quiet(target, 0) == 1 ? 1 : 0;
        } else {
            pfa* parent = pfa_new_containing_dir(target);
            exists = parent && pfa_access_quiet(parent, 0) == 1 ? 1 : 0;
            if (parent)
                pfa_free_kdx_file(&parent);
        }
    }
    pfa_free_kdx_file(&target);
    return exists;
}
