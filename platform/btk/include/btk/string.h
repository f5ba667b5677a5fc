#pragma once
// Narrow strings of the base library (UTF-8 bytes).
//
// `btkString` is a std::string with the base library's operations added;
// `btkZString` adds word operations and number conversions. The
// multibyte-aware search functions are byte-wise: in UTF-8 an ASCII byte
// never occurs inside a multibyte character, so a byte search is exact for
// the ASCII delimiters callers look for.

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#define BTK_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

class btkString : public std::string {
public:
    using std::string::string;
    btkString() = default;
    btkString(const std::string& s) : std::string(s) {}
    btkString(std::string&& s) : std::string(std::move(s)) {}
    btkString(std::string_view s) : std::string(s) {}

    size_t GetLength() const { return size(); }
    bool IsEmpty() const { return empty(); }

    // printf-style formatting on the base library's engine (btk/format.h).
    // A format holding `%n` (which writes through its argument) gives the
    // empty text.
    static btkString Format(const char* fmt, ...) BTK_PRINTF_LIKE(1, 2);
    static btkString VFormat(const char* fmt, va_list ap);
    btkString& AppendFormat(const char* fmt, ...) BTK_PRINTF_LIKE(2, 3);

    bool EndsWith(std::string_view suffix) const;
    bool StartsWith(std::string_view prefix) const;
    bool EqualsNoCase(std::string_view other) const;  // ASCII letters only
};

class btkZString : public btkString {
public:
    using btkString::btkString;
    btkZString() = default;
    btkZString(const btkString& s) : btkString(s) {}
    btkZString(const std::string& s) : btkString(s) {}
    btkZString(btkString&& s) : btkString(std::move(s)) {}
    btkZString(std::string&& s) : btkString(std::move(s)) {}

    // Whole-text decimal integer: optional '+' or '-', then one or more
    // digits, nothing else (no blanks), within the range of int. Anything
    // else answers false and leaves `value` unchanged.
    bool ToInt(int& value) const;
    bool ToLong(long long& value) const;

    // Appends `value` in plain decimal; answers *this.
    btkZString& printInt(long long value);

    // Words are the runs of characters between blanks (space or tab); runs
    // of blanks at the start, the end and between words separate only.
    std::vector<btkZString> GetWords() const;
    int GetWordCount() const;
    // The text from the start of word `first` to the end of word `last`
    // (both from 0; -1 = the last word), with the blanks between them exactly
    // as they are. Empty when `first` is past the last word or after `last`.
    btkZString GetWordRange(int first, int last = -1) const;
};

// Byte-wise comparison (as strcmp on unsigned bytes): <0, 0, >0.
int Cmp_btkStrings(const btkString& a, const btkString& b);

// First occurrence of `needle` in `haystack`, or null (C strings).
const char* btk_mbsstr(const char* haystack, const char* needle);
char* btk_mbsstr(char* haystack, const char* needle);
// Length of the leading run of `s` made only of bytes from `accept`.
size_t btk_mbsspn(const char* s, const char* accept);
