// The unversioned name of a path before the string helpers are built: the
// text up to the second '.' of its last component (the first when the
// component starts with '.' does not count).

#include "coretools/fileversions.h"

#include <cstring>

int strip_path_version(const char* path, char* out) {
    if (!path || !out)
        return 1;
    if (out != path)
        std::memmove(out, path, std::strlen(path) + 1);
    char* last = std::strrchr(out, '\\');
    char* component = last ? last + 1 : out;
    char* dot = std::strchr(component[0] == '.' ? component + 1 : component, '.');
    if (dot) {
        char* version = std::strchr(dot + 1, '.');
        if (version)
            *version = '\0';
    }
    return 1;
}
