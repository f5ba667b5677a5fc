// A fuzz entry for the runner's tests: an input "chdir" makes it change the
// current folder to "/", which the runner must refuse; any other input is
// accepted as it is, and written as a line of the file FUZZ_PROBE_LOG names
// (when set), so a test sees what ran in which order.

#include "fuzz_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 5 && std::memcmp(data, "chdir", 5) == 0 && chdir("/") != 0)
        std::abort();
    if (const char* log = std::getenv("FUZZ_PROBE_LOG"))
        std::ofstream(log, std::ios::app | std::ios::binary)
            << std::string(reinterpret_cast<const char*>(data), size) << '\n';
    return 0;
}

std::vector<std::string> fuzzSeeds() { return {"seed"}; }
