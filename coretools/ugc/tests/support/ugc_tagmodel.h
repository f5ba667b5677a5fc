#pragma once
// Model files for the tag tests: a handle on a file of model type 49 at
// format version 1420 in a given open mode (1 read, 3 new, 7 update), and a
// new model with its header, banner, first TOC block and end marker.

#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugctoc.h"
#include "coretools/ugcvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace ugctest {

inline constexpr char kTagModelHeader[] = "HDR UGC 2 Part 1420 0 0 0 0 0 00000000 rest\n";

// Readies an opened handle as a model file: its write buffer, type 49 at
// version 1420, no part bounds, and transcoding for the open mode.
inline void prepareTagModel(ugc_file* h, int mode) {
    ugc_write_buffer_alloc(h);
    h->version = 1420;
    h->file_type = 49;
    h->part_left = -1;
    h->part_size = -1;
    ugc_setup_transcoding(h, 0, 1, mode == 1 ? 0 : 1);
}

class TagModel {
public:
    TagModel(const std::string& path, int mode) {
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, path.c_str());
        ugc_set_open_mode(h, mode);
        open = pfa_fopen(h->pfa, 0, h->fopen_mode) == 0;
        prepareTagModel(h, mode);
    }
    ~TagModel() { close(); }
    TagModel(const TagModel&) = delete;
    TagModel& operator=(const TagModel&) = delete;
    void close() {
        if (ugc_is_valid(h)) {
            ugc_flush(h, 0);
            ugc_release_buffer(h);
            ugc_dispose(&h, 1);
        }
    }
    ugc_file* h = nullptr;
    bool open = false;
};

inline void newTagModel(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    TagModel m(path, 3);
    ASSERT_TRUE(m.open);
    ugc_append_bytes(m.h, kTagModelHeader, static_cast<int>(std::strlen(kTagModelHeader)));
    ugc_append_bytes(m.h, "#Kdx/banner12\n", 14);
    ASSERT_EQ(ugc_write_initial_toc(m.h), UGC_OK);
    ASSERT_EQ(ugc_write_end_marker(m.h, 1), UGC_OK);
    ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
}

}  // namespace ugctest
