/*
 * Exercises the narrow, UTF-8 side of a Win32 layer on a POSIX host, together with its clock,
 * process-time and debugger calls. The file and registry fixtures point an environment variable at
 * a temporary directory; the tests act through the u-prefixed calls and confirm the result from
 * another side, such as the host file system, the wide calls or a command line tool. Drive
 * mappings, the clock and replaced system calls are process-wide state, so each is undone by a
 * fixture, a scope or the test itself before later tests run.
 */
#include "btk/uwin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abort_recorder.h"
#include "btk/time.h"
#include "oracle.h"
#include "tempdir.h"
#include "winshim/codepage.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

namespace {

// Maps drive D: onto a fresh directory for each test. The directory is a member, so it exists
// before SetUp and outlives TearDown, and the variable does not name a removed directory.
class UWinFiles : public ::testing::Test {
protected:
    void SetUp() override { setenv("MHVX_DRIVE_D", mDir.path().c_str(), 1); }
    void TearDown() override { unsetenv("MHVX_DRIVE_D"); }
    TempDir mDir;
};

TEST_F(UWinFiles, Utf8NamesRoundTrip) {
    const std::string names[] = {"Größe.prt", "日本語.txt", "plain"};
    ASSERT_TRUE(uCreateDirectory("D:\\Ordner-ü", nullptr));
    for (const auto& n : names) {
        std::string w = "D:\\Ordner-ü\\" + n;
        HANDLE h = uCreateFile(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << n;
        CloseHandle(h);
        // Looks past the layer: the name must sit on the host disk as the same UTF-8 bytes, not
        // just be readable through the calls that wrote it.
        EXPECT_TRUE(fs::exists(mDir / ("Ordner-ü/" + n))) << n;
    }
    // A set, because the order in which the entries are listed is not part of the check.
    std::set<std::string> listed;
    WIN32_FIND_DATAA fd;
    // The pattern differs in case from the created name, also in the Ü, so the lookup has to fold
    // case beyond ASCII. The first call already fills fd, hence the do loop.
    HANDLE h = uFindFirstFile("d:\\ORDNER-Ü\\*", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        listed.insert(fd.cFileName);
    while (uFindNextFile(h, &fd));
    FindClose(h);
    EXPECT_EQ(listed, (std::set<std::string>{".", "..", "Größe.prt", "日本語.txt", "plain"}));

    EXPECT_TRUE(uCopyFile("D:\\Ordner-ü\\plain", "D:\\Kopie-é", TRUE));
    // The TRUE means fail if the target exists, and the copy just above has created it.
    EXPECT_FALSE(uCopyFile("D:\\Ordner-ü\\plain", "D:\\Kopie-é", TRUE));
    // The flag is set before the copy starts, so the call must give up and leave its own error
    // code behind.
    BOOL cancel = TRUE;
    EXPECT_FALSE(uCopyFileEx("D:\\Ordner-ü\\plain", "D:\\x", nullptr, nullptr, &cancel, 0));
    EXPECT_EQ(GetLastError(), 1235u);
    // A plain move does not overwrite. The same move succeeds below once MOVEFILE_REPLACE_EXISTING
    // is given, and the source name is then gone.
    EXPECT_FALSE(uMoveFile("D:\\Kopie-é", "D:\\Ordner-ü\\plain"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(uMoveFileEx("D:\\Kopie-é", "D:\\Ordner-ü\\plain", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(uGetFileAttributes("D:\\Kopie-é"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(uSetFileAttributes("D:\\Ordner-ü\\plain", FILE_ATTRIBUTE_READONLY));
    // The read-only attribute alone blocks deletion; the same call succeeds once the attribute is
    // back to normal.
    EXPECT_FALSE(uDeleteFile("D:\\Ordner-ü\\plain"));
    EXPECT_TRUE(uSetFileAttributes("D:\\Ordner-ü\\plain", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(uDeleteFile("D:\\Ordner-ü\\plain"));
    // Two of the three files are still inside, so the directory may not be removed.
    EXPECT_FALSE(uRemoveDirectory("D:\\Ordner-ü"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);

    // The first argument of uCreateDirectoryEx is a template, and the new directory has to take
    // over its read-only attribute.
    ASSERT_TRUE(uSetFileAttributes("D:\\Ordner-ü", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(uCreateDirectoryEx("D:\\Ordner-ü", "D:\\Zweiter", nullptr));
    EXPECT_TRUE(uGetFileAttributes("D:\\Zweiter") & FILE_ATTRIBUTE_READONLY);
    // Makes both directories writable again before the fixture's directory goes away.
    uSetFileAttributes("D:\\Ordner-ü", FILE_ATTRIBUTE_NORMAL);
    uSetFileAttributes("D:\\Zweiter", FILE_ATTRIBUTE_NORMAL);

    // Text that is not UTF-8 names nothing.
    EXPECT_EQ(uGetFileAttributes("D:\\bad\xFF"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    // 0xC3 opens a two-byte sequence that is cut off here, whereas the 0xFF above cannot occur in
    // UTF-8 at all. Both must fail with the same error.
    EXPECT_FALSE(uDeleteFile("D:\\bad\xC3"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(UWinFiles, DrivesAndIdentityInBytes) {
    EXPECT_EQ(uGetDriveType("D:\\"), DRIVE_FIXED);
    EXPECT_EQ(uGetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR);
    char label[64], fsName[32];
    setenv("MHVX_DRIVE_D_INFO", "label=Maße", 1);
    ASSERT_TRUE(uGetVolumeInformation("D:\\", label, sizeof label, nullptr, nullptr, nullptr,
                                      fsName, sizeof fsName));
    EXPECT_STREQ(label, "Maße");
    EXPECT_STREQ(fsName, "NTFS");
    // Sizes count bytes: "Maße" takes 5 bytes in UTF-8 plus the terminator, so 5 is one too small.
    // Counted in UTF-16 units it would have fitted, 4 plus 1.
    EXPECT_FALSE(uGetVolumeInformation("D:\\", label, 5, nullptr, nullptr, nullptr, nullptr, 0));
    unsetenv("MHVX_DRIVE_D_INFO");
    DWORD spc, bps, freeC, total;
    EXPECT_TRUE(uGetDiskFreeSpace("D:\\", &spc, &bps, &freeC, &total));
    EXPECT_GT(total, 0u);

    char name[128];
    DWORD size = sizeof name;
    ASSERT_TRUE(uGetComputerName(name, &size));
    std::string host = oracle::line({"hostname"});
    // The expected name is the host name up to its first dot, cut to 63 bytes.
    EXPECT_EQ(std::string(name), host.substr(0, host.find('.')).substr(0, 63));
    // The two identity calls report lengths differently: the computer name's size leaves out the
    // terminator, the user name's size below includes it.
    EXPECT_EQ(size, std::strlen(name));
    size = sizeof name;
    ASSERT_TRUE(uGetUserName(name, &size));
    EXPECT_EQ(std::string(name), oracle::line({"id", "-un"}));
    EXPECT_EQ(size, std::strlen(name) + 1);
    // One byte has room for the terminator only. The size must be set before each call because the
    // call writes its result there.
    size = 1;
    EXPECT_FALSE(uGetUserName(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    OSVERSIONINFOA v{};
    // The structure has to carry its own size before the call.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(uGetVersionEx(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);

    ASSERT_TRUE(uSetCurrentDirectory("D:\\"));
    char cwd[64];
    // With enough room the answer is the length without the terminator, 3 for "D:\". With too
    // little room it is the size needed, terminator included, hence 4 below.
    EXPECT_EQ(uGetCurrentDirectory(sizeof cwd, cwd), 3u);
    EXPECT_STREQ(cwd, "D:\\");
    EXPECT_EQ(uGetCurrentDirectory(2, cwd), 4u);
    // Leaves the temporary directory, since the working directory belongs to the whole process and
    // would outlast this test.
    ASSERT_EQ(chdir("/"), 0);
}

// Gives each test an empty registry store in a directory of its own.
class URegistry : public ::testing::Test {
protected:
    void SetUp() override { setenv("MHVX_REGISTRY_DIR", mDir.path().c_str(), 1); }
    void TearDown() override { unsetenv("MHVX_REGISTRY_DIR"); }
    TempDir mDir;
};

TEST_F(URegistry, NarrowTextIsUtf8InBytes) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // One call creates both levels, .prt and the key below it; the parent is opened on its own
    // further down.
    ASSERT_EQ(uRegCreateKeyEx(HKEY_CLASSES_ROOT, ".prt\\Größe", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The text takes 21 bytes in UTF-8 with its terminator but 30 in UTF-16, so a size reported in
    // the wrong encoding shows up in the checks below.
    const char text[] = "Zeichnung – 図面";
    ASSERT_EQ(uRegSetValueEx(k, "Beschreibung", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             sizeof text),
              ERROR_SUCCESS);
    DWORD number = 42;
    ASSERT_EQ(uRegSetValueEx(k, "Zahl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);

    // The store holds UTF-16, as the wide calls read it.
    char16_t wide[64];
    DWORD cb = sizeof wide, type = 0;
    ASSERT_EQ(
        RegQueryValueExW(k, u"Beschreibung", nullptr, &type, reinterpret_cast<BYTE*>(wide), &cb),
        ERROR_SUCCESS);
    EXPECT_EQ(winshim::toUtf8(wide), text);

    // A null data pointer asks for the size alone, which must be that of the UTF-8 text.
    DWORD size = 0;
    ASSERT_EQ(uRegQueryValueEx(k, "Beschreibung", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(type, REG_SZ);
    char back[64];
    // Too small a buffer still reports the full size needed, so a caller can allocate and ask
    // again.
    size = 4;
    EXPECT_EQ(
        uRegQueryValueEx(k, "Beschreibung", nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    // The failed call overwrote size, so it has to be set again. The value name is now in lower
    // case and must still match.
    size = sizeof back;
    ASSERT_EQ(
        uRegQueryValueEx(k, "beschreibung", nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(back, text);

    char name[64];
    DWORD nameSize = sizeof name;
    DWORD got = 0;
    size = sizeof got;
    ASSERT_EQ(
        uRegEnumValue(k, 1, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(name, "Zahl");
    EXPECT_EQ(got, 42u);
    // The enumeration wrote the name's length here, so the capacity is restored before the next
    // call. Index 2 lies past the two values.
    nameSize = sizeof name;
    EXPECT_EQ(uRegEnumValue(k, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);

    HKEY parent = nullptr;
    ASSERT_EQ(uRegOpenKeyEx(HKEY_CLASSES_ROOT, ".PRT", 0, KEY_READ, &parent), ERROR_SUCCESS);
    nameSize = sizeof name;
    ASSERT_EQ(uRegEnumKeyEx(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Größe");
    EXPECT_EQ(uRegDeleteKey(parent, "Größe"), ERROR_SUCCESS);
    RegCloseKey(parent);
    // Deleting through the parent handle removes the key for lookups by full path too.
    EXPECT_EQ(uRegOpenKey(HKEY_CLASSES_ROOT, ".prt\\Größe", &k), ERROR_FILE_NOT_FOUND);
    // Ill-formed UTF-8 has no UTF-16 form to store, so the write is refused.
    EXPECT_EQ(uRegSetValueEx(HKEY_CURRENT_USER, "bad", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("\xFF\xFE"), 2),
              ERROR_NO_UNICODE_TRANSLATION);
}

// Counts opens of value files, which are named "@" plus the value name inside the key's directory.
int gValueOpens = 0;
// Stands in for open and passes the call on, so reads still return real data while being counted.
int countingOpen(const char* path, int flags, mode_t mode) {
    if (std::strstr(path, "/@"))
        ++gValueOpens;
    return ::open(path, flags, mode);
}

TEST_F(URegistry, ANarrowQueryReadsTheValueFileOnce) {
    HKEY k = nullptr;
    ASSERT_EQ(uRegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Once", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const char text[] = "Wert – 値";
    // Holds 0xfe and 0xff, which are not UTF-8, and must come back unconverted.
    const BYTE bytes[] = {0, 1, 0xfe, 0xff, 7};
    ASSERT_EQ(
        uRegSetValueEx(k, "text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    ASSERT_EQ(uRegSetValueEx(k, "binary", 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
    // Files seeded by hand: ill-formed UTF-8 (a stray byte, an encoded
    // surrogate, a cut sequence), a noncharacter, NULs, empty texts.
    const std::string key = mDir.path() + "/HKEY_CURRENT_USER/Software/Once/";
    // The first line of each file is the type and the rest the data. Texts with an inner NUL are
    // given their length, 21 and 18, as the constructor would otherwise stop at the NUL. The "bad"
    // literal is split so that a letter such as b is not read as part of the hex escape before it.
    const std::pair<const char*, std::string> seeded[] = {
        {"bad", std::string("REG_SZ\na\xff"
                            "b\xed\xa0\x80"
                            "c\xef\xbf\xbe"
                            "d\xe2\x82\n")},
        {"multi", std::string("REG_MULTI_SZ\none\0two\n", 21)},
        {"multi0", std::string("REG_MULTI_SZ\none\0\n", 18)},
        {"empty", "REG_EXPAND_SZ\n"},
        {"emptymulti", "REG_MULTI_SZ\n\n"},
        {"crlf", "REG_SZ\r\nx\n\n"},
        {"number", "REG_DWORD\n0x2a\n"},
    };
    // The stream is a temporary, so each file is flushed and closed before it is read.
    for (const auto& [name, file] : seeded)
        std::ofstream(key + "@" + name, std::ios::binary) << file;
    const char* names[] = {"text",  "binary",     "bad",  "multi", "multi0",
                           "empty", "emptymulti", "crlf", "number"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The wide read, converted, is what the narrow one answers.
        std::vector<char16_t> wide(64);
        DWORD wideType = 0, cb = static_cast<DWORD>(wide.size() * 2);
        const std::u16string wname = winshim::toUtf16(name);
        ASSERT_EQ(RegQueryValueExW(k, wname.c_str(), nullptr, &wideType,
                                   reinterpret_cast<BYTE*>(wide.data()), &cb),
                  ERROR_SUCCESS);
        const bool isText =
            wideType == REG_SZ || wideType == REG_EXPAND_SZ || wideType == REG_MULTI_SZ;
        // The view has an explicit length, so terminators and inner NULs are part of the expected
        // text. Numbers and binary data are compared as raw bytes.
        const std::string expected =
            isText ? winshim::toUtf8(std::u16string_view(wide.data(), cb / 2))
                   : std::string(reinterpret_cast<const char*>(wide.data()), cb);
        // Installed after the wide read, so only the narrow queries are counted, and dropped at
        // the end of each round.
        winshim::sys::ScopedOverride o("open", &countingOpen);
        char back[128];
        DWORD type = 0, size = sizeof back;
        gValueOpens = 0;
        ASSERT_EQ(uRegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(gValueOpens, 1);
        EXPECT_EQ(type, wideType);
        EXPECT_EQ(std::string(back, size), expected);
        gValueOpens = 0;
        // Asking for the size alone also has to read the value, since its converted length depends
        // on the content; one open must do.
        size = 0;
        ASSERT_EQ(uRegQueryValueEx(k, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(gValueOpens, 1);
        EXPECT_EQ(size, expected.size());
    }
    RegCloseKey(k);
}

// Hands the clock back after each test, so a pinned time does not leak into the next one.
class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { btkSetClock({}); }
};

TEST_F(ClockTest, SystemTimeFollowsThePinnedClock) {
    // The epoch, a leap day (29 February 2000), an ordinary moment and one that no longer fits in
    // 32 bits.
    const int64_t moments[] = {0, 951782400, 1700000000, (int64_t{1} << 32) + 12345};
    for (int64_t s : moments) {
        btkSetClock([s] { return btkTime(s, 789000); });
        SYSTEMTIME st;
        GetSystemTime(&st);
        std::string moment = "@";
        moment += std::to_string(s);
        // The date tool serves as an independent calendar. Its %w counts from Sunday as 0, as
        // wDayOfWeek does.
        std::istringstream d(oracle::line({"date", "-u", "-d", moment, "+%Y %m %d %H %M %S %w"}));
        int y, mo, day, h, mi, sec, wd;
        d >> y >> mo >> day >> h >> mi >> sec >> wd;
        EXPECT_EQ(st.wYear, y) << s;
        EXPECT_EQ(st.wMonth, mo);
        EXPECT_EQ(st.wDay, day);
        EXPECT_EQ(st.wHour, h);
        EXPECT_EQ(st.wMinute, mi);
        EXPECT_EQ(st.wSecond, sec);
        EXPECT_EQ(st.wDayOfWeek, wd);
        EXPECT_EQ(st.wMilliseconds, 789);
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        unsigned long long v =
            (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        // FILETIME counts 100 ns units, and the constant is its value at Unix second 0. The pinned
        // 789000 µs add 7890000 units, so moment 0 gives 116444736007890000.
        EXPECT_EQ(v, 116444736000000000ULL + static_cast<unsigned long long>(s) * 10000000ULL +
                         7890000ULL);
    }
}

// Replaces getrusage with fixed times: 500.25 s of user time is 5002500000 units of 100 ns, and 1
// s plus 7 µs of system time is 10000070.
int fixedUsage(int, struct rusage* u) {
    std::memset(u, 0, sizeof *u);
    u->ru_utime = {500, 250000};  // 500.25 s
    u->ru_stime = {1, 7};
    return 0;
}

TEST_F(ClockTest, ProcessTimesInHundredNanoseconds) {
    btkSetClock([] { return btkTime(2000000000, 0); });
    FILETIME created, exited, kernel, user;
    {
        winshim::sys::ScopedOverride o("getrusage", &fixedUsage);
        ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    }
    auto value = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    EXPECT_EQ(value(user), 5002500000ULL);
    EXPECT_EQ(value(kernel), 10000070ULL);
    // The process is still running, so there is no exit time.
    EXPECT_EQ(value(exited), 0u);
    // This process started before the pinned "now", and not a day earlier.
    unsigned long long now = 116444736000000000ULL + 2000000000ULL * 10000000ULL;
    EXPECT_LE(value(created), now);
    // Holds only if the start is reckoned back from the pinned clock; a start taken from a real
    // clock years away from it would miss this window.
    EXPECT_GT(value(created), now - 86400ULL * 10000000ULL);
    EXPECT_FALSE(
        GetProcessTimes(reinterpret_cast<HANDLE>(0x1234), &created, &exited, &kernel, &user));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Sleep(0);
}

TEST(Debugging, DebuggerOutputAndException) {
    // The kernel names a tracing process here, with 0 for none, so the test also holds when run
    // under a debugger.
    std::ifstream status("/proc/self/status");
    std::string line;
    long tracer = 0;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            tracer = std::stol(line.substr(10));
    EXPECT_EQ(IsDebuggerPresent() != 0, tracer != 0);
    // A forced answer wins over what the kernel reports, in both directions.
    btkSetDebuggerPresent(1);
    EXPECT_TRUE(IsDebuggerPresent());
    btkSetDebuggerPresent(0);
    EXPECT_FALSE(IsDebuggerPresent());
    btkSetDebuggerPresent(-1);

    btkClearDebugOutput();
    uOutputDebugString("first\n");
    // A null text adds nothing and does not disturb the neighbouring texts.
    uOutputDebugString(nullptr);
    uOutputDebugString("second");
    EXPECT_EQ(btkDebugOutput(), "first\nsecond");
    // The recorded output is capped at 1 << 20, or 1048576 bytes, and this text alone is longer.
    uOutputDebugString(std::string(1100000, 'x').c_str());
    EXPECT_EQ(btkDebugOutput().size(), 1u << 20);
    btkClearDebugOutput();

    // Must be in place before the exception is raised: it collects the abort text and lets the
    // test carry on.
    AbortRecorder rec;
    RaiseException(STATUS_NONCONTINUABLE_EXCEPTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("0xC0000025"), std::string::npos) << texts[0];
}

}  // namespace
