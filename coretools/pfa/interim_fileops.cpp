// File operations before the file-operations module is built: temporary
// names in the handle's folder or the temporary folder, moves by rename
// within the standard file system (else copy and delete), and the case
// variant search that takes the name as given.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "btk/crt.h"

#include <cstdlib>
#include <string>

int pfa_make_temp_name(pfa* handle, int obj_type) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    std::string folder;
    if (handle->obj_type != PFA_TYPE_UNSET && pfa_host_is_local(handle) == 1) {
        pfa* dir = pfa_new_dir_of(handle);
        char text[PFA_TEXT_CAP] = "";
        if (dir && pfa_get_file_name(dir, 6, text) == 0 && text[0] && pfa_access(dir, 2))
            folder = text;
        pfa_free_kdx_file(&dir);
    }
    char* name = btk_tempnam(folder.empty() ? nullptr : folder.c_str(), "pfa");
    if (!name)
        return PFA_E_ERROR;
    std::string text = name;
    std::free(name);
    if (obj_type == PFA_TYPE_DIR)
        text += '/';
    if (pfa_put_full_name(handle, text.c_str()) != 0)
        return PFA_E_ERROR;
    return pfa_put_obj_type_low(handle, obj_type, 1);  // the type's extension, lower-cased
}

int pfa_move_file(pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    char from[PFA_TEXT_CAP], to[PFA_TEXT_CAP];
    if (pfa_get_file_name(src, 62, from) != 0 || pfa_get_file_name(dst, 62, to) != 0)
        return PFA_E_INVALID_NAME;
    const bool plain = (src->loc_type == 0 || src->loc_type == PfaStdFilesystem) &&
                       (dst->loc_type == 0 || dst->loc_type == PfaStdFilesystem);
    if (plain && Win32_move_file(from, to, 1) == 0)
        return 0;
    if (Win32_copy_file(from, to, 0) != 0)
        return PFA_E_ERROR;
    return Win32_delete_file(from) == 0 ? 0 : PFA_E_ERROR;
}

int pfa_find_case_variant(pfa* file) { return pfa_access(file, 0) ? 1 : 0; }
