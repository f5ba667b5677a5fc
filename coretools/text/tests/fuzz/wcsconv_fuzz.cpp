// Differential fuzz entry for the core's UTF-8 and UTF-16 converters: the
// converters as built against the straightforward character-by-character
// conversion they replaced (kept here, below, as the reference). Output,
// refusals and the units or bytes written past the result must all agree.
// The first byte picks the call; the rest is the text (UTF-8 bytes, or
// UTF-16LE units).

#include "fuzz_entry.h"

#include "btk/text.h"
#include "coretools/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// Returned in place of a length. No real result can reach this value, as an output length is
// bounded by a small multiple of the input length.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// Decodes one character at s and returns its length in bytes, or 0 for a malformed one, with cp
// then left unset. The caller must pass n of at least 1, since s[0] is read unchecked. On a
// failure used tells how many bytes to skip, at least 1, so a substituting caller moves forward;
// on success it stays 1 and the return value is the step to take.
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
    // C0 and C1 are left out because they could only begin overlong forms. They fall through to
    // the last branch, as do stray continuation bytes and F5 to FF, and count as one bad byte.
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
        // The text ends inside a character that was well formed so far. The k bytes seen form one
        // fault: a final C3 gives cut true and used 1.
        if (k >= n) {
            if (cut)
                *cut = true;
            if (used)
                *used = k;
            return 0;
        }
        const unsigned char b = s[k];
        // The narrowed range holds for the second byte alone; later bytes take the full 80 to BF.
        // The byte that fails is not counted in used, so it is decoded afresh: E3 81 20 gives used
        // 2 and the blank survives.
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            if (used)
                *used = k;
            return 0;
        }
        // Each continuation byte adds six bits: E3 81 93 goes from 3 to 0xC1 to 0x3053.
        v = (v << 6) | (b & 0x3F);
    }
    cp = v;
    return len;
}

// Writes one to four bytes and returns their count, with no terminator. Surrogates and values
// above U+10FFFF are not checked here; toUtf8 has paired, replaced or refused them before the
// call.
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

// Converts the whole of in, embedded zeros included, and returns the number of units without
// adding a terminator. A room of in.size() units is enough: a byte yields at most one unit, and
// four bytes yield two. On a refusal the units before the fault stay in out, which fromUtf8
// compares.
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
            // The mask picks the top bit of each of the eight bytes, so a single non-ASCII byte
            // sends the block to the slower steps below. The block is tried again after each
            // character.
            if (w & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                *o++ = s[i + k];
            i += 8;
        }
        // The loop above may have used up the text, as with exactly eight ASCII bytes; s[i] would
        // then lie past its end.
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
        // Left for the general decoder are two- and four-byte characters, the leads E0 and ED to
        // EF, and whatever is malformed.
        char32_t cp;
        std::size_t used;
        std::size_t len = decode8(s + i, n - i, cp, nullptr, &used);
        if (len == 0) {
            if (!substitute)
                return kFailed;
            clean = false;
            *o++ = u'\uFFFD';
            // Each fault becomes one U+FFFD, however many bytes it spans: E3 81 before a blank
            // gives one, while E0 9F BF gives three, because 9F is refused as second byte and then
            // 9F and BF each stand alone.
            i += used;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // Twenty bits remain, ten for each surrogate: U+1F600 leaves 0xF600, which gives D83D
            // and DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return static_cast<std::size_t>(o - out);
}

// The way back, again without a terminator. It needs three bytes of room per unit: a unit outside
// a pair takes up to three, and a pair takes four for its two units.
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
            // Only a high surrogate directly followed by a low one makes a pair. A lone low one,
            // or a high one at the end of the text, is replaced or refused.
            if (c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low unit is then stepped
                // over, or it would be taken for a lone surrogate.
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

}  // namespace reference

namespace {

// Fills the buffers before a call, on the reference's side as well, so a unit that one side wrote
// and the other did not shows up when whole buffers are compared.
constexpr char16_t kCanary16 = 0xA5A5;
constexpr char kCanary8 = static_cast<char>(0xA5);
// Room past the worst case, watched for writes.
constexpr std::size_t kSlack = 24;

#define CHECK(condition) FUZZ_CHECK("wcsconv_fuzz", condition)

// wcs_from_utf8, or btkStrUtf8ToUtf16Ex with an explicit length (and the
// substituting form when `substitute`).
void fromUtf8(const std::string& text, int call) {
    // The terminated call reads up to the first zero, so its reference input is cut there too; the
    // calls with a length keep zeros inside the text.
    const bool terminated = call == 0;
    const std::string in = terminated ? std::string(text.c_str()) : text;
    const bool substitute = call == 2;
    std::u16string expected(in.size() + 1 + kSlack, kCanary16);
    bool clean = true;
    const std::size_t n = reference::toUtf16(in, expected.data(), substitute, clean);
    const bool refused = n == reference::kFailed;
    // A refusal puts the terminator over the first unit and leaves the later ones as they were
    // written.
    expected[refused ? 0 : n] = u'\0';

    std::u16string got(in.size() + 1 + kSlack, kCanary16);
    bool answered;
    int written = -1;
    if (terminated) {
        answered = wcs_from_utf8(got.data(), in.c_str()) != nullptr;
    } else {
        // The room given is the worst case plus the terminator, so an overflow is not an
        // acceptable answer here.
        const int st =
            btkStrUtf8ToUtf16Ex(got.data(), static_cast<int>(in.size() + 1), &written, in.data(),
                                static_cast<int>(in.size()), substitute ? BTK_STR_SUBSTITUTE : 0);
        CHECK(st == BTK_E_OK || st == BTK_E_ILLEGAL_CHAR);
        answered = st == BTK_E_OK;
    }
    // Substituting never refuses in the reference, so that form must answer BTK_E_OK for any
    // bytes.
    CHECK(answered == !refused);
    // A refusal leaves the units before the fault in place, as the
    // reference does, and nothing past them.
    CHECK(got == expected);
    if (terminated)
        return;
    if (refused) {
        // Refused through a short room: only the empty text.
        if (in.empty())
            return;
        // One unit less than the full room. Here the units before the fault must not appear,
        // unlike in the full-room case above.
        std::u16string shortGot(in.size() + kSlack, kCanary16);
        CHECK(btkStrUtf8ToUtf16Ex(shortGot.data(), static_cast<int>(in.size()), nullptr, in.data(),
                                  static_cast<int>(in.size()), 0) == BTK_E_ILLEGAL_CHAR);
        CHECK(shortGot[0] == u'\0');
        for (std::size_t k = 1; k < shortGot.size(); ++k)
            CHECK(shortGot[k] == kCanary16);
        return;
    }
    CHECK(written == static_cast<int>(n));

    // Rooms too short for a unit per byte: the result when it fits with its
    // terminator, else the empty text; nothing past the room either way.
    for (const std::size_t room : {n + 1, n}) {
        // A room above in.size() is the full one already checked. For a two-byte character n is 1,
        // so room 2 must fit and room 1 must overflow; for plain ASCII only the overflow is left
        // to try.
        if (room == 0 || room > in.size())
            continue;
        std::u16string shortGot(room + kSlack, kCanary16);
        // Reset, because the earlier call stored its count and an overflow must leave the value
        // untouched.
        written = -1;
        const int st =
            btkStrUtf8ToUtf16Ex(shortGot.data(), static_cast<int>(room), &written, in.data(),
                                static_cast<int>(in.size()), substitute ? BTK_STR_SUBSTITUTE : 0);
        std::u16string shortExpected(room + kSlack, kCanary16);
        if (room > n) {
            CHECK(st == BTK_E_OK && written == static_cast<int>(n));
            shortExpected.replace(0, n + 1, expected, 0, n + 1);
        } else {
            CHECK(st == BTK_E_BUFFER_OVERFLOW && written == -1);
            shortExpected[0] = u'\0';
        }
        CHECK(shortGot == shortExpected);
    }
}

// wcs_to_utf8, or btkStrUtf16ToUtf8 with an explicit length.
void toUtf8(const std::u16string& text, int call) {
    // Here call is 0 or 1, the entry having taken 3 off.
    const bool terminated = call == 0;
    const std::u16string in = terminated ? std::u16string(text.c_str()) : text;
    std::string expected(in.size() * 3 + 1 + kSlack, kCanary8);
    bool clean = true;
    const std::size_t n = reference::toUtf8(in, expected.data(), false, clean);
    const bool refused = n == reference::kFailed;
    expected[refused ? 0 : n] = '\0';

    std::string got(in.size() * 3 + 1 + kSlack, kCanary8);
    bool answered;
    int written = -1;
    if (terminated) {
        answered = wcs_to_utf8(got.data(), in.c_str()) != nullptr;
    } else {
        const int st = btkStrUtf16ToUtf8(got.data(), static_cast<int>(in.size() * 3 + 1), &written,
                                         in.data(), static_cast<int>(in.size()));
        CHECK(st == BTK_E_OK || st == BTK_E_ILLEGAL_CHAR);
        answered = st == BTK_E_OK;
    }
    CHECK(answered == !refused);
    // After a refusal only the first byte and the bytes past the room are checked; what lies
    // between them is not compared, unlike in fromUtf8.
    if (refused) {
        CHECK(got[0] == '\0');
        for (std::size_t k = in.size() * 3 + 1; k < got.size(); ++k)
            CHECK(got[k] == kCanary8);
        return;
    }
    if (!terminated)
        CHECK(written == static_cast<int>(n));
    CHECK(got == expected);
}

// Substitutes, so a lone surrogate cannot turn the result into kFailed, which resize could not
// take as a size.
std::string utf8Of(const std::u16string& s) {
    std::string out(s.size() * 3 + 1, '\0');
    bool clean = true;
    out.resize(reference::toUtf8(s, out.data(), true, clean));
    return out;
}

// The input that makes `call` of `text`.
std::string tagged(char call, std::string text) {
    text.insert(text.begin(), call);
    return text;
}

// The units' bytes in memory order, just as the entry copies them back into units.
std::string unitsOf(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
    const std::u16string texts[] = {
        u"model assembly.prt C:\\work\\parts\\version 42 the quick brown fox\n",
        u"\u00e9l\u00e8ve caf\u00e9 Stra\u00dfe \u00e0 fa\u00e7ade gr\u00fc\u00dfe ni\u00f1o "
        u"d\u00e9j\u00e0 \u00c9t\u00e9\n",
        u"\u3053\u308c\u306f\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u4e2d\u6587\u7b80\u4f53"
        u"\ud55c\uad6d\uc5b4\u30c6\u30b9\u30c8\u3002",
        u"part-0042 \u6f22\u5b57\u3068\u304b\u306a\uff71\uff72\uff73 model.prt\n",
        u"\u0391\u03b2\u03b3 \u0416\u0436 \u05d0\u05d1 \U0001F600 \U0010FFFF \uffff \u0800\u07ff",
    };
    std::vector<std::string> seeds;
    for (const std::u16string& t : texts) {
        // The tags are the call numbers the entry reads: 0 and 1 take these UTF-8 bytes, 3 takes
        // the units.
        for (char call : {'\0', '\1'})
            seeds.push_back(tagged(call, utf8Of(t)));
        seeds.push_back(tagged('\3', unitsOf(t)));
    }
    // Malformed UTF-8 and lone surrogates.
    seeds.push_back(
        std::string("\2abcdefghijklmnopq\xC0\x80 \xE0\x9F\xBF \xED\xA0\x80 \xF4\x90\x80\x80"
                    " \xC3 \xE3\x81 \x80\xBF rest of the text"));
    // The literal is split because a hex escape runs on through every hex digit, and the final
    // letter a would be taken into it.
    seeds.push_back(tagged('\3', unitsOf(u"abcdefghijklmnopqrstuvwxyz"
                                         u"\xD800"
                                         u"a")));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !btkUnicodeIsEnabled())
        return 0;
    // 0 to 2 go to fromUtf8 and 3 or 4 to toUtf8; a first byte of 8, for instance, gives 3, the
    // terminated UTF-16 call.
    const int call = data[0] % 5;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (call < 3) {
        fromUtf8(rest, call);
    } else {
        // An odd last byte is dropped, so seven bytes make three units. Copying also avoids
        // reading units at an unaligned address.
        std::u16string units(rest.size() / 2, u'\0');
        std::memcpy(units.data(), rest.data(), units.size() * 2);
        toUtf8(units, call - 3);
    }
    return 0;
}
