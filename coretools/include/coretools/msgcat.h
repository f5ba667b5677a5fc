#pragma once
// The message catalogue's entry points for the adapter: open the catalogue,
// turn a message identifier and its inserts into text.

#include "coretools/lang.h"

#include <xobject/xstring.h>

#include <cstdarg>

// Opens the catalogue `catalogueName` of `directory` (the null string: the
// environment's KDX_DIRECTORY, else ZERITH_HVX_HOME); sets KDX_DIRECTORY,
// KDX_TEXT_DIR and VEDNTLS_LANG_DIR for the current language.
void msg_init_catalogue(xstring catalogueName, xstring directory);

// Sets `out` to the text of message `id` formatted with the further
// arguments (wide texts as const char16_t*); an identifier without a message
// gives the empty text. Answers `out`.
xstring* msg_id_to_xstring(xstring* out, int id, ...);
xstring* msg_id_to_xstring_va(xstring* out, int id, va_list args);

// The current language (lang_get_current) and its record (lang_find_entry)
// are the text services' (lang.h).
