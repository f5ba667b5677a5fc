#pragma once
// The encoding table and the EUC-JP tables behind the converters.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace btk::enc {

struct Info {
    int number;
    const char* icuName;  // "" for EUC-JP (ours)
    unsigned codePage;    // 0 when none
};

const Info* find(int encoding);

// EUC-JP exactly as the Windows-services layer converts code page 20932,
// in tables: two-byte codes (0xA1-0xFE pairs) and the three-byte plane
// (0x8F prefix) to code points (0: unmapped), and code points back to bytes.
struct EucJpTables {
    std::vector<char32_t> two = std::vector<char32_t>(94 * 94, 0);
    std::vector<char32_t> three = std::vector<char32_t>(94 * 94, 0);
    // Code point -> bytes packed big-endian with the length in the top byte;
    // 0: unmapped. The BMP in a flat table, the rest in a map.
    std::vector<std::uint32_t> bmp = std::vector<std::uint32_t>(0x10000, 0);
    std::unordered_map<char32_t, std::uint32_t> astral;

    std::uint32_t encode(char32_t cp) const {
        if (cp < 0x10000)
            return bmp[cp];
        auto it = astral.find(cp);
        return it == astral.end() ? 0 : it->second;
    }
};
const EucJpTables& eucJp();

// Decodes one EUC-JP character at s (n > 0 bytes): the bytes used, with cp
// U+FFFD for an invalid or unmapped one; 0 when the character may go on past
// n and `final` is not set.
std::size_t decodeEucJp(const unsigned char* s, std::size_t n, bool final, char32_t& cp);

}  // namespace btk::enc
