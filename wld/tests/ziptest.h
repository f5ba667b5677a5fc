#pragma once
// Helpers shared by the zip wrapper tests: environment settings restored at
// the end of a scope, and trees of files compared as sets of paths.

#include "winshim/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Sets (or, with null, unsets) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name) {
        mHad = winshim::getEnvironment(name, mOld);
        Set(value);
    }
    ~ScopedEnv() { Set(mHad ? mOld.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const char* value) {
        if (value)
            winshim::setEnvironment(mName.c_str(), value);
        else
            winshim::unsetEnvironment(mName.c_str());
    }

private:
    std::string mName, mOld;
    bool mHad = false;
};

// Every file, folder and link below `root` as "path" (folders "path/",
// links "path -> target", files "path = bytes"), sorted.
inline std::vector<std::string> treeOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Lexically: a link is named as itself, never by where it leads.
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        } else if (it->is_directory()) {
            out.push_back(rel + "/");
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out.push_back(rel + " = " + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An access() for the call table: folders named "locked..." refuse writing,
// as they would for a user other than root (the tests run as root in CI).
inline int accessWithLockedFolders(const char* path, int mode) {
    if ((mode & W_OK) && std::strstr(path, "/locked")) {
        errno = EACCES;
        return -1;
    }
    return ::access(path, mode);
}

// The zipped-content temporaries (named from "zipcontent") in a folder.
inline std::vector<std::string> zipTemporariesIn(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("zipcontent", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}
