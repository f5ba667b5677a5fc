// A wide text longer than the writers' conversion area: it is cut at its
// last whole character that fits, so a line writer sees a text past any
// line and refuses it. The converter once wrote nothing of such a text, and
// under a modify-value hook (which leaves the judging of texts to the line
// guard) the whole text went as the empty one, with success.

#include "coretools/ugcstruct.h"

#include "btk/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// The whole text in UTF-8 (a lone surrogate as U+FFFD).
std::string wholeUtf8(const std::u16string& text) {
    std::string out(4 * text.size() + 4, '\0');
    int written = 0;
    EXPECT_EQ(btkStrUtf16ToUtf8Ex(out.data(), static_cast<int>(out.size()), &written, text.c_str(),
                                  -1, BTK_STR_SUBSTITUTE),
              BTK_E_OK);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

struct LongText {
    const char* what;
    std::u16string text;
    size_t widest;  // the longest character's bytes
};

std::vector<LongText> longTexts() {
    std::u16string mixed(2000, u'a');
    mixed += std::u16string(2000, u'\u4e2d');
    std::u16string pairs;
    for (int i = 0; i < 1100; ++i)
        pairs += u"\U0001F600";
    return {
        {"3,665 CJK characters", std::u16string(3665, u'\u4e2d'), 3},
        {"ASCII then CJK", mixed, 3},
        {"1,100 pairs", pairs, 4},
        {"1,500 lone high surrogates", std::u16string(1500, char16_t(0xD800)), 3},
    };
}

TEST(UgcWideCut, ATextPastTheConversionAreaIsCutAtItsLastWholeCharacter) {
    for (const LongText& row : longTexts()) {
        SCOPED_TRACE(row.what);
        const std::string whole = wholeUtf8(row.text);
        ASSERT_GT(whole.size(), static_cast<size_t>(UGC_CONV_SCRATCH_SIZE));
        std::vector<char> dst(UGC_CONV_SCRATCH_SIZE, 'x');
        EXPECT_EQ(ugc_conv_wcs_to_file(nullptr, dst.data(), row.text.c_str()), 0);
        const std::string cut(dst.data());
        // A prefix of the whole text, ending at a character, as long as fits.
        EXPECT_EQ(whole.compare(0, cut.size(), cut), 0);
        EXPECT_LE(cut.size(), static_cast<size_t>(UGC_CONV_SCRATCH_SIZE - 1));
        EXPECT_GT(cut.size() + row.widest, static_cast<size_t>(UGC_CONV_SCRATCH_SIZE - 1));
        EXPECT_NE(static_cast<unsigned char>(whole[cut.size()]) & 0xC0, 0x80);
    }
}

struct WideRecord {
    wchar16* text;
};

// A modify-value hook that changes nothing.
int unchanged(ugc_mod_value_request*, int) { return 0; }

TEST(UgcWideCut, ALongWidePointerTextIsRefusedInLinesWithOrWithoutAHook) {
    dd_entry members[1] = {ugctest::entryOf("w", DD_WSTRING | DD_POINTER, 0)};
    dd_entry entry = ugctest::structOf("Wide", sizeof(WideRecord), members, 1);
    cttest::TempDir dir;
    for (const LongText& row : longTexts()) {
        std::u16string text = row.text;
        WideRecord record{reinterpret_cast<wchar16*>(text.data())};
        for (int form : {ugctest::kNamed, ugctest::kNumbered}) {
            for (bool hook : {false, true}) {
                SCOPED_TRACE(std::string(row.what) + (form ? ", numbered" : ", named") +
                             (hook ? ", hooked" : ""));
                const std::string path = dir.file("wide.txt");
                ugc_file* h = ugctest::rawHandleOpen(path, 2);
                h->data_format = form;
                h->version = 1420;
                if (hook)
                    h->mod_value_hook =
                        reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&unchanged));
                EXPECT_EQ(ugc_writestruct(h, 0, &entry, &record, nullptr), UGC_WRITE_REFUSED);
                EXPECT_EQ(h->lines_refused, 1);
                ugc_flush(h, 1);
                ugctest::rawHandleClose(h);
                // Nothing of the structure where the check before its first
                // line refused it; under the hook, which leaves texts to the
                // guard, the whole lines before the text's, and never the
                // text's line (once the empty text's).
                const std::string file = ugctest::readFile(path);
                if (!hook) {
                    EXPECT_EQ(file, "");
                } else {
                    EXPECT_TRUE(file.empty() || file.back() == '\n') << file;
                    EXPECT_EQ(file.find(form == ugctest::kNamed ? "\n1 w" : "\n1 2"),
                              std::string::npos)
                        << file;
                }
            }
        }
    }
}

}  // namespace
