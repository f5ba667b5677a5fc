#pragma once
// Area ugc: the stream helpers the table of contents' read half (toc.cpp)
// and write half (tocwrite.cpp) share. Every read and write there goes
// straight to the stream: the handle's buffer is flushed and emptied first
// and takes up at the stream's position after.

#include "coretools/pfa.h"
#include "coretools/ugc.h"
#include "coretools/ugcio.h"

#include "btk/xar.h"

#include <algorithm>

namespace coretools::ugctoc {

// Set on a handle whose table no longer describes the file it names: a pack
// that failed after the model's bytes began to change, or whose model could
// not be opened again afterwards. Every later read of a tag, write of the
// table and the close's table write answer UGC_E_FAILED, and nothing more
// is written through the handle (its stream stays closed). A bit of its
// own beside the flags ugcinternal.h sets from the top (0x80000000 down to
// 0x20000000).
constexpr uint32_t UGC_STALE_TABLE = 0x10000000u;
inline bool staleTable(const ugc_file* h) { return (h->flags & UGC_STALE_TABLE) != 0; }

// Flushes and empties the buffer; the stream at the handle's position.
inline bool setAside(ugc_file* h) {
    int pos = 0;
    if (!ugc_tell(h, &pos))
        return false;
    ugc_flush(h, 0);
    ugc_reset_buffer(h);
    h->buf_file_pos = pos;
    return pfa_set_file_position(h->pfa, pos) == 0;
}

// A write of the header or the table that failed (a position query or a
// seek among them): recorded in the handle and the process-wide latch, as
// a failed write of the buffer is.
inline void failWrite(ugc_file* h) {
    h->write_failed = -1;
    ugc_set_write_failed();
}

// The stream's position, -1 when the query failed (a stream answering no
// position, or one past what an int holds).
inline int position(ugc_file* h) {
    int pos = -1;
    if (pfa_get_file_position(h->pfa, &pos) != 0 || pos < 0)
        return -1;
    return pos;
}

// The buffer takes up at the stream's position; false when the position is
// not known (the buffer then stands where it stood).
inline bool takeUp(ugc_file* h) {
    const int pos = position(h);
    if (pos >= 0)
        h->buf_file_pos = pos;
    ugc_reset_buffer(h);
    return pos >= 0;
}

inline bool seekTo(ugc_file* h, int pos) {
    ugc_flush(h, 0);
    ugc_reset_buffer(h);
    if (pos < 0 || pfa_set_file_position(h->pfa, pos) != 0)
        return false;
    h->buf_file_pos = pos;
    return true;
}

inline int fileSize(ugc_file* h) {
    int size = 0;
    pfa_flush_file(h->pfa);
    if (pfa_get_file_size(h->pfa, &size) != 0)
        return -1;
    return size;
}

// A line of at most size - 1 bytes (newline kept); its length, -1 at the end.
inline int readLine(ugc_file* h, char* buffer, int size) {
    int got = 0;
    buffer[0] = '\0';
    if (pfa_fgets(h->pfa, size, &got, buffer) != 0 || got <= 0)
        return -1;
    buffer[std::min(got, size - 1)] = '\0';
    return got;
}

inline bool writeBytes(ugc_file* h, const void* data, int count) {
    return pfa_write_raw(h->pfa, count, data) == 0;
}

inline bool r24(const ugc_file* h) { return h->version > 1250; }

// Offsets in entries are relative to the banner from version 960.
// Both offsets come from the file: their sum may not fit an int.
inline long long absolute(const ugc_file* h, int offset) {
    return h->version >= 960 ? static_cast<long long>(h->toc_offset) + offset : offset;
}
inline int relative(const ugc_file* h, int offset) {
    return h->version >= 960 ? offset - h->toc_offset : offset;
}

inline int entryCount(const ugc_toc* toc) { return xar_count(toc->entries); }

}  // namespace coretools::ugctoc
