// Packing: a freed area above the threshold is packed away, every tag's
// stored bytes coming back identical and the file shorter; a small hole
// before a large tail is left; a pack that fails part-way leaves the model
// byte-identical, no temporary behind and the handle usable; the sort order
// and the threshold by table.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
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
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace tagpacktest {

using namespace ugctest;
namespace fs = std::filesystem;

// Binary mode, so that two texts are equal only if the files are byte-identical.
std::string packText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A set, because directory iteration has no fixed order; comparing two listings shows any file
// added or left behind.
std::set<std::string> packListing(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out.insert(entry.path().filename().string());
    return out;
}

// UTF-8 never needs more UTF-16 units than it has bytes, so size + 1 leaves room for the
// terminator, and the result is then cut at it: a two-byte letter gets three units and ends as
// one.
std::u16string packWide(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    wcs_from_utf8(out.data(), utf8.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// Each tag's stored bytes (name line and data) by name.
std::map<std::string, std::string> packAreas(const std::string& path) {
    // Positions come from the TOC but the bytes from the raw file, so tag decoding plays no part.
    // Keyed by name, the map stays equal when packing moves an area and differs when its bytes
    // change.
    TagModel r(path, 1);
    std::map<std::string, std::string> out;
    ugc_toc* toc = nullptr;
    if (ugc_get_toc(r.h, &toc) != UGC_OK)
        return out;
    const std::string text = packText(path);
    for (int i = 0; i < xar_count(toc->entries); ++i) {
        const ugc_toc_entry& e = toc->entries[i];
        // Links and free-space entries hold no tag, and packing is expected to remove the free
        // ones.
        if (ugc_is_toc_link_or_space(e.name))
            continue;
        char name[128];
        wcs_to_utf8(name, e.name);
        out[name] = text.substr(static_cast<size_t>(e.offset + r.h->toc_offset),
                                static_cast<size_t>(e.length));
    }
    return out;
}

struct PackSettings {
    // Read before the constructor body changes the settings, so the destructor restores what was
    // there before the test.
    int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
    int flag = pfa_get_compress_flag();
    PackSettings() {
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
    }
    ~PackSettings() {
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
    }
};

// Each test starts from a new model without tags. mSamples both owns the samples and lists the
// tags expectAll looks for, so a test that deletes a tag must free its sample and erase the entry.
class UgcTagPack : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = mDir.file("model.prt");
        newTagModel(mPath);
    }
    void TearDown() override {
        for (auto& [name, s] : mSamples)
            fx_free_sample(s);
    }
    // Tags of about rows * 6 bytes each, in order.
    void insert(const std::vector<std::pair<std::string, int>>& tags) {
        TagModel m(mPath, 7);
        ASSERT_TRUE(m.open);
        int seed = 20;
        for (const auto& [name, rows] : tags) {
            FxSample* s = fx_build_sample(nullptr, ++seed);
            ASSERT_EQ(xar_resize(&s->xar, rows), 0);
            // Up to five digits and a separator give the six bytes per row. The product stays
            // within int for the row counts used: 20000 * 7919 is about 158 million.
            for (int k = 0; k < rows; ++k)
                s->xar[k] = (k * 7919 + seed) % 100000;
            mSamples[name] = s;
            // Option 0x0A stores the tag uncompressed, so the row count fixes its size and the
            // tests can place areas on either side of the packing threshold.
            ASSERT_EQ(ugc_insert_tagstruct(m.h, packWide(name).c_str(), &fx_sample_entry, s, 0x0A),
                      UGC_OK);
        }
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    void expectAll(ugc_file* h) {
        for (const auto& [name, s] : mSamples) {
            auto* r = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
            std::memset(r, 0, sizeof *r);
            EXPECT_EQ(ugc_read_tagstruct(h, r, packWide(name).c_str(), &fx_sample_entry), UGC_OK)
                << name;
            EXPECT_EQ(fx_compare(*s, *r), "") << name;
            fx_free_sample(r);
        }
    }
    PackSettings mSettings;
    cttest::TempDir mDir;
    std::string mPath;
    std::map<std::string, FxSample*> mSamples;
};

// The order table puts own-file tags (0x21) first, then shared ones (0x41), then the rest; offsets
// decide only within a kind, so 0x41 at 500 still precedes 0x01 at 10.
TEST(UgcTagPackRules, SortOrderAndThresholdByTable) {
    struct Order {
        int flagsA, offsetA, flagsB, offsetB, sign;
    } const orders[] = {
        {0x21, 0, 0x01, 0, -1},  {0x01, 0, 0x21, 0, 1},   {0x01, 10, 0x01, 20, -1},
        {0x01, 20, 0x01, 10, 1}, {0x01, 10, 0x01, 10, 0}, {0x41, 500, 0x01, 10, -1},
        {0x21, 30, 0x21, 20, 1}, {0x21, 0, 0x41, 0, -1},
    };
    for (const Order& o : orders) {
        ugc_toc_entry a{}, b{};
        a.flags = o.flagsA;
        a.offset = o.offsetA;
        b.flags = o.flagsB;
        b.offset = o.offsetB;
        const int c = ugc_compare_tag_offsets(&a, &b);
        // Reduced to -1, 0 or 1, since only the sign of a comparison result counts.
        EXPECT_EQ((c > 0) - (c < 0), o.sign) << o.flagsA << " " << o.offsetA;
    }
    // Packing pays when more than 51200 bytes are free or fewer than 51200 have to move. Both
    // limits are strict: 51200 free with 51200 to move is 0, while one byte more free or one byte
    // less to move gives 1.
    struct Worth {
        int freeBytes, moved, worth;
    } const worths[] = {
        {60000, 5000000, 1}, {10000, 100000, 0}, {51200, 51200, 0},
        {51201, 51200, 1},   {0, 51199, 1},      {51200, 0, 1},
    };
    for (const Worth& w : worths)
        EXPECT_EQ(ugc_worth_packing(w.freeBytes, w.moved), w.worth)
            << w.freeBytes << " " << w.moved;
}

TEST_F(UgcTagPack, HoleAboveTheThresholdIsPackedAndEveryTagKeepsItsBytes) {
    // HOLE takes about 90000 bytes, enough on its own to pass the threshold. GAP adds a second
    // small hole, so the tags behind it move by a different distance.
    insert({{"FIRST", 100},
            {"HOLE", 15000},
            {"SECOND", 20000},
            {"THIRD", 300},
            {"GAP", 100},
            {"FOURTH", 500}});
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"HOLE"), UGC_OK);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"GAP"), UGC_OK);
        // Written out so that the pack below starts from a new handle that learns of the freed
        // areas from the file.
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    fx_free_sample(mSamples["HOLE"]);
    fx_free_sample(mSamples["GAP"]);
    mSamples.erase("HOLE");
    mSamples.erase("GAP");
    // Taken after the deletions, so it holds just the four tags that must survive unchanged.
    const auto areas = packAreas(mPath);
    const auto sizeBefore = fs::file_size(mPath);
    ::chmod(mPath.c_str(), 0640);
    const std::set<std::string> listing = packListing(mDir.path());
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_pack_ugc_file(m.h), UGC_OK);
        // Shorter by at least the freed areas.
        EXPECT_LT(fs::file_size(mPath) + 60000, sizeBefore);
        // The handle goes on with the packed file: reads and a new tag.
        expectAll(m.h);
        // A new tag through the same handle shows that its stream and TOC follow the packed file
        // and not the old one.
        FxSample* s = fx_build_sample(nullptr, 77);
        mSamples["AFTER"] = s;
        EXPECT_EQ(ugc_insert_tagstruct(m.h, u"AFTER", &fx_sample_entry, s, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    EXPECT_EQ(packListing(mDir.path()), listing);
    struct stat st {};
    ASSERT_EQ(::stat(mPath.c_str(), &st), 0);
    // The permissions set before packing must survive it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto after = packAreas(mPath);
    // AFTER was added after the reference was taken, so it is left out of the comparison.
    after.erase("AFTER");
    EXPECT_TRUE(after == areas);
    TagModel r(mPath, 1);
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
    for (int i = 0; i < xar_count(toc->entries); ++i)
        EXPECT_FALSE(ugc_is_toc_link_or_space(toc->entries[i].name));
    expectAll(r.h);
    // 12 is the length of the end marker line with its newline; nothing may follow it.
    EXPECT_EQ(packText(mPath).substr(fs::file_size(mPath) - 12), "#END_OF_UGC\n");
}

TEST_F(UgcTagPack, SmallHoleBeforeALargeTailIsLeft) {
    // SMALL frees about 9000 bytes and TAIL would have to move about 120000: too little gained and
    // too much to copy, so neither condition for packing holds.
    insert({{"SMALL", 1500}, {"TAIL", 20000}});
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"SMALL"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    fx_free_sample(mSamples["SMALL"]);
    mSamples.erase("SMALL");
    const std::string before = packText(mPath);
    ASSERT_GT(before.size(), 100000u);
    {
        TagModel m(mPath, 7);
        // Declining to pack is a success; the unchanged bytes below show that nothing was done.
        EXPECT_EQ(ugc_pack_ugc_file(m.h), UGC_OK);
    }
    EXPECT_EQ(packText(mPath), before);
    // Nothing freed: nothing to do.
    const std::string fresh = mDir.file("fresh.prt");
    newTagModel(fresh);
    TagModel f(fresh, 7);
    EXPECT_EQ(ugc_pack_ugc_file(f.h), UGC_OK);
}

TEST_F(UgcTagPack, PackingAwayTheOnlyTagEndsTheFileAfterTheTable) {
    // The model before its first tag, which packing must reproduce byte for byte.
    const std::string empty = packText(mPath);
    insert({{"ONLY", 15000}});
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"ONLY"), UGC_OK);
        // No TOC write follows, so the pack itself has to leave the emptied table on disk.
        ASSERT_EQ(ugc_pack_ugc_file(m.h), UGC_OK);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(m.h, &toc), UGC_OK);
        EXPECT_EQ(xar_count(toc->entries), 0);
    }
    fx_free_sample(mSamples["ONLY"]);
    mSamples.erase("ONLY");
    // The model as it was made: its table, emptied, and the end marker.
    EXPECT_EQ(packText(mPath), empty);
}

TEST_F(UgcTagPack, TableGrownIntoSeveralBlocksIsPackedIntoOneAndGrowsAgain) {
    std::vector<std::pair<std::string, int>> tags = {{"HOLE", 15000}};
    // 140 small tags overflow the first table block; the block_count check below makes sure the
    // test really starts from a table in several blocks.
    for (int i = 0; i < 140; ++i)
        tags.emplace_back("T" + std::to_string(i), 3);
    insert(tags);
    {
        TagModel m(mPath, 7);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(m.h, &toc), UGC_OK);
        EXPECT_GT(toc->block_count, 1);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"HOLE"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    fx_free_sample(mSamples["HOLE"]);
    mSamples.erase("HOLE");
    const auto areas = packAreas(mPath);
    const auto sizeBefore = fs::file_size(mPath);
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_pack_ugc_file(m.h), UGC_OK);
        expectAll(m.h);
    }
    EXPECT_LT(fs::file_size(mPath) + 60000, sizeBefore);
    EXPECT_TRUE(packAreas(mPath) == areas);
    // A new handle has to find every tag through the table on disk, not the one the packing handle
    // kept in memory.
    TagModel r(mPath, 1);
    expectAll(r.h);
}

TEST_F(UgcTagPack, FailedPackLeavesTheModelAsItWas) {
    insert({{"FIRST", 100}, {"HOLE", 15000}, {"SECOND", 20000}});
    {
        TagModel m(mPath, 7);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"HOLE"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    fx_free_sample(mSamples["HOLE"]);
    mSamples.erase("HOLE");
    const std::string before = packText(mPath);
    const std::set<std::string> listing = packListing(mDir.path());
    // 2000 bytes stops the pack near its start. Half the file stops it while copying: the model is
    // about 210000 bytes, so the limit is about 105000, below the 120000 that FIRST and SECOND
    // need.
    for (const rlim_t limit : {rlim_t(2000), rlim_t(before.size() / 2)}) {
        SCOPED_TRACE(limit);
        TagModel m(mPath, 7);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(m.h, &toc), UGC_OK);
        const int entries = xar_count(toc->entries);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the size limit raises SIGXFSZ, which ends the process by default; ignored, it
        // turns into a write error that the pack can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered, so the saved value can be restored without special
        // rights.
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = ugc_pack_ugc_file(m.h);
        // Limit and signal handler are restored before any result is checked, so a failing check
        // cannot leave them in force for later tests or for the test output.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, UGC_E_FAILED);
        // The write-failure state must be clear again, or the failed pack would still show after
        // it has been handled.
        EXPECT_EQ(ugc_get_write_failed(), 0);
        // Uses the TOC pointer fetched before the pack: a failed pack must leave that table in
        // place with its free entry.
        EXPECT_EQ(xar_count(toc->entries), entries);
        // The handle still reads every tag of the unchanged model.
        expectAll(m.h);
        // Closed first, so that anything the close writes is part of the comparison.
        m.close();
        EXPECT_EQ(packText(mPath), before);
        EXPECT_EQ(packListing(mDir.path()), listing);
    }
}

}  // namespace tagpacktest
