// Compact array lines: a typed array member as one line per innermost row
// (values separated by ",", runs folded into "n*value" items, long rows
// continued on following lines), written through the field writer and read
// back item by item. Reading never writes past the dimensions it is given
// and bounds every loop by the items of the lines it reads.

#include "coretools/ugcarray.h"

#include "arrayroom.h"
#include "linecheck.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Inline strings of either width: the last dimension is a string's length,
// so a row steps by whole strings, never by characters.
bool plainStrings(const dd_entry* m) { return coretools::ugcwalk::isFixedString(m); }
bool pointerStrings(const dd_entry* m) { return coretools::ugcwalk::isPointerText(m); }

int dimCount(const int* dims) {
    int n = 0;
    while (n < 4 && dims[n] > 0)
        ++n;
    return n;
}

// ---- writing

struct WriteWalk {
    ugc_file* h;
    int level;
    dd_entry* member;
    void* structure;
    const int* dims;
    int elementDims;  // dimensions walked (without a string length)
    int idx[5];       // a string's tuple gains a trailing 0
    int column;
    int result;
    // The line guard is on (linecheck.h): each row's items are judged as
    // they will be written, the modify-value hook's copies included, before
    // the row's first byte.
    bool judged;
    std::string chars;         // a row of characters as it will be written
    std::vector<int> missing;  // the elements of that row without a place
};

// A chunked array's rows count over the whole array, not by chunk; its
// elements are whole fixed-length texts, so a text's tuple leaves out its
// trailing character index (0).
void* elementAt(ugc_file* h, dd_entry* member, void* structure, const int* dims, const int* idx,
                int count) {
    if (member->flags & DD_CHUNKED) {
        const int rows = plainStrings(member) && count > 1 ? count - 1 : count;
        return ugc_element_address(h, member, structure, ugc_linear_index(dims, idx, rows), nullptr,
                                   nullptr, 0);
    }
    return ugc_element_address(h, member, structure, 0, dims, idx, count);
}

// The text as the report shows it: bytes as they are, wide units past
// ASCII as "?".
template <class Unit>
std::string shown(const Unit* text, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i)
        out += sizeof(Unit) == 1 || text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// Why a fixed-length text of a row cannot be its item (linecheck.h (c)),
// or null. A lone surrogate unit counts as the U+FFFD written for it.
template <class Unit>
const char* itemRefusal(ugc_file* h, const Unit* text, int capacity, size_t* units) {
    using namespace coretools::ugcwalk;
    size_t n = 0;
    while (n < static_cast<size_t>(capacity) && text[n])
        ++n;
    *units = n;
    if (const char* why = textContentRefusal(textFacts(text, n, true), true))
        return why;
    return textLengthRefusal(textFileBytes(h, text, n), 0, true);
}

// Refuses the lines being written for a fixed-length text (the record's,
// or the modify-value hook's copy of it) that its row cannot carry;
// ugcstruct.h rule 15. True when refused.
bool refuseSplitText(WriteWalk& w, const void* at, int capacity) {
    size_t units = 0;
    if ((w.member->flags & DD_TYPE_MASK) == DD_WSTRING) {
        const auto* text = static_cast<const wchar16*>(at);
        if (const char* why = itemRefusal(w.h, text, capacity, &units))
            return ugc_refuse_line_text(w.h, why, shown(text, units).c_str()) != 0;
    } else {
        const auto* text = static_cast<const char*>(at);
        if (const char* why = itemRefusal(w.h, text, capacity, &units))
            return ugc_refuse_line_text(w.h, why, shown(text, units).c_str()) != 0;
    }
    return false;
}

// While the copies the modify-value hook gave are put, the field writer
// does not call it again: it is called once for each value.
class HookHeld {
public:
    explicit HookHeld(ugc_file* h) : mH(h), mHook(h->mod_value_hook) {
        h->mod_value_hook = nullptr;
    }
    ~HookHeld() { mH->mod_value_hook = mHook; }
    HookHeld(const HookHeld&) = delete;
    HookHeld& operator=(const HookHeld&) = delete;

private:
    ugc_file* mH;
    decltype(ugc_file::mod_value_hook) mHook;
};

// A row of fixed-length texts: each on a row line of its own, read back as
// the line's item.
void putTexts(WriteWalk& w, int k) {
    using coretools::ugcwalk::lineGuardStopped;
    if (w.judged && lineGuardStopped(w.h))
        return;  // nothing more of the structure is written
    const int n = w.dims[k];
    const int flags = static_cast<int>(w.member->flags);
    for (int j = 0; j < n; ++j) {
        w.idx[k] = j;
        // A string's address is its first character: the tuple gains a 0.
        w.idx[k + 1] = 0;
        void* at = elementAt(w.h, w.member, w.structure, w.dims, w.idx, k + 2);
        if (!at)
            continue;
        if (!w.judged) {
            w.result = ugc_putfield(
                {w.h, w.level, w.member, at, UGC_PUT_VALUE, UGC_PUT_SINGLE, &w.column, w.idx, k});
            continue;
        }
        // The item judged is the one the modify-value hook gives, put as
        // judged.
        const void* value = at;
        if (w.h->mod_value_hook)
            ugc_maybe_mod_val(w.h, w.member->name, flags, &value);
        if (refuseSplitText(w, value, w.dims[k + 1]))
            return;
        const HookHeld held(w.h);
        w.result = ugc_putfield(
            {w.h, w.level, w.member, value, UGC_PUT_VALUE, UGC_PUT_SINGLE, &w.column, w.idx, k});
        if (w.result == 0 && lineGuardStopped(w.h))
            return;  // the guard refused the line
    }
}

// The items of the row at depth k, each element's value from valueOf(j)
// (null: no place, left out).
template <class ValueOf>
void putItems(WriteWalk& w, int k, ValueOf&& valueOf) {
    const int n = w.dims[k];
    for (int j = 0; j < n; ++j) {
        w.idx[k] = j;
        const void* at = valueOf(j);
        if (!at)
            continue;
        const int mode = j == 0 ? UGC_PUT_FIRST : (j + 1 == n ? UGC_PUT_LAST : UGC_PUT_NEXT);
        if (j == 0)
            w.column = 0;
        w.result =
            ugc_putfield({w.h, w.level, w.member, at, UGC_PUT_VALUE, mode, &w.column, w.idx, k});
        if (n == 1) {
            // A row of one element: its value ends the line (an empty one as
            // a run of one, as ugc_putfield puts it).
            const char* value = w.h->value_text[w.h->text_toggle & 1];
            ugc_put_array_item(w.h, *value ? value : "1*", w.level, UGC_ITEM_ONLY_END, &w.column);
        }
    }
}

// The characters a row may refuse (linecheck.h (e)).
struct RowStops {
    bool at[256] = {};
    constexpr RowStops() {
        for (const char c : {'\n', ',', '\r'})
            at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr RowStops kRowStops;

// A row of characters under the guard: every character as it will be
// written (the modify-value hook's, called once each) judged before the
// row's first byte, so that a refusal leaves no part of the row, on any of
// the lines it continues onto; then the judged characters put. Each
// element's place is found once.
void putJudgedChars(WriteWalk& w, int k) {
    using namespace coretools::ugcwalk;
    if (lineGuardStopped(w.h))
        return;
    const int n = w.dims[k];
    const int flags = static_cast<int>(w.member->flags);
    const bool hooked = w.h->mod_value_hook != nullptr;
    w.chars.resize(static_cast<size_t>(n));
    char* chars = w.chars.data();
    w.missing.clear();
    bool suspect = false;  // a character that may be refused was met
    for (int j = 0; j < n; ++j) {
        w.idx[k] = j;
        const void* value = elementAt(w.h, w.member, w.structure, w.dims, w.idx, k + 1);
        if (!value) {
            w.missing.push_back(j);
            continue;
        }
        if (hooked)
            ugc_maybe_mod_val(w.h, w.member->name, flags, &value);
        const char c = *static_cast<const char*>(value);
        chars[j] = c;
        suspect |= kRowStops.at[static_cast<unsigned char>(c)];
    }
    auto placed = [&](int j) {
        return std::find(w.missing.begin(), w.missing.end(), j) == w.missing.end();
    };
    for (int j = 0; suspect && j < n; ++j) {
        if (!placed(j))
            continue;
        if (const char* why = charRefusal(chars[j], true, j + 1 == n)) {
            ugc_refuse_line_text(w.h, why, std::string(1, chars[j]).c_str());
            return;
        }
    }
    const HookHeld held(w.h);
    if (w.missing.empty())
        putItems(w, k, [&](int j) -> const void* { return chars + j; });
    else
        putItems(w, k, [&](int j) -> const void* { return placed(j) ? chars + j : nullptr; });
}

void putRow(WriteWalk& w, int k) {
    if (plainStrings(w.member)) {
        putTexts(w, k);
        return;
    }
    // Only a character can be an item no row carries.
    if (w.judged && (w.member->flags & DD_TYPE_MASK) == DD_CHAR) {
        putJudgedChars(w, k);
        return;
    }
    putItems(w, k, [&](int j) -> const void* {
        (void)j;
        return elementAt(w.h, w.member, w.structure, w.dims, w.idx, k + 1);
    });
}

void writeDim(WriteWalk& w, int k) {
    if (k == w.elementDims - 1 || k >= 3) {
        putRow(w, k);
        return;
    }
    for (int i = 0; i < w.dims[k]; ++i) {
        w.idx[k] = i;
        writeDim(w, k + 1);
    }
}

// ---- reading

struct ReadWalk {
    ugc_file* h;
    dd_entry* member;
    void* structure;
    const int* dims;
    char* line;
    int level;
    const char* items;  // where the items of the current line start
    ugc_array_item table[UGC_MAX_LINE_ITEMS];
    int count;
    int cursor;
    int idx[5];
    long long remaining;                  // elements still to take
    coretools::ugcwalk::ArrayRoom* room;  // grows the storage as values come, or null
    long long total;                      // values of the array
    // The room is asked for more once remaining falls to this (the value
    // taken is then past what it held).
    long long askAt;
    bool endedEmpty;  // the last line's trailing "," was taken as an empty text
};

// Splits the row line r.line holds into its items.
void takeItems(ReadWalk& r, int how) {
    const char* start = r.line;
    // A row line opens with its name and index (its number in numbered
    // fields), except a numbered-field "$" line, whose items begin at its
    // start: a blank in its first item is the item's own.
    if (how == 2 && !(r.h->data_format == 1 && r.h->row_line)) {
        const char* blank = std::strchr(r.line, ' ');
        const bool bare = r.h->data_format == 1 && !plainStrings(r.member);
        start = blank ? blank + 1 : (bare ? r.line : r.line + std::strlen(r.line));
    }
    r.items = start;
    r.count = ugc_split_array_items(start, r.table, UGC_MAX_LINE_ITEMS);
    r.cursor = 0;
}

bool nextLine(ReadWalk& r, int how) {
    if (!ugc_read_value(r.h, r.line, r.level + 1))
        return false;
    takeItems(r, how);
    return true;
}

// The elements of the row at depth k; false when the lines ended first.
bool readDim(ReadWalk& r, int k) {
    const bool strings = plainStrings(r.member);
    auto dim = [&](int i) { return i < 4 ? r.dims[i] : 0; };
    if (strings && k <= 2 && dim(k + 2) <= 0) {
        // String rows: dims[k] strings of dims[k + 1] characters.
    } else if (k <= 2 && dim(k + 1) >= 1) {
        for (int i = 0; i < r.dims[k]; ++i) {
            r.idx[k] = i;
            if (!readDim(r, k + 1))
                return false;
        }
        return true;
    }
    for (int i = 0; i < r.dims[k]; ++i) {
        r.idx[k] = i;
        if (strings)
            r.idx[k + 1] = 0;
        // The room is asked only for a value past what it held: the
        // elements arrived are told to it once the values end.
        if (r.remaining <= r.askAt) {
            if (!r.room->reserveValue(r.total - r.remaining))
                return false;
            const long long held = r.room->values();
            r.askAt = held < r.total ? r.total - held : LLONG_MIN;
        }
        const int got = ugc_get_arr_svalue(r.h, r.member, r.structure, r.dims, r.idx, r.items,
                                           strings ? k + 1 : k, r.table, &r.cursor, r.count);
        --r.remaining;
        if ((got == 1 || got == 2) && r.remaining > 0 && !nextLine(r, got)) {
            // A row of texts whose line ends in "," that no line continues
            // ends in an empty text, as the writer once put one (ugcstruct.h
            // rule 14).
            if (got != 1 || r.endedEmpty || !(strings || pointerStrings(r.member)))
                return false;
            r.endedEmpty = true;
            r.items = "";
            r.table[0] = ugc_array_item{};
            r.count = 1;
            r.cursor = 0;
        }
    }
    return true;
}

// The bytes of text's first length that end on a whole UTF-8 character:
// length, less the start of a character that runs past it.
int wholeCharacters(const char* text, int length) {
    int start = length;
    while (start > 0 && length - start < 3 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return length;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const int bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return bytes > 1 && start - 1 + bytes > length ? start - 1 : length;
}

}  // namespace

int ugc_split_array_items(const char* text, ugc_array_item* items, int max) {
    int count = 0;
    const char* p = text;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        const int length = static_cast<int>(comma ? comma - p : std::strlen(p));
        if ((comma || length > 0) && count < max) {
            const void* star = std::memchr(p, '*', length);
            items[count].start = static_cast<int>(p - text);
            items[count].star = star ? static_cast<int>(static_cast<const char*>(star) - p) : 0;
            items[count].length = length;
            ++count;
        }
        if (!comma || count >= max)
            return count;
        p = comma + 1;
    }
}

int ugc_next_repeat(ugc_file* h, const char* item) {
    if (h->repeat_left == 0) {
        const long n = std::strtol(item, nullptr, 10);
        h->repeat_left = n > 0 ? (n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n)) : 0;
    }
    if (h->repeat_left > 0)
        --h->repeat_left;
    return h->repeat_left;
}

int ugc_get_arr_svalue(ugc_file* h, dd_entry* member, void* structure, const int* dims,
                       const int* idx, const char* items, int index_count,
                       const ugc_array_item* table, int* cursor, int count) {
    if (*cursor >= count) {
        // No item left for this element: the row's line ran short. A line
        // of no item at all holds a character array's one NUL, as a value
        // line of one element puts it.
        h->repeat_left = 0;
        if (count == 0 && (member->flags & DD_TYPE_MASK) == DD_CHAR)
            if (void* at = elementAt(h, member, structure, dims, idx, index_count + 1))
                ugc_scan_value(h, "", static_cast<int>(member->flags), at, 0);
        return 2;
    }
    const ugc_array_item& item = table[*cursor];
    const char* start = items + item.start;
    int length = item.length;
    // A run: a count, "*" and the value; in a fixed-length text, a "*" past
    // anything but a count is the text's own. An item of a pointer text row
    // is one text whatever it holds: a stored "3*a" is that text, never
    // three copies (ugcstruct.h rule 14).
    bool repeat = item.star > 0 && !pointerStrings(member);
    if (repeat && plainStrings(member))
        for (int i = 0; i < item.star && repeat; ++i)
            repeat = start[i] >= '0' && start[i] <= '9';
    const char* value = start;
    if (repeat) {
        value = start + item.star + 1;
        length -= item.star + 1;
    }
    char text[UGC_ARRAY_VALUE_MAX + 1];
    if (length > UGC_ARRAY_VALUE_MAX) {
        dbg_err_info("ugc_get_arr_svalue",
                     " ugc file line %d :str value is more then STR_LEN char\n", h->line_no);
        length = UGC_ARRAY_VALUE_MAX;
        // Never end inside a UTF-8 character: its bytes left would read as
        // an invalid one.
        if (!h->xcode_on || h->file_encoding == BTK_ENC_UTF8)
            length = wholeCharacters(value, length);
    }
    if (length < 0)
        length = 0;
    std::memcpy(text, value, length);
    text[length] = '\0';
    const bool strings = plainStrings(member);
    void* at = elementAt(h, member, structure, dims, idx, index_count + 1);
    if (at) {
        const int capacity = strings ? dims[index_count] : 0;
        // The writer puts an empty text as "NULL": the null text, empty
        // where the element is held in the record (ugcstruct.h rule 16).
        const bool nullText = (strings || pointerStrings(member)) && std::strcmp(text, "NULL") == 0;
        ugc_scan_value(h, nullText ? nullptr : text, static_cast<int>(member->flags), at, capacity);
    }
    const bool stay = repeat && ugc_next_repeat(h, start) > 0;
    if (!stay)
        ++*cursor;
    if (*cursor < count)
        return 0;
    const char* end = items + table[count - 1].start + table[count - 1].length;
    return *end == ',' ? 1 : 2;
}

int ugc_dims_complete(const int* dims, const int* idx) {
    for (int i = 0; i < 4; ++i) {
        if (dims[i] == 0 && idx[i] == 0)
            return 1;
        if (idx[i] + 1 != dims[i])
            return 0;
    }
    return 1;
}

int ugc_copy_inner_dims(const dd_entry* entry, int* dims) {
    int n = 0;
    for (int i = 1; i < 4 && entry->dims[i] != 0; ++i) {
        dims[i] = entry->dims[i];
        ++n;
    }
    return n;
}

int ugc_write_compact_array(ugc_file* h, int level, dd_entry* member, void* structure,
                            const int* dims) {
    WriteWalk w{h, level + 1, member, structure, dims, 0, {0, 0, 0, 0, 0}, 0, 0, false, {}, {}};
    w.judged = h->line_guard != 0 && coretools::ugcwalk::lineGuardOn(h);
    const int n = dimCount(dims);
    w.elementDims = plainStrings(member) ? n - 1 : n;
    if (w.elementDims <= 0)
        return 0;
    writeDim(w, 0);
    return w.result;
}

void ugc_read_compact_array(ugc_file* h, dd_entry* member, const int* dims, char* line, int level,
                            void* structure) {
    coretools::ugcwalk::readCompactArray(h, member, dims, line, level, structure, nullptr, false);
}

void coretools::ugcwalk::readCompactArray(ugc_file* h, dd_entry* member, const int* dims,
                                          char* line, int level, void* structure, ArrayRoom* room,
                                          bool lineHeld) {
    ReadWalk r{};
    r.h = h;
    r.member = member;
    r.structure = structure;
    r.dims = dims;
    r.line = line;
    r.level = level;
    r.room = room;
    const int n = dimCount(dims);
    if ((plainStrings(member) ? n - 1 : n) <= 0)
        return;
    r.remaining = 1;
    for (int i = 0; i < (plainStrings(member) ? n - 1 : n); ++i)
        r.remaining *= dims[i];
    r.total = r.remaining;
    r.askAt = room ? r.total : LLONG_MIN;
    if (lineHeld)
        takeItems(r, 2);
    else if (!nextLine(r, 2))
        return;
    h->repeat_left = 0;
    const bool whole = readDim(r, 0);
    if (room && room->refused()) {
        h->repeat_left = 0;
        return;  // the storage was refused: the read ends
    }
    if (room && r.remaining < r.total)
        room->reserveValue(r.total - r.remaining - 1);  // within its room: notes the arrivals
    // Items beyond the array: skipped, as a format error.
    if (r.cursor < r.count || h->repeat_left > 0) {
        h->status = UGC_E_FORMAT;
        ugc_trace(h, " array element - surplus items", nullptr);
    }
    h->repeat_left = 0;
    int last[4] = {0, 0, 0, 0};
    const int elementDims = plainStrings(member) ? n - 1 : n;
    for (int i = 0; i < elementDims && i < 4; ++i)
        last[i] = r.idx[i];
    int wanted[4] = {0, 0, 0, 0};
    for (int i = 0; i < elementDims && i < 4; ++i)
        wanted[i] = dims[i];
    if ((!whole || !ugc_dims_complete(wanted, last)) && !is_normal_run_mode())
        ugc_trace(h, " array element - does not match ", nullptr);
}
