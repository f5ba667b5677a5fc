// The WLD editor's clean-up on real trees: files that belong to no model,
// the files of given models, single workspace files and the whole WLD; and
// the synchronisation request dump.
#include <gtest/gtest.h>

#include <winshim/syscall.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "contentrecords.h"
#include "ziptest.h"

namespace fs = std::filesystem;

namespace {

xrchandle<CMDBModelAllContentSeq_X12> modelsOf(
    std::initializer_list<xrchandle<CMDBModelAllContent_X12>> all) {
    xrchandle<CMDBModelAllContentSeq_X12> seq(CMDBModelAllContentSeq_X12::create());
    for (const auto& a : all)
        seq->append(a);
    return seq;
}

// A content whose record places it at path below the WLD root (any spelling).
xrchandle<CMDBContent_X12> placedAt(const char* path, int role = 0) {
    return contentWith(recordOf(entriesOf({{path, 1.0}}), "", 1, 1), path, role);
}

// The model contents of the clean-up tree, by name.
struct Models {
    // m.prt: its primary by role (no record) and a secondary in m.prt.dir.
    xrchandle<CMDBModelAllContent_X12> m =
        allOf(testModel("m.prt"), {testContent("{$CAD_NAME}", 0), testContent("notes.txt", 1)});
    // k.prt: recorded in another spelling than the listing's.
    xrchandle<CMDBModelAllContent_X12> k =
        allOf(testModel("k.prt"), {placedAt("Sub\\\\KEPT.PRT"), placedAt("./sub//b.prt")});
};

// WLD: the models' files, strays at several depths, a folder empty before,
// and links to a folder and a file outside the WLD.
void buildTree(const Workspace& w, const std::string& outside) {
    for (const char* f : {"m.prt", "m.prt.dir/notes.txt", "sub/kept.prt", "sub/b.prt", "stray.txt",
                          "old/x.txt", "deep/a/b.txt", "deep/keep.txt"})
        writeFile(w.root + "/" + f, f);
    fs::remove(w.root + "/deep/keep.txt");  // deep stays with an emptied child
    fs::create_directories(w.root + "/emptydir");
    writeFile(outside + "/precious.txt", "p");
    fs::create_directory_symlink(outside, w.root + "/outdir");
    fs::create_symlink(outside + "/precious.txt", w.root + "/outfile");
}

}  // namespace

TEST(RemoveFilesNotInModels, SurvivorsAreTheModelsFiles) {
    struct Row {
        const char* label;
        int models;  // 0 null, 1 none, 2 m only, 3 m and k
        std::vector<std::string> survivors;
    };
    const std::vector<std::string> strippedTree = {"deep/", "emptydir/"};
    const Row rows[] = {
        {"null sequence", 0, strippedTree},
        {"empty sequence", 1, strippedTree},
        {"one model",
         2,
         {"deep/", "emptydir/", "m.prt = m.prt", "m.prt.dir/",
          "m.prt.dir/notes.txt = m.prt.dir/notes.txt"}},
        {"both models, spelling variants kept",
         3,
         {"deep/", "emptydir/", "m.prt = m.prt", "m.prt.dir/",
          "m.prt.dir/notes.txt = m.prt.dir/notes.txt", "sub/", "sub/b.prt = sub/b.prt",
          "sub/kept.prt = sub/kept.prt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Workspace w;
        TempDir outside;
        buildTree(w, outside.path());
        Models m;
        xrchandle<CMDBModelAllContentSeq_X12> models;
        if (row.models == 1)
            models = CMDBModelAllContentSeq_X12::create();
        if (row.models == 2)
            models = modelsOf({m.m});
        if (row.models == 3)
            models = modelsOf({m.m, m.k});
        EXPECT_TRUE(w.editor->removeFilesNotInModels(models));
        EXPECT_EQ(treeOf(w.root), row.survivors);
        // The links went; what they led to is untouched.
        EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{"precious.txt = p"});
    }
}

TEST(RemoveFilesNotInModels, EmptyOrMissingWLD) {
    Workspace w;
    EXPECT_TRUE(w.editor->removeFilesNotInModels(nullptr));
    EXPECT_TRUE(fs::is_directory(w.root));  // the root is never removed
    writeFile(w.root + "/a.txt", "a");
    EXPECT_TRUE(w.editor->removeFilesNotInModels(nullptr));
    EXPECT_TRUE(fs::is_directory(w.root));
    EXPECT_TRUE(fs::is_empty(w.root));
}

// Files are erased by the Linux names listed: names holding backslashes
// (which earlier versions unpacked from foreign archives) and names that
// differ in case only go, and nothing a Windows reading of those names
// would reach outside the root is touched.
TEST(RemoveFilesNotInModels, ErasesTheNamesItListed) {
    Workspace w;
    const fs::path root(w.root);
    writeFile(root / "..\\..\\victim.txt", "v");
    writeFile(root / "z/sub\\..\\x.txt", "x");
    writeFile(root / "c/a.prt", "a");
    writeFile(root / "c/A.PRT", "A");
    writeFile(root / "a.prt", "a");
    writeFile(root / "A.PRT", "A");
    // Where a Windows reading of those names leads.
    writeFile(root.parent_path().parent_path() / "victim.txt", "keep");
    writeFile(root / "z/x.txt", "keep");
    const xrchandle<CMDBModelAllContentSeq_X12> models(CMDBModelAllContentSeq_X12::create());
    models->append(allOf(testModel("m.prt"), {placedAt("z/x.txt")}));
    EXPECT_TRUE(w.editor->removeFilesNotInModels(models));
    EXPECT_EQ(treeOf(w.root), (std::vector<std::string>{"z/", "z/x.txt = keep"}));
    EXPECT_TRUE(fs::exists(root.parent_path().parent_path() / "victim.txt"));
}

TEST(EraseWorkspaceFile, OnlyBelowTheRootThroughRealFolders) {
    Workspace w;
    TempDir outside;
    writeFile(outside / "o.txt", "o");
    writeFile(w.root + "/top.txt", "t");
    writeFile(w.root + "/f/only.txt", "o");
    writeFile(w.root + "/g/h/deep.txt", "d");
    fs::create_directory_symlink(outside.path(), w.root + "/lnk");
    struct Row {
        std::string path;
        bool answer;
        bool gone;  // the path no longer exists
    };
    const Row rows[] = {
        {w.root + "/nothing.txt", true, true},
        {"", true, true},
        {w.root + "/top.txt", true, true},
        {w.root + "/f/only.txt", true, true},    // and f, now empty
        {w.root + "/g/h/deep.txt", true, true},  // h goes, g stays
        {outside / "o.txt", false, false},       // outside the WLD
        {w.root + "/lnk/o.txt", false, false},   // through a link
        {w.root + "/../../" + fs::path(outside.path()).filename().string() + "/o.txt", false,
         false},                 // a ".." step
        {w.root, false, false},  // the root itself
        {w.root + "/", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(w.editor->eraseWorkspaceFile(xstring(row.path)), row.answer) << row.path;
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(row.path, ec)), row.gone) << row.path;
    }
    EXPECT_TRUE(w.editor->eraseWorkspaceFile(xstring()));
    EXPECT_TRUE(fs::is_symlink(w.root + "/lnk"));
    fs::remove(w.root + "/lnk");
    EXPECT_EQ(treeOf(w.root), std::vector<std::string>{"g/"});
    EXPECT_TRUE(fs::exists(outside / "o.txt"));
}

TEST(RemoveFilesOfModels, ErasesTheModelsFilesOnly) {
    Workspace w;
    TempDir outside;
    buildTree(w, outside.path());
    writeFile(outside / "rec.prt", "r");
    Models m;
    const xrchandle<CMDBModelAllContent_X12> k =
        allOf(testModel("k.prt"), {placedAt("sub/kept.prt"), placedAt("./sub//b.prt")});
    // A content recorded outside the WLD is not erased from here.
    const xrchandle<CMDBModelAllContent_X12> out = allOf(
        testModel("o.prt"),
        {contentWith(recordOf(entriesOf({{"rec.prt", 1.0}}), outside.path().c_str(), 1, 0), "r")});
    // A content without a workspace path gives "", which does not exist.
    const xrchandle<CMDBModelAllContent_X12> none =
        allOf(testModel(nullptr), {testContent("c", 0)});
    EXPECT_TRUE(w.editor->removeFilesOfModels(modelsOf({k, none, nullptr})));
    EXPECT_FALSE(fs::exists(w.root + "/sub"));  // both files went, then their folder
    EXPECT_TRUE(fs::exists(w.root + "/m.prt"));
    EXPECT_FALSE(w.editor->removeFilesOfModels(modelsOf({out, m.m})));
    EXPECT_TRUE(fs::exists(outside / "rec.prt"));
    EXPECT_FALSE(fs::exists(w.root + "/m.prt"));
    EXPECT_FALSE(fs::exists(w.root + "/m.prt.dir"));
    EXPECT_TRUE(w.editor->removeFilesOfModels(nullptr));
}

namespace {

// unlink for the call table: files named "locked.txt" cannot be removed.
int refuseLocked(const char* path) {
    if (fs::path(path).filename() == "locked.txt") {
        errno = EACCES;
        return -1;
    }
    return ::unlink(path);
}

}  // namespace

TEST(RemoveWLDDirectory, EntryFailureKeepsRootAndCache) {
    Workspace w;
    TempDir outside;
    buildTree(w, outside.path());
    writeFile(w.root + "/box/locked.txt", "l");
    const int asked = w.client->count("getWLDRoot");
    {
        winshim::sys::ScopedOverride o("unlink", &refuseLocked);
        EXPECT_FALSE(w.editor->removeWLDDirectory());
    }
    EXPECT_EQ(treeOf(w.root), (std::vector<std::string>{"box/", "box/locked.txt = l"}));
    EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{"precious.txt = p"});
    EXPECT_EQ(w.adapter->getCachedPath(), xstring(w.root));
    EXPECT_EQ(w.client->count("getWLDRoot"), asked);  // still cached

    EXPECT_TRUE(w.editor->removeWLDDirectory());
    EXPECT_FALSE(fs::exists(w.root));
    EXPECT_EQ(w.adapter->getCachedPath(), xstring(w.root));
    EXPECT_EQ(w.client->count("getWLDRoot"), asked + 1);  // the cache was emptied
    EXPECT_TRUE(fs::is_empty(w.root));                    // and the host made it anew
}

TEST(WldEditorDump, SyncUpModel) {
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i("n", "c", "r", "C:\\w", xanysequence::create()));
    EXPECT_EQ(detailLinesOf([&] {
                  dumpSyncUpModel(
                      xrchandle<CMSyncUpModel_X12>(new CMSyncUpModel_X12_i(
                          item, testModelContent(testModel("b.prt"), nullptr), xstring(), 0)),
                      "-");
                  dumpSyncUpModel(nullptr, "--");
              }),
              (std::vector<std::string>{
                  "-    syncUpModel::model= ",
                  "-        getModel::Name= b.prt",
                  "-        getModel::LibraryCadName= nil",
                  "-        getModel::DBID= id-1",
                  "-        getContent= nil",
                  "-    DBPath_EditableFile= nil",
                  "-    syncUpModel::contentItem= ",
                  "-        contentItem::name= n",
                  "-        contentItem::Category= c",
                  "-        contentItem::RootPath= C:\\w",
                  "-        contentItem::memberPaths= ",
                  "-        empty",
                  "",
                  "--nil",
              }));
}
