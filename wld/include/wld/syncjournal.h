#pragma once
// The on-disk journal of one syncDown call, so that a host process that
// dies inside the call (killed, or ended by a full disk) loses nothing.
//
// The journal is a file ".mhvxjournal<pid>-<n>" in the WLD root, beside the
// set-aside files. Its first line names the process; each later line
// describes one change. Fields are separated by tabs ('%', tab, line feed
// and carriage return escaped as %25, %09, %0A and %0D, the only escapes a
// reader takes); lines are numbered from 0, the header. Form 3:
//   mhvx-sync-journal 3 <host> <pid> <start>   the header: the process's
//                          host name, pid and start time
//   aside <path> <kept> <dev> <inode>
//                          a file set aside under its private name
//                          ("." <name> ".mhvxkeep<pid>-<n>", beside it);
//                          dev and inode: the original's
//   move <from> <to>       a file or model folder moved to a free name
//   fetch <path>           a file or folder about to be made at path: a
//                          folder made there, the call's private folder
//                          (".mhvxunpack<pid>-<n>", removed whole), or a
//                          file published there by a rename
//   done <path> <dev> <inode> <size> <mtime>
//                          the file the call made for the `fetch` before
//                          it, written before the rename that publishes it
//   undone <line>          the change of that line was rolled back
//   kept <line>            the change of that line was settled: its place
//                          holds what is not the call's
//   take <line> <name>     a roll-back moves what stands at the path of
//                          that line's `fetch` to the free private name
//                          beside it ("." <name> ".mhvxnew<pid>-<n>") to
//                          judge it there
//   commit                 the call commits: what was set aside goes
// Paths are relative to the WLD root, "/"-separated, without empty, "."
// or ".." steps. Form 2 (read still) held `aside <path> <kept>`, `fetch
// <path> <time>` and `done <path> <size> <mtime> <ctime> <inode>`; form 1
// absolute Linux paths, no lock, no `undone` and `done <path> <size>
// <mtime>`. The roll-back's own lines (`undone`, `kept`, `take`) are read
// in every form: a recovery appends them to a journal of any form.
//
// The rules. Each is cited by its number ("rule 6") at the step that keeps
// it and in the tests that prove it (tools/tests/nxwldkill_test.cpp,
// wld/tests/wldsyncdisk_test.cpp, wld/tests/wldsync_test.cpp).
//
// Writing
//  1. Named once locked and headed. The writer makes the journal unnamed
//     (O_TMPFILE) in the root, takes an open-file-description lock on it,
//     writes and flushes its first line, then links it to a free name and
//     flushes the root; where the file system makes no unnamed files, it is
//     made as ".mhvxjournalnew<pid>-<n>" and renamed without replacing. A
//     recovery never finds a journal unlocked or empty.
//  2. The lock. It is held for the call's life, so it tells a live call's
//     journal from a dead one's; a lock held by another fails the change.
//  3. Record before change. Each record is flushed to the disk before its
//     change is made; a line written whole counts even when its flush
//     fails, and then nothing more is written. The one exception is a
//     `commit` line: it is cut off again (rule 20), after which the
//     journal holds what it held before it and marks are written again.
//  4. Only real folders below the root. The writer refuses a path whose
//     folders are not real folders below the root (a link at any step), so
//     such a change is never made. A line is at most kSyncJournalMaxLine
//     bytes and the file at most kSyncJournalMaxBytes; a record past them
//     is refused like a full disk.
//  5. Private places. The call never makes a visible name by writing there:
//     every file it makes is written in a private place (a private folder of
//     the call's, or "." <name> ".mhvxnew<pid>-<n>" beside the place), its
//     data flushed, recorded in `done` by its identity and only then renamed
//     to its visible name with RENAME_NOREPLACE. The call's plain downloads
//     are all written first, into one private folder in the root, before any
//     item's change; each is then recorded (its `fetch`, its `done` directly
//     after it) and renamed in its item's turn. A zipped content's members
//     are unpacked into a private folder in its content folder. Each such
//     folder is opened before the first file is written into it, and one
//     syncfs of that descriptor, once they are all written, stands for the
//     flush of each, where it answered 0 and the running kernel reports a
//     write-back error through syncfs to a descriptor opened before it
//     (Linux 5.8 or later, read from uname once a call). Elsewhere (an older
//     or unreadable kernel, the folder not opened, the syncfs failed, a
//     download written beside its place) done() flushes each file it
//     records, and a flush that fails refuses the record.
//  6. What is provably the call's. Anything in a private place; a file at
//     a visible name only while its device, inode, size and modification
//     time are the recorded ones (never the change time: a rename renews
//     it). A `fetch` without `done` never owns the file at its path, in
//     any form.
//
// Taking and reading a journal (recoverSyncJournals)
//  7. Taking. Each journal of the root is opened without following a link
//     and without blocking, taken only when it is a regular file of this
//     process's user within the size caps and of link count 1 (another
//     link, a workspace copied by hard links, shares its marks: left alone
//     and logged at level 0 until that link is gone), its lock taken
//     without waiting (held: a live call or another recovery, left alone),
//     and its name checked to be still the file locked. Then its header:
//     another machine's or a live process's journal is left alone; a pid
//     or start time not of digits is not ours, and the process test opens
//     only /proc/<digits>/stat.
//  8. Only what the writer writes. Every record must be one of its form's,
//     with that form's field count, its times and numbers exactly as the
//     writer writes them, each in the whole range its field holds (seconds
//     signed 64-bit, device and inode unsigned 64-bit, a size from 0 to
//     the signed 64-bit maximum), paths below the root (form 1: absolute
//     paths inside the root, recovered only when every one passes) and an
//     `aside` only to its own private name; a journal with any other
//     record is left whole and logged.
//  9. Walks. The root is the one the client gives (a link to a folder
//     followed, wherever the root is opened); each path below it is walked
//     from the root with openat(O_NOFOLLOW) and acted on by
//     unlinkat/renameat2 on that walk, so no ".." step and no link below
//     the root is followed.
// 10. Appended marks. Marks are appended (O_APPEND) after a last line
//     without its line feed is cut off.
// 11. Never published. A ".mhvxjournalnew" file whose process is dead and
//     whose lock is free held no change: it is removed.
//
// Rolling back (a recovery, and the call's own rollBack)
// 12. Newest first. The call is rolled back newest change first, skipping
//     what an `undone` or `kept` line names, and writing `undone` (flushed)
//     after each step.
// 13. The order of tests at a path: the original its `aside` recorded (the
//     step is done), the file its `done` recorded (taken away and
//     removed), anything else (the user's: settled).
// 14. Take before removing. The call's file is never removed by its
//     visible name, which another process may swap between the test and
//     the removal: a flushed `take` line names a free private name beside
//     it, the entry is moved there without replacing and tested again
//     where only this step reaches it; the call's file is removed,
//     anything else goes back without replacing, and where the path was
//     taken meanwhile it stays under the private name, settled and named
//     at level 0. A replay tests what each `take` names before the path.
//     Where the journal cannot hold the `take` line (its mark failure is
//     told), no private name may hide what the step moves: the file is
//     removed by its name after the test.
// 15. Safe to run again. Every step is safe to run again without its mark:
//     a recovery cut short, or following the call's own roll-back, can run
//     again. The call's own roll-back is the same routine over the same
//     records, read back from the disk; it remembers the lines it undid or
//     settled, so a mark it could not write (its detail log says so) never
//     makes a second pass redo one.
// 16. Settled once. A change whose place was taken by the user is written
//     once as `kept`: the user's file stays, the original stays under its
//     private name, the level-0 line naming both is logged once, and no
//     later recovery acts on that line or on the `aside` of the same path.
// 17. Back only where free. A set-aside or moved file goes back only where
//     its path is free.
//
// Ending a call
// 18. Flush before commit. The flushed `commit` line comes after the data
//     and the folders of the call's files are on the disk, and before any
//     original is erased; a journal whose call committed has its set-aside
//     files erased (one that cannot be is named at level 0). A `commit`
//     line whose flush fails is cut off (ftruncate to its start) and the
//     call goes on as one without it (rule 20); where it cannot be cut off
//     the call counts as committed: the host is told success, each original
//     stays set aside, named at level 0 with its visible file and with what
//     a recovery once the process has ended does (erases it where it finds
//     the `commit`, else rolls the call back); each path the call vacated
//     stays too (a roll-back would need it), named at level 0 (a deleted
//     zipped content's members in one line naming their folder); and the
//     journal stays for a recovery, which reads the `commit` and erases the
//     originals.
// 19. Removed when nothing is left. A journal whose every change is
//     undone or settled is removed; one with a step that failed is kept. A
//     journal the call cannot remove once it committed or rolled back is
//     told to its detail log and stays: its recovery finds every change
//     committed, undone or recognised as done.
// 20. No success without a commit. Without its `commit` line on the disk
//     the journal goes first, and its removal reaches the disk before an
//     original goes. Before the journal goes, each original is named at
//     level 0 with its visible file, in words that hold whether it is then
//     erased, left by a process that ends first, or put back by a roll-back
//     that still finds the journal. A call that can neither write its
//     `commit` line nor remove its journal rolls itself back at once,
//     while it still holds the journal and its lock, and fails. No
//     roll-back runs over a `commit` line standing in the journal (a
//     recovery once the process has ended would read it and erase the
//     originals the roll-back put back or had yet to): one written whole
//     whose flush failed is cut off first, and the call goes on, marks and
//     all, as one that never wrote it; where it cannot be cut off, the call
//     counts as committed (rule 18). Where the journal was removed but its
//     removal cannot be flushed, the originals stay set aside (a recovery
//     may still roll the call back), each named at level 0 with its
//     visible file and that roll-back, and each path the call vacated
//     stays, named at level 0 as in rule 18.
//
// Threads: the host's thread only.

#include <winshim/syscall.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>

// The caps on one journal line and on a whole journal.
constexpr std::size_t kSyncJournalMaxLine = 64 * 1024;
constexpr std::size_t kSyncJournalMaxBytes = 16 * 1024 * 1024;

// A record call's answer, each case by name: the line it wrote; off, when
// no call is journalled (nothing written, the change may be made); or
// refused, when it could not be written or a path is not a walk of real
// folders below the root (the change must not be made).
class mhvxJournalLine {
public:
    static mhvxJournalLine at(int line) { return mhvxJournalLine(line); }
    static mhvxJournalLine off() { return mhvxJournalLine(kOff); }
    static mhvxJournalLine refused() { return mhvxJournalLine(kRefused); }

    bool written() const { return mLine > 0; }
    bool isOff() const { return mLine == kOff; }
    bool isRefused() const { return mLine == kRefused; }
    // The line written; 0 when none was.
    int line() const { return written() ? mLine : 0; }

private:
    static constexpr int kOff = -1;
    static constexpr int kRefused = 0;
    explicit mhvxJournalLine(int line) : mLine(line) {}
    int mLine;
};

// What a commit() came to.
enum class mhvxCommit {
    Flushed,    // the `commit` line is on the disk, or no journal was made
    Missing,    // no `commit` line stands in the journal: the call may roll back
    Unflushed,  // the line stands, unflushed, and could not be cut off: the
                // call counts as committed, its originals kept (rule 20)
};

class mhvxSyncJournal {
public:
    mhvxSyncJournal() = default;
    ~mhvxSyncJournal();
    mhvxSyncJournal(const mhvxSyncJournal&) = delete;
    mhvxSyncJournal& operator=(const mhvxSyncJournal&) = delete;

    // The WLD root (a Linux path) the journal goes into when the call makes
    // its first change; nothing is written yet. Reads once whether the
    // running kernel reports write-back errors through syncfs (rule 5).
    void begin(std::string rootLinux);
    bool begun() const { return !mRoot.empty(); }
    // Appends one record (paths: Linux paths below the root) and flushes
    // it; the journal is made with the first. Answers the line written,
    // off or refused (mhvxJournalLine).
    mhvxJournalLine aside(const std::string& from, const std::string& to);
    mhvxJournalLine move(const std::string& from, const std::string& to);
    mhvxJournalLine fetch(const std::string& path);
    // The file made at madeAt (a private place), recorded as the one the
    // call puts at path: made before the rename that publishes it. A
    // regular file's data is flushed first, unless `flushed` says that an
    // mhvxFolderFlush of its private folder stood for it (rule 5); a flush
    // that fails refuses the record.
    mhvxJournalLine done(const std::string& path, const std::string& madeAt, bool flushed = false);
    // Marks the change of line `line` rolled back; a failure changes nothing
    // (a replay redoes a step that is already done safely).
    bool undone(int line);
    // Writes and flushes the `commit` line (rule 18). A line written whole
    // whose flush fails is cut off again, so that no roll-back ever runs
    // over it (rule 20); Unflushed when it could not be.
    mhvxCommit commit();
    // The call's own roll-back: undoes, newest first, each change recorded
    // after line `after` and not marked undone, reading the records back
    // from the disk and undoing them as the recovery does (the same steps,
    // each marked undone when done; a mark that cannot be written never
    // stops the roll-back). Each step that could not be undone is told to
    // failed with its line (0: the journal could not be read back); true
    // when everything went back.
    // A place found taken by what is not the call's is settled: told to
    // failed too, and settled(line) is true. A mark that cannot be written
    // goes to note alone; the lines this call undid or settled are
    // remembered, so a second pass never redoes them.
    bool rollBack(int after, const std::function<void(int line, const std::string&)>& failed,
                  const std::function<void(const std::string&)>& note = {});
    // Whether this call's roll-back settled the change of that line.
    bool settled(int line) const { return mSettled.count(line) != 0; }
    // The line number of the last record written (0: none yet).
    int last() const { return mLines; }
    // How many records of this call were refused: a failure that follows
    // one is the disk's, not the content cache's.
    int refusals() const { return mRefusals; }
    // Removes the journal (when one was made) and forgets the call; false,
    // told to note, when it was made and could not be removed: the call is
    // then still held, its journal locked, so that it can still roll itself
    // back; abandon() lets it go, and the journal stays for a recovery once
    // this process has ended.
    bool finish(const std::function<void(const std::string&)>& note = {});
    // Forgets the call, leaving the journal where it is.
    void abandon();

private:
    friend class mhvxFolderFlush;
    bool record(const std::string& line);
    // A record call's answer: the line just written, or refused (counted).
    mhvxJournalLine written(bool whole) {
        mRefusals += whole ? 0 : 1;
        return whole ? mhvxJournalLine::at(mLines) : mhvxJournalLine::refused();
    }
    bool relative(const std::string& path, std::string& rel) const;

    std::string mRoot;
    std::string mPath;
    winshim::sys::UniqueFd mFd;  // the journal, locked while the call runs
    int mLines = 0;
    int mRefusals = 0;  // records refused
    std::size_t mBytes = 0;
    // A record was cut short and could not be cut off: no more are written.
    bool mTorn = false;
    std::set<int> mUndone;   // lines this call undid
    std::set<int> mSettled;  // lines this call's roll-back settled
    // The kernel reports write-back errors through syncfs (rule 5).
    bool mSyncfsReports = false;
};

// Whether the running kernel reports a write-back error through syncfs(2)
// to every descriptor of the file system opened before the error, as
// fsync(2) reports its own file's (Linux 5.8 or later): read from uname(2)
// through the call table; false when its release cannot be read.
bool syncfsReportsWriteBackErrors();

// One syncfs(2) standing for the flush of every file a journalled call
// writes into one of its private folders (rule 5): opened before the first
// file is written, so that a write-back error of any of them reaches this
// descriptor, and flushed once after the last. Where the call is not
// journalled or the kernel does not report such errors through syncfs
// (mhvxSyncJournal::begin read it), nothing is opened, flush() is false,
// and each file is flushed by its `done`.
class mhvxFolderFlush {
public:
    mhvxFolderFlush(const mhvxSyncJournal& journal, const std::string& linuxFolder);
    // Once every file is written: true when the syncfs answered 0.
    bool flush();

private:
    winshim::sys::UniqueFd mFd;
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

// What one try of a fresh private name came to.
enum class mhvxNameTry {
    Claimed,  // the name was free and is now the caller's
    Taken,    // something stands there: the next name is tried
    Failed,   // the try failed for another reason: no more are tried
};
// The one loop over fresh private names: each name `next` draws, up to a
// bounded number of them, goes to `tryName`. True once it claimed one;
// false when a try failed or every name drawn was taken.
bool claimFreeName(const std::function<std::string()>& next,
                   const std::function<mhvxNameTry(const std::string&)>& tryName);

// The process id this layer's private names and journals carry: getpid(),
// unless a test fixed another (0 gives getpid() back). The fuzz entry fixes
// it so that the names it meets are the same on every run.
pid_t wldProcessId();
void wldSetProcessIdForTests(pid_t pid);

// A new private unpack folder's name (".mhvxunpack<pid>-<n>").
std::string wldUnpackFolderName();
// The private name beside a Linux path that the file is written under
// before it is renamed into place ("." <name> ".mhvxnew<pid>-<n>").
std::string wldNewFileName(const std::string& linuxPath);
// Removes a folder of a private name (isWldPrivateName) with everything in
// it, walking without following a link; false when something stayed.
bool removeWldPrivateTree(const std::string& linuxPath);
// Opens a folder at or below the WLD root (Linux paths), to flush it: the
// root as the client gives it (a link to a folder followed, as everywhere
// the root is used), and each step below it without following a link. A
// folder outside the root is opened without following a last link. A
// descriptor, or -1 with errno (ELOOP or ENOTDIR: a step is a link or no
// folder).
int openWldFolder(const std::string& rootLinux, const std::string& linuxFolder);
