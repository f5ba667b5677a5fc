// ugs_router.exe of the simulated installation: records each call's
// arguments as one line of "ugs_router.log" beside itself (one write in
// append mode, so concurrent calls never mix their lines) and ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "nxinstall.h"

int main(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "ugs_router: cannot find its own folder\n");
        return 1;
    }
    const std::string line = routerRecordLine(std::vector<std::string>(argv + 1, argv + argc));
    const std::string log = (self.parent_path() / "ugs_router.log").string();
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "ugs_router: cannot write %s\n", log.c_str());
        return 1;
    }
    ::close(fd);
    return 0;
}
