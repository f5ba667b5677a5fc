// The wide-path file and folder calls (winshim/fileapi.h) against stat, ls and
// the C runtime: attributes, listings, error codes, moves and copies, handles,
// file times, current folders per drive, change notifications and injected faults.
//
// Divisions, in order:
//   1. The fixture
//   2. Attributes, sizes, times and listings
//   3. Bad names, folders, moves, copies and dispositions
//   4. Handles and file times
//   5. Current folders and change notifications
//   6. C-runtime openers and tmpfile
//   7. Injected failures

#include "winshim/fileapi.h"
#include "winshim/security.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "oracle.h"
#include "tempdir.h"
#include "winshim/codepage.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

// ===========================================================================
// 1. The fixture
// ===========================================================================

namespace {

// Turns the UTF-8 names used throughout the tests into the UTF-16 that the wide calls take, so
// "Grüße.prt" can be written once and compared on both sides.
std::u16string W(const std::string& s) { return winshim::toUtf16(s); }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on. An existing file is emptied first, so a second call replaces the
// content.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}
// A missing file reads as "", just like an empty one, so tests that care about the difference also
// ask fs::exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Keeps the permission, set-id and sticky bits and drops the file type. A path that cannot be
// examined gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FileApiTest : public ::testing::Test {
protected:
    // Drive D: is the temporary folder for each test, and Q: is cleared so that tests can count on
    // it having no mapping. The current folder is saved because CurrentFolderPerDrive moves the
    // whole process.
    void SetUp() override {
        setenv("MHVX_DRIVE_D", mRoot.c_str(), 1);
        unsetenv("MHVX_DRIVE_Q");
        char cwd[4096];
        mCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    void TearDown() override {
        // The current folder belongs to the process, so without this step later tests would start
        // inside the folder of this one.
        if (chdir(mCwd.c_str()) != 0)
            ADD_FAILURE() << "cannot restore the current folder";
        unsetenv("MHVX_DRIVE_D");
        // Tests leave entries behind with modes such as 0444 and 0555. The root gets its owner
        // bits first so that it can be opened, and the loop body gives each folder its bits before
        // the iterator descends into it. Links are skipped because fs::permissions would follow
        // them and change the target.
        fs::permissions(mRoot, fs::perms::owner_all, fs::perm_options::add);
        for (auto& e : fs::recursive_directory_iterator(mRoot))
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    // path() and drive() name the same file from the two sides: "dir/f" under the host folder is
    // "D:\dir\f" for the shim. Tests usually set up through one and check through the other.
    std::string path(const std::string& rel) const { return mRoot + "/" + rel; }
    std::u16string drive(const std::string& rel) const { return W("D:\\" + rel); }
    TempDir mTemp;
    // Members are initialised in the order they are declared, so this has to stay below mTemp.
    std::string mRoot = mTemp.path();
    std::string mCwd;
};

// ===========================================================================
// 2. Attributes, sizes, times and listings
// ===========================================================================

TEST_F(FileApiTest, AttributesSizesAndTimesAgreeWithStat) {
    writeFile(path("plain.txt"), "hello");
    writeFile(path("locked.txt"), "1234567");
    chmod(path("locked.txt").c_str(), 0444);
    writeFile(path(".hidden"), "");
    fs::create_directory(path("Folder"));
    fs::create_directory(path("ro"));
    chmod(path("ro").c_str(), 0555);
    // The five names cover a plain file, a read-only one, a hidden one, an ordinary folder and a
    // folder without write permission. The expected flags are worked out from stat and the name,
    // not written down per case.
    for (const char* name : {"plain.txt", "locked.txt", ".hidden", "Folder", "ro"}) {
        // stat(1): %F kind, %a octal permissions, %s size, %Y modification seconds.
        std::istringstream o(oracle::line({"stat", "-c", "%a %s %Y %F", path(name)}));
        std::string perms, kind;
        long long size = 0, mtime = 0;
        o >> perms >> size >> mtime;
        // The extraction above stops right after the digits, so getline still sees the separating
        // space. That is why the comparison below has a leading space, and why kinds of several
        // words, such as "regular empty file", stay whole.
        std::getline(o, kind);
        bool directory = kind == " directory";
        // Counting from the end finds the owner digit even when a special-bits digit comes first.
        // For "444" the digit is 4, and 4 & 2 is 0, so the file is read-only; for "644" it is 6,
        // and 6 & 2 is 2.
        bool ownerWrite = ((perms[perms.size() - 3] - '0') & 2) != 0;
        bool hidden = name[0] == '.';

        DWORD a = GetFileAttributesW(drive(name).c_str());
        ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << name;
        EXPECT_EQ((a & FILE_ATTRIBUTE_DIRECTORY) != 0, directory) << name;
        EXPECT_EQ((a & FILE_ATTRIBUTE_READONLY) != 0, !ownerWrite) << name;
        EXPECT_EQ((a & FILE_ATTRIBUTE_HIDDEN) != 0, hidden) << name;
        // The normal attribute is only valid alone, hence the test for equality instead of a bit.
        // Among these names, plain.txt is the one that qualifies.
        EXPECT_EQ(a == FILE_ATTRIBUTE_NORMAL, !directory && ownerWrite && !hidden) << name;

        WIN32_FIND_DATAW fd;
        // A name without wildcards matches just that entry, so the find data can be held against
        // the attributes call directly.
        HANDLE h = FindFirstFileW(drive(name).c_str(), &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(fd.dwFileAttributes, a) << name;
        // The size that stat gives for a folder depends on the file system, so only files are
        // compared. The low half is enough for sizes below 4 GiB.
        if (!directory) {
            EXPECT_EQ(fd.nFileSizeLow, static_cast<DWORD>(size)) << name;
        }
        // Dividing down to whole seconds drops the fraction, as %Y does.
        EXPECT_EQ(winshim::unixNanosecondsFromFileTime(fd.ftLastWriteTime) / 1000000000, mtime);
        EXPECT_TRUE(FindClose(h));
    }
    EXPECT_EQ(GetFileAttributesW(drive("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Making a file read-only clears the write bits of owner, group and others, so 0666 becomes 0444.
// Going back adds only the owner's bit, giving 0644, so the round trip does not restore the old
// mode. The hidden flag in the last case leaves the mode alone.
TEST_F(FileApiTest, ReadOnlyTogglesOnlyTheOwnerWriteBit) {
    struct Case {
        mode_t start;
        DWORD attributes;
        mode_t expected;
    } cases[] = {
        {0644, FILE_ATTRIBUTE_READONLY, 0444},
        {0666, FILE_ATTRIBUTE_READONLY, 0444},
        {0444, FILE_ATTRIBUTE_NORMAL, 0644},  // never 0666 or 0777
        {0400, FILE_ATTRIBUTE_NORMAL, 0600},
        {0640, FILE_ATTRIBUTE_NORMAL, 0640},  // already writable: unchanged
        {0750, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0550},
    };
    for (const auto& c : cases) {
        writeFile(path("f"), "x");
        // The mode is set after creation because the umask would otherwise take bits away from the
        // starting value.
        chmod(path("f").c_str(), c.start);
        EXPECT_TRUE(SetFileAttributesW(drive("f").c_str(), c.attributes));
        EXPECT_EQ(modeOf(path("f")), c.expected) << std::oct << c.start;
        chmod(path("f").c_str(), 0600);
        fs::remove(path("f"));
    }
}

// Takes the host's own listing as the reference for a full wildcard search, then checks how
// patterns match.
TEST_F(FileApiTest, ListingsAgreeWithLs) {
    fs::create_directory(path("list"));
    for (const char* n : {"a.txt", "B.TXT", ".dot", "Grüße.prt", "plain"})
        writeFile(path("list/") + n, n);
    fs::create_directory(path("list/sub"));
    fs::create_directory(path("outside"));
    fs::create_directory_symlink(path("outside"), path("list/link"));

    std::set<std::string> expected;
    // The -A option shows dot names but leaves out "." and "..", which the wildcard search does
    // return.
    std::istringstream ls(oracle::run({"ls", "-1A", path("list")}));
    for (std::string l; std::getline(ls, l);)
        expected.insert(l);
    // Five files, one folder and one link. The check also stops an empty ls result from being
    // taken as the reference.
    ASSERT_EQ(expected.size(), 7u);

    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(drive("list\\*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::set<std::string> got;
    std::map<std::string, DWORD> attrs;
    // The first entry arrives with the handle, so it has to be used before the next one is asked
    // for.
    do {
        std::string n = winshim::toUtf8(fd.cFileName);
        got.insert(n);
        attrs[n] = fd.dwFileAttributes;
    } while (FindNextFileW(h, &fd));
    // Shows that the loop ended because the entries ran out and not through an error. It is read
    // before FindClose, which might set a code of its own.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    // erase returns the number of names removed, so this both demands that the two entries were
    // listed and takes them out before the comparison with ls.
    EXPECT_TRUE(got.erase(".") && got.erase(".."));
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(attrs["sub"] & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(attrs["link"] & FILE_ATTRIBUTE_DIRECTORY);  // walks never follow it
    EXPECT_TRUE(attrs[".dot"] & FILE_ATTRIBUTE_HIDDEN);

    // Case is ignored in the folder part as well as in the pattern. "*.*" follows the Windows rule
    // and matches every name, including "plain" and "sub", which have no dot.
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"list\\*.txt", {"a.txt", "B.TXT"}},
        {"LIST\\?.TXT", {"a.txt", "B.TXT"}},
        {"list\\GRÜSSE.PRT", {}},  // one code point folds to one: ß is not ss
        {"list\\GRÜßE.PRT", {"Grüße.prt"}},
        {"list\\pl*", {"plain"}},
        {"list\\*.*", {".", "..", ".dot", "a.txt", "B.TXT", "Grüße.prt", "plain", "sub", "link"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> names;
        h = FindFirstFileW(drive(c.pattern).c_str(), &fd);
        // A pattern that matches nothing in an existing folder yields no handle and "file not
        // found", as with GRÜSSE.PRT.
        if (h != INVALID_HANDLE_VALUE) {
            do
                names.insert(winshim::toUtf8(fd.cFileName));
            while (FindNextFileW(h, &fd));
            FindClose(h);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.pattern;
        }
        EXPECT_EQ(names, c.names) << c.pattern;
    }
    // Here the folder itself is missing, which has a different code from an unmatched pattern.
    EXPECT_EQ(FindFirstFileW(drive("nowhere\\*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

// ===========================================================================
// 3. Bad names, folders, moves, copies and dispositions
// ===========================================================================

TEST_F(FileApiTest, BadNamesGiveErrorCodes) {
    // A single name of 300 letters is longer than the 255 bytes that common Linux file systems
    // accept.
    std::u16string longName = u"D:\\" + std::u16string(300, u'a');
    // U+D800 is the first half of a surrogate pair with no second half, so the name has no valid
    // UTF-8 form. The hex escape ends at "y" because that is not a hex digit.
    std::u16string surrogate = u"D:\\x\xD800y";
    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {longName, ERROR_FILENAME_EXCED_RANGE},
        {surrogate, ERROR_INVALID_NAME},
        {u"1:\\x", ERROR_INVALID_NAME},
        {u"\u00e9:\\x", ERROR_INVALID_NAME},
        {u"D:\\a:b", ERROR_INVALID_NAME},
        {u"Q:\\x", ERROR_PATH_NOT_FOUND},
        {u"D:\\..\\..\\..\\etc\\passwd", ERROR_FILE_NOT_FOUND},  // stays inside D:
    };
    for (const auto& c : cases) {
        // Clears what the previous round left, so the code read below must come from this call.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.name.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error) << winshim::toUtf8(c.name);
        // The climbing name is left out because it is well formed: the steps above the root stop
        // at D:\, leaving D:\etc\passwd, which merely does not exist. Creating it would fail for
        // another reason, the missing "etc" folder.
        if (c.error != ERROR_FILE_NOT_FOUND) {  // nothing is created for a bad name
            EXPECT_EQ(
                CreateFileW(c.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_FALSE(CreateDirectoryW(c.name.c_str(), nullptr));
        }
        EXPECT_FALSE(DeleteFileW(c.name.c_str()));
    }
    EXPECT_FALSE(fs::exists(path("etc")));
    // A drive table entry whose folder is relative is no drive at all.
    setenv("MHVX_DRIVE_Q", "relative/folder", 1);
    EXPECT_EQ(GetFileAttributesW(u"Q:\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    unsetenv("MHVX_DRIVE_Q");
}

// A descriptor with permission bits gives a new folder those bits at its
// creation; attributes without one, or a descriptor without them, the default.
TEST_F(FileApiTest, FolderCreatedWithTheDescriptorsBits) {
    // With a fixed umask the default is predictable: 0777 without 022 is 0755.
    const mode_t previous = umask(022);
    SECURITY_DESCRIPTOR ownerOnly{1, 0, 0, DACL_SECURITY_INFORMATION, 0, 0, 0700};
    SECURITY_ATTRIBUTES withBits{sizeof(SECURITY_ATTRIBUTES), &ownerOnly, TRUE};
    // Carries the same 0700 as the first descriptor and differs only in the information flag. The
    // expected 0755 therefore proves that the flag decides whether the bits count, not their
    // value.
    SECURITY_DESCRIPTOR ownerPart{1, 0, 0, OWNER_SECURITY_INFORMATION, 0, 0, 0700};
    SECURITY_ATTRIBUTES withoutBits{sizeof(SECURITY_ATTRIBUTES), &ownerPart, TRUE};
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    EXPECT_TRUE(CreateDirectoryW(drive("private").c_str(), &withBits));
    EXPECT_TRUE(CreateDirectoryW(drive("owner").c_str(), &withoutBits));
    EXPECT_TRUE(CreateDirectoryW(drive("plain").c_str(), &plain));
    // Restored before the first ASSERT, since a failing ASSERT leaves the function and would pass
    // the changed umask on to later tests.
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat(path("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path("owner").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(path("plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// One running scenario in which each step relies on the files left by the ones before, so the
// order matters.
TEST_F(FileApiTest, FoldersMovesCopiesAndDeletes) {
    EXPECT_TRUE(CreateDirectoryW(drive("dir").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(drive("dir").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(drive("no\\such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    writeFile(path("dir/f"), "data");
    // The differently cased name finds "dir", and the call fails because of the file inside, not
    // because of the lookup.
    EXPECT_FALSE(RemoveDirectoryW(drive("DIR").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(drive("dir\\f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    writeFile(path("other"), "other");
    // Without the replace flag an existing target is refused, and the next lines check that its
    // content is untouched.
    EXPECT_FALSE(MoveFileExW(drive("dir\\f").c_str(), drive("other").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(readFile(path("other")), "other");
    EXPECT_TRUE(
        MoveFileExW(drive("dir\\f").c_str(), drive("other").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readFile(path("other")), "data");
    EXPECT_FALSE(fs::exists(path("dir/f")));
    // A lookup that ignores case finds the source itself under the new name. It must not count as
    // an existing target, or a change of case would be impossible without the replace flag.
    EXPECT_TRUE(MoveFileExW(drive("OTHER").c_str(), drive("Other").c_str(), 0));  // case only
    EXPECT_TRUE(fs::exists(path("Other")));
    EXPECT_FALSE(fs::exists(path("other")));

    // The last argument asks for failure if the target exists. That failure has its own code,
    // ERROR_FILE_EXISTS, where a refused move reports ERROR_ALREADY_EXISTS.
    EXPECT_TRUE(CopyFileW(drive("Other").c_str(), drive("copy").c_str(), TRUE));
    EXPECT_EQ(readFile(path("copy")), "data");
    EXPECT_FALSE(CopyFileW(drive("Other").c_str(), drive("copy").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    chmod(path("copy").c_str(), 0444);
    EXPECT_FALSE(DeleteFileW(drive("copy").c_str()));  // read-only, also for root
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Overwriting is allowed here, yet the read-only target still blocks the copy.
    EXPECT_FALSE(CopyFileW(drive("Other").c_str(), drive("copy").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Clearing the read-only attribute is what makes the following delete succeed.
    EXPECT_TRUE(SetFileAttributesW(drive("copy").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(drive("copy").c_str()));
    EXPECT_FALSE(DeleteFileW(drive("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The folder is empty by now because its only file was moved out earlier.
    EXPECT_TRUE(RemoveDirectoryW(drive("dir").c_str()));
    EXPECT_FALSE(fs::exists(path("dir")));
}

TEST_F(FileApiTest, CreateFileDispositions) {
    writeFile(path("exists"), "12345");
    struct Case {
        const char* name;
        DWORD disposition;
        bool opens;
        // Checked on success too: OPEN_ALWAYS and CREATE_ALWAYS succeed with ERROR_ALREADY_EXISTS
        // when the file was there, which is how a caller learns whether it was created.
        DWORD error;  // last error after the call
        std::string content;
    } cases[] = {
        {"exists", CREATE_NEW, false, ERROR_FILE_EXISTS, "12345"},
        {"exists", OPEN_EXISTING, true, ERROR_SUCCESS, "12345"},
        {"EXISTS", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "12345"},
        {"exists", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"new1", CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"new2", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"new3", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, ""},
        {"new4", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, ""},
        {"none\\new5", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        // The last error is deliberately not cleared before the call. The second case succeeds
        // right after one that failed with ERROR_FILE_EXISTS, so ERROR_SUCCESS can only appear if
        // the call sets it.
        HANDLE h = CreateFileW(drive(c.name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.disposition;
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.name << " " << c.disposition;
        if (h != INVALID_HANDLE_VALUE) {
            // The host side is case-sensitive, so "EXISTS" has to be read back under its real
            // name. The content is read while the handle is open, which shows that CREATE_ALWAYS
            // empties the file at once.
            EXPECT_EQ(readFile(mRoot + "/" + (c.name[0] == 'E' ? "exists" : c.name)), c.content);
            EXPECT_TRUE(CloseHandle(h));
        }
        // Refills the file, because the CREATE_ALWAYS case leaves it empty.
        writeFile(path("exists"), "12345");
    }
    // Folders open only with backup semantics; read-only files not for writing.
    EXPECT_EQ(CreateFileW(drive("").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE dir = CreateFileW(drive("").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(dir, INVALID_HANDLE_VALUE);
    CloseHandle(dir);
    chmod(path("exists").c_str(), 0444);
    EXPECT_EQ(
        CreateFileW(drive("exists").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The attribute applies to the file and not to this handle, so a new read-only file can still
    // be opened for writing by the call that creates it.
    HANDLE ro = CreateFileW(drive("new6").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(ro, INVALID_HANDLE_VALUE);
    CloseHandle(ro);
    EXPECT_TRUE(GetFileAttributesW(drive("new6").c_str()) & FILE_ATTRIBUTE_READONLY);
}

// ===========================================================================
// 4. Handles and file times
// ===========================================================================

TEST_F(FileApiTest, HandlesReadWriteSeekTruncateAndTimes) {
    HANDLE h = CreateFileW(drive("data.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // Four back from the end of ten bytes is position 6, and SetEndOfFile cuts at the current
    // position, leaving "012345".
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    EXPECT_TRUE(SetEndOfFile(h));
    // Starts at a wrong value so that the 0 checked below must have been written by the call.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(h, &high), 6u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buf[16] = {};
    // Asks for 16 bytes with 4 left. Reaching the end gives a short count and still counts as
    // success.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "2345");
    LONG hi = 1;  // 4 GiB + 1: the high half reaches the file system
    // The distance is (1 << 32) + 1. The low half of the new position is returned and the high
    // half goes back through hi. Moving past the end does not make the file longer, as the content
    // check after closing shows.
    EXPECT_EQ(SetFilePointer(h, 1, &hi, FILE_BEGIN), 1u);
    EXPECT_EQ(hi, 1);
    // With no high half the distance is a signed 32-bit number, so this asks for a position before
    // the start and is refused.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), 131u);
    FILETIME created, accessed, written;
    EXPECT_TRUE(GetFileTime(h, &created, &accessed, &written));
    long long mtime = std::stoll(oracle::line({"stat", "-c", "%Y", path("data.bin")}));
    EXPECT_EQ(winshim::unixNanosecondsFromFileTime(written) / 1000000000, mtime);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(readFile(path("data.bin")), "012345");
    // A closed handle must be recognised as such and not lead to whatever descriptor now has its
    // number.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileApiTest, FileTimesCountFrom1601) {
    FILETIME epoch = winshim::fileTimeFromUnix(0, 0);
    unsigned long long v =
        (static_cast<unsigned long long>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime;
    // FILETIME counts steps of 100 ns from 1601. The Unix epoch comes 11644473600 seconds later,
    // and times 10000000 steps per second that gives this value.
    EXPECT_EQ(v, 116444736000000000ULL);
    // 500 ns is exactly five steps, so the round trip loses nothing; a remainder below 100 ns
    // could not be kept.
    FILETIME later = winshim::fileTimeFromUnix(1, 500);
    EXPECT_EQ(winshim::unixNanosecondsFromFileTime(later), 1000000500LL);
    EXPECT_EQ(CompareFileTime(&epoch, &later), -1);
    EXPECT_EQ(CompareFileTime(&later, &epoch), 1);
    EXPECT_EQ(CompareFileTime(&later, &later), 0);
    // This lies before 1601, which is about -11.6 billion seconds, and the unsigned count cannot
    // express it, so the result is held at zero.
    FILETIME before1601 = winshim::fileTimeFromUnix(-20000000000LL, 0);
    EXPECT_EQ(before1601.dwLowDateTime | before1601.dwHighDateTime, 0u);
}

// ===========================================================================
// 5. Current folders and change notifications
// ===========================================================================

TEST_F(FileApiTest, CurrentFolderPerDrive) {
    fs::create_directory(path("work"));
    // The name is given in the wrong case on purpose: the folder reported afterwards has the
    // spelling found on disk and a capital drive letter.
    ASSERT_TRUE(SetCurrentDirectoryW(u"d:\\WORK"));
    char16_t buf[300];
    DWORD n = GetCurrentDirectoryW(300, buf);
    EXPECT_EQ(winshim::toUtf8(std::u16string_view(buf, n)), "D:\\work");
    // On success the count leaves out the terminator, but for a short buffer the result is the
    // size needed with it. "D:\work" has 7 characters, so this returns 8.
    EXPECT_EQ(GetCurrentDirectoryW(3, buf), n + 1);
    // Drives are numbered from 1 for A:, which makes C: 3, D: 4 and Q: 17.
    EXPECT_EQ(_getdrive(), 4);

    ASSERT_EQ(_chdrive(3), 0);  // C: keeps its own current folder
    EXPECT_EQ(_getdrive(), 3);
    std::string d;
    // D: is not the current drive at this point, so its folder has to come from what was
    // remembered for it.
    ASSERT_TRUE(winshim::driveCurrentDirectory(4, d));
    EXPECT_EQ(d, "D:\\work");
    ASSERT_EQ(_chdrive(4), 0);
    n = GetCurrentDirectoryW(300, buf);
    EXPECT_EQ(winshim::toUtf8(std::u16string_view(buf, n)), "D:\\work");
    EXPECT_EQ(_chdrive(17), -1);  // Q: is not mapped
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_chdrive(0), -1);
    EXPECT_FALSE(SetCurrentDirectoryW(drive("missing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApiTest, NotificationSignalledOnlyAfterAChange) {
    fs::create_directory(path("watched"));
    writeFile(path("watched/old"), "x");
    // The changes form a chain: the file made by the first is renamed by the second and deleted by
    // the third, so they must run in this order.
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"create", [&] { writeFile(path("watched/new"), "n"); }},
        {"rename", [&] { fs::rename(path("watched/new"), path("watched/renamed")); }},
        {"delete", [&] { fs::remove(path("watched/renamed")); }},
        {"folder", [&] { fs::create_directory(path("watched/sub")); }},
    };
    // Opened after the folder has been filled, so the setup itself does not count as a change.
    HANDLE h = FindFirstChangeNotificationW(drive("watched").c_str(), FALSE, 0x11F);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_NE(h, nullptr);
    for (const auto& c : cases) {
        // Reading a file changes nothing the filter asks for.
        EXPECT_EQ(readFile(path("watched/old")), "x");
        // A zero timeout only asks for the present state. From the second round on, this also
        // proves that the re-arming below used up everything from the previous change, even if
        // creating and writing one file raised several events.
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << c.what;
        c.change();
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << c.what;
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << c.what;  // stays signalled
        // Re-arms the handle, which would otherwise stay signalled and hide whether the next
        // change was noticed.
        EXPECT_TRUE(FindNextChangeNotification(h));
    }
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(FindCloseChangeNotification(h));
    // The second close must fail, because the handle is already gone.
    EXPECT_FALSE(FindCloseChangeNotification(h));
    EXPECT_EQ(FindFirstChangeNotificationW(drive("missing").c_str(), FALSE, 0x11F),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // An empty filter would never report anything and is refused although the folder exists.
    EXPECT_EQ(FindFirstChangeNotificationW(drive("watched").c_str(), FALSE, 0),
              INVALID_HANDLE_VALUE);
}

// ===========================================================================
// 6. C-runtime openers and tmpfile
// ===========================================================================

TEST_F(FileApiTest, CRuntimeOpenersTranslateWindowsFlags) {
    std::string name = path("crt.txt");
    // The opener takes a host path as well as a drive name, and its result is an ordinary
    // descriptor that write and close accept directly.
    int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    EXPECT_EQ(modeOf(name), 0600u);
    EXPECT_EQ(_open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    // Reaches the same file by its drive name in another case. Append mode places "def" after
    // "abc".
    fd = _open("D:\\CRT.TXT", _O_WRONLY | _O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "def", 3), 3);
    close(fd);
    EXPECT_EQ(readFile(name), "abcdef");
    fd = _open(name.c_str(), _O_WRONLY | _O_TRUNC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(readFile(name), "");
    fd = _open(path("temp").c_str(), _O_CREAT | _O_RDWR | _O_TEMPORARY, 0600);
    ASSERT_GE(fd, 0);
    // The name is already gone while the descriptor is open, where Windows would remove the file
    // at the last close.
    EXPECT_FALSE(fs::exists(path("temp")));
    close(fd);
    chmod(name.c_str(), 0444);
    EXPECT_EQ(_open(name.c_str(), _O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    // A drive without a mapping reads as a missing file here, while _chdrive reports EACCES for
    // it.
    EXPECT_EQ(_open("Q:\\x", _O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);

    FILE* f = _wfopen(drive("w.txt").c_str(), u"wb");
    ASSERT_NE(f, nullptr);
    fputs("line", f);
    fclose(f);
    // The "t" for text mode is a Windows addition to the mode string. "a+" keeps the first line,
    // so the file ends up as "line2".
    f = _wfopen(drive("W.TXT").c_str(), u"a+t");
    ASSERT_NE(f, nullptr);
    fputs("2", f);
    fclose(f);
    EXPECT_EQ(readFile(path("w.txt")), "line2");
    EXPECT_EQ(_wfopen(drive("w.txt").c_str(), u"wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(_wfopen(drive("w.txt").c_str(), u"q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileApiTest, TmpfileLeavesNoName) {
    // Sends temporary files into the test's own empty folder; otherwise the emptiness check below
    // would prove nothing.
    setenv("TMPDIR", mRoot.c_str(), 1);
    FILE* f = nullptr;
    ASSERT_EQ(tmpfile_s(&f), 0);
    ASSERT_NE(f, nullptr);
    fputs("scratch", f);
    // A stream needs a repositioning between writing and reading, and this also returns to the
    // first byte.
    rewind(f);
    char buf[16] = {};
    EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "scratch");
    // Checked before fclose, so the file must have no name even while it is in use.
    EXPECT_TRUE(fs::is_empty(mRoot));
    fclose(f);
    unsetenv("TMPDIR");
    EXPECT_EQ(tmpfile_s(nullptr), EINVAL);
}

// Replaces mkdir. Like the functions below, it has the parameters of the call it replaces, because
// it is stored as a generic pointer and must be called through its real type. Each reports failure
// in the POSIX way, with errno set and -1 returned.
int failWithNoSpace(const char*, mode_t) {
    errno = ENOSPC;
    return -1;
}
// Serves both unlink and rmdir, which take the same single path.
int failWithAccess(const char*) {
    errno = EACCES;
    return -1;
}
int failInotify(int) {
    errno = EMFILE;
    return -1;
}
// Uses EPERM where the others use EACCES; both must come out as ERROR_ACCESS_DENIED.
int failChmod(const char*, mode_t) {
    errno = EPERM;
    return -1;
}
int failChdir(const char*) {
    errno = EACCES;
    return -1;
}
int failRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

// ===========================================================================
// 7. Injected failures
// ===========================================================================

TEST_F(FileApiTest, InjectedFailuresBecomeErrorCodes) {
    // The file and folder are real and writable, so the operations below would work without the
    // override and a failure can only come from the injected call.
    writeFile(path("f"), "x");
    fs::create_directory(path("d"));
    chmod(path("f").c_str(), 0644);
    struct Case {
        const char* call;
        winshim::sys::SyscallPtr fn;
        std::function<bool()> run;
        DWORD error;
    } cases[] = {
        {"mkdir", reinterpret_cast<winshim::sys::SyscallPtr>(&failWithNoSpace),
         [&] { return CreateDirectoryW(drive("new").c_str(), nullptr) != 0; }, ERROR_DISK_FULL},
        {"unlink", reinterpret_cast<winshim::sys::SyscallPtr>(&failWithAccess),
         [&] { return DeleteFileW(drive("f").c_str()) != 0; }, ERROR_ACCESS_DENIED},
        {"rmdir", reinterpret_cast<winshim::sys::SyscallPtr>(&failWithAccess),
         [&] { return RemoveDirectoryW(drive("d").c_str()) != 0; }, ERROR_ACCESS_DENIED},
        {"chmod", reinterpret_cast<winshim::sys::SyscallPtr>(&failChmod),
         [&] { return SetFileAttributesW(drive("f").c_str(), FILE_ATTRIBUTE_READONLY) != 0; },
         ERROR_ACCESS_DENIED},
        {"inotify_init1", reinterpret_cast<winshim::sys::SyscallPtr>(&failInotify),
         [&] {
             return FindFirstChangeNotificationW(drive("d").c_str(), FALSE, 0x11F) !=
                    INVALID_HANDLE_VALUE;
         },
         ERROR_TOO_MANY_OPEN_FILES},
        {"chdir", reinterpret_cast<winshim::sys::SyscallPtr>(&failChdir),
         [&] { return SetCurrentDirectoryW(drive("d").c_str()) != 0; }, ERROR_ACCESS_DENIED},
        {"rename", reinterpret_cast<winshim::sys::SyscallPtr>(&failRename),
         [&] {
             return MoveFileExW(drive("f").c_str(), drive("g").c_str(),
                                MOVEFILE_REPLACE_EXISTING) != 0;
         },
         ERROR_WRITE_FAULT},
    };
    for (const auto& c : cases) {
        // Lives for one round, so the real call is back before the next case and each case meets
        // only its own fault.
        winshim::sys::ScopedOverride o(c.call, c.fn);
        SetLastError(0);
        EXPECT_FALSE(c.run()) << c.call;
        EXPECT_EQ(GetLastError(), c.error) << c.call;
    }
    // The failed delete, folder removal, move and attribute change must leave the file, the folder
    // and the mode as they were.
    EXPECT_TRUE(fs::exists(path("f")));
    EXPECT_TRUE(fs::exists(path("d")));
    EXPECT_EQ(modeOf(path("f")), 0644);
}

}  // namespace
