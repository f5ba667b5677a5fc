// Sentences of the structure read's rules that no other test pins, each
// shown on a part the library wrote and a test edited: a value that cannot
// be read, element lines past an array's length, "NULL" in compact form.

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"

#include "ct_testutil.h"
#include "tempdir.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace structrulestest {

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

struct RuRecord {
    int row[3];
    double real;
    int whole;
    char** texts;  // xarray of pointer texts
    char* note;
};

dd_entry ruMember(const char* name, uint32_t flags, size_t offset, int dim = 0) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = static_cast<int32_t>(offset);
    e.dims[0] = dim;
    return e;
}

dd_entry ruMembers[] = {
    ruMember("row", DD_INT | DD_FIXED, offsetof(RuRecord, row), 3),
    ruMember("real", DD_DOUBLE, offsetof(RuRecord, real)),
    ruMember("whole", DD_INT, offsetof(RuRecord, whole)),
    ruMember("texts", DD_STRING | DD_POINTER | DD_XARRAY, offsetof(RuRecord, texts), 4),
    ruMember("note", DD_STRING | DD_POINTER, offsetof(RuRecord, note)),
};

dd_entry ruEntry() {
    dd_entry e{};
    e.name = "RuRecord";
    e.flags = DD_STRUCT;
    e.size = sizeof(RuRecord);
    e.members = ruMembers;
    e.member_count = 5;
    return e;
}
dd_entry gRuEntry = ruEntry();

char* ruText(const char* text) {
    auto* p = static_cast<char*>(memmgr_getmem(nullptr, std::strlen(text) + 1));
    std::memcpy(p, text, std::strlen(text) + 1);
    return p;
}

RuRecord ruWritten(const char* note) {
    RuRecord r{};
    r.row[0] = 11;
    r.row[1] = 12;
    r.row[2] = 13;
    r.real = 1.5;
    r.whole = 12;
    r.texts = static_cast<char**>(memmgr_xar_alloc(nullptr, 2, sizeof(char*), 4));
    r.texts[0] = ruText("a");
    r.texts[1] = ruText("b");
    r.note = ruText(note);
    return r;
}

void ruFree(RuRecord& r) {
    for (int i = 0; r.texts && i < xar_count(r.texts); ++i)
        rlsmem(r.texts[i]);
    if (r.texts)
        xar_free(&r.texts);
    rlsmem(r.note);
    r = RuRecord{};
}

void ruReplace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in\n" << text;
    text.replace(at, from.size(), to);
}

class UgcStructRules : public ::testing::TestWithParam<int> {
protected:
    TempDir mDir;
};

// A value that cannot be read leaves its element as it was, a number's
// trailing text is dropped, and element lines past an array's length are
// skipped: the read's status stays 0, the members after them read.
TEST_P(UgcStructRules, UnreadableValuesAndSurplusLinesAreNoFormatError) {
    const int mode = GetParam();
    RuRecord w = ruWritten("end");
    std::string part = ugctest::writeStructPart(mDir.file("w"), mode, &gRuEntry, &w);
    ruFree(w);
    ruReplace(part, "11,12,13", "11,x,13");
    ruReplace(part, " 1.5\n", " 1.5x\n");
    ruReplace(part, " 12\n", " 12abc\n");
    // A third element line past the length of 2.
    const std::string second = mode == kNamed ? "2 texts b\n" : "b\n";
    const size_t at = part.find(second);
    ASSERT_NE(at, std::string::npos) << part;
    const size_t lineEnd = part.find('\n', at);
    std::string third = part.substr(part.rfind('\n', at) + 1, lineEnd - part.rfind('\n', at));
    third.replace(third.rfind('b'), 1, "c");
    part.insert(lineEnd + 1, third);
    RuRecord r{};
    EXPECT_EQ(ugctest::readStructPart(mDir.file("r"), mode, part, &gRuEntry, &r), 0) << part;
    EXPECT_EQ(r.row[0], 11);
    EXPECT_EQ(r.row[1], 0);
    EXPECT_EQ(r.row[2], 13);
    EXPECT_EQ(r.real, 1.5);
    EXPECT_EQ(r.whole, 12);
    ASSERT_TRUE(r.texts);
    ASSERT_EQ(xar_count(r.texts), 2);
    EXPECT_STREQ(r.texts[1], "b");
    ASSERT_TRUE(r.note);
    EXPECT_STREQ(r.note, "end");
    ruFree(r);
}

INSTANTIATE_TEST_SUITE_P(Lines, UgcStructRules, ::testing::Values(kNamed, kNumbered),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == kNamed ? "named" : "numbered");
                         });

// "NULL" is the null text in lines; the compact form carries it as a text.
TEST(UgcStructRulesNull, TheCompactFormCarriesNullAsAText) {
    TempDir dir;
    for (const int mode : {kNamed, kNumbered, kCompact}) {
        SCOPED_TRACE(mode);
        RuRecord w = ruWritten("NULL");
        rlsmem(w.texts[0]);
        w.texts[0] = ruText("NULL");
        const std::string part = ugctest::writeStructPart(dir.file("w"), mode, &gRuEntry, &w);
        ruFree(w);
        RuRecord r{};
        EXPECT_EQ(ugctest::readStructPart(dir.file("r"), mode, part, &gRuEntry, &r), 0);
        ASSERT_TRUE(r.texts);
        if (mode == kCompact) {
            ASSERT_TRUE(r.note && r.texts[0]);
            EXPECT_STREQ(r.note, "NULL");
            EXPECT_STREQ(r.texts[0], "NULL");
        } else {
            EXPECT_EQ(r.note, nullptr);
            EXPECT_EQ(r.texts[0], nullptr);
        }
        ruFree(r);
    }
}

}  // namespace structrulestest
