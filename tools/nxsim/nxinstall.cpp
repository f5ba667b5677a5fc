/*
 * Lays out a folder tree that passes for an NX installation and formats the router's log lines.
 * The tree is built from the top down: root, then folders, then the optional catalogue, then the
 * registry value, programs and text files. The first step that fails ends the work with its reason
 * in the error text, and what was made before it stays on disk. Existing files are overwritten, so
 * the same root can be used again.
 */
#include "nxinstall.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The stream is tested once, after close, so that a failed open, write or flush all end in the
// same message.
bool writeText(const fs::path& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool copyProgram(const std::string& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    // Permissions are set only after a good copy, so ec still holds the copy's error when that
    // failed. They replace the source's mode with 0755, which makes the copy executable whatever
    // the source had.
    if (!ec)
        fs::permissions(to,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    if (ec) {
        error = "cannot copy " + from + " to " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// Gives the pairs without setting them; the caller puts them into the process that is to see the
// installation.
std::vector<std::pair<std::string, std::string>> NxInstallation::environment() const {
    return {
        {"MHVX_REGISTRY_DIR", registryDir}, {"MHVX_DRIVE_N", driveDir}, {"APPDATA", appDataDir}};
}

bool makeNxInstallation(const std::string& root, const NxInstallPrograms& programs,
                        NxInstallation& out, std::string& error, const char* key) {
    std::error_code ec;
    fs::create_directories(root, ec);
    // Makes the root absolute and free of links, so the paths handed out do not depend on the
    // current folder. It needs an existing folder, so a failed creation shows up in this call's
    // ec.
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        error = "cannot make " + root + ": " + ec.message();
        return false;
    }
    // Clears what an earlier use left behind, such as a product home when no catalogue is given
    // now. The structure is untouched when the root itself cannot be made.
    out = NxInstallation();
    out.root = base.string();
    out.registryDir = (base / "registry").string();
    out.driveDir = (base / "drive_n").string();
    out.appDataDir = (base / "appdata").string();
    out.workspaceDir = (base / "workspace").string();
    const fs::path ugii = base / "drive_n" / "NX4" / "ugii";
    out.ugiiLinuxDir = ugii.string();
    out.baseDir = "N:\\NX4";
    out.ugiiDir = "N:\\NX4\\ugii\\";
    out.routerLog = (ugii / "ugs_router.log").string();

    // The key names only this folder; the rest of the layout is the same for each key.
    const fs::path keyDir = base / "registry" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" /
                            "Unigraphics Solutions" / "NX" / key;
    // Parents are created along the way: the menus folder brings drive_n, NX4 and ugii with it.
    for (const fs::path& dir :
         {keyDir, ugii / "menus", fs::path(out.appDataDir), fs::path(out.workspaceDir)}) {
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot make " + dir.string() + ": " + ec.message();
            return false;
        }
    }
    if (!programs.catalogue.empty()) {
        // The product home with the catalogue files, found through the
        // per-user home file.
        const fs::path text = base / "drive_n" / "hvx" / "text" / "usascii";
        fs::create_directories(text, ec);
        // Copies plain files only and does not descend into subfolders. Once a copy fails, ec
        // stays set and the other entries are skipped, so the check below sees that first error.
        for (const auto& entry : fs::directory_iterator(programs.catalogue, ec))
            if (!ec && entry.is_regular_file())
                fs::copy_file(entry.path(), text / entry.path().filename(),
                              fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot install the catalogue into " + text.string() + ": " + ec.message();
            return false;
        }
        // The language extension file an installed product carries: this
        // site adds no language to the built-in table.
        if (!writeText(text.parent_path() / "kdx_i18n.res",
                       "! Language extensions of this installation\n[LOCALE]\n{WINDOWS}\n", error))
            return false;
        out.productHome = "N:\\hvx";
        out.textDir = text.string();
        const fs::path homeFile = fs::path(out.appDataDir) / "Zerith" / "Morvane Halvex";
        fs::create_directories(homeFile, ec);
        // A folder that could not be created above shows up here, as the file in it cannot be
        // opened.
        if (!writeText(homeFile / "hvx_home", out.productHome, error))
            return false;
    }
    // The store's text form of a REG_SZ value.
    return writeText(keyDir / "@UGII_BASE_DIR", "REG_SZ\n" + out.baseDir + "\n", error) &&
           copyProgram(programs.nx, ugii / "ugraf.exe", error) &&
           copyProgram(programs.router, ugii / "ugs_router.exe", error) &&
           writeText(ugii / "ugii_env.dat",
                     "# NX environment of the simulated installation\n"
                     "UGII_BASE_DIR=" +
                         out.baseDir +
                         "\n"
                         "UGII_ROOT_DIR=${UGII_BASE_DIR}\\ugii\\\n",
                     error) &&
           writeText(ugii / "menus" / "custom_dirs.dat_default",
                     "# Customization folders NX loads at start-up, one a line.\n", error);
}

// Escaping the backslash itself keeps a real tab apart from a typed backslash and t: a tab is
// recorded as "\t", the two characters as "\\t". A raw tab therefore only separates arguments and
// a raw newline only ends the record.
std::string routerRecordLine(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        // An empty argument still gets its separator, so the number of arguments can be read back
        // from the tabs: "a", "", "b" gives a, two tabs, b.
        if (i)
            line += '\t';
        for (char c : args[i]) {
            if (c == '\\')
                line += "\\\\";
            else if (c == '\t')
                line += "\\t";
            else if (c == '\n')
                line += "\\n";
            else
                line += c;
        }
    }
    return line + "\n";
}
