// A host process that dies inside a sync-down, through NX's WLD adapter and
// the host harness's WLD client: a child process runs the call and is
// killed at a chosen point (SIGKILL before or after a copyContentTo of the
// host's client or after a file was set aside; SIGXFSZ from a file-size
// limit, as on a full disk). A second adapter over the same workspace must
// leave it as it was before the killed call, byte for byte, hidden names
// included. A journal of a live process or of another host is left alone,
// and the clean-up never erases what a roll-back needs.
#include <gtest/gtest.h>

#include <adapter/nxwldadapter.h>
#include <btk/log.h>
#include <winshim/path.h>
#include <winshim/syscall.h>
#include <wld/syncjournal.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "forkedchild.h"
#include "tempdir.h"
#include "wldhostcase.h"
#include "wldsession.h"

// A namespace of its own: the test programs are built as unity sources.
namespace nxwldkill {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Copied by buffers, not byte by byte: a planted journal is 16 MiB, which
// a byte-wise read takes seconds for under the sanitizers.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A file's bytes as a tree line shows them: a long text by its size, its
// first bytes and a hash of the whole.
std::string shown(const std::string& bytes) {
    if (bytes.size() <= 64)
        return bytes;
    return std::to_string(bytes.size()) + " bytes: " + bytes.substr(0, 16) + "... #" +
           std::to_string(std::hash<std::string>()(bytes));
}

// Every file and folder below root ("name = bytes", "name/"), sorted;
// hidden names included.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            out.push_back(rel + "/");
            continue;
        }
        out.push_back(rel + " = " + shown(readFile(it->path())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every entry below root, links and special files shown without being
// followed or opened ("name -> target", "name (special)").
std::vector<std::string> entriesOf(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (fs::is_directory(st))
            out.push_back(rel + "/");
        else if (fs::is_regular_file(st))
            out.push_back(rel + " = " + shown(readFile(it->path())));
        else
            out.push_back(rel + " (special)");
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What a record of form 3 holds of the file at path: its device and inode
// (an `aside`'s original), and with its size and modification time (a
// `done`).
std::string originalOf(const fs::path& path) {
    struct ::stat st {};
    (void)::lstat(path.c_str(), &st);
    return std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino);
}
std::string madeOf(const fs::path& path) {
    struct ::stat st {};
    (void)::lstat(path.c_str(), &st);
    return originalOf(path) + "\t" + std::to_string(st.st_size) + "\t" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Kills the process after the n-th workspace change of a kind the test
// counts (0: never): renames back from a set-aside name, and erasures.
int gKillAtStep = 0;
int gSteps = 0;
bool gKillAfterPutBack = false;  // killed once a set-aside file went back
void countStep() {
    if (++gSteps == gKillAtStep)
        ::kill(::getpid(), SIGKILL);
}
int renameCounting(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && std::strstr(from, ".mhvxkeep")) {
        if (gKillAfterPutBack)
            ::kill(::getpid(), SIGKILL);
        countStep();
    }
    return r;
}

// Whether a journal line is the `fetch` of a visible place (a download's,
// not a private folder's).
bool fetchOfAPlace(const void* data, size_t size) {
    const std::string line(static_cast<const char*>(data), size);
    return line.rfind("fetch\t", 0) == 0 && line.find(".mhvx") == std::string::npos;
}

// Kills the process right before the n-th `fetch` of a visible place is
// written (0: never): the downloads before it published, its own written
// ahead and its place's original set aside.
int gKillBeforeFetch = 0;
int gFetches = 0;

// A journal that cannot grow once its first `fetch` record of a visible
// place is written: a file-size limit at its size then, SIGXFSZ ignored, as
// on a full disk.
bool gFreezeAfterFetch = false;
ssize_t writeFreezing(int fd, const void* data, size_t size) {
    if (fetchOfAPlace(data, size) && ++gFetches == gKillBeforeFetch)
        ::kill(::getpid(), SIGKILL);
    const ssize_t n = ::write(fd, data, size);
    if (gFreezeAfterFetch && n > 0 && fetchOfAPlace(data, static_cast<size_t>(n))) {
        gFreezeAfterFetch = false;
        struct ::stat st {};
        (void)::fstat(fd, &st);
        const struct rlimit limit {
            static_cast<rlim_t>(st.st_size), static_cast<rlim_t>(st.st_size)
        };
        (void)::setrlimit(RLIMIT_FSIZE, &limit);
    }
    return n;
}
int unlinkCounting(const char* path) {
    const int r = ::unlink(path);
    if (r == 0)
        countStep();
    return r;
}
int unlinkatCounting(int dir, const char* path, int flags) {
    const int r = ::unlinkat(dir, path, flags);
    if (r == 0 && !std::strstr(path, ".mhvxjournal"))
        countStep();
    return r;
}

// The host's client, killing its own process at a chosen copyContentTo.
class KillingClient : public HostWLDClient {
public:
    using HostWLDClient::HostWLDClient;
    int killBefore = 0, killAfter = 0;  // the n-th copyContentTo (0: none)

    unsigned char copyContentTo(xrchandle<CMDBModelOneContent_X12> modelContent,
                                const char* path) override {
        ++mCopies;
        if (mCopies == killBefore)
            ::kill(::getpid(), SIGKILL);
        const unsigned char copied = HostWLDClient::copyContentTo(modelContent, path);
        if (mCopies == killAfter)
            ::kill(::getpid(), SIGKILL);
        return copied;
    }

private:
    int mCopies = 0;
};

// Kills the process once the n-th file was set aside.
int gKillAfterAside = 0;
int gAsides = 0;
int renameKilling(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int r = renameCounting(fromDir, from, toDir, to, flags);
    if (r == 0 && std::strstr(to, ".mhvxkeep") && ++gAsides == gKillAfterAside)
        ::kill(::getpid(), SIGKILL);
    return r;
}

xrchandle<WLDAdapter_X12> nxAdapter(xrchandle<WLDClient_X12> client) {
    xrchandle<WLDAdapter_X12> wld(new mhvxWLDAdapter_ug(
        xrchandle<CMDBWSInfo_X12>(new CMDBWSInfo_X12_i("WS1", "host", "http://localhost", 1))));
    wld->setWLDClient(client);
    return wld;
}

// A workspace with the models bracket.prt (its file bracket-2.prt),
// plate.prt and washer.prt, each sent up once, beside two files no model
// owns, bracket.prt and bolt.prt; and the cache's revisions for the call
// "=plate.prt +bolt.prt -washer.prt bracket.prt>bracket-3.prt" (plate's new
// revision large enough to meet the file-size limit).
struct Host : WldHostCase<KillingClient> {
    xrchandle<CMDBModificationInfoSeq_X12> list;

    Host() {
        list = CMDBModificationInfoSeq_X12::create();
        const auto change = [&](xrchandle<CMDBModelOneContent_X12> old,
                                xrchandle<CMDBModelOneContent_X12> fresh) {
            list->append(
                xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(old, fresh)));
        };
        change(client->current.at("plate.prt"),
               modelContent("plate.prt",
                            client->addRevision("plate.prt", std::string(256 * 1024, 'p'))));
        change(nullptr, modelContent("bolt.prt", client->addRevision("bolt.prt", "bolt new")));
        change(client->current.at("washer.prt"), nullptr);
        const xrchandle<CMDBModelOneContent_X12> bracket = client->current.at("bracket.prt");
        change(bracket, modelContent("bracket-3.prt",
                                     bracket->getContent()->getDBPath_ReadOnlyFile().str()));
    }

    // Runs the call in a child process stopped as asked; answers the signal
    // that ended it (0: it returned).
    // killBeforeFetch: before the n-th `fetch` of a visible place.
    int runKilled(int killBefore, int killAfter, int killAfterAside, rlim_t fileLimit,
                  int killAtStep = 0, bool freezeAfterFetch = false, int killBeforeFetch = 0) {
        return inChild([&] {
            std::unique_ptr<winshim::sys::ScopedOverride> freeze;
            if (freezeAfterFetch || killBeforeFetch) {
                if (freezeAfterFetch)
                    (void)::signal(SIGXFSZ, SIG_IGN);
                gFreezeAfterFetch = freezeAfterFetch;
                gKillBeforeFetch = killBeforeFetch;
                freeze = std::make_unique<winshim::sys::ScopedOverride>("write", &writeFreezing);
            }
            if (fileLimit) {
                const struct rlimit limit { fileLimit, fileLimit };
                (void)::setrlimit(RLIMIT_FSIZE, &limit);
            }
            client->killBefore = killBefore;
            client->killAfter = killAfter;
            gKillAfterAside = killAfterAside;
            gKillAtStep = killAtStep;
            winshim::sys::ScopedOverride rename("renameat2", &renameKilling);
            winshim::sys::ScopedOverride unlink("unlink", &unlinkCounting);
            xtry<xthrowable>([&] { (void)editor->syncDown(list); }, [](xthrowable*) {});
        });
    }

    // A host's adapter over the same workspace in a child process, killed
    // after its n-th counted step (0: never); answers the signal that ended
    // it (0: it returned). An alarm ends a child the recovery blocks.
    int reopenKilled(int killAtStep, bool frozenAndKilledAfterPutBack = false) {
        return inChild([&] {
            if (frozenAndKilledAfterPutBack) {
                // The journal cannot grow: no mark reaches it.
                (void)::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit { 1, 1 };
                (void)::setrlimit(RLIMIT_FSIZE, &limit);
                gKillAfterPutBack = true;
            }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // A journal read without end fails here, not on the machine.
            const struct rlimit memory { 2ull << 30, 2ull << 30 };
            (void)::setrlimit(RLIMIT_AS, &memory);
#endif
            ::alarm(30);
            gKillAtStep = killAtStep;
            winshim::sys::ScopedOverride rename("renameat2", &renameCounting);
            winshim::sys::ScopedOverride unlink("unlink", &unlinkCounting);
            winshim::sys::ScopedOverride unlinkat("unlinkat", &unlinkatCounting);
            reopen();
        });
    }

    // A second host's adapter over the same workspace.
    void reopen() {
        Transcript t;
        const xrchandle<HostWLDClient> second(
            new HostWLDClient(t, winshim::toWindowsPath(ws.string()), cache.string()));
        (void)nxAdapter(second)->getCachedPath();
    }
};

}  // namespace

// A host killed at each step of the call, the workspace as it was.
// Journal rules 3, 12 and 13 (wld/syncjournal.h).
TEST(NxWldKill, AHostKilledInsideASyncDownLeavesTheWorkspaceAsItWas) {
    struct Stop {
        const char* what;
        int killBefore, killAfter, killAfterAside;
        rlim_t fileLimit;
        int signal;
    };
    // The call: plate.prt, bolt.prt and bracket-3.prt written ahead into
    // its private folder (copies 1 to 3) and flushed; plate.prt set aside
    // (1) and published; bolt.prt set aside (2) and published; washer.prt
    // set aside (3); bracket-3.prt published; then the commit.
    const Stop stops[] = {
        {"after plate.prt is set aside", 0, 0, 1, 0, SIGKILL},
        {"before copy 1 (plate.prt)", 1, 0, 0, 0, SIGKILL},
        {"after copy 1 (plate.prt)", 0, 1, 0, 0, SIGKILL},
        {"full disk in copy 1 (plate.prt cut short)", 0, 0, 0, 64 * 1024, SIGXFSZ},
        {"full disk in the journal's first write", 0, 0, 0, 64, SIGXFSZ},
        {"after bolt.prt is set aside", 0, 0, 2, 0, SIGKILL},
        {"before copy 2 (bolt.prt)", 2, 0, 0, 0, SIGKILL},
        {"after copy 2 (bolt.prt)", 0, 2, 0, 0, SIGKILL},
        {"after washer.prt is set aside", 0, 0, 3, 0, SIGKILL},
        {"before copy 3 (bracket-3.prt)", 3, 0, 0, 0, SIGKILL},
        {"after copy 3 (bracket-3.prt)", 0, 3, 0, 0, SIGKILL},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::vector<std::string> before = treeOf(h.ws);
        ASSERT_EQ(h.runKilled(stop.killBefore, stop.killAfter, stop.killAfterAside, stop.fileLimit),
                  stop.signal);
        const std::vector<std::string> killed = treeOf(h.ws);
        EXPECT_NE(killed, before) << "the call changed nothing before it died";
        h.reopen();
        EXPECT_EQ(treeOf(h.ws), before) << "as the kill left it:\n"
                                        << ::testing::PrintToString(killed);
    }
}

namespace {

// Counts the call's steps from the flush of the downloads it wrote ahead
// on (that syncfs, then each journal line written, rename, removal, folder
// made or removed and syncfs) and kills the process right before that
// flush (step 0) or after its n-th step (-1: never).
int gKillAtFlushStep = -1;
int gFlushSteps = -1;  // -1: the flush not reached yet
void stepAfterFlush() {
    if (gFlushSteps >= 0 && ++gFlushSteps == gKillAtFlushStep)
        ::kill(::getpid(), SIGKILL);
}
// What a call answered, once its step is counted.
template <class R>
R stepped(R answer) {
    stepAfterFlush();
    return answer;
}
int syncfsStepping(int fd) {
    std::error_code ec;
    if (gFlushSteps < 0 && fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec)
                                   .filename()
                                   .string()
                                   .rfind(".mhvxunpack", 0) == 0) {
        if (gKillAtFlushStep == 0)
            ::kill(::getpid(), SIGKILL);
        gFlushSteps = 0;
    }
    return stepped(::syncfs(fd));
}

// Runs the host's call in a child process killed at that step; answers
// the signal that ended it (0: it returned before the step).
int runKilledAtFlushStep(Host& h, int step) {
    return inChild([&] {
        gKillAtFlushStep = step;
        gFlushSteps = -1;
        winshim::sys::ScopedOverride syncfs("syncfs", &syncfsStepping);
        winshim::sys::ScopedOverride write(
            "write", +[](int fd, const void* data, size_t size) {
                return stepped(::write(fd, data, size));
            });
        winshim::sys::ScopedOverride rename(
            "renameat2",
            +[](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
                return stepped(::renameat2(fromDir, from, toDir, to, flags));
            });
        winshim::sys::ScopedOverride unlink(
            "unlink", +[](const char* path) { return stepped(::unlink(path)); });
        winshim::sys::ScopedOverride unlinkat(
            "unlinkat", +[](int dir, const char* path, int flags) {
                return stepped(::unlinkat(dir, path, flags));
            });
        winshim::sys::ScopedOverride mkdir(
            "mkdir", +[](const char* path, mode_t mode) { return stepped(::mkdir(path, mode)); });
        winshim::sys::ScopedOverride rmdir(
            "rmdir", +[](const char* path) { return stepped(::rmdir(path)); });
        xtry<xthrowable>([&] { (void)h.editor->syncDown(h.list); }, [](xthrowable*) {});
    });
}

}  // namespace

// The call's plain downloads are written ahead and flushed by one syncfs
// before its first change; then each is set aside, recorded and published
// in its item's turn. A host killed right before that flush, and after it
// and after each later step of the call, leaves a workspace the next
// adapter brings back to what it was before the call, up to the step
// whose kill finds the commit on the disk, and to what the call committed
// from then on (the file a rename vacated, which only the call itself
// erases, may stay): every file old or new, nothing hidden left over.
// Journal rules 3, 5 and 18 (wld/syncjournal.h).
TEST(NxWldKill, AHostKilledAtTheDownloadsFlushOrAnyStepAfterItLeavesEveryFileOldOrNew) {
    std::vector<std::string> committed;
    {
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(runKilledAtFlushStep(h, -1), 0);
        committed = entriesOf(h.ws);
    }
    std::vector<std::string> vacatedStays = committed;
    vacatedStays.push_back("bracket-2.prt = bracket 2");
    std::sort(vacatedStays.begin(), vacatedStays.end());
    int killed = 0, firstCommitted = 0;
    for (int step = 0; step < 1000; ++step) {
        SCOPED_TRACE(step == 0 ? std::string("before the flush")
                               : "after step " + std::to_string(step) + " from the flush on");
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::vector<std::string> before = entriesOf(h.ws);
        const int ended = runKilledAtFlushStep(h, step);
        if (ended == 0)
            break;  // the call returned before this step
        ASSERT_EQ(ended, SIGKILL);
        ++killed;
        const std::vector<std::string> left = entriesOf(h.ws);
        EXPECT_NE(left, before) << "the call changed nothing before it died";
        h.reopen();
        const std::vector<std::string> after = entriesOf(h.ws);
        if (after == committed || after == vacatedStays) {
            firstCommitted = firstCommitted ? firstCommitted : step;
            continue;
        }
        EXPECT_EQ(firstCommitted, 0) << "rolled back after a kill that committed";
        EXPECT_EQ(after, before) << "as the kill left it:\n" << ::testing::PrintToString(left);
    }
    // The flush, then for three downloads, three set-asides and the commit
    // at least a step each.
    EXPECT_GE(killed, 10);
    EXPECT_GT(firstCommitted, 1) << "no kill was rolled back, or none committed";
}

// A call that returned leaves no journal, and the next adapter changes
// nothing of what it committed.
// Journal rules 18 and 19 (wld/syncjournal.h).
TEST(NxWldKill, ACommittedCallLeavesNothingToRecover) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(h.runKilled(0, 0, 0, 0), 0);
    const std::vector<std::string> done = treeOf(h.ws);
    EXPECT_EQ(done,
              (std::vector<std::string>{"bolt.prt = bolt new", "bracket-3.prt = bracket 2",
                                        "bracket.prt = bracket 1, no model's",
                                        "plate.prt = " + shown(std::string(256 * 1024, 'p'))}))
        << ::testing::PrintToString(done);
    h.reopen();
    EXPECT_EQ(treeOf(h.ws), done);
}

// Journals the recovery must not take: another host's, a live process's
// (this one's) and one it cannot read as its own; the clean-up keeps them
// and their set-aside files. A dead process's journal is recovered: one of
// form 1, whose `fetch` has no `done`, leaves the file at its path (it may
// be the user's) with the original beside it and goes; one of form 3 whose
// file is as its `done` says is rolled back.
// Journal rule 7 (wld/syncjournal.h).
TEST(NxWldKill, OnlyTheJournalOfADeadProcessOnThisHostIsRolledBack) {
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    const std::string host = name;
    std::string self;
    {
        const std::string stat = readFile("/proc/self/stat");
        std::vector<std::string> f;
        std::string word;
        for (char c : stat.substr(stat.rfind(')') + 2)) {
            if (c == ' ') {
                f.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        self = f.at(19);
    }
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    enum Outcome { Left, Settled, RolledBack };
    struct Row {
        const char* what;
        std::string header;
        Outcome outcome;
    };
    const Row rows[] = {
        {"another host", "mhvx-sync-journal\t1\telsewhere.example\t" + std::to_string(dead) + "\t1",
         Left},
        {"a live process",
         "mhvx-sync-journal\t1\t" + host + "\t" + std::to_string(::getpid()) + "\t" + self, Left},
        {"not a journal of ours", "something else", Left},
        {"a dead process", "mhvx-sync-journal\t1\t" + host + "\t" + std::to_string(dead) + "\t1",
         Settled},
        {"a dead process, form 3",
         "mhvx-sync-journal\t3\t" + host + "\t" + std::to_string(dead) + "\t1", RolledBack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::vector<std::string> before = treeOf(h.ws);
        // The call had set bolt.prt aside and begun fetching it.
        const fs::path aside = h.ws / ".bolt.prt.mhvxkeep99-7";
        fs::rename(h.ws / "bolt.prt", aside);
        writeFile(h.ws / "bolt.prt", "bolt ne");
        writeFile(
            h.ws / ".mhvxjournal99-7",
            row.outcome == RolledBack
                ? row.header + "\naside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\t" + originalOf(aside) +
                      "\nfetch\tbolt.prt\ndone\tbolt.prt\t" + madeOf(h.ws / "bolt.prt") + "\n"
                : row.header + "\naside\t" + (h.ws / "bolt.prt").string() + "\t" + aside.string() +
                      "\nfetch\t" + (h.ws / "bolt.prt").string() + "\t0.0\n");
        const std::vector<std::string> killed = treeOf(h.ws);
        // The clean-up first, then a new adapter.
        xrchandle<CMDBModelAllContentSeq_X12> models(CMDBModelAllContentSeq_X12::create());
        for (const char* cad : {"plate.prt", "washer.prt", "bracket.prt"}) {
            xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
            contents->append(h.client->current.at(cad)->getContent());
            models->append(xrchandle<CMDBModelAllContent_X12>(
                new CMDBModelAllContent_X12_i(h.client->current.at(cad)->getModel(), contents)));
        }
        Transcript t;
        const xrchandle<HostWLDClient> second(
            new HostWLDClient(t, winshim::toWindowsPath(h.ws.string()), h.cache.string()));
        const xrchandle<WLDAdapter_X12> wld = nxAdapter(second);
        const bool removed = wld->getEditor()->removeFilesNotInModels(models);
        EXPECT_TRUE(removed);
        std::vector<std::string> expected = row.outcome == RolledBack ? before : killed;
        if (row.outcome == Settled)
            expected.erase(std::remove_if(expected.begin(), expected.end(),
                                          [](const std::string& line) {
                                              return line.rfind(".mhvxjournal", 0) == 0;
                                          }),
                           expected.end());
        // What no model owns goes: bracket.prt, and bolt.prt unless kept aside.
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& line) {
                                          return line.rfind("bracket.prt = ", 0) == 0 ||
                                                 line.rfind("bolt.prt = ", 0) == 0;
                                      }),
                       expected.end());
        EXPECT_EQ(treeOf(h.ws), expected);
    }
}

namespace {

std::string thisHost() {
    char name[256] = {};
    (void)::gethostname(name, sizeof name - 1);
    return name;
}

// A process of this host that has ended.
pid_t deadPid() {
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    (void)::waitpid(dead, nullptr, 0);
    return dead;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The call "=plate.prt +bolt.prt -washer.prt bracket.prt>bracket-3.prt"
// with its last item failing, so that the call rolls itself back.
void failTheLastItem(Host& h) {
    h.client->refused.insert(
        h.list->get(3)->getNewContent()->getContent()->getDBPath_ReadOnlyFile().str());
}

}  // namespace

// Journals planted in the workspace (a download from the cache can put any
// file there): none may change anything outside the workspace or in it,
// none may block the host, and each is left where it is. A folder outside
// and a link to it inside are there in every case.
// Journal rules 8 and 9 (wld/syncjournal.h).
TEST(NxWldKill, APlantedJournalChangesNothingAndIsLeftAlone) {
    const std::string host = thisHost();
    const pid_t dead = deadPid();
    ASSERT_GT(dead, 0);
    enum Kind { Text, Fifo, DevZero, Oversized, OtherUser };
    struct Row {
        const char* what;
        int form;
        std::string records;  // "@ws": the workspace, "@out": the folder outside
        Kind kind;
    };
    const Row rows[] = {
        {"an absolute path outside (form 1)", 1, "fetch\t@out/keep.txt\t0.0\n", Text},
        {"a relative path out (form 2)", 2, "fetch\t../outside/keep.txt\t0.0\n", Text},
        {"a .. step (form 1)", 1, "fetch\t@ws/../outside/keep.txt\t0.0\n", Text},
        {"a link inside pointing out (form 1)", 1, "fetch\t@ws/out/keep.txt\t0.0\n", Text},
        {"a link inside pointing out (form 2)", 2, "fetch\tout/keep.txt\t0.0\n", Text},
        {"a file moved in from outside (form 1)", 1, "aside\t@ws/taken.txt\t@out/keep.txt\n", Text},
        {"a bad set-aside name (form 1)", 1, "aside\t@ws/gone.prt\t@ws/plate.prt\n", Text},
        {"a bad set-aside name (form 2)", 2, "aside\tgone.prt\tplate.prt\n", Text},
        {"a sound record beside a bad one (form 1)", 1,
         "fetch\t@ws/bolt.prt\t0.0\nfetch\t@out/keep.txt\t0.0\n", Text},
        {"an unknown record (form 2)", 2, "fetch\tbolt.prt\t0.0\nerase\tplate.prt\n", Text},
        {"a FIFO", 1, "", Fifo},
        {"a link to /dev/zero", 1, "", DevZero},
        {"an oversized file", 1, "fetch\t@out/keep.txt\t0.0\n", Oversized},
        {"another user's file", 1, "fetch\t@out/keep.txt\t0.0\n", OtherUser},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.kind == OtherUser && ::geteuid() != 0)
            continue;  // only root can give a file away
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = h.base / "outside";
        writeFile(outside / "keep.txt", "outside, never touched");
        fs::create_directory_symlink(outside, h.ws / "out");
        const fs::path journal = h.ws / ".mhvxjournal99-7";
        const std::string text =
            "mhvx-sync-journal\t" + std::to_string(row.form) + "\t" + host + "\t" +
            std::to_string(dead) + "\t1\n" +
            replaced(replaced(row.records, "@ws", h.ws.string()), "@out", outside.string());
        switch (row.kind) {
            case Fifo:
                ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
                break;
            case DevZero:
                fs::create_symlink("/dev/zero", journal);
                break;
            case Oversized:
                writeFile(journal, text);
                fs::resize_file(journal, kSyncJournalMaxBytes + 1);
                break;
            default:
                writeFile(journal, text);
                break;
        }
        if (row.kind == OtherUser) {
            ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
        }
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        EXPECT_EQ(h.reopenKilled(0), 0) << "the recovery blocked or failed";
        EXPECT_EQ(entriesOf(outside), outBefore);
        EXPECT_EQ(entriesOf(h.ws), before);
    }
}

// A live call holds its journal's lock: a recovery leaves the journal
// alone while the lock is held, whatever its header says, and recovers it
// once the lock is gone: a `fetch` without `done` (form 2) leaves the file
// at its path with the original beside it; a file as its `done` says (form
// 3) is rolled back.
// Journal rules 2 and 7 (wld/syncjournal.h).
TEST(NxWldKill, AJournalWhoseLockIsHeldIsLeftAlone) {
    for (const int form : {2, 3}) {
        SCOPED_TRACE(form);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::vector<std::string> before = entriesOf(h.ws);
        const fs::path aside = h.ws / ".bolt.prt.mhvxkeep99-7";
        fs::rename(h.ws / "bolt.prt", aside);
        writeFile(h.ws / "bolt.prt", "bolt ne");
        const fs::path journal = h.ws / ".mhvxjournal99-7";
        const std::string head = "mhvx-sync-journal\t" + std::to_string(form) + "\t" + thisHost() +
                                 "\t" + std::to_string(deadPid()) + "\t1\n";
        writeFile(journal, form == 2
                               ? head +
                                     "aside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\n"
                                     "fetch\tbolt.prt\t0.0\n"
                               : head + "aside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\t" +
                                     originalOf(aside) + "\nfetch\tbolt.prt\ndone\tbolt.prt\t" +
                                     madeOf(h.ws / "bolt.prt") + "\n");
        const std::vector<std::string> killed = entriesOf(h.ws);
        const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct ::flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        EXPECT_EQ(h.reopenKilled(0), 0);
        EXPECT_EQ(entriesOf(h.ws), killed);
        ::close(fd);
        EXPECT_EQ(h.reopenKilled(0), 0);
        if (form == 3) {
            EXPECT_EQ(entriesOf(h.ws), before);
        } else {
            EXPECT_EQ(entriesOf(h.ws),
                      (std::vector<std::string>{".bolt.prt.mhvxkeep99-7 = bolt, the user's",
                                                "bolt.prt = bolt ne", "bracket-2.prt = bracket 2",
                                                "bracket.prt = bracket 1, no model's",
                                                "plate.prt = plate 1", "washer.prt = washer 1"}));
        }
    }
}

// A roll-back can be cut short at any step and run again: inside the
// call's own roll-back, inside a recovery (a third adapter finishing it),
// and two recoveries at once. The workspace ends as it was before the call,
// byte for byte, nothing hidden, and nothing outside changes.
// Journal rule 15 (wld/syncjournal.h).
TEST(NxWldKill, ARollBackCutShortAtAnyStepCanBeRunAgain) {
    struct Row {
        const char* what;
        bool failing;         // the call rolls itself back (its last item fails)
        int killInCall;       // the call killed after its n-th roll-back step
        int killBeforeFetch;  // the call killed before this download's `fetch`
        int killInRecovery;   // the first recovery killed after its n-th step
        bool twoAtOnce;       // two recoveries run at the same time
    };
    std::vector<Row> rows;
    for (int step = 1; step <= 6; ++step)
        rows.push_back({"the call's roll-back killed at a step", true, step, 0, 0, false});
    for (int step = 1; step <= 6; ++step)
        rows.push_back({"a recovery killed at a step", false, 0, 3, step, false});
    rows.push_back({"two recoveries at once", false, 0, 3, 0, true});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " " +
                     std::to_string(row.killInCall + row.killInRecovery));
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = h.base / "outside";
        writeFile(outside / "keep.txt", "outside, never touched");
        fs::create_directory_symlink(outside, h.ws / "out");
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        if (row.failing)
            failTheLastItem(h);
        const int ended = h.runKilled(0, 0, 0, 0, row.killInCall, false, row.killBeforeFetch);
        EXPECT_TRUE(ended == SIGKILL || (row.failing && ended == 0)) << ended;
        const std::vector<std::string> killed = entriesOf(h.ws);
        if (row.twoAtOnce) {
            const pid_t other = ::fork();
            if (other == 0) {
                h.reopen();
                ::_exit(0);
            }
            EXPECT_EQ(h.reopenKilled(0), 0);
            int status = 0;
            EXPECT_EQ(::waitpid(other, &status, 0), other);
        } else if (row.killInRecovery) {
            EXPECT_EQ(h.reopenKilled(row.killInRecovery), SIGKILL);
        }
        h.reopen();
        EXPECT_EQ(entriesOf(h.ws), before) << "as the kill left it:\n"
                                           << ::testing::PrintToString(killed);
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

// The user edits a file the killed call had written before any adapter
// recovers: the edit stays visible, the file the call replaced stays under
// its private name, the other changes roll back, and the journal, with
// nothing left to do, goes.
// Journal rules 13 and 16 (wld/syncjournal.h).
TEST(NxWldKill, AFileEditedAfterTheKillIsNeverHidden) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<std::string> before = entriesOf(h.ws);
    // plate.prt in place, bolt.prt written ahead and its place's file set aside
    ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, 2), SIGKILL);
    writeFile(h.ws / "plate.prt", "plate, edited after the crash");
    h.reopen();
    std::vector<std::string> expected;
    for (const std::string& line : before)
        expected.push_back(line.rfind("plate.prt = ", 0) == 0
                               ? "plate.prt = plate, edited after the crash"
                               : line);
    std::vector<std::string> left = entriesOf(h.ws);
    std::vector<std::string> hidden;
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::string& line) {
                                  if (line[0] != '.')
                                      return false;
                                  hidden.push_back(line.substr(0, line.find(' ')));
                                  if (line.rfind(".plate.prt.mhvxkeep", 0) == 0) {
                                      EXPECT_NE(line.find(" = plate 1"), std::string::npos) << line;
                                  }
                                  return true;
                              }),
               left.end());
    EXPECT_EQ(left, expected);
    ASSERT_EQ(hidden.size(), 1u) << ::testing::PrintToString(hidden);
    EXPECT_EQ(hidden[0].rfind(".plate.prt.mhvxkeep", 0), 0u) << hidden[0];
}

// A call that set one path aside twice (a file it wrote itself set aside
// again) dies: its own file, moved away and back by the roll-back, is
// still the call's, so the user's original comes back to the visible name.
// Journal rules 12 and 17 (wld/syncjournal.h).
TEST(NxWldKill, APathTheCallChangedTwiceComesBackToItsFirstBytes) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<std::string> before = entriesOf(h.ws);
    const fs::path bolt = h.ws / "bolt.prt";
    const auto timeText = [](const struct timespec& t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    std::string records;
    for (const char* n : {"6", "7"}) {
        const std::string kept = std::string(".bolt.prt.mhvxkeep99-") + n;
        fs::rename(bolt, h.ws / kept);
        records += "aside\tbolt.prt\t" + kept + "\nfetch\tbolt.prt\t0.0\n";
        writeFile(bolt, std::string("bolt, the call's ") + n);
        struct ::stat st;
        ASSERT_EQ(::lstat(bolt.c_str(), &st), 0);
        records += "done\tbolt.prt\t" + std::to_string(st.st_size) + "\t" + timeText(st.st_mtim) +
                   "\t" + timeText(st.st_ctim) + "\t" + std::to_string(st.st_ino) + "\n";
    }
    writeFile(h.ws / ".mhvxjournal99-7", "mhvx-sync-journal\t2\t" + thisHost() + "\t" +
                                             std::to_string(deadPid()) + "\t1\n" + records);
    const std::vector<std::string> killed = entriesOf(h.ws);
    h.reopen();
    EXPECT_EQ(entriesOf(h.ws), before) << "as the kill left it:\n"
                                       << ::testing::PrintToString(killed);
}

// What the recovery logs at level 0: a visible file that does not match
// its `done` record is named together with the original kept under its
// private name; a file system that refuses the journal's lock leaves the
// process test alone, and says so.
// Journal rules 7 and 16 (wld/syncjournal.h).
TEST(NxWldKill, TheRecoveryNamesWhatItLeftAndALockItCouldNotTake) {
    const std::string dead = std::to_string(deadPid());
    struct Row {
        const char* what;
        int form;
        bool refuseLocks;
        std::string records;
        std::vector<std::string> visible;  // the entries of the workspace after
        std::vector<std::string> logged;   // each: all of its words in one level-0 line
    };
    const Row rows[] = {
        {"an edited file",
         2,
         false,
         "aside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\nfetch\tbolt.prt\t0.0\n"
         "done\tbolt.prt\t7\t1.0\t1.0\t1\n",
         {".bolt.prt.mhvxkeep99-7 = bolt, the user's", "bolt.prt = bolt ne"},
         {"bolt.prt does not match; .bolt.prt.mhvxkeep99-7"}},
        {"no locks",
         2,
         true,
         "aside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\nfetch\tbolt.prt\t0.0\n",
         {".bolt.prt.mhvxkeep99-7 = bolt, the user's", "bolt.prt = bolt ne"},
         {".mhvxjournal99-7 cannot be locked; judged by its process alone",
          "bolt.prt does not match; .bolt.prt.mhvxkeep99-7"}},
        {"no locks, form 3",
         3,
         true,
         "aside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\t@original\nfetch\tbolt.prt\n"
         "done\tbolt.prt\t@made\n",
         {"bolt.prt = bolt, the user's"},
         {".mhvxjournal99-7 cannot be locked; judged by its process alone"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        fs::rename(h.ws / "bolt.prt", h.ws / ".bolt.prt.mhvxkeep99-7");
        writeFile(h.ws / "bolt.prt", "bolt ne");
        writeFile(h.ws / ".mhvxjournal99-7",
                  "mhvx-sync-journal\t" + std::to_string(row.form) + "\t" + thisHost() + "\t" +
                      dead + "\t1\n" +
                      replaced(replaced(row.records, "@original",
                                        originalOf(h.ws / ".bolt.prt.mhvxkeep99-7")),
                               "@made", madeOf(h.ws / "bolt.prt")));
        std::vector<std::string> errors;
        {
            std::unique_ptr<winshim::sys::ScopedOverride> refuse;
            if (row.refuseLocks)
                refuse = std::make_unique<winshim::sys::ScopedOverride>(
                    "fcntl_lock", +[](int, int, struct ::flock*) {
                        errno = ENOLCK;
                        return -1;
                    });
            recoverSyncJournals(h.ws.string(), [&](int level, const std::string& line) {
                if (level == 0)
                    errors.push_back(line);
            });
        }
        // The journal by its name alone.
        std::vector<std::string> left;
        for (const std::string& line : entriesOf(h.ws))
            left.push_back(line.rfind(".mhvxjournal99-7 = ", 0) == 0 ? ".mhvxjournal99-7" : line);
        std::vector<std::string> visible = row.visible;
        for (const char* other :
             {"bracket-2.prt = bracket 2", "bracket.prt = bracket 1, no model's",
              "plate.prt = plate 1", "washer.prt = washer 1"})
            visible.push_back(other);
        std::sort(visible.begin(), visible.end());
        EXPECT_EQ(left, visible);
        for (const std::string& words : row.logged) {
            std::vector<std::string> parts;
            for (size_t from = 0; from <= words.size();) {
                const size_t cut = std::min(words.find("; ", from), words.size());
                parts.push_back(words.substr(from, cut - from));
                from = cut + 2;
            }
            const bool found =
                std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
                    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                        return line.find(part) != std::string::npos;
                    });
                });
            EXPECT_TRUE(found) << words << " in " << ::testing::PrintToString(errors);
        }
    }
}

namespace {

// A folder outside the workspace and a link to it inside, for a test to
// check that nothing outside changes.
fs::path outsideWithALink(Host& h) {
    const fs::path outside = h.base / "outside";
    writeFile(outside / "keep.txt", "outside, never touched");
    fs::create_directory_symlink(outside, h.ws / "out");
    return outside;
}

// The entries below root, each hidden one (a private name) moved to hidden.
std::vector<std::string> visibleOf(const fs::path& root, std::vector<std::string>& hidden) {
    std::vector<std::string> left = entriesOf(root);
    hidden.clear();
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::string& line) {
                                  if (line[0] != '.')
                                      return false;
                                  hidden.push_back(line);
                                  return true;
                              }),
               left.end());
    return left;
}

// before with the line of file name replaced by (or, new, given) text.
std::vector<std::string> withFile(std::vector<std::string> entries, const std::string& name,
                                  const std::string& text) {
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const std::string& line) { return line.rfind(name + " = ", 0) == 0; }),
        entries.end());
    if (!text.empty())
        entries.push_back(name + " = " + text);
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

// The user (or the CAD system) saves a file at the place the killed call
// was fetching into: the save stays at its visible name byte for byte, the
// file it replaced stays beside it under its private name, everything else
// rolls back, and nothing else is hidden.
// Journal rule 6 (wld/syncjournal.h).
TEST(NxWldKill, AFileTheUserSavesAfterAKillInsideItsFetchStays) {
    struct Row {
        const char* file;
        int killBeforeFetch;  // the download before whose `fetch` the call dies
        const char* kept;     // the original's text, beside the save ("": none)
    };
    const Row rows[] = {
        {"plate.prt", 1, "plate 1"},
        {"bolt.prt", 2, "bolt, the user's"},
        {"bracket-3.prt", 3, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideWithALink(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, row.killBeforeFetch), SIGKILL);
        writeFile(h.ws / row.file, "saved by the user after the crash");
        h.reopen();
        std::vector<std::string> hidden;
        EXPECT_EQ(visibleOf(h.ws, hidden),
                  withFile(before, row.file, "saved by the user after the crash"));
        if (*row.kept) {
            ASSERT_EQ(hidden.size(), 1u) << ::testing::PrintToString(hidden);
            EXPECT_EQ(hidden[0].rfind("." + std::string(row.file) + ".mhvxkeep", 0), 0u)
                << hidden[0];
            EXPECT_EQ(hidden[0].substr(hidden[0].find(" = ") + 3), row.kept);
        } else {
            EXPECT_EQ(hidden, std::vector<std::string>{});
        }
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

// A journal that cannot grow after its first `fetch` record (a file-size
// limit, SIGXFSZ ignored, as on a full disk): the call's own roll-back puts
// the original back and never removes it; a recovery that cannot mark its
// steps, killed right after it put the original back, leaves the next one
// nothing to remove.
// Journal rules 3 and 14 (wld/syncjournal.h).
TEST(NxWldKill, AJournalThatCannotGrowNeverCostsTheOriginal) {
    for (const bool inRecovery : {false, true}) {
        SCOPED_TRACE(inRecovery ? "a recovery" : "the call's own roll-back");
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideWithALink(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        if (inRecovery) {
            ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, 1), SIGKILL);
            EXPECT_EQ(h.reopenKilled(0, true), SIGKILL);
        } else {
            ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, true), 0);
            EXPECT_EQ(entriesOf(h.ws), before);
        }
        h.reopen();
        EXPECT_EQ(entriesOf(h.ws), before);
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

// A place the user took after the kill (a fetched file edited, or the
// place of a file set aside written anew) is settled once: the user's file
// stays, the original stays under its private name, and the journal goes.
// Once the user deletes the file, no later host brings the original back.
// Journal rule 16 (wld/syncjournal.h).
TEST(NxWldKill, AFileTheUserDeletesAfterASettledRecoveryStaysGone) {
    struct Row {
        const char* what;
        int killBeforeFetch, killAfterAside;
    };
    const Row rows[] = {
        {"a fetched file edited", 2, 0},
        {"the place of a file set aside written anew", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideWithALink(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        ASSERT_EQ(h.runKilled(0, 0, row.killAfterAside, 0, 0, false, row.killBeforeFetch), SIGKILL);
        writeFile(h.ws / "plate.prt", "plate, the user's");
        h.reopen();
        std::vector<std::string> hidden;
        EXPECT_EQ(visibleOf(h.ws, hidden), withFile(before, "plate.prt", "plate, the user's"));
        ASSERT_EQ(hidden.size(), 1u) << ::testing::PrintToString(hidden);
        EXPECT_EQ(hidden[0].rfind(".plate.prt.mhvxkeep", 0), 0u) << hidden[0];
        EXPECT_EQ(hidden[0].substr(hidden[0].find(" = ") + 3), "plate 1");
        fs::remove(h.ws / "plate.prt");
        h.reopen();
        h.reopen();
        std::vector<std::string> hiddenAfter;
        EXPECT_EQ(visibleOf(h.ws, hiddenAfter), withFile(before, "plate.prt", ""));
        EXPECT_EQ(hiddenAfter, hidden);
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

// A WLD root named with a separator at its end reads a journal of form 1
// (absolute paths) as its own: the file the call wrote, as its `done` says,
// goes and the original comes back.
// Journal rule 8 (wld/syncjournal.h).
TEST(NxWldKill, AFormOneJournalIsReadWhenTheRootEndsInASeparator) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const fs::path outside = outsideWithALink(h);
    const std::vector<std::string> before = entriesOf(h.ws);
    const std::vector<std::string> outBefore = entriesOf(outside);
    const fs::path bolt = h.ws / "bolt.prt";
    const fs::path aside = h.ws / ".bolt.prt.mhvxkeep99-7";
    fs::rename(bolt, aside);
    writeFile(bolt, "bolt ne");
    struct ::stat st {};
    ASSERT_EQ(::lstat(bolt.c_str(), &st), 0);
    writeFile(h.ws / ".mhvxjournal99-7",
              "mhvx-sync-journal\t1\t" + thisHost() + "\t" + std::to_string(deadPid()) +
                  "\t1\naside\t" + bolt.string() + "\t" + aside.string() + "\nfetch\t" +
                  bolt.string() + "\t0.0\ndone\t" + bolt.string() + "\t" +
                  std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + "\n");
    std::vector<std::string> errors;
    recoverSyncJournals(h.ws.string() + "/", [&](int level, const std::string& line) {
        if (level == 0)
            errors.push_back(line);
    });
    EXPECT_EQ(entriesOf(h.ws), before);
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(entriesOf(outside), outBefore);
}

namespace {

// A file outside the workspace and, inside it, a link to its folder and one
// to the file: no roll-back or recovery may change them.
fs::path outsideOf(Host& h) {
    const fs::path outside = outsideWithALink(h);
    fs::create_symlink(outside / "keep.txt", h.ws / "keep.lnk");
    return outside;
}

// A stop point in the making of the call's journal: at its lock, a second
// host's recovery runs over the workspace first.
std::string gRecoverAtLock;
int lockAfterASecondHost(int fd, int cmd, struct ::flock* lock) {
    if (!gRecoverAtLock.empty())
        recoverSyncJournals(std::exchange(gRecoverAtLock, std::string()),
                            [](int, const std::string&) {});
    return ::fcntl(fd, cmd, lock);
}

int openatWithoutUnnamedFiles(int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dir, path, flags, mode);
}

// An open for the call table that cannot read a journal back by its name.
int openRefusingJournalReads(const char* path, int flags, mode_t mode) {
    if (std::strstr(path, "/.mhvxjournal") && (flags & O_ACCMODE) == O_RDONLY) {
        errno = EIO;
        return -1;
    }
    return ::open(path, flags, mode);
}

// A write for the call table that cuts the first `undone` mark short, as a
// full disk does: half of it reaches the file, then the disk is full.
int gCutMark = 0;  // 1: cut the next mark; 2: fail its retry
ssize_t writeCuttingAMark(int fd, const void* data, size_t size) {
    if (gCutMark == 1 &&
        std::string(static_cast<const char*>(data), size).rfind("undone\t", 0) == 0) {
        gCutMark = 2;
        return ::write(fd, data, size / 2);
    }
    if (gCutMark == 2) {
        gCutMark = 0;
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

// A second host's recovery in a child process, its first `undone` mark
// cut short when asked, killed after its n-th counted step; answers the
// signal that ended it (0: it returned).
int recoverCuttingAMark(Host& h, int killAtStep, bool cutAMark) {
    return inChild([&] {
        ::alarm(30);
        gKillAtStep = killAtStep;
        gCutMark = cutAMark ? 1 : 0;
        winshim::sys::ScopedOverride rename("renameat2", &renameCounting);
        winshim::sys::ScopedOverride unlink("unlink", &unlinkCounting);
        winshim::sys::ScopedOverride unlinkat("unlinkat", &unlinkatCounting);
        winshim::sys::ScopedOverride write("write", &writeCuttingAMark);
        h.reopen();
    });
}

// The one journal in the workspace (empty: none or several).
fs::path journalOf(const Host& h) {
    fs::path found;
    int count = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(h.ws))
        if (e.path().filename().string().rfind(".mhvxjournal", 0) == 0) {
            found = e.path();
            ++count;
        }
    return count == 1 ? found : fs::path();
}

// Stop points in a recovery's taking of the call's file away from its
// visible path to judge it (its `take` record flushed, the move to a
// private name, the test there, then the removal or the put-back), and the
// user's saves the test injects: one swapped in right after the recovery's
// test of the path, and one made anew once the recovery moved the path's
// entry away.
enum class TakeStop { None, Record, Move, Check, Remove, PutBack };
TakeStop gTakeStop = TakeStop::None;
bool gTakeWritten = false;
std::string gSwapInto;       // a path: saved over once the recovery tested it
std::string gSaveAfterMove;  // a path: saved anew once the recovery moved it away
constexpr const char* kTaken = ".plate.prt.mhvxnew";
constexpr const char* kSwapped = "saved by the user while the recovery ran";
constexpr const char* kSavedAgain = "saved again by the user";

void stopAt(TakeStop stop) {
    if (gTakeStop == stop)
        ::kill(::getpid(), SIGKILL);
}

// A save as an editor makes it: written under another name, renamed over
// the path.
void saveByRename(const std::string& path, const std::string& text) {
    const std::string temp = path + ".saving";
    std::ofstream(temp, std::ios::binary) << text;
    (void)::rename(temp.c_str(), path.c_str());
}

ssize_t writeStoppingAtTake(int fd, const void* data, size_t size) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0 && std::string(static_cast<const char*>(data), size).rfind("take\t", 0) == 0)
        gTakeWritten = true;
    return n;
}
int fsyncStoppingAtTake(int fd) {
    const int r = ::fsync(fd);
    if (std::exchange(gTakeWritten, false))
        stopAt(TakeStop::Record);
    return r;
}
int fstatatStoppingAtTake(int dir, const char* name, struct ::stat* st, int flags) {
    const int r = ::fstatat(dir, name, st, flags);
    if (!gSwapInto.empty() && fs::path(gSwapInto).filename() == name)
        saveByRename(std::exchange(gSwapInto, std::string()), kSwapped);
    if (r == 0 && std::strstr(name, kTaken))
        stopAt(TakeStop::Check);
    return r;
}
int renameStoppingAtTake(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && std::strstr(to, kTaken)) {
        if (!gSaveAfterMove.empty())
            saveByRename(std::exchange(gSaveAfterMove, std::string()), kSavedAgain);
        stopAt(TakeStop::Move);
    }
    if (r == 0 && std::strstr(from, kTaken))
        stopAt(TakeStop::PutBack);
    return r;
}
int unlinkatStoppingAtTake(int dir, const char* name, int flags) {
    const int r = ::unlinkat(dir, name, flags);
    if (r == 0 && std::strstr(name, kTaken))
        stopAt(TakeStop::Remove);
    return r;
}

// A second host's recovery in a child process, stopped as asked, with the
// user's saves asked for; answers the signal that ended it (0: it returned).
int recoverStoppingAtTake(Host& h, TakeStop stop, bool swap, bool saveAgain) {
    return inChild([&] {
        ::alarm(30);
        gTakeStop = stop;
        gSwapInto = swap ? (h.ws / "plate.prt").string() : std::string();
        gSaveAfterMove = saveAgain ? (h.ws / "plate.prt").string() : std::string();
        winshim::sys::ScopedOverride write("write", &writeStoppingAtTake);
        winshim::sys::ScopedOverride fsync("fsync", &fsyncStoppingAtTake);
        winshim::sys::ScopedOverride fstatat("fstatat", &fstatatStoppingAtTake);
        winshim::sys::ScopedOverride rename("renameat2", &renameStoppingAtTake);
        winshim::sys::ScopedOverride unlinkat("unlinkat", &unlinkatStoppingAtTake);
        h.reopen();
    });
}

// The hidden entries by their text alone, each private name cut to its
// form (".plate.prt.mhvxkeep" or ".plate.prt.mhvxnew").
std::vector<std::string> hiddenForms(const std::vector<std::string>& hidden) {
    std::vector<std::string> out;
    for (const std::string& line : hidden) {
        const size_t mark = line.find(".mhvx", 1);
        const size_t digits = line.find_first_of("0123456789", mark);
        out.push_back(line.substr(0, digits) + line.substr(line.find(" = ")));
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct TakeRow {
    const char* what;
    TakeStop stop;
    bool swap, saveAgain;
};

// Each row: the call killed with plate.prt in place, a recovery stopped at
// the row's point with the row's saves, then two more recoveries; the
// workspace as the row expects it, and nothing outside changed.
void runTakeStops(const std::vector<TakeRow>& rows) {
    for (const TakeRow& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideOf(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, 2), SIGKILL);
        EXPECT_EQ(recoverStoppingAtTake(h, row.stop, row.swap, row.saveAgain),
                  row.stop == TakeStop::None ? 0 : SIGKILL);
        const std::vector<std::string> stopped = entriesOf(h.ws);
        h.reopen();
        h.reopen();
        std::vector<std::string> hidden;
        const std::vector<std::string> visible = visibleOf(h.ws, hidden);
        if (!row.swap) {
            EXPECT_EQ(entriesOf(h.ws), before) << "as the kill left it:\n"
                                               << ::testing::PrintToString(stopped);
        } else if (!row.saveAgain) {
            EXPECT_EQ(visible, withFile(before, "plate.prt", kSwapped));
            EXPECT_EQ(hiddenForms(hidden),
                      std::vector<std::string>{".plate.prt.mhvxkeep = plate 1"});
        } else {
            EXPECT_EQ(visible, withFile(before, "plate.prt", kSavedAgain));
            EXPECT_EQ(hiddenForms(hidden),
                      (std::vector<std::string>{".plate.prt.mhvxkeep = plate 1",
                                                std::string(kTaken) + " = " + kSwapped}));
        }
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

}  // namespace

// A process of the user's (an editor's save by rename) swaps the file at a
// path the recovery is about to remove, right after the recovery found
// there the file the killed call wrote: the save stays at its visible name
// byte for byte, the original stays beside it under its private name, and
// a level-0 line names both; nothing else is hidden and nothing outside
// changes.
// Journal rule 14 (wld/syncjournal.h).
TEST(NxWldKill, AFileSwappedInWhileARecoveryJudgesItsPathStays) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const fs::path outside = outsideOf(h);
    const std::vector<std::string> before = entriesOf(h.ws);
    const std::vector<std::string> outBefore = entriesOf(outside);
    // plate.prt in place, bolt.prt written ahead
    ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, 2), SIGKILL);
    std::vector<std::string> errors;
    {
        gSwapInto = (h.ws / "plate.prt").string();
        winshim::sys::ScopedOverride fstatat("fstatat", &fstatatStoppingAtTake);
        recoverSyncJournals(h.ws.string(), [&](int level, const std::string& line) {
            if (level == 0)
                errors.push_back(line);
        });
    }
    EXPECT_TRUE(gSwapInto.empty()) << "the recovery never tested plate.prt";
    gSwapInto.clear();
    std::vector<std::string> hidden;
    EXPECT_EQ(visibleOf(h.ws, hidden), withFile(before, "plate.prt", kSwapped));
    EXPECT_EQ(hiddenForms(hidden), std::vector<std::string>{".plate.prt.mhvxkeep = plate 1"});
    const bool named = std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.find("plate.prt does not match") != std::string::npos &&
               line.find(".plate.prt.mhvxkeep") != std::string::npos;
    });
    EXPECT_TRUE(named) << ::testing::PrintToString(errors);
    EXPECT_EQ(entriesOf(outside), outBefore);
}

// A recovery killed at each step of taking the call's file away from its
// path, and run again: after its `take` record, after the move to the
// private name, after the test there, after the removal. The call's own
// file goes and the workspace ends as before the call; nothing outside
// changes.
// Journal rules 14 and 15 (wld/syncjournal.h).
TEST(NxWldKill, ARecoveryKilledWhileItTakesTheCallsFileAwayCanBeRunAgain) {
    runTakeStops({
        {"after the take record", TakeStop::Record, false, false},
        {"after the move", TakeStop::Move, false, false},
        {"after the check", TakeStop::Check, false, false},
        {"after the removal", TakeStop::Remove, false, false},
    });
}

// The same with a user's file swapped in right after the recovery's test
// of the path, killed after the `take` record, the move, the check or the
// put-back: the save ends at its visible name with the original beside it.
// Where the user saves at the path anew once the recovery moved the first
// save away, that one stays under the private name, beside the new save.
// Journal rules 14 and 15 (wld/syncjournal.h).
TEST(NxWldKill, ARecoveryKilledWhileItTakesASwappedSaveAwayCanBeRunAgain) {
    runTakeStops({
        {"after the take record", TakeStop::Record, true, false},
        {"after the move", TakeStop::Move, true, false},
        {"after the check", TakeStop::Check, true, false},
        {"after the put-back", TakeStop::PutBack, true, false},
        {"the path saved anew: not killed", TakeStop::None, true, true},
        {"the path saved anew: after the move", TakeStop::Move, true, true},
        {"the path saved anew: after the check", TakeStop::Check, true, true},
    });
}

// A recovery killed after it moved the call's file to a private name
// (its `take` record) left a journal of any form: the next one reads the
// record, removes the file there and puts the original back.
// Journal rules 8 and 14 (wld/syncjournal.h).
TEST(NxWldKill, ATakeRecordIsReadInEveryForm) {
    for (const int form : {1, 2, 3}) {
        SCOPED_TRACE("form " + std::to_string(form));
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideOf(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        const fs::path bolt = h.ws / "bolt.prt";
        const fs::path kept = h.ws / ".bolt.prt.mhvxkeep99-7";
        const fs::path taken = h.ws / ".bolt.prt.mhvxnew5-1";
        fs::rename(bolt, kept);
        writeFile(taken, "bolt ne");
        struct ::stat st {};
        ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
        const std::string mtime =
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        const std::string path = form == 1 ? bolt.string() : "bolt.prt";
        const std::string keptPath = form == 1 ? kept.string() : kept.filename().string();
        std::string records;
        if (form == 1)
            records = "aside\t" + path + "\t" + keptPath + "\nfetch\t" + path + "\t0.0\ndone\t" +
                      path + "\t7\t" + mtime + "\n";
        else if (form == 2)
            records = "aside\t" + path + "\t" + keptPath + "\nfetch\t" + path + "\t0.0\ndone\t" +
                      path + "\t7\t" + mtime + "\t1.0\t" + std::to_string(st.st_ino) + "\n";
        else
            records = "aside\t" + path + "\t" + keptPath + "\t" + originalOf(kept) + "\nfetch\t" +
                      path + "\ndone\t" + path + "\t" + madeOf(taken) + "\n";
        writeFile(h.ws / ".mhvxjournal99-7", "mhvx-sync-journal\t" + std::to_string(form) + "\t" +
                                                 thisHost() + "\t" + std::to_string(deadPid()) +
                                                 "\t1\n" + records + "take\t2\t" +
                                                 taken.filename().string() + "\n");
        std::vector<std::string> errors;
        recoverSyncJournals(h.ws.string(), [&](int level, const std::string& line) {
            if (level == 0)
                errors.push_back(line);
        });
        EXPECT_EQ(entriesOf(h.ws), before);
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

namespace {

// A disk that takes no `commit` record, and a journal that cannot be
// removed.
ssize_t writeRefusingCommit(int fd, const void* data, size_t size) {
    if (std::string(static_cast<const char*>(data), size).rfind("commit\n", 0) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}
int unlinkRefusingJournals(const char* path) {
    if (std::strstr(path, "/.mhvxjournal")) {
        errno = EACCES;
        return -1;
    }
    return ::unlink(path);
}

}  // namespace

// A call whose `commit` record cannot be written and whose journal then
// cannot be removed (one read-only file system does both) never answers
// success: a journal left without its commit would roll the call back once
// the process has ended, under a host that recorded the new revisions.
// While it still holds the journal and its lock the call rolls itself back
// and answers one conflict; the recovery once the process has ended finds
// nothing left to undo. What the host was told and what the user finally
// sees agree: the call failed, and every original is back.
// Journal rule 20 (wld/syncjournal.h).
TEST(NxWldKill, ACallThatCanNeitherCommitNorRemoveItsJournalKeepsTheOriginals) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const fs::path outside = outsideOf(h);
    const std::vector<std::string> before = entriesOf(h.ws);
    const std::vector<std::string> outBefore = entriesOf(outside);
    const fs::path told = h.base / "conflicts.txt";
    ASSERT_EQ(inChild([&] {
                  std::ofstream out(told);
                  winshim::sys::ScopedOverride write("write", &writeRefusingCommit);
                  winshim::sys::ScopedOverride unlink("unlink", &unlinkRefusingJournals);
                  xtry<xthrowable>(
                      [&] {
                          const xrchandle<CMDBConflictSeq_X12> conflicts =
                              h.editor->syncDown(h.list);
                          out << "conflicts " << conflicts->length() << "\n";
                      },
                      [&](xthrowable*) { out << "raised\n"; });
              }),
              0);
    EXPECT_EQ(readFile(told), "conflicts 1\n");
    fs::remove(told);
    // Rolled back at once: the journal alone is left, every change undone.
    std::vector<std::string> left = entriesOf(h.ws);
    const std::string journal = journalOf(h).filename().string();
    EXPECT_FALSE(journal.empty()) << ::testing::PrintToString(left);
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::string& e) {
                                  return !journal.empty() && e.rfind(journal, 0) == 0;
                              }),
               left.end());
    EXPECT_EQ(left, before);
    h.reopen();
    EXPECT_EQ(entriesOf(h.ws), before) << "as the call left it:\n"
                                       << ::testing::PrintToString(left);
    EXPECT_EQ(entriesOf(outside), outBefore);
}

namespace {

// The window of a call without its `commit` line between the removal of its
// journal and the erasure of its first original: the journal's unlink, the
// root's open and fsync (the removal's flush) and the first erase, the
// process killed before or after one of them.
enum class WindowOp { JournalUnlink, RootOpen, RootFsync, FirstErase };
struct WindowStop {
    const char* what;
    WindowOp op;
    bool after;
};
WindowStop gWindowStop{"", WindowOp::JournalUnlink, false};
bool gJournalUnlinked = false;  // the window is open
bool gRootOpened = false, gRootFlushed = false;
// Runs one operation; where it is one of the window's (`counted`), the
// process is killed before or after it as the stop asks.
template <class Call>
auto inTheWindow(WindowOp op, bool counted, Call call) {
    const auto killAt = [&](bool after) {
        if (counted && gWindowStop.op == op && gWindowStop.after == after)
            ::kill(::getpid(), SIGKILL);
    };
    killAt(false);
    const auto r = call();
    killAt(true);
    return r;
}
int unlinkKillingInTheWindow(const char* path) {
    const bool journal = std::strstr(path, "/.mhvxjournal") != nullptr;
    const bool original = gJournalUnlinked && std::strstr(path, ".mhvxkeep") != nullptr;
    const int r = inTheWindow(journal ? WindowOp::JournalUnlink : WindowOp::FirstErase,
                              journal || original, [&] { return ::unlink(path); });
    gJournalUnlinked = gJournalUnlinked || journal;
    return r;
}
int openKillingInTheWindow(const char* path, int flags, mode_t mode) {
    const bool root = gJournalUnlinked && !gRootOpened && (flags & O_DIRECTORY) != 0;
    const int fd = inTheWindow(WindowOp::RootOpen, root, [&] { return ::open(path, flags, mode); });
    gRootOpened = gRootOpened || root;
    return fd;
}
int fsyncKillingInTheWindow(int fd) {
    const bool root = gRootOpened && !gRootFlushed;
    const int r = inTheWindow(WindowOp::RootFsync, root, [&] { return ::fsync(fd); });
    gRootFlushed = gRootFlushed || root;
    return r;
}

// The level-0 lines, whole, of a log file a FileSink wrote (each line:
// date, time, thread, area, level, then the logger and the text).
std::vector<std::string> levelZeroLinesOf(const fs::path& log) {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string date, time, thread, area, level;
        fields >> date >> time >> thread >> area >> level;
        if (level == "0")
            out.push_back(line);
    }
    return out;
}

// The private names of set-aside originals at the workspace's top.
std::vector<std::string> keptCopiesOf(const fs::path& ws) {
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(ws))
        if (e.path().filename().string().find(".mhvxkeep") != std::string::npos)
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A call whose `commit` record cannot be written removes its journal, flushes
// the root, then erases the originals it set aside. A host killed anywhere in
// that window leaves copies that no journal names any more: each was named
// at level 0, with its visible file, before the journal went, in words that
// still hold after the next adapter's recovery (the copy stays, or a
// roll-back that still finds the journal puts the original back).
// Journal rule 20 (wld/syncjournal.h).
TEST(NxWldKill, AKillBetweenTheJournalsRemovalAndTheErasureLeavesEachCopyNamed) {
    const WindowStop stops[] = {
        {"before the journal's unlink", WindowOp::JournalUnlink, false},
        {"after the journal's unlink", WindowOp::JournalUnlink, true},
        {"before the root's open", WindowOp::RootOpen, false},
        {"after the root's open", WindowOp::RootOpen, true},
        {"before the root's fsync", WindowOp::RootFsync, false},
        {"after the root's fsync", WindowOp::RootFsync, true},
        {"before the first erase", WindowOp::FirstErase, false},
        {"after the first erase", WindowOp::FirstErase, true},
    };
    for (const WindowStop& stop : stops) {
        SCOPED_TRACE(stop.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::vector<std::string> before = entriesOf(h.ws);
        const fs::path log = h.base / "application.log";
        ASSERT_EQ(inChild([&] {
                      btkLogManager::SetAreaLevel("*", 0);
                      if (!btkLogManager::Create()->Tie("*", "", h.base.c_str(), "application.log"))
                          ::_exit(3);
                      gWindowStop = stop;
                      gJournalUnlinked = gRootOpened = gRootFlushed = false;
                      winshim::sys::ScopedOverride write("write", &writeRefusingCommit);
                      winshim::sys::ScopedOverride unlink("unlink", &unlinkKillingInTheWindow);
                      winshim::sys::ScopedOverride open("open", &openKillingInTheWindow);
                      winshim::sys::ScopedOverride fsync("fsync", &fsyncKillingInTheWindow);
                      xtry<xthrowable>([&] { (void)h.editor->syncDown(h.list); },
                                       [](xthrowable*) {});
                  }),
                  SIGKILL);
        const std::vector<std::string> lines = levelZeroLinesOf(log);
        const std::vector<std::string> copies = keptCopiesOf(h.ws);
        const bool journalLeft = !journalOf(h).empty();
        EXPECT_EQ(journalLeft, stop.op == WindowOp::JournalUnlink && !stop.after);
        EXPECT_EQ(copies.size(), stop.op == WindowOp::FirstErase && stop.after ? 2u : 3u)
            << ::testing::PrintToString(entriesOf(h.ws));
        // Each copy the kill left is named with the file it was set aside
        // from, where a user looks.
        const auto namingLine = [&](const std::string& copy) {
            const std::string visible =
                copy.substr(1, copy.find(".mhvxkeep") - 1);  // "." <name> ".mhvxkeep..."
            for (const std::string& line : lines)
                if (line.find(copy) != std::string::npos &&
                    line.find(winshim::toWindowsPath((h.ws / visible).string())) !=
                        std::string::npos)
                    return line;
            return std::string();
        };
        for (const std::string& copy : copies)
            EXPECT_NE(namingLine(copy), "") << copy << " in " << ::testing::PrintToString(lines);
        // The next adapter: a journal still there rolls the call back, each
        // original back at its name; without it each named copy stays.
        h.reopen();
        if (journalLeft) {
            EXPECT_EQ(entriesOf(h.ws), before);
        } else {
            EXPECT_EQ(keptCopiesOf(h.ws), copies);
        }
        fs::remove(log);
    }
}

// A user copies the workspace of a killed call with hard links (as `cp -al`
// does) and points a client at the copy. The journal's file is then shared:
// marks a recovery wrote for one folder would be trusted by the other's. So
// neither folder's recovery takes it while the other link stands: each
// leaves it alone and says so at level 0, naming it. Once the copy's link
// is gone, the first folder is recovered as usual, to what it was before
// the call.
// Journal rule 7 (wld/syncjournal.h).
TEST(NxWldKill, AJournalSharedWithAHardLinkedCopyIsLeftAlone) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<std::string> before = entriesOf(h.ws);
    ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, 3), SIGKILL);
    const fs::path journal = journalOf(h);
    ASSERT_FALSE(journal.empty());
    const fs::path copy = h.base / "copy";
    fs::create_directories(copy);
    for (auto it = fs::recursive_directory_iterator(h.ws); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path to = copy / it->path().lexically_relative(h.ws);
        if (it->is_directory())
            fs::create_directories(to);
        else
            ASSERT_EQ(::link(it->path().c_str(), to.c_str()), 0) << to;
    }
    const std::vector<std::string> killed = entriesOf(h.ws);
    for (const fs::path& root : {copy, h.ws}) {
        SCOPED_TRACE(root == copy ? "the copy" : "the first folder");
        std::vector<std::string> errors;
        recoverSyncJournals(root.string(), [&](int level, const std::string& line) {
            if (level == 0)
                errors.push_back(line);
        });
        EXPECT_EQ(entriesOf(root), killed);
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_NE(errors[0].find((root / journal.filename()).string()), std::string::npos)
            << errors[0];
        EXPECT_NE(errors[0].find("another link"), std::string::npos) << errors[0];
    }
    fs::remove(copy / journal.filename());
    h.reopen();
    EXPECT_EQ(entriesOf(h.ws), before);
}

// A second host's recovery run between the making of the call's journal and
// its lock finds no journal to take: the name appears only once the journal
// is locked and headed (or, where the file system makes no unnamed files, a
// private name of a live process's stands). The call then rolls itself
// back in full from its journal.
// Journal rule 1 (wld/syncjournal.h).
TEST(NxWldKill, ASecondHostsRecoveryBeforeTheJournalsLockTakesNothing) {
    for (const bool unnamedFiles : {true, false}) {
        SCOPED_TRACE(unnamedFiles ? "an unnamed file" : "a private name");
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideOf(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        failTheLastItem(h);
        gRecoverAtLock = h.ws.string();
        int conflicts = -1;
        {
            winshim::sys::ScopedOverride stop("fcntl_lock", &lockAfterASecondHost);
            std::unique_ptr<winshim::sys::ScopedOverride> plain;
            if (!unnamedFiles)
                plain = std::make_unique<winshim::sys::ScopedOverride>("openat",
                                                                       &openatWithoutUnnamedFiles);
            conflicts = h.editor->syncDown(h.list)->length();
        }
        EXPECT_TRUE(gRecoverAtLock.empty()) << "the call took no lock";
        EXPECT_EQ(conflicts, 1);  // the failed item alone
        EXPECT_EQ(entriesOf(h.ws), before);
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

// A call whose own roll-back cannot read its journal back puts nothing
// back: the host hears, through the call's conflicts, of each file it
// changed, each original kept under its private name among them. Once the
// process has ended a recovery puts everything back.
// Journal rule 15 (wld/syncjournal.h).
TEST(NxWldKill, TheHostHearsOfWhatARollBackThatCannotReadItsJournalLeft) {
    Host h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const fs::path outside = outsideOf(h);
    const std::vector<std::string> before = entriesOf(h.ws);
    const std::vector<std::string> outBefore = entriesOf(outside);
    failTheLastItem(h);
    const fs::path told = h.base / "conflicts.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream out(told);
        xtry<xthrowable>(
            [&] {
                winshim::sys::ScopedOverride refuse("open", &openRefusingJournalReads);
                const xrchandle<CMDBConflictSeq_X12> conflicts = h.editor->syncDown(h.list);
                // Each conflict by the contents it names.
                for (int i = 0; i < conflicts->length(); ++i) {
                    const auto models = conflicts->get(i)->getModelList();
                    for (int m = 0; m < models->length(); ++m)
                        out << "[" << models->get(m)->getModel()->getCadName().str() << "]";
                    out << "\n";
                }
            },
            [](xthrowable*) {});
        out.close();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string texts = readFile(told);
    fs::remove(told);
    int kept = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(h.ws)) {
        const std::string name = e.path().filename().string();
        if (name.find(".mhvxkeep") == std::string::npos)
            continue;
        ++kept;
        const std::string file = name.substr(1, name.find(".mhvxkeep") - 1);
        EXPECT_NE(texts.find("[" + file + "]"), std::string::npos) << name << " untold in:\n"
                                                                   << texts;
    }
    EXPECT_GT(kept, 0) << "nothing was set aside";
    h.reopen();
    EXPECT_EQ(entriesOf(h.ws), before);
    EXPECT_EQ(entriesOf(outside), outBefore);
}

// A recovery appends its marks after whole lines only: a last line the kill
// cut short goes first, and a mark a full disk cut short is cut off so the
// next one follows it. Killed at a step, the recovery leaves a journal the
// next one reads and finishes.
// Journal rule 10 (wld/syncjournal.h).
TEST(NxWldKill, ARecoveryAfterACutShortLineOrMarkLeavesItsJournalReadable) {
    struct Row {
        const char* what;
        bool cutLastLine;  // the call's last record cut short by the kill
        bool cutAMark;     // the recovery's first mark cut short by a full disk
    };
    const Row rows[] = {
        {"a last line cut short", true, false},
        {"a mark cut short", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideOf(h);
        const std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        ASSERT_EQ(h.runKilled(0, 0, 0, 0, 0, false, 3), SIGKILL);
        const fs::path journal = journalOf(h);
        ASSERT_FALSE(journal.empty());
        if (row.cutLastLine)
            std::ofstream(journal, std::ios::binary | std::ios::app) << "fetch\tne";
        EXPECT_EQ(recoverCuttingAMark(h, 3, row.cutAMark), SIGKILL);
        h.reopen();
        EXPECT_EQ(entriesOf(h.ws), before);
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

// Journals planted with what the writer never writes: an escape of its
// own making only (%00 turns a ".." step into one the walk would take), a
// NUL, a pid or start time not of digits, a pid naming a FIFO, a field too
// many, a time or number in a form the writer never gives it or past the
// range of its field. Each is not one of ours: left whole and logged, the
// recovery ends, and nothing in the workspace or outside it changes. A
// `done` of a file whose time is before 1970, as the writer writes it, is
// still taken: the file it names goes. So are the widest values the writer
// writes (seconds of a signed 64-bit time either way, a device and inode of
// 20 digits, the largest size): the files they do not match stay, settled,
// and the journal goes.
// Journal rule 8 (wld/syncjournal.h).
TEST(NxWldKill, TheReaderTakesOnlyWhatTheWriterWrites) {
    const std::string host = thisHost();
    const std::string dead = std::to_string(deadPid());
    enum Taken {
        No,         // not one of ours: left whole
        Recovered,  // rolled back: b.prt, the call's, gone
        Settled,    // recovered: the files stay, not the call's
    };
    struct Row {
        const char* what;
        std::string pid;  // "@fifo": a folder whose "stat" is a FIFO
        std::string start;
        std::string records;  // "@made": b.prt's identity, its time before 1970
        int form = 2;
        Taken taken = No;
    };
    const Row rows[] = {
        {"a fetch out through %00", dead, "1", "fetch\t..%00/outside/keep.txt\t0.0\n"},
        {"a move in from outside through %00", dead, "1", "move\t..%00/outside/x\ta.prt\n"},
        {"a move out through %00", dead, "1", "move\ta.prt.new\t..%00/outside/odir/o2.txt\n"},
        {"an escape the writer never writes", dead, "1", "fetch\ta.prt%2e\t0.0\n"},
        {"an escape cut short", dead, "1", "fetch\ta.prt%2\t0.0\n"},
        {"a NUL", dead, "1", std::string("fetch\ta.prt") + '\0' + "\t0.0\n"},
        {"a pid not of digits", "1a", "1", "fetch\ta.prt\t0.0\n"},
        {"a start time not of digits", dead, "1.5", "fetch\ta.prt\t0.0\n"},
        {"a pid naming a FIFO", "@fifo", "1", "fetch\ta.prt\t0.0\n"},
        {"a field too many", dead, "1", "fetch\ta.prt\t0.0\textra\n"},
        {"a take of no fetch", dead, "1", "take\t1\t.a.prt.mhvxnew5-1\n"},
        {"a take to another file's name", dead, "1",
         "fetch\ta.prt\t0.0\ntake\t1\t.a.prt.new.mhvxnew5-1\n"},
        {"a take out of its folder", dead, "1", "fetch\ta.prt\t0.0\ntake\t1\t../a.prt\n"},
        {"a take with a field too many", dead, "1",
         "fetch\ta.prt\t0.0\ntake\t1\t.a.prt.mhvxnew5-1\t1\n"},
        {"a time with a plus", dead, "1", "fetch\ta.prt\t+1.0\n"},
        {"a time after a blank", dead, "1", "fetch\ta.prt\t 1.0\n"},
        {"a negative nanosecond part", dead, "1", "fetch\ta.prt\t1.-5\n"},
        {"seconds with a leading zero", dead, "1", "fetch\ta.prt\t01.0\n"},
        {"nanoseconds with a leading zero", dead, "1", "fetch\ta.prt\t1.05\n"},
        {"ten digits of nanoseconds", dead, "1", "fetch\ta.prt\t1.1000000000\n"},
        {"a time of minus zero seconds", dead, "1", "fetch\ta.prt\t-0.5\n"},
        {"a size with a leading zero", dead, "1",
         "fetch\ta.prt\t0.0\ndone\ta.prt\t017\t1.0\t1.0\t1\n"},
        {"a marked line with a leading zero", dead, "1", "fetch\ta.prt\t0.0\nundone\t01\n"},
        {"a done before 1970", dead, "1", "fetch\tb.prt\ndone\tb.prt\t@made\n", 3, Recovered},
        {"the widest seconds", dead, "1", "fetch\ta.prt\t9223372036854775807.999999999\n", 2,
         Settled},
        {"the widest seconds before 1970", dead, "1", "fetch\ta.prt\t-9223372036854775808.0\n", 2,
         Settled},
        {"seconds one past the widest", dead, "1", "fetch\ta.prt\t9223372036854775808.0\n"},
        {"seconds one past the widest before 1970", dead, "1",
         "fetch\ta.prt\t-9223372036854775809.0\n"},
        {"the widest device, inode, size and time", dead, "1",
         "fetch\tb.prt\ndone\tb.prt\t18446744073709551615\t18446744073709551615\t"
         "9223372036854775807\t9223372036854775807.999999999\n",
         3, Settled},
        {"a device one past the widest", dead, "1",
         "fetch\tb.prt\ndone\tb.prt\t18446744073709551616\t1\t1\t1.0\n", 3},
        {"an inode one past the widest", dead, "1",
         "fetch\tb.prt\ndone\tb.prt\t1\t18446744073709551616\t1\t1.0\n", 3},
        {"a size one past the widest", dead, "1",
         "fetch\tb.prt\ndone\tb.prt\t1\t1\t9223372036854775808\t1.0\n", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const fs::path outside = outsideOf(h);
        writeFile(outside / "x", "outside x");
        fs::create_directories(outside / "odir");
        writeFile(h.ws / "a.prt", "a, the user's");
        writeFile(h.ws / "a.prt.new", "a new, the user's");
        std::string pid = row.pid;
        if (pid == "@fifo") {
            fs::create_directories(h.base / "fifo");
            ASSERT_EQ(::mkfifo((h.base / "fifo" / "stat").c_str(), 0600), 0);
            pid = "../" + (h.base / "fifo").relative_path().string();
        }
        // b.prt as the call made it, at a time before 1970 (-1.5 s).
        writeFile(h.ws / "b.prt", "b, the call's");
        const struct timespec early[2] = {{-2, 500000000}, {-2, 500000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (h.ws / "b.prt").c_str(), early, AT_SYMLINK_NOFOLLOW), 0);
        std::string records = row.records;
        if (const size_t at = records.find("@made"); at != std::string::npos)
            records.replace(at, 5, madeOf(h.ws / "b.prt"));
        writeFile(h.ws / ".mhvxjournal99-7", "mhvx-sync-journal\t" + std::to_string(row.form) +
                                                 "\t" + host + "\t" + pid + "\t" + row.start +
                                                 "\n" + records);
        std::vector<std::string> before = entriesOf(h.ws);
        const std::vector<std::string> outBefore = entriesOf(outside);
        // In a child: a recovery that blocks ends by its alarm.
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            bool refused = false;
            recoverSyncJournals(h.ws.string(), [&](int level, const std::string& line) {
                refused = refused || (level == 0 && line.find("not one") != std::string::npos);
            });
            ::_exit(refused ? 0 : 3);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        if (row.taken != No) {
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3) << "logged as not ours";
            // Recovered: the journal gone, and the call's file when rolled back.
            before.erase(
                std::remove_if(before.begin(), before.end(),
                               [&](const std::string& e) {
                                   return (row.taken == Recovered && e.rfind("b.prt = ", 0) == 0) ||
                                          e.rfind(".mhvxjournal", 0) == 0;
                               }),
                before.end());
        } else {
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "not logged as not ours";
        }
        EXPECT_EQ(entriesOf(h.ws), before);
        EXPECT_EQ(entriesOf(outside), outBefore);
    }
}

}  // namespace nxwldkill
