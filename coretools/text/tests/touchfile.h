#pragma once
// Makes a small file (and its folders) for the search tests.

#include <filesystem>
#include <fstream>
#include <string>

inline void touch(const std::string& path, const std::string& content = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << content;
}
