// Fuzz entry for structures read from text and binary parts: the input's
// first byte chooses the field mode (bit 0), the file's version (bits 1-2)
// and the compact encoding (bit 3); the rest is the part, read into a sample
// of the test dictionaries lying between two guards. Crashes and sanitizer
// reports are the main finding; beyond them the guards must hold and the
// read must answer a status of the container. Seeds: the samples written in
// both field modes and in the compact encoding, and broken forms of them
// (cut, dimensions made huge, an array's length far past its values).

#include "fuzz_entry.h"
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

void releaseReadPool() {
    std::vector<void*> live;
    memmgr_visit_blocks(readPool(), [&](void* block, size_t, bool) { live.push_back(block); });
    for (void* block : live)
        rlsmem(block);
}

struct Guarded {
    uint32_t before;
    FxSample sample;
    uint32_t after;
};

constexpr int kCompact = 8;

std::string writeSample(int seed, int format) {
    const char* path = partFile();
    if (!path)
        return {};
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != 0)
        return {};
    FxSample* s = fx_build_sample(h, seed);
    pfa_parse_name(h->pfa, 1, path);
    ugc_set_open_mode(h, 2);
    pfa_fopen(h->pfa, 0, h->fopen_mode);
    ugc_write_buffer_alloc(h);
    if (format == kCompact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        h->version = 1420;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
        ugc_writestruct(h, 0, &fx_sample_entry, s, nullptr);
    } else {
        h->data_format = format;
        ugc_writestruct(h, 0, &fx_sample_entry, s, nullptr);
        ugc_flush(h, 1);
    }
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
    fx_free_sample(s);
    std::string text;
    if (FILE* in = std::fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            text.append(buf, n);
        std::fclose(in);
    }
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
    auto* g = static_cast<Guarded*>(memmgr_getmem(readPool(), sizeof(Guarded)));
    std::memset(g, 0, sizeof *g);
    g->before = g->after = 0x5A5A5A5A;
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
    const int status = ugc_readstruct(h, 1, &fx_sample_entry, &g->sample);
    check(status == 0 || status == 26 || status == 99 || status == 100);
    check(g->before == 0x5A5A5A5A && g->after == 0x5A5A5A5A);
    rlsmem(g);
    fuzzPartClose(h);
    releaseReadPool();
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
        }
    }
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
    }
    return seeds;
}
