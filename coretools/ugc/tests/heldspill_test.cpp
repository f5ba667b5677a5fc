// A structure held until it is accepted (ugcstruct.h rule 15) past the
// lines the handle keeps in memory: a hooked structure of several times
// that bound is written whole in every way a plain line file is written,
// with little more memory than the same write without a hook; a refusal
// leaves the write-failed latch as it was; standard output that cannot
// take the lines is answered as a failure.
//
//   ways      a whole-file write, an output handle, a compressing output
//             handle, standard output redirected to a file and to a pipe
//   hooks     a pre-write hook that changes nothing: the lines are the
//             same write's without it, byte for byte
//
// Divisions, in order:
//   1. Structures, hooks and the ways
//   2. Written whole, read back equal
//   3. Memory
//   4. Refusals and the latch
//   5. Standard output that takes nothing

#include "coretools/ugcfield.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "ct_testutil.h"
#include "heldlines.h"
#include "ugc_childlimit.h"
#include "ugc_rawhandle.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace heldspilltest {

namespace fs = std::filesystem;

// ===========================================================================
// 1. Structures, hooks and the ways
// ===========================================================================

struct Large {
    int n;
    double* values;
    char* text;
};

void nothingBefore(void*, dd_entry*, ugc_file*, int) {}

// The structure's entry, with or without a pre-write hook.
dd_entry* largeEntry(bool hooked) {
    static dd_entry members[3] = {
        ugctest::entryOf("n", DD_INT, offsetof(Large, n)),
        [] {
            dd_entry v =
                ugctest::entryOf("values", DD_DOUBLE | DD_COUNTED, offsetof(Large, values));
            v.length_field = "n";
            return v;
        }(),
        ugctest::entryOf("text", DD_STRING | DD_POINTER, offsetof(Large, text))};
    static dd_entry plain = ugctest::structOf("Large", sizeof(Large), members, 3);
    static dd_entry hooked_ = [] {
        dd_entry e = ugctest::structOf("Large", sizeof(Large), members, 3);
        e.pre_write = &nothingBefore;
        return e;
    }();
    return hooked ? &hooked_ : &plain;
}

// A structure of `count` doubles (about 10 bytes of lines each) and a text.
struct LargeValue {
    // long: values of seventeen digits (about 19 bytes of lines each).
    explicit LargeValue(int count, const char* text = "a text", bool longValues = false)
        : values(count), words(text) {
        for (int i = 0; i < count; ++i)
            values[static_cast<size_t>(i)] = longValues ? i / 3.0 + 1000.0 : i * 0.25 + 1000.0;
        record.n = count;
        record.values = values.data();
        record.text = words.data();
    }
    std::vector<double> values;
    std::string words;
    Large record{};
};

// The modify-value hook: the text "abc" becomes "a\nc", which no line
// carries; anything else stays.
int feedHook(ugc_mod_value_request* r, int) {
    if (r->kind == 3 && std::strcmp(static_cast<char*>(r->value), "abc") == 0) {
        static_cast<char*>(r->value)[1] = '\n';
        *r->answer = 1;
    }
    return 0;
}
bool gFeedHook = false;
void feedSetup(ugc_file* h) {
    if (gFeedHook)
        h->mod_value_hook = reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&feedHook));
}

enum Way { kWhole, kHandle, kCompressing, kStdoutFile, kStdoutPipe, kWays };
const char* const kWayNames[kWays] = {"whole-file write", "output handle",
                                      "compressing output handle", "standard output to a file",
                                      "standard output to a pipe"};

// What a write answered and the lines it left (a compressing handle's
// expanded; standard output's as the file or the pipe took them).
struct Outcome {
    int answer = -1;
    std::string lines;
};

// The compressed part after a file's header lines, expanded: gzip reads
// compress(1) streams, the outside oracle of compressed parts.
std::string expanded(const std::string& path) {
    const std::string file = ugctest::readFile(path);
    const size_t at = file.find("\x1f\x9d");
    if (at == std::string::npos)
        return "(no compressed part)";
    const std::string part = path + ".part";
    const std::string out = path + ".out";
    { std::ofstream(part, std::ios::binary) << file.substr(at); }
    const std::string command = "gzip -dc < '" + part + "' > '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    std::string lines = ugctest::readFile(out);
    fs::remove(part);
    fs::remove(out);
    // gzip answers 2 for the trailing garbage of the file's tail after it.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        return "(not expanded)";
    return file.substr(0, at) + lines;
}

// The one file of a folder's names, or "".
std::string onlyFile(const std::string& dir) {
    std::string name;
    int files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        name = e.path().string();
        ++files;
    }
    return files == 1 ? name : "";
}

// Standard output redirected to fd while run runs.
void withStdout(int fd, const std::function<void()>& run) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    run();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

// An output handle's save of the structure (the handle's answer when the
// structure's write failed, else the close's).
int handleSave(const std::string& name, dd_entry* entry, void* structure, bool compressing) {
    ugc_file* h = ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 1, 1);
    if (!h)
        return -1000;
    if (compressing) {
        h->compressing = 1;
        ugc_get_compress_info(h, 0);
    }
    feedSetup(h);
    const int wrote = ugc_writestruct(h, 0, entry, structure, nullptr);
    const int closed = ugc_close_output(h);
    if (wrote < 0 && wrote != UGC_WRITE_REFUSED)
        return wrote;
    return closed;
}

// Writes the structure one way into the empty folder dir.
Outcome writeWay(Way way, const std::string& dir, dd_entry* entry, void* structure) {
    Outcome out;
    switch (way) {
        case kWhole:
            out.answer =
                ugc_write_struct_to_file((dir + "/w.txt").c_str(), entry, structure, &feedSetup);
            out.lines = ugctest::readFile(onlyFile(dir));
            break;
        case kHandle:
        case kCompressing: {
            out.answer = handleSave(dir + "/w.prt", entry, structure, way == kCompressing);
            const std::string file = onlyFile(dir);
            out.lines =
                way == kCompressing && !file.empty() ? expanded(file) : ugctest::readFile(file);
            break;
        }
        case kStdoutFile: {
            const std::string path = dir + "/../stdout-" + fs::path(dir).filename().string();
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            withStdout(fd, [&] {
                out.answer = ugc_write_struct_to_file(nullptr, entry, structure, &feedSetup);
            });
            close(fd);
            out.lines = ugctest::readFile(path);
            break;
        }
        case kStdoutPipe: {
            int fds[2];
            if (pipe(fds) != 0)
                return out;
            std::thread reader([&] {
                char buf[65536];
                ssize_t n;
                while ((n = read(fds[0], buf, sizeof buf)) > 0)
                    out.lines.append(buf, static_cast<size_t>(n));
            });
            withStdout(fds[1], [&] {
                out.answer = ugc_write_struct_to_file(nullptr, entry, structure, &feedSetup);
            });
            close(fds[1]);
            reader.join();
            close(fds[0]);
            break;
        }
        case kWays:
            break;
    }
    return out;
}

// The output handle's header names the time it was written: its lines
// compared from the first structure line on.
std::string fromStructure(Way way, const std::string& lines) {
    if (way != kHandle && way != kCompressing)
        return lines;
    const size_t at = lines.find("\n0 ");
    return at == std::string::npos ? lines : lines.substr(at + 1);
}

// Doubles of the large structure: about 12 MB of lines, six times the
// lines held in memory; a sanitizer build writes a smaller one over a bound
// lowered alike.
constexpr int kDoubles = ugctest::kSanitized ? 150000 : 1200000;
constexpr size_t kSanitizedBound = 256 * 1024;

class UgcHeldSpill : public ugctest::FolderTest {
protected:
    void SetUp() override {
        gFeedHook = false;
        // The latch is process-wide and only ugc_clear_write_failed clears
        // it (no close does): an earlier test's failed write leaves it set,
        // and these tests read what their own writes leave in it.
        ugc_clear_write_failed();
        if (ugctest::kSanitized)
            mBound = coretools::ugcwalk::setHeldMemoryBound(kSanitizedBound);
    }
    void TearDown() override {
        if (ugctest::kSanitized)
            coretools::ugcwalk::setHeldMemoryBound(mBound);
        gFeedHook = false;
    }
    size_t mBound = 0;
};

// ===========================================================================
// 2. Written whole, read back equal
// ===========================================================================

TEST_F(UgcHeldSpill, AStructureManyTimesTheBoundIsWrittenWholeEveryWay) {
    LargeValue large(kDoubles);
    ASSERT_LE(coretools::ugcwalk::heldMemoryBound(), size_t{2} * 1024 * 1024);
    for (int w = 0; w < kWays; ++w) {
        const Way way = static_cast<Way>(w);
        SCOPED_TRACE(kWayNames[w]);
        const Outcome plain =
            writeWay(way, folder("plain" + std::to_string(w)), largeEntry(false), &large.record);
        const Outcome held =
            writeWay(way, folder("held" + std::to_string(w)), largeEntry(true), &large.record);
        ASSERT_EQ(plain.answer, 0);
        ASSERT_GT(plain.lines.size(), 3 * coretools::ugcwalk::heldMemoryBound());
        EXPECT_EQ(held.answer, 0);
        EXPECT_EQ(held.lines.size(), plain.lines.size());
        EXPECT_TRUE(fromStructure(way, held.lines) == fromStructure(way, plain.lines));
        EXPECT_EQ(ugc_get_write_failed(), 0);
    }
}

// The modify-value hook that changes nothing: every value goes through
// it, one a line.
int keepHook(ugc_mod_value_request*, int) { return 0; }
void keepSetup(ugc_file* h) {
    h->mod_value_hook = reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&keepHook));
}

// 3.8 million doubles of seventeen digits through the modify-value hook
// take about 72 MB of lines, which a ceiling of 64 MiB on held lines once
// refused; a whole-file write and standard output to a pipe write them
// whole, read back equal; refused by its hook, it leaves the latch as it
// was. Not in sanitizer builds (about 220 MB written).
TEST_F(UgcHeldSpill, AStructureOfTensOfMegabytesPastAnyCeilingIsWrittenWhole) {
    if (ugctest::kSanitized)
        GTEST_SKIP() << "about 150 MB written: a release build's row";
    constexpr int kCount = 3800000;
    LargeValue large(kCount, "a text", true);
    const std::string dir = folder("whole");
    ASSERT_EQ(ugc_write_struct_to_file((dir + "/w.txt").c_str(), largeEntry(false), &large.record,
                                       &keepSetup),
              0);
    const std::string file = onlyFile(dir);
    const std::string lines = ugctest::readFile(file);
    EXPECT_GT(lines.size(), size_t{64} << 20);
    // Read back from the file's start.
    bool opened = false;
    ugc_file* h = ugctest::rawHandleOpen(file, 1, &opened);
    ASSERT_TRUE(opened);
    h->version = UGC_CURRENT_VERSION;
    h->part_left = -1;
    char line[UGC_LINE_BUF_SIZE];
    ugc_peek_level(h);
    ugc_read_value(h, line, 0);
    Large back{};
    EXPECT_EQ(ugc_readstruct(h, 1, largeEntry(false), &back), 0);
    ugctest::rawHandleClose(h);
    ASSERT_EQ(back.n, kCount);
    ASSERT_NE(back.values, nullptr);
    EXPECT_TRUE(std::equal(large.values.begin(), large.values.end(), back.values));
    EXPECT_EQ(std::string(back.text ? back.text : ""), "a text");
    rlsmem(back.values);
    rlsmem(back.text);
    // Standard output to a pipe: the same lines, with no end line.
    std::string piped;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            piped.append(buf, static_cast<size_t>(n));
    });
    int answer = -1;
    withStdout(fds[1], [&] {
        answer = ugc_write_struct_to_file(nullptr, largeEntry(false), &large.record, &keepSetup);
    });
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(piped.size() + std::strlen("#END_OF_UGC\n"), lines.size());
    EXPECT_TRUE(lines.compare(0, piped.size(), piped) == 0);
    EXPECT_EQ(ugc_get_write_failed(), 0);
    // The same structure refused by its hook's value at its end: refused,
    // never failed, the latch as it was and the folder too.
    LargeValue refused(kCount, "abc", true);
    const std::string other = folder("refused");
    gFeedHook = true;
    EXPECT_EQ(ugc_write_struct_to_file((other + "/w.txt").c_str(), largeEntry(true),
                                       &refused.record, &feedSetup),
              UGC_E_INVALID);
    gFeedHook = false;
    EXPECT_EQ(ugc_get_write_failed(), 0);
    EXPECT_TRUE(fs::is_empty(other));
}

// ===========================================================================
// 3. Memory
// ===========================================================================

// A process's field of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
long long statusBytes(const char* field) {
    long long bytes = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, field, n) == 0)
                bytes = std::atoll(line + n) * 1024;
        std::fclose(status);
    }
    return bytes;
}

// What one write took: the resident memory it added at its peak, from just
// before the call to just after it (-1 when the write failed), and the bytes
// it left in its file or pipe.
struct Measured {
    long long peak = -1;
    long long bytes = -1;
};

// Reads the pipe to its end in a process of its own and keeps nothing: the
// measured process holds no reader's buffer. Gives the reader's pid; the
// count of bytes it read comes back through *counted.
pid_t discardingReader(int fds[2], int* counted) {
    int back[2];
    if (pipe(back) != 0)
        return -1;
    const pid_t reader = fork();
    if (reader == 0) {
        close(fds[1]);
        close(back[0]);
        static char buf[65536];
        long long total = 0;
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
        }
        const std::string text = std::to_string(total);
        (void)!write(back[1], text.data(), text.size());
        _exit(0);
    }
    close(back[1]);
    if (reader < 0)
        close(back[0]);
    else
        *counted = back[0];
    return reader;
}

// Writes the structure one way and measures the write alone: "peak bytes",
// the peak -1 when the write failed. A pipe's reader is a process of its
// own; nothing is read back in the measured process.
std::string writeAndMeasure(Way way, const std::string& dir, bool hooked, int count) {
    {
        int sink = -1;
        int counted = -1;
        pid_t reader = -1;
        const std::string stdoutFile = dir + "/../stdout-" + fs::path(dir).filename().string();
        if (way == kStdoutPipe) {
            int fds[2];
            if (pipe(fds) != 0)
                return std::string("no pipe");
            reader = discardingReader(fds, &counted);
            close(fds[0]);
            if (reader < 0)
                return std::string("no reader");
            sink = fds[1];
        } else if (way == kStdoutFile) {
            sink = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (sink < 0)
                return std::string("no file");
        }
        LargeValue large(count);
        // Large blocks mapped apart and given back when freed, as the
        // allocator starts: the thresholds never rise by what went before.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
        int answer = -1;
        long long peak = -1;
        // The peak from here on: the write's own.
        const long long before = statusBytes("VmRSS:");
        if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        switch (way) {
            case kWhole:
                answer = ugc_write_struct_to_file((dir + "/w.txt").c_str(), largeEntry(hooked),
                                                  &large.record, &feedSetup);
                peak = statusBytes("VmHWM:") - before;
                break;
            case kHandle:
            case kCompressing:
                answer = handleSave(dir + "/w.prt", largeEntry(hooked), &large.record,
                                    way == kCompressing);
                peak = statusBytes("VmHWM:") - before;
                break;
            case kStdoutFile:
            case kStdoutPipe:
                withStdout(sink, [&] {
                    answer = ugc_write_struct_to_file(nullptr, largeEntry(hooked), &large.record,
                                                      &feedSetup);
                    peak = statusBytes("VmHWM:") - before;
                });
                close(sink);
                break;
            case kWays:
                break;
        }
        long long bytes = -1;
        if (way == kStdoutPipe) {
            char buf[64] = {};
            if (read(counted, buf, sizeof buf - 1) > 0)
                bytes = std::atoll(buf);
            close(counted);
            waitpid(reader, nullptr, 0);
        } else {
            std::error_code error;
            const std::string file = way == kStdoutFile ? stdoutFile : onlyFile(dir);
            bytes = file.empty() ? -1 : static_cast<long long>(fs::file_size(file, error));
        }
        return std::to_string(answer == 0 ? peak : -1) + " " + std::to_string(bytes);
    }
}

// The write to measure, for the test program run again: "way hooked count
// dir"; its answer goes to the descriptor named by kAnswerFdVariable.
constexpr const char* kWriteVariable = "UGC_HELDSPILL_WRITE";
constexpr const char* kAnswerFdVariable = "UGC_HELDSPILL_ANSWER_FD";

// Writes the structure one way in a process of its own, the test program
// run afresh for this write alone: a child forked from the program holds
// the heap the tests before made and freed, whose blocks the write's large
// allocations reuse (zeroed in full, where fresh pages need no zeroing),
// so its peak would tell what ran before.
Measured measureWrite(Way way, const std::string& dir, bool hooked, int count) {
    int fds[2];
    if (pipe(fds) != 0)
        return Measured{};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string write = std::to_string(static_cast<int>(way)) + " " +
                                  (hooked ? "1 " : "0 ") + std::to_string(count) + " " + dir;
        setenv(kWriteVariable, write.c_str(), 1);
        setenv(kAnswerFdVariable, std::to_string(fds[1]).c_str(), 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        char program[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=UgcHeldSpillMeasured.DISABLED_OneWrite";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {program, filter, disabled, nullptr};
        execv(program, argv);
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return Measured{};
    Measured m;
    if (std::sscanf(text.c_str(), "%lld %lld", &m.peak, &m.bytes) != 2)
        m = Measured{};
    return m;
}

// The measured write of measureWrite, run only in the process it starts.
TEST(UgcHeldSpillMeasured, DISABLED_OneWrite) {
    const char* write = std::getenv(kWriteVariable);
    const char* answerFd = std::getenv(kAnswerFdVariable);
    if (!write || !answerFd)
        GTEST_SKIP() << "run by the held memory test only";
    int way = -1;
    int hooked = 0;
    int count = 0;
    int consumed = 0;
    ASSERT_EQ(std::sscanf(write, "%d %d %d %n", &way, &hooked, &count, &consumed), 3);
    ASSERT_TRUE(way >= 0 && way < kWays);
    const std::string answer =
        writeAndMeasure(static_cast<Way>(way), write + consumed, hooked != 0, count);
    const int fd = std::atoi(answerFd);
    EXPECT_EQ(::write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    close(fd);
}

// Each way's write without a hook and with one, in the folders named by
// folderOf.
struct WayPeaks {
    Measured plain;
    Measured held;
};
std::vector<WayPeaks> peaksEveryWay(const std::function<std::string(const std::string&)>& folderOf,
                                    int count) {
    std::vector<WayPeaks> peaks(kWays);
    for (int w = 0; w < kWays; ++w) {
        const Way way = static_cast<Way>(w);
        peaks[w].plain = measureWrite(way, folderOf("p" + std::to_string(w)), false, count);
        peaks[w].held = measureWrite(way, folderOf("h" + std::to_string(w)), true, count);
    }
    return peaks;
}

// About 20 MB of lines.
constexpr int kMeasuredDoubles = 2000000;
constexpr long long kMostAboveUnhooked = 4LL * 1024 * 1024;

TEST_F(UgcHeldSpill, HoldingTakesLittleMoreMemoryThanTheSameWriteWithoutAHook) {
    if (ugctest::kSanitized)
        GTEST_SKIP() << "a sanitizer's allocator keeps what is freed: no peak to compare";
    const std::vector<WayPeaks> peaks =
        peaksEveryWay([&](const std::string& name) { return folder(name); }, kMeasuredDoubles);
    for (int w = 0; w < kWays; ++w) {
        SCOPED_TRACE(kWayNames[w]);
        const long long plain = peaks[w].plain.peak;
        const long long held = peaks[w].held.peak;
        // Every run says what it saw, passed or not.
        std::printf("%-27s plain %lld, held %lld, held - plain %lld bytes\n", kWayNames[w], plain,
                    held, held - plain);
        std::fflush(stdout);
        ASSERT_GT(plain, 0);
        ASSERT_GT(held, 0);
        EXPECT_LE(held - plain, kMostAboveUnhooked) << "plain " << plain << ", held " << held;
        // The same lines either way (a compressing handle's file names the
        // time it was written, not its length).
        EXPECT_GT(peaks[w].plain.bytes, 3LL * 1024 * 1024);
        if (w != kCompressing) {
            EXPECT_EQ(peaks[w].held.bytes, peaks[w].plain.bytes);
        }
    }
}

// What a long program leaves in its heap: blocks made, touched and freed,
// which its allocator keeps for the next ones, under the thresholds a
// history of large blocks raised. 64 MiB of them, more than the whole
// program leaves before these tests (about 24 MB free at the fork).
void leaveAHeapBehind() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::vector<void*> blocks;
    for (size_t made = 0; made < (size_t{64} << 20); made += 65536) {
        void* block = std::malloc(65536);
        if (!block)
            break;
        std::memset(block, 1, 65536);
        blocks.push_back(block);
    }
    for (void* block : blocks)
        std::free(block);
}

// The write's peak is its own: after such a heap each way measures what it
// measures in a child of a process that kept none, within half a MiB.
TEST_F(UgcHeldSpill, AWritesPeakIsItsOwnWhateverTheProgramLeftInItsHeap) {
    if (ugctest::kSanitized)
        GTEST_SKIP() << "a sanitizer's allocator keeps what is freed: no peak to compare";
    const std::vector<WayPeaks> fresh = peaksEveryWay(
        [&](const std::string& name) { return folder("f" + name); }, kMeasuredDoubles);
    const std::string text = ugctest::inForkedChild([&] {
        leaveAHeapBehind();
        std::string out;
        for (const WayPeaks& p : peaksEveryWay(
                 [&](const std::string& name) { return folder("s" + name); }, kMeasuredDoubles))
            out += std::to_string(p.plain.peak) + " " + std::to_string(p.held.peak) + "\n";
        return out;
    });
    std::istringstream lines(text);
    for (int w = 0; w < kWays; ++w) {
        SCOPED_TRACE(kWayNames[w]);
        long long plain = -1;
        long long held = -1;
        ASSERT_TRUE(lines >> plain >> held) << text;
        std::printf("%-27s held - plain %lld bytes, after a heap left behind %lld\n", kWayNames[w],
                    fresh[w].held.peak - fresh[w].plain.peak, held - plain);
        std::fflush(stdout);
        ASSERT_GT(plain, 0);
        ASSERT_GT(held, 0);
        EXPECT_LE(held - plain, kMostAboveUnhooked);
        EXPECT_NEAR(static_cast<double>(held - plain),
                    static_cast<double>(fresh[w].held.peak - fresh[w].plain.peak), 512.0 * 1024)
            << "held " << held << ", plain " << plain;
    }
}

// ===========================================================================
// 4. Refusals and the latch
// ===========================================================================

// A structure past the bound refused by its hook's value at its end: the
// latch as it was before, set or not, and nothing of it anywhere.
TEST_F(UgcHeldSpill, ARefusedStructureLeavesTheLatchAsItWas) {
    LargeValue refused(kDoubles, "abc");
    for (int w = 0; w < kWays; ++w) {
        const Way way = static_cast<Way>(w);
        for (const bool latched : {false, true}) {
            SCOPED_TRACE(std::string(kWayNames[w]) + (latched ? ", latch set" : ", latch clear"));
            const std::string dir = folder("r" + std::to_string(w) + (latched ? "s" : "c"));
            if (latched)
                ugc_set_write_failed();
            else
                ugc_clear_write_failed();
            gFeedHook = true;
            const Outcome out = writeWay(way, dir, largeEntry(true), &refused.record);
            gFeedHook = false;
            EXPECT_EQ(ugc_get_write_failed(), latched ? 1 : 0);
            ugc_clear_write_failed();
            EXPECT_EQ(out.answer, UGC_E_INVALID);
            EXPECT_EQ(out.lines, "");
            if (way == kWhole || way == kHandle || way == kCompressing) {
                EXPECT_TRUE(fs::is_empty(dir));
            }
        }
    }
}

// ===========================================================================
// 5. Standard output that takes nothing
// ===========================================================================

enum Sink { kDevFull, kGonePipe };
const char* const kSinkNames[] = {"/dev/full", "a pipe whose reader has gone"};

// ugc_write_struct_to_file to standard output on the sink, in a child: its
// answer.
std::string stdoutAnswer(Sink sink, dd_entry* entry, int count) {
    return ugctest::inForkedChild([&] {
        std::signal(SIGPIPE, SIG_IGN);
        int fd = -1;
        if (sink == kDevFull) {
            fd = open("/dev/full", O_WRONLY);
        } else {
            int fds[2];
            if (pipe(fds) != 0)
                return std::string("no pipe");
            close(fds[0]);
            fd = fds[1];
        }
        if (fd < 0)
            return std::string("no sink");
        LargeValue large(count);
        int answer = -1;
        withStdout(
            fd, [&] { answer = ugc_write_struct_to_file(nullptr, entry, &large.record, nullptr); });
        close(fd);
        std::clearerr(stdout);
        return std::to_string(answer);
    });
}

TEST(UgcHeldSpillStdout, StandardOutputThatTakesNothingAnswersAFailure) {
    struct Case {
        int count;
        bool hooked;
    };
    const Case cases[] = {{3, false}, {3, true}, {kDoubles, false}, {kDoubles, true}};
    for (const Sink sink : {kDevFull, kGonePipe}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kSinkNames[sink]) + ", " + std::to_string(c.count) +
                         " doubles" + (c.hooked ? ", hooked" : ""));
            EXPECT_EQ(stdoutAnswer(sink, largeEntry(c.hooked), c.count),
                      std::to_string(UGC_E_FAILED));
        }
    }
}

}  // namespace heldspilltest
