// What each writer answers and leaves on the disk when the line forms refuse
// a structure (ugcstruct.h rule 15):
//
//   ugc_writestruct, ugc_write_structure   a byte count when written (the
//       last line's, 92 too), UGC_WRITE_REFUSED when refused (counted in
//       lines_refused), a negated status for a handle they cannot take
//   ugc_open_output*                        the close answers 92: no file
//       made, an earlier file as it was, no new version
//   ugc_write_struct_to_file                92: every file of the folder as
//       it was, whether the check or the guard (a hook's value) refused;
//       written, the version named takes it keeping its mode, a plain name
//       a new version with a new file's mode; without room for a temporary
//       beside the file, the file written over in place once accepted
//   a tag, a raw one too                    92, the file as it was, no entry,
//       the handle's lines_refused untouched and its close 0
//   ugc_write_binary_tag_low                any byte, whole and in portions
//
// Divisions, in order:
//   1. Records, hooks and folders
//   2. The structure writers' results
//   3. Output handles and whole files
//   4. Tags

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace refusalfilestest {

namespace fs = std::filesystem;

// ===========================================================================
// 1. Records, hooks and folders
// ===========================================================================

using Rec = ugctest::TextRec;
using RecTable = ugctest::TextRecTable;

enum Form { kNamed, kNumbered };
const char* const kFormNames[] = {"named", "numbered"};

// The line "p" is written on at level 1: "1 p " named, "1 2 " numbered
// (the record's own line is field 1).
std::string lineOf(Form form, const std::string& text) {
    return std::string(form == kNamed ? "1 p " : "1 2 ") + text + "\n";
}

// The modify-value hook: "abc" becomes "a\nc", anything else stays.
int feedHook(ugc_mod_value_request* r, int) {
    if (r->kind == 3 && std::strcmp(static_cast<char*>(r->value), "abc") == 0) {
        static_cast<char*>(r->value)[1] = '\n';
        *r->answer = 1;
    }
    return 0;
}
kdx_func feedHookFunc() {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&feedHook));
}

// How a structure is refused: by the check before its first line (a line
// feed in its text), or by the guard as the hook's value is written.
enum Refusal { kByCheck, kByHook };
const char* const kRefusalNames[] = {"refused by the check", "refused by the hook's value"};
const char* refusedText(Refusal r) { return r == kByCheck ? "a\nb" : "abc"; }

using cttest::writeFile;
using ugctest::Folder;
using ugctest::folderOf;
using ugctest::shownFolder;

std::u16string wideOf(const std::string& path) {
    std::u16string out(path.size() + 1, u'\0');
    wcs_from_utf8(out.data(), path.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Line feeds and carriage returns shown as \n and \r.
std::string shown(const std::string& text) {
    std::string out = "\"";
    for (const char c : text)
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return out + "\"";
}

mode_t newFileMode() {
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UgcRefusalFiles : public ugctest::FolderTest {
protected:
    RecTable mTable;
};

// ===========================================================================
// 2. The structure writers' results
// ===========================================================================

using Writer = int (*)(ugc_file*, int, dd_entry*, void*, void*);
struct NamedWriter {
    const char* name;
    Writer write;
};
const NamedWriter kWriters[] = {{"ugc_writestruct", ugc_writestruct},
                                {"ugc_write_structure", ugc_write_structure}};

// Both writers in a line form answer the last line's byte count when they
// write, 92 for a last line of 92 bytes (87 characters) too, and
// UGC_WRITE_REFUSED, counted in lines_refused, with nothing written, when
// they refuse: ugc_write_structure refuses as ugc_writestruct does.
TEST_F(UgcRefusalFiles, WritersAnswerAByteCountOrARefusalNoCountTakes) {
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"86 characters", std::string(86, 'x'), false},
        {"87 characters: a 92-byte last line", std::string(87, 'x'), false},
        {"88 characters", std::string(88, 'x'), false},
        {"a line feed", "a\nb", true},
        {"a final carriage return", "ab\r", true},
    };
    for (const NamedWriter& w : kWriters)
        for (const Form form : {kNamed, kNumbered})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.name) + ", " + kFormNames[form] + ", " + c.name);
                const std::string p = mDir.file("plain.txt");
                ugc_file* h = ugctest::rawHandleOpen(p, UGC_OPEN_WRITE);
                h->data_format = form;
                h->version = 1420;
                std::string text = c.text;
                Rec r{text.data()};
                const int result = w.write(h, 0, &mTable.entry, &r, nullptr);
                const int refusedCount = h->lines_refused;
                ugc_flush(h, 1);
                ugctest::rawHandleClose(h);
                const std::string file = ugctest::readFile(p);
                if (c.refused) {
                    EXPECT_EQ(result, UGC_WRITE_REFUSED);
                    EXPECT_EQ(refusedCount, 1);
                    EXPECT_EQ(file, "") << "nothing of the structure written";
                } else {
                    const std::string last = lineOf(form, c.text);
                    EXPECT_EQ(result, static_cast<int>(last.size()));
                    EXPECT_EQ(refusedCount, 0);
                    EXPECT_GE(file.size(), last.size());
                    EXPECT_EQ(file.substr(file.size() - last.size()), last);
                }
            }
}

// A handle the writers cannot take answers its status negated: one that is
// not a handle -92, one in data format 2 -26; nothing is written.
TEST_F(UgcRefusalFiles, AHandleTheWritersCannotTakeAnswersANegatedStatus) {
    for (const NamedWriter& w : kWriters)
        for (const bool memmap : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (memmap ? ", data format 2" : ", not a handle"));
            const std::string p = mDir.file("bad.txt");
            ugc_file* h = ugctest::rawHandleOpen(p, UGC_OPEN_WRITE);
            h->version = 1420;
            std::string text = "x";
            Rec r{text.data()};
            int result;
            if (memmap) {
                h->data_format = 2;
                result = w.write(h, 0, &mTable.entry, &r, nullptr);
                h->data_format = 0;
            } else {
                ugc_file copy = *h;
                copy.magic = 0;
                result = w.write(&copy, 0, &mTable.entry, &r, nullptr);
            }
            ugc_reset_buffer(h);
            ugctest::rawHandleClose(h);
            EXPECT_EQ(result, memmap ? -UGC_E_NO_MEMORY : -UGC_E_INVALID);
        }
}

// ===========================================================================
// 3. Output handles and whole files
// ===========================================================================

// One output handle given a good structure, a refused one and a good one:
// byte counts and UGC_WRITE_REFUSED; the close answers 92, no file is made
// on a new name, and over an earlier file that file stays as it was with no
// new version beside it.
TEST_F(UgcRefusalFiles, AnOutputHandleWithARefusedStructureLeavesTheDiskAsItWas) {
    enum Earlier { kNone, kVersion, kPlainName };
    const char* const earlierNames[] = {"a new name", "over an earlier version",
                                        "over an earlier file of the name kept"};
    int n = 0;
    for (const Earlier earlier : {kNone, kVersion, kPlainName})
        for (const Form form : {kNamed, kNumbered})
            for (const Refusal refusal : {kByCheck, kByHook}) {
                SCOPED_TRACE(std::string(earlierNames[earlier]) + ", " + kFormNames[form] + ", " +
                             kRefusalNames[refusal]);
                const std::string dir = folder("out" + std::to_string(n++));
                const std::string name = dir + "/w.prt";
                if (earlier == kVersion)
                    writeFile(name + ".1", "earlier version\n");
                if (earlier == kPlainName)
                    writeFile(name, "earlier file\n");
                const Folder before = folderOf(dir);
                ugc_file* h =
                    ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                             nullptr, form, 1, earlier == kPlainName ? 1 : 0);
                ASSERT_NE(h, nullptr);
                std::string good = "good";
                std::string bad = refusedText(refusal);
                Rec g{good.data()};
                Rec b{bad.data()};
                const int good1 = ugc_writestruct(h, 0, &mTable.entry, &g, nullptr);
                if (refusal == kByHook)
                    h->mod_value_hook = feedHookFunc();
                const int refused = ugc_writestruct(h, 0, &mTable.entry, &b, nullptr);
                h->mod_value_hook = nullptr;
                const int good2 = ugc_writestruct(h, 0, &mTable.entry, &g, nullptr);
                const int last = static_cast<int>(lineOf(form, good).size());
                EXPECT_EQ(good1, last);
                EXPECT_EQ(refused, UGC_WRITE_REFUSED);
                EXPECT_EQ(good2, last);
                EXPECT_EQ(h->lines_refused, 1);
                EXPECT_EQ(ugc_close_output(h), UGC_E_INVALID);
                const Folder after = folderOf(dir);
                EXPECT_EQ(after, before) << shownFolder(after);
            }
}

// ugc_write_struct_to_file refused, by the check or by the guard as the
// hook the set-up callback gives writes its value: 92, and every file of
// the folder as it was, given the earlier file's version, the plain name
// beside it, or a name with no file yet; nothing made, no temporary left.
TEST_F(UgcRefusalFiles, ARefusedWholeFileLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        const char* given;    // the name given, in the case's folder
        const char* earlier;  // a file there before, or null
    };
    const Case cases[] = {
        {"the earlier file's version", "w.txt.1", "w.txt.1"},
        {"the plain name beside a version", "w.txt", "w.txt.1"},
        {"the plain name of a plain file", "w.txt", "w.txt"},
        {"a name with no file", "w.txt", nullptr},
    };
    int n = 0;
    for (const Case& c : cases)
        for (const Form form : {kNamed, kNumbered})
            for (const Refusal refusal : {kByCheck, kByHook}) {
                SCOPED_TRACE(std::string(c.name) + ", " + kFormNames[form] + ", " +
                             kRefusalNames[refusal]);
                const std::string dir = folder("whole" + std::to_string(n++));
                if (c.earlier)
                    writeFile(dir + "/" + c.earlier, "0 R\n1 p earlier\n#END_OF_UGC\n");
                const Folder before = folderOf(dir);
                std::string bad = refusedText(refusal);
                Rec b{bad.data()};
                using Setup = void (*)(ugc_file*);
                const Setup setups[2][2] = {
                    {nullptr, [](ugc_file* h) { h->mod_value_hook = feedHookFunc(); }},
                    {[](ugc_file* h) { h->data_format = 1; },
                     [](ugc_file* h) {
                         h->data_format = 1;
                         h->mod_value_hook = feedHookFunc();
                     }}};
                const std::string given = dir + "/" + c.given;
                EXPECT_EQ(ugc_write_struct_to_file(given.c_str(), &mTable.entry, &b,
                                                   setups[form][refusal]),
                          UGC_E_INVALID);
                const Folder after = folderOf(dir);
                EXPECT_EQ(after, before) << shownFolder(after);
            }
}

// Written, the structure takes the name a plain open writes (the version
// given, which keeps its mode, else the next new version, which takes the
// permissions a new file takes); the set-up callback sees the handle on a
// temporary in the same folder.
TEST_F(UgcRefusalFiles, AWrittenWholeFileTakesTheNameAPlainOpenWrites) {
    struct Case {
        const char* name;
        const char* given;
        const char* earlier;
        const char* written;  // the file that holds the structure after
    };
    const Case cases[] = {
        {"the earlier file's version", "w.txt.1", "w.txt.1", "w.txt.1"},
        {"the plain name beside a version", "w.txt", "w.txt.1", "w.txt.2"},
        {"a name with no file", "w.txt", nullptr, "w.txt.1"},
    };
    std::string& seen = ugctest::writtenName();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder("written" + std::to_string(n++));
        const std::string earlierBytes = "0 R\n1 p earlier\n#END_OF_UGC\n";
        if (c.earlier) {
            writeFile(dir + "/" + c.earlier, earlierBytes);
            chmod((dir + "/" + c.earlier).c_str(), 0600);
        }
        Folder expected = folderOf(dir);
        std::string good = "good";
        Rec g{good.data()};
        seen.clear();
        const std::string given = dir + "/" + c.given;
        EXPECT_EQ(
            ugc_write_struct_to_file(given.c_str(), &mTable.entry, &g, ugctest::noteWrittenName),
            UGC_OK);
        expected[c.written] = "0 R \n" + lineOf(kNamed, good) + "#END_OF_UGC\n";
        EXPECT_EQ(folderOf(dir), expected) << shownFolder(folderOf(dir));
        // A replaced file keeps its mode; a new version takes a new file's.
        const bool replaced = c.earlier && std::strcmp(c.earlier, c.written) == 0;
        EXPECT_EQ(modeOf(dir + "/" + c.written), replaced ? mode_t(0600) : newFileMode());
        EXPECT_EQ(fs::path(seen).parent_path(), fs::path(dir)) << seen;
        EXPECT_NE(fs::path(seen).filename(), fs::path(c.written)) << seen;
    }
}

// Where no temporary can be made beside the file (a folder that takes no
// new file, as a user the folder's permissions stop; every temporary name
// taken), the structure is judged in a temporary in the process's
// temporary folder and the file written over in place only once accepted:
// refused, 92 and the folder as it was; written, the file holds the
// structure. A plain name there makes no new version and opens no existing
// one: 100 before any line, nothing changed.
TEST_F(UgcRefusalFiles, WithoutATemporaryBesideTheFileItIsWrittenInPlaceOnceAccepted) {
    const uid_t nobody = ugctest::kNobody;
    const bool root = geteuid() == 0;
    chmod(mDir.path().c_str(), 0755);
    enum Block { kLockedFolder, kEveryNameTaken };
    const char* const blockNames[] = {"a folder that takes no new file",
                                      "every temporary name taken"};
    int n = 0;
    for (const Block block : {kLockedFolder, kEveryNameTaken})
        for (const bool plain : {false, true})
            for (const bool refused : {false, true}) {
                SCOPED_TRACE(std::string(blockNames[block]) + (plain ? ", plain name" : "") +
                             (refused ? ", refused" : ", written"));
                const std::string dir = folder("blocked" + std::to_string(n++));
                const std::string file = dir + "/w.txt.1";
                writeFile(file, "0 R\n1 p earlier\n#END_OF_UGC\n");
                // The one token every temporary name is made with.
                set_temp_name_token_source(block == kEveryNameTaken ? +[](char* out, int size) {
                    std::snprintf(out, static_cast<size_t>(size), "%s", "fixedtoken01");
                }
                                                                    : nullptr);
                if (block == kEveryNameTaken)
                    for (const char* taken :
                         {"/.w.txt.1.mhvxtmpfixedtoken01", "/.w.txt.2.mhvxtmpfixedtoken01"})
                        writeFile(dir + taken, "taken");
                const bool drop = block == kLockedFolder && root;
                if (drop &&
                    (chown(file.c_str(), nobody, nobody) != 0 || chown(dir.c_str(), 0, 0) != 0)) {
                    set_temp_name_token_source(nullptr);
                    GTEST_SKIP() << "no other user to run as";
                }
                if (block == kLockedFolder)
                    chmod(dir.c_str(), 0555);
                const Folder before = folderOf(dir);
                const std::optional<int> got = ugctest::resultInChild(
                    [&] {
                        std::string text = refused ? "a\nb" : "good";
                        Rec r{text.data()};
                        const std::string given = plain ? dir + "/w.txt" : file;
                        return ugc_write_struct_to_file(given.c_str(), &mTable.entry, &r, nullptr);
                    },
                    drop);
                chmod(dir.c_str(), 0755);
                set_temp_name_token_source(nullptr);
                ASSERT_TRUE(got.has_value());
                const int result = *got;
                if (result == ugctest::kCannotDrop)
                    GTEST_SKIP() << "no other user to run as";
                EXPECT_EQ(result, plain ? UGC_E_FAILED : refused ? UGC_E_INVALID : UGC_OK);
                Folder expected = before;
                if (!refused && !plain)
                    expected["w.txt.1"] = "0 R \n1 p good\n#END_OF_UGC\n";
                EXPECT_EQ(folderOf(dir), expected) << shownFolder(folderOf(dir));
            }
}

// ===========================================================================
// 4. Tags
// ===========================================================================

// A raw tag (0x20 and its combinations) of a structure holding what no line
// carries is refused as every tag of lines is: 92, the file as it was, no
// entry, and the handle's lines_refused untouched; a good one holds the
// structure's lines.
TEST_F(UgcRefusalFiles, ARawTagRefusesAsEveryTagOfLinesDoes) {
    const int options[] = {0x20, 0x22, 0x28, 0x2A, 0x0A};
    const char* const texts[] = {"a\nb", "ab\r", "good"};
    for (const int option : options)
        for (const char* text : texts)
            for (const Form form : {kNamed, kNumbered}) {
                SCOPED_TRACE("options " + hex(option) + ", " + kFormNames[form] + ", text " +
                             shown(text));
                const bool refused = std::strcmp(text, "good") != 0;
                const std::string p = mDir.file("model.prt");
                ugctest::newTagModel(p);
                const std::string before = ugctest::readFile(p);
                std::string value = text;
                Rec r{value.data()};
                int inserted = -1;
                int refusedCount = -1;
                bool entered = false;
                std::string raw;
                {
                    ugctest::TagModel m(p, UGC_OPEN_UPDATE);
                    ASSERT_TRUE(m.open);
                    m.h->data_format = form;
                    inserted = ugc_insert_tagstruct(m.h, u"T", &mTable.entry, &r, option);
                    refusedCount = m.h->lines_refused;
                    entered = ugc_find_tag(m.h, u"T") != nullptr;
                    if (entered && (option & UGC_TAG_RAW)) {
                        raw.assign(256, '\0');
                        const int got =
                            ugc_read_binary_tag_low(m.h, u"T", raw.data(), 256, UGC_PORTION_WHOLE);
                        raw.resize(got > 0 ? static_cast<size_t>(got) : 0);
                    }
                    EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
                }
                EXPECT_EQ(refusedCount, 0);
                if (refused) {
                    EXPECT_EQ(inserted, UGC_E_INVALID);
                    EXPECT_FALSE(entered) << "no entry for a refused tag";
                    EXPECT_EQ(ugctest::readFile(p), before) << "the file as it was";
                } else {
                    EXPECT_EQ(inserted, UGC_OK);
                    EXPECT_TRUE(entered);
                    if (option & UGC_TAG_RAW) {
                        const std::string line = lineOf(form, "good");
                        EXPECT_NE(raw.find(line), std::string::npos) << raw;
                    }
                }
            }
}

// A file written again through a new output handle whose tag insertion is
// refused closes with 0: the file that close makes takes the earlier file's
// place, holding the good tag and not the refused one.
TEST_F(UgcRefusalFiles, ARefusedTagNeverFailsTheOutputHandlesClose) {
    int n = 0;
    for (const int option : {0x20, 0x22, 0x28, 0x2A, 0x0A})
        for (const char* text : {"a\nb", "ab\r"}) {
            SCOPED_TRACE("options " + hex(option) + ", text " + shown(text));
            const std::string dir = folder("again" + std::to_string(n++));
            const std::string name = dir + "/m.prt";
            std::string good = "good";
            Rec g{good.data()};
            // The earlier file.
            ASSERT_EQ(
                ugc_write_tagstruct_file(wideOf(name).c_str(), 1, u"G", &g, &mTable.entry, nullptr),
                UGC_OK);
            ugc_file* h =
                ugc_open_output_named(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr, nullptr);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(ugc_insert_tagstruct(h, u"G", &mTable.entry, &g, 0x0A), UGC_OK);
            std::string value = text;
            Rec b{value.data()};
            EXPECT_EQ(ugc_insert_tagstruct(h, u"T", &mTable.entry, &b, option), UGC_E_INVALID);
            EXPECT_EQ(h->lines_refused, 0);
            EXPECT_EQ(ugc_close_output(h), 0);
            EXPECT_EQ(folderOf(dir).size(), 2u) << shownFolder(folderOf(dir));
            // The newest version read by the plain name.
            const std::u16string wide = wideOf(name);
            Rec back{};
            EXPECT_EQ(ugc_read_tagstruct_from_file(wide.c_str(), 1, u"G", &mTable.entry, &back,
                                                   nullptr, 0, nullptr),
                      UGC_OK);
            EXPECT_STREQ(back.p, "good");
            rlsmem(back.p);
            Rec absent{};
            EXPECT_EQ(ugc_read_tagstruct_from_file(wide.c_str(), 1, u"T", &mTable.entry, &absent,
                                                   nullptr, 0, nullptr),
                      UGC_E_NOT_FOUND);
            EXPECT_EQ(absent.p, nullptr);
        }
}

// The bytes of a binary tag are never judged as lines: line feeds, final
// carriage returns, ",", "*", NULs and runs past a line's 1,023 bytes are
// carried whole and in portions, with the raw options given or not.
TEST_F(UgcRefusalFiles, BinaryTagsCarryAnyByte) {
    std::string data("a\nb\r,3*x\0\r", 10);
    data += std::string(1500, 'l');
    data += "\n\r";
    const int length = static_cast<int>(data.size());
    struct Case {
        const char* name;
        std::vector<int> portions;  // sizes; one: the whole tag
    };
    const Case cases[] = {{"whole", {length}}, {"in portions", {3, 1500, length - 1503}}};
    for (const int option : {0, 0x20, 0x22, 0x28, 0x2A})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", options " + hex(option));
            const std::string p = mDir.file("binary.prt");
            ugctest::newTagModel(p);
            {
                ugctest::TagModel m(p, UGC_OPEN_UPDATE);
                ASSERT_TRUE(m.open);
                int at = 0;
                for (size_t i = 0; i < c.portions.size(); ++i) {
                    const int portion = c.portions.size() == 1       ? UGC_PORTION_WHOLE
                                        : i == 0                     ? UGC_PORTION_FIRST
                                        : i + 1 == c.portions.size() ? UGC_PORTION_LAST
                                                                     : UGC_PORTION_MIDDLE;
                    EXPECT_EQ(ugc_write_binary_tag_low(m.h, u"B", data.data() + at, c.portions[i],
                                                       portion, option),
                              UGC_OK);
                    at += c.portions[i];
                }
                EXPECT_EQ(m.h->lines_refused, 0);
                EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
            }
            ugctest::TagModel r(p, UGC_OPEN_READ);
            std::string back(static_cast<size_t>(length) + 16, '\0');
            EXPECT_EQ(ugc_read_binary_tag_low(r.h, u"B", back.data(), length + 16, 0), length);
            back.resize(static_cast<size_t>(length));
            EXPECT_TRUE(back == data);
        }
}

}  // namespace refusalfilestest
