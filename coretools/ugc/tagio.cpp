// Tagged structures in the container's body: the frame of every tag write
// (start: the name line at the data end, compression and compact lines
// switched on; finish: the stream ended, the end marker, the TOC entry), a
// structure written and inserted under a tag, and the frame of every tag
// read (the entry found and checked, the name line checked, the tag's bytes
// bounded by part_left with the right decoding), a structure read back.
//
// Divisions, in order:
//   1. Helpers
//   2. Writing a tag
//   3. Reading a tag
//   4. Replacing a tag
//
// A tag's area never extends reading or writing outside itself: an entry
// whose area is not inside the file is refused before anything is read.

#include "coretools/ugctag.h"

#include "coretools/binding.h"
#include "coretools/message.h"
#include "coretools/notify.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

#include <atomic>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

constexpr int kNameLineMax = 260;

std::string tagUtf8(const wchar16* name) {
    std::string out(static_cast<size_t>(wcs_len(name)) * 3 + 1, '\0');
    wcs_to_utf8(out.data(), name);
    out.resize(std::strlen(out.c_str()));
    return out;
}

int tagFileSize(ugc_file* h) {
    int size = 0;
    pfa_flush_file(h->pfa);
    return pfa_get_file_size(h->pfa, &size) == 0 ? size : -1;
}

// Bytes at a file position straight from the stream; the count read.
int tagPeek(ugc_file* h, int at, char* dst, int count) {
    int got = 0;
    if (pfa_set_file_position(h->pfa, at) != 0 || pfa_read_file(h->pfa, count, &got, dst) != 0)
        return -1;
    return got;
}

// Puts the handle's stream at pos with an empty buffer.
bool tagSeek(ugc_file* h, int pos) {
    ugc_flush(h, 0);
    ugc_reset_buffer(h);
    return ugc_seek(h, pos) != 0;
}

int tagBase(const ugc_file* h, bool shared) {
    return h->version >= 960 && !shared ? h->toc_offset : 0;
}

using power_check_fn = void (*)();

// The outside check bound under "gfn_check_for_power_message", looked up
// once per process; called before every tag read.
void tagPowerCheck() {
    static std::atomic<int> looked{0};
    static std::atomic<power_check_fn> fn{nullptr};
    if (!looked.load(std::memory_order_acquire)) {
        if (kdx_is_bound("gfn_check_for_power_message")) {
            const kdx_func f = kdx_call("gfn_check_for_power_message");
            if (f && f != kdx_get_noop_func())
                fn.store(reinterpret_cast<power_check_fn>(reinterpret_cast<void (*)()>(f)));
        }
        looked.store(1, std::memory_order_release);
    }
    if (power_check_fn f = fn.load())
        f();
}

}  // namespace

// ===========================================================================
// 2. Writing a tag
// ===========================================================================

int ugc_start_write_tagstruct(ugc_file* h, const wchar16* name, int options) {
    ugc_tag_options o{};
    ugc_decode_tag_options(h, options, &o);
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    // Refused before anything is written: the name must fit its TOC field
    // and may become part of a file name.
    if (!ugc_tag_name_ok(name, "ugc_start_write_tagstruct"))
        return UGC_E_INVALID;
    if (!ugc_is_open(h) || (!o.own_file && !o.shared && !(h->open_mode & 3)))
        return UGC_E_FORMAT;
    if (o.own_file || o.shared) {
        dbg_err_crash("ugc_start_write_tagstruct", "not supported yet");
        return UGC_E_FAILED;
    }
    h->compressing = 0;
    ugc_flush(h, 0);
    ugc_read_buffer(h, kNameLineMax);
    if (h->version < 1) {
        reset_ugc_buffer_size(h);
        return UGC_E_FAILED;
    }
    ugc_toc* toc = nullptr;
    if (ugc_get_toc(h, &toc) != UGC_OK || !toc) {
        reset_ugc_buffer_size(h);
        return UGC_E_FORMAT;
    }
    if (ugc_find_user_data(h) == UGC_E_USER_DATA) {
        dbg_err_crash("ugc_start_write_tagstruct", "not supported yet");
        reset_ugc_buffer_size(h);
        return UGC_E_FAILED;
    }
    if (ugc_go_to_data_end(h) != UGC_OK) {
        reset_ugc_buffer_size(h);
        return UGC_E_FAILED;
    }
    ugc_tell(h, &h->tag_start);
    if (!o.raw || !o.own_file) {
        ugc_comment(h, tagUtf8(name).c_str());
        ugc_flush(h, 0);
    }
    h->part_bytes = 0;
    reset_ugc_buffer_size(h);
    if (o.zlib)
        h->flags |= UGC_ZLIB;
    if (o.compress) {
        ugc_compress_info* ci = ugc_get_compress_info(h, 0);
        if (ci) {
            ci->best_ratio = 2;
            ci->enabled = 1;
            h->compressing = 1;
        }
    }
    if (o.compact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf + h->buf_pos;
        if (!h->value_methods)
            ugc_setup_type_tables(h);
        ugc22_begin_struct(h);
    } else if (o.raw) {
        h->flags |= UGC_NO_END_MARK;
    }
    h->sum_a = h->sum_b = 0;
    return UGC_OK;
}

int ugc_finish_write_tagstruct(ugc_file* h, const wchar16* name, int options) {
    if (!ugc_is_valid(h) || !name)
        return UGC_E_INVALID;
    ugc_tag_options o{};
    ugc_decode_tag_options(h, options, &o);
    h->toc_pending = 0;
    h->flags |= UGC_DIRTY;
    ugc_flush(h, 0);
    // Compression may have been given up at the first flush (it did not pay).
    const bool compressed =
        o.compress && h->compressing && h->compress_info && h->compress_info->enabled;
    int best = 2;
    if (compressed) {
        ugc_actually_write(h, 0, 1);
        best = h->compress_info ? h->compress_info->best_ratio : 2;
        ugc_release_compress_info(h);
        ugc_reset_buffer(h);
    } else if (h->compressing) {
        ugc_release_compress_info(h);
    }
    const int sumB = h->sum_b;
    const int sumA = h->sum_a;
    const int dataBytes = h->part_bytes;
    h->part_bytes = 0;
    h->compressing = 0;
    h->flags &= ~(UGC_BINARY | UGC_NO_END_MARK | UGC_ZLIB);
    int end = 0;
    ugc_tell(h, &end);
    if (end < h->tag_start)
        dbg_err_crash("ugc_finish_write_tagstruct", "wrote less than nothing?");
    ugc_toc_entry e{};
    if (!(h->flags & UGC_TAG_CONTROL)) {
        ugc_append_bytes(h, UGC_END_MARKER, 12);
        ugc_flush(h, 0);
    }
    e.offset = h->tag_start - tagBase(h, o.shared);
    wcs_ncpy(e.name, name, UGC_TOC_NAME_UNITS - 1);
    e.length = end - h->tag_start;
    e.data_length = dataBytes;
    e.level = 1;
    e.version = h->write_version > 0 ? h->write_version : UGC_WRITE_VERSION_DEFAULT;
    o.compress = compressed ? 1 : 0;
    if (!compressed)
        o.zlib = 0;
    e.flags = ugc_tag_format_flags(&o);
    e.ratio = ugc_tag_ratio(compressed, dataBytes, e.length, best);
    e.sum_b = sumB;
    e.sum_a = sumA;
    if (h->write_failed == -1) {
        // No entry for a part-written tag; the end marker goes back where it
        // stood, so the data end stays where the TOC says.
        if (!(h->flags & UGC_TAG_CONTROL) && tagSeek(h, h->tag_start))
            ugc_write_end_marker(h, 1);
        return UGC_E_FAILED;
    }
    return ugc_write_toc_entry(h, &e, -1);
}

int ugc_write_tag_body(ugc_file* h, dd_entry* table, void* structure) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    const int version = h->version;
    const int lastId = h->cur_id;
    h->version = h->write_version > 0 ? h->write_version : UGC_WRITE_VERSION_DEFAULT;
    h->cur_id = 0;
    ugc_writestruct(h, 0, table, structure, nullptr);
    h->version = version;
    h->cur_id = lastId;
    return UGC_OK;
}

int ugc_notify_tag_insert(ugc_file* h, const wchar16* name, int* options) {
    const int app = ugc_ops_app();
    Kdx_notify_pos pos;
    kdx_notifications_init_loop(app, 1, &pos);
    kdx_notify_fn function = nullptr;
    int id = -1;
    intptr_t data = 0;
    while (kdx_notifications_get_next(app, 1, &pos, &function, &id, &data)) {
        int changed = options ? *options : 0;
        const int result = ugc_ops_call(function, id, 1, h, name, &changed, data);
        if (options)
            *options = changed;
        if (result != 0)
            return result;
    }
    return 0;
}

int ugc_insert_tagstruct(ugc_file* h, const wchar16* name, dd_entry* table, void* structure,
                         int options) {
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    if (h->paused) {
        dbg_err_info("ugc_insert_tagstruct", "file is paused");
        return UGC_E_FAILED;
    }
    if (ugc_notify_tag_insert(h, name, &options) != 0)
        return UGC_E_VETOED;
    ugc_set_cur_portion(h, UGC_PORTION_WRITE, name);
    options |= ugc_get_tag_control(h, const_cast<wchar16*>(name), options);
    int result = ugc_start_write_tagstruct(h, name, options);
    if (result == UGC_OK) {
        ugc_write_tag_body(h, table, structure);
        result = ugc_finish_write_tagstruct(h, name, options);
    }
    ugc_set_cur_portion(h, 0, name);
    return result;
}

// ===========================================================================
// 3. Reading a tag
// ===========================================================================

int ugc_start_uncompress(ugc_file* h, int ratio, int data_length) {
    ugc_compress_info* ci = ugc_get_compress_info(h, 1);
    if (!ci)
        return UGC_E_NO_MEMORY;
    ci->enabled = 1;
    ci->limit = UGC_TAG_ZBUFFER_MIN;
    ci->decoded = 0;
    h->tag_compressed = 1;
    ugc_read_buffer(h, ugc_tag_expand_buffer(data_length, ratio));
    return UGC_OK;
}

int ugc_finish_compress(ugc_file* h) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (!h->compress_info)
        dbg_err_crash("ugc_finish_compress", "not compressing");
    ugc_release_compress_info(h);
    h->tag_compressed = 0;
    return UGC_OK;
}

int ugc_tagstruct_begin_read(ugc_file* h, const wchar16* name, ugc_toc_entry** entry_io,
                             int* compressed) {
    if (!ugc_is_valid(h) || !h->fopen_mode[0])
        return UGC_E_FORMAT;
    ugc_toc_entry* e = entry_io && *entry_io ? *entry_io : ugc_find_tag(h, name);
    if (!e)
        return UGC_E_NOT_FOUND;
    if (entry_io)
        *entry_io = e;
    if (!ugc_toc_flags_valid(e->flags)) {
        dbg_err_info("ugc_tagstruct_begin_read", "invalid TOC format");
        return UGC_E_FORMAT;
    }
    if (compressed)
        *compressed = 0;
    if (e->flags & (UGC_TOC_OWN_FILE | UGC_TOC_SHARED)) {
        dbg_err_crash("ugc_tagstruct_begin_read", "not supported yet");
        return UGC_E_FAILED;
    }
    if (!ugc_is_open(h))
        return UGC_E_FORMAT;
    const long long start = static_cast<long long>(e->offset) + tagBase(h, false);
    const int size = tagFileSize(h);
    if (e->offset < 0 || e->length < 0 || start + e->length > size) {
        dbg_err_info("ugc_tagstruct_begin_read", "tag %ws outside the file", e->name);
        return UGC_E_FORMAT;
    }
    h->tag_start = static_cast<int>(start);
    int bytes = e->length;
    bool packed = false;
    if (e->flags == 0) {
        unsigned char magic[2] = {0, 0};
        if (tagPeek(h, h->tag_start, reinterpret_cast<char*>(magic), 2) == 2 && magic[0] == 0x1F &&
            magic[1] == 0x9D)
            packed = true;
        else
            bytes -= 4;
    }
    int lineLen = 0;
    if (e->flags != 0 && !((e->flags & UGC_TOC_RAW) && (e->flags & UGC_TOC_OWN_FILE))) {
        const std::string want = tagUtf8(e->name);
        const int n = static_cast<int>(want.size()) + 2;
        char line[kNameLineMax + 1] = {};
        const int got = tagPeek(h, h->tag_start, line, std::min(kNameLineMax, e->length));
        if (got < 0)
            return UGC_E_FORMAT;
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', got));
        lineLen = nl ? static_cast<int>(nl - line) + 1 : got;
        if (lineLen != n || line[0] != '#' ||
            std::memcmp(line + 1, want.data(), want.size()) != 0) {
            int printable = 0;
            while (printable < lineLen && static_cast<unsigned char>(line[printable]) >= 0x20)
                ++printable;
            line[printable] = 0;
            dbg_err_info("ugc_tagstruct_begin_read", "looking for tag %ws, found %s", e->name,
                         line);
        }
        if ((e->flags & 7) != UGC_TOC_PLAIN)
            packed = true;
        bytes -= lineLen;
    }
    if (bytes < 0)
        bytes = 0;
    if (!tagSeek(h, h->tag_start + lineLen))
        return UGC_E_FORMAT;
    h->part_left = bytes;
    h->part_size = e->data_length < 1 ? -1 : e->data_length;
    h->level = 1;
    if (packed) {
        if (compressed)
            *compressed = 1;
        ugc_start_uncompress(h, e->ratio, e->data_length);
    } else {
        const bool compact = (e->flags & UGC_TOC_COMPACT) != 0;
        ugc_read_buffer(h, std::max(1, ugc_tag_read_buffer(h->part_left, compact ? 1 : 0)));
        if (e->flags != (UGC_TOC_RAW | UGC_TOC_PLAIN) && h->part_size > 0 &&
            h->part_size != h->part_left)
            dbg_err_info("ugc_tagstruct_begin_read", "data %d != struct %d", h->part_size,
                         h->part_left);
    }
    if ((e->flags & 7) == UGC_TOC_BOUND)
        h->flags |= UGC_ZLIB;
    if (e->flags & UGC_TOC_RAW) {
        h->flags |= UGC_NO_END_MARK;
    } else if (e->flags & UGC_TOC_COMPACT) {
        if (!h->value_methods)
            ugc_setup_type_tables(h);
    } else {
        char line[UGC_LINE_BUF_SIZE];
        ugc_read_value(h, line, 0);
    }
    return UGC_OK;
}

int ugc_tagstruct_end_read(ugc_file* h, int compressed) {
    if (!ugc_is_valid(h))
        return UGC_E_INVALID;
    if (compressed || h->tag_compressed)
        ugc_finish_compress(h);
    h->flags &= ~(UGC_NO_END_MARK | UGC_ZLIB);
    ugc_reset_buffer(h);
    reset_ugc_buffer_size(h);
    h->part_left = -1;
    h->part_size = -1;
    h->tag_start = 0;
    return UGC_OK;
}

int ugc_read_tagstruct(ugc_file* h, void* slot, const wchar16* name, dd_entry* table) {
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    if (h->paused) {
        dbg_err_info("ugc_read_tagstruct", "file is paused");
        return UGC_E_FAILED;
    }
    tagPowerCheck();
    char mode[sizeof h->fopen_mode];
    std::memcpy(mode, h->fopen_mode, sizeof mode);
    ugc_set_cur_portion(h, UGC_PORTION_READ, name);
    ugc_toc_entry* e = nullptr;
    int compressed = 0;
    int result = ugc_tagstruct_begin_read(h, name, &e, &compressed);
    if (result == UGC_OK) {
        const int left = h->part_left;
        const int version = h->version;
        if (e->version > 0)
            h->version = e->version;
        if (h->ra_state == 0)
            h->ra_state = 1;
        const int level = e->level > 0 ? e->level : 1;
        if (e->flags & UGC_TOC_COMPACT) {
            h->flags |= UGC_BINARY;
            h->bin_ptr = h->buf + h->buf_pos;
            h->bin_refill = h->buf_len < UGC_CARRY ? h->buf : h->buf + h->buf_len - UGC_CARRY;
            ugc22_begin_struct(h);
        } else {
            h->flags &= ~UGC_BINARY;
        }
        h->status = 0;
        result = ugc_readstruct(h, level, table, slot);
        h->flags &= ~(UGC_NO_SEEK | UGC_BINARY);
        if (result != UGC_OK)
            ugc_check_toc_error(h, name, result, h->tag_start, h->tag_start + left);
        h->version = version;
        if (!ugc_is_open(h) && mode[0] && pfa_fopen(h->pfa, 0, mode) == 0)
            std::memcpy(h->fopen_mode, mode, sizeof mode);
        ugc_tagstruct_end_read(h, compressed);
    }
    ugc_set_cur_portion(h, 0, name);
    return result;
}

int ugc_check_toc_error(ugc_file* h, const wchar16* name, int error, int from, int to) {
    if (name)
        dbg_err_info("ugc_check_toc_error", "e_error %d for tag %ws", error, name);
    if (!ugc_is_valid(h))
        return 0;
    if (!h->pfa) {
        dbg_err_info("ugc_check_toc_error", "file %ws has invalid pfa",
                     h->file_name ? h->file_name : u"");
        return 1;
    }
    const int size = tagFileSize(h);
    if (size < 0)
        return 0;
    int dataEnd = 0;
    const long expected = ugc_find_data_end(h, &dataEnd) == UGC_OK ? dataEnd + 12L : 0L;
    if (size < to) {
        dbg_err_info("ugc_check_toc_error", "file %ws truncated at %lu of %ld, reading %ld to %ld",
                     h->file_name ? h->file_name : u"", static_cast<unsigned long>(size), expected,
                     static_cast<long>(from), static_cast<long>(to));
        msg_display_key(UGC_MSG_TRUNCATED, h->file_name ? h->file_name : u"");
        return 1;
    }
    if (size != expected)
        dbg_err_info("ugc_check_toc_error", "file %ws actual length %lu != expected length %ld",
                     h->file_name ? h->file_name : u"", static_cast<unsigned long>(size), expected);
    return 0;
}

// ===========================================================================
// 4. Replacing a tag
// ===========================================================================

int ugc_replace_tagstruct(ugc_file* h, const wchar16* name, dd_entry* table, void* structure) {
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    if (!ugc_find_tag(h, name))
        return UGC_E_NOT_FOUND;
    // The new version is written first: a failed write leaves the old one
    // readable. The old entry comes first in the TOC, so the delete frees it.
    const int result = ugc_insert_tagstruct(h, name, table, structure, 0);
    if (result != UGC_OK)
        return result;
    return ugc_delete_tagstruct(h, name);
}
