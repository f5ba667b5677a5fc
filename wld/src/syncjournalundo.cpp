// The undo steps of a sync-down journal, for the recovery of a dead
// process's call and for the call's own roll-back alike (wld/syncjournal.h,
// rules 12 to 17): one Recovery over a journal's records, each change put
// back newest first.
//
// Divisions, in order:
//   1. identities
//   2. marks and settling
//   3. looking at a path and undoing a fetch
//   4. undoing a move or a setting aside
//   5. the one undo routine

#include "wld/syncjournal.h"

#include "syncjournalparts.h"

#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace wldjournal {

// ---------------------------------------------------------------------------
// 1. identities
// ---------------------------------------------------------------------------

bool sameIdentity(const struct ::stat& st, unsigned long long dev, unsigned long long inode) {
    // An inode number is unique only within one file system, so the device has to agree as well.
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---------------------------------------------------------------------------
// 2. marks and settling
// ---------------------------------------------------------------------------

void Recovery::error(const std::string& text) {
    // An error leaves the whole recovery incomplete. A settled change is reported through tell
    // alone and does not clear this flag.
    tell(text);
    complete = false;
}

// The failure callback, when there is one, receives the line in current, which undoChanges sets
// before each step. Without it the text goes to the log under the journal's shown name.
void Recovery::tell(const std::string& text) {
    if (failed)
        (*failed)(current, text);
    else
        (*log)(0, "sync journal " + shown + ": " + text);
}

// The answer is whether the line was flushed, which is more than written: a line that went in
// whole counts in appended even when the flush failed. Only take acts on the answer, because it
// must not move a file before the move is on record.
bool Recovery::mark(const std::string& text) {
    struct ::stat st;
    size_t grew = 0;
    bool flushed = false;
    const std::string line = text + "\n";
    // The size is read anew for each line because the append needs the present end of the file. If
    // fstat fails, nothing is appended, grew stays 0 and the message below is sent.
    if (ws::fstat(fd, &st) == 0)
        flushed = appendJournalLine(fd, static_cast<size_t>(st.st_size), line, torn, grew);
    if (grew == line.size()) {
        ++appended;
    } else {
        const std::string why = "\"" + text + "\" could not be written to the journal";
        // A note that is set but holds no function swallows the message; the log is used only when
        // there is no note at all.
        if (note) {
            if (*note)
                (*note)(shown + ": " + why);
        } else {
            (*log)(0, "sync journal " + shown + ": " + why);
        }
    }
    // Bytes of a line that went in only partly count here too, unlike in appended.
    appendedBytes += grew;
    return flushed;
}

// The change records are const here, so their undone flag does not follow what this run does.
// undoneNow carries that instead, and movedBack reads it when an older fetch is judged.
void Recovery::markUndone(int line) {
    undoneNow.insert(line);
    mark("undone\t" + std::to_string(line));
}

// Settling closes a change without undoing it: what stands at the path stays, and the journal gets
// a kept line rather than an undone one.
void Recovery::settle(const Change& c, const std::string& text) {
    settledNow.insert(c.line);
    if (settledOut)
        settledOut->insert(c.line);
    // Changes are undone newest first, so the setting aside that preceded this change comes up
    // later. undoMove finds the path here and leaves the original where it was put.
    settledPaths.insert(c.a);
    mark("kept\t" + std::to_string(c.line));
    tell(text);
}

// ---------------------------------------------------------------------------
// 3. looking at a path and undoing a fetch
// ---------------------------------------------------------------------------

int Recovery::look(const std::vector<std::string>& steps, ws::UniqueFd& parent, struct ::stat& st) {
    // The parent folder stays open for the caller, so later renames and removals act in the same
    // folder that was looked at. A missing folder on the way answers ENOENT just like a missing
    // file, and a failed walk without an errno becomes EIO so that it cannot pass for the 0 of
    // success.
    parent.reset(walkToParent(rootFd, steps));
    if (!parent.valid())
        return errno == ENOENT ? ENOENT : (errno ? errno : EIO);
    if (ws::fstatat(parent.get(), steps.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

// False means the change needs no further step now: either nothing stands at the path, which
// counts as undone, or the path could not be examined, which is an error and leaves the change
// open.
bool Recovery::reach(const std::string& path, int line, std::vector<std::string>& steps,
                     ws::UniqueFd& parent, struct ::stat& st) {
    (void)stepsOf(path, steps);
    const int seen = look(steps, parent, st);
    if (seen == ENOENT)
        markUndone(line);
    else if (seen != 0)
        error(path + " cannot be reached below the root (" + std::strerror(seen) + "): kept");
    return seen == 0;
}

bool Recovery::isOriginalOf(const Change& c, const struct ::stat& st) const {
    for (const Change& d : *changes)
        if (d.line < c.line && d.kind == "aside" && d.a == c.a && d.hasOriginal &&
            sameIdentity(st, d.originalDev, d.originalInode))
            return true;
    return false;
}

// Size and modification time have to match in every form. Form 1 asks for no more, form 3 adds
// device and inode, and the remaining case adds the inode and, unless a known move explains a
// difference, the change time.
bool Recovery::matchesDone(const Change& c, const struct ::stat& st, bool taken) const {
    if (!c.hasDone || st.st_size != c.size || !sameTime(st.st_mtim, c.mtime))
        return false;
    if (c.form == 3)
        return sameIdentity(st, c.dev, c.inode);
    // Form 2 held the change time: a later step of the call that moved
    // this file away and back changed it, and so did the take's move,
    // nothing else.
    return c.form == 1 || (static_cast<unsigned long long>(st.st_ino) == c.inode &&
                           (taken || sameTime(st.st_ctim, c.ctime) || movedBack(c)));
}

// Names from earlier takes are judged first, since a file may still stand under one of them. Then
// the path is looked at, at most twice: a matching file is taken away and judged under a private
// name, and the second pass sees what is at the path afterwards.
void Recovery::undoFetch(const Change& c) {
    for (const std::string& name : c.taken)
        if (!judgeTaken(c, name))
            return;
    std::vector<std::string> steps;
    ws::UniqueFd parent;
    struct ::stat st;
    for (bool taken = false;; taken = true) {
        if (!reach(c.a, c.line, steps, parent, st))
            return;
        const std::string& tail = steps.back();
        const bool isDir = S_ISDIR(st.st_mode);
        // Only a folder with the unpack stem is removed with its contents.
        if (isDir && stemmed(tail, kUnpackStem)) {
            if (removeTreeAt(parent.get(), tail))
                markUndone(c.line);
            else
                error("the unpack folder " + c.a + " could not be removed");
            return;
        }
        if (isDir) {
            // A folder that has contents stays and still counts as undone, because rmdir removes
            // nothing but an empty one.
            if (ws::unlinkat(parent.get(), tail.c_str(), AT_REMOVEDIR) == 0 || errno == ENOTEMPTY ||
                errno == EEXIST)
                markUndone(c.line);
            else
                error("the folder " + c.a + " could not be removed");
            return;
        }
        if (isOriginalOf(c, st)) {
            markUndone(c.line);
            return;
        }
        // A private name is reached by the call alone: removed by name.
        if (marked(tail, kNewMark)) {
            removeByName(c, parent.get(), tail);
            return;
        }
        if (matchesDone(c, st)) {
            // A file was already taken on the first pass, so another match means something
            // appeared or changed in between. Stopping here also bounds the loop.
            if (taken) {
                error(c.a + " changed while it was judged: kept");
                return;
            }
            if (!take(c, parent.get(), tail))
                return;
            continue;
        }
        settle(c, c.a + " does not match what the call wrote: left in place" +
                      keptText(c, "; the original stays as "));
        return;
    }
}

std::string Recovery::keptText(const Change& c, const std::string& lead) const {
    std::string kept;
    // The loop runs on to the end, so with several earlier settings aside of this path the latest
    // name wins.
    for (const Change& d : *changes)
        if (d.line < c.line && d.kind == "aside" && d.a == c.a)
            kept = d.b;
    return kept.empty() ? kept : lead + kept;
}

void Recovery::removeByName(const Change& c, int parent, const std::string& tail) {
    if (ws::unlinkat(parent, tail.c_str(), 0) == 0 || errno == ENOENT) {
        markUndone(c.line);
    } else {
        // undoMove checks this set: a path blocked by a file that could not be removed is an error
        // there, not a foreign file to settle on.
        failedPaths.insert(c.a);
        error(c.a + " could not be removed");
    }
}

// Moving the file to a private name before judging it closes the gap between check and removal: a
// file swapped in after the first look is judged again and put back. True tells undoFetch to look
// at the path once more.
bool Recovery::take(const Change& c, int parent, const std::string& tail) {
    std::string name;
    struct ::stat st;
    (void)claimFreeName(
        [&] {
            return "." + tail + kNewMark + std::to_string(wldProcessId()) + "-" +
                   std::to_string(gJournalCount++);
        },
        [&](const std::string& candidate) {
            // Any stat result but ENOENT rejects the candidate, even an error. The counter gives
            // the next candidate a different name.
            if (ws::fstatat(parent, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                errno != ENOENT)
                return mhvxNameTry::Taken;
            name = candidate;
            return mhvxNameTry::Claimed;
        });
    // The take line must be flushed before the rename, or a crash in between would leave a file
    // under a name no record holds. Without that line the file, which has just matched, is removed
    // where it stands.
    if (name.empty() || !mark("take\t" + std::to_string(c.line) + "\t" + escaped(name))) {
        removeByName(c, parent, tail);
        return false;
    }
    if (ws::renameat2(parent, tail.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == ENOENT)
            return true;  // gone meanwhile: nothing of the call's stands there
        failedPaths.insert(c.a);
        error(c.a + " could not be moved to " + name + " (" + std::strerror(errno) + "): kept");
        return false;
    }
    if (ws::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error(name + " cannot be judged (" + std::strerror(errno) + "): kept");
        return false;
    }
    return judge(c, parent, tail, name, st);
}

// A missing name is fine, since the file was never moved or has been dealt with already. Otherwise
// the same judgement follows as straight after a take.
bool Recovery::judgeTaken(const Change& c, const std::string& name) {
    std::vector<std::string> steps;
    (void)stepsOf(c.a, steps);
    const ws::UniqueFd parent(walkToParent(rootFd, steps));
    struct ::stat st;
    if (!parent.valid() || ws::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;  // never moved there, or judged already
        error(c.a + " cannot be reached below the root (" + std::strerror(errno) + "): kept");
        return false;
    }
    return judge(c, parent.get(), steps.back(), name, st);
}

// Removes the file if it is still what the call wrote, and otherwise moves it back to its path.
// The change time is not compared, because the take's own rename altered it.
bool Recovery::judge(const Change& c, int parent, const std::string& tail, const std::string& name,
                     const struct ::stat& st) {
    if (!S_ISDIR(st.st_mode) && !isOriginalOf(c, st) && matchesDone(c, st, true)) {
        if (ws::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        failedPaths.insert(c.a);
        error(name + " could not be removed");
        return false;
    }
    // RENAME_NOREPLACE keeps a file that has meanwhile appeared at the path. In that case both
    // files stay and the change is settled.
    if (ws::renameat2(parent, name.c_str(), parent, tail.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        settle(c, c.a + " was taken while the recovery judged what stood there: that stays as " +
                      name + keptText(c, "; the original stays as "));
        return false;
    }
    error(name + " could not go back to " + c.a + " (" + std::strerror(errno) + "): kept");
    return false;
}

// ---------------------------------------------------------------------------
// 4. undoing a move or a setting aside
// ---------------------------------------------------------------------------

bool Recovery::movedBack(const Change& c) const {
    // Looks for a later move of this path that has been undone, in an earlier run or in this one.
    // Such a round trip explains a new change time in matchesDone.
    for (const Change& d : *changes)
        if (d.line > c.line && d.kind != "fetch" && d.a == c.a &&
            (d.undone || undoneNow.count(d.line)))
            return true;
    return false;
}

void Recovery::undoMove(const Change& c) {
    if (c.kind == "aside" && settledPaths.count(c.a)) {
        settledNow.insert(c.line);  // its path's fetch was settled
        if (settledOut)
            settledOut->insert(c.line);
        return;
    }
    std::vector<std::string> from, to;
    (void)stepsOf(c.a, from);
    if (c.hasOriginal) {
        ws::UniqueFd at;
        struct ::stat now;
        // The original may already be back although no undone line says so. It is recognised by
        // identity before the kept name is looked at.
        if (look(from, at, now) == 0 && sameIdentity(now, c.originalDev, c.originalInode)) {
            markUndone(c.line);
            return;
        }
    }
    ws::UniqueFd kept;
    struct ::stat st;
    if (!reach(c.b, c.line, to, kept, st))
        return;
    const ws::UniqueFd back(walkToParent(rootFd, from));
    if (back.get() >= 0 && ws::renameat2(kept.get(), to.back().c_str(), back.get(),
                                         from.back().c_str(), RENAME_NOREPLACE) == 0) {
        markUndone(c.line);
        return;
    }
    const int saved = errno;
    // An occupied path is settled only if no removal failed there. After a failed removal the
    // occupant may be the call's own file, so the change stays open as an error.
    if (back.get() >= 0 && saved == EEXIST && !failedPaths.count(c.a)) {
        settle(c, c.a + " holds a file the call did not write; the original stays as " + c.b);
        return;
    }
    error(c.b + " could not go back to " + c.a + " (" + std::strerror(saved) + "): kept");
}

// Removes the file kept under the change's second path. A missing one needs nothing, a folder is
// left alone, and a symbolic link is removed itself, not its target.
void Recovery::eraseKept(const Change& c) {
    std::vector<std::string> steps;
    (void)stepsOf(c.b, steps);
    ws::UniqueFd parent;
    struct ::stat st;
    const int seen = look(steps, parent, st);
    if (seen == ENOENT || (seen == 0 && S_ISDIR(st.st_mode)))
        return;
    if (seen != 0 || ws::unlinkat(parent.get(), steps.back().c_str(), 0) != 0)
        error(c.b + " could not be erased");
}

// ---------------------------------------------------------------------------
// 5. the one undo routine
// ---------------------------------------------------------------------------

// The one undo routine of a call, for its own roll-back and for the
// recovery alike (rule 15): every change after line `after` that is
// neither undone nor settled, newest first (rule 12).
void undoChanges(Recovery& r, const std::vector<Change>& changes, int after) {
    // isOriginalOf, keptText and movedBack search this list, so it is set before the first step
    // and must outlive the loop.
    r.changes = &changes;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (it->undone || it->settled || it->line <= after)
            continue;
        r.current = it->line;
        if (it->kind == "fetch")
            r.undoFetch(*it);
        else
            r.undoMove(*it);
    }
}

}  // namespace wldjournal
