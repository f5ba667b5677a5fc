// xstring, UTF-8/UTF-16 conversion and the formatter.
//
// Divisions, in order:
//   1. UTF-8 <-> UTF-16
//   2. xstring
//   3. formatter
#include "xobject/xstring.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btk/format.h"
#include "xobject/xobject.h"

// ---------------------------------------------------------------------------
// 1. UTF-8 <-> UTF-16
// ---------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Invalid sequences (overlong,
// surrogates, beyond U+10FFFF, truncated) give U+FFFD and consume one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    // Through unsigned char because char may be signed, and a byte such as 0xC3 would then compare
    // as negative.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // n is the number of continuation bytes, cp starts with the payload bits of the first byte,
    // and min is the smallest code point that needs this length. For C3 A9, n is 1 and cp starts
    // as 3; the second byte makes it (3 << 6) | 0x29 = 0xE9.
    int n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte, or a first byte from 0xF8 up.
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= n; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size()) {
            ++i;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // Only the first byte is skipped, so the byte that broke the sequence is decoded afresh:
        // C3 41 gives U+FFFD and then "A". A truncated E2 82 gives U+FFFD twice.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The check against min catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(n) + 1;
    return cp;
}

// Expects a valid code point and does not check; xUtf16ToUtf8 replaces lone surrogates before
// calling. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string xUtf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: each code unit written uses up at least one byte, and a pair uses
    // four.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8(text, i);
        if (cp >= 0x10000) {
            // Splits into a surrogate pair. For U+1F600, v is 0xF600; the upper ten bits 0x3D give
            // D83D and the lower ten 0x200 give DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 | (v >> 10));
            out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string xUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size, since one unit can take up to three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low half, which the pair has already used.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;  // lone surrogate
        }
        appendUtf8(out, c);
    }
    return out;
}

// ---------------------------------------------------------------------------
// 2. xstring
// ---------------------------------------------------------------------------

xstring::xstring(const char* text) {
    // The markers are pointer values that stand for a state, so they must be recognised before
    // anything reads through the pointer.
    const auto v = reinterpret_cast<std::uintptr_t>(text);
    if (text == nullptr || v == XNULL_TEXT_MARKER) {
        mState = State::Null;
    } else if (v == XUNINIT_TEXT_MARKER) {
        mState = State::Uninit;
    } else {
        mState = State::Text;
        mText = text;
    }
}

xstring::xstring(const char16_t* wide) {
    const auto v = reinterpret_cast<std::uintptr_t>(wide);
    if (wide == nullptr || v == XNULL_TEXT_MARKER) {
        mState = State::Null;
    } else if (v == XUNINIT_TEXT_MARKER) {
        mState = State::Uninit;
    } else {
        mState = State::Text;
        mText = xUtf16ToUtf8(wide);
    }
}

// A view has no null or marker form, so the result is text even when it is empty.
xstring::xstring(std::u16string_view wide) : mState(State::Text), mText(xUtf16ToUtf8(wide)) {}

// Hands the state back as the marker the constructor understands, so xstring(s.c_str()) keeps it.
// Callers must rule out markers before reading the result.
const char* xstring::c_str() const noexcept {
    switch (mState) {
        case State::Null:
            return reinterpret_cast<const char*>(XNULL_TEXT_MARKER);
        case State::Uninit:
            return reinterpret_cast<const char*>(XUNINIT_TEXT_MARKER);
        case State::Text:
            break;
    }
    return mText.c_str();
}

std::u16string xstring::wide() const { return xUtf8ToUtf16(mText); }

// The UTF-16 form is built on demand and cached. Any method that changes mText must clear
// mWideValid, or this returns the old text. The buffer is reused, so a pointer from an earlier
// call does not survive a change followed by another wstr().
const char16_t* xstring::wstr() const {
    if (mState != State::Text)
        return nullptr;
    if (!mWideValid) {
        if (mWide == nullptr)
            mWide = std::make_unique<std::u16string>();
        *mWide = xUtf8ToUtf16(mText);
        mWideValid = true;
    }
    return mWide->c_str();
}

xstring& xstring::operator+=(const xstring& o) {
    // The result is text even if both sides were null.
    mState = State::Text;
    mText += o.mText;
    mWideValid = false;
    return *this;
}

xstring& xstring::operator+=(const char* text) { return *this += xstring(text); }

// Differing states decide the order before the text is looked at, so a null string and an empty
// text are not equal.
int xstring::compare(const xstring& o) const noexcept {
    if (mState != o.mState)
        return mState < o.mState ? -1 : 1;
    const int c = mText.compare(o.mText);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Splits text into words at any of the separator characters.
std::vector<std::string_view> words(std::string_view text, const char* separators) {
    // Null or a marker selects the default separators. The words are views into text and are valid
    // only while it stays unchanged. Runs of separators count as one, so " a  b" has two words.
    std::string_view seps = (separators && !xIsMarker(separators)) ? separators : " \t\n";
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && seps.find(text[i]) != std::string_view::npos)
            ++i;
        if (i >= text.size())
            break;
        std::size_t j = i;
        while (j < text.size() && seps.find(text[j]) == std::string_view::npos)
            ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

int xstring::GetNWords(const char* separators) const {
    return static_cast<int>(words(mText, separators).size());
}

// Splits the whole text on each call. An index out of range gives a default xstring.
xstring xstring::GetWord(int i, const char* separators) const {
    const auto w = words(mText, separators);
    if (i < 0 || static_cast<std::size_t>(i) >= w.size())
        return xstring();
    return xstring(w[static_cast<std::size_t>(i)]);
}

bool xstring::ToInt(int& out) const {
    if (mState != State::Text || mText.empty())
        return false;
    const char* s = mText.c_str();
    // strtoll would skip leading white space; this turns " 5" away.
    if (!(s[0] == '-' || s[0] == '+' || (s[0] >= '0' && s[0] <= '9')))
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so it must be 0 beforehand.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    // The whole text must be a number: "12x" stops at the x and fails. 2147483648 fits a long long
    // but not an int and fails as well. out is written only on success.
    if (errno != 0 || end == s || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    if ((s[0] == '-' || s[0] == '+') && (s[1] < '0' || s[1] > '9'))
        return false;
    out = static_cast<int>(v);
    return true;
}

int xstring::Substitute(const char* from, const char* to) {
    // An empty from would be found at every position without moving i, and the loop would not end.
    if (mState != State::Text || xIsNullOrMarker(from) || *from == '\0')
        return 0;
    const std::string_view f(from);
    const std::string_view t = xIsNullOrMarker(to) ? std::string_view() : std::string_view(to);
    // Builds the result aside, so from and to may point into this string. Replaced text isn't
    // searched again: replacing "aa" by "b" in "aaa" gives "ba" and returns 1.
    std::string out;
    int n = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t p = mText.find(f, i);
        if (p == std::string::npos)
            break;
        out.append(mText, i, p - i);
        out += t;
        i = p + f.size();
        ++n;
    }
    if (n == 0)
        return 0;
    out.append(mText, i, std::string::npos);
    mText = std::move(out);
    mWideValid = false;
    return n;
}

xstring& xstring::Printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    VPrintf(format, ap);
    va_end(ap);
    return *this;
}

xstring& xstring::VPrintf(const char* format, va_list args) {
    // The new text is complete before mText is replaced, so an argument may be this string's own
    // c_str(). args is used up by the call; the caller still has to va_end it.
    mText = xvformat(format, args);
    mState = State::Text;
    mWideValid = false;
    return *this;
}

// ---------------------------------------------------------------------------
// 3. formatter
// ---------------------------------------------------------------------------

// The formatter is the base library's engine.
std::string xvformat(const char* format, va_list args) { return btkVFormat(format, args); }

std::string xformat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = xvformat(format, ap);
    va_end(ap);
    return s;
}
