// Test child: takes the named mutex argv[1], says "held" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "winshim/sync.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    HANDLE m = CreateMutexA(nullptr, TRUE, argv[1]);
    if (!m)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
