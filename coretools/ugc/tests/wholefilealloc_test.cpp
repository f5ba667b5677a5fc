// A failed allocation anywhere in a whole-file write or an output handle's
// save: each of its allocations is failed in turn, one per run, each run in
// a child process, until a run meets no failure. Every run ends in success,
// a failure answered, or std::bad_alloc thrown out of the call; every
// earlier file of the folder is then byte for byte as it was, and only a
// success adds the new content, under the name it should have.
//
// The seam: this program's malloc, calloc and realloc, which hand on to the
// C library's and, once armed in a child, answer null to the Nth call. The
// base library's blocks and the replaced operator new both take their
// memory there. Not in sanitizer builds, whose allocator is their own.

#include "coretools/ugcfile.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/abort.h"
#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UGC_ALLOC_SEAM 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UGC_ALLOC_SEAM 0
#else
#define UGC_ALLOC_SEAM 1
#endif
#else
#define UGC_ALLOC_SEAM 1
#endif

namespace wholefileallocseam {

// 0: unarmed. Armed in a child only, which has one thread.
std::atomic<long> gFailAt{0};
std::atomic<long> gCalls{0};

inline bool failNow() {
    if (gFailAt.load(std::memory_order_relaxed) == 0)
        return false;
    return gCalls.fetch_add(1, std::memory_order_relaxed) + 1 ==
           gFailAt.load(std::memory_order_relaxed);
}

}  // namespace wholefileallocseam

#if UGC_ALLOC_SEAM
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
    if (wholefileallocseam::failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (wholefileallocseam::failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    if (wholefileallocseam::failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}
}
#endif

// One namespace for the whole file: test sources compile in batches.
namespace wholefileallocstest {

namespace fs = std::filesystem;

using Rec = ugctest::TextRec;
using ugctest::Folder;
using ugctest::folderOf;
using ugctest::shownFolder;

const std::string kEarlierLines = "0 R \n1 p earlier\n#END_OF_UGC\n";
const std::string kWholeFresh = "0 R \n1 p fresh\n#END_OF_UGC\n";
// An output handle's file ends with its numbered lines.
const std::string kHandleFreshTail = "\n1 2 fresh\n#END_OF_UGC\n";

struct Case {
    const char* name;
    bool handle;          // an output handle's save, else ugc_write_struct_to_file
    bool keepName;        // the handle keeps the name it is given
    const char* given;    // the name given, in the case's folder
    const char* earlier;  // the file there before
    const char* written;  // the file that holds the new content after a success
};
const Case kCases[] = {
    {"ugc_write_struct_to_file, a version's name", false, false, "w.txt.1", "w.txt.1", "w.txt.1"},
    {"ugc_write_struct_to_file, the plain name", false, false, "w.txt", "w.txt.1", "w.txt.2"},
    {"an output handle, the plain name", true, false, "w.prt", "w.prt.1", "w.prt.2"},
    {"an output handle keeping the name of a file", true, true, "w.prt", "w.prt", "w.prt"},
};

// The call, its answer (0 success); throws what the library throws.
int writeFresh(const Case& c, const std::string& given) {
    std::string text = "fresh";
    Rec r{text.data()};
    if (!c.handle)
        return ugc_write_struct_to_file(given.c_str(), &ugctest::textRecTable().entry, &r, nullptr);
    ugc_file* h = ugc_open_output_named_ex(given.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 1, 1, c.keepName ? 1 : 0);
    if (!h)
        return -1000;
    const int wrote = ugc_writestruct(h, 0, &ugctest::textRecTable().entry, &r, nullptr);
    const int closed = ugc_close_output(h);
    return wrote <= 0 ? -1001 : closed;
}

// Runs the call in a child with its `failAt`th allocation failed (0: none):
// "<how> <allocations made>", how being "answered <N>" or "bad_alloc".
std::string runFailing(const Case& c, const std::string& given, long failAt) {
    return ugctest::inForkedChild([&] {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            dup2(quiet, 2);
        // The base library reports exhaustion and carries on with null.
        btkSetAbortHandler([](const char*, const char*, int) {});
        std::string how;
        wholefileallocseam::gCalls = 0;
        wholefileallocseam::gFailAt = failAt;
        try {
            const int answer = writeFresh(c, given);
            wholefileallocseam::gFailAt = 0;
            how = "answered " + std::to_string(answer);
        } catch (const std::bad_alloc&) {
            wholefileallocseam::gFailAt = 0;
            how = "bad_alloc";
        }
        return how + " " + std::to_string(wholefileallocseam::gCalls.load());
    });
}

// Set in a fresh process of this program that runs one sweep itself.
constexpr const char* kHereVariable = "UGC_WHOLE_FILE_ALLOC_SWEEP_HERE";

// Runs the current test alone in a fresh process of this program, which
// sweeps itself: a fork of a small process costs far less than one of a
// process that ran many tests before, and a sweep makes hundreds. Its
// output (what it reports and its verdict).
std::string inFreshProcess() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv(kHereVariable, "1", 1);
        // Its report goes to the pipe only, and no shard leaves it out.
        unsetenv("GTEST_OUTPUT");
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        execl("/proc/self/exe", "coretools_ugc_tests", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buf[4096];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0)
        output.append(buf, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return output;
}

class UgcWholeFileAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        // A memory file system where there is one: each run's syncs and
        // folder changes cost nothing there, and the sweep makes hundreds.
        char pattern[] = "/dev/shm/ugcwholealloc_XXXXXX";
        if (access("/dev/shm", W_OK) == 0 && mkdtemp(pattern)) {
            mRoot = pattern;
            mOwnRoot = true;
        } else {
            mRoot = mDir.path();
        }
    }
    void TearDown() override {
        std::error_code ignored;
        if (mOwnRoot)
            fs::remove_all(mRoot, ignored);
    }
    std::string file(const std::string& name) const { return mRoot + "/" + name; }
    void sweep(const Case& c);
    cttest::TempDir mDir;
    std::string mRoot;
    bool mOwnRoot = false;
};

// Each allocation of the call failed in turn: a success holds the new
// content where it should be with every earlier file as it was; a failure
// or a std::bad_alloc leaves every earlier file as it was, a failure
// adding no file either.
void UgcWholeFileAlloc::sweep(const Case& c) {
    if (!UGC_ALLOC_SEAM)
        GTEST_SKIP() << "a sanitizer's allocator: no allocation can be failed here";
    if (!std::getenv(kHereVariable)) {
        const std::string output = inFreshProcess();
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    int n = 0;
    // Once in this process first, so one-time set-ups (the unwinder's
    // among them) are behind and each child starts warm.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    {
        const std::string warm = file("warm");
        fs::create_directory(warm);
        ASSERT_EQ(writeFresh(c, warm + "/" + c.given), 0);
    }
    long points = 0;
    int succeeded = 0, failed = 0, thrown = 0, wrongRuns = 0;
    std::string wrong;  // the first few runs that went wrong
    for (long failAt = 1; failAt < 20000; ++failAt) {
        const std::string dir = file("run" + std::to_string(n++));
        fs::create_directory(dir);
        std::ofstream(dir + "/" + c.earlier, std::ios::binary) << kEarlierLines;
        const Folder before = folderOf(dir);
        const std::string got = runFailing(c, dir + "/" + c.given, failAt);
        const size_t space = got.rfind(' ');
        const std::string how = got.substr(0, space);
        const long calls = space == std::string::npos ? -1 : std::atol(got.c_str() + space + 1);
        const Folder after = folderOf(dir);
        std::string run;
        if (how == "answered 0") {
            ++succeeded;
            const auto it = after.find(c.written);
            const std::string bytes = it == after.end() ? "(none)" : it->second;
            Folder expected = before;
            expected[c.written] = bytes;
            if (after != expected)
                run += "folder " + shownFolder(after);
            if (c.handle ? !bytes.ends_with(kHandleFreshTail) : bytes != kWholeFresh)
                run += c.written + std::string(" holds ") + std::to_string(bytes.size()) +
                       " bytes, not the new content; ";
        } else if (how.starts_with("answered ")) {
            ++failed;
            if (after != before)
                run += "folder " + shownFolder(after);
        } else if (how == "bad_alloc") {
            ++thrown;
            for (const auto& [name, bytes] : before)
                if (!after.count(name) || after.at(name) != bytes)
                    run += name +
                           (after.count(name)
                                ? " changed, " + std::to_string(after.at(name).size()) + " bytes; "
                                : " gone; ");
        } else {
            run += "the child ended otherwise; ";
        }
        if (!run.empty() && ++wrongRuns <= 5)
            wrong += "allocation " + std::to_string(failAt) + " failed, " + got + ": " + run + "\n";
        fs::remove_all(dir);
        if (calls < 0)
            break;
        if (calls < failAt) {
            points = failAt - 1;  // the run met no failure: all were tried
            break;
        }
    }
    EXPECT_EQ(wrongRuns, 0) << wrong;
    // The sweep ran to its end: a run met no failure, and succeeded.
    EXPECT_GT(points, 0);
    EXPECT_GT(succeeded, 0);
    std::printf("%s: %ld allocations; %d succeeded, %d failed, %d threw\n", c.name, points,
                succeeded, failed, thrown);
}

TEST_F(UgcWholeFileAlloc, WholeFileByAVersionsName) { sweep(kCases[0]); }
TEST_F(UgcWholeFileAlloc, WholeFileByThePlainName) { sweep(kCases[1]); }
TEST_F(UgcWholeFileAlloc, OutputHandleByThePlainName) { sweep(kCases[2]); }
TEST_F(UgcWholeFileAlloc, OutputHandleKeepingTheName) { sweep(kCases[3]); }

}  // namespace wholefileallocstest
