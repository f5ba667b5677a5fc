#pragma once
// Where the adapter keeps its files on the workstation: the product home,
// the per-user product folder, and the application file locations by key.
//
// Texts are Windows texts (backslashes, drive letters); the file system is
// reached through the path boundary. The search functions answer a
// locationResultCode and their text through an output (absent after a
// failure, or when nothing was found).
//
// A folder that cannot be found or created is logged with its text and
// answered as the null string; it never stops the process.

#include <xobject/xstring.h>

#include <optional>
#include <string>
#include <vector>

#include "adapter/filelocations.h"

enum locationResultCode {
    kLocationOk = 0,
    kLocationNoHomeFile = 2,
    kLocationMissingInput = 3,
    kLocationNoAppData = 4,
    kLocationNoMachineType = 5,
    kLocationNoHome = 6,
    kLocationNoAdaptersPath = 7,
    kLocationNoKdxDirectory = 8,
};

// The text extended by "\" and the element (the separator always inserted).
std::string appendPathElement(std::string text, const std::string& element);
// Every "/" turned into "\".
void toBackslashes(std::string& text);

int findProductHome(std::optional<std::string>& out);
int readHomeFile(std::optional<std::string>& out, const std::string& path);
int getUserAppDataDir(std::optional<std::string>& out);
int findInstallFileDir(std::optional<std::string>& out);
int getHomeAppDataDir(std::optional<std::string>& out);
int getKdxDirectory(std::optional<std::string>& out);

// Library and resource folder searches over the environment. Lists keep the
// order they are built in; without allMatches only the first existing path
// of each group goes in.
using locationList = std::vector<std::string>;
int getAdaptersPathList(std::optional<locationList>& out);
int getAdapterDirs(std::optional<locationList>& out);
int getBuildSubDirs(std::optional<locationList>& out);
int getResourceSubPaths(std::optional<locationList>& out, const locationList* firstNames,
                        const locationList* secondNames);
int findExistingPaths(std::optional<locationList>& out, const locationList* subPaths,
                      const locationList* folders, bool allMatches);
int findExistingPathsBySub(std::optional<locationList>& out, const locationList* subPaths,
                           const locationList* folders, bool allMatches);
int getLibraryDirs(std::optional<locationList>& out, bool allMatches);
int getResourcePaths(std::optional<locationList>& out, const locationList* firstNames,
                     const locationList* secondNames, bool allMatches);
int findInLibraryDirs(std::optional<locationList>& out, const char* name, bool allMatches);

// True when the folder exists (a file of that name: false), else whether it
// could be created with its missing parents. On failure, *why (when given)
// names the folder that failed and the reason: "<folder>: <reason>".
bool ensureDirectory(const std::string& path, std::string* why = nullptr);

class mhvxAppFileLocationsImpl : public ucaFileLocations {
public:
    // Keys: "LOAD", "HOME", "BRT_ROOT", "LOCK", "APP_ROOT", "APP_REG", "RPC",
    // "INST_FILE"; another key, or null, gives the null string.
    xstring getLocation(const char* key) override;
    std::string whyNoLocation(const char* key) override;

    static std::optional<std::string> getBRTDataDir();
    static std::optional<std::string> getAppDataDir();

private:
    std::optional<std::string> getRootDir(std::optional<std::string>& cache, bool brt);
    std::optional<std::string> getSubDir(bool brt, const char* name,
                                         std::optional<std::string>& cache,
                                         bool privateToUser = false);
    std::optional<std::string> getInstFileDir();

    std::optional<std::string> mLoadDir, mBrtRootDir, mLockDir, mAppRootDir, mAppRegDir, mRpcDir,
        mInstFileDir;
    // The key of the last getLocation and, when its folder could not be
    // made, "<folder>: <reason>".
    std::string mMissingKey, mMissing;
};
