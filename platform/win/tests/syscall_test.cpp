/*
 * Checks the table of replaceable system calls and the helpers whose reads and writes go through
 * it. Entries are swapped by name or by a scoped override, while plain libc calls confirm what
 * really happened to files and descriptors. Fakes that fail, are interrupted or move few bytes
 * drive the whole-transfer loops through rare paths. The table and the call counter outlive a
 * test, so overrides are undone and the counter is zeroed before use.
 */
#include "winshim/winshim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

int failingUnlink(const char*) {
    errno = EACCES;
    return -1;
}
int failingMkdir(const char*, mode_t) {
    errno = ENOSPC;
    return -1;
}

TEST(SystemCalls, TableListsTheNamedCalls) {
    std::set<std::string> names;
    // Null starts the walk, and each name returned is the key to the next, until null ends it.
    for (const char* n = winshim::sys::nextSystemCall(nullptr); n;
         n = winshim::sys::nextSystemCall(n))
        names.insert(n);
    for (const char* want :
         {"open",      "close",     "read",     "write",   "unlink",          "rmdir",
          "mkdir",     "rename",    "stat",     "opendir", "readdir",         "posix_spawn",
          "fork",      "kill",      "waitpid",  "waitid",  "pidfd_open",      "poll",
          "renameat2", "flock",     "linkat",   "fchmod",  "posix_fallocate", "flistxattr",
          "fgetxattr", "fsetxattr", "fallocate"})
        EXPECT_TRUE(names.count(want)) << want;
    EXPECT_EQ(winshim::sys::getSystemCall("no_such_call"), nullptr);
    EXPECT_FALSE(winshim::sys::setSystemCall("no_such_call", nullptr));
}

TEST(SystemCalls, OverrideByNameFailsAndRestores) {
    char dir[] = "/tmp/winshim-sys-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/f";
    int fd = winshim::sys::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    winshim::sys::close(fd);

    auto original = winshim::sys::getSystemCall("unlink");
    ASSERT_TRUE(winshim::sys::setSystemCall(
        "unlink", reinterpret_cast<winshim::sys::SyscallPtr>(&failingUnlink)));
    errno = 0;
    EXPECT_EQ(winshim::sys::unlink(file.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    // libc is asked directly, bypassing the table, to show that the fake left the real file alone.
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    // Null puts the first function back rather than emptying the entry, so the real unlink must
    // work again; the rmdir at the end needs the file gone.
    ASSERT_TRUE(winshim::sys::setSystemCall("unlink", nullptr));
    EXPECT_EQ(winshim::sys::getSystemCall("unlink"), original);
    EXPECT_EQ(winshim::sys::unlink(file.c_str()), 0);

    {
        winshim::sys::ScopedOverride o("mkdir", &failingMkdir);
        EXPECT_EQ(winshim::sys::mkdir((std::string(dir) + "/sub").c_str(), 0700), -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(winshim::sys::mkdir((std::string(dir) + "/sub").c_str(), 0700), 0);
    EXPECT_EQ(winshim::sys::rmdir((std::string(dir) + "/sub").c_str()), 0);
    EXPECT_EQ(winshim::sys::rmdir(dir), 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- owner, whole reads and writes

// Reads and writes that move at most three bytes and fail with EINTR on
// every other call, as a slow pipe under signals would.
int gCalls = 0;
// Even counts fail, so after a reset to 0 the first call is interrupted before a byte has moved.
// The global ::read is used because going through the table would call this function again.
ssize_t choppyRead(int fd, void* buf, size_t n) {
    if (gCalls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buf, n < 3 ? n : 3);
}
ssize_t choppyWrite(int fd, const void* buf, size_t n) {
    if (gCalls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, buf, n < 3 ? n : 3);
}
ssize_t fullWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST(SystemCalls, UniqueFdClosesOnceAndMoves) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    {
        winshim::sys::UniqueFd a(fds[0]);
        winshim::sys::UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), fds[0]);
        winshim::sys::UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), fds[0]);
        // F_GETFD only probes: it gives -1 with EBADF once the number is no longer open. A
        // descriptor opened in between could reuse the number and spoil the answer.
        EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);  // still open while owned
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed by the last owner
    EXPECT_EQ(errno, EBADF);

    ASSERT_EQ(::pipe(fds), 0);
    winshim::sys::UniqueFd kept(fds[0]);
    EXPECT_EQ(kept.release(), fds[0]);
    EXPECT_FALSE(kept.valid());
    EXPECT_EQ(kept.close(), 0);               // nothing held
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);  // released, not closed
    winshim::sys::UniqueFd w(fds[1]);
    w.reset(fds[0]);
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);  // reset closed the one held
    w.reset(fds[0]);
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);  // the one held, given again, stays open
    EXPECT_EQ(w.get(), fds[0]);
    EXPECT_EQ(w.close(), 0);
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

TEST(SystemCalls, WholeReadAndWriteRetryShortTransfersAndEintr) {
    char path[] = "/tmp/winshim-whole-XXXXXX";
    const int raw = mkstemp(path);
    ASSERT_GE(raw, 0);
    winshim::sys::UniqueFd fd(raw);
    const std::string text = "line one\nline two\nand the last bytes";
    {
        gCalls = 0;
        winshim::sys::ScopedOverride o("write", &choppyWrite);
        std::size_t written = 0;
        EXPECT_TRUE(winshim::sys::writeAll(fd.get(), text, &written));
        EXPECT_EQ(written, text.size());
        // The text has 36 bytes, so at three a time 12 writes succeed, each after an interrupted
        // one: 24 calls.
        EXPECT_GT(gCalls, 20);  // many short writes, every other one interrupted
    }
    struct Case {
        std::size_t limit;
        std::string want;
    };
    // The limits lie above the size, exactly on it, inside the text and at zero. With 10 the
    // result is the nine bytes of the first line and the l of the second.
    for (const Case& c : {Case{1u << 20, text}, Case{text.size(), text},
                          Case{10, text.substr(0, 10)}, Case{0, std::string()}}) {
        ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
        gCalls = 0;
        winshim::sys::ScopedOverride o("read", &choppyRead);
        // The prefix shows that readAll appends to what the string holds.
        std::string got = "kept:";
        EXPECT_TRUE(winshim::sys::readAll(fd.get(), got, c.limit)) << c.limit;
        EXPECT_EQ(got, "kept:" + c.want) << c.limit;
    }
    {
        winshim::sys::ScopedOverride o("write", &fullWrite);
        // Starting from 99 proves that the count is set even on failure, here to 0 as no byte went
        // out. ENOSPC, unlike EINTR, ends the loop.
        std::size_t written = 99;
        errno = 0;
        EXPECT_FALSE(winshim::sys::writeAll(fd.get(), text, &written));
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(written, 0u);
    }
    std::string none;
    EXPECT_FALSE(winshim::sys::readAll(-1, none, 16));
    EXPECT_EQ(errno, EBADF);
    ::unlink(path);
}

}  // namespace
