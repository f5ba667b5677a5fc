// A stand-in for NX's router (and for any program the adapter starts): it
// writes its arguments, one line per run, to the FIFO or file named by
// MHVX_TEST_ROUTER_LOG, fields separated by "|" (the first field is argv[0]).
//
//   --exit N    as the only argument: ends with exit code N, writes nothing
//   --sleep     as the only argument: waits until it is killed
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--exit") == 0)
        return std::atoi(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--sleep") == 0) {
        for (;;)
            ::pause();
    }
    const char* log = std::getenv("MHVX_TEST_ROUTER_LOG");
    if (!log)
        return 2;
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i)
            line += '|';
        line += argv[i];
    }
    line += "\n";
    // One write: lines of concurrent runs never mix.
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return 3;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok ? 0 : 4;
}
