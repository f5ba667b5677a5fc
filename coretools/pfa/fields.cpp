// The name-field engine and handle copies (pfa.h, section 3).
//
// A handle's name is one text of at most 259 bytes holding six fields one
// after another, each a {start, end} pair of offsets. Every writer checks the
// size before anything moves, shifts the bounds of the later fields by the
// change in length and clears PFA_F_FROM_LISTING.
//
//   1. text primitives
//   2. field readers and comparisons
//   3. field writers
//   4. handle copies

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"

#include "btk/crt.h"

#include <cstring>

namespace {

// True only for an index inside bounds. The small accessors below index bounds unchecked, so a
// public entry has to pass this test and pfa_is_valid before it uses them.
bool fieldInRange(int field) { return field >= 0 && field < PFA_FIELDS; }

// No separate length is stored: the end of the last field is the length of the whole text, so a
// writer that left that bound stale would break every later size check.
int textLength(const pfa* handle) { return handle->bounds[PFA_PRIVATE][1]; }
int fieldStart(const pfa* handle, int field) { return handle->bounds[field][0]; }
int fieldLen(const pfa* handle, int field) {
    return handle->bounds[field][1] - handle->bounds[field][0];
}
const char* fieldChars(const pfa* handle, int field) {
    return handle->text + handle->bounds[field][0];
}

// Reduces the library's comparison result to -1, 0 or 1, since only its sign is defined.
int signOf(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Field text against a text of the same length.
int compareSameLength(const char* field, const char* str, int len, bool nocase) {
    if (len == 0)
        return 0;
    return signOf(nocase ? btk_strncasecmp(field, str, size_t(len))
                         : std::strncmp(field, str, size_t(len)));
}

// Length decides before content, so this is not alphabetical order: a field "b" against "aa" gives
// 1 - 2 = -1. Zero means equal, but it is also the answer for an invalid handle, a field out of
// range or a null text.
int compareField(const pfa* handle, int field, const char* str, int len, bool nocase) {
    if (!pfa_is_valid(handle) || !fieldInRange(field) || !str)
        return 0;
    // A negative length means that str ends with a NUL. Field text has no terminator of its own,
    // so callers passing a field must give its length.
    if (len < 0)
        len = static_cast<int>(std::strlen(str));
    const int flen = fieldLen(handle, field);
    if (flen != len)
        return flen - len;
    return compareSameLength(fieldChars(handle, field), str, len, nocase);
}

// Replaces the field's span by len bytes of str; false (nothing changed) when
// the text would reach its capacity.
bool replaceField(pfa* handle, int field, const char* str, int len) {
    const int old = fieldLen(handle, field);
    // A working copy for text_replace_span, which updates it. The result is dropped because the
    // bounds set below carry the new length.
    short length = static_cast<short>(textLength(handle));
    if (!text_replace_span(str, 0, len, len, handle->text, fieldStart(handle, field), old, &length,
                           PFA_TEXT_CAP))
        return false;
    // Example: replacing 4 bytes at {4, 8} by 6 gives a delta of 2. The field becomes {4, 10} and
    // a following {8, 12} becomes {10, 14}.
    const int delta = len - old;
    handle->bounds[field][1] = static_cast<int16_t>(handle->bounds[field][1] + delta);
    // Both bounds of each later field move, even when the field is empty, so that each field still
    // starts where the one before it ends.
    for (int f = field + 1; f < PFA_FIELDS; ++f) {
        handle->bounds[f][0] = static_cast<int16_t>(handle->bounds[f][0] + delta);
        handle->bounds[f][1] = static_cast<int16_t>(handle->bounds[f][1] + delta);
    }
    handle->flags &= ~PFA_F_FROM_LISTING;
    return true;
}

void dropAttachments(pfa* handle) {
    if (!handle->attachments)
        return;
    // Runs while the attachments are still in place; the slots are freed only afterwards. A handle
    // without attachments returns above and never reaches this call.
    pfaloc_call_F(handle, PfaFree);
    data_slots_free_all(&handle->attachments);
    handle->attachments = nullptr;
}

// Inserts str at the end of the field, keeping the attachments; 1 when it
// does not fit.
int appendToField(pfa* handle, int field, const char* str, int len) {
    if (!pfa_is_valid(handle) || !fieldInRange(field) || !str)
        return PFA_E_NOT_VALID;
    const int old = fieldLen(handle, field);
    // Also protects joined: the field is no longer than the whole text, so old + len stays below
    // PFA_TEXT_CAP too.
    if (textLength(handle) + len >= PFA_TEXT_CAP)
        return 1;
    char joined[PFA_TEXT_CAP];
    // The old field and the addition are joined aside and the result replaces the whole field, so
    // the shifting of bounds stays in replaceField alone. It also lets str point into the handle's
    // own text.
    std::memcpy(joined, fieldChars(handle, field), size_t(old));
    std::memcpy(joined + old, str, size_t(len));
    return replaceField(handle, field, joined, old + len) ? 0 : 1;
}

}  // namespace

// ===========================================================================
// 1. Text primitives
// ===========================================================================

int text_replace_span(const char* src, int src_start, int src_end, int src_len, char* text, int pos,
                      int old_len, short* text_len, int cap) {
    if (!src || !text)
        return 0;
    // Negative arguments stand for defaults: start at 0, length by strlen, end at the length. The
    // length has to be settled before the end, which falls back on it.
    if (src_start < 0)
        src_start = 0;
    if (src_len < 0)
        src_len = static_cast<int>(std::strlen(src));
    if (src_end < 0)
        src_end = src_len;
    if (src_len < src_start || src_len < src_end || src_start > src_end)
        return 0;
    // A missing or negative text_len makes the current length come from the terminator, so text
    // must then end with a NUL.
    const int length =
        (text_len && *text_len >= 0) ? *text_len : static_cast<int>(std::strlen(text));
    // The span must lie wholly inside the present text. Comparing length - pos with old_len avoids
    // a sum that could overflow.
    if (pos < 0 || old_len < 0 || length < pos || length - pos < old_len)
        return 0;
    const int add = src_end - src_start;
    const int newLength = length - old_len + add;
    // The new length must stay below cap to leave room for the NUL: with cap 10 and 8 bytes of
    // text, replacing 2 bytes by 3 gives 9 and fits, by 4 gives 10 and is refused.
    if (newLength >= cap)
        return 0;
    // The tail moves before the new bytes are written, or a longer replacement would overwrite it.
    // In "abcdef" with pos 1, old_len 2 and add 3, "def" moves from offset 3 to 4, and offsets 1
    // to 3 are then filled.
    if (add != old_len && pos + old_len < length)
        std::memmove(text + pos + add, text + pos + old_len, size_t(length - pos - old_len));
    std::memmove(text + pos, src + src_start, size_t(add));
    text[newLength] = '\0';
    if (text_len)
        *text_len = static_cast<short>(newLength);
    return 1;
}

int pfa_text_append(const char* src, char* text, short* text_len) {
    if (!text_len)
        return 0;
    // An insertion of all of src at the end, replacing nothing. The capacity is fixed, so text
    // must be a buffer of PFA_TEXT_CAP bytes. Returns 0 with nothing changed when src does not
    // fit.
    return text_replace_span(src, -1, -1, -1, text, *text_len, 0, text_len, PFA_TEXT_CAP);
}

// ===========================================================================
// 2. Field readers and comparisons
// ===========================================================================

int pfa_field_length(const pfa* handle, int field) {
    return pfa_is_valid(handle) && fieldInRange(field) ? fieldLen(handle, field) : 0;
}

int pfa_field_nonempty(const pfa* handle, int field) {
    return pfa_field_length(handle, field) > 0 ? 1 : 0;
}

int pfa_has_location(const pfa* handle, int* loc_type) {
    if (loc_type)
        *loc_type = 0;
    if (!pfa_is_valid(handle))
        return 0;
    if (loc_type)
        *loc_type = handle->loc_type;
    // The three location fields lie next to each other, so comparing the first start with the last
    // end tests them all: {0,0}, {0,0}, {0,5} gives 0 against 5, a location.
    return handle->bounds[PFA_LOC1][0] != handle->bounds[PFA_LOC3][1] ? 1 : 0;
}

int pfa_field_first_char(const pfa* handle, int field, char* out) {
    if (!pfa_is_valid(handle) || !fieldInRange(field))
        return PFA_E_NOT_VALID;
    // Without this test an empty field would yield the first byte of whatever follows it.
    if (fieldLen(handle, field) == 0)
        return PFA_E_NOT_FOUND;
    if (out)
        *out = fieldChars(handle, field)[0];
    return 0;
}

int pfa_field_last_char(const pfa* handle, int field, char* out) {
    if (!pfa_is_valid(handle) || !fieldInRange(field))
        return PFA_E_NOT_VALID;
    const int len = fieldLen(handle, field);
    if (len == 0)
        return PFA_E_NOT_FOUND;
    if (out)
        *out = fieldChars(handle, field)[len - 1];
    return 0;
}

int pfa_get_field_n(const pfa* handle, int field, char* out, short* out_len, int cap) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    if (!fieldInRange(field))
        return 0;
    // An empty field counts as success and leaves out and out_len untouched, not even writing a
    // terminator.
    const int len = fieldLen(handle, field);
    if (len == 0)
        return 0;
    // Appends instead of overwriting: the field goes after *out_len bytes, or after the present
    // string when out_len is null. Either has to be set up by the caller.
    const int at = out_len ? *out_len : static_cast<int>(std::strlen(out));
    if (at < 0 || at + len >= cap)
        return 1;
    std::memcpy(out + at, fieldChars(handle, field), size_t(len));
    out[at + len] = '\0';
    if (out_len)
        *out_len = static_cast<short>(at + len);
    return 0;
}

int pfa_get_field_lower(const pfa* handle, int field, char* out, short* out_len, int cap,
                        int lower) {
    // Taken before the append, which moves the end. Only the bytes from here on are lowered, so
    // text already in out keeps its case.
    const int at = out ? (out_len ? *out_len : static_cast<int>(std::strlen(out))) : 0;
    const int result = pfa_get_field_n(handle, field, out, out_len, cap);
    if (result == 0 && lower)
        for (char* c = out + at; *c; ++c)
            *c = static_cast<char>(char_to_lower(static_cast<unsigned char>(*c)));
    return result;
}

int pfa_get_field(const pfa* handle, int field, char* out, int cap) {
    if (!out)
        return PFA_E_NOT_VALID;
    // Emptying out first turns the appending reader into a plain copy, and leaves "" behind when
    // the field is empty or too long.
    if (cap > 0)
        out[0] = '\0';
    short len = 0;
    return pfa_get_field_n(handle, field, out, &len, cap);
}

int pfa_split_name_fields(const pfa* handle, char loc1[32], char loc2[32], char loc3[260],
                          char name[32], char ext[4]) {
    pfa_get_field(handle, PFA_LOC1, loc1, 32);
    pfa_get_field(handle, PFA_LOC2, loc2, 32);
    pfa_get_field(handle, PFA_LOC3, loc3, 260);
    const int nameLen = pfa_field_length(handle, PFA_NAME);
    const int extLen = pfa_field_length(handle, PFA_EXT);
    // Name and extension are split only when both fit with their NUL, at most 31 and 3 bytes.
    // Otherwise both are appended to loc3: "/www/", "index" and "html" give "/www/index.html",
    // because the extension has 4 bytes.
    if (nameLen < 32 && extLen < 4) {
        pfa_get_field(handle, PFA_NAME, name, 32);
        pfa_get_field(handle, PFA_EXT, ext, 4);
        return 0;
    }
    short len = static_cast<short>(std::strlen(loc3));
    pfa_get_field_n(handle, PFA_NAME, loc3, &len, 260);
    // The extension field is stored without its dot, so the dot is added here, and only when an
    // extension exists.
    if (extLen > 0 && pfa_text_append(".", loc3, &len))
        pfa_get_field_n(handle, PFA_EXT, loc3, &len, 260);
    return 0;
}

void pfa_get_location_indexes(const pfa* handle, int* host_idx, int* device_idx, int* path_idx) {
    pfa* h = const_cast<pfa*>(handle);
    // All three indexes are asked for whether or not the caller wants them; a null output pointer
    // only skips the store.
    const int path = pfaloc_call_F(h, PfaPathIdx);
    const int host = pfaloc_call_F(h, PfaHostIdx);
    const int device = pfaloc_call_F(h, PfaDeviceIdx);
    if (path_idx)
        *path_idx = path;
    if (host_idx)
        *host_idx = host;
    if (device_idx)
        *device_idx = device;
}

int pfa_field_compare(const pfa* handle, int field, const char* str, int len) {
    return compareField(handle, field, str, len, false);
}

int pfa_field_compare_nocase(const pfa* handle, int field, const char* str, int len) {
    return compareField(handle, field, str, len, true);
}

int pfa_field_compare_pfa(const pfa* a, const pfa* b, int field) {
    if (!pfa_is_valid(a) || !fieldInRange(field))
        return 0;
    // Here b is the field side and a the text, so the sign describes b relative to a: lengths 3 in
    // a and 5 in b give 5 - 3 = 2. The validity of b is checked inside compareField.
    return compareField(b, field, fieldChars(a, field), fieldLen(a, field), false);
}

int pfa_field_compare_pfa_nocase(const pfa* a, const pfa* b, int field) {
    if (!pfa_is_valid(a) || !fieldInRange(field))
        return 0;
    return compareField(b, field, fieldChars(a, field), fieldLen(a, field), true);
}

int pfa_field_is_prefix(const pfa* a, const pfa* b, int field) {
    if (!pfa_is_valid(a) || !pfa_is_valid(b) || !fieldInRange(field))
        return 0;
    const int la = fieldLen(a, field);
    const int lb = fieldLen(b, field);
    // Keeps memcmp below from reading past b's field. An empty field of a is a prefix of any field
    // of b.
    if (lb < la)
        return 0;
    if (la == 0 || lb == 0)
        return 1;
    return std::memcmp(fieldChars(a, field), fieldChars(b, field), size_t(la)) == 0 ? 1 : 0;
}

// Searches the half-open range from lo up to but not including hi, backwards. The result is an
// offset from the start of text, not from lo.
int text_rfind_char(const char* text, int lo, int hi, int ch) {
    if (!text)
        return -1;
    for (int i = hi - 1; i >= lo; --i)
        if (text[i] == static_cast<char>(ch))
            return i;
    return -1;
}

int text_last_component(const char* text, int start, int end, int sep, short* comp_start,
                        short* comp_end) {
    if (!text || end < start)
        return 0;
    // One trailing separator is ignored, so a folder path yields its last folder: "/a/bc/" with
    // bounds 0 and 6 stops at 5, finds the separator at 2 and gives {3, 5}, "bc".
    int stop = end;
    if (end > start && text[end - 1] == static_cast<char>(sep))
        stop = end - 1;
    const int at = text_rfind_char(text, start, stop, sep);
    const int begin = at < 0 ? start : at + 1;
    if (comp_start)
        *comp_start = static_cast<short>(begin);
    if (comp_end)
        *comp_end = static_cast<short>(stop);
    // Zero reports an empty component, as in "a//", but the two offsets have been stored all the
    // same.
    return stop > begin ? 1 : 0;
}

int pfa_field_last_component(const pfa* handle, int field, int sep, short* comp_start,
                             short* comp_end) {
    if (!pfa_is_valid(handle) || !fieldInRange(field))
        return 0;
    // The offsets returned count from the start of the handle's text, not of the field.
    return text_last_component(handle->text, handle->bounds[field][0], handle->bounds[field][1],
                               sep, comp_start, comp_end);
}

int pfa_field_last_component_copy(const pfa* handle, int field, int sep, char* out) {
    short start = 0, end = 0;
    if (!out || !pfa_is_valid(handle) || !fieldInRange(field))
        return 0;
    // The result is not needed: an empty component leaves start equal to end, which copies as ""
    // and still returns 1.
    pfa_field_last_component(handle, field, sep, &start, &end);
    const int len = end - start;
    // The component can be as long as the whole text, so out must have room for PFA_TEXT_CAP
    // bytes.
    if (len < 0 || len >= PFA_TEXT_CAP)
        return 0;
    std::memcpy(out, handle->text + start, size_t(len));
    out[len] = '\0';
    return 1;
}

// ===========================================================================
// 3. Field writers
// ===========================================================================

int pfa_put_field_n(pfa* handle, int field, const char* str, int len, int drop_attachments) {
    if (!handle || !str || !fieldInRange(field))
        return PFA_E_INVALID_INPUT;
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (len < 0)
        len = static_cast<int>(std::strlen(str));
    // Emptying an empty field is no change, so the attachments and PFA_F_FROM_LISTING survive.
    if (len == 0 && fieldLen(handle, field) == 0)
        return 0;
    // Checked before the attachments go, so a refused text leaves the handle as it was. It also
    // bounds the local copy below, as the other fields' length cannot be negative.
    if (textLength(handle) - fieldLen(handle, field) + len >= PFA_TEXT_CAP)
        return PFA_E_INVALID_INPUT;
    if (drop_attachments)
        dropAttachments(handle);
    // The source may lie in the handle's own text.
    char copy[PFA_TEXT_CAP];
    // Shifting the tail in text_replace_span could move or overwrite such a source before it is
    // read.
    std::memcpy(copy, str, size_t(len));
    return replaceField(handle, field, copy, len) ? 0 : PFA_E_INVALID_INPUT;
}

int pfa_put_field(pfa* handle, int field, const char* str) {
    if (!str)
        return PFA_E_INVALID_INPUT;
    const size_t len = std::strlen(str);
    // Compared as size_t, before the narrowing to int, so that a huge length cannot turn into a
    // small or negative one.
    if (len >= size_t(PFA_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    return pfa_put_field_n(handle, field, str, static_cast<int>(len), 1);
}

int pfa_field_append(pfa* handle, int field, const char* str) {
    if (!str)
        return PFA_E_NOT_VALID;
    const size_t len = std::strlen(str);
    // A text that does not fit gives 1 here, as in appendToField, where pfa_put_field answers
    // PFA_E_INVALID_INPUT.
    if (len >= size_t(PFA_TEXT_CAP))
        return 1;
    return appendToField(handle, field, str, static_cast<int>(len));
}

int pfa_field_append_char(pfa* handle, int field, int ch) {
    const char c = static_cast<char>(ch);
    return appendToField(handle, field, &c, 1);
}

int pfa_copy_field(const pfa* src, pfa* dst, int field) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (!fieldInRange(field))
        return PFA_E_INVALID_INPUT;
    return pfa_put_field_n(dst, field, fieldChars(src, field), fieldLen(src, field), 1);
}

int pfa_copy_location(const pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (dst->flags & PFA_F_OPEN)
        return 1;
    for (int f = PFA_LOC1; f <= PFA_LOC3; ++f)
        pfa_copy_field(src, dst, f);
    // The location type is kept outside the text, so copying the three fields does not bring it
    // along. The name, extension and object type of dst stay its own.
    dst->loc_type = src->loc_type;
    return 0;
}

int pfa_put_name_fields(pfa* handle, const char* loc1, const char* loc2, const char* loc3,
                        const char* name, const char* ext) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    // Null and "" mean the same.
    loc1 = loc1 ? loc1 : "";
    loc2 = loc2 ? loc2 : "";
    loc3 = loc3 ? loc3 : "";
    name = name ? name : "";
    ext = ext ? ext : "";
    pfa_put_field(handle, PFA_LOC1, loc1);
    pfa_put_field(handle, PFA_LOC2, loc2);
    const size_t len = std::strlen(loc3);
    // The parts are taken as given when loc3 is empty or ends in a slash, or when a name or
    // extension came with it. Only a lone path such as "/data/log.txt" goes on to be split.
    if (len == 0 || loc3[len - 1] == '/' || *name || *ext) {
        pfa_put_field(handle, PFA_LOC3, loc3);
        pfa_put_field(handle, PFA_NAME, name);
        pfa_put_field(handle, PFA_EXT, ext);
        return 0;
    }
    // A whole path with a file name: split off the folder and the extension.
    const char* slash = std::strrchr(loc3, '/');
    const char* base = slash ? slash + 1 : loc3;
    // Searched from base on, so a dot in a folder name does not count: "/v1.2/readme" has no
    // extension. The last dot wins, so "a.tar.gz" gives "a.tar" and "gz".
    const char* dot = std::strrchr(base, '.');
    // The length includes the slash: for "/data/log.txt" base is at offset 6, so the folder is
    // "/data/" and the name "log". Without a slash the length is 0 and the field is emptied.
    pfa_put_field_n(handle, PFA_LOC3, loc3, static_cast<int>(base - loc3), 1);
    if (dot) {
        pfa_put_field_n(handle, PFA_NAME, base, static_cast<int>(dot - base), 1);
        pfa_put_field(handle, PFA_EXT, dot + 1);
    } else {
        pfa_put_field(handle, PFA_NAME, base);
    }
    return 0;
}

// ===========================================================================
// 4. Handle copies
// ===========================================================================

int pfa_copy(const pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    // Has to come before pfa_clear, which would otherwise act on the source as well.
    if (src == dst)
        return 0;
    // Must precede the raw copy, which overwrites the stream and attachments pointers dst holds.
    pfa_clear(dst);
    const uint16_t origin = dst->origin;
    // A raw copy is enough for the name, because the bounds are offsets into the text and not
    // pointers.
    std::memcpy(dst, src, sizeof(pfa));
    dst->origin = origin;
    // The stream stays with src, so the flags describing it must not come along: the copy is a
    // closed handle with the same name.
    dst->flags &= ~(PFA_F_OPEN | PFA_F_BORROWED | PFA_F_LENT | PFA_F_SUBSTITUTE);
    dst->stream = nullptr;
    // The raw copy left src's pointer here. Kept, it would have both handles free the same slots;
    // cleared, it lets data_slots_copy build a separate set for dst.
    dst->attachments = nullptr;
    if (src->attachments)
        data_slots_copy(&const_cast<pfa*>(src)->attachments, &dst->attachments, dst);
    return 0;
}
