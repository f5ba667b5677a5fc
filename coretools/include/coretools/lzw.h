#pragma once
// Area ugc: LZW coder and decoder in the compress(1) stream format, both incremental:
// the caller hands over one buffer after another and keeps an opaque state
// between the calls.
//
// Stream: 0x1F 0x9D, then 0x10 (largest width 16; 0x90 in block mode, where
// code 256 is CLEAR), then codes of 9 to 16 bits packed least significant bit
// first in groups of 8 (a group of width n fills n bytes). A width change and
// a CLEAR complete their group with zero codes; the last group is cut after
// the byte that holds the last code's final bit.
//
//   call                      memory                         failure
//   compress_buffer           state from getmem; tables      -1 for a count it
//                             kept between streams and       cannot bound
//                             emptied of what a stream
//                             filled (main path: 2.3 MB;
//                             small first buffers: 0.7 MB)
//   uncompress_buffer         state from the caller's pool;  -1 with a report:
//                             lengths kept between streams;  bad header, an
//                             index area from the caller;
//                             dictionary area in *holder     undefined code, a
//                             (a 1 MB scratch area when      misplaced CLEAR, an
//                             null), grown with relocmem     output size an int
//                             up to 8 MB, then 256 KB of     cannot count
//                             chained codes
//   uncompress_buffer_finish  releases the state; gives the dictionary area
//                             back to the scratch pool

#include <cstdint>

struct btkMemMgr;
struct lzw_encoder;
struct lzw_decoder;

// Largest first buffer that takes the one-shot path (classic hash tables,
// never block mode); larger ones take the main path.
constexpr int LZW_ONE_SHOT_LIMIT = 128000;
// Bytes the caller's index area must hold: 65,537 dictionary offsets.
constexpr int LZW_INDEX_AREA_SIZE = 65537 * 4;

// ===========================================================================
// Encoder
// ===========================================================================

// Compresses count bytes, writing at *out (not advanced); answers the bytes
// written, -1 for a negative count or one whose output an int cannot count.
// The area must hold 2 * count + 256 bytes. The first call (*st null) makes
// the state and writes the header. A first call of 128,000 bytes or more
// takes the main path, where option 2 sets block mode (CLEAR when the ratio
// falls); options 0 and 1 (byte rankings, which never changed the codes) and
// other values do not.
int compress_buffer(unsigned char** out, const unsigned char* in, lzw_encoder** st, int count,
                    int option);
// Ends the stream (at most 20 bytes at *out), releases the state and sets *st
// to null; 0 without a state.
int compress_buffer_finish(unsigned char** out, lzw_encoder** st);

// ===========================================================================
// Decoder
// ===========================================================================

// The output area's usable size.
using lzw_room_fn = int (*)(void* area, void* context);
// Answers the area grown to size bytes, content kept (null: failure).
using lzw_grow_fn = void* (*)(void* area, int size, void* context, btkMemMgr* pool);

// Decodes count bytes of the stream into *out from its start, growing the
// area through grow when a string would pass its end; answers the bytes
// written by this call, or -1. Bytes of an incomplete group wait in the state
// for the next call. index_area: LZW_INDEX_AREA_SIZE bytes kept by the caller
// across calls; dict_holder: the dictionary area, a getmem block or null (a
// scratch area is taken). pool: the state's manager (null: the thread's).
int uncompress_buffer(const unsigned char* in, int count, unsigned char** out, lzw_decoder** st,
                      void* index_area, void** dict_holder, lzw_room_fn room, lzw_grow_fn grow,
                      void* context, btkMemMgr* pool);
// The same, for output of any size through an area of fixed size: decodes
// until the input is taken or the area, after what this call wrote, might not
// hold the next group's output (8 strings of 65,536 bytes at most), and sets
// *used to the input bytes taken; the caller writes the output out and calls
// again with the rest. Only the first group of a call may grow the area.
int uncompress_buffer_bounded(const unsigned char* in, int count, int* used, unsigned char** out,
                              lzw_decoder** st, void* index_area, void** dict_holder,
                              lzw_room_fn room, lzw_grow_fn grow, void* context, btkMemMgr* pool);
// Decodes the whole codes still held, releases the state (*st becomes null)
// and gives the dictionary area back; answers the bytes written, -1 when the
// stream failed or ended inside its header, 0 without a state.
int uncompress_buffer_finish(unsigned char** out, lzw_decoder** st, void* index_area,
                             void** dict_holder, lzw_room_fn room, lzw_grow_fn grow, void* context);

// ===========================================================================
// Throttle
// ===========================================================================

// type 2 resets the process-wide count and answers 1; type 3 counts and
// answers 0 for the first 49 calls, 1 from then on; other types answer 1.
int throttle_tick(int type);
