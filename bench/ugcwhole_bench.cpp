// Whole-file write rows: one call that writes a whole model file, over a
// folder that already holds one, so that its instructions (callgrind, the
// collection toggled around the call alone) and its system calls (strace,
// the calls between two marks) can be compared across heads of the library.
// Only the public API, so that the same source builds against older heads.
// Not a Google Benchmark program: a row is a process of its own.
//
// Rows (NAME is size/way):
//   small|large / versioned|plain|handle
//       small: a structure of one short text; large: one of a counted array
//       of doubles whose file is about 10 MB.
//       versioned: ugc_write_struct_to_file given "w.txt.1", which exists;
//       plain: ugc_write_struct_to_file given "w.txt" beside "w.txt.1"
//       (a new version is made); handle: an output handle's save
//       (ugc_open_output_named_ex keeping the name, the structure, the
//       close) over an existing "w.prt"; linked: as versioned, the file
//       having a second hard link (written over in place).
//   The earlier file is made by the same call before the toggled one.
//
// Usage:
//   ugcwhole_bench --list
//       the row names, one a line
//   ugcwhole_bench --row NAME --dir D
//       one row in this process, in the empty or missing folder D (a
//       lower-case path: the file layer writes model names in lower case):
//       prints "row NAME status=.. cpu=.. bytes=..". Around the call alone:
//       CALLGRIND_TOGGLE_COLLECT, and access("/ugcwhole-mark/begin") and
//       access("/ugcwhole-mark/end") for a system-call trace to find.
//   ugcwhole_bench [--only TEXT]
//       every row (or those whose name holds TEXT), each in a fresh process
//       and folder: a table of CPU seconds and bytes.
// Under callgrind: valgrind --tool=callgrind --collect-atstart=no
// ugcwhole_bench --row NAME --dir D. bench/ugcwhole_compare.sh runs every
// row so in several builds, with strace too.

#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "ugc_probe.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ===========================================================================
// 1. Rows
// ===========================================================================

enum Size { kSmall, kLarge, kSizes };
enum Way { kVersioned, kPlain, kHandle, kLinked, kWays };
const char* const kSizeNames[kSizes] = {"small", "large"};
const char* const kWayNames[kWays] = {"versioned", "plain", "handle", "linked"};

// Doubles of the large structure: about 10 MB of lines.
constexpr int kLargeCount = 1100000;

struct Row {
    Size size = kSmall;
    Way way = kVersioned;
    std::string name() const { return std::string(kSizeNames[size]) + "/" + kWayNames[way]; }
};

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (int s = 0; s < kSizes; ++s)
        for (int w = 0; w < kWays; ++w)
            rows.push_back({static_cast<Size>(s), static_cast<Way>(w)});
    return rows;
}

// ===========================================================================
// 2. Structures
// ===========================================================================

struct Small {
    char* text;
};
struct Large {
    int n;
    double* values;
};

dd_entry* smallEntry() {
    static dd_entry member = memberOf("text", DD_STRING | DD_POINTER, offsetof(Small, text));
    static dd_entry entry = structOf("Small", sizeof(Small), &member, 1);
    return &entry;
}

dd_entry* largeEntry() {
    static dd_entry members[2] = {memberOf("n", DD_INT, offsetof(Large, n)), [] {
                                      dd_entry v = memberOf("values", DD_DOUBLE | DD_COUNTED,
                                                            offsetof(Large, values));
                                      v.length_field = "n";
                                      return v;
                                  }()};
    static dd_entry entry = structOf("Large", sizeof(Large), members, 2);
    return &entry;
}

// ===========================================================================
// 3. One row in this process
// ===========================================================================

const char* const kPlainNames[kWays] = {"w.txt.1", "w.txt", "w.prt", "w.txt.1"};

// The row's call: 0 when written.
int writeRow(const Row& row, const std::string& dir, dd_entry* entry, void* structure) {
    const std::string name = dir + "/" + kPlainNames[row.way];
    if (row.way != kHandle)
        return ugc_write_struct_to_file(name.c_str(), entry, structure, nullptr);
    ugc_file* h = ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 1, 1);
    if (!h)
        return -1;
    const int wrote = ugc_writestruct(h, 0, entry, structure, nullptr);
    const int closed = ugc_close_output(h);
    return wrote <= 0 ? -2 : closed;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long long folderBytes(const std::string& dir) {
    long long total = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        total += static_cast<long long>(e.file_size());
    return total;
}

int runRow(const Row& row, const std::string& dir) {
    fs::create_directories(dir);
    char text[] = "a short text";
    Small small{text};
    Large large{};
    std::vector<double> values;
    if (row.size == kLarge) {
        values.resize(kLargeCount);
        for (int i = 0; i < kLargeCount; ++i)
            values[static_cast<size_t>(i)] = i * 0.25 + 1000.0;
        large.n = kLargeCount;
        large.values = values.data();
    }
    dd_entry* entry = row.size == kSmall ? smallEntry() : largeEntry();
    void* structure = row.size == kSmall ? static_cast<void*>(&small) : &large;
    // The earlier file, made by the same call: the plain row then adds a
    // version beside "w.txt.1", the others replace the file.
    if (writeRow(row.way == kPlain ? Row{row.size, kVersioned} : row, dir, entry, structure) != 0) {
        std::fprintf(stderr, "row %s: the earlier file could not be made\n", row.name().c_str());
        return 1;
    }
    // A second name makes the versioned write a copy in place.
    if (row.way == kLinked && link((dir + "/w.txt.1").c_str(), (dir + "/w.other").c_str()) != 0) {
        std::fprintf(stderr, "row %s: the second link could not be made\n", row.name().c_str());
        return 1;
    }
    const double before = cpuSeconds();
    (void)access("/ugcwhole-mark/begin", F_OK);
    CALLGRIND_TOGGLE_COLLECT;
    const int status = writeRow(row, dir, entry, structure);
    CALLGRIND_TOGGLE_COLLECT;
    (void)access("/ugcwhole-mark/end", F_OK);
    const double cpu = cpuSeconds() - before;
    std::printf("row %s status=%d cpu=%.4f bytes=%lld\n", row.name().c_str(), status, cpu,
                folderBytes(dir));
    std::fflush(stdout);
    return status == 0 ? 0 : 1;
}

// ===========================================================================
// 4. Command line
// ===========================================================================

int usage() {
    std::fprintf(stderr, "usage: ugcwhole_bench --list | --row NAME --dir D | [--only TEXT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string row, dir, only;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list")
            list = true;
        else if (a == "--row" && i + 1 < argc)
            row = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            return usage();
    }
    if (list) {
        for (const Row& r : allRows())
            std::printf("%s\n", r.name().c_str());
        return 0;
    }
    if (!row.empty()) {
        if (dir.empty())
            return usage();
        for (const Row& r : allRows())
            if (r.name() == row)
                return runRow(r, dir);
        std::fprintf(stderr, "no row named %s\n", row.c_str());
        return 2;
    }
    // Every row, each in a child and a folder of its own.
    char pattern[] = "/tmp/ugcwhole_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::string root = pattern;
    for (char& c : root)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (root != pattern && rename(pattern, root.c_str()) != 0)
        return 1;
    int failures = 0;
    for (const Row& r : allRows()) {
        if (!only.empty() && r.name().find(only) == std::string::npos)
            continue;
        std::string name = r.name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            _exit(runRow(r, root + "/" + name));
        int status = 0;
        waitpid(child, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return failures == 0 ? 0 : 1;
}
