#pragma once
// Zip archives for the workspace: btkZip packs files by running the zip
// program named by ZIP_EXEC; btkUnzip tests, lists and extracts archives
// through UnZip's in-process entry (unzip/unzip.h). Both report failures as
// a numeric code in the object (GetError):
//
//   btkUnzip                                 btkZip
//   512  UnZip: disk full (50)               576  zip ended with 6, 10, 11, 14, 15
//   513  Open: no such archive               577  ZIP_EXEC not set
//   514  UnZip: 1, 2, 3 or 51 (archive)      578  zip cannot be started
//   515  UnZip: no entry matched (11)        579  no writable archive
//   516  UnZip: out of memory (4..8)         580  zip ended otherwise (or by a signal)
//   517  CheckTarget: no such folder         581  AddCurDir: no current folder
//   518  CheckTarget: folder not writable    582  AddCurDir: empty folder
//   519  UnZip: anything else (9, 10, 80)    583  file unreadable, empty list, zip: 12
//                                            584  zip ended with 4, 7, 8, 9
//
// Names never become options or shell text: the zip program starts from an
// argument vector, one argument per name, and a name that begins with "-"
// goes as "./name"; entry names go to UnZip as patterns matching only
// themselves.
//
// Threads: an object is used by one thread at a time. The progress callback
// of ExtractAll is one for the process.

#include "btk/containers.h"
#include "btk/fs.h"
#include "btk/object.h"
#include "btk/string.h"

#include <string>
#include <vector>

// ===========================================================================
// btkZip
// ===========================================================================

class btkZip : public btkObject {
public:
    enum : int {
        ERR_EXIT_USAGE = 576,    // zip: 6, 10, 11, 14, 15
        ERR_NO_PROGRAM = 577,    // ZIP_EXEC not set
        ERR_NOT_STARTED = 578,   // zip cannot be started
        ERR_NOT_READY = 579,     // no writable archive
        ERR_EXIT_OTHER = 580,    // zip: any other non-zero end
        ERR_NO_CURDIR = 581,     // AddCurDir: the folder cannot be determined
        ERR_EMPTY_CURDIR = 582,  // AddCurDir: the folder holds nothing
        ERR_NOTHING = 583,       // unreadable file, empty list, zip: 12
        ERR_EXIT_FILE = 584,     // zip: 4, 7, 8, 9
    };
    enum : int { FASTEST = 0, DEFAULT = 1, BEST = 2 };
    static constexpr int kBatch = 1000;  // names per zip run in AddCurDir

    btkZip() = default;
    ~btkZip() override;

    // Ready when the archive is a writable file, or does not exist in a
    // writable folder; else error 579 and the stored archive stays.
    bool SetZipFile(const btkFSEntry& archive);
    const btkFSEntry& GetZipFile() const { return mArchive; }
    int SetCompression(int level);  // answers the previous value
    bool SetRecurse(bool on);
    bool SetUpdate(bool on);   // on also turns freshen off
    bool SetFreshen(bool on);  // on also turns update off

    // The folder AddCurDir packs and where its zip runs (empty: the process's
    // current folder). The process's own current folder is never changed.
    void SetWorkDir(const btkFSEntry& folder) { mWorkDir = folder; }

    // Packs one file; `baseFolder` (null: the current folder) is where zip
    // runs and what a relative `file` is read from. With `notify`, OnAdd is
    // asked first. Waits for zip without a limit.
    bool Add(const btkFSEntry& file, const char* baseFolder, bool notify);
    // Add for each file in turn; the first failure ends it.
    bool AddList(const btkFSList& files, const char* baseFolder, bool notify);
    // Packs every entry of the working folder: one zip run each, or runs of
    // up to kBatch names.
    bool AddCurDir(bool oneByOne);
    // Repairs the archive ("-F", or "-FF" when harder); true only when zip
    // ended with 0. Without ZIP_EXEC: false, the error code unchanged.
    bool Fix(bool harder);

    // Asked before each file when Add is told to notify: 1 adds the file,
    // anything else skips it and Add answers false without an error code.
    virtual int OnAdd(const btkFSEntry& file);

protected:
    // The command text: quoted program, the options, the quoted archive and
    // a blank. False and error 577 without ZIP_EXEC.
    bool BuildCommand(btkZString& out);

private:
    struct Command {
        btkZString text;                // the command line as logged
        std::string program;            // ZIP_EXEC
        std::vector<std::string> argv;  // what the program gets
        void Append(const std::string& name);
    };
    bool Head(Command& command);
    bool Run(Command& command, const char* workDir);
    bool CanPack();

    btkFSEntry mArchive;
    bool mReady = false;
    int mCompression = DEFAULT;
    bool mRecurse = true;
    bool mUpdate = false;
    bool mFreshen = false;
    btkFSEntry mWorkDir;
};

// ===========================================================================
// btkUnzip
// ===========================================================================

// One line of a listing.
struct btkZipEntry {
    int Size = 0;     // the size column
    btkFSEntry Name;  // the path inside the archive, as UnZip prints it
};

class btkUnzip : public btkObject {
public:
    enum : int {
        ERR_DISK_FULL = 512,      // UnZip: 50
        ERR_NO_ARCHIVE = 513,     // Open: missing archive
        ERR_ARCHIVE = 514,        // UnZip: 1, 2, 3, 51
        ERR_NO_MATCH = 515,       // UnZip: 11
        ERR_MEMORY = 516,         // UnZip: 4..8
        ERR_NO_TARGET = 517,      // CheckTarget: missing folder
        ERR_TARGET_LOCKED = 518,  // CheckTarget: folder not writable
        ERR_OTHER = 519,          // UnZip: anything else (9, 10, 80, ...)
    };
    // Gets the byte count about to be written; zero stops the extraction.
    using Progress = int(unsigned long bytes);

    btkUnzip() = default;
    ~btkUnzip() override;

    bool Open(const btkFSEntry& archive);
    const btkFSEntry& GetArchive() const { return mArchive; }

    // Empties `out`, then fills it from UnZip's listing; an archive without
    // entries lists as true and empty.
    bool List(btkClassXArray<btkZipEntry>& out);
    bool Test(const btkFSEntry& entry);
    bool TestAll();
    bool Extract(const btkFSEntry& entry, const btkFSEntry& folder);
    // Installs `progress` (null: none) for this and later runs; a failure
    // shows only in the error code.
    void ExtractAll(const btkFSEntry& folder, Progress* progress);
    bool ExtractList(const btkFSList& entries, const btkFSEntry& folder);
    // True when every entry tried was extracted.
    bool ExtractEach(const btkFSEntry& folder);

    virtual int OnTest(const btkFSEntry& entry);
    virtual int CheckTarget(const btkFSEntry& folder);
    virtual int OnExtract(const btkFSEntry& entry, const btkFSEntry& folder);

private:
    bool Run(std::vector<std::string> args, bool listing);

    btkFSEntry mArchive;
};
