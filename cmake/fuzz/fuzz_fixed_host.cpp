// Every fuzz entry runs under one host name, whatever machine runs it: the
// file layer compares network names and journals compare their writer's host
// with this one, and libFuzzer learns from the values compared, so the real
// name would make two machines run different inputs. Set through the
// platform layer's call table before any input runs.

#include <winshim/syscall.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kFuzzHost[] = "mhvx-fuzz-host";

using UnameFn = int (*)(struct ::utsname*);
UnameFn gRealUname = nullptr;

int fixedHostName(char* name, size_t n) {
    if (n < sizeof kFuzzHost) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, kFuzzHost, sizeof kFuzzHost);
    return 0;
}

int fixedUname(struct ::utsname* u) {
    if (gRealUname(u) != 0)
        return -1;
    std::memset(u->nodename, 0, sizeof u->nodename);
    std::memcpy(u->nodename, kFuzzHost, sizeof kFuzzHost);
    return 0;
}

const bool gHostFixed = [] {
    gRealUname = reinterpret_cast<UnameFn>(winshim::sys::getSystemCall("uname"));
    return winshim::sys::setSystemCall(
               "gethostname", reinterpret_cast<winshim::sys::SyscallPtr>(&fixedHostName)) &&
           winshim::sys::setSystemCall("uname",
                                       reinterpret_cast<winshim::sys::SyscallPtr>(&fixedUname));
}();

}  // namespace
