// winshim/codepage.h: code pages and UTF conversions on ICU.
//
// Code pages behave as on a Japanese Windows whose ANSI code page is UTF-8:
//   0 CP_ACP, 1 CP_OEMCP, 3 CP_THREAD_ACP  the native code page (65001 unless
//                                          setNativeCodePage chose another)
//   65001 UTF-8
//   932   Shift_JIS in Windows' table (ICU "windows-932", whose table swaps
//         the control codes 0x1A, 0x1C and 0x7F: they are mapped back to
//         themselves, as Windows, glibc's "CP932" and Python's cp932 map them)
//   20932 / 51932  EUC-JP, the EUC form of 932 (as glibc's "EUC-JP-MS")
//   936, 949, 950, 874, 1250-1258          ICU "windows-<n>"
//   28591-28599, 28605                     ICU "ISO-8859-<n>"
//   20127 US-ASCII
// Other numbers answer ERROR_INVALID_PARAMETER.
//
// MultiByteToWideChar / WideCharToMultiByte follow the Windows contract:
// length -1 means "up to and including the NUL"; a zero output size asks for
// the size; failures answer 0 and set the last error to
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or
// ERROR_NO_UNICODE_TRANSLATION (MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS).
// Without those flags, bytes that cannot be read become U+FFFD (UTF-8) or the
// code page's substitute, and characters that cannot be written become the
// default character ("?" unless lpDefaultChar gives one; *lpUsedDefaultChar
// is set when it was used). WC_COMPOSITECHECK and MB_PRECOMPOSED are accepted
// and change nothing (text is converted as given).
#pragma once

#include <string>
#include <string_view>

#include "winshim/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_COMPOSITE = 0x00000002;
constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
constexpr DWORD WC_DISCARDNS = 0x00000010;
constexpr DWORD WC_SEPCHARS = 0x00000020;
constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);
// Lead bytes: 932 0x81-0x9F and 0xE0-0xFC; 936, 949, 950 0x81-0xFE; EUC-JP
// 0x8E, 0x8F and 0xA1-0xFE; none for single-byte pages and UTF-8.
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);  // the native code page
UINT GetACP();
UINT GetOEMCP();

namespace winshim {

// Chooses the native code page (CP_ACP); answers false for an unknown one.
bool setNativeCodePage(UINT codePage);
// The ICU converter name for a code page ("" when unknown).
const char* icuNameOfCodePage(UINT codePage);

// The fix-up of ICU's "windows-932" for the control codes it swaps (0x1A,
// 0x1C and 0x7F read as U+001C, U+007F and U+001A, and written back the other
// way); neither is ever part of a two-byte code. cp932Unit turns a unit ICU
// read into 932's, cp932Byte a byte ICU wrote; cp932IcuUnit and cp932IcuByte
// give what to hand ICU so that the fix-up yields the given unit or byte (a
// substitute).
char16_t cp932Unit(char16_t icuUnit);
unsigned char cp932Byte(unsigned char icuByte);
char16_t cp932IcuUnit(char16_t unit);
unsigned char cp932IcuByte(unsigned char byte);

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; `ok` (optional) tells
// whether the input was valid.
std::u16string toUtf16(std::string_view utf8, bool* ok = nullptr);
std::string toUtf8(std::u16string_view utf16, bool* ok = nullptr);

}  // namespace winshim
