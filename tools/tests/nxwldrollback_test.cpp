// A sync-down that fails, through NX's WLD adapter and its editor, with the
// host harness's WLD client over a real cache folder: faults on the cache's
// side and in the workspace, and a failing first, middle or last item among
// an update, an addition, a deletion and a rename. A call that failed must
// leave the workspace with exactly the files and bytes it held before.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <adapter/nxwldadapter.h>
#include <winshim/path.h>
#include <winshim/syscall.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"
#include "wldhostcase.h"
#include "wldsession.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every file, folder and link below root ("name = bytes", "name/",
// "name -> target"), sorted; hidden names included.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        } else if (it->is_directory()) {
            out.push_back(rel + "/");
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out.push_back(rel + " = " + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The workspace refuses moves and erasures, as a read-only folder does for
// anyone but root (the tests may run as root).
std::string gReadOnly;
bool inReadOnly(const char* path) {
    return !gReadOnly.empty() && std::strncmp(path, gReadOnly.c_str(), gReadOnly.size()) == 0;
}
int refusingRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (inReadOnly(from) || inReadOnly(to)) {
        errno = EACCES;
        return -1;
    }
    return ::renameat2(fromDir, from, toDir, to, flags);
}
int refusingOpen(const char* path, int flags, mode_t mode) {
    if (inReadOnly(path) && (flags & (O_WRONLY | O_RDWR | O_CREAT))) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode);
}
int refusingUnlink(const char* path) {
    if (inReadOnly(path)) {
        errno = EACCES;
        return -1;
    }
    return ::unlink(path);
}
// A name relative to an open folder, as a path.
std::string pathAt(int dir, const char* name) {
    if (name[0] == '/' || dir == AT_FDCWD)
        return name;
    char folder[4096] = {};
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), folder, sizeof folder - 1);
    return std::string(folder, n > 0 ? static_cast<size_t>(n) : 0) + "/" + name;
}
int refusingOpenat(int dir, const char* path, int flags, mode_t mode) {
    if (inReadOnly(pathAt(dir, path).c_str()) &&
        ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) {
        errno = EACCES;
        return -1;
    }
    return ::openat(dir, path, flags, mode);
}
int refusingLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (inReadOnly(pathAt(toDir, to).c_str())) {
        errno = EACCES;
        return -1;
    }
    return ::linkat(fromDir, from, toDir, to, flags);
}

using Host = WldHostCase<>;

// A change as the session script writes it: "=cad" an update (a new cache
// revision "<cad> new"), "+cad" an addition (its first revision), "-cad" a
// deletion, "old>new" a rename; a trailing "!" makes the cache refuse it.
struct Change {
    char kind;
    std::string cad, newCad;
    bool refused = false;
    std::string oldFile, newFile;  // the cache files of the old and new content
};

Change parse(std::string w) {
    Change c;
    c.refused = w.back() == '!';
    if (c.refused)
        w.pop_back();
    const size_t arrow = w.find('>');
    c.kind = arrow != std::string::npos ? '>' : w[0];
    c.cad = arrow != std::string::npos ? w.substr(0, arrow) : w.substr(1);
    c.newCad = arrow != std::string::npos ? w.substr(arrow + 1) : c.cad;
    return c;
}

struct Row {
    const char* what;
    std::vector<std::string> changes;
    // Done to the cache and the workspace once the revisions are in place.
    std::function<void(Host&, std::vector<Change>&)> fault;
    int conflicts;
    std::vector<std::string> after;  // empty: the workspace as before
};

const std::vector<std::string> kAllFour = {"=plate.prt", "+nut.prt", "-washer.prt",
                                           "bracket.prt>bracket-3.prt"};

}  // namespace

TEST(NxWldRollBack, AFailedSyncDownLeavesTheWorkspaceAsItWas) {
    const auto removeFile = [](const std::string& path) { fs::remove(path); };
    const std::vector<Row> rows = {
        {"the cache read-only: everything applied",
         kAllFour,
         [](Host& h, std::vector<Change>&) {
             fs::permissions(h.cache, fs::perms::owner_read | fs::perms::owner_exec);
         },
         0,
         {"bolt.prt = bolt, the user's", "bracket-3.prt = bracket 2",
          "bracket.prt = bracket 1, "
          "no model's",
          "nut.prt = nut.prt new", "plate.prt = plate.prt new"}},
        {"the cache folder missing",
         kAllFour,
         [](Host& h, std::vector<Change>&) { fs::remove_all(h.cache); },
         1,
         {}},
        {"the cache folder replaced by a file",
         kAllFour,
         [](Host& h, std::vector<Change>&) {
             fs::remove_all(h.cache);
             writeFile(h.cache, "not a folder");
         },
         1,
         {}},
        {"the update's old revision missing and its new one refused (first)",
         {"=plate.prt!", "+nut.prt", "-washer.prt", "bracket.prt>bracket-3.prt"},
         [&](Host&, std::vector<Change>& c) { removeFile(c[0].oldFile); },
         1,
         {}},
        {"the update's new revision missing (middle), old ones gone",
         {"+nut.prt", "=plate.prt", "-washer.prt"},
         [&](Host&, std::vector<Change>& c) {
             removeFile(c[1].newFile);
             removeFile(c[1].oldFile);
             removeFile(c[2].oldFile);
         },
         1,
         {}},
        {"the added content's revision a folder (last)",
         {"-washer.prt", "=plate.prt", "bracket.prt>bracket-3.prt", "+nut.prt"},
         [](Host&, std::vector<Change>& c) {
             fs::remove(c[3].newFile);
             fs::create_directories(fs::path(c[3].newFile) / "inside");
         },
         1,
         {}},
        {"the update's new revision unreadable (a link to nothing)",
         {"=plate.prt", "-washer.prt"},
         [](Host&, std::vector<Change>& c) {
             fs::remove(c[0].newFile);
             fs::create_symlink("/nonexistent/plate", c[0].newFile);
         },
         1,
         {}},
        {"a folder where the added file goes",
         {"-washer.prt", "=plate.prt", "+nut.prt"},
         [](Host& h, std::vector<Change>&) { writeFile(h.ws / "nut.prt" / "keep", "k"); },
         1,
         {}},
        {"an addition over a file no model owns, then a failure",
         {"+bolt.prt", "=plate.prt!"},
         nullptr,
         1,
         {}},
        {"a read-only workspace",
         {"=plate.prt", "-washer.prt", "bracket.prt>bracket-3.prt"},
         [](Host& h, std::vector<Change>&) { gReadOnly = h.ws.string(); },
         2,
         {}},
        {"a rename beside the recorded bracket-2.prt, the last item failing",
         {"bracket.prt>bracket-3.prt", "=plate.prt", "+nut.prt!"},
         [&](Host&, std::vector<Change>& c) { removeFile(c[1].oldFile); },
         1,
         {}},
        {"a rename that fails first, its revision gone",
         {"bracket.prt>bracket-3.prt!", "-washer.prt", "=plate.prt"},
         [&](Host&, std::vector<Change>& c) {
             removeFile(c[0].oldFile);
             removeFile(c[1].oldFile);
         },
         1,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Host h;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::vector<Change> changes;
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        for (const std::string& w : row.changes) {
            Change c = parse(w);
            xrchandle<CMDBModelOneContent_X12> old, fresh;
            if (c.kind != '+') {
                old = h.client->current.at(c.cad);
                c.oldFile = old->getContent()->getDBPath_ReadOnlyFile().str();
            }
            if (c.kind == '=' || c.kind == '+')
                c.newFile = h.client->addRevision(c.cad, c.cad + " new");
            else if (c.kind == '>')
                c.newFile = c.oldFile;
            if (c.kind != '-')
                fresh = Host::modelContent(c.newCad, c.newFile);
            if (c.refused)
                h.client->refused.insert(c.newFile);
            list->append(
                xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(old, fresh)));
            changes.push_back(c);
        }
        if (row.fault)
            row.fault(h, changes);
        const std::vector<std::string> before = treeOf(h.ws);
        xrchandle<CMDBConflictSeq_X12> conflicts;
        {
            winshim::sys::ScopedOverride rename("renameat2", &refusingRename);
            winshim::sys::ScopedOverride unlink("unlink", &refusingUnlink);
            winshim::sys::ScopedOverride open("open", &refusingOpen);
            winshim::sys::ScopedOverride openat("openat", &refusingOpenat);
            winshim::sys::ScopedOverride linkat("linkat", &refusingLinkat);
            conflicts = h.editor->syncDown(list);
        }
        gReadOnly.clear();
        std::string texts;
        for (int i = 0; i < conflicts->length(); ++i)
            texts += conflicts->get(i)->getMessage().str() + "\n";
        EXPECT_EQ(conflicts->length(), row.conflicts) << texts;
        EXPECT_EQ(treeOf(h.ws), row.after.empty() ? before : row.after) << texts;
    }
}

// The host's cache takes a revision only when it could write it whole: a
// missing cache folder, a file in its place or a folder at the revision's
// name make copyContentFrom answer false, and say so.
TEST(NxWldRollBack, TheHostsCacheAnswersFalseWhenItCannotWrite) {
    const std::vector<std::pair<const char*, std::function<void(Host&)>>> faults = {
        {"missing", [](Host& h) { fs::remove_all(h.cache); }},
        {"a file",
         [](Host& h) {
             fs::remove_all(h.cache);
             writeFile(h.cache, "x");
         }},
        {"a folder at the revision's name",
         [](Host& h) { fs::create_directories(h.cache / "plate.prt.2"); }},
    };
    for (const auto& [what, fault] : faults) {
        SCOPED_TRACE(what);
        Host h;
        fault(h);
        const xrchandle<CMDBModelOneContent_X12> mc = Host::modelContent("plate.prt", "");
        EXPECT_FALSE(h.client->copyContentFrom(
            mc, winshim::toWindowsPath((h.ws / "plate.prt").string()).c_str()));
        EXPECT_EQ(h.transcript.lines().back(), "  = false (the cache cannot take the file)");
        EXPECT_TRUE(mc->getContent()->getDBPath_ReadOnlyFile().isNull());
        EXPECT_EQ(h.client->newestRevision("plate.prt"), (h.cache / "plate.prt.1").string());
    }
}
