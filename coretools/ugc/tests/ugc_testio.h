#pragma once
// File contents and random bytes for the container's tests.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ugctest {

using Bytes = std::vector<unsigned char>;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// `size` bytes of a Mersenne twister seeded with `seed`.
inline Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

}  // namespace ugctest
