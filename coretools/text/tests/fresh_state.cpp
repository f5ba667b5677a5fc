// Every test of the text services starts as a fresh process would: unicode
// mode on, the native code page UTF-8, no language detected yet.

#include "coretools/lang.h"

#include "btk/text.h"
#include "winshim/codepage.h"

#include <gtest/gtest.h>

namespace {

class FreshTextState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        btkSetUnicodeEnabled(1);
        winshim::setNativeCodePage(CP_UTF8);
        lang_reset_for_tests();
    }
};

const bool gRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshTextState);
    return true;
}();

}  // namespace
