// Opening and closing files: version selection, content hints, the
// before- and after-open events with substitute streams, the count of open
// remote files, the one-step constructors, private and temporary opens,
// whole-file reads, C-runtime streams and the stream's requested encoding.
//
// Divisions, in order:
//   1. Events and checks
//   2. Opening and closing a handle
//   3. The remote open count
//   4. One-step opens by name
//   5. Private opens
//   6. Whole-file reads and fread
//   7. C-runtime streams and modes

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/uconv.h"
#include "btk/xar.h"
#include "winshim/fileapi.h"

#include "pfainternal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Events and checks
// ===========================================================================

namespace {

constexpr int kRemoteTrace = RUN_MODE_FILE_TRACE;
constexpr int kCreateFlag = 0x100;
constexpr int kBinaryFlag = 0x8000;

// Changed only by pfa_update_remote_count. PFA_F_REMOTE_COUNTED on a handle says that it is
// included.
int gRemoteOpen = 0;

using OpenEventFn = int (*)(int id, intptr_t data, pfa* handle, const char* mode, pfa** alt);

// Before an open: the first non-zero answer; a callback may store an
// alternative.
int beforeOpen(pfa* handle, const char* mode, pfa** alternative) {
    // fopenLow returns a non-zero answer as its own result, so a callback can refuse an open with
    // the code of its choice.
    return ctpfa_raise<OpenEventFn>(CTPFA_EVENT_BEFORE_OPEN, ctpfa_raise_mode::until_non_zero,
                                    handle, mode, alternative);
}

// The callback type is shared with the event before the open. The null tells that no alternative
// can be given any more, and the answers are not used.
void afterOpen(pfa* handle, const char* mode) {
    ctpfa_raise<OpenEventFn>(CTPFA_EVENT_AFTER_OPEN, ctpfa_raise_mode::every, handle, mode,
                             static_cast<pfa**>(nullptr));
}

pfa_stream* newStream(bool binary) {
    pfa_stream* stream = static_cast<pfa_stream*>(getmem(sizeof(pfa_stream)));
    if (stream)
        stream->binary = binary ? 1 : 0;
    return stream;
}

bool hasChar(const char* mode, char c) { return std::strchr(mode, c) != nullptr; }

// Steps shared by both opens: checks, location type 0 read as 1.
int checkOpenable(pfa* handle) {
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_DIR)
        return PFA_E_NOT_VALID;
    // A handle that is already open is refused here, before its version or stream can be changed.
    if (pfa_host_is_local(handle) != 1 || (handle->flags & PFA_F_OPEN))
        return PFA_E_CANT_OPEN;
    return 0;
}

// The text is the folder the location call left in the buffer. Standard file-system listings are
// not dropped here, nor is anything when the buffer stayed empty.
void dropListingOf(const pfa* handle, const char* dirText) {
    if (handle->loc_type != PfaStdFilesystem && dirText[0])
        pfa_dir_cache_drop(dirText);
}

// The exclusive, owner-only create of a private open, through the location's
// descriptor open.
int openExclusive(pfa* handle, char* dirText, const char* mode) {
    // Examples: "w" gives write only, "w+" and "r" give read and write, and "a" gives write only
    // with append. The create and exclusive bits are set for all of them, so an existing file
    // makes the open fail.
    int flags = _O_CREAT | _O_EXCL | (hasChar(mode, '+') || mode[0] == 'r' ? _O_RDWR : _O_WRONLY);
    if (mode[0] == 'a')
        flags |= _O_APPEND;
    if (hasChar(mode, 'b'))
        flags |= kBinaryFlag;
    return pfaloc_call_FLPIII(handle, PfaOpen, dirText, flags, 0600, handle->version);
}

// A next new version (selector 2) on the file system is created, never
// truncated: a version the listing did not show (an unreadable folder lists
// as empty) makes the open answer 12 instead of overwriting it.
bool createsExclusively(const pfa* handle, int selector) {
    return selector == PFA_VERSION_NEXT_NEW &&
           (handle->loc_type == PfaStdFilesystem || handle->loc_type == PfaUNC);
}

// The mode with the exclusive-create letter before any ",ccs=" part.
std::string exclusiveMode(const char* mode) {
    // Examples: "w" becomes "wx", and "w,ccs=UTF-8" becomes "wx,ccs=UTF-8". Without a comma the
    // letter goes at the end, and a mode that already has it is unchanged.
    std::string m = mode;
    if (m.find('x') == std::string::npos)
        m.insert(std::min(m.find(','), m.size()), 1, 'x');
    return m;
}

// ===========================================================================
// 2. Opening and closing a handle
// ===========================================================================

int fopenLow(pfa* handle, int selector, const char* mode, bool exclusive) {
    // The common path of pfa_fopen and pfa_fopen_private: check, settle the version, raise the
    // event, then open either the substitute or the location's own file. On success the handle has
    // a stream and PFA_F_OPEN. A failure once the stream exists goes through pfa_stream_dispose at
    // the end.
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_DIR || !mode)
        return PFA_E_NOT_VALID;
    if (const int code = checkOpenable(handle))
        return code;
    if (handle->flags & PFA_F_INSTANCE) {
        dbg_err_crash("pfa_fopen", "instance can not be opened");
        return PFA_E_CANT_OPEN;
    }
    // Settled this early because createsExclusively and dropListingOf go by the location type.
    if (handle->loc_type == 0)
        handle->loc_type = PfaStdFilesystem;
    const wchar16* model = nullptr;
    int depKind = 0, hintFlags = 0;
    // Hints are optional: if they cannot be had, the open goes on with none.
    if (pfa_get_content_hints(handle, &model, &depKind, &hintFlags, nullptr, nullptr, nullptr) !=
        0) {
        model = nullptr;
        depKind = hintFlags = 0;
    }
    // A next new version has to be written, so a mode without "w" contradicts the selector.
    if (selector == PFA_VERSION_NEXT_NEW && !hasChar(mode, 'w'))
        return PFA_E_CANT_OPEN;
    int version = 0;
    if (const int code = pfa_resolve_version(handle, selector, &version)) {
        // Appending to the newest version of a file that has none yet is allowed and starts at
        // version 1. Any other failure to find a version ends the open.
        if (!(hasChar(mode, 'a') && selector == PFA_VERSION_NEWEST))
            return code;
        version = 1;
    }
    // Stored before the event, so callbacks see the version that is about to be opened. It stays
    // in the handle when the open fails.
    handle->version = static_cast<int16_t>(version);

    pfa* alternative = nullptr;
    // Nothing has been allocated for the handle yet, so a refusal can return directly.
    if (const int code = beforeOpen(handle, mode, &alternative))
        return code;
    pfa_stream* stream = handle->stream;
    if (stream)
        dbg_err_crash("pfa_fopen", "preexisting pfa_stream");
    else if (!(stream = newStream(hasChar(mode, 'b'))))
        return PFA_E_NO_SPACE;
    handle->stream = stream;

    int result = 0;
    if (alternative) {
        // The layer owns the alternative from here on.
        if (!pfa_is_valid(alternative) || alternative == handle) {
            dbg_err_crash("pfa_fopen", "invalid alt pfa");
            result = PFA_E_NOT_VALID;
        } else if (stream->handle) {
            dbg_err_crash("pfa_fopen", "preexisting stream");
            result = PFA_E_NOT_ALLOWED;
        } else if (!(alternative->flags & PFA_F_OPEN)) {
            // An alternative that is not open yet goes through this same function, with version
            // selection and events of its own.
            result = fopenLow(alternative, selector, mode, exclusive);
        }
        if (result == 0) {
            // In a substituted handle, stream->handle holds a pfa and not a stream of the
            // location. PFA_F_SUBSTITUTE is how pfa_close tells the two apart. The remote count
            // and the after-open event are not applied to the outer handle.
            handle->flags |= PFA_F_SUBSTITUTE | PFA_F_OPEN;
            stream->handle = reinterpret_cast<intptr_t>(alternative);
            return 0;
        }
        dbg_err_info("pfa_fopen", "bad alt result = %d", result);
        // A failed alternative is closed and freed here, except when it is the caller's own
        // handle, which must survive.
        if (pfa_is_valid(alternative) && alternative != handle) {
            if (alternative->flags & PFA_F_OPEN)
                pfa_close(alternative);
            pfa_free_kdx_file(&alternative);
        }
    } else {
        char dirText[PFA_TEXT_CAP] = "";
        if (exclusive) {
            result = openExclusive(handle, dirText, mode);
        } else {
            // Appended text has to match the encoding already in the file, so the file is first
            // opened for reading and probed. If that open fails, for instance because there is no
            // file yet, the probe is skipped.
            if (hasChar(mode, 'a') && !hasChar(mode, 'b') &&
                pfaloc_call_FLPPIPII(handle, PfaFopen, dirText, const_cast<char*>("r"),
                                     handle->version, const_cast<wchar16*>(model), depKind,
                                     hintFlags) == 0)
                pfa_probe_append_encoding(handle);
            // The trial open may have filled in the folder. It is cleared so that only the real
            // open decides which listing is dropped.
            dirText[0] = '\0';
            const std::string openMode =
                createsExclusively(handle, selector) ? exclusiveMode(mode) : std::string(mode);
            result = pfaloc_call_FLPPIPII(handle, PfaFopen, dirText,
                                          const_cast<char*>(openMode.c_str()), handle->version,
                                          const_cast<wchar16*>(model), depKind, hintFlags);
            // A first version may be stored without a number: if version 1 cannot be opened,
            // version 0 is tried. The plain mode is enough for that, because exclusive creation
            // needs "w" and such modes do not get here.
            if (result != 0 && !hasChar(mode, 'w') && handle->version == 1 &&
                handle->obj_type != PFA_TYPE_UNNAMED && pfa_loc_is_versioned(handle)) {
                handle->version = 0;
                result = pfaloc_call_FLPPIPII(handle, PfaFopen, dirText, const_cast<char*>(mode), 0,
                                              const_cast<wchar16*>(model), depKind, hintFlags);
                if (result != 0)
                    handle->version = 1;
            }
        }
        if (result == 0) {
            handle->flags |= PFA_F_OPEN;
            pfa_update_remote_count(handle, 1);
            // Modes that start with "r" do not create files. The others may add one, which makes a
            // cached listing of the folder out of date.
            if (mode[0] != 'r' && mode[0] != 'R')
                dropListingOf(handle, dirText);
            afterOpen(handle, mode);
            return 0;
        }
    }
    // The failure exit of both branches. It removes the new stream, so a later open does not
    // report a preexisting one.
    pfa_stream_dispose(handle);
    return result;
}

// A whole name lower-cased in its name and extension, for
// pfa_open_wide_name_lc.
void lowerUnits(wchar16* text) {
    // Changes only units below 128, so accented and other letters keep their case.
    for (; *text; ++text)
        if (*text < 128)
            *text = static_cast<wchar16>(std::tolower(*text));
}

}  // namespace

// Frees converters and buffers before the stream that points to them. It does not close what
// stream->handle refers to, so the closing has to come first. A handle without a stream is left
// alone.
void pfa_stream_dispose(pfa* handle) {
    if (!handle || !handle->stream)
        return;
    btkUConv_Dispose(static_cast<btkUConv*>(handle->stream->converter_in));
    btkUConv_Dispose(static_cast<btkUConv*>(handle->stream->converter_out));
    pfa_stream_free_buffers(handle->stream);
    rlsmem(handle->stream);
    handle->stream = nullptr;
}

int pfa_fopen(pfa* handle, int selector, const char* mode) {
    return fopenLow(handle, selector, mode, false);
}

// The descriptor-style open, with flags and a permission in place of a mode string. It raises no
// events, takes no substitute and does not fall back from version 1 to version 0.
int pfa_open(pfa* handle, int selector, int flags, int permission) {
    if (const int code = checkOpenable(handle))
        return code;
    if (handle->loc_type == 0)
        handle->loc_type = PfaStdFilesystem;
    if (selector == PFA_VERSION_NEXT_NEW && !(flags & kCreateFlag))
        return PFA_E_CANT_OPEN;
    int version = 0;
    // Unlike in fopenLow, a version that cannot be resolved ends the open in every case.
    if (const int code = pfa_resolve_version(handle, selector, &version))
        return code;
    handle->version = static_cast<int16_t>(version);
    if (handle->stream)
        dbg_err_crash("pfa_open", "preexisting pfa_stream");
    else if (!(handle->stream = newStream(flags & kBinaryFlag)))
        return PFA_E_NO_SPACE;
    // Example: a next new version opened with _O_CREAT on the file system gets _O_EXCL as well, so
    // a file that already has that name makes the open fail and is not overwritten.
    if (createsExclusively(handle, selector))
        flags |= _O_EXCL;
    char dirText[PFA_TEXT_CAP] = "";
    const int result =
        pfaloc_call_FLPIII(handle, PfaOpen, dirText, flags, permission, handle->version);
    if (result != 0) {
        pfa_stream_dispose(handle);
        return result;
    }
    handle->flags |= PFA_F_OPEN;
    pfa_update_remote_count(handle, 1);
    // Only a creating open can change the folder's contents, so only then is its cached listing
    // dropped.
    if (flags & kCreateFlag)
        dropListingOf(handle, dirText);
    return 0;
}

// Closes by kind: a substitute through its own handle, a folder through the listing cache or its
// location, and other files through the location. The open flag, the remote count and the stream
// are then cleared in one place.
int pfa_close(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!(handle->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    int result = 0;
    if (handle->flags & PFA_F_SUBSTITUTE) {
        handle->flags &= ~PFA_F_SUBSTITUTE;
        pfa* substitute = handle->stream ? reinterpret_cast<pfa*>(handle->stream->handle) : nullptr;
        if (substitute) {
            // The substitute has been owned by this handle since the open, so it is closed and
            // freed here, and its result becomes the result of this close.
            result = pfa_close(substitute);
            pfa_free_kdx_file(&substitute);
        }
        // The pfa it pointed to is gone, so the pointer is cleared before the stream is disposed
        // of.
        if (handle->stream)
            handle->stream->handle = 0;
    } else if (handle->obj_type == PFA_TYPE_DIR) {
        if (handle->flags & PFA_F_BORROWED) {
            // A borrowed folder stream belongs to a cached listing. It is let go here without
            // being closed, and the listing is found again by the folder's location text.
            if (handle->stream)
                handle->stream->handle = 0;
            handle->flags &= ~PFA_F_BORROWED;
            char text[PFA_TEXT_CAP] = "";
            pfa_get_location_string(handle, text, nullptr);
            if (!pfa_dir_cache_return_listing(text))
                dbg_err_crash("pfa_close", "can't find donor of borrowed stream for %s", text);
        } else if (handle->flags & PFA_F_LENT) {
            // Another handle still uses this folder's stream, so the close is refused. The early
            // return leaves the handle open and its stream intact.
            char text[PFA_TEXT_CAP] = "";
            pfa_get_full_name(handle, text);
            dbg_err_crash("pfa_close", "can't close %s with borrowed stream", text);
            return PFA_E_NO_ACCESS;
        } else {
            pfaloc_call_FL(handle, PfaDirClose);
        }
    } else {
        result = pfaloc_call_FL(handle, PfaCloseFile);
    }
    // Reached even when the location reported a failure: the handle counts as closed either way,
    // and the caller gets the code.
    handle->flags &= ~PFA_F_OPEN;
    pfa_update_remote_count(handle, 0);
    pfa_stream_dispose(handle);
    return result;
}

// ===========================================================================
// 3. The remote open count
// ===========================================================================

void pfa_update_remote_count(pfa* handle, int opening) {
    // Counts files open on remote locations. The count goes up only for handles that qualify,
    // which are marked, and goes down only for marked ones, so a close without a counted open
    // changes nothing.
    if (!pfa_is_valid(handle))
        return;
    char name[PFA_TEXT_CAP] = "";
    if (opening) {
        if (handle->loc_type == PfaStdio)
            return;
        // A standard file is remote only if its drive is. The other locations, apart from
        // PfaStdio, count without this test.
        if (handle->loc_type == PfaStdFilesystem) {
            char device[32] = "";
            const pfa* named = handle;
            // A relative name has no drive of its own, so the current directory supplies it.
            if (!pfa_is_absolute(handle) && pfa_cur_dir_record())
                named = pfa_cur_dir_record();
            pfa_get_device(named, device);
            // Only a device of exactly one letter can be looked up as a drive. An empty or longer
            // one is not counted.
            if (!device[0] || device[1] || !drive_is_remote(device[0]))
                return;
        }
        ++gRemoteOpen;
        handle->flags |= PFA_F_REMOTE_COUNTED;
        if (is_run_mode(kRemoteTrace)) {
            pfa_get_full_name(handle, name);
            dbg_err_info("pfa_update_remote_count", "increment to %d for %s", gRemoteOpen, name);
        }
    } else if (handle->flags & PFA_F_REMOTE_COUNTED) {
        // Relies on the mark and does not test the drive again, so the count stays balanced even
        // if the current directory has changed since the open.
        handle->flags &= ~PFA_F_REMOTE_COUNTED;
        --gRemoteOpen;
        if (is_run_mode(kRemoteTrace)) {
            pfa_get_full_name(handle, name);
            dbg_err_info("pfa_update_remote_count", "decrement to %d for %s", gRemoteOpen, name);
        }
    }
}

int pfa_get_remote_open_count() { return gRemoteOpen; }

// ===========================================================================
// 4. One-step opens by name
// ===========================================================================

pfa* pfa_new_for_open(const char* name, const char* mode, int* selector) {
    pfa* handle = pfa_new_from_name(name);
    // Replaces the automatic selector with a definite one: a version in the name wins, otherwise a
    // mode starting with "w" makes a next new version and any other mode takes the newest.
    if (handle && selector && *selector == PFA_VERSION_AUTO) {
        if (handle->version != 0)
            *selector = PFA_VERSION_AS_NAMED;
        else
            *selector = mode && mode[0] == 'w' ? PFA_VERSION_NEXT_NEW : PFA_VERSION_NEWEST;
    }
    return handle;
}

// Returns an open handle or null. A handle that did not open is freed here, so the caller has
// nothing to clean up.
pfa* pfa_open_name(const char* name, const char* mode, int selector) {
    pfa* handle = pfa_new_for_open(name, mode, &selector);
    if (!handle)
        return nullptr;
    if (pfa_fopen(handle, selector, mode) != 0 || !(handle->flags & PFA_F_OPEN)) {
        if (handle->flags & PFA_F_OPEN)
            pfa_close(handle);
        pfa_free_kdx_file(&handle);
    }
    return handle;
}

pfa* pfa_open_name_auto(const char* name, const char* mode) { return pfa_open_name(name, mode, 4); }

pfa* pfa_open_wide_name(const wchar16* name, const char* mode, int selector) {
    char narrow[PFA_TEXT_CAP];
    if (!name || !pfa_narrow_name(name, narrow))
        return nullptr;
    return pfa_open_name(narrow, mode, selector);
}

pfa* pfa_open_wide_name_auto(const wchar16* name, const char* mode) {
    return pfa_open_wide_name(name, mode, 4);
}

pfa* pfa_open_wide_name_lc(const wchar16* name, const char* mode) {
    if (!name || !mode)
        return nullptr;
    // For reading, the file is looked for under whatever case it has on disk, and exactly that
    // name is opened. A search result other than 1 gives null.
    if (hasChar(mode, 'r')) {
        pfa* handle = pfa_new_from_wide_name(name);
        if (handle && (pfa_find_case_variant(handle) != 1 ||
                       pfa_fopen(handle, PFA_VERSION_AS_NAMED, mode) != 0))
            pfa_free_kdx_file(&handle);
        return handle;
    }
    wchar16 dir[PFA_TEXT_CAP], base[PFA_TEXT_CAP], ext[PFA_TEXT_CAP];
    int version = 0;
    if (pfa_split_wide_name(name, dir, nullptr, base, ext, &version) != 0)
        return nullptr;
    // When writing, the base name and the extension are lower-cased but the folder is kept as
    // given, since it has to exist already under its own spelling.
    lowerUnits(base);
    lowerUnits(ext);
    std::u16string text = dir;
    text += base;
    // With base "Part", extension "PRT" and version 3 the result is "part.prt.3". With a version
    // but no extension both dots are written, as in "part..3", so that the number is not taken for
    // the extension.
    if (ext[0] || version) {
        text += u'.';
        text += ext;
    }
    if (version) {
        text += u'.';
        for (char c : std::to_string(version))
            text += static_cast<char16_t>(c);
    }
    // The rebuilt name must still fit a name buffer with its terminator; a longer one gives null.
    if (text.size() >= size_t(PFA_TEXT_CAP))
        return nullptr;
    return pfa_open_wide_name(text.c_str(), mode, 0);
}

pfa* pfa_open_name_flags(const char* name, int flags, int permission, int selector) {
    pfa* handle = pfa_new_from_name(name);
    if (!handle)
        return nullptr;
    // The same choice as in pfa_new_for_open, except that the create flag plays the part of the
    // "w" mode.
    if (selector == PFA_VERSION_AUTO)
        selector = handle->version != 0    ? PFA_VERSION_AS_NAMED
                   : (flags & kCreateFlag) ? PFA_VERSION_NEXT_NEW
                                           : PFA_VERSION_NEWEST;
    if (pfa_open(handle, selector, flags, permission) != 0 || !(handle->flags & PFA_F_OPEN)) {
        if (handle->flags & PFA_F_OPEN)
            pfa_close(handle);
        pfa_free_kdx_file(&handle);
    }
    return handle;
}

pfa* pfa_open_name_flags_auto(const char* name, int flags, int permission) {
    return pfa_open_name_flags(name, flags, permission, 4);
}

// ===========================================================================
// 5. Private opens
// ===========================================================================

int pfa_fopen_private(pfa* handle, const char* mode) {
    if (!pfa_is_valid(handle) || !mode)
        return PFA_E_NOT_VALID;
    // One exclusive create with owner-only permissions: no window in which
    // another user's file or link could be opened instead.
    const int result = fopenLow(handle, 0, mode, true);
    // If the open failed and the file is there, the failure is reported as PFA_E_EXIST whatever
    // the location answered. pfa_open_private_temp relies on this code to decide whether to try
    // another name.
    if (result != 0 && pfa_access(handle, 0) == 1)
        return PFA_E_EXIST;
    return result;
}

pfa* pfa_open_private_temp(int obj_type, const char* mode) {
    if (!mode)
        return nullptr;
    pfa* handle = nullptr;
    if (pfa_alloc_kdx_file(&handle) != 0)
        return nullptr;
    // At most 8 names are tried. A failure other than an existing file ends the loop at once,
    // since a new name would not cure it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (pfa_make_temp_name(handle, obj_type) != 0)
            break;
        const int result = pfa_fopen_private(handle, mode);
        if (result == 0)
            return handle;
        if (result != PFA_E_EXIST)
            break;  // a name taken since it was made is tried again
    }
    pfa_free_kdx_file(&handle);
    return nullptr;
}

// ===========================================================================
// 6. Whole-file reads and fread
// ===========================================================================

int pfa_read_file_to_xarray(pfa* handle, const char* mode, int selector, uint8_t** data, int* size,
                            int* encoding) {
    // Reads the rest of the file into a new expandable array, which the caller frees. If the open
    // fails, the caller's pointer is left as it was. After a read error the bytes read so far
    // remain in the array.
    if (!data)
        return PFA_E_INVALID_INPUT;
    if (const int code = pfa_fopen(handle, selector, mode))
        return code;
    *data = static_cast<uint8_t*>(xar_alloc(0, 1, 4096));
    int status = *data ? 0 : PFA_E_NO_SPACE;
    while (status == 0) {
        uint8_t* piece = static_cast<uint8_t*>(xar_extend(data, 4096));
        if (!piece) {
            status = PFA_E_NO_SPACE;
            break;
        }
        int got = 0;
        status = pfa_read_file(handle, 4096, &got, piece);
        // Takes back the unused part of the piece: with 904 bytes read, 4096 - 904 = 3192 are
        // removed. It runs before the status is tested, so bytes that arrive together with the end
        // of the file are kept.
        xar_shrink(data, 4096 - (got > 0 && got <= 4096 ? got : 0));
    }
    // PFA_E_QUIT is how the read reports the end of the file, so for this loop it means success.
    if (status == PFA_E_QUIT)
        status = 0;
    // Asked before the close, because pfa_close disposes of the stream.
    const int found = pfa_get_encode(handle);
    if (*data && found != -3) {
        const uint8_t zero = 0;
        // For an encoding other than -3 a zero byte is added so the data can be used as a string.
        // The size includes it: 5000 bytes of text give 5001.
        xar_append(data, 1, &zero);
    }
    pfa_close(handle);
    if (size)
        *size = xar_count(*data);
    if (encoding)
        *encoding = found;
    return status;
}

int pfa_read_name_to_xarray(const char* name, const char* mode, int selector, uint8_t** data,
                            int* size, int* encoding) {
    pfa* handle = pfa_new_from_name(name);
    if (!handle)
        return PFA_E_CANT_OPEN;
    const int status = pfa_read_file_to_xarray(handle, mode, selector, data, size, encoding);
    pfa_dispose(&handle);
    return status;
}

int pfa_read_wide_name_to_xarray(const wchar16* name, const char* mode, int selector,
                                 uint8_t** data, int* size, int* encoding) {
    pfa* handle = name ? pfa_new_from_wide_name(name) : nullptr;
    if (!handle)
        return PFA_E_CANT_OPEN;
    const int status = pfa_read_file_to_xarray(handle, mode, selector, data, size, encoding);
    pfa_dispose(&handle);
    return status;
}

// Returns whole items, not bytes: 10 bytes read as items of 4 give 2. A read error gives 0, and so
// does a count or item size of zero or less.
int pfa_fread(void* data, int item_size, int count, pfa* handle) {
    if (item_size <= 0 || count <= 0)
        return 0;
    int got = 0;
    const int status = pfa_read_file(handle, item_size * count, &got, data);
    // Whole items read, like fread: the tail of a file is not dropped.
    if ((status != 0 && status != PFA_E_QUIT) || got <= 0)
        return 0;
    return got / item_size;
}

// ===========================================================================
// 7. C-runtime streams and modes
// ===========================================================================

int pfa_attach_c_stream(pfa* handle, FILE* fp) {
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_DIR ||
        (handle->loc_type != PfaStdFilesystem && handle->loc_type != PfaStdio && handle->loc_type))
        return PFA_E_INVALID_INPUT;
    // Remembers whether the stream was made here, because a failed attach may dispose of a new
    // stream but must leave the caller's own alone.
    const bool fresh = !handle->stream;
    if (fresh && !(handle->stream = newStream(true)))
        return PFA_E_NO_SPACE;
    handle->stream->binary = 1;
    if (pfafs_attach_file(handle, fp, handle->stream) != 0) {
        if (fresh)
            pfa_stream_dispose(handle);
        return PFA_E_INVALID_INPUT;
    }
    // Marks the handle open without adding it to the remote count, so the close will not subtract
    // it either.
    handle->flags |= PFA_F_OPEN;
    return 0;
}

// Wraps a C stream in a new handle that the caller owns. If the stream cannot be attached, the
// handle is freed and the result is null.
pfa* pfa_new_from_c_stream(FILE* fp) {
    if (!fp)
        return nullptr;
    pfa* handle = nullptr;
    if (pfa_alloc_kdx_file(&handle) != 0)
        return nullptr;
    if (pfa_attach_c_stream(handle, fp) != 0)
        pfa_free_kdx_file(&handle);
    return handle;
}

int pfa_discouraged_rel_from_file(pfa** p) {
    if (!p || !*p) {
        dbg_err_info("pfa_discouraged_rel_from_file", "NULL");
        return PFA_E_INVALID_INPUT;
    }
    pfa* handle = *p;
    // Lets go of the C stream without closing it: the open flag is cleared by hand and pfa_close
    // is not called. The C stream stays open for its owner.
    handle->flags &= ~PFA_F_OPEN;
    if (handle->stream && handle->stream->handle) {
        rlsmem(reinterpret_cast<void*>(handle->stream->handle));  // the record, not the C stream
        // Cleared after the record is freed, so no pointer to it is left while the stream and the
        // handle are taken down.
        handle->stream->handle = 0;
    }
    pfa_stream_dispose(handle);
    pfa_free_kdx_file(p);
    return 0;
}

// Marks the handle open although nothing has been opened. It serves a caller that fills in the
// stream itself through the pointer returned. An existing stream is kept.
int pfa_attach_new_stream(pfa* handle, pfa_stream** out) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!handle->stream && !(handle->stream = newStream(true)))
        return PFA_E_NO_SPACE;
    handle->flags |= PFA_F_OPEN;
    if (out)
        *out = handle->stream;
    return 0;
}

// Only the six modes listed are translated, by exact match: "r+" gives "rb+". Anything else, such
// as "rb" or a mode with ",ccs=", comes back as the same pointer.
const char* pfa_binary_mode(const char* mode) {
    static const char* const kPairs[][2] = {{"r", "rb"},   {"w", "wb"},   {"a", "ab"},
                                            {"r+", "rb+"}, {"w+", "wb+"}, {"a+", "ab+"}};
    if (!mode)
        return mode;
    for (const auto& pair : kPairs)
        if (std::strcmp(mode, pair[0]) == 0)
            return pair[1];
    return mode;
}

int pfa_binary_open_flags(int flags) { return flags | kBinaryFlag; }

// The buffer passed on is null, which asks the location for no buffering. The file must be open
// already.
int pfa_set_unbuffered(pfa* handle) {
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_DIR)
        return PFA_E_NOT_VALID;
    if (!(handle->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    return pfaloc_call_FLP(handle, PfaSetbuf, nullptr);
}

int pfa_put_encode(pfa* handle, int encoding) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    pfa_stream* stream = (handle->flags & PFA_F_OPEN) ? handle->stream : nullptr;
    // While text is being converted, the only change allowed is to -3, which stops the conversion.
    // Another encoding is refused, because part of the file has already gone through the current
    // one.
    if (stream && stream->transcoding && pfa_is_transcoding(handle)) {
        if (encoding == -3)
            return pfa_stream_stop_transcoding(handle);
        dbg_err_crash("pfa_put_encode", "can't change encoding in mid-stream");
        return PFA_E_NOT_ALLOWED;
    }
    if (handle->obj_type == PFA_TYPE_DIR)
        return PFA_E_INVALID_INPUT;
    handle->encoding = encoding;
    // Asking for an encoding turns an open binary stream into a text one. A value of -3 leaves the
    // stream's binary setting alone.
    if (encoding != -3 && stream && stream->binary)
        stream->binary = 0;
    return 0;
}
