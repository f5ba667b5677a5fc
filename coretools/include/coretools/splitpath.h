#pragma once
// Area ugc: split-path records: one file carried through an edit of its name
// and directory in the directory browser: its version, its name with
// extension and its directory taken out of its file handle as texts before
// the edit (kdx_splitpath_preread), the handle rebuilt from them after it;
// the copy of a record's handles and the release of its texts; the three
// readers of a record's file handle the browser shares.
//
// The browser's other accessors know the fields by other names: version,
// name, dir, base and file (name_text, dir_text, aux_pfa and file_pfa here).
// Records are not locked: they belong to the browser's thread.

#include "coretools/cttypes.h"

#include <cstdint>

struct pfa;

constexpr int KDX_SPLITPATH_NAME_UNITS = 128;  // name_text's buffer
constexpr int KDX_SPLITPATH_DIR_UNITS = 260;   // dir_text's buffer
constexpr int KDX_SPLITPATH_NO_FILE = -2;      // version of a record without a file handle

struct kdx_splitpath_info {
    int32_t version;     // the file's version; -2 without a file handle ("version")
    wchar16* name_text;  // name and extension, 128 units, owned while filled ("name")
    wchar16* dir_text;   // the file's directory, 260 units, owned while filled ("dir")
    pfa* aux_pfa;        // auxiliary handle of the browser ("base")
    pfa* file_pfa;       // the file being edited ("file")
};

// Fills version and both texts from file_pfa: 0 for a null record, 1
// without a file handle (texts allocated and empty), else the directory
// read's status (0, or the file layer's error). A name longer than 127 units
// is cut to its buffer.
int kdx_splitpath_preread(kdx_splitpath_info* rec);
// Copies the source's handles that are set into *target (allocated with
// both handles empty when null); version and texts are not copied. 1, or 0
// for a null argument.
int kdx_splitpath_copy_files(const kdx_splitpath_info* source, kdx_splitpath_info** target);
// Releases name_text and dir_text (both null afterwards); 0, also for null.
int free_name_pair(kdx_splitpath_info* rec);

// The directory (location) of the record's file handle into out (260
// units): 0, 11 for null arguments or no handle, else the file layer's error.
int dir_entry_get_wname(const kdx_splitpath_info* rec, wchar16* out);
// The file handle's version (0 when it has none); -2 without record or handle.
int dir_entry_get_version(const kdx_splitpath_info* rec);
// Name and extension of the file handle into out (260 units, emptied
// first): 1 when read, 0 without record, handle or out.
int dir_entry_get_property24(const kdx_splitpath_info* rec, wchar16* out);

// ===========================================================================
// The browser's accessors (records are kdx_splitpath_info; lists are
// expandable arrays of record pointers)
// ===========================================================================

constexpr int KDX_SPLITPATH_PATH_UNITS = 260;  // a joined dir and name

// Texts released (or a zeroed record allocated into a null *rec), both
// handles back to the initial state; 1, or 0 for a null rec.
int splitpath_recycle(kdx_splitpath_info** rec);
kdx_splitpath_info* splitpath_alloc();  // a recycled record, or null
// Texts, handles and record released, *rec null; 0 for a null rec, else 1.
int splitpath_free(kdx_splitpath_info** rec);
// Frees the records in order (stopping at the first failure), then the
// array; 1 when all were freed, 0 for a null list.
int splitpath_free_list(kdx_splitpath_info** list);
// reuse (or a new record) recycled; base copied when given; the file handle
// parsed from name when it is not empty.
kdx_splitpath_info* splitpath_from_pfa(const pfa* base, const wchar16* name,
                                       kdx_splitpath_info* reuse);
// A new record: base parsed from base_name, file from dir + '\' + name +
// "." + ext. Null when the joined path would reach 260 units.
kdx_splitpath_info* splitpath_new(const wchar16* base_name, const wchar16* dir, const wchar16* name,
                                  const wchar16* ext);

// After the texts were read back: both handles recycled, the file handle
// parsed from dir + '\' + name (the name alone, reported, when the two reach
// 260 units; the name alone again when the whole path does not parse), its
// version the stored one, the texts released. 1 when the first parse
// succeeded, else 0 (0 also for a null record).
int kdx_splitpath_postread(kdx_splitpath_info* rec);

// Readers. The dir text, version and name text are the three readers above.
inline int splitpath_get_dir_text_w(const kdx_splitpath_info* rec, wchar16* out) {
    return dir_entry_get_wname(rec, out);
}
inline int splitpath_get_version(const kdx_splitpath_info* rec) {
    return dir_entry_get_version(rec);
}
inline int splitpath_get_name_text_w(const kdx_splitpath_info* rec, wchar16* out) {
    return dir_entry_get_property24(rec, out);
}
// The base handle's location text (260 units): 11 for a null record, out or
// base, else the file layer's answer.
int splitpath_get_base_location_w(const kdx_splitpath_info* rec, wchar16* out);
int splitpath_has_base_location(const kdx_splitpath_info* rec);  // 1 readable and non-empty
int splitpath_has_dir_text(const kdx_splitpath_info* rec);
// Host, device, path and name of the file handle: 1, or 0 (out emptied).
int splitpath_get_full_name_w(const kdx_splitpath_info* rec, wchar16* out);
int splitpath_get_bare_name_w(const kdx_splitpath_info* rec, wchar16* out);  // 1 read
int splitpath_get_ext_w(const kdx_splitpath_info* rec, wchar16* out);        // 1 read
// Byte comparison of the file handle's bare name ("" when unreadable) with
// name (null reads as "").
int splitpath_compare_name(const kdx_splitpath_info* rec, const char* name);
// 1 for the same record or equal full names; 0 when either is null.
int splitpath_same_full_name(const kdx_splitpath_info* a, const kdx_splitpath_info* b);

// Setters: 1 on success, else 0.
int splitpath_set_name(kdx_splitpath_info** rec, const wchar16* name);
int splitpath_set_name_lower(kdx_splitpath_info** rec, const wchar16* name);  // version -1
int splitpath_set_version(kdx_splitpath_info* rec, int version);
int splitpath_set_name_ext_w(kdx_splitpath_info* rec, const wchar16* name, const wchar16* ext);
int splitpath_set_from_file_name_w(kdx_splitpath_info* rec, const wchar16* file);
// Parses name into the base handle: the file layer's status, 11 for nulls.
int splitpath_set_base_name(const wchar16* name, kdx_splitpath_info* rec);
// Re-roots the first count records under folder: a record whose file lies
// in the folder gets the folder as its base and the rest of its location as
// its relative location; the others only lose their base. 1 done (at once
// for count 0), 0 for a null list, a negative count or a failing step.
int splitpath_rebase(kdx_splitpath_info** list, const wchar16* folder, int count);

// The directory of the record's full name (out: 261 units); with
// use_file_handle 0 an empty handle stands for the file, giving the base's
// folder. 1 when a non-empty directory was found.
int splitpath_get_dir_w(const kdx_splitpath_info* rec, wchar16* out, int use_file_handle);
// The file's full name into out (260 units): a workspace file as it is,
// another resolved against location (when given) or the base. keep_version:
// an unversioned result names the newest existing version (it stays
// unversioned when none exists); else the version is cleared. 1, or 0.
int splitpath_full_name_w(const kdx_splitpath_info* rec, const wchar16* location, int keep_version,
                          wchar16* out);
// 0 for ".\x", "..\x" and ".."; else 1 (also for null).
int wpath_not_dot_relative(const wchar16* text);
// The record's base parsed from dir and its file's location set from name
// (each a folder); 1 when the folder they name together exists. 0 when both
// are empty, either is dot-relative or too long, or the name is not formed.
int splitpath_target_exists(const wchar16* dir, const wchar16* name, kdx_splitpath_info* rec);
