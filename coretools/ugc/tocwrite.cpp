// The table of contents, its write half: writing entries in place,
// appending blocks in the old and the R24 forms, deleting tags, the header's
// TOC-offset field and the user-data block. The read half is toc.cpp.
//
// Divisions, in order:
//   1. Writing entries and blocks
//   2. Deleting tags, the header field and the user-data block
//
// Every read and write here goes straight to the stream at positions the
// blocks' geometry gives: the handle's buffer is flushed and emptied first
// and takes up at the stream's position after, so no TOC byte enters the
// running checksum or a compressed part.

#include "coretools/ugctoc.h"
#include "tagportion.h"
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

void setName(wchar16* name, const char* ascii) {
    int i = 0;
    for (; ascii[i] && i < UGC_TOC_NAME_UNITS - 1; ++i)
        name[i] = static_cast<unsigned char>(ascii[i]);
    name[i] = 0;
}

ugc_toc_entry specialEntry(const char* name, int offset, int length) {
    ugc_toc_entry e{};
    setName(e.name, name);
    e.offset = offset;
    e.length = length;
    e.data_length = 0;
    e.level = 0;
    e.version = UGC_TOC_SPECIAL_VERSION;
    e.flags = UGC_TOC_PLAIN;
    e.ratio = -1;
    return e;
}

// The "Toc" structure of old-form blocks: 128 entry texts of 80
// characters, written one per line after the block's header lines.
struct OldTocBlock {
    char* entry[UGC_TOC_OLD_SLOTS];
};

// Made once for the process, whichever thread writes the first block
// (the structure writer then walks it under its one-operation lock).
dd_entry* oldTocEntry() {
    static dd_entry members[1] = {};
    static dd_entry* const entry = [] {
        members[0].name = "entry";
        members[0].flags = DD_STRING | DD_POINTER | DD_FIXED;
        members[0].default_text = "#";
        members[0].dims[0] = UGC_TOC_OLD_SLOTS;
        members[0].offset = 0;
        static dd_entry made = {};
        made.flags = DD_STRUCT | DD_LINE_ID_HOOK;
        made.size = sizeof(OldTocBlock);
        made.members = members;
        made.member_count = 1;
        made.name = "Toc";
        return &made;
    }();
    return entry;
}

}  // namespace

// ===========================================================================
// 1. Writing entries and blocks
// ===========================================================================

int ugc_write_toc_entry(ugc_file* h, const ugc_toc_entry* entry, int index) {
    if (!entry) {
        dbg_err_crash("ugc_write_toc_entry", "no toc to write with!");
        return UGC_E_INVALID;
    }
    if (!ugc_is_valid(h) || !h->toc) {
        dbg_err_crash("ugc_write_toc_entry", "no toc to write to!");
        return UGC_E_INVALID;
    }
    if (!ugc_toc_flags_valid(entry->flags)) {
        dbg_err_crash("ugc_write_toc_entry", "invalid format %d", entry->flags);
        return UGC_E_INVALID;
    }
    const int count = entryCount(h->toc);
    if (index < -1 || index >= count) {
        dbg_err_crash("ugc_write_toc_entry", "can't write to nonexistent entry");
        return UGC_E_INVALID;
    }
    // The text must fit one line: nothing is ever cut.
    char text[128];
    if (ugc_format_toc_text(h, entry, text) < 0) {
        dbg_err_crash("ugc_write_toc_entry", "entry does not fit a line");
        return UGC_E_INVALID;
    }
    if (index == -1) {
        if (count >= xar_max_count_get(sizeof(ugc_toc_entry))) {
            dbg_err_crash("ugc_write_toc_entry", "xarray is full");
            h->write_failed = -1;
            ugc_set_write_failed();
            return UGC_E_NO_ROOM;
        }
        if (!xar_append(&h->toc->entries, 1, entry)) {
            h->write_failed = -1;
            ugc_set_write_failed();
            return UGC_E_NO_ROOM;
        }
    } else {
        h->toc->entries[index] = *entry;
    }
    h->flags |= UGC_TOC_DIRTY;
    h->toc_pending = 0;
    return UGC_OK;
}

void set_toc_consts(ugc_file* h, int block, int start, int end, int lines) {
    if (!ugc_is_valid(h) || !h->toc || block < 0 || block >= xar_count(h->toc->blocks))
        return;
    ugc_toc_block& b = h->toc->blocks[block];
    if (start == -1)
        start = b.start;
    if (start < 1 || start >= end || lines < 2)
        return;
    b.line_count = lines;
    if (!r24(h)) {
        b.header_len = (end - start) % 128;
        b.line_len = (end - start) / 128;
    } else {
        b.prefix[0] = '\0';
        b.prefix_len = 0;
        b.header_len = b.line_len = UGC_TOC_LINE_LEN;
        if (end - start != lines * UGC_TOC_LINE_LEN + UGC_TOC_LINE_LEN)
            dbg_err_crash("set_toc_consts", "%d != %d + %d * %d", end - start, UGC_TOC_LINE_LEN,
                          lines, UGC_TOC_LINE_LEN);
    }
    b.start = start;
    if (block == 0)
        h->toc->first_entry_offset = start + b.header_len;
}

namespace {

bool writeR24Header(ugc_file* h, int lines) {
    char line[UGC_TOC_LINE_LEN + 1];
    std::memset(line, '#', UGC_TOC_LINE_TEXT);
    line[UGC_TOC_LINE_TEXT] = '\n';
    line[UGC_TOC_LINE_LEN] = '\0';
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s %d %d %d %d", UGC_TOC_BANNER, h->toc->format,
                                lines, UGC_TOC_LINE_LEN, UGC_TOC_HEADER_MAGIC);
    std::memcpy(line, text, n);
    return writeBytes(h, line, UGC_TOC_LINE_LEN);
}

// One old-form block through the structure writer at the handle's
// position: texts (each at most 80 characters, null for an empty slot)
// padded with '#'. Records the block's geometry and the prefix its entry
// lines begin with.
bool writeOldBlock(ugc_file* h, int block, const char* const* texts) {
    // The block's texts are this call's own: threads write blocks at once.
    char slots[UGC_TOC_OLD_SLOTS][UGC_TOC_LINE_LEN];
    OldTocBlock b{};
    for (int i = 0; i < UGC_TOC_OLD_SLOTS; ++i) {
        std::memset(slots[i], '#', UGC_TOC_LINE_TEXT);
        slots[i][UGC_TOC_LINE_TEXT] = '\0';
        if (texts[i])
            std::memcpy(slots[i], texts[i],
                        std::min<size_t>(std::strlen(texts[i]), UGC_TOC_LINE_TEXT));
        b.entry[i] = slots[i];
    }
    int start = 0;
    ugc_tell(h, &start);
    const int failedBefore = h->write_failed;
    ugc_writestruct(h, 0, oldTocEntry(), &b, nullptr);
    ugc_flush(h, 0);
    int end = 0;
    ugc_tell(h, &end);
    if (h->write_failed != failedBefore || pfa_flush_file(h->pfa) != 0)
        return false;
    set_toc_consts(h, block, start, end, UGC_TOC_OLD_SLOTS);
    ugc_toc_block& tb = h->toc->blocks[block];
    tb.prefix_len = tb.line_len - UGC_TOC_LINE_LEN;
    if (tb.prefix_len < 0 || tb.prefix_len >= UGC_TOC_PREFIX_SIZE)
        return false;
    int got = 0;
    if (!seekTo(h, start + tb.header_len) ||
        (tb.prefix_len > 0 &&
         (pfa_read_file(h->pfa, tb.prefix_len, &got, tb.prefix) != 0 || got != tb.prefix_len)))
        return false;
    tb.prefix[tb.prefix_len] = '\0';
    return seekTo(h, end);
}

// Slot i of block b.
int slotAt(const ugc_toc_block& b, int i) { return b.start + b.header_len + i * b.line_len; }

bool writeLinkAt(ugc_file* h, int block, int targetBlock) {
    const ugc_toc_block& b = h->toc->blocks[block];
    const ugc_toc_block& t = h->toc->blocks[targetBlock];
    const int length = r24(h) ? UGC_TOC_LINE_LEN * t.line_count + UGC_TOC_LINE_LEN : 0;
    const ugc_toc_entry link = specialEntry(UGC_TOC_LINK_NAME, relative(h, t.start), length);
    char line[UGC_TOC_PREFIX_SIZE + UGC_TOC_LINE_LEN + 2];
    return seekTo(h, slotAt(b, b.line_count - 1)) &&
           ugc_format_toc_line(h, line, block, &link, 1) > 0;
}

}  // namespace

namespace {

// Old-form blocks of 128 slots for entries first to end - 1 where the end
// marker stands, the marker behind them, then the links; a user-data block
// of the oldest files is kept aside and written back behind the marker.
int addOldBlocks(ugc_file* h, int first, int end) {
    ugc_toc* toc = h->toc;
    const int count = (end - first + 126) / 127;
    pfa* saved = nullptr;
    if (ugc_find_user_data(h) == UGC_E_USER_DATA) {
        saved = ugc_temp_beside(h->pfa, PFA_TYPE_UNNAMED, "wb+");
        if (!saved || ugc_save_user_data(h, saved) != UGC_OK) {
            ugc_drop_temp(&saved);
            return UGC_E_FAILED;
        }
    }
    if (ugc_go_to_data_end(h) != UGC_OK) {
        ugc_drop_temp(&saved);
        return UGC_E_FAILED;
    }
    const int firstStart = position(h);
    const int last = toc->block_count - 1;
    int next = first;
    bool ok = true;
    for (int k = 0; ok && k < count; ++k) {
        std::vector<std::string> texts;
        const char* slots[UGC_TOC_OLD_SLOTS] = {};
        for (int i = 0; i < UGC_TOC_OLD_SLOTS - 1 && next < end; ++i, ++next) {
            char text[128];
            if (ugc_format_toc_text(h, &toc->entries[next], text) < 0) {
                ok = false;
                break;
            }
            texts.emplace_back(text);
        }
        for (size_t i = 0; i < texts.size(); ++i)
            slots[i] = texts[i].c_str();
        ugc_toc_block nb{};
        if (!ok || !xar_append(&toc->blocks, 1, &nb)) {
            ok = false;
            break;
        }
        toc->block_count = xar_count(toc->blocks);
        ok = writeOldBlock(h, toc->block_count - 1, slots);
    }
    const int after = position(h);
    ok = ok && firstStart >= 0 && after >= 0 && writeBytes(h, UGC_END_MARKER, 12) &&
         pfa_flush_file(h->pfa) == 0;
    for (int k = 0; ok && k < count; ++k)
        ok = writeLinkAt(h, k == 0 ? last : last + k, last + 1 + k);
    ok = ok && pfa_flush_file(h->pfa) == 0;
    if (!ok) {
        h->write_failed = -1;
        ugc_set_write_failed();
        xar_resize(&toc->blocks, last + 1);
        toc->block_count = last + 1;
        pfa_flush_file(h->pfa);
        if (seekTo(h, firstStart) && writeBytes(h, UGC_END_MARKER, 12) &&
            pfa_flush_file(h->pfa) == 0)
            pfa_truncate_file(h->pfa, firstStart + 12);
        if (saved && pfa_set_file_position(saved, 0) == 0)
            ugc_restore_user_data(h, saved);
        ugc_drop_temp(&saved);
        takeUp(h);
        return UGC_E_FAILED;
    }
    h->toc_pending = 0;
    int result = UGC_OK;
    // The stream goes on after the end marker: one left elsewhere would
    // write the next tag over the table.
    if (!seekTo(h, after + 12)) {
        failWrite(h);
        result = UGC_E_FAILED;
    }
    if (saved && ugc_restore_user_data(h, saved) != UGC_OK)
        result = UGC_E_FAILED;
    ugc_drop_temp(&saved);
    return result;
}

}  // namespace

int ugc_write_initial_toc(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (!(h->flags & UGC_TAG_CONTROL)) {
        const int r = ugc_hdr_update_toc_offset(h, h->toc_offset == 0);
        if (r != UGC_OK)
            return r;
    }
    const int start = setAside(h) ? position(h) : -1;
    if (start < 0) {
        failWrite(h);
        return UGC_E_FAILED;
    }
    const int made = ugc_init_toc_struct(h);
    if (made != UGC_OK)
        return made;
    h->toc->blocks[0].start = start;
    if (h->flags & UGC_TAG_CONTROL) {
        h->toc->block_count = 0;
        return UGC_OK;
    }
    if (!r24(h)) {
        const char* empty[UGC_TOC_OLD_SLOTS] = {};
        if (!writeOldBlock(h, 0, empty)) {
            h->write_failed = -1;
            ugc_set_write_failed();
            return UGC_E_FAILED;
        }
        h->toc_pending = 0;
        return UGC_OK;
    }
    const int n = ugc_toc_initial_lines(h);
    bool ok = writeR24Header(h, n);
    char line[UGC_TOC_LINE_LEN + 1];
    for (int i = 0; ok && i < n; ++i)
        ok = ugc_format_toc_line(h, line, -1, nullptr, 1) > 0;
    const int end = ok ? position(h) : -1;
    if (end < 0) {
        failWrite(h);
        return UGC_E_FAILED;
    }
    set_toc_consts(h, 0, start, end, n);
    h->toc_pending = 0;
    if (pfa_flush_file(h->pfa) != 0 || !takeUp(h)) {
        failWrite(h);
        return UGC_E_FAILED;
    }
    return UGC_OK;
}

int add_toc_blocks(ugc_file* h, int first, int end, int exact) {
    if (!ugc_is_valid(h) || !h->toc || first < 0 || first >= end)
        return UGC_E_NOT_OPEN;
    ugc_toc* toc = h->toc;
    if (!(h->flags & UGC_TAG_CONTROL) && ugc_reopen_for_update(h) != UGC_OK)
        return UGC_E_NOT_WRITABLE;
    const int n = end - first;
    if (!r24(h)) {
        if (h->flags & UGC_TAG_CONTROL) {
            dbg_err_crash("add_toc_blocks", "not possible");
            return UGC_E_FAILED;
        }
        return addOldBlocks(h, first, end);
    }
    const int slots = (exact || n + 1 > UGC_TOC_R24_SLOTS) ? n + 1 : UGC_TOC_R24_SLOTS;
    if (is_run_mode(RUN_MODE_UGC_TRACE)) {
        char name[UGC_FILE_NAME_UNITS * 3 + 1] = "<NULL>";
        if (h->file_name)
            wcs_to_utf8(name, h->file_name);
        dbg_err_info("add_toc_blocks", "adding %d entries in %s %d", n, name, h->version);
    }
    if (h->flags & UGC_TAG_CONTROL) {
        dbg_err_crash("add_toc_blocks", "not possible");
        return UGC_E_FAILED;
    }
    // The new block goes where the end marker stands.
    if (ugc_go_to_data_end(h) != UGC_OK)
        return UGC_E_FAILED;
    const int start = position(h);
    if (start < 0) {
        failWrite(h);
        return UGC_E_FAILED;
    }
    const int last = toc->block_count - 1;
    // Written in order: the block, the end marker, then the link, so a
    // failure part-way leaves the earlier table readable.
    bool ok = writeR24Header(h, slots);
    char line[UGC_TOC_LINE_LEN + 1];
    int next = first;
    for (int i = 0; ok && i < slots; ++i) {
        const ugc_toc_entry* e = (i < slots - 1 && next < end) ? &toc->entries[next++] : nullptr;
        ok = ugc_format_toc_line(h, line, -1, e, 1) > 0;
    }
    const int after = position(h);
    ok = ok && after >= 0 && writeBytes(h, UGC_END_MARKER, 12);
    ok = ok && pfa_flush_file(h->pfa) == 0;
    if (!ok) {
        // The end marker goes back where it stood; the earlier table is whole.
        h->write_failed = -1;
        ugc_set_write_failed();
        pfa_flush_file(h->pfa);
        if (seekTo(h, start) && writeBytes(h, UGC_END_MARKER, 12) && pfa_flush_file(h->pfa) == 0)
            pfa_truncate_file(h->pfa, start + 12);
        takeUp(h);
        return UGC_E_FAILED;
    }
    ugc_toc_block nb{};
    if (!xar_append(&toc->blocks, 1, &nb))
        return UGC_E_NO_MEMORY;
    toc->block_count = xar_count(toc->blocks);
    set_toc_consts(h, toc->block_count - 1, start, after, slots);
    if (!writeLinkAt(h, last, toc->block_count - 1) || pfa_flush_file(h->pfa) != 0) {
        h->write_failed = -1;
        ugc_set_write_failed();
        xar_shrink(&toc->blocks, 1);
        toc->block_count = xar_count(toc->blocks);
        return UGC_E_FAILED;
    }
    h->toc_pending = 0;
    if (!seekTo(h, after + 12)) {
        failWrite(h);
        return UGC_E_FAILED;
    }
    return UGC_OK;
}

int ugc_write_toc_to_disk(ugc_file* h, int no_fill, int exact) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    // Refused, not failed: nothing was written, so the latch stays.
    if (staleTable(h)) {
        dbg_err_info("ugc_write_toc_to_disk", "the table no longer describes the file");
        return UGC_E_FAILED;
    }
    // A binary tag's access under way keeps the stream (tagportion.h).
    if (ugc_access_refused_mid_binary(h, UGC_PORTION_WRITE, nullptr))
        return UGC_E_INVALID;
    if (!h->toc) {
        dbg_err_crash("ugc_write_toc_to_disk", "no toc to write!");
        return UGC_E_FAILED;
    }
    ugc_toc* toc = h->toc;
    h->toc_pending = 0;
    const uint32_t binary = h->flags & UGC_BINARY;
    if (binary) {
        dbg_err_crash("ugc_write_toc_to_disk", "unexpected 22 format");
        h->flags &= ~UGC_BINARY;
    }
    h->flags &= ~(UGC_EXT_TAG | UGC_SHARED_TAG);
    const int count = entryCount(toc);
    int capacity = 0;
    for (int i = 0; i < toc->block_count; ++i)
        capacity += toc->blocks[i].line_count - 1;
    const int inPlace = std::min(count, capacity);
    if (capacity < count && is_run_mode(RUN_MODE_UGC_TRACE))
        dbg_err_info("ugc_write_toc_to_disk", "creating a new toc");
    int result = UGC_OK;
    if (!(h->flags & UGC_TAG_CONTROL)) {
        if (ugc_reopen_for_update(h) != UGC_OK || go_to_first_entry_with_update(h) != UGC_OK) {
            h->flags |= binary;
            h->write_failed = -1;
            ugc_set_write_failed();
            return UGC_E_FAILED;
        }
        // Every slot of every block, within its geometry: entries first, then
        // empty lines; the link slots of all but the last block keep their
        // links.
        char line[UGC_TOC_PREFIX_SIZE + UGC_TOC_LINE_LEN + 2];
        int next = 0;
        bool ok = true;
        for (int bi = 0; ok && bi < toc->block_count; ++bi) {
            const ugc_toc_block& b = toc->blocks[bi];
            const bool lastBlock = bi == toc->block_count - 1;
            if (!seekTo(h, slotAt(b, 0))) {
                ok = false;
                break;
            }
            for (int i = 0; ok && i < b.line_count - 1; ++i) {
                if (next < inPlace)
                    ok = ugc_format_toc_line(h, line, bi, &toc->entries[next++], 1) > 0;
                else if (!no_fill)
                    ok = ugc_format_toc_line(h, line, bi, nullptr, 1) > 0;
                else
                    ok = seekTo(h, slotAt(b, i + 1));
            }
            if (!ok)
                break;
            if (!lastBlock)
                ok = writeLinkAt(h, bi, bi + 1);
            else if (!no_fill && count <= capacity)
                ok = ugc_format_toc_line(h, line, bi, nullptr, 1) > 0;
        }
        if (ok)
            ok = pfa_flush_file(h->pfa) == 0;
        if (!takeUp(h))
            ok = false;
        if (!ok) {
            h->write_failed = -1;
            result = UGC_E_FAILED;
        }
    }
    if (result == UGC_OK && count > capacity)
        result = add_toc_blocks(h, inPlace, count, exact);
    h->flags |= binary;
    if (result != UGC_OK) {
        h->write_failed = -1;
        ugc_set_write_failed();
        return result;
    }
    h->flags &= ~UGC_TOC_DIRTY;
    return UGC_OK;
}

// ===========================================================================
// 2. Deleting tags, the header field and the user-data block
// ===========================================================================

int ugc_delete_tagstruct(ugc_file* h, const wchar16* name) {
    // A failed pack left a table that no longer describes the file.
    if (ugc_is_valid(h) && staleTable(h))
        return UGC_E_FAILED;
    // A binary tag's access under way keeps the stream (tagportion.h).
    if (ugc_access_refused_mid_binary(h, UGC_PORTION_WRITE, name))
        return UGC_E_INVALID;
    if (!ugc_is_valid(h) || !h->pfa || !pfa_is_open(h->pfa) || !(h->open_mode & 3))
        return UGC_E_NOT_OPEN;
    ugc_toc* toc = nullptr;
    const int got = ugc_get_toc(h, &toc);
    if (got != UGC_OK)
        return got;
    int index = -1;
    for (int i = 0; i < entryCount(toc) && index < 0; ++i)
        if (name && wcs_cmp(toc->entries[i].name, name) == 0)
            index = i;
    if (index < 0)
        return UGC_E_NOT_FOUND;
    if (h->version < 1 && ugc_read_header_for_tags(h) != UGC_OK)
        return UGC_E_FAILED;
    ugc_toc_entry& e = toc->entries[index];
    if (e.flags & UGC_TOC_SHARED) {
        // Its offset is the shared file's: emptying the model's bytes there
        // would destroy another tag, and a freed area of that offset would
        // mislead packing. The entry goes; the shared file keeps the bytes.
        dbg_err_crash("ugc_delete_tagstruct", "not supported yet");
        xar_remove(&toc->entries, index, 1);
        h->flags |= UGC_TOC_DIRTY;
        return UGC_OK;
    }
    if (e.flags & UGC_TOC_OWN_FILE)
        return ugc_delete_own_tag(h, index, -1);
    // The stream goes back where it was: a writer goes on at the data end.
    int back = 0;
    ugc_tell(h, &back);
    const long long at = absolute(h, e.offset);
    const int size = fileSize(h);
    if (at < 0 || at + e.length > size || !seekTo(h, static_cast<int>(at))) {
        seekTo(h, back);
        return UGC_E_NOT_OPEN;
    }
    char line[83];
    std::memset(line, '#', sizeof line);
    int left = e.length;
    bool ok = true;
    while (ok && left > 82) {
        line[80] = '\n';
        ok = writeBytes(h, line, 81);
        line[80] = '#';
        left -= 81;
    }
    if (ok && left > 0) {
        line[left - 1] = '\n';
        ok = writeBytes(h, line, left);
    }
    ok = ok && pfa_flush_file(h->pfa) == 0;
    takeUp(h);
    seekTo(h, back);
    if (!ok)
        return UGC_E_FAILED;
    const ugc_toc_entry space = specialEntry(UGC_TOC_SPACE_NAME, e.offset, e.length);
    e = space;
    h->flags |= UGC_TOC_DIRTY;
    return UGC_OK;
}

int ugc_delete_own_tag(ugc_file* h, int index, int version) {
    if (!ugc_is_valid(h) || !h->toc || index < 0 || index >= entryCount(h->toc))
        return UGC_E_INVALID;
    const ugc_toc_entry e = h->toc->entries[index];
    if (e.offset != 0) {
        dbg_err_crash("ugc_delete_tagstruct", "only supports one tag per file");
        return UGC_E_FAILED;
    }
    // A name from the file that could lead outside the model's folder deletes
    // nothing; the entry goes all the same.
    if (ugc_tag_name_ok(e.name, "ugc_delete_tagstruct")) {
        const int deleted = version < 0 ? ugc_delete_external_tag_file(h, e.name)
                                        : ugc_delete_external_tag_version(h, e.name, version);
        if (deleted == UGC_E_FAILED)
            dbg_err_info("ugc_delete_tagstruct", "tag file of %ws not deleted", e.name);
    }
    xar_remove(&h->toc->entries, index, 1);
    h->flags |= UGC_TOC_DIRTY;
    return UGC_OK;
}

int ugc_reopen_for_update(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->pfa)
        return UGC_E_FAILED;
    ugc_flush(h, 0);
    if (pfa_is_open(h->pfa) && (h->open_mode & 3) == 3)
        return UGC_OK;
    int pos = 0;
    if (!ugc_tell(h, &pos))
        return UGC_E_FAILED;
    pfa_close(h->pfa);
    ugc_set_open_mode(h, 35);
    if (pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) != 0)
        return UGC_E_FAILED;
    return seekTo(h, pos) ? UGC_OK : UGC_E_FAILED;
}

namespace {

// The header's table offset written where the header keeps it: false when
// a read, write, position query or seek failed (the offset is then never
// written from an unknown position).
bool writeTocOffset(ugc_file* h, int set_here) {
    if (ugc_reopen_for_update(h) != UGC_OK || !setAside(h))
        return false;
    const int back = position(h);
    if (back < 0)
        return false;
    if (set_here) {
        const int was = h->toc_offset;
        h->toc_offset = 0;
        h->flags &= ~UGC_BANNER_FOUND;
        // The banner found, and the stream standing at it: a position
        // query or a seek that failed on the way leaves either unknown.
        const bool found = go_to_ugc_banner(h) == UGC_OK;
        const int at = found ? position(h) : -1;
        if (at < 0 || at != h->toc_offset) {
            h->toc_offset = was;
            seekTo(h, back);
            return false;
        }
        h->toc_offset = at;
    }
    char text[262] = {};
    if (h->header_line) {
        std::snprintf(text, sizeof text, "%s", h->header_line);
    } else if (!seekTo(h, 0) || readLine(h, text, 261) < 0) {
        seekTo(h, back);
        return false;
    }
    int blanks = 0;
    int field = -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == ' ' && ++blanks == 10) {
            field = i + 1;
            break;
        }
    if (field < 0 || static_cast<int>(std::strlen(text)) < field + 8) {
        seekTo(h, back);
        return false;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08lx",
                  static_cast<unsigned long>(static_cast<uint32_t>(h->toc_offset)));
    bool ok = seekTo(h, field) && writeBytes(h, digits, 8) && pfa_flush_file(h->pfa) == 0;
    if (ok && h->header_line && static_cast<int>(std::strlen(h->header_line)) >= field + 8)
        std::memcpy(h->header_line + field, digits, 8);
    // A stream left inside the header would write the next bytes over it.
    const int resume = set_here ? back : fileSize(h);
    return resume >= 0 && seekTo(h, resume) && ok;
}

}  // namespace

int ugc_hdr_update_toc_offset(ugc_file* h, int set_here) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (h->version < 960 || (h->flags & UGC_HEADER_OFFSET_OK))
        return UGC_OK;
    if (h->flags & UGC_TAG_CONTROL) {
        dbg_err_crash("ugc_hdr_update_toc_offset", "not possible");
        return UGC_E_FAILED;
    }
    char mode[4];
    std::memcpy(mode, h->fopen_mode, sizeof mode);
    const bool ok = writeTocOffset(h, set_here);
    std::memcpy(h->fopen_mode, mode, sizeof mode);
    if (!ok) {
        // A header that could not take its offset is a failed write.
        failWrite(h);
        return UGC_E_FAILED;
    }
    h->flags |= UGC_HEADER_OFFSET_OK;
    return UGC_OK;
}

int ugc_find_user_data(ugc_file* h) {
    if (!ugc_is_valid(h) || h->version > 959)
        return UGC_E_NOT_OPEN;
    int back = 0;
    ugc_tell(h, &back);
    int result = -1;
    const int size = fileSize(h);
    char line[UGC_LINE_BUF_SIZE];
    if (size >= 18 && seekTo(h, size - 18) && readLine(h, line, sizeof line) > 0 &&
        std::strncmp(line, UGC_USER_DATA_END, 17) == 0 && ugc_go_to_data_end(h) == UGC_OK &&
        readLine(h, line, sizeof line) > 0 && readLine(h, line, sizeof line) > 0 &&
        std::strncmp(line, UGC_USER_DATA_BEGIN, 14) == 0)
        result = UGC_E_USER_DATA;
    seekTo(h, back);
    return result;
}

int ugc_go_to_user_data(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_NOT_OPEN;
    int back = 0;
    ugc_tell(h, &back);
    char line[UGC_LINE_BUF_SIZE];
    if (ugc_go_to_data_end(h) == UGC_OK && readLine(h, line, sizeof line) > 0) {
        const int at = position(h);
        if (readLine(h, line, sizeof line) > 0 && std::strncmp(line, UGC_USER_DATA_BEGIN, 14) == 0)
            return seekTo(h, at) ? UGC_OK : UGC_E_FAILED;
    }
    seekTo(h, back);
    return UGC_E_FAILED;
}

int ugc_save_user_data(ugc_file* h, pfa* tmp) {
    if (!ugc_is_valid(h) || !tmp)
        return UGC_E_NOT_OPEN;
    if (!pfa_is_open(tmp) || ugc_find_user_data(h) != UGC_E_USER_DATA ||
        ugc_go_to_user_data(h) != UGC_OK)
        return UGC_E_FAILED;
    const int from = position(h);
    const int size = fileSize(h);
    if (ugc_copy_bytes(h->pfa, tmp, size - from) != UGC_OK)
        return UGC_E_FAILED;
    return seekTo(h, size) ? UGC_OK : UGC_E_FAILED;
}

int ugc_restore_user_data(ugc_file* h, pfa* tmp) {
    if (!ugc_is_valid(h) || !tmp)
        return UGC_E_NOT_OPEN;
    if (ugc_reopen_for_update(h) != UGC_OK)
        return UGC_E_NOT_WRITABLE;
    char line[UGC_LINE_BUF_SIZE];
    if (ugc_go_to_data_end(h) != UGC_OK || readLine(h, line, sizeof line) < 0)
        return UGC_E_FAILED;
    // Nothing stale stays between the end marker and the block.
    const int end = position(h);
    pfa_flush_file(h->pfa);
    if (pfa_truncate_file(h->pfa, end) != 0)
        return UGC_E_FAILED;
    int size = 0;
    pfa_flush_file(tmp);
    if (pfa_get_file_size(tmp, &size) != 0 || pfa_set_file_position(tmp, 0) != 0 || !seekTo(h, end))
        return UGC_E_FAILED;
    if (ugc_copy_bytes(tmp, h->pfa, size) != UGC_OK)
        return UGC_E_FAILED;
    takeUp(h);
    return UGC_OK;
}

int ugc_prepare_append(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (!(h->flags & UGC_TAG_CONTROL)) {
        ugc_ensure_end_marker(h);
        h->flags &= ~UGC_WRITE_END;
    }
    if (!h->toc)
        return ugc_init_toc_struct(h);
    return UGC_OK;
}
