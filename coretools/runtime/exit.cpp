// Exit handling: exit callbacks, paths removed at exit, the application's
// exit function and exit_with_status.
//
// Divisions, in order:
//   1. State (the three lists and their mutex, the exit function)
//   2. Exit callbacks
//   3. Paths removed at exit
//   4. The exit function and exit_with_status
//   5. Environment numbers

#include "coretools/exit.h"

#include "coretools/logger.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/uwin.h"
#include "btk/xar.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// ===========================================================================
// 1. State
// ===========================================================================

namespace {

// Expandable arrays guarded by gListMutex. The path arrays own their texts
// (getmem blocks).
exit_callback_fn* gCallbacks = nullptr;  // the most recently added first
// Holds each path that was not an existing directory when it was registered; remove_exit_paths
// deletes these before it touches gDirs.
wchar16** gFiles = nullptr;
wchar16** gDirs = nullptr;
std::atomic<thrMutex*> gListMutex{nullptr};

// Atomic because exit_with_status and exitFunctionInstalled read it without taking gExitFuncMutex,
// which only serialises the setters.
std::atomic<zerith_exit_fn> gExitFunc{nullptr};
std::atomic<thrMutex*> gExitFuncMutex{nullptr};

std::atomic<bool> gCallbacksRan{false};
std::atomic<bool> gSessionFinished{false};

thrMutex* listMutex() { return lazyMutex(gListMutex, false); }

size_t wideLength(const wchar16* s) { return std::char_traits<char16_t>::length(s); }

// Compares code unit by code unit, so a path is found only under the spelling it was added with,
// including case and separators.
bool sameText(const wchar16* a, const wchar16* b) {
    const size_t length = wideLength(a);
    return length == wideLength(b) && std::char_traits<char16_t>::compare(a, b, length) == 0;
}

}  // namespace

// ===========================================================================
// 2. Exit callbacks
// ===========================================================================

int add_exit_func(exit_callback_fn func) {
    ScopedMutex lock(listMutex());
    if (!gCallbacks &&
        !(gCallbacks = static_cast<exit_callback_fn*>(xar_alloc(0, sizeof(exit_callback_fn), 3))))
        return 0;
    // Inserting at index 0 makes the callbacks run in reverse order of registration: add A, B, C
    // and they run C, B, A. Duplicates are not filtered, so a function added twice runs twice and
    // needs two removals.
    return xar_insert(&gCallbacks, 0, 1, &func) ? 1 : 0;
}

int remove_exit_func(exit_callback_fn func) {
    ScopedMutex lock(listMutex());
    const int count = xar_count(gCallbacks);
    for (int i = 0; i < count; ++i) {
        if (gCallbacks[i] == func) {
            xar_remove(&gCallbacks, i, 1);
            return 1;
        }
    }
    return 0;
}

// Runs the exit sequence in a fixed order: callbacks, leak report, logger status, path removal,
// logger launch. The callbacks come before the removal, so they can still use the registered files
// and may register more paths to remove.
void run_exit_callbacks(int code) {
    // The exchange lets only the first caller through. A callback that itself ends up here returns
    // at once instead of starting the sequence again.
    if (gCallbacksRan.exchange(true))
        return;
    // Called without the lock, so a callback may register or remove others.
    std::vector<exit_callback_fn> callbacks;
    {
        // The copy fixes the set of callbacks for this run: one added by a callback is not called,
        // and one removed by a callback still is if its turn had not come.
        ScopedMutex lock(listMutex());
        callbacks.assign(gCallbacks, gCallbacks + xar_count(gCallbacks));
    }
    for (exit_callback_fn callback : callbacks)
        callback(code);
    report_memory_leaks(1);
    if (gSessionFinished.exchange(true))
        return;
    int kind;
    // exit_with_status passes 1, 2 or 3, so its status 0 ends as kind 1, status 3 as kind 3 and
    // any other status, say 7, as code 2 and kind 5. Code 4 can only come from another caller.
    switch (code) {
        case 1:
            kind = 1;
            break;
        case 2:
            kind = 5;
            break;
        case 4:
            kind = 2;
            break;
        default:
            kind = 3;
            break;
    }
    session_logger_update_status(kind);
    remove_exit_paths();
    session_logger_launch(kind);
}

// ===========================================================================
// 3. Paths removed at exit
// ===========================================================================

int add_exit_remove_path(const char* path) {
    if (!path || !*path)
        return 0;
    // UTF-16 never needs more units than UTF-8 has bytes.
    auto* wide = static_cast<wchar16*>(getmem((std::strlen(path) + 1) * sizeof(wchar16)));
    if (!wide)
        return 0;
    if (!wcs_from_utf8(wide, path)) {
        rlsmem(wide);
        return 0;
    }
    // The block now belongs to the callee, which frees it on failure, so it must not be released
    // here.
    return register_exit_remove_path_w(wide);
}

int add_exit_remove_path_w(const wchar16* path) {
    if (!path || !*path)
        return 0;
    wchar16* copy = wcs_dup(path);
    return copy ? register_exit_remove_path_w(copy) : 0;
}

// Takes ownership of path whatever the result: the list keeps the pointer itself on success, and
// each failure after the null check frees it. The block must therefore be one that rlsmem can
// release, and the caller must not use it after a 0.
int register_exit_remove_path_w(wchar16* path) {
    if (!path)
        return 0;
    if (!*path) {
        rlsmem(path);
        return 0;
    }
    // The kind is settled now, not at exit. A path that does not exist yet counts as a file, so a
    // directory has to be created before it is registered. The disk is queried before the lock is
    // taken, which keeps the mutex free meanwhile.
    const bool isDir = is_directory_w(path) != 0;
    ScopedMutex lock(listMutex());
    wchar16*** list = isDir ? &gDirs : &gFiles;
    if (xar_alloc_or_append(list, 1, &path, sizeof(wchar16*), 10))
        return 1;
    rlsmem(path);
    return 0;
}

int remove_exit_remove_path(const char* path) {
    if (!path || !*path)
        return 0;
    std::vector<wchar16> wide(std::strlen(path) + 1);
    if (!wcs_from_utf8(wide.data(), path))
        return 0;
    return remove_exit_remove_path_w(wide.data());
}

int remove_exit_remove_path_w(const wchar16* path) {
    if (!path || !*path)
        return 0;
    // Chooses the list by the same test as the registration. A file deleted in the meantime still
    // counts as no directory, so its entry is found in gFiles.
    const bool isDir = is_directory_w(path) != 0;
    ScopedMutex lock(listMutex());
    wchar16*** list = isDir ? &gDirs : &gFiles;
    const int count = xar_count(*list);
    for (int i = 0; i < count; ++i) {
        if (sameText((*list)[i], path)) {
            // The text is freed first, because xar_remove drops the slot holding the only pointer
            // to it.
            rlsmem((*list)[i]);
            xar_remove(list, i, 1);
            return 1;
        }
    }
    return 0;
}

void remove_exit_paths() {
    for (int i = 0; i < xar_count(gFiles); ++i)
        delete_file_w(gFiles[i]);
    // Backwards, because RemoveDirectoryW only takes empty directories: with C:\\t registered
    // before C:\\t\\sub, sub goes first and t can follow.
    for (int i = xar_count(gDirs) - 1; i >= 0; --i)
        SysRemoveDirAsyncSafe(gDirs[i]);
}

int is_directory_w(const wchar16* path) {
    if (!path)
        return 0;
    const DWORD attributes = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int delete_file_w(const wchar16* path) {
    if (!path || !*path)
        return 0;
    if (DeleteFileW(path))
        return 1;
    // Only a read-only file is worth a second try; a missing file or one held open by another
    // process answers 0 here.
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
        return 0;
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path) ? 1 : 0;
}

int SysRemoveDirAsyncSafe(const wchar16* path) {
    const BOOL removed = RemoveDirectoryW(path);
    // Only a directory with contents left in it is reported; other failures, such as a missing
    // directory, just return FALSE. The error code must be read before another system call can
    // replace it.
    if (!removed && GetLastError() == ERROR_DIR_NOT_EMPTY)
        dbg_err_crash("SysRemoveDirAsyncSafe", "dir %ws is not empty", path);
    return removed;
}

// ===========================================================================
// 4. The exit function and exit_with_status
// ===========================================================================

void set_zerith_exit_func(zerith_exit_fn func) {
    ScopedMutex lock(lazyMutex(gExitFuncMutex, false));
    if (gExitFunc.load() && get_run_mode() != 0)
        log_info_message("set_zerith_exit_func", "zerith_exit_func already set!");
    // The new function replaces the old one even when the message was logged; null uninstalls it.
    gExitFunc.store(func);
}

int exit_with_status(int status) {
    const coretools::detail::EnvInt expected =
        coretools::detail::readEnvInt("KDX_EXPECTED_EXIT_STATUS");
    // With an expected status of 5, an actual 5 prints the line and becomes 0, while an actual 4
    // prints it and stays 4. Expected 0 and actual 0 print nothing.
    if (expected.set && !expected.empty && expected.error == 0) {
        if (status != expected.value || status != 0)
            mbs_printf("Status - expected: %d, actual: %d\n", expected.value, status);
        if (status == expected.value)
            status = 0;
    }
    // An installed function takes over completely: the callbacks and path removal below are left
    // to it, and its result goes back to the caller. Without one this function does not return.
    if (const zerith_exit_fn func = gExitFunc.load())
        return func(status);
    run_exit_callbacks(status == 0 ? 1 : status == 3 ? 3 : 2);
    std::exit(status);
}

bool coretools::detail::exitFunctionInstalled() { return gExitFunc.load() != nullptr; }

// ===========================================================================
// 5. Environment numbers
// ===========================================================================

coretools::detail::EnvInt coretools::detail::readEnvInt(const char* name) {
    EnvInt result;
    const char* text = btk_getenv(name);
    if (!text)
        return result;
    result.set = true;
    result.empty = *text == '\0';
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a new one.
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    result.error = errno == ERANGE ? ERANGE : 0;
    // Needed where long is wider than int: 3000000000 then fits the long without an error, but
    // must still give ERANGE and, through the clamp, INT_MAX.
    if (value > INT_MAX || value < INT_MIN)
        result.error = ERANGE;
    result.value = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    return result;
}
