// Test child: registers program argv[1], version argv[2] at port argv[3] in the
// port map, prints the answer on a line and stays until its standard input
// ends (or it is killed), without unregistering.
#include "coretools/portmap.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const int answer =
        portmap_register(std::atoi(argv[1]), std::atoi(argv[2]), 6, std::atoi(argv[3]));
    std::printf("%d\n", answer);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
