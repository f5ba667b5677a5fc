// Structure operations of many threads and of hooks: one top-level
// structure operation runs at a time, and the field numbers a handle
// declares are its own, so no other thread, handle or hook changes what a
// handle writes. Each case runs under a watchdog that fails the program
// after 60 s, so that an operation waiting forever fails instead of hanging.

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"
#include "winshim/syscall.h"

#include "childrun.h"
#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_fixture.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace structthreads {

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

// Sanitized builds run fewer rounds (each case stays within seconds); the
// thread checker's build the fewest.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecked = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// This test sits in a nested #if because a compiler without __has_feature could not parse the call
// in the #elif condition itself.
constexpr bool kThreadChecked = true;
#else
constexpr bool kThreadChecked = false;
#endif
#else
constexpr bool kThreadChecked = false;
#endif
// Where both flags choose a round count, kThreadChecked is asked first, so its smaller number
// wins. The check for at least 96,000 reads is skipped by kSlowBuild alone, so a thread-checked
// build has to count as sanitized as well.
constexpr bool kSlowBuild = ugctest::kSanitized;

// Fails the program when the scope is still running after 60 s.
class Watchdog {
public:
    // Starts the timer at once. Make it the first local of a case: locals are destroyed in reverse
    // order, so the joins and the clean-up of the temporary directory are then still under the 60
    // s limit.
    explicit Watchdog(std::string what)
        : mWhat(std::move(what)), mThread([this] {
              std::unique_lock<std::mutex> lock(mMutex);
              // The predicate form returns false only when the time is up and mDone is still
              // unset. A spurious wake-up goes back to waiting, and a scope that ended before this
              // thread got here is seen without any notification.
              if (!mWake.wait_for(lock, std::chrono::seconds(60), [this] { return mDone; })) {
                  std::fprintf(stderr, "%s: still running after 60 s (an operation waits)\n",
                               mWhat.c_str());
                  std::fflush(stderr);
                  // _Exit runs no destructors and no exit handlers, which could themselves wait
                  // for the stuck threads. It need not write out buffered output either, hence the
                  // fflush before it.
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            // mDone changes under the mutex so that the change cannot fall between the timer's
            // test of the predicate and its going to sleep. The notification would then be lost
            // and the join would last until the 60 s ran out.
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mWake.notify_all();
        // The thread uses the other members, so it has to end before they are destroyed.
        // Destroying a thread that is still joinable would also terminate the program.
        mThread.join();
    }

private:
    std::string mWhat;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mDone = false;
    // Declared last because members are initialized in this order: the thread starts in the
    // constructor and uses the mutex, the condition and mDone straight away.
    std::thread mThread;
};

std::string caseName() {
    // The test info is null outside a running test, so call this from a test's body only.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// ===========================================================================
// The structure: a counted array with its length member after it, a
// pointer text and a member with a default
// ===========================================================================

struct Rec {
    int id;
    double* vals;
    int n;
    char* label;
    int tail;
};

// A table of Rec; its names given (a static table and tables made and
// freed by each thread use different ones).
struct RecTable {
    // The entry is built over the members array of this same object, so a table should stay where
    // it was made. The cases keep theirs in a static, a local or a unique_ptr and never copy one.
    explicit RecTable(const char* const names[5]) {
        members[0] = ugctest::entryOf(names[0], DD_INT, offsetof(Rec, id));
        members[1] = ugctest::entryOf(names[1], DD_DOUBLE | DD_COUNTED, offsetof(Rec, vals));
        // The array finds its length by the member's name, so this has to be the same text that
        // members[2] gets below. Taking both from names[2] keeps them together under either set of
        // names.
        members[1].length_field = names[2];
        members[2] = ugctest::entryOf(names[2], DD_INT, offsetof(Rec, n));
        members[3] = ugctest::entryOf(names[3], DD_STRING | DD_POINTER, offsetof(Rec, label));
        members[4] = ugctest::entryOf(names[4], DD_INT, offsetof(Rec, tail));
        // Filled gives tail the value 17 for seeds divisible by 3, so a run of records holds the
        // default as well as other values.
        members[4].default_text = "17";
        entry = ugctest::structOf("Rec", sizeof(Rec), members, 5);
    }
    dd_entry members[5];
    dd_entry entry;
};

const char* const kSharedNames[5] = {"id", "vals", "n", "label", "tail"};
const char* const kOwnNames[5] = {"own_id", "own_vals", "own_n", "own_label", "own_tail"};

dd_entry* sharedTable() {
    // Initialization of a local static is guarded by the language, so the first calls may come
    // from several threads at once. They then all pass the same table to the library, which is the
    // sharing under test.
    static RecTable table(kSharedNames);
    return &table.entry;
}

// A filled record; its blocks freed with it.
struct Filled {
    // Derives the whole record from the seed, which must not be negative, as the length comes from
    // seed % 7. Seed 11 gives 1 + 4 = 5 values from 13.5 to 14.5 in steps of 0.25, the label "L11"
    // and tail 11; seed 12 gives 6 values and tail 17. The values are multiples of 0.25, exact in
    // a double, so a read can be compared with != and no tolerance.
    explicit Filled(int seed) : values(1 + seed % 7) {
        const std::string label = "L" + std::to_string(seed);
        text.assign(label.c_str(), label.c_str() + label.size() + 1);
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = seed * 1.5 + static_cast<double>(k) * 0.25 - 3;
        rec.id = seed;
        // Points into the vector's block, so values must not be resized from here on. A vector of
        // Filled may still grow, since moving an element hands its blocks over unchanged.
        rec.vals = values.data();
        rec.n = static_cast<int>(values.size());
        rec.label = text.data();
        rec.tail = seed % 3 == 0 ? 17 : seed;
    }
    std::vector<double> values;
    std::vector<char> text;  // its block stays where it is when moved
    // A copy of a Filled still points at the original's blocks, not at its own. The {f} arguments
    // further down make such copies, which works because f outlives the call.
    Rec rec{};
};

// Empty when the read record equals the written one, else what differs.
std::string differences(const Rec& want, const Rec& got) {
    std::string out;
    if (want.id != got.id)
        out += "id " + std::to_string(got.id) + "; ";
    // The lengths are compared before the values: only when they agree, and got.vals is not null,
    // does the loop index got.vals up to want.n. A wrong length is thus reported without reading
    // past the shorter array.
    if (want.n != got.n) {
        out += "n " + std::to_string(got.n) + " for " + std::to_string(want.n) + "; ";
    } else if (!got.vals) {
        out += "no values; ";
    } else {
        for (int k = 0; k < want.n; ++k)
            if (want.vals[k] != got.vals[k])
                out += "value " + std::to_string(k) + "; ";
    }
    if (!got.label || std::strcmp(want.label, got.label) != 0)
        out += std::string("label ") + (got.label ? got.label : "null") + "; ";
    if (want.tail != got.tail)
        out += "tail " + std::to_string(got.tail) + "; ";
    return out;
}

void release(Rec& r) {
    // Meant for records the library filled, whose blocks came from its allocator. The blocks of a
    // Filled belong to its vectors and must not come here.
    rlsmem(r.vals);
    rlsmem(r.label);
    r.vals = nullptr;
    r.label = nullptr;
}

// Writes the records through one handle in mode (named or numbered lines)
// into the file at path.
int writeLines(const std::string& path, int mode, dd_entry* entry, const std::vector<Filled>& all) {
    ugc_file* h = ugctest::rawHandleOpen(path, 2);
    // The format and version are set before the first write. The reader is told the same mode
    // separately, so the caller has to pass equal modes to writeLines and readLines.
    h->data_format = mode;
    h->version = 1420;
    int failed = 0;
    for (const Filled& f : all)
        if (ugc_writestruct(h, 0, entry, const_cast<Rec*>(&f.rec), nullptr) < 0)
            ++failed;
    ugc_put_text(h, "#END_OF_UGC\n");
    ugc_flush(h, 1);
    ugctest::rawHandleClose(h);
    return failed;
}

// Reads the records of a file of lines back: the wrong ones described.
std::string readLines(const std::string& path, int mode, dd_entry* entry,
                      const std::vector<Filled>& all, int* reads) {
    // Index of the record expected next. The callback compares the k-th record read with all[k],
    // so a record that is lost, doubled or out of order shows as a difference from there on.
    size_t k = 0;
    std::string wrong;
    const std::string end =
        ugctest::readPartsInSequence(path, mode, 0, static_cast<int>(all.size()), [&](ugc_file* r) {
            Rec back{};
            const int status = ugc_readstruct(r, 1, entry, &back);
            // Adds to the caller's counter and never resets it, so one counter can run over
            // several files.
            ++*reads;
            std::string d = k < all.size() ? differences(all[k].rec, back) : "a record too many";
            if (status != 0 || !d.empty())
                wrong += "read " + std::to_string(k) + " status " + std::to_string(status) + ": " +
                         d + "\n";
            release(back);
            ++k;
            return std::string();
        });
    // The callback can only report records that were read. A file that stops early is caught here,
    // by k falling short of the number written.
    if (end != "end" || k != all.size())
        wrong += "file ended with " + end + " after " + std::to_string(k) + " records\n";
    return wrong;
}

// Writes and reads back one compact record.
std::string compactRound(const std::string& path, dd_entry* entry, const Filled& f) {
    // The bytes come back as a string and are handed to the read together with the same path, so
    // two threads must not use one path at the same time. The result is empty when the status is 0
    // and the fields agree.
    const std::string bytes =
        ugctest::writeStructPart(path, kCompact, entry, const_cast<Rec*>(&f.rec));
    Rec back{};
    const int status = ugctest::readStructPart(path, kCompact, bytes, entry, &back);
    std::string d = differences(f.rec, back);
    release(back);
    return status != 0 || !d.empty() ? "compact status " + std::to_string(status) + ": " + d + "\n"
                                     : "";
}

// A copy of the record compared with it.
std::string copyRound(dd_entry* entry, const Filled& f) {
    Rec copy{};
    const int copied = ugc_copystruct(const_cast<Rec*>(&f.rec), nullptr, entry, &copy);
    // The copy is judged twice, by the library's own comparison and by differences(), so a fault
    // shared by the library's copy and compare would still show. The release below frees the
    // copy's blocks while f stays in use, so the copy must have blocks of its own.
    const int diff = ugc_diff_structs(entry, const_cast<Rec*>(&f.rec), &copy, 1, 0);
    std::string d = differences(f.rec, copy);
    release(copy);
    return copied != 0 || diff != 0 || !d.empty() ? "copy " + std::to_string(copied) + " diff " +
                                                        std::to_string(diff) + ": " + d + "\n"
                                                  : "";
}

// ===========================================================================
// Eight threads, each with its own handles and files
// ===========================================================================

TEST(UgcStructThreads, EightThreadsReadBackWhatEachWrote) {
    Watchdog dog(caseName());
    cttest::TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kPerFile = 20;
    // Numbered reads in all: 96,000 in an optimised build.
    const int rounds = kThreadChecked ? 10 : kSlowBuild ? 40 : 300;
    std::atomic<int> numberedReads{0};
    // One string per thread, sized before the threads start: each thread writes only its own
    // element, which needs no lock, and the main thread looks at them after the joins.
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::string& out = wrong[t];
            int reads = 0;
            // A thread gives up once it has collected 2000 characters of errors, which keeps a
            // broken run's output short. The count of reads then falls short as well.
            for (int round = 0; round < rounds && out.size() < 2000; ++round) {
                // Built anew in every round and freed at its end, so the allocator may give the
                // same address to a later table, while the shared table stays in place throughout.
                auto own = std::make_unique<RecTable>(kOwnNames);
                // The seeds do not repeat across threads or rounds, as i stays below 100 and round
                // * 100 below 100000. Thread 3, round 12, record 5 has seed 301205, so a record
                // that came from another thread's write cannot pass for the right one.
                std::vector<Filled> all;
                for (int i = 0; i < kPerFile; ++i)
                    all.emplace_back(t * 100000 + round * 100 + i);
                for (dd_entry* entry : {sharedTable(), &own->entry}) {
                    const std::string base = dir.file("t" + std::to_string(t));
                    for (int mode : {kNumbered, kNamed}) {
                        const std::string path = base + (mode == kNumbered ? ".num" : ".named");
                        if (const int failed = writeLines(path, mode, entry, all))
                            out += std::to_string(failed) + " writes failed\n";
                        int modeReads = 0;
                        out += readLines(path, mode, entry, all, &modeReads);
                        if (mode == kNumbered)
                            reads += modeReads;
                    }
                    out += compactRound(base + ".compact", entry, all[round % kPerFile]);
                    out += copyRound(entry, all[(round + 7) % kPerFile]);
                }
            }
            numberedReads += reads;
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], "") << "thread " << t;
    // Per thread and round, both tables have 20 records read as numbered lines: 8 * 300 * 2 * 20 =
    // 96,000, or 8 * 40 * 2 * 20 = 12,800 with 40 rounds. Named reads are not counted.
    EXPECT_EQ(numberedReads.load(), kThreads * rounds * 2 * kPerFile);
    if (!kSlowBuild) {
        EXPECT_GE(numberedReads.load(), 96000);
    }
}

// ===========================================================================
// Hooks writing and reading through other handles
// ===========================================================================

// The handle a hook writes through and the table it writes with.
ugc_file* gOtherHandle = nullptr;
dd_entry* gOtherEntry = nullptr;
std::vector<Filled>* gOtherRecords = nullptr;
// Both the count of inner writes and the index of the next inner record. It is a plain int because
// this case runs its operations on a single thread.
int gOtherWrites = 0;

intptr_t writeThroughOther(...) {
    // Does nothing without a handle or once the inner records are used up, so the number of hook
    // calls need not be known beforehand. The index moves on before the write starts. The hook
    // ignores its arguments and is set on the outer handle only, so its own writes do not call it
    // again.
    if (gOtherHandle && gOtherRecords && gOtherWrites < static_cast<int>(gOtherRecords->size())) {
        Filled& f = (*gOtherRecords)[gOtherWrites++];
        ugc_writestruct(gOtherHandle, 0, gOtherEntry, &f.rec, nullptr);
    }
    return 0;
}

struct OtherTable {
    const char* name;
    bool sameTable;
};

// Interleaves two numbered files: while an outer record is being written, the hook writes whole
// records through the second handle. Both files must then read back complete, once with one table
// for both handles and once with two tables.
TEST(UgcStructHooks, ModifyValueHookWritingThroughAnotherNumberedHandle) {
    Watchdog dog(caseName());
    for (const OtherTable c :
         {OtherTable{"the same table", true}, OtherTable{"another table", false}}) {
        SCOPED_TRACE(c.name);
        cttest::TempDir dir;
        RecTable other(kOwnNames);
        std::vector<Filled> outer, inner;
        for (int i = 0; i < 6; ++i)
            outer.emplace_back(40 + i);
        // More records than are expected to be needed; those the hook did not reach are dropped
        // before the inner file is compared.
        for (int i = 0; i < 200; ++i)
            inner.emplace_back(900 + i);
        dd_entry* outerEntry = sharedTable();
        const std::string outerPath = dir.file("outer.num");
        const std::string innerPath = dir.file("inner.num");
        ugc_file* o = ugctest::rawHandleOpen(outerPath, 2);
        o->data_format = kNumbered;
        o->version = 1420;
        ugc_file* in = ugctest::rawHandleOpen(innerPath, 2);
        in->data_format = kNumbered;
        in->version = 1420;
        gOtherHandle = in;
        gOtherEntry = c.sameTable ? outerEntry : &other.entry;
        gOtherRecords = &inner;
        gOtherWrites = 0;
        o->mod_value_hook = reinterpret_cast<kdx_func>(&writeThroughOther);
        for (Filled& f : outer)
            EXPECT_GE(ugc_writestruct(o, 0, outerEntry, &f.rec, nullptr), 0);
        // Turns the hook off before the end lines are written, so nothing more reaches the inner
        // file. The null also keeps the hook from gOtherRecords, which goes on pointing at a local
        // of this pass.
        gOtherHandle = nullptr;
        const int innerWritten = gOtherWrites;
        // More than 6 inner writes for 6 outer records means that the hook ran more than once for
        // at least one of them, so the inner writes do fall inside a record.
        EXPECT_GT(innerWritten, 6);
        for (ugc_file* h : {o, in}) {
            ugc_put_text(h, "#END_OF_UGC\n");
            ugc_flush(h, 1);
            ugctest::rawHandleClose(h);
        }
        int reads = 0;
        EXPECT_EQ(readLines(outerPath, kNumbered, outerEntry, outer, &reads), "")
            << ugctest::readFile(outerPath).substr(0, 600);
        inner.erase(inner.begin() + innerWritten, inner.end());
        EXPECT_EQ(readLines(innerPath, kNumbered, gOtherEntry, inner, &reads), "")
            << ugctest::readFile(innerPath).substr(0, 600);
    }
}

// A pre-write hook reading a record through another handle, and a
// post-read hook writing one, on one thread while others write and read.
thread_local std::string tHookPath;
// The hooks get only the library's arguments, so their findings go through thread-local variables.
// These have to be collected on the thread that ran the hooks, before it ends.
thread_local std::string tHookWrong;
thread_local int tHookRuns = 0;

void readInPreWrite(void*, dd_entry*, ugc_file*, int) {
    Filled want(777);
    Rec back{};
    // The file's bytes are read in full, as an argument, before readStructPart starts on the same
    // path. The expected record has seed 777, the one the case wrote there.
    const int status = ugctest::readStructPart(tHookPath, kCompact, ugctest::readFile(tHookPath),
                                               sharedTable(), &back);
    const std::string d = differences(want.rec, back);
    if (status != 0 || !d.empty())
        tHookWrong += "hook read " + std::to_string(status) + ": " + d + "\n";
    release(back);
    ++tHookRuns;
}

void writeInPostRead(void*, dd_entry*, ugc_file*, int) {
    // The seed moves with the number of hook runs, so a file left over from an earlier run does
    // not pass as this one. The ".w" path leaves the compact file of the other hook untouched, and
    // the shared table has no hooks, so this write and read do not call back here.
    Filled f(555 + tHookRuns);
    const std::string path = tHookPath + ".w";
    writeLines(path, kNumbered, sharedTable(), {f});
    int reads = 0;
    tHookWrong += readLines(path, kNumbered, sharedTable(), {f}, &reads);
    ++tHookRuns;
}

TEST(UgcStructHooks, HooksUsingOtherHandlesBesideOtherThreads) {
    Watchdog dog(caseName());
    cttest::TempDir dir;
    const int rounds = kThreadChecked ? 10 : kSlowBuild ? 20 : 150;
    std::atomic<bool> stop{false};
    std::vector<std::string> wrong(4);
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t)
        others.emplace_back([&, t] {
            for (int round = 0; !stop.load() && round < 100000; ++round) {
                std::vector<Filled> all;
                for (int i = 0; i < 5; ++i)
                    all.emplace_back(t * 1000 + i + round);
                const std::string path = dir.file("bg" + std::to_string(t));
                writeLines(path, kNumbered, sharedTable(), all);
                int reads = 0;
                wrong[t] += readLines(path, kNumbered, sharedTable(), all, &reads);
                if (wrong[t].size() > 2000)
                    break;
            }
        });
    std::thread hooked([&] {
        tHookPath = dir.file("hook.compact");
        Filled source(777);
        ugctest::writeStructPart(tHookPath, kCompact, sharedTable(), &source.rec);
        RecTable table(kOwnNames);
        // The hooks go on this thread's own table. On the shared table they would also run for the
        // other threads, and for the hooks' own reads and writes, without end.
        table.entry.pre_write = &readInPreWrite;
        table.entry.post_read.structure = &writeInPostRead;
        for (int round = 0; round < rounds; ++round) {
            std::vector<Filled> all;
            for (int i = 0; i < 4; ++i)
                all.emplace_back(round * 10 + i);
            const std::string path = dir.file("hooked.num");
            writeLines(path, kNumbered, &table.entry, all);
            int reads = 0;
            tHookWrong += readLines(path, kNumbered, &table.entry, all, &reads);
        }
        // Four records a round, with one hook run for each write and one for each read, make 8:
        // 150 rounds need 1200 runs. Without this count, hooks that never ran would leave
        // tHookWrong empty and pass.
        wrong[3] =
            tHookWrong + (tHookRuns == rounds * 8 ? "" : "hooks ran " + std::to_string(tHookRuns));
    });
    // The hooked thread is joined first and the others are told to stop only then, so they are
    // there to compete with it for its whole run.
    hooked.join();
    stop = true;
    for (std::thread& th : others)
        th.join();
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], "") << "thread " << t;
}

// ===========================================================================
// A nested read's format error with the protection off
// ===========================================================================

struct Outer {
    int a;
    int hook;
    int b;
};

// Starts at -1, which is also what the parent case expects to see printed. A nested read that came
// back with 0 or 99 would change the line.
int gNestedStatus = -1;

void readBrokenInside(void*, void*, dd_entry*, dd_entry*, ugc_file* h, int level) {
    Rec inner{};
    // The nested record's members stand one level below the hooked member, "2 id 4" under "1 hook
    // 0", hence level + 1. They are read from the same handle, inside the outer read.
    gNestedStatus = ugc_readstruct(h, level + 1, sharedTable(), &inner);
    release(inner);
}

// Run in a child of its own (the protection's switch is decided once per
// process).
TEST(UgcStructThreads, DISABLED_ProtectionOffChild) {
    Watchdog dog(caseName());
    // Comes before the first structure operation of the process, because the switch is decided
    // only once.
    set_run_mode(9029);
    dd_entry members[3] = {ugctest::entryOf("a", DD_INT, offsetof(Outer, a)),
                           ugctest::entryOf("hook", DD_INT | DD_MEMBER_HOOK, offsetof(Outer, hook)),
                           ugctest::entryOf("b", DD_INT, offsetof(Outer, b))};
    members[1].post_read.member = &readBrokenInside;
    dd_entry outer = ugctest::structOf("Outer", sizeof(Outer), members, 3);
    cttest::TempDir dir;
    const std::string path = dir.file("broken.txt");
    // The nested record's array line is broken: a format error.
    const std::string part = "0 Outer\n1 a 1\n1 hook 0\n2 id 4\n2 vals [-2]\n1 b 5\n";
    Outer o{};
    int status = -1;
    // The broken read gets a thread that ends before the next operation starts. Were the operation
    // still marked as held by that thread, the second one would wait until the watchdog ended the
    // child with status 3.
    std::thread first([&] { status = ugctest::readStructPart(path, kNamed, part, &outer, &o); });
    first.join();
    // Another thread's structure operation then finishes.
    std::string after = "none";
    std::thread second([&] {
        Filled f(3);
        after = compactRound(dir.file("after.compact"), sharedTable(), f);
        after += copyRound(sharedTable(), f);
    });
    second.join();
    // This line is all the parent learns of the outcome, so its wording and that of the parent's
    // expectation have to change together.
    std::printf("status %d nested %d a %d b %d after [%s]\n", status, gNestedStatus, o.a, o.b,
                after.c_str());
    set_run_mode(0);
}

TEST(UgcStructThreads, NestedFormatErrorWithTheProtectionOffLetsOtherThreadsGoOn) {
    Watchdog dog(caseName());
    std::string out;
    // Runs this same program again as a new process, where the switch is still undecided. The
    // filter picks the one child case, which is run only because of the flag for disabled tests.
    const int rc = ::runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=UgcStructThreads.DISABLED_ProtectionOffChild"},
                              "", &out);
    EXPECT_EQ(rc, 0) << out;
    // Status 99 is the outer read's answer to the broken line. a was read before it and is 1; b
    // stays 0 although its line says 5, since the read did not get that far. The empty brackets
    // mean that the second thread's compact and copy rounds both came out right.
    EXPECT_NE(out.find("status 99 nested -1 a 1 b 0 after []"), std::string::npos) << out;
}

// ===========================================================================
// A child forked while another thread's structure operation is under way
// ===========================================================================

std::atomic<int> gHolding{0};
std::atomic<bool> gLetGo{false};

// Holds its structure operation until let go.
void holdInPreWrite(void*, dd_entry*, ugc_file*, int) {
    // Tells the main thread that the write is under way, then keeps it there. Once gLetGo is set,
    // a later call passes straight through.
    gHolding = 1;
    while (!gLetGo.load())
        std::this_thread::yield();
}

TEST(UgcStructThreads, ChildForkedDuringAnotherThreadsOperationGoesOn) {
    Watchdog dog(caseName());
    cttest::TempDir dir;
    // The hook sits on a table of its own; the child uses the shared table, which has none, and so
    // is not held by the hook itself.
    RecTable held(kOwnNames);
    held.entry.pre_write = &holdInPreWrite;
    // Both flags are globals, so they are set back for a case that is run repeatedly in one
    // process.
    gHolding = 0;
    gLetGo = false;
    std::string holderWrong;
    std::thread holder([&] {
        Filled f(11);
        int reads = 0;
        writeLines(dir.file("held.num"), kNumbered, &held.entry, {f});
        holderWrong = readLines(dir.file("held.num"), kNumbered, &held.entry, {f}, &reads);
    });
    // The fork has to wait for this, or the child might be made before the holder's operation
    // began and the case would show nothing.
    while (!gHolding.load())
        std::this_thread::yield();
    // The holder is inside its write: the child's operations run at once.
    const std::string child = ugctest::inForkedChild([&] {
        ::alarm(30);  // a child left waiting ends, failing the case
        // Only the forking thread exists in the child: neither the holder, which could end its
        // operation, nor the watchdog's timer is there. The alarm takes the timer's place, as its
        // signal ends the process by default.
        Filled f(12);
        return compactRound(dir.file("child.compact"), sharedTable(), f) +
               copyRound(sharedTable(), f) + "child done";
    });
    // Set only after the child has answered, so the holder's operation spans the child's whole
    // run. Without it the join below would never return.
    gLetGo = true;
    holder.join();
    // The two rounds add nothing when they succeed, so any text before "child done" describes a
    // failure, and a child that was ended early gives no such text.
    EXPECT_EQ(child, "child done");
    EXPECT_EQ(holderWrong, "");
}

// ===========================================================================
// Old-form models closed and packed beside structure writes
// ===========================================================================

constexpr int kModelType = 49;

ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
    // The pfa is needed for the open only and is disposed of whether the open worked or not. The
    // caller gets the handle, or null, and closes it.
    pfa_dispose(&file);
    return h;
}

// Each tag's read through a fresh open: "NAME status same|differs; ".
std::string readTags(const std::string& path,
                     const std::vector<std::pair<std::u16string, Filled*>>& tags) {
    // One reading thread at a time: the test program binds a counting
    // power check, without a lock, that every tag read calls.
    static std::mutex reading;
    // Held from the open to the close, so the whole reading of one model is done before another
    // thread starts on its own.
    std::lock_guard<std::mutex> one(reading);
    ugc_file* h = openEdit(path);
    if (!h)
        return "no open";
    // Holds a status and a verdict per tag, in the order of the tags and without their names: two
    // good tags give "0 same; 0 same; ", the text the case compares with.
    std::string out;
    for (const auto& [name, f] : tags) {
        Rec back{};
        const int status = ugc_read_tagstruct(h, &back, name.c_str(), sharedTable());
        out +=
            std::to_string(status) + (differences(f->rec, back).empty() ? " same; " : " differs; ");
        release(back);
    }
    ugc_close_edit(h);
    return out;
}

TEST(UgcStructThreads, OldFormModelsClosedAndPackedBesideStructureWrites) {
    Watchdog dog(caseName());
    cttest::TempDir dir;
    // These four settings are shared by the whole process. They are changed before the threads
    // start and put back after the last join, so no thread sees them change and later cases find
    // them as they were.
    const int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
    const int flag = pfa_get_compress_flag(), level = pfa_get_compress_level();
    ugc_set_tag_compress(1);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    pfa_set_compress_level(0);
    const int rounds = kSlowBuild ? 6 : 40;
    // The tag layer's notification application is registered before the
    // threads start: the registry grows unguarded outside a section of
    // the platform's threads.
    ugc_ops_app();
    std::atomic<bool> stop{false};
    // Elements 0 to 3 belong to the model threads, 4 to 7 to the threads that write structures.
    std::vector<std::string> wrong(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds && wrong[t].size() < 2000; ++round) {
                const std::string path = dir.file("old" + std::to_string(t) + ".prt");
                std::vector<Filled> records;
                for (int i = 0; i < 3; ++i)
                    records.emplace_back(t * 1000 + round * 10 + i);
                // Holds pointers into records, so it is filled only after records has its three
                // elements; a later growth would leave the pointers behind. The names come out as
                // TA, TB and TC.
                std::vector<std::pair<std::u16string, Filled*>> tags;
                for (size_t i = 0; i < records.size(); ++i)
                    tags.emplace_back(u"T" + std::u16string(1, static_cast<char16_t>(u'A' + i)),
                                      &records[i]);
                // A model of the old form: its tables written as old-form
                // blocks.
                std::string answers;
                ugc_file* out = ugc_open_output_named_ex(path.c_str(), kModelType, 1250, 0, nullptr,
                                                         nullptr, 0, 1, 1);
                if (!out) {
                    wrong[t] += "no output\n";
                    continue;
                }
                for (auto& [name, f] : tags)
                    answers += std::to_string(ugc_insert_tagstruct(out, name.c_str(), sharedTable(),
                                                                   &f->rec, 0x0A)) +
                               " ";
                answers += std::to_string(ugc_close_output(out)) + " ";
                ugc_file* h = openEdit(path);
                if (!h) {
                    wrong[t] += "no open\n";
                    continue;
                }
                answers += std::to_string(ugc_delete_tagstruct(h, tags[1].first.c_str())) + " ";
                answers += std::to_string(ugc_pack_ugc_file(h)) + " ";
                answers += std::to_string(ugc_close_edit(h));
                // Three inserts, the close of the output, the delete and the pack answer 0 each,
                // and the close of the edit answers 1, which makes seven numbers in that order.
                if (answers != "0 0 0 0 0 0 1")
                    wrong[t] += "answers " + answers + "\n";
                // The deleted tag, TB, leaves the expected list too, so the fresh open checks that
                // TA and TC came through the delete and the pack unchanged.
                tags.erase(tags.begin() + 1);
                const std::string reads = readTags(path, tags);
                if (reads != "0 same; 0 same; ")
                    wrong[t] += "reads " + reads + "\n";
            }
        });
    for (int t = 4; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Has no limit on rounds, unlike the model threads: these writers are the background
            // load and go on until stop is set or too many errors have come up.
            for (int round = 0; !stop.load() && wrong[t].size() < 2000; ++round) {
                std::vector<Filled> all;
                for (int i = 0; i < 5; ++i)
                    all.emplace_back(t * 1000 + i + round);
                const std::string path = dir.file("w" + std::to_string(t));
                writeLines(path, kNumbered, sharedTable(), all);
                int reads = 0;
                wrong[t] += readLines(path, kNumbered, sharedTable(), all, &reads);
            }
        });
    // The model threads have a fixed number of rounds and are joined first. Setting stop earlier
    // would let them finish without the competing writes, and joining the writers before it is set
    // would not end.
    for (int t = 0; t < 4; ++t)
        threads[t].join();
    stop = true;
    for (int t = 4; t < 8; ++t)
        threads[t].join();
    ugc_set_tag_compress(compress);
    ugc_set_tag_binary(binary);
    pfa_set_compress_flag(flag);
    pfa_set_compress_level(level);
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], "") << "thread " << t;
}

}  // namespace structthreads
