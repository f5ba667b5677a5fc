// The NX application registrar.
//
// Divisions, in order:
//   1. Catalogue texts and registration records
//   2. custom_dirs.dat: whole lines of any length, through the system-call table
//   3. Registration
//   4. Installation
#include "adapter/nxregistrar.h"

#include <btk/crt.h>
#include <btk/stream.h>
#include <coretools/lang.h>
#include <coretools/msgcat.h>
#include <coretools/msgids.h>
#include <fcntl.h>
#include <winshim/path.h>
#include <winshim/syscall.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "adapter/debuglog.h"
#include "adapter/helpers.h"
#include "adapter/nxadapter.h"
#include "adapter/texthelpers.h"

// ===========================================================================
// 1. Catalogue texts and registration records
// ===========================================================================

namespace {

// Relative names of the distribution's items.
constexpr const char* kLibraryFolder = "\\i486_nt\\obj";
constexpr const char* kLoaderName = "trellion_loader.dll";
// The menu's installed name in every language, also when the source was the Japanese .euc file.
// uninstallAdapter removes the menu by this name.
constexpr const char* kMenuName = "trellion_app.men";
constexpr const char* kRecipe = "\\libs\\q7libs\\resources\\recipe\\ug2gm.gmr";

xstring catalogueText(int id) {
    xstring text;
    msg_id_to_xstring(&text, id);
    return text;
}

xstring catalogueText(int id, const std::string& a) {
    // The wide text needs a named variable: the message call gets a bare pointer into it.
    const std::u16string wa = xstring(a).wide();
    xstring text;
    msg_id_to_xstring(&text, id, wa.c_str());
    return text;
}

xstring catalogueText(int id, const std::string& a, const std::string& b) {
    const std::u16string wa = xstring(a).wide(), wb = xstring(b).wide();
    xstring text;
    msg_id_to_xstring(&text, id, wa.c_str(), wb.c_str());
    return text;
}

// The other overloads end here after building their text. As none of them returns, the checks
// below need no return of their own.
[[noreturn]] void raiseXAA(const xstring& description) {
    xthrow(xrcunihandle<xthrowable>(new XAA_i(description, nullptr)));
}
[[noreturn]] void raiseXAA(int id) { raiseXAA(catalogueText(id)); }
[[noreturn]] void raiseXAA(int id, const std::string& a) { raiseXAA(catalogueText(id, a)); }
[[noreturn]] void raiseXAA(int id, const std::string& a, const std::string& b) {
    raiseXAA(catalogueText(id, a, b));
}

std::u16string wideOf(const std::string& text) { return xstring(text).wide(); }

bool pathExists(const std::string& path) {
    const FilePath p(wideOf(path));
    return FileSystem::instance().exists(&p);
}

// The record's value as text; false when the record is missing or its value
// is not a set text (never set, null, a number, an object).
bool recordText(AppRegRecordMap_L01* map, const char* name, std::string& out) {
    xrchandle<AppRegRecord_L01> record;
    // Both tests are needed: a find that succeeds can still hand back an empty handle.
    if (!map->find(name, &record) || !record.get())
        return false;
    const std::optional<std::string> text = mhvxHelper::registrationText(record->getValue());
    if (!text)
        return false;
    // Written only on success; on false the caller's text is untouched.
    out = *text;
    return true;
}

// The name looked up and the name shown in the error are separate because they can differ, as they
// do for the environment file. A record set to an empty text passes; only a missing or unset one
// raises.
std::string requireText(AppRegRecordMap_L01* map, const char* name, const char* missingName) {
    std::string text;
    if (!recordText(map, name, text))
        raiseXAA(msgid::kMissing, missingName);
    return text;
}

// A null registration and a registration without a map end in the same error, so callers can pass
// their handle on unchecked.
xrchandle<AppRegRecordMap_L01> requireMap(AppRegistration_L01* registration) {
    xrchandle<AppRegRecordMap_L01> map =
        registration ? registration->getRegRecordMap() : xrchandle<AppRegRecordMap_L01>();
    if (!map.get())
        raiseXAA(msgid::kMissing, "AppRegRecordMap");
    return map;
}

// One name serves as both the map's key and the record's own name, so the two cannot drift apart.
void putRecord(AppRegRecordMap_L01* map, const char* name, const xstring& value, int type,
               const xstring& localizedName, bool required, bool editable, bool visible) {
    map->set(name, xrchandle<AppRegRecord_L01>(new AppRegRecord_L01_i(
                       xstring(name), xany(value), type, localizedName, required ? 1 : 0,
                       editable ? 1 : 0, visible ? 1 : 0)));
}

// ---------------------------------------------------------------------------
// 2. custom_dirs.dat: whole lines of any length, through the system-call table
// ---------------------------------------------------------------------------

bool linuxPathOf(const std::string& path, std::string& linux) {
    // An empty translation counts as a failure, so open is not tried with an empty path.
    return winshim::toLinuxPath(path, linux) && !linux.empty();
}

// The custom-folders file is read whole, however long it has grown.
constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max();

// The lines of a text, without their line feeds; a last line without one
// counts too.
std::vector<std::string> linesOf(const std::string& text) {
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", with no empty line after it; an empty
    // text gives no lines. Blank lines are kept so that uninstallAdapter can write them back.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Installing and uninstalling share this test, so a line that counts as registered is also one
// that gets removed. Apart from trailing white space the match is exact, upper and lower case
// included. The line is taken by value because trimming changes it.
bool isRegisteredLine(std::string line, const std::string& folder) {
    trimTrailingWhiteSpace(line);
    return line == folder;
}

// Replaces the file's content through a new file beside it and a rename, so
// a failure leaves the old content whole. Keeps the file's permissions.
bool replaceFile(const std::string& linux, const std::string& content) {
    struct ::stat st {};
    // The mask drops the file type bits and keeps the permissions; 0644 applies when the old file
    // cannot be examined.
    const mode_t mode = winshim::sys::stat(linux.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::random_device seed;
    std::string temp;
    winshim::sys::UniqueFd fd;
    // O_EXCL refuses a name already in use, so no other file is overwritten. Only that case is
    // worth another random name, up to 16 in all; a different error, such as a folder without
    // write permission, ends the attempt at once.
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temp = linux + ".tmp" + std::to_string(seed() % 1000000);
        fd.reset(winshim::sys::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.valid() && errno != EEXIST)
            return false;
    }
    if (!fd.valid())
        return false;
    // The content must reach the disk before the rename, or a crash could leave the real name on
    // an incomplete file.
    const bool written =
        winshim::sys::writeAll(fd.get(), content) && winshim::sys::fsync(fd.get()) == 0;
    // Closed by hand because close can still report a failed write, which the destructor could not
    // pass on.
    const bool closed = fd.close() == 0;
    // The chmod is needed because the process's umask cuts the mode given to open: 0664 under
    // umask 022 creates a 0644 file. The rename comes last, and it replaces the old file in one
    // step since both names lie in the same folder.
    if (!written || !closed || winshim::sys::chmod(temp.c_str(), mode) != 0 ||
        winshim::sys::rename(temp.c_str(), linux.c_str()) != 0) {
        winshim::sys::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes a file the installation put there; a missing one is fine.
bool removeInstalled(const std::string& path) {
    // errno is looked at only after a failed unlink, when it holds that call's reason.
    return btk_unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

// ===========================================================================
// 3. Registration
// ===========================================================================

mhvxAppRegistrar_ug::mhvxAppRegistrar_ug() = default;
mhvxAppRegistrar_ug::~mhvxAppRegistrar_ug() = default;

// Builds a proposal from what is found on this machine. A path not found is entered as an empty
// text, so its record still exists. Asking for the custom folders file can create that file or
// throw, so this call is not a pure query.
xrchandle<AppRegistration_L01> mhvxAppRegistrar_ug::getAppRegistration() {
    xrchandle<AppRegRecordMap_L01> map(AppRegRecordMap_L01::create());
    auto textOr = [](const xstring& s) { return s.isNull() ? xstring("") : s; };
    putRecord(map.get(), "CadToolName", xstring("Unigraphics"), 0,
              catalogueText(msgid::kCadToolName), true, false, false);
    putRecord(map.get(), "CadToolMajorVersion", xstring(nxInternalVersion()), 0,
              catalogueText(msgid::kCadToolMajorVersion), true, false, false);
    putRecord(map.get(), "CadToolMinorVersion", xstring("0"), 0,
              catalogueText(msgid::kCadToolMinorVersion), true, false, false);
    const xstring nxDir = getUgiiDir(nxInternalVersion());
    putRecord(map.get(), "CadToolLoadPoint", textOr(nxDir), 2,
              catalogueText(msgid::kCadToolLoadPoint), true, true, true);
    const xstring startup = getUgiiDir(nxInternalVersion());
    putRecord(map.get(), "CADStartupCommand",
              startup.isNull() ? xstring("") : startup + getCadExecutableName(), 1,
              catalogueText(msgid::kCadStartCommand), true, true, true);
    // This spelling of the key is also the one validateAppRegistration looks up; the two have to
    // change together.
    putRecord(map.get(), "CadToolPathToEnviromentFile", textOr(getUgiiEnvFile(nxInternalVersion())),
              1, catalogueText(msgid::kCadToolEnvironmentFile), true, true, true);
    putRecord(map.get(), "CadToolPathToCustomDirs", textOr(getCustomDirsFile(nxInternalVersion())),
              1, catalogueText(msgid::kCadToolCustomDirsFile), true, true, true);
    const xstring name = xstring("AdapterUG") + nxInternalVersion();
    return xrchandle<AppRegistration_L01>(new AppRegistration_L01_i(name, name, map));
}

// Having no adapter object counts as not connected, so registration work can go on without one.
bool mhvxAppRegistrar_ug::isConnected() { return mAppAdapter && mAppAdapter->isCadConnected(); }

// Stops at the first failed check with an exception and changes nothing; returning normally is the
// only sign of success. A connected NX is refused before the records are even read.
void mhvxAppRegistrar_ug::validateAppRegistration(xrchandle<AppRegistration_L01> registration) {
    if (isConnected())
        raiseXAA(msgid::kNxConnected);
    const xrchandle<AppRegRecordMap_L01> map = requireMap(registration.get());

    const std::string customDirs =
        requireText(map.get(), "CadToolPathToCustomDirs", "CadToolPathToCustomDirs");
    if (!pathExists(customDirs))
        raiseXAA(msgid::kNoSuchPath, customDirs);
    const std::string envFile =
        requireText(map.get(), "CadToolPathToEnviromentFile", "CadToolPathEnvironmentFile");
    if (!pathExists(envFile))
        raiseXAA(msgid::kNoSuchPath, envFile);
    const std::string loadPoint = requireText(map.get(), "CadToolLoadPoint", "CadToolLoadPoint");
    const std::string nxName = catalogueText(msgid::kNx).str();
    // A load point is recognised by the NX program being in it; a folder that merely exists is not
    // enough.
    if (!pathExists(loadPoint + "\\" + getCadExecutableName()))
        raiseXAA(msgid::kNotLoadPoint, loadPoint, nxName);
    const xstring nxDir = getUgiiDir(nxInternalVersion());
    // An exact text comparison with the registry's folder, which getUgiiDir ends in ugii and a
    // backslash. If the registry names no NX, this check is skipped and the program found above is
    // enough.
    if (!nxDir.isNull() && nxDir.str() != loadPoint)
        raiseXAA(msgid::kNotLoadPoint, loadPoint, nxName);
    const std::string command = requireText(map.get(), "CADStartupCommand", "CADStartupCommand");
    // The whole command is looked up as one path, so arguments after the program would count as
    // part of the file name.
    if (!pathExists(command))
        raiseXAA(msgid::kNoSuchPath, command);
}

// ===========================================================================
// 4. Installation
// ===========================================================================

void mhvxAppRegistrar_ug::installAdapter(xrchandle<AppRegistration_L01> registration,
                                         xrchandle<xstringsequence> distroPath,
                                         const char* adapterInstallDir) {
    // The order matters: the sources are found first, then the custom folders file is opened, then
    // folders and copies are made, and the folder's line is written last. A failure on the way
    // thus leaves no new line pointing NX at a half-filled folder.
    if (!distroPath.get())
        raiseXAA(msgid::kMissing, "distroPath");
    const lang_locale_entry* language = lang_find_entry(lang_get_current());
    const std::string languageName = language ? language->name : "";
    // Japanese has its own source file in EUC, which is converted to Shift-JIS further down; the
    // other languages' menus are copied as they are.
    const bool japanese = languageName == "japanese";
    const std::string loaderRel = std::string(kLibraryFolder) + "\\" + kLoaderName;
    const std::string menuRel = "\\libs\\q7libs\\resources\\UG\\text\\" + languageName + "\\" +
                                (japanese ? "trellion_app.euc" : kMenuName);
    const std::string zipRel = std::string(kLibraryFolder) + "\\ZIP\\zip.exe";

    const xstring recipe = findInFolders(distroPath, xstring(kRecipe), kLibraryFolder);
    const xstring loader = findInFolders(distroPath, xstring(loaderRel), kLibraryFolder);
    const xstring menu = findInFolders(distroPath, xstring(menuRel), kLibraryFolder);
    const xstring zip = findInFolders(distroPath, xstring(zipRel), kLibraryFolder);
    // The gaps are collected so that one error names all of them. The zip program is left out on
    // purpose: without it the installation goes on and merely sets no ZIP_EXEC record.
    std::string missing;
    if (recipe.isNull())
        missing += std::string(kRecipe) + "\n";
    if (loader.isNull())
        missing += loaderRel + "\n";
    if (menu.isNull())
        missing += menuRel + "\n";
    if (!missing.empty())
        raiseXAA(msgid::kNoSuchPath, missing);

    const xrchandle<AppRegRecordMap_L01> map = requireMap(registration.get());
    // Without the file to register in, nothing could be installed: say so.
    const std::string customDirs =
        requireText(map.get(), "CadToolPathToCustomDirs", "CadToolPathToCustomDirs");
    std::string customLinux;
    // Opened before anything is copied, so a file that cannot be written stops the installation
    // early. O_CREAT makes a missing file, and O_APPEND sends the later write to the end wherever
    // reading has left the position. A path that cannot be translated gives -1 and fails the same
    // check.
    const winshim::sys::UniqueFd customFd(
        linuxPathOf(customDirs, customLinux)
            ? winshim::sys::open(customLinux.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
            : -1);
    if (!customFd.valid())
        raiseXAA(msgid::kCannotWrite, customDirs);

    if (!adapterInstallDir || !*adapterInstallDir)
        raiseXAA(msgid::kMissing, "adapterInstallDir");
    FileSystem& files = FileSystem::instance();
    std::string folder = adapterInstallDir;
    if (!pathExists(folder))
        files.makeDirW(wideOf(folder), 0);
    folder += "\\i486_nt";
    if (!pathExists(folder))
        files.makeDirW(wideOf(folder), 0);
    folder += std::string("\\ugnx") + nxInternalVersion();
    if (!pathExists(folder))
        files.makeDirW(wideOf(folder), 0);
    if (!pathExists(folder))
        raiseXAA(msgid::kNoSuchPath, folder);

    putRecord(map.get(), "CADRegisteredDirectory", xstring(folder), 0,
              xstring("CAD Registered Directory Location"), true, false, false);
    if (!recipe.isNull()) {
        std::string home = recipe.str();
        home.resize(home.size() - std::string("recipe\\ug2gm.gmr").size());
        putRecord(map.get(), "GLIMMAR_HOME", xstring(home), 0, xstring("Glimmar Home Location"),
                  false, false, false);
    }
    if (!zip.isNull())
        putRecord(map.get(), "ZIP_EXEC", zip, 0, xstring("Zip Executable Location"), false, false,
                  false);

    const std::string startup = folder + "\\startup";
    if (!pathExists(startup))
        files.makeDirW(wideOf(startup), 0);
    const std::string loaderTarget = startup + "\\" + kLoaderName;
    const FilePath loaderPath(wideOf(loaderTarget));
    if (!files.copyFile(loader.wide(), &loaderPath))
        raiseXAA(msgid::kCannotCopy, loader.str(), loaderTarget);
    const std::string menuTarget = startup + "\\" + kMenuName;
    if (japanese) {
        // Reported like a failed copy: NX would otherwise start without
        // the adapter's menu.
        btkFileStream in, out;
        // The chain stops at the first failure, so the conversion runs only with both files open.
        const bool converted = in.Open(menu.str(), btkFileStream::READ, btkGetByteSerializer()) &&
                               out.Open(menuTarget, btkFileStream::WRITE, btkGetByteSerializer()) &&
                               eucToShiftJis(in, out);
        in.Close();
        // Closing the output counts towards success, since the last of the data may fail to be
        // written only then. The input was only read, so its close is not checked.
        const bool closed = out.Close();
        if (!converted || !closed)
            raiseXAA(msgid::kCannotCopy, menu.str(), menuTarget);
    } else if (const FilePath menuPath(wideOf(menuTarget));
               !files.copyFile(menu.wide(), &menuPath)) {
        raiseXAA(msgid::kCannotCopy, menu.str(), menuTarget);
    }

    // Register the folder once.
    std::string content;
    // Reads through the descriptor opened at the start, from the beginning of the file. A failure
    // raises here, before it could pass for an empty file and add the line twice.
    if (winshim::sys::lseek(customFd.get(), 0, SEEK_SET) < 0 ||
        !winshim::sys::readAll(customFd.get(), content, kNoReadLimit))
        raiseXAA(msgid::kNoSuchPath, customDirs);
    bool registered = false;
    for (const std::string& line : linesOf(content))
        registered = registered || isRegisteredLine(line, folder);
    // The line feed goes in front because the file's last line may lack one: "a" becomes "a", then
    // the folder on its own line. A file that already ends in a line feed gets a blank line in
    // between, which linesOf copes with.
    if (!registered && !winshim::sys::writeAll(customFd.get(), "\n" + folder))
        raiseXAA(msgid::kCannotWrite, customDirs);

    // A running NX does not undo or fail the installation; the user is only told. showMessage
    // returns false when there is no relay to the client, and the text then goes to the log.
    if (mAppAdapter && mAppAdapter->isCadRunning()) {
        const xstring text = catalogueText(msgid::kNotReady, catalogueText(msgid::kNx).str());
        if (!mAppAdapter->showMessage(text.str().c_str(), 1))
            DebugLogHolder::instance().log(
                1, "mhvxAppRegistrar_ug::installAdapter: no client to show: %s",
                text.str().c_str());
    }
}

// Files go first and the line in custom_dirs.dat last. If a file cannot be removed, the exception
// leaves the line in place and the call can be repeated: files already gone count as removed.
void mhvxAppRegistrar_ug::uninstallAdapter(xrchandle<AppRegistration_L01> registration) {
    if (isConnected())
        raiseXAA(msgid::kNxConnected);
    const xrchandle<AppRegRecordMap_L01> map = requireMap(registration.get());
    const std::string customDirs =
        requireText(map.get(), "CadToolPathToCustomDirs", "CadToolPathToCustomDirs");
    // Written by installAdapter, so a registration that was never installed is refused here as
    // missing.
    const std::string folder =
        requireText(map.get(), "CADRegisteredDirectory", "CADRegisteredDirectory");

    // Only a folder of the installation's own form is touched, and only what
    // the installation put there is removed.
    const std::string tail = std::string("\\i486_nt\\ugnx") + nxInternalVersion();
    if (folder.size() > tail.size() &&
        winshim::equalsIgnoreCase(folder.substr(folder.size() - tail.size()), tail)) {
        const std::string startup = folder + "\\startup";
        // The same two names that installAdapter puts into startup; a file added there needs
        // adding here, or the folder stays behind.
        for (const char* name : {kLoaderName, kMenuName}) {
            const std::string path = startup + "\\" + name;
            if (!removeInstalled(path))
                raiseXAA(msgid::kNoSuchPath, path);
        }
        // Folders go only when nothing else is left in them.
        btk_rmdir(startup.c_str());
        // Innermost first, since a folder can go only after those inside it. The results are
        // ignored because a folder with other content is meant to stay.
        btk_rmdir(folder.c_str());
        btk_rmdir(folder.substr(0, folder.rfind('\\')).c_str());
    } else {
        // Only the deletions are skipped for such a folder; its line is still taken out of
        // custom_dirs.dat below.
        DebugLogHolder::instance().log(
            1, "mhvxAppRegistrar_ug::uninstallAdapter: not an installed folder, kept: %s",
            folder.c_str());
    }

    std::string linux;
    std::string content;
    // The inner function closes the descriptor before the file is replaced. It also fills in the
    // translated path that replaceFile uses afterwards. A failed read must stop here, or the
    // rewrite would drop lines that were not seen.
    const bool read = [&] {
        const winshim::sys::UniqueFd fd(
            linuxPathOf(customDirs, linux) ? winshim::sys::open(linux.c_str(), O_RDONLY | O_CLOEXEC)
                                           : -1);
        return fd.valid() && winshim::sys::readAll(fd.get(), content, kNoReadLimit);
    }();
    if (!read)
        raiseXAA(msgid::kNoSuchPath, customDirs);
    // Every matching line goes, repeated ones too, and the others keep their order. Each kept line
    // ends in a line feed, so "a" plus the registered folder comes back as "a\n".
    std::string kept;
    for (const std::string& line : linesOf(content))
        if (!isRegisteredLine(line, folder))
            kept += line + "\n";
    if (!replaceFile(linux, kept))
        raiseXAA(msgid::kCannotWrite, customDirs);
}
