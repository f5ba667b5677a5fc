// Console printing: the redirection files, the debugger and the standard
// streams.

#include "coretools/spg.h"

#include "coretools/pfa.h"

#include "btk/format.h"
#include "btk/uwin.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

constexpr int kNameSize = 260;
constexpr int kDebuggerBufferSize = 4096;

// One redirection target: its file name and, once written, its open file.
// The lock keeps two threads from opening the file twice; output of several
// threads still interleaves at call granularity.
struct Redirection {
    explicit Redirection(const char* initialName) {
        std::strncpy(name, initialName, kNameSize - 1);
        name[kNameSize - 1] = '\0';
    }
    char name[kNameSize];
    FILE* file = nullptr;
    std::mutex lock;
};

std::atomic<int> gRedirect{0};
Redirection gOut{"std.out"};
Redirection gErr{"std.err"};

void setName(Redirection& target, const char* name) {
    std::lock_guard<std::mutex> guard(target.lock);
    std::strncpy(target.name, name, kNameSize - 1);
    target.name[kNameSize - 1] = '\0';
}

// Formats into the redirection file, opening it ("w") on the first write; -1
// when it cannot be opened, so that the next call tries again.
int printRedirected(Redirection& target, const char* format, va_list args) {
    std::lock_guard<std::mutex> guard(target.lock);
    if (!target.file) {
        target.file = pfa_dircache_fopen(target.name, "w");
        if (!target.file)
            return -1;
    }
    const int count = btk_vfprintf(target.file, format, args);
    btk_fflush(target.file);
    return count;
}

// The whole text in one piece to the debugger, cut at 4,095 bytes.
int printToDebugger(const char* format, va_list args) {
    char buffer[kDebuggerBufferSize];
    btk_vsnprintf(buffer, sizeof buffer, format, args);
    uOutputDebugString(buffer);
    return 0;
}

int printToStream(FILE* stream, const char* format, va_list args) {
    const int count = btk_vfprintf(stream, format, args);
    btk_fflush(stream);
    return count;
}

}  // namespace

int spg_set_output_redirect(int on) {
    gRedirect.store(on);
    return on;
}

int spg_redirect_stdout(const char* name) {
    gRedirect.store(1);
    if (name)
        setName(gOut, name);
    return 0;
}

int spg_redirect_stderr(const char* name) {
    gRedirect.store(1);
    if (name)
        setName(gErr, name);
    return 0;
}

int spg_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count;
    if (gRedirect.load())
        count = printRedirected(gOut, format, args);
    else if (IsDebuggerPresent())
        count = printToDebugger(format, args);
    else
        count = printToStream(btk_get_stdout(), format, args);
    va_end(args);
    return count;
}

int spg_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count;
    const bool isStderr = stream == btk_get_stderr();
    if (isStderr && gRedirect.load())
        count = printRedirected(gErr, format, args);
    else if (isStderr && IsDebuggerPresent())
        count = printToDebugger(format, args);
    else
        count = printToStream(stream, format, args);
    va_end(args);
    return count;
}
