// libFuzzer builds: before the run, the entry's seeds are written into the
// first corpus folder named on the command line (the one libFuzzer adds its
// new inputs to), so every run starts from them. Folders after it (the kept
// findings) are only read.

#include "fuzz_entry.h"

#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::vector<std::string> seeds = fuzzSeeds();
    for (int i = 1; i < *argc; ++i) {
        const std::string dir = (*argv)[i];
        if (dir.empty() || dir[0] == '-')
            continue;
        for (std::size_t n = 0; n < seeds.size(); ++n) {
            std::ofstream out(dir + "/seed-" + std::to_string(n), std::ios::binary);
            out << seeds[n];
        }
        break;
    }
    return 0;
}
