/*
 * Holds the shim's system information, console, socket and file security calls against what the
 * system itself reports. Many expected values come from tools such as hostname, id, getconf and
 * stat, run through the oracle, so they don't depend on the code under test. Where the machine
 * can't be made to show a case, a test swaps a system call or sets its own version, resolver or
 * language, and puts it back afterwards. Steps that give files away are skipped without root.
 */
#include "winshim/sysinfo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "oracle.h"
#include "tempdir.h"
#include "winshim/codepage.h"
#include "winshim/security.h"
#include "winshim/shell.h"
#include "winshim/syscall.h"
#include "winshim/winsock.h"

namespace fs = std::filesystem;

namespace {

// The part before the first dot is 70 letters long, so cutting at the dot is not enough:
// computerName must also stop at 63.
int longHostName(char* name, size_t n) {
    std::string h = std::string(70, 'h') + ".example.org";
    std::strncpy(name, h.c_str(), n);
    return 0;
}
int dottedHostName(char* name, size_t n) {
    std::strncpy(name, "build7.lab.example.org", n);
    return 0;
}

TEST(Identity, ComputerAndUserNamesAgreeWithTheSystem) {
    std::string host = oracle::line({"hostname"});
    // Brings the tool's answer to the form the shim gives: up to the first dot, then at most 63
    // characters, so build7.lab.example.org would become build7. Without a dot, find gives npos
    // and substr keeps the whole name.
    host = host.substr(0, host.find('.')).substr(0, 63);
    char16_t buf[128];
    DWORD n = 128;
    ASSERT_TRUE(GetComputerNameW(buf, &n));
    EXPECT_EQ(winshim::toUtf8(std::u16string_view(buf, n)), host);
    // The count means two things: after success it is the length without the NUL, as the line
    // above uses it, and after a buffer that is too small it is the room needed with the NUL, 7
    // for build7.
    DWORD small = 2;
    EXPECT_FALSE(GetComputerNameW(buf, &small));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, host.size() + 1);

    struct Case {
        int (*fn)(char*, size_t);
        std::string expected;
    } cases[] = {{&longHostName, std::string(63, 'h')}, {&dottedHostName, "build7"}};
    for (const auto& c : cases) {
        winshim::sys::ScopedOverride o("gethostname", c.fn);
        std::string name;
        ASSERT_TRUE(winshim::computerName(name));
        EXPECT_EQ(name, c.expected);
    }

    n = 128;
    ASSERT_TRUE(GetUserNameW(buf, &n));
    std::string user = oracle::line({"id", "-un"});
    EXPECT_EQ(n, user.size() + 1);  // with the NUL: the Windows count
    EXPECT_EQ(winshim::toUtf8(buf), user);
}

TEST(Identity, VersionAndProcessors) {
    OSVERSIONINFOA v{};
    EXPECT_EQ(sizeof v, 148u);
    EXPECT_FALSE(GetVersionExA(&v));  // the size field must be set
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.dwMajorVersion, 5u);
    // The chosen version is kept for later calls, so it must be reset below or other tests would
    // read it.
    winshim::setVersionInfo(4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS);
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(v.dwBuildNumber, 1998u);
    winshim::resetVersionInfo();

    SYSTEM_INFO si;
    GetSystemInfo(&si);
    std::string online = oracle::line({"getconf", "_NPROCESSORS_ONLN"});
    EXPECT_EQ(si.dwNumberOfProcessors, static_cast<DWORD>(std::stoul(online)));
    EXPECT_EQ(GetNumberOfProcessors(), si.dwNumberOfProcessors);
    EXPECT_EQ(si.dwProcessorType, PROCESSOR_INTEL_PENTIUM);
    EXPECT_EQ(si.dwPageSize, static_cast<DWORD>(std::stoul(oracle::line({"getconf", "PAGESIZE"}))));
    winshim::setProcessorType(9999);
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwProcessorType, 9999u);
    winshim::setProcessorType(0);
}

// getaddrinfo reports failure through its return value, not errno. gethostbyname turns this code
// into a null result with WSAHOST_NOT_FOUND.
int failingAddrinfo(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_FAIL; }

TEST(Sockets, StartupAndHostLookUp) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(1, &data), 0);
    EXPECT_EQ(data.wVersion, 1);
    winshim::setWSAStartupFailure(WSASYSNOTREADY);
    EXPECT_EQ(WSAStartup(1, &data), WSASYSNOTREADY);
    winshim::setWSAStartupFailure(0);
    EXPECT_EQ(WSAStartup(0x0202, &data), 0);

    const hostent* h = winshim::gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(static_cast<unsigned char>(h->h_addr_list[0][0]), 127);

    {
        winshim::sys::ScopedOverride o("getaddrinfo", &failingAddrinfo);
        EXPECT_EQ(winshim::gethostbyname("localhost"), nullptr);
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    }
    // Returning false means the name is unknown and becomes a null result; true hands over the
    // canonical name and raw address bytes. The second address must arrive as 0a 01 02 04, with a
    // null pointer ending the list.
    auto previous = winshim::setResolver([](const std::string& name, winshim::HostAddresses& out) {
        if (name != "cad-server")
            return false;
        out.canonicalName = "cad-server.plant.example";
        out.addresses = {{10, 1, 2, 3}, {10, 1, 2, 4}};
        return true;
    });
    h = winshim::gethostbyname("cad-server");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "cad-server.plant.example");
    EXPECT_EQ(std::memcmp(h->h_addr_list[1], "\x0a\x01\x02\x04", 4), 0);
    EXPECT_EQ(h->h_addr_list[2], nullptr);
    EXPECT_EQ(h->h_aliases[0], nullptr);
    EXPECT_EQ(winshim::gethostbyname("elsewhere"), nullptr);
    winshim::setResolver(previous);
}

TEST(ErrorMode, StoresAndAnswersThePrevious) {
    // Each call returns the mode it replaces, so the second one both puts the first mode back and
    // shows that the flag was stored.
    UINT first = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(first), SEM_FAILCRITICALERRORS);
}

TEST(Language, UserDefaultIsUsEnglishUntilATestChoosesAnother) {
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
    EXPECT_EQ(winshim::setUserDefaultLangID(0x0411), 0x0409);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
    winshim::setUserDefaultLangID(kDefaultUserLangID);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
}

// Descriptor 0 is a pseudo-terminal's far end for the life of the object.
class PseudoTerminal {
public:
    // grantpt and unlockpt must succeed before the far end can be opened. Descriptor 0 is
    // duplicated before dup2 covers it, as it could not be recovered afterwards. An early return
    // leaves mSlave and mSavedStdin at -1, so ok() is false and the destructor leaves descriptor 0
    // alone.
    PseudoTerminal() {
        mMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (mMaster < 0 || grantpt(mMaster) != 0 || unlockpt(mMaster) != 0)
            return;
        mSlave = open(ptsname(mMaster), O_RDWR | O_NOCTTY);
        mSavedStdin = dup(0);
        dup2(mSlave, 0);
    }
    ~PseudoTerminal() {
        if (mSavedStdin >= 0) {
            dup2(mSavedStdin, 0);
            close(mSavedStdin);
        }
        close(mSlave);
        close(mMaster);
    }
    bool ok() const { return mSlave >= 0 && mSavedStdin >= 0; }
    int master() const { return mMaster; }
    int slave() const { return mSlave; }

private:
    int mMaster = -1, mSlave = -1, mSavedStdin = -1;
};

// Reads one byte at a time so that nothing past the newline is taken from the descriptor. The
// newline is dropped, and end of input or an error returns what has been gathered so far.
std::string readLine(int fd) {
    std::string s;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        s += c;
    return s;
}

TEST(Console, HiddenReadRestoresTheMode) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), in);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(in, &mode));
    EXPECT_TRUE(mode & ENABLE_ECHO_INPUT);
    EXPECT_TRUE(mode & ENABLE_LINE_INPUT);

    // Only echo is cleared; line input stays on, so the read below returns once the newline
    // arrives. The mode must change before the write, because the terminal echoes characters as
    // they arrive and not when they are read.
    ASSERT_TRUE(SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT));
    ASSERT_EQ(write(pty.master(), "secret\n", 7), 7);
    EXPECT_EQ(readLine(0), "secret");
    ASSERT_TRUE(SetConsoleMode(in, mode));
    // Nothing was echoed: the first bytes the terminal shows are the marker.
    ASSERT_EQ(write(pty.slave(), "M", 1), 1);
    char first = 0;
    ASSERT_EQ(read(pty.master(), &first, 1), 1);
    EXPECT_EQ(first, 'M');
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO);
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(in, &after));
    EXPECT_EQ(after, mode);
}

int failingTcgetattr(int, struct termios*) {
    errno = ENOTTY;
    return -1;
}

TEST(Console, NotATerminalAndNoOps) {
    {
        winshim::sys::ScopedOverride o("tcgetattr", &failingTcgetattr);
        DWORD mode = 0;
        EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CloseHandle(nullptr));
    // Clears counts left by earlier tests, since the totals below are exact: two for AllocConsole
    // and one for each of the others. ShowWindow is counted though it answers false.
    winshim::resetUiCallCounts();
    EXPECT_TRUE(AllocConsole());
    EXPECT_TRUE(AllocConsole());
    EXPECT_TRUE(FreeConsole());
    EXPECT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, nullptr));
    EXPECT_TRUE(EnumWindows(nullptr, 0));
    EXPECT_FALSE(ShowWindow(nullptr, 0));
    EXPECT_EQ(winshim::uiCallCount("AllocConsole"), 2);
    for (const char* n : {"FreeConsole", "SetStdHandle", "EnumWindows", "ShowWindow"})
        EXPECT_EQ(winshim::uiCallCount(n), 1) << n;
}

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(mRoot + "/f") << "x"; }
    // Must stay declared before mRoot: members are initialized in that order, and mRoot takes its
    // path from mTemp.
    TempDir mTemp;
    std::string mRoot = mTemp.path();
};

TEST_F(SecurityTest, OwnersAgreeWithStat) {
    std::string owner, group;
    ASSERT_TRUE(winshim::fileOwners((mRoot + "/f").c_str(), owner, group));
    std::istringstream o(oracle::line({"stat", "-c", "%U %G", mRoot + "/f"}));
    std::string u, g;
    o >> u >> g;
    EXPECT_EQ(owner, u);
    EXPECT_EQ(group, g);
    EXPECT_FALSE(winshim::fileOwners((mRoot + "/missing").c_str(), owner, group));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SecurityTest, AccessUsesTheEffectiveIds) {
    std::string f = mRoot + "/f";
    chmod(f.c_str(), 0600);
    // accessCheck has three answers: 1 for allowed, 0 for refused and -1 when the check itself
    // fails, as with the missing file.
    EXPECT_EQ(winshim::accessCheck(f.c_str(), 4), 1);
    EXPECT_EQ(winshim::accessCheck(f.c_str(), 2), 1);
    EXPECT_EQ(winshim::accessCheck((mRoot + "/missing").c_str(), 4), -1);
    // Root may write whatever the mode bits say, so the refusal can be seen only as another user.
    if (geteuid() != 0) {
        chmod(f.c_str(), 0400);
        EXPECT_EQ(winshim::accessCheck(f.c_str(), 2), 0);
    }
}

TEST_F(SecurityTest, ChangeOwnerByNames) {
    std::string f = mRoot + "/f";
    EXPECT_FALSE(winshim::changeOwner(f.c_str(), "no-such-user-xyz", nullptr));
    EXPECT_EQ(GetLastError(), winshim::ERROR_NONE_MAPPED);
    EXPECT_FALSE(winshim::changeOwner(f.c_str(), nullptr, "no-such-group-xyz"));
    EXPECT_EQ(GetLastError(), winshim::ERROR_NONE_MAPPED);
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    ASSERT_TRUE(winshim::changeOwner(f.c_str(), "nobody", "nogroup"));
    EXPECT_EQ(oracle::line({"stat", "-c", "%U:%G", f}), "nobody:nogroup");
    ASSERT_TRUE(winshim::changeOwner(f.c_str(), "root", nullptr));  // the group stays
    EXPECT_EQ(oracle::line({"stat", "-c", "%U:%G", f}), "root:nogroup");
}

TEST_F(SecurityTest, DescriptorsCarryOwnerGroupAndMode) {
    std::string f = mRoot + "/f";
    chmod(f.c_str(), 0640);
    const std::u16string w = winshim::toUtf16(f);
    DWORD needed = 0;
    // Two steps: an empty buffer fails but reports the size needed, and the second call passes a
    // buffer of that size.
    EXPECT_FALSE(GetFileSecurityW(w.c_str(), 7, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(needed, sizeof(SECURITY_DESCRIPTOR));
    SECURITY_DESCRIPTOR d{};
    ASSERT_TRUE(GetFileSecurityW(w.c_str(), 7, &d, needed, &needed));
    std::istringstream o(oracle::line({"stat", "-c", "%u %g %a", f}));
    unsigned uid = 0, gid = 0;
    std::string mode;
    o >> uid >> gid >> mode;
    EXPECT_EQ(d.Owner, uid);
    EXPECT_EQ(d.Group, gid);
    // stat prints the mode as octal digits, so 640 must be parsed in base 8 to give 416, which is
    // 0640. Equality also shows that Mode carries no file type bits.
    EXPECT_EQ(d.Mode, std::stoul(mode, nullptr, 8));
    EXPECT_FALSE(
        GetFileSecurityW(winshim::toUtf16(mRoot + "/missing").c_str(), 7, &d, sizeof d, &needed));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Only the parts asked for are written; a part the descriptor lacks fails.
    SECURITY_DESCRIPTOR modeOnly{};
    ASSERT_TRUE(GetFileSecurityW(w.c_str(), DACL_SECURITY_INFORMATION, &modeOnly, sizeof modeOnly,
                                 &needed));
    modeOnly.Mode = 0604;
    EXPECT_FALSE(SetFileSecurityW(w.c_str(), OWNER_SECURITY_INFORMATION, &modeOnly));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    ASSERT_TRUE(SetFileSecurityW(w.c_str(), DACL_SECURITY_INFORMATION, &modeOnly));
    EXPECT_EQ(oracle::line({"stat", "-c", "%a", f}), "604");
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    const unsigned nobody = std::stoul(oracle::line({"id", "-u", "nobody"}));
    // d still holds mode 0640 from the first read while the file now has 0604. Asking for the
    // owner alone must leave the group and the 604 as they are.
    d.Owner = nobody;
    ASSERT_TRUE(SetFileSecurityW(w.c_str(), OWNER_SECURITY_INFORMATION, &d));
    EXPECT_EQ(oracle::line({"stat", "-c", "%u %g %a", f}),
              std::to_string(nobody) + " " + std::to_string(gid) + " 604");
}

TEST(SystemCalls, TableListsTheFileAndIdentityCalls) {
    std::set<std::string> names;
    for (const char* n = winshim::sys::nextSystemCall(nullptr); n;
         n = winshim::sys::nextSystemCall(n))
        names.insert(n);
    for (const char* want :
         {"statvfs", "statfs", "inotify_init1", "inotify_add_watch", "chown", "fchown", "faccessat",
          "chdir", "gethostname", "getaddrinfo", "uname", "getpwuid_r", "getpwnam_r", "getgrgid_r",
          "getgrnam_r", "tcgetattr", "tcsetattr", "getrusage", "sysconf"}) {
        EXPECT_TRUE(names.count(want)) << want;
        // A listed name must also have a function behind it, since null is the answer for an
        // unknown name.
        EXPECT_NE(winshim::sys::getSystemCall(want), nullptr) << want;
    }
}

}  // namespace
