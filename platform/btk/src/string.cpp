/*
 * Implements two string classes and a few null-tolerant C-string helpers. Format and AppendFormat
 * only open the argument list; VFormat then screens the format before btkVFormat expands it. ToInt
 * narrows the result of ToLong, and both write their output only on success. The word methods
 * share one splitter that yields offsets, so they agree on what a word is and copy text only when
 * they build a result.
 */
#include "btk/string.h"

#include "btk/format.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Only space and tab separate words; a newline counts as part of a word.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Start and end offsets of each word.
std::vector<std::pair<size_t, size_t>> wordSpans(const std::string& s) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        // Trailing blanks end the scan here, so they add no empty word.
        if (i == s.size())
            break;
        size_t start = i;
        while (i < s.size() && !isBlank(s[i]))
            ++i;
        // The end offset is exclusive, so end minus start is the length.
        spans.emplace_back(start, i);
    }
    return spans;
}

// True when the format holds a %n conversion, which would write through its
// argument.
bool hasPercentN(const char* p) {
    while (*p) {
        if (*p++ != '%')
            continue;
        // "%%" takes no argument. Both characters are consumed, so in "%%n" the n is plain text.
        if (*p == '%') {
            ++p;
            continue;
        }
        // The test of *p must come first: strchr also finds the terminator of its set, so without
        // it the scan would run past the end of the format.
        while (*p && std::strchr("-+ #0'I*.$0123456789", *p))
            ++p;
        while (*p && std::strchr("hlLqjzZt", *p))
            ++p;
        if (*p == 'n')
            return true;
        // A format that stops inside a conversion, such as "%5", is already at its terminator and
        // must not be stepped over.
        if (*p)
            ++p;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// btkString
// ---------------------------------------------------------------------------

btkString btkString::VFormat(const char* fmt, va_list ap) {
    if (!fmt)
        return btkString();
    if (hasPercentN(fmt))
        return btkString();
    return btkString(btkVFormat(fmt, ap));
}

btkString btkString::Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    btkString out = VFormat(fmt, ap);
    va_end(ap);
    return out;
}

btkString& btkString::AppendFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The text is built in full before the append, so an argument may point into this string's own
    // buffer.
    append(VFormat(fmt, ap));
    va_end(ap);
    return *this;
}

bool btkString::EndsWith(std::string_view suffix) const {
    return std::string_view(*this).ends_with(suffix);
}

bool btkString::StartsWith(std::string_view prefix) const {
    return std::string_view(*this).starts_with(prefix);
}

// Folds ASCII letters only and ignores the locale; bytes above 0x7F must match exactly.
bool btkString::EqualsNoCase(std::string_view other) const {
    if (size() != other.size())
        return false;
    for (size_t i = 0; i < size(); ++i) {
        unsigned char a = static_cast<unsigned char>((*this)[i]);
        unsigned char b = static_cast<unsigned char>(other[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// btkZString
// ---------------------------------------------------------------------------

bool btkZString::ToLong(long long& value) const {
    size_t i = 0;
    bool negative = false;
    if (i < size() && ((*this)[i] == '+' || (*this)[i] == '-')) {
        negative = (*this)[i] == '-';
        ++i;
    }
    // An empty text and a lone sign both fail. Blanks are not skipped either, so " 5" fails at its
    // first character.
    if (i == size())
        return false;
    // Accumulate negatively so LLONG_MIN is reachable without overflow.
    long long acc = 0;
    for (; i < size(); ++i) {
        char c = (*this)[i];
        if (c < '0' || c > '9')
            return false;
        int d = c - '0';
        // Checks before multiplying. With acc at -922337203685477580, d = 8 passes and gives
        // exactly LLONG_MIN, while d = 9 makes the bound -922337203685477579 and is refused.
        if (acc < (LLONG_MIN + d) / 10)
            return false;
        acc = acc * 10 - d;
    }
    if (!negative) {
        // LLONG_MIN has no positive counterpart, so 9223372036854775808 is accepted only with a
        // minus sign.
        if (acc == LLONG_MIN)
            return false;
        acc = -acc;
    }
    value = acc;
    return true;
}

bool btkZString::ToInt(int& value) const {
    long long v = 0;
    if (!ToLong(v) || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

btkZString& btkZString::printInt(long long value) {
    append(std::to_string(value));
    return *this;
}

std::vector<btkZString> btkZString::GetWords() const {
    std::vector<btkZString> words;
    for (auto [b, e] : wordSpans(*this))
        words.emplace_back(substr(b, e - b));
    return words;
}

int btkZString::GetWordCount() const { return static_cast<int>(wordSpans(*this).size()); }

btkZString btkZString::GetWordRange(int first, int last) const {
    auto spans = wordSpans(*this);
    const int count = static_cast<int>(spans.size());
    // Both indexes are zero-based and inclusive, and a `last` out of range means the last word.
    // For "a b  c", (1, -1) returns "b  c" with the inner blanks kept. With no words, `last`
    // becomes -1 and the next test returns the empty string.
    if (last < 0 || last >= count)
        last = count - 1;
    if (first < 0 || first >= count || first > last)
        return btkZString();
    size_t b = spans[static_cast<size_t>(first)].first;
    size_t e = spans[static_cast<size_t>(last)].second;
    return btkZString(substr(b, e - b));
}

// ---------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------

int Cmp_btkStrings(const btkString& a, const btkString& b) {
    int c = a.compare(b);  // char_traits<char>::compare is memcmp: unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

const char* btk_mbsstr(const char* haystack, const char* needle) {
    if (!haystack || !needle)
        return nullptr;
    return std::strstr(haystack, needle);
}

char* btk_mbsstr(char* haystack, const char* needle) {
    // The const removed here was added by the cast on the same line; the result points into the
    // caller's writable haystack.
    return const_cast<char*>(btk_mbsstr(static_cast<const char*>(haystack), needle));
}

size_t btk_mbsspn(const char* s, const char* accept) {
    if (!s || !accept)
        return 0;
    return std::strspn(s, accept);
}
