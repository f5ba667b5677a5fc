// Message formatting: positional conversions of a catalogue text into the
// caller's wide buffer, the conversion table, string conversions through the
// catalogue, and the colour marks turned into style markers.
//
// Divisions: arguments; the conversion table; string conversions; the
// expansion loop; style markers.

#include "coretools/message.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "msginternal.h"

#include "btk/format.h"
#include "btk/text.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// ===========================================================================
// Arguments: fetched from the caller's list in order, as the text first
// needs them, so a text never reads further than its highest position. With
// a count, positions past it are missing inserts: catalogue texts are data,
// and a translation may name more inserts than the caller passes. With the
// inserts' kinds as well, a directive of another kind (a double read through
// a wide text) is a missing insert too.
// ===========================================================================

constexpr int kMaxArgs = 10;

class ArgList {
public:
    ArgList(va_list args, int count) : mCount(count) { va_copy(mArgs, args); }
    ~ArgList() { va_end(mArgs); }
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    const void* get(int n) {
        if (mCount >= 0 && n >= mCount)
            return nullptr;
        while (mFetched <= n)
            mValues[mFetched++] = va_arg(mArgs, const void*);
        return mValues[n];
    }

private:
    va_list mArgs;
    const void* mValues[kMaxArgs] = {};
    int mFetched = 0;
    int mCount;  // -1: as many as the text names
};

// ===========================================================================
// The conversion table
// ===========================================================================

struct Conversion {
    char letter;
    int kind;  // 0 int, 1 double, 2 narrow string
    const char* defaultSpec;
};

constexpr Conversion kConversions[] = {
    {'d', 0, ""}, {'f', 1, "4.4"}, {'e', 1, "4.4"}, {'g', 1, ""}, {'s', 2, ""},
};

bool isDigit(wchar16 c) { return c >= u'0' && c <= u'9'; }

// UTF-8 into at most capacity-1 units of out; answers the units written.
int narrowInto(const std::string& text, wchar16* out, int capacity) {
    std::u16string wide(text.size() + 1, u'\0');
    if (btkStrUtf8ToUtf16(wide.data(), static_cast<int>(wide.size()), nullptr, text.c_str(), -1) !=
        0) {
        out[0] = 0;
        return 0;
    }
    int length = static_cast<int>(std::char_traits<char16_t>::length(wide.c_str()));
    if (length > capacity - 1) {
        length = capacity - 1;
        // Never end on the first half of a surrogate pair.
        if (length > 0 && wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF)
            --length;
    }
    std::memcpy(out, wide.data(), sizeof(wchar16) * length);
    out[length] = 0;
    return length;
}

// Bytes of the UTF-8 character that begins with `lead` (1 for a stray byte).
std::size_t utf8Length(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

int wideLength(const wchar16* s) { return std::char_traits<char16_t>::length(s); }

// At most capacity-1 units of src into out, never ending inside a surrogate
// pair; answers how many units were left out.
int copyCut(const wchar16* src, int capacity, wchar16* out) {
    const int length = wideLength(src);
    int keep = length < capacity - 1 ? length : capacity - 1;
    if (keep < length && keep > 0 && src[keep - 1] >= 0xD800 && src[keep - 1] <= 0xDBFF)
        --keep;
    std::memcpy(out, src, sizeof(wchar16) * keep);
    out[keep] = 0;
    return length - keep;
}

// The letter of the directive that begins at conv (after a parenthesised
// format, which only the table letters take).
const wchar16* directiveLetter(const wchar16* conv) {
    const wchar16* at = conv;
    return msg_conv_parse_spec(conv, nullptr, &at) && msg_conv_find(*at) >= 0 ? at : conv;
}

// The kind of insert a letter reads: 'd' an int, 'f' a double, 's' a
// narrow text, 'w' a wide text; 0 for a letter that converts nothing.
char letterKind(wchar16 letter) {
    switch (letter) {
        case u'd':
            return 'd';
        case u'f':
        case u'e':
        case u'g':
            return 'f';
        case u's':
        case u'S':
            return 's';
        case u'w':
        case u'W':
            return 'w';
        default:
            return 0;
    }
}

const char* kindName(char kind) {
    switch (kind) {
        case 'd':
            return "int";
        case 'f':
            return "double";
        case 's':
            return "narrow text";
        case 'w':
            return "wide text";
        default:
            return "unknown";
    }
}

// A text whose directive names another kind than its insert is a broken
// catalogue file: logged the first time each text is met (up to a bound),
// so a message formatted often does not fill the log.
constexpr std::size_t kMismatchTextsLogged = 64;

void reportMismatch(const wchar16* src, int position, wchar16 letter, char insertKind) {
    static std::mutex lock;
    static auto* logged = new std::set<std::u16string>;  // lives to the end of the process
    {
        std::lock_guard<std::mutex> guard(lock);
        if (logged->size() >= kMismatchTextsLogged || !logged->insert(src).second)
            return;
    }
    const char shown = letter > 0x20 && letter < 0x7F ? static_cast<char>(letter) : '?';
    log_level_error("msg_fmt_va", 'W',
                    "directive %%%d%c reads another kind than its insert (a %s) in message: "
                    "\"%ws\"; formatted as a missing insert",
                    position, shown, kindName(insertKind), src);
}

void reportCut(int cut, const wchar16* out) {
    wchar16 head[51];
    copyCut(out, 51, head);
    dbg_err_order_debug("kadrix_conv_spec_proc", "Message truncated by %d char(s):\n  %ws ...", cut,
                        head);
}

}  // namespace

int msg_conv_find(int letter) {
    for (int i = 0; i < static_cast<int>(sizeof kConversions / sizeof kConversions[0]); ++i)
        if (kConversions[i].letter == letter)
            return i;
    return -1;
}

int msg_conv_parse_spec(const wchar16* p, wchar16* spec_out, const wchar16** next) {
    if (!p || *p != u'(')
        return 0;
    const wchar16* q = p + 1;
    while (*q == u'-' || *q == u'0' || *q == u'+' || *q == u' ' || *q == u'#')
        ++q;
    while (isDigit(*q))
        ++q;
    if (*q == u'.') {
        ++q;
        while (isDigit(*q))
            ++q;
    }
    if (*q == u'l')
        ++q;
    if (*q != u')')
        return 0;
    const int length = static_cast<int>(q - (p + 1));
    // A parenthesised format too long for the caller's room is not taken.
    if (length >= MSG_CONV_SPEC_SIZE)
        return 0;
    if (spec_out) {
        std::memcpy(spec_out, p + 1, sizeof(wchar16) * length);
        spec_out[length] = 0;
    }
    if (next)
        *next = q + 1;
    return 1;
}

void msg_conv_pick_float_format(double x, char* fmt) {
    const double magnitude = std::fabs(x);
    if (magnitude > 1e16) {
        std::strcpy(fmt, "%4.4e");
        return;
    }
    if (magnitude >= 0.0001 && magnitude <= 10000)
        return;
    const double scaled = magnitude * 10000;
    const double fraction = scaled - std::floor(scaled);
    if (fraction > 0.05 && fraction < 0.95)
        std::strcpy(fmt, "%4.4e");
}

int msg_conv_printf_spec(const wchar16* p, const void* value, wchar16* out, const wchar16** next) {
    if (!p || !out)
        return 0;
    wchar16 spec[MSG_CONV_SPEC_SIZE];
    const wchar16* at = p;
    const bool hasSpec = msg_conv_parse_spec(p, spec, &at) != 0;
    const int row = msg_conv_find(*at);
    if (row < 0)
        return 0;
    const Conversion& conversion = kConversions[row];
    // The value's size is fixed by the letter; a length letter would make
    // the engine read another type ("%ls" is UTF-16 to it), so it is dropped.
    std::string format = "%";
    if (hasSpec) {
        for (const wchar16* s = spec; *s; ++s)
            if (*s != u'l')
                format.push_back(static_cast<char>(*s));
    } else {
        format += conversion.defaultSpec;
    }
    format.push_back(conversion.letter);
    if (conversion.letter == 'f' && !hasSpec && value) {
        char picked[8] = "%4.4f";
        msg_conv_pick_float_format(*static_cast<const double*>(value), picked);
        format = picked;
    }
    std::string text;
    if (value) {
        switch (conversion.kind) {
            case 0:
                text = btkFormat(format.c_str(), *static_cast<const int*>(value));
                break;
            case 1:
                text = btkFormat(format.c_str(), *static_cast<const double*>(value));
                break;
            default:
                text = btkFormat(format.c_str(), static_cast<const char*>(value));
                break;
        }
    }
    narrowInto(text, out, MSG_CONV_CAPACITY);
    if (next)
        *next = at + 1;
    return 1;
}

int kadrix_conv_spec_proc(const wchar16* p, const void* value, int capacity, wchar16* out,
                          const wchar16** next) {
    if (!p || !out || (*p != u'S' && *p != u'W' && *p != u'w'))
        return 0;
    if (capacity < 1)
        capacity = 1;
    int cut = 0;
    if (!value) {
        out[0] = 0;
    } else if (*p == u'S') {
        const char* key = static_cast<const char*>(value);
        const char* text = msg_lookup_key_mb(key, nullptr);
        std::string narrow = text ? text : key;
        std::u16string whole(narrow.size() + 1, u'\0');
        const int fullUnits = btkStrUtf8ToUtf16(whole.data(), static_cast<int>(whole.size()),
                                                nullptr, narrow.c_str(), -1) == 0
                                  ? wideLength(whole.c_str())
                                  : 0;
        // capacity - 1 bytes at most, cut at a whole character.
        std::size_t keep = 0;
        while (keep < narrow.size()) {
            const std::size_t step = utf8Length(static_cast<unsigned char>(narrow[keep]));
            if (keep + step > static_cast<std::size_t>(capacity - 1))
                break;
            keep += step;
        }
        narrow.resize(keep);
        cut = fullUnits - narrowInto(narrow, out, capacity);
    } else if (*p == u'W') {
        const auto* key = static_cast<const wchar16*>(value);
        const wchar16* text = msg_lookup_key(key, nullptr, 1);
        cut = copyCut(text ? text : key, capacity, out);
    } else {
        cut = copyCut(static_cast<const wchar16*>(value), capacity, out);
    }
    if (cut > 0)
        reportCut(cut, out);
    if (next)
        *next = p + 1;
    return 1;
}

// ===========================================================================
// The expansion loop
// ===========================================================================

int msg_fmt_va(wchar16* dst, int size, const wchar16* src, va_list args) {
    return msg_fmt_va_counted(dst, size, src, -1, nullptr, args);
}

int msg_fmt_va_counted(wchar16* dst, int size, const wchar16* src, int count, const char* kinds,
                       va_list args) {
    if (!dst || size < 1)
        return -1;
    dst[0] = 0;
    if (!src)
        return -1;
    ArgList list(args, count);
    wchar16 converted[MSG_CONV_CAPACITY];
    int used = 0;
    const wchar16* p = src;
    while (*p && size - used > 1) {
        if (*p != u'%') {
            dst[used++] = *p++;
            continue;
        }
        if (p[1] == u'%') {
            dst[used++] = u'%';
            p += 2;
            continue;
        }
        if (!isDigit(p[1])) {
            if (is_run_mode(RUN_MODE_TEXT_TRACE))
                dbg_err_crash(" msg_fmt", "Missing digit after %% in message: \"%ws\"\n", p + 1);
            else
                mbs_printf("msg_fmt: Missing digit after %% in message: \"%ws\"\n", p + 1);
            dst[used] = 0;
            return -1;
        }
        const int position = p[1] - u'0';
        const void* value = list.get(position);
        const wchar16* conv = p + 2;
        const wchar16* next = conv;
        // An insert of known kind is read only by a directive of its kind:
        // any other is formatted as a missing insert.
        const wchar16 letter = kinds && count >= 0 && value ? *directiveLetter(conv) : 0;
        const char wanted = letterKind(letter);
        const bool mismatched = wanted && wanted != kinds[position];
        if (mismatched)
            value = nullptr;
        int kind = 2;
        if (!msg_conv_printf_spec(conv, value, converted, &next)) {
            kind = 3;
            if (!kadrix_conv_spec_proc(conv, value, MSG_CONV_CAPACITY, converted, &next)) {
                spg_printf(" msg_fmt : %%%c : unknown type\n",
                           *conv && *conv < 0x80 ? static_cast<char>(*conv) : '?');
                spg_printf(" check messages text file ");
                dst[used] = 0;
                return -1;
            }
        }
        if (!value) {
            if (mismatched)
                reportMismatch(src, position, letter, kinds[position]);
            else
                dbg_err_info("msg_fmt_va", "null argument %d in message: \"%ws\"", position, src);
            dst[used] = 0;
            return -1;
        }
        const int length = wideLength(converted);
        const int left = size - used;
        if (length >= left) {
            dbg_err_order_debug(
                "msg_fmt_va",
                kind == 2 ? "truncating(2) msg by %d wchar" : "truncating(3) msg by %d wchar",
                length - left + 1);
            std::memcpy(dst + used, converted, sizeof(wchar16) * (left - 1));
            used += left - 1;
            break;
        }
        std::memcpy(dst + used, converted, sizeof(wchar16) * length);
        used += length;
        p = next;
    }
    dst[used] = 0;
    msg_apply_color_spec(dst);
    return 0;
}

int msg_fmt(wchar16* dst, int size, const wchar16* src, ...) {
    va_list args;
    va_start(args, src);
    const int status = msg_fmt_va(dst, size, src, args);
    va_end(args);
    return status;
}

// ===========================================================================
// Style markers
// ===========================================================================

namespace {

constexpr wchar16 kMarker = 0x0003;

int defaultStyle() { return get_run_mode() == RUN_MODE_MSG_STYLE_3 ? 3 : 2; }

}  // namespace

wchar16* msg_write_color_marker(wchar16* out, int style) {
    if (style < 0 || style > 9)
        style = defaultStyle();
    out[0] = kMarker;
    out[1] = static_cast<wchar16>(u'0' + style);
    return out + 2;
}

int msg_read_color_marker(const wchar16* text, int* style, const wchar16** next) {
    if (!text || text[0] != kMarker || !isDigit(text[1]))
        return 0;
    if (style)
        *style = text[1] - u'0';
    if (next)
        *next = text + 2;
    return 1;
}

int msg_has_color_marker(const wchar16* text) {
    for (const wchar16* p = text; p && *p; ++p)
        if (msg_read_color_marker(p, nullptr, nullptr))
            return 1;
    return 0;
}

void msg_strip_color_markers(const wchar16* src, wchar16* dst) {
    if (!dst)
        return;
    wchar16* out = dst;
    for (const wchar16* p = src; p && *p;) {
        if (msg_read_color_marker(p, nullptr, &p))
            continue;
        *out++ = *p++;
    }
    *out = 0;
}

void msg_flatten_line(wchar16* text) {
    for (wchar16* p = text; p && *p; ++p) {
        if (*p == u'\n') {
            *p = 0;
            return;
        }
        if (*p == u'\t' || *p == 0xA1A1)
            *p = u' ';
    }
}

int msg_apply_color_spec(wchar16* text) {
    if (!text || text[0] != u'%' || text[1] != u'Q')
        return 0;
    int count = 0;
    wchar16* out = text;
    const wchar16* p = text + 2;
    while (*p) {
        if (p[0] == u'%' && p[1] == u'Q') {
            out = msg_write_color_marker(out, defaultStyle());
            p += 2;
            ++count;
        } else if (p[0] == u'%' && isDigit(p[1]) && (p[2] == u'q' || p[2] == u'Q')) {
            out = msg_write_color_marker(out, p[1] - u'0');
            p += 3;
            ++count;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
    return count;
}
