/*
 * A test builds a workspace and a TestWLDAdapter, sets the traits it is about, and compares what
 * the adapter did with what it expects. The base class asks its questions through the overrides,
 * which answer from the traits or with fixed values. The builders make the objects handed to the
 * adapter or scripted into FakeWLDClient: a model and a content are made first, then joined by
 * testModelContent. The textsOf overloads turn sequences into plain vectors that a test can
 * compare.
 */
#pragma once
// A WLD adapter for the tests whose traits are set per test (NX's answers
// by default), and small builders of models, contents and model contents.

#include "wld/wldadapter.h"
#include "wldtest/fakewldclient.h"

#include <string>
#include <vector>

// The instanceFile and zipOnUpsync defaults agree with the values expectNxWldDescriptor checks, as
// do the adapter's fixed answers; change them together.
struct TestTraits {
    bool secondaryInModelFolder = true;
    bool instancesInGenericFolder = false;
    bool modelDirSuffix = true;
    bool genericDirSuffix = false;
    bool instanceFile = true;
    bool zipOnUpsync = false;
    bool zipUnpacked = false;
    int unpackedCheck = 1;
};

class TestWLDAdapter : public mhvxWLDAdapterImpl {
public:
    explicit TestWLDAdapter(xrchandle<CMDBWSInfo_X12> workspace, TestTraits t = {})
        : mhvxWLDAdapterImpl(std::move(workspace)), traits(t) {}

    // The adapter's own copy, read anew at each call: a test may change it between calls, while
    // changing the struct it passed in has no effect.
    TestTraits traits;
    // Grows by one with each checkUnpackedZipContent call, whatever the answer; nothing here
    // resets it.
    int unpackedChecks = 0;

    bool keepsSecondaryInModelFolder() override { return traits.secondaryInModelFolder; }
    bool keepsInstancesInGenericFolder() override { return traits.instancesInGenericFolder; }
    bool modelFolderHasDirSuffix() override { return traits.modelDirSuffix; }
    bool genericFolderHasDirSuffix() override { return traits.genericDirSuffix; }
    bool reservedTrait() override { return false; }
    xstring getCADAuthAppName() override { return "UG"; }
    bool hasInstanceFile() override { return traits.instanceFile; }
    xstring getDefaultAppRole() override { return "GENERAL"; }
    bool useCadToolMultiPrimaryContentNames() override { return false; }
    bool supportsAutoAttach() override { return true; }
    bool shouldZipOnUpsync() override { return traits.zipOnUpsync; }
    bool keepsZipContentUnpacked() override { return traits.zipUnpacked; }
    // The arguments are ignored and no file is looked at: the scripted number is the whole answer.
    int checkUnpackedZipContent(xrchandle<xanysequence>, xstring, xstring, xstring) override {
        ++unpackedChecks;
        return traits.unpackedCheck;
    }
};

inline xrchandle<CMDBWSInfo_X12> testWorkspace() {
    return xrchandle<CMDBWSInfo_X12>(new CMDBWSInfo_X12_i("ws1", "server", "http://server", 1));
}

// A model; a null libraryCadName leaves the library name null.
inline xrchandle<CMDBModel_X12> testModel(const char* cadName, const char* libraryCadName = nullptr,
                                          const char* type = "part") {
    // The id is the same for every model, so tests tell models apart by cadName, which is also
    // FakeWLDClient's key for scripted answers.
    return xrchandle<CMDBModel_X12>(
        new CMDBModel_X12_i(cadName, "id-1", xstring(libraryCadName), type, 0));
}

inline xrchandle<CMDBContent_X12> testContent(const char* name, int role,
                                              const char* cacheFile = nullptr) {
    // Without a cacheFile the content is given an xstring made from null, as testModel does for
    // the library name.
    return xrchandle<CMDBContent_X12>(
        new CMDBContent_X12_i(name, "cat", role, xany::null(), xstring(cacheFile), 0));
}

inline xrchandle<CMDBModelOneContent_X12> testModelContent(xrchandle<CMDBModel_X12> model,
                                                           xrchandle<CMDBContent_X12> content) {
    return xrchandle<CMDBModelOneContent_X12>(new CMDBModelOneContent_X12_i(model, content));
}

// The texts of a list, in order (none for null).
inline std::vector<std::string> textsOf(const xrchandle<xstringsequence>& list) {
    std::vector<std::string> out;
    // The list is tested before its length is asked, so a null handle gives an empty vector, the
    // same as an empty list.
    for (int i = 0; list && i < list->length(); ++i)
        out.push_back(list->get(i).str());
    return out;
}

inline std::vector<std::string> textsOf(const xrchandle<xanysequence>& list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->length(); ++i)
        out.push_back(list->get(i).toXString().str());
    // Reached only if every element converted: an exception from toXString is not caught here and
    // goes to the caller.
    return out;
}
