#pragma once
// The base library's text conversions, encoding numbers, languages,
// character classes and locale switch.
//
// Narrow text is UTF-8 while unicode mode is on (the default), else the
// native encoding of the current language. Wide text is UTF-16 in char16_t;
// the platform's "wide form" is UTF-16 as well, so the wide-form converters
// are copies.
//
// The btkStr* converters answer 0 on success, 68 when the target is too
// small (btkStrUtf8ToMultibyte: 65), and another non-zero status for input
// they cannot convert (malformed UTF-8, a lone surrogate, a bad argument):
// they never report success for such input, unless an Ex form is asked to
// substitute (below). A source length of -1 or
// 2147483647 means "up to the terminator"; capacities count the terminator,
// which is always written when the result fits. `written` (optional) receives
// the units or bytes written without the terminator. A capacity of
// 2147483647 is the caller's promise that the target is large enough.

#include <cstddef>
#include <cstdint>

// Status codes.
constexpr int BTK_E_OK = 0;
constexpr int BTK_E_ILLEGAL_ARGUMENT = 1;
constexpr int BTK_E_UNSUPPORTED_ENCODING = 2;
constexpr int BTK_E_INVALID_CHAR = 10;    // a character the target encoding lacks
constexpr int BTK_E_TRUNCATED_CHAR = 11;  // input ends inside a character
constexpr int BTK_E_ILLEGAL_CHAR = 12;    // malformed input, lone surrogate
constexpr int BTK_E_MB_BUFFER_TOO_SMALL = 65;
constexpr int BTK_E_BUFFER_OVERFLOW = 68;
constexpr int BTK_LENGTH_TERMINATED = 2147483647;

// Encoding numbers (one table for the converters, the byte-order marks and
// the languages). 1 to 5 are the encodings a byte-order mark identifies.
enum btkEncoding : int {
    BTK_ENC_NONE = -4,
    BTK_ENC_UTF8 = 1,
    BTK_ENC_UTF16LE = 2,
    BTK_ENC_UTF16BE = 3,
    BTK_ENC_UTF32LE = 4,
    BTK_ENC_UTF32BE = 5,
    BTK_ENC_EUC_JP = 6,     // the EUC form of code page 932 (as EUC-JP-MS)
    BTK_ENC_SHIFT_JIS = 7,  // code page 932
    BTK_ENC_EUC_KR = 8,
    BTK_ENC_EUC_CN = 9,  // GB 2312
    BTK_ENC_EUC_TW = 10,
    BTK_ENC_CP949 = 11,
    BTK_ENC_CP936 = 12,
    BTK_ENC_CP950 = 13,
    BTK_ENC_CP1250 = 14,  // 14 to 22: windows-1250 to windows-1258
    BTK_ENC_CP1251 = 15,
    BTK_ENC_CP1252 = 16,
    BTK_ENC_CP1253 = 17,
    BTK_ENC_CP1254 = 18,
    BTK_ENC_CP1255 = 19,
    BTK_ENC_CP1256 = 20,
    BTK_ENC_CP1257 = 21,
    BTK_ENC_CP1258 = 22,
    BTK_ENC_ISO8859_8 = 23,  // code page 28598
    BTK_ENC_CP874 = 24,
    BTK_ENC_ISO8859_1 = 25,
    BTK_ENC_US_ASCII = 26,
    BTK_ENC_UNICODE = 47,  // UTF-16LE, byte-order mark written first
};

// The ICU converter name of an encoding number ("" when unknown; EUC-JP is
// ours and answers "EUC-JP-MS").
const char* btkEncodingName(int encoding);
// The Windows code page of an encoding number, 0 when it has none.
unsigned btkEncodingCodePage(int encoding);

// Unicode mode: 1 by default. The setter is for tests of legacy behaviour.
int btkUnicodeIsEnabled();
void btkSetUnicodeEnabled(int on);

// ---- string converters
int btkStrUtf8ToUtf16(char16_t* dst, int capacity, int* written, const char* src, int length);
// Ex forms: `flags` BTK_STR_SUBSTITUTE turns malformed input into U+FFFD
// instead of failing, keeping the rest of the text: from UTF-8 each
// malformed sequence (for text read from files), from UTF-16 each lone
// surrogate unit (for text written to them).
constexpr int BTK_STR_SUBSTITUTE = 1;
int btkStrUtf8ToUtf16Ex(char16_t* dst, int capacity, int* written, const char* src, int length,
                        int flags);
// Allocating forms: *out receives a terminated block of the base library's
// memory (getmem) that the caller frees with rlsmem.
int btkStrUtf8ToUtf16Alloc(char16_t** out, int* written, const char* src, int length);
int btkStrUtf8ToUtf16AllocEx(char16_t** out, int* written, const char* src, int length, int flags);

int btkStrUtf16ToUtf8(char* dst, int capacity, int* written, const char16_t* src, int length);
int btkStrUtf16ToUtf8Ex(char* dst, int capacity, int* written, const char16_t* src, int length,
                        int flags);
// To the native code page (GetACP). `defaultChar` (null: "?") replaces what
// the code page lacks; *usedDefault (optional) tells whether it did.
int btkStrUtf16ToNative(char* dst, int capacity, int* written, const char16_t* src, int length,
                        const char* defaultChar, int* usedDefault);
int btkStrUtf8ToNative(char* dst, int capacity, int* written, const char* src, int length,
                       const char* defaultChar, int* usedDefault);
// To the current language's EUC encoding ('?' for what it lacks; the native
// code page when the language has none).
int btkStrUtf16ToEuc(char* dst, int capacity, int* written, const char16_t* src, int length);
// UTF-8 to the current language's native multibyte encoding; 65 when the
// target is too small.
int btkStrUtf8ToMultibyte(char* dst, int capacity, int* written, const char* src, int length);
// The platform wide form is UTF-16: checked copies.
int btkStrUtf16ToWideLow(char16_t* dst, int capacity, int* written, const char16_t* src,
                         int length);
int btkStrUtf16ToWide(char16_t* dst, int capacity, int* written, const char16_t* src, int length);
int btkStrWideToUtf16(char16_t* dst, int capacity, int* written, const char16_t* src, int length);

// ---- single characters
// One UTF-8 character at src (at most `size` bytes; -1 no limit) into *dst:
// the bytes consumed; 0 for the terminator; -1 malformed, -2 cut short by
// `size`, -3 a character outside the BMP (it takes two units).
int btk_u8tou16(char16_t* dst, const char* src, int size);
// One unit as UTF-8 (no terminator): bytes written, -1 for a surrogate.
int btk_u16tou8(char* dst, char16_t unit);
// By the narrow encoding (UTF-8 in unicode mode, else the current language's
// native encoding): bytes written or -1; bytes consumed, 0 for the
// terminator, or -1.
int btk_wctomb(char* dst, char16_t unit);
int btk_mbtowc(char16_t* dst, const char* src, int size);
// Whole strings by the narrow encoding: the bytes (units) written without
// the terminator, at most n; (size_t)-1 when the text cannot be converted.
// A null dst asks for the length.
std::size_t btk_wcstombs(char* dst, const char16_t* src, std::size_t n);
std::size_t btk_mbstowcs(char16_t* dst, const char* src, std::size_t n);

// ---- byte-order marks
// The encoding the first bytes' byte-order mark names (0 when none) and the
// mark's length in *bomLength (0 when none).
int btkUtfTypeFromBOM(const void* bytes, int length, int* bomLength);
// Writes the mark of encoding 1 to 5 or 47 into out (room for 4 bytes);
// answers its length, 0 for an encoding without one.
int btkUtfTypeToBOM(int encoding, void* out, int capacity);
// The encoding of this platform's wide text (UTF-16 of the machine's order).
int btkUtfTypeUsedAsWide();

// ---- languages (the core's language numbers, 0 English to 20 Slovak)
int btkLangGetCurrent();
void btkLangSetCurrent(int lang);
int btkLangFromKdxLang(int kdxLang);  // -1 for a number outside the table
int btkLangEucEncoding(int lang);     // BTK_ENC_NONE when the language has none
int btkLangNativeEncoding(int lang);

// ---- character classes of UTF-16 units (locale-independent)
int btk_iswalpha(unsigned unit);
int btk_iswdigit(unsigned unit);
int btk_iswspace(unsigned unit);
int btk_iswalnum(unsigned unit);
int btk_iswrtol(unsigned unit);  // right-to-left letter (Hebrew, Arabic)

// ---- locale switch
// The core's setlocale goes through one replaceable function. The default
// tries the C library, then the glibc names of the Windows locale names
// ("japanese", "korean", "cht", "chs", "french", ...).
using btkSetLocaleFn = const char* (*)(int category, const char* name);
const char* btk_setlocale(int category, const char* name);
btkSetLocaleFn btkSetLocaleFunction(btkSetLocaleFn fn);  // null restores the default
