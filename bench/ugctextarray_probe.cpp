// What reading arrays of fixed-length texts (DD_STRING elements of 8 bytes
// held in the array, dims {step, 8}: 7 characters and the ending zero, as
// the writer ends a text at its zero byte) costs in memory and time: a
// counted array, an xarray and a chunked array (chunks of 4), in named
// lines, numbered lines and compact form. Not a Google Benchmark program: each
// case runs in a fresh process of this program (so its address-space and
// resident peaks are its own), and the figures are printed as tables.
//
// A. Tiny parts. A structure holding the three arrays, each with two texts
//    of its own (no repeat item), written by the library in each form (a
//    part of at most 256 bytes); one array's length is then made one of
//    1000, 30000000, 67108864, 134217727, 268435455 or 2147483647 (lines:
//    the number in its brackets; compact: its length code) and the part is
//    read on a raw handle whose pool is a manager of its own. A row: the
//    read's status and the array's length after it, the pool's bytes at the
//    read's end (the handle still open) and once the handle is closed and
//    everything the structure reaches is freed, the growth of VmPeak and
//    VmHWM over the read, and its CPU seconds. Each case with no limit and
//    with the address space limited to 1,000,000 KB (as `ulimit -v
//    1000000`); a case is ended after 60 s of CPU (SIGXCPU), and, to spare
//    a shared machine, once its resident set passes 12 GiB.
//
// B. A valid array of 1,000,000 distinct texts, all given, written under a
//    tag of a model file and read back from the tag (so the part's size is
//    known), in each form and kind: CPU seconds, VmPeak and VmHWM growth of
//    the read, and a byte-for-byte check of the texts.
//
// Usage (case names: kinds counted, xarray, chunked; forms named, numbered,
// compact):
//   ugctextarray_bench                       tables A and B (B once a case)
//   ugctextarray_bench --a                   table A
//   ugctextarray_bench --a KIND FORM LENGTH  one case of A, both limits
//   ugctextarray_bench --b [--times N] [--dir D]
//                                            table B, median of N runs
//   ugctextarray_bench --part KIND FORM LENGTH
//                                            the part that case of A reads,
//                                            on standard output
//   ugctextarray_bench --b FORM KIND [--times N] [--dir D]
//                                            one case of B: a line a run
//                                            ("b FORM KIND cpu=.. vmpeak=..
//                                            hwm=.. check=ok") and the median
// --cpu-cap S first: a case is ended after S s of CPU instead of 60.
// --dir keeps B's model files in D (written when missing) for later runs;
// without it they go to a temporary folder removed at the end.
//
// Divisions, in order:
//   1. Texts, the structure and its table
//   2. Processes: peaks, CPU, a case in a child
//   3. A: tiny parts
//   4. B: a million texts under a tag
//   5. Command line

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"

#include "btk/mem.h"
#include "btk/xar.h"

// The tests' raw-handle parts: no test framework there.
#include "ugc_structparts.h"

#include "ugc_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ===========================================================================
// 1. Texts, the structure and its table
// ===========================================================================

constexpr int kTextBytes = 8;  // an element's bytes, the entry's string length
using Text = char[kTextBytes];

enum Kind { kCounted, kXarray, kChunked, kKinds };
enum Form { kNamed, kNumbered, kCompact, kForms };
const char* const kKindNames[kKinds] = {"counted", "xarray", "chunked"};
const char* const kFormNames[kForms] = {"named", "numbered", "compact"};
const char* const kMemberNames[kKinds] = {"counted", "names", "chunked"};
constexpr int kChunkStep = 4;

struct TextHolder {
    int n;
    Text* counted;  // counted by n
    Text* names;    // an xarray
    har chunked;    // chunks of kChunkStep
};

dd_entry gMembers[4];
dd_entry gEntry;

dd_entry* textEntry() {
    static const bool set = [] {
        gMembers[0] = memberOf("n", DD_INT, offsetof(TextHolder, n));
        gMembers[1] = memberOf("counted", DD_STRING | DD_COUNTED, offsetof(TextHolder, counted));
        gMembers[2] = memberOf("names", DD_STRING | DD_XARRAY, offsetof(TextHolder, names));
        gMembers[3] = memberOf("chunked", DD_STRING | DD_CHUNKED, offsetof(TextHolder, chunked));
        gMembers[1].length_field = "n";
        for (int k = 1; k < 4; ++k) {
            gMembers[k].dims[0] = kChunkStep;  // the step, then the string length
            gMembers[k].dims[1] = kTextBytes;
        }
        gEntry = memberOf("TextHolder", DD_STRUCT, 0);
        gEntry.members = gMembers;
        gEntry.member_count = 4;
        gEntry.size = sizeof(TextHolder);
        return true;
    }();
    (void)set;
    return &gEntry;
}

// Text i of an array: a letter, then i in decimal, filling the element up to
// its last byte, which stays 0 (the writer ends a text at its zero byte).
void textOf(long long i, char* out, int chars = kTextBytes - 1) {
    std::memset(out, 0, kTextBytes);
    out[0] = static_cast<char>('a' + i % 26);
    for (int k = chars - 1; k >= 1; --k, i /= 10)
        out[k] = static_cast<char>('0' + i % 10);
}

// Kind's array in h: its storage, its length, element i.
const void* storageOf(const TextHolder& h, int kind) {
    return kind == kCounted  ? static_cast<const void*>(h.counted)
           : kind == kXarray ? static_cast<const void*>(h.names)
                             : static_cast<const void*>(h.chunked);
}
long long lengthOf(const TextHolder& h, int kind) {
    if (kind == kCounted)
        return h.counted ? h.n : 0;
    return kind == kXarray ? xar_count(h.names) : har_total(h.chunked);
}
const char* elementOf(TextHolder& h, int kind, int i) {
    if (kind == kCounted)
        return h.counted[i];
    if (kind == kXarray)
        return h.names[i];
    return static_cast<const char*>(har_access(&h.chunked, 0, i, 1));
}

// Frees everything the structure reaches.
void freeHolder(TextHolder& h) {
    rlsmem(h.counted);
    h.counted = nullptr;
    if (h.names)
        xar_free(&h.names);
    if (h.chunked)
        har_free(&h.chunked);
}

// A holder whose arrays hold `each` texts each, texts counted from first.
TextHolder makeHolder(int each, long long first = 0) {
    TextHolder h{};
    h.n = each;
    h.counted = static_cast<Text*>(getmem(static_cast<size_t>(each) * kTextBytes));
    h.names = static_cast<Text*>(memmgr_xar_alloc(nullptr, each, kTextBytes, kChunkStep));
    h.chunked = memmgr_har_alloc(nullptr, each, kTextBytes, kChunkStep);
    for (int i = 0; i < each; ++i) {
        textOf(first + i, h.counted[i]);
        textOf(first + i, h.names[i]);
        textOf(first + i, static_cast<char*>(har_access(&h.chunked, 0, i, 1)));
    }
    return h;
}

// ===========================================================================
// 2. Processes: peaks, CPU, a case in a child
// ===========================================================================

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

constexpr long long kSpaceLimitKb = 1000000;      // ulimit -v 1000000
int gCpuLimitSeconds = 60;                        // RLIMIT_CPU: SIGXCPU then (--cpu-cap)
constexpr long long kResidentCapKb = 12LL << 20;  // 12 GiB: the machine is shared
constexpr int kWallLimitSeconds = 300;            // a case that waits, not computes

// How a child ran: what it printed, how it ended, its peaks as last seen
// from outside (for a child that was ended), its CPU from wait4.
struct ChildRun {
    std::string out;
    std::string ended;  // empty: exited 0
    Peaks seen;
    double cpu = 0;
};

// Runs this program with args in a fresh process, its address space limited
// to limitKb (0: none) and its CPU to gCpuLimitSeconds.
ChildRun runSelf(const std::vector<std::string>& args, long long limitKb) {
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.ended = "no pipe";
        return run;
    }
    const std::string self = selfPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
        if (limitKb > 0) {
            const rlimit space{static_cast<rlim_t>(limitKb) * 1024,
                               static_cast<rlim_t>(limitKb) * 1024};
            ::setrlimit(RLIMIT_AS, &space);
        }
        const rlimit cpu{static_cast<rlim_t>(gCpuLimitSeconds),
                         static_cast<rlim_t>(gCpuLimitSeconds) + 5};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        run.ended = "no fork";
        return run;
    }
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const auto start = std::chrono::steady_clock::now();
    bool capped = false, late = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0) {
            char buf[4096];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            run.out.append(buf, static_cast<size_t>(n));
        }
        const Peaks now = peaksOf(status);
        if (now.vmPeak >= 0)
            run.seen = now;
        if (!capped && !late && now.vmHwm > kResidentCapKb) {
            capped = true;
            ::kill(pid, SIGKILL);
        }
        if (!capped && !late &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(kWallLimitSeconds)) {
            late = true;
            ::kill(pid, SIGKILL);
        }
    }
    ::close(fds[0]);
    int how = 0;
    rusage usage{};
    while (::wait4(pid, &how, 0, &usage) < 0 && errno == EINTR) {
    }
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (capped)
        run.ended = "killed: RSS > 12 GiB";
    else if (late)
        run.ended = "killed: " + std::to_string(kWallLimitSeconds) + " s wall";
    else if (WIFSIGNALED(how))
        run.ended = WTERMSIG(how) == SIGXCPU
                        ? "killed: " + std::to_string(gCpuLimitSeconds) + " s CPU"
                        : std::string("signal ") + strsignal(WTERMSIG(how));
    else if (WEXITSTATUS(how) != 0)
        run.ended = "exit " + std::to_string(WEXITSTATUS(how));
    return run;
}

std::string mb(long long kb) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", static_cast<double>(kb) / 1024.0);
    return t;
}

// ===========================================================================
// 3. A: tiny parts
// ===========================================================================

const long long kLengths[] = {1000, 30000000, 67108864, 134217727, 268435455, 2147483647};
constexpr int kTinyEach = 2;  // texts each array holds
constexpr size_t kTinyMax = 256;

// The field mode of a form (the tests' part helpers take the handle's
// modes).
int modeOf(int form) { return form == kCompact ? ugctest::kCompact : form; }

// The structure written at level 0 in form: the part's bytes.
std::string writePart(const std::string& dir, TextHolder& s, int form) {
    return ugctest::writeStructPart(dir + "/w", modeOf(form), textEntry(), &s);
}

std::string compactCount(uint32_t n) {
    return {static_cast<char>(UGC22C_BYTES4), static_cast<char>(n >> 24),
            static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
            static_cast<char>(n & 0xFF)};
}

// The part with member's length made n; empty when it cannot be found.
std::string withLength(std::string data, int form, const std::string& member, uint32_t n) {
    if (form == kCompact) {
        size_t at = data.find(member + std::string(1, '\0'));
        if (at == std::string::npos)
            return {};
        at += member.size() + 1;
        // A member after a structure's end is declared with the levels up
        // first.
        const auto up = static_cast<unsigned char>(data[at]);
        if (up >= UGC22C_UP && up < UGC22C_UP_N)
            ++at;
        const auto code = static_cast<unsigned char>(data[at]);
        if (code != UGC22C_DIMS1 && code != UGC22C_DIMS2)
            return {};
        const auto first = static_cast<unsigned char>(data[at + 1]);
        const size_t length = first < 0x80 ? 1 : first < 0xC0 ? 2 : first < 0xE0 ? 3 : 0;
        if (length == 0)
            return {};
        return data.replace(at + 1, length, compactCount(n));
    }
    const std::string key = form == kNamed ? "1 " + member + " [" : "@" + member + " ";
    const size_t line = data.find(key);
    const size_t open = line == std::string::npos ? line : data.find('[', line);
    if (open == std::string::npos)
        return {};
    const size_t close = data.find_first_of("x]", open);
    return data.replace(open + 1, close - open - 1, std::to_string(n));
}

// The tiny part of A's case: the three arrays' texts written in form, the
// kind's length made length; empty when the length could not be found.
std::string tinyPart(int kind, int form, long long length, const std::string& dir) {
    textEntry();
    TextHolder written = makeHolder(kTinyEach, 10 * kind);
    const std::string part = withLength(writePart(dir, written, form), form, kMemberNames[kind],
                                        static_cast<uint32_t>(length));
    freeHolder(written);
    return part;
}

// One case of A in this process: prints "a ..." with its figures.
int childA(int kind, int form, long long length, const std::string& dir) {
    const std::string part = tinyPart(kind, form, length, dir);
    if (part.empty()) {
        std::printf("a error=no-length-found\n");
        return 1;
    }
    const std::string path = dir + "/r";
    const size_t fileBytes = ugctest::putStructPart(path, modeOf(form), part);
    btkMemMgr* pool = alloc_memmgr(0, -1);
    auto poolBytes = [&] {
        size_t bytes = 0;
        memmgr_visit_blocks(pool, [&](void*, size_t size, bool) { bytes += size; });
        return static_cast<long long>(bytes);
    };
    const long long poolBefore = poolBytes();
    const Peaks before = selfPeaks();
    const double cpu0 = cpuSeconds();

    TextHolder r{};
    // The part known as a tag's is.
    ugc_file* h =
        ugctest::openStructPart(path, modeOf(form), fileBytes, {.pool = pool, .knownPart = true});
    const int status = ugc_readstruct(h, 1, textEntry(), &r);
    const double cpu = cpuSeconds() - cpu0;
    const long long atEnd = poolBytes() - poolBefore;
    const long long len = lengthOf(r, kind);
    const bool stored = storageOf(r, kind) != nullptr;
    ugctest::rawHandleClose(h);
    freeHolder(r);
    const long long afterFree = poolBytes() - poolBefore;
    const Peaks after = selfPeaks();
    std::printf(
        "a status=%d len=%lld storage=%s part=%zu pool_end=%lld pool_freed=%lld "
        "vmpeak=%lld hwm=%lld cpu=%.3f\n",
        status, len, stored ? "yes" : "null", part.size(), atEnd, afterFree,
        after.vmPeak - before.vmPeak, after.vmHwm - before.vmHwm, cpu);
    return 0;
}

int kindOf(const std::string& s) {
    for (int k = 0; k < kKinds; ++k)
        if (s == kKindNames[k])
            return k;
    return -1;
}
int formOf(const std::string& s) {
    for (int f = 0; f < kForms; ++f)
        if (s == kFormNames[f])
            return f;
    return -1;
}

std::string tempDir(const char* stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string d = std::string("/tmp/") + stem + std::to_string(::getpid()) + "_" +
                              std::to_string(attempt);
        if (::mkdir(d.c_str(), 0700) == 0)
            return d;
    }
    return {};
}

void headerA() {
    std::printf(
        "\nA. Tiny parts (<= %zu bytes, %d texts given an array); one array's length "
        "made L\n",
        kTinyMax, kTinyEach);
    std::printf(
        "   pool: bytes of the read's own manager at the read's end / after the handle "
        "closed and all freed;\n   peaks: VmPeak / VmHWM growth over the read, MB; "
        "limit: RLIMIT_AS %lld KB;\n   a case ended early shows the process's peaks as "
        "last seen (>) and its whole CPU\n",
        kSpaceLimitKb);
    std::printf("%-8s %-9s %10s %-6s %-16s %5s %12s %10s %9s %9s %7s\n", "kind", "form", "L",
                "limit", "status/len", "part", "pool end", "pool free", "VmPeak+", "VmHWM+",
                "cpu s");
}

void rowA(int kind, int form, long long length, bool limited, const std::string& dir) {
    const ChildRun run =
        runSelf({"--child-a", kKindNames[kind], kFormNames[form], std::to_string(length), dir},
                limited ? kSpaceLimitKb : 0);
    const auto f = fieldsOf(lineOf(run.out, "a "));
    char row[512];
    if (!run.ended.empty() || f.count("status") == 0) {
        const std::string why = run.ended.empty() ? "no report" : run.ended;
        std::snprintf(row, sizeof row, "%-8s %-9s %10lld %-6s %-16s %5s %12s %10s %9s %9s %7.2f",
                      kKindNames[kind], kFormNames[form], length, limited ? "1e6KB" : "none",
                      why.c_str(), "", "-", "-",
                      run.seen.vmPeak >= 0 ? (">" + mb(run.seen.vmPeak)).c_str() : "-",
                      run.seen.vmHwm >= 0 ? (">" + mb(run.seen.vmHwm)).c_str() : "-", run.cpu);
    } else {
        const std::string status =
            f.at("status") + "/" + (f.at("storage") == "null" ? std::string("null") : f.at("len"));
        std::snprintf(row, sizeof row, "%-8s %-9s %10lld %-6s %-16s %5s %12s %10s %9s %9s %7s",
                      kKindNames[kind], kFormNames[form], length, limited ? "1e6KB" : "none",
                      status.c_str(), f.at("part").c_str(), f.at("pool_end").c_str(),
                      f.at("pool_freed").c_str(), mb(std::atoll(f.at("vmpeak").c_str())).c_str(),
                      mb(std::atoll(f.at("hwm").c_str())).c_str(), f.at("cpu").c_str());
    }
    std::printf("%s\n", row);
    std::fflush(stdout);
}

int tableA(int onlyKind = -1, int onlyForm = -1, long long onlyLength = -1) {
    const std::string dir = tempDir("utpa_");
    if (dir.empty())
        return 1;
    headerA();
    for (int kind = 0; kind < kKinds; ++kind)
        for (int form = 0; form < kForms; ++form)
            for (long long length : kLengths) {
                if ((onlyKind >= 0 && kind != onlyKind) || (onlyForm >= 0 && form != onlyForm) ||
                    (onlyLength >= 0 && length != onlyLength))
                    continue;
                for (bool limited : {false, true})
                    rowA(kind, form, length, limited, dir);
            }
    if (onlyLength >= 0 &&
        std::find(std::begin(kLengths), std::end(kLengths), onlyLength) == std::end(kLengths))
        for (bool limited : {false, true})
            rowA(onlyKind, onlyForm, onlyLength, limited, dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}

// ===========================================================================
// 4. B: a million texts under a tag
// ===========================================================================

constexpr int kMillion = 1000000;

// Each kind's table holds its own array alone (the holder's other arrays
// unused), so a read holds only that array.
dd_entry gKindMembers[kKinds][2];
dd_entry gKindEntries[kKinds];
dd_entry* kindEntry(int kind) {
    static const bool set = [] {
        textEntry();
        for (int k = 0; k < kKinds; ++k) {
            int count = 1;
            if (k == kCounted) {
                gKindMembers[k][0] = gMembers[0];
                gKindMembers[k][1] = gMembers[1];
                count = 2;
            } else {
                gKindMembers[k][0] = gMembers[k + 1];
            }
            gKindEntries[k] = gEntry;
            gKindEntries[k].members = gKindMembers[k];
            gKindEntries[k].member_count = count;
        }
        return true;
    }();
    (void)set;
    return &gKindEntries[kind];
}

std::string modelPath(const std::string& dir, int form, int kind) {
    return dir + "/" + kFormNames[form] + "_" + kKindNames[kind] + ".prt";
}

// The model file of form and kind: written when missing. True when there.
bool modelFile(const std::string& dir, int form, int kind) {
    const std::string path = modelPath(dir, form, kind);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    TextHolder s{};
    if (kind == kCounted) {
        s.n = kMillion;
        s.counted = static_cast<Text*>(getmem(size_t{kMillion} * kTextBytes));
        for (int i = 0; i < kMillion; ++i)
            textOf(i, s.counted[i]);
    } else if (kind == kXarray) {
        s.names = static_cast<Text*>(memmgr_xar_alloc(nullptr, kMillion, kTextBytes, kChunkStep));
        for (int i = 0; i < kMillion; ++i)
            textOf(i, s.names[i]);
    } else {
        s.chunked = memmgr_har_alloc(nullptr, kMillion, kTextBytes, kChunkStep);
        for (int i = 0; i < kMillion; ++i)
            textOf(i, static_cast<char*>(har_access(&s.chunked, 0, i, 1)));
    }
    ugc_set_tag_compress(0);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    // The file layer writes model names in lower case: the names are so.
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, form == kNumbered ? 1 : 0, 0, 1);
    const int options = form == kCompact ? (UGC_TAG_NO_COMPRESS | UGC_TAG_COMPACT)
                                         : (UGC_TAG_NO_COMPRESS | UGC_TAG_NO_COMPACT);
    const int inserted = h ? ugc_insert_tagstruct(h, u"TEXTS", kindEntry(kind), &s, options) : -1;
    const bool written = h && ugc_close_output(h) == 0 && inserted == UGC_OK;
    freeHolder(s);
    if (!written)
        std::remove(path.c_str());
    return written;
}

// One read of B in this process: prints "b ..." with its figures.
int childB(const std::string& dir, int form, int kind) {
    kindEntry(kind);
    const std::u16string name = wide(modelPath(dir, form, kind));
    const Peaks before = selfPeaks();
    const double cpu0 = cpuSeconds();
    TextHolder r{};
    int version = 0;
    const int status = ugc_read_tagstruct_from_file(name.c_str(), 49, u"TEXTS", kindEntry(kind), &r,
                                                    nullptr, 0, &version);
    const double cpu = cpuSeconds() - cpu0;
    const Peaks after = selfPeaks();
    bool same = status == UGC_OK && lengthOf(r, kind) == kMillion;
    for (int i = 0; same && i < kMillion; ++i) {
        Text want;
        textOf(i, want);
        const char* got = elementOf(r, kind, i);
        same = got && std::memcmp(got, want, kTextBytes) == 0;
    }
    freeHolder(r);
    std::printf("b %s %s cpu=%.3f vmpeak=%lld hwm=%lld check=%s status=%d\n", kFormNames[form],
                kKindNames[kind], cpu, after.vmPeak - before.vmPeak, after.vmHwm - before.vmHwm,
                same ? "ok" : "FAILED", status);
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs case (form, kind) times times, each in a fresh process; with lines
// set, prints each run's line and the median's. The medians' row.
std::string runB(const std::string& dir, int form, int kind, int times, bool lines) {
    if (!modelFile(dir, form, kind)) {
        std::printf("b %s %s error=write-failed\n", kFormNames[form], kKindNames[kind]);
        return {};
    }
    std::vector<double> cpu, peak, hwm;
    int ok = 0;
    std::string ended;
    for (int t = 0; t < times; ++t) {
        const ChildRun run = runSelf({"--child-b", dir, kFormNames[form], kKindNames[kind]}, 0);
        const std::string line = lineOf(run.out, "b ");
        const auto f = fieldsOf(line);
        if (!run.ended.empty() || f.count("cpu") == 0) {
            ended = run.ended.empty() ? "no report" : run.ended;
            if (lines)
                std::printf("b %s %s error=%s\n", kFormNames[form], kKindNames[kind],
                            ended.c_str());
            continue;
        }
        if (lines)
            std::printf("%s\n", line.c_str());
        cpu.push_back(std::atof(f.at("cpu").c_str()));
        peak.push_back(std::atof(f.at("vmpeak").c_str()));
        hwm.push_back(std::atof(f.at("hwm").c_str()));
        ok += f.at("check") == "ok";
    }
    char row[256];
    std::snprintf(row, sizeof row, "%-9s %-8s %4zu %8.3f %10s %10s %s", kFormNames[form],
                  kKindNames[kind], cpu.size(), median(cpu),
                  mb(static_cast<long long>(median(peak))).c_str(),
                  mb(static_cast<long long>(median(hwm))).c_str(),
                  ended.empty() ? (ok == times ? "ok" : "FAILED") : ("ended: " + ended).c_str());
    if (lines)
        std::printf("median %s %s cpu=%.3f vmpeak=%.0f hwm=%.0f check=%s runs=%zu\n",
                    kFormNames[form], kKindNames[kind], median(cpu), median(peak), median(hwm),
                    ok == times ? "ok" : "FAILED", cpu.size());
    std::fflush(stdout);
    return row;
}

int tableB(std::string dir, int times) {
    const bool own = dir.empty();
    if (own)
        dir = tempDir("utpb_");
    if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
        return 1;
    std::printf(
        "\nB. %d distinct texts of %d bytes, all given, read back from a tag; "
        "median of %d run(s)\n",
        kMillion, kTextBytes, times);
    std::printf("%-9s %-8s %4s %8s %10s %10s %s\n", "form", "kind", "runs", "cpu s", "VmPeak+MB",
                "VmHWM+MB", "check");
    for (int form = 0; form < kForms; ++form)
        for (int kind = 0; kind < kKinds; ++kind)
            std::printf("%s\n", runB(dir, form, kind, times, false).c_str());
    if (own) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return 0;
}

// ===========================================================================
// 5. Command line
// ===========================================================================

int usage() {
    std::fprintf(stderr,
                 "usage: ugctextarray_bench [--cpu-cap S] [--a [KIND FORM LENGTH]]\n"
                 "       ugctextarray_bench [--cpu-cap S] --b [FORM KIND] [--times N] "
                 "[--dir D]\n"
                 "       ugctextarray_bench --part KIND FORM LENGTH\n"
                 "  KIND: counted xarray chunked; FORM: named numbered compact\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--cpu-cap") {
        gCpuLimitSeconds = std::max(1, std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 5 && args[0] == "--child-a") {
        const int kind = kindOf(args[1]), form = formOf(args[2]);
        if (kind < 0 || form < 0)
            return usage();
        return childA(kind, form, std::atoll(args[3].c_str()), args[4]);
    }
    if (args.size() == 4 && args[0] == "--part") {
        // The part a case of A reads, on standard output.
        const int kind = kindOf(args[1]), form = formOf(args[2]);
        const std::string dir = tempDir("utpp_");
        if (kind < 0 || form < 0 || dir.empty())
            return usage();
        const std::string part = tinyPart(kind, form, std::atoll(args[3].c_str()), dir);
        std::fwrite(part.data(), 1, part.size(), stdout);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return part.empty();
    }
    if (args.size() == 4 && args[0] == "--child-b") {
        const int form = formOf(args[2]), kind = kindOf(args[3]);
        if (kind < 0 || form < 0)
            return usage();
        return childB(args[1], form, kind);
    }
    if (args.empty()) {
        tableA();
        return tableB({}, 1);
    }
    if (args[0] == "--a") {
        if (args.size() == 1)
            return tableA();
        if (args.size() != 4 || kindOf(args[1]) < 0 || formOf(args[2]) < 0)
            return usage();
        const long long length = std::atoll(args[3].c_str());
        if (length < 0 || length > UINT32_MAX)
            return usage();
        return tableA(kindOf(args[1]), formOf(args[2]), length);
    }
    if (args[0] != "--b")
        return usage();
    int form = -1, kind = -1, times = 1;
    std::string dir;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--times" && i + 1 < args.size()) {
            times = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--dir" && i + 1 < args.size()) {
            dir = args[++i];
        } else if (form < 0 && formOf(args[i]) >= 0 && i + 1 < args.size() &&
                   kindOf(args[i + 1]) >= 0) {
            form = formOf(args[i]);
            kind = kindOf(args[++i]);
        } else {
            return usage();
        }
    }
    if (form < 0)
        return tableB(dir, times);
    const bool own = dir.empty();
    if (own)
        dir = tempDir("utpb_");
    if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
        return 1;
    const std::string row = runB(dir, form, kind, times, true);
    if (own) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return row.empty() ? 1 : 0;
}
