// Whole-file functions for one tagged structure: a new model file written
// and read back by name, a file older than the minimum version read as plain
// content, the format version of a file, and files that cannot be opened.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"

#include "btk/mem.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_rawhandle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// One namespace for the whole file: test sources compile in batches.
namespace tagfiletest {

using namespace ugctest;

// Converts a UTF-8 path for the functions that take wide names. One UTF-16 unit per input byte
// plus the terminator is room enough, since no UTF-8 sequence decodes to more units than it has
// bytes: a four-byte one gives two.
std::u16string wideName(const std::string& path) {
    std::u16string out(path.size() + 1, u'\0');
    wcs_from_utf8(out.data(), path.c_str());
    // The unused tail has to go: callers append u".1", and behind leftover nulls that suffix would
    // be lost to anyone reading through c_str().
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// A target for the readers with all its bytes zero, so its pointer members start out null and
// fx_free_sample can release it even after a read that failed. The caller owns it.
FxSample* emptySample() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

TEST(UgcTagFile, WrittenFileReadsBackByName) {
    cttest::TempDir dir;
    for (int type : {49, 1}) {
        SCOPED_TRACE(type);
        // Each type gets a name of its own, whole49.prt and whole1.prt. With a shared name the
        // second write would become version 2, and the ".1" below would read the first type's
        // file.
        const std::u16string name = wideName(dir.file("whole" + std::to_string(type) + ".prt"));
        // The new file is the name's first version.
        const std::u16string written = name + u".1";
        FxSample* s = fx_build_sample(nullptr, 5);
        EXPECT_EQ(
            ugc_write_tagstruct_file(name.c_str(), type, u"MAIN", s, &fx_sample_entry, nullptr),
            UGC_OK);
        FxSample* r = emptySample();

        int version = 0;
        // The 0 before &version is the minimum version. No file falls below it, so the structure
        // is looked up by its tag; the plain-content test further down passes a higher one.
        EXPECT_EQ(ugc_read_tagstruct_from_file(written.c_str(), type, u"MAIN", &fx_sample_entry, r,
                                               nullptr, 0, &version),
                  UGC_OK);
        EXPECT_EQ(version, UGC_CURRENT_VERSION);
        EXPECT_EQ(fx_compare(*s, *r), "");
        fx_free_sample(r);
        // An absent tag of a file that opens.
        r = emptySample();
        // The file opens but lacks the tag, so the status is UGC_E_NOT_FOUND; a file that cannot
        // be opened answers UGC_E_NOT_OPENED instead.
        EXPECT_EQ(ugc_read_tagstruct_from_file(written.c_str(), type, u"OTHER", &fx_sample_entry, r,
                                               nullptr, 0, &version),
                  UGC_E_NOT_FOUND);
        fx_free_sample(r);
        fx_free_sample(s);

        pfa* f = nullptr;
        ASSERT_EQ(pfa_alloc_kdx_file(&f), 0);
        // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its
        // two units, so three per unit plus the terminator suffices.
        std::string utf8(written.size() * 3 + 1, '\0');
        wcs_to_utf8(utf8.data(), written.c_str());
        pfa_parse_name(f, 1, utf8.c_str());
        int aux[3] = {-1, -1, -1};
        // Cleared so that the value checked next comes from this call and not from the read above.
        version = 0;
        // Here 1 means success and 0 refusal, unlike the UGC_OK statuses. A null file or a null
        // aux array is refused.
        EXPECT_EQ(ugc_get_file_version(f, aux, &version), 1);
        EXPECT_EQ(version, UGC_CURRENT_VERSION);
        EXPECT_EQ(ugc_get_file_version(f, nullptr, &version), 0);
        EXPECT_EQ(ugc_get_file_version(nullptr, aux, &version), 0);
        pfa_dispose(&f);
    }
}

// The version a handle's stream reads: the number after the name's last
// dot, 0 for none.
int openedVersion(ugc_file* h) {
    char name[PFA_TEXT_CAP] = "";
    // -1 matches no version in the test's table, so a missing handle or name shows up as a failure
    // and is not mistaken for "no version".
    if (!h || pfa_get_full_name(h->pfa, name) != 0)
        return -1;
    const char* dot = std::strrchr(name, '.');
    // For "same.prt.2" the last dot is followed by a digit, giving 2; for "same.prt" it is
    // followed by 'p', giving 0. The cast is needed because isdigit is undefined for negative char
    // values.
    return dot && std::isdigit(static_cast<unsigned char>(dot[1])) ? std::atoi(dot + 1) : 0;
}

TEST(UgcTagFile, NameWithoutVersionOpensTheNewest) {
    cttest::TempDir dir;
    // same.prt.1 and .2; gone.prt.1 and .2 with .2 deleted afterwards. Each
    // version holds the sample of its own seed.
    for (const char* base : {"same.prt", "gone.prt"})
        for (int seed : {1, 2}) {
            // The order of the seeds matters: seed 1 is written first and becomes version 1, seed
            // 2 becomes version 2. The content of a file thus tells which version was read.
            FxSample* s = fx_build_sample(nullptr, seed);
            ASSERT_EQ(ugc_write_tagstruct_file(wideName(dir.file(base)).c_str(), 1, u"MAIN", s,
                                               &fx_sample_entry, nullptr),
                      UGC_OK);
            fx_free_sample(s);
        }
    ASSERT_TRUE(std::ifstream(dir.file("same.prt.2")).good());
    // With version 2 removed, the newest gone.prt is version 1, which the bare name must now find.
    ASSERT_EQ(std::remove(dir.file("gone.prt.2").c_str()), 0);
    struct Case {
        const char* name;
        int version;  // opened; 0: none
    };
    // A bare name opens the highest version present, while a name with a number opens that version
    // or nothing: "gone.prt.2" expects 0 although gone.prt.1 exists.
    const Case cases[] = {{"same.prt", 2}, {"same.prt.1", 1}, {"same.prt.2", 2}, {"same.prt.3", 0},
                          {"gone.prt", 1}, {"gone.prt.2", 0}, {"absent.prt", 0}};
    cttest::ReportCapture reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const std::u16string wide = wideName(path);
        // By name for input.
        ugc_file* h = ugc_open_input_by_name(wide.c_str(), 1, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr);
        EXPECT_EQ(h != nullptr, c.version != 0);
        if (h) {
            EXPECT_EQ(openedVersion(h), c.version);
            EXPECT_EQ(ugc_close_input(h), 0);
        }
        // One tag read by name.
        FxSample* r = emptySample();
        const int read = ugc_read_tagstruct_from_file(wide.c_str(), 1, u"MAIN", &fx_sample_entry, r,
                                                      nullptr, 0, nullptr);
        if (c.version) {
            EXPECT_EQ(read, UGC_OK);
            // The version doubles as the seed, so for "same.prt" the expected content is rebuilt
            // from seed 2.
            FxSample* want = fx_build_sample(nullptr, c.version);
            EXPECT_EQ(fx_compare(*want, *r), "");
            fx_free_sample(want);
        } else {
            EXPECT_EQ(read, UGC_E_NOT_OPENED);
        }
        fx_free_sample(r);
        // For edit.
        pfa* file = pfa_new_from_name(path.c_str());
        ASSERT_NE(file, nullptr);
        ugc_file* e = ugc_pfa_open_edit(file, 1, 0);
        // The name object is released right after the open; the edit handle is used and closed
        // without it.
        pfa_dispose(&file);
        EXPECT_EQ(e != nullptr, c.version != 0);
        if (e) {
            EXPECT_EQ(openedVersion(e), c.version);
            // A successful edit close answers 1, whereas ugc_close_input answers 0.
            EXPECT_EQ(ugc_close_edit(e), 1);
        }
    }
    // Nothing was made under a name that had no file.
    EXPECT_FALSE(std::ifstream(dir.file("same.prt")).good());
    EXPECT_FALSE(std::ifstream(dir.file("same.prt.3")).good());
    EXPECT_FALSE(std::ifstream(dir.file("gone.prt.2")).good());
}

TEST(UgcTagFile, MissingFilesAnswerTheirStatuses) {
    cttest::TempDir dir;
    cttest::ReportCapture reports;
    const std::u16string absent = wideName(dir.file("absent.prt"));
    FxSample* r = emptySample();
    int version = 0;
    EXPECT_EQ(ugc_read_tagstruct_from_file(absent.c_str(), 49, u"MAIN", &fx_sample_entry, r,
                                           nullptr, 0, &version),
              UGC_E_NOT_OPENED);
    // The 0 set beforehand is overwritten: when the file does not open, the caller gets -1 as its
    // version.
    EXPECT_EQ(version, -1);
    const std::u16string noFolder = wideName(dir.file("no/such/folder/x.prt"));
    FxSample* s = fx_build_sample(nullptr, 2);
    // Refused at the open; nothing is left behind.
    EXPECT_EQ(ugc_write_tagstruct_file(noFolder.c_str(), 49, u"MAIN", s, &fx_sample_entry, nullptr),
              UGC_E_TAG_FILE);
    EXPECT_FALSE(std::ifstream(dir.file("no")).good());
    fx_free_sample(s);
    fx_free_sample(r);
}

TEST(UgcTagFile, FileBelowTheMinimumVersionIsReadAsPlainContent) {
    cttest::TempDir dir;
    const std::string path = dir.file("plain.prt");
    FxSample* s = fx_build_sample(nullptr, 4);
    ugc_file* h = ugc_open_output_named(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // The structure goes straight into the body without a tag insertion, so no tag name is given
    // for it.
    ugc_writestruct(h, 0, &fx_sample_entry, s, nullptr);
    ASSERT_EQ(ugc_close_output(h), 0);
    const std::u16string written = wideName(path) + u".1";
    FxSample* r = emptySample();
    int version = 0;
    // The minimum is one above the version just written, which makes the file too old for a tag
    // lookup. The name UNUSED is therefore not searched for; on the tagged path it would answer
    // UGC_E_NOT_FOUND, as OTHER does in the first test.
    EXPECT_EQ(ugc_read_tagstruct_from_file(written.c_str(), 1, u"UNUSED", &fx_sample_entry, r,
                                           nullptr, UGC_CURRENT_VERSION + 1, &version),
              UGC_OK);
    EXPECT_EQ(version, UGC_CURRENT_VERSION);
    EXPECT_EQ(fx_compare(*s, *r), "");
    fx_free_sample(r);
    fx_free_sample(s);
}

// Global because the setup callback receives just the handle and has no other way to report back.
// The test resets it before the write, so a repeated run counts from zero.
int gSetupCalls = 0;
void countSetup(ugc_file* h) {
    ++gSetupCalls;
    EXPECT_EQ(h->data_format, 0);
}

TEST(UgcTagFile, StructureWrittenAsAWholeFileReadsBack) {
    cttest::TempDir dir;
    const std::string path = dir.file("whole.txt");
    FxSample* s = fx_build_sample(nullptr, 6);
    gSetupCalls = 0;
    EXPECT_EQ(ugc_write_struct_to_file(path.c_str(), &fx_sample_entry, s, &countSetup), UGC_OK);
    EXPECT_EQ(gSetupCalls, 1);
    // The new file is the name's first version.
    const std::string written = path + ".1";
    std::ifstream in(written, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The marker is 12 characters long with its line feed, so its last occurrence must be the very
    // end of the file.
    EXPECT_EQ(text.rfind("#END_OF_UGC\n"), text.size() - 12);
    // Read back as plain lines from the file's start.
    bool opened = false;
    ugc_file* h = ugctest::rawHandleOpen(written, 1, &opened);
    ASSERT_TRUE(opened);
    // The raw open is followed by setting these fields by hand, before the first line is read. For
    // part_left, -1 is the value that the tests in tagio_test.cpp expect of a handle once a tag
    // read is over.
    h->version = UGC_CURRENT_VERSION;
    h->part_left = -1;
    char line[UGC_LINE_BUF_SIZE];
    // The first line is consumed here because ugc_readstruct is then called for level 1, the lines
    // below it. Without these two calls it would start one line too early.
    ugc_peek_level(h);
    ugc_read_value(h, line, 0);
    FxSample* r = emptySample();
    EXPECT_EQ(ugc_readstruct(h, 1, &fx_sample_entry, r), 0);
    EXPECT_EQ(fx_compare(*s, *r), "");
    ugctest::rawHandleClose(h);
    // Only the copy read back is released; s is still needed for the failing write below.
    fx_free_sample(r);
    // A file that cannot be opened is not taken for success.
    cttest::ReportCapture reports;
    // The same kind of missing folder gives UGC_E_FAILED here, but UGC_E_TAG_FILE from
    // ugc_write_tagstruct_file.
    EXPECT_EQ(
        ugc_write_struct_to_file(dir.file("no/such/x.txt").c_str(), &fx_sample_entry, s, nullptr),
        UGC_E_FAILED);
    fx_free_sample(s);
}

}  // namespace tagfiletest
