// The table of contents, its read half: the record and its entry lines,
// finding the banner and the blocks, reading chains of blocks, the data end
// and the end marker. The write half (writing entries in place, appending
// blocks, deleting tags, the header's TOC-offset field and the user-data
// block) is tocwrite.cpp; the stream helpers both use are in tocio.h.
//
// Divisions, in order:
//   1. The record, entry texts and lines
//   2. Finding the banner and the blocks
//   3. Reading
//   4. The data end and the end marker
//   5. Queries and copies
//   6. Second handles and the compression probe
//   7. Steps of the open and close paths
//
// Every read and write here goes straight to the stream at positions the
// blocks' geometry gives: the handle's buffer is flushed and emptied first
// and takes up at the stream's position after, so no TOC byte enters the
// running checksum or a compressed part.

#include "coretools/ugctoc.h"
#include "tocio.h"
#include "ugcinternal.h"

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

#include "coretools/notify.h"

#include "btk/uconv.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace coretools::ugctoc;

namespace {

// The header's first line ("#UGC:<format> ...") begins like the record
// banner and is never taken for it.
bool isBanner(const char* line) {
    // The fifth character is looked at only after four have matched, so a shorter line is not read
    // past its end.
    return std::strncmp(line, "#Kdx/", 5) == 0 || std::strncmp(line, "#FELDRUN", 8) == 0 ||
           (std::strncmp(line, UGC_RECORD_BANNER, 4) == 0 && line[4] != ':');
}

// The terminators are compared too, so a name that merely begins with the ASCII text, or is a
// beginning of it, does not match.
bool nameIs(const wchar16* name, const char* ascii) {
    for (int i = 0;; ++i) {
        if (name[i] != static_cast<unsigned char>(ascii[i]))
            return false;
        if (!ascii[i])
            return true;
    }
}

}  // namespace

// ===========================================================================
// 1. The record, entry texts and lines
// ===========================================================================

int ugc_init_toc_struct(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    // A table that is already attached is reported and released, and the call then goes on to
    // build a new one.
    if (h->toc) {
        dbg_err_crash("ugc_init_toc_struct", "ugc_file->toc was not NULL");
        ugc_free_toc(&h->toc);
    }
    auto* toc = static_cast<ugc_toc*>(memmgr_getmem(h->pool, sizeof(ugc_toc)));
    if (!toc)
        return UGC_E_NO_MEMORY;
    // The zero fill also clears read_failed, so a new table counts as good until a read says
    // otherwise, and leaves line_len at 0 once the blocks are cleared below.
    std::memset(toc, 0, sizeof *toc);
    // Entries start empty, but block 0 exists from the beginning: it is filled in just below, and
    // other functions use blocks[0] without checking the count.
    toc->entries =
        static_cast<ugc_toc_entry*>(memmgr_xar_alloc(h->pool, 0, sizeof(ugc_toc_entry), 8));
    toc->blocks =
        static_cast<ugc_toc_block*>(memmgr_xar_alloc(h->pool, 1, sizeof(ugc_toc_block), 1));
    if (!toc->entries || !toc->blocks) {
        ugc_free_toc(&toc);
        return UGC_E_NO_MEMORY;
    }
    std::memset(toc->blocks, 0, sizeof(ugc_toc_block));
    // -1 marks a place not yet known. ugc_go_to_toc_start looks for the block whenever start is
    // below 1.
    toc->blocks[0].start = -1;
    toc->blocks[0].header_len = -1;
    toc->block_count = 1;
    toc->first_entry_offset = -1;
    // A first guess from the version: 1250 gives 0, 1413 gives 1 and 1414 gives 2.
    // go_from_toc_start_to_entry replaces it with what the file's own block shows.
    toc->format = h->version <= 1250 ? 0 : (h->version <= 1413 ? 1 : 2);
    h->toc = toc;
    return UGC_OK;
}

// Takes the address of the pointer so that the owner's copy becomes null, which makes a second
// call harmless. The two arrays go first because the record holds the only pointers to them used
// here.
int ugc_free_toc(ugc_toc** toc) {
    if (!toc)
        return UGC_E_NOT_OPEN;
    if (*toc) {
        xar_free(&(*toc)->entries);
        xar_free(&(*toc)->blocks);
        rlsmem(*toc);
        *toc = nullptr;
    }
    return UGC_OK;
}

// Splits the flags into a coding number and option bits. The mask 0x1F8 covers bits 3 to 8, so
// 0x0D leaves code 5 with one option set. After that, only pairs of options that exclude each
// other are refused.
int ugc_toc_flags_valid(int flags) {
    if (flags == 0)
        return 1;
    if (flags < 0 || flags > UGC_TOC_FLAGS_MAX)
        return 0;
    const int code = flags & ~0x1F8;
    if (code != UGC_TOC_PLAIN && code != UGC_TOC_LZW && code != UGC_TOC_BOUND)
        return 0;
    if ((flags & UGC_TOC_COMPACT) && (flags & UGC_TOC_RAW))
        return 0;
    if ((flags & UGC_TOC_OWN_FILE) && (flags & UGC_TOC_SHARED))
        return 0;
    return 1;
}

// The names of slots that manage the table itself and are not tags; a null name answers 0.
int ugc_is_toc_link_or_space(const wchar16* name) {
    return name && (nameIs(name, UGC_TOC_LINK_NAME) || nameIs(name, UGC_TOC_SPACE_NAME));
}

int ugc_format_toc_text(const ugc_file* h, const ugc_toc_entry* e, char* out) {
    // One 16-bit unit takes at most three UTF-8 bytes, hence the factor, with one byte more for
    // the terminator.
    char name[UGC_TOC_NAME_UNITS * 3 + 1];
    wchar16 wide[UGC_TOC_NAME_UNITS];
    int n = 0;
    // The bounded copy guarantees a terminator even when the entry's name fills its whole field.
    for (; n < UGC_TOC_NAME_UNITS - 1 && e->name[n]; ++n)
        wide[n] = e->name[n];
    wide[n] = 0;
    if (!wcs_to_utf8(name, wide))
        return -1;
    // Going through uint32_t keeps a negative value at eight hexadecimal digits where long has 64
    // bits: -1 prints as ffffffff, which scanNumber accepts again.
    const auto u = [](int32_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); };
    int len = 0;
    // Format 2 has the data length in third place and writes the flags in hexadecimal. Older
    // formats have the level there and decimal flags. string_to_toc chooses its fields and bases
    // by the same test, so the two must change together. A handle without a table gets the older
    // layout.
    if (h->toc && h->toc->format > 1)
        len = std::snprintf(out, 128, "%s %lx %lx %lx %d %x %d %04x %04x", name, u(e->offset),
                            u(e->length), u(e->data_length), e->version,
                            static_cast<unsigned>(e->flags), e->ratio, e->sum_b & 0xFFFF,
                            e->sum_a & 0xFFFF);
    else
        len = std::snprintf(out, 128, "%s %lx %lx %d %d %d %d %04x %04x", name, u(e->offset),
                            u(e->length), e->level, e->version, e->flags, e->ratio,
                            e->sum_b & 0xFFFF, e->sum_a & 0xFFFF);
    // snprintf returns the length the full text would need, so this also catches a text that was
    // cut off. Anything longer than the slot would spoil the fixed line length.
    if (len < 0 || len > UGC_TOC_LINE_TEXT)
        return -1;
    return len;
}

// Builds one complete line: the block's prefix in the older formats, then the entry text over a
// fill of '#', then the newline. A null entry gives an empty slot. The buffer must hold the
// prefix, UGC_TOC_LINE_TEXT characters, the newline and a terminator. Returns the line's length,
// or -1 on failure.
int ugc_format_toc_line(ugc_file* h, char* buffer, int block, const ugc_toc_entry* e, int write) {
    int at = 0;
    if (h->toc && h->toc->format <= 1 && block >= 0 && block < h->toc->block_count) {
        const ugc_toc_block& b = h->toc->blocks[block];
        std::memcpy(buffer, b.prefix, b.prefix_len);
        at = b.prefix_len;
    }
    // The fill comes first and the text is laid over it without its terminator, so the rest of the
    // slot stays '#'. The line length thus does not depend on the text, and a line can be replaced
    // in place.
    std::memset(buffer + at, '#', UGC_TOC_LINE_TEXT);
    buffer[at + UGC_TOC_LINE_TEXT] = '\n';
    buffer[at + UGC_TOC_LINE_TEXT + 1] = '\0';
    if (e) {
        char text[128];
        const int len = ugc_format_toc_text(h, e, text);
        if (len < 0)
            return -1;
        std::memcpy(buffer + at, text, len);
    }
    // Counts the newline but not the terminator, which is not written to the file.
    const int total = at + UGC_TOC_LINE_TEXT + 1;
    if (write && !writeBytes(h, buffer, total))
        return -1;
    return total;
}

namespace {

// A hexadecimal or decimal number of an entry text; false past int32 or
// for a sign where none belongs.
bool scanNumber(const char** at, int base, bool allowNegative, int32_t* out) {
    // On success *at moves to the character after the number, so calls can be chained along a
    // line. On failure neither *at nor *out changes.
    const char* s = *at;
    while (*s == ' ')
        ++s;
    if (!*s || *s == '#' || *s == '\n')
        return false;
    // strtoll would accept a sign by itself, so it has to be refused beforehand.
    if ((*s == '-' || *s == '+') && !allowNegative)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, base);
    // Unsigned fields may use all 32 bits: ffffffff reads as 4294967295 and is stored as -1.
    if (end == s || errno != 0 || v < INT32_MIN || v > (allowNegative ? INT32_MAX : UINT32_MAX))
        return false;
    // The number must end at a separator: "12ab" in base 10 stops at the 'a' and is refused, not
    // taken as 12.
    if (*end && *end != ' ' && *end != '#' && *end != '\n' && *end != '\r')
        return false;
    *out = static_cast<int32_t>(v);
    *at = end;
    return true;
}

}  // namespace

// Parses one line and appends the result to the handle's table. Null with *error 0 means an empty
// slot or a missing argument, and null with *error set means a bad line or no room. The returned
// pointer leads into the array, so a later append or removal may invalidate it.
ugc_toc_entry* string_to_toc(const char* text, ugc_file* h, int* error) {
    if (error)
        *error = 0;
    if (!text || text[0] == '#' || !h || !h->toc)
        return nullptr;
    // The name: up to the first blank, at most 35 units.
    const char* sp = text;
    while (*sp && *sp != ' ' && *sp != '\n' && *sp != '#')
        ++sp;
    const size_t nameBytes = static_cast<size_t>(sp - text);
    char name[UGC_TOC_LINE_TEXT + 1];
    wchar16 wide[UGC_TOC_LINE_TEXT + 1];
    // The length is checked before the copy into the fixed buffer. The wide buffer then suffices
    // too, because UTF-8 text never yields more 16-bit units than it has bytes.
    if (nameBytes == 0 || nameBytes > UGC_TOC_LINE_TEXT) {
        if (error)
            *error = UGC_E_BAD_TOC;
        return nullptr;
    }
    std::memcpy(name, text, nameBytes);
    name[nameBytes] = '\0';
    if (!wcs_from_utf8(wide, name) || wcs_len(wide) > UGC_TOC_NAME_UNITS - 1) {
        if (error)
            *error = UGC_E_BAD_TOC;
        return nullptr;
    }
    // These defaults stand for the fields a short line leaves out; those not named here stay 0.
    ugc_toc_entry e{};
    std::memcpy(e.name, wide, (wcs_len(wide) + 1) * sizeof(wchar16));
    e.level = 1;
    e.version = h->version;
    e.ratio = 3;
    const bool f2 = h->toc->format > 1;
    const char* at = sp;
    // The targets in the order of the line. In format 2, "A 1a0 40 100 1250 5 3 0 0" gives offset
    // 416, length 64, data length 256, version 1250, flags 5 and ratio 3. The closing null is not
    // reached, as the loop stops at eight.
    int32_t* fields[9] = {&e.offset,  &e.length, f2 ? &e.data_length : &e.level,
                          &e.version, &e.flags,  &e.ratio,
                          &e.sum_b,   &e.sum_a,  nullptr};
    const int bases[8] = {16, 16, f2 ? 16 : 10, 10, f2 ? 16 : 10, 10, 16, 16};
    int got = 0;
    for (; got < 8; ++got) {
        // The look ahead tells a line that has ended, which keeps the fields read so far, from a
        // field that is malformed, which rejects the whole line.
        const char* probe = at;
        while (*probe == ' ')
            ++probe;
        if (!*probe || *probe == '#' || *probe == '\n' || *probe == '\r')
            break;
        // The ratio may be negative in all formats, the level and version only in the older ones.
        const bool signedField = got == 5 || (!f2 && (got == 2 || got == 3));
        if (!scanNumber(&at, bases[got], signedField, fields[got])) {
            if (error)
                *error = UGC_E_BAD_TOC;
            return nullptr;
        }
    }
    // Offset and length are required; lines of old copies may stop after
    // the flags.
    if (got < 2 || e.offset < 0 || e.length < 0) {
        // A hexadecimal value such as 80000000 also ends here: scanNumber lets it through, and it
        // turns negative as an int32.
        if (error)
            *error = UGC_E_BAD_TOC;
        return nullptr;
    }
    // Keeps the 16 bits that ugc_format_toc_text writes as four digits.
    e.sum_b &= 0xFFFF;
    e.sum_a &= 0xFFFF;
    // Tested before appending, so a full array is reported as lack of room and the entries already
    // read stay as they are.
    if (xar_count(h->toc->entries) >= xar_max_count_get(sizeof(ugc_toc_entry))) {
        dbg_err_crash("string_to_toc", "no room in xarray");
        if (error)
            *error = UGC_E_NO_ROOM;
        return nullptr;
    }
    auto* slot = static_cast<ugc_toc_entry*>(xar_append(&h->toc->entries, 1, &e));
    if (!slot && error)
        *error = UGC_E_NO_ROOM;
    return slot;
}

// The number of lines depends on the file type: 32 for the first group, 128 for type 49 or a null
// handle, and 8 for the others.
int ugc_toc_initial_lines(const ugc_file* h) {
    if (!h)
        return 128;
    switch (h->file_type) {
        case 1:
        case 2:
        case 7:
        case 50:
        case 51:
            return 32;
        case 49:
            return 128;
        default:
            return 8;
    }
}

// ===========================================================================
// 2. Finding the banner and the blocks
// ===========================================================================

int go_to_ugc_banner_low(ugc_file* h, char* line, int stay_after) {
    // Tries the remembered offset first and otherwise scans from the start of the file. With
    // stay_after the stream ends up behind the banner line, without it at the banner's first byte.
    // A non-null line receives the text and must have room for UGC_LINE_BUF_SIZE characters.
    if (!ugc_is_valid(h) || !h->pfa)
        return UGC_E_FAILED;
    char buffer[UGC_LINE_BUF_SIZE];
    if (h->toc_offset >= 1) {
        if (!seekTo(h, h->toc_offset))
            return UGC_E_FAILED;
        // Once the banner has been seen, a caller who wants neither its text nor the place after
        // it needs only the seek.
        if (!line && !stay_after && (h->flags & UGC_BANNER_FOUND))
            return UGC_OK;
        if (readLine(h, buffer, 261) > 0 && isBanner(buffer)) {
            if (line)
                std::strcpy(line, buffer);
            if (!stay_after)
                seekTo(h, h->toc_offset);
            else
                takeUp(h);
            h->flags |= UGC_BANNER_FOUND;
            return UGC_OK;
        }
        // A remembered offset that leads to no banner is not final: it is reported and forgotten,
        // and the scan below looks for the real one.
        dbg_err_crash("go_to_ugc_banner_low", "invalid banner postion %d", h->toc_offset);
        h->toc_offset = 0;
        h->flags &= ~UGC_BANNER_FOUND;
    }
    if (!seekTo(h, 0))
        return UGC_E_FAILED;
    for (;;) {
        // Taken before the read, so it is the line's first byte, which becomes toc_offset if the
        // line is the banner.
        const int at = position(h);
        // Running out of lines is the only way the scan ends without a banner.
        if (readLine(h, buffer, UGC_LINE_BUF_SIZE) < 0)
            return UGC_E_FAILED;
        if (isBanner(buffer)) {
            h->toc_offset = at;
            h->flags |= UGC_BANNER_FOUND;
            if (line)
                std::strcpy(line, buffer);
            if (!stay_after)
                seekTo(h, at);
            else
                takeUp(h);
            return UGC_OK;
        }
    }
}

int go_to_ugc_banner(ugc_file* h) { return go_to_ugc_banner_low(h, nullptr, 0); }

// Leaves the stream directly behind the banner line, where ugc_go_to_toc_start takes block 0 to
// begin.
int get_ugc_banner(ugc_file* h, char* line) { return go_to_ugc_banner_low(h, line, 1); }

// Expects the stream at a block's first header line, works out the block's geometry and leaves the
// stream at its first entry line. It returns 1 on success and 0 otherwise. The geometry goes into
// blocks[index] if that slot exists; the slot's start is the caller's to set.
int go_from_toc_start_to_entry(ugc_file* h, int index) {
    if (!ugc_is_valid(h) || !h->toc)
        return 0;
    const int start = position(h);
    char line[262];
    const int len = readLine(h, line, 261);
    if (len <= 0)
        return 0;
    if (r24(h)) {
        int format = 0, lines = 0, lineLen = 0, magic = 0;
        char word[16] = {};
        // All five fields must be present. At least two lines are needed because the last slot is
        // kept for the link to the next block.
        if (std::sscanf(line, "%15s %d %d %d %d", word, &format, &lines, &lineLen, &magic) != 5 ||
            std::strcmp(word, UGC_TOC_BANNER) != 0 || format <= 0 || format > 2 || lines <= 1 ||
            lineLen < 0 || magic != UGC_TOC_HEADER_MAGIC) {
            dbg_err_crash("go_from_toc_start_to_entry", "invalid data");
            return 0;
        }
        // Geometry must be usable and lie in the file.
        const int size = fileSize(h);
        // Computed in 64 bits, since both factors come from the file and could overflow an int. A
        // header of 60 bytes at 300 with 32 lines of 80 ends at 300 + 60 + 2560 = 2920, which must
        // not lie beyond the file's end.
        const long long end =
            static_cast<long long>(start) + len + static_cast<long long>(lines) * lineLen;
        if (lineLen < 2 || lineLen > UGC_LINE_BUF_SIZE || size < 0 || end > size) {
            dbg_err_crash("go_from_toc_start_to_entry", "invalid data");
            return 0;
        }
        // The slot is written only after all checks, so a bad header leaves it untouched.
        if (index >= 0 && index < xar_count(h->toc->blocks)) {
            ugc_toc_block& b = h->toc->blocks[index];
            b.prefix[0] = '\0';
            b.prefix_len = 0;
            b.header_len = len;
            b.line_len = lineLen;
            b.line_count = lines;
        }
        // What the header states replaces the guess ugc_init_toc_struct made from the version.
        h->toc->format = format;
        h->level = 1;
        return 1;
    }
    // Old form: the structure's name line ("@Toc " declaring it, or its
    // numbered or named line), the lines before the array's elements up to
    // the one giving its dimension, then 128 entry lines of one length.
    if (line[0] != '@' && line[0] != '0')
        return 0;
    int headerEnd = -1;
    // The line already read counts as the first of at most eight, so a file without the dimension
    // line is given up soon.
    for (int i = 0; i < 8 && headerEnd < 0; ++i) {
        if (i > 0 && readLine(h, line, 261) <= 0)
            return 0;
        if (std::strstr(line, "[128]"))
            headerEnd = position(h);
    }
    // This form does not state its line length, so the first entry line is read to measure it.
    char first[UGC_LINE_BUF_SIZE];
    const int lineLen = headerEnd < 0 ? -1 : readLine(h, first, sizeof first);
    const int size = fileSize(h);
    // A line without its newline was cut off and cannot be measured. What exceeds UGC_TOC_LINE_LEN
    // is the prefix, which must fit its field together with a terminator.
    if (lineLen < UGC_TOC_LINE_LEN || first[lineLen - 1] != '\n' ||
        lineLen - UGC_TOC_LINE_LEN >= UGC_TOC_PREFIX_SIZE || size < 0 ||
        static_cast<long long>(headerEnd) + static_cast<long long>(UGC_TOC_OLD_SLOTS) * lineLen >
            size) {
        dbg_err_crash("go_from_toc_start_to_entry", "invalid data");
        return 0;
    }
    if (index >= 0 && index < xar_count(h->toc->blocks)) {
        ugc_toc_block& b = h->toc->blocks[index];
        b.prefix_len = lineLen - UGC_TOC_LINE_LEN;
        std::memcpy(b.prefix, first, b.prefix_len);
        b.prefix[b.prefix_len] = '\0';
        b.header_len = headerEnd - start;
        b.line_len = lineLen;
        b.line_count = UGC_TOC_OLD_SLOTS;
    }
    h->toc->format = 0;
    h->level = 1;
    // Measuring consumed the first entry line, so the stream goes back to its start.
    seekTo(h, headerEnd);
    return 1;
}

// Sets the prefix of the newest block: id 7 gives "2 7 " with length 4. ugc_format_toc_line puts
// it before each line it builds for that block in the older formats.
int ugc_set_toc_levid_str(ugc_file* h, int id) {
    if (!ugc_is_valid(h) || !h->toc || id <= 0 || h->toc->block_count < 1) {
        dbg_err_crash("ugc_set_toc_levid_str", "bad input");
        return 0;
    }
    ugc_toc_block& b = h->toc->blocks[h->toc->block_count - 1];
    b.prefix_len = std::snprintf(b.prefix, sizeof b.prefix, "2 %d ", id);
    return 1;
}

// Without a table this does nothing, which avoids the report ugc_set_toc_levid_str would make.
void ugc_toc_levid_hook(ugc_file* h, int id) {
    if (ugc_is_valid(h) && h->toc)
        ugc_set_toc_levid_str(h, id);
}

// Finds block 0 once and remembers it. Later calls just seek to first_entry_offset, which is used
// only together with a known line length. On success the stream stands at the first entry line.
int ugc_go_to_toc_start(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->toc)
        return UGC_E_NOT_FOUND;
    ugc_toc* toc = h->toc;
    if (toc->first_entry_offset > 0 && toc->blocks[0].line_len > 0)
        return seekTo(h, toc->first_entry_offset) ? UGC_OK : UGC_E_NOT_OPEN;
    ugc_toc_block& b0 = toc->blocks[0];
    // The start is unknown, so it is taken as the place right behind the banner line.
    if (b0.start < 1) {
        char line[UGC_LINE_BUF_SIZE];
        if (get_ugc_banner(h, line) != UGC_OK)
            return UGC_E_NOT_FOUND;
        b0.start = position(h);
    } else if (!seekTo(h, b0.start)) {
        return UGC_E_NOT_OPEN;
    }
    if (!go_from_toc_start_to_entry(h, 0))
        return UGC_E_NOT_FOUND;
    // The sum of the block's start and its header: 300 + 60 gives 360.
    toc->first_entry_offset = b0.start + b0.header_len;
    return seekTo(h, toc->first_entry_offset) ? UGC_OK : UGC_E_NOT_OPEN;
}

int go_to_first_entry_with_update(ugc_file* h) {
    const int result = ugc_go_to_toc_start(h);
    if (result == UGC_OK && h->toc->blocks[0].line_len >= 1)
        return UGC_OK;
    if (result != UGC_OK) {
        // Up to version 959 a missing table is no reason for a report; the caller just gets the
        // result.
        if (h->version > 959)
            dbg_err_crash("go_to_first_entry_with_update", "can't find toc!");
        // 0 switches off the shortcut in ugc_go_to_toc_start, so the next call examines the block
        // again.
        if (h->toc)
            h->toc->first_entry_offset = 0;
        return result;
    }
    return UGC_E_FAILED;
}

// ===========================================================================
// 3. Reading
// ===========================================================================

namespace {

// Reads the entry lines of block index at their geometric places; sets
// *linked when its last slot holds an entry (the link, left in entries).
int readBlockLines(ugc_file* h, int index, bool* linked) {
    ugc_toc* toc = h->toc;
    // A copy, so the geometry stays fixed while lines are added to the table.
    const ugc_toc_block b = toc->blocks[index];
    *linked = false;
    std::vector<char> line(static_cast<size_t>(b.line_len) + 1);
    for (int i = 0; i < b.line_count; ++i) {
        const int at = b.start + b.header_len + i * b.line_len;
        int got = 0;
        // A short read is a failure as well, since the header promised whole lines.
        if (!seekTo(h, at) || pfa_read_file(h->pfa, b.line_len, &got, line.data()) != 0 ||
            got != b.line_len)
            return UGC_E_NOT_FOUND;
        line[static_cast<size_t>(got)] = '\0';
        if (char* nl = std::strchr(line.data(), '\n'))
            *nl = '\0';
        int error = 0;
        // The count before parsing is the index the new entry will get, which is needed to remove
        // it again below.
        const int before = entryCount(toc);
        // The minimum keeps the pointer inside the line if the prefix were longer than what was
        // read.
        const char* text = line.data() + std::min(b.prefix_len, got);
        ugc_toc_entry* e = string_to_toc(text, h, &error);
        if (error)
            return error == UGC_E_NO_ROOM ? UGC_E_NO_ROOM : UGC_E_BAD_TOC;
        const bool last = i == b.line_count - 1;
        // An entry with impossible flags is dropped and the read goes on, so one bad entry does
        // not cost the whole table. The last slot is exempt, because read_R24_toc judges the link
        // itself.
        if (e && !last && !ugc_toc_flags_valid(e->flags)) {
            dbg_err_order_debug("read_R24_toc", "invalid format");
            xar_remove(&toc->entries, before, 1);
        }
        if (last)
            *linked = e != nullptr;
    }
    return UGC_OK;
}

}  // namespace

// The chain is followed by iteration: depth is the block to start from.
int read_R24_toc(ugc_file* h, int depth) {
    // Reads the starting block and then each block it links to, appending entries in file order.
    // The blocks up to depth must already have their geometry. Entries already in the table are
    // kept, and the stream goes back to where it was on success and on failure.
    if (!ugc_is_valid(h) || !h->toc || depth < 0 || depth >= h->toc->block_count)
        return UGC_E_INVALID;
    ugc_toc* toc = h->toc;
    const int remembered = position(h);
    const int size = fileSize(h);
    // A bound on the chain's length: a file cannot hold more blocks than lines of this size.
    const int maxBlocks = size / UGC_TOC_LINE_LEN + 1;
    // Filled with the blocks already known, so a link back to one of them is recognized as a loop.
    std::vector<int> visited;
    for (int i = 0; i <= depth; ++i)
        visited.push_back(toc->blocks[i].start);
    int index = depth;
    int result = UGC_OK;
    for (;;) {
        bool linked = false;
        // For the time of the read the block counts as a part of exactly its own size. The result
        // is kept and tested only after both fields are back at -1, so a failed read does not
        // leave a part open.
        h->part_left = h->part_size = toc->blocks[index].line_count * toc->blocks[index].line_len;
        result = readBlockLines(h, index, &linked);
        h->part_left = h->part_size = -1;
        if (result != UGC_OK || !linked)
            break;
        const int n = entryCount(toc);
        // Copied by value, because the removal takes the slot away. The link is not a tag and must
        // not remain among the entries.
        const ugc_toc_entry link = toc->entries[n - 1];
        xar_remove(&toc->entries, n - 1, 1);
        if (is_run_mode(RUN_MODE_UGC_TRACE))
            dbg_err_info("read_R24_toc",
                         index == 0 ? "file contains 2 tocs" : "file contains more than 2 tocs!");
        const long long target = absolute(h, link.offset);
        // A link has to carry the link name, point into the file and lead to a block not yet read.
        // Without the visited list, a chain from A to B and back to A would never end.
        if (!nameIs(link.name, UGC_TOC_LINK_NAME) || link.offset <= 0 || target >= size ||
            std::find(visited.begin(), visited.end(), static_cast<int>(target)) != visited.end() ||
            static_cast<int>(visited.size()) >= maxBlocks) {
            dbg_err_crash("read_R24_toc", "bad TOC");
            result = UGC_E_BAD_TOC;
            break;
        }
        if (!seekTo(h, static_cast<int>(target))) {
            result = UGC_E_FAILED;
            break;
        }
        ugc_toc_block nb{};
        nb.start = static_cast<int>(target);
        // The block is appended before its header is read, because go_from_toc_start_to_entry
        // stores the geometry only in a slot that exists.
        if (!xar_append(&toc->blocks, 1, &nb)) {
            result = UGC_E_NO_MEMORY;
            break;
        }
        const int next = xar_count(toc->blocks) - 1;
        if (!go_from_toc_start_to_entry(h, next)) {
            // Takes the unusable block off again, so the array and block_count keep agreeing.
            xar_shrink(&toc->blocks, 1);
            result = UGC_E_BAD_TOC;
            break;
        }
        // Raised only after the header has proved valid, so counted blocks have a geometry.
        toc->block_count = next + 1;
        visited.push_back(nb.start);
        index = next;
    }
    if (remembered >= 0)
        seekTo(h, remembered);
    return result;
}

namespace {

// A missing table is not a failed one; callers test for that separately.
bool readFailed(const ugc_file* h) { return h->toc && h->toc->read_failed != 0; }

int readTocBlocks(ugc_file* h) {
    int result = go_to_first_entry_with_update(h);
    if (result != UGC_OK)
        return result;
    // The table consists of text lines in a binary file too, so the flag is off during the read.
    // Only this bit is saved and put back, so other flags changed on the way survive.
    const uint32_t binary = h->flags & UGC_BINARY;
    h->flags &= ~UGC_BINARY;
    result = read_R24_toc(h, 0);
    if (result != UGC_OK && r24(h))
        dbg_err_info("read_toc_from_file_low", "bad R24 TOC.");
    h->flags |= binary;
    // Memory and file now agree, so nothing is left to be written.
    if (result == UGC_OK)
        h->flags &= ~UGC_TOC_DIRTY;
    return result;
}

}  // namespace

// A table whose read failed keeps what was read, and its failure, until it
// is read again, from the start.
int read_toc_from_file_low(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    // Starting over with a new table keeps the entries of the failed attempt from appearing twice.
    // A good table is not cleared here and would be added to, so callers must come only when there
    // is none.
    if (readFailed(h))
        ugc_free_toc(&h->toc);
    if (!h->toc) {
        const int made = ugc_init_toc_struct(h);
        if (made != UGC_OK)
            return made;
    }
    const int result = readTocBlocks(h);
    // Remembered in the table itself, where readFailed finds it on the next request.
    if (h->toc)
        h->toc->read_failed = result;
    return result;
}

int ugc_read_toc(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->fopen_mode[0])
        return UGC_E_INVALID;
    // Tested before the table in memory is accepted, so that a stale one is refused and not handed
    // out as good.
    if (staleTable(h))
        return UGC_E_FAILED;
    if (h->toc && !readFailed(h))
        return UGC_OK;
    int remembered = 0;
    // Loading the table moves the stream, so the caller's position is taken here and restored
    // whatever the result.
    ugc_tell(h, &remembered);
    const int result = read_toc_from_file_low(h);
    seekTo(h, remembered);
    return result;
}

// Loads the table on first use. *out is set only on success and points to the handle's own table,
// which the caller must not free and which is gone once the table is read anew.
int ugc_get_toc(ugc_file* h, ugc_toc** out) {
    if (!ugc_is_valid(h) || !out || !h->fopen_mode[0])
        return UGC_E_INVALID;
    if (staleTable(h))
        return UGC_E_FAILED;
    if (!h->toc || readFailed(h)) {
        const int result = ugc_read_toc(h);
        if (result != UGC_OK)
            return result;
    }
    *out = h->toc;
    return UGC_OK;
}

// Goes to the place behind block 0, not behind the last block of the chain. With start 300, header
// 60 and 32 lines of 80 bytes that is 2920.
int ugc_go_to_toc_end(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (staleTable(h))
        return UGC_E_FAILED;
    if ((!h->toc || readFailed(h)) && ugc_read_toc(h) != UGC_OK)
        return UGC_E_FAILED;
    // A table that was made in memory may not know its place in the file yet.
    if (h->toc->blocks[0].line_len < 1 && go_to_first_entry_with_update(h) != UGC_OK)
        return UGC_E_FAILED;
    const ugc_toc_block& b = h->toc->blocks[0];
    return seekTo(h, b.start + b.header_len + b.line_count * b.line_len) ? UGC_OK : UGC_E_FAILED;
}

// ===========================================================================
// 4. The data end and the end marker
// ===========================================================================

int ugc_type_has_toc_end(int t) {
    // For the listed types ugc_go_to_data_end computes the end from the table; for the others it
    // looks for the end marker first.
    static const int kTypes[] = {1,  2,  3,  4,  5,  8,  9,  10, 11, 13, 14, 18, 19, 22, 23,
                                 24, 26, 28, 47, 49, 50, 51, 52, 54, 56, 58, 59, 60, 61, 62};
    return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes) ? 1 : 0;
}

// Takes the furthest end among the entries and, for an ordinary handle, the table's own blocks.
// With a block ending at 2920 and a tag of 200 bytes at 5000, the answer is 5200. *end is set only
// on success.
int ugc_find_data_end(ugc_file* h, int* end) {
    if (!ugc_is_valid(h) || !end)
        return UGC_E_INVALID;
    const bool shared = (h->flags & UGC_SHARED_TAG) != 0;
    long long best = -1;
    if (h->toc) {
        if (!shared && h->toc->blocks[0].line_len < 1)
            go_to_first_entry_with_update(h);
        for (int i = 0; i < entryCount(h->toc); ++i) {
            const ugc_toc_entry& e = h->toc->entries[i];
            // The data of such an entry does not lie in this file and says nothing about its end.
            if (e.flags & UGC_TOC_OWN_FILE)
                continue;
            // Shared and ordinary entries describe different places, so only the kind matching the
            // handle counts.
            if (((e.flags & UGC_TOC_SHARED) != 0) != shared)
                continue;
            // Shared offsets are used as they stand, ordinary ones count from the banner.
            const long long at = shared ? e.offset : absolute(h, e.offset);
            best = std::max(best, at + e.length);
        }
        if (!shared)
            for (int i = 0; i < h->toc->block_count; ++i) {
                const ugc_toc_block& b = h->toc->blocks[i];
                // A block whose place or geometry is unknown cannot contribute an end.
                if (b.start < 1 || b.line_len < 1)
                    continue;
                best = std::max(best, static_cast<long long>(b.start) + b.header_len +
                                          static_cast<long long>(b.line_count) * b.line_len);
            }
    }
    if (best < 0) {
        // Without entries, shared data starts at 0. An ordinary file without entries or usable
        // blocks has no known end.
        if (shared) {
            *end = 0;
            return UGC_OK;
        }
        return UGC_E_FAILED;
    }
    // Positions are ints in this interface, so a larger end is refused, not cut down.
    if (best > INT_MAX)
        return UGC_E_FAILED;
    *end = static_cast<int>(best);
    return UGC_OK;
}

int ugc_go_to_data_end(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    int remembered = 0;
    ugc_tell(h, &remembered);
    int end = 0;
    // With a table of a listed type, the computed end is final: a failure does not fall back to
    // the marker search below.
    if (h->toc && ugc_type_has_toc_end(h->file_type)) {
        if (ugc_find_data_end(h, &end) == UGC_OK && seekTo(h, end))
            return UGC_OK;
        seekTo(h, remembered);
        return UGC_E_FAILED;
    }
    // A file of 12 bytes or fewer has no room for data before a marker, so its end is the data
    // end.
    const int size = fileSize(h);
    if (size >= 0 && size <= 12)
        return seekTo(h, std::max(size, 0)) ? UGC_OK : UGC_E_FAILED;
    char tail[13] = {};
    int got = 0;
    // The usual case, with the marker as the last 12 bytes. In a file of 5000 bytes the stream is
    // left at 4988, so writing there replaces the marker.
    if (seekTo(h, size - 12) && pfa_read_file(h->pfa, 12, &got, tail) == 0 && got == 12 &&
        std::memcmp(tail, UGC_END_MARKER, 12) == 0)
        return seekTo(h, size - 12) ? UGC_OK : UGC_E_FAILED;
    if (ugc_find_data_end(h, &end) == UGC_OK && seekTo(h, end)) {
        // Something follows the marker, so the lines after the computed end are searched for it.
        // Only 11 of its 12 bytes are compared; the last one may differ.
        char line[UGC_LINE_BUF_SIZE];
        for (;;) {
            const int at = position(h);
            if (readLine(h, line, UGC_LINE_BUF_SIZE) < 0)
                break;
            if (std::strncmp(line, UGC_END_MARKER, 11) == 0)
                return seekTo(h, at) ? UGC_OK : UGC_E_FAILED;
        }
    }
    seekTo(h, remembered);
    return UGC_E_FAILED;
}

// Writes at the stream's current position, so the caller has to be at the data end already. The
// buffer is set aside before the direct write and takes up behind the marker.
int ugc_write_end_marker(ugc_file* h, int flush) {
    if (!ugc_is_valid(h) || !setAside(h))
        return UGC_E_FAILED;
    if (!writeBytes(h, UGC_END_MARKER, 12))
        return UGC_E_FAILED;
    if (flush)
        pfa_flush_file(h->pfa);
    takeUp(h);
    return UGC_OK;
}

// Appends the marker only if the last 12 bytes are not one already, so calling it twice adds
// nothing. On success the stream is left at the start of the file, not at the old position.
int ugc_ensure_end_marker(ugc_file* h) {
    if (!ugc_is_valid(h) || !setAside(h))
        return UGC_E_FAILED;
    const int size = fileSize(h);
    char tail[13] = {};
    int got = 0;
    if (size >= 12 && seekTo(h, size - 12) && pfa_read_file(h->pfa, 12, &got, tail) == 0 &&
        got == 12 && std::memcmp(tail, UGC_END_MARKER, 12) == 0) {
        seekTo(h, 0);
        return UGC_OK;
    }
    if (!seekTo(h, std::max(size, 0)) || !writeBytes(h, UGC_END_MARKER, 12))
        return UGC_E_FAILED;
    seekTo(h, 0);
    return UGC_OK;
}

int ugc_update_file_offsets(ugc_file* src, ugc_file* copy) {
    if (is_run_mode(RUN_MODE_UGC_TRACE)) {
        char a[UGC_FILE_NAME_UNITS * 3 + 1] = "PFA ERROR",
                                         b[UGC_FILE_NAME_UNITS * 3 + 1] = "PFA ERROR";
        if (ugc_is_valid(src) && src->file_name)
            wcs_to_utf8(a, src->file_name);
        if (ugc_is_valid(copy) && copy->file_name)
            wcs_to_utf8(b, copy->file_name);
        dbg_err_info("ugc_update_file_offsets", "%s to %s", a, b);
    }
    // The source must be open for reading and the copy for writing; both conditions are bits of
    // open_mode.
    if (!ugc_is_valid(src) || !ugc_is_valid(copy) || !src->pfa || !copy->pfa ||
        !pfa_is_open(src->pfa) || !pfa_is_open(copy->pfa) || !(src->open_mode & 1) ||
        !(copy->open_mode & 2))
        return UGC_E_FAILED;
    if (copy->version >= 960)
        return UGC_OK;
    // Both tables must be located, since the comparison below needs first_entry_offset of each.
    for (ugc_file* h : {src, copy})
        if ((!h->toc && ugc_init_toc_struct(h) != UGC_OK) || ugc_go_to_toc_start(h) != UGC_OK)
            return UGC_E_FAILED;
    // How far the copy's table has moved is also how far its data has moved. If the first entry is
    // at 1200 in the source and 1250 in the copy, the difference is 50, and offset 7d0 (2000)
    // becomes 802 (2050).
    const int diff = copy->toc->first_entry_offset - src->toc->first_entry_offset;
    if (diff == 0)
        return UGC_OK;
    ugc_file* h = copy;
    // Measured once, because lines are replaced at equal length and the file does not grow.
    const int size = fileSize(h);
    std::vector<int> visited{h->toc->blocks[0].start};
    // A copy, because the array of blocks is extended and shortened further down.
    ugc_toc_block b = h->toc->blocks[0];
    std::vector<char> line;
    for (;;) {
        line.assign(static_cast<size_t>(b.line_len) + 1, '\0');
        int linked = -1;
        for (int i = 0; i < b.line_count && linked < 0; ++i) {
            const int at = b.start + b.header_len + i * b.line_len;
            int got = 0;
            if (!seekTo(h, at) || pfa_read_file(h->pfa, b.line_len, &got, line.data()) != 0 ||
                got != b.line_len)
                return UGC_OK;  // the end of the file ends the walk
            const char* text = line.data() + b.prefix_len;
            char name[UGC_TOC_NAME_UNITS];
            unsigned long offset = 0, length = 0;
            int level = 0, version = 0, flags = 0;
            if (text[0] == '#' || std::sscanf(text, "%35s %lx %lx %d %d %d", name, &offset, &length,
                                              &level, &version, &flags) != 6)
                return UGC_OK;  // an empty slot ends the table
            const long long moved = static_cast<long long>(offset) + diff;
            if (moved < 0 || moved > INT_MAX)
                return UGC_E_FAILED;
            // The new text over the old, the line keeping its length.
            char fresh[128];
            // Only six fields are written back. What followed them is dropped, and string_to_toc
            // supplies defaults when it reads such a line.
            const int n = std::snprintf(fresh, sizeof fresh, "%s %llx %lx %d %d %d", name, moved,
                                        length, level, version, flags);
            if (n < 0 || n > UGC_TOC_LINE_TEXT)
                return UGC_E_FAILED;
            // Keeps the prefix, fills with '#' up to one byte before the line length and closes
            // with the newline, so the neighbouring lines are not touched.
            std::string out(line.data(), static_cast<size_t>(b.prefix_len));
            out.append(fresh, static_cast<size_t>(n));
            out.resize(static_cast<size_t>(b.line_len) - 1, '#');
            out += '\n';
            if (!seekTo(h, at) || !writeBytes(h, out.data(), b.line_len))
                return UGC_E_FAILED;
            // The link's own offset was moved like the others, so the walk follows the new value.
            // Finding the link also ends the loop over this block.
            if (std::strcmp(name, UGC_TOC_LINK_NAME) == 0)
                linked = static_cast<int>(moved);
        }
        pfa_flush_file(h->pfa);
        if (linked < 0)
            return UGC_OK;
        // The next block: bounded like a read.
        if (linked >= size || std::find(visited.begin(), visited.end(), linked) != visited.end() ||
            static_cast<int>(visited.size()) >= size / UGC_TOC_LINE_LEN + 1)
            return UGC_E_BAD_TOC;
        visited.push_back(linked);
        ugc_toc_block nb{};
        nb.start = linked;
        // A temporary slot, because go_from_toc_start_to_entry can store the geometry only there.
        // It is copied out and removed before the result is tested, so the table in memory ends up
        // with the blocks it had.
        if (!xar_append(&h->toc->blocks, 1, &nb))
            return UGC_E_NO_MEMORY;
        const int index = xar_count(h->toc->blocks) - 1;
        const bool valid = seekTo(h, linked) && go_from_toc_start_to_entry(h, index);
        b = h->toc->blocks[index];
        xar_shrink(&h->toc->blocks, 1);
        if (!valid)
            return UGC_E_BAD_TOC;
    }
}

// Copies from the current position of one file to that of the other: 10000 bytes go as 4096, 4096
// and 1808. A source that ends early is a failure, and what was written until then stays. A count
// of 0 or less copies nothing but still flushes and unwinds the target.
int ugc_copy_bytes(pfa* from, pfa* to, int count) {
    if (!from || !to)
        return UGC_E_NOT_OPEN;
    char piece[4096];
    while (count > 0) {
        const int n = std::min(count, static_cast<int>(sizeof piece));
        int got = 0;
        if (pfa_read_file(from, n, &got, piece) != 0 || got != n)
            return UGC_E_FAILED;
        if (pfa_write_raw(to, n, piece) != 0)
            return UGC_E_FAILED;
        count -= n;
    }
    pfa_flush_file(to);
    return pfa_unwind_file(to) == 0 ? UGC_OK : UGC_E_FAILED;
}

// ===========================================================================
// 5. Queries and copies
// ===========================================================================

int ugc_has_toc(ugc_file* h) {
    if (!ugc_is_valid(h))
        return 0;
    // A known line length proves that a block was found before, so the file need not be searched.
    if (h->toc && h->toc->blocks[0].line_len > 0)
        return 1;
    int back = 0;
    ugc_tell(h, &back);
    // Before version 960 the search covers the whole file; later it begins at the banner's offset.
    const int from = h->version < 960 ? 0 : h->toc_offset;
    if (seekTo(h, std::max(from, 0))) {
        char line[UGC_LINE_BUF_SIZE];
        while (readLine(h, line, sizeof line) >= 0)
            if (std::strncmp(line, UGC_TOC_OLD_BANNER, 5) == 0 ||
                std::strncmp(line, UGC_TOC_BANNER, 8) == 0) {
                // On success the stream stays behind the line that was found. Only a search
                // without result goes back to the old position.
                takeUp(h);
                return 1;
            }
    }
    seekTo(h, back);
    return 0;
}

// Compares whole names and loads the table if needed. A table that cannot be read gives 0 as well,
// so 0 does not prove that the tag is missing.
int ugc_tag_exists(ugc_file* h, const wchar16* name) {
    ugc_toc* toc = nullptr;
    if (!name || ugc_get_toc(h, &toc) != UGC_OK)
        return 0;
    for (int i = 0; i < entryCount(toc); ++i)
        if (wcs_cmp(toc->entries[i].name, name) == 0)
            return 1;
    return 0;
}

// Counts all entries, including those ugc_list_tag_names leaves out, so 1 does not promise a name
// in that list.
int ugc_has_toc_entries(ugc_file* h) {
    ugc_toc* toc = nullptr;
    return ugc_is_valid(h) && ugc_get_toc(h, &toc) == UGC_OK && entryCount(toc) > 0 ? 1 : 0;
}

// The names are copied into a new array, so the list does not depend on the table's later changes.
// The caller releases it with xar_free. With no names the count is 0 and the pointer null, which
// is also what a failure leaves.
int ugc_list_tag_names(ugc_file* h, int* count, wchar16 (**names)[UGC_TOC_NAME_UNITS]) {
    if (!ugc_is_valid(h) || !count || !names)
        return UGC_E_INVALID;
    *count = 0;
    *names = nullptr;
    ugc_toc* toc = nullptr;
    const int result = ugc_get_toc(h, &toc);
    if (result != UGC_OK)
        return result;
    constexpr int kSize = UGC_TOC_NAME_UNITS * sizeof(wchar16);
    void* list = xar_alloc(0, kSize, 8);
    for (int i = 0; list && i < entryCount(toc); ++i)
        if (!ugc_is_toc_link_or_space(toc->entries[i].name))
            xar_append(&list, 1, toc->entries[i].name);
    *count = xar_count(list);
    if (*count == 0)
        xar_free(&list);
    *names = static_cast<wchar16(*)[UGC_TOC_NAME_UNITS]>(list);
    return UGC_OK;
}

// The target must not have a table yet, as it would be lost.
int ugc_copy_toc(const ugc_file* from, ugc_file* to) {
    if (!ugc_is_valid(from) || !ugc_is_valid(to) || to->toc)
        return UGC_E_INVALID;
    if (!from->toc)
        return UGC_E_NOT_OPEN;
    auto* toc = static_cast<ugc_toc*>(memmgr_getmem(to->pool, sizeof(ugc_toc)));
    if (!toc)
        return UGC_E_NO_MEMORY;
    *toc = *from->toc;
    // The assignment above also copied the two array pointers. They are cleared so that the copies
    // get arrays of their own; otherwise both handles would release the same memory.
    toc->entries = nullptr;
    toc->blocks = nullptr;
    xar_cpy(from->toc->entries, &toc->entries);
    xar_cpy(from->toc->blocks, &toc->blocks);
    to->toc = toc;
    // Goes along with the entries, because their offsets count from it.
    to->toc_offset = from->toc_offset;
    to->flags |= UGC_HEADER_OFFSET_OK;
    return UGC_OK;
}

// ===========================================================================
// 6. Second handles and the compression probe
// ===========================================================================

ugc_file* ugc_dup_handle(ugc_file* src) {
    // Refuses a source that works through a local or temporary copy, has a part open or has no
    // table. The new handle belongs to the caller; null stands for a refusal and for a failed step
    // alike.
    if (!ugc_is_valid(src) || src->version < 960 || !src->pfa || src->orig_pfa ||
        src->local_copy_name || src->temp_copy_name || src->part_size >= 0 || !src->toc)
        return nullptr;
    ugc_file* h = nullptr;
    if (ugc_alloc_handle(&h) != UGC_OK)
        return nullptr;
    // From here on, ok carries a failure past the remaining steps to the single cleanup near the
    // end.
    bool ok = ugc_write_buffer_alloc(h) == 1;
    if (ok) {
        h->pfa = pfa_dup(src->pfa);
        ok = h->pfa != nullptr;
    }
    if (ok) {
        // For a closed source only the mode text is taken over. For an open one the duplicate
        // opens the file itself, for reading.
        if (!pfa_is_open(src->pfa)) {
            std::memcpy(h->fopen_mode, src->fopen_mode, sizeof h->fopen_mode);
        } else {
            ugc_set_open_mode(h, 1);
            ok = pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) == 0;
        }
    }
    if (ok) {
        // Assigned after the opening, so the source's mode does not affect how the file was
        // opened.
        h->open_mode = src->open_mode;
        h->version = src->version;
        h->header_aux = src->header_aux;
        h->hex_doubles = src->hex_doubles;
        h->obj_type = src->obj_type;
        h->file_type = src->file_type;
        h->data_format = src->data_format;
        h->compressing = src->compressing;
        h->uobjid = src->uobjid;
        h->op_info = src->op_info;
        // The line-end form is the only flag taken from the source here; the others describe that
        // handle's own state.
        h->flags |= UGC_EOL_KNOWN | (src->flags & UGC_CRLF);
        if (src->header_line) {
            const size_t n = std::strlen(src->header_line) + 1;
            h->header_line = static_cast<char*>(memmgr_getmem(h->pool, n));
            ok = h->header_line != nullptr;
            if (ok)
                std::memcpy(h->header_line, src->header_line, n);
        }
    }
    ok = ok && ugc_copy_toc(src, h) == UGC_OK;
    if (ok) {
        data_slots_copy(&src->data_slots, &h->data_slots, h);
        h->xcode_ready = src->xcode_ready;
        h->xcode_on = src->xcode_on;
        h->file_encoding = src->file_encoding;
        btkUConv* const from[3] = {src->conv_file, src->conv_native, src->conv_wide};
        btkUConv** const to[3] = {&h->conv_file, &h->conv_native, &h->conv_wide};
        // Each handle gets its own converters, and the first clone that fails stops the loop and
        // discards the duplicate.
        for (int i = 0; ok && i < 3; ++i)
            if (from[i]) {
                *to[i] = btkUConv_Clone(from[i]);
                ok = *to[i] != nullptr;
            }
    }
    if (ok && (src->value_methods || src->pointer_methods))
        ugc_setup_type_tables(h);
    // A half-built handle is not returned: its buffer and then the handle itself are released.
    if (!ok) {
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return nullptr;
    }
    return h;
}

namespace {

// Compressed bytes begin at the position: the compress(1) magic.
int compressedHere(ugc_file* h, int* position) {
    int start = 0;
    // The two bytes are read directly from the stream, so the handle's buffer must be set aside
    // first. The position is restored whatever they are.
    if (!ugc_tell(h, &start) || !setAside(h))
        return 0;
    unsigned char magic[2] = {0, 0};
    int got = 0;
    const bool yes = pfa_read_file(h->pfa, 2, &got, magic) == 0 && got == 2 && magic[0] == 0x1F &&
                     magic[1] == 0x9D;
    seekTo(h, start);
    if (yes && position)
        *position = start;
    return yes ? 1 : 0;
}

int tocEndProbe(ugc_file* h, int* position) {
    if (ugc_go_to_toc_end(h) != UGC_OK)
        return 0;
    return compressedHere(h, position);
}

}  // namespace

// *position is -1 unless compressed bytes are found, and is then the place of their first byte.
// Versions before 956 answer 0 without looking at the file.
int ugc_toc_end_compressed(ugc_file* h, int* position) {
    if (position)
        *position = -1;
    if (!ugc_is_valid(h) || !h->pfa || h->version < 956)
        return 0;
    if (h->version > 1250)
        return tocEndProbe(h, position);
    // Versions 956 to 1250: the third word of the first line holding '#'
    // after the banner tells whether a table of contents is there.
    char line[UGC_LINE_BUF_SIZE];
    if (get_ugc_banner(h, line) != UGC_OK)
        return 0;
    while (readLine(h, line, 261) >= 0) {
        if (!std::strchr(line, '#'))
            continue;
        char word[9] = {};
        // The first two words are skipped, and a third beginning with '#' marks the table. Going
        // back to the banner must succeed before the place behind the table is examined.
        if (std::sscanf(line, "%*s %*s %8s", word) == 1 && word[0] == '#' &&
            go_to_ugc_banner(h) == UGC_OK)
            return tocEndProbe(h, position);
        // Only the first line holding '#' is judged, whatever it says.
        break;
    }
    return 0;
}

// ===========================================================================
// 7. Steps of the open and close paths
// ===========================================================================

int ugc_toc_wanted(int type_code, int version, int field_mode) {
    // A type without a table, or field mode 2, decides first. Otherwise version 956 is the limit,
    // except for type 49, which has a table in all versions.
    if (ugc_type_has_no_toc(type_code) || field_mode == 2)
        return 0;
    return version >= 956 || type_code == 49 ? 1 : 0;
}

int ugc_toc_after_header(ugc_file* h, int type_code) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (ugc_type_has_no_toc(type_code) || h->data_format == 2)
        return UGC_OK;
    // With tag control the table is loaded and the stream stays where it was. Without it the
    // stream is moved behind the table, which loads the table on the way if needed.
    if (h->flags & UGC_TAG_CONTROL)
        return ugc_read_toc(h);
    if (h->version >= 956)
        return ugc_go_to_toc_end(h);
    return UGC_OK;
}

// Returns 1 to let the opening go on and 0 when it must stop. Only versions 956 to 1250 are
// examined; others pass at once.
int ugc_toc_open_input_step(ugc_file* h, int type_code) {
    if (!ugc_is_valid(h) || h->version < 956 || h->version > 1250 || ugc_type_has_no_toc(type_code))
        return 1;
    int back = 0;
    ugc_tell(h, &back);
    int position = -1;
    if (!ugc_toc_end_compressed(h, &position)) {
        // The probe has moved the stream, so an uncompressed file continues from the old position.
        seekTo(h, back);
        return 1;
    }
    if (!ugc_expand_to_temp(h, type_code, position))
        return 0;
    // The data has been expanded, so the end of the table is located again before reading goes on.
    return ugc_go_to_toc_end(h) == UGC_OK ? 1 : 0;
}

// A stale table fails every close that would keep the file, dirty or not.
int ugc_toc_write_if_dirty(ugc_file* h) {
    // Asked before the dirty flag, since a stale table without changes would otherwise count as
    // success.
    if (ugc_is_valid(h) && staleTable(h))
        return UGC_E_FAILED;
    if (!ugc_is_valid(h) || !h->toc || !(h->flags & UGC_TOC_DIRTY))
        return UGC_OK;
    return ugc_write_toc_to_disk(h, 0, 0);
}

// Closes the file before deleting it and disposes of the record last, because both steps still
// need it. A null *temp is accepted, so it can be called where no temporary file was made.
void ugc_drop_temp(pfa** temp) {
    if (!*temp)
        return;
    if (pfa_is_open(*temp))
        pfa_close(*temp);
    pfa_delete_file(*temp, 0);
    pfa_dispose(temp);
}
