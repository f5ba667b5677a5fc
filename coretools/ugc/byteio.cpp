// The container's byte layer: the buffer, flushing with the checksum and the
// part's compressor, refilling in text and binary mode with the part's
// decoder, positions, pausing, and the read-ahead thread.
//
// Divisions: 1. buffer and open mode; 2. writing; 3. reading; 4. positions
// and sizes; 5. pausing; 6. the read-ahead thread.

#include "coretools/options.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/ugcfile.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/thread.h"

#include "heldlines.h"
#include "linecheck.h"
#include "ugcinternal.h"

#include "coretools/ugcvalue.h"

#include <cstring>

namespace {

constexpr char kEndLine[] = "#END_OF_UGC";
// Counts the text without its NUL; ugc_read_buffer_low copies one byte more, so the terminator
// goes along with it.
constexpr int kEndLineLength = 11;

// Forgets the content and puts a NUL at the start, so text code sees an empty line. It copes with
// a handle that has no buffer and leaves buf_file_pos to the caller.
void emptyBuffer(ugc_file* h) {
    h->bin_pops_at = 0;
    if (h->buf)
        h->buf[0] = 0;
    h->buf_pos = h->buf_len = 0;
    h->bin_ptr = h->buf;
}

bool binary(const ugc_file* h) { return (h->flags & UGC_BINARY) != 0; }

// In binary mode the position lives in bin_ptr.
void takeBinaryPosition(ugc_file* h) {
    // Without a buffer or a binary pointer there is nothing to subtract, so buf_pos keeps its
    // value; in text mode buf_pos is already the true position.
    if (binary(h) && h->bin_ptr && h->buf)
        h->buf_pos = static_cast<int>(h->bin_ptr - h->buf);
}

// Grows a buffer held through the three pointers to size usable bytes (one
// spare for a NUL); moves the handle's binary positions along when it is the
// handle's own buffer.
bool growBlock(ugc_file* h, unsigned char** buffer, int* alloc, int size) {
    // A request that already fits changes nothing, so the block stays where it is and does not
    // shrink.
    if (size <= *alloc)
        return true;
    if (size > UGC_BUFFER_LIMIT)
        return false;
    const bool own = buffer == &h->buf;
    // The resize may move the block, so both pointers are turned into offsets before it and
    // rebuilt from the new address after it. An offset of -1 means the pointer was null or the
    // buffer belongs to the read-ahead side.
    const ptrdiff_t binAt = own && h->bin_ptr ? h->bin_ptr - h->buf : -1;
    const ptrdiff_t refillAt = own && h->bin_refill ? h->bin_refill - h->buf : -1;
    auto* grown = static_cast<unsigned char*>(relocmem(*buffer, static_cast<size_t>(size) + 1));
    // Pointer, size and positions are stored after this test, so a failed growth leaves the
    // handle's fields as they were.
    if (!grown)
        return false;
    *buffer = grown;
    *alloc = size;
    if (binAt >= 0)
        h->bin_ptr = grown + binAt;
    if (refillAt >= 0)
        h->bin_refill = grown + refillAt;
    return true;
}

// A part being read compressed: its record carries the decoder's area.
bool readingCompressed(const ugc_file* h) {
    return !h->compressing && h->compress_info && h->compress_info->enabled &&
           h->compress_info->index_area;
}

// Tests the low two bits of portion_state: 1 and 2 count as open, 0 and 3 do not. Higher bits are
// masked off, so 9 gives 1 and is open, while 8 gives 0 and is not.
bool openPortion(const ugc_file* h) {
    if (!h->toc)
        return false;
    const int portion = h->toc->portion_state & 3;
    return portion == 1 || portion == 2;
}

}  // namespace

// ===========================================================================
// 1. Buffer and open mode
// ===========================================================================

int ugc_write_buffer_alloc(ugc_file* h) {
    // Prepares the handle for a fresh start at file position 0. A buffer that is already there is
    // reused, with its content and positions discarded.
    if (!ugc_is_valid(h))
        return 0;
    if (!h->buf) {
        h->buf = static_cast<unsigned char*>(memmgr_getmem(h->pool, UGC_BUFFER_ALLOC + 1));
        if (!h->buf)
            return 0;
    }
    h->buf_alloc = UGC_BUFFER_ALLOC;
    // buf_size is the working limit that reads and appends obey; buf_alloc is the capacity behind
    // it. The two are set apart here and change separately later.
    h->buf_size = UGC_BUFFER_UNIT;
    h->buf_file_pos = 0;
    emptyBuffer(h);
    h->bin_refill = h->buf;
    return 1;
}

void ugc_release_buffer(ugc_file* h) {
    if (!ugc_is_valid(h))
        return;
    // The read-ahead thread takes its carry from this buffer.
    ugc_stop_read_ahead(h);
    relmem(&h->buf);
    // With buf_size at 0 a later ugc_flush returns at once, and ugc_append_bytes finds no room and
    // takes nothing.
    h->buf_alloc = h->buf_size = h->buf_pos = h->buf_len = h->buf_file_pos = 0;
    h->bin_ptr = h->bin_refill = nullptr;
}

// Translates the open mode into the string used to open the file and stores both. Both reading
// modes share one string, as do update and edit, so open_mode stays the one way to tell them
// apart.
int ugc_set_open_mode(ugc_file* h, int mode) {
    const char* text = nullptr;
    switch (mode) {
        case UGC_OPEN_READ:
        case UGC_OPEN_READ_COPY:
            text = "rb";
            break;
        case UGC_OPEN_WRITE:
            text = "wb";
            break;
        // This string empties an existing file when it is opened, which is why ugc_resume_file
        // switches such a handle to update mode before it opens the file again.
        case UGC_OPEN_WRITE_SEEK:
            text = "wb+";
            break;
        case UGC_OPEN_UPDATE:
        case UGC_OPEN_EDIT:
            text = "rb+";
            break;
        default:
            break;
    }
    // An unknown mode has left text null, so it is refused here before anything in the handle
    // changes.
    if (!ugc_is_valid(h) || !text) {
        dbg_err_crash("ugc_set_open_mode", "invalid input");
        return 0;
    }
    // A handle whose mode is 0 or edit may take a new mode without a report. ugc_resume_file
    // relies on this by zeroing open_mode first.
    if (h->open_mode != 0 && h->open_mode != UGC_OPEN_EDIT)
        dbg_err_crash("ugc_set_open_mode", "form already set");
    h->open_mode = mode;
    std::strcpy(h->fopen_mode, text);
    return 1;
}

// ===========================================================================
// 2. Writing
// ===========================================================================

void ugc_update_checksum(ugc_file* h, const unsigned char* bytes, unsigned count) {
    // Two running sums, each kept to 16 bits: b adds the bytes, a adds the successive values of b,
    // so order matters. From zero, bytes 1, 2 give b = 3, a = 4, while 2, 1 give b = 3, a = 5. The
    // sums continue from the handle, so splitting the data over several calls gives the same
    // result.
    unsigned b = h->sum_b;
    unsigned a = h->sum_a;
    for (unsigned i = 0; i < count; ++i) {
        b = (b + bytes[i]) & 0xFFFF;
        a = (a + b) & 0xFFFF;
    }
    h->sum_b = static_cast<uint16_t>(b);
    h->sum_a = static_cast<uint16_t>(a);
}

// Sends a finished piece of compressor output to the file. The flush is tried even after a failed
// write, and the first failure is the one returned.
int ugcd_to_file(ugc_file* h, const unsigned char* bytes, int count, int /*final*/) {
    if (count <= 0)
        return 0;
    int result = pfa_write_file(h->pfa, static_cast<unsigned>(count), bytes);
    const int flushed = pfa_flush_file(h->pfa);
    if (result == 0)
        result = flushed;
    // The position advances by the full count whatever the result; a failure shows in the return
    // value alone.
    h->buf_file_pos += count;
    // The sum covers the bytes as they go to the file, so for a compressed part it runs over the
    // compressed data.
    ugc_update_checksum(h, bytes, static_cast<unsigned>(count));
    return result;
}

namespace {

// The buffer's bytes uncompressed.
int writePlain(ugc_file* h) {
    // Takes the length from buf_pos and leaves the buffer filled; emptying it is up to the caller,
    // as ugc_flush does.
    if (h->buf_pos <= 0)
        return 0;
    int result = pfa_write_file(h->pfa, static_cast<unsigned>(h->buf_pos), h->buf);
    if (result == 0)
        result = pfa_flush_file(h->pfa);
    h->buf_file_pos += h->buf_pos;
    ugc_update_checksum(h, h->buf, static_cast<unsigned>(h->buf_pos));
    return result;
}

// A compressed part that cannot be compressed any more: at its first flush it
// becomes a plain part; later its bytes are lost, so the failure is recorded
// in the handle and the process-wide latch for the close to report.
int compressionFailed(ugc_file* h, bool first) {
    if (first) {
        // The piece loop passes first as true only before it has written a piece, so buf still
        // holds the whole input and can go out as it is. Clearing compressing sends later flushes
        // straight to writePlain.
        ugc_release_compress_info(h);
        h->compressing = 0;
        return writePlain(h);
    }
    h->write_failed = -1;
    ugc_set_write_failed();
    return -1;
}

}  // namespace

namespace {

int writeOut(ugc_file* h, int flag, int final);

}  // namespace

// Every write of the buffer, plain or compressed (a close's last compressed
// piece included), that fails is recorded in the handle and the
// process-wide latch here, whoever asked for it.
int ugc_actually_write(ugc_file* h, int flag, int final) {
    // The buffer is not emptied here. A caller other than ugc_flush must do that itself, or the
    // same bytes go out again.
    const int result = writeOut(h, flag, final);
    if (result != 0) {
        h->write_failed = -1;
        ugc_set_write_failed();
    }
    return result;
}

namespace {

// Writes the buffer by one of two routes: plain, or in pieces through the compressor. A compressed
// part can fall back to the plain route while its first piece is still unwritten.
int writeOut(ugc_file* h, int flag, int final) {
    takeBinaryPosition(h);
    // Counted before compression, so part_bytes is the length of the data and not of what reaches
    // the file.
    h->part_bytes += h->buf_pos;
    if (!h->compressing)
        return writePlain(h);
    ugc_compress_info* ci = ugc_get_compress_info(h, 0);
    if (!ci)
        return compressionFailed(h, true);
    // Remembered and cleared at once, because both the failure fallback and the test whether
    // compression pays apply to the part's first flush.
    const bool first = ci->first != 0;
    ci->first = 0;
    if (!ci->enabled)
        return writePlain(h);
    // With flag 0 no buffer bytes are fed to the compressor, but the loop below still runs once,
    // so a final call can collect what the compressor holds back.
    const int input = flag ? h->buf_pos : 0;
    // The codec wants 2 x count + 256 bytes of room: a buffer grown past the
    // unit goes through in pieces, each written before the next.
    int done = 0;
    int result = 0;
    do {
        // An input of two and a half units becomes pieces of one unit, one unit and half a unit.
        const int piece = input - done > UGC_BUFFER_UNIT ? UGC_BUFFER_UNIT : input - done;
        unsigned char* out = ci->out;
        int n = 0;
        if (piece > 0) {
            n = ugc_compress_piece(h, h->buf + done, piece, &out);
            if (n < 0)
                return compressionFailed(h, first && done == 0);
        }
        const bool lastPiece = done + piece >= input;
        // The compressor is finished after the last piece, and its tail is placed right behind
        // that piece's n bytes so both go out in one write.
        if (final && lastPiece) {
            unsigned char* end = ci->out + n;
            const int tail = ugc_compress_finish_checked(h, &end);
            if (tail < 0)
                return compressionFailed(h, first && done == 0);
            n += tail;
        }
        // The first piece must shrink to 90 percent or less. For 1000 bytes, 900 compressed gives
        // 9000 against 9000 and stays compressed; 901 gives 9010 and goes plain.
        if (first && done == 0 && piece > 0 && n * 10 > piece * 9) {
            // Compression does not pay: the part is written plain.
            if (!final) {
                // What this finish produces is dropped, since the raw buffer is written instead.
                unsigned char* end = ci->out;
                ugc_compress_finish_checked(h, &end);
            }
            h->codec_state = nullptr;
            ugc_release_compress_info(h);
            h->compressing = 0;
            // Writes the whole buffer, not just this piece; done is still 0, so no byte goes out
            // twice.
            return writePlain(h);
        }
        if (n > 0) {
            // The integer quotient plus one lies above the true ratio: 1000 bytes packed into 300
            // give 3 + 1 = 4. best_ratio keeps the highest value seen.
            const int ratio = piece / n + 1;
            if (ratio > ci->best_ratio)
                ci->best_ratio = ratio;
            const int written = ugcd_to_file(h, ci->out, n, final);
            // Later pieces are still compressed and written after a failure, while result holds on
            // to the first error.
            if (written != 0 && result == 0)
                result = written;
        }
        done += piece;
    } while (done < input);
    return result;
}

}  // namespace

// Writes pending bytes and empties the buffer. The dirty flag separates bytes waiting to be
// written from bytes read from the file, which must not be written back.
void ugc_flush(ugc_file* h, int final) {
    takeBinaryPosition(h);
    // A held structure goes to the stream only once accepted.
    if (h->flags & coretools::ugcwalk::UGC_HELD_LINES)
        return;
    if (h->buf_pos == 0 || h->buf_size == 0 || !(h->flags & UGC_DIRTY))
        return;
    // The flag is cleared and the buffer emptied whether or not the write succeeds, so failed
    // bytes are not tried again and the error survives in write_failed and the latch.
    h->flags &= ~UGC_DIRTY;
    if (ugc_actually_write(h, 1, final) != 0) {
        h->write_failed = -1;
        ugc_set_write_failed();
    }
    emptyBuffer(h);
}

// Copies bytes in, flushing or growing as the buffer fills, and returns how many were taken. A
// result below count means no more room could be made.
int ugc_append_bytes(ugc_file* h, const char* bytes, int count) {
    if (count <= 0 || !bytes)
        return 0;
    takeBinaryPosition(h);
    // The buffer holds data that was read, and the file already stands behind it. With a block at
    // 1000 of 500 bytes and buf_pos 20, writing must go on at 1020, not 1500. The position is
    // asked before the reset, which would lose buf_pos; the emptied buffer then makes ugc_seek
    // move the file itself.
    if (!(h->flags & UGC_DIRTY) && h->buf_len > 0) {
        int pos = 0;
        ugc_tell(h, &pos);
        ugc_reset_buffer(h);
        ugc_seek(h, pos);
    }
    int done = 0;
    while (done < count) {
        int room = h->buf_size - h->buf_pos;
        if (room <= 0) {
            // Held bytes may not be flushed yet, so the buffer has to grow by what is still to
            // come.
            if (h->flags & coretools::ugcwalk::UGC_HELD_LINES) {
                if (!coretools::ugcwalk::growHeldBuffer(h, count - done))
                    break;
            } else {
                ugc_flush(h, 0);
            }
            room = h->buf_size - h->buf_pos;
            // Still no room after the flush, for instance with buf_size 0; leaving here keeps the
            // loop from running forever.
            if (room <= 0)
                break;
        }
        const int n = count - done < room ? count - done : room;
        std::memcpy(h->buf + h->buf_pos, bytes + done, n);
        h->buf_pos += n;
        // Kept in step with buf_pos, because in binary mode the next call derives buf_pos from
        // this pointer.
        h->bin_ptr = h->buf + h->buf_pos;
        h->flags |= UGC_DIRTY;
        done += n;
        if (h->buf_pos >= UGC_BUFFER_UNIT && !(h->flags & coretools::ugcwalk::UGC_HELD_LINES))
            ugc_flush(h, 0);
    }
    return done;
}

namespace coretools::ugcwalk {

// Passes the request to the handle's HeldLines object; without one it fails, and the append stops
// short.
bool growHeldBuffer(ugc_file* h, int more) {
    HeldLines* held = heldLinesOf(h);
    return held && held->makeRoom(more);
}

bool growHeldBlock(ugc_file* h, int size) {
    if (size <= h->buf_alloc)
        return true;
    // A new block taking only the held bytes: what a resize would copy and
    // fill past them is neither copied nor filled twice.
    unsigned char* grown;
    {
        // The braces confine this guard to the single allocation. A failure is handed back as
        // false with the old block still in place.
        btkMemQuietExhaustion quiet;
        grown = static_cast<unsigned char*>(memmgr_getmem(h->pool, static_cast<size_t>(size) + 1));
    }
    if (!grown)
        return false;
    if (h->buf_pos > 0)
        std::memcpy(grown, h->buf, static_cast<size_t>(h->buf_pos));
    relmem(&h->buf);
    // The bytes keep their offsets in the new block, so the write pointer is rebuilt from buf_pos.
    // buf_size is not raised here, just the capacity.
    h->buf = grown;
    h->buf_alloc = size;
    h->bin_ptr = grown + h->buf_pos;
    h->bin_refill = grown;
    return true;
}

// Writes bytes straight to the file, past the buffer and the compressor. Since writeOut is not
// involved, the position, part_bytes and checksum are all kept up here.
int writeHeldBytes(ugc_file* h, const unsigned char* bytes, int count) {
    if (count <= 0)
        return 0;
    int result = pfa_write_file(h->pfa, static_cast<unsigned>(count), bytes);
    if (result == 0)
        result = pfa_flush_file(h->pfa);
    h->buf_file_pos += count;
    h->part_bytes += count;
    ugc_update_checksum(h, bytes, static_cast<unsigned>(count));
    return result;
}

}  // namespace coretools::ugcwalk

// ===========================================================================
// 3. Reading
// ===========================================================================

int ugcd_from_file(ugc_file* h, int count, unsigned char* dst, int* got) {
    *got = 0;
    if (count <= 0)
        return 0;
    return pfa_read_file(h->pfa, count, got, dst);
}

// Fills a block and returns its length with the carry included, 0 when nothing came, or -1 on
// failure. The buffer and its sizes come in as pointers, so the read-ahead thread can fill its own
// block with the same code.
int ugc_read_buffer_low(ugc_file* h, unsigned char** buffer, int* alloc, int* size,
                        const unsigned char* carry, int carry_len) {
    if (h->flags & UGC_DIRTY) {
        dbg_err_crash("ugc_read_buffer_low", "Flush the buffer before read!");
        ugc_flush(h, 0);
    }
    // A text part that is used up yields the end line as if it had been in the file, so a line
    // reader stops on it. A part_left of -1 means the length is unknown and does not end the part
    // here.
    if (h->part_left == 0 && !binary(h)) {
        if (h->flags & UGC_NO_END_MARK)
            return 0;
        std::memcpy(*buffer, kEndLine, kEndLineLength + 1);
        return kEndLineLength;
    }
    if (carry_len < 0 || carry_len > *size)
        carry_len = 0;
    // Carry applies to binary reading alone. It may be the tail of the very buffer being filled,
    // as when ugc22_fill_buffer reads without the thread, so it is moved with a copy that allows
    // overlap.
    if (!binary(h) || !carry)
        carry_len = 0;
    else if (carry_len > 0)
        std::memmove(*buffer, carry, carry_len);
    const int space = *size - carry_len;
    const bool compressed = readingCompressed(h);
    int r;
    if (!compressed) {
        r = h->part_left == -1 || h->part_left > space ? space : h->part_left;
    } else {
        // The amount becomes the smallest of limit, space and, when known, part_left. With limit
        // 3000 and space 4000, a part_left of 5000 gives 3000 and one of 2000 gives 2000.
        const int limit = h->compress_info->limit;
        r = h->part_left == -1 || h->part_left >= limit
                ? (limit < space ? limit : space)
                : (h->part_left < space ? h->part_left : space);
    }
    int got = 0;
    // Compressed bytes land in the record's own area first and are decoded from there to just
    // behind the carry, so that area's size bounds the read as well.
    unsigned char* dst = compressed ? h->compress_info->out : *buffer + carry_len;
    if (compressed && r > h->compress_info->out_size)
        r = h->compress_info->out_size;
    const int status = ugcd_from_file(h, r, dst, &got);
    // Status 5 is let through like 0; got then says how many bytes arrived.
    if (status != 0 && status != 5)
        return -1;
    int delivered = got;
    if (compressed && got > 0) {
        ugc_compress_info* ci = h->compress_info;
        // True when this read reaches the end of the part, the moment to finish the decoder. With
        // an unknown length it stays false.
        const bool lastStretch = h->part_left != -1 && got >= h->part_left;
        ugc_decode_context context{h, carry_len, buffer, alloc, size};
        unsigned char* out = *buffer + carry_len;
        const int decoded = ugc_uncompress(h, lastStretch, dst, got, &out, space, &context);
        ci->first = 0;
        if (decoded < 0) {
            // The decoder's state stays for the record's release: this may
            // run on the read-ahead thread, which must not stop itself.
            dbg_err_crash("ugc_read_buffer_low", "trouble");
            return -1;
        }
        delivered = decoded;
        if (lastStretch) {
            // Taken from *buffer anew, since the context gave the decoder the address of the
            // buffer pointer and of its sizes.
            unsigned char* tail = *buffer + carry_len + decoded;
            context.end = carry_len + decoded;
            const int more = ugc_uncompress_finish(h, &tail, *size - context.end, &context);
            if (more < 0) {
                dbg_err_crash("ugc_read_buffer_low", "Unexpected end");
                return -1;
            }
            delivered += more;
        }
        // A stream never yields more than the part's announced data length.
        ci->decoded += delivered;
        if (h->part_size >= 0 && ci->decoded > h->part_size) {
            dbg_err_crash("ugc_read_buffer_low", "trouble");
            return -1;
        }
        // Capacity is the hard bound and ends the read. Passing the working size alone, as tested
        // next, just raises that size to fit.
        if (carry_len + delivered > *alloc) {
            dbg_err_crash("ugc_read_buffer_low", "hull breach");
            return -1;
        }
        if (carry_len + delivered > *size) {
            dbg_err_info("ugc_read_buffer_low", "adjusted buff_size to %d", carry_len + delivered);
            *size = carry_len + delivered;
        }
    }
    const int total = carry_len + delivered;
    // The block has one spare byte past alloc, so a completely full one can still be closed: with
    // alloc 100 and total 100 the NUL goes to index 100.
    if (total < *alloc + 1)
        (*buffer)[total] = 0;
    // part_left counts bytes as stored in the file, so got is subtracted and not the decoded
    // length. The floor of 0 keeps the count from turning into -1, which would mean an unknown
    // length.
    if (got > 0 && h->part_left != -1) {
        h->part_left -= got;
        if (h->part_left < 0)
            h->part_left = 0;
    }
    return total;
}

// Makes the next block current, either by swapping in the one read ahead or by reading it here. On
// the swap path the carry arguments go unused, because the thread has already put its own carry in
// front.
int ugc_next_block(ugc_file* h, const unsigned char* carry, int carry_len) {
    if (h->ra_state == 2) {
        // Waits until the thread has finished its block; before that its buffer and lengths may
        // not be touched.
        thrSemaphore_Decrement(h->ra_ready);
        std::swap(h->buf, h->ra_buf);
        std::swap(h->buf_alloc, h->ra_buf_alloc);
        std::swap(h->buf_size, h->ra_buf_size);
        h->buf_file_pos = h->ra_file_pos;
        h->buf_len = h->ra_len;
        h->bin_ptr = h->buf;
        // The part is used up, so the thread stays parked on ra_go, where ugc_maybe_start_thread
        // can wake it for a later part. The thread limit lowered at the start is raised again.
        if (h->part_left < 1) {
            h->ra_state = 0;
            thrThread_IncreaseLimitOfSafeThreads();
        } else {
            // Posted after the swap and after buf_len is set, because the thread takes its next
            // carry from them.
            thrSemaphore_Increment(h->ra_go);
        }
        return h->buf_len;
    }
    // Asks the file where this block will begin. A handle marked UGC_NO_SEEK keeps the position it
    // has counted itself.
    if (!(h->flags & UGC_NO_SEEK)) {
        int pos = 0;
        if (pfa_get_file_position(h->pfa, &pos) != 0)
            return -1;
        h->buf_file_pos = pos;
    }
    const int count =
        ugc_read_buffer_low(h, &h->buf, &h->buf_alloc, &h->buf_size, carry, carry_len);
    // State 1 is a request for read-ahead. It is answered once the first block is in, when
    // part_left shows whether more is to come, and the state then becomes 0 or 2.
    if (h->ra_state == 1)
        ugc_maybe_start_thread(h);
    return count;
}

// Replaces the block without carrying anything over, so the caller must have used or copied the
// old bytes.
int ugc_refill(ugc_file* h, int* end_of_data) {
    ugc_reset_buffer(h);
    const int n = ugc_next_block(h, nullptr, 0);
    // Written only when it changes: a read-ahead thread may be reading it.
    if (h->buf_len != (n < 0 ? 0 : n))
        h->buf_len = n < 0 ? 0 : n;
    // A failure is negative and thus not reported as the end of the data; the caller has to look
    // at the return value too.
    if (end_of_data)
        *end_of_data = n == 0;
    return n;
}

// Gives the last bytes of the block, at most UGC_CARRY, for the front of the next one. The result
// points into buf, so it goes stale when the buffer moves or is swapped; an empty block gives null
// and 0.
unsigned char* ugc_carry_over(ugc_file* h, int* count) {
    const int n = h->buf_len < UGC_CARRY ? h->buf_len : UGC_CARRY;
    *count = n > 0 ? n : 0;
    return n > 0 ? h->buf + h->buf_len - n : nullptr;
}

// Refills in binary mode while keeping the tail of the old block in front of the new data, so a
// value that straddles the boundary can be read in one stretch.
int ugc22_fill_buffer(ugc_file* h) {
    int consumed = static_cast<int>(h->bin_ptr - h->buf);
    if (consumed > h->buf_len) {
        if (h->part_left > 0)
            dbg_err_crash("ugc22_fill_buffer", "read past buffer end...");
        consumed = h->buf_len;
    }
    const int left = h->buf_len - consumed;
    int carryCount = 0;
    unsigned char* carry = ugc_carry_over(h, &carryCount);
    if (h->ra_state != 2 && h->part_left >= 0) {
        // If the rest of the part overshoots the buffer by a little, the buffer is enlarged so the
        // part can end in this block. A carry of 100 and 900 bytes left need 1012, the 12 being
        // room for the level changes added below. The sum is done in long long so a huge part_left
        // cannot overflow it.
        const long long whole = static_cast<long long>(carryCount) + h->part_left + 12;
        if (whole > h->buf_size && whole - h->buf_size <= 2 * UGC_CARRY) {
            ugc_read_buffer(h, static_cast<int>(whole));
            // Growing may have moved the buffer, so the old carry pointer is no longer usable.
            carry = ugc_carry_over(h, &carryCount);
        }
    }
    const int n = ugc_next_block(h, carry, carryCount);
    // Written only when it changes: the read-ahead thread takes its carry
    // from this buffer.
    if (h->buf_len != (n < 0 ? 0 : n))
        h->buf_len = n < 0 ? 0 : n;
    // The block now starts with carried bytes that lie before the position the new data was read
    // from.
    if (left > 0)
        h->buf_file_pos -= carryCount;
    // Points at the first unread byte. With 100 carried and 30 of them unread it is offset 70. The
    // unread count must not exceed the carry, which holds once the reader has reached bin_refill.
    h->bin_ptr = h->buf + carryCount - left;
    h->bin_refill = h->buf_len < UGC_CARRY ? h->buf : h->buf + h->buf_len - UGC_CARRY;
    // At the part's end a reader running past it climbs out of every
    // structure: four level changes of 128 levels. Only after a block that
    // brought data, so a reader that goes on past them meets the end.
    h->bin_pops_at = 0;
    if (h->ra_state != 2 && h->part_left == 0 && n > carryCount && h->buf_len + 12 < h->buf_alloc) {
        // Stored one higher than the offset, so 0 can mean that no level changes were added.
        h->bin_pops_at = h->buf_len + 1;
        unsigned char* const saved = h->bin_ptr;
        // ugc22_write_level_change writes through bin_ptr, so the pointer is lent to it at the end
        // of the data and put back afterwards. How far it moved gives the length added.
        h->bin_ptr = h->buf + h->buf_len;
        for (int i = 0; i < 4; ++i)
            ugc22_write_level_change(h, 128);
        const int added = static_cast<int>(h->bin_ptr - (h->buf + h->buf_len));
        if (added > 12)
            dbg_err_crash("ugc22_fill_buffer", "pops are too big");
        h->buf_len += added;
        h->buf[h->buf_len] = 0;
        h->bin_ptr = saved;
        // Moved to the very end so the added level changes lie before the refill mark.
        h->bin_refill = h->buf + h->buf_len;
    }
    return 0;
}

// Copies up to count bytes across as many blocks as needed and returns the number copied, which is
// short at the end of the data. A failed refill returns its negative result. With peek set, the
// position is put back on success.
int ugc_read_bytes(ugc_file* h, unsigned char* dst, int count, int peek) {
    takeBinaryPosition(h);
    if (h->buf_pos >= h->buf_len) {
        const int n = ugc_refill(h, nullptr);
        if (n < 1)
            return n;
    }
    int copied = 0;
    // Stays -1 while a peek remains inside one block; the position is noted before the first block
    // is given up.
    int remembered = -1;
    bool ended = false;
    while (h->buf_len - h->buf_pos < count - copied && !ended) {
        if (peek && remembered < 0)
            ugc_tell(h, &remembered);
        const int have = h->buf_len - h->buf_pos;
        std::memcpy(dst + copied, h->buf + h->buf_pos, have);
        copied += have;
        h->buf_pos = h->buf_len;
        int end = 0;
        const int n = ugc_refill(h, &end);
        if (n < 0)
            return n;
        ended = end != 0;
    }
    int rest = count - copied;
    if (rest > h->buf_len - h->buf_pos)
        rest = h->buf_len - h->buf_pos;
    if (rest > 0) {
        std::memcpy(dst + copied, h->buf + h->buf_pos, rest);
        copied += rest;
        h->buf_pos += rest;
    }
    // Must precede the seek below, which goes through ugc_flush and there reads the position back
    // from bin_ptr.
    h->bin_ptr = h->buf + h->buf_pos;
    if (peek) {
        // A peek that crossed blocks has lost its starting block and must seek back. Otherwise
        // stepping back is enough: from offset 5, peeking 10 bytes moves to 15 and returns to 5.
        if (remembered >= 0)
            ugc_seek(h, remembered);
        else
            h->buf_pos -= copied;
        h->bin_ptr = h->buf + h->buf_pos;
    }
    return copied;
}

// ===========================================================================
// 4. Positions and sizes
// ===========================================================================

void ugc_reset_buffer(ugc_file* h) {
    // Forgets the block without moving the file or changing buf_file_pos. ugc_tell then reports
    // the block's start, so a caller that needs the current position asks before this call.
    h->bin_pops_at = 0;
    h->buf_pos = h->buf_len = 0;
    h->bin_ptr = h->buf;
}

// The position is the block's start plus the offset in it, not where the file itself stands, which
// during reading is past the block.
int ugc_tell(ugc_file* h, int* pos) {
    if (!ugc_is_valid(h) || !pos)
        return 0;
    takeBinaryPosition(h);
    *pos = h->buf_file_pos + h->buf_pos;
    return 1;
}

int ugc_seek(ugc_file* h, int pos) {
    if (!ugc_is_valid(h))
        return 0;
    // Pending bytes belong at the old position, so they go out before anything moves.
    ugc_flush(h, 0);
    // A target inside the block moves the pointers alone, and the end counts as inside: a block at
    // 1000 of 500 bytes covers 1000 to 1500. An empty buffer takes the path through the file.
    if (pos >= h->buf_file_pos && pos <= h->buf_file_pos + h->buf_len && h->buf_len > 0) {
        h->buf_pos = pos - h->buf_file_pos;
        h->bin_ptr = h->buf + h->buf_pos;
        return 1;
    }
    emptyBuffer(h);
    h->buf_file_pos = pos;
    return pfa_set_file_position(h->pfa, pos) == 0;
}

int ugc_seek_end(ugc_file* h) {
    if (!ugc_is_valid(h))
        return 0;
    ugc_flush(h, 0);
    if (pfa_unwind_file(h->pfa) != 0)
        return 0;
    int pos = 0;
    // The new position is asked from the file instead of computed, and the buffer then starts
    // empty there.
    if (pfa_get_file_position(h->pfa, &pos) != 0)
        return 0;
    h->buf_file_pos = pos;
    emptyBuffer(h);
    return 1;
}

// Puts the file just behind the buffered block, where sequential reading or writing goes on.
// Resuming needs this because the file has been opened anew.
int ugc_sync_file_position(ugc_file* h) {
    if (!ugc_is_valid(h))
        return 0;
    return pfa_set_file_position(h->pfa, h->buf_file_pos + h->buf_len) == 0;
}

// Sets the working size, growing the block if needed and keeping its content. A smaller size
// lowers the limit but does not give memory back.
int ugc_read_buffer(ugc_file* h, int size) {
    if (!h || !h->buf || size < 1)
        return 0;
    if (h->flags & UGC_DIRTY) {
        dbg_err_crash("ugc_read_buffer", "Flush the buffer before read!");
        ugc_flush(h, 0);
    }
    if (!growBlock(h, &h->buf, &h->buf_alloc, size))
        return 0;
    h->buf_size = size;
    // The refill mark lies UGC_CARRY bytes before the end, or at the start when the buffer is
    // smaller than that.
    h->bin_refill = size < UGC_CARRY ? h->buf : h->buf + size - UGC_CARRY;
    h->buf[h->buf_alloc] = 0;
    return 1;
}

int reset_ugc_buffer_size(ugc_file* h) {
    if (!ugc_is_valid(h))
        return 0;
    if (h->buf) {
        if (h->flags & UGC_DIRTY) {
            dbg_err_crash("ugc_read_buffer", "Flush the buffer before read!");
            ugc_flush(h, 0);
        }
        // Seeks to where the handle already is: a filled block stays as it is, while with an empty
        // one the file is set to that position. Bit 8 of portion_state or UGC_NO_SEEK rules this
        // out.
        if (!(h->flags & UGC_NO_SEEK) && !(h->toc && (h->toc->portion_state & 8))) {
            int pos = 0;
            ugc_tell(h, &pos);
            ugc_seek(h, pos);
        } else if (is_run_mode(RUN_MODE_UGC_TRACE)) {
            dbg_err_info("reset_ugc_buffer_size", "skipping filepos code");
        }
    }
    // Just the working size returns to one unit; a block that has grown keeps its capacity.
    h->buf_size = UGC_BUFFER_UNIT;
    return 1;
}

// Lowers the working size for a while and hands back what ugc_temp_restore_buffer_size needs to
// undo it. A size that is not smaller changes nothing, and lowered then makes the restore a no-op.
void ugc_temp_set_buffer_size(ugc_file* h, int size, int* lowered, int* old) {
    *old = h->buf_size;
    *lowered = 0;
    if (size < h->buf_size) {
        h->buf_size = size;
        *lowered = 1;
    }
}

void ugc_temp_restore_buffer_size(ugc_file* h, int /*size*/, int lowered, int old) {
    if (!lowered)
        return;
    // The capacity may differ from when the size was saved, so the restored size is held to what
    // the block can take.
    if (old > h->buf_alloc) {
        dbg_err_crash("ugc_temp_restore_buffer_size", "incoming size too big");
        old = h->buf_alloc;
    }
    // The size has grown in the meantime, so the block may hold more than the old size allows; its
    // content is dropped.
    if (old < h->buf_size) {
        dbg_err_crash("ugc_temp_restore_buffer_size", "incoming size strangely small");
        h->buf_size = old;
        ugc_reset_buffer(h);
        return;
    }
    h->buf_size = old;
}

// Raises the capacity alone. Unlike ugc_read_buffer it leaves buf_size, so reads and appends keep
// their limit.
int ugc_grow_buffer(ugc_file* h, int size) {
    if (!ugc_is_valid(h))
        return 0;
    return growBlock(h, &h->buf, &h->buf_alloc, size) ? 1 : 0;
}

int ugc_is_open(const ugc_file* h) { return ugc_is_valid(h) && h->pfa && pfa_is_open(h->pfa); }

// ===========================================================================
// 5. Pausing
// ===========================================================================

int ugc_pause_file(ugc_file* h) {
    // Closes the file but keeps the handle and its positions for ugc_resume_file. The checks come
    // before the close, so a refusal leaves the handle in use.
    if (!ugc_is_valid(h) || !pfa_is_valid(h->pfa)) {
        dbg_err_info("ugc_pause_file", "bad pfa");
        return 0;
    }
    if (h->paused) {
        dbg_err_info("ugc_pause_file", "already paused");
        return 0;
    }
    if ((h->flags & UGC_DIRTY) || (h->flags & UGC_WRITING_STRUCT)) {
        dbg_err_info("ugc_pause_file", "still writing");
        return 0;
    }
    // Opening such a file again in its own mode would empty it, so it cannot be paused.
    if (h->open_mode == UGC_OPEN_WRITE) {
        dbg_err_info("ugc_pause_file", "No seekless append");
        return 0;
    }
    if (openPortion(h)) {
        dbg_err_info("ugc_pause_file", "inside a tag");
        return 0;
    }
    if (pfa_close(h->pfa) != 0)
        dbg_err_info("ugc_pause_file", "couldn't close pfa");
    // The pool is let go because the handle may be resumed on another thread; ugc_resume_file
    // takes the pool of the thread it runs on.
    h->pool = nullptr;
    h->paused = 1;
    return 1;
}

int ugc_resume_file(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->paused) {
        dbg_err_info("ugc_resume_file", "not paused");
        return 0;
    }
    switch (h->open_mode) {
        case UGC_OPEN_READ:
        case UGC_OPEN_READ_COPY:
            if (pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) != 0) {
                dbg_err_info("ugc_resume_file", "can't open for reading");
                return 0;
            }
            break;
        case UGC_OPEN_WRITE_SEEK:
        case UGC_OPEN_UPDATE:
            if (h->open_mode != UGC_OPEN_UPDATE) {
                // Zeroed so that ugc_set_open_mode accepts the change without reporting a mode
                // already set. From here on the handle stays in update mode, and the file keeps
                // what was written before the pause.
                h->open_mode = 0;
                ugc_set_open_mode(h, UGC_OPEN_UPDATE);
            }
            if (pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) != 0) {
                dbg_err_info("ugc_resume_file", "couldn't open for append");
                return 0;
            }
            ugc_sync_file_position(h);
            break;
        case UGC_OPEN_WRITE:
            dbg_err_info("ugc_resume_file", "can't do seekless append");
            return 0;
        case UGC_OPEN_EDIT:
            if (pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) != 0) {
                dbg_err_info("ugc_resume_file", "couldn't open for edit");
                return 0;
            }
            ugc_sync_file_position(h);
            break;
        default:
            dbg_err_crash("ugc_resume_file", "invalid input");
            return 0;
    }
    h->pool = memmgr_for_current_thread();
    // Cleared after a successful open, so a handle whose open failed is still paused and can be
    // resumed again.
    h->paused = 0;
    return 1;
}

// ===========================================================================
// 6. The read-ahead thread
// ===========================================================================

namespace {

// Reads one block per turn into the ra_ buffer, announces it through ra_ready and parks on ra_go.
// The two semaphores hand the file and the ra_ fields back and forth, so both sides do not use
// them at once.
void readAheadMain(thrThread* self) {
    auto* h = static_cast<ugc_file*>(thrThread_GetData(self));
    while (h->ra_thread == self) {
        int pos = 0;
        // Noted before the read, so ugc_next_block can take it as the start of the block. If the
        // position cannot be had, nothing is read and the block is empty.
        h->ra_file_pos = pfa_get_file_position(h->pfa, &pos) == 0 ? pos : -1;
        const unsigned char* carry = nullptr;
        int carryCount = 0;
        // Taken from the block the reader is still using. That block stays in place until the
        // reader has waited for ra_ready.
        if (binary(h))
            carry = ugc_carry_over(h, &carryCount);
        h->ra_len = h->ra_file_pos == -1 ? 0
                                         : ugc_read_buffer_low(h, &h->ra_buf, &h->ra_buf_alloc,
                                                               &h->ra_buf_size, carry, carryCount);
        thrSemaphore_Increment(h->ra_ready);
        thrSemaphore_Decrement(h->ra_go);
    }
}

}  // namespace

// Decides whether reading ahead is worthwhile and leaves ra_state at 2 when the thread runs, or 0
// when blocks are to be read by the caller.
void ugc_maybe_start_thread(ugc_file* h) {
    const int mode = get_ugc_thread_mode();
    bool wanted = false;
    // Mode 2 asks just for data to be left. Mode 1 also wants two threads or more, no memory
    // debugging, and either compressed data or at least 655360 bytes on a remote mount. An unknown
    // length of -1 fails both.
    if (mode == 2)
        wanted = h->part_left > 0;
    else if (mode == 1)
        wanted = get_num_threads() >= 2 && !get_dbg_memory_config() && h->part_left > 0 &&
                 (readingCompressed(h) ||
                  (h->part_left >= 655360 && h->pfa && pfa_is_remote_mounted(h->pfa) == 1));
    if (!wanted || !IsThreadingEnabled()) {
        h->ra_state = 0;
        return;
    }
    // A thread from an earlier part is still parked on ra_go, so it is woken instead of creating
    // another.
    if (h->ra_thread) {
        thrThread_DecreaseLimitOfSafeThreads();
        h->ra_state = 2;
        thrSemaphore_Increment(h->ra_go);
        return;
    }
    h->ra_ready = thrSemaphore_Create();
    h->ra_go = thrSemaphore_Create();
    // The two buffers change places at each swap, so the second one starts with the same sizes as
    // the first.
    h->ra_buf_size = h->buf_size;
    h->ra_buf_alloc = h->buf_alloc;
    h->ra_buf = static_cast<unsigned char*>(memmgr_getmem(h->pool, h->ra_buf_alloc + 1));
    thrThread* thread = thrThread_Create();
    bool started = false;
    if (h->ra_ready && h->ra_go && h->ra_buf && thread) {
        thrThread_SetUserExecute(thread, readAheadMain);
        thrThread_SetData(thread, h);
        // Set before the thread runs, because its loop compares ra_thread with itself at once and
        // would leave if they differed.
        h->ra_thread = thread;
        h->ra_state = 2;
        thrThread_DecreaseLimitOfSafeThreads();
        started = thrThread_Execute(thread) != 0;
        if (!started)
            thrThread_IncreaseLimitOfSafeThreads();
    }
    // Everything made so far is undone and the state goes to 0, so a failed start costs the
    // speed-up but reading goes on in the calling thread.
    if (!started) {
        dbg_err_info("ugc_maybe_start_thread", "failed to start thread");
        h->ra_thread = nullptr;
        if (thread)
            thrThread_Destroy(thread);
        thrSemaphore_Destroy(h->ra_ready);
        thrSemaphore_Destroy(h->ra_go);
        h->ra_ready = h->ra_go = nullptr;
        relmem(&h->ra_buf);
        h->ra_state = 0;
    }
}

void ugc_stop_read_ahead(ugc_file* h) {
    thrThread* thread = h->ra_thread;
    if (thread) {
        // The thread is parked on ra_go (or about to be, after posting
        // ra_ready): clearing ra_thread first makes it leave at its next turn.
        if (h->ra_state == 2)
            thrSemaphore_Decrement(h->ra_ready);
        else
            thrThread_IncreaseLimitOfSafeThreads();
        h->ra_thread = nullptr;
        thrSemaphore_Increment(h->ra_go);
        // The thread must have ended before the semaphores and ra_buf are released, since it uses
        // them up to its last turn. A block it had ready is dropped with the buffer.
        thrThread_Wait(thread);
        thrThread_Destroy(thread);
        if (h->ra_state == 2)
            thrThread_IncreaseLimitOfSafeThreads();
    }
    h->ra_state = 0;
    thrSemaphore_Destroy(h->ra_ready);
    thrSemaphore_Destroy(h->ra_go);
    h->ra_ready = h->ra_go = nullptr;
    relmem(&h->ra_buf);
}
