#pragma once
// Random round trips of structures: data dictionaries made at run time over
// every member kind the dictionary flags allow, values for them (hostile
// texts, limits, nulls), and the round trip as one property: each structure
// written in named lines, numbered lines and compact form, to a plain line
// file and under a tag, is either refused as the line forms must refuse it
// or read back equal; its deep copies equal it and share no block with it;
// freeing everything leaves every pool empty and no hook's block freed by
// the library. Shared by the Release sweep (roundtrip_test.cpp) and the fuzz
// entry ugcround_fuzz.
//
//   RgDraw       the draws: a seeded generator, or a fuzz input's bytes
//                (recording the bytes a seeded run drew makes a seed)
//   RgDict       one dictionary: its tables, alive while it lives
//   rgRoundTrip  the property over one structure; its findings
//   RgTally      findings by member kind x form x value class, coverage

#include "btk/mem.h"
#include "coretools/ugcdd.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ugcround {

// The draws of one structure. Seeded: a splitmix64 sequence, each draw's
// four bytes recorded. From bytes: the input's bytes, four a draw, then a
// sequence seeded by the input once they run out.
class RgDraw {
public:
    explicit RgDraw(uint64_t seed);
    RgDraw(const uint8_t* data, size_t size);
    uint32_t next();
    // 0 .. n-1 (0 when n < 2).
    int below(int n) { return n < 2 ? 0 : static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    uint64_t wide() { return (uint64_t{next()} << 32) | next(); }
    // The bytes drawn so far (a fuzz input that draws the same).
    const std::string& recorded() const { return mRecorded; }

private:
    uint64_t mState = 0;
    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mAt = 0;
    std::string mRecorded;
};

// What a dictionary and its values may hold.
struct RgConfig {
    bool anyReal = false;  // reals of any bits, compared by ugcvalue.h's rules
    int depth = 3;         // structures nested this deep at most (and at least, in one path)
};

struct RgStruct;
class RgDict;
struct RgTally;
// Frees a dictionary (its tables and the images its entries own).
struct RgDictFree {
    void operator()(RgDict* dict) const;
};
using RgDictPtr = std::unique_ptr<RgDict, RgDictFree>;

// Makes a dictionary; its tables live as long as it does.
RgDictPtr rgMakeDict(RgDraw& draw, const RgConfig& config);
// The same, what it draws counted in tally's coverage.
RgDictPtr rgMakeDictCounted(RgDraw& draw, const RgConfig& config, RgTally& tally);
// The dictionary's structures, members, offsets and sizes as text.
std::string rgDescribe(RgDict& dict);
// Its top structure entry.
dd_entry* rgTopEntry(RgDict& dict);

// One finding: where (member kind, form, value class) and what.
struct RgFinding {
    std::string kind;   // member kind, e.g. "counted ptr-text"
    std::string form;   // e.g. "named/plain"
    std::string value;  // value class, e.g. "lf"
    std::string detail;
};

// Findings grouped by kind x form x value class, and what was drawn.
struct RgTally {
    std::map<std::string, int> groups;           // "kind | form | value" -> count
    std::map<std::string, std::string> example;  // group -> first detail
    std::map<std::string, long> drawn;           // coverage class -> times drawn
    long structures = 0;
    long carried = 0;  // structures no line form must refuse
    long roundTrips = 0;
    long refusals = 0;
    void add(const RgFinding& f);
    long findings() const;
    // The classes every sweep must draw; those never drawn.
    std::vector<std::string> missing() const;
    std::string summary() const;
};

// What one round trip runs.
struct RgRun {
    std::string scratch;    // a scratch file name prefix (no extension)
    bool plain = true;      // ugc_writestruct on a raw handle, each form
    bool wholeFile = true;  // ugc_write_struct_to_file (named lines)
    bool tag = true;        // ugc_insert_tagstruct / ugc_read_tagstruct, each form
    bool edits = true;      // the edited parts (a member again, a length line, an old row)
    bool compress = false;  // tags LZW-compressed (options 0x09, 0x05)
};

// The property over one structure made from draw with dict; the findings go
// to tally (and are answered).
std::vector<RgFinding> rgRoundTrip(RgDict& dict, RgDraw& draw, const RgRun& run, RgTally& tally);

}  // namespace ugcround
