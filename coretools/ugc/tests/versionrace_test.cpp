// Writers of one plain name: every new version a writer made is kept, under
// a name of its own, whoever else made one meanwhile.
//
//   raced     the competing version is made inside the call that places the
//             new one: rename, renameat2 and linkat are overridden alike in
//             the call table, and each first runs the next writer whole (its
//             version then stands under the name the first one aims at) and
//             only then the real call. The same order every run, so the
//             verdict is the same whatever the scheduler does.
//   at once   writers in child processes released together: no version lost
//             whatever the interleaving.
//
// Writers: ugc_write_struct_to_file given the plain name, and output handles
// opened on it (ugc_open_output_named ... ugc_close_output). Verdict: every
// writer answers 0, and the folder holds exactly one version per writer,
// each with its own structure.

#include "coretools/ugcfile.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace versionracetest {

using Rec = ugctest::TextRec;

std::string markOf(int writer) { return "writer" + std::to_string(writer); }

enum Way { kWholeFile, kOutputHandle };
const char* const kWayNames[] = {"ugc_write_struct_to_file", "an output handle"};
// The plain name each way writes: a type with versions either way.
const char* const kPlainNames[] = {"w.txt", "w.prt"};

// Writer `writer` writes its structure (text "writer<N>") by `way` under
// the plain name `name`; its answer.
int writeOne(Way way, const std::string& name, int writer) {
    std::string text = markOf(writer);
    Rec r{text.data()};
    if (way == kWholeFile)
        return ugc_write_struct_to_file(name.c_str(), &ugctest::textRecTable().entry, &r, nullptr);
    ugc_file* h = ugc_open_output_named(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr, nullptr);
    if (!h)
        return -1000;
    if (ugc_writestruct(h, 0, &ugctest::textRecTable().entry, &r, nullptr) <= 0) {
        ugc_close_output(h);
        return -1001;
    }
    return ugc_close_output(h);
}

// The last 60 bytes at most, line feeds shown as \n, other control bytes as \xNN.
std::string shown(const std::string& bytes) {
    std::string out = bytes.size() > 60 ? "\"..." : "\"";
    for (const unsigned char c : bytes.substr(bytes.size() > 60 ? bytes.size() - 60 : 0)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += c == '\n'              ? std::string("\\n")
               : c < 0x20 || c > 0x7E ? std::string(hex)
                                      : std::string(1, static_cast<char>(c));
    }
    return out + "\"";
}

// Whether `file` is a version of `plain` ("<plain>.<digits>").
bool isVersionOf(const std::string& file, const std::string& plain) {
    if (file.size() <= plain.size() + 1 || file.compare(0, plain.size(), plain) != 0 ||
        file[plain.size()] != '.')
        return false;
    return file.find_first_not_of("0123456789", plain.size() + 1) == std::string::npos;
}

// Empty when the folder holds exactly one version of `plain` per writer,
// each holding its writer's structure (the whole file ugc_write_struct_to_
// file makes, or an output handle's file ending with its line); else what
// is wrong.
std::string versionsLost(Way way, const std::string& dir, const std::string& plain, int writers) {
    const ugctest::Folder files = ugctest::folderOf(dir);
    std::string wrong;
    std::vector<int> holders(static_cast<size_t>(writers), 0);
    for (const auto& [file, bytes] : files) {
        if (!isVersionOf(file, plain)) {
            wrong += "not a version: " + file + "; ";
            continue;
        }
        int found = -1;
        for (int w = 0; w < writers; ++w) {
            // The whole file of ugc_write_struct_to_file; an output handle's
            // header, then its numbered lines.
            const std::string whole = "0 R \n1 p " + markOf(w) + "\n#END_OF_UGC\n";
            const std::string tail = "\n1 2 " + markOf(w) + "\n#END_OF_UGC\n";
            const bool holds = way == kWholeFile
                                   ? bytes == whole
                                   : bytes.size() > tail.size() && bytes.ends_with(tail);
            if (holds)
                found = w;
        }
        if (found < 0)
            wrong += file + " holds no writer's structure whole: " + shown(bytes) + "; ";
        else
            ++holders[static_cast<size_t>(found)];
    }
    for (int w = 0; w < writers; ++w)
        if (holders[static_cast<size_t>(w)] != 1)
            wrong += markOf(w) + " in " + std::to_string(holders[static_cast<size_t>(w)]) +
                     " versions; ";
    return wrong;
}

// ===========================================================================
// Raced: the next writer runs inside the call that places the new version
// ===========================================================================

using RenameFn = int (*)(const char*, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned int);
using LinkatFn = int (*)(int, const char*, int, const char*, int);

struct Race {
    Way way = kWholeFile;
    std::string name;
    int writers = 0;
    int started = 0;                // writers begun so far
    bool noReplaceRefused = false;  // renameat2 refuses RENAME_NOREPLACE
    std::vector<int> answers;
    RenameFn rename = nullptr;
    Renameat2Fn renameat2 = nullptr;
    LinkatFn linkat = nullptr;
};
Race gRace;

// The next writer, whole, when one is left (it may start another in turn).
void runNextWriter() {
    if (gRace.started >= gRace.writers)
        return;
    const int writer = gRace.started++;
    gRace.answers[static_cast<size_t>(writer)] = writeOne(gRace.way, gRace.name, writer);
}

int racedRename(const char* from, const char* to) {
    runNextWriter();
    return gRace.rename(from, to);
}
int racedRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    // A file system that cannot rename without replacing: link, then unlink.
    if (gRace.noReplaceRefused && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    runNextWriter();
    return gRace.renameat2(fromDir, from, toDir, to, flags);
}
int racedLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    runNextWriter();
    return gRace.linkat(fromDir, from, toDir, to, flags);
}

class UgcVersionRace : public ugctest::FolderTest {};

// Two and eight writers, each later one made whole inside the placing call
// of the one before: every writer answers 0 and keeps a version of its own
// (a rename over the name the next writer took would lose that writer's).
// Also where renameat2 refuses RENAME_NOREPLACE (EINVAL, as a file system
// that cannot may), so that a version is placed by link and unlink.
TEST_F(UgcVersionRace, AVersionMadeWhileTheNewOneIsPlacedIsKept) {
    using winshim::sys::getSystemCall;
    gRace.rename = reinterpret_cast<RenameFn>(getSystemCall("rename"));
    gRace.renameat2 = reinterpret_cast<Renameat2Fn>(getSystemCall("renameat2"));
    gRace.linkat = reinterpret_cast<LinkatFn>(getSystemCall("linkat"));
    ASSERT_TRUE(gRace.rename && gRace.renameat2 && gRace.linkat);
    int n = 0;
    for (const bool noReplaceRefused : {false, true})
        for (const Way way : {kWholeFile, kOutputHandle})
            for (const int writers : {2, 8}) {
                SCOPED_TRACE(std::string(kWayNames[way]) + ", " + std::to_string(writers) +
                             " writers" + (noReplaceRefused ? ", RENAME_NOREPLACE refused" : ""));
                gRace.noReplaceRefused = noReplaceRefused;
                const std::string dir = folder("raced" + std::to_string(n++));
                const std::string plain = kPlainNames[way];
                gRace.way = way;
                gRace.name = dir + "/" + plain;
                gRace.writers = writers;
                gRace.started = 0;
                gRace.answers.assign(static_cast<size_t>(writers), -1);
                {
                    const winshim::sys::ScopedOverride a("rename", &racedRename);
                    const winshim::sys::ScopedOverride b("renameat2", &racedRenameat2);
                    const winshim::sys::ScopedOverride c("linkat", &racedLinkat);
                    runNextWriter();
                }
                gRace.noReplaceRefused = false;
                // Every writer ran inside the one before: the race took place.
                EXPECT_EQ(gRace.started, writers);
                for (int w = 0; w < writers; ++w)
                    EXPECT_EQ(gRace.answers[static_cast<size_t>(w)], 0) << markOf(w);
                EXPECT_EQ(versionsLost(way, dir, plain, writers), "");
            }
}

// ===========================================================================
// At once: writers in child processes released together
// ===========================================================================

// Two and eight child processes, each one writer, released at once by the
// close of a pipe they wait on, two rounds each: whatever the
// interleaving, every writer answers 0 and keeps a version of its own.
TEST_F(UgcVersionRace, WritersAtOnceKeepAVersionEach) {
    int n = 0;
    for (const Way way : {kWholeFile, kOutputHandle})
        for (const int writers : {2, 8})
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(std::string(kWayNames[way]) + ", " + std::to_string(writers) +
                             " writers, round " + std::to_string(round));
                const std::string dir = folder("atonce" + std::to_string(n++));
                const std::string plain = kPlainNames[way];
                const std::string name = dir + "/" + plain;
                int gate[2];
                ASSERT_EQ(pipe(gate), 0);
                std::vector<pid_t> children;
                for (int w = 0; w < writers; ++w) {
                    const pid_t child = fork();
                    if (child == 0) {
                        close(gate[1]);
                        char byte;
                        (void)!read(gate[0], &byte, 1);  // end of file: all go
                        _exit(writeOne(way, name, w) == 0 ? 0 : 1);
                    }
                    ASSERT_GT(child, 0);
                    children.push_back(child);
                }
                close(gate[0]);
                close(gate[1]);
                for (size_t w = 0; w < children.size(); ++w) {
                    int status = 0;
                    ASSERT_EQ(waitpid(children[w], &status, 0), children[w]);
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << markOf(static_cast<int>(w)) << " ended " << status;
                }
                EXPECT_EQ(versionsLost(way, dir, plain, writers), "");
            }
}

}  // namespace versionracetest
