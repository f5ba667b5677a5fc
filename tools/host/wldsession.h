#pragma once
// The host's workspace steps: its WLDClient_X12 over a content cache folder,
// its records of the models' contents, and the runner of the session
// script's workspace verbs (see session.h).
//
// The cache keeps every revision of a model's file as "<CadName>.<n>" in the
// cache folder; the host's record of a model is its model and primary
// content "{$CAD_NAME}" whose DBPath_ReadOnlyFile names the revision the
// workspace holds. The WLD root is the workspace folder NX saves into.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "adapter_x12_i.h"
#include "transcript.h"
#include "wldadapter_x12_i.h"

class HostWLDClient : public WLDClient_X12_i {
public:
    // root: the WLD root as a Windows text; cacheDir: a Linux path.
    HostWLDClient(Transcript& transcript, std::string root, std::string cacheDir);

    // A new revision of the model's file in the cache; answers its path, or
    // "" when the cache could not take it whole.
    std::string addRevision(const std::string& cad, const std::string& text);
    // The newest revision's path ("" when the cache has none).
    std::string newestRevision(const std::string& cad) const;
    const std::string& cacheDir() const { return mCacheDir; }
    // Copies of these cache files into the workspace fail.
    std::set<std::string> refused;

    xrchandle<CMDBModelAllContent_X12> getModelAllContent(xrchandle<CMDBModel_X12> model) override;
    xrchandle<CMDBModelAllContentSeq_X12> getInstanceModelContents(
        xrchandle<CMDBModel_X12> model) override;
    xrchandle<CMDBModelOneContent_X12> makeModelContent(
        xrchandle<CMDBModel_X12> model, xrchandle<CMDBContent_X12> content) override;
    xstring getWLDRoot(xrchandle<CMDBWSInfo_X12> workspace, const char* appName,
                       unsigned char create) override;
    unsigned char copyContentTo(xrchandle<CMDBModelOneContent_X12> modelContent,
                                const char* path) override;
    unsigned char copyContentFrom(xrchandle<CMDBModelOneContent_X12> modelContent,
                                  const char* path) override;
    void contentDataChanged(xrchandle<CMDBModelOneContent_X12> modelContent) override;

    // The models whose contents the workspace holds, by CadName.
    std::map<std::string, xrchandle<CMDBModelOneContent_X12>> current;

private:
    Transcript& mT;
    std::string mRoot;
    std::string mCacheDir;
    std::map<std::string, int> mRevisions;
};

class WorkspaceSteps {
public:
    // workspaceDir and cacheDir: Linux paths.
    WorkspaceSteps(Transcript& transcript, xrchandle<Adapter_X12> adapter, std::string workspaceDir,
                   std::string cacheDir);

    // One workspace step (verb and words as session.h gives them); false
    // with why when its outcome is not the one the script expects.
    bool step(const std::string& verb, const std::vector<std::string>& words,
              const std::string& rest, std::string& why);

private:
    bool open(const std::string& workspace, std::string& why);
    bool syncUp(const std::vector<std::string>& words, std::string& why);
    bool syncDown(const std::vector<std::string>& words, std::string& why);
    void status(const std::vector<std::string>& words);
    bool clean(const std::vector<std::string>& words, std::string& why);
    // A model content of the model with a primary whose cache file is path.
    xrchandle<CMDBModelOneContent_X12> modelContent(const std::string& cad,
                                                    const std::string& path);
    // "files in the workspace:" and each file with its text.
    void listWorkspace();

    Transcript& mT;
    xrchandle<Adapter_X12> mAdapter;
    std::string mWorkspaceDir;
    xrchandle<HostWLDClient> mClient;
    xrchandle<WLDAdapter_X12> mWld;
    xrchandle<WLDEditor> mEditor;
};
