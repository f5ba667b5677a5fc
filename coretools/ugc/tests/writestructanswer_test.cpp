// ugc_writestruct's answer when the buffer's write to the file fails inside
// the call: -1, hooked or not, in named, numbered and compact form, whether
// a file-size limit or the file layer's write refused the bytes. And a file
// of one handle, hooks and refusals included, byte for byte as it has
// always been written.

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"
#include "winshim/syscall.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_filewrite.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace writestructanswer {

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

// Drives ugc_writestruct over raw output handles in two tests. The first runs writeBig in a forked
// child for each mix of form, hook and refusal, so that limits and replaced writes end with the
// child, and compares the collected answers in one string. The second has oneHandleFile write nine
// small records through one handle and checks a hash and a size of the answers plus the file's
// bytes. The failing writes share gArmed, which writeBig raises only around the write of the
// structure, and gFileWrite, which must be filled before that.
struct Big {
    int id;
    double* vals;
    int n;
    char* label;
};

dd_entry* bigEntry() {
    static dd_entry members[4] = {
        ugctest::entryOf("id", DD_INT, offsetof(Big, id)),
        ugctest::entryOf("vals", DD_DOUBLE | DD_COUNTED, offsetof(Big, vals)),
        ugctest::entryOf("n", DD_INT, offsetof(Big, n)),
        ugctest::entryOf("label", DD_STRING | DD_POINTER, offsetof(Big, label)),
    };
    // Runs once, on the first call. The count of vals is tied by name to the member n, although n
    // comes after vals in the structure.
    static dd_entry entry = [] {
        members[1].length_field = "n";
        return ugctest::structOf("Big", sizeof(Big), members, 4);
    }();
    return &entry;
}

// Changes nothing and takes any arguments: it is there so that the handle has a mod_value_hook set
// while the values stay as they are.
intptr_t keepValue(...) { return 0; }

// While armed, every write fails: through the call table, and through the
// file layer's write method of plain files (replaced for the rest of the
// child that arms it).
bool gArmed = false;

ssize_t failingWrite(int fd, const void* data, size_t n) {
    if (!gArmed)
        return ::write(fd, data, n);
    errno = ENOSPC;
    return -1;
}

// The write method that was in place before the replacement, null until replaceFileWrite has run;
// failingFileWrite calls it unchecked whenever gArmed is false.
ugctest::FileWrite gFileWrite = nullptr;

int failingFileWrite(pfa* h, pfa_stream* stream, void* data, int len, int flags) {
    if (gArmed) {
        errno = ENOSPC;
        return PFA_E_ERROR;
    }
    return gFileWrite(h, stream, data, len, flags);
}

void replaceFileWrite() { gFileWrite = ugctest::replaceFileWrite(&failingFileWrite); }

// kSizeLimit is set up by the test with setrlimit before writeBig runs; kFailingWrite is armed
// inside writeBig.
enum Refusal { kSizeLimit, kFailingWrite };

struct Case {
    int mode;
    bool hooked;
    Refusal refusal;
};

// The same label starts a case's line in both the got and the want text, so a mismatch names the
// case that caused it.
std::string nameOf(const Case& c) {
    return std::string(c.mode == kNamed      ? "named"
                       : c.mode == kNumbered ? "numbered"
                                             : "compact") +
           (c.hooked ? " hooked" : " plain") +
           (c.refusal == kSizeLimit ? " under a file-size limit" : " with the write failing");
}

// The structure (about 1 MB in every form, past the buffer's unit) written
// through a fresh output handle; the answer.
int writeBig(const std::string& path, const Case& c) {
    std::vector<double> values(120000);
    // Each value is exact in binary, for example 4.25 for k = 3 and 149999.25 for the last.
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<double>(k) * 1.25 + 0.5;
    std::string text = "a label";
    Big big{7, values.data(), static_cast<int>(values.size()), text.data()};
    ugc_file* h = ugctest::rawHandleOpen(path, 2);
    h->version = 1420;
    if (c.mode == kCompact) {
        // The compact form is set up by hand on the raw handle, with bin_ptr at the start of the
        // buffer, before the first structure; the other two forms need only data_format.
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
    } else {
        h->data_format = c.mode;
    }
    if (c.hooked)
        h->mod_value_hook = reinterpret_cast<kdx_func>(&keepValue);
    int answer;
    {
        winshim::sys::ScopedOverride writes("write",
                                            c.refusal == kFailingWrite ? &failingWrite : nullptr);
        // Armed only after the handle is open and set up, so that the failure falls inside
        // ugc_writestruct. Under the size limit it stays false and the refusal comes from the
        // system.
        gArmed = c.refusal == kFailingWrite;
        answer = ugc_writestruct(h, 0, bigEntry(), &big, nullptr);
        // Disarmed before the handle is closed; the answer is already taken, so nothing the close
        // does can alter it.
        gArmed = false;
    }
    ugctest::rawHandleClose(h);
    return answer;
}

TEST(UgcWriteStructAnswer, BufferWriteFailedInsideTheCallAnswersMinusOne) {
    cttest::TempDir dir;
    std::string got, want;
    for (const int mode : {kNamed, kNumbered, kCompact})
        for (const bool hooked : {false, true})
            for (const Refusal refusal : {kSizeLimit, kFailingWrite}) {
                const Case c{mode, hooked, refusal};
                const std::string path = dir.file("big.out");
                // All twelve cases use one path, so what the case before left is removed first.
                std::remove(path.c_str());
                std::string answer;
                if (refusal == kSizeLimit) {
                    answer = ugctest::inForkedChild([&] {
                        // The default action of SIGXFSZ would end the child before it could
                        // answer; ignored, a write past the limit fails with EFBIG instead.
                        std::signal(SIGXFSZ, SIG_IGN);
                        const struct rlimit limit { 4096, RLIM_INFINITY };
                        // A limit that cannot be set gives a text other than -1, so the case fails
                        // rather than passing untested.
                        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                            return std::string("no limit");
                        return std::to_string(writeBig(path, c));
                    });
                } else {
                    answer = ugctest::inForkedChild([&] {
                        replaceFileWrite();
                        return std::to_string(writeBig(path, c));
                    });
                }
                got += nameOf(c) + ": " + answer + "\n";
                want += nameOf(c) + ": -1\n";
            }
    EXPECT_EQ(got, want);
}

// ===========================================================================
// A file of one handle
// ===========================================================================

struct Item {
    int id;
    double* vals;
    int n;
    char* label;
    int tail;
};

dd_entry* itemEntry() {
    static dd_entry members[5] = {
        ugctest::entryOf("id", DD_INT, offsetof(Item, id)),
        ugctest::entryOf("vals", DD_DOUBLE | DD_COUNTED, offsetof(Item, vals)),
        ugctest::entryOf("n", DD_INT, offsetof(Item, n)),
        ugctest::entryOf("label", DD_STRING | DD_POINTER, offsetof(Item, label)),
        ugctest::entryOf("tail", DD_INT, offsetof(Item, tail)),
    };
    static dd_entry entry = [] {
        members[1].length_field = "n";
        // oneHandleFile gives tail this same value, 17, in its odd records, so values equal to the
        // default and different from it are both written.
        members[4].default_text = "17";
        return ugctest::structOf("Item", sizeof(Item), members, 5);
    }();
    return &entry;
}

// Doubles every int value it is given.
intptr_t doubleInts(ugc_mod_value_request* request, int) {
    // Other kinds are left alone, with the request's answer not set.
    if (request->kind == DD_INT) {
        int v = 0;
        std::memcpy(&v, request->value, sizeof v);
        v *= 2;
        std::memcpy(request->value, &v, sizeof v);
        *request->answer = 1;
    }
    return 0;
}

int gPreWrites = 0;

// A pre-write hook writing a comment line through the handle it is given.
void noteInPreWrite(void*, dd_entry*, ugc_file* h, int) {
    ++gPreWrites;
    // Calls 3, 6, 9 and so on add the line, so the bytes depend on the count starting at 0 for
    // each file.
    if (gPreWrites % 3 == 0)
        ugc_put_text(h, "#note\n");
}

uint64_t fnv(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ULL;
    // Unsigned, so that bytes above 127 are not sign-extended; the product wraps at 64 bits. The
    // stored hashes depend on both constants and on the xor coming before the multiplication.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Every form's file of one handle: records with hooks, a refused record
// (its label holds a line feed) between good ones; the answers and the
// bytes.
std::string oneHandleFile(const std::string& path, int mode, bool hooked) {
    ugc_file* h = ugctest::rawHandleOpen(path, 2);
    h->version = 1420;
    if (mode == kCompact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
    } else {
        h->data_format = mode;
    }
    dd_entry* entry = itemEntry();
    // A copy, because itemEntry returns one static entry: a hook set there would stay for the
    // later plain rows.
    dd_entry hookedEntry = *entry;
    if (hooked) {
        h->mod_value_hook = reinterpret_cast<kdx_func>(&doubleInts);
        hookedEntry.pre_write = &noteInPreWrite;
        entry = &hookedEntry;
    }
    std::string answers;
    for (int i = 0; i < 9; ++i) {
        // The counts run 1, 2, 3, 4 and start again, so the array is never empty.
        std::vector<double> values(static_cast<size_t>(1 + i % 4));
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = i * 0.5 + static_cast<double>(k);
        // Record 4 holds the line feed in the text forms only; in compact form its label is "item
        // 4" like its neighbours'.
        std::string label = i == 4 && mode != kCompact ? "two\nlines" : "item " + std::to_string(i);
        Item item{i, values.data(), static_cast<int>(values.size()), label.data(), i % 2 ? 17 : i};
        const int answer = ugc_writestruct(h, 0, entry, &item, nullptr);
        // Any answer of 0 or more is noted as 0, so only failures show their exact number in the
        // hash.
        answers += (answer >= 0 ? "0" : std::to_string(answer)) + " ";
    }
    if (mode != kCompact)
        ugc_put_text(h, "#END_OF_UGC\n");
    h->flags |= UGC_DIRTY;
    ugc_flush(h, 1);
    ugctest::rawHandleClose(h);
    // Read after the flush and the close. The answers come first and count in the size: nine zeros
    // take 18 characters and the bar with its space 2, so 20 come before the file's bytes.
    return answers + "| " + ugctest::readFile(path);
}

TEST(UgcOneHandleFile, BytesAsTheyHaveAlwaysBeenWritten) {
    cttest::TempDir dir;
    struct Row {
        int mode;
        bool hooked;
        uint64_t hash;
        size_t size;
    };
    // Fixed from the files written before field numbers became the
    // handle's own.
    const Row rows[] = {
        {kNamed, false, 0x83131c98e674ef2bULL, 614},
        {kNamed, true, 0x351fc38ba63250ecULL, 638},
        {kNumbered, false, 0x95a41a75377d97a5ULL, 987},
        {kNumbered, true, 0xc353fd5deaaa0632ULL, 1011},
        {kCompact, false, 0xf5a3dc99e8251bf2ULL, 545},
        {kCompact, true, 0x68fdcb8273b8cef9ULL, 563},
    };
    for (const Row& r : rows) {
        // Without this the hooked rows would carry the count on from one to the next and place
        // their notes differently.
        gPreWrites = 0;
        const std::string got = oneHandleFile(dir.file("one.out"), r.mode, r.hooked);
        SCOPED_TRACE(std::to_string(r.mode) + (r.hooked ? " hooked" : " plain"));
        // The whole text is printed on a mismatch, since the hash alone does not show which bytes
        // changed.
        EXPECT_EQ(fnv(got), r.hash) << got;
        EXPECT_EQ(got.size(), r.size);
    }
}

}  // namespace writestructanswer
