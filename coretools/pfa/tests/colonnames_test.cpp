// Names whose drive or node field is followed by a second colon ("Q::",
// "[::", "node:/::") name nothing: they are refused as bad names, where they
// used to parse into a handle whose full name ("Q:") and system name (".\")
// differ. The node and drive forms that mean something still parse.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "pfa_testhelp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pfatest::field;

TEST(PfaColonNames, ASecondColonAfterTheDriveOrNodeIsABadName) {
    const char* const refused[] = {
        "Q::",      "C::",      "X::",   "[::",      "::",        "::x",      ":::",
        "Q::x.prt", "C::/dir/", "n:/::", "node:/::", "node::",    "node:::x", "srv::C::x",
        "srv::C::", "C:::x",    "X::\\", "[::/a/b",  "node:/::/", "z::$V/x",
    };
    for (const char* name : refused) {
        for (const int dirHint : {0, 1}) {
            pfa* h = nullptr;
            ASSERT_EQ(pfa_alloc_kdx_file(&h), 0);
            EXPECT_EQ(pfa_put_full_name_low(h, nullptr, name, dirHint), PFA_E_INVALID_INPUT)
                << name;
            pfa_free_kdx_file(&h);
        }
        EXPECT_EQ(pfa_new_from_name(name), nullptr) << name;
        // As a folder, "node::" gains its separator: the node's root.
        if (std::string(name) != "node::") {
            EXPECT_EQ(pfa_new_dir_from_name(name), nullptr) << name;
        }
    }

    const struct {
        const char* name;
        const char* fields;  // host|device|path
        const char* full;
    } kept[] = {
        {"C:/dir/x.prt", "|C|/dir/", "C:\\dir\\x.prt"},
        {"C:x.prt", "|C|", "C:x.prt"},
        {"srv:/dir/x.prt", "srv||/dir/", "srv:/dir\\x.prt"},
        {"srv::C:/d/x.prt", "srv|C|/d/", "\\\\srv\\C$\\d\\x.prt"},
        {"srv::/d/x.prt", "srv||/d/", "srv:/d\\x.prt"},
        {"x:$VAR/rest", "|x|$VAR/", "x:$VAR\\rest"},
        {"qvws://a/b", "|qvws|//a/", "qvws:\\\\a\\b"},
    };
    for (const auto& k : kept) {
        pfa* h = nullptr;
        ASSERT_EQ(pfa_alloc_kdx_file(&h), 0);
        EXPECT_EQ(pfa_parse_name(h, -1, k.name), 0) << k.name;
        EXPECT_EQ(field(h, PFA_LOC1) + "|" + field(h, PFA_LOC2) + "|" + field(h, PFA_LOC3),
                  k.fields)
            << k.name;
        char full[PFA_TEXT_CAP] = "";
        pfa_get_full_name(h, full);
        EXPECT_STREQ(full, k.full) << k.name;
        pfa_free_kdx_file(&h);
    }
}

}  // namespace
