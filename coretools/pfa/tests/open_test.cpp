// Opening and closing: open modes on real files, the selector rules, the
// before- and after-open events with substitutes and abort codes, private
// and temporary opens over existing names and links, whole-file reads,
// fread's whole items, C-runtime streams and the remote count.
//
// Divisions, in order:
//   1. Helpers
//   2. Modes, selectors, constructors and lower-case names
//   3. Events and substitute streams
//   4. Versions and private opens
//   5. Whole-file reads, C-runtime streams and the remote count

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testhelp.h"
#include "pfa_testloc.h"
#include "pfainternal.h"

#include "btk/xar.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

using pfatest::asNotify;

std::string readAll(pfa* h) {
    std::string text;
    char buffer[3];
    int got = 0;
    while (pfa_read_file(h, sizeof buffer, &got, buffer) == 0)
        text.append(buffer, got);
    return text;
}

// ===========================================================================
// 2. Modes, selectors, constructors and lower-case names
// ===========================================================================

TEST(PfaOpen, ModesByTable) {
    TempDir dir;
    const struct {
        const char* mode;
        bool exists;
        int status;
        const char* after;  // file content after writing "xy" (null: no write)
    } rows[] = {
        {"r", false, PFA_E_ERROR, nullptr},
        {"r", true, 0, nullptr},
        {"w", false, 0, "\xEF\xBB\xBFxy"},  // new text starts with the UTF-8 mark
        {"w", true, 0, "\xEF\xBB\xBFxy"},
        {"a", true, 0, "oldxy"},
        {"ab+", true, 0, "oldxy"},
        {"r+", true, 0, "xyd"},
        {"wb", true, 0, "xy"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        std::string name = "m";  // built by appends: GCC 12 misreads "m" + string as overlapping
        name += std::to_string(n++);
        const std::string path = dir.file(name + ".txt");
        if (r.exists)
            writeFile(path, "old");
        pfa* h = pfa_new_from_name(path.c_str());
        ASSERT_EQ(pfa_fopen(h, 0, r.mode), r.status);
        EXPECT_EQ(pfa_is_open(h) != 0, r.status == 0);
        EXPECT_EQ(h->stream != nullptr, r.status == 0);
        if (r.status == 0) {
            EXPECT_EQ(h->stream->binary != 0, std::string(r.mode).find('b') != std::string::npos);
            if (r.after) {
                EXPECT_EQ(pfa_write_file(h, 2, "xy"), 0);
            }
            EXPECT_EQ(pfa_fopen(h, 0, r.mode), PFA_E_CANT_OPEN);  // already open
            EXPECT_EQ(pfa_close(h), 0);
            EXPECT_EQ(pfa_close(h), PFA_E_INACTIVE);
            if (r.after) {
                EXPECT_EQ(readFile(path), r.after);
            }
        }
        pfa_free_kdx_file(&h);
    }
    EXPECT_EQ(pfa_close(nullptr), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_fopen(nullptr, 0, "r"), PFA_E_NOT_VALID);
}

TEST(PfaOpen, SelectorsAndConstructors) {
    TempDir dir;
    const std::string path = dir.file("a.txt");
    pfa* h = pfa_new_from_name(path.c_str());
    EXPECT_EQ(pfa_fopen(h, 2, "r"), PFA_E_CANT_OPEN);
    EXPECT_EQ(h->stream, nullptr);
    EXPECT_EQ(pfa_fopen(h, 0, nullptr), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_open(h, 2, 0, 0600), PFA_E_CANT_OPEN);  // next version without create
    pfa_free_kdx_file(&h);

    int sel = 4;
    h = pfa_new_for_open(path.c_str(), "w", &sel);
    EXPECT_EQ(sel, 2);
    pfa_free_kdx_file(&h);
    sel = 4;
    h = pfa_new_for_open((path + ".3").c_str(), "r", &sel);
    EXPECT_EQ(sel, 0);
    pfa_free_kdx_file(&h);
    sel = 4;
    h = pfa_new_for_open(path.c_str(), "r", &sel);
    EXPECT_EQ(sel, 1);
    pfa_free_kdx_file(&h);

    EXPECT_EQ(pfa_open_name(path.c_str(), "r", 0), nullptr);  // missing: freed, null
    pfa* w = pfa_open_name_auto(path.c_str(), "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(pfa_write_file(w, 5, "hello"), 0);
    EXPECT_EQ(pfa_dispose(&w), 0);
    pfa* r = pfa_open_wide_name_auto(cttest::wide(path).c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(readAll(r), "hello");
    pfa_dispose(&r);
    EXPECT_EQ(pfa_open_wide_name(nullptr, "r", 0), nullptr);

    // Descriptor opens: create, then read back.
    const std::string other = dir.file("b.dat");
    pfa* d = pfa_open_name_flags(other.c_str(), 0x100 | 0x1 | 0x8000, 0600, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->stream->binary, 1);
    EXPECT_EQ(pfa_write_file(d, 3, "abc"), 0);
    pfa_dispose(&d);
    EXPECT_EQ(readFile(other), "abc");
    EXPECT_EQ(pfa_open_name_flags(dir.file("none").c_str(), 0, 0, 0), nullptr);
}

TEST(PfaOpen, LowerCaseNamesForWriting) {
    TempDir dir;
    pfa* w = pfa_open_wide_name_lc(cttest::wide(dir.file("Bolt.TXT")).c_str(), "w");
    ASSERT_NE(w, nullptr);
    pfa_dispose(&w);
    EXPECT_TRUE(std::filesystem::exists(dir.file("bolt.txt")));
    pfa* r = pfa_open_wide_name_lc(cttest::wide(dir.file("bolt.txt")).c_str(), "r");
    ASSERT_NE(r, nullptr);
    pfa_dispose(&r);
    EXPECT_EQ(pfa_open_wide_name_lc(cttest::wide(dir.file("none.txt")).c_str(), "r"), nullptr);
}

// Event callbacks record their calls; event 4 answers gAbort and hands out
// gAlternative.
int gAbort = 0;
pfa* gAlternative = nullptr;
std::vector<std::string> gCalls;

int before(int, intptr_t data, pfa* handle, const char* mode, pfa** alternative) {
    gCalls.push_back("4:" + std::string(mode) + (handle ? "" : "?") + std::to_string(data));
    if (gAlternative)
        *alternative = gAlternative;
    gAlternative = nullptr;  // handed out once
    return gAbort;
}
int after(int, intptr_t, pfa* handle, const char* mode, pfa** alternative) {
    gCalls.push_back("5:" + std::string(mode) + (alternative ? "!" : "") +
                     (pfa_is_open(handle) ? "" : "?"));
    return 0;
}

// ===========================================================================
// 3. Events and substitute streams
// ===========================================================================

struct Events {
    Events() {
        gAbort = 0;
        gAlternative = nullptr;
        gCalls.clear();
        ctpfa_notification_add(CTPFA_EVENT_BEFORE_OPEN, asNotify(before), 7, nullptr);
        ctpfa_notification_add(CTPFA_EVENT_AFTER_OPEN, asNotify(after), 0, nullptr);
    }
    ~Events() {
        ctpfa_notification_remove(CTPFA_EVENT_BEFORE_OPEN, asNotify(before));
        ctpfa_notification_remove(CTPFA_EVENT_AFTER_OPEN, asNotify(after));
    }
};

TEST(PfaOpen, EventsAbortAndObserve) {
    TempDir dir;
    Events events;
    const std::string path = dir.file("e.txt");
    writeFile(path, "data");
    pfa* h = pfa_new_from_name(path.c_str());
    gAbort = 17;
    EXPECT_EQ(pfa_fopen(h, 0, "r"), 17);
    EXPECT_EQ(h->stream, nullptr);
    EXPECT_FALSE(pfa_is_open(h));
    gAbort = 0;
    EXPECT_EQ(pfa_fopen(h, 0, "r"), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"4:r7", "4:r7", "5:r"}));
    pfa_close(h);
    gCalls.clear();
    EXPECT_EQ(pfa_open(h, 0, 0, 0), 0);  // the descriptor open raises no events
    EXPECT_TRUE(gCalls.empty());
    pfa_dispose(&h);
}

TEST(PfaOpen, SubstituteStreamIsOwnedAndFreedByTheLayer) {
    Events events;
    pfatest::registerTestLocation();
    pfa* alternative = pfatest::newTestHandle();
    pfatest::openMemory(alternative, "from the substitute");
    gAlternative = alternative;
    const int closes = pfatest::counters().closes;
    const int frees = pfatest::counters().frees;

    TempDir dir;
    pfa* h = pfa_new_from_name(dir.file("never-opened.txt").c_str());
    ASSERT_EQ(pfa_fopen(h, 0, "r"), 0);
    EXPECT_TRUE(h->flags & PFA_F_SUBSTITUTE);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"4:r7"}));  // no event 5 on this path
    EXPECT_EQ(readAll(h), "from the substitute");
    EXPECT_EQ(pfa_close(h), 0);
    EXPECT_FALSE(h->flags & (PFA_F_SUBSTITUTE | PFA_F_OPEN));
    EXPECT_EQ(pfatest::counters().closes, closes + 1);
    EXPECT_EQ(pfatest::counters().frees, frees + 1);  // the alternative went
    EXPECT_FALSE(std::filesystem::exists(dir.file("never-opened.txt")));
    pfa_free_kdx_file(&h);

    gCalls.clear();
    // A closed alternative is opened with the same selector and mode; when
    // that fails the handle stays closed and the failure is answered.
    cttest::ReportCapture reports;
    pfa* missing = pfa_new_from_name(dir.file("missing.txt").c_str());
    gAlternative = missing;
    h = pfa_new_from_name(dir.file("x.txt").c_str());
    EXPECT_EQ(pfa_fopen(h, 0, "r"), PFA_E_ERROR);
    EXPECT_TRUE(reports.reported("pfa_fopen", "bad alt result = 1"));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"4:r7", "4:r7"}));  // the handle, the alternative
    EXPECT_FALSE(pfa_is_open(h));
    EXPECT_EQ(h->stream, nullptr);
    gAlternative = nullptr;
    pfa_free_kdx_file(&h);  // the layer freed the alternative
}

// Writes the version a selector-2 open has just chosen, as another process
// would between the folder's scan and the open.
std::string gRaceFile;
winshim::sys::SyscallPtr gRealOpen = nullptr;
int racingOpen(const char* path, int flags, mode_t mode) {
    if (path == gRaceFile)
        writeFile(gRaceFile, "keep");
    return reinterpret_cast<int (*)(const char*, int, mode_t)>(gRealOpen)(path, flags, mode);
}
int writeFirst(int, intptr_t, pfa*, const char*, pfa**) {
    if (!gRaceFile.empty())
        writeFile(gRaceFile, "keep");
    return 0;
}

// ===========================================================================
// 4. Versions and private opens
// ===========================================================================

TEST(PfaOpen, NextVersionIsCreatedNeverTruncated) {
    TempDir dir;
    writeFile(dir.file("a.prt.1"), "one");
    ctpfa_notification_add(CTPFA_EVENT_BEFORE_OPEN, asNotify(writeFirst), 0, nullptr);
    gRaceFile = dir.file("a.prt.2");
    pfa* h = pfa_new_from_name(dir.file("a.prt").c_str());
    EXPECT_EQ(pfa_fopen(h, 2, "w"), PFA_E_EXIST);
    EXPECT_EQ(h->version, 2);
    EXPECT_FALSE(pfa_is_open(h));
    EXPECT_EQ(readFile(dir.file("a.prt.2")), "keep");
    // The descriptor open raises no event: the file appears inside the open.
    pfa_put_version(h, 0);
    gRaceFile = dir.file("a.prt.3");
    gRealOpen = winshim::sys::getSystemCall("open");
    {
        winshim::sys::ScopedOverride racing("open", &racingOpen);
        EXPECT_EQ(pfa_open(h, 2, 0x100 | 0x1, 0644), PFA_E_EXIST);
    }
    EXPECT_EQ(h->version, 3);
    EXPECT_EQ(readFile(dir.file("a.prt.3")), "keep");
    gRaceFile.clear();
    // Without a race the next version opens with the ",ccs=" part kept.
    pfa_put_version(h, 0);
    ASSERT_EQ(pfa_fopen(h, 2, "w,ccs=UTF-8"), 0);
    EXPECT_EQ(h->version, 4);
    EXPECT_EQ(pfa_write_file(h, 3, "new"), 0);
    pfa_dispose(&h);
    EXPECT_EQ(readFile(dir.file("a.prt.4")), "\xEF\xBB\xBFnew");  // a new text file: the mark
    ctpfa_notification_remove(CTPFA_EVENT_BEFORE_OPEN, asNotify(writeFirst));
}

TEST(PfaOpen, PrivateOpensCreateOnlyNewOwnerOnlyFiles) {
    TempDir dir;
    const std::string path = dir.file("secret.txt");
    pfa* h = pfa_new_from_name(path.c_str());
    ASSERT_EQ(pfa_fopen_private(h, "w"), 0);
    EXPECT_EQ(pfa_write_file(h, 2, "ok"), 0);
    pfa_close(h);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFok");
    // The file exists now: refused, and left as it was.
    EXPECT_EQ(pfa_access(h, 0), 1);
    EXPECT_EQ(pfa_fopen_private(h, "w"), PFA_E_EXIST);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFok");
    pfa_free_kdx_file(&h);

    // A link planted at the name is not followed.
    const std::string target = dir.file("target.txt");
    writeFile(target, "keep");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    h = pfa_new_from_name(link.c_str());
    EXPECT_EQ(pfa_fopen_private(h, "w"), PFA_E_EXIST);
    EXPECT_EQ(readFile(target), "keep");
    pfa_free_kdx_file(&h);
    const std::string dangling = dir.file("dangling.txt");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    h = pfa_new_from_name(dangling.c_str());
    EXPECT_NE(pfa_fopen_private(h, "w"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    pfa_free_kdx_file(&h);

    EXPECT_EQ(pfa_open_private_temp(PFA_TYPE_UNNAMED, nullptr), nullptr);
    pfa* temp = pfa_open_private_temp(PFA_TYPE_UNNAMED, "w+");
    ASSERT_NE(temp, nullptr);
    char name[PFA_TEXT_CAP];
    ASSERT_EQ(pfa_get_file_name(temp, 62, name), 0);
    pfa_dispose(&temp);
    std::string linuxName = name;
    for (char& c : linuxName)
        if (c == '\\')
            c = '/';
    ASSERT_EQ(::stat(linuxName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::unlink(linuxName.c_str());
}

// ===========================================================================
// 5. Whole-file reads, C-runtime streams and the remote count
// ===========================================================================

TEST(PfaOpen, WholeFileReadsAndFreadItems) {
    TempDir dir;
    const struct {
        std::string content;
    } rows[] = {{""}, {"abc"}, {std::string(9000, 'z') + "end"}};
    for (const auto& r : rows) {
        const std::string path = dir.file("x.bin");
        writeFile(path, r.content);
        uint8_t* data = nullptr;
        int size = -1, encoding = 0;
        ASSERT_EQ(pfa_read_name_to_xarray(path.c_str(), "r", 0, &data, &size, &encoding), 0);
        ASSERT_EQ(size, int(r.content.size()) + 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size - 1), r.content);
        EXPECT_EQ(data[size - 1], 0);
        EXPECT_EQ(encoding, pfa_normalize_encoding(-1));  // no mark: the language's EUC
        xar_free(&data);
    }
    uint8_t* data = nullptr;
    EXPECT_EQ(pfa_read_name_to_xarray(dir.file("none").c_str(), "r", 0, &data, nullptr, nullptr),
              PFA_E_ERROR);
    EXPECT_EQ(pfa_read_name_to_xarray(dir.file("none").c_str(), "r", 0, nullptr, nullptr, nullptr),
              PFA_E_INVALID_INPUT);

    // Ten bytes in items of four: two whole items, and then none; the tail
    // is delivered, not lost.
    const std::string path = dir.file("items.bin");
    writeFile(path, "0123456789");
    pfa* h = pfa_open_name(path.c_str(), "rb", 0);
    ASSERT_NE(h, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(pfa_fread(buffer, 4, 3, h), 2);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(pfa_fread(buffer, 4, 3, h), 0);
    pfa_dispose(&h);
}

TEST(PfaOpen, CStreamsBinaryModesAndEncodings) {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    pfa* h = pfa_new_from_c_stream(fp);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(pfa_is_open(h));
    EXPECT_EQ(h->stream->binary, 1);
    EXPECT_EQ(pfa_write_file(h, 3, "abc"), 0);
    EXPECT_EQ(pfa_discouraged_rel_from_file(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(std::fputc('d', fp), 'd');  // the C stream stays open
    std::fclose(fp);
    EXPECT_EQ(pfa_new_from_c_stream(nullptr), nullptr);
    pfa* none = nullptr;
    EXPECT_EQ(pfa_discouraged_rel_from_file(&none), PFA_E_INVALID_INPUT);
    pfa* other = pfatest::newTestHandle();
    EXPECT_EQ(pfa_attach_c_stream(other, stdout), PFA_E_INVALID_INPUT);
    pfa_free_kdx_file(&other);

    const char* modes[][2] = {{"r", "rb"},   {"w", "wb"},   {"a", "ab"},
                              {"r+", "rb+"}, {"w+", "wb+"}, {"a+", "ab+"},
                              {"rb", "rb"},  {"x", "x"},    {"wt", "wt"}};
    for (const auto& m : modes)
        EXPECT_STREQ(pfa_binary_mode(m[0]), m[1]);
    EXPECT_EQ(pfa_binary_open_flags(0x101), 0x8101);

    // A requested encoding makes a binary stream a text stream.
    TempDir dir;
    pfa* f = pfa_open_name(dir.file("e.txt").c_str(), "wb", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pfa_put_encode(f, 1), 0);
    EXPECT_EQ(f->stream->binary, 0);
    EXPECT_EQ(pfa_get_encode(f), 1);
    EXPECT_EQ(pfa_set_unbuffered(f), 0);
    pfa_dispose(&f);
    pfa* d = pfa_new_dir_from_name(dir.path().c_str());
    EXPECT_EQ(pfa_put_encode(d, 1), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_set_unbuffered(d), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_fopen(d, 0, "r"), PFA_E_NOT_VALID);
    pfa_free_kdx_file(&d);
}

TEST(PfaOpen, RemoteCountFollowsOpensOnRemoteStorage) {
    const int before = pfa_get_remote_open_count();
    // The in-memory type counts as remote storage; local files do not.
    pfa* h = pfatest::newTestHandle();
    pfa_update_remote_count(h, 1);
    EXPECT_EQ(pfa_get_remote_open_count(), before + 1);
    EXPECT_TRUE(h->flags & PFA_F_REMOTE_COUNTED);
    pfa_update_remote_count(h, 0);
    pfa_update_remote_count(h, 0);  // only a counted handle is taken off
    EXPECT_EQ(pfa_get_remote_open_count(), before);
    pfa_free_kdx_file(&h);

    TempDir dir;
    pfa* f = pfa_open_name(dir.file("local.txt").c_str(), "w", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pfa_get_remote_open_count(), before);
    pfa_dispose(&f);
}

}  // namespace
