// Tagged structures in the container's body, a file of their own or the
// shared tag file: the frame of every tag write (start: the name line at the
// data end, or at the start of a new own file, compression and compact lines
// switched on, an old file's user-data block set aside; finish: the stream
// ended, the end marker, the TOC entry, the block back after the marker), a
// structure written and inserted under a tag, and the frame of every tag
// read (the entry found and checked, the tag's file made the stream, the
// name line checked, the tag's bytes bounded by part_left with the right
// decoding), a structure read back.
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

#include "btk/mem.h"
#include "btk/xar.h"

#include "tagportion.h"
#include "tocio.h"
#include "ugcinternal.h"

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
    static kdx_bound_once check("gfn_check_for_power_message", kdx_lookup::quiet);
    if (power_check_fn f = check.as<power_check_fn>())
        f();
}

// The container's bytes from a new tag's start on (the end marker, a user-data
// block) are kept while the tag is written over them, up to this many.
constexpr int kTailKeepMax = 1 << 16;

void dropTail(ugc_file* h) {
    relmem(&h->tag_tail);
    h->tag_tail_len = 0;
    h->tag_size_before = -1;
}

void keepTail(ugc_file* h) {
    dropTail(h);
    const int size = tagFileSize(h);
    const int count = size - h->tag_start;
    h->tag_size_before = size;
    if (size >= 0 && count >= 0 && count <= kTailKeepMax) {
        auto* tail = static_cast<char*>(memmgr_getmem(h->pool, count + 1));
        if (tail && tagPeek(h, h->tag_start, tail, count) == count) {
            h->tag_tail = tail;
            h->tag_tail_len = count;
        } else if (tail) {
            rlsmem(tail);
        }
    }
    tagSeek(h, h->tag_start);
}

// Puts the container back as it was before the tag's write began: cut to
// its size then, its kept bytes written back from the tag's start on. When
// they were not kept, or that fails, the end marker goes after the last
// complete tag and the file ends there (a saved user-data block follows).
// The stream is left at the tag's start.
void undoTagWrite(ugc_file* h) {
    ugc_reset_buffer(h);
    h->flags &= ~UGC_DIRTY;
    pfa_flush_file(h->pfa);
    const bool restored = h->tag_tail && h->tag_size_before >= 0 &&
                          pfa_truncate_file(h->pfa, h->tag_size_before) == 0 &&
                          pfa_set_file_position(h->pfa, h->tag_start) == 0 &&
                          pfa_write_raw(h->pfa, h->tag_tail_len, h->tag_tail) == 0 &&
                          pfa_flush_file(h->pfa) == 0;
    if (restored) {
        ugc_drop_temp(&h->user_data_copy);  // back with the kept bytes
    } else {
        pfa_truncate_file(h->pfa, h->tag_start);
        if (tagSeek(h, h->tag_start))
            ugc_write_end_marker(h, 1);
        ugc_restore_user_data_and_free(h, &h->user_data_copy);
    }
    tagSeek(h, h->tag_start);
}

}  // namespace

// ===========================================================================
// 2. Writing a tag
// ===========================================================================

// A handle that has not read its header yet (version below 1) takes the
// format version and body offset from it; the stream returns to where it
// was. 0, or 100 when there is no readable header.
int ugc_read_header_for_tags(ugc_file* h) {
    int back = 0;
    ugc_tell(h, &back);
    ugc_flush(h, 0);
    ugc_reset_buffer(h);
    if (pfa_set_file_position(h->pfa, 0) != 0)
        return UGC_E_FAILED;
    char text[UGC_HEADER_LIMIT] = "";
    char word[64] = "";
    int format = 0, version = 0, cr = 0;
    wchar16 link[UGC_FILE_NAME_UNITS] = {};
    const int got = ugc_read_header_lines(h->file_name, h->pfa, UGC_HEADER_LIMIT, text, word,
                                          &format, link, &version, nullptr, nullptr, &cr);
    int result = UGC_E_FAILED;
    if (got > 0) {
        char typeName[64] = "";
        int longTerm = 0, lang = 0, exact = 0, fieldMode = 0, offset = 0, uobjid = 0;
        int aux[3] = {0, 0, 0};
        ugc_parse_header(text, format, typeName, &version, &longTerm, &lang, &exact, &fieldMode,
                         &offset, nullptr, aux, &uobjid, -2);
        int size = 0;
        if (version > 0 && offset >= 0 && pfa_get_file_size(h->pfa, &size) == 0 && offset <= size) {
            h->version = version;
            if (offset > 0)
                h->toc_offset = offset;
            result = UGC_OK;
        }
    }
    h->buf_file_pos = back;
    pfa_set_file_position(h->pfa, back);
    return result;
}

int ugc_save_user_data_if_any(ugc_file* h, pfa** out) {
    if (!out)
        return UGC_E_INVALID;
    *out = nullptr;
    if (!ugc_is_valid(h) || ugc_find_user_data(h) != UGC_E_USER_DATA)
        return UGC_OK;
    pfa* tmp = pfa_open_private_temp(PFA_TYPE_UNNAMED, "wb+");
    if (!tmp)
        return UGC_E_FAILED;
    if (ugc_save_user_data(h, tmp) != UGC_OK) {
        pfa_close(tmp);
        pfa_delete_file(tmp, 0);
        pfa_dispose(&tmp);
        return UGC_E_FAILED;
    }
    *out = tmp;
    return UGC_OK;
}

int ugc_restore_user_data_and_free(ugc_file* h, pfa** saved) {
    if (!saved || !*saved)
        return UGC_OK;
    ugc_flush(h, 0);
    const int result = ugc_restore_user_data(h, *saved);
    ugc_flush(h, 0);
    if (h && h->pfa)
        pfa_flush_file(h->pfa);
    pfa_close(*saved);
    // A block not written back stays in its temporary.
    if (result == UGC_OK)
        pfa_delete_file(*saved, 0);
    pfa_dispose(saved);
    *saved = nullptr;
    return result;
}

int ugc_start_write_tagstruct(ugc_file* h, const wchar16* name, int options) {
    ugc_tag_options o{};
    ugc_decode_tag_options(h, options, &o);
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    // Refused before anything is written: the name must fit its TOC field
    // and may become part of a file name.
    if (!ugc_tag_name_ok(name, "ugc_start_write_tagstruct"))
        return UGC_E_INVALID;
    const bool external = o.own_file || o.shared;
    if (!ugc_is_open(h) || (!external && !(h->open_mode & 3)))
        return UGC_E_FORMAT;
    h->compressing = 0;
    ugc_flush(h, 0);
    ugc_read_buffer(h, kNameLineMax);
    if (h->version < 1 && ugc_read_header_for_tags(h) != UGC_OK) {
        reset_ugc_buffer_size(h);
        return UGC_E_FAILED;
    }
    ugc_toc* toc = nullptr;
    if (ugc_get_toc(h, &toc) != UGC_OK || !toc) {
        reset_ugc_buffer_size(h);
        return UGC_E_FORMAT;
    }
    if (external) {
        const int opened = ugc_create_external_tag_file(h, name, 1, o.shared);
        if (opened != UGC_OK) {
            reset_ugc_buffer_size(h);
            return opened;
        }
    }
    if (o.shared || !external) {
        if (!external && ugc_save_user_data_if_any(h, &h->user_data_copy) != UGC_OK) {
            reset_ugc_buffer_size(h);
            return UGC_E_FAILED;
        }
        if (ugc_go_to_data_end(h) != UGC_OK) {
            ugc_free_external_tag_file(h);
            ugc_restore_user_data_and_free(h, &h->user_data_copy);
            reset_ugc_buffer_size(h);
            return UGC_E_FAILED;
        }
        ugc_tell(h, &h->tag_start);
        if (!external)
            keepTail(h);
    } else {
        h->tag_start = 0;
    }
    if (!o.raw || !o.own_file || o.shared) {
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
    // What no line carries refuses a tag of lines, a raw one too: a
    // structure written there is its lines. Raw bytes put straight into
    // the tag (a binary tag, a copy) are never judged.
    h->line_guard = o.compact ? 0 : 1;
    h->sum_a = h->sum_b = 0;
    return UGC_OK;
}

int ugc_finish_write_tagstruct(ugc_file* h, const wchar16* name, int options) {
    if (!ugc_is_valid(h) || !name)
        return UGC_E_INVALID;
    ugc_tag_options o{};
    ugc_decode_tag_options(h, options, &o);
    h->toc_pending = 0;
    const bool refusedText = h->line_guard == 2;
    h->line_guard = 0;
    if (refusedText) {
        // What the buffer holds of the tag never reaches the file; what
        // was flushed is taken back with the rest below.
        ugc_reset_buffer(h);
        h->flags &= ~UGC_DIRTY;
    } else {
        h->flags |= UGC_DIRTY;
        ugc_flush(h, 0);
    }
    // Compression may have been given up at the first flush (it did not pay).
    const bool compressed = !refusedText && o.compress && h->compressing && h->compress_info &&
                            h->compress_info->enabled;
    int best = 2;
    if (compressed) {
        // The coder's last piece ends the tag: a tag whose end did not reach
        // the file is a failed write, taken back below.
        if (ugc_actually_write(h, 0, 1) != 0) {
            h->write_failed = -1;
            ugc_set_write_failed();
        }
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
    const bool own = o.own_file && !o.shared;
    // A tag in the container's body is written over its end; a failed
    // write puts the file back as it was.
    const bool inBody = !o.own_file && !o.shared;
    if (h->write_failed == -1 || refusedText) {
        // No entry for a part-written or refused tag: an own file's partial
        // version is deleted; in the shared file the end marker goes back
        // where it stood, so the data end stays where the TOC says.
        if (own) {
            ugc_abandon_external_tag_file(h);
        } else if (inBody) {
            undoTagWrite(h);
        } else {
            if (!(h->flags & UGC_TAG_CONTROL) && tagSeek(h, h->tag_start))
                ugc_write_end_marker(h, 1);
            ugc_free_external_tag_file(h);
        }
        ugc_restore_user_data_and_free(h, &h->user_data_copy);
        dropTail(h);
        return h->write_failed == -1 ? UGC_E_FAILED : UGC_E_INVALID;
    }
    if (!own && !(h->flags & UGC_TAG_CONTROL)) {
        ugc_append_bytes(h, UGC_END_MARKER, 12);
        ugc_flush(h, 0);
        if (inBody && h->write_failed == -1) {
            undoTagWrite(h);
            ugc_restore_user_data_and_free(h, &h->user_data_copy);
            dropTail(h);
            return UGC_E_FAILED;
        }
    }
    e.offset = own ? 0 : h->tag_start - tagBase(h, o.shared);
    ugc_free_external_tag_file(h);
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
    const uint32_t dirty = h->flags & UGC_TOC_DIRTY;
    const int result = ugc_write_toc_entry(h, &e, -1);
    const int restored = ugc_restore_user_data_and_free(h, &h->user_data_copy);
    if (inBody && (result != UGC_OK || restored != UGC_OK)) {
        // Without its entry, or with the user data not back behind it, the
        // tag is taken out again.
        if (result == UGC_OK) {
            xar_remove(&h->toc->entries, xar_count(h->toc->entries) - 1, 1);
            h->flags = (h->flags & ~UGC_TOC_DIRTY) | dirty;
        }
        undoTagWrite(h);
    }
    dropTail(h);
    return result != UGC_OK ? result : restored;
}

void ugc_take_back_tag_write(ugc_file* h) {
    if (!ugc_is_valid(h))
        return;
    // Nothing the buffer or the coder holds of the tag reaches the file.
    ugc_reset_buffer(h);
    h->flags &= ~UGC_DIRTY;
    if (h->compressing || h->compress_info)
        ugc_release_compress_info(h);
    h->compressing = 0;
    h->part_bytes = 0;
    h->toc_pending = 0;
    h->line_guard = 0;
    h->flags &= ~(UGC_BINARY | UGC_NO_END_MARK | UGC_ZLIB);
    const bool external = h->main_pfa != nullptr;
    const bool shared = external && h->pfa == h->shared_tag_pfa;
    if (!external) {
        undoTagWrite(h);
    } else if (!shared) {
        ugc_abandon_external_tag_file(h);
    } else {
        if (!(h->flags & UGC_TAG_CONTROL) && tagSeek(h, h->tag_start))
            ugc_write_end_marker(h, 1);
        ugc_free_external_tag_file(h);
    }
    ugc_restore_user_data_and_free(h, &h->user_data_copy);
    dropTail(h);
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
    // The guard refused the tag's lines: its finish takes them back.
    return h->line_guard == 2 ? UGC_E_INVALID : UGC_OK;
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
    // A failed pack left a table that no longer describes the file.
    if (coretools::ugctoc::staleTable(h))
        return UGC_E_FAILED;
    // A binary tag's access under way keeps the stream (tagportion.h).
    if (ugc_append_refused_mid_binary(h, name))
        return UGC_E_INVALID;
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
    return ugc_tagstruct_begin_read_stored(h, name, entry_io, compressed, -1);
}

int ugc_tagstruct_begin_read_stored(ugc_file* h, const wchar16* name, ugc_toc_entry** entry_io,
                                    int* compressed, int stored) {
    if (!ugc_is_valid(h) || !h->fopen_mode[0])
        return UGC_E_FORMAT;
    // A failed pack left a table that no longer describes the file.
    if (coretools::ugctoc::staleTable(h))
        return UGC_E_FAILED;
    ugc_toc_entry* e = entry_io && *entry_io ? *entry_io : ugc_find_tag(h, name);
    if (!e)
        return UGC_E_NOT_FOUND;
    if (entry_io)
        *entry_io = e;
    if (!ugc_toc_flags_valid(e->flags)) {
        dbg_err_info("ugc_tagstruct_begin_read", "invalid TOC format");
        return UGC_E_FORMAT;
    }
    if (h->main_pfa) {
        dbg_err_crash("ugc_tagstruct_begin_read", "unexpected pfa");
        ugc_free_external_tag_file(h);
    }
    if (compressed)
        *compressed = 0;
    const bool own = (e->flags & UGC_TOC_OWN_FILE) && !(e->flags & UGC_TOC_SHARED);
    const bool shared = (e->flags & UGC_TOC_SHARED) != 0;
    int bytes = e->length;
    bool packed = false;
    if (own || shared) {
        if (ugc_get_tag_control(h, e, 0) < 1)
            dbg_err_info("ugc_tagstruct_begin_read", "unexpected external file for tag %ws",
                         e->name);
        if (ugc_create_external_tag_file(h, e->name, 0, shared ? 1 : 0) != UGC_OK)
            return UGC_E_NOT_FOUND;
        if (own && e->offset != 0) {
            dbg_err_crash("ugc_tagstruct_begin_read", "nonzero offset");
            ugc_free_external_tag_file(h);
            return UGC_E_FAILED;
        }
        const int size = tagFileSize(h);
        if (own && (is_run_mode(RUN_MODE_UGC_TRACE) || (e->flags & UGC_TOC_RAW))) {
            if (size < 0)
                dbg_err_info("ugc_tagstruct_begin_read", "can't get filesize");
            else if (size != e->length)
                dbg_err_info("ugc_tagstruct_begin_read", "filesize %ld != toc length %ld",
                             static_cast<long>(size), static_cast<long>(e->length));
            if (size >= 0)
                bytes = size;
        }
        // Nothing is read outside the tag's file.
        if (e->offset < 0 || bytes < 0 || size < 0 ||
            static_cast<long long>(e->offset) + bytes > size) {
            dbg_err_info("ugc_tagstruct_begin_read", "tag %ws outside the file", e->name);
            ugc_free_external_tag_file(h);
            return UGC_E_FORMAT;
        }
        h->tag_start = e->offset;
    } else {
        if (!ugc_is_open(h))
            return UGC_E_FORMAT;
        const long long start = static_cast<long long>(e->offset) + tagBase(h, false);
        const int size = tagFileSize(h);
        if (e->offset < 0 || e->length < 0 || start + e->length > size) {
            dbg_err_info("ugc_tagstruct_begin_read", "tag %ws outside the file", e->name);
            return UGC_E_FORMAT;
        }
        h->tag_start = static_cast<int>(start);
        if (e->flags == 0) {
            unsigned char magic[2] = {0, 0};
            if (tagPeek(h, h->tag_start, reinterpret_cast<char*>(magic), 2) == 2 &&
                magic[0] == 0x1F && magic[1] == 0x9D)
                packed = true;
            else
                bytes -= 4;
        }
    }
    // Whether a name line opens the area goes by how the tag was stored (a
    // copy reads a structure as raw bytes).
    if (stored < 0)
        stored = e->flags;
    int lineLen = 0;
    if (stored != 0 && !((stored & UGC_TOC_RAW) && (stored & UGC_TOC_OWN_FILE))) {
        const std::string want = tagUtf8(e->name);
        const int n = static_cast<int>(want.size()) + 2;
        char line[kNameLineMax + 1] = {};
        const int got = tagPeek(h, h->tag_start, line, std::min(kNameLineMax, bytes));
        if (got < 0) {
            ugc_free_external_tag_file(h);
            return UGC_E_FORMAT;
        }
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
        bytes -= lineLen;
    }
    if (e->flags != 0 && (e->flags & 7) != UGC_TOC_PLAIN)
        packed = true;
    if (bytes < 0)
        bytes = 0;
    if (!tagSeek(h, h->tag_start + lineLen)) {
        ugc_free_external_tag_file(h);
        return UGC_E_FORMAT;
    }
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
    ugc_free_external_tag_file(h);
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
    if (coretools::ugctoc::staleTable(h))
        return UGC_E_FAILED;
    if (h->paused) {
        dbg_err_info("ugc_read_tagstruct", "file is paused");
        return UGC_E_FAILED;
    }
    // A binary tag's access under way keeps the stream (tagportion.h).
    if (ugc_access_refused_mid_binary(h, UGC_PORTION_READ, name))
        return UGC_E_INVALID;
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
        if ((e->flags & UGC_TOC_OWN_FILE) && !(e->flags & UGC_TOC_SHARED))
            h->flags |= UGC_NO_SEEK;
        h->status = 0;
        result = ugc_readstruct(h, level, table, slot);
        h->flags &= ~(UGC_NO_SEEK | UGC_BINARY);
        // A stream that failed to decode, or decoded to other than the
        // announced length, is no structure read: the reader took its end
        // for the structure's.
        if (compressed && result == UGC_OK && e->data_length > 0) {
            if (h->ra_state == 2)
                ugc_stop_read_ahead(h);
            if (!h->compress_info || h->compress_info->decoded != e->data_length) {
                dbg_err_info("ugc_read_tagstruct", "tag %ws decoded %d of %d bytes", name,
                             h->compress_info ? h->compress_info->decoded : 0, e->data_length);
                result = UGC_E_FORMAT;
            }
        }
        if (result != UGC_OK)
            ugc_check_toc_error(h, name, result, h->tag_start, h->tag_start + left);
        h->version = version;
        if (!ugc_is_open(h) && mode[0] && pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, mode) == 0)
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
    if (coretools::ugctoc::staleTable(h))
        return UGC_E_FAILED;
    const ugc_toc_entry* old = ugc_find_tag(h, name);
    if (!old)
        return UGC_E_NOT_FOUND;
    // An old version in a file of its own is remembered by number: the new
    // version may be written beside it.
    const bool ownOld = (old->flags & UGC_TOC_OWN_FILE) && !(old->flags & UGC_TOC_SHARED);
    const int oldVersion = ownOld ? ugc_external_tag_version(h, name) : -1;
    // The new version is written first: a failed write leaves the old one
    // readable. The old entry comes first in the TOC, so the delete frees it.
    const int result = ugc_insert_tagstruct(h, name, table, structure, 0);
    if (result != UGC_OK)
        return result;
    if (!ownOld)
        return ugc_delete_tagstruct(h, name);
    int index = -1;
    for (int i = 0; i < xar_count(h->toc->entries) && index < 0; ++i)
        if (wcs_cmp(h->toc->entries[i].name, name) == 0)
            index = i;
    const int count = xar_count(h->toc->entries);
    const ugc_toc_entry& fresh = h->toc->entries[count - 1];
    const bool freshOwn = (fresh.flags & UGC_TOC_OWN_FILE) && !(fresh.flags & UGC_TOC_SHARED);
    // A location without versions wrote the new file in place of the old.
    if (index < 0 || index == count - 1)
        return UGC_E_FAILED;
    if (oldVersion < 0 || (freshOwn && ugc_external_tag_version(h, name) == oldVersion)) {
        xar_remove(&h->toc->entries, index, 1);
        h->flags |= UGC_TOC_DIRTY;
        return UGC_OK;
    }
    return ugc_delete_own_tag(h, index, oldVersion);
}
