// Test child: writes its arguments (argv[0] included), one a line, to the file
// or FIFO named by ARGV_RECORD, and exits with 0.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* target = std::getenv("ARGV_RECORD");
    if (!target)
        return 2;
    std::FILE* out = std::fopen(target, "w");
    if (!out)
        return 3;
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return 0;
}
