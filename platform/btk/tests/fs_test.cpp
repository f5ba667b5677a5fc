/*
 * Checks path handling as pure text first, then creating, copying, moving, erasing and listing on
 * real trees in temporary folders. A drive letter, the application data folder and the temporary
 * folder are all found through environment variables, so several tests change the process
 * environment and depend on the order of those changes. Results are often checked through the
 * standard library as well, so that the classes do not only confirm themselves.
 */
#include "btk/fs.h"

#include "btk/stream.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

TEST(BtkFSEntry, PathTailCutsAtTheLastSeparatorOfItsKind) {
    // A path, then its last part as a workspace text and as a Linux name.
    const std::array<std::array<const char*, 3>, 5> rows{{
        {"C:\\w\\m\\a.prt", "a.prt", "C:\\w\\m\\a.prt"},
        {"/w/m/a\\b.prt", "b.prt", "a\\b.prt"},  // a Linux name keeps its backslash
        {"/w/m/", "", ""},                       // ends with a separator: no name
        {"plain", "plain", "plain"},
        {"", "", ""},
    }};
    // By default both slash and backslash separate. Passing "/" leaves only the slash, so
    // /w/m/a\b.prt ends in b.prt the first way and in a\b.prt the second.
    for (const auto& [path, workspaceTail, linuxTail] : rows) {
        EXPECT_EQ(btkPathTail(path), workspaceTail) << path;
        EXPECT_EQ(btkPathTail(path, "/"), linuxTail) << path;
    }
}

TEST(BtkFSEntry, PathTexts) {
    struct Case {
        const char* path;
        const char* head;
        const char* tail;
        const char* ext;
        const char* noExt;
        bool absolute;
    } cases[] = {
        {"C:\\NX4\\ugii\\ugraf.exe", "C:\\NX4\\ugii", "ugraf.exe", "exe", "C:\\NX4\\ugii\\ugraf",
         true},
        {"C:\\top", "C:\\", "top", "", "C:\\top", true},
        {"/tmp/a.b/c", "/tmp/a.b", "c", "", "/tmp/a.b/c", true},
        {"/x", "/", "x", "", "/x", true},
        {"rel\\dir\\f.tar.gz", "rel\\dir", "f.tar.gz", "gz", "rel\\dir\\f.tar", false},
        {"name.handshake_lock", "", "name.handshake_lock", "handshake_lock", "name", false},
        {"\\\\server\\share\\f", "\\\\server\\share", "f", "", "\\\\server\\share\\f", true},
        {"dir/sub/", "dir", "sub", "", "dir/sub/", false},
    };
    for (const auto& c : cases) {
        btkFSEntry e(c.path);
        EXPECT_EQ(e.GetHead().GetPath(), c.head) << c.path;
        EXPECT_EQ(e.GetTail(), c.tail) << c.path;
        // Only the last dot of the last part counts: f.tar.gz has the extension gz and loses only
        // that, while the dot in /tmp/a.b/c belongs to a folder and gives none.
        EXPECT_EQ(e.GetExtension(), c.ext) << c.path;
        EXPECT_EQ(e.DropExtension().GetPath(), c.noExt) << c.path;
        EXPECT_EQ(e.IsAbsolute(), c.absolute) << c.path;
    }
    struct Join {
        const char* base;
        const char* name;
        const char* joined;
    } joins[] = {
        {"D:\\NX4", "x.handshake", "D:\\NX4\\x.handshake"},
        {"D:\\NX4\\", "x", "D:\\NX4\\x"},
        {"/home/u/.config", "Zerith", "/home/u/.config/Zerith"},
        {"", "a", "a"},
        {"rel", "\\b", "rel\\b"},
    };
    // The separator added follows the base, a backslash for D:\NX4 and a slash for
    // /home/u/.config. None is added if the base ends with one or is empty, and a leading one in
    // the name is not doubled.
    for (const auto& j : joins)
        EXPECT_EQ((btkFSEntry(j.base) /= j.name).GetPath(), j.joined);
}

TEST(BtkFSEntry, QueriesCreateEraseMove) {
    TempDir dir;
    btkFSEntry root(dir.path());
    btkFSEntry deep = root / "a" / "b" / "c";
    EXPECT_FALSE(deep.Exists());
    EXPECT_FALSE(deep.CreateDir(false));  // parents missing
    ASSERT_TRUE(deep.CreateDir(true));
    EXPECT_TRUE(deep.IsDirectory());
    EXPECT_TRUE(deep.CreateDir(true));  // already there
    btkFSEntry file = deep / "f.txt";
    std::ofstream(file.c_str()) << "x";
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_TRUE(file.CanRead());
    // Creating parents does not replace a file that stands where a folder is needed.
    EXPECT_FALSE((file / "sub").CreateDir(true));  // a file is in the way
    // A link to a folder counts as one for IsLinkToDirectory only.
    fs::create_directory_symlink(deep.c_str(), (root / "link").c_str());
    EXPECT_TRUE((root / "link").IsLinkToDirectory());
    EXPECT_FALSE((root / "link").IsDirectory());
    // Move never overwrites.
    btkFSEntry other = root / "other.txt";
    std::ofstream(other.c_str()) << "keep";
    // The refused move must also leave the source where it was.
    EXPECT_FALSE(file.Move(other));
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.Move(root / "moved.txt"));
    EXPECT_FALSE(file.Exists());
    EXPECT_TRUE(other.Copy(root / "copy.txt"));
    // The copy now exists, so a second one succeeds only with the overwrite argument.
    EXPECT_FALSE(other.Copy(root / "copy.txt"));
    EXPECT_TRUE(other.Copy(root / "copy.txt", true));
    EXPECT_EQ(btkFSEntryInfo(root / "copy.txt").GetSize(), 4);
    // Erase removes a tree but not what a link inside it points to.
    btkFSEntry outside = root / "outside";
    ASSERT_TRUE(outside.CreateDir());
    std::ofstream((outside / "precious").c_str()) << "p";
    // The link sits inside the tree about to be erased and points outside it. Following it would
    // delete the file checked below.
    fs::create_directory_symlink(outside.c_str(), (deep / "to_outside").c_str());
    EXPECT_TRUE((root / "a").Erase());
    EXPECT_FALSE((root / "a").Exists());
    EXPECT_TRUE((outside / "precious").IsFile());
    EXPECT_FALSE((root / "missing").Exists());
}

TEST(BtkFSEntry, WindowsTextsReachTheFileSystemThroughTheDriveMap) {
    TempDir dir;
    // From here on Q:\rpc\peer.handshake means rpc/peer.handshake inside the temporary folder.
    setenv("MHVX_DRIVE_Q", dir.path().c_str(), 1);
    btkFSEntry win("Q:\\rpc\\peer.handshake");
    // Opening the stream does not stand in for this step: the rpc folder is made first so that the
    // file has a parent.
    ASSERT_TRUE(win.GetHead().CreateDir(true));
    btkFileStream s;
    ASSERT_TRUE(s.Open(win.GetPath(), 2));
    s << "hello" << endl;
    s.Close();
    // This looks at the host path directly, without going through the drive map.
    EXPECT_TRUE(fs::is_regular_file(dir / "rpc/peer.handshake"));
    EXPECT_TRUE(win.IsFile());
    unsetenv("MHVX_DRIVE_Q");
}

TEST(BtkFSEntry, ApplicationDataAndTemporaryFolders) {
    std::string saved[3];
    const char* vars[3] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
    // The mark \x01 stands for a variable that was not set, so that the end of the test can tell
    // unset from empty.
    for (int i = 0; i < 3; ++i)
        saved[i] = getenv(vars[i]) ? getenv(vars[i]) : "\x01";
    // The variables are set from the weakest to the strongest: HOME gives its .config folder,
    // XDG_CONFIG_HOME overrides that, and APPDATA overrides both.
    setenv("HOME", "/home/u", 1);
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(btkFSEntry::GetApplicationDataDir().GetPath(), "/home/u/.config");
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(btkFSEntry::GetApplicationDataDir().GetPath(), "/xdg");
    setenv("APPDATA", "/appdata", 1);
    EXPECT_EQ(btkFSEntry::GetApplicationDataDir().GetPath(), "/appdata");
    for (int i = 0; i < 3; ++i) {
        if (saved[i] == "\x01")
            unsetenv(vars[i]);
        else
            setenv(vars[i], saved[i].c_str(), 1);
    }
}

TEST(BtkFSEntry, TemporaryNamesAreReservedAtomically) {
    TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    std::set<std::string> names;
    std::mutex m;
    auto make = [&] {
        for (int i = 0; i < 50; ++i) {
            btkFSEntry f, d;
            // A failed ASSERT leaves only this lambda and ends its thread early, so the total of
            // names below would fall short too.
            ASSERT_TRUE(btkFSEntry::MakeTempFile("zipcontentFile", f));
            ASSERT_TRUE(btkFSEntry::MakeTempDir("zipcontentDir", d));
            EXPECT_TRUE(f.IsFile());
            EXPECT_TRUE(d.IsDirectory());
            EXPECT_EQ(f.GetTail().rfind("zipcontentFile", 0), 0u);
            // The lock covers only the shared set. The names are made outside it, so the two
            // threads really compete for them.
            std::lock_guard<std::mutex> lock(m);
            names.insert(f.GetPath());
            names.insert(d.GetPath());
        }
    };
    std::thread a(make), b(make);
    a.join();
    b.join();
    // Two threads make 50 files and 50 folders each.
    EXPECT_EQ(names.size(), 200u);  // no name handed out twice
    struct stat st {};
    ASSERT_EQ(stat(names.begin()->c_str(), &st), 0);
    // The mask picks the rights of group and others, which must all be off.
    EXPECT_EQ(st.st_mode & 077, 0u);  // private to the user
    unsetenv("TMPDIR");
    // A TMPDIR naming a missing folder makes the call fail instead of falling back to another
    // folder.
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    btkFSEntry none;
    EXPECT_FALSE(btkFSEntry::MakeTempFile("x", none));
    unsetenv("TMPDIR");
}

TEST(BtkFSList, OneLevelGlobSortedCaseInsensitive) {
    TempDir dir;
    for (const char* f :
         {"b.handshake_lock", "A.HANDSHAKE_LOCK", "c.handshake", "x.handshake_lock.bak"})
        std::ofstream(dir / f) << "";
    fs::create_directory(dir / "d.handshake_lock");
    // This name matches the pattern but lies one level down, so it shows up if the listing ever
    // descends.
    std::ofstream(dir / "d.handshake_lock/inner.handshake_lock") << "";
    // A pattern must cover the whole name, so *.handshake_lock leaves out the .bak file, yet it
    // ignores case and takes A.HANDSHAKE_LOCK. The kinds then narrow the matches to files or
    // folders.
    struct Case {
        const char* pattern;
        int kinds;
        std::vector<std::string> names;
    } cases[] = {
        {"*.handshake_lock",
         btkFSList::ALL,
         {"A.HANDSHAKE_LOCK", "b.handshake_lock", "d.handshake_lock"}},
        {"*.handshake_lock", btkFSList::FILES, {"A.HANDSHAKE_LOCK", "b.handshake_lock"}},
        {"*", btkFSList::FOLDERS, {"d.handshake_lock"}},
        {"?.handshake", btkFSList::ALL, {"c.handshake"}},
        {"*",
         btkFSList::ALL,
         {"A.HANDSHAKE_LOCK", "b.handshake_lock", "c.handshake", "d.handshake_lock",
          "x.handshake_lock.bak"}},
        {"nomatch*", btkFSList::ALL, {}},
    };
    for (const auto& c : cases) {
        btkFSList list(btkFSEntry(dir.path()), c.pattern, c.kinds);
        EXPECT_TRUE(list.IsValid());
        std::vector<std::string> got;
        for (int i = 0; i < list.GetCount(); ++i) {
            got.push_back(list.GetName(i));
            EXPECT_EQ(list[i].GetHead().GetPath(), dir.path());
        }
        EXPECT_EQ(got, c.names) << c.pattern;
    }
    // A missing folder makes the list invalid, whereas a pattern without matches gives a valid,
    // empty one.
    EXPECT_FALSE(btkFSList(btkFSEntry(dir / "missing")).IsValid());
}

TEST(BtkFSEntryInfo, ModificationTimeInWholeSeconds) {
    TempDir dir;
    std::string f = dir / "f";
    std::ofstream(f) << "x";
    // The time lies one nanosecond before the next second, so rounding would answer 1700000001
    // where dropping the fraction answers 1700000000.
    struct timespec times[2] = {{1700000000, 999999999}, {1700000000, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    btkFSEntryInfo info{btkFSEntry(f)};
    EXPECT_TRUE(info.Exists());
    EXPECT_EQ(info.GetModificationTime(), btkTime(1700000000));
    EXPECT_FALSE(btkFSEntryInfo(btkFSEntry(dir / "none")).Exists());
}
