// Tags in external files: structures and raw bytes in files of their own
// and in the shared tag file, read back equal beside tags in the model;
// deletes, replacements, copies and failed writes keep the newest version
// of an own file the one the TOC describes; names from the file that would
// lead outside the model's folder touch nothing; a model written through a
// temporary names its tag files after itself.
//
// Divisions, in order:
//   1. Helpers
//   2. Round trips by table
//   3. Deletes, replacements and failed writes
//   4. Raw bytes, sizes and copies
//   5. Names: the model's own, unsafe ones from the file

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace tagexttest {

using namespace ugctest;
namespace fs = std::filesystem;

// ===========================================================================
// 1. Helpers
// ===========================================================================

std::string extText(const std::string& path) {
    // The stream reads raw bytes, so sizes and offsets match those on disk. A file that cannot be
    // opened gives an empty string and no error, so a missing file shows up only in the caller's
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds bare names, not contents, and does not descend into subfolders. The set sorts them, so two
// listings compare equal whatever order the directory iterator gives.
std::set<std::string> extListing(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out.insert(entry.path().filename().string());
    return out;
}

// Gives the reader a zeroed structure to fill, so no leftover bytes can pass for data that was
// read. The caller releases it with fx_free_sample.
FxSample* extBlank() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

// One unit per input byte plus a terminator is always enough: a two-byte character becomes one
// UTF-16 unit and a four-byte one becomes two. The resize then drops the spare zero units, so
// comparisons and substr see the real length.
std::u16string extWide(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    wcs_from_utf8(out.data(), utf8.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// Pins the process-wide compression and binary settings for one test. The member initialisers run
// before the constructor body, so they capture the old values before the setters change them; the
// destructor puts those values back.
struct ExtSettings {
    int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
    int flag = pfa_get_compress_flag(), level = pfa_get_compress_level();
    ExtSettings() {
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        pfa_set_compress_level(0);
    }
    ~ExtSettings() {
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
        pfa_set_compress_level(level);
    }
};

// A sample with rows that compress well.
FxSample* extSample(int seed, int rows) {
    // The caller owns the result. With rows at 0 the array stays as fx_build_sample left it;
    // otherwise the values cycle through 0 to 49 starting at seed % 50, so seed 6 gives 6, 7, ...
    // 49, 0, 1.
    FxSample* s = fx_build_sample(nullptr, seed);
    if (rows > 0) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a pointer.
        EXPECT_EQ(xar_resize(&s->xar, rows), 0);
        for (int k = 0; k < rows; ++k)
            s->xar[k] = (k + seed) % 50;
    }
    return s;
}

// One tag to insert and the entry it must produce. In the table, option bit 0x40 (own file) comes
// back as entry flag 0x20, and option bit 0x80 (shared file) as 0x40; so 0x4A gives 0x21 and 0x8A
// gives 0x41.
struct ExtCase {
    const char* tag;
    int options;
    int flags;  // of the TOC entry
    int seed;
};

// The order matters: a row's index is also its index in mSamples, and tests use fixed numbers such
// as 1 for OWN_PLAIN or 5 for SHARED_LZW. Tags in the model stand first and last, so reads cross
// from the model to external files and back.
const ExtCase kExtCases[] = {
    {"IN_MODEL", 0x0A, 0x01, 3}, {"OWN_PLAIN", 0x4A, 0x21, 4},      {"OWN_COMPACT", 0x46, 0x29, 5},
    {"OWN_LZW", 0x49, 0x22, 6},  {"SHARED_A", 0x8A, 0x41, 7},       {"SHARED_LZW", 0x89, 0x42, 8},
    {"SHARED_B", 0x86, 0x49, 9}, {"LAST_IN_MODEL", 0x05, 0x0A, 10},
};

// Each test gets its own folder with a new model in it. insertAll fills the model and records the
// source samples; expectTag then reads a tag through any handle and compares it with its sample,
// so insertAll has to run first.
class UgcTagExt : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = mDir.file("model.prt");
        newTagModel(mPath);
    }
    // Runs even when an ASSERT ends the test body early, so samples handed to mSamples are still
    // released. Samples kept out of that list must be freed by the test itself.
    void TearDown() override {
        for (FxSample* s : mSamples)
            fx_free_sample(s);
    }
    // An ASSERT in here leaves only this helper; the calling test carries on.
    void insertAll() {
        TagModel m(mPath, 7);
        ASSERT_TRUE(m.open);
        for (const ExtCase& c : kExtCases) {
            // Low three flag bits other than 1 select the large sample: 0x22, 0x42 and 0x0A give 2
            // and get 20000 rows, while 0x29 and 0x49 give 1 and get none.
            FxSample* s = extSample(c.seed, (c.flags & 7) != 1 ? 20000 : 0);
            // Stored before the insert is checked, so the indexes stay in step with kExtCases even
            // if one insert fails.
            mSamples.push_back(s);
            EXPECT_EQ(
                ugc_insert_tagstruct(m.h, extWide(c.tag).c_str(), &fx_sample_entry, s, c.options),
                UGC_OK)
                << c.tag;
        }
        // The tests reopen the model by path, so the entries must be on disk before this handle
        // goes away.
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        // While an external file is in use the handle is switched away from the model. A null
        // main_pfa and cleared flags show that it was switched back after the last insert.
        EXPECT_EQ(m.h->main_pfa, nullptr);
        EXPECT_EQ(m.h->flags & (UGC_EXT_TAG | UGC_SHARED_TAG), 0u);
    }
    // Compares twice, with the fixture's own comparison and with the library's structure diff, so
    // neither has to be relied on alone. It also checks that the read left the handle on the
    // model's stream.
    void expectTag(ugc_file* h, size_t i) {
        const ExtCase& c = kExtCases[i];
        FxSample* r = extBlank();
        EXPECT_EQ(ugc_read_tagstruct(h, r, extWide(c.tag).c_str(), &fx_sample_entry), UGC_OK)
            << c.tag;
        EXPECT_EQ(fx_compare(*mSamples[i], *r), "") << c.tag;
        EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, mSamples[i], r, 1, 0), 0) << c.tag;
        fx_free_sample(r);
        EXPECT_EQ(h->main_pfa, nullptr) << c.tag;
    }
    // Declared first and so destroyed last: the old settings return only after the other members
    // are gone.
    ExtSettings mSettings;
    cttest::TempDir mDir;
    std::string mPath;
    // Owned by the fixture; after insertAll, entry i is the source of kExtCases[i].
    std::vector<FxSample*> mSamples;
};

// ===========================================================================
// 2. Round trips by table
// ===========================================================================

TEST_F(UgcTagExt, EveryPlacementReadsBackEqual) {
    insertAll();
    // Own files hold their tag alone, from offset 0, in a first version;
    // the shared file holds its tags with their name lines and end marker.
    const std::set<std::string> files = extListing(mDir.path());
    for (const char* own : {"OWN_PLAIN", "OWN_COMPACT", "OWN_LZW"})
        EXPECT_EQ(files.count(std::string("model.prt.") + own + ".tag.1"), 1u) << own;
    EXPECT_EQ(files.count("model.prt.tag.1"), 1u);
    // Three own files, one shared file and the model itself; a stray or extra version would raise
    // the count.
    EXPECT_EQ(files.size(), 5u);
    const std::string shared = extText(mDir.file("model.prt.tag.1"));
    EXPECT_EQ(shared.substr(0, 10), "#SHARED_A\n");
    // "#END_OF_UGC\n" is 12 characters long, so this compares exactly the tail of the file.
    EXPECT_EQ(shared.substr(shared.size() - 12), "#END_OF_UGC\n");
    const std::string own = extText(mDir.file("model.prt.OWN_PLAIN.tag.1"));
    EXPECT_EQ(own.substr(0, 11), "#OWN_PLAIN\n");

    // Starts before the model is opened, so it collects the reports of every read in the loop
    // below.
    cttest::ReportCapture reports;
    TagModel r(mPath, 1);
    ASSERT_TRUE(r.open);
    for (size_t i = 0; i < std::size(kExtCases); ++i) {
        const ugc_toc_entry* e = ugc_find_tag(r.h, extWide(kExtCases[i].tag).c_str());
        ASSERT_NE(e, nullptr) << kExtCases[i].tag;
        EXPECT_EQ(e->flags, kExtCases[i].flags) << kExtCases[i].tag;
        if (e->flags & 0x20) {
            EXPECT_EQ(e->offset, 0) << kExtCases[i].tag;
        }
        if (std::string(kExtCases[i].tag) == "OWN_PLAIN") {
            // The length covers the whole own file, its name line included, not just the
            // structure's data.
            EXPECT_EQ(e->length, static_cast<int>(own.size()));
        }
        expectTag(r.h, i);
    }
    // The location does not ask for external files: reported, read all the same.
    EXPECT_TRUE(
        reports.reported("ugc_tagstruct_begin_read", "unexpected external file for tag OWN_LZW"));
    // The test comes before the decrement, so i runs from 7 down to 0 without the unsigned counter
    // wrapping. Going backwards also means no read can depend on where the previous one left the
    // shared stream.
    for (size_t i = std::size(kExtCases); i-- > 0;)
        expectTag(r.h, i);
    // The shared file stayed open for the handle; it goes with it.
    EXPECT_NE(r.h->shared_tag_pfa, nullptr);
    EXPECT_EQ(r.h->toc->portion_state, 0);
}

// Damages entries in memory only. The table is never written, so the files stay intact and each
// entry can be put back for the next row.
TEST_F(UgcTagExt, EntriesOutsideTheirFileAreRefused) {
    insertAll();
    cttest::ReportCapture reports;
    TagModel r(mPath, 1);
    ASSERT_TRUE(r.open);
    // A length of -1 means that the entry keeps its real length and only the offset is changed.
    struct Bad {
        const char* tag;
        int offset, length;
        int status;
        const char* report;
    } const bad[] = {
        {"OWN_PLAIN", 0, 1 << 28, UGC_E_FORMAT, "tag OWN_PLAIN outside the file"},
        {"OWN_PLAIN", 5, -1, UGC_E_FAILED, "nonzero offset"},
        {"SHARED_A", 1 << 28, -1, UGC_E_FORMAT, "tag SHARED_A outside the file"},
        {"SHARED_LZW", -5, -1, UGC_E_FORMAT, "tag SHARED_LZW outside the file"},
    };
    for (const Bad& b : bad) {
        ugc_toc_entry* e = ugc_find_tag(r.h, extWide(b.tag).c_str());
        ASSERT_NE(e, nullptr);
        // Copies the whole entry, because e points at the live one in the handle's table. Without
        // the restore at the end of the pass, one row's damage would reach the next row and the
        // final reads.
        const ugc_toc_entry saved = *e;
        e->offset = b.offset;
        if (b.length >= 0)
            e->length = b.length;
        FxSample* s = extBlank();
        EXPECT_EQ(ugc_read_tagstruct(r.h, s, extWide(b.tag).c_str(), &fx_sample_entry), b.status)
            << b.tag;
        EXPECT_TRUE(reports.reported("ugc_tagstruct_begin_read", b.report)) << b.report;
        fx_free_sample(s);
        *e = saved;
        // The model's stream is back and every tag still reads.
        EXPECT_EQ(r.h->main_pfa, nullptr);
        EXPECT_EQ(r.h->flags & (UGC_EXT_TAG | UGC_SHARED_TAG), 0u);
    }
    for (size_t i = 0; i < std::size(kExtCases); ++i)
        expectTag(r.h, i);
    // An own file that is gone answers 4.
    fs::remove(mDir.file("model.prt.OWN_LZW.tag.1"));
    FxSample* s = extBlank();
    // The entry is still in the table, so the failure comes from the missing file. The read of tag
    // 0 afterwards shows that the handle still works on the model.
    EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"OWN_LZW", &fx_sample_entry), UGC_E_NOT_FOUND);
    fx_free_sample(s);
    expectTag(r.h, 0);
}

// ===========================================================================
// 3. Deletes, replacements and failed writes
// ===========================================================================

TEST_F(UgcTagExt, DeleteRemovesTheOwnFileAndItsEntry) {
    insertAll();
    {
        // The inner scope closes the writing handle before the folder is checked and the model is
        // opened again.
        TagModel m(mPath, 7);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(m.h, &toc), UGC_OK);
        const int before = xar_count(toc->entries);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"OWN_COMPACT"), UGC_OK);
        // The entry leaves the table in memory at once; the write that follows makes the deletion
        // last on disk.
        EXPECT_EQ(xar_count(m.h->toc->entries), before - 1);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    EXPECT_FALSE(fs::exists(mDir.file("model.prt.OWN_COMPACT.tag.1")));
    TagModel r(mPath, 1);
    EXPECT_EQ(ugc_find_tag(r.h, u"OWN_COMPACT"), nullptr);
    for (size_t i = 0; i < std::size(kExtCases); ++i)
        if (std::string(kExtCases[i].tag) != "OWN_COMPACT")
            expectTag(r.h, i);
}

TEST_F(UgcTagExt, DeletingASharedTagLeavesTheModelsBytesAlone) {
    insertAll();
    const std::string before = extText(mPath);
    const std::string shared = extText(mDir.file("model.prt.tag.1"));
    {
        TagModel m(mPath, 7);
        // This first deletion is dropped with the handle, since no table is written. The second
        // block can therefore delete the same tag again and still get UGC_OK.
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"SHARED_A"), UGC_OK);
        EXPECT_EQ(ugc_find_tag(m.h, u"SHARED_A"), nullptr);
        // Only the table changes, and only when it is written.
        m.close();
    }
    // Byte equality of both files shows that the delete neither blanked a range in the model at
    // the shared tag's offset nor touched the shared file.
    EXPECT_EQ(extText(mPath), before);
    EXPECT_EQ(extText(mDir.file("model.prt.tag.1")), shared);
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"SHARED_A"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    TagModel r(mPath, 1);
    EXPECT_EQ(ugc_find_tag(r.h, u"SHARED_A"), nullptr);
    for (size_t i = 0; i < std::size(kExtCases); ++i)
        if (std::string(kExtCases[i].tag) != "SHARED_A")
            expectTag(r.h, i);
}

TEST_F(UgcTagExt, PackingMovesOnlyTheModelsOwnTags) {
    insertAll();
    const std::string shared = extText(mDir.file("model.prt.tag.1"));
    const std::string own = extText(mDir.file("model.prt.OWN_LZW.tag.1"));
    const auto size = fs::file_size(mPath);
    {
        TagModel m(mPath, 7);
        // IN_MODEL is row 0, so the loops below start at 1. LAST_IN_MODEL was inserted after it
        // and is the one remaining tag inside the model, so it is the one whose offset packing may
        // change.
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"IN_MODEL"), UGC_OK);
        ASSERT_EQ(ugc_pack_ugc_file(m.h), UGC_OK);
        // Read through the packing handle first and through a new one later: the first checks the
        // table in memory, the second what reached the disk. The test itself writes no table in
        // between.
        for (size_t i = 1; i < std::size(kExtCases); ++i)
            expectTag(m.h, i);
    }
    EXPECT_LT(fs::file_size(mPath), size);
    EXPECT_EQ(extText(mDir.file("model.prt.tag.1")), shared);
    EXPECT_EQ(extText(mDir.file("model.prt.OWN_LZW.tag.1")), own);
    TagModel r(mPath, 1);
    for (size_t i = 1; i < std::size(kExtCases); ++i)
        expectTag(r.h, i);
}

TEST_F(UgcTagExt, ReplaceDeletesTheOldOwnVersionOnlyAfterTheNewIsWritten) {
    insertAll();
    // Seed 40 differs from the 4 used for OWN_PLAIN, so reading the old contents back would fail
    // the comparison. This sample is not in mSamples and is freed at the end.
    FxSample* fresh = extSample(40, 0);
    {
        TagModel m(mPath, 7);
        // Options 0 put the new version in the model; the old file goes.
        ASSERT_EQ(ugc_replace_tagstruct(m.h, u"OWN_PLAIN", &fx_sample_entry, fresh), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        // Counts by scanning the table, because ugc_find_tag returns a single entry and would hide
        // an old one left beside the new.
        int named = 0;
        for (int i = 0; i < xar_count(m.h->toc->entries); ++i)
            named += std::u16string(m.h->toc->entries[i].name) == u"OWN_PLAIN";
        EXPECT_EQ(named, 1);
    }
    EXPECT_FALSE(fs::exists(mDir.file("model.prt.OWN_PLAIN.tag.1")));
    TagModel r(mPath, 1);
    const ugc_toc_entry* e = ugc_find_tag(r.h, u"OWN_PLAIN");
    ASSERT_NE(e, nullptr);
    // 0x60 joins the own-file bit 0x20 and the shared-file bit 0x40; with neither set the tag
    // lives in the model.
    EXPECT_EQ(e->flags & 0x60, 0);
    FxSample* back = extBlank();
    EXPECT_EQ(ugc_read_tagstruct(r.h, back, u"OWN_PLAIN", &fx_sample_entry), UGC_OK);
    EXPECT_EQ(fx_compare(*fresh, *back), "");
    fx_free_sample(back);
    fx_free_sample(fresh);
}

TEST_F(UgcTagExt, FailedWriteIntoAnOwnFileLeavesTheEarlierVersionNewest) {
    insertAll();
    // 200000 rows make the tag far larger than the 4096 bytes allowed below, so the write must
    // fail partway.
    FxSample* big = extSample(41, 200000);
    const std::set<std::string> before = extListing(mDir.path());
    {
        TagModel m(mPath, 7);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the library can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // without special rights.
        rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked later. An ASSERT returning from here would leave the
        // 4096-byte limit and the ignored signal in force for the rest of the process.
        const int result = ugc_insert_tagstruct(m.h, u"OWN_PLAIN", &fx_sample_entry, big, 0x4A);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        // The failure is recorded both outside the handle and on it. Both marks are cleared before
        // the handle closes and before later tests run.
        ugc_clear_write_failed();
        m.h->write_failed = 0;
        EXPECT_EQ(result, UGC_E_FAILED);
        EXPECT_EQ(xar_count(m.h->toc->entries), static_cast<int>(std::size(kExtCases)));
        EXPECT_EQ(m.h->main_pfa, nullptr);
        // Version 1 is again the newest own file, which is the one that the unchanged entry
        // describes.
        EXPECT_EQ(ugc_external_tag_version(m.h, u"OWN_PLAIN"), 1);
    }
    // The partial second version is gone; the first reads as before.
    EXPECT_EQ(extListing(mDir.path()), before);
    TagModel r(mPath, 1);
    expectTag(r.h, 1);
    fx_free_sample(big);
}

// ===========================================================================
// 4. Raw bytes, sizes and copies
// ===========================================================================

TEST_F(UgcTagExt, RawBytesInAnOwnFileHaveNoNameLineAndAreMeasured) {
    // The pattern repeats every 251 bytes and includes zero and newline values, so text handling
    // would show. The split at 3000 is not a multiple of 251 (remainder 239), so a second part
    // written at the wrong place would show too.
    std::string data(7000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 % 251);
    {
        TagModel m(mPath, 7);
        // Two calls build one tag, 3000 bytes and then 4000. The file must hold the 7000 bytes in
        // order with nothing before, between or after them.
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"RAW_OWN", data.data(), 3000, 1, 0x40), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"RAW_OWN", data.data() + 3000, 4000, 3, 0x40),
                  UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    const std::string file = mDir.file("model.prt.RAW_OWN.tag.1");
    EXPECT_TRUE(extText(file) == data);
    TagModel r(mPath, 1);
    ugc_toc_entry* e = ugc_find_tag(r.h, u"RAW_OWN");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flags, 0x31);
    EXPECT_EQ(ugc_binary_tag_size(r.h, u"RAW_OWN"), 7000);
    std::string back(7000, '\0');
    EXPECT_EQ(ugc_read_binary_tag_low(r.h, u"RAW_OWN", back.data(), 7000, 0), 7000);
    EXPECT_TRUE(back == data);
    // The file's size wins over an entry that disagrees, with a report.
    cttest::ReportCapture reports;
    // Changes the live entry in memory only; the file keeps its 7000 bytes.
    e->length = 6000;
    // Clears the result of the first read, so the second comparison cannot pass on old bytes.
    std::fill(back.begin(), back.end(), '\0');
    EXPECT_EQ(ugc_read_binary_tag_low(r.h, u"RAW_OWN", back.data(), 7000, 0), 7000);
    EXPECT_TRUE(reports.reported("ugc_tagstruct_begin_read", "filesize 7000 != toc length 6000"));
    EXPECT_TRUE(back == data);
}

TEST_F(UgcTagExt, StructureSizesAreCheckedOnlyUnderTheirRunMode) {
    insertAll();
    cttest::ReportCapture reports;
    TagModel r(mPath, 1);
    ugc_toc_entry* e = ugc_find_tag(r.h, u"OWN_PLAIN");
    ASSERT_NE(e, nullptr);
    const int length = e->length;
    // An entry a little short of its file: without the run mode the entry is
    // believed (the read ends early and fails or misses data), with it the
    // file's size is used and the tag reads back whole.
    e->length = length - 40;
    FxSample* s = extBlank();
    // The status is ignored on purpose, since either outcome is allowed; what counts is that the
    // sample does not come back whole.
    ugc_read_tagstruct(r.h, s, u"OWN_PLAIN", &fx_sample_entry);
    EXPECT_NE(fx_compare(*mSamples[1], *s), "");
    fx_free_sample(s);
    EXPECT_FALSE(reports.reported("ugc_tagstruct_begin_read", "filesize"));
    // The entry is still 40 short here, so the successful read that follows depends on this run
    // mode. It is process-wide and must be removed again; expectTag has only EXPECT checks, so the
    // removal is reached.
    add_debug_number(2000);
    expectTag(r.h, 1);
    remove_debug_number(2000);
    // For a file of 500 bytes the text would be "filesize 500 != toc length 460".
    const std::string report =
        "filesize " + std::to_string(length) + " != toc length " + std::to_string(length - 40);
    EXPECT_TRUE(reports.reported("ugc_tagstruct_begin_read", report)) << report;
}

TEST_F(UgcTagExt, CopiesOfOwnFileTagsByBytesAndByReencoding) {
    insertAll();
    // The target shares the source's folder, so its external files are told apart only by the
    // model name in front, as in target.prt.COPIED.tag.1.
    const std::string target = mDir.file("target.prt");
    newTagModel(target);
    {
        TagModel a(mPath, 1);
        TagModel b(target, 7);
        ASSERT_TRUE(a.open && b.open);
        EXPECT_EQ(ugc_copy_tagstruct(a.h, u"OWN_LZW", b.h, u"COPIED"), UGC_OK);
        EXPECT_EQ(ugc_copy_tag_data(a.h, u"OWN_COMPACT", b.h, u"REENCODED"), UGC_OK);
        EXPECT_EQ(ugc_copy_tag_data(a.h, u"SHARED_LZW", b.h, u"FROM_SHARED"), UGC_OK);
        EXPECT_EQ(ugc_copy_tag_data(a.h, u"OWN_LZW", b.h, u"OWN_REENCODED"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(b.h, 0, 0), UGC_OK);
    }
    EXPECT_TRUE(fs::exists(mDir.file("target.prt.COPIED.tag.1")));
    TagModel r(target, 1);
    struct Copy {
        const char16_t* name;
        // Index into mSamples of the source tag's sample: 3 is OWN_LZW, 2 is OWN_COMPACT and 5 is
        // SHARED_LZW.
        size_t sample;
    } const copies[] = {
        {u"COPIED", 3}, {u"REENCODED", 2}, {u"FROM_SHARED", 5}, {u"OWN_REENCODED", 3}};
    for (const Copy& c : copies) {
        FxSample* back = extBlank();
        EXPECT_EQ(ugc_read_tagstruct(r.h, back, c.name, &fx_sample_entry), UGC_OK);
        EXPECT_EQ(fx_compare(*mSamples[c.sample], *back), "");
        fx_free_sample(back);
    }
    // The same flags as the source OWN_LZW: the copy keeps both its encoding bits and its place in
    // an own file.
    EXPECT_EQ(ugc_find_tag(r.h, u"COPIED")->flags, 0x22);
}

// ===========================================================================
// 5. Names: the model's own, unsafe ones from the file
// ===========================================================================

TEST_F(UgcTagExt, ModelWrittenThroughATemporaryNamesTagFilesAfterItself) {
    const std::string name = mDir.file("fresh.prt");
    FxSample* s = extSample(12, 0);
    mSamples.push_back(s);
    ugc_file* h = ugc_open_output_named(name.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Confirms that the output really goes through a temporary; otherwise the file name checked
    // below would prove nothing.
    ASSERT_NE(h->orig_pfa, nullptr);
    EXPECT_EQ(ugc_insert_tagstruct(h, u"OWN", &fx_sample_entry, s, 0x4A), UGC_OK);
    EXPECT_EQ(ugc_close_output(h), 0);
    EXPECT_TRUE(fs::exists(mDir.file("fresh.prt.OWN.tag.1")));
    FxSample* back = extBlank();
    int version = 0;
    // The finished model is fresh.prt.1, yet its tag file is fresh.prt.OWN.tag.1. The reader must
    // drop the model's version number before it builds the tag file's name.
    EXPECT_EQ(ugc_read_tagstruct_from_file(extWide(name + ".1").c_str(), 49, u"OWN",
                                           &fx_sample_entry, back, nullptr, 0, &version),
              UGC_OK);
    EXPECT_EQ(fx_compare(*s, *back), "");
    fx_free_sample(back);
}

TEST_F(UgcTagExt, UnsafeNamesFromTheFileTouchNothingOutsideTheFolder) {
    insertAll();
    // A sibling folder's file that "../" names would reach.
    cttest::TempDir other;
    const std::string victim = other.file("victim.tag.1");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the library runs.
    std::ofstream(victim) << "keep\n";
    // Ends in "victim" without ".tag.1", because that suffix is added to a tag name when the own
    // file's name is built.
    const std::string relative = "../" + fs::path(other.path()).filename().string() + "/victim";
    const std::set<std::string> before = extListing(mDir.path());
    cttest::ReportCapture reports;
    {
        TagModel m(mPath, 7);
        ugc_toc_entry* e = ugc_find_tag(m.h, u"OWN_PLAIN");
        ASSERT_NE(e, nullptr);
        // Leaves room for the terminating zero, so wcs_cpy cannot write past the entry's name
        // array.
        const std::u16string bad = extWide(relative).substr(0, UGC_TOC_NAME_UNITS - 1);
        // Each pass renames the same entry, which keeps its own-file flag. ".." has to stay last,
        // because the delete after the loop looks the entry up under that name.
        for (const std::u16string& name : {bad, std::u16string(u"a/b"), std::u16string(u"..")}) {
            wcs_cpy(e->name, name.c_str());
            FxSample* s = extBlank();
            // Reading, measuring and opening each refuse the name in their own way: a not-found
            // status, a size of -1 and a null stream.
            EXPECT_EQ(ugc_read_tagstruct(m.h, s, name.c_str(), &fx_sample_entry), UGC_E_NOT_FOUND);
            fx_free_sample(s);
            EXPECT_EQ(ugc_binary_tag_size(m.h, name.c_str()), -1);
            EXPECT_EQ(ugc_external_tag_pfa(m.h, name.c_str()), nullptr);
        }
        // The entry goes; no file is deleted for it.
        EXPECT_EQ(ugc_delete_tagstruct(m.h, u".."), UGC_OK);
        EXPECT_EQ(ugc_find_tag(m.h, u".."), nullptr);
    }
    EXPECT_EQ(extText(victim), "keep\n");
    // An unchanged listing also shows that OWN_PLAIN's real file survived the deletion of its
    // renamed entry.
    EXPECT_EQ(extListing(mDir.path()), before);
    EXPECT_EQ(extListing(other.path()), std::set<std::string>{"victim.tag.1"});
}

}  // namespace tagexttest
