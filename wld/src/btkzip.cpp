// btkZip: packing files with the zip program named by ZIP_EXEC.
//
// Divisions, in order:
//   1. settings and readiness
//   2. the command (the logged text and the argument vector built together)
//   3. running zip and reading its exit code
//   4. the add operations and the repair
#include "wld/btkzip.h"

#include "btk/env.h"
#include "btk/log.h"
#include "btk/process.h"
#include "winshim/path.h"

#include <climits>

namespace {

constexpr const char* kLogArea = "btkzip";
constexpr int kForever = INT_MAX;  // seconds: no practical limit

// A path text as the zip program must get it: Windows texts through the
// path boundary, and "./" before a name that would read as an option.
std::string programPath(const std::string& text) {
    // Only the argument vector gets this form; the logged text keeps the name as the caller gave
    // it. A file named -x.txt becomes ./-x.txt, which names the same file but no longer starts
    // with a dash.
    std::string path = text;
    // A failed mapping falls back to the text as given, whatever mapPath left in path.
    if (winshim::isWindowsPathText(text) && !winshim::mapPath(text, path))
        path = text;
    if (!path.empty() && path[0] == '-')
        path = "./" + path;
    return path;
}

// The archive as an absolute Linux path, so it names the same file whatever
// folder zip runs in.
std::string archivePath(const btkFSEntry& archive) {
    std::string path = winshim::toLinuxPath(archive.GetPath());
    if (path.empty())
        return programPath(archive.GetPath());
    btkFSEntry cwd;
    // With /home/w as the current folder, a.zip becomes /home/w/a.zip. If the current folder
    // cannot be read, the path stays relative and zip resolves it against the folder it runs in.
    if (path[0] != '/' && btkFSEntry::GetCurrentDir(cwd))
        path = cwd.GetPath() + "/" + path;
    return path;
}

// Info-ZIP zip's exit codes -> our error codes.
int errorForExit(int code) {
    // Run handles code 0 before calling this, so each value here is a failure. Code 12 means zip
    // found nothing to do and shares ERR_NOTHING with the checks in Add and AddList.
    switch (code) {
        case 4:
        case 7:
        case 8:
        case 9:
            return btkZip::ERR_EXIT_FILE;
        case 6:
        case 10:
        case 11:
        case 14:
        case 15:
            return btkZip::ERR_EXIT_USAGE;
        case 12:
            return btkZip::ERR_NOTHING;
        default:
            return btkZip::ERR_EXIT_OTHER;
    }
}

}  // namespace

// ================================================================ 1. settings

btkZip::~btkZip() = default;

// Readiness is dropped first and restored only on success, so after a failed call the add
// operations refuse to run even if an earlier archive had been accepted.
bool btkZip::SetZipFile(const btkFSEntry& archive) {
    mReady = false;
    bool ok;
    if (archive.Exists()) {
        ok = archive.IsFile() && archive.CanWrite();
    } else {
        // An archive that does not exist yet is judged by its folder, since zip will create it
        // there. A bare name such as a.zip has no folder part, so the current folder is tested
        // instead.
        btkFSEntry folder = archive.GetHead();
        if (folder.IsEmpty())
            btkFSEntry::GetCurrentDir(folder);
        ok = folder.IsDirectory() && folder.CanWrite();
    }
    if (!ok) {
        SetError(ERR_NOT_READY);
        return false;
    }
    mArchive = archive;
    mReady = true;
    return true;
}

// The level is not checked here. Head turns only FASTEST and BEST into options; any other value
// adds none and leaves zip at its default level.
int btkZip::SetCompression(int level) {
    int previous = mCompression;
    mCompression = level;
    return previous;
}

bool btkZip::SetRecurse(bool on) {
    bool previous = mRecurse;
    mRecurse = on;
    return previous;
}

// Update and freshen exclude each other, so switching one on switches the other off. The result
// tells only this flag's old value: with freshen on, SetUpdate(true) and then SetUpdate(false)
// leaves both off.
bool btkZip::SetUpdate(bool on) {
    bool previous = mUpdate;
    mUpdate = on;
    if (on)
        mFreshen = false;
    return previous;
}

bool btkZip::SetFreshen(bool on) {
    bool previous = mFreshen;
    mFreshen = on;
    if (on)
        mUpdate = false;
    return previous;
}

// The default hook accepts each file. An override that returns anything but 1 makes Add stop
// before zip is started.
int btkZip::OnAdd(const btkFSEntry&) { return 1; }

// ================================================================ 2. the command

void btkZip::Command::Append(const std::string& name) {
    // The text is for the log and BuildCommand, the vector is what runs. Quotes therefore appear
    // only in the text; an argument with spaces needs none, being one element already.
    text += "\"" + name + "\" ";
    argv.push_back(programPath(name));
}

// The order matters: options first, then the archive, because zip takes its first plain argument
// as the archive and those after it as files to pack. Names may be appended only after this has
// succeeded.
bool btkZip::Head(Command& command) {
    btkString program;
    if (!btkGetEnv("ZIP_EXEC", program)) {
        SetError(ERR_NO_PROGRAM);
        return false;
    }
    command.program = program;
    command.text = "\"" + program + "\" -q ";
    command.argv = {program, "-q"};
    auto option = [&command](const char* name) {
        command.text += std::string(name) + " ";
        command.argv.push_back(name);
    };
    if (mUpdate)
        option("-u");
    else if (mFreshen)
        option("-f");
    if (mRecurse)
        option("-r");
    if (mCompression == FASTEST)
        option("-1");
    else if (mCompression == BEST)
        option("-9");
    command.text += "\"" + mArchive.GetPath() + "\" ";
    command.argv.push_back(archivePath(mArchive));
    return true;
}

bool btkZip::BuildCommand(btkZString& out) {
    Command command;
    if (!Head(command))
        return false;
    // The result ends after the archive and holds no file names. On failure out keeps its old
    // value.
    out = command.text;
    return true;
}

// ================================================================ 3. running zip

// Runs the command in `workDir` (null: ours) and waits for it; false with the
// error code set when zip could not start or ended otherwise than with 0.
bool btkZip::Run(Command& command, const char* workDir) {
    // A static, so the log area is created once, on the first run in the process.
    static const bool area = btkLogManager::CreateArea(kLogArea, "zip program runs");
    if (area && btkLogManager::AreaIsLoggable(kLogArea, 3))
        btkLogGetOStream(kLogArea, 3) << command.text << endl;
    btkProcess process;
    if (!process.Start(command.program.c_str(), command.argv, workDir, 3)) {
        SetError(ERR_NOT_STARTED);
        return false;
    }
    process.Wait(btkTimeval(kForever, 0));
    int code = process.GetExitCode();
    if (code == 0)
        return true;
    SetError(errorForExit(code));
    return false;
}

// ================================================================ 4. operations

bool btkZip::CanPack() {
    // Clears the error of the previous operation, so a code read afterwards belongs to this one.
    SetError(0);
    if (mReady)
        return true;
    SetError(ERR_NOT_READY);
    return false;
}

bool btkZip::Add(const btkFSEntry& file, const char* baseFolder, bool notify) {
    if (!CanPack())
        return false;
    // zip will run in baseFolder and look up a relative name there, so the readability test must
    // look in the same place.
    btkFSEntry check =
        baseFolder && !file.IsAbsolute() ? btkFSEntry(baseFolder) / file.GetPath() : file;
    if (!check.CanRead()) {
        SetError(ERR_NOTHING);
        return false;
    }
    // A refusal by the hook returns false with the error code still 0, which tells it apart from
    // the failures that set one.
    if (notify && OnAdd(file) != 1)
        return false;
    Command command;
    if (!Head(command))
        return false;
    command.Append(file.GetPath());
    return Run(command, baseFolder);
}

bool btkZip::AddList(const btkFSList& files, const char* baseFolder, bool notify) {
    if (!CanPack())
        return false;
    if (files.GetCount() == 0) {
        SetError(ERR_NOTHING);
        return false;
    }
    // One zip run for each file. The first failure or refusal ends the list, and files packed
    // before it stay in the archive.
    for (int i = 0; i < files.GetCount(); ++i)
        if (!Add(files[i], baseFolder, notify))
            return false;
    return true;
}

bool btkZip::AddCurDir(bool oneByOne) {
    if (!CanPack())
        return false;
    btkFSEntry folder = mWorkDir;
    if (folder.IsEmpty() && !btkFSEntry::GetCurrentDir(folder)) {
        SetError(ERR_NO_CURDIR);
        return false;
    }
    btkFSList entries(folder);
    if (!entries.IsValid()) {
        SetError(ERR_NO_CURDIR);
        return false;
    }
    if (entries.GetCount() == 0) {
        SetError(ERR_EMPTY_CURDIR);
        return false;
    }
    const char* workDir = mWorkDir.IsEmpty() ? nullptr : mWorkDir.c_str();
    // One by one, each entry passes the checks and the OnAdd hook of Add. The batches below skip
    // both and hand the names straight to zip.
    if (oneByOne) {
        for (int i = 0; i < entries.GetCount(); ++i)
            if (!Add(entries.GetName(i), workDir, true))
                return false;
        return true;
    }
    // Batches bound the length of one command line. If kBatch were 100, 250 entries would give
    // three runs, starting at 0, 100 and 200, all on the same archive.
    for (int first = 0; first < entries.GetCount(); first += kBatch) {
        Command command;
        if (!Head(command))
            return false;
        for (int i = first; i < entries.GetCount() && i < first + kBatch; ++i)
            command.Append(entries.GetName(i));
        if (!Run(command, workDir))
            return false;
    }
    return true;
}

bool btkZip::Fix(bool harder) {
    btkString program;
    if (!btkGetEnv("ZIP_EXEC", program))
        return false;
    Command command;
    command.program = program;
    command.text =
        "\"" + program + "\" -q " + (harder ? "-FF " : "-F ") + "\"" + mArchive.GetPath() + "\"";
    // Built by hand and not through Head, because the update, recurse and compression options have
    // no place in a repair.
    command.argv = {program, "-q", harder ? "-FF" : "-F", archivePath(mArchive)};
    return Run(command, nullptr);
}
