#pragma once
// The on-disk journal of one syncDown call, so that a host process that
// dies inside the call (killed, or ended by a full disk) loses nothing.
//
// The journal is a file ".mhvxjournal<pid>-<n>" in the WLD root, beside the
// set-aside files. Its name appears only once the journal is locked and
// headed: the writer makes it unnamed (O_TMPFILE) in the root, takes an
// open-file-description lock on it, writes and flushes its first line,
// then links it to a free name and flushes the root; where the file system
// makes no unnamed files, it is made as ".mhvxjournalnew<pid>-<n>" and
// renamed without replacing. A lock held by another fails the change. The
// lock is held for the call's life, so it tells a live call's journal from
// a dead one's. Its first line names the process; each later line
// describes one change and is flushed to the disk before the change is
// made; a line written whole counts even when its flush fails, and then
// nothing more is written. Fields are separated by tabs ('%', tab, line
// feed and carriage return escaped as %25, %09, %0A and %0D, the only
// escapes a reader takes); lines are numbered from 0, the header:
//   mhvx-sync-journal 2 <host> <pid> <start>   the header: form 2, the
//                          process's host name, pid and start time
//   aside <path> <kept>    a file set aside under its private name
//                          ("." <name> ".mhvxkeep<pid>-<n>", beside it)
//   move <from> <to>       a file or model folder moved to a free name
//   fetch <path> <time>    a file or folder about to be written where
//                          nothing stood (time: when the write began); a
//                          zipped content's member moved in from the
//                          call's private unpack folder is one too, and
//                          that folder itself (removed whole)
//   done <path> <size> <mtime> <ctime> <inode>
//                          the fetched file as the write left it
//   undone <line>          the change of that line was rolled back
//   commit                 the call commits: what was set aside goes
// Paths are relative to the WLD root, "/"-separated, without empty, "."
// or ".." steps; the writer refuses a path whose folders are not real
// folders below the root (a link at any step), so such a change is never
// made. A line is at most kSyncJournalMaxLine bytes and the whole file at
// most kSyncJournalMaxBytes; a record past them is refused like a full
// disk. Form 1 (last round's) held absolute Linux paths, no lock, no
// `undone` and `done <path> <size> <mtime>`.
//
// Recovery (recoverSyncJournals) opens each journal of the root without
// following a link and without blocking, takes it only when it is a
// regular file of this process's user within the size caps, takes its lock
// without waiting (held: a live call, left alone) and checks that the name
// still is the file it locked; then the host name, pid and start time of
// its header (another machine's or a live process's journal is left
// alone; a pid or start time not of digits is not ours, and the process
// test opens only /proc/<digits>/stat). Every record must be one of the
// above with paths below the root (form 1: absolute paths inside the root,
// recovered only when every one passes) and an `aside` only to its own
// private name; a journal with any other record is left whole and logged.
// Each path is walked from the root with openat(O_NOFOLLOW) and acted on
// by unlinkat/renameat2 on that walk, so no ".." step and no link is
// followed. Its marks are appended (O_APPEND) after a last line without
// its line feed is cut off. A ".mhvxjournalnew" file whose process is dead
// and whose lock is free held no change: it is removed. The call is rolled
// back newest change first, skipping what an `undone` line says is done, and
// writing `undone` (flushed) after each step, so a recovery cut short, or
// following the call's own roll-back, can run again. The call's own
// roll-back (rollBack) is the same routine over the same records, read
// back from the disk. A fetched file is removed only while it matches its
// `done` record (its change time aside when a later step of the call moved
// it away and back; without a `done`: while its change time is no older
// than the write's start); one that does not
// match is not the call's: it stays, the original set aside for its place
// stays under its private name, and the journal stays, logged at level 0.
// A set-aside or moved file goes back only where its path is free. A
// journal whose call committed has its set-aside files erased. A journal
// rolled back in full is removed; one with a conflict is kept.
//
// Threads: the host's thread only.

#include <winshim/syscall.h>

#include <cstddef>
#include <functional>
#include <string>

// The caps on one journal line and on a whole journal.
constexpr std::size_t kSyncJournalMaxLine = 64 * 1024;
constexpr std::size_t kSyncJournalMaxBytes = 16 * 1024 * 1024;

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
    // Appends one record (paths: Linux paths below the root) and flushes
    // it; the journal is made with the first. False when it could not be
    // written, or a path is not a walk of real folders below the root: the
    // change must not be made.
    bool aside(const std::string& from, const std::string& to);
    bool move(const std::string& from, const std::string& to);
    bool fetch(const std::string& path);
    bool done(const std::string& path);
    // Marks the change of line `line` rolled back; a failure changes nothing
    // (a replay redoes a step that is already done safely).
    bool undone(int line);
    bool commit();
    // The call's own roll-back: undoes, newest first, each change recorded
    // after line `after` and not marked undone, reading the records back
    // from the disk and undoing them as the recovery does (the same steps,
    // each marked undone when done; a mark that cannot be written never
    // stops the roll-back). Each step that could not be undone is told to
    // failed with its line (0: the journal could not be read back); true
    // when everything went back.
    bool rollBack(int after, const std::function<void(int line, const std::string&)>& failed);
    // The line number of the last record written (0: none yet).
    int last() const { return mLines; }
    // Removes the journal (when one was made) and forgets the call.
    void finish();
    // Forgets the call, leaving the journal where it is.
    void abandon();

private:
    bool record(const std::string& line);
    bool relative(const std::string& path, std::string& rel) const;

    std::string mRoot;
    std::string mPath;
    winshim::sys::UniqueFd mFd;  // the journal, locked while the call runs
    int mLines = 0;
    std::size_t mBytes = 0;
    // A record was cut short and could not be cut off: no more are written.
    bool mTorn = false;
};

// Rolls back the calls of dead processes journalled in the WLD root (a
// Linux path); each step worth telling goes to log with its level (0 for
// errors: a journal left alone or kept, a file not restored).
void recoverSyncJournals(const std::string& rootLinux,
                         const std::function<void(int level, const std::string&)>& log);

// Whether one name (a file's or a folder's, no separator) is of a private
// form this layer writes in a workspace, compared without case: a journal
// (".mhvxjournal<pid>-<n>", or ".mhvxjournalnew<pid>-<n>" while it is
// made), a set-aside file (".<name>.mhvxkeep<pid>-<n>"), an unpack folder
// (".mhvxunpack<pid>-<n>"), and ".<name>.mhvxnew<pid>-<n>",
// kept for a file written under a private name before it is renamed into
// place. The clean-up never erases one, the recovery takes nothing else,
// and no content, rename target or archive member may carry one.
bool isWldPrivateName(const std::string& name);
// Whether any step of a path ("/" or "\" separated) is a private name.
bool hasWldPrivateStep(const std::string& path);

// A new private unpack folder's name (".mhvxunpack<pid>-<n>").
std::string wldUnpackFolderName();
// The private name beside a Linux path that the file is written under
// before it is renamed into place ("." <name> ".mhvxnew<pid>-<n>").
std::string wldNewFileName(const std::string& linuxPath);
// Removes a folder of a private name (isWldPrivateName) with everything in
// it, walking without following a link; false when something stayed.
bool removeWldPrivateTree(const std::string& linuxPath);
