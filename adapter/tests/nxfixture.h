#pragma once
// A simulated NX 4 for the adapter's tests: the registry value that names
// its folder, the folder with the router stand-in (tests/router), and the
// FIFO through which the started routers report their arguments.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The NX installation key of `version` ("4.0", "5.0") naming `base`, in the
// file-backed registry under `registry`.
inline void registerNx(const std::filesystem::path& registry, const char* version,
                       const std::string& base) {
    const auto key = registry / "HKEY_LOCAL_MACHINE/SOFTWARE/Unigraphics Solutions/NX" / version;
    std::filesystem::create_directories(key);
    std::ofstream(key / "@UGII_BASE_DIR") << "REG_SZ\n" << base << "\n";
}

// NX 4 at "Q:\nx4" when Q: is `drive`, with its router.
inline void installNx(const std::filesystem::path& drive, const std::filesystem::path& registry) {
    registerNx(registry, "4.0", "Q:\\nx4");
    std::filesystem::create_directories(drive / "nx4/ugii/menus");
    std::filesystem::copy_file(ADAPTER_TEST_ROUTER, drive / "nx4/ugii/ugs_router.exe");
}

// The FIFO the routers write to (MHVX_TEST_ROUTER_LOG), held open for
// reading and writing so that no router blocks opening it.
class RouterLog {
public:
    explicit RouterLog(const std::filesystem::path& folder) {
        const std::string fifo = (folder / "router.fifo").string();
        ::mkfifo(fifo.c_str(), 0600);
        ::setenv("MHVX_TEST_ROUTER_LOG", fifo.c_str(), 1);
        mFd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~RouterLog() {
        ::close(mFd);
        ::unsetenv("MHVX_TEST_ROUTER_LOG");
    }
    RouterLog(const RouterLog&) = delete;
    RouterLog& operator=(const RouterLog&) = delete;

    // The lines written so far, sorted, once there are n (waiting at most
    // 10 s, waking as each arrives).
    std::vector<std::string> lines(std::size_t n) {
        while (static_cast<std::size_t>(std::count(mText.begin(), mText.end(), '\n')) < n) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            char buf[4096];
            const ssize_t got = ::read(mFd, buf, sizeof buf);
            if (got > 0)
                mText.append(buf, static_cast<std::size_t>(got));
        }
        std::vector<std::string> out;
        for (std::size_t s = 0, e; (e = mText.find('\n', s)) != std::string::npos; s = e + 1)
            out.push_back(mText.substr(s, e - s));
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    int mFd = -1;
    std::string mText;
};
