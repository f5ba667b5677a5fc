// The unzip entry run as a command line runs it, for the unzip tests.
#pragma once

#include "unzip/unzip.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace uzptest {

// Where the message function's texts go during one run; null drops them.
inline std::string* gRunText = nullptr;

inline int keepText(void*, unsigned char* text, unsigned long size, int) {
    if (gRunText)
        gRunText->append(reinterpret_cast<const char*>(text), size);
    return 0;
}

// UzpAltMain with the vector "" + `args`; its texts replace *text (null: dropped).
inline int runUnzip(std::vector<std::string> args, std::string* text) {
    if (text)
        text->clear();
    gRunText = text;
    args.insert(args.begin(), "");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    UzpInit init{sizeof(UzpInit), keepText, nullptr, nullptr, nullptr};
    const int rc = UzpAltMain(static_cast<int>(args.size()), argv.data(), &init);
    gRunText = nullptr;
    return rc;
}

// Files and folders below `root`, relative, sorted (links not followed).
inline std::vector<std::string> pathsBelow(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        out.push_back(std::filesystem::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace uzptest
