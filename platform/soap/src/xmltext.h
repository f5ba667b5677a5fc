#pragma once
// Internal: XML text helpers of the SOAP writer and reader.

#include <string>
#include <string_view>

namespace cipsoap {

// True when s is valid UTF-8 holding only characters that XML 1.0 can carry
// (no C0 controls other than tab, LF and CR; no U+FFFE / U+FFFF). Strings that
// fail this are sent base64-encoded.
bool xmlCanCarry(std::string_view s);

// Appends s as element content: "&", "<", ">" as entities and CR as "&#xD;"
// (so that the reader's end-of-line handling keeps it).
void appendEscapedText(std::string& out, std::string_view s);
// The length of s once appendEscapedText has written it.
std::size_t escapedTextLength(std::string_view s);
// Appends s as an attribute value between double quotes: also '"', tab, LF.
void appendEscapedAttr(std::string& out, std::string_view s);
// The way back for the direct read: appends s with its references replaced,
// taking the five named ones and the three character references written
// above (&#xD; &#xA; &#x9;); false at any other reference.
bool appendUnescapedText(std::string& out, std::string_view s);

// The "<" of the text that a byte other than "/", "!" and "?" follows: its
// start tags, as the reader's element limit counts them.
std::size_t countStartTags(std::string_view text);

// True for an XML name without a colon made of ASCII letters, digits, "_",
// "-" and "." (starting with a letter or "_").
bool isNcName(std::string_view s);

std::string base64Encode(std::string_view bytes);
// The same appended to out: 4 bytes for each 3 (the last group padded).
void appendBase64(std::string& out, std::string_view bytes);
// False for anything that is not canonical base64 (whitespace is skipped).
bool base64Decode(std::string_view text, std::string& out);

// Shortest text that reads back to the same double; INF, -INF and NaN for
// the specials.
std::string formatReal(double v);

}  // namespace cipsoap
