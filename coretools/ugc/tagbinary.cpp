// Binary tags: raw bytes stored under a tag name (TOC flag 0x10), written and
// read whole or in portions (first, middle, last), so that large data need
// not be held in memory at once. Each call records its portion state.

#include "coretools/ugctag.h"

#include "tagportion.h"
#include "tocio.h"

#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"

namespace {

bool binaryEndsAccess(int portion) {
    const int p = portion & UGC_PORTION_MASK;
    return p == UGC_PORTION_WHOLE || p == UGC_PORTION_LAST;
}

bool binaryStartsAccess(int portion) {
    const int p = portion & UGC_PORTION_MASK;
    return p == UGC_PORTION_WHOLE || p == UGC_PORTION_FIRST;
}

// A portion out of order would append its bytes to the wrong tag, record
// the tag at another's offset or read from where another access left the
// stream: a middle or last portion needs its own tag's access of the same
// kind under way, a whole tag or a first portion needs no access under way
// at all (a read's or a write's). The access under way (its state and name)
// is left as it was.
bool binaryInOrder(const ugc_file* h, const wchar16* name, int portion, bool write) {
    const bool reading = ugc_binary_read_under_way(h) != 0;
    const bool writing = ugc_binary_write_under_way(h) != 0;
    if (binaryStartsAccess(portion))
        return !reading && !writing;
    return (write ? writing : reading) && h->cur_portion &&
           wcs_ncmp(h->cur_portion, name, UGC_PORTION_NAME_UNITS - 1) == 0;
}

}  // namespace

int ugc_write_binary_tag_low(ugc_file* h, const wchar16* name, const void* data, int length,
                             int portion, int options) {
    if (!ugc_is_valid(h) || !name || !name[0] || (!data && length > 0) ||
        (portion & UGC_PORTION_READ))
        return UGC_E_INVALID;
    // A failed pack left a table that no longer describes the file.
    if (coretools::ugctoc::staleTable(h))
        return UGC_E_FAILED;
    if (!binaryInOrder(h, name, portion, true)) {
        // Reported as the portion state reports such an access; the state
        // is not changed, so the access under way goes on.
        ugc_report_cur_portion(h, portion | UGC_PORTION_WRITE, name);
        return UGC_E_INVALID;
    }
    if (options & UGC_TAG_COMPACT) {
        dbg_err_crash("ugc_write_binary_tag_low", "Invalid tag_flag");
        options &= ~UGC_TAG_COMPACT;
    }
    options |= UGC_TAG_RAW | UGC_TAG_NO_COMPACT;
    if (!(options & UGC_TAG_COMPRESS))
        options |= UGC_TAG_NO_COMPRESS;
    options |= ugc_get_tag_control(h, const_cast<wchar16*>(name), options);
    const int toc = ugc_read_toc(h);
    if (toc != UGC_OK)
        return toc;
    ugc_set_cur_portion(h, portion | UGC_PORTION_WRITE, name);
    if (binaryStartsAccess(portion)) {
        const int started = ugc_start_write_tagstruct(h, name, options);
        if (started != UGC_OK) {
            ugc_set_cur_portion(h, 0, name);
            return started;
        }
    }
    if (length > 0)
        ugc_append_bytes(h, static_cast<const char*>(data), length);
    else if ((portion & UGC_PORTION_MASK) != UGC_PORTION_LAST)
        dbg_err_order_debug("ugc_write_binary_tag_low", "No data for %ws", name);
    if (!binaryEndsAccess(portion))
        return UGC_OK;
    const int result = ugc_finish_write_tagstruct(h, name, options);
    ugc_set_cur_portion(h, 0, name);
    return result;
}

int ugc_read_binary_tag_low(ugc_file* h, const wchar16* name, void* buffer, int length,
                            int portion) {
    if (!ugc_is_valid(h) || !name || !name[0] || (!buffer && length > 0) ||
        (portion & UGC_PORTION_WRITE))
        return -1;
    if (coretools::ugctoc::staleTable(h))
        return -1;
    if (!binaryInOrder(h, name, portion, false)) {
        // Reported as the portion state reports such an access; nothing is
        // read and the access under way goes on.
        ugc_report_cur_portion(h, portion | UGC_PORTION_READ, name);
        return -1;
    }
    if (ugc_read_toc(h) != UGC_OK)
        return -1;
    ugc_set_cur_portion(h, portion | UGC_PORTION_READ, name);
    if (binaryStartsAccess(portion)) {
        ugc_toc_entry* entry = nullptr;
        int status = ugc_tagstruct_begin_read(h, name, &entry, &h->tag_compressed);
        if (status == UGC_OK && !(h->flags & UGC_NO_END_MARK)) {
            dbg_err_crash("ugc_read_binary_tagstruct_low", "%ws has no nonugc flag", name);
            ugc_tagstruct_end_read(h, h->tag_compressed);
            status = UGC_E_NOT_FOUND;
        }
        if (status != UGC_OK) {
            ugc_set_cur_portion(h, 0, name);
            return -1;
        }
    }
    int result = 0;
    if (buffer && length > 0) {
        result = ugc_read_bytes(h, static_cast<unsigned char*>(buffer), length, 0);
        if (result < 0)
            result = -1;
    } else if ((portion & UGC_PORTION_MASK) != UGC_PORTION_LAST) {
        dbg_err_order_debug("ugc_read_binary_tag_low", "No buffer for %ws", name);
    }
    // A first portion that failed ends the access it began: its caller,
    // told -1, has no access to finish, and the handle's part would stay
    // the tag's for the next read.
    if (binaryEndsAccess(portion) || (result < 0 && binaryStartsAccess(portion))) {
        ugc_tagstruct_end_read(h, h->tag_compressed);
        ugc_set_cur_portion(h, 0, name);
    }
    return result;
}

int ugc_take_back_binary_write(ugc_file* h) {
    if (!ugc_binary_write_under_way(h))
        return 0;
    dbg_err_info("ugc_take_back_binary_write", "unfinished binary tag %ws taken back",
                 h->cur_portion ? h->cur_portion : u"");
    ugc_take_back_tag_write(h);
    h->toc->portion_state = 0;
    if (h->cur_portion)
        h->cur_portion[0] = 0;
    // The handle's own failure: its close answers so.
    h->write_failed = -1;
    return 1;
}

int ugc_binary_tag_size(ugc_file* h, const wchar16* name) {
    const ugc_toc_entry* e = ugc_find_tag(h, name);
    if (!e || !(e->flags & UGC_TOC_RAW))
        return -1;
    if ((e->flags & UGC_TOC_OWN_FILE) && !(e->flags & UGC_TOC_SHARED))
        return ugc_external_tag_size(h, name);
    return e->length;
}

int ugc_binary_tag_data_length(ugc_file* h, const wchar16* name) {
    if (!ugc_is_valid(h))
        return -1;
    const ugc_toc_entry* e = ugc_find_tag(h, name);
    return e && (e->flags & UGC_TOC_RAW) ? e->data_length : -1;
}
