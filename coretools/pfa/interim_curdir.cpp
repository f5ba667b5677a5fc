// The current, start and home directories and the PDM location tests before
// the directory module is built: the current directory is read from the
// system once (no events), names are made absolute against it, the home
// directory is read from the environment on each call, a host is local when
// it is empty, one character long or this computer's name, and the PDM
// location type (2) is never registered.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/env.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

pfa* gCurDir = nullptr;
pfa* gStartDir = nullptr;
std::mutex gSetUp;

// A directory handle for a Windows folder text.
void putFolder(pfa* dir, std::string text) {
    if (!text.empty() && text.back() != '\\' && text.back() != '/')
        text += '\\';
    pfa_parse_name_low(dir, -1, text.c_str(), 1, 0);
    pfa_put_obj_type(dir, PFA_TYPE_DIR);
}

}  // namespace

pfa* pfa_cur_dir_record() { return gCurDir; }

pfa* pfa_get_cur_dir() {
    std::lock_guard<std::mutex> lock(gSetUp);
    if (!gCurDir) {
        pfa* dir = nullptr;
        if (pfa_alloc_kdx_file(&dir) != 0)
            return nullptr;
        char text[PFA_TEXT_CAP] = "";
        if (!btk_getcwd(text, PFA_TEXT_CAP))
            text[0] = '\0';
        putFolder(dir, text);
        gStartDir = pfa_dup(dir);
        gCurDir = dir;
    }
    return gCurDir;
}

pfa* pfa_get_start_dir() {
    std::lock_guard<std::mutex> lock(gSetUp);
    return gStartDir;
}

int pfa_make_absolute(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (pfafs_is_drive_relative(handle)) {
        char device[32] = "", path[PFA_TEXT_CAP] = "", cwd[PFA_TEXT_CAP] = "";
        pfa_get_device(handle, device);
        pfa_get_path(handle, path);
        const int drive = pfafs_drive_number(device[0]);
        if (drive < 0 || device[1] || !btk_getdcwd(drive, cwd, PFA_TEXT_CAP))
            return 1;
        std::string text = cwd;
        if (text.empty() || text.back() != '\\')
            text += '\\';
        text += path;
        if (text.size() >= size_t(PFA_TEXT_CAP))
            return PFA_E_INVALID_NAME;
        return pfa_put_location_string(handle, text.c_str(), PfaStdFilesystem);
    }
    if (pfa_is_absolute(handle))
        return 0;
    pfa* cur = pfa_get_cur_dir();
    if (!cur)
        return 1;
    return pfa_rebase_location(cur, handle);
}

int pfa_wide_absolute_name(const wchar16* name, wchar16* out) {
    if (!out)
        return PFA_E_INVALID_INPUT;
    if (!name || !*name) {
        char cwd[PFA_TEXT_CAP] = "";
        if (!btk_getcwd(cwd, PFA_TEXT_CAP) || !wcs_from_utf8(out, cwd))
            out[0] = 0;
        return 0;
    }
    char narrow[PFA_TEXT_CAP];
    pfa* h = nullptr;
    if (!pfa_narrow_name(name, narrow) || pfa_alloc_kdx_file(&h) != 0 ||
        pfa_put_full_name(h, narrow) != 0) {
        pfa_free_kdx_file(&h);
        if (out != name)
            out[0] = 0;
        return PFA_E_INVALID_INPUT;
    }
    pfa_make_absolute(h);
    const int status = pfa_get_full_wide_name(h, out);
    pfa_free_kdx_file(&h);
    return status;
}

const char* pfa_this_computer_name() {
    static const std::string name = [] {
        char text[64] = "";
        if (gethostname(text, sizeof text - 1) != 0)
            text[0] = '\0';
        return std::string(text);
    }();
    return name.c_str();
}
int pfa_is_pdm_location(const pfa*) { return 0; }
int pfa_is_pdm_workspace_location(const pfa*) { return 0; }
int pfa_is_sv_location(const pfa*) { return 0; }

int pfa_get_home_dir(pfa* out) {
    if (!pfa_is_valid(out))
        return 1;
    std::string home;
    if (const char* value = btk_getenv("HOME")) {
        home = value;
    } else {
        const char* share = btk_getenv("HOMESHARE");
        if (!share)
            share = btk_getenv("HOMEDRIVE");
        const char* path = btk_getenv("HOMEPATH");
        if (!share || !path || std::strlen(share) > 259)
            return 1;
        home = std::string(share) + path;
    }
    if (home.empty() || home.size() > 259)
        return 1;
    if (home.back() != '/' && home.back() != '\\')
        home += '/';
    pfa_parse_name_low(out, -1, home.c_str(), 1, 0);  // no expansion: HOME is taken as it is
    pfa_put_obj_type(out, PFA_TYPE_DIR);
    return 0;
}

int pfa_host_is_local(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return -1;
    if (handle->loc_type != 0 && handle->loc_type != PfaStdFilesystem)
        return 1;
    char host[32];
    if (pfa_get_host(handle, host) != 0 || host[0] == '\0' || host[1] == '\0')
        return 1;
    return btk_strcasecmp(host, pfa_this_computer_name()) == 0 ? 1 : 0;
}
