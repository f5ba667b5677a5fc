#pragma once
// Test helper: a fresh folder under the system's temporary folder, erased
// with everything in it at the end (its own write right given back first, so
// a test that made it read-only still leaves nothing behind).

#include <stdlib.h>

#include <filesystem>
#include <string>

class TempDir {
public:
    // The root's length is that of the file layer tests' earlier folders
    // ("/tmp/coretools_XXXXXX"): their deep-tree cases count on where 260
    // bytes fall.
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mhvxtests_XXXXXX").string();
        mPath = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        if (mPath.empty())
            return;
        std::error_code ignored;
        std::filesystem::permissions(mPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const {
        std::string path;
        path.reserve(mPath.size() + 1 + name.size());
        path.append(mPath).append(1, '/').append(name);
        return path;
    }
    std::string operator/(const std::string& name) const { return file(name); }

private:
    std::string mPath;
};
