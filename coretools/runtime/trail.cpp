// Trail-line variables: the sorted table, definitions, environment
// expansion and substitution into lines.

#include "coretools/trail.h"

#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/text.h"
#include "btk/xar.h"

#include <cstring>
#include <string>

namespace {

// Keeps named text variables in a table sorted by name and replaces ${name} references in lines
// with their values. A definition line is split into name and value, environment references in the
// value are expanded, and the result is stored at the place the binary search reports.
// Substitution looks names up through that same search. The table and the last listing are module
// state without locking, and pointers handed out from them last only until the next change.
constexpr int kBufferUnits = TRL_LINE_MAX + 1;  // 260
constexpr int kTableStep = 10;

// Both texts are stored inline with their terminators, so a record can be inserted as plain bytes
// and owns no other memory.
struct TrailVariable {
    wchar16 name[TRL_NAME_MAX + 1];
    wchar16 value[TRL_VALUE_MAX + 1];
};

TrailVariable* gTable = nullptr;  // expandable array, sorted by name
wchar16** gListing = nullptr;     // expandable array of getmem texts

int length(const wchar16* s) { return wcs_len(s); }

bool nameChar(wchar16 c) { return c == '_' || btk_iswalnum(c); }

// The texts must go before the array, which holds the only pointers to them.
void freeListing() {
    const int count = xar_count(gListing);
    for (int i = 0; i < count; ++i)
        rlsmem(gListing[i]);
    xar_free(&gListing);
}

// A reference ${...} from `from`: its '$' and its '}', or false.
bool nextReference(const wchar16* from, const wchar16** dollar, const wchar16** close) {
    // A '$' without '{' after it is ordinary text. The reference ends at the first '}', and if
    // none follows the search stops for the whole line.
    for (const wchar16* p = from; *p; ++p) {
        if (p[0] != '$' || p[1] != '{')
            continue;
        const wchar16* end = wcs_chr(p + 2, '}');
        if (!end)
            return false;
        *dollar = p;
        *close = end;
        return true;
    }
    return false;
}

// The value of the variable named by the reference's text, or null.
const wchar16* referenceValue(const wchar16* dollar, const wchar16* close) {
    // Subtracts the two characters "${": for "${ab}" the brace is 4 past the dollar, so the name
    // has 2 units.
    const int n = static_cast<int>(close - dollar - 2);
    // Empty and overlong names count as unknown. The limit also keeps the copy below inside name.
    if (n <= 0 || n > TRL_NAME_MAX)
        return nullptr;
    wchar16 name[TRL_NAME_MAX + 1];
    std::memcpy(name, dollar + 2, static_cast<size_t>(n) * sizeof(wchar16));
    name[n] = 0;
    wchar16* value = nullptr;
    int position = 0;
    // The pointer leads into gTable itself, so it must be used before the table is changed.
    return trl_find_variable(name, &value, &position) == TRL_FOUND ? value : nullptr;
}

}  // namespace

// Replaces the references in place. The line may grow, so its buffer must have room for 260 units.
// References to unknown variables stay as they are.
void trl_substitute_variables(wchar16* line, int line_number) {
    if (!line)
        return;
    // First pass: measure.
    long total = 0;
    int substituted = 0;
    const wchar16* p = line;
    const wchar16* dollar = nullptr;
    const wchar16* close = nullptr;
    while (nextReference(p, &dollar, &close)) {
        // Counts the plain text before the reference. With x set to "12", "a${x}b" measures 1 + 2
        // + 1 = 4.
        total += dollar - p;
        const wchar16* value = referenceValue(dollar, close);
        if (value) {
            total += length(value);
            ++substituted;
        } else {
            total += close - dollar + 1;
        }
        // Goes on behind the reference, so a ${...} inside a value is not expanded and a variable
        // naming itself cannot loop.
        p = close + 1;
    }
    total += length(p);
    if (substituted == 0)
        return;
    // Checked before anything is written, so on overflow the line is reported and left unchanged.
    // The limit leaves one unit for the terminator.
    if (total >= kBufferUnits) {
        dbg_err_crash("trl_substitute_variables", "overflow in line %d, '%ws'", line_number, line);
        return;
    }
    // Second pass: build.
    wchar16 result[kBufferUnits];
    int n = 0;
    auto append = [&](const wchar16* from, long count) {
        std::memcpy(result + n, from, static_cast<size_t>(count) * sizeof(wchar16));
        n += static_cast<int>(count);
    };
    p = line;
    // Must make the same choices as the first pass, since the size check on result rests on that
    // count.
    while (nextReference(p, &dollar, &close)) {
        append(p, dollar - p);
        const wchar16* value = referenceValue(dollar, close);
        if (value)
            append(value, length(value));
        else
            append(dollar, close - dollar + 1);
        p = close + 1;
    }
    append(p, length(p));
    result[n] = 0;
    std::memcpy(line, result, static_cast<size_t>(n + 1) * sizeof(wchar16));
}

// Binary search over the sorted names. On a miss, position_out receives the index where the name
// would have to go: among a, c, e a search for d ends at 2. A null name misses at 0.
int trl_find_variable(const wchar16* name, wchar16** value_out, int* position_out) {
    int low = 0;
    int high = xar_count(gTable);
    if (name) {
        while (low < high) {
            const int mid = (low + high) / 2;
            const int order = wcs_cmp(gTable[mid].name, name);
            if (order == 0) {
                if (value_out)
                    *value_out = gTable[mid].value;
                if (position_out)
                    *position_out = mid;
                return TRL_FOUND;
            }
            if (order < 0)
                low = mid + 1;
            else
                high = mid;
        }
    }
    if (position_out)
        *position_out = low;
    return TRL_NOT_FOUND;
}

// Adds or overwrites a variable; TRL_ADDED and TRL_FOUND tell the two apart.
int trl_set_variable(const wchar16* name, const wchar16* value) {
    if (!name || !value || length(name) > TRL_NAME_MAX || length(value) > TRL_VALUE_MAX)
        return TRL_INVALID;
    wchar16 expanded[kBufferUnits];
    wcs_cpy(expanded, value);
    wcs_expand_env_dollar(expanded);
    // The length is tested again because expansion can make an accepted value too long.
    if (length(expanded) > TRL_VALUE_MAX)
        return TRL_INVALID;
    if (!gTable &&
        !(gTable = static_cast<TrailVariable*>(xar_alloc(0, sizeof(TrailVariable), kTableStep))))
        return TRL_INVALID;
    wchar16* existing = nullptr;
    int position = 0;
    if (trl_find_variable(name, &existing, &position) == TRL_FOUND) {
        // The name is unchanged, so the record keeps its place and only the value is replaced.
        wcs_cpy(existing, expanded);
        return TRL_FOUND;
    }
    TrailVariable record{};
    wcs_cpy(record.name, name);
    wcs_cpy(record.value, expanded);
    // Inserting at the position from the failed search keeps the table sorted, which later
    // searches depend on.
    if (!xar_insert(&gTable, position, 1, &record))
        return TRL_INVALID;
    return TRL_ADDED;
}

// Splits "dir  /usr/x y" into the name "dir" and the value "/usr/x y". Returns 0 whether the
// variable was new or replaced.
int trl_define_variable_line(const wchar16* text) {
    if (!text)
        return TRL_INVALID;
    std::u16string copy(text);
    if (copy.empty())
        return TRL_EMPTY;
    size_t end = 1;
    while (end < copy.size() && !btk_iswspace(copy[end]) && copy[end] != '}')
        ++end;
    // A name holding '}' could not be referenced, since the reference would end at that brace.
    if (end < copy.size() && copy[end] == '}')
        return TRL_INVALID;
    const std::u16string name = copy.substr(0, end);
    size_t start = end;
    while (start < copy.size() && btk_iswspace(copy[start]))
        ++start;
    const std::u16string value = copy.substr(start);
    const int result = trl_set_variable(name.c_str(), value.c_str());
    return result == TRL_ADDED || result == TRL_FOUND ? 0 : result;
}

// Returns "name value" texts in name order, or null if there are none. The module keeps ownership:
// the next call frees them, so callers must neither free nor keep them.
wchar16** trl_list_variables() {
    freeListing();
    const int count = xar_count(gTable);
    if (count == 0)
        return nullptr;
    gListing = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), count));
    if (!gListing)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        auto* text = static_cast<wchar16*>(getmem(TRL_LISTING_UNITS * sizeof(wchar16)));
        wcs_sprintf(text, "%ws %ws", gTable[i].name, gTable[i].value);
        xar_append(&gListing, 1, &text);
    }
    return gListing;
}

// Reads a variable name at text, puts its environment value in out and returns the position after
// the name. out is left empty if the name is empty or unset, and needs room for TRL_LINE_MAX units
// and a terminator.
const wchar16* wcs_env_value_of_name(wchar16* out, const wchar16* text) {
    std::u16string wideName;
    const wchar16* p = text;
    while (p && *p && nameChar(*p))
        wideName += *p++;
    if (out)
        out[0] = 0;
    if (!out || wideName.empty())
        return p;
    // One UTF-16 unit needs at most three bytes in UTF-8; the extra byte is for the terminator.
    std::string name(wideName.size() * 3 + 1, '\0');
    wcs_to_utf8(name.data(), wideName.c_str());
    const char* value = btk_getenv(name.c_str());
    if (!value)
        return p;
    wchar16* wide = wcs_dup_from_utf8(value);
    if (!wide)
        return p;
    // Longer values are cut to what out can hold.
    const int n = length(wide) < TRL_LINE_MAX ? length(wide) : TRL_LINE_MAX;
    std::memcpy(out, wide, static_cast<size_t>(n) * sizeof(wchar16));
    out[n] = 0;
    rlsmem(wide);
    return p;
}

// Expands $NAME in place: with HOME set to /u, "$HOME/a" becomes "/u/a". The text may grow to 259
// units plus terminator, so the caller's buffer must hold 260. Anything beyond that is cut, and
// inserted values are not expanded again.
void wcs_expand_env_dollar(wchar16* text) {
    if (!text)
        return;
    wchar16 result[kBufferUnits];
    int n = 0;
    const wchar16* p = text;
    while (*p && n < TRL_LINE_MAX) {
        if (*p != '$') {
            result[n++] = *p++;
            continue;
        }
        wchar16 value[kBufferUnits];
        p = wcs_env_value_of_name(value, p + 1);
        for (const wchar16* v = value; *v && n < TRL_LINE_MAX; ++v)
            result[n++] = *v;
    }
    result[n] = 0;
    std::memcpy(text, result, static_cast<size_t>(n + 1) * sizeof(wchar16));
}
