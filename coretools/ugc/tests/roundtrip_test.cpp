// The round trip as a property of the container: random dictionaries and
// values (ugc_roundgen.h), each structure written in every form to a plain
// line file and under a tag, refused as the line forms must refuse it or
// read back equal, its copies apart, every pool empty. A deterministic
// sweep: fixed seeds, its findings printed by member kind x form x value
// class with the coverage of what it drew; it fails on any finding and
// when a class was never drawn.

#include "ugc_roundgen.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace roundtriptest {

using namespace ugcround;

void roundSweep(const char* name, bool anyReal, uint64_t firstSeed, int structures) {
    cttest::TempDir dir;
    RgTally tally;
    RgRun run;
    run.scratch = dir.file("round");
    RgConfig config;
    config.anyReal = anyReal;
    const auto start = std::chrono::steady_clock::now();
    // ROUND_SEED / ROUND_COUNT run other seeds (a finding's seed alone);
    // ROUND_TRACE prints each seed's dictionary, ROUND_DUMP the parts written
    // and edited.
    if (const char* s = std::getenv("ROUND_SEED"))
        firstSeed = std::strtoull(s, nullptr, 10);
    if (const char* c = std::getenv("ROUND_COUNT"))
        structures = std::atoi(c);
    const bool trace = std::getenv("ROUND_TRACE") != nullptr;
    // Every fourth seed's tags are LZW-compressed (ROUND_COMPRESS: all).
    const bool compressAll = std::getenv("ROUND_COMPRESS") != nullptr;
    for (int i = 0; i < structures; ++i) {
        run.compress = compressAll || (firstSeed + static_cast<uint64_t>(i)) % 4 == 3;
        if (trace)
            std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(firstSeed + i));
        RgDraw draw(firstSeed + static_cast<uint64_t>(i));
        auto dict = rgMakeDictCounted(draw, config, tally);
        if (trace)
            std::fprintf(stderr, "%s", rgDescribe(*dict).c_str());
        rgRoundTrip(*dict, draw, run, tally);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %.2f s\n%s", name, seconds, tally.summary().c_str());
    EXPECT_EQ(tally.findings(), 0) << name << ": findings above";
    const auto missing = tally.missing();
    std::string list;
    for (const auto& m : missing)
        list += " " + m;
    EXPECT_TRUE(missing.empty()) << name << ": never drawn:" << list;
}

TEST(UgcRoundTrip, ExactRealsSweep) { roundSweep("exact reals", false, 1000, 300); }

TEST(UgcRoundTrip, AnyRealsSweep) { roundSweep("any reals", true, 900000, 80); }

}  // namespace roundtriptest
