// The handshake files against what may stand in their place (a FIFO no peer
// ever writes, a folder, a socket, a link, a file of another user), and their
// trust checks failed through the call table.
#include <adapter/handshake.h>
#include <adapter/xcomm.h>
#include <btk/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <winshim/syscall.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace ws = winshim::sys;

std::string handshakeXcomm(const std::function<void()>& f) {
    std::string text = "no XComm";
    xtry<XComm>(f, [&](XComm* e) { text = e->getDescription().str(); });
    return text;
}

void writeHandshakeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class HandshakeEntries : public ::testing::Test {
protected:
    void SetUp() override {
        btkLogManager::SetAreaLevel("MHVX_COMM", 3);
        btkLogManager::AddSink(mLog, "MHVX_COMM");
        ASSERT_EQ(mFiles.getDirectory(), mRpc.string());
    }
    void TearDown() override {
        btkLogManager::RemoveSink(mLog);
        ws::resetSystemCalls();
    }
    std::string read() {
        xstring text;
        return handshakeXcomm([&] {
            if (!mFiles.readHandshakeFile("NX", text))
                throwXComm(xstring("false"));
        });
    }

    TempDir mDir;
    fs::path mRpc = fs::path(mDir.path()) / ".rpc";
    FixedLocations mWhere{mRpc.string()};
    HandshakeFiles mFiles{&mWhere};
    fs::path mHs = mRpc / "NX.handshake", mLock = mRpc / "NX.handshake_lock";
    std::shared_ptr<btkLogCapture> mLog = std::make_shared<btkLogCapture>();
};

TEST_F(HandshakeEntries, AnEntryThatIsNotAPlainFileIsRefusedOnceAndRemoved) {
    int peer = -1;  // a FIFO's writer that never writes
    struct Case {
        const char* what;
        std::function<void()> make;
        bool removed;
        const char* refusal;
    } cases[] = {
        {"fifo without a writer", [&] { ASSERT_EQ(::mkfifo(mHs.c_str(), 0600), 0); }, true,
         "Failed to read hadshake file: "},
        {"fifo with a silent writer",
         [&] {
             ASSERT_EQ(::mkfifo(mHs.c_str(), 0600), 0);
             peer = ::open(mHs.c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(peer, 0);
         },
         true, "Failed to read hadshake file: "},
        {"empty folder", [&] { fs::create_directory(mHs); }, true,
         "Failed to read hadshake file: "},
        {"socket",
         [&] {
             int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(mHs.string().size(), sizeof a.sun_path);
             std::strcpy(a.sun_path, mHs.c_str());
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(s);
         },
         true, "Failed to open hadshake file for reading: "},
        {"link to a file of ours",
         [&] {
             writeHandshakeFile(mRpc / "elsewhere", "1 2 x\n");
             fs::create_symlink(mRpc / "elsewhere", mHs);
         },
         true, "Failed to open hadshake file for reading: "},
    };
    for (const auto& c : cases) {
        c.make();
        writeHandshakeFile(mLock, "");
        mLog->Clear();
        EXPECT_EQ(read(), c.refusal + mHs.string()) << c.what;
        EXPECT_EQ(fs::exists(fs::symlink_status(mHs)), !c.removed) << c.what;
        EXPECT_FALSE(fs::exists(mLock)) << c.what;
        if (peer >= 0)
            ::close(peer);
        peer = -1;
        // The next look finds nothing: no second refusal.
        EXPECT_EQ(read(), "false") << c.what;
        std::error_code ec;
        fs::remove_all(mHs, ec);
    }
    EXPECT_TRUE(fs::exists(mRpc / "elsewhere"));  // a link's target is left alone
}

TEST_F(HandshakeEntries, AFolderWithContentIsRefusedAndItsContentKept) {
    fs::create_directory(mHs);
    writeHandshakeFile(mHs / "inside", "kept");
    writeHandshakeFile(mLock, "");
    EXPECT_EQ(read(), "Failed to read hadshake file: " + mHs.string());
    EXPECT_TRUE(fs::exists(mHs / "inside"));
    EXPECT_FALSE(fs::exists(mLock));
    bool logged = false;
    for (const auto& t : mLog->Texts())
        logged = logged || t.find(mHs.string()) != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(read(), "false");
}

// ---------------------------------------------------------------- call table

int foreignFstat(int fd, struct ::stat* st) {
    int r = ::fstat(fd, st);
    st->st_uid = ::geteuid() + 1;
    return r;
}

int othersMayWrite(int fd, struct ::stat* st) {
    int r = ::fstat(fd, st);
    st->st_mode |= S_IWOTH;
    return r;
}

int foreignFolder(const char* path, struct ::stat* st) {
    int r = ::lstat(path, st);
    if (r == 0 && S_ISDIR(st->st_mode))
        st->st_uid = ::geteuid() + 1;
    return r;
}

int refuseChmod(const char*, mode_t) {
    errno = EPERM;
    return -1;
}

ssize_t diskFull(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

ssize_t writeTwoBytes(int fd, const void* buf, size_t n) { return ::write(fd, buf, n < 2 ? n : 2); }

int closeFails(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

int createFails(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

ssize_t readFails(int, void*, size_t) {
    errno = EIO;
    return -1;
}

TEST_F(HandshakeEntries, TrustChecksFailedByName) {
    const std::string hs = mHs.string(), lock = mLock.string();
    struct Case {
        const char* call;
        ws::SyscallPtr fn;
        bool write;  // else read a handshake written beforehand
        std::string refusal;
        bool hsKept, lockKept;
    } cases[] = {
        {"fstat", reinterpret_cast<ws::SyscallPtr>(&foreignFstat), false,
         "Failed to read hadshake file: " + hs, true, true},
        {"fstat", reinterpret_cast<ws::SyscallPtr>(&othersMayWrite), false,
         "Failed to read hadshake file: " + hs, true, true},
        {"read", reinterpret_cast<ws::SyscallPtr>(&readFails), false,
         "Failed to read hadshake file: " + hs, false, false},
        {"lstat", reinterpret_cast<ws::SyscallPtr>(&foreignFolder), false,
         "Failed to determine handshake file directory", true, true},
        {"write", reinterpret_cast<ws::SyscallPtr>(&diskFull), true,
         "Failed to close hadshake file: " + hs, true, false},
        {"close", reinterpret_cast<ws::SyscallPtr>(&closeFails), true,
         "Failed to close hadshake file: " + hs, true, false},
        {"open", reinterpret_cast<ws::SyscallPtr>(&createFails), true,
         "Failed to open hadshake file for writing: " + hs, false, false},
        {"write", reinterpret_cast<ws::SyscallPtr>(&writeTwoBytes), true, "no XComm", true, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(mHs, ec);
        fs::remove(mLock, ec);
        if (!c.write)
            mFiles.writeHandshakeFile("NX", xstring("4711 1234 NXPeer"));
        ASSERT_TRUE(ws::setSystemCall(c.call, c.fn));
        std::string got = c.write ? handshakeXcomm([&] {
            mFiles.writeHandshakeFile("NX", xstring("4711 1234 NXPeer"));
        })
                                  : read();
        ws::resetSystemCalls();
        EXPECT_EQ(got, c.refusal) << c.call;
        EXPECT_EQ(fs::exists(mHs), c.hsKept) << c.call << " " << c.refusal;
        EXPECT_EQ(fs::exists(mLock), c.lockKept) << c.call << " " << c.refusal;
    }
    // The last case's partial writes went on until all was written.
    xstring text;
    ASSERT_TRUE(mFiles.readHandshakeFile("NX", text));
    EXPECT_EQ(text.str(), "4711 1234 NXPeer");
}

TEST_F(HandshakeEntries, AFolderThatCannotBeMadePrivateIsRefused) {
    fs::permissions(mRpc, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ws::ScopedOverride o("chmod", &refuseChmod);
    EXPECT_EQ(handshakeXcomm([&] { mFiles.getDirectory(); }),
              "Failed to determine handshake file directory");
}

}  // namespace
