// Deleting a file by its wide name before the file access layer is built: the
// name is deleted as given.

#include "coretools/pfa.h"

#include "btk/uwin.h"

int pfa_delete_by_wname(const wchar16* name) {
    if (name && *name)
        DeleteFileW(name);
    return 0;
}
