// Allocating copies, conversions, appends and splits of narrow and wide
// strings, in the base library's memory.

#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/text.h"

#include "btk/format.h"
#include "btk/mem.h"

#include <cstring>

namespace {

std::size_t wideUnits(const wchar16* s) { return static_cast<std::size_t>(wcs_len(s)); }

// Terminates the block itself, so units excludes the terminator and the block needs room for units
// + 1. A null block passes straight through, which lets callers nest the allocation in the call
// and hand its failure on as null.
template <typename Char>
Char* copyInto(Char* block, const Char* s, std::size_t units) {
    if (block) {
        std::memcpy(block, s, units * sizeof(Char));
        block[units] = 0;
    }
    return block;
}

template <typename Char>
std::size_t lengthOf(const Char* s) {
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Counts one field more than there are separators, except that a separator at the very end opens
// no further field: "a,b" and "a,b," both give 2, while "a,,b" gives 3. An empty string counts as
// one empty field; a null one has none.
template <typename Char>
int countFields(const Char* s, Char sep) {
    if (!s)
        return 0;
    int count = 1;
    std::size_t i = 0;
    for (; s[i]; ++i)
        if (s[i] == sep)
            ++count;
    if (i > 0 && s[i - 1] == sep)
        --count;
    return count;
}

// Copies the whole text once and cuts that copy in place, so the fields are pointers into a single
// block. With a null fields pointer it only counts. If either allocation fails it returns 0 and
// leaves *fields unwritten.
template <typename Char>
int splitFields(const Char* s, Char sep, Char*** fields) {
    const int count = countFields(s, sep);
    if (count < 1 || !fields)
        return count;
    const std::size_t length = lengthOf(s);
    Char* copy = copyInto(static_cast<Char*>(getmem((length + 1) * sizeof(Char))), s, length);
    auto** list = static_cast<Char**>(getmem(static_cast<std::size_t>(count) * sizeof(Char*)));
    // Either allocation may have succeeded alone, so both are handed back before giving up.
    if (!copy || !list) {
        rlsmem(copy);
        rlsmem(list);
        return 0;
    }
    Char* field = copy;
    // The loop runs by count and not to the end of the text, which is what drops the empty piece
    // after a trailing separator. For "a,,b" the separators become zeros and the list points at
    // "a", "" and "b".
    for (int i = 0; i < count; ++i) {
        list[i] = field;
        Char* end = field;
        while (*end && *end != sep)
            ++end;
        if (*end == sep) {
            *end = 0;
            field = end + 1;
        } else {
            field = end;
        }
    }
    *fields = list;
    return count;
}

// The first field starts at the beginning of the shared copy, so releasing entry 0 releases the
// text of every field. That must happen before the list goes, and entry 0 must still hold the
// pointer that splitFields stored there. Single fields must not be released on their own.
template <typename Char>
void freeFields(Char*** fields) {
    if (!fields || !*fields)
        return;
    rlsmem((*fields)[0]);
    rlsmem(*fields);
    *fields = nullptr;
}

}  // namespace

char* mbs_dup(const char* s) {
    if (!s)
        return nullptr;
    const std::size_t length = std::strlen(s);
    return copyInto(static_cast<char*>(getmem(length + 1)), s, length);
}

// The block comes from the given pool, not from getmem as in mbs_dup, so its lifetime is the
// pool's affair.
char* mbs_dup_pool(btkMemMgr* pool, const char* s) {
    if (!s)
        return nullptr;
    const std::size_t length = std::strlen(s);
    return copyInto(static_cast<char*>(memmgr_getmem(pool, length + 1)), s, length);
}

char* mbs_dup_upper(const char* s) {
    char* copy = mbs_dup(s);
    if (copy)
        string_to_upper(copy, copy);
    return copy;
}

wchar16* wcs_dup(const wchar16* s) {
    if (!s)
        return nullptr;
    const std::size_t units = wideUnits(s);
    // Sizes are in bytes: two for each unit and two for the terminator.
    return copyInto(static_cast<wchar16*>(getmem(2 * units + 2)), s, units);
}

wchar16* wcs_dup_zone(btkZone* zone, const wchar16* s) {
    if (!s)
        return nullptr;
    const std::size_t units = wideUnits(s);
    return copyInto(static_cast<wchar16*>(zone_getmem(zone, 2 * units + 2)), s, units);
}

wchar16* wcs_dup_upper(const wchar16* s) {
    wchar16* copy = wcs_dup(s);
    if (copy)
        wcs_to_upper(copy, copy);
    return copy;
}

// One UTF-8 byte never yields more than one 16-bit unit (a four-byte sequence becomes two), so the
// byte length bounds the unit count and no measuring pass is needed.
wchar16* wcs_dup_from_utf8(const char* s) {
    if (!s)
        return nullptr;
    auto* block = static_cast<wchar16*>(getmem(2 * std::strlen(s) + 2));
    // A failed conversion must not leave a half-written block with the caller. The return below
    // depends on relmem leaving null in block.
    if (block && !wcs_from_utf8(block, s))
        relmem(&block);
    return block;
}

wchar16* wcs_dup_from_utf8_zone(btkZone* zone, const char* s) {
    if (!s)
        return nullptr;
    auto* block = static_cast<wchar16*>(zone_getmem(zone, 2 * std::strlen(s) + 2));
    // Unlike the getmem variant, a failed conversion releases nothing here; the block stays with
    // the zone and the converter's own result is passed on.
    return block ? wcs_from_utf8(block, s) : nullptr;
}

wchar16* wcs_dup_from_utf8_pool(btkMemMgr* pool, const char* s) {
    if (!s)
        return nullptr;
    auto* block = static_cast<wchar16*>(memmgr_getmem(pool, 2 * std::strlen(s) + 2));
    return block ? wcs_from_utf8(block, s) : nullptr;
}

char* mbs_dup_from_wcs(const wchar16* s) { return mbs_dup_from_wcs_mode(s, 0); }

char* mbs_dup_from_wcs_mode(const wchar16* s, int to_native) {
    if (!s)
        return nullptr;
    // Allows four bytes for each unit plus the terminator, so short text in wide scripts still
    // fits at the price of some unused space.
    auto* block = static_cast<char*>(getmem(4 * wideUnits(s) + 1));
    if (block && !wcs_to_narrow(block, s, to_native))
        relmem(&block);
    return block;
}

// Here n is the size of the result including its terminator, not a character count: "abcdef" with
// n = 4 gives "abc". Text that already fits is duplicated whole, and n below 1 gives null. The cut
// is by bytes and takes no notice of multi-byte characters.
char* mbs_dup_n(const char* s, int n) {
    if (!s || n < 1)
        return nullptr;
    const std::size_t length = std::strlen(s);
    if (length < static_cast<std::size_t>(n))
        return mbs_dup(s);
    return copyInto(static_cast<char*>(getmem(static_cast<std::size_t>(n))), s,
                    static_cast<std::size_t>(n - 1));
}

wchar16* wcs_dup_n(const wchar16* s, int n) {
    if (!s || n < 1)
        return nullptr;
    const std::size_t units = wideUnits(s);
    if (units < static_cast<std::size_t>(n))
        return wcs_dup(s);
    return copyInto(static_cast<wchar16*>(getmem(static_cast<std::size_t>(n) * 2)), s,
                    static_cast<std::size_t>(n - 1));
}

// The old string is released before s is copied, so s must not point into *p. A null s just drops
// the old string.
wchar16* wcs_replace(wchar16** p, const wchar16* s) {
    if (!p)
        return nullptr;
    relmem(p);
    if (s)
        *p = wcs_dup(s);
    return *p;
}

// Builds the joined string in a new block and releases the old one last. So s may be *p itself,
// turning "ab" into "abab", and a failed allocation leaves *p as it was. A null *p counts as
// empty.
wchar16* wcs_append_alloc(wchar16** p, const wchar16* s) {
    if (!p || !s)
        return nullptr;
    const std::size_t old = *p ? wideUnits(*p) : 0;
    const std::size_t add = wideUnits(s);
    auto* block = static_cast<wchar16*>(getmem(2 * (old + add) + 2));
    if (!block)
        return nullptr;
    if (old)
        std::memcpy(block, *p, old * sizeof(wchar16));
    copyInto(block + old, s, add);
    relmem(p);
    *p = block;
    return block;
}

char* mbs_append_alloc(char** p, const char* s) {
    if (!p || !s)
        return nullptr;
    const std::size_t old = *p ? std::strlen(*p) : 0;
    const std::size_t add = std::strlen(s);
    auto* block = static_cast<char*>(getmem(old + add + 1));
    if (!block)
        return nullptr;
    if (old)
        std::memcpy(block, *p, old);
    copyInto(block + old, s, add);
    relmem(p);
    *p = block;
    return block;
}

// Narrowing sep to char makes it compare equal to text bytes above 127 even where char is signed.
int mbs_count_fields(const char* s, int sep) { return countFields(s, static_cast<char>(sep)); }

int mbs_split(const char* s, int sep, char*** fields) {
    return splitFields(s, static_cast<char>(sep), fields);
}

void mbs_split_free(char*** fields) { freeFields(fields); }

int wcs_count_fields(const wchar16* s, wchar16 sep) { return countFields(s, sep); }

int wcs_split(const wchar16* s, wchar16 sep, wchar16*** fields) {
    return splitFields(s, sep, fields);
}

void wcs_split_free(wchar16*** fields) { freeFields(fields); }

// Gives 0 on success, 1 when dst is too small and 11 when the conversion fails. dst is emptied
// first, so these failures leave an empty string and never a cut one. dst_len includes the
// terminator: five bytes of text need 6.
int wcs_to_mbs_buf(const wchar16* src, char* dst, int dst_len) {
    if (!src || !dst || dst_len < 1)
        return CT_E_NULL_ARG;
    dst[0] = '\0';
    const std::size_t units = wideUnits(src);
    char stackBuffer[4096];
    char* narrow = stackBuffer;
    // Below this limit the text has at most 1023 units, and at four bytes each plus a terminator
    // that is 4093 bytes, which fits the stack buffer. Change the limit and the buffer size
    // together.
    if (units >= 1024) {
        narrow = static_cast<char*>(getmem(4 * units + 4));
        if (!narrow)
            return CT_E_ALLOC_FAILED;
    }
    int answer = 0;
    if (!wcs_to_utf8(narrow, src)) {
        answer = 11;
    } else {
        const std::size_t length = std::strlen(narrow);
        if (length < static_cast<std::size_t>(dst_len))
            std::memcpy(dst, narrow, length + 1);
        else
            answer = 1;
    }
    if (narrow != stackBuffer)
        rlsmem(narrow);
    return answer;
}

wchar16* wcs_from_mbs(wchar16* dst, const char* src) { return wcs_from_utf8(dst, src); }

char* mbs_from_wcs(char* dst, const wchar16* src) { return wcs_to_utf8(dst, src); }

// The result lives in one static buffer that the next call overwrites, so copy it before
// converting a second number or sharing it between threads.
const wchar16* wcs_from_int(int v) {
    static wchar16 buffer[260];
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminator.
    char narrow[16];
    btk_sprintf(narrow, "%d", v);
    wcs_from_utf8(buffer, narrow);
    return buffer;
}
