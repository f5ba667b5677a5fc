// Fuzz entry for structure round trips: the input draws a data dictionary
// over every member kind (ugc_roundgen.h), its hooks, a structure's values
// and the edited parts, and the round trip is checked as one property: each
// structure written in named lines, numbered lines and compact form, to a
// plain line file and under a tag, and (as byte 0 chooses) by the lower
// writer, in sequences with a refused one, as a whole file over an earlier
// one and under a raw tag, is either refused as the line forms must refuse
// it (a negative result, the handle's count, every file as it was or
// holding whole lines only) or read back equal (status 0), its deep copies
// equal and apart, every pool empty after freeing and no hook's block freed
// by the library. Any finding, or a sanitizer report, stops the run.
//
// Byte 0: bit 0 reals of any bits (compared by ugcvalue.h's rules), bit 1
// tags LZW-compressed, bit 2 no whole-file write, bit 3 the sequences and
// the raw tag, bit 4 every structure through the modify-value hook, bit 5
// a table of many members; the bytes after it are the draws, four a draw
// (then a sequence seeded by the input), so a few hundred bytes draw a
// whole structure. The same input runs the same way: the scratch files
// have fixed names, under FUZZ_SCRATCH_DIR when it is set, and temporaries
// take counted names (fuzz_tempnames.h).

#include "fuzz_entry.h"
#include "fuzz_tempnames.h"

#include "ugc_roundgen.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ugcround;

namespace {

// The scratch prefix: "round" in the entry's scratch folder (fuzz_entry.h);
// empty when none can be made.
const std::string& scratchPrefix() {
    static const std::string prefix = fuzzScratchDir("ugcround_fuzz").empty()
                                          ? std::string()
                                          : fuzzScratchDir("ugcround_fuzz") + "/round";
    return prefix;
}

RgRun runOf(uint8_t options) {
    RgRun run;
    run.scratch = scratchPrefix();
    run.compress = (options & 2) != 0;
    run.wholeFile = (options & 4) == 0;
    run.sequence = run.rawTag = (options & 8) != 0;
    run.modHook = (options & 16) != 0 ? 100 : 25;
    return run;
}

RgConfig configOf(uint8_t options) {
    RgConfig config;
    config.anyReal = (options & 1) != 0;
    config.bigTables = (options & 32) != 0 ? 100 : 8;
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFixedTempNames();
    if (size < 1 || scratchPrefix().empty())
        return 0;
    const RgConfig config = configOf(data[0]);
    const RgRun run = runOf(data[0]);
    RgDraw draw(data + 1, size - 1);
    RgTally tally;
    auto dict = rgMakeDict(draw, config);
    // ROUND_TRACE prints the dictionary; ROUND_FAIL_OUT names a file that
    // takes the input of a finding (the short run keeps none of its own).
    if (std::getenv("ROUND_TRACE"))
        std::fprintf(stderr, "%s", rgDescribe(*dict).c_str());
    const std::vector<RgFinding> found = rgRoundTrip(*dict, draw, run, tally);
    for (const RgFinding& f : found)
        std::fprintf(stderr, "ugcround_fuzz: %s | %s | %s: %s\n", f.kind.c_str(), f.form.c_str(),
                     f.value.c_str(), f.detail.c_str());
    const char* keep = std::getenv("ROUND_FAIL_OUT");
    if (!found.empty() && keep)
        if (FILE* out = std::fopen(keep, "wb")) {
            std::fwrite(data, 1, size, out);
            std::fclose(out);
        }
    FUZZ_CHECK("ugcround_fuzz", found.empty());
    return 0;
}

// Seeds: the first draws of seeded runs of the generator (its dictionary),
// at most 4 KB each, in each option; the draws past a seed's bytes come
// from the sequence the input seeds.
std::vector<std::string> fuzzSeeds() {
    constexpr size_t kSeedBytes = 4096;
    std::vector<std::string> seeds;
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        const auto options = static_cast<uint8_t>(
            seed % 4 | (seed % 2 ? 8 : 0) | (seed % 3 == 0 ? 16 : 0) | (seed % 8 == 5 ? 32 : 0));
        RgDraw draw(seed);
        auto dict = rgMakeDict(draw, configOf(options));
        std::string bytes = draw.recorded();
        if (bytes.size() > kSeedBytes - 1)
            bytes.resize(kSeedBytes - 1);
        seeds.push_back(std::string(1, static_cast<char>(options)) + bytes);
    }
    return seeds;
}
