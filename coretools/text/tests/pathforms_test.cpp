// The browser's path forms by table, each direction and back.

#include "coretools/folderbrowse.h"

#include "coretools/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// These tables check the conversion between Windows paths and a slash form in which drive C is
// written "///C". The helpers cast between std::u16string and wchar16 and turn null into "<null>",
// so a null result fails as a readable mismatch. The pointer from pfW points into its argument,
// which must outlive the call.
std::u16string pfText(const wchar16* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"<null>";
}
const wchar16* pfW(const std::u16string& text) {
    return reinterpret_cast<const wchar16*>(text.c_str());
}

// A single letter after three slashes becomes a drive. "//C/x" has two slashes and stays a server
// name, and in "///1/x" the digit is no drive, so its slashes are merely turned.
TEST(PathForms, BackslashFormByTable) {
    struct Row {
        std::u16string in, out;
    } rows[] = {
        {u"///C/dir/f.prt", u"C:\\dir\\f.prt"},
        {u"///d", u"d:"},
        {u"///C", u"C:"},
        {u"//C/x", u"\\\\C\\x"},
        {u"///1/x", u"\\\\\\1\\x"},
        {u"//srv/share/a", u"\\\\srv\\share\\a"},
        {u"dir/sub/", u"dir\\sub\\"},
        {u"C:\\already", u"C:\\already"},
        {u"plain.prt", u"plain.prt"},
        {u"", u""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(pfText(path_to_backslash_form_w(pfW(row.in))), row.out)
            << std::string(row.in.begin(), row.in.end());
    EXPECT_EQ(path_to_backslash_form_w(nullptr), nullptr);
}

// Runs of backslashes shrink to one, except for the pair that opens a server path. A drive without
// a backslash after its colon is refused with an empty string, as "C:rel" and "C:/dir" show.
TEST(PathForms, SlashFormByTable) {
    struct Row {
        std::u16string in, out;
    } rows[] = {
        {u"C:\\dir\\\\f.prt", u"///C/dir/f.prt"},
        {u"c:\\", u"///c/"},
        {u"\\\\srv\\share", u"//srv/share"},
        {u"\\\\srv\\\\\\share\\", u"//srv/share/"},
        {u"\\top\\x.prt", u"/top/x.prt"},
        {u"rel\\\\x.prt", u"rel/x.prt"},
        {u"C:rel", u""},
        {u"C:", u""},
        {u"C:/dir", u""},
        {u"dir/x.prt", u"dir/x.prt"},
        {u"\\", u"/"},
        {u"x", u"x"},
        {u"", u""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(pfText(path_to_slash_form_w(pfW(row.in))), row.out)
            << std::string(row.in.begin(), row.in.end());
    EXPECT_EQ(path_to_slash_form_w(nullptr), nullptr);
}

TEST(PathForms, LongPathsGrowTheBufferAndRoundTrip) {
    std::u16string windows = u"C:";
    for (int i = 0; i < 120; ++i)
        windows += u"\\folder" + std::u16string(1, char16_t(u'a' + i % 26));
    windows += u"\\f.prt";
    const std::u16string slash = pfText(path_to_slash_form_w(pfW(windows)));
    EXPECT_EQ(slash.substr(0, 5), u"///C/");
    // "C:" takes two units and "///C" four, while each separator stays one unit, so 968 units
    // become 970.
    EXPECT_EQ(slash.size(), windows.size() + 2);
    EXPECT_EQ(pfText(path_to_backslash_form_w(pfW(slash))), windows);
}

}  // namespace
