// The container handle: allocation, validity, release and accessors, and the
// dump of the structure-name stack.
//
// Divisions: 1. allocation; 2. release; 3. accessors; 4. file name and the
// name-stack dump.
//
// Release grows with the container: each part of the container that gives the
// handle something to own adds its release to ugc_free, in this order: the
// read-ahead thread, the table of contents, the stream and its copies, the
// converters and method tables, the data slots, the tag files and the portion
// name.

#include "coretools/ugc.h"

#include "coretools/notify.h"

#include "coretools/ugcio.h"
#include "coretools/ugctoc.h"
#include "coretools/ugcvalue.h"

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/spg.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <atomic>
#include <cstring>

namespace {

// Allocates, checks, releases and queries the container handle. A handle carries a magic number
// that ugc_is_valid compares, and the accessors read a field only after that test, giving a fixed
// fallback otherwise. ugc_alloc_file adds a pfa to what ugc_alloc_handle makes. ugc_dispose runs
// ugc_free, which releases the owned parts and clears the magic, and then returns the block
// itself, so ugc_free alone leaves the block and its pfa allocated. One process-wide pointer names
// the handle whose name stack is dumped.
const wchar16 kNullTitle[] = u"NULL";

// Not owned: ugc_free clears it when the handle it names is released. The relaxed order covers
// only the pointer's own value, not the contents of the handle.
std::atomic<ugc_file*> sDumpHandle{nullptr};

}  // namespace

// ===========================================================================
// 1. Allocation
// ===========================================================================

int ugc_alloc_handle(ugc_file** out) {
    if (!out)
        return UGC_E_INVALID;
    *out = nullptr;
    // The compact encoding's real-number tables, once per process.
    ugc22_init_real_tables();
    btkMemMgr* pool = memmgr_for_current_thread();
    auto* handle = static_cast<ugc_file*>(memmgr_getmem(pool, sizeof(ugc_file)));
    if (!handle)
        return UGC_E_NO_MEMORY;
    handle->level = -1;
    handle->flags = UGC_WRITE_END;
    // ugc_get_obj_type also answers -1 for an invalid handle, so that answer alone does not tell a
    // fresh handle from an invalid one.
    handle->obj_type = -1;
    handle->part_left = -1;
    handle->part_size = -1;
    // sizeof takes in the terminator: five units, four letters and the zero.
    std::memcpy(handle->title_text, kNullTitle, sizeof(kNullTitle));
    // From here on ugc_is_valid accepts the handle, which ugc_alloc_file needs when it has to
    // dispose of it again.
    handle->magic = UGC_MAGIC;
    handle->pool = pool;
    *out = handle;
    return UGC_OK;
}

int ugc_alloc_file(ugc_file** out) {
    const int result = ugc_alloc_handle(out);
    if (result != UGC_OK)
        return result;
    if (pfa_alloc_kdx_file(&(*out)->pfa) != 0 || !(*out)->pfa) {
        // ugc_dispose also sets *out to null, so the caller never receives a handle without its
        // pfa.
        ugc_dispose(out, 0);
        return UGC_E_NO_MEMORY;
    }
    return UGC_OK;
}

int ugc_is_valid(const ugc_file* handle) { return handle && handle->magic == UGC_MAGIC; }

// ===========================================================================
// 2. Release
// ===========================================================================

int ugc_free(ugc_file* handle) {
    // A second ugc_free on a block not yet returned ends here, because the first one cleared the
    // magic.
    if (!ugc_is_valid(handle))
        return UGC_E_INVALID;
    // The read-ahead thread ends before anything it uses is released.
    ugc_stop_read_ahead(handle);
    ugc_free_toc(&handle->toc);
    // An external tag file left current gives the model's stream back; the
    // shared tag file and a saved user-data block go with the handle.
    if (handle->main_pfa) {
        // The shared tag file is skipped here because it is disposed of below; disposing of it
        // twice would release it twice.
        if (handle->pfa != handle->shared_tag_pfa)
            pfa_dispose(&handle->pfa);
        // With the model's stream current again, the close further down acts on it and not on the
        // tag file.
        handle->pfa = handle->main_pfa;
        handle->main_pfa = nullptr;
        handle->flags &= ~(UGC_EXT_TAG | UGC_SHARED_TAG);
    }
    pfa_dispose(&handle->shared_tag_pfa);
    // The file is closed, then deleted, then its pfa goes: the deletion still needs the pfa to say
    // which file is meant.
    if (handle->user_data_copy) {
        pfa_close(handle->user_data_copy);
        pfa_delete_file(handle->user_data_copy, 0);
        pfa_dispose(&handle->user_data_copy);
    }
    // The stream closes before its temporary and local copies are deleted.
    if (handle->pfa && pfa_is_open(handle->pfa))
        pfa_close(handle->pfa);
    handle->fopen_mode[0] = '\0';
    // The copies are deleted while their names still exist; the names are released just below.
    if (handle->temp_copy_name)
        Win32_delete_file(handle->temp_copy_name);
    if (handle->local_copy_name)
        Win32_delete_file(handle->local_copy_name);
    relmem(&handle->file_name);
    relmem(&handle->local_copy_name);
    relmem(&handle->temp_copy_name);
    relmem(&handle->header_line);
    relmem(&handle->cur_portion);
    relmem(&handle->tag_tail);
    ugc_release_transcoding(handle);
    ugc_release_field_names(handle);
    data_slots_free_all(&handle->data_slots);
    // A paused file is only reported; the release goes on.
    if (handle->paused)
        dbg_err_info("ugc_free", "file is paused");
    // Cleared only when it names this handle, so that releasing one handle does not switch off the
    // dump of another.
    if (sDumpHandle.load(std::memory_order_relaxed) == handle)
        sDumpHandle.store(nullptr, std::memory_order_relaxed);
    handle->magic = 0;
    // allow(bare-status): ugc_free answers 1 for "released", a result beside its statuses
    return 1;
}

// Releases everything ugc_free leaves. With free_pfa zero, pfa and orig_pfa stay allocated, and
// the caller must hold its own pointers to them, since the handle's block is gone afterwards.
int ugc_dispose(ugc_file** handle, int free_pfa) {
    if (!handle || !ugc_is_valid(*handle)) {
        dbg_err_crash("ugc_dispose", "invalid file");
        return UGC_E_INVALID;
    }
    ugc_file* h = *handle;
    int result = UGC_OK;
    // ugc_free answers 1 for success, not UGC_OK, hence the comparison with 1.
    if (ugc_free(h) != 1)
        result = UGC_E_FAILED;
    // This follows ugc_free because that call may put main_pfa back into h->pfa and closes the
    // stream. A failure here is remembered in result, but the remaining releases still run.
    if (free_pfa) {
        if (h->pfa && pfa_dispose(&h->pfa) != 0)
            result = UGC_E_FAILED;
        if (h->orig_pfa && pfa_dispose(&h->orig_pfa) != 0)
            result = UGC_E_FAILED;
    }
    rlsmem(h);
    *handle = nullptr;
    return result;
}

// ===========================================================================
// 3. Accessors
// ===========================================================================

int ugc_get_version(const ugc_file* h) { return ugc_is_valid(h) ? h->version : -1; }
int ugc_get_uobjid(const ugc_file* h) { return ugc_is_valid(h) ? h->uobjid : -1; }
int ugc_get_header_aux(const ugc_file* h) { return ugc_is_valid(h) ? h->header_aux : -1; }
int ugc_get_file_type(const ugc_file* h) { return ugc_is_valid(h) ? h->file_type : -1; }
int ugc_get_obj_type(const ugc_file* h) { return ugc_is_valid(h) ? h->obj_type : -1; }
const wchar16* ugc_get_name(const ugc_file* h) { return ugc_is_valid(h) ? h->file_name : nullptr; }
const char* ugc_get_fopen_mode(const ugc_file* h) {
    return ugc_is_valid(h) ? h->fopen_mode : nullptr;
}
int ugc_is_meta_only(const ugc_file* h) { return ugc_is_valid(h) && h->data_format == 2; }
int ugc_has_no_file(const ugc_file* h) { return ugc_is_valid(h) && !h->pfa && h->data_format != 0; }

// Gives the pfa the caller originally opened. When the handle works on a local or temporary copy
// and no original is kept, the answer is null rather than the copy's pfa.
pfa* ugc_get_pfa(const ugc_file* h) {
    if (!ugc_is_valid(h))
        return nullptr;
    if (h->orig_pfa)
        return h->orig_pfa;
    if (h->local_copy_name || h->temp_copy_name)
        return nullptr;
    return h->pfa;
}

int ugc_uses_tag_control(const ugc_file* h) {
    return ugc_is_valid(h) && (h->flags & UGC_TAG_CONTROL) != 0;
}
int ugc_is_writing(const ugc_file* h) {
    return ugc_is_valid(h) && (h->flags & UGC_WRITING_STRUCT) != 0;
}
int ugc_get_line_too_long(const ugc_file* h) { return ugc_is_valid(h) ? h->line_too_long : 0; }
int ugc_get_status(const ugc_file* h) { return ugc_is_valid(h) ? h->status : UGC_E_INVALID; }

int ugc_set_status(ugc_file* h, int status) {
    if (!ugc_is_valid(h))
        return 0;
    h->status = status;
    return 1;
}

int ugc_get_user_value(const ugc_file* h) { return ugc_is_valid(h) ? h->user_value : 0; }

// Answers the previous value. Zero can therefore mean an invalid handle or a previous value of
// zero.
int ugc_set_user_value(ugc_file* h, int value) {
    if (!ugc_is_valid(h))
        return 0;
    const int old = h->user_value;
    h->user_value = value;
    return old;
}

// A negative version is refused with -1 and changes nothing; otherwise the previous version comes
// back.
int ugc_set_write_version(ugc_file* h, int version) {
    if (!ugc_is_valid(h) || version < 0)
        return -1;
    const int old = h->write_version;
    h->write_version = version;
    return old;
}

DbmsOp_Info* ugc_get_op_info(const ugc_file* h) { return ugc_is_valid(h) ? h->op_info : nullptr; }
btkMemMgr* ugc_get_pool(const ugc_file* h) { return ugc_is_valid(h) ? h->pool : nullptr; }
int ugc_get_transcode(const ugc_file* h) { return ugc_is_valid(h) ? h->xcode_on : 0; }

int ugc_can_put_neutral_data(const ugc_file* h) {
    return ugc_is_valid(h) && h->pfa && pfaloc_supports_method(h->pfa, PfaPutNeutralData) != 0;
}

int ugc_supports_tag_hints(const ugc_file* h) {
    return ugc_is_valid(h) && h->pfa ? pfaloc_supports_ugc_tag_hints(h->pfa) : 0;
}

int ugc_put_tag_hints(ugc_file* h, int count, const wchar16** hints) {
    if (!ugc_is_valid(h) || !h->pfa)
        return UGC_E_FAILED;
    return pfaloc_put_ugc_tag_hints(h->pfa, count, hints);
}

int ugc_toc_geometry_known(const ugc_file* h) {
    return ugc_is_valid(h) && h->toc && h->toc->blocks && xar_count(h->toc->blocks) > 0 &&
           h->toc->blocks[0].line_len > 0;
}

// Needs the file itself and not a copy, uncompressed tags and a loaded table of contents. Version
// 960 is also the first whose header line carries the body offset.
int ugc_can_update_in_place(const ugc_file* h) {
    if (!ugc_is_valid(h) || !pfa_is_valid(h->pfa))
        return 0;
    if (h->local_copy_name || h->temp_copy_name || h->orig_pfa || h->tag_compressed)
        return 0;
    if (h->version < 960 || !h->toc)
        return 0;
    const ugc_toc* toc = h->toc;
    // One block with at least one line and one entry are the minimum.
    if (toc->block_count < 1 || xar_count(toc->blocks) < 1 || toc->blocks[0].line_count < 1 ||
        xar_count(toc->entries) < 1)
        return 0;
    return !pfa_is_sv_location(h->pfa);
}

int ugc_data_version_ok(const ugc_file* h) {
    return ugc_is_valid(h) && h->data_format != 2 && h->version >= 958;
}

int ugc_is_family_type(int type_code) { return type_code == 50 || type_code == 51; }

// ===========================================================================
// 4. File name and the name-stack dump
// ===========================================================================

int ugc_get_file_name(const ugc_file* h, char* out) {
    if (!out)
        return 0;
    // Emptied first, so a failure after this point leaves an empty string.
    out[0] = '\0';
    if (!ugc_is_valid(h) || !h->pfa)
        return 0;
    // No buffer size is passed for the full name, so out must have room for the longest one.
    if (pfa_is_location_type(h->pfa, 1))
        pfa_get_file_name(h->pfa, 62, out);
    else
        pfa_get_full_name(h->pfa, out);
    return 1;
}

// Null switches the dump off, as ugc_dump_name_stack returns at once for an invalid handle.
void ugc_set_dump_handle(ugc_file* handle) { sDumpHandle.store(handle, std::memory_order_relaxed); }

void ugc_dump_name_stack() {
    const ugc_file* h = sDumpHandle.load(std::memory_order_relaxed);
    if (!ugc_is_valid(h))
        return;
    // The depth may exceed the stack's size; only the entries that exist are read.
    int count = h->name_depth;
    if (count > UGC_NAME_STACK_SIZE)
        count = UGC_NAME_STACK_SIZE;
    for (int i = 0; i < count; ++i) {
        char blanks[33];
        // One blank per level, up to 32, which with the terminator fills the 33 bytes: entry 3
        // gets three blanks, entry 40 would get 32.
        const int indent = i < 32 ? i : 32;
        std::memset(blanks, ' ', indent);
        blanks[indent] = '\0';
        spg_printf("%s%s\n", blanks, h->name_stack[i] ? h->name_stack[i] : "");
    }
}
