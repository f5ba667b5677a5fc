// Opening a stream before the file access layer and its directory cache are
// built: there is no cached listing to invalidate yet.

#include "coretools/pfa.h"

#include "btk/crt.h"

FILE* pfa_dircache_fopen(const char* path, const char* mode) {
    if (!path || !mode)
        return nullptr;
    return btk_fopen(path, mode);
}
