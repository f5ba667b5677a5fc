// Fuzz entry for text parts: the first byte chooses the field mode (bit 0),
// the format version (bits 1-2: 200, 1000, 1420) and whether the rest is
// read value by value to its end or as compact array lines into guarded
// arrays (bit 3, the member by bits 4-5). Format errors are expected;
// crashes, sanitizer reports, a touched canary or an unterminated line
// buffer are findings.

#include "fuzz_entry.h"
#include "fuzz_part.h"

#include "coretools/pfa.h"
#include "coretools/ugcarray.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

#define check(condition) FUZZ_CHECK("ugcline_fuzz", condition)

const char* partFile() { return fuzzScratchFile("ugcline_fuzz"); }

struct Guarded {
    int before;
    int row[6];
    int grid[3][4];
    char names[4][10];
    double reals[2][2][3];
    int after;
};

dd_entry member(const char* name, uint32_t flags, std::initializer_list<int> dims, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    int i = 0;
    for (int d : dims)
        e.dims[i++] = d;
    e.offset = offset;
    return e;
}

dd_entry gMembers[4] = {
    member("row", DD_INT | DD_FIXED, {6}, offsetof(Guarded, row)),
    member("grid", DD_INT | DD_FIXED, {3, 4}, offsetof(Guarded, grid)),
    member("names", DD_STRING | DD_FIXED, {4, 10}, offsetof(Guarded, names)),
    member("reals", DD_DOUBLE | DD_FIXED, {2, 2, 3}, offsetof(Guarded, reals)),
};

// The line buffer filled with a byte no terminator is, so that the check of
// a read's terminator sees only what the read wrote, never an earlier
// read's text or the stack's.
char* unwritten(char (&line)[UGC_LINE_BUF_SIZE]) {
    std::memset(line, 'x', sizeof line);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kVersions[4] = {200, 1000, 1420, 1420};
    ugc_file* h = fuzzPartOpen(partFile(), data, size, kVersions);
    if (!h)
        return 0;
    const int mode = data[0];
    h->flags |= (mode & 0x40) ? UGC_NO_END_MARK : 0;
    char line[UGC_LINE_BUF_SIZE];
    if (mode & 0x80) {
        // Raw lines, as the header and table-of-contents code reads them.
        for (int round = 0; round < 8; ++round)
            if (ugc_read_value(h, unwritten(line), -1))
                check(std::memchr(line, 0, UGC_LINE_BUF_SIZE) != nullptr);
    }
    ugc_peek_level(h);
    if (mode & 8) {
        Guarded g;
        std::memset(&g, 0, sizeof g);
        g.before = g.after = 0x5A5A5A5A;
        dd_entry* m = &gMembers[(mode >> 4) & 3];
        for (int round = 0; round < 64 && h->level >= 0; ++round) {
            if (!ugc_read_value(h, line, h->level))
                break;
            // The value read may have set any level, INT_MIN among them.
            const int below = h->level > 0 ? h->level - 1 : 0;
            ugc_read_compact_array(h, m, m->dims, line, below, &g);
            check(g.before == 0x5A5A5A5A && g.after == 0x5A5A5A5A);
        }
    } else {
        // Value by value at whatever level comes, to the end.
        const long long limit = static_cast<long long>(size) + 8;
        for (long long round = 0; round < limit && h->level >= 0; ++round) {
            const int want = h->level;
            char* got = ugc_read_value(h, unwritten(line), want);
            check(std::memchr(h->line_buf, 0, UGC_LINE_BUF_SIZE) != nullptr);
            if (got)
                check(std::memchr(line, 0, UGC_LINE_BUF_SIZE) != nullptr);
            if (!got && h->level < 0)
                break;
        }
    }
    fuzzPartClose(h);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    const char* texts[] = {
        "1 a\n2 b c\n# note\n@radius 7\n2 7 5\n$1,2\n#END_OF_UGC\n#UGC_USER_DATA\nx\n",
        "1 row\n2 row 3*1,4,\n2 5,6\n1 next\n#END_OF_P_OBJECT\n",
        "1 grid\n2 grid[0] 1,2,3,4\n2 grid[1] 2*9,\n2 1,1\n#INST_P_OBJ\n",
        ("1 names\n2 names alpha\n2 names b c\n\xE0"
         "binary\n"),
        "-2147483648 x\n99999999999 y\n3namevalue\n",
    };
    for (int mode : {0, 1, 2, 4, 8, 0x18, 0x28, 0x38, 0x41}) {
        for (const char* t : texts)
            seeds.push_back(std::string(1, static_cast<char>(mode)) + t);
    }
    // Field mode 1 at version 1420, value by value: a "$" line after the
    // largest level has no level of its own.
    seeds.push_back(std::string(1, '\x05') + "2147483647 a\n$b\n");
    return seeds;
}
