#pragma once
// Bodies run in a forked child, for the tests whose reads may crash or run
// out of address space: the child's text comes back through a pipe, so a
// crash or a refused room fails one row rather than the program.
//
//   kSanitized        a sanitizer build: its shadow memory is reserved up
//                     front, so no address-space limit there
//   inForkedChild     the body in a forked child: its text, or how the child
//                     ended
//   inLimitedChild    the same, the child's address space limited to a size
//   inChildWithRoom   the same, the child's address space let grow by at
//                     most a size

#include "forkedchild.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace ugctest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs body in a forked child: the text it gave, or how the child ended
// ("ended <signal>", "ended 1000" for an exit). The parent reads the text
// only once the child has ended, so a text longer than `most` bytes is cut
// to them and "..." (what a pipe holds for sure) when `most` is given.
inline std::string inForkedChild(const std::function<std::string()>& body,
                                 size_t most = std::string::npos) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const int how = inChild([&] {
        ::close(fds[0]);
        std::string out = body();
        if (out.size() > most)
            out = out.substr(0, most) + "...";
        (void)!::write(fds[1], out.data(), out.size());
        ::close(fds[1]);
    });
    ::close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    return how == 0 ? got : "ended " + std::to_string(how);
}

// Limits the calling process's address space to `space` bytes, as a shell's
// "ulimit -v" would (outside sanitizer builds).
inline void limitAddressSpace(rlim_t space) {
    if (kSanitized)
        return;
    const struct rlimit limit { space, space };
    (void)::setrlimit(RLIMIT_AS, &limit);
}

// The calling process's address space now, in bytes (0 when unknown).
inline rlim_t addressSpaceNow() {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE);
}

// Runs body as inForkedChild does, in a child whose address space is limited
// to `space` bytes.
inline std::string inLimitedChild(rlim_t space, const std::function<std::string()>& body) {
    return inForkedChild([&] {
        limitAddressSpace(space);
        return body();
    });
}

// Runs body as inForkedChild does, in a child whose address space may grow
// by at most `room` bytes.
inline std::string inChildWithRoom(size_t room, const std::function<std::string()>& body) {
    return inForkedChild([&] {
        if (!kSanitized)
            limitAddressSpace(addressSpaceNow() + room);
        return body();
    });
}

}  // namespace ugctest
