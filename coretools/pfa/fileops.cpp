// File and directory operations: making, emptying, deleting, moving and
// copying directories; renaming, deleting, copying, moving and truncating
// files by version; temporary names. Each asks the location for existence
// and permissions, changes storage through one location method or by
// combining simpler operations across location types, drops stale cached
// listings (the standard file system's own calls do that themselves) and
// announces completed moves (event 8) and copies (event 9).
//
// Where entries must be made removable or movable, only the owner's write
// bit is added, and the old mode is put back when the operation fails.
//
// Divisions, in order:
//   1. Helpers: tracing, events, handles and places
//   2. Directories
//   3. Files

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/match.h"
#include "coretools/notify.h"
#include "coretools/objtype.h"
#include "coretools/procs.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/scratch.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"
#include "winshim/security.h"
#include "winshim/syscall.h"

#include "pfainternal.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// ===========================================================================
// 1. Helpers: tracing, events, handles and places
// ===========================================================================

namespace {

constexpr int kOwnerWrite = 0200;
constexpr int kSmallBuffer = 4096;
constexpr int kDefaultBuffer = 128 * 1024;
constexpr int kLargestBuffer = 4 * 1024 * 1024;
constexpr int kNameLimit = 31;
constexpr int kTempAttempts = 8;  // fresh temporary names tried when one is taken meanwhile

void trace(const char* function, const char* text) {
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info(function, "%s", text);
}

bool isStandard(const pfa* h) { return h->loc_type == 0 || h->loc_type == PfaStdFilesystem; }
bool isLocal(const pfa* h) { return pfa_host_is_local(h) == 1; }
bool exists(const pfa* h) { return pfa_access(h, 0) == 1; }
bool writable(const pfa* h) { return pfa_access(h, 2) == 1; }

void dropListing(const pfa* h) {
    if (!isStandard(h))
        pfa_dir_cache_invalidate(h);
}

using MoveEventFn = int (*)(int id, intptr_t data, pfa* src, pfa* dst);

// After a move or a copy: every observer, results ignored.
void announce(ctpfa_event event, pfa* src, pfa* dst) {
    ctpfa_raise<MoveEventFn>(event, ctpfa_raise_mode::every, src, dst);
}

// Makes an entry writable for its owner when it is not; remembers the mode so
// that a failure can put it back.
struct Unlocked {
    pfa* handle = nullptr;
    int mode = 0;
    bool changed = false;

    // false when the entry stays unwritable
    bool unlock(pfa* h) {
        handle = h;
        if (writable(h))
            return true;
        if (pfa_get_mode(h, &mode) != 0 || pfa_chmod(h, mode | kOwnerWrite) != 0)
            return false;
        changed = true;
        return writable(h);
    }
    void restore() {
        if (changed && exists(handle))
            pfa_chmod(handle, mode);
        changed = false;
    }
};

// The type of a listed entry. On the standard file system and network paths
// a link is never taken for a directory, so walks stay inside the tree.
void deriveEntryType(pfa* entry) {
    int hint = -1;
    if (isStandard(entry) || entry->loc_type == PfaUNC) {
        char name[PFA_TEXT_CAP];
        std::string path;
        struct stat st;
        hint = 0;
        if (pfa_get_full_name_case(entry, name, 0) == 0 && winshim::narrowPathToLinux(name, path) &&
            winshim::sys::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            hint = 1;
    }
    if (entry->obj_type == PFA_TYPE_DIR)
        return;
    entry->obj_type = PFA_TYPE_UNSET;
    pfa_derive_obj_type_low(entry, hint, PFA_TYPE_UNSET);
}

pfa* newHandle() {
    pfa* h = nullptr;
    return pfa_alloc_kdx_file(&h) == 0 ? h : nullptr;
}

// Moves the open state and stream of `from` to `to`.
void handOver(pfa* from, pfa* to) {
    if (!(from->flags & PFA_F_OPEN) || from == to)
        return;
    to->stream = from->stream;
    to->flags |= from->flags & (PFA_F_OPEN | PFA_F_SUBSTITUTE | PFA_F_BORROWED);
    from->stream = nullptr;
    from->flags &= ~(PFA_F_OPEN | PFA_F_SUBSTITUTE | PFA_F_BORROWED);
}

// `to` takes the name of `target` (its open state kept apart).
void takeName(pfa* to, const pfa* target) {
    pfa_stream* stream = to->stream;
    const int open = to->flags & (PFA_F_OPEN | PFA_F_SUBSTITUTE | PFA_F_BORROWED);
    to->stream = nullptr;
    to->flags &= ~open;
    pfa_copy(target, to);
    to->stream = stream;
    to->flags |= open;
}

std::string locationText(const pfa* h) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_location_string(h, text, nullptr);
    return text;
}

// ---- Where a handle is on this machine
//
// One folder has many names: a Linux path and a drive text, either
// separator, "." and "..", doubled or trailing separators, links. The guards
// below compare the places themselves: the mapped Linux path made absolute,
// links resolved as far as the path exists and the rest folded as text, and
// the device and inode where both sides exist.

// Absolute, with links resolved through the longest existing prefix; the
// missing rest is folded as text. "" when the path cannot be made absolute.
std::string resolvedPath(std::string path) {
    if (path.empty())
        return "";
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!winshim::sys::getcwd(cwd, sizeof cwd))
            return "";
        path = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> rest;  // missing components, last first
    std::string head = path;
    char resolved[PATH_MAX];
    // allow(call-table): a name resolution in libc over lstat and readlink, no file opened or
    // changed; a test gives the path it resolves
    while (!::realpath(head.c_str(), resolved)) {
        while (head.size() > 1 && head.back() == '/')
            head.pop_back();
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/")
            return "";
        rest.push_back(head.substr(slash + 1));
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
    std::string out = resolved;
    for (auto part = rest.rbegin(); part != rest.rend(); ++part) {
        if (part->empty() || *part == ".")
            continue;
        if (*part == "..") {
            const size_t slash = out.rfind('/');
            out = slash == 0 ? "/" : out.substr(0, slash);
            continue;
        }
        out += out == "/" ? *part : "/" + *part;
    }
    return out;
}

// The place a handle names on this machine ("" for another host or a
// location type without Linux paths).
std::string placeOf(const pfa* h) {
    if (!(isStandard(h) || h->loc_type == PfaUNC) || !isLocal(h))
        return "";
    char name[PFA_TEXT_CAP] = "";
    std::string path;
    if (pfa_get_full_name(h, name) != 0 || !winshim::narrowPathToLinux(name, path))
        return "";
    return resolvedPath(path);
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    bool operator==(const Identity& o) const {
        return known && o.known && device == o.device && inode == o.inode;
    }
};

Identity identityOf(const std::string& path) {
    struct stat st;
    if (path.empty() || winshim::sys::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true};
}

// True when both handles name the same file or folder.
bool samePlace(const pfa* a, const pfa* b) {
    const std::string pa = placeOf(a), pb = placeOf(b);
    if (pa.empty() || pb.empty())
        return false;
    return pa == pb || identityOf(pa) == identityOf(pb);
}

// True when the folder named by `h` is the root of the file system or the
// folder a drive maps to, in whatever spelling.
bool isRoot(const pfa* h) {
    const std::string place = placeOf(h);
    if (place == "/")
        return true;
    if (place.empty())
        return false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root;
        if (winshim::mapPath(std::string(1, letter) + ":\\", root) && resolvedPath(root) == place)
            return true;
    }
    return false;
}

// True when `inner` lies inside (or is) the directory `outer`.
bool inside(const pfa* outer, const pfa* inner) {
    if (outer->loc_type == inner->loc_type) {
        std::string a = locationText(outer), b = locationText(inner);
        for (std::string* s : {&a, &b})
            for (char& c : *s)
                c = c == '/' ? '\\'
                             : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!a.empty() && b.compare(0, a.size(), a) == 0)
            return true;
    }
    const std::string po = placeOf(outer), pi = placeOf(inner);
    if (po.empty() || pi.empty())
        return false;
    if (pi == po || po == "/" || pi.compare(0, po.size() + 1, po + "/") == 0)
        return true;
    // The same folder reached another way (a bind mount): any existing
    // folder on the way up from `inner` that is `outer` itself.
    const Identity folder = identityOf(po);
    for (std::string up = pi; folder.known;) {
        if (identityOf(up) == folder)
            return true;
        const size_t slash = up.rfind('/');
        if (slash == 0 || slash == std::string::npos)
            break;
        up.resize(slash);
    }
    return false;
}

}  // namespace

// ===========================================================================
// 2. Directories
// ===========================================================================

int pfa_make_dir(pfa* dir) {
    trace("pfa_make_dir", "Creating a new directory on disk.");
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    if (!pfa_is_dir(dir))
        return PFA_E_INVALID_INPUT;
    if (const int status = pfa_make_absolute(dir))
        return status;
    if (exists(dir))
        return PFA_E_EXIST;
    pfa* parent = newHandle();
    if (!parent)
        return PFA_E_NO_SPACE;
    int status = pfa_get_parent_dir(dir, parent);
    if (status == 0 && !exists(parent))
        status = pfa_make_dir(parent);
    if (status == 0 && !writable(parent))
        status = PFA_E_NO_ACCESS;
    pfa_free_kdx_file(&parent);
    if (status)
        return status;
    status = pfaloc_call_F(dir, PfaMakeDir);
    if (status == 0)
        pfa_dir_cache_invalidate(dir);
    return status;
}

int pfa_make_temp_dir(pfa* dir) {
    trace("pfa_make_temp_dir", "Creating a temp directory on disk.");
    if (const int status = pfa_make_temp_name(dir, PFA_TYPE_DIR))
        return status;
    if (!isStandard(dir) || !isLocal(dir)) {
        if (const int status = pfa_make_dir(dir))
            return status;
        pfa_chmod(dir, 0700);
        return 0;
    }
    // Owner-only from its creation on (the file system's chmod only sets or
    // clears read-only), so nobody else ever looks into it; the create fails
    // when the name was taken since it was made.
    if (const int status = pfa_make_absolute(dir))
        return status;
    pfa* parent = newHandle();
    if (!parent)
        return PFA_E_NO_SPACE;
    int status = pfa_get_parent_dir(dir, parent);
    if (status == 0 && !exists(parent))
        status = pfa_make_dir(parent);
    pfa_free_kdx_file(&parent);
    if (status)
        return status;
    SECURITY_DESCRIPTOR ownerOnly{1, 0, 0, DACL_SECURITY_INFORMATION, 0, 0, 0700};
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), &ownerOnly, TRUE};
    if (Win32_create_directory(locationText(dir).c_str(), &security) != 0)
        return exists(dir) ? PFA_E_EXIST : PFA_E_ERROR;
    pfa_dir_cache_invalidate(dir);
    return 0;
}

int pfa_make_temp_name(pfa* handle, int obj_type) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    std::string folder;
    if (handle->obj_type != PFA_TYPE_UNSET && isLocal(handle)) {
        pfa* dir = pfa_new_dir_of(handle);
        if (dir && writable(dir))
            folder = locationText(dir);
        pfa_free_kdx_file(&dir);
    }
    std::string suffix;
    if (obj_type != PFA_TYPE_DIR && *obj_type_get_ext(obj_type)) {
        suffix = std::string(".") + obj_type_get_ext(obj_type);
        for (char& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    char name[PFA_TEXT_CAP];
    if (!make_temp_file_name(folder.empty() ? nullptr : folder.c_str(), nullptr, suffix.c_str(),
                             name))
        return PFA_E_ERROR;
    std::string text = name;
    if (obj_type == PFA_TYPE_DIR)
        text += '/';
    // The name is a file's (or a folder's) by construction: the location is
    // not asked, so whatever took the name meanwhile cannot make it a folder
    // to write into.
    if (pfa_put_full_name_low(handle, nullptr, text.c_str(), obj_type == PFA_TYPE_DIR ? 1 : 0) != 0)
        return PFA_E_ERROR;
    return pfa_put_obj_type(handle, obj_type);
}

int pfa_delete_dir_low(pfa* dir, int recursive, int remove_self, int force_writable) {
    trace("pfa_delete_dir_low", "Remove this directory.");
    if (!pfa_is_valid(dir) || !pfa_is_dir(dir))
        return PFA_E_NOT_VALID;
    if (pfa_is_open(dir))
        return PFA_E_NOT_ALLOWED;
    pfa* cur = pfa_get_cur_dir();
    if (cur && (pfa_same_location(dir, cur) || samePlace(dir, cur))) {
        dbg_err_crash("pfa_delete_dir_low", "refusing to delete the working directory");
        return PFA_E_NOT_ALLOWED;
    }
    if (isStandard(dir)) {
        const int pathLength = pfa_field_length(dir, PFA_LOC3);
        if (pathLength == 0 || (pfa_is_absolute(dir) && pathLength < 2) || isRoot(dir)) {
            dbg_err_crash("pfa_delete_dir_low", "refusing to delete root dir");
            return PFA_E_NOT_ALLOWED;
        }
    }
    Unlocked self;
    if (force_writable ? !self.unlock(dir) : !writable(dir)) {
        self.restore();
        return PFA_E_NO_ACCESS;
    }
    int status = 0;
    if (recursive) {
        status = pfa_dir_tree_deletable(dir, force_writable)
                     ? pfa_delete_dir_contents(dir, remove_self)
                     : PFA_E_NO_ACCESS;
    } else if (remove_self) {
        status = pfaloc_call_F(dir, PfaRemoveDir);
        if (status == 0)
            dropListing(dir);
    }
    if (status)
        self.restore();
    return status;
}

int pfa_delete_dir(pfa* dir, int recursive, int force) {
    return pfa_delete_dir_low(dir, recursive, 1, force);
}

int pfa_empty_dir(pfa* dir, int force) { return pfa_delete_dir_low(dir, 1, 0, force); }

int pfa_dir_tree_deletable(pfa* dir, int force) {
    if (pfa_open_dir(dir) != 0)
        return 0;
    pfa* entry = newHandle();
    bool fine = entry != nullptr;
    while (fine && pfa_dir_read_next(dir, entry) == 0) {
        deriveEntryType(entry);
        Unlocked unlocked;
        if (writable(entry))
            unlocked.handle = entry;
        else
            fine = force && unlocked.unlock(entry);
        if (fine && pfa_is_dir(entry))
            fine = pfa_dir_tree_deletable(entry, force) != 0;
        unlocked.restore();
    }
    pfa_free_kdx_file(&entry);
    pfa_close(dir);
    return fine ? 1 : 0;
}

int pfa_delete_dir_contents(pfa* dir, int remove_self) {
    if (const int status = pfa_open_dir(dir))
        return status;
    pfa* entry = newHandle();
    int first = entry ? 0 : PFA_E_NO_SPACE;
    while (entry && pfa_dir_read_next(dir, entry) == 0) {
        deriveEntryType(entry);
        Unlocked unlocked;
        unlocked.unlock(entry);
        const int status =
            pfa_is_dir(entry) ? pfa_delete_dir_contents(entry, 1) : pfa_delete_file(entry, 0);
        if (status) {
            unlocked.restore();
            if (!first)
                first = status;  // every entry is tried; the first failure is answered
        }
    }
    pfa_free_kdx_file(&entry);
    pfa_close(dir);
    if (first || !remove_self)
        return first;
    const int status = pfaloc_call_F(dir, PfaRemoveDir);
    if (status == 0)
        dropListing(dir);
    return status;
}

namespace {

int moveOrCopyDir(pfa* src, pfa* dst, int copy) {
    if (!pfa_is_valid(src) || !pfa_is_dir(src) || !pfa_is_valid(dst) ||
        !(pfa_is_dir(dst) || dst->obj_type == PFA_TYPE_UNNAMED))
        return PFA_E_NOT_VALID;
    if (!exists(src))
        return PFA_E_NOT_FOUND;
    if (src->flags & PFA_F_SUBSTITUTE) {
        dbg_err_crash("pfa_move_or_copy_dir", "substitute stream");
        return PFA_E_NOT_ALLOWED;
    }
    if (inside(src, dst))
        return PFA_E_NOT_ALLOWED;  // into itself: the copy would never end
    pfa* target = newHandle();
    pfa* parent = newHandle();
    if (!target || !parent) {
        pfa_free_kdx_file(&target);
        pfa_free_kdx_file(&parent);
        return PFA_E_NO_SPACE;
    }
    int status = 0;
    if (exists(dst)) {
        char name[PFA_TEXT_CAP] = "";
        pfa_get_name(src, name);
        int host = -1, device = -1, path = -1;
        pfa_get_location_indexes(dst, &host, &device, &path);
        status = pfa_copy(dst, target);
        if (status == 0)
            status = path >= PFA_LOC1 && path <= PFA_LOC3 &&
                             pfa_field_append(target, path, (std::string(name) + "/").c_str()) == 0
                         ? pfa_copy(dst, parent)
                         : PFA_E_INVALID_NAME;
    } else {
        status = pfa_copy(dst, target);
        if (status == 0 && !pfa_is_dir(target))
            status = pfa_put_obj_type(target, PFA_TYPE_DIR);
        if (status == 0)
            status = pfa_get_parent_dir(target, parent);
    }
    if (status == 0 && inside(src, target))
        status = PFA_E_NOT_ALLOWED;  // into itself: the copy would never end
    else if (status == 0 && exists(target))
        status = PFA_E_EXIST;
    else if (status == 0 && (!writable(parent) || !isLocal(src) || !isLocal(target)))
        status = PFA_E_NO_ACCESS;
    pfa_free_kdx_file(&parent);
    if (status) {
        pfa_free_kdx_file(&target);
        return status;
    }
    int srcMode = 0;
    const bool haveMode = pfa_get_mode(src, &srcMode) == 0;
    Unlocked srcUnlocked;
    if (!copy) {
        status = src->loc_type == target->loc_type ? pfaloc_call_FF(src, PfaMoveDir, target)
                                                   : PFA_E_NOT_ALLOWED;
        if (status == 0) {
            takeName(dst, target);
            handOver(src, dst);
            dropListing(src);
            dropListing(target);
            pfa_free_kdx_file(&target);
            return 0;
        }
        if (status != PFA_E_NOT_ALLOWED) {
            pfa_free_kdx_file(&target);
            return status;
        }
        // Across location types: copied, then the source deleted.
        if (!pfa_dir_tree_deletable(src, 1) || !srcUnlocked.unlock(src)) {
            srcUnlocked.restore();
            pfa_free_kdx_file(&target);
            return PFA_E_NO_ACCESS;
        }
    }
    status = pfa_open_dir(src);
    if (status == 0) {
        status = pfa_make_dir(target);
        if (status)
            pfa_close(src);
    }
    bool built = status == 0;
    pfa* entry = status == 0 ? newHandle() : nullptr;
    // A move between location types copies the whole tree first and deletes
    // the source only once every entry arrived: a failure half way then
    // loses nothing.
    while (status == 0 && entry && pfa_dir_read_next(src, entry) == 0) {
        deriveEntryType(entry);
        int mode = 0;
        const bool known = pfa_get_mode(entry, &mode) == 0;
        if (pfa_is_dir(entry)) {
            Unlocked unlocked;
            unlocked.unlock(entry);
            pfa* into = pfa_dup(target);
            status = into ? moveOrCopyDir(entry, into, 1) : PFA_E_NO_SPACE;
            // The remembered mode goes on the entry just made, so that a
            // read-only source folder never locks the folder being filled.
            if (status == 0 && known)
                pfa_chmod(into, mode);
            unlocked.restore();
            pfa_free_kdx_file(&into);
        } else {
            pfa* file = pfa_dup(target);
            status = file ? pfa_copy_name_and_type(entry, file, 0) : PFA_E_NO_SPACE;
            if (status == 0)
                status = pfa_copy_file(entry, 0, file, 0);
            if (status == 0 && known)
                pfa_chmod(file, mode);
            pfa_free_kdx_file(&file);
        }
    }
    pfa_free_kdx_file(&entry);
    if (built)
        pfa_close(src);
    if (status == 0) {
        if (haveMode)
            pfa_chmod(target, srcMode);
        if (!copy)
            status = pfa_delete_dir(src, 1, 1);
    } else if (built) {
        pfa_delete_dir(target, 1, 1);  // no partly built copy stays behind
    }
    if (!copy) {
        if (status)
            srcUnlocked.restore();
        takeName(dst, target);
        handOver(src, dst);
    }
    pfa_free_kdx_file(&target);
    return status;
}

}  // namespace

int pfa_move_dir(pfa* src, pfa* dst) {
    trace("pfa_move_dir", "Move directory to a new name or place.");
    return moveOrCopyDir(src, dst, 0);
}

int pfa_copy_dir(pfa* src, pfa* dst) {
    trace("pfa_copy_dir", "Copy directory to a new name or place.");
    return moveOrCopyDir(src, dst, 1);
}

// ===========================================================================
// 3. Files
// ===========================================================================

int pfa_new_temp_copy(const pfa* src, pfa** out, int obj_type) {
    if (!out)
        return 0;
    *out = nullptr;
    if (!pfa_is_valid(src) || pfa_is_dir(src))
        return 0;
    pfa* copy = newHandle();
    if (!copy)
        return 0;
    // The copy is created exclusively and owner-only, then filled through
    // its own stream: a file or link found under the name is never written.
    int created = PFA_E_EXIST;
    for (int attempt = 0; attempt < kTempAttempts && created == PFA_E_EXIST; ++attempt) {
        if (pfa_make_temp_name(copy, obj_type) != 0)
            break;
        created = pfa_fopen_private(copy, "wb");
    }
    pfa* from = created == 0 ? pfa_dup(src) : nullptr;
    int status = from ? pfa_fopen(from, PFA_VERSION_AS_NAMED, "rb") : PFA_E_ERROR;
    if (status == 0)
        status = pfa_copy_open_files(from, copy);  // closes `from`
    if (from)
        pfa_free_kdx_file(&from);
    if (created == 0) {
        const int closed = pfa_close(copy);
        if (status == 0)
            status = closed;
        if (status != 0) {
            char name[PFA_TEXT_CAP];
            if (pfa_get_full_name(copy, name) == 0)
                Win32_delete_file(name);
        }
    }
    if (created != 0 || status != 0) {
        pfa_free_kdx_file(&copy);
        return 0;
    }
    *out = copy;
    return 1;
}

namespace {
int renameFile(pfa* handle, const char* new_name, int which);
}  // namespace

int pfa_rename_file(pfa* handle, const char* new_name, int which) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!new_name)
        return PFA_E_INVALID_NAME;
    const int length = static_cast<int>(std::strlen(new_name));
    const int limit = obj_type_get_name_max_len(handle->obj_type);
    if ((length > kNameLimit && limit > 0 && length >= limit) ||
        (!obj_type_allows_any_name_chars(handle->obj_type) && name_has_invalid_chars(new_name)))
        return PFA_E_INVALID_NAME;
    if (which < 0 || which > 3)
        return PFA_E_INVALID_INPUT;
    if (pfa_is_dir(handle)) {
        // The new name applies to the folder itself, which is named as a file
        // of its parent for the rename and is a folder again afterwards.
        pfa_dir_to_file_name(handle, PFA_TYPE_UNNAMED);
        pfa_put_field_n(handle, PFA_EXT, "", 0, 0);
        handle->obj_type = PFA_TYPE_UNNAMED;
        const int status = renameFile(handle, new_name, which);
        pfa_put_obj_type(handle, PFA_TYPE_DIR);
        return status;
    }
    return renameFile(handle, new_name, which);
}

namespace {

int renameFile(pfa* handle, const char* new_name, int which) {
    char from[PFA_TEXT_CAP], to[PFA_TEXT_CAP];
    if (which == 3) {
        int* versions = nullptr;
        const int saved = handle->version;
        if (pfa_get_versions(handle, &versions) < 0)
            return PFA_E_NO_ACCESS;
        handle->version = 0;
        char bare[PFA_TEXT_CAP];
        int status = pfa_get_full_name(handle, bare);
        if (status == 0)
            status = pfa_put_name(handle, new_name);
        int first = status;
        for (int i = 0; status == 0 && i < xar_count(versions); ++i) {
            const int v = versions[i];
            const std::string old = v ? std::string(bare) + '.' + std::to_string(v) : bare;
            if (old.size() >= sizeof from) {
                first = first ? first : PFA_E_INVALID_NAME;
                continue;
            }
            std::memcpy(from, old.c_str(), old.size() + 1);
            handle->version = static_cast<int16_t>(v);
            if (pfa_get_full_name(handle, to) != 0) {
                first = first ? first : PFA_E_INVALID_NAME;
                continue;
            }
            const int result = pfaloc_call_FPP(handle, PfaRenameFile, from, to);
            if (result && !first)
                first = result;  // any failed version fails the whole rename
        }
        xar_free(&versions);
        handle->version = static_cast<int16_t>(saved);
        if (first == 0)
            dropListing(handle);
        return first;
    }
    if (which == 1) {
        int version = 0;
        if (const int status = pfa_put_latest_version(handle, &version))
            return status;
    }
    if (pfa_get_full_name(handle, from) != 0)
        return PFA_E_INVALID_NAME;
    if (const int status = pfa_put_name(handle, new_name))
        return status;
    if (which == 2) {
        handle->version = 0;
        if (const int status = pfa_put_next_version(handle))
            return status;
    }
    if (pfa_get_full_name(handle, to) != 0)
        return PFA_E_INVALID_NAME;
    const int status = pfaloc_call_FPP(handle, PfaRenameFile, from, to);
    if (status == 0)
        dropListing(handle);
    return status;
}

}  // namespace

int pfa_delete_file(pfa* handle, int which) {
    if (!pfa_is_valid(handle) || pfa_is_dir(handle))
        return PFA_E_NOT_VALID;
    if (pfa_is_open(handle) || !isLocal(handle))
        return PFA_E_NOT_ALLOWED;
    const int saved = handle->version;
    int status = 0;
    switch (which) {
        case 0:
            status = pfaloc_call_F(handle, PfaDeleteFile);
            break;
        case 1: {
            int version = 0;
            status = pfa_put_latest_version(handle, &version);
            if (status == 0)
                status = pfaloc_call_F(handle, PfaDeleteFile);
            handle->version = static_cast<int16_t>(saved);
            break;
        }
        case 3: {
            int* versions = nullptr;
            if (pfa_get_versions(handle, &versions) < 0)
                return PFA_E_NO_ACCESS;
            for (int i = 0; status == 0 && i < xar_count(versions); ++i) {
                handle->version = static_cast<int16_t>(versions[i]);
                status = pfaloc_call_F(handle, PfaDeleteFile);
            }
            xar_free(&versions);
            handle->version = static_cast<int16_t>(saved);
            break;
        }
        default:
            return PFA_E_INVALID_INPUT;
    }
    if (status == 0)
        dropListing(handle);
    return status;
}

int pfa_copy_file(pfa* src, int src_sel, pfa* dst, int dst_sel) {
    if (!pfa_is_valid(src) || pfa_is_dir(src) || !pfa_is_valid(dst) || src_sel < 0 || src_sel > 1 ||
        dst_sel < 0 || dst_sel > 2)
        return PFA_E_NOT_VALID;
    if (pfa_is_open(src)) {
        dbg_err_order_debug("pfa_copy_file", "Cannot copy from an opened file");
        return PFA_E_NOT_ALLOWED;
    }
    if (pfa_is_open(dst)) {
        dbg_err_order_debug("pfa_copy_file", "Cannot copy to an opened file");
        return PFA_E_NOT_ALLOWED;
    }
    int version = 0;
    if (src_sel == 1)
        if (const int status = pfa_put_latest_version(src, &version))
            return status;
    if (isLocal(src)) {
        if (!exists(src))
            return PFA_E_NOT_FOUND;
        if (pfa_access(src, 4) != 1)
            return PFA_E_NO_ACCESS;
    }
    const bool intoDir = pfa_is_dir(dst);
    if (dst_sel != 0 && !intoDir)
        if (const int status = pfa_put_version_sel(dst, dst_sel, &version))
            return status;
    if (isLocal(dst)) {
        if (intoDir) {
            if (!writable(dst))
                return PFA_E_NO_ACCESS;
            if (const int status = pfa_copy_name_and_type(src, dst, dst_sel))
                return status;
        }
        if (exists(dst) && !writable(dst))
            return PFA_E_EXIST;
    } else if (dst_sel != 0) {
        return PFA_E_NOT_ALLOWED;
    }
    if (samePlace(src, dst))
        return PFA_E_NOT_ALLOWED;  // onto itself: opening the copy would empty the source
    int status = 0;
    if (isStandard(src) && isStandard(dst)) {
        char from[PFA_TEXT_CAP], to[PFA_TEXT_CAP];
        if (pfa_get_full_name(src, from) != 0 || pfa_get_full_name(dst, to) != 0)
            return PFA_E_INVALID_NAME;
        status = Win32_copy_file(from, to, 0);
    } else {
        status = pfa_fopen(src, PFA_VERSION_AS_NAMED, "rb");
        if (status)
            return status;
        status = pfa_fopen(dst, PFA_VERSION_AS_NAMED, "wb");
        if (status) {
            pfa_close(src);
            return status;
        }
        status = pfa_copy_stream(src, dst);
        const int closed = pfa_close(dst);
        status = status ? status : closed;
        if (status)
            pfa_delete_file(dst, 0);  // a partial copy is no copy
    }
    if (status == 0)
        announce(CTPFA_EVENT_COPIED, src, dst);
    return status;
}

int pfa_copy_stream(pfa* src, pfa* dst) {
    int size = 0;
    if (pfa_get_file_size(src, &size) != 0 || size <= 0)
        size = kDefaultBuffer;
    size = size > kLargestBuffer ? kLargestBuffer : (size < kSmallBuffer ? kSmallBuffer : size);
    // The largest buffer the base library grants, halving on each refusal,
    // down to the local one.
    std::optional<coretools::Scratch<char, kSmallBuffer>> scratch;
    for (;;) {
        scratch.emplace(size, coretools::kScratchNoFill);
        if (scratch->isLocal() || scratch->get())
            break;
        size /= 2;
        if (size <= kSmallBuffer) {
            scratch.emplace(kSmallBuffer, coretools::kScratchNoFill);
            break;
        }
    }
    if (scratch->isLocal())
        size = kSmallBuffer;
    char* const buffer = scratch->get();
    int status = 0;
    for (;;) {
        int got = 0;
        const int read = pfa_read_file(src, size, &got, buffer);
        if (read != 0 && read != PFA_E_QUIT) {
            status = read;
            break;
        }
        if (got > 0 && (status = pfa_write_file(dst, static_cast<unsigned>(got), buffer)) != 0)
            break;
        if (read == PFA_E_QUIT)
            break;
    }
    pfa_close(src);
    return status;
}

int pfa_copy_open_files(pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst) || !pfa_is_open(src) || !pfa_is_open(dst))
        return PFA_E_NOT_VALID;
    return pfa_copy_stream(src, dst);
}

int pfa_move_file(pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || pfa_is_dir(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (!exists(src))
        return PFA_E_NOT_FOUND;
    if (src->flags & PFA_F_SUBSTITUTE) {
        dbg_err_crash("pfa_move_file", "substitute stream");
        return PFA_E_NOT_ALLOWED;
    }
    char bare[PFA_TEXT_CAP] = "";
    pfa_get_name(src, bare);
    char from[PFA_TEXT_CAP], to[PFA_TEXT_CAP];
    if (pfa_get_full_name(src, from) != 0)
        return PFA_E_NOT_VALID;
    pfa* made = nullptr;
    pfa* destination = dst;
    if (pfa_is_dir(dst)) {
        pfa* folder = pfa_new_dir_of(src);
        const bool same = pfa_same_location(src, dst) || (folder && samePlace(folder, dst));
        pfa_free_kdx_file(&folder);
        if (same) {
            dbg_err_info("pfa_move_file", "can't copy to itself");
            return PFA_E_NOT_ALLOWED;
        }
        made = pfa_dup(dst);
        if (!made) {
            dbg_err_info("pfa_move_file", "can't allocate");
            return PFA_E_ERROR;
        }
        if (pfa_copy_name_and_type(src, made, 0) != 0) {
            pfa_free_kdx_file(&made);
            return PFA_E_NOT_VALID;
        }
        destination = made;
    }
    int status = pfa_get_full_name(destination, to) != 0 ? PFA_E_NOT_VALID : 0;
    if (status == 0 && samePlace(src, destination)) {
        // A failed rename would copy the file onto itself and then delete it.
        dbg_err_info("pfa_move_file", "can't copy to itself");
        status = PFA_E_NOT_ALLOWED;
    } else if (status == 0) {
        const int renamed = src->loc_type == destination->loc_type
                                ? pfaloc_call_FPP(src, PfaRenameFile, from, to)
                                : PFA_E_ERROR;
        if (renamed == 0) {
            handOver(src, destination);
            pfa_put_name(src, bare);
        } else {
            status = pfa_copy_file(src, 0, destination, 0);
            if (status == 0)
                status = pfa_delete_file(src, 0);
        }
        if (!isStandard(src) || !isStandard(destination)) {
            pfa_dir_cache_invalidate(src);
            pfa_dir_cache_invalidate(destination);
        }
        if (status == 0)
            announce(CTPFA_EVENT_MOVED, src, destination);
    }
    pfa_free_kdx_file(&made);
    return status;
}

int pfa_truncate_file(pfa* handle, int size) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!pfa_is_open(handle))
        return PFA_E_ERROR;
    return pfaloc_call_FLP(handle, PfaTruncateFile, &size);
}

int pfa_free_pfa_list(pfa** list) {
    for (int i = 0; i < xar_count(list); ++i)
        pfa_free_kdx_file(&list[i]);
    xar_free(&list);
    return 0;
}
