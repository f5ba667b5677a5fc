// A stand-in zip program for tests. Each run appends a record to the file
// named by FAKEZIP_LOG: its working folder, then each argument after the
// program, each ended by a NUL, and the record ended by "\x1e". It ends
// with the code in FAKEZIP_EXIT (0 when unset), or by SIGKILL when that
// says "kill".
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* log = std::getenv("FAKEZIP_LOG");
    if (log) {
        std::string record;
        char cwd[4096];
        record += getcwd(cwd, sizeof cwd) ? cwd : "?";
        record += '\0';
        for (int i = 1; i < argc; ++i) {
            record += argv[i];
            record += '\0';
        }
        record += '\x1e';
        if (FILE* f = std::fopen(log, "ab")) {
            std::fwrite(record.data(), 1, record.size(), f);
            std::fclose(f);
        }
    }
    const char* code = std::getenv("FAKEZIP_EXIT");
    if (code && std::strcmp(code, "kill") == 0)
        std::raise(SIGKILL);
    return code ? std::atoi(code) : 0;
}
