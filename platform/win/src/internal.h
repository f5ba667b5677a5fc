// Shared internals of libwinshim: last error, errno mapping, handle objects.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "winshim/types.h"

namespace winshim {
// The text answered for a Linux path: its Windows form when that maps back
// to the same path, else the Linux path itself.
std::string windowsTextFor(const std::string& linuxPath);
}  // namespace winshim

namespace winshim::detail {

// The text with each code point replaced by its simple case folding (one code
// point for one, by the Windows name comparison; "ß" stays "ß", never "ss").
// Unpaired surrogates pass unchanged.
std::u16string foldSimple(std::u16string_view s);

// The Win32 error code closest to a POSIX errno value.
DWORD errorFromErrno(int e);
// Sets the last error from errno and answers `result` (for one-line returns).
template <typename T>
T failErrno(T result) {
    SetLastError(errorFromErrno(errno));
    return result;
}
template <typename T>
T fail(DWORD code, T result) {
    SetLastError(code);
    return result;
}

// Every HANDLE of this library points at one of these. The magic number lets
// CloseHandle and the typed calls refuse pointers that are not ours.
struct HandleObject {
    enum class Kind {
        process,
        thread,
        file,
        find,
        notify,
        ownThread,
        event,
        mutex,
        service,
        printer
    };
    static constexpr unsigned kMagic = 0x57534831u;  // "WSH1"
    explicit HandleObject(Kind k) : kind(k) {}
    virtual ~HandleObject() { magic = 0; }
    unsigned magic = kMagic;
    Kind kind;
};

// Enters a new handle object into the registry and answers it as a HANDLE.
HANDLE registerHandle(HandleObject* h);
// The handle object behind `h` when it is one of ours of kind `k`, else null.
HandleObject* handleOf(HANDLE h, HandleObject::Kind k);

// Counts a call of a user-interface no-op (winshim::uiCallCount).
void countUiCall(const char* name);

// The descriptor of a change-notification handle (fileapi.cpp): readable
// while the handle is signalled.
int changeNotificationFd(HandleObject* h);

// Waits on a thread, event or named mutex handle (sync.cpp), for the kinds
// the process layer's WaitForSingleObject does not know. `timeoutMs` -1: no
// limit.
DWORD waitSyncHandle(HANDLE h, long long timeoutMs);
// The descriptor that is readable while a process handle's process has ended
// (-1 when it has none); for WaitForMultipleObjects.
int processWaitFd(HANDLE h);

}  // namespace winshim::detail
