// Compressed copies between open handles in the compress(1) format through
// the container's LZW coder (lzw.h), counted byte copies, the compression
// settings the model-file writer reads, and the test that finds a
// compressed stream behind a header line (pfa.h, section 7).
//
// Divisions, in order:
//   1. Settings
//   2. The expander's callbacks
//   3. Compression
//   4. Copies up to the magic, byte copies, buffer dumps
//   5. Expansion
//   6. Finding the compressed start

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "pfainternal.h"

#include "coretools/lzw.h"
#include "coretools/memutil.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/scratch.h"
#include "coretools/ugc.h"

#include "btk/mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr int kInPiece = 131072;             // input read per coder call
constexpr int kCompressArea = 262400;        // 2 * kInPiece + 256: what the coder may write
constexpr int kExpandArea = 1572864;         // the expander's first output area
constexpr int kCopyPiece = 4096;             // byte copies
constexpr char kMagic[] = {'\x1F', '\x9D'};  // also the stop mark of the copy up to it
constexpr int kBannerLine = 1024;            // header lines of at most 1,023 bytes

// ===========================================================================
// 1. Settings
// ===========================================================================

std::atomic<int> gCompressFlag{0};
std::atomic<int> gCompressLevel{0};

bool isMagic(const unsigned char* b) {
    return b[0] == static_cast<unsigned char>(kMagic[0]) &&
           b[1] == static_cast<unsigned char>(kMagic[1]);
}

}  // namespace

int pfa_get_compress_flag() { return gCompressFlag.load(); }
int pfa_set_compress_flag(int on) { return gCompressFlag.exchange(on); }
int pfa_get_compress_level() { return gCompressLevel.load(); }
int pfa_set_compress_level(int level) { return gCompressLevel.exchange(std::clamp(level, -1, 9)); }

// ===========================================================================
// 2. The expander's callbacks
// ===========================================================================

void* uncompress_alloc_cb(void* old, int size, void*, btkMemMgr* pool) {
    if (size < 0)
        return nullptr;
    return old ? relocmem(old, static_cast<size_t>(size))
               : memmgr_getmem(pool, static_cast<size_t>(size));
}

int uncompress_free_cb(void** block) {
    relmem(block);
    return 0;
}

int uncompress_area_size_cb(void* area, void*) {
    return area ? static_cast<int>(getmem_area_size(area)) : 0;
}

// ===========================================================================
// 3. Compression
// ===========================================================================

namespace {

// 11 for bad handles, 2 a missing source, 7 no access (a location without
// an access method is not refused).
int checkCopy(const pfa* src, const pfa* dst, bool writeCheck) {
    if (!pfa_is_valid(src) || pfa_is_dir(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (pfa_access(src, 0) == 0)
        return PFA_E_NOT_FOUND;
    if (pfa_access(src, 4) == 0 || (writeCheck && pfa_access(dst, 2) == 0))
        return PFA_E_NO_ACCESS;
    return 0;
}

}  // namespace

int pfa_compress_file(pfa* src, pfa* dst) {
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_compress_file", "Compress a file into a new file.");
    if (const int status = checkCopy(src, dst, true))
        return status;
    coretools::MemBlock<unsigned char> in(static_cast<unsigned char*>(getmem_null(kInPiece)));
    coretools::MemBlock<unsigned char> out(static_cast<unsigned char*>(getmem_null(kCompressArea)));
    if (!in || !out)
        return PFA_E_NO_SPACE;
    lzw_encoder* state = nullptr;
    int result = 0;
    int readStatus = 0;
    bool stopped = false;
    for (;;) {
        int got = 0;
        readStatus = pfa_read_file(src, kInPiece, &got, in.get());
        if (readStatus != 0)
            break;
        unsigned char* area = out.get();
        const int n = compress_buffer(&area, in.get(), &state, got, 2);
        if (n < 0) {
            result = PFA_E_ERROR;
            stopped = true;
            break;
        }
        if (n > 0 && (result = pfa_write_file(dst, static_cast<unsigned>(n), out.get())) != 0) {
            stopped = true;
            break;
        }
    }
    unsigned char* area = out.get();
    if (!stopped && readStatus == PFA_E_QUIT) {
        const int n = compress_buffer_finish(&area, &state);
        if (n < 0)
            result = PFA_E_ERROR;
        else if (n > 0)
            result = pfa_write_file(dst, static_cast<unsigned>(n), out.get());
    } else {
        if (!stopped)
            result = readStatus;
        compress_buffer_finish(&area, &state);  // releases the coder's state
    }
    return result;
}

// ===========================================================================
// 4. Copies up to the magic, byte copies, buffer dumps
// ===========================================================================

namespace {

// Bytes a text read holds for the caller, or a transcoding stream: the
// location's own copy would pass them by.
bool holdsBytes(const pfa* handle) {
    const pfa_stream* s = handle->stream;
    if (!s || (handle->flags & PFA_F_SUBSTITUTE))
        return true;
    return s->leftover_pos < s->leftover_len ||
           (s->transcoding && (s->converter_in || s->converter_out));
}

// The copy through the layer's byte reads and writes.
int copyBytewise(pfa* src, pfa* dst, int* at_eof) {
    int previous = pfa_fgetc(src);
    if (previous < 0) {
        *at_eof = 1;
        return PFA_E_NOT_FOUND;
    }
    for (;;) {
        const int c = pfa_fgetc(src);
        if (c < 0) {
            if (pfa_fputc(previous, dst) != 0)
                return PFA_E_ERROR;
            *at_eof = 1;
            return PFA_E_NOT_FOUND;
        }
        const unsigned char pair[2] = {static_cast<unsigned char>(previous),
                                       static_cast<unsigned char>(c)};
        if (isMagic(pair))
            return 0;
        if (pfa_fputc(previous, dst) != 0)
            return PFA_E_ERROR;
        previous = c;
    }
}

}  // namespace

int uncompress_thru_cookie(pfa* src, pfa* dst, int* at_eof) {
    int ignored = 0;
    if (!at_eof)
        at_eof = &ignored;
    *at_eof = 0;
    if (!pfa_is_open(src) || !pfa_is_open(dst))
        return PFA_E_NOT_VALID;
    if (src->loc_type == dst->loc_type && !holdsBytes(src) && !holdsBytes(dst))
        return pfa_copy_through_cookie(src, dst, kMagic, at_eof);
    // Between location types (or past held bytes) the copy goes byte by
    // byte: answering success with nothing copied would send the expander
    // to the wrong place.
    return copyBytewise(src, dst, at_eof);
}

int pfa_copy_bytes(pfa* src, pfa* dst, int count) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (count < 0)
        return PFA_E_INVALID_INPUT;
    char piece[kCopyPiece];
    while (count > 0) {
        int got = 0;
        const int wanted = std::min(count, kCopyPiece);
        if (pfa_read_file(src, wanted, &got, piece) != 0 || got <= 0)
            return PFA_E_ERROR;
        if (pfa_write_file(dst, static_cast<unsigned>(got), piece) != 0)
            return PFA_E_ERROR;
        count -= got;
    }
    return pfa_flush_file(dst) == 0 ? 0 : PFA_E_ERROR;
}

int pfa_write_buffer_to_file(const char* name, const char* data, int len) {
    if (!name || len < 0 || (!data && len > 0))
        return PFA_E_INVALID_INPUT;
    pfa* file = pfa_open_name_auto(name, "wb");
    if (!file)
        return PFA_E_CANT_OPEN;
    int status = len > 0 ? pfa_write_file(file, static_cast<unsigned>(len), data) : 0;
    const int closed = pfa_close(file);
    if (status == 0)
        status = closed;
    pfa_free_kdx_file(&file);
    return status;
}

// ===========================================================================
// 5. Expansion
// ===========================================================================

int pfa_uncompress_file(pfa* src, pfa* dst, int count) {
    if (const int status = checkCopy(src, dst, false))
        return status;
    if (count < -1)
        return PFA_E_INVALID_INPUT;
    if (count == -1) {
        int atEof = 0;
        if (uncompress_thru_cookie(src, dst, &atEof) != 0)
            return atEof ? 0 : PFA_E_ERROR;  // a plain file is now copied whole
        // The magic was consumed: the expander reads it itself.
        int pos = 0;
        if (pfa_get_file_position(src, &pos) != 0 || pos < 2 ||
            pfa_set_file_position(src, pos - 2) != 0)
            return PFA_E_ERROR;
    }
    coretools::MemBlock<unsigned char> in(static_cast<unsigned char*>(getmem_null(kInPiece)));
    coretools::MemBlock<unsigned char> index(
        static_cast<unsigned char*>(getmem_null(LZW_INDEX_AREA_SIZE)));
    auto* out =
        static_cast<unsigned char*>(uncompress_alloc_cb(nullptr, kExpandArea, nullptr, nullptr));
    void* dict = nullptr;
    lzw_decoder* state = nullptr;
    int result = 0;
    if (!in || !index || !out) {
        void* area = out;
        uncompress_free_cb(&area);
        return PFA_E_NO_SPACE;
    }
    int consumed = 0;
    int readStatus = 0;
    bool stopped = false;
    while (count == -1 || consumed < count) {
        const int wanted = count == -1 ? kInPiece : std::min(kInPiece, count - consumed);
        int got = 0;
        readStatus = pfa_read_file(src, wanted, &got, in.get());
        if (readStatus != 0)
            break;
        consumed += got;
        // The output area goes out whenever it is full, so memory stays
        // bounded whatever the ratio. A piece may end inside a group of
        // codes and give nothing yet: the next piece completes it.
        for (int taken = 0; !stopped && taken < got;) {
            int used = 0;
            const int n = uncompress_buffer_bounded(
                in.get() + taken, got - taken, &used, &out, &state, index.get(), &dict,
                uncompress_area_size_cb, uncompress_alloc_cb, nullptr, nullptr);
            if (n < 0 || (used == 0 && n == 0)) {
                result = PFA_E_ERROR;
                stopped = true;
            } else if (n > 0 &&
                       (result = pfa_write_file(dst, static_cast<unsigned>(n), out)) != 0) {
                stopped = true;
            }
            taken += used;
        }
        if (stopped)
            break;
    }
    const bool complete = !stopped && (readStatus == PFA_E_QUIT || consumed == count);
    if (complete) {
        result = 0;
        const int n =
            uncompress_buffer_finish(&out, &state, index.get(), &dict, uncompress_area_size_cb,
                                     uncompress_alloc_cb, nullptr);
        if (n < 0)
            result = PFA_E_ERROR;
        else if (n > 0)
            result = pfa_write_file(dst, static_cast<unsigned>(n), out);
    } else {
        if (!stopped)
            result = readStatus;
        // The state and the dictionary area go back whatever happened.
        uncompress_buffer_finish(&out, &state, index.get(), &dict, uncompress_area_size_cb,
                                 uncompress_alloc_cb, nullptr);
    }
    if (dict)
        scratch_buf_release(&dict);
    void* area = out;
    uncompress_free_cb(&area);
    return result;
}

// ===========================================================================
// 6. Finding the compressed start
// ===========================================================================

int pfa_find_compressed_start(pfa* file, int* offset) {
    if (!file || !offset)
        return PFA_E_NOT_VALID;
    *offset = 0;
    int start = 0;
    const bool positioned = pfa_get_file_position(file, &start) == 0;
    unsigned char two[2];
    int got = 0;
    if (pfa_read_file(file, 2, &got, two) == 0 && got == 2 && isMagic(two))
        return 1;
    // The header line begins the file: read it whole.
    if (positioned && pfa_set_file_position(file, start) != 0)
        return 0;
    char line[kBannerLine];
    for (;;) {
        int n = 0;
        if (pfa_fgets(file, kBannerLine, &n, line) != 0)
            return 0;
        if (std::strncmp(line, "#Kdx/", 5) == 0 ||
            std::strncmp(line, UGC_RECORD_BANNER, std::strlen(UGC_RECORD_BANNER)) == 0)
            break;
    }
    if (pfa_get_file_position(file, offset) != 0)
        return 0;
    got = 0;
    return pfa_read_file(file, 2, &got, two) == 0 && got == 2 && isMagic(two) ? 1 : 0;
}
