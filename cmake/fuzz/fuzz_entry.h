#pragma once
// What a fuzz entry defines: the function libFuzzer calls with one input, and
// the texts its corpus starts from. An entry leaves the process's current
// folder as it is: libFuzzer reads its corpus and writes its findings by names
// relative to it (the shared runner ends a run whose entry changed it).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

std::vector<std::string> fuzzSeeds();

// Stops the run naming the entry's broken invariant, so a finding says what
// broke and not only where.
#define FUZZ_CHECK(entry, condition)                                   \
    do {                                                               \
        if (!(condition)) {                                            \
            std::fprintf(stderr, "%s: %s fails\n", entry, #condition); \
            __builtin_trap();                                          \
        }                                                              \
    } while (0)

// One scratch file per process, rewritten for each input and removed at exit;
// null when none can be made.
inline const char* fuzzScratchFile(const char* entry) {
    static std::string path;
    static const bool made = [entry] {
        path = "/tmp/";
        path += entry;
        path += "_XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd >= 0)
            close(fd);
        std::atexit([] { std::remove(path.c_str()); });
        return fd >= 0;
    }();
    return made ? path.c_str() : nullptr;
}
