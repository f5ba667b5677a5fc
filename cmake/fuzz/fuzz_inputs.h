#pragma once
// The inputs a deterministic runner replays before its own: each name on its
// command line is a file, or a folder whose regular files run in name order
// (an entry's kept findings). A name ending in '/' names a folder, and a
// missing one holds no input: an entry's found/ folder exists only once a
// finding is kept, and the tests name it from the start.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

// The whole file `name` in `out`; false when it cannot be read (missing,
// unreadable, a folder). A failed read throws from the stream's buffer
// whatever the stream's exception mask, so it is caught here.
inline bool fuzzReadFile(const char* name, std::string& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec))
        return false;
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    try {
        out.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return !in.bad();
}

// The inputs `name` gives, appended to `out`; false when it names neither a
// file nor a folder, or a file of it cannot be read.
inline bool fuzzInputsOf(const char* name, std::vector<std::string>& out) {
    const std::string text(name);
    const bool folderNamed = !text.empty() && text.back() == '/';
    struct ::stat st;
    if (folderNamed && ::stat(name, &st) != 0 && errno == ENOENT)
        return true;
    std::error_code ec;
    if (!folderNamed && !std::filesystem::is_directory(name, ec)) {
        std::string input;
        if (!fuzzReadFile(name, input))
            return false;
        out.push_back(std::move(input));
        return true;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(name, ec))
        if (item.is_regular_file(ec))
            files.push_back(item.path());
    if (ec)
        return false;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string input;
        if (!fuzzReadFile(file.c_str(), input))
            return false;
        out.push_back(std::move(input));
    }
    return true;
}
