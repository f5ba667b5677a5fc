// Stream delegation and the wrapper location: reads and writes through an
// outer handle whose inner handle transcodes (the memory location, type 13,
// and files on disk), closing with and without disposal, wrapper opens,
// names and access through the application-info handle, opens with nothing
// to open, and wrapper listings, which are never cached.
//
// Divisions, in order:
//   1. Stream delegation
//   2. The wrapper

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/procs.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testloc.h"
#include "pfainternal.h"

#include "btk/mem.h"
#include "btk/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

// The types no other test of this program uses: 2 (shared with the content
// hints' tests, which register other methods on it) and 14 (whose folder
// entries are then wrappers too).
constexpr int kOuterType = UniFilesystem;  // 2: stream delegation, the inner pfa disposed at close
constexpr int kWrapperType = 14;           // the wrapper location

// The wrapper type's claim: fills the application-info attachment of a
// wrapper (only) from its path text; refuses "nothing:" names.
int wrapperClaim(pfa* h, void* text, void*, void* consumed) {
    const char* name = static_cast<const char*>(text);
    // Name parsing asks every type: only a wrapper's own path text is ours.
    char path[PFA_TEXT_CAP] = "";
    if (!h || !name || pfa_get_field(h, PFA_LOC3, path, PFA_TEXT_CAP) != 0 ||
        std::strcmp(path, name) != 0 || std::strncmp(name, "nothing:", 8) == 0)
        return PFA_E_INVALID_INPUT;
    const bool folder = h->obj_type == PFA_TYPE_DIR;
    pfa* info = folder ? pfa_new_dir_from_name(name) : pfa_new_from_name(name);
    if (!info)
        return PFA_E_INVALID_NAME;
    intptr_t* slot = pfawrap_appinfo_slot(h, 1);
    *slot = reinterpret_cast<intptr_t>(info);
    *static_cast<int*>(consumed) = static_cast<int>(std::strlen(name));
    return 0;
}

void registerTypes() {
    static bool done = [] {
        pfatest::registerTestLocation();
        if (pfa_loc_type_registered(kOuterType))
            pfa_loc_register_append(kOuterType);
        else
            pfa_loc_register_setup(kOuterType);
        pfa_register_stream_delegation(kOuterType, 1);
        pfa_loc_register_setup(0);
        pfa_loc_register_setup(kWrapperType);
        pfawrap_register(kWrapperType);
        pfa_loc_method_register(kWrapperType, PfaClaimLocation, PLM_CALL_FPPP,
                                pfaloc_entry_of(wrapperClaim));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)done;
}

// An outer handle of type 7 delegating to `inner` (open).
pfa* outerOver(pfa* inner) {
    registerTypes();
    pfa* outer = nullptr;
    pfa_alloc_kdx_file(&outer);
    outer->loc_type = kOuterType;
    pfatest::substitute(outer, inner);
    outer->flags &= ~PFA_F_SUBSTITUTE;  // a delegation, not a substitute
    pfa_put_encode(outer, -3);          // the inner handle transcodes
    return outer;
}

pfa* wrapperOf(const std::string& path, bool folder) {
    registerTypes();
    pfa* w = nullptr;
    pfa_alloc_kdx_file(&w);
    w->loc_type = kWrapperType;
    if (folder)
        w->obj_type = PFA_TYPE_DIR;
    pfa_put_field(w, PFA_LOC2, "wrap:");  // part of its location string
    pfa_put_field(w, PFA_LOC3, path.c_str());
    if (!folder) {
        pfa_put_field(w, PFA_NAME, "shown");
        pfa_put_field(w, PFA_EXT, "txt");
    }
    return w;
}

const std::string kText = "h\xC3\xA9llo w\xC3\xB6rld\nsecond line\n";  // UTF-8
// The same text in UTF-16LE after its byte-order mark.
const std::string kUtf16 = [] {
    const std::u16string units = u"\uFEFFh\u00E9llo w\u00F6rld\nsecond line\n";
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}();

// ===========================================================================
// 1. Stream delegation
// ===========================================================================

TEST(PfaDelegate, ReadsThroughATranscodingInnerHandle) {
    pfa* inner = pfatest::newTestHandle();
    pfatest::openMemory(inner, kUtf16);
    pfa* outer = outerOver(inner);
    char line[64];
    int n = 0;
    ASSERT_EQ(pfa_fgets(outer, sizeof line, &n, line), 0);
    EXPECT_EQ(std::string(line, n), "h\xC3\xA9llo w\xC3\xB6rld\n");
    EXPECT_EQ(pfa_fgetc(outer), 's');
    char rest[64];
    ASSERT_EQ(pfa_read_file(outer, sizeof rest, &n, rest), 0);
    EXPECT_EQ(std::string(rest, n), "econd line\n");
    EXPECT_EQ(pfa_read_file(outer, sizeof rest, &n, rest), PFA_E_QUIT);

    // Closing with disposal frees the inner handle.
    const int closes = pfatest::counters().closes;
    const int frees = pfatest::counters().frees;
    EXPECT_EQ(pfa_close(outer), 0);
    EXPECT_EQ(pfatest::counters().closes, closes + 1);
    EXPECT_EQ(pfatest::counters().frees, frees + 1);
    EXPECT_FALSE(pfa_is_open(outer));
    pfa_free_kdx_file(&outer);
}

TEST(PfaDelegate, WritesAndPositionsThroughAFileOnDisk) {
    TempDir dir;
    pfa* inner = pfa_new_from_name((dir / "out.txt").c_str());
    pfa_put_encode(inner, BTK_ENC_UTF16LE);
    ASSERT_EQ(pfa_fopen(inner, 0, "w"), 0);
    pfa* outer = outerOver(inner);
    EXPECT_EQ(pfa_fputs(outer, "h\xC3\xA9llo w\xC3\xB6rld\n"), 0);
    EXPECT_EQ(pfa_write_file(outer, 12, "second line\n"), 0);
    EXPECT_EQ(pfa_flush_file(outer), 0);
    int pos = -1;
    EXPECT_EQ(pfa_get_file_position(outer, &pos), 0);
    EXPECT_EQ(pos, 50);
    EXPECT_EQ(pfa_close(outer), 0);  // disposes of the inner handle
    pfa_free_kdx_file(&outer);
    EXPECT_EQ(readFile(dir / "out.txt"), kUtf16);

    // Reading back: rewind, positions, seeks.
    inner = pfa_new_from_name((dir / "out.txt").c_str());
    ASSERT_EQ(pfa_fopen(inner, 0, "rb"), 0);
    outer = outerOver(inner);
    EXPECT_EQ(pfa_set_file_position(outer, 2), 0);
    char two[2];
    int n = 0;
    EXPECT_EQ(pfa_read_file(outer, 2, &n, two), 0);
    EXPECT_EQ(std::string(two, 2), std::string("h\0", 2));
    EXPECT_EQ(pfa_rewind_file(outer), 0);
    EXPECT_EQ(pfa_fgetc(outer), 0xFF);
    EXPECT_EQ(pfa_unwind_file(outer), 0);
    EXPECT_EQ(pfa_fgetc(outer), -1);
    char third = 0;
    EXPECT_EQ(pfa_fseek(outer, &third, 0, 4, 1), 0);
    EXPECT_EQ(third, static_cast<char>(0xE9));
    EXPECT_EQ(pfa_setbuf(outer, nullptr), 0);
    pfa_close(outer);
    pfa_free_kdx_file(&outer);
}

// ===========================================================================
// 2. The wrapper
// ===========================================================================

TEST(PfaWrapper, OpensAndReadsTheFileItStandsFor) {
    TempDir dir;
    writeFile(dir / "real.txt", kUtf16);
    pfa* w = wrapperOf(dir / "real.txt", false);
    ASSERT_EQ(pfa_fopen(w, 0, "r"), 0);
    pfa* info = pfawrap_get_appinfo_pfa(w);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(pfa_is_open(info));
    char line[64];
    int n = 0;
    ASSERT_EQ(pfa_fgets(w, sizeof line, &n, line), 0);
    EXPECT_EQ(std::string(line, n), "h\xC3\xA9llo w\xC3\xB6rld\n");  // converted once
    EXPECT_EQ(pfa_close(w), 0);
    // Without disposal the application-info handle stays, closed.
    EXPECT_EQ(pfawrap_get_appinfo_pfa(w), info);
    EXPECT_FALSE(pfa_is_open(info));

    // Naming, access and size come from the application-info handle.
    char text[PFA_TEXT_CAP] = "";
    EXPECT_EQ(pfa_get_location_string(w, text, nullptr), 0);
    EXPECT_EQ(std::string(text), "wrap:" + (dir / "real.txt"));
    EXPECT_EQ(pfa_access(w, 0), 1);
    int size = 0;
    EXPECT_EQ(pfa_get_file_size(w, &size), 0);
    EXPECT_EQ(size, static_cast<int>(kUtf16.size()));
    EXPECT_EQ(pfaloc_call_F(w, PfaIsVirtualFolder), 1);
    EXPECT_EQ(pfaloc_call_F(w, PfaIsFolder), 0);
    // A copy of the wrapper carries its own application-info handle.
    pfa* copy = pfa_dup(w);
    EXPECT_NE(pfawrap_get_appinfo_pfa(copy), info);
    pfa_free_kdx_file(&copy);
    pfa_free_kdx_file(&w);
}

// Nothing to open: "not found", and the wrapper is not taken for open.
TEST(PfaWrapper, UnclaimedNamesOpenNothing) {
    cttest::ReportCapture reports;
    pfa* w = wrapperOf("nothing:here", false);
    EXPECT_EQ(pfawrap_get_appinfo_pfa(w), nullptr);
    EXPECT_EQ(pfa_fopen(w, 0, "r"), PFA_E_NOT_FOUND);
    EXPECT_FALSE(pfa_is_open(w));
    EXPECT_EQ(pfa_open(w, 0, 0, 0), PFA_E_NOT_FOUND);
    EXPECT_FALSE(pfa_is_open(w));
    char text[PFA_TEXT_CAP] = "";
    short len = 0;
    EXPECT_EQ(pfaloc_call_FPPS(w, PfaGetLocationString, text, &len, PFA_TEXT_CAP), 1);
    EXPECT_EQ(pfaloc_call_FII(w, PfaAccess, 0, 0), 0);
    pfa_free_kdx_file(&w);
}

TEST(PfaWrapper, ListingsAreNeverCached) {
    const int mode = get_nt_directory_caching();
    set_nt_directory_caching(0);
    set_nt_directory_caching(2);
    // The switch stays off: with it on, the cache's policy keeps virtual
    // folders' listings too.
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    writeFile(dir / "a.prt", "x");
    writeFile(dir / "b.txt", "x");
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, dir.path().c_str(), times, 0);

    // Windows names: listings of a drive's folders can be cached.
    std::string folder = "C:" + dir.path();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    pfa* w = wrapperOf(folder, true);
    std::string key;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(pfa_open_dir(w), 0);
        EXPECT_FALSE(w->flags & PFA_F_BORROWED);
        std::vector<std::string> files, folders;
        pfa* entry = nullptr;
        pfa_alloc_kdx_file(&entry);
        while (pfa_dir_read_next(w, entry) == 0) {
            char text[PFA_TEXT_CAP] = "";
            if (entry->obj_type == PFA_TYPE_DIR) {
                EXPECT_EQ(entry->loc_type, 14);
                pfa_get_field(entry, PFA_LOC3, text, PFA_TEXT_CAP);
                folders.push_back(text);
            } else {
                EXPECT_EQ(entry->loc_type, kWrapperType);
                pfa_get_file_name(entry, PFA_PART_NAME | PFA_PART_EXT, text);
                files.push_back(text);
            }
            EXPECT_TRUE(entry->flags & PFA_F_FROM_LISTING);
            EXPECT_NE(pfawrap_appinfo_slot(entry, 0), nullptr);
            pfa_recycle_kdx_file(&entry);
        }
        pfa_free_kdx_file(&entry);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"a.prt", "b.txt"}));
        EXPECT_EQ(folders, (std::vector<std::string>{folder + "/sub/"}));
        char text[PFA_TEXT_CAP] = "";
        pfa_get_location_string(w, text, nullptr);
        key = text;
        EXPECT_EQ(pfa_close(w), 0);
        EXPECT_EQ(pfa_dir_cache_find(key.c_str()), nullptr);
        // The folder itself is cached (under its own name): caching was on.
        pfa* info = pfawrap_get_appinfo_pfa(w);
        pfa_get_location_string(info, text, nullptr);
        EXPECT_NE(pfa_dir_cache_find(text), nullptr) << text;
    }
    pfa_free_kdx_file(&w);
    set_nt_directory_caching(0);
    set_nt_directory_caching(mode);
}

}  // namespace
