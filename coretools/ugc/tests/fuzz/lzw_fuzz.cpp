// Fuzz entry for the LZW decoder: one input is a stream read from a file,
// cut into pieces whose size the first byte chooses. Crashes and sanitizer
// reports are the main finding; beyond them every input's bytes must come
// back through our own encoder and decoder. Seeds: valid streams of text
// and of noise, in each option.

#include "fuzz_entry.h"

#include "coretools/lzw.h"

#include "btk/mem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

int roomOf(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
void* grow(void* area, int size, void*, btkMemMgr* pool) {
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

// Decodes in pieces of `piece` bytes, each its own block; false on -1.
bool expand(const uint8_t* data, size_t size, size_t piece, std::vector<uint8_t>* result) {
    // The decoder writes each offset before it reads it: one area serves
    // every run without clearing.
    static std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    void* dict = nullptr;
    lzw_decoder* st = nullptr;
    auto* out = static_cast<unsigned char*>(getmem(64));
    bool ok = true;
    size_t pos = 0;
    do {
        const size_t n = std::min(piece, size - pos);
        std::vector<uint8_t> copy(data + pos, data + pos + n);
        const int w = uncompress_buffer(copy.data(), static_cast<int>(n), &out, &st, index.data(),
                                        &dict, roomOf, grow, nullptr, nullptr);
        if (w < 0) {
            ok = false;
            break;
        }
        result->insert(result->end(), out, out + w);
        pos += n;
    } while (pos < size);
    const int w = uncompress_buffer_finish(&out, &st, index.data(), &dict, roomOf, grow, nullptr);
    check(st == nullptr && dict == nullptr);
    if (w < 0)
        ok = false;
    else if (ok)
        result->insert(result->end(), out, out + w);
    rlsmem(out);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = data[0] < 200 ? 1 + data[0] % 37 : size;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    std::vector<uint8_t> whole, pieces;
    const bool okWhole = expand(stream, length, length ? length : 1, &whole);
    const bool okPieces = expand(stream, length, piece, &pieces);
    check(okWhole == okPieces);
    if (okWhole)
        check(whole == pieces);  // a cut anywhere decodes the same

    // The input as data: our stream of it decodes back to it.
    std::vector<uint8_t> area(2 * length + 256);
    unsigned char* o = area.data();
    lzw_encoder* enc = nullptr;
    std::vector<uint8_t> encoded;
    const int w = compress_buffer(&o, stream, &enc, static_cast<int>(length), data[0] % 3);
    check(w >= 3);
    encoded.assign(area.begin(), area.begin() + w);
    const int f = compress_buffer_finish(&o, &enc);
    encoded.insert(encoded.end(), area.begin(), area.begin() + f);
    std::vector<uint8_t> back;
    check(expand(encoded.data(), encoded.size(), piece, &back));
    check(back.size() == length && (length == 0 || std::memcmp(back.data(), stream, length) == 0));
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::mt19937 random(20261212);
    std::vector<std::string> seeds;
    for (int s = 0; s < 6; ++s) {
        std::string text;
        const size_t size = 50 + random() % 3000;
        while (text.size() < size)
            text.push_back(s % 2 ? "ab 0123\n"[random() % 8] : static_cast<char>(random()));
        std::vector<unsigned char> area(2 * text.size() + 256);
        unsigned char* o = area.data();
        lzw_encoder* st = nullptr;
        const int w = compress_buffer(&o, reinterpret_cast<const unsigned char*>(text.data()), &st,
                                      static_cast<int>(text.size()), s % 3);
        std::string seed(1, static_cast<char>(s * 40));  // the piece size
        seed.append(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(w));
        const int f = compress_buffer_finish(&o, &st);
        seed.append(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(f));
        seeds.push_back(seed);
    }
    return seeds;
}
