// File-name grammar used by the runtime services before the name module is
// built.

#include "coretools/names.h"

#include <cstring>

// Edits paths in place: one function drops a single trailing delimiter, the other unifies
// delimiters. With keep_root, "/" and "C:\" stay whole, since cutting them would change their
// meaning.
int remove_dir_delim(char* str, int keep_root) {
    if (!str || !*str)
        return 0;
    const size_t length = std::strlen(str);
    const char last = str[length - 1];
    if (last != '\\' && last != '/')
        return 0;
    if (keep_root) {
        if (length == 1)
            return 0;
        const char before = str[length - 2];
        if (before == '\\' || before == '/' || before == ':')
            return 0;
    }
    str[length - 1] = '\0';
    return 1;
}

// Style 3 writes slashes, style 4 backslashes; '|' counts as a delimiter in both.
void convert_path_delims(char* path, int style) {
    if (!path || (style != 3 && style != 4))
        return;
    const char to = style == 3 ? '/' : '\\';
    const char other = style == 3 ? '\\' : '/';
    for (char* p = path; *p; ++p)
        if (*p == other || *p == '|')
            *p = to;
}
