// What the adapter library adds to the system's libraries for its exports.
// mhvxGetAdapter_X12 lives in the adapter core; the comm log's data items in
// the message-passing layer.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The process id, from the system call itself: this definition takes the
// name over inside the library, so it must never call back into libc's.
extern "C" __attribute__((visibility("default"))) pid_t getpid(void) noexcept {
    // allow(call-table): the process id, read without the C library's cache: no file touched
    return static_cast<pid_t>(::syscall(SYS_getpid));
}
