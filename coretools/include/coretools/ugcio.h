#pragma once
// Area ugc: the container's byte layer: every byte of a model file moves through the
// handle's buffer. Writers append and flush in units of 128 KB (through the
// part's compressor when a compressed part is open); readers refill block by
// block from the current part, decoding as they go, optionally with a
// read-ahead thread that reads and decodes the next block while the reader
// parses; the running checksum counts the bytes that reach the file.
//
//   buffer   buf_alloc + 1 bytes (a NUL after the data); unit buf_size
//   writing  buf_pos bytes held; buf_file_pos bytes already in the file
//   reading  buf_len bytes held from file offset buf_file_pos; buf_pos next
//   binary   bin_ptr is the position; the last 1,600 bytes of a block are
//            carried in front of the next, so a record read across a block
//            boundary stays contiguous
//
// Threads: a handle is used by one thread at a time; its read-ahead thread
// and the reader alternate strictly through two semaphores (ra_go, ra_ready):
// the thread touches the second buffer, the file position, part_left and the
// decoder only between taking ra_go and posting ra_ready.

#include "coretools/ugc.h"

constexpr int UGC_BUFFER_ALLOC = UGC_BUFFER_UNIT + 1024;  // usable bytes of a new buffer
constexpr int UGC_CARRY = 1600;                           // bytes carried between blocks
// No refill grows a buffer past this (the largest working buffer is 0xc60000).
constexpr int UGC_BUFFER_LIMIT = 64 * 1024 * 1024;
// Bytes of compressed input taken per refill.
constexpr int UGC_COMPRESS_LIMIT = UGC_BUFFER_UNIT;

// ===========================================================================
// Buffer and open mode
// ===========================================================================

// The handle's I/O buffer from its pool: 132,097 bytes, unit 131,072, all
// positions 0. 1, or 0 when memory is exhausted.
int ugc_write_buffer_alloc(ugc_file* handle);
// Releases the buffer and zeroes its positions.
void ugc_release_buffer(ugc_file* handle);
// 1, 17 read; 2 write without seeking back; 3 write and read; 7 update;
// 35 edit. 1, or 0 for an unknown mode ("invalid input").
int ugc_set_open_mode(ugc_file* handle, int mode);

// ===========================================================================
// Writing
// ===========================================================================

void ugc_flush(ugc_file* handle, int final);
int ugc_append_bytes(ugc_file* handle, const char* bytes, int count);  // count
int ugc_actually_write(ugc_file* handle, int flag, int final);         // 0 or a pfa error
int ugcd_to_file(ugc_file* handle, const unsigned char* bytes, int count, int final);
void ugc_update_checksum(ugc_file* handle, const unsigned char* bytes, unsigned count);

// ===========================================================================
// Reading
// ===========================================================================

int ugc_refill(ugc_file* handle, int* end_of_data);  // buf_len, or -1
int ugc_next_block(ugc_file* handle, const unsigned char* carry, int carry_len);
int ugc_read_buffer_low(ugc_file* handle, unsigned char** buffer, int* alloc, int* size,
                        const unsigned char* carry, int carry_len);
int ugcd_from_file(ugc_file* handle, int count, unsigned char* dst, int* got);
int ugc22_fill_buffer(ugc_file* handle);  // 0
unsigned char* ugc_carry_over(ugc_file* handle, int* count);
int ugc_read_bytes(ugc_file* handle, unsigned char* dst, int count, int peek);

// ===========================================================================
// Positions and sizes
// ===========================================================================

int ugc_tell(ugc_file* handle, int* pos);  // 1/0
int ugc_seek(ugc_file* handle, int pos);
int ugc_seek_end(ugc_file* handle);
int ugc_sync_file_position(ugc_file* handle);
void ugc_reset_buffer(ugc_file* handle);
int ugc_read_buffer(ugc_file* handle, int size);
int reset_ugc_buffer_size(ugc_file* handle);
void ugc_temp_set_buffer_size(ugc_file* handle, int size, int* lowered, int* old);
void ugc_temp_restore_buffer_size(ugc_file* handle, int size, int lowered, int old);
// 1, or 0 when the buffer cannot grow (memory, or past UGC_BUFFER_LIMIT).
int ugc_grow_buffer(ugc_file* handle, int size);
int ugc_is_open(const ugc_file* handle);

// ===========================================================================
// Pausing and the read-ahead thread
// ===========================================================================

int ugc_pause_file(ugc_file* handle);   // 1/0
int ugc_resume_file(ugc_file* handle);  // 1/0
void ugc_maybe_start_thread(ugc_file* handle);
// Ends the handle's read-ahead thread and releases its buffer.
void ugc_stop_read_ahead(ugc_file* handle);

// ===========================================================================
// Compressed parts
// ===========================================================================

// The handle's compression record, made on first use from its pool (output
// area, enabled, first mark set); with_decoder gives it the decoder's index
// area. Null when memory is exhausted.
ugc_compress_info* ugc_get_compress_info(ugc_file* handle, int with_decoder);
void ugc_release_compress_info(ugc_file* handle);
int ugc_compress(ugc_file* handle, unsigned char** out);         // bytes produced
int ugc_compress_finish(ugc_file* handle, unsigned char** out);  // bytes produced
// Where a decoder writes: the buffer position `end` of the buffer held
// through the three pointers, which the decoder may grow.
struct ugc_decode_context {
    ugc_file* handle;
    int end;
    unsigned char** buffer;
    int* alloc;
    int* size;
};
int ugc_uncompress(ugc_file* handle, int last, const unsigned char* in, int count,
                   unsigned char** out, int room, ugc_decode_context* context);
int ugc_uncompress_finish(ugc_file* handle, unsigned char** out, int room,
                          ugc_decode_context* context);
int ugc_end_compressed_part(ugc_file* handle, int release);
