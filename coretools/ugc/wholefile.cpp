// Model files stored compressed as a whole, expanded into a copy beside
// them, and model files whose lines end in CR LF, told apart and repaired
// into a copy with LF ends: the steps the open paths (openclose.cpp) take
// before a header is read.
//
// Divisions: 1. whole-file compression; 2. CR LF files.
//
// Every copy is created exclusively beside its file and takes the handle's
// place only when it is complete; the expansion stops at the expand limit.

#include "coretools/ugcfile.h"

#include "coretools/appmode.h"
#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/ugcio.h"
#include "coretools/ugctoc.h"

#include "openfiles.h"
#include "ugcinternal.h"

#include "btk/mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

using namespace coretools::ugcopen;

// ===========================================================================
// 1. Whole-file compression
// ===========================================================================

namespace {

// Each expansion reads the limit once at its start, so a change made meanwhile applies from the
// next expansion on.
std::atomic<int64_t> sExpandLimit{UGC_EXPAND_LIMIT_DEFAULT};

// Reads at the current position and leaves the file past what it read, so callers that need the
// old position put it back. 0x1F 0x9D opens the output of the Unix compress tool; a file with
// fewer than two bytes left counts as not compressed.
bool twoBytesCompressed(pfa* p) {
    unsigned char b[2] = {0, 0};
    int got = 0;
    if (pfa_read_file(p, 2, &got, b) != 0 || got < 2)
        return false;
    return b[0] == 0x1F && b[1] == 0x9D;
}

// The handle reads from copy from now on. The original's handle is kept
// aside the first time; an earlier copy's handle goes, and its file with the
// earlier temporary's name.
void readFromCopy(ugc_file* h, PfaHandle& copy) {
    // When an expanded file is then repaired for CR LF, the second call finds orig_pfa set: h->pfa
    // is the expanded copy and is disposed of, while orig_pfa still holds the user's own file.
    if (h->orig_pfa)
        pfa_dispose(&h->pfa);
    else
        h->orig_pfa = h->pfa;
    // The callers store the new copy's name only after this call, so the old name must be used up
    // here or its file would stay on disk.
    if (h->temp_copy_name) {
        deleteByName(h->temp_copy_name);
        relmem(&h->temp_copy_name);
    }
    h->pfa = copy.release();
}

}  // namespace

// Returns the limit that was in force, so a caller can put it back later. Zero or a negative value
// restores the default.
int64_t ugc_set_expand_limit(int64_t limit) {
    if (limit <= 0)
        limit = UGC_EXPAND_LIMIT_DEFAULT;
    return sExpandLimit.exchange(limit);
}

// Kind 0 looks at the current position and then after one text line, kind 2 only after the line,
// kind 3 nowhere, and the others only at the position. header_length gets the offset where the
// compressed bytes begin, or -1: with a plain 40-byte first line at offset 0 it gets 40. The file
// position is put back once it has been read.
int ugc_is_old_compressed(ugc_file* h, int* header_length, int kind) {
    if (header_length)
        *header_length = -1;
    if (kind > 5) {
        dbg_err_crash("ugc_is_old_compressed", "forget something?");
        return 0;
    }
    if (kind == 3 || !ugc_is_valid(h) || !h->pfa)
        return 0;
    int start = 0;
    if (pfa_get_file_position(h->pfa, &start) != 0)
        return 0;
    bool compressed = false;
    int length = -1;
    if (kind != 2) {
        compressed = twoBytesCompressed(h->pfa);
        if (compressed)
            length = start;
    }
    if (!compressed && (kind == 2 || kind == 0)) {
        // The first test has moved the file on by up to two bytes, which belong to the line read
        // next.
        pfa_set_file_position(h->pfa, start);
        char line[UGC_HEADER_LINE_MAX + 1];
        int got = 0;
        if (pfa_fgets(h->pfa, sizeof line, &got, line) == 0 && got > 0) {
            line[std::min(got, UGC_HEADER_LINE_MAX)] = '\0';
            // Called for its side effect: a banner line settles the handle's line-end flags while
            // the line is at hand.
            ugc_check_record_banner_dossed(h, line);
            int after = 0;
            pfa_get_file_position(h->pfa, &after);
            compressed = twoBytesCompressed(h->pfa);
            if (compressed)
                length = after;
        }
    }
    pfa_set_file_position(h->pfa, start);
    if (header_length && compressed)
        *header_length = length;
    return compressed ? 1 : 0;
}

// Kinds 0 and 1 test from the start of the file and leave it there; kinds 2 and 4 test from
// wherever the file stands. Kind 3 asks the table of contents code instead.
int ugc_is_file_compressed(ugc_file* h, int* position, int kind) {
    if (position)
        *position = -1;
    if (kind > 4 || kind < 0) {
        dbg_err_crash("ugc_is_file_compressed", "Unsupported Compression Type");
        return 0;
    }
    if (!ugc_is_valid(h) || !h->pfa)
        return 0;
    if (kind == 3)
        return ugc_toc_end_compressed(h, position);
    if (kind == 0 || kind == 1)
        pfa_set_file_position(h->pfa, 0);
    return ugc_is_old_compressed(h, position, kind);
}

// Copies the first header_length bytes as they are and decodes the rest. Returns 1 with the handle
// reading the copy from its start, or 0 with the handle still on the original file, whose position
// may have moved. The -1 that the compression tests give for a plain file is refused.
int ugc_expand_to_temp(ugc_file* h, int type_code, int header_length) {
    if (!ugc_is_valid(h) || !h->pfa || header_length < 0)
        return 0;
    int objType = ugc_obj_type_of_type(type_code);
    if (objType < 0) {
        objType = pfa_get_obj_type(h->pfa);
        if (objType < 0 || objType == -2)
            objType = -6;
    }
    PfaHandle copy(ugc_temp_beside(h->pfa, objType, "wb+"));
    if (!copy.get())
        return 0;
    bool ok = pfa_set_file_position(h->pfa, 0) == 0;
    if (ok && header_length > 0)
        ok = pfa_copy_bytes(h->pfa, copy.get(), header_length) == 0;
    // The rest through the decoder, never past the limit.
    constexpr int kPiece = 0x20000;
    unsigned char* in = static_cast<unsigned char*>(getmem_null(kPiece));
    unsigned char* index = static_cast<unsigned char*>(getmem_null(LZW_INDEX_AREA_SIZE));
    auto* out =
        static_cast<unsigned char*>(uncompress_alloc_cb(nullptr, 0x180000, nullptr, nullptr));
    void* dict = nullptr;
    lzw_decoder* state = nullptr;
    const int64_t limit = sExpandLimit.load();
    // The header counts towards the limit: with a limit of 1000 and a header of 40, 960 decoded
    // bytes still pass and one more fails.
    int64_t written = header_length;
    // A missing buffer only clears ok, so the loop is skipped and the common release below still
    // runs.
    if (!in || !index || !out)
        ok = false;
    while (ok) {
        int got = 0;
        const int status = pfa_read_file(h->pfa, kPiece, &got, in);
        // PFA_E_QUIT is not a failure: bytes that came with it are still decoded, and the loop
        // ends after them.
        if (status != 0 && status != PFA_E_QUIT) {
            ok = false;
            break;
        }
        // The output area goes out whenever it is full: memory stays bounded
        // and the limit is checked as the expansion goes.
        for (int taken = 0; ok && taken < got;) {
            int used = 0;
            const int n = uncompress_buffer_bounded(in + taken, got - taken, &used, &out, &state,
                                                    index, &dict, uncompress_area_size_cb,
                                                    uncompress_alloc_cb, nullptr, nullptr);
            // The order of the tests matters. A negative n must not reach the sum, and the limit
            // is checked before the write, so no bytes past it reach the disk. A call that neither
            // takes input nor gives output would repeat forever, so it counts as an error.
            if (n < 0 || (used == 0 && n == 0) || (written += n) > limit ||
                (n > 0 && pfa_write_file(copy.get(), static_cast<unsigned>(n), out) != 0))
                ok = false;
            taken += used;
        }
        if (!ok)
            break;
        if (status == PFA_E_QUIT || got == 0)
            break;
    }
    // The decoder may still hold output after the last input byte; it passes the same limit and
    // write checks.
    if (ok) {
        const int n = uncompress_buffer_finish(&out, &state, index, &dict, uncompress_area_size_cb,
                                               uncompress_alloc_cb, nullptr);
        if (n < 0 || (written += n) > limit ||
            (n > 0 && pfa_write_file(copy.get(), static_cast<unsigned>(n), out) != 0))
            ok = false;
    }
    // A run that stopped early never reached the finish above, so the decoder is finished here and
    // its output dropped.
    if (state)
        uncompress_buffer_finish(&out, &state, index, &dict, uncompress_area_size_cb,
                                 uncompress_alloc_cb, nullptr);
    // The decoder gets out by address and may replace the area, so the pointer as it stands now is
    // the one to free.
    void* area = out;
    uncompress_free_cb(&area);
    rlsmem(in);
    rlsmem(index);
    // A write error that shows only when buffers are flushed must still reject the copy.
    if (ok)
        ok = pfa_flush_file(copy.get()) == 0;
    if (!ok) {
        pfa_close(copy.get());
        pfa_delete_file(copy.get(), 0);
        return 0;
    }
    pfa_close(h->pfa);
    // This must come before readFromCopy, while h->pfa is still the handle the record moves from.
    pfa_move_instance_record(h->pfa, copy.get());
    readFromCopy(h, copy);
    h->flags |= UGC_TEMP_COPY;
    h->flags &= ~UGC_WRITE_END;
    h->compressing = 0;
    h->temp_copy_name = poolText(h->pool, fullName(h->pfa));
    pfa_set_file_position(h->pfa, 0);
    // The buffer still describes the compressed file, so it is emptied and its file position set
    // to the copy's start.
    ugc_reset_buffer(h);
    h->buf_file_pos = 0;
    return 1;
}

// ===========================================================================
// 2. CR LF files
// ===========================================================================

int ugc_check_record_banner_dossed(ugc_file* h, const char* line) {
    // Once the line ends are known the stored answer wins and line is not looked at. Only a real
    // banner line settles the flags; for another line the answer is given but not remembered.
    if (!ugc_is_valid(h))
        return 0;
    if (h->flags & UGC_EOL_KNOWN)
        return (h->flags & UGC_CRLF) ? 1 : 0;
    if (!line)
        return 0;
    const size_t n = std::strlen(line);
    const bool crlf = n >= 2 && line[n - 1] == '\n' && line[n - 2] == '\r';
    if (isBannerLine(line)) {
        h->flags |= UGC_EOL_KNOWN;
        if (crlf)
            h->flags |= UGC_CRLF;
        else
            h->flags &= ~UGC_CRLF;
    } else {
        dbg_err_order_debug("ugc_check_record_banner_dossed", "called with fishy banner line %s",
                            line);
    }
    return crlf ? 1 : 0;
}

// A CR LF first line decides at once. Otherwise the lines starting with "#-" are passed over and
// the next line decides, so a header with LF ends before a CR LF banner still answers 1. The
// result is kept in the flags, and a file without readable lines is recorded as LF.
int ugc_file_is_dossed(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->pfa)
        return 0;
    if (h->flags & UGC_EOL_KNOWN)
        return (h->flags & UGC_CRLF) ? 1 : 0;
    int saved = 0;
    pfa_get_file_position(h->pfa, &saved);
    pfa_set_file_position(h->pfa, 0);
    char line[UGC_HEADER_LINE_MAX + 1];
    int got = 0;
    bool crlf = false;
    if (pfa_fgets(h->pfa, sizeof line, &got, line) == 0 && got > 0) {
        line[std::min(got, UGC_HEADER_LINE_MAX)] = '\0';
        const size_t n = std::strlen(line);
        crlf = n >= 2 && line[n - 1] == '\n' && line[n - 2] == '\r';
        if (!crlf) {
            // The record banner line: the first line after the header.
            while (pfa_fgets(h->pfa, sizeof line, &got, line) == 0 && got > 0) {
                line[std::min(got, UGC_HEADER_LINE_MAX)] = '\0';
                if (std::strncmp(line, "#-", 2) == 0)
                    continue;
                const size_t m = std::strlen(line);
                crlf = m >= 2 && line[m - 1] == '\n' && line[m - 2] == '\r';
                break;
            }
        }
    }
    pfa_set_file_position(h->pfa, saved);
    h->flags |= UGC_EOL_KNOWN;
    if (crlf)
        h->flags |= UGC_CRLF;
    else
        h->flags &= ~UGC_CRLF;
    return crlf ? 1 : 0;
}

// The handle must be valid and have a file, as neither is checked here. The repair goes ahead only
// when the bound correctfile_main returns 0 and sets a nonzero answer.
int ugc_repair_crlf(ugc_file* h) {
    if (is_run_mode(RUN_MODE_REGRESSION_A) || is_run_mode(RUN_MODE_REGRESSION_B) ||
        is_run_mode(RUN_MODE_REGRESSION_C) || is_run_mode(RUN_MODE_REGRESSION_D)) {
        dbg_err_crash("ugc_get_header", "corrupt UGC file (NT CR's)");
        return 0;
    }
    if (is_run_mode(RUN_MODE_EXTRA_REGTEST) || get_app_mode() == 3)
        dbg_err_info("ugc_get_header", "corrupt UGC file (NT CR's)");
    auto correct = kdx_bound_as<ugc_correctfile_fn>(kdx_bound("correctfile_main"));
    int answer = 0;
    if (!correct || correct(&answer) != 0 || answer == 0)
        return 0;
    PfaHandle copy(ugc_temp_beside(h->pfa, pfa_get_obj_type(h->pfa), "wb"));
    if (!copy.get())
        return 0;
    // The copy goes to the next version of the exclusive name made here.
    pfa_close(copy.get());
    // The name is noted before the copy is made, because copying may move the handle to another
    // version of it.
    const std::string placeholder = fullName(copy.get());
    pfa_close(h->pfa);
    int status = 0;
    char release[8] = "";
    pfa_set_file_position(h->pfa, 0);
    const int copied = pfa_copy_text_file_to_lf(h->pfa, copy.get(), &status, release);
    if (copied != 1) {
        deleteByName(placeholder.c_str());
        return 0;
    }
    // If the name did not change, the placeholder is the finished copy itself and must stay.
    if (fullName(copy.get()) != placeholder)
        deleteByName(placeholder.c_str());
    readFromCopy(h, copy);
    h->temp_copy_name = poolText(h->pool, fullName(h->pfa));
    ugc_reset_buffer(h);
    h->buf_file_pos = 0;
    // Later line-end checks now answer LF from the flags without reading the file.
    h->flags |= UGC_EOL_KNOWN;
    h->flags &= ~UGC_CRLF;
    // A failure here returns 0 with the handle already on the copy and the original kept in
    // orig_pfa.
    if (pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, "rb") != 0)
        return 0;
    std::strcpy(h->fopen_mode, "rb");
    return 1;
}
