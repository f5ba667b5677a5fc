#pragma once
// Area ugc (fuzzing): a fuzz input opened as a part, as the container's
// readers see one: the bytes after the mode byte are the file, read in the
// format and at the version the mode byte picks; a structure written as a
// part by the library, for the seeds; and the manager an entry's reads take
// their blocks from, emptied after each input.

#include "btk/mem.h"
#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The part's handle, open for reading with its line buffer, or null. The
// mode byte's bit 0 picks the data format, bits 1-2 one of versions.
inline ugc_file* fuzzPartOpen(const char* path, const uint8_t* data, size_t size,
                              const int (&versions)[4]) {
    if (size < 1 || !path)
        return nullptr;
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return nullptr;
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != 0)
        return nullptr;
    pfa_parse_name(h->pfa, 1, path);
    ugc_set_open_mode(h, 1);
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) != 0 || ugc_write_buffer_alloc(h) != 1) {
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return nullptr;
    }
    h->data_format = data[0] & 1;
    h->version = versions[(data[0] >> 1) & 3];
    h->part_left = static_cast<int>(size - 1);
    return h;
}

inline void fuzzPartClose(ugc_file* h) {
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

// The forms a structure's part is written in.
enum class FuzzForm {
    Named,     // lines naming each field
    Numbered,  // lines numbering each field after its definition
    Compact,   // the compact encoding, version 1420
};

// The part the library writes for structure (of entry's table) in form,
// through the scratch file at path; empty when it cannot be written.
inline std::string fuzzWritePart(const char* path, FuzzForm form, dd_entry* entry,
                                 void* structure) {
    if (!path)
        return {};
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != 0)
        return {};
    pfa_parse_name(h->pfa, 1, path);
    ugc_set_open_mode(h, 2);
    // A handle whose file or buffer is missing writes nothing: no part.
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) != 0 || ugc_write_buffer_alloc(h) != 1) {
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return {};
    }
    if (form == FuzzForm::Compact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        h->version = 1420;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
        ugc_writestruct(h, 0, entry, structure, nullptr);
    } else {
        h->data_format = form == FuzzForm::Numbered ? 1 : 0;
        ugc_writestruct(h, 0, entry, structure, nullptr);
        ugc_flush(h, 1);
    }
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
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

// count elements of bytes each lie in block (none needed for 0 or fewer):
// what a length member may claim of its array.
inline bool fuzzHolds(const void* block, long long count, size_t bytes) {
    return count <= 0 ||
           (block && static_cast<unsigned long long>(count) * bytes <= getmem_area_size(block));
}

// Releases what the manager still holds; how many blocks that was.
inline size_t fuzzReleasePool(btkMemMgr* pool) {
    std::vector<void*> live;
    memmgr_visit_blocks(pool, [&](void* block, size_t, bool) { live.push_back(block); });
    for (void* block : live)
        rlsmem(block);
    return live.size();
}
