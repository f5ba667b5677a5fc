#pragma once
// Content records and a workspace for the WLD tests: records written by
// hand, contents carrying them, file times set to the second, and an
// adapter with its client and editor over a real WLD folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wld/wldeditor.h"
#include "wldtest/testwldadapter.h"

// Sets a file's (or folder's) modification time to whole second s.
inline void setTime(const std::string& path, long s) {
    const struct timespec times[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline xrchandle<ContentPathEntrySeq_L01> entriesOf(
    std::initializer_list<std::pair<const char*, double>> rows) {
    xrchandle<ContentPathEntrySeq_L01> list(ContentPathEntrySeq_L01::create());
    for (const auto& [path, stamp] : rows)
        list->append(xrchandle<ContentPathEntry_L01>(new ContentPathEntry_L01_i(path, stamp)));
    return list;
}

inline xrchandle<ContentData_L01> recordOf(xrchandle<ContentPathEntrySeq_L01> entries,
                                           const char* root, int status, unsigned char isWLD = 0,
                                           unsigned char zip = 0,
                                           const char* contentName = nullptr) {
    return xrchandle<ContentData_L01>(
        new ContentData_L01_i(entries, root, xstring(contentName), status, isWLD, zip, nullptr));
}

// A content holding the record in its UserData.
inline xrchandle<CMDBContent_X12> contentWith(xrchandle<ContentData_L01> record,
                                              const char* name = "c", int role = 0,
                                              const char* cacheFile = nullptr) {
    xrchandle<CMDBContent_X12> c = testContent(name, role, cacheFile);
    c->setUserData(xany(static_cast<xobject*>(record.get())));
    return c;
}

// The WLD root is made and cached at once; givenRoot: the root as the
// client gives it (a link to a folder, say) instead of a folder of its own.
struct Workspace {
    explicit Workspace(TestTraits traits = {}, const std::string& givenRoot = {})
        : adapter(new TestWLDAdapter(testWorkspace(), traits)) {
        if (!givenRoot.empty())
            client->root = xstring(givenRoot.c_str());
        adapter->setWLDClient(client);
        root = adapter->getCachedPath().str();
    }
    xrchandle<FakeWLDClient> client{new FakeWLDClient()};
    xrchandle<TestWLDAdapter> adapter;
    xrchandle<mhvxWLDEditorImpl> editor{new mhvxWLDEditorImpl(adapter)};
    std::string root;
};

// A model's contents in one record.
inline xrchandle<CMDBModelAllContent_X12> allOf(
    xrchandle<CMDBModel_X12> model, std::initializer_list<xrchandle<CMDBContent_X12>> cs) {
    xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    for (const auto& c : cs)
        contents->append(c);
    return xrchandle<CMDBModelAllContent_X12>(new CMDBModelAllContent_X12_i(model, contents));
}

// The five lists of a status by name, in the order Same, Newer, Older,
// Missing, Renamed.
inline std::vector<std::pair<std::string, xrchandle<CMDBModelOneContentSeq_X12>>> statusLists(
    const xrchandle<CMDBSyncStatus_X12>& status) {
    return {{"Same", status->getSame()},
            {"Newer", status->getNewer()},
            {"Older", status->getOlder()},
            {"Missing", status->getMissing()},
            {"Renamed", status->getRenamed()}};
}

// The log records (levels 0 to 3) written while f runs under a current
// logger "wldtest".
inline std::vector<btkLogRecord> logRecordsOf(const std::function<void()>& f) {
    auto capture = std::make_shared<btkLogCapture>();
    btkLogManager::AddSink(capture, "*");
    btkLogManager::SetAreaLevel("*", 3);
    {
        btkLogger* root = btkLogManager::Create()->GetLogger("wldtest", "WLD test");
        root->AddRef();  // the scope releases one
        btkLocalLogger scope(root);
        f();
    }
    btkLogManager::Reset();
    return capture->Records();
}

// The lines at one level written while f runs under a current logger
// "wldtest".
inline std::vector<std::string> linesAtLevelOf(int level, const std::function<void()>& f) {
    std::vector<std::string> out;
    for (const btkLogRecord& r : logRecordsOf(f))
        if (r.level == level)
            out.push_back(r.text);
    return out;
}

// The level-3 lines written while f runs under a current logger "wldtest".
inline std::vector<std::string> detailLinesOf(const std::function<void()>& f) {
    std::vector<std::string> out;
    for (const btkLogRecord& r : logRecordsOf(f))
        out.push_back(r.text);
    return out;
}
