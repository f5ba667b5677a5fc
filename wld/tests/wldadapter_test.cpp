// The generic WLD adapter over the recording client: the root and its
// cache, relative paths, the descriptor, name templates, model folders and
// content places by role.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "wldtest/nxdescriptor.h"
#include "wldtest/testwldadapter.h"
#include "ziptest.h"

namespace {

// Drives a WLD adapter whose client is a fake that records each call, so the tests can check not
// only the answers but also how often, and with which arguments, the root was asked for. The
// traits go in at construction and choose the file layout. The root is asked for on first need, so
// a test may still change the client's root after building this struct, as long as nothing has
// cached it. Most checks are tables of rows, with a new adapter for each row.
struct Adapter {
    explicit Adapter(TestTraits t = {}) : adapter(new TestWLDAdapter(testWorkspace(), t)) {
        adapter->setWLDClient(client);
    }
    // Shared with the adapter: tests set the root and read the recorded calls through this handle.
    xrchandle<FakeWLDClient> client{new FakeWLDClient()};
    xrchandle<TestWLDAdapter> adapter;
};

// Runs f and answers the description of the XWLD it raises ("" for none).
template <class F>
std::string xwldOf(F&& f) {
    std::string description;
    // The handler runs only when f raises, so without an XWLD the text stays empty.
    xtry<XWLD>(f, [&](XWLD* e) { description = e->getDescription().str(); });
    return description;
}

}  // namespace

TEST(WldAdapterRoot, CachedOnlyWhenAskedWithCreate) {
    Adapter a;
    const std::string root = a.client->root.str();
    EXPECT_FALSE(a.adapter->existsWLDPath());
    EXPECT_FALSE(a.adapter->isWLDDirectoryEmpty());  // missing folder
    // Two questions, two calls: an answer got without create is not kept, so the adapter asks
    // again.
    ASSERT_EQ(a.client->calls.size(), 2u);
    EXPECT_EQ(a.client->calls[0].op, "getWLDRoot");
    EXPECT_EQ(a.client->calls[0].arg, "UG");
    EXPECT_FALSE(a.client->calls[0].create);
    EXPECT_FALSE(a.client->calls[1].create);

    EXPECT_EQ(a.adapter->getCachedPath(), root);  // asks with create and caches
    ASSERT_EQ(a.client->calls.size(), 3u);
    EXPECT_TRUE(a.client->calls[2].create);
    // The create flag made the client create the folder, which the checks above had found missing.
    EXPECT_TRUE(std::filesystem::is_directory(root));

    EXPECT_TRUE(a.adapter->existsWLDPath());
    EXPECT_TRUE(a.adapter->isWLDDirectoryEmpty());
    EXPECT_EQ(a.adapter->getCachedPath(), root);
    EXPECT_EQ(a.adapter->getModelWLDPath(testModel("bracket.prt")), root + "/bracket.prt.dir");
    // The relative path comes back in lower case, "A.prt" as "a.prt".
    EXPECT_EQ(a.adapter->getWLDRelativePath((root + "/A.prt").c_str()), "a.prt");
    EXPECT_EQ(a.client->calls.size(), 3u);  // all from the cache

    writeFile(root + "/one", "x");
    // Only the root's path is cached. Whether the folder is empty is looked up on disk at each
    // call, so the new file shows at once.
    EXPECT_FALSE(a.adapter->isWLDDirectoryEmpty());
    a.adapter->clearCachedRoot();
    EXPECT_TRUE(a.adapter->existsWLDPath());
    // With the cache cleared the next question goes to the client again, as the fourth call.
    EXPECT_EQ(a.client->calls.size(), 4u);
}

TEST(WldAdapterRoot, ModelPathWithAWindowsRoot) {
    Adapter a;
    a.client->root = "c:\\ws";
    // The root is kept as it is and joined with "/", even when it holds backslashes.
    EXPECT_EQ(a.adapter->getModelWLDPath(testModel("bracket.prt")), "c:\\ws/bracket.prt.dir");
    TestTraits flat;
    // Without a model folder for secondaries, the model's path is the file itself, with no ".dir"
    // at its end.
    flat.secondaryInModelFolder = false;
    Adapter b(flat);
    b.client->root = "c:\\ws";
    EXPECT_EQ(b.adapter->getModelWLDPath(testModel("bracket.prt")), "c:\\ws/bracket.prt");
}

TEST(WldAdapterRoot, NoClientRaisesXWLD) {
    xrchandle<TestWLDAdapter> adapter(new TestWLDAdapter(testWorkspace()));
    const std::string expected = "The WLD root is not known: the WLD client has not been set.";
    EXPECT_EQ(xwldOf([&] { (void)adapter->getCachedPath(); }), expected);
    // A missing client is an error here, not a plain "does not exist".
    EXPECT_EQ(xwldOf([&] { (void)adapter->existsWLDPath(); }), expected);
    EXPECT_EQ(xwldOf([&] { (void)adapter->getWLDRelativePath("c:\\ws\\a"); }), expected);
    // What needs no root still answers.
    EXPECT_EQ(adapter->getWLDAppDescriptor()->getCADAuthAppName(), "UG");
}

TEST(WldAdapterRoot, TheLastClientSetIsTheOneAsked) {
    Adapter a;
    xrchandle<FakeWLDClient> second(new FakeWLDClient());
    second->root = "d:\\second";
    a.adapter->setWLDClient(second);
    // Only the test's own handle is left on the first client.
    EXPECT_EQ(a.client->getRefCount(), 1);  // the adapter let the first one go
    EXPECT_EQ(a.adapter->getCachedPath(), "d:\\second");
    // Nothing was asked before the exchange, so no root of the first client could be cached.
    EXPECT_TRUE(a.client->calls.empty());
    EXPECT_EQ(second->count("getWLDRoot"), 1);
    EXPECT_EQ(a.adapter->getWLDClient(), second);
}

TEST(WldAdapterPaths, RelativePaths) {
    struct Row {
        const char* root;
        const char* path;  // nullptr: the null string
        // Null and empty differ: "" means the path is the root itself, null that it is not below
        // the root or was null. For root "c:\ws", "C:\WS\Sub\A.prt" gives "sub\a.prt", while
        // "c:\ws2\a" gives null, because a separator must follow the root's text.
        xstring result;
    };
    const Row rows[] = {
        {"c:\\ws", "c:\\ws", xstring("")},
        {"c:\\ws", "C:\\WS\\Sub\\A.prt", xstring("sub\\a.prt")},
        {"C:\\WS", "c:\\ws\\x", xstring("x")},
        {"c:\\ws", "c:\\other\\a.prt", xstring()},
        {"c:\\ws", "c:\\ws2\\a", xstring()},  // a sibling sharing the root's text
        {"c:\\ws", nullptr, xstring()},
        {"c:\\ws\\", "c:\\ws\\Sub\\a", xstring("sub\\a")},  // trailing separator on the root
        {"c:\\ws\\", "c:\\ws", xstring("")},
    };
    for (const Row& row : rows) {
        // A new adapter for each row, or the root cached by the row before would answer.
        Adapter a;
        a.client->root = row.root;
        const xstring got = a.adapter->getWLDRelativePath(row.path);
        // The state is compared on its own, so that a null string cannot pass for an empty one.
        EXPECT_EQ(got.state(), row.result.state())
            << row.root << " " << (row.path ? row.path : "null");
        EXPECT_EQ(got, row.result) << row.root << " " << (row.path ? row.path : "null");
    }
}

TEST(WldAdapterNames, DescriptorOfTheTraits) {
    Adapter a;
    const xrchandle<WLDAppDescriptor_X12> d = a.adapter->getWLDAppDescriptor();
    expectNxWldDescriptor(d);
    EXPECT_NE(a.adapter->getWLDAppDescriptor(), d);  // a new one each time
    EXPECT_EQ(a.adapter->giveRtti(), WLDAdapter_X12::getClassRtti());
    // The cast must lead to the same object, not merely to some non-null pointer.
    EXPECT_EQ(WLDAdapter_X12::softcast(a.adapter.get()),
              static_cast<WLDAdapter_X12*>(a.adapter.get()));
}

TEST(WldAdapterNames, ContentNameTemplates) {
    struct Row {
        const char* rootPath;  // nullptr: null
        const char* cadName;
        // With 1 the file name is kept as it is; with 0 it becomes a template where it fits the
        // CAD name.
        int mode;
        bool zip;
        bool members;
        xstring result;
    };
    const xstring name = cadNameToken();
    const xstring noExt = cadNameNoExtToken();
    // The whole name must match exactly to become the full token. Otherwise a leading base is
    // replaced, whatever its case: "Bracket_drw.pdf" for "bracket.prt" gives the short token and
    // "_drw.pdf", and "BRACKET.PRT" keeps its ".PRT". The zip name needs both the trait and at
    // least one member; with no members the usual rules apply.
    const Row rows[] = {
        {"C:\\w\\Bracket_drw.pdf", "bracket.prt", 1, false, false, "Bracket_drw.pdf"},
        {"C:\\w\\bracket.prt", "bracket.prt", 0, false, false, name},
        {"C:\\w\\Bracket_drw.pdf", "bracket.prt", 0, false, false, noExt + "_drw.pdf"},
        {"C:\\w\\other.pdf", "bracket.prt", 0, false, false, "other.pdf"},
        {"C:\\w\\other.pdf", "bracket.prt", 0, true, true, name + ".zip"},
        {"C:\\w\\other.pdf", "bracket.prt", 0, true, false, "other.pdf"},
        {"C:\\w\\BRACKET.PRT", "bracket.prt", 0, false, false, noExt + ".PRT"},
        {nullptr, "bracket.prt", 0, false, false, ""},
        {"C:\\w\\a.prt", ".prt", 0, false, false, "a.prt"},  // no base to match
    };
    for (const Row& row : rows) {
        TestTraits t;
        // The adapter takes the traits when it is built, so they are set before this.
        t.zipOnUpsync = row.zip;
        Adapter a(t);
        xrchandle<xanysequence> members(xanysequence::create());
        if (row.members)
            members->append(xany("x.prt"));
        xrchandle<ContentItem_X12> item(
            new ContentItem_X12_i("n", "c", "r", xstring(row.rootPath), members));
        EXPECT_EQ(a.adapter->getContentNameTemplate(item, testModel(row.cadName), row.mode),
                  row.result)
            << (row.rootPath ? row.rootPath : "null") << " mode " << row.mode;
    }
    // The template expands back to a name for the model.
    bool from = false;
    // Expanding is no exact way back: "_drw" is gone from the result.
    EXPECT_EQ(expandNameTemplate("bracket.prt", noExt + "_drw.pdf", from), "bracket.pdf");
}

TEST(WldAdapterNames, ContentPathForRole) {
    struct Row {
        const char* label;
        TestTraits traits;
        const char* cadName;
        // The generic's name for an instance. A model that names itself here is treated as the
        // generic, so "g.prt" stays at the root even when instances go to "g.prt.dir".
        const char* library;
        const char* content;  // nullptr: no content
        // In these rows 0 is the primary file, 1 a secondary and 2 the family table; 9 stands for
        // an unknown role and gives null.
        int role;
        xstring result;
    };
    TestTraits nx;
    TestTraits flipped;  // instances in the generic's ".dir" folder, secondaries beside
    flipped.instancesInGenericFolder = true;
    flipped.genericDirSuffix = true;
    flipped.secondaryInModelFolder = false;
    TestTraits noInstance = nx;
    noInstance.instanceFile = false;
    // The content's name is expanded first, then placed by role and traits: for "b.prt",
    // "{$CAD_NAME_NO_EXT}.jt" becomes "b.jt" and, as a secondary, "b.prt.dir/b.jt". With the
    // flipped traits "x.pdf" lies beside the model. Without content the CAD name itself is used.
    const Row rows[] = {
        {"nx primary", nx, "b.prt", nullptr, "{$CAD_NAME}", 0, "b.prt"},
        {"nx secondary", nx, "b.prt", nullptr, "{$CAD_NAME_NO_EXT}.jt", 1, "b.prt.dir/b.jt"},
        {"nx instance", nx, "i.prt", "g.prt", "{$CAD_NAME}", 0, "i.prt"},
        {"nx family table", nx, "b.prt", nullptr, "b.xls", 2, "b.xls"},
        {"nx no content", nx, "b.prt", nullptr, nullptr, 0, "b.prt"},
        {"nx other role", nx, "b.prt", nullptr, "x", 9, xstring()},
        {"no instance file", noInstance, "i.prt", "g.prt", "{$CAD_NAME}", 0, xstring()},
        {"flipped instance", flipped, "i.prt", "g.prt", "{$CAD_NAME}", 0, "g.prt.dir/i.prt"},
        {"flipped secondary", flipped, "b.prt", nullptr, "x.pdf", 1, "x.pdf"},
        {"flipped generic", flipped, "g.prt", "g.prt", "{$CAD_NAME}", 0, "g.prt"},
        {"null name", nx, nullptr, nullptr, "x", 0, xstring()},
    };
    for (const Row& row : rows) {
        Adapter a(row.traits);
        const xrchandle<CMDBContent_X12> content =
            row.content ? testContent(row.content, row.role) : nullptr;
        const xstring got = a.adapter->contentPathForRole(
            testModelContent(testModel(row.cadName, row.library), content));
        EXPECT_EQ(got.state(), row.result.state()) << row.label;
        EXPECT_EQ(got, row.result) << row.label;
    }
    Adapter a;
    // A null model content is allowed and gives the null string.
    EXPECT_TRUE(a.adapter->contentPathForRole(nullptr).isNull());
}

TEST(WldAdapterLog, OperationsRunUnderTheNestedLogger) {
    auto capture = std::make_shared<btkLogCapture>();
    btkLogManager::AddSink(capture, "*");
    // Opens the detail level for every area; the client below writes only if it gets a detail
    // stream.
    btkLogManager::SetAreaLevel("*", 3);
    {
        Adapter a;
        EXPECT_EQ(a.adapter->getLogger()->GetName(), "mhvx_WLD");
        EXPECT_EQ(a.adapter->getLogger()->GetTitle(), "MHVX WLD");
        // Writes a line from inside the call that the adapter makes, so the record carries the
        // logger in force at that moment.
        struct LoggingClient : FakeWLDClient {
            xstring getWLDRoot(xrchandle<CMDBWSInfo_X12> ws, const char* app,
                               unsigned char create) override {
                if (btkOStream* out = wldDetailStream())
                    *out << "asked" << endl;
                // The base still records the call and answers with its root.
                return FakeWLDClient::getWLDRoot(ws, app, create);
            }
        };
        a.adapter->setWLDClient(xrchandle<WLDClient_X12>(new LoggingClient()));
        (void)a.adapter->existsWLDPath();
    }
    // Done before the checks, since a failed ASSERT leaves the test at once and would leave the
    // sink in place for later tests. The capture keeps its records, being held by this test too.
    btkLogManager::Reset();
    const std::vector<btkLogRecord> records = capture->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "asked");
    // Only the end is compared, because a nested logger's name may carry the outer names before
    // it.
    EXPECT_TRUE(records[0].logger.ends_with("mhvx_WLD")) << records[0].logger;
}
