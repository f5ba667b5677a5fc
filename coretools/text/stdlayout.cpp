// The standard layout below the system directory: text, menu, help, object
// and machine folders per language, project and platform, set as directory
// variables.
//
// Every value below the system directory is built by system_subdir_w. Without
// a system directory nothing is set and the setters answer 100; a value that
// does not fit a variable is left unset.

#include "coretools/dirvars.h"

#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/textutil.h"

#include "btk/crt.h"
#include "winshim/path.h"

#include "textinternal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sets the directory variables for text, menus, help, objects and symbols, and finds programs
// through PATH. The setters take a folder suffix made from language and machine names and pass it
// to setBelowSystem, while project and application folders go through setText. Only
// kdx_set_system_dirs initialises the standard directories; the other setters just test for a
// system directory. A setter answers 0 once it has run, even if single values could not be set.
struct MachineType {
    int id;
    const char* name;
};

// Searched from the top for the first match, so the order of the ids does not matter. Ids not
// listed, such as 6 or 20, give the same empty name as the rows with "".
constexpr MachineType kMachineTypes[] = {
    {1, "vax"},         {2, ""},
    {3, "sun386"},      {4, "nec"},
    {21, "nec_risc"},   {5, "apollo"},
    {7, "decstation"},  {8, "hp300"},
    {9, "ibm_ps2"},     {10, "ibm_rt"},
    {11, "tek"},        {12, "hp800"},
    {13, "mitsubishi"}, {14, "ibm_rs6000"},
    {15, ""},           {16, "dg"},
    {17, "i486"},       {18, "sun3"},
    {19, "sun4"},       {22, "mips_risc"},
    {25, "m88k"},       {26, "alpha_vms"},
    {24, "alpha_unix"}, {27, "alpha_nt"},
    {29, "i486_nt"},    {28, "r4000_nt"},
    {30, "hitachi"},    {32, "power_nt"},
    {33, "nec_mips"},   {34, "i486_linux"},
    {35, "ia64_nt"},    {36, "x86e_win64"},
};

std::u16string wideOfUtf8(const std::string& s) {
    // One unit per byte and one for the terminator is enough, because UTF-8 text never has more
    // UTF-16 units than bytes.
    std::vector<wchar16> w(s.size() + 1);
    return wcs_from_utf8(w.data(), s.c_str()) ? std::u16string(w.data()) : std::u16string();
}

// Gives the machine name as used in folder names. It may be empty, and callers then leave the
// machine folder unset.
std::string lowerMachineName() {
    std::string name = kdx_machine_type_name(kdx_machine_type());
    for (char& c : name)
        c = static_cast<char>(char_to_lower(static_cast<unsigned char>(c)));
    return name;
}

// The variable := system directory + suffix; with `allow`, the folder is also
// registered with the directory cache.
void setBelowSystem(const char16_t* name, const std::string& suffix, bool allow = false) {
    wchar16 value[PFA_TEXT_CAP];
    // A nonzero status leaves the variable with whatever value it had before.
    if (system_subdir_w(suffix.c_str(), value) != 0)
        return;
    kdx_dirvar_set(name, value);
    if (allow) {
        char narrow[PFA_TEXT_CAP];
        // A value that cannot be narrowed is only missing from the cache; the variable is already
        // set.
        if (pfa_narrow_name(value, narrow))
            pfa_dir_cache_allow(narrow);
    }
}

void setText(const char16_t* name, const std::string& value) {
    const std::u16string wide = wideOfUtf8(value);
    // An empty text also means a failed conversion, and in both cases the variable is not touched.
    if (!wide.empty())
        kdx_dirvar_set(name, wide.c_str());
}

bool haveSystemDirectory() { return get_system_directory() != nullptr; }

const char* languageName() {
    const lang_locale_entry* entry = lang_find_entry(lang_get_current());
    return entry ? entry->name : "";
}

}  // namespace

// Fixed at 29, which the table names "i486_nt".
int kdx_machine_type() { return 29; }

const char* kdx_machine_type_name(int id) {
    // The environment variable replaces the name for every id, including ids the table does not
    // have.
    if (const char* alt = btk_getenv("ALT_PMT"))
        return alt;
    for (const MachineType& m : kMachineTypes)
        if (m.id == id)
            return m.name;
    return "";
}

// Sets the usascii folders in every case and the language folders only when lang is given and
// with_lang is set. Language variables that are skipped keep their earlier values. The first
// argument is not used.
int kdx_set_text_dirs(int, const char* lang, int with_lang) {
    if (!haveSystemDirectory())
        return CT_E_FAILED;
    const std::string machine = lowerMachineName();
    const char* projectPath = btk_getenv("P_PROJECT_PATH");
    const char* project = btk_getenv("P_CURR_PROJ");
    const bool haveProject = projectPath && project;
    // With P_PROJECT_PATH "/proj" and P_CURR_PROJ "a1" this is "/proj/a1/text". If either is
    // missing, no project variable is set.
    const std::string base = haveProject ? std::string(projectPath) + "/" + project + "/text" : "";
    if (lang && *lang && with_lang) {
        // For machine "i486_nt" and language "german" the suffix is "/i486_nt/text/german". This
        // one does not depend on lang_get_lang_text_dirs, unlike the two below.
        if (!machine.empty())
            setBelowSystem(u"MACHINE_LANG_TEXT_DIR", "/" + machine + "/text/" + lang);
        if (lang_get_lang_text_dirs()) {
            setBelowSystem(u"KDX_LANG_TEXT_DIR", std::string("/text/") + lang, true);
            if (haveProject)
                setText(u"PROJ_LANG_TEXT_DIR", base + "/" + lang);
        }
    }
    setBelowSystem(u"KDX_TEXT_DIR", "/text/usascii", true);
    if (haveProject)
        setText(u"PROJ_TEXT_DIR", base + "/usascii");
    if (!machine.empty())
        setBelowSystem(u"MACHINE_TEXT_DIR", "/" + machine + "/text/usascii");
    return 0;
}

int kdx_set_menu_dirs(const char* app_dir, const char* lang, int with_lang) {
    // Needed even for the application's folders, which do not lie below the system directory:
    // without one they are not set either.
    if (!haveSystemDirectory())
        return CT_E_FAILED;
    if (lang && *lang && lang_get_menu_language() && with_lang) {
        if (app_dir)
            setText(u"APP_LANG_MENU_DIR", std::string(app_dir) + "/text/" + lang + "/menus");
        setBelowSystem(u"KDX_LANG_MENU_DIR", std::string("/text/") + lang + "/menus", true);
    }
    if (app_dir)
        setText(u"APP_MENU_DIR", std::string(app_dir) + "/text/usascii/menus");
    setBelowSystem(u"KDX_MENU_DIR", "/text/usascii/menus", true);
    return 0;
}

int kdx_set_help_dirs(int, const char* lang, int with_lang) {
    if (!haveSystemDirectory())
        return CT_E_FAILED;
    // Help folders are set without registering them in the directory cache, unlike the system's
    // text and menu folders.
    if (lang_get_help_language() && lang && *lang && with_lang)
        setBelowSystem(u"KDX_LANG_HELP_DIR", std::string("/fullhelp/") + lang);
    setBelowSystem(u"KDX_HELP_DIR", "/fullhelp/usascii");
    return 0;
}

int kdx_set_obj_dir() {
    if (!haveSystemDirectory())
        return CT_E_FAILED;
    const std::string machine = lowerMachineName();
    if (!machine.empty())
        setBelowSystem(u"KDX_OBJ_DIR", "/" + machine + "/obj");
    return 0;
}

int kdx_set_system_dirs() {
    // Must run before the system directory is read, since everything below is built on it.
    init_standard_directories(nullptr);
    const wchar16* system = get_system_directory();
    if (!system)
        return CT_E_FAILED;
    kdx_dirvar_set(u"KDX_DIRECTORY", system);
    static const struct {
        const char16_t* name;
        const char* suffix;
        bool allow;
    } kBelow[] = {
        {u"SYS_TRAIN_DIR", "/train", false},
        {u"SYS_FORMAT_DIR", "/formats", false},
        {u"SYS_MAT_DIR", "/material", false},
        {u"SYS_MFG_CMDSYN_DIR", "/mfg_cmdsyn", false},
        {u"SYS_TEXT_DIR", "/text", true},
        {u"KDX_FONT_DIR", "/text/fonts", true},
        {u"SYS_FONT_DIR", "/text/fonts", true},
        {u"SYS_MENU_DIR", "/text/usascii", true},
        {u"KDX_SURFACE_FINISH_DIR", "/symbols/surffins", false},
        {u"KDX_TARGET_DIR", "/symbols/targets", false},
        {u"KDX_PALETTE_DIR", "/symbols/palette", false},
        {u"KDX_REPORT_DIR", "/symbols/report", false},
        {u"KDX_COORD_DIM_SYM_DIR", "/symbols/coord_dim", false},
        {u"KDX_CADAM_SYM_DIR", "/symbols/cadam_symb", false},
        {u"SYS_CROSSHATCH_DIR", "/text/crosshatch", false},
        {u"SYS_TEMPLATE_DIR", "/templates", false},
        {u"SYS_VIEW_SYM_DIR", "/symbols/view_sym", false},
        {u"SYS_PLOT_CONFIG_DIR", "/text/plot_config", false},
        {u"KDX_HOLEPARAM_SYM_DIR", "/text/hole", false},
    };
    // The third column decides whether the folder is also registered with the directory cache.
    // KDX_FONT_DIR and SYS_FONT_DIR name the same folder.
    for (const auto& row : kBelow)
        setBelowSystem(row.name, row.suffix, row.allow);
    std::string language = languageName();
    for (char& c : language)
        c = static_cast<char>(char_to_lower(static_cast<unsigned char>(c)));
    setBelowSystem(u"SYS_LANG_FONT_DIR", "/text/fonts/" + language, true);
    // These three variables start at the current directory, not below the system directory. The
    // buffer is zeroed so that it holds a terminated text whatever the call does.
    wchar16 cur[PFA_TEXT_CAP] = {};
    get_current_directory_w(cur, 0);
    for (const char16_t* name : {u"KDX_SYMBOL_DIR", u"KDX_SPOOL_DIR", u"KDX_NOTE_DIR"})
        kdx_dirvar_set(name, cur);
    // The machine name goes in as it stands, without lowerMachineName. Names in the table are
    // lower case already, so this matters only when ALT_PMT is set.
    setBelowSystem(u"KDX_GPLUG_DIR",
                   std::string("/") + kdx_machine_type_name(kdx_machine_type()) + "/gplugs");
    kdx_search_component_set(u"KDX_PROJECT_DIR", u"", DIRVAR_PATHS, nullptr);
    for (const char16_t* name : {u"KDX_DEF_SEARCH", u"KDX_TEXTURE_LIBRARY", u"KDX_COLORMAP_PATHS"})
        kdx_search_init_srch_array(name, nullptr);
    return 0;
}

// For the system directory "C:\sys" and the language "english" the text is "C:\sys\text\english";
// without a system directory it is empty. The answer is a static buffer that the next call
// overwrites. A non-null out must have room for as much as that buffer holds.
const char* kdx_text_dir_text(char* out) {
    static char text[3 * PFA_TEXT_CAP];
    text[0] = '\0';
    // UTF-8 takes at most four bytes per unit, so a directory of PFA_TEXT_CAP units fits with its
    // terminator.
    char system[4 * PFA_TEXT_CAP + 1] = "";
    if (const wchar16* dir = get_system_directory(); dir && wcs_to_utf8(system, dir)) {
        // A cut folder name would name another folder: none rather than part.
        const int length =
            std::snprintf(text, sizeof text, "%s%ctext%c%s", system, '\\', '\\', languageName());
        if (length < 0 || static_cast<size_t>(length) >= sizeof text)
            text[0] = '\0';
    }
    if (out)
        std::strcpy(out, text);
    return text;
}

// Tries the name as given first and the folders of PATH after that. On success out receives the
// full name and must hold PFA_TEXT_CAP characters; on failure it is not written.
int kdx_find_in_path(const char* name, char* out) {
    const char* path = btk_getenv("PATH");
    if (!name || !*name || !out || !path)
        return CT_E_FAILED;
    pfa* file = pfa_new_from_name(name);
    if (!file)
        return CT_E_NOT_FOUND;
    char text[PFA_TEXT_CAP];
    // Made absolute so that the answer does not depend on the current directory later on.
    if (pfa_access(file, 0) && pfa_make_absolute(file) == 0 && pfa_get_full_name(file, text) == 0) {
        pfa_free_kdx_file(&file);
        std::strcpy(out, text);
        return 0;
    }
    char nameExt[PFA_TEXT_CAP] = "";
    // Only name and extension are looked for in PATH: for "sub\tool.exe" the search is for
    // "tool.exe", and the folder part is dropped.
    const bool named = pfa_get_file_name(file, PFA_PART_NAME | PFA_PART_EXT, nameExt) == 0;
    pfa_free_kdx_file(&file);
    if (!named || !nameExt[0])
        return CT_E_NOT_FOUND;
    // PATH is read whole, however long, and split at ':' into Linux folders.
    const std::string entries = path;
    // For "/bin::/usr/bin" (14 characters) the entries start at 0, 5 and 6. The last one ends at
    // 14, start becomes 15 and the loop ends.
    for (size_t start = 0; start <= entries.size();) {
        size_t end = entries.find(':', start);
        if (end == std::string::npos)
            end = entries.size();
        const std::string entry = entries.substr(start, end - start);
        start = end + 1;
        // An empty entry is skipped and does not stand for the current directory, as it would in a
        // Unix shell.
        if (entry.empty())
            continue;
        std::string candidate = winshim::toWindowsPath(entry);
        if (candidate.empty() || candidate.back() != '\\')
            candidate += '\\';
        candidate += nameExt;
        // A candidate without room for its terminator is passed over, and the search goes on with
        // the next folder.
        if (candidate.size() >= size_t(PFA_TEXT_CAP))
            continue;
        pfa* h = pfa_new_from_name(candidate.c_str());
        const bool found = h && pfa_access(h, 0) && pfa_get_full_name(h, text) == 0;
        pfa_free_kdx_file(&h);
        if (found) {
            std::strcpy(out, text);
            return 0;
        }
    }
    return CT_E_NOT_FOUND;
}

// Answers the parent of the folder that holds the file, with its delimiter: "C:\sys\bin\tool.exe"
// gives "C:\sys\". A file that was not found also answers CT_E_FAILED, not CT_E_NOT_FOUND.
int kdx_find_dir_in_path(const char* name, char* out) {
    char found[PFA_TEXT_CAP];
    if (!out || kdx_find_in_path(name, found) != 0)
        return CT_E_FAILED;
    std::string text = found;
    const size_t dirEnd = text.find_last_of("\\/");
    // A delimiter at index 0 has nothing before it, and dirEnd - 1 below would wrap around to the
    // largest value.
    if (dirEnd == std::string::npos || dirEnd == 0)
        return CT_E_FAILED;
    const size_t parentEnd = text.find_last_of("\\/", dirEnd - 1);
    // "C:\tool.exe" ends here: its only delimiter is at index 2, so the folder has no parent.
    if (parentEnd == std::string::npos)
        return CT_E_FAILED;
    std::strcpy(out, text.substr(0, parentEnd + 1).c_str());
    return 0;
}
