// A short, deterministic run of the LZW fuzz entry for builds without
// libFuzzer: valid streams of seeded text, then copies of them with bytes
// changed, cut, repeated or inserted.
//   lzw_fuzz_run [iterations]

#include "coretools/lzw.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

// Encodes six generated texts, then feeds edited copies of the streams to the fuzz entry, which
// traps when one of its checks fails. One generator with a constant seed drives texts, picks and
// edits in turn, so a run repeats exactly, and an added or dropped draw shifts all that follow.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The finishing call's bytes are taken from the start of area again, so the first w bytes are
// copied out before it runs.
std::vector<uint8_t> streamOf(const std::vector<uint8_t>& text, int option) {
    std::vector<uint8_t> area(2 * text.size() + 256);
    unsigned char* o = area.data();
    lzw_encoder* st = nullptr;
    std::vector<uint8_t> out;
    const int w = compress_buffer(&o, text.data(), &st, static_cast<int>(text.size()), option);
    out.assign(area.begin(), area.begin() + w);
    const int f = compress_buffer_finish(&o, &st);
    out.insert(out.end(), area.begin(), area.begin() + f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
    std::mt19937 random(20261212);
    std::vector<std::vector<uint8_t>> seeds;
    // Odd s draws from eight characters, even s gives noise; s % 3 pairs each option with both, as
    // s = 0 and s = 3 do for option 0.
    for (int s = 0; s < 6; ++s) {
        std::vector<uint8_t> text;
        const size_t size = 50 + random() % 3000;
        while (text.size() < size)
            text.push_back(static_cast<uint8_t>(s % 2 ? "ab 0123\n"[random() % 8] : random()));
        seeds.push_back(streamOf(text, s % 3));
    }
    for (long i = 0; i < iterations; ++i) {
        std::vector<uint8_t> input = seeds[random() % seeds.size()];
        const int edits = static_cast<int>(random() % 4);
        // A cut at 0 empties the input, and another edit would then take random() % 0.
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const size_t at = random() % input.size();
            switch (random() % 4) {
                case 0:
                    input[at] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    input.resize(at);
                    break;
                case 2:
                    input.insert(input.begin() + static_cast<long>(at),
                                 static_cast<uint8_t>(random()));
                    break;
                default:
                    input[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                    break;
            }
        }
        // Inserted after the edits, so they never touch it and the entry always gets at least one
        // byte; 100 gives pieces of 1 + 100 % 37 = 27 bytes.
        input.insert(input.begin(), static_cast<uint8_t>(random()));  // the piece size
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld inputs run\n", iterations);
    return 0;
}
