// A sync-down against the disk it leaves behind: each file the call makes
// is flushed before its `done` record, and what the call made before its
// commit lets the originals go (the order of the calls as the call table
// records them), also into a WLD root the client gives through a link; a
// zipped content's links are judged in the content folder they are moved
// into, before anything moves in; and a call whose `commit` line could not
// be flushed, in a child process, leaves the next process's recovery
// nothing that costs a file.
// Every case keeps a file outside the workspace and a link to it in the
// WLD, and checks that nothing outside changed.
//
// Divisions, in order:
//   1. The fixture and the recording calls
//   2. Flushing before the commit
//   3. Links of a zipped content
//   4. A commit line whose flush failed
#include <gtest/gtest.h>

#include <coretools/msgcat.h>
#include <winshim/syscall.h>
#include <wld/syncjournal.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "childrun.h"
#include "contentrecords.h"
#include "forkedchild.h"
#include "tempdir.h"
#include "ziptest.h"

// One namespace for the file: the unity build compiles it with its
// neighbours.
namespace wldsyncdisk {

namespace fs = std::filesystem;

// ===========================================================================
// 1. The fixture and the recording calls
// ===========================================================================

namespace {

std::string messageOf(int id, const char16_t* insert = nullptr) {
    xstring text;
    msg_id_to_xstring(&text, id, insert, static_cast<const char16_t*>(nullptr));
    return text.str();
}

std::vector<std::string> messagesOf(const xrchandle<CMDBConflictSeq_X12>& result) {
    std::vector<std::string> out;
    for (int i = 0; result && i < result->length(); ++i)
        out.push_back(result->get(i)->getMessage().str());
    return out;
}

// The path an open descriptor names.
std::string pathOf(int fd) {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string("?") : p.string();
}

// The calls that order a commit, as the call table sees them: "fsync
// <path>", "syncfs <path>", "fetch <path>" and "done <path>" (the journal's
// records, by the path relative to the root), "commit" (the journal's
// commit line written), "fsync journal" (the descriptor the commit line
// went to; a journal made unnamed names no path), "unlink <path>".
std::vector<std::string> gCalls;
bool gFailCommit = false;
int gCommitFd = -1;

int fsyncRecording(int fd) {
    gCalls.push_back(fd == gCommitFd ? std::string("fsync journal") : "fsync " + pathOf(fd));
    return ::fsync(fd);
}
bool gFailUnpackSyncfs = false;  // a syncfs of an unpack folder fails (EIO)
std::vector<int> gSyncfsFds;     // the descriptor of each syncfs, in order
int syncfsRecording(int fd) {
    const std::string path = pathOf(fd);
    gCalls.push_back("syncfs " + path);
    gSyncfsFds.push_back(fd);
    if (gFailUnpackSyncfs && path.find("/.mhvxunpack") != std::string::npos) {
        errno = EIO;
        return -1;
    }
    return ::syncfs(fd);
}
ssize_t writeRecording(int fd, const void* data, size_t size) {
    const std::string text(static_cast<const char*>(data), size);
    for (const std::string kind : {"fetch", "done"}) {
        if (text.rfind(kind + "\t", 0) == 0) {
            const size_t from = kind.size() + 1;
            gCalls.push_back(kind + " " +
                             text.substr(from, text.find_first_of("\t\n", from) - from));
        }
    }
    if (text == "commit\n") {
        gCalls.push_back("commit");
        gCommitFd = fd;
        if (gFailCommit) {
            errno = ENOSPC;
            return -1;
        }
    }
    return ::write(fd, data, size);
}
int unlinkRecording(const char* path) {
    gCalls.push_back(std::string("unlink ") + path);
    return ::unlink(path);
}
int unlinkatRecording(int dirfd, const char* name, int flags) {
    gCalls.push_back("unlink " + (dirfd == AT_FDCWD ? std::string() : pathOf(dirfd) + "/") + name);
    return ::unlinkat(dirfd, name, flags);
}

struct Recording {
    winshim::sys::ScopedOverride fsync{"fsync", &fsyncRecording};
    winshim::sys::ScopedOverride syncfs{"syncfs", &syncfsRecording};
    winshim::sys::ScopedOverride write{"write", &writeRecording};
    winshim::sys::ScopedOverride unlink{"unlink", &unlinkRecording};
    winshim::sys::ScopedOverride unlinkat{"unlinkat", &unlinkatRecording};
    Recording() {
        gCalls.clear();
        gSyncfsFds.clear();
        gCommitFd = -1;
    }
};

// The kernel release uname answers ("": uname fails).
std::string gKernel;
int unameAnswering(struct ::utsname* u) {
    if (gKernel.empty()) {
        errno = EFAULT;
        return -1;
    }
    const int r = ::uname(u);
    std::snprintf(u->release, sizeof u->release, "%s", gKernel.c_str());
    return r;
}

// Each opening of one of the call's private folders (".mhvxunpack..."),
// recorded as "open <fd> <path>" and whether the folder held anything then
// (" empty" or " holding").
int openatRecording(int dir, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(dir, name, flags, mode);
    const std::string path = fd >= 0 ? pathOf(fd) : std::string();
    if (fd >= 0 && fs::path(path).filename().string().rfind(".mhvxunpack", 0) == 0) {
        std::error_code ec;
        gCalls.push_back("open " + std::to_string(fd) + " " + path +
                         (fs::is_empty(path, ec) ? " empty" : " holding"));
    }
    return fd;
}

// A Recording with the kernel's answer injected and the private folders'
// openings recorded.
struct RecordingOnAKernel : Recording {
    winshim::sys::ScopedOverride uname{"uname", &unameAnswering};
    winshim::sys::ScopedOverride openat{"openat", &openatRecording};
    explicit RecordingOnAKernel(std::string release) { gKernel = std::move(release); }
};

// The recorded syncfs calls of private folders whose path starts with
// `prefix`, each by its place in gCalls and its descriptor.
std::vector<std::pair<size_t, int>> syncfsOf(const std::string& prefix) {
    std::vector<std::pair<size_t, int>> found;
    for (size_t i = 0, n = 0; i < gCalls.size(); ++i) {
        if (gCalls[i].rfind("syncfs ", 0) != 0)
            continue;
        if (gCalls[i].rfind("syncfs " + prefix, 0) == 0)
            found.emplace_back(i, gSyncfsFds[n]);
        ++n;
    }
    return found;
}

// Whether the descriptor of a syncfs recorded at `at` was opened on an
// empty private folder: the last "open <fd> " before it says so.
bool openedEmpty(size_t at, int fd) {
    const std::string open = "open " + std::to_string(fd) + " ";
    for (size_t i = at; i-- > 0;)
        if (gCalls[i].rfind(open, 0) == 0)
            return gCalls[i].size() > 6 &&
                   gCalls[i].compare(gCalls[i].size() - 6, 6, " empty") == 0;
    return false;
}

// Whether the call flushed the made file at rel (a path relative to the
// root), in a private place of the call's, between the calls from and to.
bool flushedIn(const std::string& rel, size_t from, size_t to) {
    const std::string tail = "/" + fs::path(rel).filename().string();
    for (size_t i = from; i < to && i < gCalls.size(); ++i)
        if (gCalls[i].rfind("fsync ", 0) == 0 && gCalls[i].find("/.mhvx") != std::string::npos &&
            gCalls[i].size() > tail.size() &&
            gCalls[i].compare(gCalls[i].size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

// Each rename into a visible place, "rename <from> <to>".
int renameRecording(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && fromDir == AT_FDCWD && toDir == AT_FDCWD)
        gCalls.push_back(std::string("rename ") + from + " " + to);
    return r;
}

// The recorded `fetch` of rel last before the call at `done` (0: none).
size_t fetchBefore(const std::string& rel, size_t done) {
    size_t fetch = done;
    while (fetch > 0 && gCalls[fetch] != "fetch " + rel)
        --fetch;
    return fetch;
}

// The first recorded call from `from` on that starts with `text` (or, with
// exact, is `text`); npos: none.
size_t firstCall(const std::string& text, size_t from = 0, bool exact = false) {
    for (size_t i = from; i < gCalls.size(); ++i)
        if (exact ? gCalls[i] == text : gCalls[i].rfind(text, 0) == 0)
            return i;
    return std::string::npos;
}

// The first unlink of a set-aside original (npos: none).
size_t firstOriginalErased() {
    for (size_t i = 0; i < gCalls.size(); ++i)
        if (gCalls[i].rfind("unlink ", 0) == 0 && gCalls[i].find(".mhvxkeep") != std::string::npos)
            return i;
    return std::string::npos;
}

class SyncDisk : public ::testing::Test {
protected:
    TempDir mDir;
    fs::path mTmp = fs::path(mDir.path()) / "tmp";
    fs::path mOutside = fs::path(mDir.path()) / "outside";
    fs::path mArchives = fs::path(mDir.path()) / "archives";
    bool mMade = fs::create_directories(mTmp) && fs::create_directories(mArchives) &&
                 fs::create_directories(mOutside);
    ScopedEnv mTmpEnv{"TMPDIR", mTmp.c_str()};
    ScopedEnv mZipExec{"ZIP_EXEC", "zip"};
    int mCached = 0;

    void SetUp() override { writeFile(mOutside / "o.txt", "outside"); }

    // A model content whose cache file holds text (or is `cache`).
    xrchandle<CMDBModelOneContent_X12> modelContent(Workspace& w, const char* cad, const char* text,
                                                    const char* name = "{$CAD_NAME}",
                                                    std::string cache = {}) {
        if (cache.empty()) {
            cache = w.client->cacheDir + "/" + std::to_string(++mCached) + ".cache";
            writeFile(cache, text);
        }
        return testModelContent(testModel(cad), testContent(name, 0, cache.c_str()));
    }
    // The WLD with the outside file's link in it, as every case keeps it.
    void linkOutside(Workspace& w) {
        fs::create_symlink(mOutside / "o.txt", fs::path(w.root) / "to-outside");
    }
    void expectOutsideUnchanged() {
        EXPECT_EQ(treeOf(mOutside), std::vector<std::string>{"o.txt = outside"});
    }
    // The update of u.prt "old" -> "new", its file written in root (the
    // WLD's real path).
    xrchandle<CMDBModificationInfoSeq_X12> updateOfU(Workspace& w, const std::string& root);
};

using ItemList = xrchandle<CMDBModificationInfoSeq_X12>;

void append(ItemList& list, xrchandle<CMDBModelOneContent_X12> oldContent,
            xrchandle<CMDBModelOneContent_X12> newContent) {
    list->append(xrchandle<CMDBModificationInfo_X12>(
        new CMDBModificationInfo_X12_i(std::move(oldContent), std::move(newContent))));
}

ItemList SyncDisk::updateOfU(Workspace& w, const std::string& root) {
    writeFile(root + "/u.prt", "old");
    ItemList list(CMDBModificationInfoSeq_X12::create());
    append(list, modelContent(w, "u.prt", "old"), modelContent(w, "u.prt", "new"));
    return list;
}

// The private name u.prt's original was set aside under in root ("": none).
std::string keptOfU(const std::string& root) {
    std::string kept;
    for (const fs::directory_entry& e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind(".u.prt.mhvxkeep", 0) == 0)
            kept = e.path().filename().string();
    return kept;
}

// Makes zip archives with Python's zipfile: each argument "path" then its
// entries as "name=text" (a file), "name/" (a folder) or "name->target" (a
// link), the next archive after "--".
int makeArchives(const std::vector<std::string>& args) {
    return runPython(R"PY(
import stat, sys, zipfile
def write(path, entries):
    with zipfile.ZipFile(path, 'w') as z:
        for e in entries:
            if '->' in e:
                name, target = e.split('->', 1)
                i = zipfile.ZipInfo(name)
                i.create_system = 3
                i.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(i, target)
            elif e.endswith('/'):
                z.writestr(zipfile.ZipInfo(e), '')
            else:
                name, text = e.split('=', 1)
                z.writestr(name, text)
group = []
for a in sys.argv[1:] + ['--']:
    if a == '--':
        if group:
            write(group[0], group[1:])
        group = []
    else:
        group.append(a)
)PY",
                     args);
}

}  // namespace

// ===========================================================================
// 2. Flushing before the commit
// ===========================================================================

// Each file the call made and each folder that gained an entry or had one
// renamed is flushed (one syncfs of the file system that holds them)
// before the commit line is written, and no original is erased before the
// commit line is on the disk (the journal flushed after it): for a plain
// update and addition, and with a zipped content's members beside them.
// Journal rule 18 (wld/syncjournal.h).
TEST_F(SyncDisk, WhatTheCallMadeIsFlushedBeforeItsCommit) {
    ASSERT_EQ(makeArchives(
                  {(mArchives / "z.zip").string(), "m1.txt=1", "m2.txt=2", "sub/", "sub/m3.txt=3"}),
              0);
    for (const bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "with a zipped content" : "plain files");
        TestTraits traits;
        traits.zipOnUpsync = true;
        Workspace w(traits);
        linkOutside(w);
        const std::string root = fs::canonical(w.root).string();
        writeFile(root + "/u.prt", "old");
        ItemList list(CMDBModificationInfoSeq_X12::create());
        append(list, modelContent(w, "u.prt", "old"), modelContent(w, "u.prt", "new"));
        append(list, nullptr, modelContent(w, "n.prt", "n"));
        if (zipped)
            append(list, nullptr,
                   modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip",
                                (mArchives / "z.zip").string()));
        std::vector<std::string> conflicts;
        {
            Recording recording;
            conflicts = messagesOf(w.editor->syncDown(list));
        }
        EXPECT_EQ(conflicts, std::vector<std::string>{});
        const size_t commit = firstCall("commit");
        ASSERT_NE(commit, std::string::npos) << ::testing::PrintToString(gCalls);
        EXPECT_LT(firstCall("syncfs " + root, 0, true), commit) << ::testing::PrintToString(gCalls);
        // The commit line reaches the disk before an original goes.
        const size_t journalFlushed = firstCall("fsync journal", commit);
        const size_t erased = firstOriginalErased();
        ASSERT_NE(erased, std::string::npos) << ::testing::PrintToString(gCalls);
        EXPECT_LT(journalFlushed, erased) << ::testing::PrintToString(gCalls);
        std::vector<std::string> want{"n.prt = n", "to-outside -> " + (mOutside / "o.txt").string(),
                                      "u.prt = new"};
        if (zipped)
            want = {"m1.txt = 1",     "m2.txt = 2", want[0], "sub/",
                    "sub/m3.txt = 3", want[1],      want[2]};
        EXPECT_EQ(treeOf(root), want);
        expectOutsideUnchanged();
    }
}

// Each file the call makes reaches the disk before its `done` record, so a
// power loss never leaves a visible name on a file of the call's cut to
// nothing. The plain downloads, all written ahead into one private folder
// of the call's in the root, and a zipped content's members, all written
// into its unpack folder, are each flushed by one syncfs of their folder:
// its descriptor opened while the folder was still empty, the syncfs
// before the first `fetch` of what it holds, and none of them flushed
// again. Where those syncfs calls fail, each file is flushed in its private
// place after its `fetch` and before its `done`. (The kernel is one that
// reports write-back errors through syncfs.)
// Journal rule 5 (wld/syncjournal.h).
TEST_F(SyncDisk, EachMadeFileIsFlushedBeforeItsDoneRecord) {
    ASSERT_EQ(makeArchives({(mArchives / "z.zip").string(), "m1.txt=1", "sub/", "sub/m3.txt=3"}),
              0);
    for (const bool syncfsFails : {false, true}) {
        SCOPED_TRACE(syncfsFails ? "the private folders' syncfs fails" : "their syncfs answers 0");
        TestTraits traits;
        traits.zipOnUpsync = true;
        Workspace w(traits);
        linkOutside(w);
        writeFile(w.root + "/u.prt", "old");
        ItemList list(CMDBModificationInfoSeq_X12::create());
        append(list, modelContent(w, "u.prt", "old"), modelContent(w, "u.prt", "new"));
        append(list, nullptr, modelContent(w, "n.prt", "n"));
        append(
            list, nullptr,
            modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip", (mArchives / "z.zip").string()));
        std::vector<std::string> conflicts;
        {
            RecordingOnAKernel recording("6.1.0");
            winshim::sys::ScopedOverride rename{"renameat2", &renameRecording};
            gFailUnpackSyncfs = syncfsFails;
            conflicts = messagesOf(w.editor->syncDown(list));
            gFailUnpackSyncfs = false;
        }
        EXPECT_EQ(conflicts, std::vector<std::string>{});
        const std::string calls = ::testing::PrintToString(gCalls);
        // One for the downloads written ahead, one for the members.
        const auto flushes = syncfsOf(fs::canonical(w.root).string() + "/.mhvxunpack");
        ASSERT_EQ(flushes.size(), 2u) << calls;
        int flushedOne = 0;
        std::vector<std::string> recorded;
        for (size_t done = 0; (done = firstCall("done ", done)) != std::string::npos; ++done) {
            const std::string rel = gCalls[done].substr(5);
            recorded.push_back(rel);
            const size_t fetch = fetchBefore(rel, done);
            if (syncfsFails) {
                EXPECT_TRUE(flushedIn(rel, fetch + 1, done)) << rel << " in " << calls;
                flushedOne += flushedIn(rel, fetch + 1, done);
                continue;
            }
            // The private folder the file was published from, and its flush.
            const size_t renamed = firstCall("rename ", done);
            ASSERT_NE(renamed, std::string::npos) << rel << " in " << calls;
            const auto flush = std::find_if(flushes.begin(), flushes.end(), [&](const auto& f) {
                const std::string folder =
                    "/" + fs::path(gCalls[f.first]).filename().string() + "/";
                return gCalls[renamed].find(folder) != std::string::npos;
            });
            ASSERT_NE(flush, flushes.end())
                << rel << " published from no flushed folder: " << calls;
            EXPECT_LT(flush->first, fetch) << rel << " in " << calls;
            EXPECT_TRUE(openedEmpty(flush->first, flush->second))
                << rel
                << ": its folder's descriptor was opened after a file was written: " << calls;
            EXPECT_FALSE(flushedIn(rel, 0, gCalls.size())) << rel << " flushed again in " << calls;
        }
        EXPECT_EQ(flushedOne, syncfsFails ? 4 : 0);
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(recorded, (std::vector<std::string>{"m1.txt", "n.prt", "sub/m3.txt", "u.prt"}));
        EXPECT_EQ(treeOf(w.root),
                  (std::vector<std::string>{"m1.txt = 1", "n.prt = n", "sub/", "sub/m3.txt = 3",
                                            "to-outside -> " + (mOutside / "o.txt").string(),
                                            "u.prt = new"}));
        expectOutsideUnchanged();
    }
}

// One syncfs stands for the flush of a zipped content's members only where
// the running kernel reports a write-back error through syncfs to every
// descriptor opened before it (Linux 5.8 or later, as uname answers): then
// the unpack folder is opened while it is still empty, before the first
// member is written, and flushed once before the first member's `fetch`,
// and no member is flushed again. On an older kernel, or where uname
// fails, there is no such syncfs and each member is flushed after its
// `fetch`, before its `done`.
// Journal rule 5 (wld/syncjournal.h).
TEST_F(SyncDisk, TheMembersSingleFlushIsTakenOnlyWhereTheKernelReportsWriteBackErrors) {
    ASSERT_EQ(makeArchives({(mArchives / "z.zip").string(), "m1.txt=1", "sub/", "sub/m3.txt=3"}),
              0);
    const std::vector<std::string> members{"m1.txt", "sub/m3.txt"};
    for (const char* kernel : {"5.8.0", "6.1.0-13-amd64", "5.7.19", "4.19.0-26-amd64", ""}) {
        const bool reports = std::string(kernel).rfind("5.8", 0) == 0 || kernel[0] == '6';
        SCOPED_TRACE(std::string("uname answers ") + (kernel[0] ? kernel : "nothing"));
        TestTraits traits;
        traits.zipOnUpsync = true;
        Workspace w(traits);
        linkOutside(w);
        ItemList list(CMDBModificationInfoSeq_X12::create());
        append(
            list, nullptr,
            modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip", (mArchives / "z.zip").string()));
        std::vector<std::string> conflicts;
        {
            RecordingOnAKernel recording(kernel);
            conflicts = messagesOf(w.editor->syncDown(list));
        }
        EXPECT_EQ(conflicts, std::vector<std::string>{});
        const std::string calls = ::testing::PrintToString(gCalls);
        const auto flushes = syncfsOf(fs::canonical(w.root).string() + "/.mhvxunpack");
        ASSERT_EQ(flushes.size(), reports ? 1u : 0u) << calls;
        std::vector<std::string> recorded;
        for (size_t done = 0; (done = firstCall("done ", done)) != std::string::npos; ++done) {
            const std::string rel = gCalls[done].substr(5);
            recorded.push_back(rel);
            const size_t fetch = fetchBefore(rel, done);
            if (!reports) {
                EXPECT_TRUE(flushedIn(rel, fetch + 1, done)) << rel << " in " << calls;
                continue;
            }
            EXPECT_LT(flushes[0].first, fetch) << rel << " in " << calls;
            EXPECT_FALSE(flushedIn(rel, 0, gCalls.size())) << rel << " flushed again in " << calls;
        }
        if (reports) {
            EXPECT_TRUE(openedEmpty(flushes[0].first, flushes[0].second))
                << "the flushed descriptor was opened after a member was written: " << calls;
        }
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(recorded, members);
        EXPECT_EQ(treeOf(w.root),
                  (std::vector<std::string>{"m1.txt = 1", "sub/", "sub/m3.txt = 3",
                                            "to-outside -> " + (mOutside / "o.txt").string()}));
        expectOutsideUnchanged();
    }
}

// The WLD root as the client gives it may be a link to a folder: the flush
// before the commit follows it, as every other use of the root does, and
// refuses a link only in the steps below it. An update, an addition and a
// zipped update into such a root commit with no conflict; so they do into a
// root whose parent folder is a link.
// Journal rule 9 (wld/syncjournal.h).
TEST_F(SyncDisk, ARootGivenThroughALinkTakesUpdatesAndAdditions) {
    const std::string z = mArchives.string();
    ASSERT_EQ(makeArchives({z + "/old.zip", "m1.txt=1", "--", z + "/new.zip", "m1.txt=2", "sub/",
                            "sub/m3.txt=3"}),
              0);
    const std::string outside = "to-outside -> " + (mOutside / "o.txt").string();
    struct Row {
        const char* what;
        std::vector<std::string> after;  // the root's entries after the call
    };
    const Row rows[] = {
        {"an update", {outside, "u.prt = new"}},
        {"an addition", {"n.prt = n", outside}},
        {"a zipped update", {"m1.txt = 2", "sub/", "sub/m3.txt = 3", outside}},
    };
    int made = 0;
    for (const bool parentIsLink : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) +
                         (parentIsLink ? ", the root's parent a link" : ", the root a link"));
            const fs::path real = fs::path(mDir.path()) / ("real" + std::to_string(++made));
            const fs::path link = fs::path(mDir.path()) / ("link" + std::to_string(made));
            fs::create_directories(real / "wld");
            fs::create_directory_symlink(parentIsLink ? real : real / "wld", link);
            TestTraits traits;
            traits.zipOnUpsync = true;
            Workspace w(traits, (parentIsLink ? link / "wld" : link).string());
            linkOutside(w);
            ItemList list(CMDBModificationInfoSeq_X12::create());
            const std::string what = row.what;
            if (what == "an update") {
                writeFile(w.root + "/u.prt", "old");
                append(list, modelContent(w, "u.prt", "old"), modelContent(w, "u.prt", "new"));
            } else if (what == "an addition") {
                append(list, nullptr, modelContent(w, "n.prt", "n"));
            } else {
                // The member older than the archive's: it is replaced.
                writeFile(w.root + "/m1.txt", "1");
                setTime(w.root + "/m1.txt", 1000000000);
                append(list, modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip", z + "/old.zip"),
                       modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip", z + "/new.zip"));
            }
            EXPECT_EQ(messagesOf(w.editor->syncDown(list)), std::vector<std::string>{});
            EXPECT_EQ(treeOf(real / "wld"), row.after);
            expectOutsideUnchanged();
        }
    }
}

int syncfsFailing(int) {
    errno = EIO;
    return -1;
}
int fsyncFailingJournals(int fd) {
    const std::string path = pathOf(fd);
    if (path.find("/.mhvxjournal") != std::string::npos ||
        path.find("(deleted)") != std::string::npos) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

int unlinkRefusingJournals(const char* path) {
    if (std::strstr(path, "/.mhvxjournal")) {
        errno = EACCES;
        return -1;
    }
    return ::unlink(path);
}

// Where what the call made cannot be flushed, or its journal cannot take a
// record, the call does not commit: it is rolled back, and the host hears
// that the file could not be placed (no copy failed, no other error met on
// the way), naming the file of the item the conflict is given to, or the
// content where its record gives no file (a zipped content of no members).
// Journal rules 18 and 20 (wld/syncjournal.h).
TEST_F(SyncDisk, ACallWhoseFilesCannotBeFlushedIsRolledBack) {
    ASSERT_EQ(makeArchives({(mArchives / "old.zip").string(), "m1.txt=1", "--",
                            (mArchives / "new.zip").string(), "m1.txt=2", "--",
                            (mArchives / "empty.zip").string()}),
              0);
    enum class Items { Plain, ZippedUpdate, NoMembersLast };
    enum class Fails { Files, FilesAndJournal, CommitAndRemoval };
    struct Row {
        const char* what;
        Items items;
        Fails fails;
        const char16_t* named;  // the conflict's file
    };
    const Row rows[] = {
        {"its files not flushed", Items::Plain, Fails::Files, u"n.prt"},
        {"a zipped update, its journal not flushed", Items::ZippedUpdate, Fails::FilesAndJournal,
         u"m.zip"},
        {"a zipped content of no members last, its files not flushed", Items::NoMembersLast,
         Fails::Files, u"z.zip"},
        {"a zipped content of no members last, neither committed nor its journal removed",
         Items::NoMembersLast, Fails::CommitAndRemoval, u"z.zip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestTraits traits;
        traits.zipOnUpsync = true;
        Workspace w(traits);
        linkOutside(w);
        ItemList list(CMDBModificationInfoSeq_X12::create());
        if (row.items == Items::ZippedUpdate) {
            writeFile(w.root + "/m1.txt", "1");
            setTime(w.root + "/m1.txt", 1000000000);
            append(list,
                   modelContent(w, "m.prt", nullptr, "m.zip", (mArchives / "old.zip").string()),
                   modelContent(w, "m.prt", nullptr, "m.zip", (mArchives / "new.zip").string()));
        } else if (row.items == Items::Plain) {
            writeFile(w.root + "/u.prt", "old");
            append(list, modelContent(w, "u.prt", "old"), modelContent(w, "u.prt", "new"));
            append(list, nullptr, modelContent(w, "n.prt", "n"));
        } else {
            append(list, nullptr, modelContent(w, "n.prt", "n"));
            append(list, nullptr,
                   modelContent(w, "z.prt", nullptr, "z.zip", (mArchives / "empty.zip").string()));
        }
        const std::vector<std::string> before = treeOf(w.root);
        std::vector<std::string> conflicts;
        {
            std::vector<std::unique_ptr<winshim::sys::ScopedOverride>> failing;
            if (row.fails == Fails::CommitAndRemoval) {
                failing.push_back(
                    std::make_unique<winshim::sys::ScopedOverride>("write", &writeRecording));
                failing.push_back(std::make_unique<winshim::sys::ScopedOverride>(
                    "unlink", &unlinkRefusingJournals));
            } else {
                failing.push_back(
                    std::make_unique<winshim::sys::ScopedOverride>("syncfs", &syncfsFailing));
            }
            if (row.fails == Fails::FilesAndJournal)
                failing.push_back(
                    std::make_unique<winshim::sys::ScopedOverride>("fsync", &fsyncFailingJournals));
            gFailCommit = row.fails == Fails::CommitAndRemoval;
            conflicts = messagesOf(w.editor->syncDown(list));
            gFailCommit = false;
        }
        EXPECT_EQ(conflicts, std::vector<std::string>{messageOf(98877546, row.named)});
        std::vector<std::string> after = treeOf(w.root);
        // A journal that cannot be removed stays for a recovery (rule 19).
        if (row.fails == Fails::CommitAndRemoval)
            after.erase(std::remove_if(
                            after.begin(), after.end(),
                            [](const std::string& e) { return e.rfind(".mhvxjournal", 0) == 0; }),
                        after.end());
        EXPECT_EQ(after, before);
        expectOutsideUnchanged();
    }
}

bool gFailRootFsync = false;
std::string gRoot;
int fsyncFailingTheRootAfterTheJournal(int fd) {
    if (gFailRootFsync && pathOf(fd) == gRoot) {
        errno = EIO;
        return -1;
    }
    return fsyncRecording(fd);
}
int unlinkRemovingTheJournal(const char* path) {
    gFailRootFsync = gFailRootFsync || std::strstr(path, "/.mhvxjournal") != nullptr;
    return unlinkRecording(path);
}

// Where the commit line cannot be written, the journal is removed and that
// removal flushed (the root) before any original is erased: a power loss
// then never finds a journal rolling the call back over erased originals.
// Before the journal goes, a line at level 0, where a user looks, names the
// original with the visible file it belongs to (no record names it once
// the journal is gone). Where that removal cannot be flushed, a recovery
// may still roll the call back: the original stays under its private name,
// and a second line names it as kept.
// Journal rule 20 (wld/syncjournal.h).
TEST_F(SyncDisk, AJournalWithoutItsCommitIsGoneFromTheDiskBeforeAnOriginal) {
    for (const bool unflushed : {false, true}) {
        SCOPED_TRACE(unflushed ? "its removal not flushed" : "its removal flushed");
        Workspace w;
        linkOutside(w);
        const std::string root = fs::canonical(w.root).string();
        const ItemList list = updateOfU(w, root);
        std::vector<std::string> conflicts;
        const std::vector<std::string> errors = linesAtLevelOf(0, [&] {
            Recording recording;
            std::unique_ptr<winshim::sys::ScopedOverride> fsync, unlink;
            if (unflushed) {
                fsync = std::make_unique<winshim::sys::ScopedOverride>(
                    "fsync", &fsyncFailingTheRootAfterTheJournal);
                unlink = std::make_unique<winshim::sys::ScopedOverride>("unlink",
                                                                        &unlinkRemovingTheJournal);
            }
            gFailCommit = true;
            gFailRootFsync = false;
            gRoot = root;
            conflicts = messagesOf(w.editor->syncDown(list));
            gFailCommit = false;
            gFailRootFsync = false;
        });
        EXPECT_EQ(conflicts, std::vector<std::string>{});
        const size_t removed = firstCall("unlink " + root + "/.mhvxjournal");
        ASSERT_NE(removed, std::string::npos) << ::testing::PrintToString(gCalls);
        const std::string outside = "to-outside -> " + (mOutside / "o.txt").string();
        if (!unflushed) {
            const size_t rootFlushed = firstCall("fsync " + root, removed + 1, true);
            const size_t erased = firstOriginalErased();
            ASSERT_NE(erased, std::string::npos) << ::testing::PrintToString(gCalls);
            EXPECT_LT(rootFlushed, erased) << ::testing::PrintToString(gCalls);
            EXPECT_EQ(treeOf(root), (std::vector<std::string>{outside, "u.prt = new"}));
            // Named before the journal went, its erasure said.
            ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
            EXPECT_NE(errors[0].find("erases the original of " + w.root + "/u.prt"),
                      std::string::npos)
                << errors[0];
            EXPECT_NE(errors[0].find("/.u.prt.mhvxkeep"), std::string::npos) << errors[0];
            continue;
        }
        EXPECT_EQ(firstOriginalErased(), std::string::npos) << ::testing::PrintToString(gCalls);
        const std::string kept = keptOfU(root);
        ASSERT_FALSE(kept.empty()) << ::testing::PrintToString(treeOf(root));
        EXPECT_EQ(treeOf(root),
                  (std::vector<std::string>{kept + " = old", outside, "u.prt = new"}));
        // Once named before the journal went, once as kept.
        ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
        for (const std::string& e : errors) {
            EXPECT_NE(e.find(w.root + "/u.prt"), std::string::npos) << e;
            EXPECT_NE(e.find(kept), std::string::npos) << e;
        }
        EXPECT_NE(errors[1].find("kept the original"), std::string::npos) << errors[1];
        expectOutsideUnchanged();
    }
}

int unlinkRefusingOriginals(const char* path) {
    if (std::strstr(path, ".mhvxkeep")) {
        errno = EACCES;
        return -1;
    }
    return unlinkRecording(path);
}

// An original whose erasure fails once the call committed stays under its
// private name: the host hears that the file could not be erased, and a
// line at level 0 names the copy with its visible file, with the commit
// line on the disk and without it (the journal already gone).
// Journal rules 18 and 20 (wld/syncjournal.h).
TEST_F(SyncDisk, AnOriginalThatCannotBeErasedIsNamed) {
    for (const bool commitWritten : {true, false}) {
        SCOPED_TRACE(commitWritten ? "committed" : "its commit line not written");
        Workspace w;
        linkOutside(w);
        const std::string root = fs::canonical(w.root).string();
        const ItemList list = updateOfU(w, root);
        std::string raised;
        const std::vector<std::string> errors = linesAtLevelOf(0, [&] {
            Recording recording;
            winshim::sys::ScopedOverride unlink("unlink", &unlinkRefusingOriginals);
            gFailCommit = !commitWritten;
            xtry<XWLDContentEditor>(
                [&] { (void)w.editor->syncDown(list); },
                [&](XWLDContentEditor* e) { raised = e->getDescription().str(); });
            gFailCommit = false;
        });
        EXPECT_EQ(raised, messageOf(98877549, u"u.prt"));
        const std::string kept = keptOfU(root);
        ASSERT_FALSE(kept.empty()) << ::testing::PrintToString(treeOf(root));
        EXPECT_EQ(
            treeOf(root),
            (std::vector<std::string>{
                kept + " = old", "to-outside -> " + (mOutside / "o.txt").string(), "u.prt = new"}));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("could not erase"), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find(w.root + "/u.prt"), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find(kept), std::string::npos) << errors.back();
        expectOutsideUnchanged();
    }
}

// ===========================================================================
// 4. A commit line whose flush failed
// ===========================================================================

namespace {

// The disk a call meets at its end: the `commit` line written whole and its
// flush failing once (EIO), or not written at all (ENOSPC); cutting a line
// off failing (EIO); and at the move of an original back from its private
// name, the process killed or the move failing (EIO).
struct CommitDisk {
    bool commitWritten = true;
    bool cutFails = false;
    int atTheMoveBack = 0;  // SIGKILL, EIO or 0: nothing
};
CommitDisk gDisk;
int gUnflushedFd = -1;  // the journal whose `commit` line is to fail its flush

ssize_t writeFailingTheCommit(int fd, const void* data, size_t size) {
    if (std::string(static_cast<const char*>(data), size) == "commit\n") {
        if (!gDisk.commitWritten) {
            errno = ENOSPC;
            return -1;
        }
        gUnflushedFd = fd;
    }
    return ::write(fd, data, size);
}
int fsyncFailingTheCommit(int fd) {
    if (fd == std::exchange(gUnflushedFd, -1)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
int ftruncateFailing(int fd, off_t size) {
    if (gDisk.cutFails) {
        errno = EIO;
        return -1;
    }
    return ::ftruncate(fd, size);
}
int unlinkFailingJournals(const char* path) {
    if (std::strstr(path, "/.mhvxjournal")) {
        errno = EIO;
        return -1;
    }
    return ::unlink(path);
}
int renameStoppingTheMoveBack(int fromDir, const char* from, int toDir, const char* to,
                              unsigned flags) {
    if (gDisk.atTheMoveBack == SIGKILL && std::strstr(from, ".mhvxkeep"))
        ::kill(::getpid(), SIGKILL);
    if (gDisk.atTheMoveBack == EIO && std::strstr(from, ".mhvxkeep")) {
        errno = EIO;
        return -1;
    }
    return ::renameat2(fromDir, from, toDir, to, flags);
}

// Each set-aside copy a level-0 line of `told` names (its whole path) that
// no longer stands was told to go: with `putBack` (the original stands at
// its name again) a line naming it says a roll-back may come, else a line
// says a recovery "erases" it.
void expectEachCopyGoneWasToldToGo(const std::vector<std::string>& told, bool putBack) {
    for (const std::string& line : told) {
        for (size_t at = line.find(".mhvxkeep"); at != std::string::npos;
             at = line.find(".mhvxkeep", at + 1)) {
            const size_t from = line.rfind(' ', at) + 1;
            size_t to = at + std::strlen(".mhvxkeep");
            while (to < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[to])) || line[to] == '-'))
                ++to;
            const std::string copy = line.substr(from, to - from);
            if (fs::exists(fs::symlink_status(copy)))
                continue;
            const std::string said = putBack ? "roll" : "erases " + copy;
            EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                                    [&](const std::string& t) {
                                        return t.find(copy) != std::string::npos &&
                                               t.find(said) != std::string::npos;
                                    }))
                << copy << " is gone, but the lines say: " << ::testing::PrintToString(told);
        }
    }
}

}  // namespace

// An update of u.prt "old" -> "new" whose call cannot remove its journal
// (EIO) after its `commit` line failed, run in a child process, then the
// next process's recovery over the workspace. No roll-back ever runs over a
// `commit` line standing in the journal: one whose flush failed is cut off
// first, so a roll-back cut short by a kill or a failed step leaves a
// journal the recovery rolls back, never one it reads as committed (which
// erased the original the roll-back had already bared). Where the line
// cannot be cut off, the call counts as committed: the host hears of
// success, the original stays set aside, named at level 0 with its visible
// file and with the recovery that erases it, and the recovery settles the
// call as committed. Each time what the host was told and what stands
// agree, nothing else is left, and what the call and the recovery told at
// level 0 still holds: a set-aside copy that is gone was said to go.
// Journal rules 3, 18 and 20 (wld/syncjournal.h).
TEST_F(SyncDisk, ACommitLineWhoseFlushFailedNeverCostsTheOnlyCopy) {
    struct Row {
        const char* what;
        CommitDisk disk;
        int ends;            // the signal that ends the child (0: it returned)
        const char* told;    // what the host was told ("": nothing)
        const char* stands;  // u.prt after the recovery
    };
    const Row rows[] = {
        {"its flush failed, killed at the move back", {true, false, SIGKILL}, SIGKILL, "", "old"},
        {"its flush failed, the move back fails", {true, false, EIO}, 0, "failed", "old"},
        {"its flush failed and the line cannot be cut off", {true, true, 0}, 0, "succeeded", "new"},
        {"no commit line, killed at the move back", {false, false, SIGKILL}, SIGKILL, "", "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Workspace w;
        linkOutside(w);
        const std::string root = fs::canonical(w.root).string();
        const ItemList list = updateOfU(w, root);
        const fs::path told = fs::path(mDir.path()) / "told.txt";
        std::error_code ignored;
        fs::remove(told, ignored);
        gDisk = row.disk;
        EXPECT_EQ(
            inChild([&] {
                std::vector<std::string> errors;
                std::string answer = "raised";
                errors = linesAtLevelOf(0, [&] {
                    winshim::sys::ScopedOverride write("write", &writeFailingTheCommit);
                    winshim::sys::ScopedOverride fsync("fsync", &fsyncFailingTheCommit);
                    winshim::sys::ScopedOverride cut("ftruncate", &ftruncateFailing);
                    winshim::sys::ScopedOverride unlink("unlink", &unlinkFailingJournals);
                    winshim::sys::ScopedOverride rename("renameat2", &renameStoppingTheMoveBack);
                    xtry<xthrowable>(
                        [&] {
                            answer =
                                w.editor->syncDown(list)->length() == 0 ? "succeeded" : "failed";
                        },
                        [](xthrowable*) {});
                });
                std::ofstream out(told);
                out << answer << "\n";
                for (const std::string& e : errors)
                    out << e << "\n";
            }),
            row.ends);
        std::vector<std::string> lines;
        {
            std::ifstream in(told);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        EXPECT_EQ(lines.empty() ? std::string() : lines[0], row.told);
        const std::string outside = "to-outside -> " + (mOutside / "o.txt").string();
        if (std::string(row.told) == "succeeded") {
            // The original named where a user looks, under its private name.
            const std::string kept = keptOfU(root);
            ASSERT_FALSE(kept.empty()) << ::testing::PrintToString(treeOf(root));
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            EXPECT_NE(lines[1].find(w.root + "/u.prt"), std::string::npos) << lines[1];
            EXPECT_NE(lines[1].find(kept), std::string::npos) << lines[1];
        }
        // The next process's recovery leaves nothing of the call's but what
        // the host was told.
        std::vector<std::string> errors;
        recoverSyncJournals(root, [&](int level, const std::string& line) {
            if (level == 0)
                errors.push_back(line);
        });
        EXPECT_EQ(treeOf(root),
                  (std::vector<std::string>{outside, "u.prt = " + std::string(row.stands)}));
        EXPECT_EQ(errors, std::vector<std::string>{});
        // What the call and the recovery told at level 0 still holds.
        std::vector<std::string> level0(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
        level0.insert(level0.end(), errors.begin(), errors.end());
        expectEachCopyGoneWasToldToGo(level0, std::string(row.stands) == "old");
        expectOutsideUnchanged();
    }
}

// A call counted as committed whose commit's erasures cannot follow: its
// `commit` line can be neither flushed nor cut off, or its journal was
// removed and that removal cannot be flushed. A recovery may still read
// its journal otherwise than the host was told and roll it back, which
// needs what the call vacated: a renamed model's old file and a deleted
// zipped content's members stay (nothing sets them aside). Each such path
// is named at level 0, where a user looks: the old file by its path, the
// members (kept unpacked) in one line naming their folder, the file of one
// kept zipped by its path; and they stand as named.
// Journal rules 18 and 20 (wld/syncjournal.h).
TEST_F(SyncDisk, ACallCountedAsCommittedNamesWhatItVacatedAndLeft) {
    for (const bool commitStands : {true, false}) {
        for (const bool unpacked : {true, false}) {
            SCOPED_TRACE(std::string(commitStands
                                         ? "the commit line can neither be flushed nor cut off"
                                         : "the journal's removal cannot be flushed") +
                         (unpacked ? ", members kept unpacked" : ", a zipped content kept zipped"));
            TestTraits traits;
            traits.zipOnUpsync = true;
            traits.zipUnpacked = unpacked;
            Workspace w(traits);
            linkOutside(w);
            const std::string root = fs::canonical(w.root).string();
            writeFile(root + "/A.prt", "a1");
            writeFile(root + "/zm/m.zip", "zip");
            writeFile(root + "/zm/x.txt", "x");
            writeFile(root + "/zm/sub/y.txt", "y");
            const xrchandle<CMDBModelOneContent_X12> zipped = testModelContent(
                testModel("z.prt"),
                contentWith(recordOf(entriesOf({{"x.txt", 1.0}, {"sub", 1.0}, {"sub/y.txt", 1.0}}),
                                     "zm", 1, 1, 1, "m.zip"),
                            "m.zip"));
            ItemList list(CMDBModificationInfoSeq_X12::create());
            append(list, modelContent(w, "A.prt", "a1"), modelContent(w, "B.prt", "a2"));
            append(list, zipped, nullptr);
            std::vector<std::string> conflicts;
            const std::vector<std::string> errors = linesAtLevelOf(0, [&] {
                std::vector<std::unique_ptr<winshim::sys::ScopedOverride>> disk;
                const auto failing = [&](const char* name, auto* fn) {
                    disk.push_back(std::make_unique<winshim::sys::ScopedOverride>(name, fn));
                };
                std::unique_ptr<Recording> recording;
                if (commitStands) {
                    gDisk = {true, true, 0};
                    failing("write", &writeFailingTheCommit);
                    failing("fsync", &fsyncFailingTheCommit);
                    failing("ftruncate", &ftruncateFailing);
                } else {
                    recording = std::make_unique<Recording>();
                    failing("fsync", &fsyncFailingTheRootAfterTheJournal);
                    failing("unlink", &unlinkRemovingTheJournal);
                    gFailCommit = true;
                    gFailRootFsync = false;
                    gRoot = root;
                }
                conflicts = messagesOf(w.editor->syncDown(list));
                gFailCommit = false;
                gFailRootFsync = false;
                gDisk = {};
            });
            EXPECT_EQ(conflicts, std::vector<std::string>{});
            std::vector<std::string> after = treeOf(root);
            after.erase(std::remove_if(
                            after.begin(), after.end(),
                            [](const std::string& e) { return e.rfind(".mhvxjournal", 0) == 0; }),
                        after.end());
            EXPECT_EQ(after, (std::vector<std::string>{
                                 "A.prt = a1", "B.prt = a2",
                                 "to-outside -> " + (mOutside / "o.txt").string(), "zm/",
                                 "zm/m.zip = zip", "zm/sub/", "zm/sub/y.txt = y", "zm/x.txt = x"}));
            // One line names the vacated file, one the deleted content's
            // folder; no member has a line of its own.
            const auto linesNaming = [&](const std::string& what) {
                return std::count_if(errors.begin(), errors.end(), [&](const std::string& e) {
                    return e.find(what) != std::string::npos;
                });
            };
            EXPECT_EQ(linesNaming(w.root + "/A.prt"), 1) << ::testing::PrintToString(errors);
            EXPECT_EQ(linesNaming(w.root + "/zm"), 1) << ::testing::PrintToString(errors);
            EXPECT_EQ(linesNaming("x.txt") + linesNaming("y.txt"), 0)
                << ::testing::PrintToString(errors);
            for (const std::string& e : errors) {
                if (e.find(w.root + "/A.prt") != std::string::npos) {
                    EXPECT_NE(e.find("vacated"), std::string::npos) << e;
                }
            }
            expectOutsideUnchanged();
        }
    }
}

// ===========================================================================
// 3. Links of a zipped content
// ===========================================================================

// A zipped content's link members are judged from their places in the
// content folder, through the links standing there and the archive's own,
// before anything moves in: an archive whose link leads out is refused as
// unzip refuses one of its own accord (an absolute link member), added or
// updated; nothing moves in and the private unpack folder goes.
//   a/l -> ../b/c          where the content folder holds the user's link
//                          b leading out of the workspace
//   d -> sub, d/e -> out   a link member below another, judged by its own
//                          target
TEST_F(SyncDisk, AZippedContentsLinksAreJudgedInItsContentFolder) {
    const std::string outsideFile = (mOutside / "o.txt").string();
    const std::string z = mArchives.string();
    ASSERT_EQ(makeArchives({z + "/through.zip", "one.txt=1", "a/", "a/l->../b/c", "--",
                            z + "/nested.zip", "one.txt=1", "sub/", "sub/x.txt=x", "d->sub",
                            "d/e->" + outsideFile, "--", z + "/away.zip", "one.txt=1",
                            "away->" + outsideFile, "--", z + "/old.zip", "old.txt=o"}),
              0);
    TestTraits traits;
    traits.zipOnUpsync = true;
    // One sync-down of the archive (added, or updating old.zip's content);
    // its conflicts, the WLD before and after.
    struct Run {
        std::vector<std::string> conflicts, before, after;
    };
    const auto run = [&](const char* archive, bool update) {
        Workspace w(traits);
        linkOutside(w);
        fs::create_symlink(mOutside, fs::path(w.root) / "b");
        if (update)
            writeFile(w.root + "/old.txt", "o");
        Run r;
        r.before = treeOf(w.root);
        ItemList list(CMDBModificationInfoSeq_X12::create());
        append(
            list,
            update ? modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip", z + "/old.zip") : nullptr,
            modelContent(w, "z.prt", nullptr, "{$CAD_NAME}.zip", z + "/" + archive));
        r.conflicts = messagesOf(w.editor->syncDown(list));
        r.after = treeOf(w.root);
        return r;
    };
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "updated" : "added");
        // The oracle: the conflict of an archive unzip itself refuses.
        const Run refused = run("away.zip", update);
        ASSERT_EQ(refused.conflicts.size(), 1u);
        if (!update) {
            EXPECT_EQ(refused.conflicts, std::vector<std::string>{messageOf(98877543)});
        }
        EXPECT_EQ(refused.after, refused.before);
        for (const char* archive : {"through.zip", "nested.zip"}) {
            SCOPED_TRACE(archive);
            const Run r = run(archive, update);
            EXPECT_EQ(r.conflicts, refused.conflicts);
            EXPECT_EQ(r.after, r.before);
            expectOutsideUnchanged();
        }
    }
    // Unpacked straight into a folder holding the same link, unzip refuses
    // the first archive itself, writing nothing.
    const fs::path straight = fs::path(mDir.path()) / "straight";
    fs::create_directories(straight);
    fs::create_symlink(mOutside, straight / "b");
    Workspace w(traits);
    bool raised = false;
    xtry<xthrowable>(
        [&] {
            (void)w.editor->unzipContent(xstring((z + "/through.zip").c_str()),
                                         xstring(straight.c_str()), false);
        },
        [&](xthrowable*) { raised = true; });
    EXPECT_TRUE(raised);
    EXPECT_EQ(treeOf(straight), std::vector<std::string>{"b -> " + mOutside.string()});
    expectOutsideUnchanged();
}

}  // namespace wldsyncdisk
