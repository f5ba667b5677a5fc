// Zipped content and the workspace file operations of the WLD editor: members
// copied and packed with Debian's zip (archives read back with Python's
// zipfile), contents fetched from the fake host and unpacked with unzip,
// deleted, and model folders moved after a rename. Every test also checks
// that no temporary folder or archive is left behind.
//
// Divisions, in order:
//   1. Helpers: descriptors, items, archives and refused calls
//   2. Copying and packing members
//   3. Downloading
//   4. Deleting
//   5. Renamed models
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winshim/syscall.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "childrun.h"
#include "wld/wldeditor.h"
#include "wldtest/testwldadapter.h"
#include "zipfixtures.h"
#include "ziptest.h"

namespace fs = std::filesystem;

// ===========================================================================
// 1. Helpers: descriptors, items, archives and refused calls
// ===========================================================================

namespace {

// The description shared by the tests for refused members, failed copies, a missing zip program
// and damaged archives. It is compared word for word, so a change of the editor's text has to be
// made here as well.
const char* const kPackError = "The directory content could not be packed or unpacked.";

// Gives "none" when f throws nothing, so a call that must succeed is checked with the same
// EXPECT_EQ as one that must fail with a certain text.
std::string editorErrorOf(const std::function<void()>& f) {
    std::string description = "none";
    xtry<XWLDContentEditor>(f,
                            [&](XWLDContentEditor* e) { description = e->getDescription().str(); });
    return description;
}

// With noDirContent true the member stands for a folder without its files: memberItem() passes "d"
// this way, and kMemberTree then holds "d/" but not d/z.txt.
xany descriptor(const char* path, bool noDirContent) {
    const xrchandle<FileDescriptor_X12> d(new FileDescriptor_X12_i(path, 1, noDirContent));
    return xany(static_cast<xobject*>(d.get()));
}

// The members are xany values because an item may mix plain path strings with descriptors. The
// strings go in unchanged, backslashes included, so turning them into local paths is left to the
// editor.
xrchandle<ContentItem_X12> itemOf(const std::string& root, std::initializer_list<xany> members) {
    xrchandle<xanysequence> list(xanysequence::create());
    for (const xany& m : members)
        list->append(m);
    return xrchandle<ContentItem_X12>(new ContentItem_X12_i("item", "cat", "role", root, list));
}

// A null list gives an empty result, since the loop tests the list before it asks for the length.
// The flags of each descriptor are checked on the way, and the paths are sorted so that the tests
// do not depend on the order in which the archive lists its entries.
std::vector<std::string> descriptorPaths(const xrchandle<xanysequence>& list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->length(); ++i) {
        FileDescriptor_X12* d = FileDescriptor_X12::cast(list->get(i).toObject());
        EXPECT_TRUE(d->getIsAffectedByMetadata() && d->getIncludeNoDirContent());
        out.push_back(d->getPath().str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the archive with a reader that shares nothing with the editor, so an error made alike in
// packing and listing would still show. Names come back one on a line and are sorted to match the
// expected lists. A failing script is reported by the EXPECT, and the names printed so far are
// still returned.
std::vector<std::string> pythonNames(const std::string& archive) {
    std::string out;
    EXPECT_EQ(runPython("import sys, zipfile\n"
                        "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n",
                        {archive}, &out),
              0);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        names.push_back(l);
    std::sort(names.begin(), names.end());
    return names;
}

// A null record leaves the user data unset, so the editor has to work out the place of the content
// from its name, its role and the model. With a record, the root path and members given there are
// used.
xrchandle<CMDBContent_X12> contentWith(const char* name, int role, const char* cacheFile,
                                       xrchandle<ContentData_L01> record) {
    xrchandle<CMDBContent_X12> c = testContent(name, role, cacheFile);
    if (record)
        c->setUserData(xany(static_cast<xobject*>(record.get())));
    return c;
}

// The result is marked as zipped. A test that wants a recorded but plain content clears that mark
// afterwards with setIsZipContent(0), as the one that deletes a secondary does.
xrchandle<ContentData_L01> zipRecord(const char* rootPath, const char* contentName,
                                     std::initializer_list<const char*> entries) {
    // RootPath in the WLD, valid, zipped; entries stamped at second 1.
    xrchandle<ContentPathEntrySeq_L01> list(ContentPathEntrySeq_L01::create());
    for (const char* e : entries)
        list->append(xrchandle<ContentPathEntry_L01>(new ContentPathEntry_L01_i(e, 1.0)));
    return xrchandle<ContentData_L01>(
        new ContentData_L01_i(list, rootPath, xstring(contentName), 1, 1, 1, nullptr));
}

// An open() for the call table that refuses to read files named "a.prt".
int openRefusingPart(const char* path, int flags, mode_t mode) {
    // The access mode has to be masked out before the comparison, because O_RDONLY is zero and
    // cannot be tested as a bit. Opening a copy named a.prt for writing still works, so the
    // failure comes from reading the source.
    if ((flags & O_ACCMODE) == O_RDONLY && fs::path(path).filename() == "a.prt") {
        errno = EIO;
        return -1;
    }
    return ::open(path, flags, mode);
}

int unlinkRefused(const char*) {
    errno = EPERM;
    return -1;
}

int renameRefused(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// Goes together with renameRefused: a move may be made through rename or renameat2, and refusing
// one alone could let it succeed through the other.
int renameat2Refused(int, const char*, int, const char*, unsigned) {
    errno = EPERM;
    return -1;
}

// A workspace whose temporaries go to a folder of its own, so that
// leftovers can be counted; a source tree beside it, and a folder outside
// both that nothing may touch.
class ZipContent : public ::testing::Test {
protected:
    // The order of these members matters. They are initialised from top to bottom, each using the
    // ones above, and destroyed in reverse, so the folder outlives the editor, the adapter and the
    // environment settings that point into it.
    TempDir mDir;
    // Resolved because the tests compare parent paths with mTmp as text: a temporary folder
    // reached through a symbolic link would otherwise compare as different although it is the same
    // place.
    fs::path mBase = fs::canonical(mDir.path());
    fs::path mTmp = mBase / "tmp";
    fs::path mSrc = mBase / "src";
    fs::path mOutside = mBase / "outside";
    // A member with an initialiser rather than a step in SetUp, so that the folders are there
    // before TMPDIR names one of them and before the adapter and the editor are constructed.
    bool mMade = fs::create_directories(mTmp) && fs::create_directories(mSrc) &&
                 fs::create_directories(mOutside);
    ScopedEnv mTmpEnv{"TMPDIR", mTmp.c_str()};
    ScopedEnv mZipExec{"ZIP_EXEC", "zip"};
    xrchandle<FakeWLDClient> client{new FakeWLDClient()};
    xrchandle<TestWLDAdapter> adapter{new TestWLDAdapter(testWorkspace())};
    xrchandle<mhvxWLDEditorImpl> editor{new mhvxWLDEditorImpl(adapter)};
    fs::path root;

    void SetUp() override {
        // The client is set before the workspace path is asked for, and root is filled here since
        // it depends on both.
        adapter->setWLDClient(client);
        root = adapter->getCachedPath().str();
        writeFile(mOutside / "secret.txt", "secret");
    }
    void TearDown() override {
        // Runs after each test body, so a test that is handed a folder or an archive has to remove
        // it itself before it ends. The second check compares names and bytes, so a file added,
        // changed or deleted outside the workspace fails the test.
        EXPECT_TRUE(temporaries().empty());
        EXPECT_EQ(treeOf(mOutside), std::vector<std::string>{"secret.txt = secret"});
    }
    // Whatever the editor left in the temporary folder.
    std::vector<std::string> temporaries() const { return zipTemporariesIn(mTmp); }
    // The part-file tree of the member cases.
    void makeSource() {
        writeFile(mSrc / "a.prt", "part");
        writeFile(mSrc / "f/x.txt", "x");
        writeFile(mSrc / "f/sub/y.txt", "y");
        // An empty folder has no file whose path would create it, so it reaches the copy and the
        // archive only if folders are carried over as entries of their own.
        fs::create_directories(mSrc / "f/emptysub");
        writeFile(mSrc / "d/z.txt", "not copied");
        writeFile(mSrc / "other.txt", "not a member");
    }
    // One member of each kind: a file, a folder written with a backslash that is to be expanded, a
    // folder without its content, a file that does not exist, and a file the folder already brings
    // in. The absent gone.prt is skipped without an error, and f/x.txt must appear once although
    // it is named twice.
    xrchandle<ContentItem_X12> memberItem() {
        return itemOf(mSrc.string(), {xany("a.prt"), xany("f\\"), descriptor("d", true),
                                      xany("gone.prt"), xany("f\\x.txt")});
    }
    xrchandle<CMDBModelOneContent_X12> modelContent(xrchandle<CMDBContent_X12> c,
                                                    const char* cadName = "bracket.prt") {
        return testModelContent(testModel(cadName), std::move(c));
    }
};

// In the form treeOf gives: a folder ends in a slash, a file is followed by its content. It has
// neither d/z.txt nor other.txt, the two files of the source tree that a careless copy would add.
const std::vector<std::string> kMemberTree = {
    "a.prt = part", "d/", "f/", "f/emptysub/", "f/sub/", "f/sub/y.txt = y", "f/x.txt = x"};

}  // namespace

// ---------------------------------------------------------------------------
// 2. Copying and packing members
// ---------------------------------------------------------------------------

TEST_F(ZipContent, CopyMembersExpandsFoldersIntoAPrivateFolder) {
    makeSource();
    const xrchandle<ContentItem_X12> item = memberItem();
    const fs::path folder = editor->copyContentMembers(item).str();
    EXPECT_EQ(folder.parent_path(), mTmp);
    // rfind with position 0 can match at the start alone, so this is a test for the prefix; what
    // follows it is left open.
    EXPECT_EQ(folder.filename().string().rfind("zipcontentDir", 0), 0u);
    // Compared for equality, so one permission bit for the group or for others is enough to fail.
    // The copy may hold content that other accounts on the machine must not read.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(treeOf(folder), kMemberTree);
    EXPECT_EQ(item->getMemberPaths()->length(), 5);  // the expansion stayed private
    // The folder belongs to the caller once it is returned, and TearDown would count it as a
    // leftover.
    fs::remove_all(folder);
}

TEST_F(ZipContent, PackedArchiveListsTheMembersAndLeavesTheCurrentFolder) {
    makeSource();
    // The current folder is shared by the whole process. If packing changed it and did not go
    // back, relative paths used elsewhere in the host would lead to other files.
    const fs::path before = fs::current_path();
    const xstring archive = editor->zipContentDirectory(memberItem());
    EXPECT_EQ(fs::current_path(), before);
    const fs::path file = archive.str();
    EXPECT_EQ(file.extension(), ".zip");
    EXPECT_EQ(treeOf(file.parent_path()).size(), 1u);  // alone in its private folder
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);

    // The entries of kMemberTree without contents. Names in the archive use forward slashes even
    // where the member was given with a backslash, and folders have entries of their own, which
    // keeps the empty ones.
    const std::vector<std::string> expected = {"a.prt",  "d/",          "f/",     "f/emptysub/",
                                               "f/sub/", "f/sub/y.txt", "f/x.txt"};
    EXPECT_EQ(pythonNames(archive.str()), expected);
    EXPECT_EQ(descriptorPaths(editor->listZipContent(archive)), expected);
    EXPECT_EQ(temporaries().size(), 1u);  // the archive's folder only; the copy is gone
    // Takes the name of the archive but removes its private folder too, as the next check shows.
    // It has to come after the listing, which still reads the file.
    eraseZipTempName(archive);
    EXPECT_FALSE(fs::exists(file.parent_path()));

    // An archive that does not exist and an empty name both give a null list instead of an
    // exception, so callers have to test the result before using it.
    EXPECT_TRUE(editor->listZipContent((mBase / "none.zip").string()).isNull());
    EXPECT_TRUE(editor->listZipContent(xstring()).isNull());
}

TEST_F(ZipContent, MembersOutsideTheRootAreRefusedAndNothingIsLeft) {
    makeSource();
    // Links that lead out of the root in different ways: a folder link, a file link, a link to
    // nothing, and one inside g that comes to light when the folder is expanded. The harmless
    // g/fine.txt beside it shows that one bad entry refuses the whole member.
    fs::create_directory_symlink(mOutside, mSrc / "lnk");
    fs::create_symlink(mOutside / "secret.txt", mSrc / "outlink");
    fs::create_symlink(mBase / "nowhere", mSrc / "dangling");
    writeFile(mSrc / "g/fine.txt", "fine");
    fs::create_symlink(mOutside / "secret.txt", mSrc / "g/leak");
    const fs::path before = fs::current_path();
    // The second path starts in a real folder: f/.. is the source root, the next .. is its parent,
    // and outside/secret.txt exists there. A check of the first path element alone would let it
    // pass.
    for (const char* member :
         {"..\\outside\\secret.txt", "f/../../outside/secret.txt", "/etc/hostname",
          "C:\\etc\\hostname", "lnk\\secret.txt", "outlink", "dangling", "g\\"}) {
        SCOPED_TRACE(member);
        EXPECT_EQ(editorErrorOf([&] { editor->copyContentMembers(itemOf(mSrc, {xany(member)})); }),
                  kPackError);
        EXPECT_EQ(editorErrorOf([&] {
                      // The good a.prt stands before the bad member, so a partial copy may already
                      // exist when the refusal comes. It has to be gone by the check below.
                      editor->zipContentDirectory(itemOf(mSrc, {xany("a.prt"), xany(member)}));
                  }),
                  kPackError);
        EXPECT_TRUE(temporaries().empty());
    }
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(ZipContent, AMemberThatCannotBeCopiedFailsThePacking) {
    makeSource();
    // a.prt exists but cannot be read, unlike gone.prt, which is simply skipped. Packing must fail
    // here, since an archive without a.prt would look complete to whoever fetches it. TearDown
    // then checks that the partial copy was removed.
    winshim::sys::ScopedOverride refuse("open", &openRefusingPart);
    EXPECT_EQ(editorErrorOf([&] { editor->zipContentDirectory(memberItem()); }), kPackError);
}

TEST_F(ZipContent, WithoutTheZipProgramPackingFailsCleanly) {
    makeSource();
    // Takes away the setting that names the zip program. The members can still be copied, so this
    // failure may come after the private folder was made, and TearDown makes sure that nothing of
    // it stays.
    mZipExec.Set(nullptr);
    const fs::path before = fs::current_path();
    EXPECT_EQ(editorErrorOf([&] { editor->zipContentDirectory(memberItem()); }), kPackError);
    EXPECT_EQ(fs::current_path(), before);
}

// ---------------------------------------------------------------------------
// 3. Downloading
// ---------------------------------------------------------------------------

TEST_F(ZipContent, PlainContentIsCopiedFromTheHost) {
    writeFile(mBase / "cache/bracket.prt", "cached part");
    const auto mc =
        modelContent(contentWith("{$CAD_NAME}", 0, (mBase / "cache/bracket.prt").c_str(), nullptr));
    xstring relative;
    const xrchandle<ContentItem_X12> item = editor->downloadContent(mc, "ignored", relative, false);
    EXPECT_EQ(relative.str(), "bracket.prt");
    // For a plain content the root path is the full path of the file itself. For a zipped one it
    // is the folder relative to the WLD root, such as "m" or the empty string in the tests below.
    EXPECT_EQ(item->getRootPath().str(), (root / "bracket.prt").string());
    // The item keeps the name template of the content, while the file on disk and the relative
    // path carry the resolved name bracket.prt.
    EXPECT_EQ(item->getName().str(), "{$CAD_NAME}");
    EXPECT_TRUE(item->getMemberPaths().isNull());
    EXPECT_EQ(treeOf(root), std::vector<std::string>{"bracket.prt = cached part"});
}

TEST_F(ZipContent, ZippedContentRoundTripsThroughTheCache) {
    makeSource();
    adapter->traits.zipOnUpsync = true;
    const auto mc = modelContent(contentWith("{$CAD_NAME}.zip", 0, nullptr, nullptr));
    // Up: pack and hand the archive to the cache.
    const xstring archive = editor->zipContentDirectory(memberItem());
    // The cache has to take its copy before the archive is erased in the next step. ASSERT is used
    // because the way down has nothing to fetch if this fails.
    ASSERT_TRUE(client->copyContentFrom(mc, archive.c_str()));
    eraseZipTempName(archive);
    // The fake host stores the file under the name of the content as it stands, with the template
    // unresolved, so the braces are part of the real file name here.
    const std::string cached = client->cacheDir + "/{$CAD_NAME}.zip";
    mc->getContent()->setDBPath_ReadOnlyFile(cached.c_str());
    // Down: fetch into a private archive, unpack into the WLD, list it.
    xstring relative;
    const xrchandle<ContentItem_X12> item = editor->downloadContent(mc, "", relative, false);
    EXPECT_EQ(treeOf(root), kMemberTree);
    EXPECT_EQ(item->getRootPath().str(), "");  // the WLD root itself
    EXPECT_EQ(descriptorPaths(item->getMemberPaths()),
              (std::vector<std::string>{"a.prt", "d/", "f/", "f/emptysub/", "f/sub/", "f/sub/y.txt",
                                        "f/x.txt"}));
    // The last call recorded is the fetch, and its argument is the path the host was told to
    // write. Two levels up must be mTmp: first the private folder made for this archive, then the
    // temporary folder itself.
    const std::string target = client->calls.back().arg;
    EXPECT_EQ(fs::path(target).parent_path().parent_path(), mTmp);  // the host wrote privately
}

TEST_F(ZipContent, ZippedContentWithRecordedMembersKeepsThem) {
    writeFile(mSrc / "x.txt", "x");
    writeFile(mSrc / "y.txt", "y");
    const fs::path cache = mBase / "m.zip";
    ASSERT_EQ(runChild({"zip", "-q", cache.string(), "x.txt", "y.txt"}, mSrc.string()), 0);
    // The record lists x.txt alone although the archive also holds y.txt. Both files are unpacked,
    // but the item returns the recorded members and not the listing of the archive.
    const auto mc = modelContent(
        contentWith("m.zip", 0, cache.c_str(), zipRecord("m", "bracket.prt.zip", {"x.txt"})));
    xstring relative;
    const xrchandle<ContentItem_X12> item = editor->downloadContent(mc, "", relative, false);
    EXPECT_EQ(item->getRootPath().str(), "m");
    EXPECT_EQ(descriptorPaths(item->getMemberPaths()), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(treeOf(root / "m"), (std::vector<std::string>{"x.txt = x", "y.txt = y"}));
}

TEST_F(ZipContent, AFailedOrDamagedDownloadLeavesNoTemporary) {
    adapter->traits.zipOnUpsync = true;
    ASSERT_EQ(runPython(kFixtureScript, {mBase.string(), mOutside.string()}), 0);
    // The workspace file's name, not the content's name template.
    const std::string placeError =
        "The file of bracket.prt.zip could not be placed in the workspace.";
    struct Row {
        const char* label;
        const char* cache;
        int fail;  // 1: the host answers false, 2: it throws
        std::string error;
    };
    const Row rows[] = {
        {"host answers false", "good.zip", 1, placeError},
        {"host throws", "good.zip", 2, "fake client: copyContentTo failed"},
        {"not an archive", "notzip.zip", 0, kPackError},
        {"truncated", "trunc.zip", 0, kPackError},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string cache = (mBase / r.cache).string();
        const auto mc = modelContent(contentWith("{$CAD_NAME}.zip", 0, cache.c_str(), nullptr));
        // The numbers count the calls of the fake host from 1 and run on over the rows. With one
        // call recorded so far, next is 2, so the fetch of this row is the one hit; 0 switches the
        // failure off.
        const int next = static_cast<int>(client->calls.size()) + 1;
        client->failOn = r.fail == 1 ? next : 0;
        client->throwOn = r.fail == 2 ? next : 0;
        std::string error = "none";
        // Catches more widely than editorErrorOf, because an exception of the host must come
        // through with its own text. If the object caught is not a cipXException, softcast gives
        // null and the error stays "none", which fails the comparison.
        xtry<xthrowable>(
            [&] {
                xstring rel;
                editor->downloadContent(mc, "", rel, false);
            },
            [&](xthrowable* e) {
                if (auto* x = cipXException::softcast(xAsObject(e)))
                    error = x->getDescription().str();
            });
        EXPECT_EQ(error, r.error);
        // Also holds for the rows with a damaged archive: the fetch itself was reached, so the
        // error comes from handling the archive and not from an earlier refusal, and no further
        // call to the host follows it.
        EXPECT_EQ(client->calls.back().op, "copyContentTo");
        EXPECT_TRUE(temporaries().empty());
    }
}

TEST_F(ZipContent, ArchiveEntriesNeverLandOutsideTheContentFolder) {
    adapter->traits.zipOnUpsync = true;
    ASSERT_EQ(runPython(kFixtureScript, {mBase.string(), (mOutside / "linked").string()}), 0);
    for (const char* archive : {"trav.zip", "link.zip"}) {
        SCOPED_TRACE(archive);
        const std::string cache = (mBase / archive).string();
        const auto mc = modelContent(contentWith("{$CAD_NAME}.zip", 0, cache.c_str(), nullptr));
        xstring rel;
        // The text is checked for trav.zip alone. For link.zip it is left open whether the
        // download fails, as long as nothing appears in the outside folder.
        const std::string error =
            editorErrorOf([&] { editor->downloadContent(mc, "", rel, false); });
        // The place where ../evil.txt would land if it were unpacked straight into the workspace
        // root.
        EXPECT_FALSE(fs::exists(root.parent_path() / "evil.txt"));
        EXPECT_FALSE(fs::exists("/abs/evil2.txt"));
        EXPECT_FALSE(fs::exists(mOutside / "linked"));
        // An archive with a ".." or absolute member name is refused, naming
        // the member, before anything is unpacked.
        if (std::string(archive) == "trav.zip") {
            EXPECT_EQ(error, "The file of ../evil.txt could not be placed in the workspace.");
            EXPECT_TRUE(treeOf(root).empty());
        }
    }
}

TEST_F(ZipContent, CheckOnlyDownloadNeverTruncates) {
    const auto mc = modelContent(contentWith("{$CAD_NAME}", 0, nullptr, nullptr));
    xstring relative;
    editor->downloadContent(mc, "", relative, true);
    const xstring made = (root / "bracket.prt").string();
    // The check proves that the place can be written by creating an empty file there.
    // createdByCheck remembers that file, which tells it apart from one the user had before.
    EXPECT_EQ(treeOf(root), std::vector<std::string>{"bracket.prt = "});
    EXPECT_TRUE(editor->createdByCheck(made));

    // Here the user's file is already in place: the check has to leave its bytes alone and must
    // not claim it as its own, or a later clean-up of checked files could delete the user's work.
    const auto other = modelContent(contentWith("{$CAD_NAME}", 0, nullptr, nullptr), "user.prt");
    writeFile(root / "user.prt", "user bytes");
    editor->downloadContent(other, "", relative, true);
    std::ifstream in(root / "user.prt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "user bytes");
    EXPECT_FALSE(editor->createdByCheck((root / "user.prt").string()));
    // Covers both checks above: neither of them fetched anything from the host.
    EXPECT_EQ(client->count("copyContentTo"), 0);

    // A zipped content proves its place by its folder alone.
    const auto zipped =
        modelContent(contentWith("m.zip", 0, nullptr, zipRecord("zm", "m.zip", {"x.txt"})));
    const xrchandle<ContentItem_X12> item = editor->downloadContent(zipped, "", relative, true);
    EXPECT_TRUE(fs::is_directory(root / "zm"));
    EXPECT_TRUE(fs::is_empty(root / "zm"));
    EXPECT_EQ(item->getRootPath().str(), "zm");
}

// ---------------------------------------------------------------------------
// 4. Deleting
// ---------------------------------------------------------------------------

TEST_F(ZipContent, DeleteChecksOnlyForExistence) {
    const auto mc = modelContent(contentWith("{$CAD_NAME}", 0, nullptr, nullptr));
    // The last argument asks for a check only. An absent file is an error even then, and a file
    // that is present passes and stays where it is.
    EXPECT_EQ(editorErrorOf([&] { editor->deleteContent(mc, true); }),
              "bracket.prt cannot be accessed.");
    writeFile(root / "bracket.prt", "kept");
    EXPECT_EQ(editorErrorOf([&] { editor->deleteContent(mc, true); }), "none");
    EXPECT_EQ(treeOf(root), std::vector<std::string>{"bracket.prt = kept"});
}

TEST_F(ZipContent, DeletingASecondaryRemovesItsEmptiedFolderAndInvalidates) {
    // zipRecord marks the content as zipped, so the mark is cleared to make this a plain file
    // recorded in the model's folder.
    xrchandle<ContentData_L01> record = zipRecord("bracket.prt.dir", nullptr, {"a.pdf"});
    record->setIsZipContent(0);
    const auto mc = modelContent(contentWith("a.pdf", 1, nullptr, record));
    writeFile(root / "bracket.prt.dir/a.pdf", "a");
    writeFile(root / "bracket.prt.dir/b.pdf", "b");
    editor->deleteContent(mc, false);
    EXPECT_EQ(treeOf(root),
              (std::vector<std::string>{"bracket.prt.dir/", "bracket.prt.dir/b.pdf = b"}));
    // The record started with status 1. After the delete it no longer counts as valid, so the old
    // path is not taken for a file that still exists. The folder stays for now because b.pdf is in
    // it.
    EXPECT_EQ(record->getIsValidStatus(), 3);

    // This content has no record, so its place is worked out from role 1 and the model name:
    // bracket.prt.dir/b.pdf. It was the last file there, and the emptied folder goes with it.
    const auto second = modelContent(contentWith("b.pdf", 1, nullptr, nullptr));
    editor->deleteContent(second, false);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(ZipContent, UnpackedZipContentIsDeletedMemberByMember) {
    adapter->traits.zipUnpacked = true;
    // The folder sub is listed before the file inside it. Deleting strictly in list order would
    // find sub not empty and leave it behind, so the result below also depends on the order the
    // editor chooses.
    const auto mc = modelContent(
        contentWith("m.zip", 0, nullptr, zipRecord("m", "m.zip", {"x.txt", "sub", "sub/y.txt"})));
    writeFile(root / "m/x.txt", "x");
    writeFile(root / "m/sub/y.txt", "y");
    writeFile(root / "m/user.txt", "not a member");
    editor->deleteContent(mc, false);
    // The content folder itself stays because user.txt, which the record does not name, is still
    // in it.
    EXPECT_EQ(treeOf(root), (std::vector<std::string>{"m/", "m/user.txt = not a member"}));
}

TEST_F(ZipContent, AnEraseFailureIsReported) {
    const auto mc = modelContent(contentWith("{$CAD_NAME}", 0, nullptr, nullptr));
    writeFile(root / "bracket.prt", "kept");
    // The file exists, so the check for existence passes and the failure comes from the erase
    // itself, with a message of its own.
    winshim::sys::ScopedOverride refuse("unlink", &unlinkRefused);
    EXPECT_EQ(editorErrorOf([&] { editor->deleteContent(mc, false); }),
              "bracket.prt could not be erased.");
    EXPECT_TRUE(fs::exists(root / "bracket.prt"));
}

// ---------------------------------------------------------------------------
// 5. Renamed models
// ---------------------------------------------------------------------------

TEST_F(ZipContent, RenamingMovesTheModelFolderAndRebuildsRecords) {
    writeFile(root / "old.prt.dir/a.pdf", "a");
    // The model already carries its new name when the folders are moved; the old name reaches the
    // editor through the arguments alone. The answer of the fake host is therefore stored under
    // "new.prt".
    const xrchandle<CMDBModel_X12> model = testModel("new.prt");
    const xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    contents->append(testContent("{$CAD_NAME}", 0));
    client->allContent["new.prt"] =
        xrchandle<CMDBModelAllContent_X12>(new CMDBModelAllContent_X12_i(model, contents));
    editor->renameModelDirectories(model, (root / "old.prt").string(), (root / "new.prt").string(),
                                   "old.prt", "new.prt");
    EXPECT_EQ(treeOf(root), (std::vector<std::string>{"new.prt.dir/", "new.prt.dir/a.pdf = a"}));
    // The content had no record before the call. The rename attaches one, and its path already
    // leads into the moved folder.
    const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(contents->get(0));
    ASSERT_TRUE(accessor);
    bool isWLD = false;
    EXPECT_EQ(accessor->contentPath(isWLD).str(), "new.prt.dir/new.prt");
    EXPECT_TRUE(isWLD);
}

TEST_F(ZipContent, RenamingKeepsBothFoldersWhenTheTargetExistsOrIsRefused) {
    writeFile(root / "old.prt.dir/a.pdf", "a");
    writeFile(root / "new.prt.dir/b.pdf", "b");
    const auto before = treeOf(root);
    const xrchandle<CMDBModel_X12> model = testModel("new.prt");
    // Used twice: first with the target folder in place, then with the target gone but the rename
    // calls refused. Both ways must give the same error.
    const auto rename = [&] {
        editor->renameModelDirectories(model, (root / "old.prt").string(),
                                       (root / "new.prt").string(), "old.prt", "new.prt");
    };
    EXPECT_EQ(editorErrorOf(rename), "The model folder could not be renamed.");
    // The two folders are neither merged nor replaced: each keeps its own file.
    EXPECT_EQ(treeOf(root), before);

    // With the target still there the second attempt would stop for the first reason and not reach
    // the refused rename calls.
    fs::remove_all(root / "new.prt.dir");
    winshim::sys::ScopedOverride r1("rename", &renameRefused);
    winshim::sys::ScopedOverride r2("renameat2", &renameat2Refused);
    EXPECT_EQ(editorErrorOf(rename), "The model folder could not be renamed.");
    EXPECT_TRUE(fs::exists(root / "old.prt.dir/a.pdf"));
    // Counts both attempts. The content of the model is asked for after a successful move, so no
    // record is rewritten to a folder that was not renamed.
    EXPECT_EQ(client->count("getModelAllContent"), 0);
}

TEST_F(ZipContent, AModelFileInASubfolderMovesNothing) {
    // A folder with the matching name lies beside the model file in sub, which makes it tempting
    // to move. The editor handles model folders directly below the workspace root, so it has to
    // stay.
    writeFile(root / "sub/old.prt.dir/a.pdf", "a");
    const auto before = treeOf(root);
    editor->renameModelDirectories(testModel("new.prt"), (root / "sub/old.prt").string(),
                                   (root / "sub/new.prt").string(), "sub/old.prt", "sub/new.prt");
    EXPECT_EQ(treeOf(root), before);
    EXPECT_TRUE(client->calls.size() <= 2u);  // only the root was asked for
}

TEST_F(ZipContent, AGenericsInstancesFollowItsFolder) {
    // With this trait the instances live in a folder named after the generic without its
    // extension, so old/ becomes new/ here, not new.prt.dir/.
    adapter->traits.instancesInGenericFolder = true;
    writeFile(root / "old/inst.prt", "instance");
    const xrchandle<CMDBModel_X12> generic = testModel("new.prt", "new.prt");
    const xrchandle<CMDBModel_X12> instance = testModel("inst.prt", "new.prt");
    const xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    contents->append(testContent("{$CAD_NAME}", 0));
    const xrchandle<CMDBModelAllContentSeq_X12> instances(CMDBModelAllContentSeq_X12::create());
    instances->append(
        xrchandle<CMDBModelAllContent_X12>(new CMDBModelAllContent_X12_i(instance, contents)));
    // The generic stands in its own list of instances, without contents. It must not get in the
    // way of the rebuild for inst.prt.
    instances->append(xrchandle<CMDBModelAllContent_X12>(
        new CMDBModelAllContent_X12_i(generic, CMDBContentSeq_X12::create())));
    client->instances["new.prt"] = instances;
    editor->renameModelDirectories(generic, (root / "old.prt").string(),
                                   (root / "new.prt").string(), "old.prt", "new.prt");
    EXPECT_EQ(treeOf(root), (std::vector<std::string>{"new/", "new/inst.prt = instance"}));
    const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(contents->get(0));
    ASSERT_TRUE(accessor);
    bool isWLD = false;
    // Rebuilt at the generic's folder, then (as the last rebuild) below the
    // instance's own model folder name there.
    EXPECT_EQ(accessor->contentPath(isWLD).str(), "new/inst.prt.dir/inst.prt");
    EXPECT_EQ(client->count("makeModelContent"), 2);
}

namespace {

// Walking the folder opens a descriptor too, and it is counted each time. Since the test compares
// two counts taken the same way, it cancels out.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        n += !e.path().empty();
    return n;
}

}  // namespace

// A long-lived host downloads zipped content again and again: its
// descriptors stay as they were (each unpacking's child is released).
TEST_F(ZipContent, ZippedDownloadsLeaveNoDescriptorBehind) {
    writeFile(mSrc / "x.txt", "x");
    const fs::path cache = mBase / "m.zip";
    ASSERT_EQ(runChild({"zip", "-q", cache.string(), "x.txt"}, mSrc.string()), 0);
    const auto mc = modelContent(
        contentWith("m.zip", 0, cache.c_str(), zipRecord("m", "bracket.prt.zip", {"x.txt"})));
    xstring relative;
    (void)editor->downloadContent(mc, "", relative, false);
    // Taken after one complete download, so descriptors that are opened once and kept do not count
    // as a leak. Then even one descriptor left by each round would raise the count by 20.
    const size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i)
        (void)editor->downloadContent(mc, "", relative, false);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(treeOf(root / "m"), std::vector<std::string>{"x.txt = x"});
}

// A content or an archive member named as the layer's private files (a
// journal, a set-aside file) would be taken by the next adapter for its own:
// refused with the item's name before anything is written.
TEST_F(ZipContent, PrivateNamesAreRefusedBeforeAnythingIsWritten) {
    adapter->traits.zipOnUpsync = true;
    struct Row {
        const char* label;
        std::vector<std::string> members;  // empty: a plain content of that name
        std::string name;
        std::string refused;  // the name the refusal gives
    };
    // The second row differs from the usual spelling in case alone and is refused as well. In the
    // last row the private name belongs to a folder on the way to y.txt, so each element of a
    // member's path counts, not just the last.
    const Row rows[] = {
        {"a journal's name", {}, ".mhvxjournal123-4", ".mhvxjournal123-4"},
        {"a set-aside name, other case", {}, ".plate.prt.MHVXKEEP5-6", ".plate.prt.MHVXKEEP5-6"},
        {"a journal among the members", {"a.prt", ".mhvxjournal7-8"}, "m.zip", ".mhvxjournal7-8"},
        {"a set-aside folder on a member's way",
         {"a.prt", "d/.x.prt.mhvxkeep9-1/y.txt"},
         "n.zip",
         "d/.x.prt.mhvxkeep9-1/y.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // The source tree is rebuilt for each row so that members of the row before cannot slip
        // in.
        fs::remove_all(mSrc);
        fs::create_directories(mSrc);
        std::string cache = (mBase / "cached").string();
        if (r.members.empty()) {
            writeFile(cache, "planted");
        } else {
            cache = (mBase / r.name).string();
            std::vector<std::string> zipArgs = {"zip", "-q", cache};
            for (const std::string& m : r.members) {
                writeFile(mSrc / m, "member " + m);
                zipArgs.push_back(m);
            }
            ASSERT_EQ(runChild(zipArgs, mSrc.string()), 0);
        }
        const auto mc = modelContent(contentWith(r.name.c_str(), 0, cache.c_str(), nullptr));
        xstring rel;
        EXPECT_EQ(editorErrorOf([&] { editor->downloadContent(mc, "", rel, false); }),
                  "The file of " + r.refused + " could not be placed in the workspace.");
        // The zipped rows begin with an ordinary a.prt. It must not be unpacked either, so the
        // names have to be checked before the first file is moved in.
        EXPECT_TRUE(treeOf(root).empty()) << ::testing::PrintToString(treeOf(root));
        EXPECT_TRUE(temporaries().empty());
    }
}

// A sync-down whose later item fails puts a zipped content's folder back as
// it was: members the update replaced (the user's edits, older than the
// archive's) come back byte for byte, new members go, a file only the user
// has stays, and a content folder the call made is removed. The archive is
// never unpacked again for the roll-back.
TEST_F(ZipContent, AFailedSyncDownPutsAZippedContentsFolderBack) {
    adapter->traits.zipOnUpsync = true;
    // Each file says which revision and member it is, so a mix of two revisions shows in treeOf.
    // The second row packs into archives that exist already; zip then updates them, which gives
    // the same entries because the names are the same.
    const auto archiveOf = [&](const std::string& name, const std::vector<std::string>& members,
                               const std::string& text) {
        fs::remove_all(mSrc);
        for (const std::string& m : members)
            writeFile(mSrc / m, text + " " + m);
        const std::string cache = (mBase / name).string();
        EXPECT_EQ(runChild(std::vector<std::string>{"zip", "-qr", cache, "."}, mSrc.string()), 0);
        return cache;
    };
    struct Row {
        const char* label;
        bool update;  // an update of the folder the user has; else an addition
    };
    for (const Row& r : {Row{"an update over the user's edits", true},
                         Row{"an addition into a new folder", false}}) {
        SCOPED_TRACE(r.label);
        fs::remove_all(root);
        fs::create_directories(root);
        const std::string rev1 = archiveOf("rev1.zip", {"a.prt", "sub/c.txt"}, "revision 1");
        const std::string rev2 = archiveOf("rev2.zip", {"a.prt", "sub/c.txt", "new.txt"}, "rev 2");
        // mine.txt is in neither archive nor record. It has to survive the update as well as the
        // roll-back.
        if (r.update) {
            writeFile(root / "m/a.prt", "the user's a.prt");
            writeFile(root / "m/sub/c.txt", "the user's c.txt");
            writeFile(root / "m/mine.txt", "only the user's");
            // Older than the archive's members: the update replaces them.
            for (const char* f : {"m/a.prt", "m/sub/c.txt", "m/mine.txt"})
                fs::last_write_time(
                    root / f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        }
        // Taken after the files were written. For the addition it is empty, so the folder m made
        // by the call has to be gone afterwards.
        const std::vector<std::string> before = treeOf(root);
        const auto oldContent = modelContent(
            contentWith("m.zip", 0, rev1.c_str(), zipRecord("m", "m.zip", {"a.prt", "sub/c.txt"})));
        const auto newContent = modelContent(contentWith(
            "m.zip", 0, rev2.c_str(), zipRecord("m", "m.zip", {"a.prt", "sub/c.txt", "new.txt"})));
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        // A null old content makes the entry an addition; with both contents set it is an update.
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(r.update ? oldContent : nullptr, newContent)));
        writeFile(mBase / "plate.prt", "plate");
        list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
            nullptr,
            modelContent(contentWith("{$CAD_NAME}", 0, (mBase / "plate.prt").c_str(), nullptr),
                         "plate.prt"))));
        // Counts copyContentTo calls alone. In the first row none was made before, so 2 is set:
        // the first call fetches the archive, which is unpacked, and the second one, for
        // plate.prt, fails.
        client->failCopyToOn = static_cast<int>(client->count("copyContentTo")) + 2;
        const xrchandle<CMDBConflictSeq_X12> conflicts = editor->syncDown(list);
        client->failCopyToOn = 0;
        // One conflict for two items: the zipped content is rolled back but not reported as a
        // failure of its own.
        EXPECT_EQ(conflicts->length(), 1);
        EXPECT_EQ(treeOf(root), before);
    }
}

namespace {

// Kills the process after its n-th successful rename (0: never).
int gKillAtRename = 0;
// Needs no reset between the rounds: the parent does not call renameKilling, so each forked child
// starts with its own copy at 0.
int gRenames = 0;
int renameKilling(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    // The real rename comes first, so the process dies with that step already on disk. Failed
    // renames are not counted, and with a target of 0 the comparison cannot match because the
    // counter is at least 1 by then.
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && ++gRenames == gKillAtRename)
        ::kill(::getpid(), SIGKILL);
    return r;
}

}  // namespace

// A host killed at each member of a zipped update (each set-aside and each
// move in): the next adapter over the workspace puts the folder back as it
// was, byte for byte, the unpack folder gone.
TEST_F(ZipContent, AZippedUpdateKilledAtAnyMemberIsRolledBack) {
    adapter->traits.zipOnUpsync = true;
    for (const char* m : {"a.prt", "sub/c.txt", "new.txt"})
        writeFile(mSrc / m, std::string("rev 2 ") + m);
    const std::string rev2 = (mBase / "rev2.zip").string();
    ASSERT_EQ(runChild({"zip", "-qr", rev2, "."}, mSrc.string()), 0);
    // Set aside a.prt, move it in, set aside c.txt, move it in, move new.txt in.
    for (int kill = 1; kill <= 5; ++kill) {
        SCOPED_TRACE("killed after rename " + std::to_string(kill));
        fs::remove_all(root);
        writeFile(root / "m/a.prt", "the user's a.prt");
        writeFile(root / "m/sub/c.txt", "the user's c.txt");
        for (const char* f : {"m/a.prt", "m/sub/c.txt"})
            fs::last_write_time(root / f,
                                fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        const std::vector<std::string> before = treeOf(root);
        // Both contents name the same archive. They differ in the recorded members, where new.txt
        // is added.
        const auto oldContent = modelContent(
            contentWith("m.zip", 0, rev2.c_str(), zipRecord("m", "m.zip", {"a.prt", "sub/c.txt"})));
        const auto newContent = modelContent(contentWith(
            "m.zip", 0, rev2.c_str(), zipRecord("m", "m.zip", {"a.prt", "sub/c.txt", "new.txt"})));
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(oldContent, newContent)));
        // The child works on the same folders with its own copy of the editor, so the parent
        // outlives the kill and can look at what was left on disk.
        const pid_t child = ::fork();
        if (child == 0) {
            const struct rlimit noCore { 0, 0 };
            (void)::setrlimit(RLIMIT_CORE, &noCore);
            gKillAtRename = kill;
            winshim::sys::ScopedOverride rename("renameat2", &renameKilling);
            // If the chosen rename is not reached, the child leaves with status 0 and the parent's
            // check for SIGKILL fails. It leaves by _exit because a normal end would run the
            // destructors of the fixture and delete the folder the parent still needs.
            xtry<xthrowable>([&] { (void)editor->syncDown(list); }, [](xthrowable*) {});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Read before the next adapter starts, so that a failure message can show the state the
        // recovery began with.
        const std::vector<std::string> killed = treeOf(root);
        // Stands for the restarted host: it has no memory of the call that was killed and can rely
        // on nothing but what is on disk. The workspace is restored by the time getCachedPath has
        // returned.
        const xrchandle<TestWLDAdapter> next(new TestWLDAdapter(testWorkspace()));
        next->setWLDClient(client);
        (void)next->getCachedPath();
        EXPECT_EQ(treeOf(root), before) << "as the kill left it:\n"
                                        << ::testing::PrintToString(killed);
        // The killed call's private archive folder stays in the temporary
        // folder: it holds the cache's archive only.
        EXPECT_EQ(temporaries().size(), 1u) << ::testing::PrintToString(temporaries());
        // Removed by hand, because the next round expects to find exactly one leftover and
        // TearDown expects none.
        for (const auto& e : fs::directory_iterator(mTmp))
            fs::remove_all(e.path());
    }
}

namespace {

// A full disk for the journal's set-aside records alone.
ssize_t writeRefusingAside(int fd, const void* buf, size_t n) {
    // The length is tested first so that memcmp does not read past a shorter buffer; 6 is "aside"
    // and the tab. This relies on each record reaching write in one piece from its start. Other
    // writes go through, so the journal can still be opened and the new file fetched.
    if (n >= 6 && std::memcmp(buf, "aside\t", 6) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, buf, n);
}

}  // namespace

// When the journal cannot take the set-aside record of an update, nothing
// was deleted: the host is told the file could not be placed, and the
// workspace stays as it was.
TEST_F(ZipContent, AnUpdateWhoseSetAsideCannotBeJournalledSaysSo) {
    writeFile(root / "plate.prt", "plate 1");
    writeFile(mBase / "plate-2.prt", "plate 2");
    const std::vector<std::string> before = treeOf(root);
    const auto oldContent =
        modelContent(contentWith("{$CAD_NAME}", 0, nullptr, nullptr), "plate.prt");
    const auto newContent = modelContent(
        contentWith("{$CAD_NAME}", 0, (mBase / "plate-2.prt").c_str(), nullptr), "plate.prt");
    xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
    list->append(xrchandle<CMDBModificationInfo_X12>(
        new CMDBModificationInfo_X12_i(oldContent, newContent)));
    // Declared outside the block so that the result outlives the override, which ends before the
    // checks run.
    xrchandle<CMDBConflictSeq_X12> conflicts;
    {
        winshim::sys::ScopedOverride write("write", &writeRefusingAside);
        conflicts = editor->syncDown(list);
    }
    // ASSERT, because the next check reads the first conflict and there would be none to read.
    ASSERT_EQ(conflicts->length(), 1);
    EXPECT_EQ(conflicts->get(0)->getMessage().str(),
              "The file of plate.prt could not be placed in the workspace.");
    // Compares the bytes as well: the file still says "plate 1", so the old file was not given up
    // before its set-aside was on record.
    EXPECT_EQ(treeOf(root), before);
}
