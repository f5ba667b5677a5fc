// A short, deterministic run of the text fuzz entry for builds without
// libFuzzer: random inputs drawn mostly from bytes that start, continue or
// break multi-byte characters; the count bounds it, unless a time budget is
// asked for on a run by hand (fuzz_budget.h). The named files and folders
// (the entry's kept findings, fuzz_inputs.h) run first.
//   btktext_fuzz_run [iterations] [file or folder/...]

#include "fuzz_budget.h"
#include "fuzz_inputs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    const uint8_t interesting[] = {0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8E, 0x8F, 0xA1, 0xA4,
                                   0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0,
                                   0xF4, 0xF5, 0xFE, 0xFF, 0x81, 0x40, 0xD8, 0xDC};
    const long replayed = fuzzReplayInputs(argc, argv, [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    });
    if (replayed < 0)
        return 1;
    std::mt19937 random(20261212);
    std::vector<uint8_t> input;
    FuzzBudget budget;
    long done = 0;
    for (; done < iterations && !budget.spent(); ++done) {
        input.resize(2 + random() % 40);
        for (uint8_t& b : input)
            b = random() % 4 ? interesting[random() % sizeof interesting]
                             : static_cast<uint8_t>(random());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    budget.report(done, iterations);
    std::printf("%ld inputs run (%ld kept)\n", replayed + done, replayed);
    return 0;
}
