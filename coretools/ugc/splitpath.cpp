// Split-path records: the pre-read of a file handle's version, name and
// directory into the record's texts, the copy of its handles, the release of
// its texts, and the readers of its file handle.

#include "coretools/splitpath.h"

#include "coretools/pfa.h"
#include "coretools/text.h"

#include "btk/mem.h"

#include <cstring>

int dir_entry_get_wname(const kdx_splitpath_info* rec, wchar16* out) {
    if (!rec || !out || !rec->file_pfa)
        return PFA_E_NOT_VALID;
    return pfa_get_wide_location_string(rec->file_pfa, out, nullptr);
}

int dir_entry_get_version(const kdx_splitpath_info* rec) {
    if (!rec || !rec->file_pfa)
        return KDX_SPLITPATH_NO_FILE;
    const int version = pfa_get_version(rec->file_pfa);
    return version > 0 ? version : 0;
}

int dir_entry_get_property24(const kdx_splitpath_info* rec, wchar16* out) {
    if (!out)
        return 0;
    out[0] = 0;
    if (!rec || !rec->file_pfa)
        return 0;
    return pfa_get_wide_file_name(rec->file_pfa, PFA_PART_NAME | PFA_PART_EXT, out) == 0 ? 1 : 0;
}

int kdx_splitpath_preread(kdx_splitpath_info* rec) {
    if (!rec)
        return 0;
    rec->version = dir_entry_get_version(rec);
    if (!rec->name_text)
        rec->name_text = static_cast<wchar16*>(getmem(KDX_SPLITPATH_NAME_UNITS * sizeof(wchar16)));
    if (!rec->dir_text)
        rec->dir_text = static_cast<wchar16*>(getmem(KDX_SPLITPATH_DIR_UNITS * sizeof(wchar16)));
    if (!rec->name_text || !rec->dir_text)
        return PFA_E_OUT_OF_MEMORY;
    rec->name_text[0] = 0;
    rec->dir_text[0] = 0;
    if (!rec->file_pfa)
        return 1;
    wchar16 name[PFA_TEXT_CAP];
    if (dir_entry_get_property24(rec, name)) {
        // The name buffer holds 127 units: a longer name is cut there, never
        // between the two halves of a surrogate pair.
        int n = wcs_len(name);
        if (n >= KDX_SPLITPATH_NAME_UNITS) {
            n = KDX_SPLITPATH_NAME_UNITS - 1;
            if (name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF)
                --n;
        }
        std::memcpy(rec->name_text, name, n * sizeof(wchar16));
        rec->name_text[n] = 0;
    }
    return dir_entry_get_wname(rec, rec->dir_text);
}

int kdx_splitpath_copy_files(const kdx_splitpath_info* source, kdx_splitpath_info** target) {
    if (!source || !target)
        return 0;
    if (!*target) {
        *target = static_cast<kdx_splitpath_info*>(getmem(sizeof(kdx_splitpath_info)));
        if (!*target)
            return 0;
    }
    kdx_splitpath_info* dst = *target;
    if (source->aux_pfa && pfa_recycle_kdx_file(&dst->aux_pfa) == 0)
        pfa_copy(source->aux_pfa, dst->aux_pfa);
    if (source->file_pfa && pfa_recycle_kdx_file(&dst->file_pfa) == 0)
        pfa_copy(source->file_pfa, dst->file_pfa);
    return 1;
}

int free_name_pair(kdx_splitpath_info* rec) {
    if (!rec)
        return 0;
    if (rec->name_text)
        relmem(&rec->name_text);
    if (rec->dir_text)
        relmem(&rec->dir_text);
    return 0;
}
