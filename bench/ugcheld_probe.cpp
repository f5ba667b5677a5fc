// Held-structure rows: a structure written with a pre-write hook that
// changes nothing is held until it is accepted; each row is one call, so
// that its CPU time, its instructions (callgrind, the collection toggled
// around the call alone) and its peak resident memory (the high-water mark
// reset just before the call) can be compared with the same write without
// a hook and across heads of the library. Only the public API, so that the
// same source builds against older heads. Not a Google Benchmark program:
// a row is a process of its own.
//
// Rows (NAME is hook/size or ten/way):
//   plain|hooked / 1mb|5mb|20mb
//       ugc_write_struct_to_file of a counted array of doubles whose lines
//       take about that many bytes, into a new version beside an earlier
//       one; hooked: the structure's entry has a pre-write hook.
//   ten / whole|handle|compressing|stdout-file|stdout-pipe
//       ten million doubles (about 100 MB of lines), hooked, through a
//       whole-file write, an output handle, a compressing output handle,
//       standard output redirected to a file, and to a pipe whose reader
//       keeps what it reads; then the same write without the hook, and
//       whether the two gave the same lines (an output handle's from its
//       first structure line; a compressing handle's compared as written).
//       The peak is the call's (standard output to a pipe: with what the
//       reader thread kept of it meanwhile).
//
// Usage:
//   ugcheld_probe --list
//   ugcheld_probe --row NAME --dir D
//       prints "row NAME status=.. cpu=.. peak=.. bytes=.. [same=..]"
// Under callgrind: valgrind --tool=callgrind --collect-atstart=no
// ugcheld_probe --row NAME --dir D. bench/ugcheld_compare.sh runs the rows
// in several builds.

#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Large {
    int n;
    double* values;
};

void nothingBefore(void*, dd_entry*, ugc_file*, int) {}

// An entry of a structure's table, the rest zero (defined here, so that the
// probe builds against heads without the shared bench helpers).
dd_entry memberOf(const char* name, uint32_t flags, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    return e;
}
dd_entry structOf(const char* name, size_t size, dd_entry* members, int count) {
    dd_entry e = memberOf(name, DD_STRUCT, 0);
    e.members = members;
    e.member_count = count;
    e.size = static_cast<int32_t>(size);
    return e;
}

dd_entry* largeEntry(bool hooked) {
    static dd_entry members[2] = {memberOf("n", DD_INT, offsetof(Large, n)), [] {
                                      dd_entry v = memberOf("values", DD_DOUBLE | DD_COUNTED,
                                                            offsetof(Large, values));
                                      v.length_field = "n";
                                      return v;
                                  }()};
    static dd_entry plain = structOf("Large", sizeof(Large), members, 2);
    static dd_entry withHook = [] {
        dd_entry e = structOf("Large", sizeof(Large), members, 2);
        e.pre_write = &nothingBefore;
        return e;
    }();
    return hooked ? &withHook : &plain;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The resident high-water mark, reset so that the next reading is the peak
// from here on.
void resetPeak() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}
long long peakBytes() {
    long long peak = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                peak = std::atoll(line + 6) * 1024;
        std::fclose(status);
    }
    return peak;
}

std::string readAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

std::string onlyFile(const std::string& dir) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        return e.path().string();
    return "";
}

const char* const kWays[] = {"whole", "handle", "compressing", "stdout-file", "stdout-pipe"};

// One write of the way into dir: its answer; *lines what it left.
// The peak resident memory's growth over the last call, read as it
// returns (before the probe reads what it wrote).
long long gCallPeak = 0;

int writeWay(const std::string& way, const std::string& dir, bool hooked, Large* record,
             std::string* lines, bool timed, double* cpu) {
    fs::create_directories(dir);
    int answer = -1;
    auto call = [&](const std::function<int()>& body) {
        resetPeak();
        const long long base = peakBytes();
        const double before = cpuSeconds();
        if (timed)
            CALLGRIND_TOGGLE_COLLECT;
        answer = body();
        if (timed)
            CALLGRIND_TOGGLE_COLLECT;
        *cpu = cpuSeconds() - before;
        gCallPeak = peakBytes() - base;
    };
    if (way == "whole") {
        call([&] {
            return ugc_write_struct_to_file((dir + "/w.txt").c_str(), largeEntry(hooked), record,
                                            nullptr);
        });
        *lines = readAll(onlyFile(dir));
    } else if (way == "handle" || way == "compressing") {
        call([&] {
            ugc_file* h = ugc_open_output_named_ex((dir + "/w.prt").c_str(), 1, UGC_CURRENT_VERSION,
                                                   0, nullptr, nullptr, 0, 1, 1);
            if (!h)
                return -1000;
            if (way == "compressing") {
                h->compressing = 1;
                ugc_get_compress_info(h, 0);
            }
            const int wrote = ugc_writestruct(h, 0, largeEntry(hooked), record, nullptr);
            const int closed = ugc_close_output(h);
            return wrote < 0 ? wrote : closed;
        });
        *lines = readAll(onlyFile(dir));
        if (way == "handle") {
            const size_t at = lines->find("\n0 ");
            if (at != std::string::npos)
                lines->erase(0, at + 1);
        }
    } else if (way == "stdout-file" || way == "stdout-pipe") {
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        int fds[2] = {-1, -1};
        std::thread reader;
        const std::string path = dir + "/stdout.txt";
        if (way == "stdout-file") {
            fds[1] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (pipe(fds) == 0) {
            reader = std::thread([&] {
                char buf[65536];
                ssize_t n;
                while ((n = read(fds[0], buf, sizeof buf)) > 0)
                    lines->append(buf, static_cast<size_t>(n));
            });
        }
        dup2(fds[1], STDOUT_FILENO);
        call(
            [&] { return ugc_write_struct_to_file(nullptr, largeEntry(hooked), record, nullptr); });
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fds[1]);
        if (reader.joinable()) {
            reader.join();
            close(fds[0]);
        } else {
            *lines = readAll(path);
        }
    }
    return answer;
}

struct Row {
    std::string name;
    std::string way;  // "" a whole-file write of a size
    bool hooked = true;
    long long bytes = 0;
};

std::vector<Row> allRows() {
    std::vector<Row> rows;
    const std::pair<const char*, long long> sizes[] = {
        {"1mb", 1000000}, {"5mb", 5000000}, {"20mb", 20000000}};
    for (const bool hooked : {false, true})
        for (const auto& s : sizes)
            rows.push_back(
                {std::string(hooked ? "hooked/" : "plain/") + s.first, "", hooked, s.second});
    for (const char* way : kWays)
        rows.push_back({std::string("ten/") + way, way, true, 0});
    return rows;
}

int runRow(const Row& row, const std::string& dir) {
    // About 9 bytes of lines a double.
    const int count = row.way.empty() ? static_cast<int>(row.bytes / 9) : 10000000;
    std::vector<double> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = i * 0.25 + 1000.0;
    Large record{count, values.data()};
    std::string lines;
    double cpu = 0;
    if (row.way.empty()) {
        // The earlier version, made by the same call untimed in a child, so
        // that what it freed does not lower this process's peak.
        const pid_t child = fork();
        if (child == 0)
            _exit(writeWay("whole", dir + "/w", row.hooked, &record, &lines, false, &cpu) == 0 ? 0
                                                                                               : 1);
        int how = 0;
        if (child < 0 || waitpid(child, &how, 0) != child || !WIFEXITED(how) ||
            WEXITSTATUS(how) != 0) {
            std::fprintf(stderr, "row %s: the earlier file could not be made\n", row.name.c_str());
            return 1;
        }
        lines.clear();
        lines.shrink_to_fit();
        const int status = writeWay("whole", dir + "/w", row.hooked, &record, &lines, true, &cpu);
        std::printf("row %s status=%d cpu=%.4f peak=%lld bytes=%zu\n", row.name.c_str(), status,
                    cpu, gCallPeak, lines.size());
        return status == 0 ? 0 : 1;
    }
    const int status = writeWay(row.way, dir + "/held", true, &record, &lines, true, &cpu);
    const long long peak = gCallPeak;
    std::string plain;
    double plainCpu = 0;
    const int plainStatus =
        writeWay(row.way, dir + "/plain", false, &record, &plain, false, &plainCpu);
    std::printf("row %s status=%d cpu=%.4f peak=%lld bytes=%zu same=%d plain_cpu=%.4f\n",
                row.name.c_str(), status, cpu, peak, lines.size(),
                plainStatus == 0 && plain == lines ? 1 : 0, plainCpu);
    std::fflush(stdout);
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Row& r : allRows())
            std::printf("%s\n", r.name.c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--row") == 0 && std::strcmp(argv[3], "--dir") == 0) {
        for (const Row& r : allRows())
            if (r.name == argv[2])
                return runRow(r, argv[4]);
        std::fprintf(stderr, "no row %s\n", argv[2]);
        return 2;
    }
    std::fprintf(stderr, "usage: ugcheld_probe --list | --row NAME --dir D\n");
    return 2;
}
