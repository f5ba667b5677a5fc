// The layer's users of temporary names create what they name exclusively: a
// file, link or folder that takes the name between the generator's check and
// the create is never written, followed or entered, and a fresh name is
// taken instead.

#include "coretools/paths.h"
#include "coretools/pfa.h"

#include "ct_testutil.h"

#include "btk/env.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// SetUp sets this back to 0, so the first name of each PlantedNames test holds "tok0000", the one
// plantingStat waits for, and the retry holds "tok0001".
int gToken = 0;
void predictableToken(char* out, int size) { std::snprintf(out, size, "tok%04d", gToken++); }

enum class Plant { File, Link, Folder };

Plant gKind = Plant::File;
std::string gPlanted;  // where something was planted ("" not yet)
std::string gVictim;   // what a planted link points to
int (*gRealStat)(const char*, struct stat*) = nullptr;
int (*gRealLstat)(const char*, struct stat*) = nullptr;

// The generator's check finds the first name free; right after it, another
// party takes the name.
int plantingStat(const char* path, struct stat* st) {
    // The real call runs first, so the caller is told the name is free although it is taken by the
    // time this returns. Planting needs a failed lookup, the first token in the path and nothing
    // planted yet, so it happens once per test and the retry under "tok0001" meets no obstacle.
    const int result = gRealStat(path, st);
    if (result != 0 && gPlanted.empty() && std::string(path).find("tok0000") != std::string::npos) {
        // Recorded before the entry is made, so a nested call to this function would find gPlanted
        // filled and not plant a second time.
        gPlanted = path;
        switch (gKind) {
            case Plant::File:
                cttest::writeFile(path, "planted");
                break;
            case Plant::Link:
                EXPECT_EQ(symlink(gVictim.c_str(), path), 0);
                break;
            case Plant::Folder:
                EXPECT_EQ(mkdir(path, 0755), 0);
                break;
        }
        // The planting calls may have changed errno; the caller must still see its lookup fail as
        // "no such file".
        errno = ENOENT;
    }
    return result;
}

// The same for the generator's check without following links.
int plantingLstat(const char* path, struct stat* st) {
    // plantingStat forwards through gRealStat, so pointing that at the real lstat for one call
    // reuses the whole planting logic. Both checks share gPlanted, so whichever runs first plants
    // and the other only forwards.
    const auto real = gRealStat;
    gRealStat = gRealLstat;
    const int result = plantingStat(path, st);
    gRealStat = real;
    return result;
}

const char* kindName(Plant kind) {
    return kind == Plant::File ? "file" : kind == Plant::Link ? "link" : "folder";
}

// An ASSERT here ends only this function, not the test that called it. The first one keeps a test
// from passing when the name was never contested, for instance if the token no longer appeared in
// the path.
void expectUntouched(Plant kind) {
    ASSERT_FALSE(gPlanted.empty()) << "nothing was planted";
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a planted link to its absent target and
    // fail.
    ASSERT_EQ(lstat(gPlanted.c_str(), &st), 0) << kindName(kind);
    switch (kind) {
        case Plant::File:
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(cttest::readFile(gPlanted), "planted");
            break;
        case Plant::Link:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // Nothing here creates the victim, so the planted link dangles. A create that followed
            // the link would bring the victim into being, which is what this detects.
            EXPECT_FALSE(std::filesystem::exists(gVictim)) << "the link was followed";
            break;
        case Plant::Folder:
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_TRUE(std::filesystem::is_empty(gPlanted)) << "the folder was entered";
            break;
    }
}

class PlantedNames : public testing::TestWithParam<Plant> {
protected:
    // The real functions are fetched before a test installs its overrides, because the planting
    // versions forward to them. The token source and TMP together make the temporary names
    // predictable and place those made under TMP in mDir.
    void SetUp() override {
        gToken = 0;
        gPlanted.clear();
        gKind = GetParam();
        gVictim = mElsewhere / "victim";
        gRealStat = reinterpret_cast<int (*)(const char*, struct stat*)>(
            winshim::sys::getSystemCall("stat"));
        gRealLstat = reinterpret_cast<int (*)(const char*, struct stat*)>(
            winshim::sys::getSystemCall("lstat"));
        set_temp_name_token_source(predictableToken);
        btkPutEnv("TMP", mDir.path().c_str());
    }
    // Both settings reach the whole process, so they are undone here to keep later tests from
    // getting predictable names or a TMP folder that is gone.
    void TearDown() override {
        set_temp_name_token_source(nullptr);
        unsetenv("TMP");
    }
    // The victim's path lies in a second folder, so it can never add to the entries that
    // ReplacingAFolder counts in mDir.
    cttest::TempDir mDir, mElsewhere;
};

TEST_P(PlantedNames, ReencodingAFile) {
    const std::string path = mDir / "text.txt";
    cttest::writeFile(path, "one\ntwo\n");
    pfa* h = pfa_new_from_name(path.c_str());
    ASSERT_NE(h, nullptr);
    pfa_put_encode(h, 1);
    {
        // The overrides last only for this block, so the checks afterwards run without them.
        winshim::sys::ScopedOverride planting("stat", &plantingStat);
        winshim::sys::ScopedOverride plantingNoFollow("lstat", &plantingLstat);
        EXPECT_EQ(pfa_convert_file_encoding(h, 2, 0), 0);
    }
    pfa_dispose(&h);
    expectUntouched(GetParam());
    // Eight characters of two bytes each after a two-byte mark make 18 bytes. The length is given
    // because the literal holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(cttest::readFile(path), std::string("\xFF\xFEo\0n\0e\0\n\0t\0w\0o\0\n\0", 18));
}

TEST_P(PlantedNames, TemporaryCopy) {
    const std::string path = mDir / "source.bin";
    // The zero byte in the middle shows a copy that treats the content as a C string: it would
    // come out as 5 bytes instead of 10.
    cttest::writeFile(path, std::string("bytes\0kept", 10));
    pfa* src = pfa_new_from_name(path.c_str());
    ASSERT_NE(src, nullptr);
    pfa* copy = nullptr;
    {
        winshim::sys::ScopedOverride planting("stat", &plantingStat);
        winshim::sys::ScopedOverride plantingNoFollow("lstat", &plantingLstat);
        // Success is 1 for this call, unlike the 0 of most calls around it.
        ASSERT_EQ(pfa_new_temp_copy(src, &copy, -6), 1);
    }
    char name[PFA_TEXT_CAP];
    ASSERT_EQ(pfa_get_full_name(copy, name), 0);
    // The first token went to the planted entry, so the copy must carry the second.
    EXPECT_NE(std::string(name).find("tok0001"), std::string::npos) << name;
    int size = 0;
    EXPECT_EQ(pfa_get_file_size(copy, &size), 0);
    EXPECT_EQ(size, 10);
    // The file and the handle are separate: the file is deleted through the handle first, then the
    // handle is freed.
    EXPECT_EQ(pfa_delete_file(copy, 0), 0);
    pfa_free_kdx_file(&copy);
    pfa_free_kdx_file(&src);
    expectUntouched(GetParam());
}

TEST_P(PlantedNames, ReplacingAFolder) {
    const std::string from = mDir / "new", to = mDir / "old";
    std::filesystem::create_directory(from);
    std::filesystem::create_directory(to);
    cttest::writeFile(from + "/n.txt", "new");
    cttest::writeFile(to + "/o.txt", "old");
    {
        winshim::sys::ScopedOverride planting("stat", &plantingStat);
        winshim::sys::ScopedOverride plantingNoFollow("lstat", &plantingLstat);
        EXPECT_EQ(replace_dir_by_name(from.c_str(), to.c_str()), 0);
    }
    expectUntouched(GetParam());
    EXPECT_EQ(cttest::readFile(to + "/n.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(to + "/o.txt"));
    EXPECT_FALSE(std::filesystem::exists(from));
    // Only the planted entry is left beside the folder: the aside copy went.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(mDir.path())) {
        (void)e;
        ++entries;
    }
    // The two are "old", now with the new content, and the planted entry; "new" has moved away.
    EXPECT_EQ(entries, 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedNames,
                         testing::Values(Plant::File, Plant::Link, Plant::Folder),
                         [](const testing::TestParamInfo<Plant>& info) {
                             // The result becomes part of the test's name, where gtest accepts
                             // only letters, digits and underscores.
                             return std::string(kindName(info.param));
                         });

// ===========================================================================
// Temporary folders
// ===========================================================================

mode_t gMkdirMode = 0;
int (*gRealMkdir)(const char*, mode_t) = nullptr;
int recordingMkdir(const char* path, mode_t mode) {
    // Keeps the mode of the latest call only, before the umask or a later chmod could change what
    // is seen on disk.
    gMkdirMode = mode;
    return gRealMkdir(path, mode);
}

TEST(TemporaryFolder, OwnerOnlyFromItsCreation) {
    cttest::TempDir dir;
    btkPutEnv("TMP", dir.path().c_str());
    gRealMkdir =
        reinterpret_cast<int (*)(const char*, mode_t)>(winshim::sys::getSystemCall("mkdir"));
    pfa* folder = nullptr;
    ASSERT_EQ(pfa_alloc_kdx_file(&folder), 0);
    {
        winshim::sys::ScopedOverride recording("mkdir", &recordingMkdir);
        ASSERT_EQ(pfa_make_temp_dir(folder), 0);
    }
    // Checking the mode given to mkdir itself shows the folder was private from the start; a chmod
    // after a wider mkdir would give the same final bits but leave a moment when others could
    // enter.
    EXPECT_EQ(gMkdirMode, 0700u);
    char name[PFA_TEXT_CAP];
    ASSERT_EQ(pfa_get_full_name(folder, name), 0);
    std::string path = name;
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    // The handle's name may be in Windows form, which stat cannot use. With the trailing separator
    // already gone, "C:\tmp\x" becomes "C:/tmp/x" here and "/tmp/x" below.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.size() > 2 && path[1] == ':')
        path = path.substr(2);  // "C:" is "/" here
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    pfa_free_kdx_file(&folder);
    unsetenv("TMP");
}

}  // namespace
