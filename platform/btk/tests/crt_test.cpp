/*
 * Runs the C runtime wrappers on real files and environment variables and holds their answers
 * against the host's own calls or the stat command. The fixture maps drive D: to a temporary
 * folder through MHVX_DRIVE_D, so a test can reach one file both as a D: path through the wrappers
 * and as a path under mDir through the host. Tests may change the current folder, TMP and file
 * modes, and TearDown puts these back.
 */
#include "btk/crt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "btk/env.h"
#include "oracle.h"
#include "tempdir.h"
#include "winshim/fileapi.h"

namespace fs = std::filesystem;

namespace {

TEST(CrtText, GetenvAnswersNullWhenUnset) {
    unsetenv("BTK_CRT_TEST");
    EXPECT_EQ(btk_getenv("BTK_CRT_TEST"), nullptr);
    EXPECT_EQ(btk_getenv(nullptr), nullptr);
    // A variable set to an empty text still exists, so the answer must be a pointer to "" and not
    // null.
    setenv("BTK_CRT_TEST", "", 1);
    ASSERT_NE(btk_getenv("BTK_CRT_TEST"), nullptr);
    EXPECT_STREQ(btk_getenv("BTK_CRT_TEST"), "");
    setenv("BTK_CRT_TEST", "C:\\data", 1);
    EXPECT_STREQ(btk_getenv("BTK_CRT_TEST"), "C:\\data");
    unsetenv("BTK_CRT_TEST");
}

TEST(CrtText, PutenvKeepsItsOwnCopy) {
    char text[] = "BTK_CRT_COPY=first";
    ASSERT_EQ(btk_putenv(text), 0);
    // The new text has the same length as the old one, so it fits the array. An environment that
    // still pointed into the array would now answer "other".
    std::strcpy(text, "BTK_CRT_COPY=other");
    EXPECT_STREQ(btk_getenv("BTK_CRT_COPY"), "first");
    // This wipes the name as well and spares only the terminator, so the lookup below can succeed
    // only from a copy.
    std::memset(text, 'x', sizeof text - 1);
    EXPECT_STREQ(getenv("BTK_CRT_COPY"), "first");
    unsetenv("BTK_CRT_COPY");
}

TEST(CrtText, CaseInsensitiveComparisonAgreesWithTheCLibrary) {
    // The marks '[', '_' and '{' lie next to the letters in ASCII, so their order shows whether
    // letters fold to lower or upper case: '[' (0x5B) sorts before 'a' (0x61) but after 'A'
    // (0x41). The words with bytes above 0x7F check that those bytes compare as the C library
    // compares them.
    const char* words[] = {"",  "a", "A", "abc", "ABD", "abc\xC3\xA9", "ABC\xC3\x89",
                           "[", "{", "z", "Z_",  "Zz",  "hello",       "HELLO world"};
    // The C library promises only the sign of a comparison, not its size.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const char* a : words)
        for (const char* b : words) {
            EXPECT_EQ(sign(btk_strcasecmp(a, b)), sign(strcasecmp(a, b))) << a << " " << b;
            // A count of 0 makes every pair equal, and 20 is longer than the longest word, so it
            // compares whole texts.
            for (size_t n : {0u, 1u, 3u, 20u})
                EXPECT_EQ(sign(btk_strncasecmp(a, b, n)), sign(strncasecmp(a, b, n)))
                    << a << " " << b << " " << n;
        }
}

class CrtFiles : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MHVX_DRIVE_D", mDir.path().c_str(), 1);
        char cwd[4096];
        mCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    void TearDown() override {
        if (chdir(mCwd.c_str()) != 0)
            ADD_FAILURE() << "cannot restore the current folder";
        unsetenv("MHVX_DRIVE_D");
        unsetenv("TMP");
        // Gives the owner full rights again on whatever a test left behind, for example a file set
        // to 0444. Links are skipped because fs::permissions follows them and would change their
        // target.
        for (auto& e : fs::recursive_directory_iterator(mDir.path()))
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    TempDir mDir;
    std::string mCwd;
};

TEST_F(CrtFiles, StatAgreesWithStatAndKeeps64BitTimes) {
    std::ofstream(mDir / "f.txt") << "twelve bytes";
    btk_stat_t st{};
    // The file on disk is f.txt, so the wrapper has to find it whatever the case of the name.
    ASSERT_EQ(btk_stat("D:\\F.TXT", &st), 0);
    // The format prints size, access, modification and change time and link count, in the order
    // they are read below.
    std::istringstream o(oracle::line({"stat", "-c", "%s %X %Y %Z %h", mDir / "f.txt"}));
    long long size, atime, mtime, ctime, links;
    o >> size >> atime >> mtime >> ctime >> links;
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(st.st_atime_, atime);
    EXPECT_EQ(st.st_mtime_, mtime);
    EXPECT_EQ(st.st_ctime_, ctime);
    EXPECT_EQ(st.st_nlink, links);
    // Drives count from 0 for A: here, while btk_getdcwd counts from 1 and takes D: as 4.
    EXPECT_EQ(st.st_dev, 3);  // D:
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A time cut to 32 bits would come back as 7.
    const int64_t later = (int64_t{1} << 33) + 7;  // past 2038 and 2106
    btk_utimbuf_t t{later - 100, later};
    ASSERT_EQ(btk_utime("D:\\f.txt", &t), 0);
    ASSERT_EQ(btk_stat("D:\\f.txt", &st), 0);
    EXPECT_EQ(st.st_mtime_, later);
    EXPECT_EQ(st.st_atime_, later - 100);
    EXPECT_EQ(oracle::line({"stat", "-c", "%Y", mDir / "f.txt"}), std::to_string(later));

    EXPECT_EQ(btk_stat("D:\\missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(btk_stat("Q:\\x", &st), -1);
    ASSERT_EQ(btk_stat("D:\\", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(CrtFiles, OpenAccessAndRemoval) {
    int fd = btk_open("D:\\new.dat", 0x100 | 0x400 | 0x2 | 0x8000, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(oracle::line({"stat", "-c", "%a", mDir / "new.dat"}), "600");
    // The name exists now, so the same creation flags that worked above must be refused.
    EXPECT_EQ(btk_open("D:\\new.dat", 0x100 | 0x400 | 0x2, 0600), -1);
    EXPECT_EQ(errno, EEXIST);

    EXPECT_EQ(btk_access("D:\\new.dat", 0), 0);
    EXPECT_EQ(btk_access("D:\\new.dat", 6), 0);
    chmod((mDir / "new.dat").c_str(), 0444);
    EXPECT_EQ(btk_access("D:\\new.dat", 4), 0);
    EXPECT_EQ(btk_access("D:\\new.dat", 2), -1);  // read-only, whoever asks
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(btk_access("D:\\none", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // Plain POSIX unlink looks at the folder's rights and would delete this file. The wrapper
    // follows the Windows rule that a read-only file cannot be deleted.
    EXPECT_EQ(btk_unlink("D:\\new.dat"), -1);
    EXPECT_EQ(errno, EACCES);
    // The write bit must return before the unlink of the moved file below can succeed.
    chmod((mDir / "new.dat").c_str(), 0644);

    std::ofstream(mDir / "other") << "o";
    EXPECT_EQ(btk_rename("D:\\new.dat", "D:\\other"), -1);  // never over an existing name
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(btk_rename("D:\\new.dat", "D:\\moved.dat"), 0);
    EXPECT_TRUE(fs::exists(mDir / "moved.dat"));
    EXPECT_EQ(btk_unlink("D:\\moved.dat"), 0);
    EXPECT_FALSE(fs::exists(mDir / "moved.dat"));

    EXPECT_EQ(btk_mkdir("D:\\sub"), 0);
    EXPECT_EQ(btk_mkdir("D:\\sub"), -1);
    EXPECT_EQ(errno, EEXIST);
    std::ofstream(mDir / "sub/x") << "x";
    EXPECT_EQ(btk_rmdir("D:\\sub"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    // A folder is refused with EACCES, where Linux unlink itself reports EISDIR.
    EXPECT_EQ(btk_unlink("D:\\sub"), -1);
    EXPECT_EQ(errno, EACCES);
    fs::remove(mDir / "sub/x");
    EXPECT_EQ(btk_rmdir("D:\\sub"), 0);

    FILE* f = btk_fopen("D:\\text.txt", "wb");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    fclose(f);
    f = btk_fopen("D:\\TEXT.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    fclose(f);
    EXPECT_EQ(btk_fopen("D:\\absent", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The byte 0xFF cannot occur in UTF-8, and such a name opens nothing even for writing.
    EXPECT_EQ(btk_fopen("D:\\bad\xFF", "w"), nullptr);
}

TEST_F(CrtFiles, CurrentFoldersAndFullPaths) {
    fs::create_directories(mDir / "work/deep");
    ASSERT_EQ(chdir((mDir / "work").c_str()), 0);
    char buf[300];
    ASSERT_NE(btk_getcwd(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "D:\\work");
    // The answer needs eight bytes, seven characters and the terminator, so four are too few.
    EXPECT_EQ(btk_getcwd(buf, 4), nullptr);
    EXPECT_EQ(errno, ERANGE);
    // With a null buffer the call allocates the text, and the caller releases it with free.
    char* owned = btk_getcwd(nullptr, 0);
    ASSERT_NE(owned, nullptr);
    EXPECT_STREQ(owned, "D:\\work");
    free(owned);
    ASSERT_NE(btk_getdcwd(4, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "D:\\work");
    ASSERT_NE(btk_getdcwd(0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "D:\\work");
    EXPECT_EQ(btk_getdcwd(17, buf, sizeof buf), nullptr);  // Q: not mapped
    EXPECT_EQ(errno, EACCES);

    // The relative cases resolve against D:\work, the folder entered above. Parent steps stop at
    // the drive root or at the share, so two of them after \\srv\share still leave the share in
    // place. A trailing separator is kept, and the target need not exist.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"c:/x/y/", "C:\\x\\y\\"},
        {"C:\\..\\..\\up", "C:\\up"},
        {"deep\\..\\file.prt", "D:\\work\\file.prt"},
        {"..\\..\\..\\top", "D:\\top"},
        {"\\rooted\\x", "D:\\rooted\\x"},
        {"d:rel\\p", "D:\\work\\rel\\p"},
        {"\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
        {"\\\\srv\\share\\..\\..\\b", "\\\\srv\\share\\b"},
        {".", "D:\\work"},
        {"not\\there\\yet.txt", "D:\\work\\not\\there\\yet.txt"},
    };
    for (const auto& c : cases) {
        char out[300];
        ASSERT_NE(btk_fullpath(out, c.in, sizeof out), nullptr) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    EXPECT_EQ(btk_fullpath(buf, "C:\\a\\long\\name", 5), nullptr);
    EXPECT_EQ(errno, ERANGE);
    char* full = btk_fullpath(nullptr, "x", 0);
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full, "D:\\work\\x");
    free(full);
}

TEST_F(CrtFiles, TempnamPrefersTmp) {
    fs::create_directory(mDir / "tmp");
    fs::create_directory(mDir / "given");
    setenv("TMP", (mDir / "tmp").c_str(), 1);
    char* a = btk_tempnam("D:\\given", "pfx");
    ASSERT_NE(a, nullptr);
    std::string name = a;
    free(a);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with the TMP folder and the prefix.
    EXPECT_EQ(name.rfind(mDir / "tmp/pfx", 0), 0u) << name;
    // The call hands out a name and creates no file.
    EXPECT_FALSE(fs::exists(name));
    unsetenv("TMP");
    char* b = btk_tempnam("D:\\given", "pfx");
    ASSERT_NE(b, nullptr);
    name = b;
    free(b);
    EXPECT_EQ(name.rfind("D:\\given\\pfx", 0), 0u) << name;
    char* c = btk_tempnam("D:\\given", "pfx");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(name, c);  // each call answers a new name
    free(c);
}

}  // namespace
