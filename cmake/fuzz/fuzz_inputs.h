#pragma once
// The inputs a deterministic runner replays before its own: each name on its
// command line is a file, or a folder whose regular files run in name order
// (an entry's kept findings). A name ending in '/' names a folder, and a
// missing one holds no input: an entry's found/ folder exists only once a
// finding is kept, and the tests name it from the start.

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Runs every input the names from argv[2] on give through run, in order;
// how many ran, or -1 once a name gives none (said on standard error).
template <class Run>
long fuzzReplayInputs(int argc, char** argv, Run run) {
    long replayed = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::string> inputs;
        if (!fuzzInputsOf(argv[i], inputs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return -1;
        }
        for (const std::string& input : inputs)
            run(input);
        replayed += static_cast<long>(inputs.size());
    }
    return replayed;
}
