#pragma once
// Strict UTF-8 / UTF-16 conversion shared by the base library's text code.
// Malformed UTF-8 (overlong, surrogates, beyond U+10FFFF, cut short, stray
// continuation bytes) and lone surrogates are errors, or U+FFFD with
// `substitute`; a substituted malformed sequence consumes one byte (its
// longest valid prefix, as the Unicode standard recommends).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace btk::utf {

// Decodes one code point at s (n > 0 bytes available). Answers the bytes
// used, or 0 when the sequence is malformed (`cut` tells whether it was only
// cut short by n, so more input could complete it); *used then receives the
// bytes a substitution consumes.
std::size_t decode8(const unsigned char* s, std::size_t n, char32_t& cp, bool* cut = nullptr,
                    std::size_t* used = nullptr);
// Encodes a code point (not a surrogate) into out[0..3]; answers its length.
std::size_t encode8(char32_t cp, unsigned char* out);

// Whole texts. False at the first error unless `substitute` (then the
// answer is false too when something was substituted, with the whole text
// converted).
bool toUtf16(std::string_view in, std::u16string& out, bool substitute);
bool toUtf8(std::u16string_view in, std::string& out, bool substitute);

// Into `out` (room for in.size() units): the units written, or kFailed at
// the first error unless `substitute`; `clean` tells whether nothing was
// substituted.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
std::size_t toUtf16(std::string_view in, char16_t* out, bool substitute, bool& clean);
// The same into `out` with room for 3 bytes per unit.
std::size_t toUtf8(std::u16string_view in, char* out, bool substitute, bool& clean);

// The units before the first zero unit (std::u16string_view's length, a
// word at a time).
std::size_t length16(const char16_t* s);

}  // namespace btk::utf
