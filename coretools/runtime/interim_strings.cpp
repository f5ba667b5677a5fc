// The unversioned name of a path before the string helpers are built: the
// text up to the second '.' of its last component (after the last '\').

#include "coretools/fileversions.h"

#include <cstring>

int strip_path_version(const char* path, char* out) {
    if (!path || !out)
        return 1;
    if (out != path)
        std::memmove(out, path, std::strlen(path) + 1);
    char* last = std::strrchr(out, '\\');
    char* component = last ? last + 1 : out;
    // The first '.' opens the type (or, leading, belongs to the name); the
    // second opens the version.
    char* cut = nullptr;
    if (component[0] == '.') {
        cut = std::strchr(component + 1, '.');
    } else if (char* dot = std::strchr(component, '.')) {
        cut = std::strchr(dot + 1, '.');
    }
    if (cut)
        *cut = '\0';
    return 1;
}
