#pragma once
// What the files of the sync-down journal share (wld/syncjournal.h): its
// names, the field and path helpers of syncjournal.cpp, a journal's records
// (Change) and one journal being undone (Recovery, syncjournalundo.cpp).
// A free function's comment is at its definition, Recovery's methods' here.
// Inside the wld library only.

#include <winshim/syscall.h>

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace wldjournal {

namespace ws = winshim::sys;

inline constexpr const char* kMagic = "mhvx-sync-journal";
inline constexpr const char* kJournalStem = ".mhvxjournal";
// A journal being made where the file system has no unnamed files: renamed
// to a journal's name once locked and headed.
inline constexpr const char* kJournalNewStem = ".mhvxjournalnew";
inline constexpr const char* kKeepMark = ".mhvxkeep";
inline constexpr const char* kNewMark = ".mhvxnew";
inline constexpr const char* kUnpackStem = ".mhvxunpack";

// One count for the whole process, shared by every adapter's journals,
// unpack folders and new-file names. Each adapter is driven from one host
// thread, but a host may drive two adapters from two threads at once, and
// both draw names from this count: atomic, so no two draws race or take
// the same number, without a lock.
inline std::atomic<unsigned> gJournalCount{0};

// How many fresh private names a step tries before it gives up.
inline constexpr int kNameTries = 100;

// Fields, times and processes (syncjournal.cpp, division 1).
bool allDigits(const std::string& text, size_t from, size_t to);
bool pidAndNumber(const std::string& text, size_t from);
std::string escaped(const std::string& text);
bool unescaped(const std::string& text, std::string& out);
std::vector<std::string> fieldsOf(const std::string& line);
std::string timeText(const struct timespec& t);
bool numeral(const std::string& text, size_t from, size_t to);
bool timeOf(const std::string& text, struct timespec& t);
bool digitsOf(const std::string& text, unsigned long long& value,
              unsigned long long most = std::numeric_limits<unsigned long long>::max());
std::string hostName();
bool readAll(const std::string& path, std::string& text);
bool processStart(const std::string& pid, std::string& start);

// Names and walks (syncjournal.cpp, division 1).
std::string tailOf(const std::string& path);
std::string headOf(const std::string& path);
std::string lowered(const std::string& text);
bool stemmed(const std::string& name, const char* stem);
bool marked(const std::string& name, const char* mark);
bool isJournalName(const std::string& name);
bool isPrivateNameOf(const std::string& name, const std::string& tail, const char* mark);
bool isKeptNameOf(const std::string& kept, const std::string& tail);
bool stepsOf(const std::string& rel, std::vector<std::string>& steps);
int walkToParent(int rootFd, const std::vector<std::string>& steps);
bool removeTreeAt(int parent, const std::string& name, int depth = 0);
bool appendJournalLine(int fd, size_t size, const std::string& text, bool& torn, size_t& grew);
bool lockJournal(int fd);
std::string identityText(const struct ::stat& st);

using Log = std::function<void(int, const std::string&)>;

// One record of a change, as read back from a journal, with the marks
// that name it.
struct Change {
    int line = 0;
    std::string kind, a, b;
    int form = 3;
    bool hasDone = false;
    // done, as its form holds it: form 1 size and modification time; form
    // 2 also change time and inode; form 3 device, inode, size and
    // modification time.
    long long size = 0;
    struct timespec mtime {
    }, ctime{};
    unsigned long long dev = 0, inode = 0;
    // fetch: the private names beside its path that an undo moved what
    // stood there to, to judge it where only that undo reaches it (`take`).
    std::vector<std::string> taken;
    // aside of form 3: the original's device and inode.
    bool hasOriginal = false;
    unsigned long long originalDev = 0, originalInode = 0;
    bool undone = false;
    bool settled = false;  // its place holds what is not the call's: left so
};

bool sameIdentity(const struct ::stat& st, unsigned long long dev, unsigned long long inode);
bool sameTime(const struct timespec& a, const struct timespec& b);

// One journal being recovered: its folder, its open file and its records.
struct Recovery {
    int rootFd = -1;
    int fd = -1;
    std::string name;   // the journal's name in the root
    std::string shown;  // the journal's path, for the log
    const Log* log = nullptr;
    // The call's own roll-back hears of each step it could not undo by the
    // step's line instead of the log, and of a mark it could not write by
    // note (its detail log).
    const std::function<void(int, const std::string&)>* failed = nullptr;
    const std::function<void(const std::string&)>* note = nullptr;
    int current = 0;                               // the line of the step being undone
    int appended = 0;                              // lines written
    size_t appendedBytes = 0;                      // the bytes the journal grew by
    bool torn = false;                             // a line was cut short: nothing more is written
    bool complete = true;                          // every change undone or settled
    const std::vector<Change>* changes = nullptr;  // the records, in order
    std::set<int> undoneNow;                       // lines undone (or found undone) by this run
    std::set<int> settledNow;                      // lines settled by this run
    std::set<std::string> settledPaths;            // paths settled by this run
    std::set<std::string> failedPaths;             // a file of the call's that stayed
    std::set<int>* settledOut = nullptr;           // the call's own roll-back: its settled lines

    void error(const std::string& text);
    void tell(const std::string& text);
    // Appends one line and flushes it; true when it is on the disk. A mark
    // that cannot be written never stops the roll-back: every undo step
    // recognises what is already done.
    bool mark(const std::string& text);
    void markUndone(int line);
    // The place of change c holds what is not the call's (rule 16): it stays, and so
    // does the original set aside for it, under its private name. Said once
    // ("kept <line>", flushed); no later roll-back acts on that line or on
    // the setting aside of the same path.
    void settle(const Change& c, const std::string& text);
    // What stands at a relative path, walked without links; 0 with st
    // filled, ENOENT when nothing stands there, another errno when the walk
    // cannot be made.
    int look(const std::vector<std::string>& steps, ws::UniqueFd& parent, struct ::stat& st);
    // Looks at what stands at the path of change `line`; false when that
    // step has nothing left to do: nothing stands there (never done, or
    // undone already: marked undone) or it cannot be reached (kept, logged).
    bool reach(const std::string& path, int line, std::vector<std::string>& steps,
               ws::UniqueFd& parent, struct ::stat& st);
    // Whether st is the original an earlier `aside` of c's path set apart.
    bool isOriginalOf(const Change& c, const struct ::stat& st) const;
    // Whether st is the file c's `done` recorded, provably the call's
    // (rule 6); taken: st is of the entry a `take` moved to a private name.
    bool matchesDone(const Change& c, const struct ::stat& st, bool taken = false) const;
    // The test at a fetched path, in order (rule 13): the original set aside for it
    // (the step is done), the file as the call wrote it (taken away and
    // removed), anything else (the user's: settled). A private name holds
    // only the call's. What an earlier run of this step took away to judge
    // is judged first: only this step writes those names.
    void undoFetch(const Change& c);
    // The private name the `aside` before c kept c's original under, after
    // lead ("" without one).
    std::string keptText(const Change& c, const std::string& lead) const;
    void removeByName(const Change& c, int parent, const std::string& tail);
    // Takes the call's file away from its visible path to remove it (rule 14), so
    // that an entry another process swaps in after the test never goes
    // instead: a `take` record (flushed) names a free private name beside
    // the path, the entry is moved there without replacing, and is judged
    // there, where only this step reaches it. Where the journal cannot hold
    // the record, no private name may hide what it moves: the file is
    // removed by name after the test, as the record's mark failure says.
    // True when the path is to be tested again.
    bool take(const Change& c, int parent, const std::string& tail);
    // What a `take` of c moved to the private name `name`, if it is there.
    bool judgeTaken(const Change& c, const std::string& name);
    // Judges what stands at a private name of c's path, moved there by a
    // `take`: the call's file is removed; anything else goes back to the
    // path, never over a file, and where the path was taken meanwhile it
    // stays under the private name, said once. True when the path is to be
    // tested again.
    bool judge(const Change& c, int parent, const std::string& tail, const std::string& name,
               const struct ::stat& st);
    // Whether a later change of the call moved the file at c's path away
    // and it was moved back.
    bool movedBack(const Change& c) const;
    // aside or move: back to its path, never over a file (rule 17). The original
    // already there is a step done; a place taken by the user is settled.
    void undoMove(const Change& c);
    void eraseKept(const Change& c);
};

// The one undo routine of a call (syncjournalundo.cpp).
void undoChanges(Recovery& r, const std::vector<Change>& changes, int after);

}  // namespace wldjournal
