// Attributes, access tests and ownership on real temporary files. The tests
// run as root in CI, where permissions alone refuse nothing: refusals are
// injected through the system-call table.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_children.h"
#include "pfainternal.h"

#include "btk/crt.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>

namespace {

using cttest::ReportCapture;
using cttest::TempDir;
using cttest::writeFile;
using pfatest::runChild;
using pfatest::ScopedEnv;
using winshim::sys::ScopedOverride;

// Checks the attribute, access, ownership and free-space calls against a fresh temporary folder,
// using the real system where it can answer. Expected values come from fixed tables or from the
// stat and df commands. Failures are produced by swapping one entry of the system-call table for a
// stub such as this one, and the swap lasts as long as its ScopedOverride. Where wording matters,
// a ReportCapture created before the calls holds the reports to compare.
int refuseAccess(int, const char*, int, int) {
    errno = EACCES;
    return -1;
}
int grantAccess(int, const char*, int, int) { return 0; }
int refuseOpen(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

// Owns one pfa for a scope. It must not be copied, as both copies would free the same handle.
struct Handle {
    explicit Handle(const std::string& name) : h(pfa_new_from_name(name.c_str())) {}
    ~Handle() { pfa_free_kdx_file(&h); }
    pfa* h;
};

// GoogleTest builds a new fixture for each test, so changes to these files do not carry over.
class PfaAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        // Five bytes, the size TimesSizeAndHidden expects.
        writeFile(dir.file("a.txt"), "hello");
        writeFile(dir.file("ro.txt"), "x");
        chmod(dir.file("ro.txt").c_str(), 0444);
        writeFile(dir.file("tool.exe"), "");
        // Mixed case on purpose: the execute check must recognise the extension in any case.
        writeFile(dir.file("run.Bat"), "");
        std::filesystem::create_directory(dir.file("sub"));
        std::filesystem::create_directory(dir.file("rosub"));
        // Made read-only last, once the folder exists.
        chmod(dir.file("rosub").c_str(), 0555);
    }
    TempDir dir;
};

// Mode 0 asks for existence, 1 for execution, 2 for writing and 4 for reading; 3 is no valid mode
// and must answer 0 with a report.
TEST_F(PfaAttributes, AccessModesByTable) {
    ReportCapture reports;
    enum Inject { kNone, kRefuse, kGrant };
    const struct {
        const char* name;
        int mode;
        Inject inject;
        int expected;
    } rows[] = {
        {"a.txt", 0, kNone, 1},   {"missing.txt", 0, kNone, 0}, {"missing.txt", 4, kNone, 0},
        {"a.txt", 2, kNone, 1},   {"a.txt", 2, kRefuse, 0},     {"a.txt", 4, kRefuse, 0},
        {"a.txt", 4, kNone, 1},   {"ro.txt", 2, kGrant, 0},  // the attribute refuses, whoever asks
        {"ro.txt", 4, kNone, 1},  {"rosub/", 2, kGrant, 1},  // a read-only folder stays writable
        {"sub/", 2, kRefuse, 0},  {"a.txt", 1, kNone, 0},       {"tool.exe", 1, kNone, 1},
        {"run.Bat", 1, kNone, 1}, {"a.txt", 3, kNone, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode));
        Handle file(dir.file(r.name));
        ASSERT_NE(file.h, nullptr);
        if (r.inject == kNone) {
            EXPECT_EQ(pfa_access(file.h, r.mode), r.expected);
        } else {
            // Grant rows show that a refusal comes from the file's own attribute; refuse rows show
            // that the system's answer counts.
            ScopedOverride o("faccessat", r.inject == kRefuse ? &refuseAccess : &grantAccess);
            EXPECT_EQ(pfa_access(file.h, r.mode), r.expected);
        }
    }
    Handle file(dir.file("a.txt"));
    // Called for its report; the answer itself is covered by the last table row.
    pfa_access(file.h, 3);
    EXPECT_TRUE(reports.reported("Win32_pfa_access_work", "bad mode 3"));
    EXPECT_EQ(pfa_access_quiet(file.h, 0), 1);
    EXPECT_EQ(pfa_access(nullptr, 0), 0);

    // The list of drives exists and can be read, but not written.
    Handle drives("pfafs:drives");
    EXPECT_EQ(pfa_access(drives.h, 0), 1);
    EXPECT_EQ(pfa_access(drives.h, 4), 1);
    EXPECT_EQ(pfa_access(drives.h, 2), 0);

    Handle server("\\\\nosuchserver");  // a bare server: shares cannot be listed here
    EXPECT_EQ(pfa_access(server.h, 0), 0);
    EXPECT_EQ(pfa_access(server.h, 2), 0);
}

// The mode is made up from kind, extension and read-only state, not copied from stat: an ordinary
// file gives 0666 and tool.exe 0777. The leading 0100000 marks a regular file and 040000 a folder.
TEST_F(PfaAttributes, ModeSynthesisAndReadOnly) {
    const struct {
        const char* name;
        int mode;
    } rows[] = {
        {"tool.exe", 0100777}, {"a.txt", 0100666}, {"ro.txt", 0100444},
        {"sub/", 040666},      {"rosub/", 040444},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Handle file(dir.file(r.name));
        // Starts at a value no row expects, so a call that leaves it unset fails the comparison.
        int mode = -1;
        ASSERT_EQ(pfa_get_mode(file.h, &mode), 0);
        EXPECT_EQ(mode, r.mode);
    }
    Handle missing(dir.file("none.txt"));
    int mode = 0;
    EXPECT_EQ(pfa_get_mode(missing.h, &mode), PFA_E_NO_ACCESS);
    // A null result pointer is refused as invalid, even though the file is missing as well.
    EXPECT_EQ(pfa_get_mode(missing.h, nullptr), PFA_E_NOT_VALID);

    // Read-only and back: only the owner's write bit ever comes back.
    chmod(dir.file("a.txt").c_str(), 0644);
    Handle file(dir.file("a.txt"));
    struct stat st;
    ASSERT_EQ(pfa_make_file_read_only(file.h, 1), 0);
    ASSERT_EQ(stat(dir.file("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_EQ(pfa_make_file_read_only(file.h, 0), 0);
    ASSERT_EQ(stat(dir.file("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Asks for everything, to show that the write bits for group and others (0022) are held back.
    ASSERT_EQ(pfa_chmod(file.h, 0777), 0);
    ASSERT_EQ(stat(dir.file("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others
    EXPECT_EQ(pfa_make_file_read_only(missing.h, 1), PFA_E_NO_ACCESS);
}

TEST_F(PfaAttributes, TimesSizeAndHidden) {
    ReportCapture reports;
    // Access time first, then modification time; different values expose a mix-up of the two.
    utimbuf times{1600000000, 1700000000};
    ASSERT_EQ(utime(dir.file("a.txt").c_str(), &times), 0);
    Handle file(dir.file("a.txt"));
    ptime a{}, m{};
    ASSERT_EQ(pfa_get_file_time(file.h, &a, &m, nullptr), 0);
    // 1700000000 is 2023-11-14 22:13:20 UTC; 1600000000 is 2020-09-13 12:26:40 UTC.
    EXPECT_EQ((std::vector<int>{m.tm_year, m.tm_mon, m.tm_mday, m.tm_hour, m.tm_min, m.tm_sec}),
              (std::vector<int>{123, 10, 14, 22, 13, 20}));
    EXPECT_EQ((std::vector<int>{a.tm_year, a.tm_mon, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec}),
              (std::vector<int>{120, 8, 13, 12, 26, 40}));
    int size = -1;
    EXPECT_EQ(pfa_get_file_size(file.h, &size), 0);
    EXPECT_EQ(size, 5);
    Handle missing(dir.file("none.txt"));
    EXPECT_EQ(pfa_get_file_size(missing.h, &size), PFA_E_NO_ACCESS);
    // A missing file gives plain 1 here, while the size call gives PFA_E_NO_ACCESS.
    EXPECT_EQ(pfa_get_file_time(missing.h, &a, &m, nullptr), 1);
    EXPECT_EQ(pfa_get_file_time(nullptr, &a, &m, nullptr), PFA_E_NOT_VALID);

    writeFile(dir.file(".config"), "");
    Handle dotted(dir.file(".config"));
    // A leading dot already makes a file hidden, so this succeeds, while a.txt without one gives
    // 1.
    EXPECT_EQ(pfa_make_file_hidden(dotted.h), 0);
    EXPECT_EQ(pfa_make_file_hidden(file.h), 1);
    Handle gone(dir.file(".gone"));
    // The dot is not enough: the file must exist. The 2 in the report is the system's number for a
    // file not found.
    EXPECT_EQ(pfa_make_file_hidden(gone.h), 1);
    EXPECT_TRUE(reports.reported("pfa_make_file_hidden", "Could not find attributes, 2"));
    EXPECT_EQ(pfa_make_file_hidden(nullptr), PFA_E_NOT_VALID);
    EXPECT_TRUE(reports.reported("pfa_make_file_hidden", "Fake Pfa used for input."));
}

TEST_F(PfaAttributes, OwnersAgainstStat) {
    ReportCapture reports;
    Handle file(dir.file("a.txt"));
    char owner[32] = "", group[32] = "", owner2[32] = "";
    ASSERT_EQ(pfa_get_file_owners(file.h, owner, group, owner2), 0);
    const std::string oracle = runChild({"stat", "-c", "%U %G", dir.file("a.txt")});
    ASSERT_FALSE(oracle.empty());
    // stat ends its line with a newline, so the expected text needs one too.
    EXPECT_EQ(std::string(owner) + " " + group + "\n", oracle);
    EXPECT_STREQ(owner2, owner);
    {
        ScopedOverride o(
            "getpwuid_r",
            +[](uid_t, struct passwd*, char*, size_t, struct passwd**) { return EIO; });
        EXPECT_EQ(pfa_get_file_owners(file.h, owner, nullptr, nullptr), 1);
        EXPECT_TRUE(reports.reported("pfa_get_owners", "GetFileSecurity failed:"));
    }
    EXPECT_EQ(pfa_change_owner(file.h, "no_such_user_mhvx", nullptr), 1);
    // 1332 is the Windows code for an account name that cannot be mapped.
    EXPECT_TRUE(reports.reported("pfa_chown", "LookupAccountName failed: 1332"));
    // Giving a file to another user takes root, so other users skip this part.
    if (geteuid() == 0) {
        ASSERT_EQ(pfa_change_owner(file.h, "nobody", "nogroup"), 0);
        EXPECT_EQ(runChild({"stat", "-c", "%U %G", dir.file("a.txt")}), "nobody nogroup\n");
        // Installed after the real change succeeded, so the refusal below comes from the stub.
        ScopedOverride o(
            "chown", +[](const char*, uid_t, gid_t) {
                errno = EPERM;
                return -1;
            });
        EXPECT_EQ(pfa_change_owner(file.h, "root", nullptr), 1);
        EXPECT_TRUE(reports.reported("pfa_chown", "SetFileSecurity failed:"));
    }
}

TEST_F(PfaAttributes, FreeSpaceAgainstDf) {
    ReportCapture reports;
    // Maps drive T: to the temporary folder, so the drive path and df look at the same file
    // system.
    ScopedEnv drive("MHVX_DRIVE_T", dir.path());
    Handle file("T:\\a.txt");
    double bytes = 0;
    ASSERT_EQ(pfa_get_avail_space(file.h, &bytes), 0);
    const std::string df = runChild({"df", "-B1", "--output=avail", dir.path()});
    // Skips the heading line df prints above the number.
    const size_t digits = df.find_first_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << df;
    const double oracle = std::stod(df.substr(digits));
    // Other processes write meanwhile: equal within 1% or 64 MiB.
    EXPECT_LE(std::fabs(bytes - oracle), std::max(oracle * 0.01, 64.0 * 1024 * 1024));
    {
        ScopedOverride o(
            "statvfs", +[](const char*, struct ::statvfs*) {
                errno = EIO;
                return -1;
            });
        EXPECT_EQ(pfa_get_avail_space(file.h, &bytes), 1);
        // On failure the result is set to -1, so the figure from the earlier call does not linger.
        EXPECT_EQ(bytes, -1);
    }
    // A host:/path name lies on another machine, whose free space may not be asked for.
    Handle remote("otherhost:/data/x.txt");
    EXPECT_EQ(pfa_get_avail_space(remote.h, &bytes), PFA_E_NOT_ALLOWED);
    EXPECT_EQ(pfa_get_avail_space(nullptr, &bytes), PFA_E_NOT_VALID);
    EXPECT_TRUE(reports.reported("pfa_get_avail_blocks", "Fake Pfa used for input."));
}

// The trial creates a file in the folder, so it must avoid names already there, remove its own
// file and restore the folder's time.
TEST_F(PfaAttributes, TrialWriteKeepsUserFilesAndTimes) {
    writeFile(dir.file("sub/write.acc"), "mine");
    writeFile(dir.file("sub/write.acc.937"), "mine too");
    utimbuf times{1500000000, 1500000000};
    // Set after both files are written, because creating them changes the folder's modification
    // time.
    ASSERT_EQ(utime(dir.file("sub").c_str(), &times), 0);
    std::string folder = dir.file("sub");
    EXPECT_EQ(Win32_dir_is_writable(folder.data()), 1);
    EXPECT_EQ(cttest::readFile(dir.file("sub/write.acc")), "mine");
    EXPECT_EQ(cttest::readFile(dir.file("sub/write.acc.937")), "mine too");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("sub"))) {
        (void)e;
        ++entries;
    }
    // Just the two files from above: the trial left nothing behind.
    EXPECT_EQ(entries, 2);
    struct stat st;
    ASSERT_EQ(stat(dir.file("sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    {
        ScopedOverride o("open", &refuseOpen);
        EXPECT_EQ(Win32_dir_is_writable(folder.data()), 0);
    }
    std::string missing = dir.file("nope");
    EXPECT_EQ(Win32_dir_is_writable(missing.data()), 0);

    // A Samba share is tested by the trial write, not by the access check.
    ScopedEnv drive("MHVX_DRIVE_S", dir.path());
    ScopedEnv info("MHVX_DRIVE_S_INFO", "type=remote;fs=Samba");
    Handle shared("S:\\sub\\a.txt");
    // Written before the overrides, so that setting up the file does not meet a refused open.
    writeFile(dir.file("sub/a.txt"), "");
    {
        // The access check would refuse, yet the answer is 1, so it was not what decided.
        ScopedOverride o("faccessat", &refuseAccess);
        EXPECT_EQ(pfa_access(shared.h, 2), 1);
    }
    // The earlier override has ended; with open refused instead, the trial write fails and the
    // answer turns to 0.
    ScopedOverride o("open", &refuseOpen);
    EXPECT_EQ(pfa_access(shared.h, 2), 0);
}

}  // namespace
