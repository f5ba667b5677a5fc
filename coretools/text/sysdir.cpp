// The program name and the directories every run knows: the system
// directory, the start-up directory, the user's home and the current one.
//
// No system directory is a problem of the installation, not a reason to end
// the host: get_system_directory reports it and answers null, and callers go
// on without what needs it.

#include "coretools/dirvars.h"

#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/format.h"

#include "textinternal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Empty means not set yet; get_program_name then fills in the default.
char gProgramName[264] = "";
wchar16 gHome[PFA_TEXT_CAP] = {};
bool gHomeRead = false;
bool gStandardDirsSet = false;

}  // namespace

// A null or overlong name leaves the current one in place, but the directory lookup still runs.
// The name has to be stored first because the environment variable's name is built from it.
int set_program_name(const char* name) {
    if (name && std::strlen(name) < sizeof gProgramName)
        std::strcpy(gProgramName, name);
    if (const char* dir = btk_getenv(program_directory_variable()))
        set_system_directory(dir);
    return 1;
}

const char* get_program_name() {
    if (!gProgramName[0])
        std::strcpy(gProgramName, "KDX");
    return gProgramName;
}

int program_is_default() { return std::strcmp(get_program_name(), "KDX") == 0 ? 1 : 0; }

// For the default name this gives "KDX_DIRECTORY". The text is static and is rebuilt by each call.
const char* program_directory_variable() {
    static char text[sizeof gProgramName + 16];
    char upper[sizeof gProgramName];
    string_to_upper(get_program_name(), upper);
    std::snprintf(text, sizeof text, "%s_DIRECTORY", upper);
    return text;
}

void set_system_directory(const char* dir) {
    if (!dir)
        return;
    // A UTF-8 byte gives at most one wide unit, so the byte length plus a terminator is enough. If
    // conversion fails, the directory set earlier stays.
    std::vector<wchar16> wide(std::strlen(dir) + 1);
    if (wcs_from_utf8(wide.data(), dir))
        kdx_dirvar_set(u"SYSTEM_DIRECTORY", wide.data());
}

const wchar16* get_system_directory() {
    const wchar16* dir = kdx_dirvar_get(u"SYSTEM_DIRECTORY");
    if (!dir) {
        // Falls back to the default program name, whose environment variable may supply the
        // directory. This replaces the program name for later callers too.
        set_program_name("KDX");
        dir = kdx_dirvar_get(u"SYSTEM_DIRECTORY");
    }
    if (!dir) {
        static const char kMessage[] = "system directory not found, (check configuration)\n";
        spg_fprintf(btk_get_stderr(), "%s", kMessage);
        log_level_error("get_system_directory", 'E', "%s", kMessage);
    }
    return dir;
}

// Joins sub to the system directory and makes the name absolute. out is emptied first, so it reads
// as empty when no directory is known or the name does not fit.
int system_subdir_w(const char* sub, wchar16* out) {
    if (!out)
        return CT_E_NULL_ARG;
    out[0] = 0;
    const wchar16* dir = get_system_directory();
    if (!dir)
        return CT_E_FAILED;
    std::u16string text = dir;
    if (sub && *sub) {
        std::vector<wchar16> wide(std::strlen(sub) + 1);
        if (!wcs_from_utf8(wide.data(), sub))
            return CT_E_NAME_UNFIT;
        const wchar16* rest = wide.data();
        // Folder names made whole end with a separator already.
        if (!text.empty() && (text.back() == u'\\' || text.back() == u'/') &&
            (*rest == u'\\' || *rest == u'/'))
            ++rest;
        text += rest;
    }
    // The name always ends in a separator before it is made absolute, even when sub is empty.
    if (text.empty() || (text.back() != u'\\' && text.back() != u'/'))
        text += u'\\';
    if (text.size() >= size_t(PFA_TEXT_CAP))
        return CT_E_NAME_UNFIT;  // no name of the layer can hold it
    return pfa_wide_absolute_name(text.c_str(), out) == 0 && out[0] ? 0 : CT_E_NAME_UNFIT;
}

const wchar16* get_home_directory_w() {
    if (!gHomeRead) {
        // Set before the attempt, so a failure is remembered as an empty name and not tried again
        // until text_reset_standard_dirs.
        gHomeRead = true;
        pfa* home = nullptr;
        // Stops at the first step that fails; the file object is handed back below in either case.
        if (pfa_alloc_kdx_file(&home) != 0 || pfa_get_home_dir(home) != 0 ||
            pfa_make_absolute(home) != 0 || pfa_get_full_wide_name(home, gHome) != 0)
            gHome[0] = 0;
        pfa_free_kdx_file(&home);
    }
    return gHome;
}

// Does its work once: later calls return 0 and ignore system_dir. The table must be initialized
// before the first variable is set.
int init_standard_directories(const char* system_dir) {
    if (gStandardDirsSet)
        return 0;
    gStandardDirsSet = true;
    kdx_dirvar_table_init();
    if (system_dir)
        set_system_directory(system_dir);
    // Stays empty if the current directory cannot be read. The start-up variable is then not set,
    // while CURRENT_DIR is registered all the same.
    wchar16 cur[PFA_TEXT_CAP] = {};
    if (get_current_directory_w(cur, 0))
        kdx_dirvar_set(u"KDX_STARTUP_DIR", cur);
    kdx_dirvar_set(u"USR_HOME_DIR", get_home_directory_w());
    kdx_search_component_set(u"CURRENT_DIR", cur, DIRVAR_CURRENT, nullptr);
    return 1;
}

// Forgets this layer's cached state so that init_standard_directories runs again. Variables
// already in the directory table are not removed here.
void text_reset_standard_dirs() {
    gProgramName[0] = '\0';
    gHome[0] = 0;
    gHomeRead = false;
    gStandardDirsSet = false;
}
