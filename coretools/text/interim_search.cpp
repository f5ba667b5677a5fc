// File search before the walk over the directory-variable table is built: a
// variable of a search list names the folder of the table's variable, else of
// the environment variable of the same name ("CURRENT_DIR" is the working
// folder); each folder is tried once.

#include "coretools/dirsearch.h"

#include "coretools/casemap.h"
#include "coretools/dirvars.h"
#include "coretools/pfa.h"
#include "coretools/text.h"

#include <unistd.h>
#include <winshim/path.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8Of(const wchar16* s) {
    std::vector<char> out(4 * wcs_len(s) + 1);
    wcs_to_utf8(out.data(), s);
    return out.data();
}

// Each byte becomes one UTF-16 unit without decoding, which is right for ASCII variable names.
std::u16string wideName(const std::string& name) {
    return std::u16string(name.begin(), name.end());
}

// The folders come back in list order, which sets the search priority. Names are split at commas
// and not trimmed, so "A, B" looks up "A" and " B".
std::vector<std::string> folders(const std::string& list) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::stringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        std::string dir;
        if (name == "CURRENT_DIR") {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd))
                dir = cwd;
        } else if (const wchar16* value = kdx_dirvar_get(wideName(name).c_str())) {
            dir = winshim::toLinuxPath(utf8Of(value));
        } else if (const char* v = std::getenv(name.c_str())) {
            dir = v;
        }
        // Variables that gave no folder drop out here. Duplicates are found by exact spelling, so
        // "/a" and "/a/" count as two folders.
        if (!dir.empty() && seen.insert(dir).second)
            out.push_back(dir);
    }
    return out;
}

std::string utf8(const wchar16* s) {
    std::vector<char> out(4 * wcs_len(s) + 1);
    wcs_to_utf8(out.data(), s);
    return out.data();
}

}  // namespace

// Returns 1 with the path in out, or 0 when an argument is unusable or no folder has the file. A
// name starting with a slash skips the folder list and is returned without a look at the disk.
int kdx_perform_search_no_ver(const wchar16* name, const wchar16* ext, const char* list, int lower,
                              wchar16* out) {
    if (!name || !*name || !ext || ext[0] != u'.' || !list || !*list || !out)
        return 0;
    std::string file = utf8(name);
    const std::string extension = utf8(ext);
    if (file[0] == '/') {
        // The search for a dot starts at the last slash, so a dot in a folder name does not count:
        // "/a.b/run" with ".sql" becomes "/a.b/run.sql".
        if (file.find('.', file.rfind('/')) == std::string::npos)
            file += extension;
        wcs_from_utf8(out, file.c_str());
        return 1;
    }
    if (file.find('.') == std::string::npos)
        file += extension;
    // This lowers the name and its extension together, before the folders are joined on, so folder
    // names keep their case.
    if (lower)
        for (char& c : file)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& dir : folders(list)) {
        const std::string path = dir + "/" + file;
        // At most 259 bytes pass, so out needs room for 260 units with the terminator. A longer
        // path is passed over and the next folder is tried.
        if (access(path.c_str(), F_OK) == 0 && path.size() < 260) {
            wcs_from_utf8(out, path.c_str());
            return 1;
        }
    }
    return 0;
}

// Returns 0 once a file is open and 1 otherwise. The folder part of the file's present name is
// dropped, and each try stores a new full name in the same pfa, so after a failure it may no
// longer hold the caller's name.
int pfa_search_fopen(pfa* file, const wchar16* list, const char* mode, int version) {
    char full[1100] = {};
    if (!file || !list || pfa_get_full_name(file, full) != 0)
        return 1;
    std::string name = full;
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    for (const auto& dir : folders(utf8(list))) {
        if (pfa_put_full_name(file, (dir + "/" + name).c_str()) != 0)
            continue;
        const int selector = mode[0] == 'w' || version == 0 ? 1 : 0;
        if (pfa_fopen(file, selector, mode) == 0)
            return 0;
    }
    return 1;
}
