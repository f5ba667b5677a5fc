// File and folder operations on temporary trees: making with parents,
// temporary folders, deleting with read-only entries and links, moving and
// copying within and across location types, renaming and deleting by
// version, copies, moves, truncation, events 8 and 9, and the refusals.
// Refusals that root would not meet are injected through the call table.
//
// Divisions, in order:
//   1. Helpers: handles and trees
//   2. Folders
//   3. Files

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testloc.h"
#include "pfainternal.h"

#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// ===========================================================================
// 1. Helpers: handles and trees
// ===========================================================================

namespace {

namespace fs = std::filesystem;
using cttest::readFile;
using cttest::ReportCapture;
using cttest::TempDir;
using cttest::writeFile;
using winshim::sys::ScopedOverride;

// Owns one pfa for the length of a scope, so an ASSERT that leaves a test early still frees it.
// Several operations rewrite the handle they are given, so after a move or copy h may name
// something else than it was made with.
struct Handle {
    // Takes over a handle made elsewhere, such as one from pfa_dup or newTwinHandle, and frees it
    // in the end.
    explicit Handle(pfa* handle) : h(handle) {}
    Handle(const std::string& name, bool dir)
        : h(dir ? pfa_new_dir_from_name(name.c_str()) : pfa_new_from_name(name.c_str())) {}
    ~Handle() { pfa_free_kdx_file(&h); }
    pfa* h;
};

// Every entry below root as "path" or "path/", sorted, with the content of
// files ("path=content").
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    // A missing root gives an empty list, just as an empty folder does. Tests that care about the
    // difference check for the folder itself.
    if (!fs::exists(root))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Links are asked about first, because is_directory follows a link and would list one to a
        // folder as a folder. The iterator doesn't descend into links, so a link is a single
        // entry.
        if (e.is_symlink())
            out.push_back(rel + "@");
        else if (e.is_directory())
            out.push_back(rel + "/");
        else
            out.push_back(rel + "=" + readFile(e.path().string()));
    }
    // Directory order isn't defined, so sorting is what makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// a/x.txt, a/ro.txt (read-only), a/sub/y.txt, a/rosub/ (read-only) with z.txt
void buildTree(const std::string& a) {
    // Also works on an existing empty folder, which lets a test build the tree again after
    // emptying it.
    fs::create_directories(a + "/sub");
    fs::create_directories(a + "/rosub");
    writeFile(a + "/x.txt", "x");
    writeFile(a + "/ro.txt", "r");
    writeFile(a + "/sub/y.txt", "y");
    writeFile(a + "/rosub/z.txt", "z");
    // The modes come last: once rosub is 0555, an ordinary user could no longer create z.txt in
    // it.
    chmod((a + "/ro.txt").c_str(), 0444);
    chmod((a + "/rosub").c_str(), 0555);
}

// What tree() gives for a fresh buildTree(). Lists are compared element by element, so entries
// must stand in byte order: "ro.txt=r" comes before "rosub/" because '.' sorts before 's'.
const std::vector<std::string> kTree = {"ro.txt=r", "rosub/",      "rosub/z.txt=z",
                                        "sub/",     "sub/y.txt=y", "x.txt=x"};

// Permission bits only, or -1 if the path can't be read, which no expected mode equals.
int mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The replacements below are plain functions without state of their own, so they share this
// global. A test sets it before it installs an override; it is matched anywhere in the path, so it
// should be specific enough.
std::string gFailName;  // names containing it are refused by the injected calls
// Refuses matching paths with EIO and passes the rest to the real call, so one chosen entry fails
// in the middle of an otherwise normal operation.
int failingUnlink(const char* path) {
    if (std::strstr(path, gFailName.c_str())) {
        errno = EIO;
        return -1;
    }
    return ::unlink(path);
}
// Matches by path alone, so opening for reading and opening for writing fail alike.
int failingOpen(const char* path, int flags, mode_t m) {
    if (std::strstr(path, gFailName.c_str())) {
        errno = EIO;
        return -1;
    }
    return ::open(path, flags, m);
}
// Just the old name is matched; a new name containing gFailName doesn't matter.
int failingRename(const char* from, const char* to) {
    if (std::strstr(from, gFailName.c_str())) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}
// The partner of failingRename. Tests install both, so the refusal holds whichever of the two
// calls the rename goes through.
int failingRenameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    if (std::strstr(from, gFailName.c_str())) {
        errno = EIO;
        return -1;
    }
    return ::renameat2(a, from, b, to, flags);
}
// A folder named gFailName lies on another file system.
int crossDeviceRename(const char* from, const char* to) {
    // EXDEV is how the system says that a rename would cross file systems, the one failure that a
    // move answers by copying and then deleting.
    if (std::strstr(from, gFailName.c_str())) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(from, to);
}
int crossDeviceRenameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    if (std::strstr(from, gFailName.c_str())) {
        errno = EXDEV;
        return -1;
    }
    return ::renameat2(a, from, b, to, flags);
}
// Refuses every path. Root passes a real access check for writing even on a read-only folder, so
// the refusal has to be made here.
int refuseAccess(int, const char*, int, int) {
    errno = EACCES;
    return -1;
}

// ===========================================================================
// 2. Folders
// ===========================================================================

TEST(PfaFolders, MakeWithParentsAndTemporaryFolders) {
    TempDir dir;
    fs::create_directory(dir.file("a"));
    // Only "a" exists, so making a/b/c has to create b on the way.
    Handle c(dir.file("a/b/c"), true);
    EXPECT_EQ(pfa_make_dir(c.h), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    // A folder that is already there is an error for the caller, not a quiet success.
    EXPECT_EQ(pfa_make_dir(c.h), PFA_E_EXIST);
    Handle file(dir.file("a/f.txt"), false);
    EXPECT_EQ(pfa_make_dir(file.h), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_make_dir(nullptr), PFA_E_NOT_VALID);
    {
        // The inner scope ends the override before the temporary folders are made, which need a
        // writable parent.
        ScopedOverride o("faccessat", &refuseAccess);  // the parent is not writable
        Handle d(dir.file("a/d"), true);
        EXPECT_EQ(pfa_make_dir(d.h), PFA_E_NO_ACCESS);
        EXPECT_FALSE(fs::exists(dir.file("a/d")));
    }
    // Both handles name the same file, which doesn't exist; just its folder matters. Each call
    // turns its handle into one for the new folder, and the two names must differ.
    Handle t1(dir.file("x.txt"), false), t2(dir.file("x.txt"), false);
    ASSERT_EQ(pfa_make_temp_dir(t1.h), 0);
    ASSERT_EQ(pfa_make_temp_dir(t2.h), 0);
    char n1[260], n2[260];
    pfa_get_full_name(t1.h, n1);
    pfa_get_full_name(t2.h, n2);
    EXPECT_STRNE(n1, n2);
    const std::string p1 =
        std::string(dir.path()) + "/" + fs::path(std::string(n1)).filename().string();
    EXPECT_TRUE(pfa_is_dir(t1.h));
    EXPECT_EQ(pfa_access(t1.h, 0), 1);
    // The full name can come back with backslashes, while stat and std::filesystem need slashes
    // here.
    std::string linux1 = n1;
    for (char& ch : linux1)
        if (ch == '\\')
            ch = '/';
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // "begins with".
    EXPECT_EQ(linux1.rfind(dir.path(), 0), 0u) << linux1;  // in the folder of the file
    EXPECT_EQ(mode(linux1) & 0777, 0700);                  // the owner's alone
    // Neither recursive nor forced, which is enough because the new folders are empty.
    EXPECT_EQ(pfa_delete_dir(t1.h, 0, 0), 0);
    EXPECT_EQ(pfa_delete_dir(t2.h, 0, 0), 0);
    EXPECT_FALSE(fs::exists(linux1));
    (void)p1;
}

TEST(PfaFolders, DeleteWithReadOnlyEntriesLinksAndRefusals) {
    ReportCapture reports;
    TempDir dir;
    const std::string a = dir.file("a");
    buildTree(a);
    fs::create_directory(dir.file("outside"));
    writeFile(dir.file("outside/keep.txt"), "k");
    // A link to a folder outside the tree: a delete that followed it would take keep.txt along.
    fs::create_directory_symlink(dir.file("outside"), a + "/link");

    Handle d(a, true);
    // The whole tree is checked before anything is deleted, so the refusal leaves every entry in
    // place: the six of kTree and the link.
    EXPECT_EQ(pfa_delete_dir(d.h, 1, 0), PFA_E_NO_ACCESS);  // read-only entries, no force
    EXPECT_EQ(tree(a).size(), kTree.size() + 1);
    EXPECT_EQ(mode(a + "/ro.txt"), 0444);  // checked, not changed

    // With force the read-only entries go too, but the folder itself stays; that is the difference
    // from pfa_delete_dir.
    EXPECT_EQ(pfa_empty_dir(d.h, 1), 0);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(tree(a).empty());
    EXPECT_EQ(readFile(dir.file("outside/keep.txt")), "k");  // the link went, not its target

    buildTree(a);
    EXPECT_EQ(pfa_delete_dir(d.h, 1, 1), 0);
    EXPECT_FALSE(fs::exists(a));

    // Not recursive: only an empty folder goes.
    fs::create_directory(a);
    writeFile(a + "/x.txt", "x");
    // Without the recursive argument a folder with content is left alone, and its file survives.
    EXPECT_NE(pfa_delete_dir(d.h, 0, 0), 0);
    EXPECT_TRUE(fs::exists(a + "/x.txt"));

    // The refusals.
    Handle root("/", true);
    // Both recursive and force are set, and neither overrides the refusal.
    EXPECT_EQ(pfa_delete_dir(root.h, 1, 1), PFA_E_NOT_ALLOWED);
    EXPECT_TRUE(reports.reported("pfa_delete_dir_low", "refusing to delete root dir"));
    pfa* cur = pfa_get_cur_dir();
    ASSERT_NE(cur, nullptr);
    // Works on a duplicate, because Handle frees what it holds and the pointer from
    // pfa_get_cur_dir is not handed over to it.
    Handle same(pfa_dup(cur));
    EXPECT_EQ(pfa_delete_dir(same.h, 1, 1), PFA_E_NOT_ALLOWED);
    EXPECT_TRUE(reports.reported("pfa_delete_dir_low", "refusing to delete the working directory"));
    Handle file(a + "/x.txt", false);
    EXPECT_EQ(pfa_delete_dir(file.h, 1, 1), PFA_E_NOT_VALID);
}

TEST(PfaFolders, FirstFailureKeptAndModesRestored) {
    TempDir dir;
    const std::string a = dir.file("a");
    buildTree(a);
    writeFile(a + "/sub/stuck.txt", "s");
    // Read-only, so a forced delete has to deal with its mode before the unlink, and the unlink
    // that then fails must not leave the mode changed.
    chmod((a + "/sub/stuck.txt").c_str(), 0444);
    Handle d(a, true);
    gFailName = "stuck";
    {
        ScopedOverride o("unlink", &failingUnlink);
        // The failure is returned, but it doesn't stop the work: the other entries are deleted all
        // the same.
        EXPECT_NE(pfa_empty_dir(d.h, 1), 0);
    }
    // Everything else went; the entry that stayed has its mode back and no
    // folder or file was left writable by others.
    EXPECT_EQ(tree(a), (std::vector<std::string>{"sub/", "sub/stuck.txt=s"}));
    EXPECT_EQ(mode(a + "/sub/stuck.txt"), 0444);
    // 0022 are the write bits of group and others. A mode opened up for the delete must not leave
    // either of them set.
    EXPECT_EQ(mode(a + "/sub") & 0022, 0);
}

TEST(PfaFolders, MoveAndCopyWithinTheStandardFileSystem) {
    TempDir dir;
    const std::string a = dir.file("a");
    buildTree(a);
    Handle src(a, true);

    Handle newName(dir.file("b"), true);  // not there: the copy takes that name
    // The copy carries the modes as well: b/rosub ends up at 0555 with z.txt already inside it.
    ASSERT_EQ(pfa_copy_dir(src.h, newName.h), 0);
    EXPECT_EQ(tree(dir.file("b")), kTree);
    EXPECT_EQ(mode(dir.file("b/rosub")), 0555);
    EXPECT_EQ(tree(a), kTree);  // the source stays, its modes too
    EXPECT_EQ(mode(a + "/rosub"), 0555);

    fs::create_directory(dir.file("into"));
    Handle into(dir.file("into"), true);  // there: a folder of the source's name inside
    ASSERT_EQ(pfa_copy_dir(src.h, into.h), 0);
    EXPECT_EQ(tree(dir.file("into/a")), kTree);
    // The second copy finds into/a from the first one. It is refused and doesn't merge into the
    // folder.
    EXPECT_EQ(pfa_copy_dir(src.h, into.h), PFA_E_EXIST);

    Handle moved(dir.file("m"), true);
    // With no folder of that name the source becomes "m" itself, and the contents and the
    // read-only entries come along unchanged.
    ASSERT_EQ(pfa_move_dir(src.h, moved.h), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(tree(dir.file("m")), kTree);
    char name[260];
    pfa_get_full_name(moved.h, name);
    EXPECT_NE(std::string(name).find("m"), std::string::npos);

    Handle gone(a, true);
    // The source is gone since the move above, and this is reported as missing before anything is
    // done to the target.
    EXPECT_EQ(pfa_move_dir(gone.h, moved.h), PFA_E_NOT_FOUND);
    Handle m(dir.file("m"), true);
    Handle inner(dir.file("m/sub"), true);
    // m/sub exists, so the copy would become m/sub/m and lie inside its own source. Copy and move
    // are both refused and the tree stays whole.
    EXPECT_EQ(pfa_copy_dir(m.h, inner.h), PFA_E_NOT_ALLOWED);  // into itself
    EXPECT_EQ(pfa_move_dir(m.h, inner.h), PFA_E_NOT_ALLOWED);
    EXPECT_EQ(tree(dir.file("m")), kTree);

    // Onto another file system the folder is copied, then the source deleted.
    gFailName = dir.file("m");
    {
        ScopedOverride o1("rename", &crossDeviceRename);
        ScopedOverride o2("renameat2", &crossDeviceRenameat2);
        Handle across(dir.file("x"), true);
        // The renames fail with EXDEV, so the move has to succeed by the other route. Source gone
        // and target complete show that both halves ran, read-only entries included.
        ASSERT_EQ(pfa_move_dir(m.h, across.h), 0);
    }
    EXPECT_FALSE(fs::exists(dir.file("m")));
    EXPECT_EQ(tree(dir.file("x")), kTree);
}

TEST(PfaFolders, MoveAndCopyAcrossLocationTypes) {
    TempDir dir;
    const std::string a = dir.file("a");
    buildTree(a);
    const int before = pfa_dir_cache_invalidation_count();
    Handle src(a, true);
    // A handle of another location type that names a real path on the same disk, so
    // std::filesystem can check the result while the operation itself has to work across two
    // types.
    Handle twin(pfatest::newTwinHandle(dir.file("t"), true));
    ASSERT_EQ(pfa_copy_dir(src.h, twin.h), 0);
    EXPECT_EQ(tree(dir.file("t")), kTree);
    // The tree holds read-only entries, so this answer and the delete that follows must agree
    // about them.
    EXPECT_EQ(pfa_dir_tree_deletable(twin.h, 1), 1);
    EXPECT_EQ(pfa_delete_dir(twin.h, 1, 1), 0);
    EXPECT_FALSE(fs::exists(dir.file("t")));
    EXPECT_GT(pfa_dir_cache_invalidation_count(), before);  // the other type's listings dropped

    Handle moved(pfatest::newTwinHandle(dir.file("u"), true));
    // Moving to another type keeps the type of the target handle, and the handle then names the
    // moved folder.
    ASSERT_EQ(pfa_move_dir(src.h, moved.h), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(tree(dir.file("u")), kTree);
    EXPECT_EQ(mode(dir.file("u/rosub")), 0555);  // the moved entry keeps its mode
    EXPECT_EQ(moved.h->loc_type, pfatest::kDiskTwinType);
    char name[260];
    pfa_get_full_name(moved.h, name);
    EXPECT_NE(std::string(name).find("u"), std::string::npos);

    // A copy that fails half way leaves nothing behind, and a move that fails
    // leaves the source as it was.
    const std::string c = dir.file("c");
    buildTree(c);
    Handle from(c, true);
    Handle back(pfatest::newTwinHandle(dir.file("back"), true));
    // z.txt lies two levels down, in the read-only folder. Its open fails whether it is the source
    // being read or the target being written.
    gFailName = "z.txt";
    {
        ScopedOverride o("open", &failingOpen);
        // What had been copied before the failure must be removed again, the target folder
        // included.
        EXPECT_NE(pfa_copy_dir(from.h, back.h), 0);
        EXPECT_FALSE(fs::exists(dir.file("back")));
        // A move deletes its source only after a complete copy, so a failed one must leave all
        // entries and modes of c as they were.
        EXPECT_NE(pfa_move_dir(from.h, back.h), 0);
        EXPECT_FALSE(fs::exists(dir.file("back")));
    }
    EXPECT_EQ(tree(c), kTree);
    EXPECT_EQ(mode(c + "/rosub"), 0555);
    EXPECT_EQ(mode(c) & 0022, 0);
}

// ===========================================================================
// 3. Files
// ===========================================================================

struct Events {
    // The callback gets no pointer to the test, so both reach the list through this function. It
    // lives as long as the program, hence the clear at the start of the test.
    static std::vector<std::string>& seen() {
        static std::vector<std::string> s;
        return s;
    }
    // Notes one event as "data>names", for example "9:s>d": the data value given at registration,
    // then the source and target names without their extensions.
    static int record(int, intptr_t data, pfa* src, pfa* dst) {
        char a[260] = "", b[260] = "";
        pfa_get_name(src, a);
        pfa_get_name(dst, b);
        seen().push_back(std::to_string(data) + ":" + a + ">" + b);
        return 5;  // ignored
    }
};

TEST(PfaFiles, CopyMoveTruncateAndEvents) {
    ReportCapture reports;
    TempDir dir;
    const auto fn = reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void (*)()>(&Events::record));
    // The data values 8 and 9 let one callback tell moves from copies in a single list, which
    // keeps their order visible.
    ASSERT_GE(ctpfa_notification_add(CTPFA_EVENT_MOVED, fn, 8, nullptr), 0);
    ASSERT_GE(ctpfa_notification_add(CTPFA_EVENT_COPIED, fn, 9, nullptr), 0);
    Events::seen().clear();

    // Long enough that a copy that stops after its first part would show in the comparison.
    const std::string big(10000, 'q');
    writeFile(dir.file("s.txt"), big);
    Handle src(dir.file("s.txt"), false), dst(dir.file("d.txt"), false);
    ASSERT_EQ(pfa_copy_file(src.h, 0, dst.h, 0), 0);
    EXPECT_EQ(readFile(dir.file("d.txt")), big);
    Handle twin(pfatest::newTwinHandle(dir.file("e.txt"), false));
    ASSERT_EQ(pfa_copy_file(src.h, 0, twin.h, 0), 0);  // through streams
    EXPECT_EQ(readFile(dir.file("e.txt")), big);
    fs::create_directory(dir.file("sub"));
    Handle sub(dir.file("sub"), true);
    // Afterwards sub.h names the copied file and no longer the folder, so later code needs a new
    // handle for the folder.
    ASSERT_EQ(pfa_copy_file(src.h, 0, sub.h, 0), 0);  // into a folder: same name there
    EXPECT_EQ(readFile(dir.file("sub/s.txt")), big);

    // The number after each handle is checked for the source and for the target, and a value
    // outside the accepted ones is refused before any copying.
    EXPECT_EQ(pfa_copy_file(src.h, 2, dst.h, 0), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_copy_file(src.h, 0, dst.h, 3), PFA_E_NOT_VALID);
    Handle missing(dir.file("none.txt"), false);
    EXPECT_EQ(pfa_copy_file(missing.h, 0, dst.h, 0), PFA_E_NOT_FOUND);
    // A source that is open can't be copied, even if it is open for reading only. It is closed
    // again below.
    ASSERT_EQ(pfa_fopen(src.h, 0, "r"), 0);
    EXPECT_EQ(pfa_copy_file(src.h, 0, dst.h, 0), PFA_E_NOT_ALLOWED);
    EXPECT_TRUE(reports.reported("pfa_copy_file", "Cannot copy from an opened file"));
    pfa_close(src.h);

    Handle moved(dir.file("m.txt"), false);
    ASSERT_EQ(pfa_move_file(dst.h, moved.h), 0);
    EXPECT_FALSE(fs::exists(dir.file("d.txt")));
    EXPECT_EQ(readFile(dir.file("m.txt")), big);
    Handle own(dir.path(), true);
    // The target is the folder that already holds m.txt, so the file would land on itself.
    EXPECT_EQ(pfa_move_file(moved.h, own.h), PFA_E_NOT_ALLOWED);
    EXPECT_TRUE(reports.reported("pfa_move_file", "can't copy to itself"));
    Handle twinMoved(pfatest::newTwinHandle(dir.file("n.txt"), false));
    // Between two location types there is no rename: the file is copied and the source deleted, so
    // this single move shows up as two events.
    ASSERT_EQ(pfa_move_file(moved.h, twinMoved.h), 0);  // copy and delete
    EXPECT_FALSE(fs::exists(dir.file("m.txt")));
    EXPECT_EQ(readFile(dir.file("n.txt")), big);

    // Three copies, one move within the file system as 8 alone, then the move across types as 9
    // followed by 8. The refused calls in between leave no event.
    EXPECT_EQ(Events::seen(),
              (std::vector<std::string>{"9:s>d", "9:s>e", "9:s>s", "8:d>m", "9:m>n", "8:m>n"}));
    // The registrations outlive the test unless removed, and file operations in later tests would
    // then still reach the callback.
    ctpfa_notification_remove(CTPFA_EVENT_MOVED, fn);
    ctpfa_notification_remove(CTPFA_EVENT_COPIED, fn);

    // Truncating needs a handle that is open for writing; "r+" allows that and keeps the content,
    // where "w" would empty the file first.
    ASSERT_EQ(pfa_fopen(twinMoved.h, 0, "r+"), 0);
    EXPECT_EQ(pfa_truncate_file(twinMoved.h, 3), 0);
    pfa_close(twinMoved.h);
    EXPECT_EQ(readFile(dir.file("n.txt")), "qqq");
    EXPECT_EQ(pfa_truncate_file(twinMoved.h, 1), PFA_E_ERROR);  // not open
    EXPECT_EQ(pfa_truncate_file(nullptr, 1), PFA_E_NOT_VALID);

    pfa* copy = nullptr;
    // Returns 1 when the copy was made and 0 when not, unlike the status functions around it,
    // where 0 is success.
    ASSERT_EQ(pfa_new_temp_copy(twinMoved.h, &copy, -6), 1);
    char name[260];
    pfa_get_full_name(copy, name);
    int size = 0;
    EXPECT_EQ(pfa_get_file_size(copy, &size), 0);
    EXPECT_EQ(size, 3);
    // Deleting removes the file, not the handle, so the handle is freed separately.
    EXPECT_EQ(pfa_delete_file(copy, 0), 0);
    pfa_free_kdx_file(&copy);
    Handle folder(dir.file("sub"), true);  // sub.h names the copied file by now
    EXPECT_EQ(pfa_new_temp_copy(folder.h, &copy, -6), 0);
}

TEST(PfaFiles, RenameAndDeleteByVersion) {
    TempDir dir;
    // Every file contains its own name. The numbers matter: b.prt.7 is there so that a rename to
    // "b" has a version to come after.
    for (const char* n : {"a.prt.3", "b.prt.7", "v.prt.1", "v.prt.2", "v.prt.3", "x.txt", "q.prt"})
        writeFile(dir.file(n), n);
    const struct {
        const char* from;
        const char* to;
        int which;
        int status;
        std::vector<std::string> gone, made;
    } rows[] = {
        {"a.prt.3", "b", 2, 0, {"a.prt.3"}, {"b.prt.8"}},
        {"x.txt", "y", 0, 0, {"x.txt"}, {"y.txt"}},
        {"v.prt", "w", 3, 0, {"v.prt.1", "v.prt.2", "v.prt.3"}, {"w.prt.1", "w.prt.2", "w.prt.3"}},
        {"b.prt", "c", 1, 0, {"b.prt.8"}, {"c.prt.8", "b.prt.7"}},  // the newest
        {"y.txt", "z", 4, PFA_E_INVALID_INPUT, {}, {"y.txt"}},
        {"q.prt", "bad*name", 0, PFA_E_INVALID_NAME, {}, {"q.prt"}},
        {"q.prt", "a_name_of_forty_characters_for_a_part__", 0, PFA_E_INVALID_NAME, {}, {"q.prt"}},
    };
    // The rows build on each other and must keep their order. The first turns a.prt.3 into
    // b.prt.8, one above the existing b.prt.7; the fourth then renames the newest b, that same
    // version 8, and leaves 7 behind.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        Handle h(dir.file(r.from), false);
        // The new name comes without an extension, which is kept: x.txt renamed to "y" is y.txt.
        // In these rows 1 takes the newest version and 3 takes all of them with their numbers
        // kept, while 4 is out of range.
        EXPECT_EQ(pfa_rename_file(h.h, r.to, r.which), r.status);
        for (const std::string& g : r.gone)
            EXPECT_FALSE(fs::exists(dir.file(g))) << g;
        // Besides the new files this list holds those that must have stayed, such as b.prt.7, or
        // y.txt after a refused call.
        for (const std::string& m : r.made)
            EXPECT_TRUE(fs::exists(dir.file(m))) << m;
    }
    // Every version fails the whole rename when one version fails.
    gFailName = "w.prt.2";
    {
        ScopedOverride o1("rename", &failingRename);
        ScopedOverride o2("renameat2", &failingRenameat2);
        Handle h(dir.file("w.prt"), false);
        // The three w versions come from the third row. The injected failure hits version 2 alone.
        EXPECT_NE(pfa_rename_file(h.h, "u", 3), 0);
    }
    // The error is returned, but nothing is rolled back: version 2 keeps its old name while 1 and
    // 3 already have the new one.
    EXPECT_TRUE(fs::exists(dir.file("w.prt.2")));
    EXPECT_TRUE(fs::exists(dir.file("u.prt.1")));
    EXPECT_TRUE(fs::exists(dir.file("u.prt.3")));

    // A folder is renamed itself.
    fs::create_directory(dir.file("fold"));
    Handle folder(dir.file("fold"), true);
    // The handle follows the rename and still counts as a folder; it is used again below.
    EXPECT_EQ(pfa_rename_file(folder.h, "newfold", 0), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("newfold")));
    EXPECT_TRUE(pfa_is_dir(folder.h));

    for (const char* n : {"d.prt.1", "d.prt.2", "d.prt.3"})
        writeFile(dir.file(n), n);
    Handle d(dir.file("d.prt"), false);
    // 1 deletes the newest version, here 3, and leaves the older ones; 3 deletes all that remain.
    EXPECT_EQ(pfa_delete_file(d.h, 1), 0);
    EXPECT_FALSE(fs::exists(dir.file("d.prt.3")));
    EXPECT_TRUE(fs::exists(dir.file("d.prt.2")));
    EXPECT_EQ(pfa_delete_file(d.h, 3), 0);
    EXPECT_FALSE(fs::exists(dir.file("d.prt.1")));
    EXPECT_FALSE(fs::exists(dir.file("d.prt.2")));
    // 2 is not a choice for deleting, although pfa_rename_file accepts it in the first row.
    EXPECT_EQ(pfa_delete_file(d.h, 2), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_delete_file(folder.h, 0), PFA_E_NOT_VALID);
    Handle open(dir.file("y.txt"), false);
    // y.txt is left from the second row. An open handle can't delete its file; once it is closed,
    // the same call succeeds.
    ASSERT_EQ(pfa_fopen(open.h, 0, "r"), 0);
    EXPECT_EQ(pfa_delete_file(open.h, 0), PFA_E_NOT_ALLOWED);
    pfa_close(open.h);
    EXPECT_EQ(pfa_delete_file(open.h, 0), 0);
    EXPECT_FALSE(fs::exists(dir.file("y.txt")));
}

}  // namespace
