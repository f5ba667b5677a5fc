#pragma once
// Area ugc: the menu index file reader: a directory's menu index file
// (extension "mnu") gives its entries a key, a target name and a descriptive
// text, optionally in the user's menu and help languages. Each call of
// idx_get_default_entry reads the next entry into one process-wide record.
//
// File layout: comment lines begin with '%'; an entry is a name line of one
// or two words, a text line and a localized text line; '#' stands for a
// blank in words and texts. Lines are read with at most 259 bytes; the rest
// of a longer line is skipped. Words longer than 39 units and texts longer
// than 79 are cut to the record's fields.
//
// Threads: the record is shared by every caller of the process; callers use
// one entry before reading the next, from one thread at a time.

#include "coretools/cttypes.h"

#include <cstdint>

struct pfa;

constexpr int IDX_WORD_UNITS = 40;        // key and target, with the terminator
constexpr int IDX_TEXT_UNITS = 80;        // text, with the terminator
constexpr int IDX_LINE_BYTES = 260;       // a line read, with its terminator
constexpr int IDX_RUN_MODE_NAMES = 43;    // text becomes "<file>.mnu_<text>"
constexpr int IDX_RUN_MODE_PSEUDO = 744;  // texts pass the pseudo-translation

enum idx_entry_kind : int16_t {
    IDX_KIND_HELD = 0,      // the strings are the record's fields
    IDX_KIND_POINTERS = 1,  // the record points at them
};

struct idx_entry {
    int16_t kind;                    // idx_entry_kind
    wchar16 key[IDX_WORD_UNITS];     // the first word, blanks for '#', upper case
    wchar16 target[IDX_WORD_UNITS];  // the first word, or by the menu language the second
    wchar16 text[IDX_TEXT_UNITS];    // the description
    const wchar16* key_ptr;          // kind 1
    const wchar16* target_ptr;       // kind 1
    const wchar16* text_ptr;         // kind 1
};

// The next entry of the file open for reading, in the process-wide record;
// null at the end of the file or on an entry without a word.
idx_entry* idx_get_default_entry(pfa* file);
// Skips the comment lines: 1 with the next line's first character put back,
// 0 at the end of the file.
int idx_skip_comments(pfa* file);
// Reads one entry (name, text and localized text lines) into the record.
idx_entry* idx_read_entry(pfa* file);
const wchar16* idx_entry_resolve(const idx_entry* entry);     // the key
const wchar16* idx_entry_get_target(const idx_entry* entry);  // the target, else the key
const wchar16* idx_entry_get_name(const idx_entry* entry);    // the text
// Empties the strings (kind 1: clears the pointers) and sets the kind.
void idx_entry_reset(idx_entry* entry, int kind);
