// Fuzz entry for a stored part read through the byte layer: the input's first
// nine bytes choose the mode (bit 0 binary, bit 1 compressed, bit 2 no end
// mark), the announced bytes left and the announced data length; the rest is
// the part, put in a file and read to its end or to -1. Crashes and sanitizer
// reports are the main finding; beyond them no refill may hold more than its
// buffer, and a compressed text part never hands the reader more than its
// announced length.
// Seeds: parts the byte layer's tests write (text and noise, plain and
// compressed), and parts the structure writer makes of the record of
// fuzz_kinds.h in lines and in the compact encoding, plain and compressed,
// long enough to take many refills and to grow the decoder's areas.

#include "fuzz_entry.h"
#include "fuzz_kinds.h"

#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/ugcio.h"

#include "btk/mem.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

#define check(condition) FUZZ_CHECK("ugcpart_fuzz", condition)

int32_t readInt(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

const char* partFile() { return fuzzScratchFile("ugcpart_fuzz"); }

// The seed for part in mode: the mode byte, the part's bytes left and its
// data length, then the part (LZW-compressed when the mode says so).
std::string partSeed(int mode, std::string part) {
    const int32_t dataLength = static_cast<int32_t>(part.size());
    if (mode & 2) {
        std::vector<unsigned char> area(2 * part.size() + 256);
        unsigned char* o = area.data();
        lzw_encoder* st = nullptr;
        const int w = compress_buffer(&o, reinterpret_cast<const unsigned char*>(part.data()), &st,
                                      static_cast<int>(part.size()), 0);
        std::string stream(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(w));
        const int f = compress_buffer_finish(&o, &st);
        stream.append(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(f));
        part = stream;
    }
    std::string seed(1, static_cast<char>(mode & 7));
    const int32_t left = static_cast<int32_t>(part.size());
    for (int32_t value : {left, dataLength})
        for (int k = 0; k < 4; ++k)
            seed.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * k)) & 0xFF));
    return seed + part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    const int mode = data[0];
    int partLeft = readInt(data + 1);
    int partSize = readInt(data + 5);
    if (partLeft < -1)
        partLeft = -1;
    if (partSize < -1)
        partSize = -1;
    if (!partFile())
        return 0;
    FILE* out = std::fopen(partFile(), "wb");
    if (!out)
        return 0;
    std::fwrite(data + 9, 1, size - 9, out);
    std::fclose(out);

    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != 0)
        return 0;
    pfa_parse_name(h->pfa, 1, partFile());
    ugc_set_open_mode(h, 1);
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) == 0 && ugc_write_buffer_alloc(h) == 1) {
        if (mode & 1)
            h->flags |= UGC_BINARY;
        if (mode & 4)
            h->flags |= UGC_NO_END_MARK;
        if (mode & 2)
            ugc_get_compress_info(h, 1);
        h->part_left = partLeft;
        h->part_size = partSize;
        long long delivered = 0;  // bytes handed to the reader (text mode)
        for (int round = 0; round < 64; ++round) {
            // Once the part is read, the file's plain bytes follow it; only
            // what a refill of the part delivers counts against its length.
            const bool inPart = h->part_left != 0;
            int n;
            if (mode & 1) {
                h->bin_ptr = h->buf + h->buf_len;
                ugc22_fill_buffer(h);
                n = h->buf_len;
            } else {
                int end = 0;
                n = ugc_refill(h, &end);
                if (end)
                    break;
            }
            if (n < 0)
                break;
            check(n <= h->buf_alloc && h->buf_size <= h->buf_alloc);
            if (inPart)
                delivered += n;
            if (h->part_left == 0 || n == 0)
                break;
        }
        // What reached the reader of a compressed text part stays within its
        // announced length.
        if ((mode & 3) == 2 && partSize >= 0)
            check(delivered <= partSize);
    }
    ugc_release_compress_info(h);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::mt19937 random(20261213);
    std::vector<std::string> seeds;
    for (int s = 0; s < 8; ++s) {
        std::string part;
        const size_t length = 100 + random() % 5000;
        while (part.size() < length)
            part.push_back(s % 2 ? "0 alpha beta\n"[random() % 13] : static_cast<char>(random()));
        seeds.push_back(partSeed(s, part));
    }
    // The record with 20000 values that do not repeat, so its lines run
    // to some 150 KB and their LZW stream takes the decoder past its first
    // areas.
    fuzzkinds::KxRecord* r = fuzzkinds::kxBuild(nullptr, 5, 40);
    if (xar_resize(&r->big, 20000) == 0)
        for (int i = 0; i < 20000; ++i)
            r->big[i] = static_cast<int>((i * 7919LL) % 1000003);
    for (FuzzForm form : {FuzzForm::Named, FuzzForm::Compact}) {
        const std::string part = fuzzWritePart(partFile(), form, &fuzzkinds::kx_record_entry, r);
        const int binary = form == FuzzForm::Compact ? 1 : 0;
        if (!part.empty())
            for (int mode : {binary, binary | 2})
                seeds.push_back(partSeed(mode, part));
    }
    fuzzkinds::kxFree(r);
    return seeds;
}
