// The current, start and home directories and the PDM location tests before
// the directory module is built: no current-directory handle exists yet, the
// home directory is read from the environment on each call, a host is local
// when it is empty, one character long or this computer's name, and the PDM
// location type (2) is never registered.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "btk/crt.h"
#include "btk/env.h"

#include <unistd.h>

#include <cstring>
#include <string>

pfa* pfa_cur_dir_record() { return nullptr; }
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
    char self[64] = "";
    if (gethostname(self, sizeof self - 1) != 0)
        return 0;
    return btk_strcasecmp(host, self) == 0 ? 1 : 0;
}
