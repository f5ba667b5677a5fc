// The current, start and home directories, the standard-stream handles,
// absolute names, the local-host test and the PDM location tests.
//
// The current-directory handle follows the process's working directory: it
// is read from the system at first use and refilled after each change.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/appmode.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/env.h"
#include "winshim/fileapi.h"
#include "winshim/registry.h"
#include "winshim/syscall.h"

#include "pfainternal.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Allocated once by pfa_set_cur_dir_low and from then on refilled in place, so a pointer handed
// out earlier sees the new folder after a change.
pfa* gCurDir = nullptr;
// Set once, from the first refill that reads the system. pfa_change_dir asks for the current
// directory before it moves, so this is normally recorded while the process is still in its first
// folder.
pfa* gStartDir = nullptr;
// The magic field doubles as the "filled" mark: any value other than PFA_MAGIC makes
// pfa_get_home_dir work the folder out again.
pfa gHome{};
std::recursive_mutex gSetUp;  // the stream set-up opens names, which may ask for the folder

using DirReplaceFn = int (*)(int id, intptr_t data, pfa* dir, pfa** replacement);

// Directory asked for and before a change: the first callback answering
// non-zero with a replacement. Each callback starts from no replacement.
pfa* replacementFor(ctpfa_event event, pfa* dir) {
    pfa* replacement = nullptr;
    // A non-zero answer without a replacement does not end the search, and a pointer left behind
    // by a callback that answered zero is dropped.
    const auto found = [&replacement](int answer) {
        if (answer && replacement)
            return true;
        replacement = nullptr;
        return false;
    };
    return ctpfa_raise_until<DirReplaceFn>(event, found, dir, &replacement) ? replacement : nullptr;
}

// tried tells a stream not yet asked for from one whose creation failed; the handle is null in
// both cases.
struct StdStream {
    const char* name;
    const char* mode;
    pfa* handle;
    bool tried;
};
// The order is fixed by the indexes in pfa_get_stderr (0), pfa_get_stdout (1) and pfa_get_stdin
// (2).
StdStream gStreams[3] = {{"stdio://err", "w", nullptr, false},
                         {"stdio://out", "w", nullptr, false},
                         {"stdio://in", "r", nullptr, false}};

pfa* standardStream(StdStream& s) {
    {
        std::lock_guard<std::recursive_mutex> lock(gSetUp);
        if (!s.tried) {
            // Set before the call because the lock is recursive: a request for the same stream
            // from inside the creation gets null instead of creating it again.
            s.tried = true;  // a failed creation is not tried again
            s.handle = pfa_open_name(s.name, s.mode, 0);
        }
    }
    // Checked at every request, so a stream closed since the last one is opened again on the same
    // handle.
    if (s.handle && !(s.handle->flags & PFA_F_OPEN))
        pfa_fopen(s.handle, PFA_VERSION_AS_NAMED, s.mode);
    return s.handle;
}

// Empty when the lookup fails. The reference points to one buffer per thread, which the next
// successful call on that thread overwrites; copy it before asking for a second name.
const std::string& canonicalName(const char* host) {
    static std::string none;
    thread_local std::string answer;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (winshim::sys::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return none;
    answer = found->ai_canonname ? found->ai_canonname : host;
    freeaddrinfo(found);
    return answer;
}

}  // namespace

// The bare record: null before first use, and no callback is asked.
pfa* pfa_cur_dir_record() { return gCurDir; }

pfa* pfa_get_cur_dir() {
    if (!gCurDir) {
        // A null argument means "read it from the system"; the record stays null only if it cannot
        // be allocated.
        pfa_set_cur_dir_low(nullptr);
        if (!gCurDir)
            return nullptr;
    }
    if (pfa* replacement = replacementFor(CTPFA_EVENT_DIR_ASKED, gCurDir))
        return replacement;
    return gCurDir;
}

// Unlike pfa_get_cur_dir this triggers no reading: it answers null until the current directory has
// been read from the system once.
pfa* pfa_get_start_dir() {
    if (!gStartDir)
        return nullptr;
    if (pfa* replacement = replacementFor(CTPFA_EVENT_DIR_ASKED, gStartDir))
        return replacement;
    return gStartDir;
}

void pfa_set_cur_dir_low(const pfa* dir) {
    std::lock_guard<std::recursive_mutex> lock(gSetUp);
    if (!gCurDir && pfa_alloc_kdx_file(&gCurDir) != 0) {
        gCurDir = nullptr;
        return;
    }
    // A null, invalid or relative dir falls through to the system's answer below.
    if (dir && pfa_is_valid(dir) && pfa_is_absolute(dir)) {
        // Only the fields describing the location are taken over; the record keeps its own stream,
        // flags and other handle state.
        std::memcpy(gCurDir->text, dir->text, sizeof gCurDir->text);
        std::memcpy(gCurDir->bounds, dir->bounds, sizeof gCurDir->bounds);
        gCurDir->obj_type = dir->obj_type;
        gCurDir->version = dir->version;
        gCurDir->loc_type = dir->loc_type;
        gCurDir->encoding = dir->encoding;
        return;
    }
    // One byte larger than the cap, with a smaller limit passed to btk_getcwd, so the backslash
    // appended below still fits.
    char text[PFA_TEXT_CAP + 1] = "";
    if (!btk_getcwd(text, PFA_TEXT_CAP - 1))
        text[0] = '\0';
    const size_t length = std::strlen(text);
    // "C:\work" becomes "C:\work\", while "C:\" and an empty text stay as they are.
    if (length && text[length - 1] != '\\' && text[length - 1] != '/')
        std::strcat(text, "\\");
    pfa_parse_name_low(gCurDir, -1, text, 1, 0);
    pfa_put_obj_type(gCurDir, PFA_TYPE_DIR);
    gCurDir->version = 0;
    if (!gStartDir)
        gStartDir = pfa_dup(gCurDir);
}

int pfa_change_dir(pfa* dir) {
    pfa* cur = pfa_get_cur_dir();
    // The replacement is taken before the checks, so a callback's folder must pass the same tests
    // as the caller's.
    if (pfa* replacement = replacementFor(CTPFA_EVENT_BEFORE_CHDIR, cur))
        dir = replacement;
    if (!pfa_is_valid(dir) || dir->obj_type != PFA_TYPE_DIR || !pfa_is_local_fs_location(dir))
        return PFA_E_NOT_VALID;
    if (pfa_host_is_local(dir) != 1)
        return PFA_E_NO_ACCESS;
    char text[PFA_TEXT_CAP] = "";
    if (pfa_get_location_string(dir, text, nullptr) != 0)
        return PFA_E_INVALID_NAME;
    bool done = true;
    if (dir->loc_type == PfaStdFilesystem || dir->loc_type == 0) {
        char device[32] = "", curDevice[32] = "";
        pfa_get_device(dir, device);
        if (cur)
            pfa_get_device(cur, curDevice);
        // Only a one-character device is a drive; an empty or longer one gives -1.
        const int drive = device[0] && !device[1] ? pfafs_drive_number(device[0]) : -1;
        // The drive is switched first, and text is then cut to the path alone. A device that
        // differs from the current one but is no drive fails the change here.
        if (device[0] && btk_strcasecmp(device, curDevice) != 0) {
            done = drive > 0 && _chdrive(drive) == 0;
            if (done)
                pfa_get_path(dir, text);
        }
        // An empty path after a drive switch is a success: the process stays in the folder that
        // drive already had.
        if (done && text[0] && !Win32_set_current_directory(text)) {
            // The drive may already have been switched, so a failed folder change goes back to the
            // previous one; the process and the record then still agree.
            const int previous =
                curDevice[0] && !curDevice[1] ? pfafs_drive_number(curDevice[0]) : -1;
            if (previous > 0)
                _chdrive(previous);
            done = false;
        }
    } else {
        done = Win32_set_current_directory(text) != 0;
    }
    if (!done)
        return PFA_E_ERROR;
    // Refilled only after the system has accepted the change.
    pfa_set_cur_dir_low(dir);
    return 0;
}

int pfa_get_home_dir(pfa* out) {
    {
        std::lock_guard<std::recursive_mutex> lock(gSetUp);
        // HOME wins; otherwise HOMESHARE, or HOMEDRIVE if that is unset, is joined with HOMEPATH.
        // The result is kept until pfa_home_dir_reset.
        if (gHome.magic != PFA_MAGIC) {
            std::string home;
            if (const char* value = btk_getenv("HOME")) {
                home = value;
            } else {
                const char* share = btk_getenv("HOMESHARE");
                if (!share)
                    share = btk_getenv("HOMEDRIVE");
                const char* path = btk_getenv("HOMEPATH");
                // The limit is on the joined text: a share of 2 characters allows a path of 257,
                // and 258 answers 1.
                if (!share || !path || std::strlen(share) > 259 ||
                    std::strlen(share) + std::strlen(path) > 259)
                    return 1;
                home = std::string(share) + path;
            }
            if (!home.empty() && home.back() != '/' && home.back() != '\\')
                home += '/';
            // Taken as it stands (unexpanded); a text the handle cannot hold
            // is no home rather than a cut one.
            pfa_init_record(&gHome);
            if (home.size() >= size_t(PFA_TEXT_CAP) ||
                pfa_parse_name_low(&gHome, -1, home.c_str(), 1, 0) != 0) {
                // Clears the mark so that the half-made record is not served and the next call
                // tries again.
                gHome.magic = 0;
                return 1;
            }
            pfa_put_obj_type(&gHome, PFA_TYPE_DIR);
        }
    }
    if (!pfa_is_valid(out))
        return 1;
    return pfa_copy(&gHome, out);
}

pfa* pfa_get_stderr() { return standardStream(gStreams[0]); }
pfa* pfa_get_stdout() { return standardStream(gStreams[1]); }
pfa* pfa_get_stdin() { return standardStream(gStreams[2]); }

int pfa_make_absolute(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    // A name such as "D:notes.txt" depends on drive D's own folder, not on the current directory:
    // with "D:\work" it becomes "D:\work\notes.txt".
    if (pfafs_is_drive_relative(handle)) {
        char device[32] = "", path[PFA_TEXT_CAP] = "", cwd[PFA_TEXT_CAP] = "";
        pfa_get_device(handle, device);
        pfa_get_path(handle, path);
        const int drive = pfafs_drive_number(device[0]);
        if (drive < 0 || device[1] || !btk_getdcwd(drive, cwd, PFA_TEXT_CAP))
            return 1;
        std::string text = cwd;
        if (text.empty() || text.back() != '\\')
            text += '\\';
        text += path;
        if (text.size() >= size_t(PFA_TEXT_CAP))
            return PFA_E_INVALID_NAME;
        return pfa_put_location_string(handle, text.c_str(), PfaStdFilesystem);
    }
    if (pfa_is_absolute(handle))
        return 0;
    pfa* cur = pfa_get_cur_dir();
    if (!cur)
        return 1;
    // The base may be a callback's replacement, since pfa_get_cur_dir asks them first.
    return pfa_rebase_location(cur, handle);
}

int pfa_wide_absolute_name(const wchar16* name, wchar16* out) {
    if (!out)
        return PFA_E_INVALID_INPUT;
    // No name means the current directory; if that cannot be had, out is empty and the status is
    // still 0.
    if (!name || !*name) {
        char cwd[PFA_TEXT_CAP] = "";
        if (!btk_getcwd(cwd, PFA_TEXT_CAP) || !wcs_from_utf8(out, cwd))
            out[0] = 0;
        return 0;
    }
    char narrow[PFA_TEXT_CAP];
    pfa* h = nullptr;
    if (!pfa_narrow_name(name, narrow) || pfa_alloc_kdx_file(&h) != 0 ||
        pfa_put_full_name(h, narrow) != 0) {
        pfa_free_kdx_file(&h);
        // The caller may pass one buffer for both; on failure its name is then left intact.
        if (out != name)
            out[0] = 0;
        return PFA_E_INVALID_INPUT;
    }
    pfa_make_absolute(h);
    const int status = pfa_get_full_wide_name(h, out);
    pfa_free_kdx_file(&h);
    return status;
}

const char* pfa_this_computer_name() {
    // Asked once per process; a failure is kept as an empty name.
    static const std::string name = [] {
        char text[64] = "";
        if (winshim::sys::gethostname(text, sizeof text - 1) != 0)
            text[0] = '\0';
        return std::string(text);
    }();
    return name.c_str();
}

// Answers 1 for local, 0 for another machine and -1 for a bad handle, so callers must compare with
// 1 rather than test for non-zero.
int pfa_host_is_local(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return -1;
    if (handle->loc_type != 0 && handle->loc_type != PfaStdFilesystem)
        return 1;
    char host[32];
    // Settles the cheap cases before any name lookup: no readable host, an empty or one-character
    // host, or this computer's own name.
    if (pfa_get_host(handle, host) != 0 || host[0] == '\0' || host[1] == '\0' ||
        btk_strcasecmp(host, pfa_this_computer_name()) == 0)
        return 1;
    // A copy, because the first call for self below reuses the same thread's buffer.
    const std::string other = canonicalName(host);
    if (other.empty())
        return 0;
    static const std::string self = canonicalName(pfa_this_computer_name());
    // This machine without a canonical name: only its own name is local.
    return !self.empty() && btk_strcasecmp(other.c_str(), self.c_str()) == 0 ? 1 : 0;
}

int pfa_unc_check_disabled() {
    DWORD value = 0;
    return reg_get_dword(HKEY_CURRENT_USER, "Software\\Microsoft\\Command Processor",
                         "DisableUNCCheck", &value) &&
                   value != 0
               ? 1
               : 0;
}

// A UNC location counts only while the command processor's UNC check is disabled; pfa_change_dir
// refuses it otherwise.
int pfa_is_local_fs_location(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    if (handle->loc_type == PfaStdFilesystem || handle->loc_type == 0)
        return 1;
    return handle->loc_type == PfaUNC && pfa_unc_check_disabled();
}

namespace {

// Workspace kind, older-system kind; -1 when no prefix matches.
int pdmKinds(const pfa* handle) {
    // kinds is a bit set: 1 workspace, 2 older system. "svws:" has 3 and passes both tests, while
    // "qvpub:" has 0 and is a PDM location of neither kind.
    static const struct {
        const char* prefix;
        int kinds;
    } kPrefixes[] = {{"nmb:", 1}, {"svws:", 3}, {"svcs:", 2}, {"qvws:", 1}, {"qvpub:", 0}};
    if (!pfa_is_valid(handle) || handle->loc_type != UniFilesystem)
        return -1;
    char text[PFA_TEXT_CAP] = "";
    if (pfa_get_location_string(handle, text, nullptr) != 0)
        return -1;
    for (const auto& p : kPrefixes)
        if (std::strncmp(text, p.prefix, std::strlen(p.prefix)) == 0)
            return p.kinds;
    return -1;
}

}  // namespace

int pfa_is_pdm_location(const pfa* handle) { return pdmKinds(handle) >= 0; }
int pfa_is_pdm_workspace_location(const pfa* handle) {
    const int kinds = pdmKinds(handle);
    // The sign test must come first: -1 has every bit set and would pass the mask.
    return kinds >= 0 && (kinds & 1);
}
int pfa_is_sv_location(const pfa* handle) {
    const int kinds = pdmKinds(handle);
    return kinds >= 0 && (kinds & 2);
}

void pfa_home_dir_reset() {
    // Takes the lock so the mark is not cleared while pfa_get_home_dir is filling the record.
    std::lock_guard<std::recursive_mutex> lock(gSetUp);
    gHome.magic = 0;
}
