// What reading an array that grows as its values come costs in memory and
// instructions: a valid array of fixed-length texts of 7 characters (8 bytes
// an element, dims {step, 8}) or of doubles, counted, an xarray or chunked
// (steps of 4), every element given, written under a tag of a model file as
// named lines or compact, plain or LZW-compressed, and read back from the
// tag. A compressed tag tells the reader nothing of the bytes ahead, so its
// arrays grow from a first room as their values come; a plain tag's arrays
// get their whole room at once when those bytes back the length. Not a
// Google Benchmark program: each read runs in a fresh process of this
// program (so its address-space and resident peaks are its own), and the
// figures are printed as a table.
//
// A row: the read's status and the elements checked (every value compared
// with what was written), the growth of VmPeak and VmHWM over the read in
// KB, and with --limit the same under an address-space limit (as `ulimit
// -v`). With --instructions, the instructions of the read alone, counted by
// callgrind (collection toggled on around the call; valgrind must be on the
// PATH).
//
// Usage:
//   ugcgrowth_bench [--dir D] [--counts N,..] [--types text,double]
//                   [--kinds counted,xarray,chunked] [--tags plain,lzw]
//                   [--forms named,compact] [--limit KB] [--instructions]
//   ugcgrowth_bench --write-only --dir D [the same selections]
// --dir keeps the model files in D (written when missing, so several
// builds can read the same files); without it they go to a temporary
// folder removed at the end. The defaults: counts 10000, 100000, 1000000
// and 10000000, texts, every kind, tag and form.
//
// Divisions, in order:
//   1. The structure, its values and its tables
//   2. Model files
//   3. One read in this process
//   4. Rows, each in a child
//   5. Command line

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <valgrind/callgrind.h>

#include "ugc_probe.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ===========================================================================
// 1. The structure, its values and its tables
// ===========================================================================

constexpr int kTextBytes = 8;  // 7 characters and the ending zero
constexpr int kStep = 4;       // an xarray's growth step, a chunk's items

enum Type { kText, kDouble, kTypes };
enum Kind { kCounted, kXarray, kChunked, kKinds };
enum Tag { kPlain, kLzw, kTags };
enum Form { kNamed, kCompact, kForms };
const char* const kTypeNames[kTypes] = {"text", "double"};
const char* const kKindNames[kKinds] = {"counted", "xarray", "chunked"};
const char* const kTagNames[kTags] = {"plain", "lzw"};
const char* const kFormNames[kForms] = {"named", "compact"};

struct Holder {
    int n;
    void* counted;  // counted by n
    void* xarray;
    har chunked;
};

int elementBytes(int type) { return type == kText ? kTextBytes : static_cast<int>(sizeof(double)); }

// The table of type and kind: the array alone (with its length member for
// a counted one), so a read holds that array only.
dd_entry* entryOf(int type, int kind) {
    static dd_entry members[kTypes][kKinds][2];
    static dd_entry entries[kTypes][kKinds];
    dd_entry& entry = entries[type][kind];
    if (entry.name)
        return &entry;
    const uint32_t element = type == kText ? DD_STRING : DD_DOUBLE;
    dd_entry* m = members[type][kind];
    int count = 1;
    if (kind == kCounted) {
        m[0] = memberOf("n", DD_INT, offsetof(Holder, n));
        m[1] = memberOf("values", element | DD_COUNTED, offsetof(Holder, counted));
        m[1].length_field = "n";
        count = 2;
    } else {
        m[0] = memberOf("values", element | (kind == kXarray ? DD_XARRAY : DD_CHUNKED),
                        kind == kXarray ? offsetof(Holder, xarray) : offsetof(Holder, chunked));
    }
    dd_entry& array = m[count - 1];
    array.dims[0] = kStep;
    if (type == kText)
        array.dims[1] = kTextBytes;  // the step, then the string length
    entry = memberOf("Holder", DD_STRUCT, 0);
    entry.members = m;
    entry.member_count = count;
    entry.size = sizeof(Holder);
    return &entry;
}

// Value i: a text of a letter and i in decimal up to its 7th character, or
// a double no decimal text rounds.
void valueOf(int type, long long i, void* out) {
    if (type == kDouble) {
        const double v = static_cast<double>(i) * 0.25 + 1.0;
        std::memcpy(out, &v, sizeof v);
        return;
    }
    char* text = static_cast<char*>(out);
    std::memset(text, 0, kTextBytes);
    text[0] = static_cast<char>('a' + i % 26);
    for (int k = kTextBytes - 2; k >= 1; --k, i /= 10)
        text[k] = static_cast<char>('0' + i % 10);
}

long long lengthOf(const Holder& h, int kind) {
    if (kind == kCounted)
        return h.counted ? h.n : 0;
    return kind == kXarray ? xar_count(h.xarray) : har_total(h.chunked);
}

const void* elementOf(Holder& h, int type, int kind, int i) {
    if (kind == kCounted)
        return static_cast<const char*>(h.counted) + static_cast<size_t>(i) * elementBytes(type);
    if (kind == kXarray)
        return static_cast<const char*>(h.xarray) + static_cast<size_t>(i) * elementBytes(type);
    return har_access(&h.chunked, 0, i, 1);
}

void freeHolder(Holder& h) {
    rlsmem(h.counted);
    h.counted = nullptr;
    if (h.xarray)
        xar_free(&h.xarray);
    if (h.chunked)
        har_free(&h.chunked);
}

// ===========================================================================
// 2. Model files
// ===========================================================================

struct Row {
    int type, kind, tag, form;
    long long count;
};

std::string modelPath(const std::string& dir, const Row& r) {
    return dir + "/" + kTypeNames[r.type] + "_" + kKindNames[r.kind] + "_" + kTagNames[r.tag] +
           "_" + kFormNames[r.form] + "_" + std::to_string(r.count) + ".prt";
}

// The model file of the row: written when missing. True when there.
bool modelFile(const std::string& dir, const Row& r) {
    const std::string path = modelPath(dir, r);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    const int n = static_cast<int>(r.count);
    const int bytes = elementBytes(r.type);
    Holder s{};
    if (r.kind == kCounted) {
        s.n = n;
        s.counted = getmem(static_cast<size_t>(n) * bytes);
    } else if (r.kind == kXarray) {
        s.xarray = memmgr_xar_alloc(nullptr, n, bytes, kStep);
    } else {
        s.chunked = memmgr_har_alloc(nullptr, n, bytes, kStep);
    }
    for (int i = 0; i < n; ++i)
        valueOf(r.type, i, const_cast<void*>(elementOf(s, r.type, r.kind, i)));
    ugc_set_tag_compress(r.tag == kLzw);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    pfa_set_compress_level(0);  // the LZW codec
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 0, 1);
    int options = r.form == kCompact ? UGC_TAG_COMPACT : UGC_TAG_NO_COMPACT;
    options |= r.tag == kLzw ? UGC_TAG_COMPRESS : UGC_TAG_NO_COMPRESS;
    const int inserted =
        h ? ugc_insert_tagstruct(h, u"VALUES", entryOf(r.type, r.kind), &s, options) : -1;
    const bool written = h && ugc_close_output(h) == 0 && inserted == UGC_OK;
    freeHolder(s);
    if (!written)
        std::remove(path.c_str());
    return written;
}

// ===========================================================================
// 3. One read in this process
// ===========================================================================

// Reads the row's tag and prints "r status=.. len=.. check=.. vmpeak=..
// hwm=.." (peaks' growth in KB). The callgrind collection, off from the
// start, is on around the read alone.
int childRead(const std::string& dir, const Row& r) {
    entryOf(r.type, r.kind);
    const std::u16string name = wide(modelPath(dir, r));
    const Peaks before = selfPeaks();
    Holder h{};
    int version = 0;
    CALLGRIND_TOGGLE_COLLECT;
    const int status = ugc_read_tagstruct_from_file(
        name.c_str(), 49, u"VALUES", entryOf(r.type, r.kind), &h, nullptr, 0, &version);
    CALLGRIND_TOGGLE_COLLECT;
    const Peaks after = selfPeaks();
    const long long length = lengthOf(h, r.kind);
    bool same = status == UGC_OK && length == r.count;
    char want[16];
    for (int i = 0; same && i < length; ++i) {
        valueOf(r.type, i, want);
        const void* got = elementOf(h, r.type, r.kind, i);
        same = got && std::memcmp(got, want, static_cast<size_t>(elementBytes(r.type))) == 0;
    }
    freeHolder(h);
    std::printf("r status=%d len=%lld check=%s vmpeak=%lld hwm=%lld\n", status, length,
                same ? "ok" : "FAILED", after.vmPeak - before.vmPeak, after.vmHwm - before.vmHwm);
    return 0;
}

// ===========================================================================
// 4. Rows, each in a child
// ===========================================================================

// Runs argv in a child whose address space is limited to limitKb (0:
// none); what it printed, and how it ended ("" when it exited 0).
std::pair<std::string, std::string> runChild(const std::vector<std::string>& args,
                                             long long limitKb) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {"", "no pipe"};
    std::vector<char*> argv;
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
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int how = 0;
    while (pid > 0 && ::waitpid(pid, &how, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        return {out, "no fork"};
    if (WIFSIGNALED(how))
        return {out, std::string("signal ") + strsignal(WTERMSIG(how))};
    if (WEXITSTATUS(how) != 0)
        return {out, "exit " + std::to_string(WEXITSTATUS(how))};
    return {out, ""};
}

std::vector<std::string> readArgs(const std::string& dir, const Row& r) {
    return {selfPath(),         "--child-read",         dir,
            kTypeNames[r.type], kKindNames[r.kind],     kTagNames[r.tag],
            kFormNames[r.form], std::to_string(r.count)};
}

// One read in a child under limitKb: "status/len check" and, with peaks,
// the peaks' growth; how it ended when it did not report.
std::string readCell(const std::string& dir, const Row& r, long long limitKb, bool peaks) {
    const auto [out, ended] = runChild(readArgs(dir, r), limitKb);
    const auto f = fieldsOf(lineOf(out, "r "));
    if (!ended.empty() || !f.count("status"))
        return ended.empty() ? "no report" : ended;
    char cell[160];
    std::snprintf(cell, sizeof cell, "%3s/%-9s %-6s", f.at("status").c_str(), f.at("len").c_str(),
                  f.at("check").c_str());
    std::string out2 = cell;
    if (peaks) {
        std::snprintf(cell, sizeof cell, " %9s %9s", f.at("vmpeak").c_str(), f.at("hwm").c_str());
        out2 += cell;
    }
    return out2;
}

// The read's instructions under callgrind (the collection toggled around
// the read); -1 when they could not be counted.
long long instructionsOf(const std::string& dir, const Row& r) {
    const std::string out = dir + "/callgrind.out." + std::to_string(::getpid());
    std::vector<std::string> args = {"valgrind", "-q", "--tool=callgrind", "--collect-atstart=no",
                                     "--callgrind-out-file=" + out};
    for (const std::string& a : readArgs(dir, r))
        args.push_back(a);
    const auto [printed, ended] = runChild(args, 0);
    std::ifstream in(out);
    std::string line;
    long long total = -1;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            total = std::atoll(line.c_str() + line.find(':') + 1);
    std::remove(out.c_str());
    return ended.empty() ? total : -1;
}

struct Selection {
    std::vector<long long> counts = {10000, 100000, 1000000, 10000000};
    std::vector<int> types = {kText};
    std::vector<int> kinds = {kCounted, kXarray, kChunked};
    std::vector<int> tags = {kPlain, kLzw};
    std::vector<int> forms = {kNamed, kCompact};
    long long limitKb = 0;
    bool instructions = false;
};

std::vector<Row> rowsOf(const Selection& s) {
    std::vector<Row> rows;
    for (int type : s.types)
        for (int kind : s.kinds)
            for (int tag : s.tags)
                for (int form : s.forms)
                    for (long long count : s.counts)
                        rows.push_back({type, kind, tag, form, count});
    return rows;
}

int table(const std::string& dir, const Selection& s, bool writeOnly) {
    if (!writeOnly) {
        std::printf("%-6s %-8s %-6s %-8s %9s  %-13s %-6s %9s %9s", "type", "kind", "tag", "form",
                    "count", "status/len", "check", "VmPeak+KB", "VmHWM+KB");
        if (s.limitKb > 0)
            std::printf("  %-30s", ("under " + std::to_string(s.limitKb) + " KB").c_str());
        if (s.instructions)
            std::printf("  %14s", "instructions");
        std::printf("\n");
    }
    for (const Row& r : rowsOf(s)) {
        if (!modelFile(dir, r)) {
            std::printf("%s: not written\n", modelPath(dir, r).c_str());
            continue;
        }
        if (writeOnly)
            continue;
        std::printf("%-6s %-8s %-6s %-8s %9lld  %s", kTypeNames[r.type], kKindNames[r.kind],
                    kTagNames[r.tag], kFormNames[r.form], r.count,
                    readCell(dir, r, 0, true).c_str());
        if (s.limitKb > 0)
            std::printf("  %-30s", readCell(dir, r, s.limitKb, false).c_str());
        if (s.instructions)
            std::printf("  %14lld", instructionsOf(dir, r));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

// ===========================================================================
// 5. Command line
// ===========================================================================

int indexOf(const char* const* names, int n, const std::string& s) {
    for (int k = 0; k < n; ++k)
        if (s == names[k])
            return k;
    return -1;
}

// A comma-separated list of names into indices; false on an unknown one.
bool namesOf(const std::string& list, const char* const* names, int n, std::vector<int>* out) {
    out->clear();
    std::istringstream in(list);
    std::string word;
    while (std::getline(in, word, ',')) {
        const int k = indexOf(names, n, word);
        if (k < 0)
            return false;
        out->push_back(k);
    }
    return !out->empty();
}

int usage() {
    std::fprintf(stderr,
                 "usage: ugcgrowth_bench [--write-only] [--dir D] [--counts N,..] "
                 "[--types text,double]\n"
                 "         [--kinds counted,xarray,chunked] [--tags plain,lzw] "
                 "[--forms named,compact]\n"
                 "         [--limit KB] [--instructions]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 7 && args[0] == "--child-read") {
        const Row r{indexOf(kTypeNames, kTypes, args[2]), indexOf(kKindNames, kKinds, args[3]),
                    indexOf(kTagNames, kTags, args[4]), indexOf(kFormNames, kForms, args[5]),
                    std::atoll(args[6].c_str())};
        if (r.type < 0 || r.kind < 0 || r.tag < 0 || r.form < 0 || r.count <= 0)
            return usage();
        return childRead(args[1], r);
    }
    Selection s;
    std::string dir;
    bool writeOnly = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        const bool valued = k + 1 < args.size();
        if (a == "--write-only") {
            writeOnly = true;
        } else if (a == "--instructions") {
            s.instructions = true;
        } else if (a == "--dir" && valued) {
            dir = args[++k];
        } else if (a == "--limit" && valued) {
            s.limitKb = std::atoll(args[++k].c_str());
        } else if (a == "--counts" && valued) {
            s.counts.clear();
            std::istringstream in(args[++k]);
            std::string word;
            while (std::getline(in, word, ','))
                s.counts.push_back(std::atoll(word.c_str()));
        } else if (a == "--types" && valued) {
            if (!namesOf(args[++k], kTypeNames, kTypes, &s.types))
                return usage();
        } else if (a == "--kinds" && valued) {
            if (!namesOf(args[++k], kKindNames, kKinds, &s.kinds))
                return usage();
        } else if (a == "--tags" && valued) {
            if (!namesOf(args[++k], kTagNames, kTags, &s.tags))
                return usage();
        } else if (a == "--forms" && valued) {
            if (!namesOf(args[++k], kFormNames, kForms, &s.forms))
                return usage();
        } else {
            return usage();
        }
    }
    const bool own = dir.empty();
    if (own) {
        char pattern[] = "/tmp/ugcgrowth_XXXXXX";
        if (!::mkdtemp(pattern))
            return 1;
        dir = pattern;
    } else if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return 1;
    }
    const int result = table(dir, s, writeOnly);
    if (own) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return result;
}
