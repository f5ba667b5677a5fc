// The entries a version scan reads, before directory listings are built: the
// names in the folder that begin with the name (either case), read straight
// from the file system for the standard and network-path locations.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "pfainternal.h"

#include "winshim/codepage.h"
#include "winshim/fileapi.h"

int pfa_version_listing(pfa* dir, const char* name_ext, std::vector<std::string>& names) {
    if (!pfa_is_valid(dir) || !name_ext)
        return PFA_E_NO_ACCESS;
    if (dir->loc_type != 0 && dir->loc_type != PfaStdFilesystem && dir->loc_type != PfaUNC)
        return PFA_E_NO_ACCESS;
    char text[PFA_TEXT_CAP] = "";
    int type = 0;
    if (pfa_get_location_string(dir, text, &type) != 0)
        return PFA_E_NO_ACCESS;
    std::string pattern = text;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/')
        pattern += '\\';
    pattern += name_ext;
    pattern += '*';
    bool ok = false;
    const std::u16string wide = winshim::toUtf16(pattern, &ok);
    if (!ok)
        return PFA_E_NO_ACCESS;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : PFA_E_NO_ACCESS;
    do {
        names.push_back(winshim::toUtf8(found.cFileName));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return 0;
}
