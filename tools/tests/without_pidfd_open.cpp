// Runs a program under a seccomp filter that refuses pidfd_open, as a
// container's filter that does not list the call may:
//
//   without_pidfd_open ENOSYS|EPERM <program> [<argument>...]
//
// The filter answers pidfd_open with that error and lets every other call
// through; it holds for the program and every process it starts. Exits 77
// with a line on standard output saying why when the filter cannot be
// installed here (or does not take), so that a test reports itself skipped;
// 127 when the program cannot be run.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kCannotFilter = 77;

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

int cannot(const std::string& why) {
    std::printf("without_pidfd_open: cannot install the filter: %s\n", why.c_str());
    std::fflush(stdout);
    return kCannotFilter;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string refusal = argc >= 3 ? argv[1] : "";
    if (refusal != "ENOSYS" && refusal != "EPERM") {
        std::fprintf(stderr, "usage: without_pidfd_open ENOSYS|EPERM <program> [<argument>...]\n");
        return 2;
    }
    const int error = refusal == "ENOSYS" ? ENOSYS : EPERM;
    if (kArch == 0)
        return cannot("no filter written for this machine's architecture");
    // Calls of another architecture's numbering are let through: the
    // number compared below is this one's.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return cannot(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return cannot(std::string("seccomp: ") + std::strerror(errno));
    // The filter must answer as asked, or the run would test nothing.
    errno = 0;
    const long fd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
    if (fd >= 0 || errno != error)
        return cannot(std::string("pidfd_open still answers ") +
                      (fd >= 0 ? "a descriptor" : std::strerror(errno)));
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "without_pidfd_open: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
