// Copying tags between model files: the stored bytes moved as they are
// (under the target name, which the copied name line and the appended entry
// carry), or the tag's data decoded and written again with the target's own
// encoding. Neither reads a source nor appends to a target while a binary
// tag's access is under way on it (tagportion.h), and neither takes a handle
// whose table went stale.

#include "coretools/ugctag.h"

#include "tagportion.h"
#include "tocio.h"
#include "ugcinternal.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/scratch.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kCopyPiece = 0x20000;

// The name line of a tag: '#', the name in UTF-8, a newline.
std::string copyNameLine(const wchar16* name) {
    std::string out(static_cast<size_t>(wcs_len(name)) * 3 + 3, '\0');
    out[0] = '#';
    wcs_to_utf8(out.data() + 1, name);
    out.resize(std::strlen(out.c_str()));
    out.push_back('\n');
    return out;
}

// A handle whose table went stale (a failed pack) takes part in no copy.
bool staleEither(const ugc_file* from, const ugc_file* to) {
    return (ugc_is_valid(from) && coretools::ugctoc::staleTable(from)) ||
           (ugc_is_valid(to) && coretools::ugctoc::staleTable(to));
}

int copyBase(const ugc_file* h) { return h->version >= 960 ? h->toc_offset : 0; }

int copyFileSize(ugc_file* h) {
    int size = 0;
    pfa_flush_file(h->pfa);
    return pfa_get_file_size(h->pfa, &size) == 0 ? size : -1;
}

// count bytes from the source file at `from` to the target file at its
// position; false on a short read or a failed write.
bool copyArea(ugc_file* src, int from, ugc_file* dst, int count) {
    coretools::Scratch<char, 1> piece(kCopyPiece, coretools::kScratchNoFill);
    if (!piece.get() || pfa_set_file_position(src->pfa, from) != 0)
        return false;
    while (count > 0) {
        const int n = std::min(count, kCopyPiece);
        int got = 0;
        if (pfa_read_file(src->pfa, n, &got, piece.get()) != 0 || got != n)
            return false;
        if (pfa_write_file(dst->pfa, static_cast<unsigned>(n), piece.get()) != 0)
            return false;
        dst->buf_file_pos += n;
        count -= n;
    }
    return pfa_flush_file(dst->pfa) == 0;
}

}  // namespace

int ugc_copy_tagstruct(ugc_file* from, const wchar16* tag, ugc_file* to, const wchar16* to_tag) {
    if (staleEither(from, to))
        return UGC_E_FAILED;
    if (!ugc_is_open(from) || !ugc_is_open(to) || from->pfa == to->pfa)
        return UGC_E_FORMAT;
    // The source's binary access under way keeps its stream.
    if (ugc_access_refused_mid_binary(from, UGC_PORTION_READ, tag))
        return UGC_E_INVALID;
    ugc_toc_entry* found = ugc_find_tag(from, tag);
    if (!found)
        return UGC_E_NOT_FOUND;
    const ugc_toc_entry source = *found;
    if (!to_tag || ugc_is_toc_link_or_space(to_tag))
        return UGC_OK;
    // The target's binary tag under way keeps the data end: nothing goes
    // after its bytes.
    if (ugc_append_refused_mid_binary(to, to_tag))
        return UGC_E_INVALID;
    if (!ugc_tag_name_ok(to_tag, "ugc_copy_tagstruct"))
        return UGC_E_INVALID;
    // Offsets in the shared file are not the model's: copying them as the
    // model's bytes would copy something else.
    if (source.flags & UGC_TOC_SHARED) {
        dbg_err_crash("ugc_copy_tagstruct", "not supported yet");
        return UGC_E_FAILED;
    }
    ugc_toc* toc = nullptr;
    if (source.flags & UGC_TOC_OWN_FILE) {
        if (source.offset != 0) {
            dbg_err_crash("ugc_copy_tagstruct", "only supports one tag per file");
            return UGC_E_FAILED;
        }
        if (ugc_get_toc(to, &toc) != UGC_OK)
            return UGC_E_FORMAT;
        const int copied = ugc_copy_external_tag_file(from, to, tag, to_tag);
        if (copied != UGC_OK)
            return copied;
        ugc_toc_entry e = source;
        wcs_ncpy(e.name, to_tag, UGC_TOC_NAME_UNITS - 1);
        e.name[UGC_TOC_NAME_UNITS - 1] = 0;
        return ugc_write_toc_entry(to, &e, -1);
    }
    if (!(to->open_mode & 3))
        return UGC_E_FORMAT;
    if (ugc_get_toc(to, &toc) != UGC_OK)
        return UGC_E_FORMAT;
    // The entry's offset and the banner's both come from the file.
    const long long first = static_cast<long long>(source.offset) + copyBase(from);
    const int size = copyFileSize(from);
    if (source.offset < 0 || source.length < 0 || first + source.length > size) {
        dbg_err_info("ugc_copy_tagstruct", "tag %ws outside the file", source.name);
        return UGC_E_FORMAT;
    }
    const int start = static_cast<int>(first);  // inside the file
    // The source's name line is replaced by the target name's.
    int skip = 0;
    std::string line;
    const bool renamed = wcs_cmp(source.name, to_tag) != 0;
    if (renamed && source.flags != 0) {
        const std::string old = copyNameLine(source.name);
        std::string have(old.size(), '\0');
        int got = 0;
        if (static_cast<int>(old.size()) <= source.length &&
            pfa_set_file_position(from->pfa, start) == 0 &&
            pfa_read_file(from->pfa, static_cast<int>(old.size()), &got, have.data()) == 0 &&
            have == old) {
            skip = static_cast<int>(old.size());
            line = copyNameLine(to_tag);
        }
    }
    if (ugc_save_user_data_if_any(to, &to->user_data_copy) != UGC_OK)
        return UGC_E_FAILED;
    if (ugc_go_to_data_end(to) != UGC_OK) {
        ugc_restore_user_data_and_free(to, &to->user_data_copy);
        return UGC_E_FAILED;
    }
    int at = 0;
    ugc_tell(to, &at);
    ugc_flush(to, 0);
    ugc_reset_buffer(from);
    ugc_reset_buffer(to);
    to->buf_file_pos = at;
    bool ok = pfa_set_file_position(to->pfa, at) == 0;
    if (ok && !line.empty()) {
        ok = pfa_write_file(to->pfa, static_cast<unsigned>(line.size()), line.data()) == 0;
        to->buf_file_pos += static_cast<int>(line.size());
    }
    ok = ok && copyArea(from, start + skip, to, source.length - skip);
    ugc_reset_buffer(from);
    if (!ok) {
        dbg_err_crash("ugc_copy_tagstruct", "problem copying tag");
        // The end marker goes back where it stood.
        if (ugc_seek(to, at))
            ugc_write_end_marker(to, 1);
        ugc_restore_user_data_and_free(to, &to->user_data_copy);
        return UGC_E_FAILED;
    }
    ugc_toc_entry e = source;
    wcs_ncpy(e.name, to_tag, UGC_TOC_NAME_UNITS - 1);
    e.name[UGC_TOC_NAME_UNITS - 1] = 0;
    e.offset = at - copyBase(to);
    e.length = source.length - skip + static_cast<int>(line.size());
    ugc_seek(to, at + e.length);
    ugc_write_end_marker(to, 1);
    const int result = ugc_write_toc_entry(to, &e, -1);
    const int restored = ugc_restore_user_data_and_free(to, &to->user_data_copy);
    return result != UGC_OK ? result : restored;
}

int ugc_copy_tag_data(ugc_file* from, const wchar16* tag, ugc_file* to, const wchar16* to_tag) {
    if (staleEither(from, to))
        return UGC_E_FAILED;
    // The source's binary access under way keeps its stream.
    if (ugc_access_refused_mid_binary(from, UGC_PORTION_READ, tag))
        return UGC_E_INVALID;
    ugc_toc_entry* e = ugc_find_tag(from, tag);
    if (!e)
        return UGC_E_NOT_FOUND;
    if (ugc_append_refused_mid_binary(to, to_tag))
        return UGC_E_INVALID;
    const int flags = e->flags;
    // Read as raw bytes: decoded when compressed, not parsed.
    e->flags = (flags | UGC_TOC_RAW) & ~UGC_TOC_COMPACT;
    int result = ugc_tagstruct_begin_read_stored(from, tag, &e, &from->tag_compressed, flags);
    if (result != UGC_OK) {
        dbg_err_info("ugc_copy_tag_data", "couldn't read");
        e->flags = flags;
        return result;
    }
    int options = (flags & UGC_TOC_COMPACT) ? UGC_TAG_COMPACT : UGC_TAG_NO_COMPACT;
    if ((flags & 7) == UGC_TOC_LZW)
        options |= UGC_TAG_COMPRESS;
    if (flags & UGC_TOC_RAW)
        options |= UGC_TAG_RAW;
    result = ugc_start_write_tagstruct(to, to_tag, options);
    if (result != UGC_OK) {
        dbg_err_info("ugc_copy_tag_data", "couldn't start write");
        ugc_tagstruct_end_read(from, from->tag_compressed);
        e->flags = flags;
        return result;
    }
    int left = e->data_length >= 1 ? e->data_length : from->part_left;
    coretools::Scratch<unsigned char, 1> piece(kCopyPiece, coretools::kScratchNoFill);
    bool ok = piece.get() != nullptr;
    while (ok && left > 0) {
        const int n = std::min(left, kCopyPiece);
        if (ugc_read_bytes(from, piece.get(), n, 0) != n) {
            dbg_err_crash("ugc_copy_tag_data", "couldn't read chunk");
            ok = false;
        } else if (ugc_append_bytes(to, reinterpret_cast<const char*>(piece.get()), n) != n) {
            dbg_err_crash("ugc_copy_tag_data", "couldn't write chunk");
            ok = false;
        }
        left -= n;
    }
    ugc_tagstruct_end_read(from, from->tag_compressed);
    if (!ok)
        to->write_failed = -1;
    result = ugc_finish_write_tagstruct(to, to_tag, options);
    // The entry may have moved while the target's TOC grew only when from
    // and to share it; they never do (different streams).
    e->flags = flags;
    return result;
}
