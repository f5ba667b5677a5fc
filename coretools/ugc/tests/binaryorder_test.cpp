// Binary tags written in portions, and what does not follow them. A portion
// out of order is refused with 92 and reports, under ugc_set_cur_portion,
// exactly the lines that call gives for the access under way and the
// refused portion's flags, the access left as it was. A tag appended to the
// model while a binary tag's write is under way (an insertion, a
// replacement, a copy by bytes or by data) is refused with 92 before its
// handlers are told, with the reports of a whole tag's write beside the
// access under way; nothing is written, and the binary write goes on and
// reads back whole.
//
// The lines each row expects are written out in its table, and checked
// against ugc_set_cur_portion itself, called on a second handle put in the
// same state.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctoc.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_portionlines.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace binaryordertest {

using namespace ugctest;

// ===========================================================================
// Helpers
// ===========================================================================

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// n bytes of every value, from seed.
std::string bytesOf(int n, int seed) {
    std::string out(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 11 + seed) % 256);
    return out;
}

// What ugc_set_cur_portion reports for flags and name when the access under
// way is `state` of `current` (none when empty): a handle with a table of
// contents of its own, put in that state first, then the call.
std::vector<std::string> setCurPortionSays(int state, const std::u16string& current, int flags,
                                           const std::u16string& name,
                                           cttest::ReportCapture& reports) {
    ugc_file* twin = nullptr;
    EXPECT_EQ(ugc_alloc_handle(&twin), UGC_OK);
    EXPECT_EQ(ugc_init_toc_struct(twin), UGC_OK);
    if (!current.empty())
        ugc_set_cur_portion(twin, UGC_PORTION_FIRST | UGC_PORTION_WRITE, current.c_str());
    twin->toc->portion_state = state;
    reports.take();
    ugc_set_cur_portion(twin, flags, name.c_str());
    const std::vector<std::string> lines = portionLines(reports.take());
    ugc_dispose(&twin, 0);
    return lines;
}

std::u16string currentOf(const ugc_file* h) {
    return h->cur_portion ? std::u16string(h->cur_portion) : std::u16string();
}

std::vector<ugc_toc_entry> entriesOf(const ugc_file* h) {
    if (!h->toc || !h->toc->entries)
        return {};
    return {h->toc->entries, h->toc->entries + xar_count(h->toc->entries)};
}

bool sameEntries(const std::vector<ugc_toc_entry>& a, const std::vector<ugc_toc_entry>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// A binary tag read back whole from the model at path.
std::string binaryTagOf(const std::string& path, const wchar16* name, int room) {
    TagModel r(path, 1);
    std::string back(static_cast<size_t>(room), '\0');
    const int got = ugc_read_binary_tag_low(r.h, name, back.data(), room, UGC_PORTION_WHOLE);
    return got < 0 ? "(read answered " + std::to_string(got) + ")"
                   : back.substr(0, static_cast<size_t>(got));
}

class UgcBinaryOrder : public ::testing::Test {
protected:
    void SetUp() override {
        mCompress = ugc_get_tag_compress();
        mBinary = ugc_get_tag_binary();
        mFlag = pfa_get_compress_flag();
        mLevel = pfa_get_compress_level();
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        pfa_set_compress_level(0);
    }
    void TearDown() override {
        ugc_set_tag_compress(mCompress);
        ugc_set_tag_binary(mBinary);
        pfa_set_compress_flag(mFlag);
        pfa_set_compress_level(mLevel);
    }
    int mCompress = 0, mBinary = 0, mFlag = 0, mLevel = 0;
    cttest::TempDir mDir;
};

// ===========================================================================
// A refused portion reports as the portion state does
// ===========================================================================

// What a row does before its refused portion: a binary write's or read's
// portion, or the portion state set by its own call.
struct Before {
    enum Kind { kWrite, kRead, kSet } kind;
    const char16_t* tag;
    int portion;  // with kSet, the flags
};

TEST_F(UgcBinaryOrder, RefusedPortionReportsWhatTheStateUnderWaySays) {
    using B = Before;
    struct Case {
        const char* what;
        std::vector<Before> before;
        const char16_t* tag;  // the refused portion's
        int portion;
        std::vector<std::string> lines;  // reported under ugc_set_cur_portion
    };
    const Case cases[] = {
        {"a middle portion, no write under way", {}, u"B", 2, {"can't start in the middle"}},
        {"a last portion, no write under way", {}, u"B", 3, {"can't start in the middle"}},
        {"a last after the last",
         {{B::kWrite, u"A", 1}, {B::kWrite, u"A", 3}},
         u"A",
         3,
         {"can't start in the middle"}},
        {"another tag's first during a first",
         {{B::kWrite, u"A", 1}},
         u"B",
         1,
         {"tag mismatch", "supposed to be working"}},
        {"the same tag's first during its first",
         {{B::kWrite, u"A", 1}},
         u"A",
         1,
         {"supposed to be working"}},
        {"another tag whole during a middle",
         {{B::kWrite, u"A", 1}, {B::kWrite, u"A", 2}},
         u"B",
         0,
         {"tag mismatch", "supposed to be working"}},
        {"the same tag whole during its first",
         {{B::kWrite, u"A", 1}},
         u"A",
         0,
         {"supposed to be working"}},
        {"another tag's middle during a first", {{B::kWrite, u"A", 1}}, u"B", 2, {"tag mismatch"}},
        {"another tag's last during a middle",
         {{B::kWrite, u"A", 1}, {B::kWrite, u"A", 2}},
         u"B",
         3,
         {"tag mismatch"}},
        {"a middle portion of the tag being read",
         {{B::kRead, u"R", 1}},
         u"R",
         2,
         {"writing while reading"}},
        {"another tag's last during a read",
         {{B::kRead, u"R", 1}},
         u"B",
         3,
         {"tag mismatch", "writing while reading"}},
        {"a middle portion after a last in the state alone",
         {{B::kSet, u"A", UGC_PORTION_LAST | UGC_PORTION_WRITE}},
         u"A",
         2,
         {"supposed to be finishing"}},
    };
    const std::string path = mDir.file("model.prt");
    const std::string readTag = bytesOf(500, 1);
    cttest::ReportCapture reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newTagModel(path);
        TagModel m(path, 7);
        ASSERT_TRUE(m.open);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"R", readTag.data(), 500, UGC_PORTION_WHOLE, 0),
                  UGC_OK);
        std::string written;  // what the write under way has put
        char buffer[64];
        for (const Before& b : c.before) {
            if (b.kind == Before::kWrite) {
                const std::string data = bytesOf(40, b.portion);
                ASSERT_EQ(ugc_write_binary_tag_low(m.h, b.tag, data.data(), 40, b.portion, 0),
                          UGC_OK);
                written = b.portion == UGC_PORTION_LAST ? std::string() : written + data;
            } else if (b.kind == Before::kRead) {
                ASSERT_EQ(ugc_read_binary_tag_low(m.h, b.tag, buffer, 20, b.portion), 20);
            } else {
                ugc_set_cur_portion(m.h, b.portion, b.tag);
            }
        }
        const int state = m.h->toc->portion_state;
        const std::u16string current = currentOf(m.h);
        const std::vector<ugc_toc_entry> entries = entriesOf(m.h);
        const std::string data = bytesOf(30, 9);
        reports.take();
        EXPECT_EQ(ugc_write_binary_tag_low(m.h, c.tag, data.data(), 30, c.portion, 0),
                  UGC_E_INVALID);
        const std::string out = reports.take();
        EXPECT_EQ(shown(portionLines(out)), shown(c.lines)) << out;
        EXPECT_EQ(shown(portionLines(out)),
                  shown(setCurPortionSays(state, current, c.portion | UGC_PORTION_WRITE, c.tag,
                                          reports)));
        EXPECT_EQ(out.find("out of order"), std::string::npos) << out;
        EXPECT_EQ(out.find("ugc_write_binary_tag_low"), std::string::npos) << out;
        // The access under way is as it was, and goes on.
        EXPECT_EQ(m.h->toc->portion_state, state);
        EXPECT_TRUE(currentOf(m.h) == current);
        EXPECT_TRUE(sameEntries(entriesOf(m.h), entries));
        if (!written.empty()) {
            const std::string last = bytesOf(25, 3);
            EXPECT_EQ(ugc_write_binary_tag_low(m.h, current.c_str(), last.data(), 25,
                                               UGC_PORTION_LAST, 0),
                      UGC_OK);
            written += last;
        } else if (state & UGC_PORTION_READ) {
            EXPECT_EQ(ugc_read_binary_tag_low(m.h, u"R", buffer, 64, UGC_PORTION_LAST), 64);
            EXPECT_EQ(std::string(buffer, 64), readTag.substr(20, 64));
        } else if (state) {
            ugc_set_cur_portion(m.h, 0, current.c_str());
        }
        EXPECT_EQ(m.h->toc->portion_state, 0);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        m.close();
        EXPECT_TRUE(binaryTagOf(path, u"R", 600) == readTag);
        if (!written.empty()) {
            EXPECT_TRUE(binaryTagOf(path, current.c_str(), 600) == written);
        }
        reports.take();
    }
}

// ===========================================================================
// A tag appended during a binary tag's write is refused
// ===========================================================================

// Handlers of "ugc_ops" event 1 told of an insertion.
int gTold = 0;
int countTold(int, int event, ugc_file*, const wchar16*, int*, const ugc_ops_data*) {
    gTold += event == 1;
    return 0;
}

enum class Append { kInsert, kInsertCompact, kInsertSameName, kReplace, kCopy, kCopyData };

struct AppendCase {
    const char* what;
    Append how;
    const char16_t* tag;  // the tag the call appends
};

const AppendCase kAppends[] = {
    {"an insertion", Append::kInsert, u"T"},
    {"an insertion in compact lines", Append::kInsertCompact, u"T"},
    {"an insertion under the binary tag's name", Append::kInsertSameName, u"BIN"},
    {"a replacement", Append::kReplace, u"S"},
    {"a copy by bytes", Append::kCopy, u"C"},
    {"a copy by data", Append::kCopyData, u"C"},
};

// The call of the case on model m, the source model open as from.
int appendTo(const AppendCase& a, ugc_file* m, ugc_file* from, FxSample* sample) {
    switch (a.how) {
        case Append::kInsert:
        case Append::kInsertSameName:
            return ugc_insert_tagstruct(m, a.tag, &fx_sample_entry, sample, 0x0A);
        case Append::kInsertCompact:
            return ugc_insert_tagstruct(m, a.tag, &fx_sample_entry, sample, 0x06);
        case Append::kReplace:
            return ugc_replace_tagstruct(m, a.tag, &fx_sample_entry, sample);
        case Append::kCopy:
            return ugc_copy_tagstruct(from, u"SRC", m, a.tag);
        case Append::kCopyData:
            return ugc_copy_tag_data(from, u"SRC", m, a.tag);
    }
    return -1;
}

TEST_F(UgcBinaryOrder, TagAppendedDuringABinaryWriteIsRefused) {
    struct Binary {
        const char* what;
        int options;
        int portionsBefore;  // the portions written before the append
    };
    const Binary binaries[] = {
        {"after a first portion", 0, 1},
        {"after a middle portion", 0, 2},
        {"compressed, after a first portion", UGC_TAG_COMPRESS, 1},
    };
    const std::string source = mDir.file("source.prt");
    FxSample* sample = fx_build_sample(nullptr, 3);
    FxSample* other = fx_build_sample(nullptr, 5);
    newTagModel(source);
    {
        TagModel s(source, 7);
        ASSERT_TRUE(s.open);
        ASSERT_EQ(ugc_insert_tagstruct(s.h, u"SRC", &fx_sample_entry, other, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(s.h, 0, 0), UGC_OK);
    }
    ASSERT_GE(ugc_ops_add(1, &countTold, 0, 0), 0);
    cttest::ReportCapture reports;
    const std::string pieces[] = {bytesOf(3000, 1), bytesOf(2000, 2), bytesOf(1000, 3)};
    // The binary write with the append tried where the row says (or not at
    // all), then the append again once it has finished; the file's bytes.
    auto run = [&](const AppendCase& a, const Binary& b, const std::string& path, bool tryIt) {
        newTagModel(path);
        TagModel from(source, 1);
        TagModel m(path, 7);
        EXPECT_TRUE(from.open && m.open);
        EXPECT_EQ(ugc_insert_tagstruct(m.h, u"S", &fx_sample_entry, other, 0x0A), UGC_OK);
        for (int p = 1; p <= b.portionsBefore; ++p)
            EXPECT_EQ(
                ugc_write_binary_tag_low(m.h, u"BIN", pieces[p - 1].data(),
                                         static_cast<int>(pieces[p - 1].size()), p, b.options),
                UGC_OK);
        if (tryIt) {
            const int state = m.h->toc->portion_state;
            const std::u16string current = currentOf(m.h);
            const std::vector<ugc_toc_entry> entries = entriesOf(m.h);
            const int size = [&] {
                int bytes = 0;
                pfa_flush_file(m.h->pfa);
                pfa_get_file_size(m.h->pfa, &bytes);
                return bytes;
            }();
            gTold = 0;
            reports.take();
            EXPECT_EQ(appendTo(a, m.h, from.h, sample), UGC_E_INVALID);
            const std::string out = reports.take();
            const std::vector<std::string> want =
                a.how == Append::kInsertSameName
                    ? std::vector<std::string>{"supposed to be working"}
                    : std::vector<std::string>{"tag mismatch", "supposed to be working"};
            EXPECT_EQ(shown(portionLines(out)), shown(want)) << out;
            EXPECT_EQ(shown(portionLines(out)),
                      shown(setCurPortionSays(state, current, UGC_PORTION_WRITE, a.tag, reports)));
            EXPECT_EQ(gTold, 0) << "handlers told";
            EXPECT_EQ(m.h->toc->portion_state, state);
            EXPECT_TRUE(currentOf(m.h) == current);
            EXPECT_TRUE(sameEntries(entriesOf(m.h), entries));
            int after = 0;
            pfa_flush_file(m.h->pfa);
            pfa_get_file_size(m.h->pfa, &after);
            EXPECT_EQ(after, size) << "bytes written";
        }
        for (int p = b.portionsBefore + 1; p <= 3; ++p)
            EXPECT_EQ(ugc_write_binary_tag_low(
                          m.h, u"BIN", pieces[p - 1].data(), static_cast<int>(pieces[p - 1].size()),
                          p == 3 ? UGC_PORTION_LAST : UGC_PORTION_MIDDLE, b.options),
                      UGC_OK);
        EXPECT_EQ(m.h->toc->portion_state, 0);
        // Once the binary write has finished, the same call appends.
        EXPECT_EQ(appendTo(a, m.h, from.h, sample), UGC_OK);
        EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        m.close();
        return fileBytes(path);
    };
    const std::string path = mDir.file("model.prt");
    const std::string reference = mDir.file("reference.prt");
    for (const AppendCase& a : kAppends)
        for (const Binary& b : binaries) {
            SCOPED_TRACE(std::string(a.what) + ", " + b.what);
            const std::string got = run(a, b, path, true);
            const std::string want = run(a, b, reference, false);
            EXPECT_TRUE(got == want) << "the file differs from the one made without the call";
            EXPECT_TRUE(binaryTagOf(path, u"BIN", 7000) == pieces[0] + pieces[1] + pieces[2]);
            TagModel r(path, 1);
            EXPECT_NE(ugc_find_tag(r.h, a.tag), nullptr);
        }
    ugc_ops_remove(1, &countTold);
    fx_free_sample(sample);
    fx_free_sample(other);
}

}  // namespace binaryordertest
