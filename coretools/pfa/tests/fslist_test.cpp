// The standard file system's listings against Python's os.scandir on a
// temporary folder, restarting a listing, the drives root, a filter, and a
// folder that is missing.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_testutil.h"
#include "pfainternal.h"

#include "coretools/appmode.h"

#include "winshim/drives.h"

#include "btk/env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using cttest::TempDir;
using cttest::writeFile;

// Python's view of a folder: one "name/" or "name" line per entry, sorted.
std::vector<std::string> scandirOracle(const std::string& path, const TempDir& scratch) {
    const std::string out = scratch.file("oracle.txt");
    const char* script =
        "import os,sys\n"
        "for n in sorted(e.name + ('/' if e.is_dir(follow_symlinks=False) else '')"
        " for e in os.scandir(sys.argv[1])): print(n)\n";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<const char*> args = {"python3", "-c", script, path.c_str(), nullptr};
    pid_t pid = -1;
    int ws = -1;
    if (posix_spawnp(&pid, "python3", &fa, nullptr, const_cast<char**>(args.data()), environ) == 0)
        waitpid(pid, &ws, 0);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(ws, 0) << "python3";
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct OpenDir {
    pfa* dir;
    int status;
    explicit OpenDir(const std::string& path, const char* prefix = nullptr)
        : dir(path == "pfafs:drives" ? pfa_new_from_name(path.c_str())
                                     : pfa_new_dir_from_name(path.c_str())) {
        pfa_attach_new_stream(dir);
        status =
            pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, const_cast<char*>(prefix), nullptr, 0);
    }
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
        if (!filter) {
            filter = reinterpret_cast<void*>(record);
            data = &seen;
        }
        pfa* entry = nullptr;
        pfa_alloc_kdx_file(&entry);
        while (pfaloc_call_FLPPPI(dir, PfaDirReadNext, entry, filter, data, flags) == 0) {
            EXPECT_EQ(pfa_has_location(entry, nullptr), 0);
            char text[PFA_TEXT_CAP];
            pfa_get_file_name(entry, 56, text);
            std::string name = text;
            if (filter == reinterpret_cast<void*>(record)) {
                EXPECT_EQ(name, seen.last);
                name += seen.lastIsDir ? "/" : "";
            }
            EXPECT_EQ(pfa_is_hidden(entry), name[0] == '.' ? 1 : 0) << name;
            names.push_back(name);
        }
        pfa_free_kdx_file(&entry);
        std::sort(names.begin(), names.end());
        return names;
    }
    struct Seen {
        std::string last;
        bool lastIsDir = false;
    };
    static int record(pfa*, const char* name, int isDir, void* data) {
        auto* seen = static_cast<Seen*>(data);
        seen->last = name;
        seen->lastIsDir = isDir;
        return 0;
    }
};

TEST(FsListing, MatchesPythonScandir) {
    TempDir dir;
    TempDir scratch;
    for (const char* f : {"a.prt", "a.prt.3", "B.txt", ".hidden", "x y.dat"})
        writeFile(dir.file(f), "data");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory(dir.file("sub.d"));
    const auto expected = scandirOracle(dir.path(), scratch);
    ASSERT_EQ(expected.size(), 7u);
    OpenDir open(dir.path());
    EXPECT_EQ(open.status, PFA_E_NOT_CACHABLE);  // a folder on no drive is never kept
    EXPECT_EQ(open.readAll(), expected);
    // Opening an open listing restarts it.
    EXPECT_EQ(pfaloc_call_FLPPPI(open.dir, PfaDirOpen, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(open.readAll().size(), expected.size());
}

TEST(FsListing, PrefixEmptyAndMissingFolders) {
    TempDir dir;
    for (const char* f : {"a.prt", "a.prt.3", "A.PRT.4", "b.prt"})
        writeFile(dir.file(f), "x");
    OpenDir prefixed(dir.path(), "a.prt");
    EXPECT_EQ(prefixed.readAll(), (std::vector<std::string>{"A.PRT.4", "a.prt", "a.prt.3"}));

    TempDir empty;
    OpenDir none(empty.path());
    EXPECT_EQ(none.status, PFA_E_NOT_CACHABLE);
    EXPECT_TRUE(none.readAll().empty());
    OpenDir missing(dir.file("gone"));  // an unreadable folder lists as empty
    EXPECT_TRUE(missing.readAll().empty());
}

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
    EXPECT_EQ(open.readAll(reinterpret_cast<void*>(skipFolders), &seen, 0).size(), 2u);
    EXPECT_EQ(seen, 2);
    pfaloc_call_FLPPPI(open.dir, PfaDirOpen, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(open.readAll(reinterpret_cast<void*>(skipFolders), &seen, 0x100),
              (std::vector<std::string>{"f.txt"}));
}

TEST(FsListing, DrivesRootHidesPolicyDrives) {
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    const DWORD present = GetLogicalDrives();
    ASSERT_NE(present, 0u);
    std::vector<std::string> all;
    for (int i = 0; i < 26; ++i)
        if (present >> i & 1)
            all.push_back(std::string(1, char('A' + i)) + ":\\");
    TempDir registry;  // a store of its own
    const char* before = getenv("MHVX_REGISTRY_DIR");
    const std::string saved = before ? before : "";
    btkPutEnv("MHVX_REGISTRY_DIR", registry.path().c_str());
    const int firstBit = __builtin_ctz(present);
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
        EXPECT_EQ(names, expected) << policy;
    }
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
