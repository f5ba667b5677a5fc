#pragma once
// The on-disk journal of one syncDown call, so that a host process that
// dies inside the call (killed, or ended by a full disk) loses nothing.
//
// The journal is a file ".mhvxjournal<pid>-<n>" in the WLD root, beside the
// set-aside files. Its first line names the process (host name, pid and
// the process's start time); each later line describes one change and is
// flushed to the disk before the change is made:
//   aside <from> <to>      a file set aside under its private name
//   move <from> <to>       a file or model folder moved to a new name
//   fetch <path> <time>    a file or folder about to be written where
//                          nothing stood (time: when the write began)
//   done <path> <size> <time>  the fetched file as the write left it
//   commit                 the call commits: what was set aside goes
// Paths are Linux paths. The journal is removed at commit (after the
// erasures) and after a complete roll-back.
//
// Recovery (recoverSyncJournals) takes each journal in a WLD root whose
// process is gone, judged by host name, pid and start time (a journal of
// another machine or of a live process is left alone and logged), and
// rolls its call back, newest change first: a fetched file is removed
// only while it matches the size and time recorded (a write cut short:
// while it is no older than the write's start), else it is moved aside and
// logged; a set-aside or moved file goes back to its path only where that
// path is free. A journal whose call committed has its set-aside files
// erased. A journal rolled back in full is removed; one with a conflict is
// kept, with the set-aside files, and the conflict logged.
//
// Threads: the host's thread only.

#include <functional>
#include <string>

class mhvxSyncJournal {
public:
    mhvxSyncJournal() = default;
    ~mhvxSyncJournal();
    mhvxSyncJournal(const mhvxSyncJournal&) = delete;
    mhvxSyncJournal& operator=(const mhvxSyncJournal&) = delete;

    // The WLD root (a Linux path) the journal goes into when the call makes
    // its first change; nothing is written yet.
    void begin(std::string rootLinux);
    bool begun() const { return !mRoot.empty(); }
    // Appends one record and flushes it; the journal is made with the
    // first. False when it could not be written: the change must not be
    // made.
    bool aside(const std::string& from, const std::string& to);
    bool move(const std::string& from, const std::string& to);
    bool fetch(const std::string& path);
    bool done(const std::string& path);
    bool commit();
    // Removes the journal (when one was made) and forgets the call.
    void finish();
    // Forgets the call, leaving the journal where it is.
    void abandon();

private:
    bool record(const std::string& line);

    std::string mRoot;
    std::string mPath;
    int mFd = -1;
};

// Rolls back the calls of dead processes journalled in the WLD root (a
// Linux path); each step worth telling goes to log.
void recoverSyncJournals(const std::string& rootLinux,
                         const std::function<void(const std::string&)>& log);

// Whether a file name is a private name of the journal: a set-aside file
// (".<name>.mhvxkeep<pid>-<n>") or a journal (".mhvxjournal<pid>-<n>").
bool isSyncJournalName(const std::string& name);
