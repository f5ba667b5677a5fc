#include "utf.h"

namespace btk::utf {

std::size_t decode8(const unsigned char* s, std::size_t n, char32_t& cp, bool* cut,
                    std::size_t* used) {
    if (cut)
        *cut = false;
    if (used)
        *used = 1;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t v;
    // The second byte's range also rules out overlongs, surrogates and values
    // beyond U+10FFFF (Unicode table 3-7).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, v = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, v = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, v = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= n) {
            if (cut)
                *cut = true;
            if (used)
                *used = k;
            return 0;
        }
        const unsigned char b = s[k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            if (used)
                *used = k;
            return 0;
        }
        v = (v << 6) | (b & 0x3F);
    }
    cp = v;
    return len;
}

std::size_t encode8(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

bool toUtf16(std::string_view in, std::u16string& out, bool substitute) {
    out.resize(in.size());
    bool clean = true;
    const std::size_t n = toUtf16(in, out.data(), substitute, clean);
    out.resize(n == kFailed ? 0 : n);
    return n != kFailed && clean;
}

std::size_t toUtf16(std::string_view in, char16_t* out, bool substitute, bool& clean) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char16_t* o = out;
    clean = true;
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time where they allow it.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                *o++ = s[i + k];
            i += 8;
        }
        if (i >= n)
            break;
        if (s[i] < 0x80) {
            *o++ = s[i++];
            continue;
        }
        // Three-byte characters (most CJK text) without the general decoder.
        if (i + 3 <= n && s[i] >= 0xE1 && s[i] <= 0xEC && (s[i + 1] & 0xC0) == 0x80 &&
            (s[i + 2] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                         (s[i + 2] & 0x3F));
            i += 3;
            continue;
        }
        char32_t cp;
        std::size_t used;
        std::size_t len = decode8(s + i, n - i, cp, nullptr, &used);
        if (len == 0) {
            if (!substitute)
                return kFailed;
            clean = false;
            *o++ = u'\uFFFD';
            i += used;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return static_cast<std::size_t>(o - out);
}

bool toUtf8(std::u16string_view in, std::string& out, bool substitute) {
    out.resize(in.size() * 3);
    bool clean = true;
    const std::size_t n = toUtf8(in, out.data(), substitute, clean);
    out.resize(n == kFailed ? 0 : n);
    return n != kFailed && clean;
}

std::size_t toUtf8(std::u16string_view in, char* out, bool substitute, bool& clean) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    const std::size_t n = in.size();
    clean = true;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
                ++i;
            } else if (substitute) {
                clean = false;
                c = 0xFFFD;
            } else {
                return kFailed;
            }
        }
        o += encode8(c, o);
    }
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out));
}

}  // namespace btk::utf
