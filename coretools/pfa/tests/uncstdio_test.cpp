// Network paths (type 4) and the standard streams (type 8): claims, location
// texts, parents, folders, and which standard stream opens in which
// direction.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testhelp.h"

#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using pfatest::field;

TEST(PfaNetworkPaths, ClaimsLocationsAndParents) {
    // A folder has an empty name and the ext DIR. A share alone still gets the path "/", while a
    // bare server has neither device nor path, and its neutral text ends in a bar instead of a
    // slash. Both slash styles and a trailing slash after the server lead to the same fields.
    const struct {
        const char* name;
        const char* fields;  // host|device|path|name|ext
        const char* location;
        const char* neutral;
    } rows[] = {
        {"\\\\srv\\data\\x\\f.prt", "//srv|/data|/x/|f|prt", "\\\\srv\\data\\x\\", "//srv/data/x/"},
        {"//srv/data", "//srv|/data|/||DIR", "\\\\srv\\data\\", "//srv/data/"},
        {"\\\\srv", "//srv||||DIR", "\\\\srv", "//srv|"},
        {"//srv/", "//srv||||DIR", "\\\\srv", "//srv|"},
    };
    for (const auto& r : rows) {
        pfa* h = pfa_new_from_name(r.name);
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_EQ(h->loc_type, PfaUNC) << r.name;
        std::string fields;
        // The bars are added for empty fields too, so a bare server reads "//srv||||DIR" and a
        // value in the wrong field cannot pass unnoticed.
        for (int f = 0; f < 5; ++f) {
            if (f)
                fields += '|';
            fields += field(h, f);
        }
        EXPECT_EQ(fields, r.fields) << r.name;
        char out[PFA_TEXT_CAP];
        EXPECT_EQ(pfa_get_location_string(h, out, nullptr), 0);
        EXPECT_STREQ(out, r.location) << r.name;
        EXPECT_EQ(pfa_get_neutral_location(h, out, nullptr), 0);
        EXPECT_STREQ(out, r.neutral) << r.name;
        EXPECT_EQ(pfa_is_remote_mounted(h), 1);
        pfa_free_kdx_file(&h);
    }

    // A share's parent is its server, a server's the network "\\", and the
    // network has none.
    pfa* share = pfa_new_from_name("//srv/data");
    pfa* up = nullptr;
    // The receiving handle must exist before the calls. It is used again for each parent, so
    // PfaMakeParent has to clear what the new parent lacks.
    pfa_alloc_kdx_file(&up);
    EXPECT_EQ(pfaloc_call_FF(share, PfaMakeParent, up), 0);
    EXPECT_EQ(field(up, PFA_LOC1), "//srv");
    EXPECT_EQ(field(up, PFA_LOC2), "");
    pfa* server = pfa_new_from_name("\\\\srv");
    EXPECT_EQ(pfaloc_call_FF(server, PfaMakeParent, up), 0);
    EXPECT_EQ(field(up, PFA_LOC1), "//");
    // Source and target are the same handle here. PFA_E_ROOT_DIR is what stops a climb from parent
    // to parent.
    EXPECT_EQ(pfaloc_call_FF(up, PfaMakeParent, up), PFA_E_ROOT_DIR);
    pfa* network = pfa_new_from_name("\\\\");
    EXPECT_EQ(pfaloc_call_F(network, PfaIsFolder), PFA_E_EXIST);
    EXPECT_EQ(pfaloc_call_F(server, PfaIsFolder), 0);  // its shares cannot be listed here
    EXPECT_EQ(pfaloc_call_F(share, PfaLocDisallowsCADDS), 1);
    for (pfa** p : {&share, &up, &server, &network})
        pfa_free_kdx_file(p);
}

TEST(PfaNetworkPaths, FilesOnAShareAndRefusals) {
    cttest::TempDir root;
    // Network paths are looked up below this folder, so "//srv/data/dir" is srv/data/dir in the
    // temporary folder and no server is needed. The variable holds for the whole process and is
    // removed once the share is no longer used.
    setenv("MHVX_UNC_ROOT", root.path().c_str(), 1);
    std::filesystem::create_directories(root.file("srv/data/dir"));
    cttest::writeFile(root.file("srv/data/dir/f.txt"), "on the share");
    pfa* h = pfa_new_from_name("\\\\srv\\data\\dir\\f.txt");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->loc_type, PfaUNC);
    // The calls below go straight to the location's methods, so the stream record that they work
    // on has to be attached first.
    pfa_attach_new_stream(h);
    char name[PFA_TEXT_CAP];
    ASSERT_EQ(pfaloc_call_FLPPIPII(h, PfaFopen, name, const_cast<char*>("r"), 0, nullptr, 0, 0), 0);
    EXPECT_STREQ(name, "\\\\srv\\data\\dir\\f.txt");  // the full name, server and all
    char line[64];
    int n = 0;
    EXPECT_EQ(pfaloc_call_FLPPI(h, PfaFgets, line, &n, 64), 0);
    EXPECT_STREQ(line, "on the share");
    EXPECT_EQ(pfa_dispose(&h), 0);
    pfa* dir = pfa_new_from_name("//srv/data/dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(pfa_is_dir(dir), 1);  // asked the share
    pfa_free_kdx_file(&dir);
    unsetenv("MHVX_UNC_ROOT");

    // Out of descriptors: reported, and the layer's own code.
    cttest::ReportCapture reports;
    pfa* local = pfa_new_from_name(root.file("x.txt").c_str());
    pfa_attach_new_stream(local);
    {
        // Replaces open for this block only, so the real one is back before the clean-up. The
        // unary plus turns the lambda into a plain function pointer, which the cast needs; this
        // works only while the lambda captures nothing.
        winshim::sys::ScopedOverride exhausted(
            "open", reinterpret_cast<winshim::sys::SyscallPtr>(+[](const char*, int, mode_t) {
                errno = EMFILE;
                return -1;
            }));
        EXPECT_EQ(pfaloc_call_FLPIII(local, PfaOpen, name, 0x100 | 1, 0600, 0),
                  PFA_E_TOO_MANY_OPEN);
    }
    EXPECT_TRUE(
        reports.reported("pfafs_open_low", "try 'unlimit descriptors'; too many fds in use"));
    // The open failed, so the flag is taken off by hand; pfa_dispose must not take the handle for
    // an open stream.
    local->flags &= ~PFA_F_OPEN;
    pfa_dispose(&local);
}

// Every entry a listing gives, named with its location.
std::vector<std::string> listAll(pfa* dir, void* filter = nullptr, void* data = nullptr) {
    std::vector<std::string> names;
    pfa* entry = nullptr;
    pfa_alloc_kdx_file(&entry);
    // One entry handle is refilled on each round, so its name is copied out before the next read.
    // Any nonzero answer ends the loop, which means that an error looks like a short listing to
    // the caller.
    while (pfaloc_call_FLPPPI(dir, PfaDirReadNext, entry, filter, data, 0) == 0) {
        char text[PFA_TEXT_CAP];
        EXPECT_EQ(pfa_get_file_name(entry, 56, text), 0);
        names.push_back(text);
    }
    pfa_free_kdx_file(&entry);
    // A folder's entries come in no fixed order; sorting lets the tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PfaNetworkPaths, FoldersOnAShareByTheirFullNames) {
    cttest::TempDir root;
    setenv("MHVX_UNC_ROOT", root.path().c_str(), 1);
    std::filesystem::create_directories(root.file("srv/data/dir/inner"));
    cttest::writeFile(root.file("srv/data/dir/f.txt"), "x");
    // The same path on the local disk must never be the one touched.
    cttest::TempDir local;
    pfa* dir = pfa_new_dir_from_name("//srv/data/dir");
    ASSERT_EQ(dir->loc_type, PfaUNC);
    pfa_attach_new_stream(dir);
    // Not a failure here: the folder is open and the listing below works. A caller that treats
    // every nonzero answer as an error would give up on a usable folder.
    EXPECT_EQ(pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, nullptr, nullptr, 0),
              PFA_E_NOT_CACHABLE);
    EXPECT_EQ(listAll(dir), (std::vector<std::string>{"f.txt", "inner"}));
    EXPECT_EQ(pfaloc_call_FL(dir, PfaDirClose), 0);
    // PfaDirClose was called on the location directly, so the open flag is still the test's to
    // clear before the handle is disposed of.
    dir->flags &= ~PFA_F_OPEN;
    pfa_dispose(&dir);

    pfa* from = pfa_new_dir_from_name("\\\\srv\\data\\dir");
    pfa* to = pfa_new_dir_from_name("//srv/data/moved");
    EXPECT_EQ(pfaloc_call_FF(from, PfaMoveDir, to), 0);
    EXPECT_TRUE(std::filesystem::exists(root.file("srv/data/moved/f.txt")));
    EXPECT_FALSE(std::filesystem::exists(root.file("srv/data/dir")));
    // The handle still names the old path after the move, so the same call now looks for a folder
    // that is no longer there.
    EXPECT_NE(pfaloc_call_FF(from, PfaMoveDir, to), 0);  // the source is gone
    pfa* made = pfa_new_dir_from_name("//srv/data/made");
    EXPECT_EQ(pfaloc_call_F(made, PfaMakeDir), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root.file("srv/data/made")));
    EXPECT_EQ(pfaloc_call_F(made, PfaRemoveDir), 0);
    EXPECT_FALSE(std::filesystem::exists(root.file("srv/data/made")));
    // This is the path that would be left if the server were dropped from "//srv/data/made".
    EXPECT_FALSE(std::filesystem::exists("/data/made"));
    for (pfa** p : {&from, &to, &made})
        pfa_free_kdx_file(p);
    unsetenv("MHVX_UNC_ROOT");
}

// Opens a standard-stream handle as the open module will: a fresh record,
// then the location's open.
int openStd(pfa* h, const char* mode) {
    pfa_attach_new_stream(h);
    // Starts non-empty so that the check below proves the open cleared it. That is expected of a
    // refused open as well.
    char name[PFA_TEXT_CAP] = "x";
    const int status =
        pfaloc_call_FLPPIPII(h, PfaFopen, name, const_cast<char*>(mode), 0, nullptr, 0, 0);
    EXPECT_STREQ(name, "");
    return status;
}

TEST(PfaStandardStreams, DirectionsAndClaims) {
    // The direction belongs to the stream: out and err take writing or appending, in takes
    // reading, and the opposite direction is refused by the open, not when the name is claimed.
    const struct {
        const char* name;
        const char* mode;
        int status;
    } rows[] = {{"stdio://out", "w", 0},
                {"stdio://out", "r", PFA_E_CANT_OPEN},
                {"stdio://err", "a", 0},
                {"stdio://in", "r", 0},
                {"stdio://in", "w", PFA_E_CANT_OPEN}};
    for (const auto& r : rows) {
        pfa* h = pfa_new_from_name(r.name);
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_EQ(h->loc_type, PfaStdio);
        EXPECT_EQ(openStd(h, r.mode), r.status) << r.name << " " << r.mode;
        // A refused open leaves nothing to close, so the flag must be off before pfa_dispose,
        // which is expected to answer 0 for these rows too.
        if (r.status != 0)
            h->flags &= ~PFA_F_OPEN;
        EXPECT_EQ(pfa_dispose(&h), 0);
    }
    EXPECT_NE(fcntl(0, F_GETFD), -1);  // closing left standard input open
    EXPECT_NE(std::fflush(stdout), EOF);

    pfa* out = pfa_new_from_name("stdio://out");
    char text[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_get_full_name(out, text), 0);
    EXPECT_STREQ(text, "stdio://out");
    EXPECT_EQ(pfaloc_call_FII(out, PfaAccess, 2, 0), 1);
    EXPECT_EQ(pfaloc_call_FII(out, PfaAccess, 4, 0), 0);
    EXPECT_EQ(pfa_loc_get_versioning(out), 0);
    EXPECT_EQ(pfa_is_remote_mounted(out), 0);
    pfa_free_kdx_file(&out);

    pfa* tty = pfa_new_from_name("stdio://tty");  // not a standard stream
    ASSERT_NE(tty, nullptr);
    EXPECT_NE(tty->loc_type, PfaStdio);
    pfa_free_kdx_file(&tty);
}

// A listing filter: 1 refuses the name. The data pointer is the caller's int, raised by one on
// each call, and a stream must not be presented as a folder.
int refuseAll(pfa*, const char*, int isDir, void* data) {
    EXPECT_EQ(isDir, 0);
    ++*static_cast<int*>(data);
    return 1;
}

TEST(PfaStandardStreams, ListingsHoldTheOneNameAskedFor) {
    pfa* out = pfa_new_from_name("stdio://out");
    pfa* dir = pfa_new_dir_of(out);
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(dir->loc_type, PfaStdio);
    pfa_attach_new_stream(dir);
    EXPECT_EQ(pfaloc_call_F(dir, PfaDirCanOpenSubset), 0);
    // Without a prefix there is nothing to list.
    EXPECT_EQ(pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(listAll(dir), std::vector<std::string>{});
    // The prefix is the one entry, once; the caller's text may go away.
    std::string prefix = "err";
    EXPECT_EQ(pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, prefix.data(), nullptr, 0), 0);
    prefix = "xyz";
    pfa* entry = nullptr;
    pfa_alloc_kdx_file(&entry);
    ASSERT_EQ(pfaloc_call_FLPPPI(dir, PfaDirReadNext, entry, nullptr, nullptr, 0), 0);
    char text[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_get_full_name(entry, text), 0);
    EXPECT_STREQ(text, "stdio://err");
    EXPECT_EQ(entry->loc_type, PfaStdio);
    // PFA_E_QUIT marks the end of the listing; the prefix was used up by the first read.
    EXPECT_EQ(pfaloc_call_FLPPPI(dir, PfaDirReadNext, entry, nullptr, nullptr, 0), PFA_E_QUIT);
    // Unlike openStd, this goes through pfa_fopen, so the test attaches no stream record and
    // clears no flag.
    EXPECT_EQ(pfa_fopen(entry, 0, "w"), 0);  // the entry is the stream, ready to open
    EXPECT_EQ(pfa_close(entry), 0);
    // A filter that refuses the name ends the listing.
    int asked = 0;
    // The folder handle is opened again without a close in between; the listing before it was read
    // to its end.
    EXPECT_EQ(pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, const_cast<char*>("in"), nullptr, 0), 0);
    // The filter travels as a void pointer, so the compiler cannot check that its parameters fit.
    // A count of 1 afterwards shows that a refused name is not offered again.
    EXPECT_EQ(listAll(dir, reinterpret_cast<void*>(refuseAll), &asked), std::vector<std::string>{});
    EXPECT_EQ(asked, 1);
    // Closing a listing that still holds its prefix frees it.
    EXPECT_EQ(pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, const_cast<char*>("in"), nullptr, 0), 0);
    EXPECT_EQ(pfaloc_call_FL(dir, PfaDirClose), 0);
    // A handle of 0 means that the stream record no longer holds a prefix, although nothing was
    // read from this listing.
    EXPECT_EQ(dir->stream->handle, 0);
    dir->flags &= ~PFA_F_OPEN;
    pfa_free_kdx_file(&entry);
    pfa_dispose(&dir);
    pfa_free_kdx_file(&out);
}

}  // namespace
