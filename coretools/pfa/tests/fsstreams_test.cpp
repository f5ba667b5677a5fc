// The standard file system's streams on temporary folders: descriptors and C
// streams, their end-of-file answers, positions, truncation (also failing by
// injection), element reads, copies up to a marker, renames and deletes, and
// the listings they drop (counted).

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/procs.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_children.h"
#include "pfainternal.h"

#include "winshim/fileapi.h"
#include "winshim/security.h"

#include "btk/mem.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

// A handle on `path` with a fresh stream record, opened by descriptor (flags)
// or C stream (mode).
struct Opened {
    // The handle belongs to this object, and status stays -1 until the open has answered.
    pfa* h = nullptr;
    int status = -1;
    Opened(const std::string& path, const char* mode) {
        h = pfa_new_from_name(path.c_str());
        pfa_attach_new_stream(h);
        char name[PFA_TEXT_CAP];
        status = pfaloc_call_FLPPIPII(h, PfaFopen, name, const_cast<char*>(mode), 0, nullptr, 0, 0);
    }
    // The type of the second argument picks the way of opening. A literal 0 could also be a null
    // mode, but int is the exact match, so Opened(file, 0) opens a descriptor. 0600 is the
    // permission for a file the open creates.
    Opened(const std::string& path, int flags) {
        h = pfa_new_from_name(path.c_str());
        pfa_attach_new_stream(h);
        char name[PFA_TEXT_CAP];
        status = pfaloc_call_FLPIII(h, PfaOpen, name, flags, 0600, 0);
    }
    ~Opened() {
        // After a failed open there is nothing to close, so the flag is cleared before the handle
        // is disposed of. After a good open it is left alone, and pfa_dispose ends the stream;
        // tests that read the file back do so after this has run.
        if (status != 0)
            h->flags &= ~PFA_F_OPEN;
        pfa_dispose(&h);
    }
};

// Reads from the current position to the end. The small buffer forces several reads: the 10 bytes
// of "two\nthree\n" arrive as 4, 4 and 2, and the next read ends the loop. A failure ends it too,
// without being told apart.
std::string readAll(pfa* h) {
    std::string text;
    char buffer[4];
    unsigned got = 0;
    while (pfaloc_call_FLPPI(h, PfaReadFile, buffer, &got, 4) == 0)
        text.append(buffer, got);
    return text;
}

TEST(PfaStreams, DescriptorsAndCStreams) {
    TempDir dir;
    const std::string file = dir.file("a.txt");
    // The counter runs on for the whole process, so the tests compare differences from a starting
    // value.
    const int dropped = pfa_dir_cache_invalidation_count();
    {
        Opened w(file, 0x100 | 0x200 | 0x1);  // create, truncate, write only
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(pfa_dir_cache_invalidation_count(), dropped + 1);  // created
        const char text[] = "one\ntwo\nthree";
        // The size leaves out the closing NUL: 13 bytes, and the newline written next makes the 14
        // that the position check expects at the end.
        EXPECT_EQ(pfa_write_file(w.h, sizeof text - 1, text), 0);
        EXPECT_EQ(pfaloc_call_FLP(w.h, PfaFputs, const_cast<char*>("\n")), 0);
    }
    EXPECT_EQ(readFile(file), "one\ntwo\nthree\n");
    for (const bool descriptor : {true, false}) {
        // Both branches build r in place. A copy would share the handle, and its destructor would
        // dispose of it a second time.
        Opened r = descriptor ? Opened(file, 0) : Opened(file, "r");
        ASSERT_EQ(r.status, 0) << descriptor;
        char line[64];
        int n = -1;
        EXPECT_EQ(pfaloc_call_FLPPI(r.h, PfaFgets, line, &n, 64), 0);
        EXPECT_STREQ(line, "one\n");
        EXPECT_EQ(n, 4);
        int pos = -1;
        EXPECT_EQ(pfaloc_call_FLP(r.h, PfaGetFilePosition, &pos), 0);
        EXPECT_EQ(pos, 4) << descriptor;  // just after the line, on both paths
        EXPECT_EQ(readAll(r.h), "two\nthree\n");
        // At the end both paths answer 5, so read loops end.
        unsigned got = 9;
        EXPECT_EQ(pfaloc_call_FLPPI(r.h, PfaReadFile, line, &got, 8), PFA_E_QUIT);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(pfaloc_call_FLPPI(r.h, PfaFgets, line, &n, 64), PFA_E_QUIT) << descriptor;
        // The stream already stands at the end, so it is rewound first; otherwise the 14 below
        // would not show that PfaUnwindFile moved it.
        EXPECT_EQ(pfaloc_call_FL(r.h, PfaRewindFile), 0);
        EXPECT_EQ(pfaloc_call_FL(r.h, PfaUnwindFile), 0);
        EXPECT_EQ(pfaloc_call_FLP(r.h, PfaGetFilePosition, &pos), 0);
        EXPECT_EQ(pos, 14);
        // "one\n" and "two\n" take 4 bytes each, so 8 is where "three" begins.
        pos = 8;
        EXPECT_EQ(pfaloc_call_FLP(r.h, PfaSetFilePosition, &pos), 0);
        EXPECT_EQ(readAll(r.h), "three\n");
    }
    EXPECT_EQ(pfa_dir_cache_invalidation_count(), dropped + 1);  // reading drops nothing
    {
        Opened c(file, "r");
        EXPECT_EQ(pfaloc_call_FL(c.h, PfaFgetc), 'o');
        // The character pushed back differs from the one read, so the next read shows that it came
        // from the push-back and not from the file.
        EXPECT_EQ(pfaloc_call_FLI(c.h, PfaUngetc, 'O'), 'O');
        EXPECT_EQ(pfaloc_call_FL(c.h, PfaFgetc), 'O');
    }
    Opened bad(dir.file("none/x.txt"), "r");
    EXPECT_EQ(bad.status, PFA_E_ERROR);
    Opened badMode(file, "q");
    EXPECT_EQ(badMode.status, PFA_E_ERROR);
    // The 3 drops counted below are the first writing open, the refused "q" and this "w". The
    // failed "r" on a missing folder adds none.
    Opened writing(dir.file("b.txt"), "w");
    EXPECT_EQ(writing.status, 0);
    // Every mode that may write drops the listing, the refused "q" too.
    EXPECT_EQ(pfa_dir_cache_invalidation_count(), dropped + 3);
}

TEST(PfaStreams, LongSeeksAndElementReads) {
    TempDir dir;
    const std::string file = dir.file("big.bin");
    writeFile(file, "0123456789");
    // The ten digits stay at the front and the rest reads as zero bytes, which gives room for a
    // seek to 6000000 with 10 bytes left after it.
    ASSERT_EQ(truncate(file.c_str(), 6000010), 0);  // sparse: cheap to make
    Opened r(file, "rb");
    ASSERT_EQ(r.status, 0);
    int pos = 6000000;
    EXPECT_EQ(pfaloc_call_FLP(r.h, PfaSetFilePosition, &pos), 0);
    EXPECT_EQ(pfaloc_call_FLP(r.h, PfaSetFilePosition, &pos), 0);  // already there
    int at = 0;
    EXPECT_EQ(pfaloc_call_FLP(r.h, PfaGetFilePosition, &at), 0);
    EXPECT_EQ(at, 6000000);
    pos = 3;
    EXPECT_EQ(pfaloc_call_FLP(r.h, PfaSetFilePosition, &pos), 0);
    char element[4] = {};
    // The stream stands at 3, so "234" shows that offset 2 counts from the start of the file;
    // counted from the current position it would have been "567".
    EXPECT_EQ(pfaloc_call_FLPIII(r.h, PfaFseek, element, 0, 2, 3), 0);
    EXPECT_EQ(std::string(element, 3), "234");
    // An element cut short by the end of the file is a failure.
    EXPECT_EQ(pfaloc_call_FLPIII(r.h, PfaFseek, element, 0, 6000008, 4), PFA_E_ERROR);
    // A negative offset is answered with PFA_E_ERROR here, but with PFA_E_INVALID_INPUT when it is
    // given to PfaSetFilePosition below.
    EXPECT_EQ(pfaloc_call_FLPIII(r.h, PfaFseek, element, 0, -1, 1), PFA_E_ERROR);
    pos = -5;
    EXPECT_EQ(pfaloc_call_FLP(r.h, PfaSetFilePosition, &pos), PFA_E_INVALID_INPUT);
}

TEST(PfaStreams, TruncateKeepsTheStreamUsable) {
    TempDir dir;
    const std::string file = dir.file("t.txt");
    writeFile(file, "abcdef");
    {
        Opened f(file, "rb+");
        ASSERT_EQ(f.status, 0);
        // Moves the stream off the start, so the write after the cut proves that truncating also
        // went back to 0. Left at 1, it would put a NUL byte in front of "xy".
        EXPECT_EQ(pfaloc_call_FL(f.h, PfaFgetc), 'a');
        int size = 0;
        EXPECT_EQ(pfaloc_call_FLP(f.h, PfaTruncateFile, &size), 0);
        EXPECT_EQ(pfa_write_file(f.h, 2, "xy"), 0);  // open, at its start
        // readFile opens the file separately and cannot see bytes still held in the stream's
        // buffer.
        EXPECT_EQ(pfaloc_call_FL(f.h, PfaFlushFile), 0);
        EXPECT_EQ(readFile(file), "xy");

        // A cut that fails answers 1 and leaves a stream that closes cleanly.
        winshim::sys::ScopedOverride fail(
            "ftruncate", reinterpret_cast<winshim::sys::SyscallPtr>(+[](int, off_t) {
                // A real call sets errno when it fails, so the replacement does the same. It
                // captures nothing, which is what lets it become a plain function pointer.
                errno = EIO;
                return -1;
            }));
        size = 1;
        EXPECT_EQ(pfaloc_call_FLP(f.h, PfaTruncateFile, &size), PFA_E_ERROR);
        // The write left the stream after "xy", so reading 'x' shows that the failed cut still
        // took it back to the start with the content whole.
        EXPECT_EQ(pfaloc_call_FL(f.h, PfaFgetc), 'x');
    }
    EXPECT_EQ(readFile(file), "xy");
}

// A descriptor stream reads ahead and seeks back to just after the line.
// A seek back that fails leaves the stream past bytes no line handed out:
// the read answers a failure, never the line as if the next read went on
// after it.
TEST(PfaStreams, ALineWhoseSeekBackFailsIsAFailure) {
    TempDir dir;
    const std::string file = dir.file("l.txt");
    writeFile(file, "one\ntwo\n");
    using LseekFn = off_t (*)(int, off_t, int);
    // Static, because the replacement must be a plain function pointer and so cannot capture
    // locals.
    static int sSeekError = 0;
    static LseekFn sLseek = nullptr;
    // Fetched before an override is installed, so that the pass-through reaches the real call and
    // does not call itself.
    sLseek = reinterpret_cast<LseekFn>(winshim::sys::getSystemCall("lseek"));
    ASSERT_TRUE(sLseek);
    // The 0 row is the control: the override is in place but passes the call on, so a failure in
    // the other rows comes from the error and not from the replacement itself.
    for (const int error : {0, EIO, ESPIPE, EOVERFLOW}) {
        SCOPED_TRACE("the seek back answering errno " + std::to_string(error));
        Opened r(file, 0);
        ASSERT_EQ(r.status, 0);
        char line[64];
        int n = -1;
        int status = 0;
        {
            sSeekError = error;
            // The override lives for this one read. The open before it, and the second read and
            // the closing after it, use the real lseek.
            winshim::sys::ScopedOverride fail("lseek",
                                              reinterpret_cast<winshim::sys::SyscallPtr>(
                                                  +[](int fd, off_t off, int whence) -> off_t {
                                                      if (sSeekError != 0) {
                                                          errno = sSeekError;
                                                          return -1;
                                                      }
                                                      return sLseek(fd, off, whence);
                                                  }));
            // The buffer is larger than the 8-byte file, so a read ahead can take both lines. It
            // would then stand at 8 and have to go back to 4 for the second line to be read next.
            status = pfaloc_call_FLPPI(r.h, PfaFgets, line, &n, 64);
        }
        if (error == 0) {
            EXPECT_EQ(status, 0);
            EXPECT_STREQ(line, "one\n");
            EXPECT_EQ(pfaloc_call_FLPPI(r.h, PfaFgets, line, &n, 64), 0);
            EXPECT_STREQ(line, "two\n");
        } else {
            EXPECT_EQ(status, PFA_E_ERROR);
            // The bytes of "one\n" had been read, but the caller gets a count of 0 and an empty
            // line, so a caller that ignores the status finds no text to use.
            EXPECT_EQ(n, 0);
            EXPECT_STREQ(line, "");
        }
    }
}

TEST(PfaStreams, CopyThroughTheCookie) {
    TempDir dir;
    // Each row holds the input, the answer, the end-of-file flag and the bytes expected in the
    // target. A NUL byte stops the copy with the same 0 as the marker does, so that answer alone
    // does not tell which was met. Without a marker everything is copied and PFA_E_NOT_FOUND comes
    // back.
    const struct {
        std::string input;
        int answer;
        int atEof;
        std::string copied;
    } rows[] = {
        {"hello#!rest", 0, 0, "hello"},         // stops at the two-byte marker
        {std::string("ab\0cd", 5), 0, 0, "a"},  // the byte before a NUL is not written
        {"plain", PFA_E_NOT_FOUND, 1, "plain"},
        {"", PFA_E_NOT_FOUND, 1, ""},
    };
    int i = 0;
    for (const auto& r : rows) {
        const std::string in = dir.file("in" + std::to_string(i));
        const std::string out = dir.file("out" + std::to_string(i++));
        writeFile(in, r.input);
        {
            // Both streams end with this block, so the buffered output is on disk before readFile
            // looks at it.
            Opened src(in, "rb"), dst(out, "wb");
            int atEof = -1;
            EXPECT_EQ(pfaloc_call_FLFLPP(src.h, PfaCopyThruCookie, dst.h, const_cast<char*>("#!"),
                                         &atEof),
                      r.answer);
            EXPECT_EQ(atEof, r.atEof);
        }
        EXPECT_EQ(readFile(out), r.copied);
    }
}

TEST(PfaStreams, RenameDeleteAndTemporaryFiles) {
    TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    writeFile(a, "A");
    writeFile(b, "B");
    pfa* h = pfa_new_from_name(a.c_str());
    const int dropped = pfa_dir_cache_invalidation_count();
    EXPECT_EQ(pfaloc_call_FPP(h, PfaRenameFile, const_cast<char*>(a.c_str()),
                              const_cast<char*>(b.c_str())),
              0);  // replaces the target
    EXPECT_EQ(readFile(b), "A");
    // A rename drops two listings, one for each of its names, although both files are in the same
    // folder.
    EXPECT_EQ(pfa_dir_cache_invalidation_count(), dropped + 2);
    // The failed delete drops a listing as well: 2 from the rename, 1 here and 1 from the good
    // delete make the 4 expected below.
    EXPECT_EQ(pfaloc_call_F(h, PfaDeleteFile), 1);  // a.txt is gone
    pfa_free_kdx_file(&h);
    h = pfa_new_from_name(b.c_str());
    EXPECT_EQ(pfaloc_call_F(h, PfaDeleteFile), 0);
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(pfa_dir_cache_invalidation_count(), dropped + 4);
    pfa_free_kdx_file(&h);

    pfa* temp = pfafs_new_temp_pfa();
    ASSERT_NE(temp, nullptr);
    char name[PFA_TEXT_CAP];
    pfa_get_file_name(temp, 24, name);
    EXPECT_STREQ(name, "dummy.tmp");
    EXPECT_EQ(pfa_write_file(temp, 3, "abc"), 0);
    // Writing left the stream at the end; without the rewind readAll would find nothing.
    EXPECT_EQ(pfaloc_call_FL(temp, PfaRewindFile), 0);
    EXPECT_EQ(readAll(temp), "abc");
    cttest::CapturedOutput out;
    EXPECT_EQ(pfaloc_call_FL(temp, PfaDbgShowStream), 0);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    // What follows "stream:" is left unchecked.
    EXPECT_EQ(out.take().rfind("       fid:  -1\n    stream:  ", 0), 0u);
    EXPECT_EQ(pfa_dispose(&temp), 0);

    // Missing records answer 9; a stream method without a stream 21.
    pfa* empty = pfa_new_from_name(a.c_str());
    // The handle has a stream record, but nothing was opened on it. Reading and closing answer an
    // error code, while PfaFgetc answers -1, since its result is a character.
    pfa_attach_new_stream(empty);
    unsigned got = 0;
    char buffer[4];
    EXPECT_EQ(pfaloc_call_FLPPI(empty, PfaReadFile, buffer, &got, 4), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfaloc_call_FL(empty, PfaCloseFile), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfaloc_call_FL(empty, PfaFgetc), -1);
    empty->flags &= ~PFA_F_OPEN;
    pfa_dispose(&empty);
}

TEST(PfaStreams, TheDropsOfTheWideCalls) {
    TempDir dir;
    const std::string sub = dir.file("sub"), f = dir.file("f.txt"), g = dir.file("g.txt");
    const int before = pfa_dir_cache_invalidation_count();
    // The Win32_ calls for folders, copies and deletes answer 0 on success, the opposite of the
    // pfa_dircache_ calls for the same work in a later test.
    EXPECT_EQ(Win32_create_directory(sub.c_str(), nullptr), 0);
    EXPECT_EQ(Win32_get_file_attributes(sub.c_str()) & 16, 16);
    EXPECT_EQ(Win32_remove_directory(sub.c_str()), 0);
    // A missing path answers -1, which has every bit set. Testing bit 16 alone would take it for a
    // folder, so -1 has to be ruled out first.
    EXPECT_EQ(Win32_get_file_attributes(sub.c_str()), -1);
    FILE* fp = pfa_dircache_fopen(f.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    fp = pfa_dircache_fopen(f.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    EXPECT_EQ(Win32_copy_file(f.c_str(), g.c_str(), 1), 0);
    // The last argument forbids replacing a target. The refused copy still drops two listings, so
    // both copies add 4 to the total of 9; the \"r\" open and the open of an existing file add
    // none.
    EXPECT_EQ(Win32_copy_file(f.c_str(), g.c_str(), 1), 1);                     // the target exists
    const intptr_t opened = Win32_create_file(g.c_str(), 0x80000000, 0, 3, 0);  // open existing
    EXPECT_NE(opened, -1);
    CloseHandle(reinterpret_cast<HANDLE>(opened));
    EXPECT_EQ(pfa_dircache_unlink(g.c_str()), 0);
    EXPECT_EQ(Win32_delete_file(f.c_str()), 0);
    // Made, removed, written, copied twice (two names each), unlinked, deleted.
    EXPECT_EQ(pfa_dir_cache_invalidation_count(), before + 9);
}

TEST(PfaStreams, SecurityDescriptorsOfAFile) {
    TempDir dir;
    const std::string f = dir.file("f.txt");
    writeFile(f, "x");
    // Set explicitly, because the mode of a new file depends on the process's umask.
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    void* d = nullptr;
    ASSERT_NE(Win32_get_file_security(f.c_str(), 7, &d), 0);
    ASSERT_NE(d, nullptr);
    // The size of the block is checked before it is read as a SECURITY_DESCRIPTOR. The caller owns
    // the block and frees it with relmem.
    ASSERT_GE(getmem_area_size(d), sizeof(SECURITY_DESCRIPTOR));
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(d);
    EXPECT_EQ(sd->Owner, st.st_uid);
    EXPECT_EQ(sd->Group, st.st_gid);
    EXPECT_EQ(sd->Mode, 0640u);
    // Written back to another file, the owner, group and mode go with it.
    const std::string g = dir.file("g.txt");
    writeFile(g, "y");
    // Starts with a mode other than 0640, so that the check below can see the change.
    ASSERT_EQ(chmod(g.c_str(), 0600), 0);
    EXPECT_NE(Win32_set_file_security(g.c_str(), 7, d), 0);
    struct stat gs;
    ASSERT_EQ(stat(g.c_str(), &gs), 0);
    EXPECT_EQ(gs.st_mode & 07777, 0640u);
    EXPECT_EQ(gs.st_uid, st.st_uid);
    relmem(&d);
    // These two calls answer non-zero on success, so 0 is the failure here, and the pointer is
    // left null with nothing to free.
    EXPECT_EQ(Win32_get_file_security(dir.file("missing").c_str(), 7, &d), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(Win32_set_file_security(dir.file("missing").c_str(), 7, nullptr), 0);
}

// The test passes null for the search's context pointers, so the callback collects its results
// here. It must be cleared before each search.
std::vector<std::string> gFound;
int found(void*, void*, void*, void*, const char* name, int attributes, unsigned size,
          const void*) {
    // Keeps just the folder bit, so other attributes of a file cannot change the expected text.
    // The 0 answered below lets the search go on.
    gFound.push_back(std::string(name) + ":" + std::to_string(attributes & 16) + ":" +
                     std::to_string(size));
    return 0;
}

TEST(PfaStreams, ListingsDrivesAndTheBaseLibraryDrops) {
    TempDir dir;
    writeFile(dir.file("one.txt"), "abc");
    std::filesystem::create_directory(dir.file("sub"));
    gFound.clear();
    EXPECT_EQ(Win32_find_files(dir.file("*").c_str(), nullptr, nullptr, nullptr, nullptr, found),
              0);
    std::sort(gFound.begin(), gFound.end());
    // Unlike Python's scandir, this search also lists "." and "..". The ".." line sorts first
    // because '.' comes before ':'.
    EXPECT_EQ(gFound, (std::vector<std::string>{"..:16:0", ".:16:0", "one.txt:0:3", "sub:16:0"}));
    EXPECT_EQ(Win32_get_drive_type("C:\\"), 3);
    char label[260], fs[32];
    EXPECT_EQ(Win32_get_volume_info("C:\\", label, fs), 1);
    EXPECT_STRNE(fs, "");
    // A change notification has its own closing call, so this handle does not go to CloseHandle.
    const intptr_t watch = Win32_find_change_notification(dir.path().c_str(), 0, 0x11F);
    EXPECT_NE(watch, -1);
    FindCloseChangeNotification(reinterpret_cast<HANDLE>(watch));

    const int before = pfa_dir_cache_invalidation_count();
    const std::string a = dir.file("a"), b = dir.file("b"), d = dir.file("d");
    // These calls keep the Windows convention of non-zero for success, while pfa_dircache_rename
    // and pfa_dircache_unlink keep the C one of 0.
    EXPECT_NE(pfa_dircache_create_directory(d.c_str(), nullptr), 0);
    EXPECT_NE(pfa_dircache_remove_directory(d.c_str()), 0);
    const intptr_t made = pfa_dircache_create_file(a.c_str(), 0x40000000, 0, nullptr, 2, 0, 0);
    ASSERT_NE(made, -1);
    CloseHandle(reinterpret_cast<HANDLE>(made));
    // Drops one listing, for the target, where Win32_copy_file drops two.
    EXPECT_NE(pfa_dircache_copy_file(a.c_str(), b.c_str(), 1), 0);
    // The folder d was removed above, so its name is free to take the file.
    EXPECT_NE(pfa_dircache_move_file_ex(b.c_str(), d.c_str(), 1), 0);
    EXPECT_NE(pfa_dircache_delete_file(d.c_str()), 0);
    EXPECT_EQ(pfa_dircache_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(pfa_dircache_unlink(b.c_str()), 0);
    // made, removed, created, the copy's target, the move's two, deleted,
    // the rename's two, unlinked
    EXPECT_EQ(pfa_dir_cache_invalidation_count(), before + 10);
}

// Drive records are made once per process: letters no other test maps.
TEST(PfaStreams, RemoteMountsFromTheDriveTable) {
    TempDir dir;
    // The variables must be set before a handle names the drive, since the record made then is
    // kept for the rest of the process.
    const pfatest::ScopedEnv remote("MHVX_DRIVE_M", dir.path());
    const pfatest::ScopedEnv remoteInfo("MHVX_DRIVE_M_INFO", "type=remote");
    const pfatest::ScopedEnv ramdisk("MHVX_DRIVE_N", dir.path());
    const pfatest::ScopedEnv ramdiskInfo("MHVX_DRIVE_N_INFO", "type=ramdisk");
    // M and N differ in their declared type, so a drive letter alone does not make a path remote.
    // The last row has no drive at all.
    const struct {
        const char* name;
        int remote;
    } rows[] = {{"M:/x.prt", 1}, {"n:/x.prt", 0}, {"/tmp/x.prt", 0}};
    for (const auto& r : rows) {
        pfa* h = pfa_new_from_name(r.name);
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_EQ(pfa_is_remote_mounted(h), r.remote) << r.name;
        pfa_free_kdx_file(&h);
    }
    // The letter is looked up without regard to case and stored as a capital; a character that is
    // no letter finds no record.
    const drive_info* drive = find_drive_info('m');
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->letter, 'M');
    EXPECT_EQ(drive->drive_type, 4);
    EXPECT_EQ(find_drive_info('1'), nullptr);
}

}  // namespace
