// Makes a simulated NX installation under the given folder and prints the
// variables that show it to a process, one "NAME=value" a line.
//
//   nxsim_install <root>
//
// The NX executable and the router are the programs built beside this one;
// the product home gets the message catalogue the build wrote.
#include <cstdio>
#include <filesystem>
#include <string>

#include "nxinstall.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nxsim_install <root>\n");
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    NxInstallation nx;
    std::string error;
    if (ec ||
        !makeNxInstallation(
            argv[1], {(dir / "nxsim").string(), (dir / "nxsim_router").string(), MHVX_MSGCAT_DIR},
            nx, error)) {
        std::fprintf(stderr, "nxsim_install: %s\n", ec ? ec.message().c_str() : error.c_str());
        return 1;
    }
    for (const auto& [name, value] : nx.environment())
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    return 0;
}
