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
