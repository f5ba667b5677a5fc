// The line stream of text parts: leveled data lines, continuation,
// comment, marker and field-name lines read one value at a time with one
// line of look-ahead; the raw line readers of the header and table-of-
// contents code; and the writers of data, numbered, comment, field-name and
// banner lines, value lists and the end of the data.
//
// Divisions: 1. line copiers; 2. the value reader; 3. field-name lines and
// user data; 4. writers.
//
// Every line lives in the handle's 1,024-byte line_buf (at most 1,023
// bytes, LF included); every loop ends with the part's bytes.

#include "coretools/ugcline.h"

#include "linecheck.h"

#include "coretools/binding.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/ugcio.h"
#include "coretools/ugcvalue.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kLineMax = UGC_LINE_BUF_SIZE - 1;  // bytes of a line, LF included

bool startsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool binaryStart(const char* s) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    return u[0] == 0xE0 || (u[0] == 0x1F && u[1] == 0x9D);
}

bool isMarker(const char* s) {
    return startsWith(s, UGC_END_MARK) || startsWith(s, UGC_END_OBJECT_MARK) ||
           startsWith(s, UGC_INSTANCE_MARK);
}

// ===========================================================================
// 1. Line copiers
// ===========================================================================

// Drops the rest of a physical line after a cut (bounded by the part).
void skipRestOfLine(ugc_file* h) {
    for (;;) {
        if (h->buf_pos >= h->buf_len) {
            // An exhausted part only repeats its synthesized end line.
            int end = 0;
            if (h->part_left == 0 || ugc_refill(h, &end) <= 0)
                return;
        }
        const void* lf = std::memchr(h->buf + h->buf_pos, '\n', h->buf_len - h->buf_pos);
        if (lf) {
            h->buf_pos = static_cast<int>(static_cast<const unsigned char*>(lf) - h->buf) + 1;
            return;
        }
        h->buf_pos = h->buf_len;
    }
}

}  // namespace

int ugc_bgets(ugc_file* h, int* end_of_data, int* length) {
    if (end_of_data)
        *end_of_data = 0;
    if (length)
        *length = 0;
    if (!h || (h->flags & UGC_BINARY) || !h->buf)
        return 0;
    if (h->flags & UGC_DIRTY) {
        dbg_err_crash("ugc_bgets", "Flush the buffer before read!");
        ugc_flush(h, 0);
    }
    int copied = 0;
    for (;;) {
        if (h->buf_pos >= h->buf_len) {
            // (Nothing copied: line_buf stays as it was, for the end check.)
            if (copied > 0)
                h->line_buf[copied] = '\0';
            // A part that ends inside a line ends its data there: the end
            // line a refill synthesizes never joins the partial line.
            if (copied > 0 && (startsWith(h->line_buf, UGC_END_MARK) || h->part_left == 0)) {
                if (end_of_data && !startsWith(h->line_buf, UGC_END_MARK))
                    *end_of_data = 1;
                if (length)
                    *length = copied;
                return 0;
            }
            int end = 0;
            const int n = ugc_refill(h, &end);
            if (n <= 0) {
                if (end_of_data)
                    *end_of_data = 1;
                if (copied == 0)
                    return 0;
                h->line_buf[copied] = '\0';
                if (length)
                    *length = copied;
                return 0;
            }
        }
        const int avail = h->buf_len - h->buf_pos;
        const int room = kLineMax - copied;
        const int scan = avail < room ? avail : room;
        const unsigned char* from = h->buf + h->buf_pos;
        const void* lf = std::memchr(from, '\n', scan);
        const int take =
            lf ? static_cast<int>(static_cast<const unsigned char*>(lf) - from) + 1 : scan;
        std::memcpy(h->line_buf + copied, from, take);
        copied += take;
        h->buf_pos += take;
        if (lf) {
            h->line_buf[copied] = '\0';
            if (length)
                *length = copied;
            return 1;
        }
        if (copied >= kLineMax) {
            h->line_buf[kLineMax] = '\0';
            h->line_too_long = 1;
            if (length)
                *length = kLineMax;
            char text[64];
            std::snprintf(text, sizeof text, "line too long at line %d", h->line_no);
            if (h->version < 1251) {
                dbg_err_info("ugc_bgets", "%s", text);
            } else {
                h->status = UGC_E_FORMAT;
                dbg_err_crash("ugc_bgets", "%s", text);
            }
            return 0;
        }
    }
}

char* ugc_gets(ugc_file* h, char* dst, int max) {
    if (!h || !dst || !h->buf)
        return nullptr;
    if (max == -1)
        max = kLineMax;
    if (max > UGC_LINE_BUF_SIZE || max < 1)
        return nullptr;
    h->line_buf[0] = '\0';
    int copied = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (h->buf_pos >= h->buf_len) {
            if (pass == 1)
                break;
            const int saved = h->part_left;
            if (saved == -1)
                h->part_left = max - copied;
            int end = 0;
            const int n = ugc_refill(h, &end);
            if (saved == -1)
                h->part_left = -1;
            if (n <= 0)
                return nullptr;
        }
        const int avail = h->buf_len - h->buf_pos;
        const int room = max - copied;
        const int scan = avail < room ? avail : room;
        const unsigned char* from = h->buf + h->buf_pos;
        const void* lf = std::memchr(from, '\n', scan);
        const int take =
            lf ? static_cast<int>(static_cast<const unsigned char*>(lf) - from) + 1 : scan;
        std::memcpy(dst + copied, from, take);
        copied += take;
        h->buf_pos += take;
        if (lf) {
            dst[copied < max ? copied : max - 1] = '\0';
            return dst;
        }
        if (copied >= max)
            return nullptr;
        pass = h->buf_pos >= h->buf_len ? pass : 1;
    }
    return nullptr;
}

// ===========================================================================
// 2. The value reader
// ===========================================================================

namespace {

// A format error: status 99, no line held.
char* formatError(ugc_file* h) {
    h->status = UGC_E_FORMAT;
    h->line_buf[0] = '\0';
    h->level = -1;
    return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A line's level as strtol(s, &end, 10) reads it, errno included: every
// data line's level is read twice (for its level, then for its text), and
// strtol's general work was most of a line's cost. A level as writers write
// it (up to 18 digits, perhaps after a sign) is read here; anything else
// (leading white space, whose set is the locale's, or more digits) goes to
// strtol. plain: no blank comes before end.
struct Level {
    long value;
    char* end;
    bool range;  // too large for a long: ERANGE
    bool plain;
};

[[gnu::noinline]] Level levelByStrtol(char* s, bool plain) {
    Level level{0, nullptr, false, plain};
    const int saved = errno;
    errno = 0;
    level.value = std::strtol(s, &level.end, 10);
    level.range = errno == ERANGE;
    if (!level.range)
        errno = saved;
    return level;
}

[[gnu::always_inline]] inline Level levelOf(char* s) {
    const bool negative = s[0] == '-';
    char* p = s + (negative || s[0] == '+' ? 1 : 0);
    if (!isDigit(*p))
        return levelByStrtol(s, false);
    // At most 18 digits: below 10^18, far from overflowing a long.
    char* const last = p + 17;
    unsigned long v = 0;
    do {
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
    } while (isDigit(*p) && p <= last);
    if (isDigit(*p))
        return levelByStrtol(s, true);
    const long value = static_cast<long>(v);
    return {negative ? -value : value, p, false, true};
}

// The level of the held line ("$" lines in field mode 1: the last explicit
// level + 1); false when it has none, as after a level of INT_MAX, where
// one more does not fit.
bool takeLevel(ugc_file* h) {
    if (h->line_buf[0] == '$' && h->data_format == 1) {
        if (h->last_level != INT_MAX) {
            h->level = h->last_level + 1;
            return true;
        }
    } else {
        errno = 0;
        const Level level = levelOf(h->line_buf);
        const long v = level.value;
        char* const end = level.end;
        h->num_end = end;
        if (end != h->line_buf && !level.range && v >= INT_MIN && v <= INT_MAX) {
            h->level = h->last_level = static_cast<int>(v);
            return true;
        }
    }
    ugc_trace(h, " No level found in ugc_file-", h->line_buf);
    return false;
}

// End handling after a marker line.
char* endHandling(ugc_file* h, char* dst) {
    if (startsWith(h->line_buf, UGC_END_MARK) && !ugc_read_user_data(h))
        h->status = UGC_E_FORMAT;
    h->inst_marker = startsWith(h->line_buf, UGC_INSTANCE_MARK) ? 1 : 0;
    h->line_buf[0] = '\0';
    h->level = -1;
    return dst;
}

// A 1,023-byte line without LF: below version 1251 it is taken cut (the
// rest of the physical line dropped), from 1251 it is an error.
bool acceptCut(ugc_file* h, int length) {
    if (length != kLineMax || h->version >= 1251)
        return false;
    skipRestOfLine(h);
    h->line_buf[kLineMax - 1] = '\n';
    return true;
}

}  // namespace

char* ugc_read_value(ugc_file* h, char* dst, int want) {
    if (!h || h->level < want || !h->pfa || (h->flags & UGC_BINARY))
        return nullptr;
    if (!(h->level == want && want != -1)) {
        for (;;) {
            int end = 0;
            int length = 0;
            if (!ugc_bgets(h, &end, &length) && !(!end && acceptCut(h, length))) {
                if (h->version > 255 && !startsWith(h->line_buf, UGC_END_MARK) &&
                    !startsWith(h->line_buf, UGC_END_OBJECT_MARK))
                    h->status = UGC_E_FORMAT;
                h->line_buf[0] = '\0';
                h->level = -1;
                return nullptr;
            }
            ++h->line_no;
            if (want == -1) {
                std::memcpy(dst, h->line_buf, std::strlen(h->line_buf) + 1);
                return dst;
            }
            // Every marker begins with "#": other lines are not compared.
            if (h->line_buf[0] == '#') {
                if (isMarker(h->line_buf))
                    return endHandling(h, dst);
                continue;
            }
            if (h->line_buf[0] == '@') {
                ugc_process_field_name(h);
                continue;
            }
            if (binaryStart(h->line_buf)) {
                h->line_buf[0] = '\0';
                h->level = -1;
                return nullptr;
            }
            if (!takeLevel(h))
                return formatError(h);
            if (h->level < want)
                return nullptr;
            if (h->level == want)
                break;
        }
    }
    // Step 4 and 5: the held line's text.
    if (binaryStart(h->line_buf)) {
        h->line_buf[0] = '\0';
        h->level = -1;
        return nullptr;
    }
    size_t n = std::strlen(h->line_buf);
    if (n == 0 || h->line_buf[n - 1] != '\n')
        return formatError(h);
    h->line_buf[--n] = '\0';
    while (n > 0 && h->line_buf[n - 1] == '\r')
        h->line_buf[--n] = '\0';
    const char* text;
    h->row_line = h->line_buf[0] == '$';
    if (h->row_line) {
        if (h->data_format != 1)
            return formatError(h);
        text = h->line_buf + 1;
    } else {
        // The level's digits end at a blank: "3name value" is no line of
        // level 3 whose text is "value". The text follows the line's first
        // blank, which may come before the digits (" 3 value": "3 value").
        const Level level = levelOf(h->line_buf);
        if (level.end == h->line_buf || *level.end != ' ')
            return formatError(h);
        text = (level.plain ? level.end : std::strchr(h->line_buf, ' ')) + 1;
    }
    // The text runs to the line's end (n: its first NUL).
    std::memmove(dst, text, n - static_cast<size_t>(text - h->line_buf) + 1);
    // Step 6: look ahead.
    bool examined = false;  // the line held at the end is examined once
    for (;;) {
        int end = 0;
        int length = 0;
        if (!ugc_bgets(h, &end, &length)) {
            if (!end && acceptCut(h, length)) {
                // taken as a whole line below
            } else if (end && h->version >= 255 && !examined) {
                examined = true;
                // What line_buf holds is examined: a partial last line, or
                // the value line itself when nothing followed it (its level
                // is held again, and reading it once more finds no LF: the
                // data ended without an end line).
            } else {
                return endHandling(h, dst);
            }
        }
        ++h->line_no;
        if (h->line_buf[0] == '\n' || h->line_buf[0] == '\0')
            return endHandling(h, dst);
        if (h->line_buf[0] == '#') {
            if (isMarker(h->line_buf) || startsWith(h->line_buf, UGC_NEUTRAL_END_MARK))
                return endHandling(h, dst);
            continue;
        }
        if (h->line_buf[0] == '@') {
            ugc_process_field_name(h);
            continue;
        }
        if (binaryStart(h->line_buf))
            return dst;
        if (!takeLevel(h))
            return formatError(h);
        return dst;
    }
}

int ugc_peek_level(ugc_file* h) {
    if (!h)
        return 0;
    int lowered = 0;
    int old = 0;
    ugc_temp_set_buffer_size(h, UGC_LINE_BUF_SIZE, &lowered, &old);
    int result = 0;
    for (;;) {
        int end = 0;
        int length = 0;
        if (!ugc_bgets(h, &end, &length) && (end || !acceptCut(h, length)))
            break;
        ++h->line_no;
        if (h->line_buf[0] == '#')
            continue;
        if (h->line_buf[0] == '@') {
            ugc_process_field_name(h);
            result = 1;
            continue;
        }
        if (takeLevel(h)) {
            result = 1;
        } else {
            formatError(h);
            result = 0;
        }
        break;
    }
    ugc_temp_restore_buffer_size(h, UGC_LINE_BUF_SIZE, lowered, old);
    return result;
}

// ===========================================================================
// 3. Field-name lines and user data
// ===========================================================================

int ugc_process_field_name(ugc_file* h) {
    const char* p = h->line_buf + (h->line_buf[0] == '@' ? 1 : 0);
    const char* space = std::strchr(p, ' ');
    const char* q = space ? space : p + std::strlen(p);
    while (*q == ' ')
        ++q;
    long number = 0;
    char* end = nullptr;
    errno = 0;
    number = std::strtol(q, &end, 10);
    if (end == q || errno == ERANGE) {
        dbg_err_order_debug("ugc_process_field_name", "invalid field name line %s at line %d",
                            h->line_buf, h->line_no);
        number = 0;
    }
    if (number < 0 || number > UGC_MAX_FIELD_NUMBER) {
        h->status = UGC_E_FORMAT;
        ugc_trace(h, "E- field number out of range : ", h->line_buf);
        return 0;
    }
    return ugc_register_field_name(h, static_cast<int>(number), p);
}

namespace {

using user_data_fn = int (*)(int* consumed, ugc_file* handle, char* line, int size);
using tail_fn = int (*)(ugc_file* handle);

kdx_bound_once sUnload("unload_user_data");
kdx_bound_once sLoad("load_user_data");

}  // namespace

int ugc_read_user_data(ugc_file* h) {
    if (h->version < 105)
        return 1;
    int end = 0;
    int length = 0;
    const int whole = ugc_bgets(h, &end, &length);
    const bool line = whole || length > 0;
    bool consumed = false;
    if (line && startsWith(h->line_buf, UGC_USER_DATA_MARK)) {
        if (user_data_fn unload = sUnload.as<user_data_fn>()) {
            int pos = 0;
            ugc_tell(h, &pos);
            ugc_seek(h, pos);
            int took = 0;
            unload(&took, h, h->line_buf, kLineMax);
            consumed = took != 0;
            ugc_tell(h, &pos);
            ugc_seek(h, pos);
        }
    }
    if (line && !consumed && !is_normal_run_mode())
        ugc_trace(h, "W extra data.-END_OF_UGC is not the end of file", nullptr);
    h->line_buf[0] = '\0';
    return 1;
}

// ===========================================================================
// 4. Writers
// ===========================================================================

namespace {

// Appends bytes (flushing whenever the unit fills); the count.
int append(ugc_file* h, const char* text, int n) { return ugc_append_bytes(h, text, n); }

int appendText(ugc_file* h, const char* text) {
    return append(h, text, static_cast<int>(std::strlen(text)));
}

// The guard (linecheck.h): while a tag or a plain file's structure is
// written as lines, a line no reader takes back as written refuses it, and
// nothing more of it is written. head: the line's bytes before text.
bool refused(ugc_file* h, const char* text, int head) {
    using namespace coretools::ugcwalk;
    if (h->line_guard == 0)
        return false;  // no guard: the common case, first
    if (lineGuardStopped(h))
        return true;
    if (!lineGuardOn(h))
        return false;
    const std::size_t n = std::strlen(text);
    const char* why = textContentRefusal(textFacts(text, n, false), false);
    if (!why)
        why = textLengthRefusal(static_cast<long long>(n), head + 1, false);
    return why && ugc_refuse_line_text(h, why, text) != 0;
}

// An item of a row: a "," in it would split it, a line feed its line, and
// a final carriage return is dropped where the item ends its line.
bool refusedItem(ugc_file* h, const char* text, bool endsLine) {
    using namespace coretools::ugcwalk;
    if (h->line_guard == 0)
        return false;
    if (lineGuardStopped(h))
        return true;
    if (!lineGuardOn(h))
        return false;
    const std::size_t n = std::strlen(text);
    const char* why = nullptr;
    for (std::size_t i = 0; i < n && !why; ++i)
        why = charRefusal(text[i], true, endsLine && i + 1 == n);
    return why && ugc_refuse_line_text(h, why, text) != 0;
}

// A line's head as "%d " writes it: the level, and the field number in
// numbered lines (number null: none), each with its blank; its bytes.
int headOf(char* out, int level, const int* number) {
    char* p = std::to_chars(out, out + 11, level).ptr;
    *p++ = ' ';
    if (number) {
        p = std::to_chars(p, p + 11, *number).ptr;
        *p++ = ' ';
    }
    return static_cast<int>(p - out);
}

// Without a buffer the line goes straight to the file.
int direct(ugc_file* h, const char* name, const char* line) {
    dbg_err_crash(name, "called without buffer");
    if (!h->pfa)
        return -1;
    return pfa_fputs(h->pfa, line) < 0 ? -1 : static_cast<int>(std::strlen(line));
}

}  // namespace

int ugc_refuse_line_text(ugc_file* h, const char* why, const char* text) {
    using namespace coretools::ugcwalk;
    if (lineGuardStopped(h))
        return 1;
    if (!lineGuardOn(h))
        return 0;
    dbg_err_info("ugc_puts", "%s cannot be written as a line: %.80s", why, text);
    // A tag's write then fails and what it wrote is taken back; a plain
    // file's structure is refused and its held lines dropped.
    if (h->line_guard == 1) {
        h->line_guard = 2;
    } else {
        h->line_guard = 4;
        ++h->lines_refused;
    }
    return 1;
}

int ugc_puts(ugc_file* h, const char* text, int level) {
    if (!h)
        return 0;
    char head[24];
    const int n = headOf(head, level, nullptr);
    head[n] = '\0';
    if (refused(h, text, n))
        return 0;
    if (!h->buf) {
        std::string line = std::string(head) + text + "\n";
        return direct(h, "ugc_puts", line.c_str());
    }
    int done = append(h, head, n);
    done += appendText(h, text);
    done += append(h, "\n", 1);
    return done;
}

int ugc_puts_field(ugc_file* h, const char* name, const char* text, int level) {
    if (!h || !h->buf || h->line_guard != 0) {
        // Without a buffer, or with the guard on, as one text.
        const std::string line = std::string(name ? name : "") + " " + text;
        return ugc_puts(h, line.c_str(), level);
    }
    char head[24];
    const int n = headOf(head, level, nullptr);
    int done = append(h, head, n);
    done += appendText(h, name ? name : "");
    done += append(h, " ", 1);
    done += appendText(h, text);
    done += append(h, "\n", 1);
    return done;
}

int ugc_puts_simple(ugc_file* h, int number, const char* text, int level) {
    if (!h)
        return 0;
    char head[40];
    const int n = headOf(head, level, &number);
    head[n] = '\0';
    if (refused(h, text, n))
        return 0;
    if (!h->buf) {
        std::string line = std::string(head) + text + "\n";
        return direct(h, "ugc_puts_simple", line.c_str());
    }
    int done = append(h, head, n);
    done += appendText(h, text);
    done += append(h, "\n", 1);
    return done;
}

int ugc_put_text(ugc_file* h, const char* text) {
    if (!h || !h->buf)
        return 0;
    return appendText(h, text);
}

int ugc_put_array_item(ugc_file* h, const char* text, int level, int mode, int* column) {
    if (!h || !h->buf)
        return 0;
    // The opening (mode 1) is the row's name, or "$"; the rest are items.
    if (mode == 1 ? refused(h, text, 0) : refusedItem(h, text, mode == 3 || mode == 5))
        return 0;
    if (h->data_format == 4)
        return 0;  // XML documents are not written: no document operations are bound
    char head[24];
    const int headLength = headOf(head, level, nullptr);
    const int length = static_cast<int>(std::strlen(text));
    switch (mode) {
        case 1:
            if (h->data_format == 1)
                return appendText(h, text);
            return append(h, head, headLength) + appendText(h, text);
        case 4:
            return appendText(h, text);
        case 5:
            return appendText(h, text) + append(h, "\n", 1);
        case 2:
        case 3: {
            int done = 0;
            if (!column || *column <= 77) {
                done = append(h, ",", 1) + appendText(h, text);
            } else {
                *column = length + 2;
                done = append(h, ",\n", 2);
                if (h->data_format == 1)
                    done += append(h, "$", 1);
                else
                    done += append(h, head, headLength);
                done += appendText(h, text);
            }
            if (mode == 3) {
                append(h, "\n", 1);
                return 1;
            }
            return done;
        }
        default:
            return 0;
    }
}

namespace {

int markLine(ugc_file* h, char mark, const char* name, const char* text) {
    if (!h || refused(h, text, 1))
        return 0;
    if (!h->buf) {
        dbg_err_crash(name, "called without buffer");
        if (h->pfa)
            pfa_fprintf(h->pfa, "%c%s\n", mark, text);
        return 0;
    }
    append(h, &mark, 1);
    appendText(h, text);
    append(h, "\n", 1);
    return 0;
}

}  // namespace

int ugc_comment(ugc_file* h, const char* text) { return markLine(h, '#', "ugc_comment", text); }

int ugc_field_name(ugc_file* h, const char* text) {
    return markLine(h, '@', "ugc_field_name", text);
}

int ugc_write_banner_text(ugc_file* h) {
    char text[UGC_BANNER_TEXT_MAX + 1];
    ugc_copy_banner_text(text, sizeof text);
    return ugc_comment(h, text);
}

void ugc_write_tail(ugc_file* h) {
    if (!h || !h->pfa || !ugc_is_open(h))
        return;
    if ((h->flags & UGC_WRITE_END) && h->buf) {
        appendText(h, UGC_END_MARK);
        append(h, "\n", 1);
    }
    ugc_flush(h, 0);
    if (tail_fn load = sLoad.as<tail_fn>()) {
        load(h);
        ugc_flush(h, 0);
    }
}
