// Wide-path system calls and the file operations that drop stale listings.
//
// Narrow (UTF-8) paths are converted to UTF-16 for the wide calls; a path
// that cannot be converted fails. Each call that may change a folder's
// listing drops the cached listing of that folder.

#include "coretools/pfa.h"

#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/uwin.h"
#include "winshim/drives.h"
#include "winshim/fileapi.h"
#include "winshim/security.h"

#include "pfainternal.h"

#include <cstring>
#include <string>

namespace {

// The path as UTF-16 (at most 260 characters); false when it cannot be.
bool wide(const char* path, wchar16 (&out)[PFA_TEXT_CAP + 2]) {
    // The byte length is tested before converting: UTF-16 never needs more units than UTF-8 has
    // bytes, so a path that passes fits the buffer with its terminator. A null path stops at the
    // first test.
    return path && std::strlen(path) < size_t(PFA_TEXT_CAP) && wcs_from_utf8(out, path) &&
           wcs_len(out) <= PFA_TEXT_CAP;
}

int gFopenDepth = 0;  // pfa_dircache_fopen calls in progress

}  // namespace

// An unconvertible path gives -1, the same value that the system's own failure result has as an
// int, so callers need one test.
int Win32_get_file_attributes(const char* path) {
    wchar16 w[PFA_TEXT_CAP + 2];
    return wide(path, w) ? static_cast<int>(GetFileAttributesW(w)) : -1;
}

// Nonzero means success here, unlike the create, remove, move, copy and delete calls below, which
// return 0 for success. The cached listing is kept.
int Win32_set_file_attributes(const char* path, int attributes) {
    wchar16 w[PFA_TEXT_CAP + 2];
    return wide(path, w) ? SetFileAttributesW(w, static_cast<DWORD>(attributes)) : 0;
}

int Win32_create_directory(const char* path, void* security) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!wide(path, w))
        return 1;
    const BOOL made = CreateDirectoryW(w, static_cast<SECURITY_ATTRIBUTES*>(security));
    SetFileAttributesW(w, 128);
    // Dropped after the system call and whatever its result. Dropping it earlier would let a
    // listing read in between be cached without the change.
    pfa_dir_cache_invalidate_name(path);
    return made ? 0 : 1;
}

int Win32_remove_directory(const char* path) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!wide(path, w))
        return 1;
    const BOOL removed = RemoveDirectoryW(w);
    pfa_dir_cache_invalidate_name(path);
    return removed ? 0 : 1;
}

int Win32_move_file(const char* from, const char* to, int flags) {
    wchar16 a[PFA_TEXT_CAP + 2], b[PFA_TEXT_CAP + 2];
    // Both paths are converted before anything is moved, so a bad target leaves the source in
    // place and both listings cached.
    if (!wide(from, a) || !wide(to, b))
        return 1;
    const BOOL moved = MoveFileExW(a, b, static_cast<DWORD>(flags));
    const DWORD error = GetLastError();  // callers tell a move across devices by it
    // The source folder loses an entry and the target folder gains one, so both listings go. This
    // work may itself change the thread's last error, which is why the saved value is put back
    // afterwards.
    pfa_dir_cache_invalidate_name(from);
    pfa_dir_cache_invalidate_name(to);
    SetLastError(error);
    return moved ? 0 : 1;
}

int Win32_copy_file(const char* from, const char* to, int fail_if_exists) {
    wchar16 a[PFA_TEXT_CAP + 2], b[PFA_TEXT_CAP + 2];
    if (!wide(from, a) || !wide(to, b))
        return 1;
    // A nonzero fail_if_exists makes the copy fail when the target is already there; with 0 the
    // target is overwritten.
    const BOOL copied = CopyFileW(a, b, fail_if_exists);
    pfa_dir_cache_invalidate_name(from);
    pfa_dir_cache_invalidate_name(to);
    return copied ? 0 : 1;
}

int Win32_delete_file(const char* path) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!wide(path, w))
        return 1;
    const BOOL deleted = DeleteFileW(w);
    pfa_dir_cache_invalidate_name(path);
    return deleted ? 0 : 1;
}

// The result is -1 both for an unconvertible path and for a failed open. Since 0 is not the
// failure value, callers must compare with -1.
intptr_t Win32_create_file(const char* path, int access, int share, int disposition, int flags) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!wide(path, w))
        return -1;
    HANDLE h = CreateFileW(w, static_cast<DWORD>(access), static_cast<DWORD>(share), nullptr,
                           static_cast<DWORD>(disposition), static_cast<DWORD>(flags), nullptr);
    // Disposition 3 is the one value that keeps the listing; with any other it is dropped, even if
    // the open failed.
    if (disposition != 3)
        pfa_dir_cache_invalidate_name(path);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

int Win32_set_current_directory(const char* path) {
    wchar16 w[PFA_TEXT_CAP + 2];
    return wide(path, w) ? SetCurrentDirectoryW(w) : 0;
}

// The result counts UTF-16 units, not the bytes written to out, so the two differ for names
// outside ASCII.
int Win32_get_current_directory(char* out) {
    wchar16 w[PFA_TEXT_CAP];
    const DWORD n = GetCurrentDirectoryW(259, w);
    // A count below 259 means the path fitted. For a longer path the system returns the size it
    // needs, out is left alone and that size is passed on, so callers must check for it. A failed
    // conversion gives 0.
    if (n > 0 && n < 259 && out && !wcs_to_utf8(out, w))
        return 0;
    return static_cast<int>(n);
}

char* Win32_tempnam(const char* dir, const char* prefix) { return btk_tempnam(dir, prefix); }

// Returns 0 in every case, so a caller learns of matches only through the callback. Note that d is
// passed first, ahead of a, b and c.
int Win32_find_files(const char* pattern, void* a, void* b, void* c, void* d,
                     pfa_find_files_fn callback) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!callback || !wide(pattern, w))
        return 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(w, &entry);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        // A UTF-16 unit takes at most three bytes in UTF-8, so four per character leaves room. The
        // buffer and the entry are reused for each file, so a callback must copy what it wants to
        // keep.
        char name[PFA_TEXT_CAP * 4];
        // An entry whose name cannot be converted is passed over, and the search goes on with the
        // next.
        if (wcs_to_utf8(name, entry.cFileName))
            callback(d, a, b, c, name, static_cast<int>(entry.dwFileAttributes),
                     static_cast<unsigned>(entry.nFileSizeLow), &entry.ftLastWriteTime);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return 0;
}

// For an unconvertible path the result is 0, which is also the system's answer for a type it
// cannot determine.
int Win32_get_drive_type(const char* root) {
    wchar16 w[PFA_TEXT_CAP + 2];
    return wide(root, w) ? static_cast<int>(GetDriveTypeW(w)) : 0;
}

int Win32_get_file_security(const char* path, int information, void** out) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!out || !wide(path, w))
        return 0;
    DWORD needed = 0;
    // The first call passes no buffer and is expected to fail; it serves to learn the size in
    // needed. The second call then fills a block of exactly that size.
    BOOL result = GetFileSecurityW(w, static_cast<DWORD>(information), nullptr, 0, &needed);
    if (!result && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        *out = getmem(needed);
        // The block belongs to the caller as soon as *out is set, even if this second call fails.
        result = GetFileSecurityW(w, static_cast<DWORD>(information), *out, needed, &needed);
    }
    return result;
}

int Win32_set_file_security(const char* path, int information, void* descriptor) {
    wchar16 w[PFA_TEXT_CAP + 2];
    return wide(path, w) ? SetFileSecurityW(w, static_cast<DWORD>(information), descriptor) : 0;
}

// The handle is the caller's to close, with FindCloseChangeNotification.
intptr_t Win32_find_change_notification(const char* path, int subtree, int filter) {
    wchar16 w[PFA_TEXT_CAP + 2];
    if (!wide(path, w))
        return -1;
    HANDLE h = FindFirstChangeNotificationW(w, subtree, static_cast<DWORD>(filter));
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

int Win32_get_volume_info(const char* root, char* label, char* fs_name) {
    wchar16 w[PFA_TEXT_CAP + 2];
    // Both buffers start zeroed and are one unit longer than the sizes passed, so the texts stay
    // terminated.
    wchar16 wideLabel[260] = {}, wideFs[32] = {};
    if (!wide(root, w) ||
        !GetVolumeInformationW(w, wideLabel, 259, nullptr, nullptr, nullptr, wideFs, 31))
        return 0;
    // A name that cannot be converted becomes empty and the call still succeeds. Either output may
    // be null when it is not wanted.
    if (label && !wcs_to_utf8(label, wideLabel))
        label[0] = '\0';
    if (fs_name && !wcs_to_utf8(fs_name, wideFs))
        fs_name[0] = '\0';
    return 1;
}

FILE* pfa_dircache_fopen(const char* path, const char* mode) {
    if (!path || !mode)
        return nullptr;
    FILE* fp = btk_fopen(path, mode);
    // A mode starting with r, including "r+", needs an existing file and adds no entry to the
    // folder, so the listing stays. Other modes may create one.
    if (mode[0] != 'r' && mode[0] != 'R') {
        // A trace written to the redirected "std.out" while a listing is
        // being dropped must not drop one again.
        if (!(gFopenDepth > 0 && std::strcmp(path, "std.out") == 0)) {
            // Raised only around the drop, so a nested call can tell that it runs inside one.
            // Nested opens of paths other than "std.out" still drop their listings.
            ++gFopenDepth;
            pfa_dir_cache_invalidate_name(path);
            --gFopenDepth;
        }
    }
    return fp;
}

int pfa_dircache_open(const char* path, int flags, int permission) {
    // The permission is passed only when nonzero; a 0 selects the two-argument call.
    const int fd = permission ? btk_open(path, flags, permission) : btk_open(path, flags);
    if (flags & 0x100)
        pfa_dir_cache_invalidate_name(path);
    return fd;
}

int pfa_dircache_rename(const char* from, const char* to) {
    const int result = btk_rename(from, to);
    pfa_dir_cache_invalidate_name(from);
    pfa_dir_cache_invalidate_name(to);
    return result;
}

int pfa_dircache_unlink(const char* path) {
    const int result = btk_unlink(path);
    pfa_dir_cache_invalidate_name(path);
    return result;
}

int pfa_dircache_mkdir(const char* path) {
    const int result = btk_mkdir(path);
    pfa_dir_cache_invalidate_name(path);
    return result;
}

int pfa_dircache_rmdir(const char* path) {
    const int result = btk_rmdir(path);
    pfa_dir_cache_invalidate_name(path);
    return result;
}

// Returns nonzero for success, the reverse of Win32_delete_file, so the two cannot be swapped
// without changing the caller's test.
int pfa_dircache_delete_file(const char* path) {
    const BOOL deleted = uDeleteFile(path);
    pfa_dir_cache_invalidate_name(path);
    return deleted;
}

// Unlike Win32_create_file, this hands on the security attributes and the template, and passes the
// path unconverted to uCreateFile.
intptr_t pfa_dircache_create_file(const char* path, int access, int share, void* security,
                                  int disposition, int flags, intptr_t template_file) {
    HANDLE h =
        uCreateFile(path, static_cast<DWORD>(access), static_cast<DWORD>(share),
                    static_cast<SECURITY_ATTRIBUTES*>(security), static_cast<DWORD>(disposition),
                    static_cast<DWORD>(flags), reinterpret_cast<HANDLE>(template_file));
    if (disposition != 3)
        pfa_dir_cache_invalidate_name(path);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

int pfa_dircache_create_directory(const char* path, void* security) {
    const BOOL made = uCreateDirectory(path, static_cast<SECURITY_ATTRIBUTES*>(security));
    pfa_dir_cache_invalidate_name(path);
    return made;
}

int pfa_dircache_create_directory_ex(const char* template_dir, const char* path, void* security) {
    const BOOL made =
        uCreateDirectoryEx(template_dir, path, static_cast<SECURITY_ATTRIBUTES*>(security));
    // The template directory is only read, so its listing stays cached.
    pfa_dir_cache_invalidate_name(path);
    return made;
}

int pfa_dircache_remove_directory(const char* path) {
    const BOOL removed = uRemoveDirectory(path);
    pfa_dir_cache_invalidate_name(path);
    return removed;
}

int pfa_dircache_copy_file(const char* from, const char* to, int fail_if_exists) {
    const BOOL copied = uCopyFile(from, to, fail_if_exists);
    // A copy leaves the source folder's entries as they were, so only the target's listing is
    // dropped.
    pfa_dir_cache_invalidate_name(to);
    return copied;
}

int pfa_dircache_copy_file_ex(const char* from, const char* to, void* progress, void* data,
                              int* cancel, int flags) {
    const BOOL copied = uCopyFileEx(from, to, reinterpret_cast<LPPROGRESS_ROUTINE>(progress), data,
                                    cancel, static_cast<DWORD>(flags));
    // Dropped for a failed or cancelled copy too, since the target may have been created or
    // replaced before it stopped.
    pfa_dir_cache_invalidate_name(to);
    return copied;
}

int pfa_dircache_move_file(const char* from, const char* to) {
    const BOOL moved = uMoveFile(from, to);
    pfa_dir_cache_invalidate_name(from);
    if (to)
        pfa_dir_cache_invalidate_name(to);
    return moved;
}

int pfa_dircache_move_file_ex(const char* from, const char* to, int flags) {
    const BOOL moved = uMoveFileEx(from, to, static_cast<DWORD>(flags));
    pfa_dir_cache_invalidate_name(from);
    // A null target still reaches the move call, but it names no folder whose listing could be
    // dropped.
    if (to)
        pfa_dir_cache_invalidate_name(to);
    return moved;
}
