// A fuzz entry for the runner's tests: an input "chdir" makes it change the
// current folder to "/", which the runner must refuse; any other input is
// accepted as it is.

#include "fuzz_entry.h"

#include <unistd.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 5 && std::memcmp(data, "chdir", 5) == 0 && chdir("/") != 0)
        std::abort();
    return 0;
}

std::vector<std::string> fuzzSeeds() { return {"seed"}; }
