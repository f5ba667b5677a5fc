#pragma once
// Area ugc: the line stream of text parts: leveled data lines ("<level> <text>"),
// continuation lines ("$" in numbered-field mode), comments and markers
// ("#"), field-name lines ("@<name> <number>"), read one value at a time
// with one line of look-ahead (the handle's `level` tells the caller the
// next line's level), raw line readers, and the writers of data, numbered,
// comment, field-name and banner lines, value lists and the end of data.
//
// Format errors set the handle's status to 99 and leave no line held
// (`level` -1); a line is at most 1,023 bytes with its LF.

#include "coretools/ugc.h"

constexpr char UGC_END_MARK[] = "#END_OF_UGC";
constexpr char UGC_END_OBJECT_MARK[] = "#END_OF_P_OBJECT";
constexpr char UGC_INSTANCE_MARK[] = "#INST_P_OBJ";
constexpr char UGC_NEUTRAL_END_MARK[] = "#End of Tlmk to Kadrix neutral file.";
constexpr char UGC_USER_DATA_MARK[] = "#UGC_USER_DATA";

// Value-list modes of ugc_put_array_item.
constexpr int UGC_ITEM_FIRST = 1;     // level (not in numbered mode) and the text
constexpr int UGC_ITEM_NEXT = 2;      // "," and the text, wrapping after 77 columns
constexpr int UGC_ITEM_LAST = 3;      // as NEXT, then the line end
constexpr int UGC_ITEM_MORE = 4;      // more text of the same item
constexpr int UGC_ITEM_ONLY_END = 5;  // the text and the line end

// With want_level -1 the next raw line (LF included); otherwise the text of
// the next data line at want_level, or null when the next line belongs to an
// enclosing level, the data end or a format error. dst holds 1,024 bytes.
char* ugc_read_value(ugc_file* handle, char* dst, int want_level);
// Reads ahead to the first data line and sets `level`; 1/0.
int ugc_peek_level(ugc_file* handle);
// The next line of the buffer into line_buf; 1 when it ended with LF.
int ugc_bgets(ugc_file* handle, int* end_of_data, int* length);
// The next line into dst (max bytes; -1: 1,023; above 1,024 refused).
char* ugc_gets(ugc_file* handle, char* dst, int max);
// Registers the field-name line held in line_buf.
int ugc_process_field_name(ugc_file* handle);
// After "#END_OF_UGC": offers "#UGC_USER_DATA" to "unload_user_data"; 1/0.
int ugc_read_user_data(ugc_file* handle);

// While a tag, or a structure of a plain line file, is written as lines,
// refuses it for `text`, which no line carries (reported once, `why` naming
// what it holds): nothing more of it is written. A tag's write then fails
// with 92, the file as it was; a plain file's handle counts the structure
// in lines_refused, its lines before this one written. 1 when refused (or
// refused already); 0 when no such write is under way.
int ugc_refuse_line_text(ugc_file* handle, const char* why, const char* text);

// Writers; the bytes appended. While a tag or a plain file's structure is
// written as lines, a line no reader takes back as written refuses it (a
// line feed, a final carriage return, a line past 1,023 bytes with its LF;
// an item of a row holding "," or a line feed, or ending its line in a
// carriage return), and nothing more of it is written.
int ugc_puts(ugc_file* handle, const char* text, int level);
// ugc_puts of name, a blank and text, put without joining them first.
int ugc_puts_field(ugc_file* handle, const char* name, const char* text, int level);
int ugc_puts_simple(ugc_file* handle, int number, const char* text, int level);
int ugc_put_array_item(ugc_file* handle, const char* text, int level, int mode, int* column);
int ugc_put_text(ugc_file* handle, const char* text);
// "#" text and "@" text lines; 0.
int ugc_comment(ugc_file* handle, const char* text);
int ugc_field_name(ugc_file* handle, const char* text);
// The notice text as a comment line (the record banner line).
int ugc_write_banner_text(ugc_file* handle);
// "#END_OF_UGC" when UGC_WRITE_END is set, then what "load_user_data" adds.
void ugc_write_tail(ugc_file* handle);
