#pragma once
// Shared between the message look-up, formatting and producers.

#include "coretools/cttypes.h"

#include <cstdarg>

// The limit that run mode 744's pseudo-translation keeps to while a producer
// formats (-1 none); answers the previous one.
int msg_set_pseudo_translate_limit(int limit);

// The counted forms inside the library: `count` inserts follow (-1: as many
// as the text names, for the variadic entry points whose callers pass no
// count); a position past them formats as a missing insert (-1, and the
// producers answer null). `kinds` (null: not known) has one letter per
// insert, 'd' an int, 'f' a double, 's' a narrow text, 'w' a wide text; a
// directive of another kind than its insert formats as a missing insert and
// is logged once per text.
int msg_fmt_va_counted(wchar16* dst, int size, const wchar16* src, int count, const char* kinds,
                       va_list args);
wchar16* msg_get_formatted_counted(int keep_extra, int by_id, wchar16* dst, int size,
                                   const void* ref, int count, const char* kinds, va_list args);

// KdxIDMsgInit with the directory variables of `first_dirs` (a search list)
// searched before the lists of the index and of every message file.
int msg_load_catalogue(const wchar16* index_name, int append, const char* first_dirs);
