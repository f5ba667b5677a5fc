#pragma once
// Object model: the string type.
//
// An `xstring` is in one of three states:
//   null           built from nullptr or the marker pointer 1; distinct from ""
//   uninitialised  built from the marker pointer 2 ("never set")
//   text           any other text, possibly empty
// Narrow text is UTF-8; the wide view is UTF-16 (char16_t). Built from wide
// text, a string keeps both forms.
//
// `c_str()` answers the marker pointer 1 for the null string and 2 for the
// uninitialised one (callers that pass texts on rely on this); use `view()`
// or `str()` where a real (possibly empty) text is needed.
//
// Comparison: exact and case-sensitive; null equals only null, uninitialised
// only uninitialised. A C text compares through its own state (pointer 1 is
// null, 2 uninitialised, nullptr null).
//
// Formatting: `Printf` uses our own formatter (xvformat). `%s` and `%hs` take
// narrow UTF-8 text; `%S`, `%ls` and `%ws` take wide UTF-16 text
// (const char16_t*); `%C`/`%lc` a UTF-16 unit; a null or marker text argument
// prints "(null)"; a precision on wide text never cuts a character in two.
// `%n` is refused (takes its pointer, writes nothing). Every other conversion
// goes to the C library one argument at a time; UTF-16 never reaches printf.
// `%e`, `%E`, `%g` and `%G` write at least three exponent digits, as the
// Windows C library does ("1.0000000000000e+000"). A malformed or cut-off
// conversion is copied as text and takes no argument; a field wider than
// 1 MiB (width, or precision of a number) prints nothing.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class xstring {
public:
    enum class State : unsigned char { Null, Uninit, Text };

    // The null string.
    xstring() noexcept = default;
    // nullptr and pointer 1: null; pointer 2: uninitialised; else a copy.
    xstring(const char* text);
    xstring(std::string_view text) : mState(State::Text), mText(text) {}
    xstring(const std::string& text) : mState(State::Text), mText(text) {}
    xstring(std::string&& text) noexcept : mState(State::Text), mText(std::move(text)) {}
    // nullptr and pointer 1: null; pointer 2: uninitialised; else converted.
    xstring(const char16_t* wide);
    xstring(std::u16string_view wide);

    static xstring null() { return xstring(); }
    static xstring uninit() { return xstring(reinterpret_cast<const char*>(2)); }

    State state() const noexcept { return mState; }
    bool isNull() const noexcept { return mState == State::Null; }
    bool isUninit() const noexcept { return mState == State::Uninit; }
    bool isText() const noexcept { return mState == State::Text; }
    // True for the empty text only (not for null).
    bool isEmpty() const noexcept { return mState == State::Text && mText.empty(); }

    // Narrow view: pointer 1 for null, 2 for uninitialised, else the UTF-8 text.
    const char* c_str() const noexcept;
    // The text; empty for null and uninitialised.
    std::string_view view() const noexcept { return mText; }
    const std::string& str() const noexcept { return mText; }
    // Length of the narrow text in bytes (0 for null).
    std::size_t length() const noexcept { return mText.size(); }

    // Wide (UTF-16) view; empty for null and uninitialised. Invalid UTF-8
    // bytes become U+FFFD.
    std::u16string wide() const;
    // As wide(), as a NUL-terminated pointer kept in the string until it
    // changes; nullptr for null and uninitialised.
    const char16_t* wstr() const;

    // Concatenation: a null or uninitialised operand counts as the empty text;
    // the result is text.
    xstring& operator+=(const xstring& o);
    xstring& operator+=(const char* text);
    friend xstring operator+(xstring a, const xstring& b) { return a += b; }
    friend xstring operator+(xstring a, const char* b) { return a += b; }

    friend bool operator==(const xstring& a, const xstring& b) noexcept {
        return a.mState == b.mState && a.mText == b.mText;
    }
    friend bool operator==(const xstring& a, const char* b) { return a == xstring(b); }
    friend bool operator==(const xstring& a, const char16_t* b) { return a == xstring(b); }
    // Three-way compare: null < uninitialised < any text; texts by bytes.
    int compare(const xstring& o) const noexcept;

    // Number of words, separated by any of the characters in `separators`.
    int GetNWords(const char* separators = " \t\n") const;
    // Word i (from 0); the null string when there is no such word.
    xstring GetWord(int i, const char* separators = " \t\n") const;
    // Parses the whole text as a decimal 32-bit integer (optional sign).
    // Answers false, leaving `out` untouched, for anything else.
    bool ToInt(int& out) const;
    // Replaces every occurrence of `from` (non-empty) by `to`; answers the
    // number of replacements. A null string stays null.
    int Substitute(const char* from, const char* to);
    // Formats into this string (see the header comment); answers *this.
    xstring& Printf(const char* format, ...);
    xstring& VPrintf(const char* format, va_list args);

    // A copy leaves the wide cache behind (it is made again when asked for).
    xstring(const xstring& o) : mState(o.mState), mText(o.mText) {}
    xstring& operator=(const xstring& o) {
        mState = o.mState;
        mText = o.mText;
        mWideValid = false;
        return *this;
    }
    xstring(xstring&& o) noexcept
        : mState(o.mState),
          mWideValid(o.mWideValid),
          mText(std::move(o.mText)),
          mWide(std::move(o.mWide)) {
        o.mWideValid = false;
    }
    xstring& operator=(xstring&& o) noexcept {
        mState = o.mState;
        mWideValid = o.mWideValid;
        mText = std::move(o.mText);
        mWide = std::move(o.mWide);
        o.mWideValid = o.mWide != nullptr && o.mWideValid;
        return *this;
    }
    ~xstring() = default;

private:
    State mState = State::Null;
    mutable bool mWideValid = false;
    std::string mText;
    // The wstr() cache, in a block of its own: most strings never make one,
    // and a string (held by the thousand in structures and sequences) takes
    // 48 bytes rather than 80.
    mutable std::unique_ptr<std::u16string> mWide;
};

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD.
std::u16string xUtf8ToUtf16(std::string_view text);
std::string xUtf16ToUtf8(std::u16string_view text);

// The formatter behind xstring::Printf, usable on its own.
std::string xvformat(const char* format, va_list args);
std::string xformat(const char* format, ...);
