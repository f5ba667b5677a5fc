// Split-path records: the pre-read with and without a file handle, the copy
// of the handles, the release of the texts and the three readers.

#include "coretools/splitpath.h"

#include "coretools/pfa.h"

#include "btk/mem.h"

#include "ct_testutil.h"
#include "ugc_testtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ugctest::narrow;

// Exercises split-path records: kdx_splitpath_preread fills the version and two texts from
// file_pfa, the three readers answer from the same handle without a pre-read, and
// kdx_splitpath_copy_files duplicates the handles into another record. A record owns its texts and
// handles, so release gives back the texts first and then whichever handles are set; the record's
// own storage is left to the caller.
void release(kdx_splitpath_info* rec) {
    free_name_pair(rec);
    if (rec->aux_pfa)
        pfa_free_kdx_file(&rec->aux_pfa);
    if (rec->file_pfa)
        pfa_free_kdx_file(&rec->file_pfa);
}

TEST(SplitPath, PrereadWithoutFileHandle) {
    kdx_splitpath_info rec{};
    rec.version = 7;
    EXPECT_EQ(kdx_splitpath_preread(&rec), 1);
    // The 7 set above must be overwritten. Without a handle the pre-read answers 1 yet still
    // allocates both texts, empty, so they have to be released like filled ones.
    EXPECT_EQ(rec.version, KDX_SPLITPATH_NO_FILE);
    ASSERT_NE(rec.name_text, nullptr);
    ASSERT_NE(rec.dir_text, nullptr);
    EXPECT_EQ(rec.name_text[0], 0);
    EXPECT_EQ(rec.dir_text[0], 0);
    EXPECT_EQ(free_name_pair(&rec), 0);
    EXPECT_EQ(rec.name_text, nullptr);
    EXPECT_EQ(rec.dir_text, nullptr);
    EXPECT_EQ(free_name_pair(nullptr), 0);
    EXPECT_EQ(kdx_splitpath_preread(nullptr), 0);
}

TEST(SplitPath, PrereadTakesVersionNameAndDirectory) {
    struct Row {
        std::string path;
        int version;
        std::string name;
        std::string dir;
    };
    const std::string n140(140, 'n');
    // A trailing number is the version: bolt.prt.3 gives the name bolt.prt and version 3, and a
    // path without one gives 0. Directories come back with backslashes, the closing one included.
    // In the last row 140 letters and .prt are cut to 127 characters, which loses the extension.
    const Row rows[] = {
        {"/parts/bolt.prt.3", 3, "bolt.prt", "\\parts\\"},
        {"/parts/sub/nut.asm", 0, "nut.asm", "\\parts\\sub\\"},
        {"/" + n140 + ".prt", 0, n140.substr(0, 127), "\\"},  // cut to the buffer
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        kdx_splitpath_info rec{};
        rec.file_pfa = pfa_new_from_name(row.path.c_str());
        ASSERT_NE(rec.file_pfa, nullptr);
        EXPECT_EQ(kdx_splitpath_preread(&rec), 0);
        EXPECT_EQ(rec.version, row.version);
        EXPECT_EQ(narrow(rec.name_text), row.name);
        EXPECT_EQ(narrow(rec.dir_text), row.dir);
        release(&rec);
    }
}

TEST(SplitPath, ReadersByTable) {
    kdx_splitpath_info withFile{};
    withFile.file_pfa = pfa_new_from_name("/w/a/bolt.prt.12");
    kdx_splitpath_info noFile{};
    wchar16 out[PFA_TEXT_CAP];

    struct Row {
        const char* what;
        const kdx_splitpath_info* rec;
        int version;
        int wnameStatus;
        std::string wname;
        int property;
        std::string name;
    };
    const Row rows[] = {
        {"with a file", &withFile, 12, 0, "\\w\\a\\", 1, "bolt.prt"},
        {"without a file", &noFile, -2, 11, "", 0, ""},
        {"null", nullptr, -2, 11, "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(dir_entry_get_version(row.rec), row.version);
        out[0] = u'x';
        out[1] = 0;
        EXPECT_EQ(dir_entry_get_wname(row.rec, out), row.wnameStatus);
        if (row.wnameStatus == 0) {
            EXPECT_EQ(narrow(out), row.wname);
        }
        // Preset so that the reader is seen to empty the area itself when it answers 0: the two
        // rows without a file expect an empty text.
        out[0] = u'x';
        EXPECT_EQ(dir_entry_get_property24(row.rec, out), row.property);
        EXPECT_EQ(narrow(out), row.name);
    }
    EXPECT_EQ(dir_entry_get_wname(&withFile, nullptr), 11);
    EXPECT_EQ(dir_entry_get_property24(&withFile, nullptr), 0);
    release(&withFile);
}

TEST(SplitPath, CopyFilesAllocatesTheTargetAndCopiesSetHandles) {
    kdx_splitpath_info source{};
    source.version = 4;
    source.file_pfa = pfa_new_from_name("/w/bolt.prt");
    kdx_splitpath_info* target = nullptr;
    EXPECT_EQ(kdx_splitpath_copy_files(nullptr, &target), 0);
    EXPECT_EQ(kdx_splitpath_copy_files(&source, nullptr), 0);
    ASSERT_EQ(kdx_splitpath_copy_files(&source, &target), 1);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->aux_pfa, nullptr);
    ASSERT_NE(target->file_pfa, nullptr);
    EXPECT_NE(target->file_pfa, source.file_pfa);
    EXPECT_EQ(pfa_compare(target->file_pfa, source.file_pfa), 0);
    EXPECT_EQ(target->version, 0);  // not copied
    EXPECT_EQ(target->name_text, nullptr);

    // A second copy into an existing record replaces its handles.
    source.aux_pfa = pfa_new_from_name("/w/");
    // The target's file handle is its own copy, so freeing the source's leaves it valid until the
    // next copy replaces it.
    pfa_free_kdx_file(&source.file_pfa);
    source.file_pfa = pfa_new_from_name("/w/nut.prt");
    ASSERT_EQ(kdx_splitpath_copy_files(&source, &target), 1);
    ASSERT_NE(target->aux_pfa, nullptr);
    char name[PFA_TEXT_CAP];
    pfa_get_full_name(target->file_pfa, name);
    EXPECT_STREQ(name, "\\w\\nut.prt");
    // release gives back what the record holds and relmem then frees the record itself, which the
    // copy allocated; source is a local and needs only the first.
    release(target);
    relmem(&target);
    release(&source);
}

}  // namespace
