// The standard file system's listings against Python's os.scandir on a
// temporary folder, restarting a listing, the drives root, a filter, and a
// folder that is missing.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_testutil.h"
#include "pfa_children.h"
#include "pfainternal.h"

#include "coretools/appmode.h"

#include "winshim/drives.h"

#include "btk/env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cttest::TempDir;
using cttest::writeFile;

// The lines a Python script prints about a folder.
std::vector<std::string> pythonLines(const char* script, const std::string& path) {
    // The path goes in as an argument of its own and the script reads it as sys.argv[1], so it is
    // not pasted into the script text and needs no escaping there.
    std::istringstream out(pfatest::runChild({MHVX_PYTHON, "-c", script, path}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // A script that prints nothing is reported here, but the empty list still goes back to the
    // caller. An empty folder would also print nothing, so this helper suits folders with at least
    // one entry.
    EXPECT_FALSE(lines.empty()) << "python3";
    return lines;
}

// Python's view of a folder: one "name/" or "name" line per entry, sorted.
std::vector<std::string> scandirOracle(const std::string& path) {
    // Python sorts after the '/' is appended, and readAll sorts its names with the '/' in place as
    // well, so the two lists can be compared element by element. A link to a folder counts as no
    // folder here.
    return pythonLines(
        "import os,sys\n"
        "for n in sorted(e.name + ('/' if e.is_dir(follow_symlinks=False) else '')"
        " for e in os.scandir(sys.argv[1])): print(n)\n",
        path);
}

// Owns a handle with an open listing and gives it back in the destructor. The listing is driven
// through the pfaloc calls directly, and a reopen on dir restarts it for another readAll.
struct OpenDir {
    pfa* dir;
    int status;
    explicit OpenDir(const std::string& path, const char* prefix = nullptr)
        : dir(path == "pfafs:drives" ? pfa_new_from_name(path.c_str())
                                     : pfa_new_dir_from_name(path.c_str())) {
        pfa_attach_new_stream(dir);
        // The answer is stored rather than checked, since a non-zero status need not mean failure:
        // PFA_E_NOT_CACHABLE comes with a listing that reads normally.
        status =
            pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, const_cast<char*>(prefix), nullptr, 0);
    }
    // The order matters: the listing is closed while the handle still has its stream, then the
    // open flag is cleared by hand because the close went through the pfaloc call, and the handle
    // is disposed of last.
    ~OpenDir() {
        pfaloc_call_FL(dir, PfaDirClose);
        dir->flags &= ~PFA_F_OPEN;
        pfa_dispose(&dir);
    }
    // Every entry left: its last name component, '/' after a folder (as the
    // listing tells its filter). The entry is named without a location.
    std::vector<std::string> readAll(void* filter = nullptr, void* data = nullptr,
                                     int flags = 0x100) {
        std::vector<std::string> names;
        Seen seen;
        // Without a filter of the caller's own, record is installed and data is replaced by the
        // local Seen, so data passed with a null filter is ignored.
        if (!filter) {
            filter = reinterpret_cast<void*>(record);
            data = &seen;
        }
        pfa* entry = nullptr;
        pfa_alloc_kdx_file(&entry);
        // One entry handle is refilled on each round. Any non-zero status ends the loop, so a
        // failed read looks the same as the end of the listing; the missing folder below relies on
        // that.
        while (pfaloc_call_FLPPPI(dir, PfaDirReadNext, entry, filter, data, flags) == 0) {
            EXPECT_EQ(pfa_has_location(entry, nullptr), 0);
            char text[PFA_TEXT_CAP];
            pfa_get_file_name(entry, 56, text);
            std::string name = text;
            if (filter == reinterpret_cast<void*>(record)) {
                // This holds only while the filter runs for an entry just before that entry is
                // returned. A listing that called the filter ahead for several names would fail
                // here. With a caller's filter no '/' is added, as lastIsDir is not known.
                EXPECT_EQ(name, seen.last);
                name += seen.lastIsDir ? "/" : "";
            }
            EXPECT_EQ(pfa_is_hidden(entry), name[0] == '.' ? 1 : 0) << name;
            names.push_back(name);
        }
        pfa_free_kdx_file(&entry);
        // The listing promises no order here, so the names are sorted by byte value, which puts
        // capitals before small letters.
        std::sort(names.begin(), names.end());
        return names;
    }
    struct Seen {
        std::string last;
        bool lastIsDir = false;
    };
    // Answering 0 keeps the entry in the listing; skipFolders below shows that a non-zero answer
    // can leave it out.
    static int record(pfa*, const char* name, int isDir, void* data) {
        auto* seen = static_cast<Seen*>(data);
        seen->last = name;
        seen->lastIsDir = isDir;
        return 0;
    }
};

TEST(FsListing, MatchesPythonScandir) {
    TempDir dir;
    for (const char* f : {"a.prt", "a.prt.3", "B.txt", ".hidden", "x y.dat"})
        writeFile(dir.file(f), "data");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory(dir.file("sub.d"));
    const auto expected = scandirOracle(dir.path());
    // Five files and two folders make 7. This checks the oracle itself, so that a short Python
    // answer is not taken for the truth.
    ASSERT_EQ(expected.size(), 7u);
    OpenDir open(dir.path());
    EXPECT_EQ(open.status, PFA_E_NOT_CACHABLE);  // a folder on no drive is never kept
    EXPECT_EQ(open.readAll(), expected);
    // Opening an open listing restarts it.
    EXPECT_EQ(pfaloc_call_FLPPPI(open.dir, PfaDirOpen, nullptr, nullptr, nullptr, 0), 0);
    // The first pass ran to the end, so finding 7 entries again proves that the second open went
    // back to the start. That open answers 0, where the first answered PFA_E_NOT_CACHABLE.
    EXPECT_EQ(open.readAll().size(), expected.size());
}

TEST(FsListing, DetailsOfEntriesAgreeWithPythonStat) {
    TempDir dir;
    writeFile(dir.file("small.txt"), "abc");
    writeFile(dir.file("Large.PRT.2"), std::string(70000, 'x'));
    std::filesystem::create_directory(dir.file("sub"));
    // The first time is the access time and the second the modification time. They differ so that
    // a mix-up shows, and the 500 nanoseconds must be cut off: small.txt has to read "small.txt 3
    // 1234567890".
    const timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("small.txt").c_str(), times, 0), 0);
    const auto expected = pythonLines(
        "import os,sys\n"
        "for e in sorted(os.scandir(sys.argv[1]), key=lambda e: e.name):\n"
        "  s = e.stat(follow_symlinks=False)\n"
        "  print(e.name, s.st_size if not e.is_dir() else 0, int(s.st_mtime))\n",
        dir.path());
    ASSERT_EQ(expected.size(), 3u);
    pfa* folder = pfa_new_dir_from_name(dir.path().c_str());
    ASSERT_EQ(pfa_open_dir_subset(folder, nullptr, 1, 0), 0);
    std::vector<std::string> got;
    pfa* entry = nullptr;
    pfa_alloc_kdx_file(&entry);
    while (pfa_dir_read_next(folder, entry) == 0) {
        pfa_entry_details details{};
        // Starts non-zero so that the 0 expected below proves the call wrote it.
        int status = 1;
        ASSERT_EQ(pfafs_get_entry_details(folder, folder->stream, entry, &status, &details), 1);
        EXPECT_EQ(status, 0);
        char name[PFA_TEXT_CAP] = "";
        pfa_get_file_name_mixed_case(entry, 56, name, 0);
        if (entry->obj_type == PFA_TYPE_DIR) {  // named by its path
            // The path ends in a separator, which has to go before the last component can be cut
            // out: "/tmp/t/sub/" becomes "/tmp/t/sub" and then "sub".
            pfa_get_field(entry, PFA_LOC3, name, PFA_TEXT_CAP);
            std::string path = name;
            path.pop_back();
            std::strcpy(name, path.substr(path.find_last_of('/') + 1).c_str());
        }
        // A folder's size reads as 0 (the Windows listing's form).
        got.push_back(std::string(name) + " " + std::to_string(details.size) + " " +
                      std::to_string(details.time));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // A copy of an entry still knows its place; a handle from elsewhere does not.
    pfa* copy = pfa_dup(entry);
    // This names a file that is in the folder, but the handle was made from the name and not read
    // from the listing. The lookup therefore answers 0 with status -1, which shows that a matching
    // name is not enough.
    pfa* other = pfa_new_from_name(dir.file("small.txt").c_str());
    pfa_entry_details details{};
    int status = 0;
    EXPECT_EQ(pfafs_get_entry_details(folder, folder->stream, copy, &status, &details), 1);
    EXPECT_EQ(pfafs_get_entry_details(folder, folder->stream, other, &status, &details), 0);
    EXPECT_EQ(status, -1);
    pfa_close(folder);
    // A listing without details has none to give.
    ASSERT_EQ(pfa_open_dir(folder), 0);
    ASSERT_EQ(pfa_dir_read_next(folder, entry), 0);
    EXPECT_EQ(pfafs_get_entry_details(folder, folder->stream, entry, &status, &details), 0);
    pfa_close(folder);
    for (pfa** p : {&entry, &copy, &other, &folder})
        pfa_free_kdx_file(p);
}

TEST(FsListing, PrefixEmptyAndMissingFolders) {
    TempDir dir;
    for (const char* f : {"a.prt", "a.prt.3", "A.PRT.4", "b.prt"})
        writeFile(dir.file(f), "x");
    OpenDir prefixed(dir.path(), "a.prt");
    // The prefix matches without regard to case, so "a.prt" also finds A.PRT.4, while b.prt is
    // left out.
    EXPECT_EQ(prefixed.readAll(), (std::vector<std::string>{"A.PRT.4", "a.prt", "a.prt.3"}));

    TempDir empty;
    OpenDir none(empty.path());
    EXPECT_EQ(none.status, PFA_E_NOT_CACHABLE);
    EXPECT_TRUE(none.readAll().empty());
    OpenDir missing(dir.file("gone"));  // an unreadable folder lists as empty
    EXPECT_TRUE(missing.readAll().empty());
}

// Counts its calls and answers non-zero for a folder, which asks the listing to skip it.
int skipFolders(pfa*, const char*, int isDir, void* seen) {
    ++*static_cast<int*>(seen);
    return isDir;
}

TEST(FsListing, FilterSeesFoldersOnlyWhenAsked) {
    TempDir dir;
    writeFile(dir.file("f.txt"), "x");
    std::filesystem::create_directory(dir.file("d"));
    int seen = 0;
    OpenDir open(dir.path());
    // With flags 0 the filter still runs twice, yet both entries come back, so the folder is not
    // dropped. With 0x100 below, the same filter removes it.
    EXPECT_EQ(open.readAll(reinterpret_cast<void*>(skipFolders), &seen, 0).size(), 2u);
    EXPECT_EQ(seen, 2);
    // The first pass used the listing up, so it must be restarted. The counter is not reset and is
    // not looked at again.
    pfaloc_call_FLPPPI(open.dir, PfaDirOpen, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(open.readAll(reinterpret_cast<void*>(skipFolders), &seen, 0x100),
              (std::vector<std::string>{"f.txt"}));
}

TEST(FsListing, DrivesRootHidesPolicyDrives) {
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    const DWORD present = GetLogicalDrives();
    // Also guards __builtin_ctz below, whose result is undefined for 0.
    ASSERT_NE(present, 0u);
    std::vector<std::string> all;
    // Bit 0 stands for A, bit 1 for B and so on: a mask of 5 gives "A:\" and "C:\", in letter
    // order.
    for (int i = 0; i < 26; ++i)
        if (present >> i & 1)
            all.push_back(std::string(1, char('A' + i)) + ":\\");
    TempDir registry;  // a store of its own
    const char* before = getenv("MHVX_REGISTRY_DIR");
    // Copied because changing the environment may invalidate the pointer getenv returned;
    // afterwards before is only compared with null.
    const std::string saved = before ? before : "";
    btkPutEnv("MHVX_REGISTRY_DIR", registry.path().c_str());
    const int firstBit = __builtin_ctz(present);
    // The first round hides nothing and the second hides the lowest drive present, which is the
    // first element of all. The policy is written before each listing is opened.
    for (DWORD policy : {DWORD(0), DWORD(1u << firstBit)}) {
        reg_set_dword(HKEY_CURRENT_USER, key, "NoDrives", policy);
        OpenDir drives("pfafs:drives");
        std::vector<std::string> names;
        pfa* entry = nullptr;
        pfa_alloc_kdx_file(&entry);
        while (pfaloc_call_FLPPPI(drives.dir, PfaDirReadNext, entry, nullptr, nullptr, 0) == 0) {
            char text[PFA_TEXT_CAP];
            pfa_get_full_name(entry, text);
            names.push_back(text);
        }
        pfa_free_kdx_file(&entry);
        std::vector<std::string> expected = all;
        if (policy)
            expected.erase(expected.begin());
        // The names are not sorted first, so the letter order of the listing is checked too.
        EXPECT_EQ(names, expected) << policy;
    }
    // An unset variable and an empty one are different states, so each is put back in its own way.
    if (before)
        btkPutEnv("MHVX_REGISTRY_DIR", saved.c_str());
    else
        unsetenv("MHVX_REGISTRY_DIR");
}

TEST(FsListing, MakeMoveAndRemoveFolders) {
    TempDir dir;
    pfa* made = pfa_new_dir_from_name(dir.file("made").c_str());
    pfa* moved = pfa_new_dir_from_name(dir.file("moved").c_str());
    EXPECT_EQ(pfaloc_call_F(made, PfaMakeDir), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("made")));
    // Making a folder that exists answers 1 and leaves it in place, so the move that follows still
    // has a source.
    EXPECT_EQ(pfaloc_call_F(made, PfaMakeDir), 1);  // there already
    EXPECT_EQ(pfaloc_call_FF(made, PfaMoveDir, moved), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("made")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("moved")));
    writeFile(dir.file("moved/keep.txt"), "x");
    EXPECT_EQ(pfaloc_call_F(moved, PfaRemoveDir), 1);  // not empty
    std::filesystem::remove(dir.file("moved/keep.txt"));
    EXPECT_EQ(pfaloc_call_F(moved, PfaRemoveDir), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("moved")));
    pfa_dispose(&made);
    pfa_dispose(&moved);
}

TEST(FsListing, NoNetworkSharesHere) { EXPECT_EQ(net_can_enum("\\\\server"), 0); }

}  // namespace
