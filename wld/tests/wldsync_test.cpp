// The synchronisation between a real WLD folder and a fake host's cache
// folder: syncDown's two passes as one scenario table (conflicts, the files
// left, which flags each pass visited the items with), the erasure failure
// of a pass that succeeded, and syncUp (zipped archives read back with
// Python's zipfile). Temporaries go to a folder of the test's own, which
// must be empty afterwards.
//
// Divisions, in order:
//   1. The fixture and the case rows
//   2. Syncing down
//   3. Syncing up
//   4. Roll-back
//   5. The journal's writer
#include <gtest/gtest.h>

#include <coretools/msgcat.h>
#include <winshim/syscall.h>
#include <wld/syncjournal.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "childrun.h"
#include "contentrecords.h"
#include "tempdir.h"
#include "ziptest.h"

namespace fs = std::filesystem;

// ===========================================================================
// 1. The fixture and the case rows
// ===========================================================================

namespace {

std::string messageOf(int id, const char16_t* insert = nullptr, const char16_t* insert2 = nullptr) {
    xstring text;
    msg_id_to_xstring(&text, id, insert, insert2);
    return text.str();
}

// Each conflict of a sync-down as "message [model's CAD name]".
std::vector<std::string> conflictTexts(const xrchandle<CMDBConflictSeq_X12>& result) {
    std::vector<std::string> out;
    for (int i = 0; i < result->length(); ++i)
        out.push_back(result->get(i)->getMessage().str() + " [" +
                      result->get(i)->getModelList()->get(0)->getModel()->getCadName().str() + "]");
    return out;
}

// An unlink for the call table that refuses files named "A.prt".
int unlinkRefusingA(const char* path) {
    if (fs::path(path).filename() == "A.prt") {
        errno = EPERM;
        return -1;
    }
    return ::unlink(path);
}

class Sync : public ::testing::Test {
protected:
    TempDir mDir;
    fs::path mTmp = fs::path(mDir.path()) / "tmp";
    bool mMade = fs::create_directories(mTmp);
    ScopedEnv mTmpEnv{"TMPDIR", mTmp.c_str()};
    ScopedEnv mZipExec{"ZIP_EXEC", "zip"};
    int mCached = 0;

    void TearDown() override { EXPECT_TRUE(temporaries().empty()); }
    // Whatever the editor left in the temporary folder.
    std::vector<std::string> temporaries() const { return zipTemporariesIn(mTmp); }

    // A model content: the model's primary "{$CAD_NAME}" (or name), whose
    // cache file holds text (no cache file for null).
    xrchandle<CMDBModelOneContent_X12> modelContent(Workspace& w, const char* cad, const char* text,
                                                    const char* name = "{$CAD_NAME}") {
        std::string cacheFile;
        if (text) {
            cacheFile = w.client->cacheDir + "/" + std::to_string(++mCached) + ".cache";
            writeFile(cacheFile, text);
        }
        return testModelContent(testModel(cad),
                                testContent(name, 0, text ? cacheFile.c_str() : nullptr));
    }
};

// One modification: its old and new model contents by CadName (null: none)
// and the text of their cache files (null: no cache file). A rename whose
// contents differ only in Name gives the old one the name "A.prt".
struct Item {
    const char* oldCad;
    const char* oldText;
    const char* newCad;
    const char* newText;
    bool nameOnly = false;
};

struct Conflict {
    int id;  // 0: the fake host's own XWLD
    const char16_t* insert;
    const char* cad;  // the model of its list
    const char16_t* insert2 = nullptr;
};

struct Row {
    const char* what;
    std::vector<Item> items;
    std::vector<std::string> before;  // "name = bytes" a file, "name/" a folder
    int failCopyToOn;
    int throwCopyToOn;
    bool refuseEraseA;
    std::vector<Conflict> conflicts;
    std::vector<std::string> after;  // treeOf the WLD
    std::string forward;             // postError_flag of each forward visit
    std::string rollBack;            // the same of each roll-back visit
};

const Item kNull{"", nullptr, "", nullptr};  // a null modification info

}  // namespace

// ===========================================================================
// 2. Syncing down
// ===========================================================================

TEST_F(Sync, DownScenarios) {
    const std::vector<Row> rows = {
        {"empty list", {}, {"x = x"}, 0, 0, false, {}, {"x = x"}, "", ""},
        {"one of each kind applied",
         {{"d.prt", nullptr, nullptr, nullptr},
          {"u.prt", "u1", "u.prt", "u2"},
          {nullptr, nullptr, "n.prt", "n1"},
          {"A.prt", "a1", "B.prt", "b2"}},
         {"d.prt = d", "u.prt = u1", "A.prt = a1"},
         0,
         0,
         false,
         {},
         {"B.prt = b2", "n.prt = n1", "u.prt = u2"},
         "0000",
         ""},
        {"second of three fails: the first undone, the third only validated",
         {{nullptr, nullptr, "a.prt", "a"},
          {nullptr, nullptr, "b.prt", "b"},
          {nullptr, nullptr, "c.prt", "c"}},
         {},
         2,
         0,
         false,
         {{98877546, u"b.prt", "b.prt"}},
         {},
         "001",
         "001"},
        {"two failures: the later validated item is not undone as applied",
         {{nullptr, nullptr, "a.prt", "a"},
          {nullptr, nullptr, "b.prt", "b"},
          {nullptr, nullptr, "c.prt", "c"}},
         {"c.prt/", "c.prt/keep = k"},
         2,
         0,
         false,
         {{98877546, u"b.prt", "b.prt"}, {98877556, u"c.prt", "c.prt"}},
         {"c.prt/", "c.prt/keep = k"},
         "001",
         "001"},
        {"an update between two failures stays as it was",
         {{nullptr, nullptr, "x.prt", "x"},
          {"u.prt", nullptr, "u.prt", "u2"},
          {"y.prt", nullptr, nullptr, nullptr}},
         {"u.prt = mine"},
         1,
         0,
         false,
         {{98877546, u"x.prt", "x.prt"}, {98877550, u"y.prt", "y.prt"}},
         {"u.prt = mine"},
         "011",
         "011"},
        {"an applied update is restored from the cache",
         {{"u.prt", "u1", "u.prt", "u2"}, {nullptr, nullptr, "b.prt", "b"}},
         {"u.prt = u1"},
         2,
         0,
         false,
         {{98877546, u"b.prt", "b.prt"}},
         {"u.prt = u1"},
         "00",
         "00"},
        {"an addition after a failure, its place free",
         {{nullptr, nullptr, "a.prt", "a"}, {nullptr, nullptr, "b.prt", "b"}},
         {},
         1,
         0,
         false,
         {{98877546, u"a.prt", "a.prt"}},
         {},
         "01",
         "01"},
        {"an addition after a failure, a file already at its place",
         {{nullptr, nullptr, "a.prt", "a"}, {nullptr, nullptr, "b.prt", "b"}},
         {"b.prt = user bytes"},
         1,
         0,
         false,
         {{98877546, u"a.prt", "a.prt"}},
         {"b.prt = user bytes"},
         "01",
         "01"},
        {"a rename chain erases only the first place",
         {{"A.prt", "a1", "B.prt", "a2"}, {"B.prt", "b1", "C.prt", "b2"}},
         {"A.prt = a1", "B.prt = b1"},
         0,
         0,
         false,
         {},
         {"B.prt = a2", "C.prt = b2"},
         "00",
         ""},
        {"a swap erases nothing",
         {{"A.prt", "a1", "B.prt", "a2"}, {"B.prt", "b1", "A.prt", "b2"}},
         {"A.prt = a1", "B.prt = b1"},
         0,
         0,
         false,
         {},
         {"A.prt = b2", "B.prt = a2"},
         "00",
         ""},
        {"a rename without a cache file moves the file",
         {{"A.prt", "a1", "B.prt", nullptr}},
         {"A.prt = a1"},
         0,
         0,
         false,
         {},
         {"B.prt = a1"},
         "0",
         ""},
        {"a rename without a cache file never moves over another file",
         {{"A.prt", "a1", "B.prt", nullptr}},
         {"A.prt = a1", "B.prt = b"},
         0,
         0,
         false,
         {{98877551, u"A.prt", "B.prt", u"B.prt"}},
         {"A.prt = a1", "B.prt = b"},
         "0",
         "0"},
        {"a rename keeping the CadName changes nothing",
         {{"A.prt", "a1", "A.prt", "a2", true}},
         {"A.prt = a1"},
         0,
         0,
         false,
         {},
         {"A.prt = a1"},
         "0",
         ""},
        {"null and empty infos do nothing",
         {kNull, {nullptr, nullptr, nullptr, nullptr}},
         {"x = x"},
         0,
         0,
         false,
         {},
         {"x = x"},
         "00",
         ""},
        {"a host exception is a failure of its item",
         {{nullptr, nullptr, "a.prt", "a"}},
         {},
         0,
         1,
         false,
         {{0, nullptr, "a.prt"}},
         {},
         "0",
         "0"},
        {"a path changed twice comes back to its first bytes",
         {{"u.prt", "u1", "u.prt", "u2"},
          {"u.prt", "u2", "u.prt", "u3"},
          {nullptr, nullptr, "b.prt", "b"}},
         {"u.prt = mine"},
         3,
         0,
         false,
         {{98877546, u"b.prt", "b.prt"}},
         {"u.prt = mine"},
         "000",
         "000"},
        {"an undone rename leaves a model folder it did not move where it was",
         {{"A.prt", "a1", "B.prt", "a2"}, {nullptr, nullptr, "c.prt", "c"}},
         {"A.prt = a1", "B.prt.dir/", "B.prt.dir/user = u"},
         2,
         0,
         false,
         {{98877546, u"c.prt", "c.prt"}},
         {"A.prt = a1", "B.prt.dir/", "B.prt.dir/user = u"},
         "00",
         "00"},
        {"a failed pass erases no file it vacated: an erasure that would fail is never tried",
         {{"A.prt", "a1", "B.prt", "a2"}, {nullptr, nullptr, "c.prt", "c"}},
         {"A.prt = a1"},
         2,
         0,
         true,
         {{98877546, u"c.prt", "c.prt"}},
         {"A.prt = a1"},
         "00",
         "00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> after;
        std::vector<std::string> conflicts, expected;
        const std::vector<std::string> lines = detailLinesOf([&] {
            Workspace w;
            for (const std::string& f : row.before) {
                if (f.back() == '/')
                    fs::create_directories(w.root + "/" + f);
                else
                    writeFile(w.root + "/" + f.substr(0, f.find(" = ")),
                              f.substr(f.find(" = ") + 3));
            }
            w.client->failCopyToOn = row.failCopyToOn;
            w.client->throwCopyToOn = row.throwCopyToOn;
            xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
            for (const Item& item : row.items) {
                if (item.oldCad == kNull.oldCad) {
                    list->append(nullptr);
                    continue;
                }
                const auto side = [&](const char* cad, const char* text, bool renamed) {
                    return cad ? modelContent(w, cad, text, renamed ? "A.prt" : "{$CAD_NAME}")
                               : nullptr;
                };
                list->append(xrchandle<CMDBModificationInfo_X12>(
                    new CMDBModificationInfo_X12_i(side(item.oldCad, item.oldText, item.nameOnly),
                                                   side(item.newCad, item.newText, false))));
            }
            std::unique_ptr<winshim::sys::ScopedOverride> refuse;
            if (row.refuseEraseA)
                refuse = std::make_unique<winshim::sys::ScopedOverride>("unlink", &unlinkRefusingA);
            const xrchandle<CMDBConflictSeq_X12> result = w.editor->syncDown(list);
            refuse.reset();
            for (int i = 0; i < result->length(); ++i) {
                const xrchandle<CMDBConflict_X12> c = result->get(i);
                const xrchandle<CMDBModelOneContentSeq_X12> models = c->getModelList();
                conflicts.push_back(
                    std::to_string(c->getSeverity()) + " " + c->getMessage().str() + " [" +
                    (models->length() == 1 ? models->get(0)->getModel()->getCadName().str()
                                           : std::to_string(models->length()) + " models") +
                    "]");
            }
            after = treeOf(w.root);
            EXPECT_FALSE(w.editor->createdByCheck(w.root + "/b.prt"));
        });
        for (const Conflict& c : row.conflicts)
            expected.push_back("3 " +
                               (c.id ? messageOf(c.id, c.insert, c.insert2)
                                     : std::string("fake client: copyContentTo refused")) +
                               " [" + c.cad + "]");
        EXPECT_EQ(conflicts, expected);
        EXPECT_EQ(after, row.after);
        // The passes' visits: the flags of every "syncDownOne called" line.
        std::string forward, rollBack;
        for (const std::string& l : lines) {
            if (l.rfind("syncDownOne called with ", 0) != 0)
                continue;
            (l.find("roll_flag= 1") == std::string::npos ? forward : rollBack) += l.back();
        }
        EXPECT_EQ(forward, row.forward);
        EXPECT_EQ(rollBack, row.rollBack);
    }
}

// The exact lines of the passes: an update whose copy fails; its old file
// went aside and came back, so its roll-back needs nothing of the host.
TEST_F(Sync, DownLogLines) {
    const std::vector<std::string> lines = detailLinesOf([&] {
        Workspace w;
        writeFile(w.root + "/u.prt", "u1");
        w.client->failCopyToOn = 1;
        w.client->throwCopyToOn = 2;  // a roll-back that asked the host again would log it
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        list->append(nullptr);
        list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
            modelContent(w, "u.prt", "u1"), modelContent(w, "u.prt", "u2"))));
        const xrchandle<CMDBConflictSeq_X12> conflicts = w.editor->syncDown(list);
        ASSERT_EQ(conflicts->length(), 1);
        EXPECT_EQ(conflicts->get(0)->getMessage().str(), messageOf(98877547, u"u.prt"));
        EXPECT_EQ(treeOf(w.root), std::vector<std::string>{"u.prt = u1"});
        EXPECT_EQ(w.client->count("copyContentTo"), 1);
    });
    std::vector<std::string> mine;
    for (const std::string& l : lines)
        if (l.rfind("mhvxWLDEditorImpl::syncDown", 0) == 0 || l.rfind("rollback", 0) == 0 ||
            l.rfind("syncDownOne", 0) == 0 || l.rfind("modData= ", 0) == 0 ||
            l.rfind("modType= ", 0) == 0 || l.rfind("return= ", 0) == 0)
            mine.push_back(l);
    EXPECT_EQ(mine, (std::vector<std::string>{
                        "mhvxWLDEditorImpl::syncDown modData[0]= ",
                        "syncDownOne called with modData= nil, isFromCCAction= 1, roll_flag= 0, "
                        "postError_flag= 0",
                        "modData= ",
                        "modType= 4",
                        "return= 1",
                        "mhvxWLDEditorImpl::syncDown modData[1]= ",
                        "syncDownOne called with modData= valid ptr, isFromCCAction= 1, "
                        "roll_flag= 0, postError_flag= 0",
                        "modData= ",
                        "modType= 1",
                        "return= 0",
                        "rollback syncDownOne modData[0]= ",
                        "syncDownOne called with modData= nil, isFromCCAction= 0, roll_flag= 1, "
                        "postError_flag= 0",
                        "modData= ",
                        "modType= 4",
                        "return= 1",
                        "rollback syncDownOne modData[1]= ",
                        "syncDownOne called with modData= valid ptr, isFromCCAction= 0, "
                        "roll_flag= 1, postError_flag= 0",
                        "modData= ",
                        "modType= 1",
                        "return= 1",
                    }));
}

// When every item succeeded, a vacated file that cannot be erased is raised
// to the host, and the files the pass wrote stay.
TEST_F(Sync, DownRaisesAnErasureFailureOfASuccessfulPass) {
    Workspace w;
    writeFile(w.root + "/A.prt", "a1");
    xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
    list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
        modelContent(w, "A.prt", "a1"), modelContent(w, "B.prt", "a2"))));
    std::string raised;
    {
        winshim::sys::ScopedOverride refuse("unlink", &unlinkRefusingA);
        xtry<XWLDContentEditor>([&] { (void)w.editor->syncDown(list); },
                                [&](XWLDContentEditor* e) { raised = e->getDescription().str(); });
    }
    EXPECT_EQ(raised, messageOf(98877549, u"A.prt"));
    EXPECT_EQ(treeOf(w.root), (std::vector<std::string>{"A.prt = a1", "B.prt = a2"}));
}

// ===========================================================================
// 3. Syncing up
// ===========================================================================

namespace {

struct UpCase {
    const char* what;
    bool zip;                         // the traits zip directory content, which has members
    bool editable;                    // DBPath_EditableFile given
    bool copyToWLD;                   // ShouldCopyToWLD
    bool rootInWLD;                   // the item's RootPath lies in the WLD
    bool cacheRefuses;                // copyContentFrom answers false
    bool raised;                      // 98877544
    std::vector<std::string> calls;   // copyContentFrom / copyContentTo, in order
    std::vector<std::string> cached;  // the archive's names, or the file's bytes
    bool fetched;                     // the WLD holds the content's file afterwards
};

}  // namespace

TEST_F(Sync, Up) {
    const std::vector<UpCase> cases = {
        {"plain file up, copied into the WLD",
         false,
         true,
         true,
         false,
         false,
         false,
         {"copyContentFrom", "copyContentTo"},
         {"model"},
         true},
        {"nothing to send: only the record", false, false, true, true, false, false, {}, {}, false},
        {"no copy wanted",
         false,
         true,
         false,
         false,
         false,
         false,
         {"copyContentFrom"},
         {"model"},
         false},
        {"root inside the WLD",
         false,
         true,
         true,
         true,
         false,
         false,
         {"copyContentFrom"},
         {"model"},
         false},
        {"the cache refuses", false, true, true, false, true, true, {"copyContentFrom"}, {}, false},
        {"zipped",
         true,
         true,
         false,
         false,
         false,
         false,
         {"copyContentFrom"},
         {"m.prt", "sub/", "sub/part.txt"},
         false},
        {"zipped, nothing to send", true, false, false, false, false, false, {}, {}, false},
        {"zipped, the cache refuses",
         true,
         true,
         false,
         false,
         true,
         true,
         {"copyContentFrom"},
         {},
         false},
    };
    for (const UpCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestTraits traits;
        traits.zipOnUpsync = c.zip;
        Workspace w(traits);
        const fs::path source =
            c.rootInWLD ? fs::path(w.root) / "m.prt.dir" : fs::path(mDir.path()) / "src";
        writeFile(source / "m.prt", "model");
        writeFile(source / "sub" / "part.txt", "part");
        xrchandle<xanysequence> members;
        if (c.zip) {
            members = xanysequence::create();
            members->append(xany(xstring("m.prt")));
            members->append(xany(xstring("sub\\")));
        }
        const std::string root = c.zip ? source.string() : (source / "m.prt").string();
        const xrchandle<ContentItem_X12> item(
            new ContentItem_X12_i("m.prt", "cat", "role", root.c_str(), members));
        const xrchandle<CMDBModelOneContent_X12> mc = modelContent(w, "m.prt", "model");
        const xrchandle<CMSyncUpModel_X12> up(
            new CMSyncUpModel_X12_i(item, mc, c.editable ? xstring("db") : xstring(), c.copyToWLD));
        if (c.cacheRefuses)
            w.client->failOn = static_cast<int>(w.client->calls.size()) + 1;
        std::string raised;
        xtry<XWLDContentEditor>([&] { EXPECT_TRUE(w.editor->syncUp(up).isNull()); },
                                [&](XWLDContentEditor* e) { raised = e->getDescription().str(); });
        // The content's Name is a template: the text names what was sent up.
        EXPECT_EQ(raised,
                  c.raised ? messageOf(98877544, c.zip ? u"src" : u"m.prt") : std::string());
        std::vector<std::string> calls;
        for (const auto& call : w.client->calls)
            if (call.op == "copyContentFrom" || call.op == "copyContentTo")
                calls.push_back(call.op);
        EXPECT_EQ(calls, c.calls);
        // What the cache took (the fake keeps it under the content's name).
        const fs::path cached = fs::path(w.client->cacheDir) / "{$CAD_NAME}";
        std::vector<std::string> got;
        if (fs::exists(cached) && c.zip) {
            std::string out;
            EXPECT_EQ(runPython("import sys, zipfile\n"
                                "for n in sorted(zipfile.ZipFile(sys.argv[1]).namelist()): "
                                "print(n)\n",
                                {cached.string()}, &out),
                      0);
            std::istringstream in(out);
            for (std::string l; std::getline(in, l);)
                got.push_back(l);
        } else if (fs::exists(cached)) {
            std::ifstream in(cached, std::ios::binary);
            got.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        EXPECT_EQ(got, c.cached);
        EXPECT_EQ(fs::exists(fs::path(w.root) / "m.prt"), c.fetched);
        // The record is refreshed unless the send failed.
        EXPECT_EQ(accessorOf(mc->getContent()).isNull(), c.raised);
        EXPECT_TRUE(temporaries().empty());
    }
}

// A request without a model builds no record and says so.
TEST_F(Sync, UpWithoutAModel) {
    Workspace w;
    std::string raised;
    xtry<XWLDContentEditor>([&] { (void)w.editor->syncUp(nullptr); },
                            [&](XWLDContentEditor* e) { raised = e->getDescription().str(); });
    EXPECT_EQ(raised, messageOf(98877552, nullptr));
    EXPECT_EQ(w.client->count("copyContentFrom"), 0);
}

// ===========================================================================
// 4. Roll-back
// ===========================================================================

namespace {

// A renameat2 for the call table that refuses moves onto "A.prt.dir".
int renameRefusingADir(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (fs::path(to).filename() == "A.prt.dir") {
        errno = EPERM;
        return -1;
    }
    return ::renameat2(fromDir, from, toDir, to, flags);
}

// A write for the call table that, as the call journals its fetch of
// "c.prt", stands for a user editing "u.prt" meanwhile.
std::string gEdited;
ssize_t writeEditingU(int fd, const void* data, size_t size) {
    // The first mark follows the first item's file put in place.
    if (!gEdited.empty() &&
        std::string(static_cast<const char*>(data), size).rfind("undone\t", 0) == 0) {
        std::ofstream(gEdited, std::ios::app) << ", edited by the user";
        gEdited.clear();
    }
    return ::write(fd, data, size);
}

// A renameat2 for the call table that records its names.
std::vector<std::pair<std::string, std::string>> gRenames;
int renameRecording(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    gRenames.emplace_back(from, to);
    return ::renameat2(fromDir, from, toDir, to, flags);
}

}  // namespace

// The empty file of a check-only download is written under a private name
// beside its place and renamed into place whole; a file already there is
// neither replaced nor truncated.
TEST_F(Sync, ACheckOnlyDownloadWritesItsFileUnderAPrivateName) {
    Workspace w;
    writeFile(w.root + "/user.prt", "user bytes");
    gRenames.clear();
    {
        winshim::sys::ScopedOverride record("renameat2", &renameRecording);
        xstring relative;
        (void)w.editor->downloadContent(modelContent(w, "b.prt", "b"), "", relative, true);
        (void)w.editor->downloadContent(modelContent(w, "user.prt", "u"), "", relative, true);
    }
    EXPECT_EQ(treeOf(w.root), (std::vector<std::string>{"b.prt = ", "user.prt = user bytes"}));
    ASSERT_EQ(gRenames.size(), 1u);
    const std::string from = fs::path(gRenames[0].first).filename().string();
    EXPECT_EQ(from.rfind(".b.prt.mhvxnew", 0), 0u) << from;
    EXPECT_TRUE(isWldPrivateName(from)) << from;
    EXPECT_EQ(fs::path(gRenames[0].first).parent_path(), fs::path(w.root));
    EXPECT_EQ(gRenames[0].second, w.root + "/b.prt");
    EXPECT_TRUE(w.editor->createdByCheck(w.root + "/b.prt"));
    EXPECT_FALSE(w.editor->createdByCheck(w.root + "/user.prt"));
}

// The call's roll-back is the journal's own: a file it wrote that no
// longer is as its record says (edited meanwhile) is not the call's, so it
// stays where the user sees it, the original stays under its private name,
// both settled once (a conflict naming the content); with nothing left to
// undo the journal goes.
TEST_F(Sync, DownRollBackNeverErasesAFileEditedSinceItsWrite) {
    std::vector<std::string> conflicts, after;
    (void)detailLinesOf([&] {
        Workspace w;
        writeFile(w.root + "/u.prt", "u1");
        w.client->failCopyToOn = 2;
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
            modelContent(w, "u.prt", "u1"), modelContent(w, "u.prt", "u2"))));
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(nullptr, modelContent(w, "c.prt", "c"))));
        gEdited = w.root + "/u.prt";
        {
            winshim::sys::ScopedOverride edit("write", &writeEditingU);
            conflicts = conflictTexts(w.editor->syncDown(list));
        }
        gEdited.clear();
        after = treeOf(w.root);
    });
    ASSERT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
    EXPECT_EQ(after[0].rfind(".u.prt.mhvxkeep", 0), 0u) << after[0];
    EXPECT_EQ(after[0].substr(after[0].find(" = ")), " = u1");
    EXPECT_EQ(after[1], "u.prt = u2, edited by the user");
    ASSERT_EQ(conflicts.size(), 2u) << ::testing::PrintToString(conflicts);
    EXPECT_EQ(conflicts[0], messageOf(98877546, u"c.prt") + " [c.prt]");
    for (size_t i = 1; i < conflicts.size(); ++i) {
        EXPECT_NE(conflicts[i].find("u.prt"), std::string::npos) << conflicts[i];
        EXPECT_EQ(conflicts[i].substr(conflicts[i].size() - 7), "[u.prt]") << conflicts[i];
    }
}

// What the roll-back cannot undo reaches the host: a renamed model's folder
// that cannot move back is a conflict of its own, beside the item that
// failed, and the roll-back says so in the log.
TEST_F(Sync, DownReportsWhatTheRollBackCouldNotUndo) {
    std::vector<std::string> conflicts, after;
    const std::vector<std::string> lines = detailLinesOf([&] {
        Workspace w;
        writeFile(w.root + "/A.prt", "a1");
        writeFile(w.root + "/A.prt.dir/part.txt", "p");
        w.client->failCopyToOn = 2;
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
            modelContent(w, "A.prt", "a1"), modelContent(w, "B.prt", "a2"))));
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(nullptr, modelContent(w, "c.prt", "c"))));
        winshim::sys::ScopedOverride refuse("renameat2", &renameRefusingADir);
        conflicts = conflictTexts(w.editor->syncDown(list));
        after = treeOf(w.root);
    });
    EXPECT_EQ(conflicts, (std::vector<std::string>{messageOf(98877546, u"c.prt") + " [c.prt]",
                                                   messageOf(98877554) + " [A.prt]"}));
    // The file is back; the folder stays where the forward pass put it.
    EXPECT_EQ(after,
              (std::vector<std::string>{"A.prt = a1", "B.prt.dir/", "B.prt.dir/part.txt = p"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "syncDownOne during roll back had an exception with the following error: " +
                            messageOf(98877554)),
              lines.end());
}

// Member names only Windows reads as paths (a backslash, a ".." component,
// an absolute name) refuse the archive before anything is unpacked, as a
// conflict naming the member. Members are recorded by the Linux names
// written, so a roll-back removes "a.prt" beside the user's "A.PRT" and
// leaves that file.
TEST_F(Sync, DownRefusesForeignMemberNamesAndUndoesTheNamesWritten) {
    const fs::path archives = fs::path(mDir.path()) / "archives";
    fs::create_directories(archives);
    ASSERT_EQ(runPython(R"PY(
import sys, zipfile
for name, members in [('back.zip', ['one.txt', '..\\..\\victim.txt']),
                      ('inner.zip', ['sub\\..\\x.txt']),
                      ('up.zip', ['one.txt', '../up.txt']),
                      ('abs.zip', ['/abs/evil.txt']),
                      ('case.zip', ['a.prt', 'd/b.txt'])]:
    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w') as z:
        for m in members:
            z.writestr(zipfile.ZipInfo(m), 'x')
)PY",
                        {archives.string()}),
              0);
    struct Row {
        const char* archive;
        std::vector<std::string> conflicts;
    };
    const Row rows[] = {
        {"back.zip", {messageOf(98877546, u"..\\..\\victim.txt")}},
        {"inner.zip", {messageOf(98877546, u"sub\\..\\x.txt")}},
        {"up.zip", {messageOf(98877546, u"../up.txt")}},
        {"abs.zip", {messageOf(98877546, u"/abs/evil.txt")}},
        {"case.zip", {messageOf(98877546, u"b.prt")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        TestTraits traits;
        traits.zipOnUpsync = true;
        Workspace w(traits);
        writeFile(w.root + "/A.PRT", "mine");
        writeFile(w.root + "/D/keep.txt", "mine");
        const std::vector<std::string> before = treeOf(w.root);
        // b.prt, the plain download, is written ahead: the host's first copy.
        w.client->failCopyToOn = 1;
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        const std::string cache = (archives / row.archive).string();
        list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
            nullptr, testModelContent(testModel("z.prt"),
                                      testContent("{$CAD_NAME}.zip", 0, cache.c_str())))));
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(nullptr, modelContent(w, "b.prt", "b"))));
        const xrchandle<CMDBConflictSeq_X12> result = w.editor->syncDown(list);
        std::vector<std::string> conflicts;
        for (int i = 0; i < result->length(); ++i)
            conflicts.push_back(result->get(i)->getMessage().str());
        EXPECT_EQ(conflicts, row.conflicts);
        EXPECT_EQ(treeOf(w.root), before);
        EXPECT_FALSE(fs::exists(fs::path(w.root).parent_path() / "victim.txt"));
    }
}

// A zipped addition that a later failure rolls back leaves none of its
// members; one whose archive holds a link leading out fails itself, makes
// no such link, and its members go as well. Links that stay inside are
// members like any other.
TEST_F(Sync, DownRollsBackZippedMembers) {
    const fs::path outside = fs::path(mDir.path()) / "outside";
    fs::create_directories(outside);
    const fs::path archives = fs::path(mDir.path()) / "archives";
    fs::create_directories(archives);
    ASSERT_EQ(runPython(R"PY(
import stat, sys, zipfile
def make(path, links):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('one.txt', '1')
        z.writestr('dir/two.txt', '2')
        for name, target in links:
            i = zipfile.ZipInfo(name)
            i.create_system = 3
            i.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(i, target)
make(sys.argv[1] + '/in.zip', [('dir/up', '../one.txt')])
make(sys.argv[1] + '/out.zip', [('dir/up', '../one.txt'), ('away', sys.argv[2])])
)PY",
                        {archives.string(), outside.string()}),
              0);
    struct Row {
        const char* archive;
        std::vector<std::string> conflicts;
    };
    const Row rows[] = {
        {"in.zip", {messageOf(98877546, u"b.prt")}},
        {"out.zip", {messageOf(98877543)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        TestTraits traits;
        traits.zipOnUpsync = true;
        Workspace w(traits);
        writeFile(w.root + "/keep.txt", "mine");
        writeFile(w.root + "/bracket.prt", "b");
        const std::vector<std::string> before = treeOf(w.root);
        // b.prt, the plain download, is written ahead: the host's first copy.
        w.client->failCopyToOn = 1;
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        const std::string cache = (archives / row.archive).string();
        list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
            nullptr, testModelContent(testModel("z.prt"),
                                      testContent("{$CAD_NAME}.zip", 0, cache.c_str())))));
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(modelContent(w, "bracket.prt", "b"), nullptr)));
        list->append(xrchandle<CMDBModificationInfo_X12>(
            new CMDBModificationInfo_X12_i(nullptr, modelContent(w, "b.prt", "b"))));
        const xrchandle<CMDBConflictSeq_X12> result = w.editor->syncDown(list);
        std::vector<std::string> conflicts;
        for (int i = 0; i < result->length(); ++i)
            conflicts.push_back(result->get(i)->getMessage().str());
        EXPECT_EQ(conflicts, row.conflicts);
        EXPECT_EQ(treeOf(w.root), before);
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

namespace {

// Kills the process once the n-th member was renamed in from the private
// unpack folder.
int gKillAfterMember = 0;
int renameKillingAtAMember(int fromDir, const char* from, int toDir, const char* to,
                           unsigned flags) {
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && std::strstr(from, ".mhvxunpack") && --gKillAfterMember == 0)
        ::kill(::getpid(), SIGKILL);
    return r;
}

}  // namespace

// A host killed inside a zipped content's fetch, right after a member was
// moved in (an addition, and an update over older members, at each
// member): the user then saves that member. The recovery leaves the save
// at its name byte for byte, the member it replaced (an update) beside it
// under its private name, and everything else as it was; nothing outside
// changes.
TEST_F(Sync, DownZippedMemberSavedAfterAKillStays) {
    const fs::path outside = fs::path(mDir.path()) / "outside";
    writeFile((outside / "keep.txt").string(), "outside, never touched");
    const fs::path archives = fs::path(mDir.path()) / "archives";
    fs::create_directories(archives);
    ASSERT_EQ(runPython(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + '/new.zip', 'w') as z:
    z.writestr('a.txt', 'new a')
    z.writestr('b.txt', 'new b')
)PY",
                        {archives.string()}),
              0);
    for (const bool update : {false, true}) {
        for (const int member : {1, 2}) {
            SCOPED_TRACE(std::string(update ? "an update" : "an addition") + ", member " +
                         std::to_string(member));
            TestTraits traits;
            traits.zipOnUpsync = true;
            Workspace w(traits);
            fs::create_directory_symlink(outside, fs::path(w.root) / "out");
            const auto zipped = [&] {
                return testModelContent(
                    testModel("z.prt"),
                    testContent("{$CAD_NAME}.zip", 0, (archives / "new.zip").c_str()));
            };
            // Where the members go: a call that commits shows it.
            std::string folder;
            {
                Workspace probe(traits);
                xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
                list->append(xrchandle<CMDBModificationInfo_X12>(
                    new CMDBModificationInfo_X12_i(nullptr, zipped())));
                ASSERT_EQ(probe.editor->syncDown(list)->length(), 0);

                for (const std::string& line : treeOf(probe.root))
                    if (line.size() > 8 && line.rfind("a.txt = new a") == line.size() - 13)
                        folder = line.substr(0, line.size() - 13);
            }
            if (update) {
                for (const char* name : {"a.txt", "b.txt"}) {
                    const fs::path old = fs::path(w.root) / (folder + name);
                    writeFile(old.string(), std::string("old ") + name[0]);
                    fs::last_write_time(
                        old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
                }
            }
            const std::vector<std::string> before = treeOf(w.root);
            const std::vector<std::string> outBefore = treeOf(outside.string());
            xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
            list->append(xrchandle<CMDBModificationInfo_X12>(
                new CMDBModificationInfo_X12_i(update ? zipped() : nullptr, zipped())));
            const pid_t child = ::fork();
            if (child == 0) {
                gKillAfterMember = member;
                winshim::sys::ScopedOverride kill("renameat2", &renameKillingAtAMember);
                (void)w.editor->syncDown(list);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // The killed call's downloaded archive stays in the temporary
            // folder, outside the workspace.
            for (const std::string& name : temporaries())
                fs::remove_all(mTmp / name);
            const std::string saved = folder + (member == 1 ? "a.txt" : "b.txt");
            writeFile((fs::path(w.root) / saved).string(), "saved by the user");
            recoverSyncJournals(w.root, [](int, const std::string&) {});
            std::vector<std::string> expected, hidden;
            for (const std::string& line : before)
                if (line.rfind(saved + " = ", 0) != 0)
                    expected.push_back(line);
            expected.push_back(saved + " = saved by the user");
            std::sort(expected.begin(), expected.end());
            std::vector<std::string> after = treeOf(w.root);
            after.erase(std::remove_if(after.begin(), after.end(),
                                       [&](const std::string& line) {
                                           std::string name = line.substr(
                                               0, std::min(line.find(" = "), line.find(" -> ")));
                                           if (!name.empty() && name.back() == '/')
                                               name.pop_back();
                                           const bool dot = name[name.rfind('/') + 1] == '.';
                                           if (dot)
                                               hidden.push_back(line);
                                           return dot;
                                       }),
                        after.end());
            EXPECT_EQ(after, expected);
            if (update) {
                ASSERT_EQ(hidden.size(), 1u) << ::testing::PrintToString(hidden);
                EXPECT_NE(hidden[0].find(".mhvxkeep"), std::string::npos) << hidden[0];
                EXPECT_EQ(hidden[0].substr(hidden[0].find(" = ")),
                          std::string(" = old ") + (member == 1 ? "a" : "b"));
            } else {
                EXPECT_EQ(hidden, std::vector<std::string>{});
            }
            EXPECT_EQ(treeOf(outside.string()), outBefore);
        }
    }
}

namespace {

// A write for the call table that cuts the next journal record short, as a
// full disk does: half of it reaches the file, then the disk is full.
int gCutState = 0;  // 1: cut the next write; 2: fail the retry
ssize_t writeCutShort(int fd, const void* data, size_t size) {
    if (gCutState == 1) {
        gCutState = 2;
        return ::write(fd, data, size / 2);
    }
    if (gCutState == 2) {
        gCutState = 0;
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

}  // namespace

TEST(SyncJournalRecords, ARecordCutShortByAFullDiskLeavesTheJournalReadable) {
    TempDir dir;
    mhvxSyncJournal journal;
    journal.begin(dir.path());
    ASSERT_TRUE(journal.fetch(dir / "a.prt").written());
    {
        winshim::sys::ScopedOverride cut("write", &writeCutShort);
        gCutState = 1;
        EXPECT_FALSE(journal.fetch(dir / "b.prt").written());
    }
    // The disk has room again: the call goes on, and its roll-back reads
    // every whole record.
    EXPECT_TRUE(journal.fetch(dir / "c.prt").written());
    std::vector<std::string> failures;
    EXPECT_TRUE(journal.rollBack(0, [&](int, const std::string& why) { failures.push_back(why); }));
    EXPECT_EQ(failures, std::vector<std::string>{});
    journal.finish();
}

TEST(SyncJournalRecords, AnUndoneMarkCutShortLeavesTheJournalReadable) {
    TempDir dir;
    mhvxSyncJournal journal;
    journal.begin(dir.path());
    ASSERT_TRUE(journal.fetch(dir / "a.prt").written());
    ASSERT_TRUE(journal.fetch(dir / "b.prt").written());
    std::vector<std::string> failures;
    const auto failed = [&](int, const std::string& why) { failures.push_back(why); };
    {
        // The first mark (for b.prt) is cut short; the second is written.
        winshim::sys::ScopedOverride cut("write", &writeCutShort);
        gCutState = 1;
        EXPECT_TRUE(journal.rollBack(0, failed));
    }
    gCutState = 0;
    // Replays read every whole record, redo what was not marked and mark
    // it, and the marks they add are read back in turn.
    EXPECT_TRUE(journal.rollBack(0, failed));
    EXPECT_TRUE(journal.rollBack(0, failed));
    EXPECT_EQ(failures, std::vector<std::string>{});
    journal.finish();
}

// ===========================================================================
// 5. The journal's writer
// ===========================================================================

// Its name appears only once it is locked and holds its header (a recovery
// run between its creation and its lock finds nothing to take); a lock held
// by another or a name that cannot be made fails the change; a journal made
// under a private name is removed once its process is dead; a line written
// whole counts even when its flush fails, and nothing more is written.

// A namespace of its own: the test programs are built as unity sources.
namespace syncjournaltest {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The one journal in a folder (empty: none or several).
std::string journalIn(const std::string& folder) {
    std::string found;
    int count = 0;
    for (const std::string& name : namesIn(folder))
        if (name.rfind(".mhvxjournal", 0) == 0) {
            found = folder + "/" + name;
            ++count;
        }
    return count == 1 ? found : std::string();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A stop point in the journal's making: at the writer's lock, a second
// host's recovery runs over the root first and the root's names are noted.
std::string gStopRoot;
std::vector<std::string> gSeenAtStop;
std::vector<std::string> gRecoveryLog;
int lockAfterARecovery(int fd, int cmd, struct ::flock* lock) {
    if (!gStopRoot.empty()) {
        const std::string root = std::exchange(gStopRoot, std::string());
        recoverSyncJournals(root, [](int level, const std::string& line) {
            gRecoveryLog.push_back(std::to_string(level) + " " + line);
        });
        gSeenAtStop = namesIn(root);
    }
    return ::fcntl(fd, cmd, lock);
}

int openatWithoutUnnamedFiles(int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dir, path, flags, mode);
}

}  // namespace

// A host killed at each step of the call, the workspace as it was.
// Journal rule 1 (wld/syncjournal.h).
TEST(SyncJournalWriter, TheNameAppearsOnlyOnceLockedAndHeaded) {
    struct Row {
        const char* what;
        bool unnamedFiles;  // the file system makes O_TMPFILE files
    };
    for (const Row row : {Row{"an unnamed file linked to its name", true},
                          Row{"a private name renamed to the journal's", false}}) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::ofstream(dir / "a.prt") << "the user's";
        // Whether this file system makes unnamed files at all.
        const bool unnamed =
            row.unnamedFiles &&
            winshim::sys::UniqueFd(::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600)).valid();
        gStopRoot = dir.path();
        gSeenAtStop.clear();
        gRecoveryLog.clear();
        mhvxSyncJournal journal;
        journal.begin(dir.path());
        {
            winshim::sys::ScopedOverride stop("fcntl_lock", &lockAfterARecovery);
            std::unique_ptr<winshim::sys::ScopedOverride> plain;
            if (!row.unnamedFiles)
                plain = std::make_unique<winshim::sys::ScopedOverride>("openat",
                                                                       &openatWithoutUnnamedFiles);
            ASSERT_TRUE(journal.fetch(dir / "b.prt").written());
        }
        ASSERT_TRUE(gStopRoot.empty()) << "the writer took no lock";
        // At the stop, no journal's name stood; a private one only where
        // the file system makes no unnamed files.
        for (const std::string& name : gSeenAtStop) {
            EXPECT_FALSE(name.rfind(".mhvxjournal", 0) == 0 &&
                         name.rfind(".mhvxjournalnew", 0) != 0)
                << name;
            if (name != "a.prt") {
                EXPECT_FALSE(unnamed) << name;
                EXPECT_TRUE(isWldPrivateName(name)) << name;
            }
        }
        EXPECT_EQ(gRecoveryLog, std::vector<std::string>{});
        // The journal stands, headed, with its record, and is the call's.
        const std::string path = journalIn(dir.path());
        ASSERT_FALSE(path.empty()) << ::testing::PrintToString(namesIn(dir.path()));
        const std::vector<std::string> lines = linesOf(readText(path));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("mhvx-sync-journal\t", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "fetch\tb.prt");
        EXPECT_EQ(namesIn(dir.path()).size(), 2u) << ::testing::PrintToString(namesIn(dir.path()));
        // A recovery now finds it locked: left alone.
        recoverSyncJournals(dir.path(), [](int, const std::string&) {});
        EXPECT_EQ(journalIn(dir.path()), path);
        EXPECT_TRUE(journal.fetch(dir / "c.prt").written());
        EXPECT_EQ(journal.last(), 2);
        journal.finish();
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.prt"});
    }
}

// The lock's answer and the name's making decide whether the change may be
// made: a lock held by another, or a name that cannot be made, fails it and
// leaves nothing; a file system without such locks goes on.
// Journal rule 2 (wld/syncjournal.h).
TEST(SyncJournalWriter, ALockHeldByAnotherOrANameNotMadeFailsTheChange) {
    struct Row {
        const char* what;
        const char* call;
        winshim::sys::SyscallPtr fn;
        bool made;
    };
    const Row rows[] = {
        {"the lock held (EAGAIN)", "fcntl_lock",
         reinterpret_cast<winshim::sys::SyscallPtr>(+[](int, int, struct ::flock*) {
             errno = EAGAIN;
             return -1;
         }),
         false},
        {"the lock held (EACCES)", "fcntl_lock",
         reinterpret_cast<winshim::sys::SyscallPtr>(+[](int, int, struct ::flock*) {
             errno = EACCES;
             return -1;
         }),
         false},
        {"no locks on this file system", "fcntl_lock",
         reinterpret_cast<winshim::sys::SyscallPtr>(+[](int, int, struct ::flock*) {
             errno = ENOLCK;
             return -1;
         }),
         true},
        {"the name cannot be linked", "linkat",
         reinterpret_cast<winshim::sys::SyscallPtr>(+[](int, const char*, int, const char*, int) {
             errno = EIO;
             return -1;
         }),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        mhvxSyncJournal journal;
        journal.begin(dir.path());
        {
            const winshim::sys::SyscallPtr previous = winshim::sys::getSystemCall(row.call);
            ASSERT_TRUE(winshim::sys::setSystemCall(row.call, row.fn));
            EXPECT_EQ(journal.fetch(dir / "b.prt").written(), row.made);
            winshim::sys::setSystemCall(row.call, previous);
        }
        EXPECT_EQ(namesIn(dir.path()).size(), row.made ? 1u : 0u)
            << ::testing::PrintToString(namesIn(dir.path()));
        journal.finish();
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
    }
}

// A journal its writer was making under a private name goes once its
// process is dead and its lock free; a live process's, or one whose lock
// is held, stays.
// Journal rule 11 (wld/syncjournal.h).
TEST(SyncJournalRecovery, AJournalNeverPublishedGoesOnceItsProcessIsDead) {
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    struct Row {
        const char* what;
        pid_t pid;
        bool locked;
        bool removed;
    };
    const Row rows[] = {
        {"a dead process's", dead, false, true},
        {"a live process's", ::getpid(), false, false},
        {"one whose lock is held", dead, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string name = ".mhvxjournalnew" + std::to_string(row.pid) + "-3";
        ASSERT_TRUE(isWldPrivateName(name));
        std::ofstream(dir / name) << "mhvx-sync-journal\t2\t";
        const winshim::sys::UniqueFd held(::open((dir / name).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        if (row.locked) {
            struct ::flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held.get(), F_OFD_SETLK, &lock), 0);
        }
        recoverSyncJournals(dir.path(), [](int, const std::string&) {});
        EXPECT_EQ(fs::exists(dir / name), !row.removed);
    }
}

namespace {

// An fsync for the call table that fails the n-th flush from now.
int gFailFlush = 0;
int fsyncFailingOnce(int fd) {
    if (gFailFlush > 0 && --gFailFlush == 0) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

}  // namespace

// A line written whole counts though its flush failed: the last line is
// the one written, so `undone` of it names that record and never the one
// before it. What the disk holds after a failed flush is unknown: the
// writer writes nothing more.
// Journal rule 3 (wld/syncjournal.h).
TEST(SyncJournalWriter, ALineWrittenWholeCountsWhenItsFlushFails) {
    TempDir dir;
    mhvxSyncJournal journal;
    journal.begin(dir.path());
    ASSERT_TRUE(journal.fetch(dir / "a.prt").written());
    ASSERT_EQ(journal.last(), 1);
    {
        winshim::sys::ScopedOverride flush("fsync", &fsyncFailingOnce);
        gFailFlush = 1;
        EXPECT_FALSE(journal.fetch(dir / "b.prt").written());
    }
    EXPECT_EQ(journal.last(), 2);
    EXPECT_FALSE(journal.undone(journal.last()));
    EXPECT_FALSE(journal.fetch(dir / "c.prt").written());
    EXPECT_EQ(journal.commit(), mhvxCommit::Missing);
    const std::string path = journalIn(dir.path());
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> lines = linesOf(readText(path));
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "fetch\ta.prt");
    EXPECT_EQ(lines[2], "fetch\tb.prt");
    journal.finish();
}

// A journal that cannot be removed once its call is over (committed or
// rolled back) is told to the caller's note with its name and the reason,
// and stays for a recovery once this process has ended; one removed is
// told nothing.
// Journal rules 19 and 20 (wld/syncjournal.h).
TEST(SyncJournalWriter, AJournalThatCannotBeRemovedIsTold) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "its removal refused" : "removed");
        TempDir dir;
        mhvxSyncJournal journal;
        journal.begin(dir.path());
        ASSERT_TRUE(journal.fetch(dir / "a.prt").written());
        ASSERT_EQ(journal.commit(), mhvxCommit::Flushed);
        const std::string path = journalIn(dir.path());
        ASSERT_FALSE(path.empty());
        std::vector<std::string> notes;
        bool removed = false;
        {
            std::unique_ptr<winshim::sys::ScopedOverride> refuse;
            if (refused)
                refuse = std::make_unique<winshim::sys::ScopedOverride>(
                    "unlink", +[](const char*) {
                        errno = EACCES;
                        return -1;
                    });
            removed = journal.finish([&](const std::string& why) { notes.push_back(why); });
        }
        EXPECT_EQ(removed, !refused);
        EXPECT_EQ(fs::exists(path), refused);
        // A journal that stays is still held, so the call can still roll
        // itself back from it, until it is let go.
        EXPECT_EQ(journal.begun(), refused);
        if (!refused) {
            EXPECT_EQ(notes, std::vector<std::string>{});
            continue;
        }
        journal.abandon();
        EXPECT_FALSE(journal.begun());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(path), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find(std::strerror(EACCES)), std::string::npos) << notes[0];
        fs::remove(path);
    }
}

}  // namespace syncjournaltest
