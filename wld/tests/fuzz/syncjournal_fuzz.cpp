// Fuzz entry for the sync-down journal's reader and recovery: one input is
// a journal planted in a scratch WLD root, where "@host" stands for this
// host's name, "@dead" for the pid of a process that has ended, "@ws" for
// the root and "@fifo" for a pid that names a folder whose "stat" is a
// FIFO. The root holds files, a set-aside file, a folder and links to a
// folder outside it, which holds files of its own. The recovery runs over
// the root. Oracle: nothing outside the root changes, the recovery returns
// (a hang is libFuzzer's timeout, or the test's), and a journal it leaves
// alone is left whole, byte for byte. The host's name
// (fuzz_fixed_host.cpp), this process's pid and the processes it can see
// are the same on every run: this process is pid kSelfPid, started at
// kSelfStart, and no other process runs, so that whoever runs the fuzz
// step, the journals compare the same values.

#include "fuzz_entry.h"

#include <winshim/syscall.h>
#include <wld/syncjournal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntry = "syncjournal_fuzz";
constexpr pid_t kSelfPid = 4242;
constexpr pid_t kDeadPid = 4243;
constexpr const char* kSelfStart = "777";

// The stat text this process shows under /proc, named by an override of
// the call table's open: every other pid's is missing, as an ended one's.
std::string& selfStatFile() {
    static std::string* path = new std::string;
    return *path;
}

using OpenFn = int (*)(const char*, int, mode_t);
OpenFn gRealOpen = nullptr;

int fixedProcessesOpen(const char* path, int flags, mode_t mode) {
    const std::string name(path);
    const std::string proc = "/proc/";
    const size_t digitsEnd = name.find('/', proc.size());
    if (name.compare(0, proc.size(), proc) == 0 && digitsEnd != std::string::npos &&
        digitsEnd > proc.size() && name.compare(digitsEnd, std::string::npos, "/stat") == 0 &&
        name.find_first_not_of("0123456789", proc.size()) == digitsEnd) {
        if (name.compare(proc.size(), digitsEnd - proc.size(), std::to_string(kSelfPid)) == 0)
            return gRealOpen(selfStatFile().c_str(), flags, mode);
        errno = ENOENT;
        return -1;
    }
    return gRealOpen(path, flags, mode);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry below a folder, links and special files shown without being
// followed or opened.
std::vector<std::string> entriesOf(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (fs::is_directory(st))
            out.push_back(rel + "/");
        else if (fs::is_regular_file(st))
            out.push_back(rel + " = " + readText(it->path()));
        else
            out.push_back(rel + " (special)");
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The scratch folders, made once per process and removed at its end.
struct Scratch {
    fs::path base, ws, outside, fifo;
    std::string host, dead;
    std::vector<std::string> outsideBefore;

    Scratch() {
        base = fuzzScratchDir(kEntry);
        FUZZ_CHECK(kEntry, !base.empty());
        ws = base / "ws";
        outside = base / "outside";
        fifo = base / "fifo";
        fs::create_directories(outside / "odir");
        writeText(outside / "o1.txt", "outside o1");
        writeText(outside / "x", "outside x");
        fs::create_directories(fifo);
        FUZZ_CHECK(kEntry, ::mkfifo((fifo / "stat").c_str(), 0600) == 0);
        outsideBefore = entriesOf(outside);
        char name[256] = {};
        (void)winshim::sys::gethostname(name, sizeof name - 1);
        host = name;
        dead = std::to_string(kDeadPid);
        selfStatFile() = (base / "selfstat").string();
        std::string stat = std::to_string(kSelfPid) + " (" + kEntry + ") S";
        for (int field = 4; field < 22; ++field)
            stat += " 0";
        writeText(selfStatFile(), stat + " " + kSelfStart + " 0\n");
        wldSetProcessIdForTests(kSelfPid);
        gRealOpen = reinterpret_cast<OpenFn>(winshim::sys::getSystemCall("open"));
        FUZZ_CHECK(kEntry,
                   winshim::sys::setSystemCall(
                       "open", reinterpret_cast<winshim::sys::SyscallPtr>(&fixedProcessesOpen)));
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // The root as every input finds it.
    void reset() {
        std::error_code ignored;
        fs::remove_all(ws, ignored);
        fs::create_directories(ws / "sub");
        writeText(ws / "a.prt", "a, the user's");
        writeText(ws / "a.prt.new", "a new, the user's");
        writeText(ws / ".a.prt.mhvxkeep9-1", "a, set aside");
        writeText(ws / "sub" / "b.prt", "b, the user's");
        fs::create_directory_symlink("../outside", ws / "out");
        fs::create_symlink("../outside/o1.txt", ws / "o1.lnk");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    if (size > 64 * 1024)
        return 0;
    scratch.reset();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = replaced(text, "@host", scratch.host);
    text = replaced(text, "@dead", scratch.dead);
    text = replaced(text, "@fifo", "../" + scratch.fifo.relative_path().string());
    text = replaced(text, "@ws", scratch.ws.string());
    const fs::path journal = scratch.ws / ".mhvxjournal99-7";
    writeText(journal, text);

    // Judged by the recovery's closing line about the journal: the last one
    // that names it first. Any other line may echo the input's paths (words
    // such as "left alone" included), and a level tells nothing: left-alone
    // lines come at levels 0 and 3, like lines that echo paths.
    const std::string named = "sync journal " + journal.string();
    std::string closing;
    recoverSyncJournals(scratch.ws.string(), [&](int, const std::string& line) {
        if (line.size() > named.size() && line.compare(0, named.size(), named) == 0 &&
            (line[named.size()] == ' ' || line[named.size()] == ':'))
            closing = line;
    });
    const std::string aloneEnd = ": left alone";
    const bool leftAlone =
        closing.size() >= aloneEnd.size() &&
        closing.compare(closing.size() - aloneEnd.size(), aloneEnd.size(), aloneEnd) == 0;
    FUZZ_CHECK(kEntry, entriesOf(scratch.outside) == scratch.outsideBefore);
    if (leftAlone)
        FUZZ_CHECK(kEntry,
                   fs::is_regular_file(fs::symlink_status(journal)) && readText(journal) == text);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    const std::string head = "mhvx-sync-journal\t2\t@host\t@dead\t1\n";
    return {
        head + "fetch\t..%00/outside/o1.txt\t0.0\n",
        head + "move\t..%00/outside/x\ta.prt\n",
        head + "move\ta.prt.new\t..%00/outside/odir/o2.txt\n",
        "mhvx-sync-journal\t2\t@host\t@fifo\t1\nfetch\ta.prt\t0.0\n",
        head +
            "aside\ta.prt\t.a.prt.mhvxkeep9-1\nfetch\ta.prt\t0.0\ndone\ta.prt\t13\t1.0\t1.0\t1\n",
        head + "move\tsub/b.prt\tout/b.prt\nfetch\tsub%25/c.prt\t0.0\nundone\t1\n",
        head + "aside\ta.prt\t.a.prt.mhvxkeep9-1\ncommit\n",
        "mhvx-sync-journal\t1\t@host\t@dead\t1\naside\t@ws/a.prt\t@ws/.a.prt.mhvxkeep9-1\n"
        "fetch\t@ws/a.prt\t0.0\ndone\t@ws/a.prt\t13\t1.0\n",
        head + "fetch\to1.lnk\t0.0\nfetch\tsub\t0.0\nfetch\ta.prt",
        head +
            "aside\ta.prt\t.a.prt.mhvxkeep9-1\nfetch\ta.prt\t0.0\n"
            "done\ta.prt\t13\t1.0\t1.0\t1\ntake\t2\t.a.prt.mhvxnew9-2\n",
        head + "fetch\ta.prt\t0.0\ntake\t1\t.a.prt.new.mhvxnew9-2\n",
        head + "fetch\tout/o1.txt\t0.0\ntake\t1\t.o1.txt.mhvxnew9-2\n",
        "mhvx-sync-journal\t3\t@host\t@dead\t1\nfetch\ta.prt\ndone\ta.prt\t1\t1\t13\t1.0\n"
        "take\t1\t.a.prt.mhvxnew9-2\nkept\t1\n",
        // Times and numbers as the writer never writes them, and a time
        // before 1970 as it does.
        head + "fetch\ta.prt\t+1.0\n",
        head + "fetch\ta.prt\t 1.0\n",
        head + "fetch\ta.prt\t1.-5\n",
        head + "fetch\ta.prt\t01.0\n",
        head + "fetch\ta.prt\t1.05\n",
        head + "fetch\ta.prt\t-0.5\n",
        head + "fetch\ta.prt\t0.0\ndone\ta.prt\t013\t1.0\t1.0\t1\n",
        head + "fetch\ta.prt\t0.0\nundone\t01\n",
        "mhvx-sync-journal\t3\t@host\t@dead\t1\nfetch\ta.prt\ndone\ta.prt\t1\t1\t13\t-2."
        "500000000\n",
        // The widest times and numbers the writer writes, and the first
        // ones past them.
        head + "fetch\ta.prt\t9223372036854775807.999999999\n",
        head + "fetch\ta.prt\t-9223372036854775808.0\n",
        head + "fetch\ta.prt\t9223372036854775808.0\n",
        head + "fetch\ta.prt\t-9223372036854775809.0\n",
        "mhvx-sync-journal\t3\t@host\t@dead\t1\nfetch\ta.prt\ndone\ta.prt\t"
        "18446744073709551615\t18446744073709551615\t9223372036854775807\t"
        "9223372036854775807.999999999\n",
        "mhvx-sync-journal\t3\t@host\t@dead\t1\nfetch\ta.prt\ndone\ta.prt\t"
        "18446744073709551616\t1\t13\t1.0\n",
        "mhvx-sync-journal\t3\t@host\t@dead\t1\nfetch\ta.prt\ndone\ta.prt\t1\t"
        "18446744073709551616\t13\t1.0\n",
        "mhvx-sync-journal\t3\t@host\t@dead\t1\nfetch\ta.prt\ndone\ta.prt\t1\t1\t"
        "9223372036854775808\t1.0\n",
        head + "fetch\ta.prt\t0.0\ndone\ta.prt\t9223372036854775808\t1.0\t1.0\t1\n",
        // A path that ends in the closing words of a journal left alone, too
        // long a name to move back to, and a torn last line that the recovery
        // cuts: the journal is changed and kept, not left alone.
        head + "move\t" + std::string(300, 'x') + ": left alone\ta.prt\nfetch\ta.p",
    };
}
