#pragma once
// What no line carries. The line forms (named and numbered lines, in a
// plain line file or in a tag written as lines; never the compact form,
// never an XML document) refuse a structure holding a value that no line of
// theirs carries, rather than write lines that read back as something else.
// The one predicate, applied by the check before a structure's first line
// and by the line writers' guard alike (ugcstruct.h states it for users):
//
//   (a) a text holding a line feed: narrow or wide, held in the record or
//       pointed to, a member or an array's element, at any depth, of a
//       member the writer writes;
//   (b) a text ending in a carriage return (the line's end drops it);
//   (c) an element of an array of fixed-length texts (any array kind, one
//       element too), which is read back as an item of a row: holding ","
//       (it splits the item), holding a "*" past its first character when
//       that is not "*" (a run such as "3*a" to readers before this one),
//       or taking more than 259 bytes in the file's encoding (an item is
//       cut there);
//   (d) a text whose line passes 1,023 bytes with its LF: the level, a
//       blank, the field's name (its number in numbered lines), a blank and
//       the text's bytes in the file's encoding ("NULL" for a null or an
//       empty held narrow text);
//   (e) a single character (DD_CHAR) holding a line feed, or a carriage
//       return where it ends its line (a member, an array of one element,
//       the last element of a row); an element of an array of characters
//       holding "," (the row's separator).
//
// What stays carried: a single held text with "," or "*" (a line of its
// own), blanks anywhere, a NUL character (an empty value, "1*" in a row),
// a carriage return inside a text or a row. A wide text's lone surrogate
// unit is written as U+FFFD, the rest of the text kept, and counts as the
// bytes that takes in the file (3 in UTF-8; the encoding's substitute where
// it has no U+FFFD): the text is judged as any other.

#include "coretools/ugc.h"

#include <cstddef>

struct dd_entry;

namespace coretools::ugcwalk {

constexpr int kLineBytes = UGC_LINE_BUF_SIZE - 1;  // a line's bytes, its LF included

// What the predicate asks of a text's units (narrow bytes or wide units as
// held): the rest of it is its bytes in the file's encoding.
struct TextFacts {
    bool lineFeed = false;
    bool finalReturn = false;
    bool comma = false;      // asked of an element of a fixed-length text array
    bool innerStar = false;  // a "*" past the first unit when that is not "*"
};

// (a), (b) and (c)'s content, for a text with these facts; item: an element
// of an array of fixed-length texts. The reason, or null.
const char* textContentRefusal(const TextFacts& facts, bool item);
// (c)'s length and (d), for a text of `bytes` in the file's encoding on a
// line whose other bytes (level, blanks, name or number, LF) are `other`.
const char* textLengthRefusal(long long bytes, long long other, bool item);
// (e), for character c: inArray, an element of an array of characters;
// endsLine, the last byte of its line.
const char* charRefusal(char c, bool inArray, bool endsLine);

// The facts of `units` units of text (narrow or wide); item: the facts of
// a row's item too.
TextFacts textFacts(const char* text, size_t units, bool item);
TextFacts textFacts(const wchar16* text, size_t units, bool item);
// A wide text's units before its zero unit, and whether a line feed is
// among them.
struct WideScan {
    size_t units = 0;
    bool lineFeed = false;
};
WideScan scanWide(const wchar16* text);
// scanWide's body for this processor, chosen once.
using WideScanFn = WideScan (*)(const wchar16* text);
WideScanFn wideScanner();
// Every body this processor runs (tests compare them): their count.
int wideScanners(WideScanFn out[3]);
// The bytes a text takes in the file's encoding, as the field writer puts
// it (ugc_format): narrow or wide, `units` units long; a wide text's lone
// surrogate unit as the U+FFFD written for it.
long long textFileBytes(ugc_file* h, const char* text, size_t units);
long long textFileBytes(ugc_file* h, const wchar16* text, size_t units);

// The line writers' guard, on while a tag is written as lines and while a
// structure of a plain line file is written (never in an XML document).
bool lineGuardOn(const ugc_file* h);
// The guard refused a line: nothing more of the tag, or of the structure
// being written, goes to the file.
bool lineGuardStopped(const ugc_file* h);

// 0 when every value of the structure has a line that carries it, else the
// writer's refusal status, UGC_E_INVALID: nothing of the structure is
// written; a tag's write then fails (line_guard 2) and a plain line file's
// handle counts it (lines_refused). A value that a pre-write hook or the
// modify-value hook may change, or whose line's field number cannot be
// told before the write, is left to the guard during the write, which
// judges each line, a row with every line it continues onto, before its
// first byte (the row writer judging the value a hook gives); a plain line
// file's structure is then held (heldlines.h) until it is
// accepted, so that a refusal leaves nothing of it (UGC_HELD_LINES). Arms
// the guard for a plain line file's structure write.
int refuseUnwritableLines(ugc_file* h, int level, dd_entry* entry, void* structure, void* parent);

// A handle's flag while a structure the check left values to the guard is
// written (line_guard 3): its bytes are held (heldlines.h) until the
// structure is accepted; a refusal drops them. A bit of ugc_file::flags no
// public flag uses.
constexpr uint32_t UGC_HELD_LINES = 0x8000;

// A held structure's buffer is full: grown up to the bound held in memory,
// or its lines moved on past it (heldlines.h); false only when no structure
// of the handle is held.
bool growHeldBuffer(ugc_file* h, int more);

// After a structure's write as lines: UGC_E_INVALID when the guard refused
// one of its lines during the write, else result.
int lineWriteResult(const ugc_file* h, int result);

}  // namespace coretools::ugcwalk
