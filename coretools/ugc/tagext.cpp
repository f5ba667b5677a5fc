// External tag files: a tag kept in a file of its own beside the model
// ("<model file>.<tag>.tag", one tag at offset 0, a new version per write)
// or in the model's shared tag file ("<model file>.tag", several tags at
// their offsets, kept open once opened). While one is read or written it is
// the handle's stream; the model's own stream waits in main_pfa.
//
// The names are built from the model's own name (its real name while the
// model is written through a temporary) and from tag names that pass the
// tag-name rules, so nothing outside the model's folder is named.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"

#include <cstring>
#include <string>

namespace {

// The model's own file: its real name while a temporary is written, the
// waiting stream while an external file is current.
const pfa* extModelPfa(const ugc_file* h) {
    if (h->orig_pfa)
        return h->orig_pfa;
    if (h->main_pfa)
        return h->main_pfa;
    return h->pfa;
}

// Puts the external file in as the handle's stream, the model's waiting.
void extSwitchIn(ugc_file* h, pfa* ext) {
    h->main_pfa = h->pfa;
    h->saved_buf_file_pos = h->buf_file_pos;
    h->pfa = ext;
    ugc_reset_buffer(h);
    h->buf_file_pos = 0;
}

}  // namespace

pfa* ugc_external_tag_pfa(ugc_file* h, const wchar16* tag) {
    if (!ugc_is_valid(h))
        return nullptr;
    const pfa* model = extModelPfa(h);
    if (!model || (tag && !ugc_tag_name_ok(tag, "ugc_external_tag_pfa")))
        return nullptr;
    char text[PFA_TEXT_CAP] = "";
    const int parts =
        PFA_PART_HOST | PFA_PART_DEVICE | PFA_PART_PATH | PFA_PART_NAME | PFA_PART_EXT;
    if (pfa_get_file_name(model, parts, text) != 0 || !text[0])
        return nullptr;
    std::string name = text;
    if (tag) {
        std::string utf8(static_cast<size_t>(wcs_len(tag)) * 3 + 1, '\0');
        wcs_to_utf8(utf8.data(), tag);
        utf8.resize(std::strlen(utf8.c_str()));
        name += "." + utf8;
    }
    name += ".tag";
    if (name.size() >= static_cast<size_t>(PFA_TEXT_CAP))
        return nullptr;
    PfaHandle ext;
    if (pfa_alloc_kdx_file(ext.address()) != 0 || !ext.get())
        return nullptr;
    // The raw parser: nothing in the name is expanded.
    const int hint = pfa_is_pdm_location(model) ? 0 : -1;
    if (pfa_parse_name_low(ext.get(), -1, name.c_str(), hint, 0) != 0 || pfa_is_dir(ext.get()))
        return nullptr;
    return ext.release();
}

int ugc_create_external_tag_file(ugc_file* h, const wchar16* tag, int write, int shared) {
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    if (h->flags & UGC_SHARED_TAG) {
        dbg_err_crash("ugc_create_external_tag_file", "unexpected secondary");
        h->flags &= ~UGC_SHARED_TAG;
    }
    if (h->flags & UGC_EXT_TAG) {
        dbg_err_crash("ugc_create_external_tag_file", "unexpected external");
        h->flags &= ~UGC_EXT_TAG;
    }
    if (shared && h->shared_tag_pfa && pfa_is_open(h->shared_tag_pfa)) {
        if (write)
            ugc_flush(h, 0);
        h->flags |= UGC_EXT_TAG | UGC_SHARED_TAG;
        extSwitchIn(h, h->shared_tag_pfa);
        return UGC_OK;
    }
    // A tag file checked for its name before anything is opened.
    if (!shared && !ugc_tag_name_ok(tag, "ugc_create_external_tag_file"))
        return UGC_E_TAG_NAME;
    PfaHandle ext(ugc_external_tag_pfa(h, shared ? nullptr : tag));
    if (!ext.get())
        return UGC_E_TAG_NAME;
    if (write)
        ugc_flush(h, 0);
    h->flags |= UGC_EXT_TAG | (shared ? UGC_SHARED_TAG : 0u);
    ugc_set_pfa_context(h, ext.get(), write ? 0 : 1);
    int opened = 0;
    if (!write) {
        opened = pfa_fopen(ext.get(), PFA_VERSION_NEWEST, "rb");
    } else if (shared) {
        // The shared file keeps the tags already in it: its newest version
        // is updated, a new one made only when there is none.
        opened = pfa_fopen(ext.get(), PFA_VERSION_NEWEST, "rb+");
        if (opened != 0)
            opened = pfa_fopen(ext.get(), PFA_VERSION_NEXT_NEW, "wb+");
    } else {
        opened = pfa_fopen(ext.get(), PFA_VERSION_NEXT_NEW, "wb+");
    }
    if (opened != 0) {
        ext.reset();
        h->flags &= ~(UGC_EXT_TAG | UGC_SHARED_TAG);
        return UGC_E_TAG_FILE;
    }
    // The handle takes the file over.
    if (shared)
        h->shared_tag_pfa = ext.get();
    extSwitchIn(h, ext.release());
    return UGC_OK;
}

int ugc_free_external_tag_file(ugc_file* h) {
    if (!ugc_is_valid(h) || (!h->main_pfa && !(h->flags & UGC_EXT_TAG)))
        return UGC_OK;
    if (!h->main_pfa) {
        dbg_err_crash("ugc_free_external_tag_file", "no pfa");
        h->flags &= ~(UGC_EXT_TAG | UGC_SHARED_TAG);
        return UGC_OK;
    }
    if (!(h->flags & (UGC_EXT_TAG | UGC_SHARED_TAG)))
        dbg_err_crash("ugc_free_external_tag_file", "flag mismatch");
    ugc_flush(h, 0);
    if (h->pfa != h->shared_tag_pfa) {
        pfa_flush_file(h->pfa);
        pfa_dispose(&h->pfa);
    } else {
        pfa_flush_file(h->pfa);
    }
    h->flags &= ~(UGC_EXT_TAG | UGC_SHARED_TAG);
    h->pfa = h->main_pfa;
    h->main_pfa = nullptr;
    h->buf_file_pos = h->saved_buf_file_pos;
    ugc_reset_buffer(h);
    if (h->pfa && pfa_is_open(h->pfa))
        pfa_set_file_position(h->pfa, h->buf_file_pos);
    return UGC_OK;
}

int ugc_abandon_external_tag_file(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->main_pfa || h->pfa == h->shared_tag_pfa)
        return ugc_free_external_tag_file(h);
    // The partial version goes: the newest stays the one the TOC describes.
    pfa* ext = h->pfa;
    h->buf_pos = 0;
    h->flags &= ~UGC_DIRTY;
    if (pfa_is_open(ext))
        pfa_close(ext);
    const int deleted = pfa_delete_file(ext, 0);
    ugc_free_external_tag_file(h);
    return deleted == 0 ? UGC_OK : UGC_E_FAILED;
}

int ugc_delete_external_tag_file(ugc_file* h, const wchar16* tag) {
    PfaHandle ext(ugc_external_tag_pfa(h, tag));
    if (!ext.get())
        return UGC_E_TAG_NAME;
    return pfa_delete_file(ext.get(), 1) == 0 ? UGC_OK : UGC_E_FAILED;
}

int ugc_external_tag_version(ugc_file* h, const wchar16* tag) {
    PfaHandle ext(ugc_external_tag_pfa(h, tag));
    if (!ext.get())
        return -1;
    int version = -1;
    if (pfa_resolve_version(ext.get(), 1, &version) != 0)
        version = -1;
    return version;
}

int ugc_delete_external_tag_version(ugc_file* h, const wchar16* tag, int version) {
    PfaHandle ext(ugc_external_tag_pfa(h, tag));
    if (!ext.get())
        return UGC_E_TAG_NAME;
    pfa_put_version(ext.get(), version);
    return pfa_delete_file(ext.get(), 0) == 0 ? UGC_OK : UGC_E_FAILED;
}

int ugc_external_tag_size(ugc_file* h, const wchar16* tag) {
    PfaHandle ext(ugc_external_tag_pfa(h, tag));
    if (!ext.get())
        return -1;
    int version = 0;
    int size = -1;
    if (pfa_put_latest_version(ext.get(), &version) != 0 ||
        pfa_get_file_size(ext.get(), &size) != 0)
        size = -1;
    return size;
}

int ugc_copy_external_tag_file(ugc_file* from, ugc_file* to, const wchar16* from_tag,
                               const wchar16* to_tag) {
    PfaHandle src(ugc_external_tag_pfa(from, from_tag));
    PfaHandle dst(src.get() ? ugc_external_tag_pfa(to, to_tag) : nullptr);
    if (!src.get() || !dst.get())
        return UGC_E_TAG_NAME;
    return pfa_copy_file(src.get(), 1, dst.get(), 2) == 0 ? UGC_OK : UGC_E_FAILED;
}
