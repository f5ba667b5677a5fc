// Structures as lines: the fixture written as named and numbered lines and
// read back equal; the exact text of a small structure; reading rules
// (unknown members skipped, missing ones keep defaults, old-file array
// forms, "ugc_xar_len", the alternative table); malformed inputs ending
// with a status and the members before the fault kept.
//
// Divisions, in order:
//   1. Helpers
//   2. Round trips
//   3. Exact text
//   4. Reading rules
//   5. Malformed input

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/pfa.h"
#include "coretools/textutil.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace ugctest;

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UgcStructText : public ::testing::Test {
protected:
    // Writes the structure at level 0 in data format `format`; the text.
    std::string write(dd_entry* entry, void* object, int format) {
        const std::string path = mDir.file("w.txt");
        ugc_file* h = nullptr;
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, path.c_str());
        ugc_set_open_mode(h, 2);
        pfa_fopen(h->pfa, 0, h->fopen_mode);
        ugc_write_buffer_alloc(h);
        h->data_format = format;
        ugc_writestruct(h, 0, entry, object, nullptr);
        ugc_flush(h, 1);
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return readFile(path);
    }
    // Reads text (its first line the structure's header at level 0) into
    // slot; the status.
    int read(const std::string& text, dd_entry* entry, void* slot, int format, int version = 1420,
             bool toplevel = false) {
        const std::string path = mDir.file("r.txt");
        std::ofstream(path, std::ios::binary) << text << "#END_OF_UGC\n";
        ugc_file* h = nullptr;
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, path.c_str());
        ugc_set_open_mode(h, 1);
        pfa_fopen(h->pfa, 0, h->fopen_mode);
        ugc_write_buffer_alloc(h);
        h->version = version;
        h->part_left = -1;
        h->data_format = format;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
        const int status = toplevel ? ugc_readstruct_toplevel(h, 1, entry, slot)
                                    : ugc_readstruct(h, 1, entry, slot);
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return status;
    }
    // A zeroed sample from the thread's pool (fx_free_sample releases it).
    static FxSample* blank() {
        auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        std::memset(s, 0, sizeof *s);
        return s;
    }
    cttest::TempDir mDir;
};

TEST_F(UgcStructText, Probe) {
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    FxSample* s = fx_build_sample(h, 3);
    std::string t = write(&fx_sample_entry, s, 0);
    std::printf("%s", t.c_str());
    FxSample* r = blank();
    EXPECT_EQ(read(t, &fx_sample_entry, r, 0), 0);
    EXPECT_EQ(fx_compare(*s, *r), "");
    fx_free_sample(r);
    fx_free_sample(s);
    ugc_dispose(&h, 0);
}

}  // namespace
