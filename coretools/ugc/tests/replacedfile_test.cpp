// A file replaced as a careful editor saves it (ugc_place_file, through
// ugc_write_struct_to_file and an output handle kept by name):
//
//   mode, owner, group      kept; a file its owner made read-only refused
//                           (100) and left as it was
//   a second hard link      the file written over in place: both names
//                           hold the new content
//   a symbolic link         followed to the file it finally names, which
//                           takes the content; dangling: that file made;
//                           a loop: 100, nothing changed
//   extended attributes     kept
//   temporaries             "." + the file's name + ".mhvxtmp" + a random
//                           part, never the model type's extension, at most
//                           255 bytes
//
// Rows that need the file's owner to be a user who is not the superuser run
// in a child that drops to uid 65534 when the test runs as root; rows that
// need the superuser say they are skipped otherwise.

#include "coretools/dbmsop.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace replacedfiletest {

namespace fs = std::filesystem;

using ugctest::kCannotDrop;
using ugctest::kNobody;
using Rec = ugctest::TextRec;
using RecTable = ugctest::TextRecTable;

const std::string kEarlier = "0 R\n1 p earlier\n#END_OF_UGC\n";
const std::string kWritten = "0 R \n1 p good\n#END_OF_UGC\n";

using cttest::writeFile;
using ugctest::namesIn;

mode_t newFileMode() {
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

bool isLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The whole-file write of a structure holding text; its answer.
int writeWhole(const std::string& path, const char* text = "good") {
    static RecTable table;
    std::string value = text;
    Rec r{value.data()};
    return ugc_write_struct_to_file(path.c_str(), &table.entry, &r, nullptr);
}

// fn run as the user who owns the files: uid 65534 in a child when the test
// runs as root, else this process. kCannotDrop when that user is not there.
int asOwner(const std::function<int()>& fn) {
    if (geteuid() != 0)
        return fn();
    return ugctest::resultInChild(fn, true).value_or(-1);
}

class UgcReplacedFile : public ugctest::FolderTest {
protected:
    void SetUp() override { chmod(mDir.path().c_str(), 0755); }
    // A folder of its own for each case, the owner's.
    std::string folder(const std::string& name) {
        const std::string dir = FolderTest::folder(name);
        owned(dir);
        return dir;
    }
    // A path given to the user the rows run as.
    static void owned(const std::string& path) {
        if (geteuid() == 0)
            (void)!lchown(path.c_str(), kNobody, kNobody);
    }
};

// A file's mode is kept when it is replaced, whether by the whole-file write
// or by an output handle's close; a file its owner made read-only is
// refused with 100 and left as it was. Run as the file's owner.
TEST_F(UgcReplacedFile, TheModeIsKeptAndARefusedOpenChangesNothing) {
    struct Case {
        mode_t mode;
        bool handle;  // through an output handle kept by name
    };
    const Case cases[] = {{0600, false}, {0640, false}, {0664, false}, {0444, false},
                          {0600, true},  {0640, true},  {0664, true},  {0444, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handle ? "output handle, mode " : "whole file, mode ") +
                     std::to_string(c.mode));
        const std::string dir = folder("mode" + std::to_string(n++));
        const std::string file = dir + (c.handle ? "/m.prt" : "/w.txt.1");
        writeFile(file, kEarlier);
        owned(file);
        chmod(file.c_str(), c.mode);
        const int result = asOwner([&] {
            if (!c.handle)
                return writeWhole(file);
            ugc_file* h =
                ugc_open_output_named_ex(file.c_str(), 1, 1420, 0, nullptr, nullptr, 0, 1, 1);
            if (!h)
                return UGC_E_FAILED;
            ugc_puts(h, "later", 1);
            return ugc_close_output(h);
        });
        if (result == kCannotDrop)
            GTEST_SKIP() << "no other user to run as";
        const bool readOnly = (c.mode & 0200) == 0;
        EXPECT_EQ(result, readOnly ? (c.handle ? -1 : UGC_E_FAILED) : 0);
        const std::string now = ugctest::readFile(file);
        if (readOnly)
            EXPECT_EQ(now, kEarlier);
        else if (c.handle)
            EXPECT_NE(now.find("\n1 later\n"), std::string::npos) << now;
        else
            EXPECT_EQ(now, kWritten);
        EXPECT_EQ(statOf(file).st_mode & 07777, c.mode);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{fs::path(file).filename().string()});
    }
}

// Another user's file keeps its owner, group and mode: written by the
// superuser (the temporary takes them), and by a user who may write the
// file but not give a file to its owner (written over in place).
TEST_F(UgcReplacedFile, AnotherUsersFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the superuser";
    struct Case {
        const char* name;
        bool asOwner;  // written as uid 65534, which does not own the file
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    const Case cases[] = {{"the superuser", false, 4321, 8765, 0640},
                          {"a user who may only write it", true, 0, 0, 0666}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder(std::string("other") + (c.asOwner ? "1" : "0"));
        const std::string file = dir + "/w.txt.1";
        writeFile(file, kEarlier);
        ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
        chmod(file.c_str(), c.mode);
        const int result = c.asOwner ? asOwner([&] { return writeWhole(file); }) : writeWhole(file);
        if (result == kCannotDrop)
            GTEST_SKIP() << "no other user to run as";
        EXPECT_EQ(result, UGC_OK);
        const struct stat st = statOf(file);
        EXPECT_EQ(ugctest::readFile(file), kWritten);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"w.txt.1"});
    }
}

// Links: a second hard link stays one (the file written over in place); a
// symbolic link, beside or to another folder, stays a link and the file it
// names takes the content; a dangling link makes the file it names with a
// new file's mode; a loop answers 100 and changes nothing.
TEST_F(UgcReplacedFile, LinksAreFollowedAndKept) {
    enum Kind { kHard, kBeside, kElsewhere, kDangling, kLoop };
    const char* const names[] = {"a second hard link", "a symbolic link beside",
                                 "a symbolic link to another folder", "a dangling link",
                                 "a link loop"};
    for (const Kind kind : {kHard, kBeside, kElsewhere, kDangling, kLoop}) {
        SCOPED_TRACE(names[kind]);
        const std::string dir = folder("links" + std::to_string(kind));
        const std::string other = folder("linked" + std::to_string(kind));
        const std::string given = dir + "/w.txt.1";
        std::string named;  // the file that should hold the content
        switch (kind) {
            case kHard:
                named = dir + "/second";
                writeFile(given, kEarlier);
                ASSERT_EQ(link(given.c_str(), named.c_str()), 0);
                break;
            case kBeside:
                named = dir + "/real.txt";
                writeFile(named, kEarlier);
                ASSERT_EQ(symlink("real.txt", given.c_str()), 0);
                break;
            case kElsewhere:
                named = other + "/real.txt";
                writeFile(named, kEarlier);
                ASSERT_EQ(symlink(named.c_str(), given.c_str()), 0);
                break;
            case kDangling:
                named = other + "/made.txt";
                ASSERT_EQ(symlink(named.c_str(), given.c_str()), 0);
                break;
            case kLoop:
                ASSERT_EQ(symlink("loop2", given.c_str()), 0);
                ASSERT_EQ(symlink("w.txt.1", (dir + "/loop2").c_str()), 0);
                break;
        }
        const std::set<std::string> before = namesIn(dir);
        const std::set<std::string> beforeOther = namesIn(other);
        const int result = writeWhole(given);
        EXPECT_EQ(namesIn(dir), before);
        if (kind == kLoop) {
            EXPECT_EQ(result, UGC_E_FAILED);
            EXPECT_TRUE(isLink(given));
            EXPECT_EQ(namesIn(other), beforeOther);
            continue;
        }
        EXPECT_EQ(result, UGC_OK);
        EXPECT_EQ(ugctest::readFile(named), kWritten);
        EXPECT_EQ(ugctest::readFile(given), kWritten);
        if (kind == kHard) {
            EXPECT_EQ(statOf(given).st_nlink, 2u);
            EXPECT_EQ(statOf(given).st_ino, statOf(named).st_ino);
        } else {
            EXPECT_TRUE(isLink(given));
        }
        if (kind == kDangling) {
            EXPECT_EQ(statOf(named).st_mode & 07777, newFileMode());
            EXPECT_EQ(namesIn(other), std::set<std::string>{"made.txt"});
        } else {
            EXPECT_EQ(namesIn(other), beforeOther);
        }
    }
}

// An extended attribute of the file stays: user.* where the file system
// takes it, else trusted.* as the superuser.
TEST_F(UgcReplacedFile, ExtendedAttributesAreKept) {
    const std::string dir = mDir.file("xattr");
    fs::create_directory(dir);
    const std::string file = dir + "/w.txt.1";
    writeFile(file, kEarlier);
    const std::string value = "kept value";
    std::string name = "user.mhvx";
    if (setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        name = "trusted.mhvx";
        if (geteuid() != 0 ||
            setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "the file system takes no user.* attribute here, and trusted.* "
                            "needs the superuser";
    }
    EXPECT_EQ(writeWhole(file), UGC_OK);
    EXPECT_EQ(ugctest::readFile(file), kWritten);
    char got[64] = "";
    const ssize_t n = getxattr(file.c_str(), name.c_str(), got, sizeof got);
    ASSERT_GT(n, 0) << name;
    EXPECT_EQ(std::string(got, static_cast<size_t>(n)), value) << name;
}

// The set-up callback sees the handle on its temporary: "." + as much of the
// file's own name as fits in 255 bytes + ".mhvxtmp" + a random part, beside
// the file, never ending in the model type's extension; none stays after.
TEST_F(UgcReplacedFile, TemporariesAreNamedAfterTheirFile) {
    std::string& seen = ugctest::writtenName();
    for (const bool longest : {false, true}) {
        const std::string dir = mDir.file(longest ? "long" : "short");
        fs::create_directory(dir);
        // The longest name a path here may have.
        const std::string own =
            longest ? std::string(PFA_TEXT_CAP - 1 - dir.size() - 1 - 6, 'n') + ".prt.1"
                    : "w.prt.1";
        SCOPED_TRACE(own.size());
        const std::string file = dir + "/" + own;
        writeFile(file, kEarlier);
        static RecTable table;
        std::string text = "good";
        Rec r{text.data()};
        seen.clear();
        ASSERT_EQ(
            ugc_write_struct_to_file(file.c_str(), &table.entry, &r, ugctest::noteWrittenName),
            UGC_OK);
        const fs::path temp(seen);
        const std::string base = temp.filename().string();
        EXPECT_EQ(temp.parent_path(), fs::path(dir)) << seen;
        EXPECT_LE(base.size(), 255u) << base;
        EXPECT_LT(seen.size(), static_cast<size_t>(PFA_TEXT_CAP)) << seen;
        ASSERT_GT(base.size(), 1u);
        EXPECT_EQ(base[0], '.') << base;
        const size_t mark = base.find(".mhvxtmp");
        ASSERT_NE(mark, std::string::npos) << base;
        EXPECT_EQ(own.compare(0, mark - 1, base, 1, mark - 1), 0) << base;
        EXPECT_NE(base.substr(base.size() - 4), ".prt") << base;
        EXPECT_EQ(namesIn(dir), std::set<std::string>{own});
    }
}

// A folder listing that fails (opendir out of memory, as one failed
// allocation makes it) lists no version, so a plain name's next version
// reads as 1; that version is there, so the new one takes the next free
// number and the user's file stays as it was.
TEST_F(UgcReplacedFile, AListingThatFailsLosesNoVersion) {
    const std::string dir = mDir.file("listing");
    fs::create_directory(dir);
    writeFile(dir + "/w.txt.1", kEarlier);
    int result = -1;
    {
        winshim::sys::ScopedOverride o(
            "opendir", +[](const char*) -> DIR* {
                errno = ENOMEM;
                return nullptr;
            });
        result = writeWhole(dir + "/w.txt");
    }
    EXPECT_EQ(result, UGC_OK);
    EXPECT_EQ(ugctest::readFile(dir + "/w.txt.1"), kEarlier);
    EXPECT_EQ(ugctest::readFile(dir + "/w.txt.2"), kWritten);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.txt.1", "w.txt.2"}));
}

// An output handle on a plain name whose version another writer made while
// it was open: the close makes the next free version, and the save record
// names that one.
TEST_F(UgcReplacedFile, TheSaveRecordNamesTheVersionMade) {
    const std::string dir = mDir.file("record");
    fs::create_directory(dir);
    writeFile(dir + "/v.prt.1", kEarlier);
    DbmsOp_Info op{};
    dbmsop_info_init(&op, 10, -1, u"v", nullptr);
    ugc_file* h = ugc_open_output_by_name((dir + "/v.prt").c_str(), 1, 1420, 0, nullptr, nullptr,
                                          &op, 0, 1, 0);
    ASSERT_NE(h, nullptr);
    ugc_puts(h, "later", 1);
    writeFile(dir + "/v.prt.2", "the other writer's");
    EXPECT_EQ(ugc_close_output(h), 0);
    EXPECT_EQ(ugctest::readFile(dir + "/v.prt.1"), kEarlier);
    EXPECT_EQ(ugctest::readFile(dir + "/v.prt.2"), "the other writer's");
    EXPECT_NE(ugctest::readFile(dir + "/v.prt.3").find("\n1 later\n"), std::string::npos);
    pfa* made = dbmsop_save_get_UGC_pfa(&op, 1);
    ASSERT_NE(made, nullptr);
    char name[PFA_TEXT_CAP] = "";
    pfa_get_full_name(made, name);
    std::string shown = name;
    for (char& ch : shown)
        ch = ch == '\\' ? '/' : ch;
    EXPECT_EQ(shown, dir + "/v.prt.3");
    pfa_free_kdx_file(&made);
    dbmsop_info_clear(&op);
}

// A file written over in place (here: it has a second hard link) on a full
// disk: where the new length cannot be reserved the call answers 100 before
// a byte changes and leaves no temporary; where a write of the copy fails
// after its first, 100 and the whole new content stays in the temporary
// beside the file.
TEST_F(UgcReplacedFile, AFullDiskFailsTheCopyInPlace) {
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "the copy's write fails" : "the reservation fails");
        const std::string dir = mDir.file(reserved ? "fullwrite" : "fullreserve");
        fs::create_directory(dir);
        const std::string file = dir + "/w.txt.1";
        writeFile(file, kEarlier);
        ASSERT_EQ(link(file.c_str(), (dir + "/second").c_str()), 0);
        int result = -1;
        if (reserved) {
            // Only the copy over the linked file fails, after its first
            // write: the temporary is written.
            using WriteFn = ssize_t (*)(int, const void*, size_t);
            static WriteFn real;
            static int copyWrites;
            real = reinterpret_cast<WriteFn>(winshim::sys::getSystemCall("write"));
            copyWrites = 0;
            winshim::sys::ScopedOverride o(
                "write", +[](int fd, const void* bytes, size_t n) -> ssize_t {
                    struct stat st {};
                    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 2 &&
                        ++copyWrites > 1) {
                        errno = ENOSPC;
                        return -1;
                    }
                    return real(fd, bytes, n);
                });
            result = writeWhole(file);
        } else {
            winshim::sys::ScopedOverride o(
                "fallocate", +[](int, int, off_t, off_t) -> int {
                    errno = ENOSPC;
                    return -1;
                });
            result = writeWhole(file);
        }
        EXPECT_EQ(result, UGC_E_FAILED);
        std::set<std::string> left = namesIn(dir);
        left.erase("w.txt.1");
        left.erase("second");
        if (!reserved) {
            EXPECT_EQ(ugctest::readFile(file), kEarlier);
            EXPECT_TRUE(left.empty()) << *left.begin();
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.begin()->rfind(".w.txt.1.mhvxtmp", 0), 0u) << *left.begin();
        EXPECT_EQ(ugctest::readFile(dir + "/" + *left.begin()), kWritten);
    }
}

}  // namespace replacedfiletest
