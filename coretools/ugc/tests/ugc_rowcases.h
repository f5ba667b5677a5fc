#pragma once
// The row tests of the structure writers and readers: each case a row in a
// form, run into what it made and what it should have made; a record
// written in a form (a part's field mode or a tag of a model file) and read
// back.
//
//   kNamedTag, kCompactTag   a tag written as named lines or compact
//   rowFormName              a form's name in a case's name
//   RowCase, RowCases        a case and the fixture its table runs in
//   rowCaseName              a case's name as a test's name
//   writeRead                a record written and read back: its status
//   writtenFile              the file writeRead wrote
//   leftInPool               what the read's pool still holds, shown
//   UGC_ROW_SUITE            a suite that runs a table of cases as rows

#include "ugc_structparts.h"
#include "ugc_tagmodel.h"

#include "btk/mem.h"
#include "coretools/ugcdd.h"
#include "coretools/ugctag.h"
#include "ct_testutil.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>

namespace ugctest {

// Forms through a tag of a model file, beside the parts' field modes.
constexpr int kNamedTag = 100;
constexpr int kCompactTag = 105;

inline std::string rowFormName(int form) {
    switch (form) {
        case kNamed:
            return "named lines";
        case kNumbered:
            return "numbered lines";
        case kCompact:
            return "compact";
        case kNamedTag:
            return "named tag";
        case kCompactTag:
            return "compact tag";
        default:
            return "form " + std::to_string(form);
    }
}

// A row's outcome: what the read made, and what it should have made.
struct RowOutcome {
    std::string got;
    std::string want;
};

// One case: a row in a form.
struct RowCase {
    std::string name;
    std::function<RowOutcome(const std::string& dir)> run;
};
inline void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

inline std::string rowCaseName(const ::testing::TestParamInfo<RowCase>& info) {
    std::string name;
    for (char c : info.param.name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

class RowCases : public ::testing::TestWithParam<RowCase> {
protected:
    void check() {
        const RowOutcome o = GetParam().run(mDir.path());
        EXPECT_EQ(o.got, o.want);
    }
    cttest::TempDir mDir;
};

// Writes object through writeEntry in form and reads it back through
// readEntry into slot from pool; "status S", or "write S" when the write
// was refused.
inline std::string writeRead(const std::string& dir, int form, dd_entry* writeEntry, void* object,
                             dd_entry* readEntry, void* slot, btkMemMgr* pool) {
    if (form == kNamedTag || form == kCompactTag) {
        const std::string path = dir + "/model.prt";
        newTagModel(path);
        int status;
        {
            TagModel m(path, 7);
            status = ugc_insert_tagstruct(m.h, u"T", writeEntry, object,
                                          form == kCompactTag ? 0x06 : 0x0A);
            ugc_write_toc_to_disk(m.h, 0, 0);
        }
        if (status != 0)
            return "write " + std::to_string(status);
        TagModel r(path, 1);
        r.h->data_format = 0;
        r.h->max_id = 0;
        r.h->pool = pool;
        return "status " + std::to_string(ugc_read_tagstruct(r.h, slot, u"T", readEntry));
    }
    const std::string part = writeStructPart(dir + "/w", form, writeEntry, object);
    return "status " +
           std::to_string(readStructPart(dir + "/r", form, part, readEntry, slot, {.pool = pool}));
}

// The bytes of the file writeRead wrote in form into dir.
inline std::string writtenFile(const std::string& dir, int form) {
    return readFile(dir + (form == kNamedTag || form == kCompactTag ? "/model.prt" : "/w"));
}

// After the test's own free: the blocks the read's pool still holds.
inline std::string leftInPool(btkMemMgr* pool) {
    const size_t left = liveBlocks(pool);
    return left ? " (" + std::to_string(left) + " blocks left in the read's pool)" : "";
}

}  // namespace ugctest

// A suite Suite whose test Test checks each case of the table cases (a
// vector of RowCase) as a row: Rows/Suite.Test/<the case's name>.
#define UGC_ROW_SUITE(Suite, Test, cases)        \
    class Suite : public ::ugctest::RowCases {}; \
    TEST_P(Suite, Test) { check(); }             \
    INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(cases), ::ugctest::rowCaseName)
