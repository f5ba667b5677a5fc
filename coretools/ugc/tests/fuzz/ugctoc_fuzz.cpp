// Fuzz entry for tables of contents: the first byte chooses the format
// version (1420, 1300, 1000 or 959), the field mode and the model type; a header line and record
// banner as our writer makes them come first, then the rest of the input as the table's area. The
// table is read and its tag names listed; bad tables are expected, crashes, sanitizer reports,
// reads past the file or an entry outside its field are findings.

#include "fuzz_entry.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "coretools/ugctoc.h"

#include "btk/xar.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

#define check(condition) FUZZ_CHECK("ugctoc_fuzz", condition)

const char* tocFile() { return fuzzScratchFile("ugctoc_fuzz"); }

const char kHeader[] = "HDR UGC 2 Part 1420 0 0 0 0 0 0000002c rest\n#Kdx/banner12\n";

std::string line(const std::string& text) {
    std::string l = text;
    l.resize(80, '#');
    return l + "\n";
}

}  // namespace

// Tables in both entry formats: one block, and two chained blocks.
std::vector<std::string> fuzzSeeds() {
    // The banner line is 14 bytes at offset 44; block 0 begins at 58.
    std::string one = line("#UGC_TOC 2 4 81 17") + line("a 3a 10 30 1420 9 -1 1234 0042") +
                      line("b 4a 10 0 1420 2 4 0000 0000") + line("") + line("");
    const int second = 58 + 81 * 5 + 40;  // relative to the banner: second - 44
    char link[96];
    std::snprintf(link, sizeof link, "NEXT_TOC_ENTRY %x 195 0 1420 1 -1 0000 0000", second - 44);
    std::string two = line("#UGC_TOC 1 4 81 17") + line("a 3a 10 1 1300 1 -1 0000 0000") +
                      line("") + line("") + line(link) + std::string(39, 'x') + "\n" +
                      line("#UGC_TOC 1 4 81 17") + line("c 10 20 1 1300 1 -1 0000 0000") +
                      line("") + line("") + line("") + "#END_OF_UGC\n";
    // An old-form block in numbered lines, its first slot used.
    std::string old = "@Toc 1 0\n0 1 \n@entry 2 3\n1 2 [128]\n";
    old += "2 2 " + line("a 3a 10 1 1000 1 3 0000 0000");
    for (int i = 1; i < 128; ++i)
        old += "2 2 " + line("");
    old += "#END_OF_UGC\n";
    return {std::string(1, '\0') + one,   std::string(1, '\1') + two,
            std::string(1, '\5') + two,   std::string(1, '\x0c') + one,
            std::string(1, '\x30') + old, std::string(1, '\x31') + old};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !tocFile())
        return 0;
    const int mode = data[0];
    FILE* out = std::fopen(tocFile(), "wb");
    if (!out)
        return 0;
    std::fwrite(kHeader, 1, sizeof kHeader - 1, out);
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != 0)
        return 0;
    pfa_parse_name(h->pfa, 1, tocFile());
    ugc_set_open_mode(h, 1);
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) == 0 && ugc_write_buffer_alloc(h) == 1) {
        static const int kVersions[4] = {1420, 1300, 1000, 959};
        h->version = kVersions[(mode & 1) | ((mode >> 3) & 2)];
        h->data_format = (mode >> 5) & 1;
        h->file_type = (mode & 2) ? 3 : 50;
        if (mode & 4)
            h->toc_offset = 44;  // the stored offset, right or (with 8) wrong
        if (mode & 8)
            h->toc_offset = 7;
        ugc_toc* toc = nullptr;
        if (ugc_get_toc(h, &toc) == UGC_OK || h->toc) {
            toc = h->toc;
            const int fileSize = static_cast<int>(sizeof kHeader - 1 + size - 1);
            for (int i = 0; i < xar_count(toc->entries); ++i) {
                const ugc_toc_entry& e = toc->entries[i];
                check(wcs_len(e.name) < UGC_TOC_NAME_UNITS);
                check(e.offset >= 0 && e.length >= 0);
            }
            for (int i = 0; i < toc->block_count; ++i) {
                const ugc_toc_block& b = toc->blocks[i];
                if (b.line_len > 0)
                    check(b.start + b.header_len +
                              static_cast<long long>(b.line_count) * b.line_len <=
                          fileSize);
            }
            // The data end of what was read, a failed read's table too: 0 with
            // an end, or 100 when there is none.
            int end = -1;
            const int found = ugc_find_data_end(h, &end);
            check(found == UGC_OK ? end >= 0 : found == UGC_E_FAILED);
        }
        int count = 0;
        wchar16(*names)[UGC_TOC_NAME_UNITS] = nullptr;
        if (ugc_list_tag_names(h, &count, &names) == UGC_OK && names) {
            for (int i = 0; i < count; ++i)
                check(wcs_len(names[i]) < UGC_TOC_NAME_UNITS);
            xar_free(&names);
        }
        ugc_release_buffer(h);
    }
    ugc_dispose(&h, 1);
    return 0;
}
