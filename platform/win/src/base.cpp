// Last error, errno mapping and the handle registry.
#include <mutex>
#include <unordered_set>

#include "internal.h"

namespace {
// Each thread has its own value, so a failure in one thread does not disturb the code another is
// about to read.
thread_local DWORD tLastError = 0;

std::mutex& handleMutex() {
    static std::mutex m;
    return m;
}
// The set is allocated once and never deleted, so handles can still be looked up or closed while
// other static objects are being destroyed.
std::unordered_set<winshim::detail::HandleObject*>& liveHandles() {
    static auto* s = new std::unordered_set<winshim::detail::HandleObject*>;
    return *s;
}
}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

namespace winshim::detail {

DWORD errorFromErrno(int e) {
    switch (e) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOEXEC:
            return ERROR_BAD_FORMAT;
        case EIO:
            return ERROR_WRITE_FAULT;
        case ENOSYS:
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        // Every errno without a case of its own ends here too, so a failure never maps to
        // ERROR_SUCCESS.
        case ESRCH:
        case EINVAL:
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// The handle value is the object's address as a HandleObject pointer; handleOf and CloseHandle
// rely on that when they cast back.
HANDLE registerHandle(HandleObject* h) {
    std::lock_guard<std::mutex> lock(handleMutex());
    liveHandles().insert(h);
    return h;
}

HandleObject* handleOf(HANDLE h, HandleObject::Kind k) {
    auto* o = static_cast<HandleObject*>(h);
    std::lock_guard<std::mutex> lock(handleMutex());
    // Membership is tested first: magic and kind are read only through a pointer known to be
    // registered, so a closed or made-up handle is not dereferenced.
    if (!liveHandles().count(o) || o->magic != HandleObject::kMagic || o->kind != k)
        return nullptr;
    return o;
}

}  // namespace winshim::detail

BOOL CloseHandle(HANDLE h) {
    using winshim::detail::HandleObject;
    auto* o = static_cast<HandleObject*>(h);
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        // Erasing is also the validity test. A second close of the same handle removes nothing and
        // fails instead of deleting twice.
        if (!liveHandles().erase(o))
            return winshim::detail::fail(ERROR_INVALID_HANDLE, FALSE);
    }
    delete o;
    return TRUE;
}
