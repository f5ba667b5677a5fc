// Content data records: the accessor's paths, stamps and comparisons, the
// editor's records built from content items (members expanded and kept
// inside the content), copies, invalidation, sync states, and the content
// locations the adapter answers from them.
//
// Divisions, in order:
//   1. The accessor
//   2. Records built from content items
//   3. Sync states
//   4. Locations
//   5. Editors and the content item dump
//   6. The content types' shape: default constructors and the unchecked downcast
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <winshim/syscall.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "contentrecords.h"
#include "wld/wldeditor.h"
#include "ziptest.h"

namespace {

// A null sequence and an empty one both come back as an empty vector, because the loop condition
// tests the handle before asking for its length. A test that has to tell the two apart must look
// at the handle itself.
std::vector<std::string> pathsOf(const xrchandle<ContentPathEntrySeq_L01>& entries) {
    std::vector<std::string> out;
    for (int i = 0; entries && i < entries->length(); ++i)
        out.push_back(entries->get(i)->getPath().str());
    return out;
}

// With noList set the members are ignored and the item carries a null list, which is not the same
// as an empty one. The editor reads a null list as "the root path is itself the single file", so
// tests that pass a file path as the root also pass true here.
xrchandle<ContentItem_X12> itemOf(const std::string& rootPath,
                                  std::initializer_list<const char*> members, bool noList = false) {
    xrchandle<xanysequence> list;
    if (!noList) {
        list = xanysequence::create();
        for (const char* m : members)
            list->append(xany(m));
    }
    return xrchandle<ContentItem_X12>(new ContentItem_X12_i("item", "cat", "role", rootPath, list));
}

// Runs the call and hands back the description of the XWLDContentEditor it raised, or the literal
// "none" when it raised nothing. The text is copied out inside the handler, so nothing refers to
// the exception object after the handler ends.
std::string editorErrorOf(const std::function<void()>& f) {
    std::string description = "none";
    xtry<XWLDContentEditor>(f,
                            [&](XWLDContentEditor* e) { description = e->getDescription().str(); });
    return description;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. The accessor
// ---------------------------------------------------------------------------

TEST(ContentAccessor, FoundOnlyForARecord) {
    EXPECT_TRUE(accessorOf(nullptr).isNull());
    EXPECT_TRUE(accessorOf(testContent("c", 0)).isNull());  // null UserData
    xrchandle<CMDBContent_X12> c = testContent("c", 0);
    c->setUserData(xany());
    EXPECT_TRUE(accessorOf(c).isNull());  // uninitialised
    // The UserData now holds a real object of the wrong class, so finding an object is not enough:
    // accessorOf has to check its type as well. The handle keeps the entry alive while the content
    // refers to it.
    const xrchandle<ContentPathEntry_L01> other(new ContentPathEntry_L01_i("x", 1.0));
    c->setUserData(xany(static_cast<xobject*>(other.get())));
    EXPECT_TRUE(accessorOf(c).isNull());  // another class
    c->setUserData(xany(std::int32_t(7)));
    EXPECT_TRUE(accessorOf(c).isNull());  // host data of another kind: no record, no stop
    c->setUserData(xany("text"));
    EXPECT_TRUE(accessorOf(c).isNull());

    // From here the content has a record with its fields still unset. The next check compares
    // records and not accessors, because the record is what the content keeps and what two
    // accessors for one content must share.
    const xrchandle<mhvxContentDataAccessor> fresh = createUserData(c);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(accessorOf(c)->record(), fresh->record());
    // Starts as false so that the true expected below can only have been written by the call.
    bool isWLD = false;
    EXPECT_TRUE(fresh->contentRoot(isWLD).isNull());
    EXPECT_TRUE(isWLD);  // the null flag counts as set
    EXPECT_EQ(fresh->record()->getIsValidStatus(), XINT_NULL);
    TestWLDAdapter traits(testWorkspace());
    // The status is still null at this point. A null status answers 4, the same code as a missing
    // file, although there is no entry to look for.
    EXPECT_EQ(fresh->statusByValidity("", traits, ""), 4);
    EXPECT_EQ(fresh->entries()->length(), 0);  // no entry list reads as empty
    EXPECT_TRUE(createUserData(nullptr).isNull());
}

// The codes are 1 for the same time, 2 for a file older than its recorded stamp, 3 for a newer one
// and 4 for a missing one. Entries are examined in list order and the first that differs decides
// the answer for the whole record.
TEST(ContentAccessor, CompareEntriesAgainstFileTimes) {
    TempDir dir;
    writeFile(dir / "m/a.prt", "a");
    writeFile(dir / "m/b.prt", "b");
    std::filesystem::create_directories(dir / "m/sub");
    setTime(dir / "m/a.prt", 1000);
    setTime(dir / "m/b.prt", 2000);
    // The folder's time is 5 while its entry below records 1. If folders were compared, this first
    // entry would look newer and each row would answer 3, so the other expected values also prove
    // that it is skipped.
    setTime(dir / "m/sub", 5);
    TestWLDAdapter traits(testWorkspace());
    struct Row {
        const char* label;
        double stampA;
        double stampB;
        int expected;
    };
    // Stamps are cut to whole seconds before the comparison: 1000.9 becomes 1000 and equals the
    // file's 1000, where an uncut value would make the file look older and give 2. In "first
    // differing wins" a.prt gives 3 (1000 against 999) and b.prt would give 2 (2000 against 2001),
    // so the answer is 3.
    const Row rows[] = {
        {"same", 1000.0, 2000.0, 1},
        {"older", 1001.0, 2000.0, 2},  // the file is older than recorded
        {"newer", 999.0, 2000.0, 3},
        {"fraction truncated", 1000.9, 2000.0, 1},
        {"first differing wins", 999.0, 2001.0, 3},
        {"second differs", 1000.0, 2001.0, 2},
    };
    for (const Row& row : rows) {
        // The folder entry "sub" has a stamp its folder does not have: skipped.
        const xrchandle<mhvxContentDataAccessor> a = accessorOf(contentWith(
            recordOf(entriesOf({{"sub", 1.0}, {"a.prt", row.stampA}, {"b.prt", row.stampB}}),
                     (dir / "m").c_str(), 1)));
        EXPECT_EQ(a->compareEntries("", traits, "part"), row.expected) << row.label;
        // The records are built with status 1, the one status for which statusByValidity goes on
        // to compare files, so both calls must agree.
        EXPECT_EQ(a->statusByValidity("", traits, "part"), row.expected) << row.label;
    }
    const xrchandle<mhvxContentDataAccessor> missing = accessorOf(contentWith(
        recordOf(entriesOf({{"a.prt", 1000.0}, {"gone.prt", 1.0}}), (dir / "m").c_str(), 1)));
    // a.prt matches its stamp and gone.prt does not exist, so the walk goes past the match and
    // ends at 4. The single-entry comparison that follows still answers 1, since it looks at the
    // one path it is given and not at the rest of the record.
    EXPECT_EQ(missing->compareEntries("", traits, "part"), 4);
    EXPECT_EQ(missing->compareEntry(xstring(dir / "m/a.prt"), missing->entries()->get(0).get()), 1);

    // A zipped record kept unpacked asks the traits' member check.
    traits.traits.zipUnpacked = true;
    // The file's time equals the recorded 1000, so a direct comparison would answer 1. Having the
    // member check return 3 makes it visible which of the two was used, and the counter shows one
    // call for the one entry.
    traits.traits.unpackedCheck = 3;
    const xrchandle<mhvxContentDataAccessor> zipped = accessorOf(contentWith(
        recordOf(entriesOf({{"a.prt", 1000.0}}), (dir / "m").c_str(), 1, 0, 1, "m.zip")));
    EXPECT_EQ(zipped->compareEntries("", traits, "part"), 3);
    EXPECT_EQ(traits.unpackedChecks, 1);
}

namespace {
// The overrides are plain function pointers and cannot capture a local variable, so the count
// lives at namespace scope. A test has to reset it before the call it wants to measure.
std::atomic<int> gStats{0};
// Counts the call and then passes it to the system's own function, so the code under test still
// gets true file data. lstat has a counter of its own below, because a look at a file may go
// through either.
int countingStat(const char* p, struct ::stat* st) {
    ++gStats;
    return ::stat(p, st);
}
int countingLstat(const char* p, struct ::stat* st) {
    ++gStats;
    return ::lstat(p, st);
}
}  // namespace

// Status 1 leads to a comparison: the file was written just now and its stamp is 1.0, so the
// answer is 3, newer. Status 2 maps to 4 and 3 maps to 5 without touching the disk, and a null or
// unknown status such as 9 falls back to 4.
TEST(ContentAccessor, StatusByValidityTouchesFilesOnlyWhenValid) {
    TempDir dir;
    writeFile(dir / "a.prt", "a");
    TestWLDAdapter traits(testWorkspace());
    winshim::sys::ScopedOverride s("stat", &countingStat);
    winshim::sys::ScopedOverride l("lstat", &countingLstat);
    const struct {
        int status;
        int expected;
        bool looks;
    } rows[] = {{1, 3, true}, {2, 4, false}, {3, 5, false}, {XINT_NULL, 4, false}, {9, 4, false}};
    for (const auto& row : rows) {
        const xrchandle<mhvxContentDataAccessor> a = accessorOf(
            contentWith(recordOf(entriesOf({{"a.prt", 1.0}}), dir.path().c_str(), row.status)));
        // Reset after the record is built, so that neither the setup nor the previous row is
        // counted. The row with status 1 expects a count above zero, which also proves that the
        // overrides are in effect; without it the zero counts would show nothing.
        gStats = 0;
        EXPECT_EQ(a->statusByValidity("", traits, ""), row.expected) << row.status;
        EXPECT_EQ(gStats > 0, row.looks) << row.status;
    }
}

TEST(ContentAccessor, PathsOfPlainAndZippedRecords) {
    // Zipped records are built by hand: the record filler writes the model's
    // CadName, the zipped path reads the archive's name.
    const xrchandle<CMDBContent_X12> zipped =
        contentWith(recordOf(entriesOf({{"x.prt", 1.0}}), "C:\\w\\m", 1, 0, 1, "bracket.prt.zip"),
                    "{$CAD_NAME}.zip");
    const xrchandle<mhvxContentDataAccessor> z = accessorOf(zipped);
    // Starts as true so that the false read back after the call must have been written by it.
    bool isWLD = true;
    EXPECT_EQ(z->contentPath(isWLD), "C:\\w\\m\\bracket.prt.zip");
    EXPECT_FALSE(isWLD);
    // The recorded path of a zipped record is its root joined with the archive's name. The current
    // path in the same folder ends in bracket.prt, without the .zip.
    EXPECT_EQ(z->currentContentPath(testModelContent(testModel("bracket.prt"), zipped), isWLD),
              "C:\\w\\m\\bracket.prt");

    const xrchandle<CMDBContent_X12> plain = contentWith(
        recordOf(entriesOf({{"old.prt", 1.0}, {"b.jt", 1.0}}), "m", 1, 1), "{$CAD_NAME}");
    const xrchandle<mhvxContentDataAccessor> p = accessorOf(plain);
    // For a plain record the path is the root joined with the first entry, m and old.prt here. It
    // stays relative, because contentPath is given no WLD root to join it to; the flag tells the
    // caller that this is still needed.
    EXPECT_EQ(p->contentPath(isWLD), "m\\old.prt");
    EXPECT_TRUE(isWLD);
    // The current path keeps the record's root but puts the model's present CadName in place of
    // the recorded first entry, so old.prt turns into new.prt although the record itself is
    // unchanged.
    EXPECT_EQ(p->currentContentPath(testModelContent(testModel("new.prt"), plain), isWLD),
              "m\\new.prt");
    EXPECT_EQ(textsOf(p->memberPaths("C:\\w")), (std::vector<std::string>{"old.prt", "b.jt"}));
    // As plain text "c:\W\M\B" is a prefix of "C:\w\m\b.jt" when case is ignored, so this would
    // match if the comparison did not stop at folder boundaries. The next check shows that letter
    // case does not matter for the match, while the results keep the case of the given root and of
    // the record.
    EXPECT_EQ(textsOf(p->memberPathsUnder("c:\\W\\M\\B", false, "C:\\w")),
              (std::vector<std::string>{}));  // "b" is no folder of the record
    EXPECT_EQ(textsOf(p->memberPathsUnder("c:\\W\\M", false, "C:\\w")),
              (std::vector<std::string>{"C:\\w\\m\\old.prt", "C:\\w\\m\\b.jt"}));
    const xrchandle<xanysequence> descriptors = p->memberDescriptors();
    ASSERT_EQ(descriptors->length(), 2);
    EXPECT_EQ(memberPathText(descriptors->get(1)),
              " { Path: b.jt, IsAffectedByMetadata: true, IncludeNoDirContent: true }");
    // Letter case is ignored in a relative root and in an absolute one. The last check guards the
    // boundary: "xm" ends in the letter m, but its folder is not m, so the comparison has to cover
    // a whole path part.
    EXPECT_TRUE(p->matchesRoot("M", true));
    EXPECT_TRUE(p->matchesRoot("C:\\W\\m", false));
    EXPECT_FALSE(p->matchesRoot("C:\\W\\xm", false));

    // An unzipped record without entries has no first entry.
    const xrchandle<mhvxContentDataAccessor> empty =
        accessorOf(contentWith(recordOf(nullptr, "m", 1, 1)));
    bool raised = false;
    xtry<cipXException>([&] { (void)empty->contentPath(isWLD); },
                        [&](cipXException*) { raised = true; });
    EXPECT_TRUE(raised);
}

// With no member list the item's root is the file itself. Under the WLD, C:\w\a.prt is split into
// an empty root and the member a.prt; outside it the full path stays as the root and the sole
// member is an empty text. A caller thus gets a list with one member in both cases.
TEST(ContentAccessor, NormaliseItemAndShareOnCopy) {
    mhvxContentDataAccessor a(recordOf(nullptr, "", 1));
    const xrchandle<ContentItem_X12> under =
        a.normaliseItem(itemOf("C:\\w\\a.prt", {}, true), true, "C:\\w");
    EXPECT_EQ(under->getRootPath(), "");
    ASSERT_EQ(under->getMemberPaths()->length(), 1);
    EXPECT_EQ(makePathEntry(under->getMemberPaths()->get(0))->getPath(), "a.prt");
    const xrchandle<ContentItem_X12> outside =
        a.normaliseItem(itemOf("C:\\w\\a.prt", {}, true), false, "C:\\w");
    EXPECT_EQ(outside->getRootPath(), "C:\\w\\a.prt");
    EXPECT_EQ(makePathEntry(outside->getMemberPaths()->get(0))->getPath(), "");
    const xrchandle<ContentItem_X12> given = itemOf("c:\\W\\m", {"x.prt"});
    const xrchandle<ContentItem_X12> relative = a.normaliseItem(given, true, "C:\\w");
    EXPECT_EQ(relative->getRootPath(), "m");
    // The normalised item refers to the caller's list and not to a copy, so members added to it
    // later show up in the caller's item too. The records built in the next division rely on this.
    EXPECT_EQ(relative->getMemberPaths(), given->getMemberPaths());  // the same list

    const xrchandle<CMDBContent_X12> source =
        contentWith(recordOf(entriesOf({{"a", 1.0}}), "r", 1, 1, 0, "n"));
    const xrchandle<CMDBContent_X12> target = contentWith(recordOf(nullptr, "t", 2));
    // copyFrom shares the entry list: "b" is appended to the source afterwards and still appears
    // in the target. The validity status is left out of the copy, so a caller who wants the target
    // to have another one must set it separately.
    accessorOf(target)->copyFrom(*accessorOf(source));
    accessorOf(source)->entries()->append(
        xrchandle<ContentPathEntry_L01>(new ContentPathEntry_L01_i("b", 2.0)));
    EXPECT_EQ(pathsOf(accessorOf(target)->entries()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(accessorOf(target)->record()->getIsValidStatus(), 2);  // left as it was
}

// ---------------------------------------------------------------------------
// 2. Records built from content items
// ---------------------------------------------------------------------------

namespace {

// A record and a client that write into one log: the order of the record's
// field writes and of the host's notification.
struct OrderLog {
    std::vector<std::string> lines;
};

// Each overridden setter logs its name and then forwards to the base class, so the record still
// stores its values and the test can check both the order and the result. The fields start out as
// nulls, which means a value found later was written by the editor.
class RecordingData : public ContentData_L01_i {
public:
    explicit RecordingData(OrderLog* log)
        : ContentData_L01_i(nullptr, xstring(), xstring(), XINT_NULL, XBOOL_NULL, XBOOL_NULL,
                            nullptr),
          mLog(log) {}
    void setEntries(xrchandle<ContentPathEntrySeq_L01> v) override {
        mLog->lines.push_back("Entries");
        ContentData_L01_i::setEntries(v);
    }
    void setRootPath(const char* v) override {
        mLog->lines.push_back("RootPath");
        ContentData_L01_i::setRootPath(v);
    }
    void setContentName(const char* v) override {
        mLog->lines.push_back("ContentName");
        ContentData_L01_i::setContentName(v);
    }
    void setIsValidStatus(int v) override {
        mLog->lines.push_back("IsValidStatus");
        ContentData_L01_i::setIsValidStatus(v);
    }
    void setIsWLDPath(unsigned char v) override {
        mLog->lines.push_back("IsWLDPath");
        ContentData_L01_i::setIsWLDPath(v);
    }
    void setIsZipContent(unsigned char v) override {
        mLog->lines.push_back("IsZipContent");
        ContentData_L01_i::setIsZipContent(v);
    }
    void setAsStoredMap(xrchandle<xstringdictionary> v) override {
        mLog->lines.push_back("AsStoredMap");
        ContentData_L01_i::setAsStoredMap(v);
    }

private:
    // Not owned. The log has to outlive the record, which is why the test declares it before the
    // handles that reach it.
    OrderLog* mLog;
};

// Writes to the same log as the record, so the notification takes its place among the field
// writes. The call is still forwarded, so that the fake client goes on keeping its own account.
class LoggingClient : public FakeWLDClient {
public:
    explicit LoggingClient(OrderLog* log) : mLog(log) {}
    void contentDataChanged(xrchandle<CMDBModelOneContent_X12> mc) override {
        mLog->lines.push_back("contentDataChanged");
        FakeWLDClient::contentDataChanged(mc);
    }

private:
    OrderLog* mLog;
};

}  // namespace

TEST(ContentUserData, FieldsWrittenInOrderAndTheHostToldLast) {
    OrderLog log;
    xrchandle<LoggingClient> client(new LoggingClient(&log));
    xrchandle<TestWLDAdapter> adapter(new TestWLDAdapter(testWorkspace()));
    adapter->setWLDClient(client);
    const std::string root = adapter->getCachedPath().str();
    writeFile(root + "/b.prt", "x");
    // The content gets its record before the editor runs. The editor has to fill this one and not
    // put a new one in its place, or the log would stay empty and the reads through this handle
    // below would find nulls.
    const xrchandle<ContentData_L01> record(new RecordingData(&log));
    const xrchandle<CMDBContent_X12> content = contentWith(record, "{$CAD_NAME}");
    const xrchandle<CMDBModelOneContent_X12> mc = testModelContent(testModel("b.prt"), content);
    xrchandle<xstringdictionary> map(xstringdictionary::create());
    mhvxWLDEditorImpl(adapter).CreateContentUserDefinedData(itemOf(root + "/b.prt", {}, true), mc,
                                                            map, false);
    // The order is part of what the host can rely on: when contentDataChanged arrives, the map and
    // the other fields are already written, so a host that reads the record inside the call sees
    // it complete.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Entries", "RootPath", "IsWLDPath",
                                                   "IsValidStatus", "IsZipContent", "ContentName",
                                                   "AsStoredMap", "contentDataChanged"}));
    EXPECT_EQ(record->getContentName(), "b.prt");  // the model's CadName
    EXPECT_EQ(record->getRootPath(), "");
    EXPECT_EQ(record->getIsWLDPath(), 1);
    EXPECT_EQ(record->getIsValidStatus(), 1);
    // Handles are compared here, so the record must hold the very map that was passed in, not an
    // equal one.
    EXPECT_EQ(record->getAsStoredMap(), map);

    // A refresh without a map keeps it; with clear it goes.
    mhvxWLDEditorImpl editor(adapter);
    // A null map with the clear flag off means "leave the map alone" and not "remove it". Removal
    // needs the flag, as the next call shows.
    editor.CreateContentUserDefinedData(itemOf(root + "/b.prt", {}, true), mc, nullptr, false);
    EXPECT_EQ(record->getAsStoredMap(), map);
    editor.CreateContentUserDefinedData(itemOf(root + "/b.prt", {}, true), mc, nullptr, true);
    EXPECT_TRUE(record->getAsStoredMap().isNull());
}

TEST(ContentUserData, ItemsAndTheirMembers) {
    Workspace w;
    const std::string other = w.client->cacheDir;  // a folder outside the WLD
    writeFile(w.root + "/m/a.prt", "a");
    writeFile(w.root + "/m/d/x.jt", "x");
    writeFile(w.root + "/m/d/s/y.jt", "y");
    // This folder's path begins with the root's full text, so a check by text prefix alone would
    // take it for part of the WLD. The "root sibling" row expects it to be recorded as outside,
    // with its absolute path as the root.
    writeFile(w.root + "2/sib.prt", "s");  // a sibling sharing the root's text
    writeFile(other + "/o.prt", "o");
    std::string upper = w.root;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* label;
        std::string rootPath;
        std::vector<const char*> members;
        bool noList;
        std::vector<std::string> entries;
        std::string recordedRoot;
        int isWLD;
        int status;
    };
    // Status 1 means that the members were found and 2 that at least one was missing; a missing
    // member is still recorded. In "folder member" the two members grow to five entries: d loses
    // its trailing backslash, its content follows with paths relative to the item's root, and d/s
    // comes after the file inside it. With no list the file's path relative to the WLD becomes the
    // entry and the recorded root is empty.
    const std::vector<Row> rows = {
        {"plain file", w.root + "/m", {"a.prt"}, false, {"a.prt"}, "m", 1, 1},
        {"folder member",
         w.root + "/m",
         {"a.prt", "d\\"},
         false,
         {"a.prt", "d", "d/x.jt", "d/s/y.jt", "d/s"},
         "m",
         1,
         1},
        {"missing folder", w.root + "/m", {"gone\\"}, false, {"gone"}, "m", 1, 2},
        {"missing file",
         w.root + "/m",
         {"a.prt", "none.prt"},
         false,
         {"a.prt", "none.prt"},
         "m",
         1,
         2},
        {"no member list", w.root + "/m/a.prt", {}, true, {"m/a.prt"}, "", 1, 1},
        {"outside the WLD", other, {"o.prt"}, false, {"o.prt"}, other, 0, 1},
        {"root sibling", w.root + "2", {"sib.prt"}, false, {"sib.prt"}, w.root + "2", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        xrchandle<xanysequence> members;
        // The list is also kept in the outer handle, so that the test can measure it after the
        // editor has worked on the item. For a row without a list that handle stays null and the
        // length check is skipped.
        const xrchandle<ContentItem_X12> item = [&] {
            xrchandle<xanysequence> list;
            if (!row.noList) {
                list = xanysequence::create();
                for (const char* m : row.members)
                    list->append(xany(m));
            }
            members = list;
            return xrchandle<ContentItem_X12>(
                new ContentItem_X12_i("i", "c", "r", row.rootPath, list));
        }();
        // Starts without UserData, so here the editor has to create the record, unlike the test
        // above where it fills an existing one.
        const xrchandle<CMDBContent_X12> content = testContent("{$CAD_NAME}", 0);
        w.editor->CreateContentUserDefinedData(item, testModelContent(testModel("a.prt"), content),
                                               nullptr, false);
        const xrchandle<mhvxContentDataAccessor> a = accessorOf(content);
        ASSERT_TRUE(a);
        EXPECT_EQ(pathsOf(a->entries()), row.entries);
        EXPECT_EQ(a->record()->getRootPath(), row.recordedRoot);
        EXPECT_EQ(a->record()->getIsWLDPath(), row.isWLD);
        EXPECT_EQ(a->record()->getIsValidStatus(), row.status);
        EXPECT_EQ(a->record()->getIsZipContent(), 0);
        if (members) {  // the caller's list grew by the gathered members
            // Normalising shares the list, and the gathered members are appended to it. In the
            // "folder member" row the caller passes two members and finds five afterwards, so a
            // caller who needs the original list has to keep a copy.
            EXPECT_EQ(members->length(), static_cast<int>(row.entries.size()));
        }
    }
    // The root in other letter case is still the WLD.
    const xrchandle<CMDBContent_X12> content = testContent("x", 1);
    w.editor->CreateContentUserDefinedData(itemOf(upper + "/M", {"a.prt"}),
                                           testModelContent(testModel("a.prt"), content), nullptr,
                                           false);
    EXPECT_EQ(accessorOf(content)->record()->getIsWLDPath(), 1);
    // The root is recovered by cutting off the WLD part, and the remainder keeps the item's own
    // letter case: M, although the folder was created as m.
    EXPECT_EQ(accessorOf(content)->record()->getRootPath(), "M");
}

// A member is judged by where its folder really leads, not just by its text. One refused member
// rejects the whole item: nothing is recorded and the host is not told. The first member, a.prt,
// is acceptable in every row, so a refusal comes from the second.
TEST(ContentUserData, MembersOutsideTheContentAreRefused) {
    Workspace w;
    writeFile(w.root + "/m/a.prt", "a");
    writeFile(w.client->cacheDir + "/secret/s.prt", "s");
    std::filesystem::create_directories(w.root + "/m/inner");
    std::filesystem::create_directory_symlink(w.client->cacheDir + "/secret", w.root + "/m/out");
    std::filesystem::create_directory_symlink(w.root + "/m/inner", w.root + "/m/in");
    std::filesystem::create_symlink(w.client->cacheDir + "/secret/s.prt", w.root + "/m/file.lnk");
    struct Row {
        const char* member;
        bool refused;
    };
    // In x\..\..\a.prt the first ".." cancels x and the second climbs out of m, so checking the
    // start of the text would miss it. out\s.prt looks like a path inside the content but passes
    // through a link to a folder outside. in\z.prt passes through a link that stays inside m and
    // is accepted although z.prt does not exist. file.lnk is itself the last part of the path, so
    // its target does not count.
    const Row rows[] = {
        {"../a.prt", true},        {"x\\..\\..\\a.prt", true}, {"/etc/passwd", true},
        {"C:\\etc\\passwd", true}, {"\\etc\\passwd", true},    {"out\\s.prt", true},
        {"out\\", false},  // the link itself is a member: recorded, never entered
        {"in\\z.prt", false},      {"file.lnk", false},        {"a.prt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        const xrchandle<CMDBContent_X12> content = testContent("bracket.prt", 0);
        // The workspace and its client serve all rows, so the count has to be compared with its
        // value before the call and not with a fixed number.
        const int before = w.client->count("contentDataChanged");
        const std::string error = editorErrorOf([&] {
            w.editor->CreateContentUserDefinedData(itemOf(w.root + "/m", {"a.prt", row.member}),
                                                   testModelContent(testModel("b.prt"), content),
                                                   nullptr, false);
        });
        if (row.refused) {
            // The message names the content, bracket.prt, and not the model, which is called b.prt
            // here.
            EXPECT_EQ(error, "The content data of bracket.prt could not be created.");
            EXPECT_TRUE(accessorOf(content).isNull());  // nothing recorded
            EXPECT_EQ(w.client->count("contentDataChanged"), before);
        } else {
            EXPECT_EQ(error, "none");
            ASSERT_TRUE(accessorOf(content));
            EXPECT_EQ(w.client->count("contentDataChanged"), before + 1);
        }
    }
}

TEST(ContentUserData, CopyInvalidateAndRebuild) {
    Workspace w;
    const xrchandle<CMDBContent_X12> source =
        contentWith(recordOf(entriesOf({{"a.prt", 5.0}}), "m", 1, 1, 0, "a.prt"), "s");
    const xrchandle<CMDBContent_X12> target = testContent("t", 0);
    // The target has no record, so copying creates one. It shares the source's entry list and
    // takes its name, but its status becomes 3 while the source stays at 1: the copy starts out
    // invalidated and the host is told about the target.
    w.editor->copyContentUserData(testModelContent(testModel("a.prt"), source),
                                  testModelContent(testModel("a.prt"), target));
    ASSERT_TRUE(accessorOf(target));
    EXPECT_EQ(accessorOf(target)->record()->getEntries(),
              accessorOf(source)->record()->getEntries());
    EXPECT_EQ(accessorOf(target)->record()->getIsValidStatus(), 3);
    EXPECT_EQ(accessorOf(target)->record()->getContentName(), "a.prt");
    EXPECT_EQ(w.client->calls.back().op, "contentDataChanged");
    EXPECT_EQ(w.client->calls.back().arg, "t");

    // Without a source record nothing is created, the host is still told.
    const xrchandle<CMDBContent_X12> bare = testContent("bare", 0);
    w.editor->copyContentUserData(testModelContent(testModel("a.prt"), testContent("none", 0)),
                                  testModelContent(testModel("a.prt"), bare));
    EXPECT_TRUE(accessorOf(bare).isNull());
    EXPECT_EQ(w.client->calls.back().arg, "bare");

    const int told = w.client->count("contentDataChanged");
    // Without a record there is nothing to invalidate: the call answers false and stays silent.
    // Copying differs here, as it notifies the host even when it creates nothing.
    EXPECT_FALSE(w.editor->invalidateContentData(testModelContent(testModel("a"), bare), true));
    EXPECT_EQ(w.client->count("contentDataChanged"), told);

    // Renames: same CadName skipped; another CadName keeps the map.
    const auto withMap = [](const char* name) {
        // Each call makes its own record and its own map, so a change to one content cannot show
        // up in another and the states below can be read separately.
        xrchandle<ContentData_L01> r = recordOf(nullptr, "m", 1, 1);
        r->setAsStoredMap(xrchandle<xstringdictionary>(xstringdictionary::create()));
        return contentWith(r, name);
    };
    const auto info = [](xrchandle<CMDBModelOneContent_X12> o,
                         xrchandle<CMDBModelOneContent_X12> n) {
        return xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(o, n));
    };
    const xrchandle<CMDBContent_X12> sameOld = withMap("x"), sameNew = withMap("y");
    const xrchandle<CMDBContent_X12> movedOld = withMap("x"), movedNew = withMap("x");
    const xrchandle<CMDBContent_X12> changed = withMap("c"), deleted = withMap("d");
    xrchandle<CMDBModificationInfoSeq_X12> mods(CMDBModificationInfoSeq_X12::create());
    // The pairs cover the cases in turn: two contents under one CadName, a CadName changed from
    // a.prt to b.prt, one content on both sides, a removal with no new side, and a pair with
    // neither side. The last one must be passed over without stopping the loop.
    mods->append(info(testModelContent(testModel("a.prt"), sameOld),
                      testModelContent(testModel("a.prt"), sameNew)));
    mods->append(info(testModelContent(testModel("a.prt"), movedOld),
                      testModelContent(testModel("b.prt"), movedNew)));
    mods->append(info(testModelContent(testModel("c.prt"), changed),
                      testModelContent(testModel("c.prt"), changed)));
    mods->append(info(testModelContent(testModel("d.prt"), deleted), nullptr));
    mods->append(info(nullptr, nullptr));
    w.editor->invalidateModifiedContents(mods);
    // Joins status and map into one text such as "3 map", so a failed check shows both at once. It
    // needs a content that has a record, since the accessor is used without a null check.
    const auto state = [](const xrchandle<CMDBContent_X12>& c) {
        ContentData_L01* r = accessorOf(c)->record();
        return std::to_string(r->getIsValidStatus()) + (r->getAsStoredMap() ? " map" : " nomap");
    };
    EXPECT_EQ(state(sameOld), "1 map");
    EXPECT_EQ(state(sameNew), "1 map");
    // A rename invalidates both sides but keeps their maps. The changed and the deleted content
    // are invalidated as well and lose theirs.
    EXPECT_EQ(state(movedOld), "3 map");
    EXPECT_EQ(state(movedNew), "3 map");
    EXPECT_EQ(state(changed), "3 nomap");
    EXPECT_EQ(state(deleted), "3 nomap");

    // A moved folder: primaries rebuilt from their new place.
    writeFile(w.root + "/new.dir/g.prt", "g");
    xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    const xrchandle<CMDBContent_X12> primary = testContent("{$CAD_NAME}", 0);
    contents->append(primary);
    contents->append(testContent("s.jt", 1));
    // The content is recorded from the file new.dir/g.prt as a single-file item: the folder goes
    // into the entry and the root stays empty, as in the "no member list" row above. The secondary
    // s.jt is left without a record.
    w.editor->recreatePrimaryContents(
        xrchandle<CMDBModelAllContent_X12>(
            new CMDBModelAllContent_X12_i(testModel("g.prt"), contents)),
        xstring(w.root + "/new.dir"), "new.dir");
    ASSERT_TRUE(accessorOf(primary));
    EXPECT_EQ(accessorOf(primary)->record()->getRootPath(), "");
    EXPECT_EQ(pathsOf(accessorOf(primary)->entries()), (std::vector<std::string>{"new.dir/g.prt"}));
    EXPECT_TRUE(accessorOf(contents->get(1)).isNull());
}

// ---------------------------------------------------------------------------
// 3. Sync states
// ---------------------------------------------------------------------------

TEST(ContentSyncState, ValidityCacheFileAndWorkspaceFile) {
    Workspace w;
    writeFile(w.root + "/a.prt", "a");
    setTime(w.root + "/a.prt", 1000);
    struct Row {
        int validity;
        bool cacheFile;
        bool workspaceFile;
        double stamp;
        int state;
        const char* list;  // where classifyContent puts it
    };
    // Status 1 compares the workspace file with its stamp. Status 2 and a null status answer 4
    // even when the file is there. Status 3 depends on the cache file: with one the state is 4,
    // without one it is 1, and then the workspace file makes no difference, not even when it is
    // gone.
    const Row rows[] = {
        {1, false, true, 1000, 1, "Same"},
        {1, false, true, 999, 3, "Newer"},
        {1, false, true, 1001, 2, "Older"},
        {1, false, false, 1000, 4, "Missing"},
        {2, true, true, 1000, 4, "Missing"},
        {3, true, true, 1000, 4, "Missing"},
        {3, false, true, 1000, 1, "Same"},
        {3, false, false, 1000, 1, "Same"},
        {XINT_NULL, false, true, 1000, 4, "Missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.validity) + (row.cacheFile ? " cache" : "") +
                     (row.workspaceFile ? " file" : ""));
        // The entry names gone.prt when the row wants no workspace file, because a.prt exists
        // throughout the test. The cache file is just a path set on the content; the test creates
        // nothing there.
        const xrchandle<CMDBContent_X12> c =
            contentWith(recordOf(entriesOf({{row.workspaceFile ? "a.prt" : "gone.prt", row.stamp}}),
                                 "", row.validity, 1),
                        "c", 0, row.cacheFile ? "/cache/a.prt" : nullptr);
        const xrchandle<CMDBModelOneContent_X12> mc = testModelContent(testModel("a.prt"), c);
        EXPECT_EQ(w.editor->contentSyncState(mc), row.state);
        // Starts with five null lists. The checks below expect the lists that were not used to
        // stay null and not become empty ones, so a list is made when its first content arrives.
        xrchandle<CMDBSyncStatus_X12> status(
            new CMDBSyncStatus_X12_i(nullptr, nullptr, nullptr, nullptr, nullptr));
        // The return value tells whether the content is out of step: false for Same, true for the
        // other states.
        EXPECT_EQ(w.editor->classifyContent(mc, status), std::string(row.list) != "Same");
        for (const auto& [name, list] : statusLists(status)) {
            if (name == row.list) {
                ASSERT_TRUE(list);
                EXPECT_EQ(list->length(), 1);
                EXPECT_EQ(list->get(0), mc);
            } else {
                EXPECT_TRUE(list.isNull()) << name;
            }
        }
    }
    // No record at all: the same.
    EXPECT_EQ(w.editor->contentSyncState(testModelContent(testModel("a"), testContent("n", 0))), 1);
}

// These codes are numbered differently from those of contentSyncState. Code 4 goes in twice and
// Same is the list that ends with two, so 4 means Same here, while contentSyncState uses 1 for
// that and 4 for missing. Eight codes go in and the lists hold six contents, so two are dropped
// without an error.
TEST(ContentSyncState, ListsBySyncCode) {
    xrchandle<CMDBSyncStatus_X12> status(
        new CMDBSyncStatus_X12_i(nullptr, nullptr, nullptr, nullptr, nullptr));
    const xrchandle<CMDBModelOneContent_X12> mc = testModelContent(testModel("a"), nullptr);
    for (int code : {0, 1, 2, 3, 4, 4, 7, -1})
        addToSyncStatus(status, mc, code);
    EXPECT_EQ(status->getNewer()->length(), 1);
    EXPECT_EQ(status->getOlder()->length(), 1);
    EXPECT_EQ(status->getMissing()->length(), 1);
    EXPECT_EQ(status->getRenamed()->length(), 1);
    EXPECT_EQ(status->getSame()->length(), 2);

    // The order makes the search work for its answer: the first content has the placeholder but is
    // a secondary, the second is a primary without it, and the third is the first to meet both
    // conditions.
    xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    contents->append(testContent("{$CAD_NAME}", 1));  // a secondary with the placeholder
    contents->append(testContent("p.prt", 0));
    contents->append(testContent("{$CAD_NAME}.zip", 0));
    const xrchandle<CMDBModelAllContent_X12> all(
        new CMDBModelAllContent_X12_i(testModel("m"), contents));
    EXPECT_EQ(primaryContents(all)->length(), 2);
    EXPECT_EQ(secondaryContents(all)->length(), 1);
    EXPECT_EQ(findPlaceholderPrimary(all), contents->get(2));
    // A filter that matches nothing gives a null sequence, not an empty one, so callers have to
    // test the handle before asking for a length. memberPathTexts below goes the other way and
    // turns a null list into an empty one.
    EXPECT_TRUE(
        filterContents(all, [](const xrchandle<CMDBContent_X12>&) { return false; }).isNull());
    xrchandle<xanysequence> members(xanysequence::create());
    members->append(xany("a"));
    EXPECT_EQ(textsOf(memberPathTexts(members)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(memberPathTexts(nullptr)->length(), 0);
}

// ---------------------------------------------------------------------------
// 4. Locations
// ---------------------------------------------------------------------------

TEST(ContentLocation, WithAndWithoutRecords) {
    Workspace w;
    const xstring root(w.root);
    const xrchandle<CMDBModel_X12> model = testModel("b.prt");
    // Without a record the location is made from the model's CadName: the folder is b.prt with
    // .dir added, and the name template drops the extension, so b.prt gives b and then b.jt.
    const xrchandle<CMDBContent_X12> none = testContent("{$CAD_NAME_NO_EXT}.jt", 1);
    const xrchandle<CMDBContent_X12> inside =
        contentWith(recordOf(entriesOf({{"old.prt", 1.0}}), "m", 1, 1), "{$CAD_NAME}");
    const xrchandle<CMDBContent_X12> outside =
        contentWith(recordOf(entriesOf({{"x.prt", 1.0}}), "D:\\o", 1, 0), "{$CAD_NAME}");
    struct Row {
        const char* label;
        xrchandle<CMDBContent_X12> content;
        bool currentName;
        bool withFolder;
        xstring location;
        unsigned char outside;
    };
    const Row rows[] = {
        {"no record", none, false, false, "b.prt.dir/b.jt", 0},
        {"no record with folder", none, false, true, root + "/b.prt.dir/b.jt", 0},
        {"inside", inside, false, false, "m/old.prt", 0},
        {"inside with folder", inside, false, true, root + "/m/old.prt", 0},
        {"inside current", inside, true, true, root + "/m/b.prt", 0},
        {"outside", outside, false, true, "D:\\o\\x.prt", 1},  // never joined to the root
        {"outside current", outside, true, false, "D:\\o\\b.prt", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const xrchandle<CMDBModelOneContent_X12> mc = testModelContent(model, row.content);
        // Preset to a value that is neither expected answer, so a call that forgot to write the
        // indicator would fail the check below.
        unsigned char indicator = 0x55;
        const xstring got =
            w.adapter->contentLocation(mc, row.currentName, row.withFolder, indicator);
        std::string expected = row.location.str();
        std::string actual = got.str();
        // Both texts get forward slashes, so that the comparison is about the path and not about
        // which separator joined its parts. The later check against getContentLocation uses the
        // untouched text.
        std::replace(expected.begin(), expected.end(), '\\', '/');
        std::replace(actual.begin(), actual.end(), '\\', '/');
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(indicator, row.outside);
        EXPECT_EQ(w.adapter->getContentLocation(mc, row.currentName, row.withFolder), got);
    }
    unsigned char indicator = 0;
    EXPECT_TRUE(
        w.adapter
            ->contentLocation(testModelContent(testModel(nullptr), nullptr), false, true, indicator)
            .isNull());
    // With neither a CadName nor a content there is no location, and the indicator says so with
    // 0x80, which differs from both 0 (inside) and 1 (outside). A caller that reads it as a plain
    // true or false would take this for outside.
    EXPECT_EQ(indicator, 0x80);
    EXPECT_EQ(w.adapter->contentPathOrEmpty(testModelContent(testModel(nullptr), nullptr)), "");

    // Folders: the record's root, relative unless absolute; outside unchanged.
    const xrchandle<CMDBModelOneContent_X12> in = testModelContent(model, inside);
    // The second argument asks for the folder to be created and the third for the full path. The
    // existence check has to come before the call that creates the folder, or it could not show
    // that a plain query leaves the disk alone.
    EXPECT_EQ(w.adapter->contentDirectory(in, false, false), "m");
    EXPECT_FALSE(std::filesystem::exists(w.root + "/m"));
    EXPECT_EQ(w.adapter->contentDirectory(in, true, true), xstring(w.root + "/m"));
    EXPECT_TRUE(std::filesystem::is_directory(w.root + "/m"));
    EXPECT_EQ(w.adapter->contentDirectory(testModelContent(model, outside), false, false), "D:\\o");
    EXPECT_EQ(w.adapter->contentDirectory(testModelContent(model, none), false, false), "");
    // A content without a record has no root of its own, so its folder is the WLD root: an empty
    // text when relative, the full root when absolute. Without a content the answer is null
    // instead.
    EXPECT_EQ(w.adapter->contentDirectory(testModelContent(model, none), false, true), root);
    EXPECT_TRUE(
        w.adapter->contentDirectory(testModelContent(model, nullptr), false, true).isNull());
    // With the flag the recorded members are joined to the full root; without it they come back as
    // recorded, without even the record's own root m.
    EXPECT_EQ(textsOf(w.adapter->contentMemberPaths(in, true)),
              (std::vector<std::string>{w.root + "/m/old.prt"}));
    EXPECT_EQ(textsOf(w.adapter->contentMemberPaths(in, false)),
              (std::vector<std::string>{"old.prt"}));
    EXPECT_TRUE(w.adapter->contentMemberPaths(testModelContent(model, none), false).isNull());
    EXPECT_FALSE(w.adapter->isZipContent(in));
    EXPECT_FALSE(w.adapter->isZipContent(testModelContent(model, nullptr)));
}

// The name that the template gives for the model is compared with the recorded entry, ignoring
// letter case. For b.prt the token {$CAD_NAME} gives b.prt, which equals B.PRT;
// {$CAD_NAME_NO_EXT}.jt gives b.jt, which differs from c.jt.
TEST(ContentLocation, NameUnchanged) {
    Workspace w;
    struct Row {
        const char* name;
        const char* recorded;
        bool unchanged;
    };
    const Row rows[] = {
        {"{$CAD_NAME}", "B.PRT", true},          {"{$CAD_NAME}", "old.prt", false},
        {"{$CAD_NAME_NO_EXT}.jt", "b.jt", true}, {"{$CAD_NAME_NO_EXT}.jt", "c.jt", false},
        {"plain.pdf", "other.pdf", true},    // not made from the model's name: never compared
        {"{$CAD_NAME}.zip", "x.zip", true},  // the token with a suffix is not compared either
    };
    for (const Row& row : rows) {
        const xrchandle<CMDBContent_X12> c =
            contentWith(recordOf(entriesOf({{row.recorded, 1.0}}), "m", 1, 1), row.name);
        EXPECT_EQ(w.adapter->isContentNameUnchanged(testModelContent(testModel("b.prt"), c)),
                  row.unchanged)
            << row.name << " " << row.recorded;
    }
    // A missing content or a missing record counts as unchanged, so true can also mean that there
    // was nothing to compare.
    EXPECT_TRUE(w.adapter->isContentNameUnchanged(testModelContent(testModel("b.prt"), nullptr)));
    EXPECT_TRUE(w.adapter->isContentNameUnchanged(
        testModelContent(testModel("b.prt"), testContent("{$CAD_NAME}", 0))));
}

// The whole road: a record made from an item, compared with the files and
// answered as a location.
TEST(ContentLocation, RecordFromAnItemComparedAndLocated) {
    Workspace w;
    writeFile(w.root + "/bracket.prt.dir/bracket_drw.pdf", "pdf");
    const xrchandle<CMDBContent_X12> content = testContent("{$CAD_NAME_NO_EXT}_drw.pdf", 1);
    const xrchandle<CMDBModelOneContent_X12> mc =
        testModelContent(testModel("bracket.prt"), content);
    // The record takes its stamp from the file at this moment. The steps below change the file and
    // never rebuild the record, so the states 1, 2, 3 and 4 come from one unchanged stamp.
    w.editor->CreateContentUserDefinedData(
        itemOf(w.root + "/bracket.prt.dir/bracket_drw.pdf", {}, true), mc, nullptr, false);
    EXPECT_EQ(w.editor->contentSyncState(mc), 1);
    EXPECT_EQ(w.adapter->getContentLocation(mc, false, true),
              xstring(w.root + "/bracket.prt.dir/bracket_drw.pdf"));
    EXPECT_EQ(w.adapter->getContentLocation(mc, false, false), "bracket.prt.dir/bracket_drw.pdf");
    setTime(w.root + "/bracket.prt.dir/bracket_drw.pdf", 12345);
    EXPECT_EQ(w.editor->contentSyncState(mc), 2);  // an older copy came back
    // The time is set well ahead of the present because stamps are compared in whole seconds: a
    // file touched again within the same second would still count as the same.
    setTime(w.root + "/bracket.prt.dir/bracket_drw.pdf", static_cast<long>(time(nullptr)) + 1000);
    EXPECT_EQ(w.editor->contentSyncState(mc), 3);  // the workspace copy changed since
    std::filesystem::remove(w.root + "/bracket.prt.dir/bracket_drw.pdf");
    EXPECT_EQ(w.editor->contentSyncState(mc), 4);
}

// ---------------------------------------------------------------------------
// 5. Editors and the content item dump
// ---------------------------------------------------------------------------

TEST(WldEditor, EachCallANewEditorHoldingTheAdapter) {
    xrchandle<TestWLDAdapter> adapter(new TestWLDAdapter(testWorkspace()));
    // The count is taken relative to this value, so the test does not depend on how many
    // references the adapter has after construction. Two editors add exactly two, and dropping one
    // gives one back.
    const int before = adapter->getRefCount();
    xrchandle<WLDEditor> a = adapter->getEditor();
    xrchandle<WLDEditor> b = adapter->getEditor();
    EXPECT_NE(a, b);
    EXPECT_EQ(adapter->getRefCount(), before + 2);
    EXPECT_EQ(a->giveRtti(), WLDEditor::getClassRtti());
    EXPECT_TRUE(a->noOpCheckA());
    EXPECT_TRUE(b->noOpCheckB());
    a = nullptr;
    EXPECT_EQ(adapter->getRefCount(), before + 1);
    // The editor keeps its adapter alive after the host let it go.
    TestWLDAdapter* raw = adapter.get();
    adapter = nullptr;
    EXPECT_EQ(raw->getRefCount(), 1);
    b = nullptr;
}

TEST(WldEditor, ContentItemDump) {
    // The four items cover a list with members, an empty list, a null list and a null item. Empty
    // and null lists print differently, as "empty" and "nil", so the dump keeps apart two states
    // that the editor also treats differently.
    const std::vector<std::string> lines = detailLinesOf([] {
        xrchandle<xanysequence> members(xanysequence::create());
        const xrchandle<FileDescriptor_X12> d(new FileDescriptor_X12_i("d\\", 0, 1));
        members->append(xany("a.prt"));
        members->append(xany(static_cast<xobject*>(d.get())));
        members->append(xany::null());
        dumpContentItem(xrchandle<ContentItem_X12>(
                            new ContentItem_X12_i("n", xstring(), "3", "C:\\w", members)),
                        "  ");
        dumpContentItem(xrchandle<ContentItem_X12>(
                            new ContentItem_X12_i("e", "c", "r", "C:\\w", xanysequence::create())),
                        "");
        dumpContentItem(itemOf("C:\\w", {}, true), "");
        dumpContentItem(nullptr, "-");
    });
    // The caller's indent is added to the dump's own: two spaces plus four give six for the first
    // item, and its members stand four deeper, at ten. The descriptor seems to stand at eleven
    // because its text begins with a space. A blank line follows the "empty" and "nil" endings but
    // not a list with members. The item's role is not printed.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "      contentItem::name= n",
            "      contentItem::Category= nil",
            "      contentItem::RootPath= C:\\w",
            "      contentItem::memberPaths= ",
            "          a.prt",
            "           { Path: d\\, IsAffectedByMetadata: false, IncludeNoDirContent: true }",
            "          nil",
            "    contentItem::name= e",
            "    contentItem::Category= c",
            "    contentItem::RootPath= C:\\w",
            "    contentItem::memberPaths= ",
            "    empty",
            "",
            "    contentItem::name= item",
            "    contentItem::Category= cat",
            "    contentItem::RootPath= C:\\w",
            "    contentItem::memberPaths= ",
            "    nil",
            "",
            "-nil",
            "",
        }));
}

// ===========================================================================
// 6. The content types' shape: default constructors and the unchecked downcast
// ===========================================================================

TEST(ContentTypes, DefaultConstructorsGiveNullsDeserialisationGivesEmptyTexts) {
    // The two ways of making a record differ in their texts alone: the default constructor leaves
    // root and name null, while the deserialiser's object starts with empty ones. Code that tells
    // null from empty will see a difference between a local record and a received one before its
    // fields are set.
    xrchandle<ContentData_L01> fresh(new ContentData_L01_i());
    xrchandle<ContentData_L01> received(
        static_cast<ContentData_L01_i*>(ContentData_L01_i::_s11n_create(nullptr)));
    for (ContentData_L01* d : {fresh.get(), received.get()}) {
        const bool isFresh = d == fresh.get();
        EXPECT_FALSE(d->getEntries());
        EXPECT_EQ(d->getRootPath().isNull(), isFresh);
        EXPECT_EQ(d->getContentName().isNull(), isFresh);
        if (!isFresh) {
            EXPECT_EQ(d->getRootPath().str(), "");
            EXPECT_EQ(d->getContentName().str(), "");
        }
        // Cast to int, 0x80000000 is the smallest int, and the byte flags use 0x80. Neither equals
        // 0 or 1, so an unset field can be told from a set one, but an unset flag counts as true
        // when it is tested as a plain condition.
        EXPECT_EQ(d->getIsValidStatus(), static_cast<int>(0x80000000));
        EXPECT_EQ(d->getIsWLDPath(), 0x80);
        EXPECT_EQ(d->getIsZipContent(), 0x80);
        EXPECT_FALSE(d->getAsStoredMap());
    }
    xrchandle<ContentPathEntry_L01> entry(new ContentPathEntry_L01_i());
    EXPECT_TRUE(entry->getPath().isNull());
    // An unset stamp is this huge number and not zero. Compared with a real file time it would
    // make the file look older.
    EXPECT_EQ(entry->getTimeStamp(), 1e126);
    xrchandle<ContentPathEntry_L01> receivedEntry(
        static_cast<ContentPathEntry_L01_i*>(ContentPathEntry_L01_i::_s11n_create(nullptr)));
    EXPECT_EQ(receivedEntry->getPath().str(), "");
    EXPECT_FALSE(receivedEntry->getPath().isNull());
    EXPECT_EQ(receivedEntry->getTimeStamp(), 1e126);
}

TEST(ContentTypes, TryCastAnswersNullWhereCastRaises) {
    xrchandle<ContentPathEntry_L01> entry(new ContentPathEntry_L01_i());
    xrchandle<ContentData_L01> record(new ContentData_L01_i());
    xobject* wrong = static_cast<xobject*>(entry.get());
    xobject* right = static_cast<xobject*>(record.get());
    std::string mismatch = "none";
    // cast reports a wrong class by raising, and the exception names the type that was asked for,
    // with its namespace. tryCast answers null for the same object. A null input is no mismatch
    // for either of them and comes back as null.
    xtry<cipXTypeMismatch>([&] { ContentData_L01::cast(wrong); },
                           [&](cipXTypeMismatch* e) { mismatch = e->getTypeName().str(); });
    EXPECT_EQ(mismatch, "mhvxcntmgmt_l01::ContentData_L01");
    EXPECT_EQ(ContentData_L01::tryCast(wrong), nullptr);
    EXPECT_EQ(ContentData_L01::tryCast(right), record.get());
    EXPECT_EQ(ContentData_L01::tryCast(nullptr), nullptr);
    EXPECT_EQ(ContentData_L01::cast(nullptr), nullptr);
    // This value is not the address of an object, so reading through it would be undefined.
    // tryCast has to hand it back unchanged without looking at the object's type, and the check
    // compares bare addresses for the same reason.
    xobject* marker = reinterpret_cast<xobject*>(static_cast<std::uintptr_t>(22));
    EXPECT_EQ(static_cast<void*>(ContentData_L01::tryCast(marker)), static_cast<void*>(marker));
    EXPECT_EQ(ContentPathEntry_L01::tryCast(wrong), entry.get());
    EXPECT_EQ(ContentPathEntry_L01::tryCast(right), nullptr);
}
