// Wide names: the file-name parsers that split through the layer, the wide
// getters and name parts, the lower-casing of a wide name, the other space's
// root and the type-extension question.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/names.h"
#include "coretools/objtype.h"

#include "ct_reports.h"
#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cttest::ReportCapture;

// Copies the text into a string so that the parts can be joined with plus and compared in one go.
// The pointer must not be null and the text must be terminated.
std::u16string w(const wchar16* s) { return s; }

TEST(PfaWideNames, FileNameParsersSplitThroughTheLayer) {
    // No sizes are passed to the parsers, so the buffers must be large enough for the longest
    // part.
    wchar16 dir[260], name[260], type[260], version[260], instance[260], generic[260];
    // Parts that are missing come back as empty strings, not as leftovers from an earlier call.
    // The folder keeps its last backslash, while type and version come without their dots.
    EXPECT_EQ(parse_filename_buffer(u"model", dir, name, type, version), 0);
    EXPECT_EQ(w(dir) + u"|" + name + u"|" + type + u"|" + version, u"|model||");
    EXPECT_EQ(parse_filename_buffer(u"dir\\model.prt.3", dir, name, type, version), 0);
    EXPECT_EQ(w(dir) + u"|" + name + u"|" + type + u"|" + version, u"dir\\|model|prt|3");
    EXPECT_EQ(parse_filename_buffer(u"C:\\w\\", dir, name, type, version), 0);
    EXPECT_EQ(w(dir) + u"|" + name + u"|" + type, u"C:\\w\\||");  // a directory has no type

    // The form instance<generic> is split at the angle brackets. It counts only when the closing
    // bracket ends the name: in "a<b>c.prt" the whole "a<b>c" is the generic name and the instance
    // is empty.
    EXPECT_EQ(generic_parse_filename_buffer(u"bolt_m6<bolt>.prt.2", dir, instance, generic, type,
                                            version),
              0);
    EXPECT_EQ(w(instance) + u"|" + generic + u"|" + type + u"|" + version, u"bolt_m6|bolt|prt|2");
    EXPECT_EQ(generic_parse_filename_buffer(u"a<b>c.prt", dir, instance, generic, type, version),
              0);
    EXPECT_EQ(w(instance) + u"|" + generic, u"|a<b>c");

    ReportCapture reports;
    // Two separate refusals with the same answer, 100: a name part of 66 units is too long, and a
    // host of 32 units keeps the name from being parsed at all. The reports tell them apart.
    const std::u16string longPart = std::u16string(66, u'n') + u".prt";
    EXPECT_EQ(parse_filename_buffer(longPart.c_str(), dir, name, type, version), 100);
    EXPECT_TRUE(reports.reported("parse_filename_buffer", "name too long"));
    const std::u16string longHost = u"/////" + std::u16string(32, u'h') + u"/f.prt";
    EXPECT_EQ(parse_filename_buffer(longHost.c_str(), dir, name, type, version), 100);
    EXPECT_TRUE(reports.reported("parse_filename_buffer", "couldn't parse"));

    int v = -1;
    // Unlike the buffer parsers, this one gives the version as a number.
    EXPECT_EQ(parse_model_name(u"d\\i<g>.prt.3", dir, instance, generic, type, &v), 0);
    EXPECT_EQ(w(dir) + u"|" + instance + u"|" + generic + u"|" + type, u"d\\|i|g|prt");
    EXPECT_EQ(v, 3);
    // The model parser adds its own rules: a drw may not have an instance<generic> name, and a
    // type of four letters is too long. Each refusal has its own answer, 100 and 1, and a null
    // name gives 92.
    EXPECT_EQ(parse_model_name(u"i<g>.drw", dir, instance, generic, type, &v), 100);
    EXPECT_TRUE(reports.reported("parse_model_name", "type can't have family name"));
    EXPECT_EQ(parse_model_name(u"x.abcd", dir, instance, generic, type, &v), 1);
    EXPECT_TRUE(reports.reported("parse_model_name", "ext too long"));
    EXPECT_EQ(parse_model_name(nullptr, dir, instance, generic, type, &v), 92);

    wchar16 out[260];
    // Only the instance and the brackets are dropped; folder, type and version stay.
    EXPECT_EQ(get_generic_file_name(u"dir\\inst<gen>.prt.3", out), 0);
    EXPECT_EQ(w(out), u"dir\\gen.prt.3");
}

TEST(PfaWideNames, CatDirFileName) {
    wchar16 out[260];
    // The version is added only when it is not zero, and a null type leaves out the dot as well.
    // Forward slashes in the folder come back as backslashes.
    EXPECT_EQ(cat_dir_file_name(u"C:\\w\\", -1, u"a", u"prt", 2, out), 1);
    EXPECT_EQ(w(out), u"C:\\w\\a.prt.2");
    // A folder without its delimiter keeps its last level and its drive.
    EXPECT_EQ(cat_dir_file_name(u"C:\\w\\v", -1, u"a", u"prt", 0, out), 1);
    EXPECT_EQ(w(out), u"C:\\w\\v\\a.prt");
    EXPECT_EQ(cat_dir_file_name(u"C:/w/v", -1, u"a", nullptr, 0, out), 1);
    EXPECT_EQ(w(out), u"C:\\w\\v\\a");
    // 258 units of folder plus a delimiter and "a.prt" make 264, more than the 260 units of the
    // answer, so the join is refused with 0.
    const std::u16string tooLong(258, u'd');
    EXPECT_EQ(cat_dir_file_name(tooLong.c_str(), -1, u"a", u"prt", 0, out), 0);
    EXPECT_EQ(filename_host_is_local(u"C:\\x.prt"), 1);
    EXPECT_EQ(filename_host_is_local(u"otherhost:/x.prt"), 0);
    EXPECT_EQ(filename_host_is_local(nullptr), 0);
}

TEST(PfaWideNames, SplitAndParts) {
    wchar16 loc[260], base[260], ext[260];
    int type = -1, version = -1;
    // Splitting keeps the case of the name, unlike pfa_lowercase_wide_name below.
    EXPECT_EQ(pfa_split_wide_name(u"C:\\w\\Bolt.PRT.4", loc, &type, base, ext, &version), 0);
    EXPECT_EQ(w(loc) + u"|" + base + u"|" + ext, u"C:\\w\\|Bolt|PRT");
    EXPECT_EQ(type, PfaStdFilesystem);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(pfa_split_wide_name(nullptr, loc, &type, base, ext, &version), PFA_E_INVALID_INPUT);
    // The output pointers are null here, so the refusal comes from the length alone: 260 units
    // leave no room for the terminator.
    EXPECT_EQ(pfa_split_wide_name(std::u16string(260, u'a').c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
              PFA_E_INVALID_INPUT);

    wchar16 lower[260];
    // Only the file name is lowered; the folder W keeps its capital.
    EXPECT_EQ(pfa_lowercase_wide_name(u"C:\\W\\Bolt.PRT", lower), 0);
    EXPECT_EQ(w(lower), u"C:\\W\\bolt.prt");
    const std::u16string longHost = u"/////" + std::u16string(32, u'h') + u"/X";
    // A name that cannot be parsed is copied unchanged and answered with 1, so the caller still
    // has a usable string.
    EXPECT_EQ(pfa_lowercase_wide_name(longHost.c_str(), lower), 1);
    EXPECT_EQ(w(lower), longHost);
    EXPECT_EQ(pfa_wide_name_is_relative(u"a\\b.prt"), 1);
    EXPECT_EQ(pfa_wide_name_is_relative(u"C:\\a\\b.prt"), 0);

    pfa* h = pfa_new_from_wide_name(u"C:\\w\\v\\x.prt.2");
    ASSERT_NE(h, nullptr);
    // The name goes from handle to parts and back to a second handle. In the parts the drive is
    // written "C|"; the full name at the end has its colon again, and folder, type and version
    // survive the trip.
    pfa_wide_name_parts parts;
    EXPECT_EQ(pfa_to_wide_name_parts(h, &parts), 0);
    EXPECT_EQ(w(parts.device) + u"|" + parts.path + u"|" + parts.name + u"|" + parts.extension,
              u"C|\\w\\v\\|x|prt");
    EXPECT_EQ(parts.version, 2);
    pfa* back = nullptr;
    pfa_alloc_kdx_file(&back);
    EXPECT_EQ(pfa_from_wide_name_parts(&parts, back), 0);
    wchar16 full[260];
    EXPECT_EQ(pfa_get_full_wide_name(back, full), 0);
    EXPECT_EQ(w(full), u"C:\\w\\v\\x.prt.2");
    EXPECT_EQ(pfa_needs_type_ext(back), 1);
    pfa_put_ext(back, "zzz");
    EXPECT_EQ(pfa_needs_type_ext(back), 0);
    EXPECT_EQ(pfa_needs_type_ext(nullptr), 0);
    // The buffer still holds the full name from above, so the empty string shows that a failed
    // call clears it.
    EXPECT_EQ(pfa_get_full_wide_name(nullptr, full), PFA_E_NOT_VALID);
    EXPECT_EQ(full[0], 0);
    pfa_free_kdx_file(&back);
    pfa_free_kdx_file(&h);

    setenv("PFA_WIDE_DIR", "C:/data", 1);
    wchar16 expanded[260];
    // An answer of 1 means that something was replaced. A name without a variable gives 0, but it
    // is still copied to the output, so the result can be used in both cases.
    EXPECT_EQ(pfa_expand_name_w(u"$PFA_WIDE_DIR/x", expanded, 260), 1);
    EXPECT_EQ(w(expanded), u"C:/data/x");
    EXPECT_EQ(pfa_expand_name_w(u"plain", expanded, 260), 0);
    EXPECT_EQ(w(expanded), u"plain");
}

// A name too long for the 260-unit answer is refused with the answer emptied,
// never copied past it or cut.
TEST(PfaWideNames, LowercaseRefusesNamesLongerThanTheAnswer) {
    struct Row {
        int units;  // of the whole name
        int answer;
    };
    // 259 units and the terminator fill the 260 exactly, so 259 is the last length accepted and
    // 260 the first refused.
    const Row rows[] = {{258, 0},
                        {259, 0},
                        {260, PFA_E_INVALID_INPUT},
                        {261, PFA_E_INVALID_INPUT},
                        {600, PFA_E_INVALID_INPUT}};
    for (const Row& r : rows) {
        // The head takes 5 units and the extension 4, so a row of 258 gets 249 letters between
        // them.
        const std::u16string head = u"C:\\W\\";
        const std::u16string name =
            head + std::u16string(size_t(r.units) - head.size() - 4, u'B') + u".PRT";
        wchar16 lower[260];
        // Marks the buffer, so that an empty answer after a refusal must have been written by the
        // call.
        lower[0] = u'x';
        SCOPED_TRACE(r.units);
        EXPECT_EQ(pfa_lowercase_wide_name(name.c_str(), lower), r.answer);
        if (r.answer == 0)
            EXPECT_EQ(w(lower),
                      head + std::u16string(name.size() - head.size() - 4, u'b') + u".prt");
        else
            EXPECT_EQ(w(lower), u"");
    }
}

// The role callback hands out pointers into these strings, so changing one makes a pointer
// obtained earlier useless. An empty string is given to the layer as null, meaning that the role
// is not set.
std::u16string gWs, gCs;
const wchar16* roles(const char* role) {
    const std::u16string& r = std::string(role) == "PDM_WORKSPACE" ? gWs : gCs;
    return r.empty() ? nullptr : r.c_str();
}

TEST(PfaWideNames, OtherSpaceRoot) {
    pfa* dst = nullptr;
    pfa_alloc_kdx_file(&dst);
    pfa* in = pfa_new_from_name("C:/ws/sub/x.prt");
    EXPECT_EQ(pfa_other_space_root(in, dst), 0);  // no host roles
    // The callback reads the strings when it is called, so they can be filled in after it has been
    // registered.
    pfa_set_host_callbacks(roles, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    gWs = u"C:\\ws";
    gCs = u"D:\\common\\";
    // A file in one space gives the root of the other. The root has to end at a folder boundary,
    // so C:/ws2 is not inside C:\ws and D:/commonx is not inside D:\common. The root that comes
    // back ends in a backslash even where it was set without one.
    const struct {
        const char* name;
        int answer;
        const char* root;
    } rows[] = {{"C:/ws/sub/x.prt", 1, "D:\\common\\"},
                {"C:/ws/x.prt", 1, "D:\\common\\"},
                {"D:/common/a/", 1, "C:\\ws\\"},
                {"C:/ws2/x.prt", 0, ""},
                {"D:/commonx/a/", 0, ""}};
    for (const auto& r : rows) {
        pfa* src = pfa_new_from_name(r.name);
        ASSERT_NE(src, nullptr) << r.name;
        // The same target handle serves all rows; it is recycled first so that the root of the row
        // before does not remain in it.
        pfa_recycle_kdx_file(&dst);
        EXPECT_EQ(pfa_other_space_root(src, dst), r.answer) << r.name;
        if (r.answer) {
            char out[PFA_TEXT_CAP];
            pfa_get_full_name(dst, out);
            EXPECT_STREQ(out, r.root) << r.name;
        }
        pfa_free_kdx_file(&src);
    }
    // The callbacks apply to the whole process and would otherwise go on answering from these
    // strings in later tests.
    pfa_set_host_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    pfa_free_kdx_file(&in);
    pfa_free_kdx_file(&dst);
}

}  // namespace
