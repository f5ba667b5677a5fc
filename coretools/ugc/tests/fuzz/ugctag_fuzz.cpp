// Fuzz entry for tagged structures: the input is a whole model file (the
// first byte chooses whether it is read with one thread or through the
// read-ahead thread, bit 0, and the dictionary, bit 1: the record of
// fuzz_kinds.h, else the sample of the test dictionaries); it is opened
// (header, TOC) and every tag is read as a structure of that dictionary and
// as raw bytes, whole and in portions. Bad files are expected; crashes,
// sanitizer reports, a handle left on a tag file or inside a tag, more bytes
// handed out than asked for, a length member of the record claiming more
// than its arrays hold or a block of the record's pre-read hooks freed by a
// read are findings. The seeds are model files our writer makes with a tag
// in every encoding, of either dictionary.

#include "fuzz_entry.h"
#include "fuzz_kinds.h"
#include "fuzz_tempnames.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"
#include "coretools/ugctoc.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "ugc_fixture.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace fuzzkinds;
using namespace ugctest;

namespace {

#define check(condition) FUZZ_CHECK("ugctag_fuzz", condition)

const char* tagFuzzFile() { return fuzzScratchFile("ugctag_fuzz"); }

std::string tagFuzzText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

FxSample* tagFuzzBlank() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

KxRecord* tagFuzzBlankRecord() {
    auto* r = static_cast<KxRecord*>(memmgr_getmem(nullptr, sizeof(KxRecord)));
    std::memset(r, 0, sizeof *r);
    return r;
}

// The structure a seed's tags hold: the sample (arrays of 3000 values past
// the first room of a compressed tag's read), or the record (runs of one
// value past it).
struct TagStructure {
    dd_entry* entry;
    void* structure;
};

TagStructure tagFuzzStructure(bool record, int variant) {
    if (record)
        return {&kx_record_entry, kxBuild(nullptr, 3 + variant, variant == 1 ? 40 : 100000)};
    FxSample* s = fx_build_sample(nullptr, 3 + variant);
    if (xar_resize(&s->xar, 3000) == 0)
        for (int k = 0; k < 3000; ++k)
            s->xar[k] = k % 37;
    return {&fx_sample_entry, s};
}

}  // namespace

// Model files with tags in every encoding the writer has: plain lines,
// compact lines, LZW-compressed lines and compact lines, raw bytes whole,
// in portions and compressed; one with a deleted tag. Each of the sample
// and of the record.
std::vector<std::string> fuzzSeeds() {
    fuzzFixedTempNames();
    std::vector<std::string> seeds;
    const int savedCompress = ugc_get_tag_compress();
    const int savedBinary = ugc_get_tag_binary();
    const int savedFlag = pfa_get_compress_flag();
    ugc_set_tag_compress(1);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    // The file layer writes a model's own name in lower case, not its
    // folder's: a folder whose path holds a capital letter stays as it is.
    check(tagFuzzFile() != nullptr);
    std::string base = std::string(tagFuzzFile()) + "s";
    for (size_t i = base.rfind('/') + 1; i < base.size(); ++i)
        base[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[i])));
    for (int model = 0; model < 6; ++model) {
        const bool record = model >= 3;
        const int variant = model % 3;
        const std::string name = base + std::to_string(model) + ".prt";
        ugc_file* h =
            ugc_open_output_named_ex(name.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr, nullptr,
                                     variant == 2 ? 1 : 0, variant == 1 ? 1 : 0, 1);
        if (!h)
            continue;
        const TagStructure t = tagFuzzStructure(record, variant);
        ugc_insert_tagstruct(h, u"PLAIN", t.entry, t.structure, 0x0A);
        ugc_insert_tagstruct(h, u"COMPACT", t.entry, t.structure, 0x06);
        ugc_insert_tagstruct(h, u"LZW_LINES", t.entry, t.structure, 0x09);
        ugc_insert_tagstruct(h, u"LZW_COMPACT", t.entry, t.structure, 0x05);
        std::string raw(5000, 'r');
        for (size_t i = 0; i < raw.size(); i += 13)
            raw[i] = static_cast<char>(i % 251);
        ugc_write_binary_tag_low(h, u"RAW", raw.data(), 5000, 0, 0);
        ugc_write_binary_tag_low(h, u"RAW_PARTS", raw.data(), 100, 1, 0);
        ugc_write_binary_tag_low(h, u"RAW_PARTS", raw.data() + 100, 900, 3, 0);
        ugc_write_binary_tag_low(h, u"RAW_LZW", raw.data(), 5000, 0, 0x01);
        if (variant == 1)
            ugc_delete_tagstruct(h, u"COMPACT");
        if (record)
            kxFree(static_cast<KxRecord*>(t.structure));
        else
            fx_free_sample(static_cast<FxSample*>(t.structure));
        ugc_close_output(h);
        // Kept under its name (a new version otherwise).
        const std::string text = tagFuzzText(name);
        std::remove(name.c_str());
        if (!text.empty()) {
            const char mode = record ? 2 : 0;
            seeds.push_back(std::string(1, mode) + text);
            seeds.push_back(std::string(1, static_cast<char>(mode | 1)) + text);
        }
    }
    ugc_set_tag_compress(savedCompress);
    ugc_set_tag_binary(savedBinary);
    pfa_set_compress_flag(savedFlag);
    // A run without its seeded model files would mutate an empty input:
    // every model's two seeds must have been made.
    check(seeds.size() == 12);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFixedTempNames();
    if (size < 1 || !tagFuzzFile())
        return 0;
    const int mode = data[0];
    FILE* out = std::fopen(tagFuzzFile(), "wb");
    if (!out)
        return 0;
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
    pfa* file = pfa_new_from_name(tagFuzzFile());
    if (!file)
        return 0;
    ugc_file* h = ugc_pfa_open_input(file, UGC_TYPE_ANY, nullptr, nullptr, nullptr, nullptr);
    pfa_dispose(&file);
    if (!h)
        return 0;
    // Odd modes read through the read-ahead thread, even ones without.
    const int threads = set_ugc_thread_mode((mode & 1) ? 2 : 0);
    int count = 0;
    wchar16(*names)[UGC_TOC_NAME_UNITS] = nullptr;
    if (ugc_list_tag_names(h, &count, &names) == UGC_OK && names) {
        for (int i = 0; i < count && i < 64; ++i) {
            if (mode & 2) {
                KxRecord* r = tagFuzzBlankRecord();
                ugc_read_tagstruct(h, r, names[i], &kx_record_entry);
                check(kxLengthsHeld(*r));
                kxFree(r);
                check(hookBlocksKept());
            } else {
                FxSample* s = tagFuzzBlank();
                ugc_read_tagstruct(h, s, names[i], &fx_sample_entry);
                fx_free_sample(s);
            }
            check(h->main_pfa == nullptr);
            check(h->part_left == -1);
            char buffer[4096];
            const int whole = ugc_read_binary_tag_low(h, names[i], buffer, sizeof buffer, 0);
            check(whole <= static_cast<int>(sizeof buffer));
            int first = ugc_read_binary_tag_low(h, names[i], buffer, 100, 1);
            check(first <= 100);
            if (first >= 0) {
                check(ugc_read_binary_tag_low(h, names[i], buffer, 1000, 2) <= 1000);
                check(ugc_read_binary_tag_low(h, names[i], buffer, 50, 3) <= 50);
            }
            check(h->main_pfa == nullptr);
            // A raw tag's entry length or its own file's size, else -1.
            check(ugc_binary_tag_size(h, names[i]) >= -1);
        }
        xar_free(&names);
    }
    ugc_close_input(h);
    set_ugc_thread_mode(threads);
    return 0;
}
