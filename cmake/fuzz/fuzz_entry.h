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
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

std::vector<std::string> fuzzSeeds();

// The folder fuzzScratchDir made, for its removal at exit: never destroyed,
// so that the removal, which runs after static objects go, can read it.
inline std::string& fuzzScratchDirMade() {
    static std::string* made = new std::string;
    return *made;
}

// Stops the run naming the entry's broken invariant, so a finding says what
// broke and not only where.
#define FUZZ_CHECK(entry, condition)                                   \
    do {                                                               \
        if (!(condition)) {                                            \
            std::fprintf(stderr, "%s: %s fails\n", entry, #condition); \
            __builtin_trap();                                          \
        }                                                              \
    } while (0)

// The entry's scratch folder, made once per process and removed at exit;
// empty when none can be made. Under FUZZ_SCRATCH_DIR (the CI step sets it
// to an emptied folder of the build tree) it is "<that>/<entry>", the same
// name on every run: a scratch name enters the comparisons libFuzzer learns
// from, so a random one would make two runs of one tree part. Elsewhere it
// is a fresh "<temporary folder>/<entry>_XXXXXX".
inline const std::string& fuzzScratchDir(const char* entry) {
    static const std::string dir = [entry] {
        fuzzScratchDirMade();
        std::string made;
        const char* fixed = std::getenv("FUZZ_SCRATCH_DIR");
        if (fixed && *fixed) {
            made = std::string(fixed) + "/" + entry;
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
            if (!std::filesystem::create_directories(made, ec) || ec)
                return std::string();
        } else {
            std::error_code ec;
            std::string pattern = (std::filesystem::temp_directory_path(ec) / entry).string();
            pattern += "_XXXXXX";
            if (ec || !mkdtemp(pattern.data()))
                return std::string();
            made = pattern;
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzzScratchDirMade(), ec);
        });
        return fuzzScratchDirMade() = made;
    }();
    return dir;
}

// One scratch file per process in the scratch folder, rewritten for each
// input; null when none can be made.
inline const char* fuzzScratchFile(const char* entry) {
    static const std::string path =
        fuzzScratchDir(entry).empty() ? std::string() : fuzzScratchDir(entry) + "/scratch";
    return path.empty() ? nullptr : path.c_str();
}
