#pragma once
// Random round trips of structures: data dictionaries made at run time over
// every member kind the dictionary flags allow (tables past 64 and 256
// members too, pre-write hooks), values for them (hostile texts, lone
// surrogates, limits, nulls, a last line of 80 to 100 bytes), and the round
// trip as one property: each structure written in named lines, numbered
// lines and compact form, to a plain line file, by the lower writer, in a
// sequence with a refused one, through an output handle and as a whole file
// over an earlier file, under a tag and a raw tag, with and without a
// modify-value hook, is either refused as the line forms must refuse it (a
// negative result, the handle's count, every file as it was or holding only
// whole lines) or read back equal; its deep copies equal it and share no
// block with it; freeing everything leaves every pool empty and no hook's
// block freed by the library. Shared by the Release sweep
// (roundtrip_test.cpp) and the fuzz entry ugcround_fuzz.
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
    int bigTables = 8;     // percent of dictionaries with a table of 64 to 300 members
    int preWrite = 20;     // percent of dictionaries whose structures may have pre-write hooks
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
    // The classes a sweep must draw (those the draws alone decide, those
    // the writes meet); those never drawn.
    std::vector<std::string> missing(bool draws = true, bool writes = true) const;
    std::string summary() const;
};

// What one round trip runs.
struct RgRun {
    std::string scratch;    // a scratch file name prefix (no extension); its folder is the
                            // property's, which makes folders of its own beside it
    bool plain = true;      // ugc_writestruct on a raw handle, each form
    bool lower = true;      // ugc_write_structure on a raw handle, a line form
    bool sequence = true;   // good, refused, good through one raw handle and one output
                            // handle over an earlier file
    bool wholeFile = true;  // ugc_write_struct_to_file over an earlier file
    bool tag = true;        // ugc_insert_tagstruct / ugc_read_tagstruct, each form
    bool rawTag = true;     // a raw tag (0x20 and its combinations) in a line form
    bool edits = true;      // the edited parts (a member again, a length line, an old row)
    bool compress = false;  // tags LZW-compressed (options 0x09, 0x05)
    int modHook = 25;       // percent of structures written through a modify-value hook
};

// The property over one structure made from draw with dict; the findings go
// to tally (and are answered).
std::vector<RgFinding> rgRoundTrip(RgDict& dict, RgDraw& draw, const RgRun& run, RgTally& tally);

}  // namespace ugcround
