// Fuzz entry for tag round trips: the input is a record of the test
// dictionary's sample and the options of its tag; the record is inserted
// into a new model file under a tag and read back after the file is closed.
// Byte 0 gives the options' encoding bits (0x01 compress, 0x02 do not,
// 0x04 compact lines, 0x08 no compact lines), bytes 1-4 the sample's id,
// bytes 5-8 the seed the rest of the sample (every member filled) is built
// from; the bytes after them, split at NUL bytes, are the texts: the title,
// the note, the wide title (one unit per byte), the wide note, the first
// pointed text of the text list, the first of the fixed-length names, the
// first fixed-length text of the xarray of them, the first of the wide text
// array (one unit per byte), the label of the structure held in the sample
// and the pointer text past the 256th member of the wide structure. A tag
// written must read back equal; a tag may be refused only for a text no line
// form carries (a line feed, a final CR, or in a fixed-length text a "," or
// a "*" past its start, which read back as items), and must then leave the
// file as it was. Once the read sample is freed, nothing the read took may
// be left in the read's pool. Any other status, a difference or a sanitizer
// report is a finding.
//
// Texts keep one rule of the line form out of the input, which would show
// as a difference: an empty text is written as "NULL", which reads as no
// text (the member keeps its default); such a text leaves the sample's own.
// The one-byte member is written as the byte itself: a line feed or a CR
// there (seeds 246 and 243) is a text no line carries.

#include "fuzz_entry.h"
#include "fuzz_part.h"

#include "coretools/pfa.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"
#include "coretools/ugctoc.h"
#include "coretools/ugcvalue.h"

#include "btk/mem.h"
#include "ugc_fixture.h"
#include "ugc_tagmodel.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ugctest;

namespace {

#define check(condition) FUZZ_CHECK("ugcround_fuzz", condition)

constexpr char kHeader[] = "HDR UGC 2 Part 1420 0 0 0 0 0 00000000 rest\n";

std::string roundText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A handle on the model file in an open mode (1 read, 3 new, 7 update).
ugc_file* openModel(const std::string& path, int mode) {
    ugc_file* h = nullptr;
    ugc_alloc_file(&h);
    pfa_parse_name(h->pfa, 1, path.c_str());
    ugc_set_open_mode(h, mode);
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) != 0) {
        ugc_dispose(&h, 1);
        return nullptr;
    }
    ugctest::prepareTagModel(h, mode);
    return h;
}

void closeModel(ugc_file* h) {
    ugc_flush(h, 0);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

bool newModel(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    ugc_file* h = openModel(path, 3);
    if (!h)
        return false;
    ugc_append_bytes(h, kHeader, static_cast<int>(std::strlen(kHeader)));
    ugc_append_bytes(h, "#Kdx/banner12\n", 14);
    const bool made = ugc_write_initial_toc(h) == UGC_OK && ugc_write_end_marker(h, 1) == UGC_OK &&
                      ugc_write_toc_to_disk(h, 0, 0) == UGC_OK;
    closeModel(h);
    return made;
}

// A text of the input, within `room` bytes, "NULL" left out (see the top of
// the file); empty when the sample keeps its own.
std::string lineText(std::string text, std::size_t room) {
    if (text.size() > room)
        text.resize(room);
    if (text == "NULL")
        text.clear();
    return text;
}

// Whether a line carries the text whole: no line feed, no final CR.
bool lineCarries(const std::string& text) {
    return text.find('\n') == std::string::npos && (text.empty() || text.back() != '\r');
}

// Whether a fixed-length name's row carries it: a line does, and a row's
// item is split at "," and read as a repeat when a "*" follows its start.
bool rowCarries(const std::string& text) {
    const std::size_t star = text.find('*');
    return lineCarries(text) && text.find(',') == std::string::npos &&
           (star == std::string::npos || star == 0);
}

char* poolCopy(const std::string& text) {
    auto* p = static_cast<char*>(memmgr_getmem(nullptr, static_cast<int>(text.size()) + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// The pool reads take their blocks from, emptied after each input.
btkMemMgr* readPool() {
    static btkMemMgr* pool = alloc_memmgr(0, -1);
    return pool;
}

wchar16* wideCopy(const std::string& text) {
    auto* p = static_cast<wchar16*>(memmgr_getmem(nullptr, 2 * (text.size() + 1)));
    for (std::size_t i = 0; i <= text.size(); ++i)
        p[i] = static_cast<unsigned char>(text.c_str()[i]);
    return p;
}

FxSample* blank() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* scratch = fuzzScratchFile("ugcround_fuzz");
    if (size < 9 || !scratch)
        return 0;
    // The file layer writes model names in lower case.
    std::string path = std::string(scratch) + ".prt";
    for (char& c : path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!newModel(path))
        return 0;
    const int options = data[0] & 0x0F;
    int id = 0, seed = 0;
    std::memcpy(&id, data + 1, 4);
    std::memcpy(&seed, data + 5, 4);
    std::vector<std::string> texts(10);
    std::size_t which = 0;
    for (std::size_t i = 9; i < size && which < texts.size(); ++i) {
        if (data[i] == 0)
            ++which;
        else
            texts[which].push_back(static_cast<char>(data[i]));
    }
    FxSample* s = fx_build_sample(nullptr, seed & 0xFF, FxFill::All);
    s->id = id;
    // Whether every text of the input is one a line form carries.
    bool carried = s->small != '\n' && s->small != '\r';
    if (const std::string title = lineText(texts[0], sizeof s->title - 1); !title.empty()) {
        std::memcpy(s->title, title.c_str(), title.size() + 1);
        carried = carried && lineCarries(title);
    }
    if (const std::string note = lineText(texts[1], 200); !note.empty()) {
        rlsmem(s->note);
        s->note = poolCopy(note);
        carried = carried && lineCarries(note);
    }
    if (const std::string wtitle = lineText(texts[2], 15); !wtitle.empty()) {
        for (std::size_t i = 0; i <= wtitle.size(); ++i)
            s->wtitle[i] = static_cast<unsigned char>(wtitle.c_str()[i]);
        carried = carried && lineCarries(wtitle);
    }
    if (const std::string wnote = lineText(texts[3], 200); !wnote.empty()) {
        rlsmem(s->wnote);
        s->wnote = wideCopy(wnote);
        carried = carried && lineCarries(wnote);
    }
    if (const std::string text = lineText(texts[4], 200); s->pointers && !text.empty()) {
        rlsmem(s->pointers[0]);
        s->pointers[0] = poolCopy(text);
        carried = carried && lineCarries(text);
    }
    if (const std::string name = lineText(texts[5], sizeof s->names[0] - 1); !name.empty()) {
        std::memcpy(s->names[0], name.c_str(), name.size() + 1);
        carried = carried && rowCarries(name);
    }
    if (const std::string text = lineText(texts[6], sizeof s->xtexts[0] - 1);
        xar_count(s->xtexts) > 0 && !text.empty()) {
        std::memcpy(s->xtexts[0], text.c_str(), text.size() + 1);
        carried = carried && rowCarries(text);
    }
    if (const std::string text = lineText(texts[7], 200);
        xar_count(s->wtexts) > 0 && !text.empty()) {
        rlsmem(s->wtexts[0]);
        s->wtexts[0] = wideCopy(text);
        carried = carried && lineCarries(text);
    }
    if (const std::string text = lineText(texts[8], 200); !text.empty()) {
        rlsmem(s->holder.label);
        s->holder.label = poolCopy(text);
        carried = carried && lineCarries(text);
    }
    if (const std::string text = lineText(texts[9], 200); s->wide && !text.empty()) {
        rlsmem(s->wide->late_text);
        s->wide->late_text = poolCopy(text);
        carried = carried && lineCarries(text);
    }

    const std::string before = roundText(path);
    int inserted = -1;
    if (ugc_file* h = openModel(path, 7)) {
        inserted = ugc_insert_tagstruct(h, u"ROUND", &fx_sample_entry, s, options);
        check(ugc_write_toc_to_disk(h, 0, 0) == UGC_OK);
        closeModel(h);
    }
    check(inserted == UGC_OK || inserted == UGC_E_INVALID);
    check(inserted == UGC_OK || !carried);
    if (inserted == UGC_E_INVALID)
        check(roundText(path) == before);
    if (ugc_file* r = openModel(path, 1)) {
        r->pool = readPool();
        FxSample* back = blank();
        const int read = ugc_read_tagstruct(r, back, u"ROUND", &fx_sample_entry);
        if (inserted == UGC_OK) {
            check(read == UGC_OK);
            const std::string diff = fx_compare(*s, *back);
            if (!diff.empty())
                std::fprintf(stderr, "ugcround_fuzz: %s\n", diff.c_str());
            check(diff.empty());
        } else {
            check(read == UGC_E_NOT_FOUND);
        }
        fx_free_sample(back);
        closeModel(r);
        check(fuzzReleasePool(readPool()) == 0);
    }
    fx_free_sample(s);
    std::remove(path.c_str());
    return 0;
}

// Each encoding with a sound record, one with every text given, and refused
// ones: options 0x0A and a title that begins with a line feed, a title that
// ends in a CR, a name with a ",", a one-byte member that is a line feed.
std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    for (const int options : {0x0A, 0x06, 0x09, 0x05}) {
        std::string seed(1, static_cast<char>(options));
        seed += std::string("\x07\x00\x00\x00\x03\x00\x00\x00", 8);
        seed += std::string("a title\0a note\0wide\0wide note\0text", 34);
        seeds.push_back(seed);
        static constexpr char kMore[] = "\0name\0fixed 8\0wide item\0a label\0late text";
        seed += std::string(kMore, sizeof kMore - 1);
        seeds.push_back(seed);
    }
    seeds.push_back(std::string("\x0A\x07\x00\x00\x00\x03\x00\x00\x00\nxxxxx", 15));
    seeds.push_back(std::string("\x0A\x07\x00\x00\x00\x03\x00\x00\x00xxxxx\r", 15));
    seeds.push_back(std::string("\x0A\x07\x00\x00\x00\x03\x00\x00\x00\0\0\0\0\0a,b", 17));
    seeds.push_back(std::string("\x0A\x07\x00\x00\x00\xF6\x00\x00\x00title", 14));
    return seeds;
}
