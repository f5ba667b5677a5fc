// Test child: writes each argument after argv[0] on a line of its own, and
// exits with the code named by the environment variable ARGV_ECHO_EXIT.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    const char* code = std::getenv("ARGV_ECHO_EXIT");
    return code ? std::atoi(code) : 0;
}
