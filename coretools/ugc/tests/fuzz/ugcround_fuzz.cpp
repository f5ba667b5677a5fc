// Fuzz entry for structure round trips: the input draws a data dictionary
// over every member kind (ugc_roundgen.h), its hooks, a structure's values
// and the edited parts, and the round trip is checked as one property: each
// structure written in named lines, numbered lines and compact form, to a
// plain line file and under a tag, is either refused as the line forms must
// refuse it (a tag: 92 and the file as it was) or read back equal (status
// 0), its deep copies equal and apart, every pool empty after freeing and
// no hook's block freed by the library. Any finding, or a sanitizer report,
// stops the run.
//
// Byte 0: bit 0 reals of any bits (compared by ugcvalue.h's rules), bit 1
// tags LZW-compressed, bit 2 no whole-file write; the bytes after it are the
// draws, four a draw (then a sequence seeded by the input). A seed is the
// draws of a seeded run of the generator, recorded.

#include "fuzz_entry.h"

#include "ugc_roundgen.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ugcround;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* scratch = fuzzScratchFile("ugcround_fuzz");
    if (size < 1 || !scratch)
        return 0;
    RgConfig config;
    config.anyReal = (data[0] & 1) != 0;
    RgRun run;
    run.scratch = scratch;
    run.compress = (data[0] & 2) != 0;
    run.wholeFile = (data[0] & 4) == 0;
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

// Seeds written by the generator: the draws of seeded runs, in each option.
std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    const char* scratch = fuzzScratchFile("ugcround_fuzz");
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const char options = static_cast<char>(seed % 4);
        RgConfig config;
        config.anyReal = (options & 1) != 0;
        RgRun run;
        run.scratch = scratch ? scratch : "/tmp/ugcround_seed";
        run.compress = (options & 2) != 0;
        RgDraw draw(seed);
        RgTally tally;
        auto dict = rgMakeDict(draw, config);
        rgRoundTrip(*dict, draw, run, tally);
        seeds.push_back(std::string(1, options) + draw.recorded());
    }
    return seeds;
}
