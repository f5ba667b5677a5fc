// Stream delegation and the wrapper location (pfa.h, section 7). A
// delegating type's handle keeps an inner pfa* as its stream handle and
// performs every stream operation on it; the wrapper ("pfawrap") stands
// for another handle, its application-info pfa, and answers naming,
// access, folder, listing and open methods through it.
//
// Divisions, in order:
//   1. Stream delegation
//   2. The application-info attachment and tracing
//   3. Wrapper naming, access and folder methods
//   4. Wrapper listings
//   5. Wrapper opens and registration

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/objtype.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

#include "btk/mem.h"

#include "pfainternal.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// ===========================================================================
// 1. Stream delegation
// ===========================================================================

int gCloseDisposes[PFA_LOC_TYPES] = {};

// Reads the stream's handle as a pfa pointer and hands it back only when it passes pfa_is_valid,
// so a missing stream and an unusable handle both come out as null. The stream operations below
// test for that null before they touch the inner handle.
pfa* innerOf(pfa_stream* stream) {
    pfa* inner = stream ? reinterpret_cast<pfa*>(stream->handle) : nullptr;
    return pfa_is_valid(inner) ? inner : nullptr;
}

// Closes in a fixed order: the outer handle loses its open flag even if no inner handle is found,
// then the stream forgets the inner handle, and only then is the inner handle closed or disposed.
// Because the handle is zeroed first, the stream never points at something already closed.
int dCloseFile(pfa* outer, pfa_stream* stream) {
    outer->flags &= ~PFA_F_OPEN;
    pfa* inner = innerOf(stream);
    if (!inner)
        return PFA_E_INVALID_INPUT;
    stream->handle = 0;
    const int type = outer->loc_type;
    // The table entry set at registration decides the inner handle's fate: non-zero means the
    // stream owned it and it is disposed, zero means something else owns it and it is only closed.
    // The range test matches the one in pfa_register_stream_delegation, so the index stays inside
    // the table.
    if (type > 0 && type < PFA_LOC_TYPES && gCloseDisposes[type])
        return pfa_dispose(&inner);
    return pfa_close(inner);
}
int dFgetc(pfa*, pfa_stream* stream) {
    pfa* inner = innerOf(stream);
    // The answer is a character, so a missing inner handle gives -1, which lies outside the byte
    // range 0 to 255, and not a PFA_E code.
    return inner ? pfa_fgetc(inner) : -1;
}
int dUngetc(pfa*, pfa_stream* stream, int ch) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_ungetc(ch, inner) : -1;
}
int dReadFile(pfa*, pfa_stream* stream, void* buffer, void* got, int size) {
    pfa* inner = innerOf(stream);
    // The location method takes buffer, count, size while pfa_read_file takes size, count, buffer;
    // the arguments are reordered here, and both pointers arrive untyped.
    return inner ? pfa_read_file(inner, size, static_cast<int*>(got), buffer) : PFA_E_INVALID_INPUT;
}
int dFgets(pfa*, pfa_stream* stream, void* buffer, void* got, int size) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_fgets(inner, size, static_cast<int*>(got), static_cast<char*>(buffer))
                 : PFA_E_INVALID_INPUT;
}
int dWriteFile(pfa*, pfa_stream* stream, void* data, int len, int) {
    pfa* inner = innerOf(stream);
    // A negative length must be refused before the cast below: -1 as a 32-bit unsigned would ask
    // for 4294967295 bytes.
    if (!inner || len < 0)
        return PFA_E_INVALID_INPUT;
    return pfa_write_file(inner, static_cast<unsigned>(len), data);
}
int dFputs(pfa*, pfa_stream* stream, void* text) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_fputs(inner, static_cast<const char*>(text)) : PFA_E_INVALID_INPUT;
}
int dFlush(pfa*, pfa_stream* stream) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_flush_file(inner) : PFA_E_INVALID_INPUT;
}
// Both ends are unwrapped, so the copy runs between the two inner handles and the outer ones take
// no part. If either stream lacks a valid inner handle, nothing is copied.
int dCopyThruCookie(pfa*, pfa_stream* stream, pfa*, pfa_stream* dstStream, void* cookie,
                    void* atEof) {
    pfa* inner = innerOf(stream);
    pfa* innerDst = innerOf(dstStream);
    if (!inner || !innerDst)
        return PFA_E_INVALID_INPUT;
    return pfa_copy_through_cookie(inner, innerDst, static_cast<const char*>(cookie),
                                   static_cast<int*>(atEof));
}
int dSetbuf(pfa*, pfa_stream* stream, void* buffer) {
    pfa* inner = innerOf(stream);
    if (!inner)
        return PFA_E_INVALID_INPUT;
    // The result of pfa_setbuf is not passed on; 0 here means that an inner handle was there to
    // receive the call.
    pfa_setbuf(inner, static_cast<char*>(buffer));
    return 0;
}
int dGetPosition(pfa*, pfa_stream* stream, void* pos) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_get_file_position(inner, static_cast<int*>(pos)) : PFA_E_INVALID_INPUT;
}
int dSetPosition(pfa*, pfa_stream* stream, void* pos) {
    pfa* inner = innerOf(stream);
    // The position arrives by pointer and is read here, so null is refused first. dGetPosition
    // only passes its pointer along and needs no such test.
    if (!inner || !pos)
        return PFA_E_INVALID_INPUT;
    return pfa_set_file_position(inner, *static_cast<const int*>(pos));
}
int dRewind(pfa*, pfa_stream* stream) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_rewind_file(inner) : PFA_E_INVALID_INPUT;
}
int dUnwind(pfa*, pfa_stream* stream) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_unwind_file(inner) : PFA_E_INVALID_INPUT;
}
int dFseek(pfa*, pfa_stream* stream, void* dst, int back, int offset, int size) {
    pfa* inner = innerOf(stream);
    return inner ? pfa_fseek(inner, dst, back, offset, size) : PFA_E_INVALID_INPUT;
}

}  // namespace

// Makes a location type delegate: it records what closing does to the inner handle, then installs
// the d* functions as the type's stream methods. A type outside 1 to PFA_LOC_TYPES - 1 is ignored
// without a report. The type still needs open methods of its own that put an inner pfa into
// stream->handle, as wOpen and wFopen do.
void pfa_register_stream_delegation(int type, int close_disposes) {
    if (type <= 0 || type >= PFA_LOC_TYPES)
        return;
    gCloseDisposes[type] = close_disposes ? 1 : 0;
    const pfa_loc_method_row rows[] = {
        {PfaCloseFile, pfaloc_entry_of(dCloseFile)},
        {PfaFgetc, pfaloc_entry_of(dFgetc)},
        {PfaUngetc, pfaloc_entry_of(dUngetc)},
        {PfaReadFile, pfaloc_entry_of(dReadFile)},
        {PfaFgets, pfaloc_entry_of(dFgets)},
        {PfaWriteFile, pfaloc_entry_of(dWriteFile)},
        {PfaFputs, pfaloc_entry_of(dFputs)},
        {PfaFlushFile, pfaloc_entry_of(dFlush)},
        {PfaCopyThruCookie, pfaloc_entry_of(dCopyThruCookie)},
        {PfaSetbuf, pfaloc_entry_of(dSetbuf)},
        {PfaGetFilePosition, pfaloc_entry_of(dGetPosition)},
        {PfaSetFilePosition, pfaloc_entry_of(dSetPosition)},
        {PfaRewindFile, pfaloc_entry_of(dRewind)},
        {PfaUnwindFile, pfaloc_entry_of(dUnwind)},
        {PfaFseek, pfaloc_entry_of(dFseek)},
    };
    pfa_loc_methods_register(type, rows);
}

int pfa_setbuf(pfa* handle, char* buffer) { return pfaloc_call_FLP(handle, PfaSetbuf, buffer); }

int pfa_setvbuf(pfa* handle, void* buffer, int mode, int size) {
    return pfaloc_call_FLPII(handle, PfaSetvbuf, buffer, mode, size);
}

// ===========================================================================
// 2. The application-info attachment and tracing
// ===========================================================================

namespace {

constexpr int kDelegateTraceNumber = RUN_MODE_WRAPPER_TRACE;
constexpr int kFolderEntryType = 14;
// Compared with the wrapper's whole path field in wDirReadNext, where a one-character folder name
// under this location becomes a drive.
constexpr char kDrivesRoot[] = "pfafs:drives";

// The answer is kept in a function-local static, so a run mode changed after the first call has no
// effect on tracing.
bool tracing() {
    static const bool on = is_run_mode(kDelegateTraceNumber) != 0;  // asked once
    return on;
}

// The arguments are evaluated only while tracing is on, so calls such as fullName(info) cost
// nothing otherwise; an argument must therefore have no side effect the code depends on. The
// do/while form makes the macro one statement, usable in an unbraced if.
#define WRAP_TRACE(name, ...)                \
    do {                                     \
        if (tracing())                       \
            dbg_err_info(name, __VA_ARGS__); \
    } while (0)

// Free callback of the attachment, also called directly by wDirReadNext when it replaces one. Data
// that is not a valid pfa is ignored.
void freeAppinfo(intptr_t data) {
    pfa* info = reinterpret_cast<pfa*>(data);
    if (!pfa_is_valid(info))
        return;
    // A wrapper can be freed while its listing is still open, since wDirOpen opens the attached
    // pfa itself. The listing is closed before the pfa that holds it is disposed.
    if (pfa_is_dir(info) && pfa_is_open(info)) {
        dbg_err_info("pfawrap_free_appinfo", "dir is still open");
        pfa_close(info);
    }
    pfa_dispose(&info);
}

// Copy callback of the attachment. A copied wrapper gets its own duplicate of the application-info
// pfa, so that each copy can free what it holds; an invalid source gives an empty slot.
void copyAppinfo(intptr_t source, intptr_t* target) {
    const pfa* info = reinterpret_cast<const pfa*>(source);
    *target = pfa_is_valid(info) ? reinterpret_cast<intptr_t>(pfa_dup(info)) : 0;
}

// Stays negative until data_slot_register_once assigns a kind; pfawrap_appinfo_slot answers null
// while it is.
int gAppinfoKind = -1;

std::string fullName(const pfa* h) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_full_name(h, text);
    return text;
}

}  // namespace

// Finds the attachment slot of a handle, registering the attachment kind with its free and copy
// callbacks on the way, so no separate start-up call is needed. With create set to 0 the result
// can be null for a handle that has no attachment yet.
intptr_t* pfawrap_appinfo_slot(pfa* handle, int create) {
    data_slot_register_once(freeAppinfo, copyAppinfo, nullptr, &gAppinfoKind);
    return gAppinfoKind < 0 ? nullptr : pfa_attachment_slot(handle, gAppinfoKind, create);
}

// Gives the pfa that a wrapper stands for, from the attachment if it is there and otherwise by
// rebuilding it from the path field. The result belongs to the attachment: callers use it but must
// not free it. Null means that the wrapper cannot be resolved, and each wrapper method has its own
// answer for that case.
pfa* pfawrap_get_appinfo_pfa(pfa* wrapper) {
    const char* name = "pfawrap_get_appinfo_pfa";
    if (!pfa_is_valid(wrapper))
        return nullptr;
    intptr_t* slot = pfawrap_appinfo_slot(wrapper, 0);
    pfa* info = slot ? reinterpret_cast<pfa*>(*slot) : nullptr;
    if (pfa_is_valid(info)) {
        // The wrapper's version is the one that counts. The kept pfa may carry another number, so
        // it is brought into line before it is used.
        if (info->version != wrapper->version) {
            WRAP_TRACE(name, "version %d != %d", info->version, wrapper->version);
            info->version = wrapper->version;
        }
        return info;
    }
    // Regenerated from the path field by the type's own claim method, which
    // fills the attachment.
    const std::string text = fieldOf(wrapper, PFA_LOC3);
    WRAP_TRACE(name, "regenerating for %s", text.c_str());
    // A path without a colon makes this null, and the claim method receives it like that. The
    // consumed count is demanded by the method's signature and is not read afterwards.
    const char* colon = std::strchr(text.c_str(), ':');
    int consumed = 0;
    if (pfaloc_call_FPPP(wrapper, PfaClaimLocation, const_cast<char*>(text.c_str()),
                         const_cast<char*>(colon), &consumed) != 0) {
        WRAP_TRACE(name, "no one claims %s", text.c_str());
        return nullptr;
    }
    // The slot is looked up again because the claim may have created it, and the pfa is checked
    // again because a claim that reports success need not have left a valid one behind.
    slot = pfawrap_appinfo_slot(wrapper, 1);
    info = slot ? reinterpret_cast<pfa*>(*slot) : nullptr;
    if (!pfa_is_valid(info)) {
        WRAP_TRACE(name, "no info for %s", text.c_str());
        return nullptr;
    }
    return info;
}

// ===========================================================================
// 3. Wrapper naming, access and folder methods
// ===========================================================================

namespace {

int wGetLocationString(pfa* w, void* out, void* len, int16_t max) {
    // Only a test: a wrapper that cannot be resolved has no location to report. The text itself is
    // built from the wrapper's own two fields, not from the attached pfa; the neutral form below
    // leaves out PFA_LOC2.
    if (!pfawrap_get_appinfo_pfa(w))
        return PFA_E_ERROR;
    const std::string text = fieldOf(w, PFA_LOC2) + fieldOf(w, PFA_LOC3);
    const int status = pfa_append_location_text(out, len, max, text);
    WRAP_TRACE("pfawrap_get_loc_string", "returning %s", static_cast<const char*>(out));
    return status;
}

int wGetNeutralLocation(pfa* w, void* out, void* len, int16_t max) {
    if (!pfawrap_get_appinfo_pfa(w))
        return PFA_E_ERROR;
    const int status = pfa_append_location_text(out, len, max, fieldOf(w, PFA_LOC3));
    WRAP_TRACE("pfawrap_get_neutral_loc", "returning %s", static_cast<const char*>(out));
    return status;
}

int wAccess(pfa* w, int mode, int addExt) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    // An unresolved wrapper answers 0 here, where the naming methods answer PFA_E_ERROR.
    return info ? pfaloc_call_FII(info, PfaAccess, mode, addExt) : 0;
}

// With the cache switch off and the key not on the allowed list, this 0 makes pfa_dir_from_cache
// return before it looks for an entry.
int wDirCacheEligible(pfa*, void*) { return 0; }
// Together with the PFA_E_NOT_CACHABLE result of wDirOpen, this non-zero answer meets the
// virtual-folder test in pfa_add_dir_to_cache, which is reached only if the switch is on or the
// key is allowed.
int wIsVirtualFolder(pfa*) { return 1; }
int wGetUIInfo(pfa*, pfa*, void*, void*, void*, void*) { return 1; }

int wTopParentName(pfa* w, void* out) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    return info ? pfa_get_top_parent_name(info, static_cast<char*>(out)) : PFA_E_ERROR;
}

int wIsFolder(pfa* w) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    // "Yes" is PFA_E_EXIST, not 1; wDirReadNext compares a PfaIsFolder answer with exactly that
    // value. The conditional applies to the whole && expression, so an unresolved wrapper gives 0.
    return info && pfa_is_dir(info) ? PFA_E_EXIST : 0;
}

int wLocIsTransient(pfa* w) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    if (!info || !pfaloc_supports_method(info, PfaLocIsTransient))
        return 0;
    return pfaloc_call_F(info, PfaLocIsTransient);
}

int wCaseSensitiveLoc(pfa* w) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    if (!info)
        return 0;
    // The defaults differ: a location without this method counts as case-sensitive (1), one
    // without PfaLocIsTransient as not transient (0). An unresolved wrapper gives 0 for both.
    if (!pfaloc_supports_method(info, PfaCaseSensitiveLoc))
        return 1;
    return pfaloc_call_F(info, PfaCaseSensitiveLoc);
}

int wGetFileSize(pfa* w, void* size) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    return info ? pfaloc_call_FP(info, PfaGetFileSize, size) : PFA_E_ERROR;
}

// ===========================================================================
// 4. Wrapper listings
// ===========================================================================

int wDirOpen(pfa* w, pfa_stream* stream, void*, void* prefix, void* details, int flags) {
    const char* name = "pfawrap_open_dir";
    pfa* info = pfawrap_get_appinfo_pfa(w);
    if (!info)
        return PFA_E_ERROR;
    // pfa_rewind_dir on the wrapper also arrives here, with the attached pfa already open.
    // pfa_open_dir_subset refuses an open handle with PFA_E_CANT_OPEN, so that case must take the
    // rewind branch.
    if (!pfa_is_open(info)) {
        const int status =
            pfa_open_dir_subset(info, static_cast<const char*>(prefix),
                                static_cast<int>(reinterpret_cast<intptr_t>(details)), flags);
        if (status != 0) {
            WRAP_TRACE(name, "couldn't open %s", fullName(info).c_str());
            return status;
        }
    } else {
        pfa_rewind_dir(info);  // a restart of the listing the stream holds
    }
    stream->handle = reinterpret_cast<intptr_t>(info);
    WRAP_TRACE(name, "opened %s", fullName(info).c_str());
    return PFA_E_NOT_CACHABLE;  // wrapper listings are never cached
}

// Closes the listing without freeing the pfa behind it, which stays in the wrapper's attachment
// for the next use.
int wDirClose(pfa*, pfa_stream* stream) {
    pfa* inner = innerOf(stream);
    if (!inner)
        return PFA_E_ERROR;
    pfa_close(inner);
    // Cleared whatever pfa_close returned, because pfa_open_dir_subset turns away a handle that
    // still carries this flag.
    inner->flags &= ~PFA_F_OPEN;
    stream->handle = 0;
    return 0;
}

// Reads one entry from the inner listing into a scratch pfa and turns it into two linked handles:
// scratch becomes the real object with the inner folder's location, and the caller's entry becomes
// a wrapper for it. On success scratch passes to the entry's attachment; every failure after its
// allocation frees it.
int wDirReadNext(pfa* w, pfa_stream* stream, void* entryArg, void* filter, void* data, int flags) {
    const char* name = "pfawrap_dir_read_next";
    pfa* inner = innerOf(stream);
    pfa* entry = static_cast<pfa*>(entryArg);
    if (!inner || !pfa_is_valid(entry))
        return PFA_E_ERROR;
    pfa* scratch = nullptr;
    if (pfa_alloc_kdx_file(&scratch) != 0)
        return PFA_E_NO_SPACE;
    if (const int status =
            pfaloc_call_FLPPPI(inner, PfaDirReadNext, scratch, filter, data, flags)) {
        pfa_free_kdx_file(&scratch);
        return status;
    }
    if (pfa_is_absolute(scratch)) {
        dbg_err_crash(name, "implement me");
        pfa_free_kdx_file(&scratch);
        return PFA_E_ERROR;
    }
    pfa_copy_name_and_type(scratch, entry, 0);
    // Location and type must be in place before the folder question below: the method is chosen by
    // the handle's location type, and until now scratch held only what the listing gave.
    pfa_copy_location(inner, scratch);
    scratch->loc_type = inner->loc_type;
    const bool folder = pfaloc_call_F(scratch, PfaIsFolder) == PFA_E_EXIST;
    pfa_derive_obj_type(scratch);
    scratch->flags |= PFA_F_FROM_LISTING;

    if (folder) {
        char bare[PFA_TEXT_CAP] = "";
        pfa_get_name(entry, bare);
        std::string text = fieldOf(w, PFA_LOC3);
        // A folder's name moves into the path field. Under the drives root, an entry C gives "c:".
        // Elsewhere, path "x:/a" and folder "b" give "x:/a/b/", and "x:/a/" gives the same because
        // the slash is added only if missing.
        if (text == kDrivesRoot && std::strlen(bare) == 1) {
            text = std::string(1, static_cast<char>(char_to_lower(bare[0]))) + ":";
        } else {
            if (text.empty() || text.back() != '/')
                text += '/';
            text += bare;
            text += '/';
        }
        // A folder entry gets this fixed location type and not the wrapper's own. Its name field
        // is emptied since the name now ends the path, and its extension is the one for
        // directories.
        entry->loc_type = kFolderEntryType;
        entry->obj_type = PFA_TYPE_DIR;
        pfa_put_field_n(entry, PFA_NAME, "", 0, 1);
        pfa_put_field_n(entry, PFA_LOC3, text.c_str(), static_cast<int>(text.size()), 1);
        const char* ext = obj_type_get_ext(PFA_TYPE_DIR);
        pfa_put_field_n(entry, PFA_EXT, ext, static_cast<int>(std::strlen(ext)), 1);
    } else {
        // An entry that is not a folder keeps the name copied above and takes the wrapper's
        // location and type, so it resolves through the same wrapper methods.
        pfa_copy_location(w, entry);
        entry->loc_type = w->loc_type;
    }
    entry->flags |= PFA_F_FROM_LISTING;
    // The attachment is filled after the last field write, since writing fields drops attachments
    // (see pfa_dir_read_next).
    intptr_t* slot = pfawrap_appinfo_slot(entry, 1);
    if (!slot) {
        dbg_err_crash(name, "can't get apinfo");
        pfa_free_kdx_file(&scratch);
        return PFA_E_ERROR;
    }
    // A caller may pass the same entry for read after read; the pfa left from the previous one is
    // freed before its slot is overwritten.
    if (*slot)
        freeAppinfo(*slot);
    *slot = reinterpret_cast<intptr_t>(scratch);
    return 0;
}

// ===========================================================================
// 5. Wrapper opens and registration
// ===========================================================================

// The wrapper's own stream passes bytes unchanged: the application-info
// pfa's stream transcodes (twice would turn text into garbage).
void passBytes(pfa_stream* stream) {
    stream->transcoding = 1;
    stream->found_encoding = -3;
}

// Makes the stream for the attached pfa with the wrapper stream's binary setting. Null means no
// memory, which the opens report as PFA_E_NO_SPACE.
pfa_stream* freshStream(int binary) {
    auto* s = static_cast<pfa_stream*>(getmem_null(sizeof(pfa_stream)));
    if (s)
        s->binary = binary;
    return s;
}

// Nothing to open answers "not found": the caller must not take the
// wrapper for an open file.
int wOpen(pfa* w, pfa_stream* stream, void* nameOut, int flags, int permission, int x) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    if (!info || !stream)
        return PFA_E_NOT_FOUND;
    if (!info->stream && !(info->stream = freshStream(stream->binary)))
        return PFA_E_NO_SPACE;
    // The attached pfa's stream does the transcoding, so it needs the wrapper's encoding before
    // the open.
    info->encoding = w->encoding;
    const int status = pfaloc_call_FLPIII(info, PfaOpen, nameOut, flags, permission, x);
    WRAP_TRACE("pfawrap_open", "%d opening %s", status, nameOut ? (char*)nameOut : "");
    // A failed open must leave no stream on the attached pfa, or a later wFopen would refuse it as
    // already in use.
    if (status != 0) {
        pfa_stream_dispose(info);
        return status;
    }
    // From here the delegated stream methods find the attached pfa. Both handles are marked open
    // because the method was called directly on the attached one; dCloseFile later clears the
    // wrapper's flag and closes the attached pfa.
    stream->handle = reinterpret_cast<intptr_t>(info);
    passBytes(stream);
    info->flags |= PFA_F_OPEN;
    w->flags |= PFA_F_OPEN;
    return 0;
}

int wFopen(pfa* w, pfa_stream* stream, void* nameOut, void* mode, int version, void* model,
           int depKind, int hintFlags) {
    pfa* info = pfawrap_get_appinfo_pfa(w);
    if (!info || !stream)
        return PFA_E_NOT_FOUND;
    // Stricter than wOpen, which reuses a stream already on the attached pfa: here one means that
    // the pfa is in use, and the open is refused without touching it.
    if (info->stream) {
        dbg_err_crash("pfawrap_fopen", "preexisting pfa_stream");
        return PFA_E_CANT_OPEN;
    }
    if (!(info->stream = freshStream(stream->binary)))
        return PFA_E_NO_SPACE;
    info->encoding = w->encoding;
    const int status =
        pfaloc_call_FLPPIPII(info, PfaFopen, nameOut, mode, version, model, depKind, hintFlags);
    WRAP_TRACE("pfawrap_fopen", "%d opening %s", status, nameOut ? (char*)nameOut : "");
    if (status != 0) {
        pfa_stream_dispose(info);
        return status;
    }
    stream->handle = reinterpret_cast<intptr_t>(info);
    passBytes(stream);
    info->flags |= PFA_F_OPEN;
    w->flags |= PFA_F_OPEN;
    return 0;
}

}  // namespace

// Installs stream delegation and then the wrapper's own methods for one type; the two tables share
// no method, so neither replaces a row of the other. The 0 matters: closing a wrapper must not
// dispose the inner pfa, because the attachment still points to it and frees it later through
// freeAppinfo.
void pfawrap_register(int type) {
    pfa_register_stream_delegation(type, 0);
    const pfa_loc_method_row rows[] = {
        {PfaGetLocationString, pfaloc_entry_of(wGetLocationString)},
        {PfaGetNeutralLocation, pfaloc_entry_of(wGetNeutralLocation)},
        {PfaAccess, pfaloc_entry_of(wAccess)},
        {PfaDirOpen, pfaloc_entry_of(wDirOpen)},
        {PfaDirClose, pfaloc_entry_of(wDirClose)},
        {PfaDirReadNext, pfaloc_entry_of(wDirReadNext)},
        {PfaDirCacheEligible, pfaloc_entry_of(wDirCacheEligible)},
        {PfaIsVirtualFolder, pfaloc_entry_of(wIsVirtualFolder)},
        {PfaTopParentName, pfaloc_entry_of(wTopParentName)},
        {PfaGetUIInfo, pfaloc_entry_of(wGetUIInfo)},
        {PfaIsFolder, pfaloc_entry_of(wIsFolder)},
        {PfaLocIsTransient, pfaloc_entry_of(wLocIsTransient)},
        {PfaCaseSensitiveLoc, pfaloc_entry_of(wCaseSensitiveLoc)},
        {PfaGetFileSize, pfaloc_entry_of(wGetFileSize)},
        {PfaOpen, pfaloc_entry_of(wOpen)},
        {PfaFopen, pfaloc_entry_of(wFopen)},
    };
    pfa_loc_methods_register(type, rows);
}
