// The console: standard handles, echo on termios, and no-op window calls
// (winshim/sysinfo.h).
#include <termios.h>

#include <cerrno>

#include "filehandle.h"
#include "internal.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"

namespace sys = winshim::sys;
using winshim::detail::fail;
using winshim::detail::FileHandle;
using winshim::detail::HandleObject;

namespace {

int stdFdOf(DWORD which) {
    switch (which) {
        case STD_INPUT_HANDLE:
            return 0;
        case STD_OUTPUT_HANDLE:
            return 1;
        case STD_ERROR_HANDLE:
            return 2;
        default:
            return -1;
    }
}

// Gives -1 for a handle that is not of the file kind, and both mode calls test for a negative
// descriptor before they touch termios.
int terminalOf(HANDLE h) {
    auto* f = static_cast<FileHandle*>(winshim::detail::handleOf(h, HandleObject::Kind::file));
    return f ? f->fd : -1;
}

}  // namespace

HANDLE GetStdHandle(DWORD nStdHandle) {
    int fd = stdFdOf(nStdHandle);
    if (fd < 0)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // One handle per descriptor for the life of the process; it never closes the descriptor.
    static HANDLE handles[3] = {
        winshim::detail::registerHandle(new FileHandle(0, false)),
        winshim::detail::registerHandle(new FileHandle(1, false)),
        winshim::detail::registerHandle(new FileHandle(2, false)),
    };
    // stdFdOf has yielded 0, 1 or 2 here, which is also the index into the array. The array is
    // filled once, on the first call with a valid selector, and C++ makes that initialisation
    // thread-safe.
    return handles[fd];
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
    int fd = terminalOf(hConsoleHandle);
    struct termios t;
    // tcgetattr fails on a descriptor that is no terminal, so a stream redirected to a file or
    // pipe ends here with ERROR_INVALID_HANDLE.
    if (fd < 0 || !lpMode || sys::tcgetattr(fd, &t) != 0)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    DWORD mode = ENABLE_PROCESSED_INPUT;
    if (t.c_lflag & ICANON)
        mode |= ENABLE_LINE_INPUT;
    if (t.c_lflag & ECHO)
        mode |= ENABLE_ECHO_INPUT;
    *lpMode = mode;
    return TRUE;
}

// Starts from the terminal's present settings and changes the ECHO bit alone, so line mode and the
// rest stay as they were; other bits of dwMode have no effect. TCSANOW applies the change without
// waiting for pending output.
BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    int fd = terminalOf(hConsoleHandle);
    struct termios t;
    if (fd < 0 || sys::tcgetattr(fd, &t) != 0)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (dwMode & ENABLE_ECHO_INPUT)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (sys::tcsetattr(fd, TCSANOW, &t) != 0)
        return winshim::detail::failErrno(FALSE);
    return TRUE;
}

BOOL AllocConsole() {
    winshim::detail::countUiCall("AllocConsole");
    return TRUE;
}
BOOL FreeConsole() {
    winshim::detail::countUiCall("FreeConsole");
    return TRUE;
}
BOOL SetStdHandle(DWORD, HANDLE) {
    winshim::detail::countUiCall("SetStdHandle");
    return TRUE;
}
BOOL EnumWindows(WNDENUMPROC, LONG_PTR) {
    winshim::detail::countUiCall("EnumWindows");
    return TRUE;
}
// FALSE from ShowWindow means that the window was hidden before; it does not report a failure.
BOOL ShowWindow(HWND, int) {
    winshim::detail::countUiCall("ShowWindow");
    return FALSE;
}
