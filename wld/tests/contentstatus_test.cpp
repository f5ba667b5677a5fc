// Content status against the cache (per model and per list of contents),
// the path mapper and the workspace paths of contents, over real files with
// modification times set to the second.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "contentrecords.h"
#include "wld/wldpathmapper.h"
#include "ziptest.h"

namespace {

using Lists = std::map<std::string, std::vector<std::string>>;

// The content names in each list that is present.
Lists listsOf(const xrchandle<CMDBSyncStatus_X12>& status) {
    Lists out;
    for (const auto& [name, list] : statusLists(status)) {
        // A null list gets no key, so an expected empty map means that none of the five lists is
        // present.
        if (!list)
            continue;
        // Indexing makes the key even when the list has no entries, so a list that is present but
        // empty compares unequal to an absent one.
        std::vector<std::string>& names = out[name];
        for (int i = 0; i < list->length(); ++i)
            names.push_back(list->get(i)->getContent()->getName().str());
    }
    return out;
}

// A content recorded at root/file with the stamp; the file is written with
// modification time 1000 unless fileTime is 0 (no file).
xrchandle<CMDBContent_X12> recordedContent(const Workspace& w, const char* name, int role,
                                           const char* file, double stamp, long fileTime = 1000) {
    // With fileTime 0 the record is still made and nothing is written, which is how the tests get
    // a content whose file is missing.
    if (fileTime) {
        writeFile(w.root + "/" + file, name);
        // The time has to be set after the write, because writing the file moves its modification
        // time to now.
        setTime(w.root + "/" + file, fileTime);
    }
    // The record's entry is relative to the workspace root the file was written under, and isWLD
    // is 1; the mapper test builds its outside content by hand with 0 and a folder of its own.
    return contentWith(recordOf(entriesOf({{file, stamp}}), "", 1, 1), name, role);
}

// Keeps the order given and drops nothing, which matters because the status walk and the returned
// paths follow the order of the list.
xrchandle<CMDBModelOneContentSeq_X12> pairsOf(
    std::initializer_list<xrchandle<CMDBModelOneContent_X12>> pairs) {
    xrchandle<CMDBModelOneContentSeq_X12> seq(CMDBModelOneContentSeq_X12::create());
    for (const auto& p : pairs)
        seq->append(p);
    return seq;
}

std::string lower(std::string s) {
    // Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined
    // for negative values other than EOF, which a plain char can hold for non-ASCII bytes.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Status
// ---------------------------------------------------------------------------

// One placeholder primary per model, by case.
TEST(ContentStatus, ModelWithOnePrimary) {
    struct Row {
        const char* label;
        const char* library;  // instance models have one
        bool instanceFile;
        // The placeholder name resolves to the model's name, here m.prt. A record that says
        // old.prt therefore gives Renamed, even though that file exists with the recorded time.
        const char* file;  // where the record says the content lies
        // Compared with the file's own time: 999 against a file at 1000 is Newer, 1001 is Older,
        // and 1000 is Same.
        double stamp;
        long fileTime;   // 0: no file
        Lists model;     // getModelSyncStatus
        Lists contents;  // getContentsSyncStatus of the same pair
    };
    const Row rows[] = {
        {"same",
         nullptr,
         true,
         "m.prt",
         1000,
         1000,
         {{"Same", {"{$CAD_NAME}"}}},
         {{"Same", {"{$CAD_NAME}"}}}},
        {"newer",
         nullptr,
         true,
         "m.prt",
         999,
         1000,
         {{"Newer", {"{$CAD_NAME}"}}},
         {{"Newer", {"{$CAD_NAME}"}}}},
        {"older",
         nullptr,
         true,
         "m.prt",
         1001,
         1000,
         {{"Older", {"{$CAD_NAME}"}}},
         {{"Older", {"{$CAD_NAME}"}}}},
        {"missing",
         nullptr,
         true,
         "m.prt",
         1000,
         0,
         {{"Missing", {"{$CAD_NAME}"}}},
         {{"Missing", {"{$CAD_NAME}"}}}},
        {"renamed",
         nullptr,
         true,
         "old.prt",
         1000,
         1000,
         {{"Renamed", {"{$CAD_NAME}"}}},
         {{"Renamed", {"{$CAD_NAME}"}}}},
        {"instance with instance files",
         "gen.prt",
         true,
         "m.prt",
         1000,
         0,
         {{"Missing", {"{$CAD_NAME}"}}},
         {{"Missing", {"{$CAD_NAME}"}}}},
        // Without instance files the model has no placeholder primary to
        // look at; a pair asked for directly is the same without a look.
        {"instance without instance files",
         "gen.prt",
         false,
         "m.prt",
         1000,
         0,
         {},
         {{"Same", {"{$CAD_NAME}"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TestTraits traits;
        // The traits must be filled in before the workspace is made, since its constructor hands
        // them to the adapter.
        traits.instanceFile = row.instanceFile;
        Workspace w(traits);
        const xrchandle<CMDBModel_X12> model = testModel("m.prt", row.library);
        const xrchandle<CMDBContent_X12> primary =
            recordedContent(w, "{$CAD_NAME}", 0, row.file, row.stamp, row.fileTime);
        const xrchandle<CMDBSyncStatus_X12> status =
            w.adapter->getModelSyncStatus(allOf(model, {primary}), false, 0);
        EXPECT_EQ(listsOf(status), row.model);
        // Works because a row has one content: it is either Same or out of sync. The empty map of
        // the last row must count as in sync too.
        EXPECT_EQ(hasOutOfSyncContent(status), row.model.count("Same") == 0 && !row.model.empty());
        EXPECT_EQ(listsOf(w.adapter->getContentsSyncStatus(
                      pairsOf({testModelContent(model, primary)}), false)),
                  row.contents);
    }
}

// Several primaries are walked in order; a secondary follows unless the
// walk stopped at a change (mode 1 always looks at the secondaries).
TEST(ContentStatus, StopAtChangeAndMode) {
    struct Row {
        bool firstNewer;
        bool stop;
        int mode;
        Lists expected;
    };
    // With stop set, the change that ends the walk is itself listed. In the second row p1.prt is
    // Newer, so p2.prt and p3.prt are not looked at; in the last row p1.prt and p2.prt are Same
    // and the walk ends at p3.prt, before the secondary s.pdf.
    const Row rows[] = {
        {true,
         false,
         0,
         {{"Newer", {"p1.prt"}},
          {"Same", {"p2.prt"}},
          {"Missing", {"p3.prt"}},
          {"Older", {"s.pdf"}}}},
        {true, true, 0, {{"Newer", {"p1.prt"}}}},
        {true, true, 1, {{"Newer", {"p1.prt"}}, {"Older", {"s.pdf"}}}},
        {false, true, 0, {{"Same", {"p1.prt", "p2.prt"}}, {"Missing", {"p3.prt"}}}},
    };
    for (const Row& row : rows) {
        // The flags print as digits, so the label 110 means first newer, stop, mode 0.
        SCOPED_TRACE(std::to_string(row.firstNewer) + std::to_string(row.stop) +
                     std::to_string(row.mode));
        Workspace w;
        const xrchandle<CMDBModelAllContent_X12> all =
            allOf(testModel("m.prt"),
                  {recordedContent(w, "p1.prt", 0, "p1.prt", row.firstNewer ? 999 : 1000),
                   recordedContent(w, "p2.prt", 0, "p2.prt", 1000),
                   recordedContent(w, "p3.prt", 0, "p3.prt", 1000, 0),
                   recordedContent(w, "s.pdf", 1, "m.prt.dir/s.pdf", 1001)});
        EXPECT_EQ(listsOf(w.adapter->getModelSyncStatus(all, row.stop, row.mode)), row.expected);
    }
}

TEST(ContentStatus, ListOfContents) {
    Workspace w;
    const xrchandle<CMDBModel_X12> model = testModel("m.prt");
    // The order is deliberate: a Same, a pair without content, an Older secondary, then a Newer
    // primary, so that stopping at the first change leaves something unvisited.
    const xrchandle<CMDBModelOneContentSeq_X12> pairs =
        pairsOf({testModelContent(model, recordedContent(w, "p2.prt", 0, "p2.prt", 1000)),
                 testModelContent(model, nullptr),  // nothing to classify
                 testModelContent(model, recordedContent(w, "s.pdf", 1, "s.pdf", 1001)),
                 testModelContent(model, recordedContent(w, "p1.prt", 0, "p1.prt", 999))});
    // The pair without content is passed over without ending the walk. s.pdf is the first change
    // and is listed, and p1.prt behind it is not reached.
    EXPECT_EQ(listsOf(w.adapter->getContentsSyncStatus(pairs, true)),
              (Lists{{"Same", {"p2.prt"}}, {"Older", {"s.pdf"}}}));
    EXPECT_EQ(listsOf(w.adapter->getContentsSyncStatus(pairs, false)),
              (Lists{{"Same", {"p2.prt"}}, {"Older", {"s.pdf"}}, {"Newer", {"p1.prt"}}}));
    // listsOf calls through the status it gets, so null input must still give back a status
    // object, one with no lists in it.
    EXPECT_EQ(listsOf(w.adapter->getContentsSyncStatus(nullptr, true)), Lists{});
    EXPECT_EQ(listsOf(w.adapter->getModelSyncStatus(nullptr, true, 0)), Lists{});
    EXPECT_FALSE(hasOutOfSyncContent(nullptr));
}

// ---------------------------------------------------------------------------
// Path mapper and content paths
// ---------------------------------------------------------------------------

TEST(PathMapper, MapsInsideLowerCasedOutsideAsRecorded) {
    Workspace w;
    const xrchandle<CMDBModel_X12> model = testModel("m.prt");
    // The mixed case makes the recorded spelling differ from the lower-cased key, so the two can
    // be told apart below.
    const xrchandle<CMDBModelOneContent_X12> inside =
        testModelContent(model, recordedContent(w, "a", 0, "Sub/A.prt", 1000));
    // This path begins with the root's text but lies in a sibling folder, so a bare prefix
    // comparison would wrongly take it as inside.
    const std::string outsidePath = w.root + "-elsewhere/b.prt";  // not in the WLD, no file
    const xrchandle<CMDBModelOneContent_X12> outside = testModelContent(
        model,
        contentWith(recordOf(entriesOf({{"b.prt", 1000}}), (w.root + "-elsewhere").c_str(), 1, 0),
                    "b", 1));
    const xrchandle<CMDBModelOneContent_X12> nowhere =
        testModelContent(testModel(nullptr), testContent("c", 0));  // no location at all
    const xrchandle<CMDBModelOneContentSeq_X12> pairs = pairsOf({inside, outside, nowhere});

    const xrchandle<mhvxWLDPathMapperImpl> mapper = w.adapter->buildPathMapper(pairs);
    const std::string insidePath = w.root + "/Sub/A.prt";
    const auto keysOf = [](mhvxWLDPathMapperImpl::MappedContents& map) {
        std::vector<std::string> keys;
        for (int i = 0; i < map.count(); ++i) {
            xstring key;
            map.getKeyAt(i, &key);
            keys.push_back(key.str());
        }
        return keys;
    };
    // The first map holds workspace paths, lower-cased as a whole, root included; the second holds
    // outside paths as recorded. The pair without a location has a key in neither.
    EXPECT_EQ(keysOf(mapper->firstMap()), std::vector<std::string>{lower(insidePath)});
    EXPECT_EQ(keysOf(mapper->secondMap()), std::vector<std::string>{outsidePath});

    const xrchandle<WLDPathMapper> host = w.adapter->createPathMapper(pairs);
    // The caller has to pass the lower-case spelling to find an inside content, as the lookup does
    // not fold case itself.
    const xrchandle<CMDBMappedModelContent_X12> a =
        host->mapPathToContent(lower(insidePath).c_str());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getModelContent(), inside);
    EXPECT_FALSE(a->getIsOOS());  // the file is as recorded
    EXPECT_TRUE(a->getIsManaged());
    const xrchandle<CMDBMappedModelContent_X12> b = host->mapPathToContent(outsidePath.c_str());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getModelContent(), outside);
    EXPECT_TRUE(b->getIsOOS());  // its file is missing
    // A workspace path no content claims (keys match exactly: this spelling
    // is not lower case) is managed and has no content.
    for (const std::string& path : {insidePath, w.root + "/stray.txt"}) {
        // A managed path without a content gives an object whose content is null, unlike a path
        // outside the workspace, which gives a null result.
        const xrchandle<CMDBMappedModelContent_X12> m = host->mapPathToContent(path.c_str());
        ASSERT_TRUE(m) << path;
        EXPECT_TRUE(m->getModelContent().isNull());
        EXPECT_FALSE(m->getIsOOS());
        EXPECT_TRUE(m->getIsManaged());
    }
    // Shares the root as leading text but names another folder, and no outside content claims it,
    // so there is no mapping at all.
    EXPECT_TRUE(host->mapPathToContent((w.root + "2/x.prt").c_str()).isNull());
    EXPECT_TRUE(host->mapPathToContent(nullptr).isNull());
    EXPECT_TRUE(host->mapContentToPath(nullptr).isNull());
    EXPECT_EQ(host->giveRtti(), WLDPathMapper::getClassRtti());
}

TEST(ContentPaths, EachContentsPathAndTheLogLines) {
    // Both are declared out here because the workspace lives just as long as the captured run, and
    // the checks come after it.
    std::vector<std::string> paths;
    std::string root;
    const std::vector<std::string> lines = detailLinesOf([&] {
        // Made inside the capture, so the exact comparison of lines below also requires that
        // setting up the workspace and the models logs nothing.
        Workspace w;
        root = w.root;
        const xrchandle<CMDBModel_X12> model = testModel("m.prt");
        EXPECT_TRUE(w.adapter->getContentPaths(CMDBModelOneContentSeq_X12::create()).isNull());
        paths = textsOf(w.adapter->getContentPaths(
            pairsOf({testModelContent(model, testContent("{$CAD_NAME}.pdf", 1)),
                     testModelContent(testModel(nullptr), testContent("c", 0))})));
    });
    // The placeholder becomes m.prt, and as a secondary content the file lies in the model's
    // m.prt.dir folder. The pair without a location keeps its place as an empty text, so paths
    // still line up with pairs by index.
    EXPECT_EQ(paths, (std::vector<std::string>{root + "/m.prt.dir/m.prt.pdf", ""}));
    // The number after return= tells whether the result was null: 1 for the empty list, 0 for the
    // two pairs, even though one of their paths is empty.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "getContentPaths called with iterContentPairList= 0",
                         "getContentPaths return= 1",
                         "getContentPaths called with iterContentPairList= 2",
                         "getContentPaths return= 0",
                     }));
}
