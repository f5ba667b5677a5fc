// XML text helpers: escaping, names, base64 and numbers.

#include "xmltext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cipsoap {

namespace {

// True when none of the 8 bytes at p is a control byte or beyond ASCII.
inline bool plainAscii8(const unsigned char* p) {
    // For example, a tab gives 0x09 - 0x20 = 0xE9, high bit set, while "A" gives 0x41 - 0x20 =
    // 0x21, high bit clear. A borrow can upset the byte above the low one, but by then the answer
    // is already false. The memcpy allows p any alignment.
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kSpace = 0x2020202020202020ULL;
    // A byte below 0x20 borrows into its high bit; bytes >= 0x80 show directly.
    return ((w | (w - kSpace)) & kHigh) == 0;
}

#if defined(__SSE2__)
// The same for the 16 bytes at p: as signed bytes, the control bytes and
// those beyond ASCII are exactly those below 0x20.
inline bool plainAscii16(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))) == 0;
}
#endif

// Bytes the writer turns into a reference: one table look-up per byte.
struct EscapeTable {
    // Every byte marked in text is marked in attr too. nextEscaped repeats both sets in its vector
    // compares and escapeOf has an answer per byte, so a byte added here has to be added in both
    // of those as well.
    bool text[256] = {};
    bool attr[256] = {};
    constexpr EscapeTable() {
        for (unsigned char c : {'&', '<', '>', '\r'})
            text[c] = attr[c] = true;
        for (unsigned char c : {'"', '\n', '\t'})
            attr[c] = true;
    }
};
constexpr EscapeTable kEscape;

// Expects a byte that one of the tables marks: the default answer is the tab's, so any other byte
// would come out as a tab reference.
const char* escapeOf(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\r':
            return "&#xD;";
        case '\n':
            return "&#xA;";
        default:
            return "&#x9;";
    }
}

// The first byte from p on that `escaped` marks, or end. Long plain runs
// are passed sixteen bytes at a time (the attribute set adds '"', LF, tab).
const char* nextEscaped(const char* p, const char* const end, const bool (&escaped)[256]) {
#if defined(__SSE2__)
    // The set is recognised by the table's address, not its contents, so callers pass kEscape.text
    // or kEscape.attr itself; a copy of the attribute table would be searched here with the text
    // set alone.
    const bool attr = &escaped == &kEscape.attr;
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  cr = _mm_set1_epi8('\r'), quot = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'),
                  tab = _mm_set1_epi8('\t');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, cr)));
        if (attr)
            hit = _mm_or_si128(
                hit, _mm_or_si128(_mm_cmpeq_epi8(v, quot),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, tab))));
        // Bit k of the mask stands for byte k, so the count of trailing zeros is the offset of the
        // first hit: a mask of binary 1000 means p + 3.
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    // The table takes what is too short for a whole block, at most 15 bytes with SSE2, so no load
    // reaches past end.
    while (p < end && !escaped[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// Appends s with the bytes `escaped` marks turned into references; the runs
// between them go in whole.
void appendEscaped(std::string& out, std::string_view s, const bool (&escaped)[256]) {
    // run marks the first byte not yet copied. For "a<b" the loop appends "a" and "&lt;" and moves
    // run to "b", which the append after the loop adds; text with nothing to escape is that last
    // append alone.
    const char* run = s.data();
    const char* const end = run + s.size();
    for (const char* p = nextEscaped(run, end, escaped); p < end;
         p = nextEscaped(p, end, escaped)) {
        out.append(run, static_cast<std::size_t>(p - run));
        out += escapeOf(*p);
        run = ++p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace

bool xmlCanCarry(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Plain ASCII text, the usual case, sixteen or eight bytes at a time.
#if defined(__SSE2__)
        while (end - p >= 16 && plainAscii16(p))
            p += 16;
#endif
        // A block holding a tab, a line break or a non-ASCII byte is left to the code below, which
        // takes one character and then lets the block tests try again.
        while (end - p >= 8 && plainAscii8(p))
            p += 8;
        if (p == end)
            break;
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++p;
            continue;
        }
        int len;
        char32_t cp;
        // The lead byte gives the length and the first payload bits. A continuation byte in lead
        // position, or a byte from 0xF8 up, matches none of the three patterns and is refused.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Has to come before the loop reads p[1] onward: a character cut off by the end of s is
        // refused, not read past it.
        if (end - p < len)
            return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. C0 80 gives 0 with len 2, refused below as
            // overlong; ED A0 80 gives 0xD800, refused as a surrogate.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates, beyond U+10FFFF, and the two non-characters
        // that XML excludes.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return false;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return false;
        if (cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += len;
    }
    return true;
}

void appendEscapedText(std::string& out, std::string_view s) {
    appendEscaped(out, s, kEscape.text);
}

// Each escaped byte adds its reference's length less the one byte s.size() already counts: "a<b"
// gives 3 + 4 - 1 = 6. It agrees with appendEscapedText only while both use the same table.
std::size_t escapedTextLength(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    std::size_t length = s.size();
    for (p = nextEscaped(p, end, kEscape.text); p < end; p = nextEscaped(p + 1, end, kEscape.text))
        length += std::strlen(escapeOf(*p)) - 1;
    return length;
}

void appendEscapedAttr(std::string& out, std::string_view s) {
    appendEscaped(out, s, kEscape.attr);
}

// Matching is exact, so "&#xd;" in lower case is refused. A replaced reference is not scanned
// again: "&amp;lt;" becomes "&lt;". On false, out keeps what was appended before the refused
// reference.
bool appendUnescapedText(std::string& out, std::string_view s) {
    static constexpr std::pair<std::string_view, char> kRefs[] = {
        {"&lt;", '<'},    {"&gt;", '>'},   {"&amp;", '&'},  {"&quot;", '"'},
        {"&apos;", '\''}, {"&#xD;", '\r'}, {"&#xA;", '\n'}, {"&#x9;", '\t'}};
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        bool known = false;
        for (const auto& [ref, c] : kRefs) {
            if (s.substr(i).starts_with(ref)) {
                out += c;
                // One less than the reference's length, because the loop's own ++i takes the last
                // step.
                i += ref.size() - 1;
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

std::size_t countStartTags(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t n = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each beside the byte after it: tags are a few
    // bytes apart, too close for a search call per tag. Each lane counts its
    // start tags (a match is -1, subtracted), summed before a lane can wrap.
    const __m128i lt = _mm_set1_epi8('<'), slash = _mm_set1_epi8('/'), bang = _mm_set1_epi8('!'),
                  query = _mm_set1_epi8('?');
    // Seventeen bytes, not sixteen: the load at p + 1 reaches p[16].
    while (end - p >= 17) {
        __m128i lanes = _mm_setzero_si128();
        for (int blocks = 0; blocks < 255 && end - p >= 17; ++blocks, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            const __m128i other =
                _mm_or_si128(_mm_cmpeq_epi8(next, slash),
                             _mm_or_si128(_mm_cmpeq_epi8(next, bang), _mm_cmpeq_epi8(next, query)));
            lanes = _mm_sub_epi8(lanes, _mm_andnot_si128(other, _mm_cmpeq_epi8(v, lt)));
        }
        // Adds up the lanes of each 8-byte half, at most 8 * 255 = 2040 apiece; the two halves are
        // then added to n.
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    // Takes what the blocks left over. A "<" that ends the text has no byte after it and is not
    // counted.
    for (; p < end; ++p) {
        if (*p == '<' && p + 1 < end && p[1] != '/' && p[1] != '!' && p[1] != '?')
            ++n;
    }
    return n;
}

bool isNcName(std::string_view s) {
    if (s.empty())
        return false;
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    // Tested apart from the loop, which also lets digits, "-" and "." through: "a-1" passes, "1a"
    // does not.
    if (!letter(s.front()))
        return false;
    for (char c : s) {
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    return true;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" yields -1 like any foreign byte, so the decoder has to deal with padding before it asks
// here.
int b64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // Rounded up to whole groups: 4 bytes take (4 + 2) / 3 * 4 = 8 characters. The full size is
    // set first because the code below writes through o, which does not grow out.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + start;
    std::size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = kB64[(v >> 6) & 63];
        *o++ = kB64[v & 63];
    }
    if (bytes.size() - i == 1) {
        // One byte left: "M" is 0x4D, whose upper six bits give 19, "T", and whose lower two,
        // shifted up, give 16, "Q", so "TQ==" is written.
        unsigned v = b[i] << 16;
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (bytes.size() - i == 2) {
        unsigned v = (b[i] << 16) | (b[i + 1] << 8);
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = kB64[(v >> 6) & 63];
        *o++ = '=';
    }
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

bool base64Decode(std::string_view text, std::string& out) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        clean += c;
    }
    if (clean.size() % 4 != 0)
        return false;
    // out is replaced, not appended to, and is left alone until the length has passed. Empty or
    // all-whitespace text succeeds with an empty out.
    out.clear();
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            // Padding counts as six zero bits and is taken only in the third and fourth place of
            // the last group; elsewhere "=" falls through and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return false;  // data after padding
            v[k] = b64Value(c);
            if (v[k] < 0)
                return false;
        }
        // "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100; with one pad only the first two bytes,
        // "Ma", are kept.
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return true;
}

std::string formatReal(double v) {
    // The specials are settled before to_chars, which would spell them "nan" and "inf". The sign
    // of a NaN is dropped.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "INF" : "-INF";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;  // 64 bytes always hold the shortest form
    // to_chars writes no terminating zero, so the length comes from end.
    return std::string(buf, end);
}

}  // namespace cipsoap
