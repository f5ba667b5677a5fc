// A failed open releases what it opened: opens of malformed files, for
// input and for edit, and opens for output whose first writes fail, leave
// the process with as many descriptors and as much memory as before, and
// leave no temporary beside the file.

#include "coretools/ugcfile.h"

#include "coretools/binding.h"
#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include "btk/mem.h"

#include "ct_testutil.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using cttest::writeFile;
using ugctest::readFile;

constexpr int kProject = 6;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocCounted = false;  // the sanitizer's allocator keeps its own books
// Each open costs far more under the sanitizer; one leak per open still shows
// after a few.
constexpr int kRounds = 20;
#else
constexpr bool kMallocCounted = true;
constexpr int kRounds = 100;
#endif

// What the process holds: its open descriptors, the base library's live
// blocks and their bytes, and the C heap's bytes in use.
struct Held {
    int descriptors = 0;
    long long blocks = 0;
    long long blockBytes = 0;
    long long heapBytes = 0;
};

Held held() {
    Held h;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++h.descriptors;
        closedir(d);
    }
    h.blocks = report_memory_leaks(0);
    memmgr_visit_blocks(memmgr_for_current_thread(), [&](void*, size_t size, bool isStatic) {
        if (!isStatic)
            h.blockBytes += static_cast<long long>(size);
    });
    if (kMallocCounted)
        h.heapBytes = static_cast<long long>(mallinfo2().uordblks);
    return h;
}

// The growth from before to after, as a text for a failure message; empty
// when nothing grew. The C heap may keep a little for its own caches: a
// handle kept a round (its record and 128 KB buffer) is far beyond that.
std::string growth(const Held& before, const Held& after) {
    std::string text;
    if (after.descriptors != before.descriptors)
        text += " descriptors " + std::to_string(before.descriptors) + " -> " +
                std::to_string(after.descriptors);
    if (after.blocks != before.blocks)
        text += " blocks " + std::to_string(before.blocks) + " -> " + std::to_string(after.blocks);
    if (after.blockBytes != before.blockBytes)
        text += " block bytes " + std::to_string(before.blockBytes) + " -> " +
                std::to_string(after.blockBytes);
    if (after.heapBytes > before.heapBytes + 16 * 1024)
        text += " heap bytes " + std::to_string(before.heapBytes) + " -> " +
                std::to_string(after.heapBytes);
    return text;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The opens a malformed file meets: for input as the case's type and as
// any model type, and for edit.
enum class Open { kInput, kInputAnyType, kEdit };

// One open and, when it succeeded, its close; whether it succeeded.
bool openAndClose(const std::string& path, Open how, int type) {
    pfa* file = pfa_new_from_name(path.c_str());
    if (!file)
        return false;
    ugc_file* h = nullptr;
    switch (how) {
        case Open::kInput:
            h = ugc_pfa_open_input(file, type, nullptr, nullptr, nullptr, nullptr);
            break;
        case Open::kInputAnyType:
            h = ugc_pfa_open_input(file, UGC_TYPE_ANY, nullptr, nullptr, nullptr, nullptr);
            break;
        case Open::kEdit:
            h = ugc_pfa_open_edit(file, type, 0);
            break;
    }
    pfa_dispose(&file);
    if (!h)
        return false;
    if (how == Open::kEdit)
        ugc_close_edit(h);
    else
        ugc_close_input(h);
    return true;
}

// Writes of model files are failed by a file-size limit, with the signal
// it raises ignored, for the scope.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        mPrevious = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = mSaved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SizeLimit() {
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mPrevious);
    }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

private:
    rlimit mSaved{};
    void (*mPrevious)(int) = nullptr;
};

// The CR LF repair's question, answered yes for the scope.
int repairYes(int* answer) {
    *answer = 1;
    return 0;
}

class RepairBound {
public:
    RepairBound() {
        kdx_rebind("correctfile_main",
                   reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&repairYes)), nullptr);
    }
    ~RepairBound() { kdx_rebind("correctfile_main", kdx_get_noop_func(), nullptr); }
    RepairBound(const RepairBound&) = delete;
    RepairBound& operator=(const RepairBound&) = delete;
};

// text as one compress(1) stream.
std::string compressed(const std::string& text) {
    std::vector<unsigned char> area(2 * text.size() + 256);
    unsigned char* out = area.data();
    lzw_encoder* state = nullptr;
    const int n = compress_buffer(&out, reinterpret_cast<const unsigned char*>(text.data()), &state,
                                  static_cast<int>(text.size()), 0);
    std::string stream(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(n));
    const int tail = compress_buffer_finish(&out, &state);
    stream.append(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(tail));
    return stream;
}

std::string firstLine(const std::string& rest) {
    return "#UGC:2 PROJECT 1420 " + std::to_string(get_long_term_comp_num_out(kProject, 1420)) +
           rest;
}

// A project header of the given first-line tail with its end line and a
// record banner line.
std::string header(const std::string& rest) {
    return firstLine(rest) + "\n#-END_OF_UGC_HEADER\n#Kdx/banner\n";
}

// The start of a compress(1) stream followed by bytes no stream holds.
std::string corruptStream() { return std::string("\x1f\x9d\x90", 3) + std::string(300, '\xff'); }

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(UgcFailedOpen, MalformedFilesLeaveNothingOpenTable) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<std::string, std::string>> beside;  // further files: name, content
        bool editFails = true;
        bool noRoom = false;   // no copy beside the file can be written
        bool repairs = false;  // the CR LF repair is bound and accepts
    };
    const std::string good = header(" 3 1 1 0 0 0 00000000 \\") + "1 data\n#END_OF_UGC\n";
    const Case cases[] = {
        // Link headers whose target name is missing or cannot be read.
        {"link -1 without a name", "#UGC PROJECT -1\n", {}},
        {"link -1, name not UTF-8", "#UGC PROJECT -1 \xff\xfe.prj\n", {}},
        {"link -2 without a next line", "#UGC PROJECT -2\n", {}},
        {"link -2, blank next line", "#UGC PROJECT -2\n\n", {}},
        {"link -2, name not UTF-8", "#UGC PROJECT -2\n\xc3(\n", {}},
        {"link of header format 2 without a name", "#UGC:2 PROJECT -1\n#-END_OF_UGC_HEADER\n", {}},
        // Links followed and refused.
        {"link to itself", "#UGC PROJECT -1 m.prj\n", {}},
        {"link to a missing file", "#UGC PROJECT -1 nothere.prj\n", {}},
        {"link chain", "#UGC PROJECT -1 mid.prj\n", {{"mid.prj", "#UGC PROJECT -1 m.prj\n"}}},
        // The header's own checks.
        {"not a model file", "hello world\n", {}},
        {"two fields", "#UGC:2 PROJECT\n", {}},
        {"header without its end line", firstLine(" 3 1 1 0 0 0 00000000 \\") + "\n", {}},
        {"type mismatch",
         "#UGC:2 PART 1420 " + std::to_string(get_long_term_comp_num_out(1, 1420)) +
             " 3 1 1 0 0 0 00000000 \\\n#-END_OF_UGC_HEADER\n#Kdx/b\n1 d\n#END_OF_UGC\n",
         {}},
        {"too new",
         "#UGC:2 PROJECT 1420 999999 3 1 1 0 0 0 00000000 \\\n#-END_OF_UGC_HEADER\n#Kdx/b\n",
         {}},
        {"body past the end", header(" 3 1 1 0 0 0 00100000 \\") + "1 d\n", {}},
        {"CR LF lines not repaired", crlf(good), {}},
        {"CR LF lines, no room for the repaired copy", crlf(good), {}, true, true, true},
        // Compressed data that cannot be expanded.
        {"whole file compressed, corrupt", corruptStream(), {}},
        {"whole file compressed, no room for the expanded copy", compressed(good), {}, true, true},
        {"data after the banner compressed, corrupt",
         header(" 3 1 1 0 0 0 00000000 \\") + corruptStream(),
         {}},
        // No data line after an old header (an edit does not look for one).
        {"old header without data", "#UGC PROJECT 900 A!3 2 500 3 1 0\n", {}, false},
    };
    const Open opens[] = {Open::kInput, Open::kInputAnyType, Open::kEdit};
    for (const Case& c : cases) {
        cttest::TempDir dir;
        const std::string path = dir.file("m.prj");
        writeFile(path, c.content);
        for (const auto& [name, content] : c.beside)
            writeFile(dir.file(name), content);
        const std::vector<std::string> files = listDir(dir.path());
        for (Open how : opens) {
            SCOPED_TRACE(std::string(c.name) + (how == Open::kEdit           ? ", edit"
                                                : how == Open::kInputAnyType ? ", input, any type"
                                                                             : ", input"));
            // The first open makes what the process keeps for good (its
            // tables, cached converters); the rounds after it must add nothing.
            // Nothing is printed while a size limit holds: the test's own
            // output may go to a file.
            std::unique_ptr<RepairBound> repair(c.repairs ? new RepairBound : nullptr);
            bool opened = false;
            Held before;
            Held after;
            {
                std::unique_ptr<SizeLimit> limit(c.noRoom ? new SizeLimit(0) : nullptr);
                opened = openAndClose(path, how, kProject);
                before = held();
                for (int round = 0; round < kRounds; ++round)
                    openAndClose(path, how, kProject);
                after = held();
            }
            ugc_clear_write_failed();
            if (how == Open::kInput || (how == Open::kEdit && c.editFails)) {
                EXPECT_FALSE(opened);
            }
            EXPECT_EQ(growth(before, after), "");
            EXPECT_EQ(listDir(dir.path()), files);
            EXPECT_EQ(readFile(path), c.content);
        }
    }
}

TEST(UgcFailedOpen, OutputWhoseFirstWritesFailLeavesNothingTable) {
    struct Case {
        const char* name;
        rlim_t limit;   // bytes a file may take
        bool earlier;   // a file of that name exists
        bool byName;    // ugc_open_output_by_name, else ugc_open_output
        bool keepName;  // rewrite the file; else a new version
    };
    const Case cases[] = {
        {"nothing written, new file", 0, false, false, true},
        {"nothing written, rewrite", 0, true, false, true},
        {"nothing written, by name", 0, true, true, true},
        {"header cut, new version", 200, true, false, false},
        {"header cut, by name, new version", 200, false, true, false},
        {"header written, table of contents cut", 1400, true, false, true},
        {"header written, table of contents cut, by name", 1400, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cttest::TempDir dir;
        const std::string path = dir.file("o.prt");
        std::string earlier;
        if (c.earlier) {
            ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                                   nullptr, 0, 1, 1);
            ASSERT_NE(h, nullptr);
            ugc_puts(h, "earlier", 1);
            ASSERT_EQ(ugc_close_output(h), 0);
            earlier = readFile(path);
        }
        const std::vector<std::string> files = listDir(dir.path());
        pfa* file = pfa_new_from_name(path.c_str());
        ASSERT_NE(file, nullptr);
        auto open = [&] {
            return c.byName ? ugc_open_output_by_name(path.c_str(), 1, UGC_CURRENT_VERSION, 0,
                                                      nullptr, nullptr, nullptr, 0, 1, c.keepName)
                            : ugc_open_output(file, 1, UGC_CURRENT_VERSION, 0, nullptr, nullptr,
                                              nullptr, 0, 1, c.keepName);
        };
        int opened = 0;
        Held before;
        Held after;
        {
            // Nothing is printed while the limit holds: the test's own
            // output may go to a file.
            SizeLimit limit(c.limit);
            ugc_file* h = open();  // the process's tables and caches, once
            for (int round = 0; round <= kRounds; ++round) {
                if (h) {
                    ++opened;
                    ugc_close_output(h);
                }
                if (round == 0)
                    before = held();
                if (round == kRounds)
                    break;
                h = open();
            }
            after = held();
        }
        ugc_clear_write_failed();
        pfa_dispose(&file);
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(growth(before, after), "");
        EXPECT_EQ(listDir(dir.path()), files);
        if (c.earlier) {
            EXPECT_EQ(readFile(path), earlier);
        }
    }
}

}  // namespace
