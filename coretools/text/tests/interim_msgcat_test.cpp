// The interim message catalogue: known identifiers formatted with their
// inserts, unknown ones empty, the language and the directory variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "coretools/msgcat.h"

TEST(InterimMsgcat, AKnownIdentifierIsFormattedWithItsInserts) {
    xstring out;
    // The wide texts after the identifier fill the message's places in order. Each call replaces
    // what out held, so one xstring serves all three messages.
    msg_id_to_xstring(&out, 89407492, u"NX 4");
    EXPECT_EQ(out.str(), "Failed to establish connection with NX 4.");
    msg_id_to_xstring(&out, 98848817, u"NX", u"CADStartupCommand");
    EXPECT_EQ(out.str(), "NX: the registration value CADStartupCommand is missing.");
    msg_id_to_xstring(&out, 98877524);
    EXPECT_EQ(out.str(), "NX");
}

TEST(InterimMsgcat, AnUnknownIdentifierGivesTheEmptyText) {
    // Starting from a non-empty text shows that the call clears the target and does not merely
    // leave it alone.
    xstring out("before");
    EXPECT_EQ(msg_id_to_xstring(&out, 12345, u"x"), &out);
    // The target ends empty but not null, and the call returns the address it was given.
    EXPECT_FALSE(out.isNull());
    EXPECT_EQ(out.str(), "");
}

TEST(InterimMsgcat, OpeningSetsTheDirectoryVariablesForTheLanguage) {
    EXPECT_STREQ(lang_find_entry(lang_get_current())->name, "usascii");
    // A number without a language still yields an entry, with an empty name, so the result can be
    // dereferenced without a null check.
    EXPECT_STREQ(lang_find_entry(77)->name, "");
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring("/opt/mhvx"));
    EXPECT_STREQ(std::getenv("KDX_DIRECTORY"), "/opt/mhvx");
    // The last part of both text directories is the entry name of the current language, usascii
    // here.
    EXPECT_STREQ(std::getenv("KDX_TEXT_DIR"), "/opt/mhvx/text/usascii");
    EXPECT_STREQ(std::getenv("VEDNTLS_LANG_DIR"), "/opt/mhvx/kadrix/sorweltools/text/usascii");
    // Without a directory the environment's KDX_DIRECTORY stays.
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring());
    EXPECT_STREQ(std::getenv("KDX_DIRECTORY"), "/opt/mhvx");
}
