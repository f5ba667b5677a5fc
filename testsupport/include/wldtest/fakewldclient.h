#pragma once
// A recording WLDClient_X12 for the WLD tests: the host's side of a WLD
// adapter, with a real root folder and a real cache folder.
//
// Every call is recorded (operation, its main text argument, the create
// flag). Answers are scripted: the root text (a fresh temporary folder by
// default, made when asked with create), the models' contents and instance
// lists by CadName. copyContentTo copies the content's cache file
// (DBPath_ReadOnlyFile) to the path; copyContentFrom copies the path into
// the cache folder under the content's Name. Call number `failOn` (counted
// from 1 over all calls) answers false or null; call number `throwOn` raises
// XWLD. The copyContentTo call number `failCopyToOn` (counted over that
// operation alone) answers false without copying; number `throwCopyToOn`
// raises XWLD.

#include <xobject/xobjectlib.h>

#include "tempdir.h"
#include "wldadapter_x12_i.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class FakeWLDClient : public virtual WLDClient_X12 {
    TempDir mRootDir;  // first: the scripted root lies in it
    TempDir mCacheDir;

public:
    struct Call {
        std::string op;
        std::string arg;  // the path, the application name or the model's CadName
        bool create = false;
    };

    FakeWLDClient() : root(mRootDir / "wld"), cacheDir(mCacheDir.path()) {}

    // Scripted answers.
    xstring root;  // getWLDRoot's answer; the folder is made when asked with create
    std::string cacheDir;
    std::map<std::string, xrchandle<CMDBModelAllContent_X12>> allContent;  // by CadName
    std::map<std::string, xrchandle<CMDBModelAllContentSeq_X12>> instances;
    int failOn = 0;
    int throwOn = 0;
    int failCopyToOn = 0;
    int throwCopyToOn = 0;

    // What was asked.
    std::vector<Call> calls;
    int count(const std::string& op) const {
        int n = 0;
        for (const Call& c : calls)
            n += c.op == op;
        return n;
    }

    xrchandle<CMDBModelAllContent_X12> getModelAllContent(xrchandle<CMDBModel_X12> model) override {
        if (record("getModelAllContent", cadNameOf(model)))
            return nullptr;
        const auto it = allContent.find(cadNameOf(model));
        return it == allContent.end() ? nullptr : it->second;
    }
    xrchandle<CMDBModelAllContentSeq_X12> getInstanceModelContents(
        xrchandle<CMDBModel_X12> model) override {
        if (record("getInstanceModelContents", cadNameOf(model)))
            return nullptr;
        const auto it = instances.find(cadNameOf(model));
        return it == instances.end() ? nullptr : it->second;
    }
    xrchandle<CMDBModelOneContent_X12> makeModelContent(
        xrchandle<CMDBModel_X12> model, xrchandle<CMDBContent_X12> content) override {
        if (record("makeModelContent", cadNameOf(model)))
            return nullptr;
        return xrchandle<CMDBModelOneContent_X12>(new CMDBModelOneContent_X12_i(model, content));
    }
    xstring getWLDRoot(xrchandle<CMDBWSInfo_X12>, const char* appName,
                       unsigned char create) override {
        if (record("getWLDRoot", xstring(appName).str(), create != 0))
            return xstring();
        if (create && root.isText())
            std::filesystem::create_directories(root.str());
        return root;
    }
    unsigned char copyContentTo(xrchandle<CMDBModelOneContent_X12> modelContent,
                                const char* path) override {
        if (record("copyContentTo", xstring(path).str()))
            return false;
        const int nth = count("copyContentTo");
        if (nth == throwCopyToOn)
            xthrow(xrcunihandle<xthrowable>(
                new XWLD_i(xstring("fake client: copyContentTo refused"), nullptr)));
        if (nth == failCopyToOn)
            return false;
        const xstring source = modelContent && modelContent->getContent()
                                   ? modelContent->getContent()->getDBPath_ReadOnlyFile()
                                   : xstring();
        std::error_code ec;
        return source.isText() &&
               std::filesystem::copy_file(source.str(), xstring(path).str(),
                                          std::filesystem::copy_options::overwrite_existing, ec);
    }
    unsigned char copyContentFrom(xrchandle<CMDBModelOneContent_X12> modelContent,
                                  const char* path) override {
        if (record("copyContentFrom", xstring(path).str()))
            return false;
        const xstring name = modelContent && modelContent->getContent()
                                 ? modelContent->getContent()->getName()
                                 : xstring();
        if (!name.isText())
            return false;
        std::error_code ec;
        std::filesystem::copy(xstring(path).str(), cacheDir + "/" + name.str(),
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive,
                              ec);
        return !ec;
    }
    void contentDataChanged(xrchandle<CMDBModelOneContent_X12> modelContent) override {
        std::string name;
        if (modelContent && modelContent->getContent())
            name = modelContent->getContent()->getName().str();
        (void)record("contentDataChanged", name);
    }

private:
    static std::string cadNameOf(const xrchandle<CMDBModel_X12>& model) {
        return model ? model->getCadName().str() : std::string();
    }
    // Records the call; raises on call throwOn; true on call failOn.
    bool record(const char* op, std::string arg, bool create = false) {
        calls.push_back({op, std::move(arg), create});
        const int n = static_cast<int>(calls.size());
        if (n == throwOn)
            xthrow(xrcunihandle<xthrowable>(
                new XWLD_i(xstring(std::string("fake client: ") + op + " failed"), nullptr)));
        return n == failOn;
    }
};
