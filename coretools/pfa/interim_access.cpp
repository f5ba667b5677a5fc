// The access test before the attribute module is built: the standard file
// system answers from the file's attributes, other locations through their
// own access method.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

int pfa_access(const pfa* handle, int mode) {
    if (!pfa_is_valid(handle))
        return 0;
    if (handle->loc_type != 0 && handle->loc_type != PfaStdFilesystem)
        return pfaloc_call_FII(const_cast<pfa*>(handle), PfaAccess, mode,
                               pfa_names_in_lower_case(handle));
    char name[PFA_TEXT_CAP];
    if (pfa_get_file_name(handle, 62, name) != 0)
        return 0;
    const int attributes = Win32_get_file_attributes(name);
    if (attributes == -1)
        return 0;
    return (mode & 2) && (attributes & 1) ? 0 : 1;  // read-only refuses writing
}
