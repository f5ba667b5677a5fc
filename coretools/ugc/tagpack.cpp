// Packing a model file: the tags after freed areas are moved down over them
// and the file ends after the last tag (its user-data block, in files of
// version 959 or before, after the end marker again).
//
// The packed file is built in an exclusive temporary beside the model (the
// model's permissions given to it) and placed over the model only when
// every move, the TOC and the flush succeeded; the handle then goes on with
// the packed file. A failure before the placing, or a placing that left the
// model as it was, deletes the temporary and leaves the model and the
// handle's TOC as they were: moving tags in place could leave a TOC
// pointing at data already overwritten. A placing that failed after the
// model's bytes began to change (a copy in place cut part-way) leaves the
// whole packed content in the temporary and the handle's table stale, as
// does a model that cannot be opened again after the pack, and a placing
// that put the packed file under the model's name but left another
// program's save (made meanwhile) under the temporary's: the handle then
// answers a failure to every read, table write and close (UGC_STALE_TABLE)
// and writes nothing more.

#include "coretools/ugctag.h"
#include "openfiles.h"
#include "tocio.h"
#include "ugcinternal.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/scratch.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "tagportion.h"

#include "btk/xar.h"

#include "winshim/path.h"
#include "winshim/syscall.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPackPiece = 0x20000;
constexpr int kPackThreshold = 51200;

bool packNameIs(const wchar16* name, const char* ascii) {
    for (int i = 0;; ++i) {
        if (name[i] != static_cast<unsigned char>(ascii[i]))
            return false;
        if (!ascii[i])
            return true;
    }
}

bool packIsSpecial(const ugc_toc_entry& e) {
    return packNameIs(e.name, UGC_TOC_SPACE_NAME) || packNameIs(e.name, UGC_TOC_LINK_NAME);
}

// Tags outside the model's body (own files, the shared file) never move.
bool packIsExternal(const ugc_toc_entry& e) {
    return (e.flags & (UGC_TOC_OWN_FILE | UGC_TOC_SHARED)) != 0;
}

std::string packFullName(const pfa* p) {
    char name[PFA_TEXT_CAP] = "";
    if (!p || pfa_get_full_name(p, name) != 0)
        return {};
    return name;
}

// count bytes of the model from `from` appended to the temporary.
bool packCopy(pfa* model, int from, pfa* temp, int count, char* piece) {
    if (count < 0 || pfa_set_file_position(model, from) != 0)
        return false;
    while (count > 0) {
        const int n = std::min(count, kPackPiece);
        int got = 0;
        if (pfa_read_file(model, n, &got, piece) != 0 || got != n ||
            pfa_write_raw(temp, n, piece) != 0)
            return false;
        count -= n;
    }
    return pfa_flush_file(temp) == 0;
}

// What the handle had before the pack, given back on failure.
struct PackSaved {
    ugc_toc_entry* entries = nullptr;
    std::vector<ugc_toc_block> blocks;
    int block_count = 0;
    int first_entry_offset = -1;
};

// The entries in offset order and the first freed area's offset; false
// when there is no freed area or packing is not worth it.
bool packWorthIt(const ugc_toc* toc, std::vector<ugc_toc_entry>& sorted, int* firstFree) {
    const int count = xar_count(toc->entries);
    bool anyFree = false;
    for (int i = 0; i < count && !anyFree; ++i)
        anyFree = packNameIs(toc->entries[i].name, UGC_TOC_SPACE_NAME);
    if (!anyFree)
        return false;
    sorted.assign(toc->entries, toc->entries + count);
    std::qsort(sorted.data(), sorted.size(), sizeof(ugc_toc_entry), ugc_compare_tag_offsets);
    long long freeBytes = 0;
    long long movedBytes = 0;
    *firstFree = -1;
    for (const ugc_toc_entry& e : sorted) {
        if (packIsExternal(e))
            continue;
        if (packIsSpecial(e)) {
            freeBytes += e.length;
            if (*firstFree < 0 && packNameIs(e.name, UGC_TOC_SPACE_NAME))
                *firstFree = e.offset;
        } else if (*firstFree >= 0) {
            movedBytes += e.length;
        }
    }
    return *firstFree >= 0 &&
           ugc_worth_packing(static_cast<int>(std::min<long long>(freeBytes, 1 << 30)),
                             static_cast<int>(std::min<long long>(movedBytes, 1 << 30)));
}

// Where the packed file's writing starts (the first freed area, or the
// second TOC block when that comes first) and the model's size; false when
// the size is unknown or the start lies outside the file.
bool packWriteStart(ugc_file* h, const ugc_toc* toc, int firstFree, int base, long long* write,
                    int* size) {
    ugc_flush(h, 0);
    pfa_flush_file(h->pfa);
    if (pfa_get_file_size(h->pfa, size) != 0)
        return false;
    *write = static_cast<long long>(firstFree) + base;
    if (toc->block_count > 1 && toc->blocks[1].start > 0 && toc->blocks[1].start < *write)
        *write = toc->blocks[1].start;
    return *write >= 0 && *write <= *size;
}

// Every area to move must lie inside the file, after the kept part.
bool packAreasInside(const std::vector<ugc_toc_entry>& sorted, int base, long long write,
                     int size) {
    for (const ugc_toc_entry& e : sorted) {
        if (packIsExternal(e))
            continue;
        const long long at = static_cast<long long>(e.offset) + base;
        if (e.offset < 0 || e.length < 0 || at + e.length > size ||
            (at < write && at + e.length > write)) {
            dbg_err_info("ugc_pack_ugc_file", "tag %ws outside the file", e.name);
            return false;
        }
    }
    return true;
}

// The kept part and then every tag of the body after it into the
// temporary, each entry taking its new offset; *pos the end written,
// *anyInBody whether a tag lies in the body.
bool packMoveTags(pfa* model, pfa* temp, std::vector<ugc_toc_entry>& sorted, int base,
                  long long write, long long* pos, bool* anyInBody) {
    coretools::Scratch<char, 1> piece(kPackPiece, coretools::kScratchNoFill);
    bool ok = piece.get() && packCopy(model, 0, temp, static_cast<int>(write), piece.get());
    *pos = write;
    *anyInBody = false;
    for (ugc_toc_entry& e : sorted) {
        if (!ok)
            break;
        if (packIsExternal(e))
            continue;
        *anyInBody = true;
        const long long at = static_cast<long long>(e.offset) + base;
        if (at < write)
            continue;
        ok = packCopy(model, static_cast<int>(at), temp, e.length, piece.get());
        e.offset = static_cast<int>(*pos - base);
        *pos += e.length;
    }
    return ok;
}

// The packed file ends at pos (after the TOC's end when no tag lies in the
// body) with the end marker; the handle writes into the temporary.
bool packWriteEnd(ugc_file* h, pfa* temp, bool anyInBody, long long pos) {
    if (!anyInBody) {
        const bool atEnd = ugc_go_to_toc_end(h) == UGC_OK;
        int at = 0;
        ugc_tell(h, &at);
        pos = at;
        if (!atEnd)
            return false;
    }
    ugc_reset_buffer(h);
    h->buf_file_pos = static_cast<int>(pos);
    return pfa_flush_file(temp) == 0 && pfa_truncate_file(temp, static_cast<int>(pos)) == 0 &&
           pfa_set_file_position(temp, static_cast<int>(pos)) == 0 &&
           ugc_write_end_marker(h, 1) == UGC_OK;
}

// The moved entries become the TOC (the old ones kept in saved); the blocks
// after the first go.
bool packNewToc(ugc_file* h, ugc_toc* toc, const std::vector<ugc_toc_entry>& sorted,
                PackSaved& saved) {
    saved.entries = toc->entries;
    toc->entries =
        static_cast<ugc_toc_entry*>(memmgr_xar_alloc(h->pool, 0, sizeof(ugc_toc_entry), 8));
    if (!toc->entries)
        return false;
    bool ok = true;
    if (!sorted.empty())
        ok = xar_append(&toc->entries, static_cast<int>(sorted.size()), sorted.data()) != nullptr;
    xar_resize(&toc->blocks, 1);
    toc->block_count = 1;
    return ok && ugc_write_toc_to_disk(h, 0, 0) == UGC_OK;
}

// What the placing of the packed file left.
enum class PackPlaced {
    kPacked,   // the packed file in the model's place, open for update
    kAsItWas,  // the model as it was, open for update
    kStale,    // the model changed (or cannot be opened): the table is stale
};

// The packed file takes the model's place as every replaced file does
// (ugc_place_file: its attributes kept, else written over it in place); the
// temporary is the helper's from here. The model is opened for update again
// unless its bytes changed without the packed file taking its place whole.
PackPlaced packRename(ugc_file* h, pfa* model, pfa** temp) {
    const std::string tempName = packFullName(*temp);
    pfa_close(*temp);
    pfa_close(model);
    const int placed = tempName.empty()
                           ? UGC_E_FAILED
                           : ugc_place_file(tempName.c_str(), model, UGC_PLACE_REPLACE);
    pfa_dispose(temp);
    h->open_mode = 35;
    std::strcpy(h->fopen_mode, "rb+");
    if (placed == UGC_PLACE_CHANGED) {
        char name[PFA_TEXT_CAP] = "";
        pfa_get_full_name(model, name);
        dbg_err_info("ugc_pack_ugc_file", "%s partly packed; the packed file is kept in %s", name,
                     tempName.c_str());
        return PackPlaced::kStale;
    }
    // The packed file under the model's name, another program's file
    // (saved there meanwhile) under the temporary's: the table describes
    // neither the model as it was nor a file this handle opened.
    if (placed == coretools::ugcopen::UGC_PLACE_OTHERS_KEPT)
        return PackPlaced::kStale;
    if (pfa_fopen(model, PFA_VERSION_AS_NAMED, "rb+") != 0) {
        dbg_err_info("ugc_pack_ugc_file", "the model cannot be opened again");
        return PackPlaced::kStale;
    }
    return placed == UGC_OK ? PackPlaced::kPacked : PackPlaced::kAsItWas;
}

// Everything back as it was: the temporary deleted, the user data back,
// the handle on the model at its position, the TOC's entries and blocks.
void packRestore(ugc_file* h, ugc_toc* toc, pfa* model, pfa** temp, pfa** userData,
                 PackSaved& saved, int savedPos) {
    ugc_drop_temp(temp);
    ugc_restore_user_data_and_free(h, userData);
    h->pfa = model;
    ugc_reset_buffer(h);
    h->buf_file_pos = savedPos;
    if (pfa_is_open(model))
        pfa_set_file_position(model, savedPos);
    if (saved.entries) {
        xar_free(&toc->entries);
        toc->entries = saved.entries;
    }
    xar_resize(&toc->blocks, static_cast<int>(saved.blocks.size()));
    if (!saved.blocks.empty())
        std::memcpy(toc->blocks, saved.blocks.data(), saved.blocks.size() * sizeof(ugc_toc_block));
    toc->block_count = saved.block_count;
    toc->first_entry_offset = saved.first_entry_offset;
}

}  // namespace

int ugc_compare_tag_offsets(const void* a, const void* b) {
    const auto* x = static_cast<const ugc_toc_entry*>(a);
    const auto* y = static_cast<const ugc_toc_entry*>(b);
    const bool ownX = (x->flags & UGC_TOC_OWN_FILE) != 0;
    const bool ownY = (y->flags & UGC_TOC_OWN_FILE) != 0;
    if (ownX != ownY)
        return ownX ? -1 : 1;
    // The shared file's offsets are not the body's: those tags come next.
    const bool sharedX = (x->flags & UGC_TOC_SHARED) != 0;
    const bool sharedY = (y->flags & UGC_TOC_SHARED) != 0;
    if (sharedX != sharedY)
        return sharedX ? -1 : 1;
    return x->offset < y->offset ? -1 : (x->offset > y->offset ? 1 : 0);
}

int ugc_worth_packing(int free_bytes, int moved_bytes) {
    return free_bytes > kPackThreshold || moved_bytes < kPackThreshold ? 1 : 0;
}

int ugc_pack_ugc_file(ugc_file* h) {
    // A binary tag's access under way keeps the stream (tagportion.h).
    if (ugc_access_refused_mid_binary(h, UGC_PORTION_WRITE, nullptr))
        return UGC_E_INVALID;
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    coretools::ugcopen::forgetLeftFiles();
    const int control = ugc_get_tag_control(h, nullptr, 0);
    if (control == 64)
        return UGC_OK;
    if (control == 128) {
        dbg_err_info("ugc_pack_ugc_file", "Not supported yet");
        return UGC_OK;
    }
    ugc_toc* toc = nullptr;
    const int got = ugc_get_toc(h, &toc);
    if (got != UGC_OK)
        return got;
    if (!toc)
        return UGC_E_FAILED;
    std::vector<ugc_toc_entry> sorted;
    int firstFree = -1;
    if (!packWorthIt(toc, sorted, &firstFree))
        return UGC_OK;
    if (!ugc_is_open(h) || !(h->open_mode & 3))
        return UGC_E_FORMAT;

    const int base = h->version >= 960 ? h->toc_offset : 0;
    long long write = 0;
    int size = 0;
    if (!packWriteStart(h, toc, firstFree, base, &write, &size))
        return UGC_E_FAILED;
    sorted.erase(std::remove_if(sorted.begin(), sorted.end(), packIsSpecial), sorted.end());
    if (!packAreasInside(sorted, base, write, size))
        return UGC_E_FORMAT;

    // The user-data block of an old file, to follow the new end marker.
    pfa* userData = nullptr;
    if (h->version <= 959 && ugc_save_user_data_if_any(h, &userData) != UGC_OK)
        return UGC_E_FAILED;
    pfa* model = h->pfa;
    pfa* temp = ugc_temp_beside(model, PFA_TYPE_UNNAMED, "wb+");
    if (!temp) {
        ugc_restore_user_data_and_free(h, &userData);
        return UGC_E_FAILED;
    }
    long long pos = write;
    bool anyInBody = false;
    bool ok = packMoveTags(model, temp, sorted, base, write, &pos, &anyInBody);

    PackSaved saved;
    saved.block_count = toc->block_count;
    saved.first_entry_offset = toc->first_entry_offset;
    saved.blocks.assign(toc->blocks, toc->blocks + xar_count(toc->blocks));
    const int savedPos = h->buf_file_pos;
    // The handle writes the TOC and the end into the temporary.
    h->pfa = temp;
    ugc_reset_buffer(h);
    // The pack's own writes are judged by the handle's record of them
    // alone (write_failed, given back after), never by the process-wide
    // latch, which it leaves as it is.
    const int failedBefore = h->write_failed;
    h->write_failed = 0;
    ok = ok && packWriteEnd(h, temp, anyInBody, pos);
    ok = ok && packNewToc(h, toc, sorted, saved);
    if (ok && userData)
        ok = ugc_restore_user_data_and_free(h, &userData) == UGC_OK;
    ugc_flush(h, 0);
    ok = ok && pfa_flush_file(temp) == 0 && h->write_failed != -1;
    const PackPlaced placed = ok ? packRename(h, model, &temp) : PackPlaced::kAsItWas;
    if (ok && placed == PackPlaced::kPacked) {
        h->pfa = model;
        ugc_reset_buffer(h);
        h->buf_file_pos = 0;
        h->flags &= ~UGC_TOC_DIRTY;
        if (saved.entries)
            xar_free(&saved.entries);
        h->write_failed = failedBefore;
        reset_ugc_buffer_size(h);
        return UGC_OK;
    }
    packRestore(h, toc, model, &temp, &userData, saved, savedPos);
    if (placed == PackPlaced::kStale) {
        // Nothing more goes through this handle: its table and position
        // describe neither the model nor the packed file.
        if (pfa_is_open(model))
            pfa_close(model);
        ugc_reset_buffer(h);
        h->flags = (h->flags & ~UGC_TOC_DIRTY) | coretools::ugctoc::UGC_STALE_TABLE;
    }
    h->write_failed = failedBefore;
    reset_ugc_buffer_size(h);
    return UGC_E_FAILED;
}
