// File versions on temporary folders: the newest and next versions of a
// name (caseless on the standard file system), every version of a file,
// what a location answers for itself, and when two handles share a version.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_testutil.h"
#include "pfa_testloc.h"

#include "btk/xar.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using cttest::TempDir;
using cttest::writeFile;

// Owns one handle for the length of a scope, so it is also disposed of when an ASSERT leaves the
// test early. It must not be copied: both copies would dispose of the same handle. The handle is
// made from a name alone, and the file need not exist.
struct Handle {
    pfa* h;
    explicit Handle(const std::string& name) : h(pfa_new_from_name(name.c_str())) {}
    ~Handle() { pfa_dispose(&h); }
};

// Selector 0 takes the version as named, 1 the newest and 2 the next free one. A version of -99 is
// the starting value of the variable and means that the call must leave it alone.
struct FolderCase {
    std::vector<std::string> files;
    int selector;
    int status;
    int version;
};

TEST(Versions, NewestAndNextFromTheFolder) {
    // Only a.prt.3 and A.PRT.7 carry a version of a.prt here; b.prt.9 and a.prtx.8 belong to other
    // names. The newest is therefore 7 and the next 8, not 9 or 10.
    const std::vector<std::string> mixed = {"a.prt", "a.prt.3", "A.PRT.7", "b.prt.9", "a.prtx.8"};
    // None of these endings counts as a version: a leading zero, a number above 32767, trailing
    // letters and a bare 0. The folder is treated as if it held no a.prt, so there is no newest
    // and the next is 1.
    const std::vector<std::string> junk = {"a.prt.07", "a.prt.70000", "a.prt.5x", "a.prt.0"};
    // A bare a.prt is version 0 when the newest is asked for, but the next after it is 2, because
    // the unversioned file takes the place of version 1. A negative ending is not found as the
    // newest, and 32767 is still accepted.
    const FolderCase cases[] = {
        {mixed, 1, 0, 7},  // the caseless 7 is newer than the exact 3
        {mixed, 2, 0, 8},
        {mixed, 0, 0, 0},  // as named
        {{"a.prt"}, 1, 0, 0},
        {{"a.prt"}, 2, 0, 2},
        {{}, 1, PFA_E_NOT_FOUND, -99},
        {{}, 2, 0, 1},
        {junk, 1, PFA_E_NOT_FOUND, -99},
        {junk, 2, 0, 1},
        {{"a.prt.-2"}, 1, PFA_E_NOT_FOUND, -99},
        {{"a.prt.32767", "a.prt.2"}, 1, 0, 32767},
    };
    for (const FolderCase& c : cases) {
        // A new folder per case keeps the files of one row from changing the versions found in the
        // next.
        TempDir dir;
        for (const std::string& f : c.files)
            writeFile(dir.file(f), "x");
        Handle file(dir.file("a.prt"));
        int version = -99;
        EXPECT_EQ(pfa_resolve_version(file.h, c.selector, &version), c.status)
            << c.files.size() << " files, selector " << c.selector;
        EXPECT_EQ(version, c.version) << c.files.size() << " files, selector " << c.selector;
    }
}

TEST(Versions, ScanSeparatesExactFromCaselessVersions) {
    TempDir dir;
    for (const char* f : {"a.prt", "a.prt.3", "A.PRT.7", "a.prt.x", "b.prt.4"})
        writeFile(dir.file(f), "x");
    pfa* folder = pfa_new_dir_from_name(dir.path().c_str());
    std::vector<std::pair<int, int>> seen;
    // The scan takes a plain function and a data pointer, so the lambda captures nothing and gets
    // the vector through "data".
    auto collect = [](int exact, int caseless, void* data) {
        static_cast<std::vector<std::pair<int, int>>*>(data)->emplace_back(exact, caseless);
    };
    // The folder has to be opened before it is scanned. This refused call must not report anything
    // either, or the list compared below would have more than five pairs.
    EXPECT_EQ(pfa_scan_versions(folder, "a.prt", collect, &seen), PFA_E_INACTIVE);  // not open
    ASSERT_EQ(pfa_open_dir(folder), 0);
    ASSERT_EQ(pfa_scan_versions(folder, "a.prt", collect, &seen), 0);
    pfa_close(folder);
    // The folder lists its entries in no promised order. In each pair, -1 means no version of that
    // kind: a.prt gives {0, -1}, a.prt.3 gives {3, -1} and A.PRT.7 gives {-1, 7}.
    std::sort(seen.begin(), seen.end());
    // Every entry is reported: a.prt.x and b.prt.4 name no version of a.prt.
    const std::vector<std::pair<int, int>> expected = {
        {-1, -1}, {-1, -1}, {-1, 7}, {0, -1}, {3, -1}};
    EXPECT_EQ(seen, expected);
    pfa_dispose(&folder);
}

// These calls store the version they find in the handle, where pfa_resolve_version only hands it
// back. No file is created or renamed on the disk.
TEST(Versions, PutLatestAndNextRenameTheHandle) {
    TempDir dir;
    for (const char* f : {"p.prt.2", "P.prt.5"})
        writeFile(dir.file(f), "x");
    Handle file(dir.file("p.prt"));
    int version = 0;
    ASSERT_EQ(pfa_put_latest_version(file.h, &version), 0);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(pfa_get_version(file.h), 5);
    char name[PFA_TEXT_CAP];
    // The newest version came from P.prt.5, yet the handle keeps its own spelling; only its
    // version changes.
    pfa_get_file_name(file.h, 24, name);
    EXPECT_STREQ(name, "p.prt");
    // The next version is 5 + 1 = 6, counted from the files in the folder.
    ASSERT_EQ(pfa_put_next_version(file.h), 0);
    EXPECT_EQ(pfa_get_version(file.h), 6);

    Handle missing(dir.file("q.prt"));
    // With no file of that name there is no latest version, but there is still a next one, and it
    // is 1.
    EXPECT_EQ(pfa_put_latest_version(missing.h, &version), PFA_E_NOT_FOUND);
    EXPECT_EQ(pfa_put_next_version(missing.h), 0);
    EXPECT_EQ(pfa_get_version(missing.h), 1);
}

TEST(Versions, AllVersionsOfAFile) {
    TempDir dir;
    for (const char* f : {"m.prt", "m.prt.1", "m.prt.2", "M.PRT.5", "m.prt.-3", "n.prt.9"})
        writeFile(dir.file(f), "x");
    // The version in the handle's own name does not narrow the answer. The bare m.prt counts as 0,
    // M.PRT.5 matches without regard to case, and -3 is listed here although the newest-version
    // search passes over negative endings.
    Handle file(dir.file("m.prt.2"));
    // The call allocates the array and the caller releases it with xar_free. The answer is the
    // number of versions, the same as xar_count gives.
    int* versions = nullptr;
    ASSERT_EQ(pfa_get_versions(file.h, &versions), 5);
    ASSERT_EQ(xar_count(versions), 5);
    std::vector<int> got(versions, versions + 5);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{-3, 0, 1, 2, 5}));
    xar_free(&versions);

    Handle none(dir.file("z.prt"));
    // No match is not an error: the answer is 0 with an empty array that is freed like a full one.
    // Null arguments give -1 instead.
    ASSERT_EQ(pfa_get_versions(none.h, &versions), 0);
    EXPECT_EQ(xar_count(versions), 0);
    xar_free(&versions);
    EXPECT_EQ(pfa_get_versions(none.h, nullptr), -1);
    EXPECT_EQ(pfa_get_versions(nullptr, &versions), -1);
}

TEST(Versions, BadArguments) {
    TempDir dir;
    Handle file(dir.file("a.prt.4"));
    int version = 0;
    // Selector 0 reads the version from the handle and needs no file; a.prt.4 was never created.
    EXPECT_EQ(pfa_resolve_version(file.h, 0, &version), 0);
    EXPECT_EQ(version, 4);
    // Selectors run from 0 to 2, so the values just outside that range are refused. A null handle
    // gets a different code from a bad selector or a null result pointer.
    EXPECT_EQ(pfa_resolve_version(file.h, 3, &version), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_resolve_version(file.h, -1, &version), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_resolve_version(file.h, 1, nullptr), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_resolve_version(nullptr, 1, &version), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_find_version_in_dir(nullptr, "a.prt", 1, &version, 0, 0), PFA_E_NO_ACCESS);
    // A folder that is not there lists as empty: the first version is next.
    pfa* gone = pfa_new_dir_from_name(dir.file("gone").c_str());
    EXPECT_EQ(pfa_find_version_in_dir(gone, "a.prt", 2, &version, 0, 0), 0);
    EXPECT_EQ(version, 1);
    // One that cannot be opened (here: it is open already) answers 7.
    pfa* busy = pfa_new_dir_from_name(dir.path().c_str());
    ASSERT_EQ(pfa_open_dir(busy), 0);
    EXPECT_EQ(pfa_find_version_in_dir(busy, "a.prt", 2, &version, 0, 0), PFA_E_NO_ACCESS);
    pfa_dispose(&busy);
    pfa_dispose(&gone);
}

TEST(Versions, AVersionHiddenByAnUnreadableListingIsNeverOverwritten) {
    TempDir dir;
    writeFile(dir.file("a.prt.1"), "one");
    Handle file(dir.file("a.prt"));
    {
        // Listing the folder fails while the file in it stays in place. The cast is needed because
        // the override takes one general function type and this replacement returns a DIR pointer.
        winshim::sys::ScopedOverride unreadable(
            "opendir", reinterpret_cast<winshim::sys::SyscallPtr>(+[](const char*) -> DIR* {
                errno = EACCES;
                return nullptr;
            }));
        int version = 0;
        // Version 1 exists but cannot be seen, so the newest is not found and the next is worked
        // out as 1, the number already in use. Opening for writing must then refuse the existing
        // file rather than empty it.
        EXPECT_EQ(pfa_resolve_version(file.h, 1, &version), PFA_E_NOT_FOUND);
        EXPECT_EQ(pfa_resolve_version(file.h, 2, &version), 0);
        EXPECT_EQ(version, 1);  // the listing looked empty
        EXPECT_EQ(pfa_fopen(file.h, 2, "w"), PFA_E_EXIST);
        EXPECT_FALSE(pfa_is_open(file.h));
    }
    EXPECT_EQ(cttest::readFile(dir.file("a.prt.1")), "one");
}

// A location that keeps its own versions: 42 with the private text "rev"
// for the newest, -1 for the next.
int ownVersion(pfa*, int selector, void* version, void* privateText) {
    *static_cast<int*>(version) = selector == 1 ? 42 : -1;
    // The private text is written for both selectors, so the caller does not read an unset buffer
    // after asking for the next version.
    std::strcpy(static_cast<char*>(privateText), selector == 1 ? "rev" : "");
    return 0;
}

TEST(Versions, TheLocationAnswersFirst) {
    pfatest::registerTestLocation();
    // The method is added to a location type that other tests use too, which is why it is taken
    // off again at the end.
    pfa_loc_register_append(pfatest::kTestType);
    pfa_loc_method_register(pfatest::kTestType, PfaGetFileVersion, PLM_CALL_FIPP,
                            pfaloc_entry_of(ownVersion));
    pfa_loc_register_setup(0);
    pfa* h = pfatest::newTestHandle();
    int version = 0;
    EXPECT_EQ(pfa_resolve_version(h, 1, &version), 0);
    EXPECT_EQ(version, 42);
    // The method itself returns 0, but the version -1 it gives is turned into "not found".
    EXPECT_EQ(pfa_resolve_version(h, 2, &version), PFA_E_NOT_FOUND);
    // Storing the version also stores the private text that came with it, so the handle ends up
    // with both 42 and "rev".
    EXPECT_EQ(pfa_put_version_sel(h, 1, &version), 0);
    char text[PFA_TEXT_CAP];
    pfa_get_field(h, PFA_PRIVATE, text, PFA_TEXT_CAP);
    EXPECT_STREQ(text, "rev");
    EXPECT_EQ(pfa_get_version(h), 42);
    EXPECT_EQ(pfa_put_version_sel(h, 2, &version), PFA_E_NOT_FOUND);
    pfa_loc_method_unregister(pfatest::kTestType, PfaGetFileVersion);
    pfa_dispose(&h);
}

TEST(Versions, NormaliseCountsBackFromTheNewest) {
    TempDir dir;
    for (const char* f : {"n.prt.1", "n.prt.2", "n.prt.5"})
        writeFile(dir.file(f), "x");
    // Counting back goes through the versions that exist, not through the numbers: from 5, one
    // step back is 2 and two steps are 1. A third step runs out, and the handle keeps its -3.
    // Version 0 asks for the newest, 5.
    const struct {
        int version, status, after;
    } cases[] = {{-1, 0, 2}, {-2, 0, 1}, {-3, PFA_E_NOT_FOUND, -3}, {0, 0, 5}};
    for (const auto& c : cases) {
        Handle file(dir.file("n.prt"));
        pfa_put_version(file.h, c.version);
        EXPECT_EQ(pfa_normalize_version(file.h), c.status) << c.version;
        EXPECT_EQ(pfa_get_version(file.h), c.after) << c.version;
    }
    EXPECT_EQ(pfa_normalize_version(nullptr), PFA_E_INVALID_INPUT);
}

// Which versions the test location holds, for its existence answer.
std::vector<int>& heldVersions() {
    // The access method gets no user data, so the test passes it the versions through this static
    // list and replaces it for each case.
    static std::vector<int> held;
    return held;
}
int heldAccess(pfa* h, int, int) {
    const auto& held = heldVersions();
    return std::find(held.begin(), held.end(), h->version) != held.end() ? 1 : 0;
}

TEST(Versions, NormaliseChecksThatTheFileExists) {
    pfatest::registerTestLocation();
    pfa_loc_register_append(pfatest::kTestType);
    pfa_loc_method_register(pfatest::kTestType, PfaAccess, PLM_CALL_FII,
                            pfaloc_entry_of(heldAccess));
    pfa_loc_register_setup(0);
    // A version that is held stays as it is. Version 1 may also be met by an unversioned file, in
    // which case the handle changes to 0; version 4 has no such second chance. When nothing is
    // found the handle keeps the version it had.
    const struct {
        std::vector<int> held;
        int version, status, after;
    } cases[] = {
        {{3}, 3, 0, 3},
        {{3}, 4, PFA_E_NOT_FOUND, 4},
        {{0}, 1, 0, 0},
        {{}, 1, PFA_E_NOT_FOUND, 1},
    };
    for (const auto& c : cases) {
        heldVersions() = c.held;
        pfa* h = pfatest::newTestHandle();
        h->version = static_cast<int16_t>(c.version);
        pfa_put_field(h, PFA_PRIVATE, "p");  // keeps version 0 from asking for the newest
        EXPECT_EQ(pfa_normalize_version(h), c.status) << c.version;
        EXPECT_EQ(h->version, c.after) << c.version;
        pfa_dispose(&h);
    }
    // Taken off again so that later tests on this type do not get their existence answers from the
    // list above.
    pfa_loc_method_unregister(pfatest::kTestType, PfaAccess);
}

TEST(Versions, SameVersion) {
    // Versions 0 and 1 count as the same, since a bare name stands for the first version;
    // otherwise the numbers must be equal. The two handles have different file names, so the
    // answer is about versions alone, and the files need not exist.
    struct Case {
        int a, b, same;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {2, 3, 0}, {4, 4, 1}, {1, 2, 0}};
    for (const Case& c : cases) {
        Handle a("/tmp/v/a.prt");
        Handle b("/tmp/v/b.prt");
        pfa_put_version(a.h, c.a);
        pfa_put_version(b.h, c.b);
        EXPECT_EQ(pfa_same_version(a.h, b.h), c.same) << c.a << " " << c.b;
    }
    Handle a("/tmp/v/a.prt");
    EXPECT_EQ(pfa_same_version(a.h, nullptr), 0);
}

}  // namespace
