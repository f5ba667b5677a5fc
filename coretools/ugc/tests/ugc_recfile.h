#pragma once
// The record and folder helpers of the tests that write a structure as a
// whole file and look at what its folder holds after.
//
//   TextRec, textRecTable   a record of one pointer text "p" and its table
//   Folder, folderOf        every file of a folder and its bytes
//   shownFolder             a folder's names and sizes, for a failure
//   namesIn                 the names a folder holds
//   kNobody, kCannotDrop    the user rows drop to; the answer when they can't
//   resultInChild           a call run in a forked child, as that user when
//                           asked: its answer, none when the child gave none
//   noteWrittenName         a write's set-up hook keeping the full name of
//                           the file it writes first in writtenName
//   FolderTest              a fixture giving each case a folder of its own

#include "ugc_structparts.h"
#include "ugc_testio.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace ugctest {

// A record of one pointer text "p": the last line of its structure is p's.
struct TextRec {
    char* p;
};

struct TextRecTable {
    TextRecTable() {
        member = entryOf("p", DD_STRING | DD_POINTER, offsetof(TextRec, p));
        entry = structOf("R", sizeof(TextRec), &member, 1);
    }
    dd_entry member = {};
    dd_entry entry = {};
};

inline TextRecTable& textRecTable() {
    static TextRecTable t;
    return t;
}

// Every file of a folder and its bytes.
using Folder = std::map<std::string, std::string>;
inline Folder folderOf(const std::string& dir) {
    Folder out;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir))
        out[e.path().filename().string()] = readFile(e.path().string());
    return out;
}
inline std::string shownFolder(const Folder& f) {
    std::string out;
    for (const auto& [name, bytes] : f)
        out += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return out;
}

inline std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> out;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

constexpr uid_t kNobody = 65534;
constexpr int kCannotDrop = 1000;

// fn run in a forked child, first dropping to kNobody when `drop` (the
// answer kCannotDrop when that user is not there); its answer, none when
// the child gave none.
inline std::optional<int> resultInChild(const std::function<int()>& fn, bool drop) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        int result = kCannotDrop;
        if (!drop || (setgid(kNobody) == 0 && setuid(kNobody) == 0))
            result = fn();
        (void)!write(fds[1], &result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    int result = -1;
    const bool got = read(fds[0], &result, sizeof result) == sizeof result;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got ? std::optional<int>(result) : std::nullopt;
}

// The full name of the file a write's set-up hook last saw, '/' between
// folders.
inline std::string& writtenName() {
    static std::string name;
    return name;
}
inline void noteWrittenName(ugc_file* h) {
    char name[PFA_TEXT_CAP] = "";
    pfa_get_full_name(h->pfa, name);
    std::string& seen = writtenName();
    seen = name;
    for (char& ch : seen)
        ch = ch == '\\' ? '/' : ch;
}

class FolderTest : public ::testing::Test {
protected:
    // A folder of its own for each case.
    std::string folder(const std::string& name) {
        const std::string dir = mDir.file(name);
        std::filesystem::create_directory(dir);
        return dir;
    }
    cttest::TempDir mDir;
};

}  // namespace ugctest
