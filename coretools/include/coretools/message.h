#pragma once
// Area text: messages of the catalogue: look-up by key and by identifier, formatting
// with positional arguments, producers into the caller's buffer or a file,
// and display through the application's output function.
//
// Identifier: file (bits 20-31), class letter (bits 12-19), message number
// (bits 0-11). Example: 0xE4502B is message 43 of file 14, class 'E'.
//
// A catalogue text refers to the caller's arguments by position: '%', one
// digit N (0..9: the N+1-th argument), a conversion. Every argument is a
// pointer:
//
//   conversion     argument                    default   written as
//   d              const int*                  ""        printf %d
//   f  e  g        const double*               4.4 4.4 - printf %f %e %g
//   s              const char* (UTF-8)         ""        printf %s
//   S              const char* key (UTF-8)               its catalogue text, else the key
//   W              const wchar16* key                    its catalogue text, else the key
//   w              const wchar16* text                   unchanged
//
// A table letter may take "(flags width.precision)" between digit and letter:
// "%0(5.1)f". "%%" writes '%'. Texts beginning with "%Q" carry colour
// marks ("%Q", "%" digit 'q'), turned into style markers: U+0003
// and a digit. A text may carry an extra part after "|||", which producers
// cut off. Converted texts are cut to the room left, with a report.
//
// Look-ups answer static buffers (overwritten by the next call) and run under
// the message-layer mutex when it exists; the producers hold it for look-up
// and formatting.

#include "coretools/cttypes.h"

#include <cstdarg>

struct pfa;

// ===========================================================================
// Classes and look-up
// ===========================================================================

// Class table rows 0..8: -1 "U:" Unclassed, 'P' Prompt, 'I' Info,
// 'W' Warning, 'E' Error, 'C' Critical, 'D' Default, 'L' Label, 'Q' Query.
int msg_class_index(int msg_class);              // row, -1 when no row has the key
int msg_class_tag(int msg_class, wchar16* out);  // length written ("U:" without a row)
const char* msg_class_name(int msg_class);       // null for row 0 and without a row
int msg_class_index_by_name(const char* name);   // row, -1 when the name differs
int msg_class_from_name(const char* name);       // the row's key, 0 below row 1

// The text of a key (compared as the catalogue's keys compare), or null.
const wchar16* msg_lookup_key(const wchar16* key, int* class_out, int report_missing);
// A UTF-8 key's text as UTF-8 in a static buffer (cut at a character), or null.
const char* msg_lookup_key_mb(const char* key, const void* ignored);
// 1 found, 0 not; *text_out is the identifier buffer (the text or an error text).
int msg_translate(int id, wchar16** text_out);
// ref: const int* identifier (by_id 1) or a UTF-8 key (0). Outputs are set
// only when found; 1 found, 0 not.
int msg_get_text(int by_id, const void* ref, int* class_out, wchar16** text_out, int* id_out);
int report_missing_trans_entry(const wchar16* item, const wchar16* where);  // 1
// Pseudo-translation of the localisation test mode (run mode 744): vowels
// accented, the text bracketed with part of a tail. 0 for the answers
// "YES"/"NO" (written as such) or when nothing was written.
int msg_pseudo_translate(wchar16* dst, const wchar16* src, int size, int ignored);

// ===========================================================================
// Formatting
// ===========================================================================

constexpr int MSG_CONV_CAPACITY = 1040;  // units of one converted argument
constexpr int MSG_CONV_SPEC_SIZE = 32;   // units of a parenthesised format with terminator

// size counts wide units with the terminator. 0 done, -1 failed (a '%'
// without digit, an unknown conversion, a null argument pointer).
int msg_fmt_va(wchar16* dst, int size, const wchar16* src, va_list args);
int msg_fmt(wchar16* dst, int size, const wchar16* src, ...);
int msg_conv_parse_spec(const wchar16* p, wchar16* spec_out, const wchar16** next);
int msg_conv_find(int letter);  // table row 0..4, -1 none
// out has room for MSG_CONV_CAPACITY units; a longer result is cut.
int msg_conv_printf_spec(const wchar16* p, const void* value, wchar16* out, const wchar16** next);
void msg_conv_pick_float_format(double x, char* fmt);  // fmt holds at least 8 bytes
int kadrix_conv_spec_proc(const wchar16* p, const void* value, int capacity, wchar16* out,
                          const wchar16** next);

// Style markers.
int msg_apply_color_spec(wchar16* text);
wchar16* msg_write_color_marker(wchar16* out, int style);
int msg_read_color_marker(const wchar16* text, int* style, const wchar16** next);
int msg_has_color_marker(const wchar16* text);
void msg_strip_color_markers(const wchar16* src, wchar16* dst);
void msg_flatten_line(wchar16* text);

// ===========================================================================
// Producers: the destination, or null when nothing was produced (an
// identifier without a message, a text that cannot be formatted). size
// counts wide units with the terminator; below 0 it is 1040, as for the
// producers without a size. A key without a catalogue text stands for its
// own text. The extra text after "|||" is cut off, except by the _full
// producer and by msg_get_formatted* with keep_extra.
// ===========================================================================

wchar16* msg_get_formatted_low(int keep_extra, int by_id, wchar16* dst, int size, const void* ref,
                               va_list args);
wchar16* msg_get_formatted_va(int keep_extra, int by_id, wchar16* dst, int size, const void* ref,
                              va_list args);
wchar16* msg_get_formatted(int keep_extra, int by_id, wchar16* dst, int size, const void* ref, ...);
wchar16* msg_key_to_wstr_nva(wchar16* dst, int size, const char* key, va_list args);
wchar16* msg_key_to_wstr_n(wchar16* dst, int size, const char* key, ...);
wchar16* msg_id_to_wstr_nva(wchar16* dst, int size, int id, va_list args);
wchar16* msg_id_to_wstr_n(wchar16* dst, int size, int id, ...);
wchar16* msg_id_to_wstr_n_full(wchar16* dst, int size, int id, ...);
wchar16* msg_key_to_wstr_va(wchar16* dst, const char* key, va_list args);
wchar16* msg_key_to_wstr(wchar16* dst, const char* key, ...);
wchar16* msg_id_to_wstr_va(wchar16* dst, int id, va_list args);
wchar16* msg_id_to_wstr(wchar16* dst, int id, ...);
// Formatted with at most 779 units and written to the open file as UTF-8:
// 0 written, -1 not (nothing produced, or the write failed).
int msg_key_to_pfa(pfa* file, const char* key, ...);
int msg_id_to_pfa(pfa* file, int id, ...);
// Cuts the text at "|||"; answers the extra text after it, or null.
wchar16* msg_cut_tail(wchar16* text);

// ===========================================================================
// Display: the message is formatted (at most 259 units) and handed to the
// main thread (MainThread_do_task), which passes it to the application's
// output function and to the trail writer bound as "msg_put_in_trl".
// 0 shown or messages disabled, -1 not found or not formattable.
// ===========================================================================

using msg_putwstr_fn = void (*)(const wchar16* text, int zero, char msg_class, int same_as_last);
using msg_hook_fn = int (*)(void* p);

int msg_display_by_key(const char* key, ...);
int msg_display_by_key_va(const char* key, va_list args);
int msg_display_id(int id, ...);
int msg_display_id_va(int id, va_list args);
int msg_display_key(int id, ...);  // msg_display_id under its other name
int msg_display_ws_low(const wchar16* formatted, int msg_class, const wchar16* text,
                       const char* key, int id, int same_as_last, int to_trail, int ignored);
void msg_putwstr(const wchar16* text, int zero, int msg_class, int same_as_last);

int msg_set_putwstr_func(msg_putwstr_fn function);  // 0
int msg_set_hook(msg_hook_fn function);             // 0
int msg_call_hook(void* p);                         // the hook's answer, 0 without one
int msg_set_trail(int on);                          // the previous setting
int msg_get_trail();
int msg_disable();  // the previous enabled state
int msg_enable();
void msg_remember_last();  // the next same-as-last compares with the last formatted text
void msg_forget_last();    // the next message counts as the same as the last
const wchar16* msg_last_formatted();
void msg_clear_last_formatted();
const wchar16* msg_get_tail();       // the extra text of the message on show, or null
void msg_get_current(wchar16* out);  // out has room for 263 units
// Sets the switch from KDX_CRASH_ON_MISCLASSIFIED_MSGS ('Y' or 'y' first)
// and answers it.
int msg_read_misclassified_option();
void msg_redisplay_with_beep();

// The process-wide switch that forbids trail version checks; answers its
// previous value.
int trl_forbid_version_checks(int on);
int trl_version_checks_forbidden();  // the switch
