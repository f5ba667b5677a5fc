// Text, time and transform helpers.
//
// Divisions, in order:
//   1. Local helpers
//   2. Shared values
//   3. Dates and times
//   4. Flags and texts
#include "adapter/texthelpers.h"

#include <btk/crt.h>
#include <btk/stream.h>
#include <coretools/text.h>
#include <locale.h>
#include <winshim/codepage.h>
#include <winshim/path.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// ===========================================================================
// 1. Local helpers
// ===========================================================================

namespace {

std::string narrow(std::u16string_view text) { return xUtf16ToUtf8(text); }
std::u16string wide(std::string_view text) { return xUtf8ToUtf16(text); }

// A string view must not be built from a null pointer, so null becomes an empty view here.
std::u16string_view viewOf(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

// Only text is folded, so word must already be lower case: "TRUE" matches "true", but a word given
// as "True" could match nothing.
template <class Char>
bool isAsciiIgnoringCase(std::basic_string_view<Char> text, const char* word) {
    const std::size_t n = std::strlen(word);
    if (text.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = static_cast<char32_t>(text[i]);
        const char32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        if (lower != static_cast<char32_t>(word[i]))
            return false;
    }
    return true;
}

// Compares just the first character of each candidate, so the three must be non-null,
// one-character strings.
template <class Char>
bool isOneOf(std::basic_string_view<Char> text, const char* exact1, const char* exact2,
             const char* exact3) {
    for (const char* e : {exact1, exact2, exact3})
        if (text.size() == 1 && static_cast<char32_t>(text[0]) == static_cast<char32_t>(e[0]))
            return true;
    return false;
}

// Reads a decimal number from the characters [from, to) as atoi does (blanks,
// sign, digits; anything else ends it). Positions past the end are absent.
template <class Char>
long long readNumber(std::basic_string_view<Char> text, std::size_t from, std::size_t to) {
    if (from >= text.size())
        return 0;
    // Clamping the end lets callers name fixed columns without checking the length first. For
    // "2024-05-06" the range 5 to 7 gives 5.
    to = std::min(to, text.size());
    std::size_t i = from;
    while (i < to && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < to && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < to && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops before the value can overflow: v is at most 10^12 when another digit is added, so
        // the result stays below about 10^13. Further digits are dropped.
        if (v > 1000000000000LL)
            break;
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// A time that cannot be converted is reported through ok alone; a caller that passes no ok cannot
// tell.
std::tm localTimeOf(std::time_t t, bool* ok = nullptr) {
    std::tm out{};
    const bool good = ::localtime_r(&t, &out) != nullptr;
    if (ok)
        *ok = good;
    return out;
}

std::tm utcTimeOf(std::time_t t) {
    std::tm out{};
    ::gmtime_r(&t, &out);
    return out;
}

TimeWithMilliseconds realClock() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000)};
}

// Null means the real clock; nowWithMilliseconds looks here on each call.
MillisecondClock gClock = nullptr;

// The usual C white space plus the delete character 0x7F.
bool isWhite(char32_t c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x7F;
}

template <class S>
void trimWhite(S& text) {
    std::size_t n = text.size();
    while (n > 0 && isWhite(static_cast<char32_t>(text[n - 1])))
        --n;
    text.resize(n);
}

// Removes at most one separator, and keeps it when it is the whole text or follows a colon, since
// "C:\" without it would no longer name the root. The result is the index of the last character,
// -1 for an empty text: "C:\a\" becomes "C:\a" and gives 3.
template <class S>
int stripSeparator(S& text) {
    const std::size_t n = text.size();
    if (n > 1 && (text[n - 1] == '/' || text[n - 1] == '\\') && text[n - 2] != ':')
        text.resize(n - 1);
    return static_cast<int>(text.size()) - 1;
}

// The parent keeps its trailing backslash and the result is that backslash's index: "C:\a\b\"
// gives "C:\a\" and 4. Forward slashes do not divide folders here, so "a/b" gives an empty text
// and -1. A drive root such as "C:\" is its own parent.
template <class S, class V>
int parentOf(V path, S& out) {
    out.assign(path.begin(), path.end());
    stripSeparator(out);
    const auto cut = out.rfind('\\');
    if (cut == S::npos) {
        out.clear();
        return -1;
    }
    out.resize(cut + 1);
    return static_cast<int>(cut);
}

// A path without a backslash comes back whole; one that ends in a backslash gives an empty view.
template <class V>
V afterLastBackslash(V path) {
    const auto cut = path.rfind('\\');
    return cut == V::npos ? path : path.substr(cut + 1);
}

template <class S>
void collapse(S& text) {
    const S twice(2, '\\');
    // The search resumes at the same position after each erase, so a run of any length shrinks to
    // one backslash: four in a row take three erases. A pair at the very start is shortened as
    // well.
    for (auto at = text.find(twice); at != S::npos; at = text.find(twice, at))
        text.erase(at, 1);
}

// The C library's strtod on a UTF-16 text.
double readReal(std::u16string_view text) {
    const std::string n = narrow(text);
    // Text after the number is ignored, a text with no number gives 0, and the decimal mark
    // follows the locale in force.
    return std::strtod(n.c_str(), nullptr);
}

}  // namespace

// ===========================================================================
// 2. Shared values
// ===========================================================================

void RefCounted::release() {
    // The value before the decrement decides: the release that finds 1 deletes the object. It must
    // therefore come from new, and the caller may not touch it afterwards.
    if (count-- == 1)
        delete this;
}

Transform::Transform() {
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix, so this is the identity.
    for (int i = 0; i < 16; ++i)
        mMatrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

Transform::Transform(const double matrix[16], double scale) { set(matrix, scale); }

Transform::Transform(std::u16string_view text) : Transform() { parse(text); }

// The caller must supply sixteen readable values; the array size in the signature is not checked
// by the language.
void Transform::set(const double matrix[16], double scale) {
    std::memcpy(mMatrix, matrix, sizeof mMatrix);
    mScale = scale;
}

// Computes other times this, row by row. The sums go to a separate array because the old entries
// are still needed until the last one is done, which also makes passing the object itself work.
// The scale stays as it was.
void Transform::premultiply(const Transform& other) {
    double result[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += other.mMatrix[4 * i + k] * mMatrix[4 * k + j];
            result[4 * i + j] = sum;
        }
    std::memcpy(mMatrix, result, sizeof mMatrix);
}

const char16_t* Transform::toText() const {
    // One buffer serves all calls: the returned text is valid until the next toText on any
    // Transform, so copy it to keep it.
    static char16_t buffer[512];
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // The last entry of each of the first three rows is written multiplied by the scale; the
        // stored matrix is unchanged.
        const double v = (i == 3 || i == 7 || i == 11) ? mMatrix[i] * mScale : mMatrix[i];
        if (i > 0)
            text += '|';
        text += xformat("%.13e", v);
    }
    const std::u16string w = wide(text);
    const std::size_t n = std::min<std::size_t>(w.size(), 511);
    std::memcpy(buffer, w.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return buffer;
}

// Replaces the whole matrix. Empty pieces are skipped without taking a place, so "1||2" fills
// entries 0 and 1; entries the text does not reach become 0, not those of the identity. Pieces
// after the sixteenth number are ignored. The scale is neither read nor changed.
void Transform::parse(std::u16string_view text) {
    double values[16] = {};
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size() && count < 16) {
        // Without another bar find gives npos, and the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(text.find(u'|', pos), text.size());
        if (end > pos)
            values[count++] = readReal(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::memcpy(mMatrix, values, sizeof mMatrix);
}

// ===========================================================================
// 3. Dates and times
// ===========================================================================

std::u16string formatDateTime(const std::tm& time) {
    char buffer[64];
    // A normal result is 19 characters, such as "2024-05-06 07:08:09". strftime gives 0 when the
    // text does not fit, which leads to an empty result.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &time);
    return wide(std::string_view(buffer, std::min<std::size_t>(n, 23)));
}

// Reads fixed columns and does not look at the characters between them, so "2024-05-06 07:08:09"
// and "2024/05/06T07:08:09" give the same fields. A text under 18 characters gives the present UTC
// time instead; 18 is enough for a one-digit second. Fields are not range-checked.
std::tm parseDateText(std::u16string_view text) {
    if (text.size() < 18)
        return utcTimeOf(nowWithMilliseconds().seconds);
    std::tm t{};
    // The tm structure counts years from 1900 and months from 0: 2024-05 is stored as 124 and 4.
    t.tm_year = static_cast<int>(readNumber(text, 0, 4) - 1900);
    t.tm_mon = static_cast<int>(readNumber(text, 5, 7) - 1);
    t.tm_mday = static_cast<int>(readNumber(text, 8, 10));
    t.tm_hour = static_cast<int>(readNumber(text, 11, 13));
    t.tm_min = static_cast<int>(readNumber(text, 14, 16));
    t.tm_sec = static_cast<int>(readNumber(text, 17, 19));
    // The -1 for daylight saving makes a later mktime work it out from the date.
    t.tm_wday = t.tm_yday = t.tm_isdst = -1;
    return t;
}

std::time_t parseDateTextToTime(std::u16string_view text) {
    std::tm t = parseDateText(text);
    // The fields are taken as local time, and mktime gives -1 when it cannot represent them.
    return std::mktime(&t);
}

std::u16string utcToLocalText(const std::tm& utc) {
    // The fallback for a time that cannot be converted: the start of 1970 in local time.
    std::u16string text = formatDateTime(localTimeOf(0));
    // The fields are UTC: convert them as such (a round trip through the
    // local conversion is off by the daylight-saving hour in summer).
    std::tm fields = utc;
    // timegm also gives -1 for a valid time, the second before 1970 began, so errno has to tell
    // that from a failure and must be cleared first.
    errno = 0;
    const std::time_t instant = ::timegm(&fields);
    if (instant == static_cast<std::time_t>(-1) && errno != 0)
        return text;
    bool ok = false;
    const std::tm local = localTimeOf(instant, &ok);
    if (ok)
        text = formatDateTime(local);
    return text;
}

std::u16string dateTextToLocalText(std::u16string_view text) {
    return utcToLocalText(parseDateText(text));
}

// The text is read as local time. One hour east of UTC, "2024-01-15 12:00:00" gives the readable
// part 11:00:00; that clock reading taken as local time is 10:00 UTC, so the result is
// "ms#1705312800000#2024-01-15 11:00:00 GMT".
std::u16string dateTextToWire(std::u16string_view text) {
    std::tm parsed = parseDateText(text);
    std::time_t t = std::mktime(&parsed);
    // Dates before 1970, and the -1 of a failed conversion, become the start of 1970.
    if (t < 0)
        t = 0;
    const std::tm g = utcTimeOf(t);
    // The UTC wall clock read as local time; the zone decides whether
    // daylight saving applies, so the number and the readable part agree.
    std::tm asLocal = g;
    asLocal.tm_isdst = -1;
    const std::time_t n = std::mktime(&asLocal);
    return wide(xformat("ms#%lld000#", static_cast<long long>(n))) + formatDateTime(g) + u" GMT";
}

// A text without the "ms#" prefix comes back unchanged, and one with a second hash gives what
// follows it. Otherwise the number is converted.
std::u16string wireToDateText(std::u16string_view text) {
    if (text.size() < 3 || !isAsciiIgnoringCase(text.substr(0, 3), "ms#"))
        return std::u16string(text);
    const auto hash = text.find(u'#', 3);
    if (hash != std::u16string_view::npos)
        return std::u16string(text.substr(hash + 1));
    // Leaves off the last three digits, the milliseconds. "ms#1705312800000" is read up to
    // position 13 as 1705312800 seconds; one hour east of UTC that gives 11:00:00, matching the
    // example for dateTextToWire. With fewer than four characters after the prefix the number is
    // 0.
    const std::size_t end = text.size() >= 6 ? text.size() - 3 : 3;
    const std::time_t seconds = static_cast<std::time_t>(readNumber(text, 3, end));
    return formatDateTime(localTimeOf(seconds)) + u" GMT";
}

std::tm emptyTime() {
    std::tm t{};
    // Days of the month count from 1; a 0 would be normalised to the last day of the month before.
    t.tm_mday = 1;
    t.tm_wday = t.tm_yday = t.tm_isdst = -1;
    return t;
}

TimeWithMilliseconds nowWithMilliseconds() { return gClock ? gClock() : realClock(); }

// Passing null brings the real clock back.
void setMillisecondClock(MillisecondClock clock) { gClock = clock; }

// ===========================================================================
// 4. Flags and texts
// ===========================================================================

bool isTrueText(const char16_t* text) {
    if (!text)
        return false;
    const std::u16string_view v(text);
    // This list is wider than that of isTrueFlag, which does not take "y", "yes" or "on".
    for (const char* word : {"t", "true", "y", "yes", "on", "1"})
        if (isAsciiIgnoringCase(v, word))
            return true;
    return false;
}

bool isTrueFlag(const char* text) {
    return text && (isOneOf(std::string_view(text), "1", "T", "t") ||
                    isAsciiIgnoringCase(std::string_view(text), "true"));
}

bool isTrueFlag(const char16_t* text) {
    return text && (isOneOf(std::u16string_view(text), "1", "T", "t") ||
                    isAsciiIgnoringCase(std::u16string_view(text), "true"));
}

// Not the opposite of isTrueFlag: null and texts such as "2" are neither true nor false, so test
// for the one you mean.
bool isFalseFlag(const char* text) {
    return text && (isOneOf(std::string_view(text), "0", "F", "f") ||
                    isAsciiIgnoringCase(std::string_view(text), "false"));
}

bool isFalseFlag(const char16_t* text) {
    return text && (isOneOf(std::u16string_view(text), "0", "F", "f") ||
                    isAsciiIgnoringCase(std::u16string_view(text), "false"));
}

// Null equals nothing here, not even another null.
bool equalText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool equalText(const char16_t* a, const char16_t* b) {
    return a && b && std::u16string_view(a) == std::u16string_view(b);
}

// Removes spaces alone; tabs and line ends stay, unlike in trimTrailingWhiteSpace. The result is
// the index of the last character left: 1 for "ab  ", -1 when nothing remains.
int trimTrailingBlanks(std::string& text) {
    const auto last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
    return static_cast<int>(text.size()) - 1;
}

void trimTrailingWhiteSpace(std::string& text) { trimWhite(text); }
void trimTrailingWhiteSpace(std::u16string& text) { trimWhite(text); }

int stripTrailingSeparator(std::string& text) { return stripSeparator(text); }
int stripTrailingSeparator(std::u16string& text) { return stripSeparator(text); }

void unquote(std::string& text) {
    if (text.empty())
        return;
    // The first character goes whatever it is, so call this just for a text known to begin with a
    // quote. The last one goes only if it is a quote.
    text.erase(0, 1);
    if (!text.empty() && text.back() == '"')
        text.pop_back();
}

int parentFolder(std::string_view path, std::string& out) { return parentOf(path, out); }
int parentFolder(std::u16string_view path, std::u16string& out) { return parentOf(path, out); }

std::string withTrailingBackslash(std::string_view text) {
    std::string out(text);
    if (out.empty() || out.back() != '\\')
        out += '\\';
    return out;
}

// The view points into the caller's path, so it is valid no longer than that text.
std::string_view fileNamePart(std::string_view path) { return afterLastBackslash(path); }
std::u16string_view fileNamePart(std::u16string_view path) { return afterLastBackslash(path); }

int compareFileNames(const char* a, const char* b) {
    const std::string x(fileNamePart(std::string_view(a ? a : "")));
    const std::string y(fileNamePart(std::string_view(b ? b : "")));
    return btk_strcasecmp(x.c_str(), y.c_str());
}

int compareFileNames(const char16_t* a, const char16_t* b) {
    const std::u16string x(fileNamePart(viewOf(a)));
    const std::u16string y(fileNamePart(viewOf(b)));
    return wcs_icmp(x.c_str(), y.c_str());
}

void collapseDoubleBackslashes(std::string& text) { collapse(text); }
void collapseDoubleBackslashes(std::u16string& text) { collapse(text); }

// Paths count as the same when they differ in letter case or in repeated backslashes. Both are
// collapsed as copies, so the arguments stay as they are.
bool samePath(std::string_view a, std::string_view b) {
    std::string x(a), y(b);
    collapse(x);
    collapse(y);
    return winshim::equalsIgnoreCase(x, y);
}

bool samePath(std::u16string_view a, std::u16string_view b) {
    return samePath(narrow(a), narrow(b));
}

std::u16string extensionOf(std::u16string_view path) {
    const auto dot = path.rfind(u'.');
    // A backslash after the last dot means the dot belongs to a folder: "C:\v1.2\part" has no
    // extension. Otherwise the dot is part of the result, ".gz" for "a.tar.gz".
    if (dot == std::u16string_view::npos || path.find(u'\\', dot) != std::u16string_view::npos)
        return std::u16string();
    return std::u16string(path.substr(dot));
}

std::u16string firstLine(std::u16string_view text) {
    // Cutting at the carriage return and then at the line feed ends the text at whichever comes
    // first; when neither occurs it stays whole.
    text = text.substr(0, text.find(u'\r'));
    return std::u16string(text.substr(0, text.find(u'\n')));
}

bool containsText(const std::vector<std::u16string>& texts, std::u16string_view text,
                  bool ignoreCase) {
    const std::u16string wanted(text);
    for (const std::u16string& t : texts)
        if (ignoreCase ? wcs_icmp(t.c_str(), wanted.c_str()) == 0 : t == wanted)
            return true;
    return false;
}

const char16_t* toWideStatic(const char* text) {
    // Shared by all calls, so a result lasts until the next one. A text that does not fit with its
    // terminator gives null, as a null text does; callers must check.
    static char16_t buffer[8192];
    if (!text)
        return nullptr;
    const int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, buffer, 8192);
    return n > 0 ? buffer : nullptr;
}

const char* toNarrowStatic(const char16_t* text) {
    static char buffer[16384];
    if (!text)
        return nullptr;
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? buffer : nullptr;
}

std::string wideToNarrow(const char16_t* text) {
    // Sized by the conversion itself: a fixed room of two bytes a character
    // cuts texts whose narrow form needs three (UTF-8).
    if (!text || !*text)
        return std::string();
    // With no buffer the call just measures. Because the length is passed as -1, n includes the
    // terminator, which the resize further down removes again.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// Replaces %NAME%, $(NAME), ${NAME} and $NAME. Inserted values are not scanned again, so a
// variable named inside a value stays as it is. An opening sign without its closing partner is
// copied as ordinary text, as in "100%".
std::string expandEnvVars(std::string_view text) {
    auto valueOf = [](std::string_view name) {
        // getenv gives null for an unset variable, and a std::string must not be built from that.
        const char* v = std::getenv(std::string(name).c_str());
        return std::string(v ? v : "");
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '%') {
            const auto close = text.find('%', i + 1);
            if (close == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            out += valueOf(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '$' && i + 1 < text.size()) {
            const char open = text[i + 1];
            if (open == '(' || open == '{') {
                const auto close = text.find(open == '(' ? ')' : '}', i + 2);
                if (close == std::string_view::npos) {
                    out += c;
                    ++i;
                    continue;
                }
                out += valueOf(text.substr(i + 2, close - i - 2));
                i = close + 1;
            } else {
                // The bare form runs to the next forward slash or the end, nothing else:
                // "$HOME/bin" looks up HOME, but "$A.txt" looks up "A.txt". The slash itself is
                // copied in the next round.
                const auto slash = std::min(text.find('/', i + 1), text.size());
                out += valueOf(text.substr(i + 1, slash - i - 1));
                i = slash;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::u16string formatRealText(const char16_t* value, const char16_t* other, bool compare) {
    const double v = readReal(viewOf(value));
    // The environment's numeric conventions, for this thread only.
    locale_t env = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    locale_t previous = env ? ::uselocale(env) : static_cast<locale_t>(0);
    std::u16string out;
    char buffer[512];
    if (!compare || std::fabs(v - readReal(viewOf(other))) < 1e-6) {
        // Writes six decimals with the decimal mark now in force, so 2.5 can become "2,500000".
        // Even the largest double needs fewer than 320 characters this way.
        std::snprintf(buffer, sizeof buffer, "%f", v);
        out = wide(buffer);
    }
    // The thread's former locale goes back first, because a locale still in use must not be freed.
    if (env) {
        ::uselocale(previous);
        ::freelocale(env);
    }
    return out;
}

// The first folder that has the name wins, so the order of folders matters. The name is added
// directly, so a folder must bring its own trailing separator.
xstring findInFolders(xrchandle<xstringsequence> folders, const xstring& name, const char* strip) {
    xstring answer;
    if (name.isNull() || !folders.get())
        return answer;
    const int n = folders->length();
    for (int i = 0; i < n; ++i) {
        xstring candidate = folders->get(i);
        // Done before the name is added, so that strip cannot alter the name.
        if (strip)
            candidate.Substitute(strip, "");
        candidate += name;
        // Mode 0 asks whether the path exists, not whether it can be read; a folder of that name
        // counts too.
        if (btk_access(candidate.str().c_str(), 0) == 0)
            return candidate;
    }
    return answer;
}

bool eucToShiftJis(btkIStream& in, btkOStream& out) {
    auto inRange = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
    char chunk[4096];
    // Declared outside the loop because a pair can be split between two chunks.
    int lead = -1;  // a byte waiting for its partner
    std::string buffer;
    for (;;) {
        const std::size_t got = in.Read(chunk, sizeof chunk);
        // Chunks converted earlier have already been written, so a false result can leave partial
        // output.
        if (in.IsBad())
            return false;
        buffer.clear();
        for (std::size_t i = 0; i < got; ++i) {
            const int b = static_cast<unsigned char>(chunk[i]);
            if (lead < 0) {
                // These bytes open a pair and are held back; others are copied straight through.
                if (inRange(b, 0xA1, 0xFE) || b == 0x8E)
                    lead = b;
                else
                    buffer += static_cast<char>(b);
                continue;
            }
            if (lead == 0x8E) {
                // 0x8E announces a one-byte character, so a fitting partner is written without it.
                // With any other partner both bytes are kept.
                if (!inRange(b, 0xA1, 0xFD))
                    buffer += static_cast<char>(lead);
                buffer += static_cast<char>(b);
            } else if (inRange(b, 0xA1, 0xFE)) {
                // Two rows of the source share one lead byte of the result; odd rows take the
                // lower half of its second bytes, even rows the upper. A4 A2 gives j1 0x24 and j2
                // 0x22, hence 82 A0; A5 A2 has the odd row 0x25 and gives 83 41. The extra 1 from
                // j2 0x60 on skips 0x7F.
                const int j1 = lead - 0x80, j2 = b - 0x80;
                const int s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
                const int s2 = (j1 & 1) ? j2 + 0x1F + (j2 >= 0x60 ? 1 : 0) : j2 + 0x7E;
                buffer += static_cast<char>(s1);
                buffer += static_cast<char>(s2);
            } else {
                buffer += static_cast<char>(lead);
                buffer += static_cast<char>(b);
            }
            lead = -1;
        }
        // A short read marks the end of the input. After a full chunk the lead is kept, since its
        // partner may open the next one.
        if (got < sizeof chunk && lead >= 0) {
            buffer += static_cast<char>(lead);  // a lead byte at the very end
            lead = -1;
        }
        out.Write(buffer.data(), buffer.size());
        if (out.IsFail())
            return false;
        // Input that exactly fills its last chunk takes one more round, which reads nothing and
        // ends here.
        if (got < sizeof chunk)
            return true;
    }
}
