// File versions by name, versioned opens, folder listings and renaming a
// file with all its versions.
//
// Divisions, in order:
//   1. Highest and all versions
//   2. Versioned opens
//   3. Folder listings
//   4. Renaming with all versions

#include "coretools/fileversions.h"

#include "coretools/msgfiles.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/text.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include "btk/xar.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using cttest::wide;

using cttest::narrowOf;

// Reads from the current position to the end and leaves fp open; closing it stays with the caller.
std::string contentOf(FILE* fp) {
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0)
        text.append(buffer, n);
    return text;
}

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// ===========================================================================
// 1. Highest and all versions
// ===========================================================================

TEST(FileVersions, HighestAndAllVersions) {
    cttest::TempDir dir;
    cttest::writeFile(dir / "x.prt", "0");
    cttest::writeFile(dir / "x.prt.3", "3");
    cttest::writeFile(dir / "a.prt", "a");
    cttest::writeFile(dir / "m.prt.2", "2");
    // 2 and 10 make numeric order visible: compared as text, 10 would come before 2 and the
    // highest version would be 2.
    cttest::writeFile(dir / "m.prt.10", "10");
    const std::u16string x = wide(dir / "x.prt"), a = wide(dir / "a.prt"), m = wide(dir / "m.prt"),
                         none = wide(dir / "none.prt");
    EXPECT_EQ(kdx_get_highest_version(x.c_str()), 3);
    EXPECT_EQ(kdx_get_highest_version(a.c_str()), 1);  // unversioned counts as 1
    EXPECT_EQ(kdx_get_highest_version(m.c_str()), 10);
    EXPECT_EQ(kdx_get_highest_version(none.c_str()), 0);
    EXPECT_EQ(kdx_get_highest_version_mb((dir / "m.prt").c_str()), 10);
    uint16_t* versions = nullptr;
    // x.prt counts as version 1 next to x.prt.3, so the list is 1 and 3. The call allocates the
    // list, and the test has to release it with xar_free before it uses the pointer again.
    ASSERT_EQ(kdx_get_all_versions(x.c_str(), &versions), 2);
    EXPECT_EQ(versions[0], 1);
    EXPECT_EQ(versions[1], 3);
    xar_free(&versions);
    ASSERT_EQ(kdx_get_all_versions(m.c_str(), &versions), 2);
    EXPECT_EQ(versions[0], 2);
    EXPECT_EQ(versions[1], 10);
    xar_free(&versions);
    EXPECT_EQ(kdx_get_all_versions(none.c_str(), &versions), 0);
    EXPECT_EQ(versions, nullptr);
    EXPECT_EQ(kdx_get_all_versions(x.c_str(), nullptr), -1);

    // With the folder open, the folder is asked.
    pfa* folder = pfa_new_dir_from_name(dir.path().c_str());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(kdx_get_highest_version_low(u"m.prt", folder, -2), 10);
    EXPECT_EQ(kdx_get_highest_version_low(u"a.prt", folder, -2), 1);
    EXPECT_EQ(kdx_get_highest_version_low(u"none.prt", folder, -2), 0);
    pfa_free_kdx_file(&folder);

    cttest::CapturedOutput out;
    // The trace depends on the run mode, which outlives this test: the old mode is kept and set
    // again before the output is checked, so later tests do not run in trace mode.
    const int previous = set_run_mode(KDX_VERSION_TRACE_RUN_MODE);
    kdx_get_highest_version(u"q.prt");
    set_run_mode(previous);
    // The file layer's own traces share the number.
    EXPECT_EQ(out.take().rfind("kdx_get_highest_version_low(q.prt)\n", 0), 0u);
}

// ===========================================================================
// 2. Versioned opens
// ===========================================================================

TEST(VersionedOpen, ChoosesTheVersionByMode) {
    cttest::TempDir dir;
    cttest::writeFile(dir / "a.prt", "unversioned");
    const std::u16string a = wide(dir / "a.prt"), b = wide(dir / "b.prt");
    // a.prt without siblings is version 1: "w" makes version 2.
    FILE* fp = kdx_spg_fopen(a.c_str(), 0, "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("two", fp);
    std::fclose(fp);
    EXPECT_EQ(cttest::readFile(dir / "a.prt.2"), "two");
    // "r" with version 0 opens the newest.
    fp = kdx_spg_fopen(a.c_str(), 0, "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(contentOf(fp), "two");
    std::fclose(fp);
    // Version 1 falls back to the unversioned file.
    fp = kdx_spg_fopen(a.c_str(), 1, "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(contentOf(fp), "unversioned");
    std::fclose(fp);
    // No file at all: "r" gives null, "w" makes version 1.
    EXPECT_EQ(kdx_spg_fopen(b.c_str(), 0, "r"), nullptr);
    fp = kdx_spg_fopen(b.c_str(), 0, "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    EXPECT_TRUE(std::filesystem::exists(dir / "b.prt.1"));
    // A name that carries a version with a chosen version is refused.
    cttest::ReportCapture reports;
    const std::u16string versioned = wide(dir / "a.prt.2");
    EXPECT_EQ(kdx_spg_fopen(versioned.c_str(), 0, "r"), nullptr);
    EXPECT_TRUE(reports.reported("kdx_spg_fopen", "wrong in_version, file not open"));
    // ... but opens as named with a negative version.
    fp = kdx_spg_fopen(versioned.c_str(), -1, "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(contentOf(fp), "two");
    std::fclose(fp);
    // The file part is lower-cased; the narrow form does the same.
    fp = kdx_spg_fopen_mb((dir / "A.PRT").c_str(), 2, "r");
    // The disk holds a.prt.2 in lower case, so on a case-sensitive file system this open can
    // succeed only if the name was lower-cased.
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(contentOf(fp), "two");
    std::fclose(fp);
}

TEST(VersionedOpen, NewestForReading) {
    cttest::TempDir dir;
    cttest::writeFile(dir / "r.prt", "one");
    cttest::writeFile(dir / "s.prt.4", "four");
    wchar16 found[261];
    int version = -1;
    const std::u16string r = wide(dir / "r.prt"), s = wide(dir / "S.prt");
    FILE* fp = kdx_spg_try_rol_fopen(r.c_str(), found, &version);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(contentOf(fp), "one");
    std::fclose(fp);
    // The unversioned r.prt reports version 1, yet the name returned is the one on disk, without a
    // number.
    EXPECT_EQ(version, 1);
    EXPECT_EQ(narrowOf(found), dir / "r.prt");
    fp = kdx_spg_try_rol_fopen(s.c_str(), found, &version);
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(narrowOf(found), dir / "s.prt.4");
    const std::u16string none = wide(dir / "none.prt");
    EXPECT_EQ(kdx_spg_try_rol_fopen(none.c_str(), found, &version), nullptr);
    // A failed search sets the version to 0 and does not leave the 4 of the call before.
    EXPECT_EQ(version, 0);
    cttest::ReportCapture reports;
    const std::u16string versioned = wide(dir / "s.prt.4");
    EXPECT_EQ(kdx_spg_try_rol_fopen(versioned.c_str(), found, nullptr), nullptr);
    EXPECT_TRUE(reports.reported("kdx_spg_try_rol_fopen", "file has version, file not open"));
}

TEST(VersionedOpen, MissingFilesAreLookedUpAndReported) {
    cttest::TempDir work, lib;
    cttest::writeFile(lib / "found.txt", "in lib");
    const std::string cwd = std::filesystem::current_path().string();
    // The working folder is moved to an empty one, so found.txt can come from lib alone, and
    // msgerror.txt is written where the test can read it.
    std::filesystem::current_path(work.path());
    const std::u16string libDir = wide(lib.path());
    search_dirs_add(6, libDir.c_str());
    FILE* fp = open_file_or_report_missing(u"found.txt", 6, 1);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(contentOf(fp), "in lib");
    std::fclose(fp);
    // Clears the flag so that the checks below measure their own calls: with 0 as last argument a
    // missing file stays unreported, with 1 it is printed, logged and flagged.
    msg_clear_error_logged();
    EXPECT_EQ(open_file_or_report_missing(u"lost.txt", 6, 0), nullptr);
    EXPECT_EQ(msg_error_logged(), 0);
    {
        cttest::CapturedOutput out;
        EXPECT_EQ(open_file_or_report_missing(u"lost.txt", 6, 1), nullptr);
        EXPECT_EQ(out.take(), "Could not find file lost.txt\n");
    }
    EXPECT_EQ(msg_error_logged(), 1);
    const std::string logged = cttest::readFile(work / "msgerror.txt");
    const std::string text = "\nFile Not Found:\nCould not find file lost.txt\n";
    // Guards the subtraction below: with a shorter log the unsigned sizes would wrap to a huge
    // position, and substr would throw.
    ASSERT_GE(logged.size(), text.size());
    EXPECT_EQ(logged.substr(logged.size() - text.size()), text);  // after the file's mark
    // The search list and the working folder belong to the whole process and are put back for the
    // tests that follow.
    search_dirs_remove(6, libDir.c_str());
    std::filesystem::current_path(cwd);
}

// ===========================================================================
// 3. Folder listings
// ===========================================================================

int byName(const void* a, const void* b) {
    return std::strcmp(static_cast<const dirent_record*>(a)->name,
                       static_cast<const dirent_record*>(b)->name);
}

int gFilterCalls = 0;
// Keeps a name by answering nonzero, so names that begin with b are dropped. The 5 and 9 are the
// last two arguments of read_dir_entries, passed through unchanged.
int dropsB(const wchar16*, const wchar16* name, int arg, int user) {
    ++gFilterCalls;
    EXPECT_EQ(arg, 5);
    EXPECT_EQ(user, 9);
    return name[0] != u'b';
}

TEST(FolderListing, EntriesSortedFilteredAndBounded) {
    cttest::TempDir dir;
    for (const char* name : {"c.prt", "a.prt.2", "b.txt", "zz"})
        cttest::writeFile(dir / name, "x");
    mkdir((dir / "sub").c_str(), 0755);
    const std::string name73 = std::string(69, 'k') + ".prt";  // 73 characters
    const std::string name74 = std::string(70, 'l') + ".prt";  // 74 characters
    cttest::writeFile(dir / name73, "x");
    cttest::writeFile(dir / name74, "x");
    const std::u16string folder = wide(dir.path());
    dirent_record** entries = nullptr;
    gFilterCalls = 0;
    const int count = read_dir_entries(folder.c_str(), &entries, dropsB, byName, 5, 9);
    ASSERT_EQ(count, 5);
    // Seven entries are in the folder. The 74-character name goes before the filter is asked,
    // which leaves 6 calls; the filter drops b.txt, which leaves 5 entries. "." and ".." are not
    // offered to it either.
    EXPECT_EQ(gFilterCalls, 6);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(entries[i]->name);
        EXPECT_EQ(entries[i]->length, std::strlen(entries[i]->name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.prt.2", "c.prt", name73, "sub", "zz"}));
    wchar16 w[80];
    dirent_name_to_wide(w, entries[0]);
    EXPECT_EQ(narrowOf(w), "a.prt.2");
    // A null result pointer and a missing folder give -1, while an empty folder gives 0, so the
    // caller can tell failure from emptiness.
    EXPECT_EQ(read_dir_entries(folder.c_str(), nullptr, nullptr, nullptr, 0, 0), -1);
    const std::u16string missing = wide(dir / "missing");
    EXPECT_EQ(read_dir_entries(missing.c_str(), &entries, nullptr, nullptr, 0, 0), -1);
    cttest::TempDir empty;
    const std::u16string emptyFolder = wide(empty.path());
    EXPECT_EQ(read_dir_entries(emptyFolder.c_str(), &entries, nullptr, nullptr, 0, 0), 0);
}

TEST(FolderListing, TheFortySecondPoolIsRefused) {
    // The pools outlive a listing and may hold entries from earlier ones; the count below is right
    // only when it starts with none in use.
    free_kdx_dirent_pools();
    dirent_record record{};
    record.length = DIRENT_NAME_MAX;
    std::memset(record.name, 'n', DIRENT_NAME_MAX);
    // Pools 0..40 hold 5,000, 10,001, then 5,000 x (i + 1) bytes; an entry
    // of 73 characters takes 78 bytes, and a pool is left with fewer than
    // 76 bytes to spare.
    long capacity = 0;
    // A pool takes one more entry as long as DIRENT_RECORD_SIZE bytes are left, though each entry
    // here uses 78. With 76 for that size, pool 0 holds 1 + (5000 - 76) / 78 = 64 entries: 64 x 78
    // = 4992, and the 8 bytes left are too few.
    for (int i = 0; i < DIRENT_POOL_COUNT; ++i) {
        const long size = i == 0 ? 5000 : i == 1 ? 10001 : 5000L * (i + 1);
        capacity += 1 + (size - DIRENT_RECORD_SIZE) / 78;
    }
    cttest::CapturedOutput out;
    long stored = 0;
    dirent_record* last = nullptr;
    while (dirent_record* entry = allocate_kdx_dirent_locked(&record)) {
        last = entry;
        ++stored;
        // Ends the test if the pools take more than the computed number, so the loop cannot go on
        // without end.
        ASSERT_LE(stored, capacity);
    }
    EXPECT_EQ(stored, capacity);
    EXPECT_EQ(out.take(), "allocate_kdx_dirent:Directory too large !\n");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last->name), std::string(DIRENT_NAME_MAX, 'n'));
    free_kdx_dirent_pools();
    EXPECT_NE(allocate_kdx_dirent(&record), nullptr);
    free_kdx_dirent_pools();
}

// ===========================================================================
// 4. Renaming with all versions
// ===========================================================================

TEST(FileRename, AllVersionsKeepTheirNumbers) {
    struct Case {
        std::vector<std::string> before;
        const char* from;
        const char* to;
        int answer;
        std::set<std::string> after;
    };
    // A target with or without .* gives the same names. An unversioned file comes out as version
    // 1, a source with a number moves that version alone, and a source without a match answers 0
    // and leaves the folder as it was.
    const Case cases[] = {
        {{"a.prt.1", "a.prt.2", "a.prt.4"},
         "a.prt.*",
         "b.prt",
         1,
         {"b.prt.1", "b.prt.2", "b.prt.4"}},
        {{"a.prt.1", "a.prt.2", "a.prt.4"},
         "a.prt.*",
         "b.prt.*",
         1,
         {"b.prt.1", "b.prt.2", "b.prt.4"}},
        {{"a.prt"}, "a.prt.*", "b.prt", 1, {"b.prt.1"}},
        {{"a.prt.3", "a.prt.5"}, "a.prt.3", "b.prt.3", 1, {"b.prt.3", "a.prt.5"}},
        {{"c.prt.2"}, "a.prt.*", "b.prt", 0, {"c.prt.2"}},
    };
    for (const Case& c : cases) {
        cttest::TempDir dir;
        for (const std::string& name : c.before)
            cttest::writeFile(dir / name, name);
        const std::u16string from = wide(dir / c.from), to = wide(dir / c.to);
        EXPECT_EQ(File_rename(from.c_str(), to.c_str()), c.answer) << c.from;
        EXPECT_EQ(namesIn(dir.path()), c.after) << c.from;
    }
}

TEST(FileRename, DotsInFoldersDoNotShiftTheVersion) {
    cttest::TempDir dir;
    const std::string folder = dir / "my.dir";
    mkdir(folder.c_str(), 0755);
    cttest::writeFile(folder + "/a.prt.1", "1");
    cttest::writeFile(folder + "/a.prt.2", "2");
    // The folder name has a dot of its own; a version found by counting dots over the whole path
    // would land one part off.
    const std::u16string from = wide(folder + "/a.prt.*"), to = wide(folder + "/b.prt");
    ASSERT_EQ(File_rename(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"b.prt.1", "b.prt.2"}));
    EXPECT_EQ(cttest::readFile(folder + "/b.prt.2"), "2");
}

// The move of version 2 fails: neither a rename nor the copy that a move
// falls back to can make b.prt.2.
int (*gRealRename)(const char*, const char*) = nullptr;
// The hooks below pass on to these pointers whatever they do not refuse, so the test has to fill
// them before it installs a hook.
int (*gRealRenameat2)(int, const char*, int, const char*, unsigned) = nullptr;
int (*gRealOpen)(const char*, int, mode_t) = nullptr;

// The length test comes first: with a path shorter than the tail, path + n - m would point before
// the string.
bool endsWith(const char* path, const char* tail) {
    const size_t n = std::strlen(path), m = std::strlen(tail);
    return n >= m && std::strcmp(path + n - m, tail) == 0;
}

int failingRename(const char* from, const char* to) {
    // Only the move away from a.prt.2 is refused; moving a.prt.1 forth and back goes through to
    // the real call.
    if (endsWith(from, "/a.prt.2")) {
        errno = EACCES;
        return -1;
    }
    return gRealRename(from, to);
}

// A second way to rename the same file, refused by the same rule so that the move cannot succeed
// through it.
int failingRenameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    if (endsWith(from, "/a.prt.2")) {
        errno = EACCES;
        return -1;
    }
    return gRealRenameat2(a, from, b, to, flags);
}

int failingOpen(const char* path, int flags, mode_t mode) {
    // Refuses just the creation of the target; a.prt.2 itself can still be opened for reading, so
    // the copy fails at its output.
    if (endsWith(path, "/b.prt.2") && (flags & O_CREAT)) {
        errno = EACCES;
        return -1;
    }
    return gRealOpen(path, flags, mode);
}

TEST(FileRename, AFailedMovePutsBackWhatWasMoved) {
    cttest::TempDir dir;
    for (const char* name : {"a.prt.1", "a.prt.2", "a.prt.3"})
        cttest::writeFile(dir / name, name);
    gRealRename =
        reinterpret_cast<int (*)(const char*, const char*)>(winshim::sys::getSystemCall("rename"));
    gRealRenameat2 = reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(
        winshim::sys::getSystemCall("renameat2"));
    gRealOpen =
        reinterpret_cast<int (*)(const char*, int, mode_t)>(winshim::sys::getSystemCall("open"));
    {
        // The hooks last to the end of this block, so the checks after it run on the real calls.
        winshim::sys::ScopedOverride a("rename", &failingRename);
        winshim::sys::ScopedOverride b("renameat2", &failingRenameat2);
        winshim::sys::ScopedOverride c("open", &failingOpen);
        const std::u16string from = wide(dir / "a.prt.*"), to = wide(dir / "b.prt");
        EXPECT_EQ(File_rename(from.c_str(), to.c_str()), 0);
    }
    // Version 1 may have been moved before version 2 failed; it has to be back under its old name,
    // and no b.prt.N may remain.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.prt.1", "a.prt.2", "a.prt.3"}));
    EXPECT_EQ(cttest::readFile(dir / "a.prt.1"), "a.prt.1");
}

TEST(FileRename, OverlongNamesAreRefused) {
    // One character over the limit, the shortest name that is too long.
    const std::u16string longName(FILE_RENAME_NAME_MAX + 1, u'x');
    cttest::CapturedOutput out;
    EXPECT_EQ(File_rename(longName.c_str(), u"b.prt"), 0);
    EXPECT_EQ(out.take().rfind("File_rename: invalid filenames :\n ", 0), 0u);
    EXPECT_EQ(File_rename(nullptr, u"b"), 0);
}

TEST(StripPathVersion, ByTable) {
    // The file part is cut at its second dot, whatever follows: a.b.c.d becomes a.b. Dots in
    // folders do not count, as in C:\my.dir\a, and a leading dot counts as the first, so .cfg
    // stays whole and .cfg.2 loses its 2.
    const char* cases[][2] = {
        {"C:\\dir\\a.prt.3", "C:\\dir\\a.prt"},
        {"C:\\dir\\a.prt", "C:\\dir\\a.prt"},
        {".cfg", ".cfg"},
        {".cfg.2", ".cfg"},
        {"C:\\my.dir\\a", "C:\\my.dir\\a"},
        {"a.b.c.d", "a.b"},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_EQ(strip_path_version(c[0], out), 1);
        EXPECT_STREQ(out, c[1]) << c[0];
    }
}

}  // namespace
