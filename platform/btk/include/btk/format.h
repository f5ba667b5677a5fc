#pragma once
// The base library's one formatting engine and its scanning engine, with the
// stdio wrappers built on them.
//
// Formatting: C's printf conventions plus the Windows ones. `%s`/`%hs` take
// narrow UTF-8 text; `%S`, `%ls` and `%ws` take UTF-16 text (const
// char16_t*); `%C`/`%lc` a UTF-16 unit; a null text argument (or the object
// model's marker pointers 1 and 2) prints "(null)"; a precision on text never
// cuts a character in two. `%n` is refused (its pointer is taken, nothing is
// written). Numbers go to the C library one conversion at a time; UTF-16
// never reaches printf. `%e`, `%E`, `%g` and `%G` write at least three
// exponent digits ("1.000000e+000"). A malformed or cut-off conversion is
// copied as text and takes no argument; a field wider than 1 MiB (width, or
// precision of a number) prints nothing. The same letters hold for the wide
// entry points (btk_vswprintf): only the format and the result are UTF-16.
// The Windows letters are why the printers carry no printf format check.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// The engine.
std::string btkVFormat(const char* format, va_list args);
std::string btkFormat(const char* format, ...);

// Outside unicode mode the core hands the engine four callbacks: wide text
// to narrow (answers out, or null when it failed; out has room for 4 bytes
// per unit plus 1), the byte count of a narrow text that keeps at most
// `precision` bytes without splitting a character, path delimiters to
// back slashes in place, and the byte length of the character at a position.
struct btkLegacyFormatCallbacks {
    char* (*wideToNarrow)(char* out, const char16_t* in);
    int (*cutForPrecision)(const char* text, int precision);
    void (*pathDelimiters)(char* text, int mode);
    int (*charLength)(const char* at);
};

// Formats into dst (size -1: the caller promises room; else its capacity,
// the text cut at a whole character) or, for a null dst, into a buffer the
// engine owns per thread, valid until that thread's next call. Answers the
// text, or null for a null format.
char* kdx_vsnprintf_low(char* dst, int size, const char* format, va_list args);
char* kdx_vsnprintf_low_legacy(char* dst, int size, const char* format,
                               const btkLegacyFormatCallbacks* callbacks, va_list args);

// As C's: the full length of the text; at most size-1 bytes and the
// terminator are written.
int btk_vsnprintf(char* dst, std::size_t size, const char* format, va_list args);
// Unbounded (the caller promises room): the length written.
int btk_sprintf(char* dst, const char* format, ...);
// UTF-16 format and destination (size in units with the terminator, -1:
// the caller promises room): the units written, -1 when it did not fit.
int btk_vswprintf(char16_t* dst, int size, const char16_t* format, va_list args);

// ---- stdio wrappers (C streams; narrow text is UTF-8)
FILE* btk_get_stdin();
FILE* btk_get_stdout();
FILE* btk_get_stderr();
int btk_vfprintf(FILE* stream, const char* format, va_list args);  // bytes written or -1
int btk_fprintf(FILE* stream, const char* format, ...);
int btk_fputs(const char* text, FILE* stream);  // non-negative, or -1
char* btk_fgets(char* buf, int size, FILE* stream);
int btk_fgetc(FILE* stream);
int btk_fflush(FILE* stream);
// Reads one UTF-8 line (up to and including '\n') as UTF-16: at most
// size-1 units and the terminator (size 2147483647: the caller promises
// room). Null at the end of input with nothing read.
char16_t* btk_fgetws(char16_t* buf, int size, FILE* stream);
// strftime with a UTF-8 format and result (C locale names).
std::size_t btk_strftime_u(char* dst, std::size_t size, const char* format, const std::tm* time);

// ---- scanning
// A pull stream: the engine reads pos..end and asks `refill` for more when
// it runs out (answer -1: no more input; otherwise pos/end are set anew).
// `begin` runs before the scan, `end` after it with pos after the last byte
// used. Any callback may be null.
struct btkScanStream {
    const char* start = nullptr;
    const char* pos = nullptr;
    const char* end = nullptr;
};
struct btkScanCallbacks {
    void (*begin)(btkScanStream* stream, void* arg);
    int (*refill)(btkScanStream* stream, void* arg);
    int (*end)(btkScanStream* stream, void* arg);
};

// C's scanf conventions: %d %i %u %o %x %X %c %s %[...] %e %f %g %p %n, the
// h/hh/l/ll/L/j/z/t/I64 lengths, widths and '*'; %ws, %S and %ls store
// UTF-16 text (char16_t*), %C and %lc a UTF-16 unit. Answers the fields
// assigned, or -1 when the input ended before the first conversion.
int btk_scanf_stream_low(btkScanStream* stream, const btkScanCallbacks* callbacks,
                         const char* format, va_list args, void* arg);
int btk_sscanf(const char* text, const char* format, ...);
int btk_scanf(const char* format, ...);  // standard input
