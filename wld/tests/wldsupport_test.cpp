// The shared WLD routines: names and templates, paths and the WLD boundary,
// member paths, folder gathering and listing against find(1), the dumps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <coretools/msgcat.h>

#include "oracle.h"
#include "wldtest/testwldadapter.h"
#include "ziptest.h"

namespace {

// The paths `find -P` prints below folder (not descending into links),
// with extra arguments such as "-not -type d".
std::set<std::string> findBelow(const std::string& folder, std::vector<std::string> extra) {
    // With -P a link is printed as an entry and what it points to is not. With -mindepth 1 the
    // folder itself is missing from the result, so a caller that expects it must insert it.
    std::vector<std::string> args{"find", "-P", folder, "-mindepth", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const OracleResult r = runProgram(args);
    // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. After a
    // failed run the set is still built from whatever was printed.
    EXPECT_EQ(r.status, 0);
    // The set drops the order find prints in, which is not sorted. Order and duplicates therefore
    // need checks of their own in the tests.
    std::set<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        out.insert(line);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and templates
// ---------------------------------------------------------------------------

TEST(WldNames, RoleNamesAndModelFolders) {
    // Role 3 is a real role with the name Unknown. Numbers outside 0 to 3, XINT_NULL among them,
    // give a null string instead of that name.
    EXPECT_EQ(contentRoleName(0), "mhvxCMDBContentRole_Primary");
    EXPECT_EQ(contentRoleName(1), "mhvxCMDBContentRole_Secondary");
    EXPECT_EQ(contentRoleName(2), "mhvxCMDBContentRole_FamilyTable");
    EXPECT_EQ(contentRoleName(3), "mhvxCMDBContentRole_Unknown");
    EXPECT_TRUE(contentRoleName(4).isNull());
    EXPECT_TRUE(contentRoleName(-1).isNull());
    EXPECT_TRUE(contentRoleName(XINT_NULL).isNull());

    // True keeps the whole name and adds ".dir". False cuts the last extension alone, so "a.b.prt"
    // gives "a.b" and a name without an extension comes back unchanged.
    EXPECT_EQ(modelFolderName("bracket.prt", true), "bracket.prt.dir");
    EXPECT_EQ(modelFolderName("bracket.prt", false), "bracket");
    EXPECT_EQ(modelFolderName("bracket", false), "bracket");
    EXPECT_EQ(modelFolderName("a.b.prt", false), "a.b");
    // The model folder and the content name are joined with a forward slash, whichever folder form
    // is chosen.
    EXPECT_EQ(joinModelFolder("bracket.prt", "x_drw.pdf", true), "bracket.prt.dir/x_drw.pdf");
    EXPECT_EQ(joinModelFolder("bracket.prt", "x_drw.pdf", false), "bracket/x_drw.pdf");
    EXPECT_EQ(cadNameToken(), "{$CAD_NAME}");
    EXPECT_EQ(cadNameNoExtToken(), "{$CAD_NAME_NO_EXT}");
}

// A token at the front is replaced, and of the text after it the extension alone is kept.
// "{$CAD_NAME_NO_EXT}_drw.pdf" for "bracket.prt" becomes "bracket" plus ".pdf", and "_drw" is
// lost. A text without a complete token comes back as it is.
TEST(WldNames, ExpandNameTemplate) {
    struct Row {
        const char* cadName;
        xstring nameTemplate;
        const char* result;
        // The flag goes in and comes out, so each row is run from both starting values. False then
        // true means the call left it alone; true in both columns means the call set it. The bare
        // {$CAD_NAME} and the rows with the no-extension token set it.
        bool fromCadNameAfterFalse;  // fromCadName set false before the call
        bool fromCadNameAfterTrue;   // set true before
    };
    const xstring name = cadNameToken();
    const xstring noExt = cadNameNoExtToken();
    const Row rows[] = {
        {"bracket.prt", name, "bracket.prt", true, true},
        {"bracket.prt", name + ".zip", "bracket.prt.zip", false, true},  // left unchanged
        {"bracket.prt", noExt + "_drw.pdf", "bracket.pdf", true, true},  // only the extension
        {"bracket.prt", name + "_x.pdf", "bracket.prt.pdf", false, true},
        {"bracket.prt", noExt, "bracket", true, true},
        {"bracket.prt", "other.pdf", "other.pdf", false, true},
        {"bracket.prt", "{$CAD_NAME", "{$CAD_NAME", false, true},
        {"bracket", noExt + ".jt", "bracket.jt", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nameTemplate.str());
        bool from = false;
        EXPECT_EQ(expandNameTemplate(row.cadName, row.nameTemplate, from), row.result);
        EXPECT_EQ(from, row.fromCadNameAfterFalse);
        from = true;
        EXPECT_EQ(expandNameTemplate(row.cadName, row.nameTemplate, from), row.result);
        EXPECT_EQ(from, row.fromCadNameAfterTrue);
    }
    // The content form starts from false.
    bool from = true;
    // The flag goes in true and must come out false, which expandNameTemplate would not do for
    // "other.pdf", since it leaves the flag untouched there.
    EXPECT_EQ(expandContentName("bracket.prt", testContent("other.pdf", 1), from), "other.pdf");
    EXPECT_FALSE(from);
    // The flag is false from the call before, so true here shows that the bare token set it.
    EXPECT_EQ(expandModelContentName(testModel("b.prt"), testContent("{$CAD_NAME}", 0), from),
              "b.prt");
    EXPECT_TRUE(from);
    EXPECT_TRUE(expandContentName("b.prt", nullptr, from).isNull());
}

// ---------------------------------------------------------------------------
// Paths and the WLD boundary
// ---------------------------------------------------------------------------

TEST(WldPaths, PathComponents) {
    // The tail must start at the beginning of the path or right after a separator of either kind.
    // "a\bc.prt" ends with the text "c.prt", but the character before it is "b", so it does not
    // count.
    struct Row {
        const char* path;
        const char* tail;
        bool ends;
    };
    const Row rows[] = {
        {"a\\b\\c.prt", "c.prt", true}, {"a\\bc.prt", "c.prt", false},
        {"c.prt", "c.prt", true},       {"a/b/c.prt", "c.prt", true},
        {"c.prt", "b\\c.prt", false},   {"x\\b\\c.prt", "b\\c.prt", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(endsWithPathComponent(row.path, row.tail), row.ends)
            << row.path << " " << row.tail;

    EXPECT_EQ(lastPathComponent(xstring()), "");
    // The comparison with "" is followed by a null check because the two states differ: this
    // routine answers empty, while wldLowerCase answers null for the same input.
    EXPECT_FALSE(lastPathComponent(xstring()).isNull());
    EXPECT_EQ(lastPathComponent("C:\\w\\m\\a.prt"), "a.prt");
    // A separator at the end is skipped, so the last component is "m" and not an empty text.
    EXPECT_EQ(lastPathComponent("/w/m/"), "m");
    EXPECT_TRUE(endsWithBackslash("sub\\"));
    EXPECT_FALSE(endsWithBackslash("sub/"));
    EXPECT_FALSE(endsWithBackslash(xstring()));

    // True places the path below the root. An empty path then gives the root itself, with no
    // backslash added. False returns the path as given and ignores the root.
    EXPECT_EQ(contentRootPath("m\\sub", "C:\\w", true), "C:\\w\\m\\sub");
    EXPECT_EQ(contentRootPath("", "C:\\w", true), "C:\\w");
    EXPECT_EQ(contentRootPath("D:\\o", "C:\\w", false), "D:\\o");
}

// The comparison ignores case, but the rest keeps the case of the path that was passed in. After
// the root must come the end of the path or a separator: "c:\ws2\a" begins with the text "c:\ws",
// yet the next character is "2", so it lies outside.
TEST(WldPaths, Boundary) {
    struct Row {
        const char* root;
        const char* path;
        bool within;
        const char* rest;
    };
    const Row rows[] = {
        {"c:\\ws", "C:\\WS\\Sub\\A.prt", true, "Sub\\A.prt"},
        {"c:\\ws", "c:\\ws", true, ""},
        {"c:\\ws\\", "c:\\ws\\a", true, "a"},
        {"c:\\ws", "c:\\ws2\\a", false, ""},
        {"c:\\ws", "c:\\w", false, ""},
        {"c:\\ws", "d:\\ws\\a", false, ""},
        {"/tmp/ws", "/TMP/WS/a/b", true, "a/b"},
        {"", "c:\\ws", false, ""},
        {"\\", "\\a", false, ""},  // a root that is only a separator holds nothing
    };
    for (const Row& row : rows) {
        // The start value differs from every expected rest, so a call that answers true without
        // writing the rest fails, even where the rest is empty. For a path outside the root the
        // rest is not checked.
        std::string rest = "unset";
        EXPECT_EQ(wldPathWithin(row.root, row.path, &rest), row.within)
            << row.root << " " << row.path;
        if (row.within) {
            EXPECT_EQ(rest, row.rest);
        }
    }
    // Lowering reaches letters beyond ASCII and keeps the separators. A null text stays null.
    EXPECT_EQ(wldLowerCase("C:\\ÄB\\x.PRT"), "c:\\äb\\x.prt");
    EXPECT_TRUE(wldLowerCase(xstring()).isNull());
}

TEST(WldPaths, ParentFolderCreatedOnlyBesideAnExistingSource) {
    TempDir dir;
    writeFile(dir / "src/a.prt", "x");
    // Both missing levels, "out" and "out/deep", are made in one call. The source decides whether
    // anything is made: the second call names a missing one and leaves no folder behind.
    createParentFolderFor(btkFSEntry(dir / "out/deep/a.prt"), btkFSEntry(dir / "src/a.prt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/deep"));
    createParentFolderFor(btkFSEntry(dir / "none/a.prt"), btkFSEntry(dir / "missing/a.prt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

// ---------------------------------------------------------------------------
// Predicates and member paths
// ---------------------------------------------------------------------------

TEST(WldPredicates, ModelsContentsAndItems) {
    EXPECT_TRUE(isPrimaryContent(testContent("a", 0)));
    EXPECT_FALSE(isPrimaryContent(testContent("a", 1)));
    EXPECT_TRUE(isSecondaryContent(testContent("a", 1)));
    EXPECT_FALSE(isPrimaryContent(nullptr));
    // The third argument is the path of the cache file; left out, the content has none.
    EXPECT_TRUE(hasReadOnlyCacheFile(testContent("a", 0, "/c/a")));
    EXPECT_FALSE(hasReadOnlyCacheFile(testContent("a", 0)));

    // The second argument is the LibraryCadName. Equal to the model's own name it marks a generic,
    // a different one marks an instance, and a model without one is neither.
    EXPECT_TRUE(isGenericModel(testModel("g.prt", "g.prt")));
    EXPECT_FALSE(isInstanceModel(testModel("g.prt", "g.prt")));
    EXPECT_TRUE(isInstanceModel(testModel("i.prt", "g.prt")));
    EXPECT_FALSE(isGenericModel(testModel("i.prt")));
    EXPECT_FALSE(isInstanceModel(testModel("i.prt")));

    xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    // The record shares the sequence instead of copying it, so contents appended later are seen
    // through it. The count of role 0 contents goes from one to two with "c", and the answer
    // changes.
    xrchandle<CMDBModelAllContent_X12> all(new CMDBModelAllContent_X12_i(testModel("m"), contents));
    contents->append(testContent("a", 0));
    contents->append(testContent("b", 1));
    EXPECT_FALSE(hasSeveralPrimaries(all));
    contents->append(testContent("c", 0));
    EXPECT_TRUE(hasSeveralPrimaries(all));

    xrchandle<xanysequence> members(xanysequence::create());
    // The item is built while the sequence is still empty and sees the member appended afterwards.
    xrchandle<ContentItem_X12> item(new ContentItem_X12_i("n", "c", "r", "C:\\w", members));
    EXPECT_FALSE(hasMemberPaths(item));
    members->append(xany("a.prt"));
    EXPECT_TRUE(hasMemberPaths(item));
    EXPECT_FALSE(hasMemberPaths(nullptr));
    EXPECT_TRUE(isNonEmptySequence(members));
    EXPECT_FALSE(isNonEmptySequence(xrchandle<xanysequence>()));

    // Both exceptions carry the same text, so the class alone decides the answer.
    xrchandle<XWLDContentEditor> editorError(new XWLDContentEditor_i("abc"));
    xrchandle<XWLD> other(new XWLD_i("abc", nullptr));
    EXPECT_TRUE(isContentEditorError(editorError.get()));
    EXPECT_FALSE(isContentEditorError(other.get()));
    EXPECT_FALSE(isContentEditorError(nullptr));
}

TEST(WldMembers, TextsAndEntries) {
    xrchandle<FileDescriptor_X12> d(new FileDescriptor_X12_i("sub\\a.prt", 1, 0));
    const xany descriptor(static_cast<xobject*>(d.get()));
    // The two flags, 1 and 0, are written as true and false, and the text begins with a space.
    EXPECT_EQ(memberPathText(descriptor),
              " { Path: sub\\a.prt, IsAffectedByMetadata: true, IncludeNoDirContent: false }");
    EXPECT_EQ(memberPathText(xany("a.prt")), "a.prt");
    // Null and uninitialised are separate states of an xany, and each passes through as itself.
    EXPECT_TRUE(memberPathText(xany::null()).isNull());
    EXPECT_TRUE(memberPathText(xany()).isUninit());

    EXPECT_EQ(makePathEntry(descriptor)->getPath(), "sub\\a.prt");
    EXPECT_EQ(makePathEntry(xany("b.prt"))->getPath(), "b.prt");
    // A null member is no mismatch: it gives an entry with its defaults, a null path and a null
    // time stamp.
    const xrchandle<ContentPathEntry_L01> defaults = makePathEntry(xany::null());
    EXPECT_TRUE(defaults->getPath().isNull());
    EXPECT_TRUE(xRealIsNull(defaults->getTimeStamp()));

    // Members come from the CAD side: another kind, or an object of another
    // class, is a type mismatch and never stops the process.
    xrchandle<CMDBModel_X12> model = testModel("m");
    // Answers true only if a cipXTypeMismatch was raised, so a call that returns normally counts
    // as a failure of the check.
    const auto mismatch = [](auto&& f) {
        bool raised = false;
        xtry<cipXTypeMismatch>(f, [&](cipXTypeMismatch*) { raised = true; });
        return raised;
    };
    // The bad members are an integer, a floating-point number and an object that is no
    // FileDescriptor_X12. Both routines must refuse each of them.
    for (const xany& bad :
         {xany(std::int32_t(3)), xany(1.5), xany(static_cast<xobject*>(model.get()))}) {
        EXPECT_TRUE(mismatch([&] { (void)memberPathText(bad); }));
        EXPECT_TRUE(mismatch([&] { (void)makePathEntry(bad); }));
    }
}

// ---------------------------------------------------------------------------
// Gathering and listing
// ---------------------------------------------------------------------------

class WldListing : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for each test, so this tree is made afresh and the
    // folders G and H that single tests add do not reach the others.
    void SetUp() override {
        // F holds x, y, a subfolder s (with z and an empty folder e), and
        // links to a file and to a folder outside.
        writeFile(dir / "F/x", "1");
        writeFile(dir / "F/y", "2");
        writeFile(dir / "F/s/z", "3");
        std::filesystem::create_directories(dir / "F/s/e");
        writeFile(dir / "outside/secret", "4");
        std::filesystem::create_directory_symlink(dir / "outside", dir / "F/s/dirlink");
        std::filesystem::create_symlink(dir / "outside/secret", dir / "F/filelink");
    }
    TempDir dir;
};

TEST_F(WldListing, GatherMatchesFindAndItsOrderRule) {
    const xstring folder(dir / "F");
    const std::vector<std::string> all = textsOf(gatherFolderMembers(folder, false, true, ""));
    std::set<std::string> expected = findBelow(dir / "F", {});
    // The folder itself is gathered too, but find leaves it out under -mindepth 1.
    expected.insert(dir / "F");
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expected);
    // The set comparison would hide a member gathered twice; the equal sizes rule that out.
    EXPECT_EQ(all.size(), expected.size());
    // Reverse listing order at each level, each folder after what lies under
    // it, the folder itself last.
    const std::string f = dir / "F";
    // The listing order of F is filelink, s, x, y, so the reverse starts with y and x. Then comes
    // s, whose entries dirlink, e, z are reversed in the same way, followed by s itself, then
    // filelink, and F last.
    EXPECT_EQ(all, (std::vector<std::string>{f + "/y", f + "/x", f + "/s/z", f + "/s/e",
                                             f + "/s/dirlink", f + "/s", f + "/filelink", f}));

    // Without includeFolders the named folder is left out (subfolders stay).
    const std::vector<std::string> noTop = textsOf(gatherFolderMembers(folder, false, false, ""));
    EXPECT_EQ(noTop.size(), all.size() - 1);
    EXPECT_EQ(std::count(noTop.begin(), noTop.end(), folder.str()), 0);
}

TEST_F(WldListing, GatherRelativeAndSingleFile) {
    // Windows-form texts reach the files through the path boundary (C: is /).
    std::string windows = "C:" + dir.path();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    writeFile(dir / "G/x", "1");
    writeFile(dir / "G/y", "2");
    // Relative texts are what remains after the base folder and its separator. They keep the
    // backslashes of the form passed in, and the folder itself becomes "G".
    EXPECT_EQ(textsOf(gatherFolderMembers(xstring(windows + "\\G"), true, true, xstring(windows))),
              (std::vector<std::string>{"G\\y", "G\\x", "G"}));
    // A plain file passed in place of a folder is gathered as a single member.
    EXPECT_EQ(textsOf(gatherFolderMembers(xstring(dir / "F/x"), true, true, xstring(dir / "F"))),
              (std::vector<std::string>{"x"}));
    // A link to a folder is a member of its own, never entered.
    EXPECT_EQ(textsOf(gatherFolderMembers(xstring(dir / "F/s/dirlink"), false, true, "")),
              (std::vector<std::string>{dir / "F/s/dirlink"}));
}

TEST_F(WldListing, ListFilesMatchesFindAndNeverEntersALink) {
    // Under -P a link has a type of its own, so "-not -type d" prints dirlink as well, although it
    // leads to a folder. The listing has to contain it too.
    const std::vector<std::string> files = textsOf(listFilesRecursively(btkFSEntry(dir / "F")));
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              findBelow(dir / "F", {"-not", "-type", "d"}));
    // Listing order, each subfolder's files in its place.
    EXPECT_EQ(files, (std::vector<std::string>{dir / "F/filelink", dir / "F/s/dirlink",
                                               dir / "F/s/z", dir / "F/x", dir / "F/y"}));
    // The file behind both links is called "secret", so that word in a path would show that a link
    // had been followed.
    for (const std::string& f : files)
        EXPECT_EQ(f.find("secret"), std::string::npos);

    // Null for a folder without entries, empty for one holding only an
    // empty folder, null for a missing folder.
    EXPECT_TRUE(listFilesRecursively(btkFSEntry(dir / "F/s/e")).isNull());
    std::filesystem::create_directories(dir / "H/empty");
    const xrchandle<xstringsequence> onlyEmpty = listFilesRecursively(btkFSEntry(dir / "H"));
    // Fatal, because the next line dereferences the sequence.
    ASSERT_TRUE(onlyEmpty);
    EXPECT_EQ(onlyEmpty->length(), 0);
    EXPECT_TRUE(listFilesRecursively(btkFSEntry(dir / "missing")).isNull());
}

// ---------------------------------------------------------------------------
// Dumps
// ---------------------------------------------------------------------------

class WldDump : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink takes every area, and level 3 is the lowest at which the dumps write.
        btkLogManager::AddSink(capture, "*");
        btkLogManager::SetAreaLevel("*", 3);
    }
    // The log manager is shared by the whole process, so the sink and level set here would
    // otherwise stay in force for later tests.
    void TearDown() override { btkLogManager::Reset(); }
    std::shared_ptr<btkLogCapture> capture = std::make_shared<btkLogCapture>();
    // The scope releases a reference it is given: the root logger is the manager's.
    static btkLogger* rootLogger() {
        btkLogger* root = btkLogManager::Create()->GetLogger("wldtest", "WLD test");
        // Balances the release the scope does at its end; without it the manager's own reference
        // would be given away.
        root->AddRef();
        return root;
    }
    btkLocalLogger current{rootLogger()};
};

TEST_F(WldDump, ModelContentLines) {
    // Fields are indented by the given text plus four spaces, so "  " gives six. A null model
    // content puts "nil" directly after the given text, as "--nil" shows.
    dumpModelContent(testModelContent(testModel("b.prt", nullptr), testContent("{$CAD_NAME}", 0)),
                     "  ");
    // A null model takes one line instead of three. Role 7 lies outside 0 to 3, has no name, and
    // is therefore written as nil.
    dumpModelContent(testModelContent(nullptr, testContent(nullptr, 7)), "");
    dumpModelContent(nullptr, "--");
    EXPECT_EQ(capture->Texts(), (std::vector<std::string>{
                                    "      getModel::Name= b.prt",
                                    "      getModel::LibraryCadName= nil",
                                    "      getModel::DBID= id-1",
                                    "      getContent::Name= {$CAD_NAME}",
                                    "      getContent::getRole= mhvxCMDBContentRole_Primary",
                                    "    getModel= nil",
                                    "    getContent::Name= nil",
                                    "    getContent::getRole= nil",
                                    "--nil",
                                }));
}

TEST_F(WldDump, ModificationInfoLabelsShareTheFirstLine) {
    // The old content is the first argument and the new one the second, but the dump writes the
    // new one first.
    xrchandle<CMDBModificationInfo_X12> info(new CMDBModificationInfo_X12_i(
        nullptr, testModelContent(testModel("g.prt", "g.prt"), nullptr)));
    dumpModificationInfo(info, "");
    dumpModificationInfo(nullptr, "  ");
    // Each label ends without a line break, and the nested dump, indented by four spaces,
    // continues on its line. Hence nine spaces before getModel, one from the label and eight from
    // the dump, but five before nil.
    EXPECT_EQ(capture->Texts(), (std::vector<std::string>{
                                    "    modData::getNewContent=         getModel::Name= g.prt",
                                    "        getModel::LibraryCadName= g.prt",
                                    "        getModel::DBID= id-1",
                                    "        getContent= nil",
                                    "    modData::getOldContent=     nil",
                                    "  nil",
                                }));
}

TEST_F(WldDump, NothingBelowLevelThree) {
    // Reset also removes the sink from SetUp, so it is added again. Without it nothing could be
    // captured and the check would pass at any level.
    btkLogManager::Reset();
    btkLogManager::AddSink(capture, "*");
    btkLogManager::SetAreaLevel("*", 2);
    dumpModelContent(nullptr, "");
    dumpModificationInfo(nullptr, "");
    EXPECT_TRUE(capture->Texts().empty());
}

// Every message the WLD code raises has a text that shows its inserts.
TEST(WldMessages, EveryIdentifierHasItsText) {
    // Both ends are included, which makes 16 identifiers. A new message needs the upper bound
    // raised, or it goes unchecked.
    for (int id = 98877543; id <= 98877558; ++id) {
        xstring text;
        // Two inserts are offered to every message, including those whose text uses fewer. The
        // loop checks just that a text exists; the exact wording is checked below for two of them.
        msg_id_to_xstring(&text, id, u"first", u"second");
        EXPECT_FALSE(text.view().empty()) << id;
    }
    xstring text;
    // Two different inserts show their order: the first is the file moved, the second its
    // destination.
    msg_id_to_xstring(&text, 98877551, u"a.prt", u"b.prt");
    EXPECT_EQ(text, "a.prt could not be moved to b.prt.");
    msg_id_to_xstring(&text, 98877552, u"bracket.prt");
    EXPECT_EQ(text, "The content data of bracket.prt could not be created.");
}
