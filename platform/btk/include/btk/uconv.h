#pragma once
// Stream converters between an encoding (btk/text.h numbers) and a UTF-16
// pivot.
//
// Calls take the ICU form: *source and *target advance over what was used
// and produced. An incomplete character at the end of the input is kept in
// the converter for the next call unless `flush` is set, which ends the
// stream (and substitutes for what is left). Answers 0, 68 when the target
// is full (call again with more room), or another status for a bad argument.
// Bytes that cannot be read become U+FFFD (U+001A in single-byte code
// pages); units the encoding lacks become the converter's substitute byte.
//
// Offsets: for each unit written, the offset of the first byte of the
// character it came from, relative to *source at the call's start; a
// character begun in an earlier call has a negative offset (bytes back).

#include <cstdint>

struct btkUConv;

// A converter for `encoding`, substituting the byte `substitute` for
// unconvertible units (0: the encoding's own; -1: no substitution, such
// input stops the conversion with 10 or 12). Null for an unknown encoding.
btkUConv* btkUConv_Create(int encoding, int substitute);
btkUConv* btkUConv_Clone(const btkUConv* conv);  // same encoding and state
void btkUConv_Dispose(btkUConv* conv);           // null is allowed
void btkUConv_Reset(btkUConv* conv);
int btkUConv_Encoding(const btkUConv* conv);
// Bytes of an incomplete character held (to UTF-16), units held (from).
int btkUConv_ToPivotPending(const btkUConv* conv);
int btkUConv_FromPivotPending(const btkUConv* conv);

int btkUConv_ToPivot(btkUConv* conv, char16_t** target, const char16_t* targetLimit,
                     const char** source, const char* sourceLimit, int flush);
int btkUConv_ToPivotWithOffsets(btkUConv* conv, char16_t** target, const char16_t* targetLimit,
                                const char** source, const char* sourceLimit, int32_t* offsets,
                                int flush);
int btkUConv_FromPivot(btkUConv* conv, char** target, const char* targetLimit,
                       const char16_t** source, const char16_t* sourceLimit, int flush);

// From `from`'s encoding through the caller's pivot into `to`'s. The pivot
// keeps units between calls ([*pivotSource, *pivotTarget) still to write);
// `reset` resets both converters and empties the pivot first.
int btkUConv_TranscodeEx(btkUConv* to, btkUConv* from, char** target, const char* targetLimit,
                         const char** source, const char* sourceLimit, char16_t* pivotStart,
                         char16_t** pivotSource, char16_t** pivotTarget, const char16_t* pivotLimit,
                         int reset, int flush);
// One whole text (length -1: up to the terminator) from `from` to `to`,
// terminated when room is left; *written (optional) gets the bytes without
// the terminator. 68 when the target is too small (what fitted is written).
int btkUConv_Transcode(btkUConv* to, btkUConv* from, char* target, int capacity, int* written,
                       const char* source, int length);
