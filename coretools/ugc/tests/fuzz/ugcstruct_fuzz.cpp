// Fuzz entry for structures read from text and binary parts: the input's
// first byte chooses the field mode (bit 0), the file's version (bits 1-2),
// the compact encoding (bit 3) and the dictionary (bit 4: the record of
// fuzz_kinds.h, else the sample of the test dictionaries); the rest is the
// part, read into a structure lying between two guards. Crashes and
// sanitizer reports are the main finding; beyond them the guards must hold,
// the read must answer a status of the container, no length member may claim
// more elements than its array's block holds, every block the record's
// pre-read hooks made must still be live, and once what the structure holds
// is freed nothing the read took may be left in its pool (a block no member
// reaches). Seeds: the sample and the record, every member filled, written
// in both field modes and in the compact encoding; the sample and the
// record with arrays given as a run of one value past the room a read first
// gives them ("1 xar [100000]", "2 xar 100000*7"); and broken forms of them
// (cut, dimensions made huge, an array's length far past its values, a
// length member after its array claiming more, a member past the 256th
// given twice, held structures given twice at either depth, members a hook
// fills left out).

#include "fuzz_entry.h"
#include "fuzz_kinds.h"
#include "fuzz_part.h"

#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

#include "btk/mem.h"
#include "ugc_fixture.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace fuzzkinds;
using namespace ugctest;

namespace {

#define check(condition) FUZZ_CHECK("ugcstruct_fuzz", condition)

const char* partFile() { return fuzzScratchFile("ugcstruct_fuzz"); }

// The structures a read makes come from this manager; what a malformed part
// leaves half-linked is released with the rest after each input, so a long
// run does not grow. Its limit stands for the host's memory: a few bytes may
// rightly give an array millions of values (a repeat item), and past the
// limit its read ends with 26.
btkMemMgr* readPool() {
    static btkMemMgr* pool = alloc_memmgr(0, 64ll << 20);
    return pool;
}

template <class Structure>
struct Guarded {
    uint32_t before;
    Structure held;
    uint32_t after;
};

constexpr int kCompact = 8;
constexpr int kRecord = 16;

// No length member claims more than its array holds.
bool lengthsHeld(const FxSample& s) {
    return fuzzHolds(s.counted, s.count, sizeof(double)) && s.capped_len <= 10 &&
           fuzzHolds(s.capped, s.capped_len, sizeof(int)) && s.inline_len <= 6 &&
           fuzzHolds(s.ctexts, s.text_count, sizeof s.ctexts[0]) &&
           fuzzHolds(s.holder.late, s.holder.late_count, sizeof(double)) &&
           (!s.wide || fuzzHolds(s.wide->late_vals, s.wide->late_len, sizeof(double)));
}

FuzzForm formOf(int format) {
    return format == kCompact ? FuzzForm::Compact
           : format == 1      ? FuzzForm::Numbered
                              : FuzzForm::Named;
}

// The sample with its xarray, chunked and counted arrays of numbers made runs
// of one value, of run, run / 8 and run / 16 elements.
void lengthen(FxSample* s, int run) {
    if (xar_resize(&s->xar, run) == 0)
        for (int i = 0; i < run; ++i)
            s->xar[i] = 7;
    if (har_resize(&s->chunked, run / 8) == 0)
        for (int i = 0; i < run / 8; ++i)
            *static_cast<double*>(har_access(&s->chunked, 0, i, 1)) = 0.5;
    rlsmem(s->counted);
    s->count = run / 16;
    s->counted = static_cast<double*>(memmgr_getmem(nullptr, sizeof(double) * (s->count + 1)));
    for (int i = 0; i < s->count; ++i)
        s->counted[i] = -1.25;
}

// The sample of seed as a part in format (0 named, 1 numbered, kCompact),
// its arrays lengthened to run when run is set.
std::string writeSample(int seed, int format, int run = 0) {
    FxSample* s = fx_build_sample(nullptr, seed, FxFill::All);
    if (run > 0)
        lengthen(s, run);
    std::string text = fuzzWritePart(partFile(), formOf(format), &fx_sample_entry, s);
    fx_free_sample(s);
    return text;
}

std::string writeRecord(int seed, int format, int run) {
    KxRecord* r = kxBuild(nullptr, seed, run);
    std::string text = fuzzWritePart(partFile(), formOf(format), &kx_record_entry, r);
    kxFree(r);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kVersions[4] = {9, 19, 27, 1420};
    ugc_file* h = fuzzPartOpen(partFile(), data, size, kVersions);
    if (!h)
        return 0;
    const int mode = data[0];
    h->pool = readPool();
    if (mode & kCompact) {
        h->data_format = 0;
        h->flags |= UGC_BINARY;
        ugc22_fill_buffer(h);
        ugc_setup_transcoding(h, 0, 1, 0);
        ugc_setup_type_tables(h);
    } else {
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
    }
    int status;
    if (mode & kRecord) {
        auto* g =
            static_cast<Guarded<KxRecord>*>(memmgr_getmem(readPool(), sizeof(Guarded<KxRecord>)));
        std::memset(g, 0, sizeof *g);
        g->before = g->after = 0x5A5A5A5A;
        status = ugc_readstruct(h, 1, &kx_record_entry, &g->held);
        check(g->before == 0x5A5A5A5A && g->after == 0x5A5A5A5A);
        check(kxLengthsHeld(g->held));
        kxFreeMembers(&g->held);
        check(hookBlocksKept());
        rlsmem(g);
    } else {
        auto* g =
            static_cast<Guarded<FxSample>*>(memmgr_getmem(readPool(), sizeof(Guarded<FxSample>)));
        std::memset(g, 0, sizeof *g);
        g->before = g->after = 0x5A5A5A5A;
        status = ugc_readstruct(h, 1, &fx_sample_entry, &g->held);
        check(g->before == 0x5A5A5A5A && g->after == 0x5A5A5A5A);
        check(lengthsHeld(g->held));
        fx_free_members(&g->held);
        rlsmem(g);
    }
    check(status == 0 || status == 26 || status == 99 || status == 100);
    fuzzPartClose(h);
    check(fuzzReleasePool(readPool()) == 0);
    return 0;
}

namespace {
std::string withMode(int mode, const std::string& text) {
    std::string seed;
    seed.reserve(text.size() + 1);
    seed.push_back(static_cast<char>(mode));
    seed.append(text);
    return seed;
}

// text with its part from the first `from` up to the `to` after it given
// twice; empty when either is missing.
std::string twice(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    const size_t b = a == std::string::npos ? a : text.find(to, a + from.size());
    if (b == std::string::npos)
        return {};
    return text.substr(0, b) + text.substr(a, b - a) + text.substr(b);
}

// text with the value of the line `skip` lines after the first `line` (its
// last item) replaced by value; empty when there is no such line.
std::string lineValue(const std::string& text, const std::string& line, int skip,
                      const std::string& value) {
    size_t at = text.find(line);
    for (int k = 0; k < skip && at != std::string::npos; ++k)
        at = text.find('\n', at + 1);
    const size_t end = at == std::string::npos ? at : text.find('\n', at + 1);
    const size_t blank = end == std::string::npos ? end : text.rfind(' ', end);
    if (blank == std::string::npos || blank < at)
        return {};
    return text.substr(0, blank + 1) + value + text.substr(end);
}

// text without its part from the first `from` up to the `to` after it;
// empty when either is missing.
std::string without(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    const size_t b = a == std::string::npos ? a : text.find(to, a + from.size());
    if (b == std::string::npos)
        return {};
    return text.substr(0, a) + text.substr(b);
}

// A run of one value in lines is read into an array grown from its first
// room: 100000 values of one int, 12500 doubles in chunks, 6250 counted.
constexpr int kRun = 100000;

// The record's seeds: whole in every form, at a size whose lengths the part
// backs and with runs past the first room; in lines with each held
// structure given twice, the members the hooks fill left out and the shared
// length and the inline length claiming more than the arrays hold.
void recordSeeds(std::vector<std::string>& seeds) {
    for (int format : {0, 1, kCompact}) {
        for (int seed : {1, 2}) {
            const int mode = kRecord | format | 6;
            const std::string text = writeRecord(seed, format, seed == 1 ? 40 : kRun);
            seeds.push_back(withMode(mode, text));
            seeds.push_back(withMode(mode, text.substr(0, text.size() / 2)));
            if (format == kCompact)
                continue;
            const bool named = format == 0;
            auto field = [named](int level, const char* name) {
                return named ? "\n" + std::to_string(level) + " " + name + " "
                             : std::string("\n@") + name + " ";
            };
            for (const std::string& changed :
                 {twice(text, field(1, "mid"), field(1, "tail")),
                  twice(text, field(2, "inner"), field(2, "hooked_text")),
                  without(text, field(1, "hooked_note"), field(1, "big")),
                  without(text, field(2, "hooked_text"), field(2, "after")),
                  lineValue(text, field(1, "n"), named ? 0 : 1, "9"),
                  lineValue(text, field(1, "n"), named ? 0 : 1, "-3"),
                  lineValue(text, field(1, "inline_len"), named ? 0 : 1, "200")})
                if (!changed.empty())
                    seeds.push_back(withMode(mode, changed));
        }
    }
}
}  // namespace

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    for (int format : {0, 1}) {
        for (int seed : {1, 2}) {
            const std::string text = writeSample(seed, format);
            seeds.push_back(withMode(format | 6, text));
            seeds.push_back(withMode(format, text));
            // Cut in the middle, and with a dimension made huge.
            seeds.push_back(withMode(format | 6, text.substr(0, text.size() / 2)));
            std::string huge = text;
            const size_t at = huge.find("[4]");
            if (at != std::string::npos)
                huge.replace(at, 3, "[2147483647][9]");
            seeds.push_back(withMode(format | 6, huge));
            // The chunked array's length far past the values its lines
            // give (a case that once took 1.4 GB).
            std::string longer = text;
            const size_t member = longer.find(format == 0 ? "1 chunked [" : "@chunked ");
            const size_t open = longer.find('[', member);
            if (member != std::string::npos && open != std::string::npos)
                longer.replace(open + 1, longer.find(']', open) - open - 1, "64967295");
            seeds.push_back(withMode(format | 6, longer));
            // The held structure's length member, written after its array,
            // claiming more than the array's values; the held structure, a
            // pointer text past the 256th member and an xarray past it given
            // twice.
            const bool named = format == 0;
            for (const std::string& changed :
                 {lineValue(text, named ? "\n2 late_count " : "\n@late_count ", named ? 0 : 1, "9"),
                  twice(text, named ? "\n1 holder" : "\n@holder ",
                        named ? "\n1 wide " : "\n@wide "),
                  twice(text, named ? "\n2 late_text " : "\n@late_text ",
                        named ? "\n2 late_wide " : "\n@late_wide "),
                  twice(text, named ? "\n2 late_xar " : "\n@late_xar ",
                        named ? "\n2 late_vals " : "\n@late_vals ")})
                if (!changed.empty())
                    seeds.push_back(withMode(format | 6, changed));
        }
    }
    // The sample's arrays as runs past their first room, in every form.
    for (int format : {0, 1, kCompact})
        seeds.push_back(withMode(format | 6, writeSample(3, format, kRun)));
    recordSeeds(seeds);
    for (int seed : {1, 2, 3}) {
        const std::string data = writeSample(seed, kCompact);
        seeds.push_back(withMode(kCompact | 6, data));
        seeds.push_back(withMode(kCompact | 6, data.substr(0, data.size() / 2)));
        seeds.push_back(withMode(kCompact | 6, data.substr(0, data.size() / 3)));
        // A dimension made huge, a nesting code made a levels-up code.
        std::string huge = data;
        const size_t at = huge.find(static_cast<char>(0xF8));
        if (at != std::string::npos && at + 1 < huge.size())
            huge.replace(at + 1, 1, std::string("\xEB\x7F\xFF\xFF\xFF", 5));
        seeds.push_back(withMode(kCompact | 6, huge));
        // The chunked array's length far past its values.
        std::string longer = data;
        const size_t chunked = longer.find(std::string("chunked\0\xF8", 9));
        if (chunked != std::string::npos && static_cast<unsigned char>(longer[chunked + 9]) < 0x80)
            longer.replace(chunked + 9, 1, std::string("\xEB\x03\xDF\x52\x7F", 5));
        seeds.push_back(withMode(kCompact | 6, longer));
        std::string levels = data;
        const size_t marker = levels.find(static_cast<char>(0xE3));
        if (marker != std::string::npos)
            levels[marker] = static_cast<char>(0xF3);
        seeds.push_back(withMode(kCompact | 6, levels));
        // The length member after its array claiming more than its values.
        std::string late = data;
        const size_t count = late.find(std::string("late_count\0", 11));
        if (count != std::string::npos && count + 11 < late.size() &&
            static_cast<unsigned char>(late[count + 11]) < 0x80) {
            late[count + 11] = 9;
            seeds.push_back(withMode(kCompact | 6, late));
        }
    }
    return seeds;
}
