// The round trip as a property of the container: random dictionaries and
// values (ugc_roundgen.h), each structure written in every form to a plain
// line file, by the lower writer, in sequences with a refused one, as a
// whole file over an earlier one, under a tag and a raw tag, refused as the
// line forms must refuse it or read back equal, its copies apart, every pool
// empty. A deterministic sweep: fixed seeds in shards, each a suite of its
// own (a sanitizer build runs each suite as one test, and each stays short),
// its findings printed by member kind x form x value class with the seed of
// each; a shard fails on any finding. The coverage suite runs every shard's
// draws without writing and fails when a class was never drawn; each shard
// fails when the writes never met the classes only they meet (an edited
// part, a last line of 92 bytes, the sequences) in all of its seeds.

#include "ugc_roundgen.h"

#include "ct_testutil.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace roundtriptest {

using namespace ugcround;

// The sweep's shards: seeds first .. first + count - 1 of one kind of reals.
struct Shard {
    const char* name;
    bool anyReal;
    uint64_t first;
    int count;
};
constexpr Shard kShards[] = {
    {"exact reals 1", false, 1000, 30}, {"exact reals 2", false, 1030, 30},
    {"exact reals 3", false, 1060, 30}, {"exact reals 4", false, 1090, 30},
    {"exact reals 5", false, 1120, 30}, {"exact reals 6", false, 1150, 30},
    {"exact reals 7", false, 1180, 30}, {"exact reals 8", false, 1210, 30},
    {"exact reals 9", false, 1240, 30}, {"exact reals 10", false, 1270, 30},
    {"any reals 1", true, 900000, 27},  {"any reals 2", true, 900027, 27},
    {"any reals 3", true, 900054, 26},
};

// ROUND_SEED / ROUND_COUNT run other seeds (a finding's seed alone) in the
// first shard; ROUND_TRACE prints each seed's dictionary, ROUND_DUMP the
// parts written and edited; ROUND_COMPRESS compresses every seed's tags
// (else every fourth seed's).
void roundSweep(const Shard& shard, bool write) {
    cttest::TempDir dir;
    RgTally tally;
    RgRun run;
    run.scratch = dir.file("round");
    if (!write)
        run.plain = run.lower = run.sequence = run.wholeFile = run.tag = run.rawTag = run.edits =
            false;
    RgConfig config;
    config.anyReal = shard.anyReal;
    uint64_t first = shard.first;
    int count = shard.count;
    if (const char* s = std::getenv("ROUND_SEED"))
        first = std::strtoull(s, nullptr, 10);
    if (const char* c = std::getenv("ROUND_COUNT"))
        count = std::atoi(c);
    const bool trace = std::getenv("ROUND_TRACE") != nullptr;
    const bool compressAll = std::getenv("ROUND_COMPRESS") != nullptr;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const uint64_t seed = first + static_cast<uint64_t>(i);
        run.compress = compressAll || seed % 4 == 3;
        if (trace)
            std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
        RgDraw draw(seed);
        auto dict = rgMakeDictCounted(draw, config, tally);
        if (trace)
            std::fprintf(stderr, "%s", rgDescribe(*dict).c_str());
        for (const RgFinding& f : rgRoundTrip(*dict, draw, run, tally))
            std::printf("seed %llu: %s | %s | %s: %s\n", static_cast<unsigned long long>(seed),
                        f.kind.c_str(), f.form.c_str(), f.value.c_str(), f.detail.c_str());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %.2f s\n%s", shard.name, seconds, tally.summary().c_str());
    EXPECT_EQ(tally.findings(), 0) << shard.name << ": findings above";
    if (write)
        for (const std::string& m : tally.missing(false, true))
            ADD_FAILURE() << shard.name << ": never met: " << m;
}

TEST(UgcRoundTripExact1, Sweep) { roundSweep(kShards[0], true); }
TEST(UgcRoundTripExact2, Sweep) { roundSweep(kShards[1], true); }
TEST(UgcRoundTripExact3, Sweep) { roundSweep(kShards[2], true); }
TEST(UgcRoundTripExact4, Sweep) { roundSweep(kShards[3], true); }
TEST(UgcRoundTripExact5, Sweep) { roundSweep(kShards[4], true); }
TEST(UgcRoundTripExact6, Sweep) { roundSweep(kShards[5], true); }
TEST(UgcRoundTripExact7, Sweep) { roundSweep(kShards[6], true); }
TEST(UgcRoundTripExact8, Sweep) { roundSweep(kShards[7], true); }
TEST(UgcRoundTripExact9, Sweep) { roundSweep(kShards[8], true); }
TEST(UgcRoundTripExact10, Sweep) { roundSweep(kShards[9], true); }
TEST(UgcRoundTripAny1, Sweep) { roundSweep(kShards[10], true); }
TEST(UgcRoundTripAny2, Sweep) { roundSweep(kShards[11], true); }
TEST(UgcRoundTripAny3, Sweep) { roundSweep(kShards[12], true); }

// Every shard's draws, written nowhere: every class the draws decide was
// drawn somewhere in the sweep.
TEST(UgcRoundTripCoverage, EveryClassDrawn) {
    cttest::TempDir dir;
    RgTally tally;
    RgRun run;
    run.scratch = dir.file("round");
    run.plain = run.lower = run.sequence = run.wholeFile = run.tag = run.rawTag = run.edits = false;
    for (const Shard& shard : kShards) {
        RgConfig config;
        config.anyReal = shard.anyReal;
        for (int i = 0; i < shard.count; ++i) {
            RgDraw draw(shard.first + static_cast<uint64_t>(i));
            auto dict = rgMakeDictCounted(draw, config, tally);
            rgRoundTrip(*dict, draw, run, tally);
        }
    }
    std::string list;
    for (const std::string& m : tally.missing(true, false))
        list += " " + m;
    EXPECT_TRUE(list.empty()) << "never drawn:" << list;
}

}  // namespace roundtriptest
