// Tagged structures' small rules: what a tag's write options come to, the
// TOC flags and ratio stored with it, the working buffer it is read through,
// which names a tag may carry, finding its entry, and the portion state that
// every tag access records so that interleaved or unfinished accesses are
// reported (calls that refuse an access report as the state would, the state
// left as it was: tagportion.h).

#include "coretools/ugctag.h"

#include "tagportion.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <algorithm>

// ===========================================================================
// Options, flags, ratios and buffer sizes
// ===========================================================================

void ugc_decode_tag_options(const ugc_file* h, int options, ugc_tag_options* out) {
    if (!out)
        return;
    const bool hook = ugc_is_valid(h) && h->mod_value_hook != nullptr;
    const bool tagSetting = ugc_get_tag_compress() || ugc_get_tag_binary();
    out->raw = (options & UGC_TAG_RAW) ? 1 : 0;
    out->own_file = (options & UGC_TAG_OWN_FILE) ? 1 : 0;
    out->shared = (options & UGC_TAG_SHARED_FILE) ? 1 : 0;
    if ((options & UGC_TAG_COMPRESS) && tagSetting)
        out->compress = 1;
    else if (options & UGC_TAG_NO_COMPRESS)
        out->compress = 0;
    else if (hook && tagSetting)
        out->compress = 1;
    else {
        const int flag = pfa_get_compress_flag();
        out->compress = (flag != 0 && flag != 2) ? 1 : 0;
    }
    out->zlib = (out->compress && pfa_get_compress_level() != 0) ? 1 : 0;
    if (out->raw || hook || ((options & UGC_TAG_NO_COMPACT) && !out->compress))
        out->compact = 0;
    else if (options & UGC_TAG_COMPACT)
        out->compact = 1;
    else
        out->compact = ugc_get_tag_binary() ? 1 : 0;
}

int ugc_tag_format_flags(const ugc_tag_options* o) {
    if (!o)
        return UGC_TOC_PLAIN;
    int flags = !o->compress ? UGC_TOC_PLAIN : (o->zlib ? UGC_TOC_BOUND : UGC_TOC_LZW);
    if (o->compact)
        flags |= UGC_TOC_COMPACT;
    if (o->raw)
        flags |= UGC_TOC_RAW;
    if (o->shared)
        flags |= UGC_TOC_SHARED;
    else if (o->own_file)
        flags |= UGC_TOC_OWN_FILE;
    return flags;
}

int ugc_tag_ratio(int compressed, int data_bytes, int length, int best_ratio) {
    if (!compressed)
        return -1;
    if (data_bytes <= 0)
        return best_ratio;
    if (data_bytes < length)
        return 1;
    // An empty area under counted data would divide by zero: it shrank all the way.
    if (length <= 0 || length < data_bytes / UGC_TAG_RATIO_MAX)
        return UGC_TAG_RATIO_MAX;
    return data_bytes / length;
}

int ugc_tag_read_buffer(int left, int compact) {
    const int size = std::clamp(left, 0, UGC_TAG_BUFFER_MAX);
    return compact ? size + UGC_TAG_COMPACT_SLACK : size;
}

int ugc_tag_expand_buffer(int data_length, int ratio) {
    if (data_length > 0) {
        const long long wanted = static_cast<long long>(data_length) + UGC_TAG_ZBUFFER_SLACK;
        if (wanted < UGC_TAG_ZBUFFER_MIN)
            return UGC_TAG_ZBUFFER_MIN;
        if (wanted > UGC_TAG_ZBUFFER_MAX) {
            dbg_err_info("ugc_start_uncompress", "big tag");
            return UGC_TAG_ZBUFFER_MAX;
        }
        return static_cast<int>(wanted);
    }
    return std::clamp(ratio, 1, UGC_TAG_RATIO_MAX) * UGC_TAG_ZBUFFER_MIN;
}

// ===========================================================================
// Names and entries
// ===========================================================================

int ugc_tag_name_ok(const wchar16* name, const char* caller) {
    const char* who = caller ? caller : "ugc_tag_name_ok";
    if (!name || !name[0]) {
        dbg_err_info(who, "empty tag name");
        return 0;
    }
    const int len = wcs_len(name);
    if (len > UGC_TOC_NAME_UNITS - 1) {
        dbg_err_order_debug(who, "TagName is > %d \n", UGC_TOC_NAME_UNITS - 1);
        return 0;
    }
    // The name becomes part of an external file's name: nothing may lead
    // outside the model's folder.
    for (int i = 0; i < len; ++i) {
        const wchar16 c = name[i];
        const bool dots = c == u'.' && name[i + 1] == u'.';
        if (c < 0x20 || c == 0x7f || c == u'/' || c == u'\\' || c == u':' || dots) {
            dbg_err_info(who, "unsafe tag name %ws", name);
            return 0;
        }
    }
    return 1;
}

ugc_toc_entry* ugc_find_tag(ugc_file* h, const wchar16* name) {
    ugc_toc* toc = nullptr;
    if (!name || ugc_get_toc(h, &toc) != UGC_OK || !toc)
        return nullptr;
    const int count = xar_count(toc->entries);
    for (int i = 0; i < count; ++i) {
        ugc_toc_entry& e = toc->entries[i];
        if (e.length > 0 && wcs_cmp(e.name, name) == 0)
            return &e;
    }
    return nullptr;
}

int ugc_get_toc_entries(ugc_file* h, int* count, ugc_toc_entry** entries) {
    ugc_toc* toc = nullptr;
    const int result = ugc_get_toc(h, &toc);
    const bool ok = result == UGC_OK && toc;
    if (count)
        *count = ok ? xar_count(toc->entries) : -1;
    if (entries)
        *entries = ok ? toc->entries : nullptr;
    return ok ? UGC_OK : (result != UGC_OK ? result : UGC_E_FAILED);
}

// ===========================================================================
// The portion state
// ===========================================================================

namespace {

// The reports of an access given flags and name when the access under way
// is `old` of `current` (null or empty: none).
void reportPortion(int old, const wchar16* current, int flags, const wchar16* name) {
    const char* who = "ugc_set_cur_portion";
    const int cut = UGC_PORTION_NAME_UNITS - 1;
    if (current && current[0] && name && wcs_ncmp(current, name, cut) != 0)
        dbg_err_crash(who, "tag mismatch");
    const int portion = flags & UGC_PORTION_MASK;
    const int oldPortion = old & UGC_PORTION_MASK;
    if ((flags & (UGC_PORTION_READ | UGC_PORTION_WRITE)) || flags == 0) {
        if ((old & UGC_PORTION_READ) && (flags & UGC_PORTION_WRITE))
            dbg_err_crash(who, "writing while reading");
        else if ((old & UGC_PORTION_WRITE) && (flags & UGC_PORTION_READ))
            dbg_err_crash(who, "reading while writing");
        else if (old != 0) {
            const bool open = oldPortion == UGC_PORTION_FIRST || oldPortion == UGC_PORTION_MIDDLE;
            if (open && flags == 0)
                dbg_err_info(who, "reset encountered");
            else if (open && portion != UGC_PORTION_MIDDLE && portion != UGC_PORTION_LAST)
                dbg_err_crash(who, "supposed to be working");
            else if (!open && flags != 0)
                dbg_err_crash(who, "supposed to be finishing");
        } else if (portion == UGC_PORTION_MIDDLE || portion == UGC_PORTION_LAST) {
            dbg_err_crash(who, "can't start in the middle");
        }
    } else {
        dbg_err_crash(who, "invalid state");
    }
}

}  // namespace

void ugc_set_cur_portion(ugc_file* h, int flags, const wchar16* name) {
    if (!ugc_is_valid(h) || !h->toc)
        return;
    const int old = h->toc->portion_state;
    const int cut = UGC_PORTION_NAME_UNITS - 1;
    wchar16*& current = h->cur_portion;
    reportPortion(old, current, flags, name);
    if (flags == 0) {
        if (current)
            current[0] = 0;
    } else if (name && (!current || !current[0])) {
        if (!current)
            current = static_cast<wchar16*>(
                memmgr_getmem(h->pool, UGC_PORTION_NAME_UNITS * sizeof(wchar16)));
        if (current) {
            wcs_ncpy(current, name, cut);
            current[cut] = 0;
        }
    }
    h->toc->portion_state = flags;
}

void ugc_report_cur_portion(const ugc_file* h, int flags, const wchar16* name) {
    // A handle whose TOC is not read yet has no access under way: the lines
    // are those its first access would meet once the TOC is read.
    if (ugc_is_valid(h))
        reportPortion(h->toc ? h->toc->portion_state : 0, h->toc ? h->cur_portion : nullptr, flags,
                      name);
}

int ugc_binary_write_under_way(const ugc_file* h) {
    const int state = ugc_is_valid(h) && h->toc ? h->toc->portion_state : 0;
    const int open = state & UGC_PORTION_MASK;
    return (state & UGC_PORTION_WRITE) && (open == UGC_PORTION_FIRST || open == UGC_PORTION_MIDDLE);
}

int ugc_binary_read_under_way(const ugc_file* h) {
    const int state = ugc_is_valid(h) && h->toc ? h->toc->portion_state : 0;
    const int open = state & UGC_PORTION_MASK;
    return (state & UGC_PORTION_READ) && (open == UGC_PORTION_FIRST || open == UGC_PORTION_MIDDLE);
}

int ugc_access_refused_mid_binary(const ugc_file* h, int flags, const wchar16* name) {
    if (!ugc_binary_write_under_way(h) && !ugc_binary_read_under_way(h))
        return 0;
    ugc_report_cur_portion(h, flags, name);
    return 1;
}

int ugc_append_refused_mid_binary(const ugc_file* h, const wchar16* name) {
    return ugc_access_refused_mid_binary(h, UGC_PORTION_WRITE, name);
}
