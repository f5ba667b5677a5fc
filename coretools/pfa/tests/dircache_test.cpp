// Opening folders through the layer and the cache of their listings: a
// second open borrows the listing of the first, prefixes are never kept,
// eviction and the maximum, the global switch and the allowed folders,
// freshness by folder times and by change notifications, and the events
// around opening and switching.
//
// Divisions, in order:
//   1. The fixture: folders and the cache's switches
//   2. Borrowed listings and what is not kept
//   3. Staleness, own changes and eviction
//   4. Events, switches and drive eligibility
//   5. Threads and the debug switch

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/procs.h"

#include "btk/cthread.h"
#include "ct_testutil.h"
#include "pfainternal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// ===========================================================================
// 1. The fixture: folders and the cache's switches
// ===========================================================================

namespace {

using cttest::TempDir;
using cttest::writeFile;

// The folder's Windows name on drive C: (which is "/").
std::string winName(const std::string& path) {
    std::string name = "C:" + path;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Sets the folder's times back to a fixed moment long ago, so its listing
// can be trusted (and a second call restores the same time).
void ageFolder(const std::string& path, time_t when = 1600000000) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Dir {
    pfa* handle;
    explicit Dir(const std::string& path) : handle(pfa_new_dir_from_name(winName(path).c_str())) {}
    ~Dir() { pfa_dispose(&handle); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        pfa* entry = nullptr;
        pfa_alloc_kdx_file(&entry);
        while (pfa_dir_read_next(handle, entry) == 0) {
            char text[PFA_TEXT_CAP];
            pfa_get_file_name(entry, 56, text);
            out.push_back(text);
        }
        pfa_free_kdx_file(&entry);
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string key(const pfa* dir) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_location_string(dir, text, nullptr);
    return text;
}

class DirCache : public ::testing::Test {
protected:
    void SetUp() override {
        mMode = get_nt_directory_caching();
        set_nt_directory_caching(0);
        set_nt_directory_caching(2);
    }
    void TearDown() override {
        set_nt_directory_caching(0);
        set_nt_directory_caching(mMode);
    }
    int mMode = 2;
};

// ===========================================================================
// 2. Borrowed listings and what is not kept
// ===========================================================================

TEST_F(DirCache, SecondOpenBorrowsTheListing) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    writeFile(dir.file("b.txt"), "x");
    ageFolder(dir.path());
    Dir first(dir.path());
    ASSERT_EQ(pfa_open_dir(first.handle), 0);
    EXPECT_TRUE(first.handle->flags & PFA_F_BORROWED);  // the listing went to the cache
    EXPECT_EQ(first.names(), (std::vector<std::string>{"a.prt", "b.txt"}));
    pfa* cached = pfa_dir_cache_find(key(first.handle).c_str());
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->flags & PFA_F_LENT);
    // While lent, the cache's own handle cannot be closed.
    EXPECT_EQ(pfa_close(cached), PFA_E_NO_ACCESS);
    EXPECT_EQ(pfa_close(first.handle), 0);
    EXPECT_FALSE(cached->flags & PFA_F_LENT);

    // A file the listing does not know: the second open still sees the
    // cached listing, as nothing told the cache (the folder time is set back
    // to what it was).
    writeFile(dir.file("c.dat"), "x");
    ageFolder(dir.path());
    Dir second(dir.path());
    ASSERT_EQ(pfa_open_dir(second.handle), 0);
    EXPECT_TRUE(second.handle->flags & PFA_F_BORROWED);
    EXPECT_EQ(second.handle->stream->handle, cached->stream->handle);
    EXPECT_EQ(second.names(), (std::vector<std::string>{"a.prt", "b.txt"}));
    EXPECT_EQ(pfa_rewind_dir(second.handle), 0);
    EXPECT_EQ(second.names().size(), 2u);
    pfa_close(second.handle);
    EXPECT_EQ(pfa_rewind_dir(second.handle), PFA_E_INACTIVE);
    EXPECT_EQ(pfa_dir_cache_drop(key(second.handle).c_str()), 0);
    EXPECT_EQ(pfa_dir_cache_find(key(second.handle).c_str()), nullptr);
}

TEST_F(DirCache, EntriesCarryTheFolderAndTheListingMark) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    Dir open(dir.path());
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    pfa* entry = nullptr;
    pfa_alloc_kdx_file(&entry);
    ASSERT_EQ(pfa_dir_read_next(open.handle, entry), 0);
    char text[PFA_TEXT_CAP];
    pfa_get_full_name(entry, text);
    EXPECT_EQ(std::string(text), winName(dir.file("a.prt")));
    EXPECT_TRUE(entry->flags & PFA_F_FROM_LISTING);
    EXPECT_EQ(pfa_dir_read_next(open.handle, entry), PFA_E_QUIT);
    // A folder in the listing is a directory below the folder listed.
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("link"));
    Dir both(dir.path());
    ASSERT_EQ(pfa_open_dir(both.handle), 0);
    std::vector<std::string> names;
    while (pfa_dir_read_next(both.handle, entry) == 0) {
        pfa_get_full_name(entry, text);
        names.push_back(std::string(text) + (pfa_is_dir(entry) ? " dir" : " file"));
    }
    std::sort(names.begin(), names.end());
    // A link to a folder is never a folder to walk into.
    EXPECT_EQ(names, (std::vector<std::string>{winName(dir.file("a.prt")) + " file",
                                               winName(dir.file("link")) + " file",
                                               winName(dir.file("sub")) + "\\ dir"}));
    pfa_close(both.handle);
    EXPECT_EQ(pfa_dir_read_next(entry, entry), PFA_E_INACTIVE);  // a folder, not open
    pfa* file = pfa_new_from_name(winName(dir.file("a.prt")).c_str());
    EXPECT_EQ(pfa_dir_read_next(file, entry), PFA_E_NOT_VALID);
    pfa_free_kdx_file(&file);
    pfa_free_kdx_file(&entry);
    pfa_close(open.handle);
}

int canRestrict(pfa*) { return 0; }

TEST_F(DirCache, PrefixOpensAreNotKept) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    writeFile(dir.file("b.prt"), "x");
    ageFolder(dir.path());
    Dir open(dir.path());
    // The standard file system cannot restrict a listing: the prefix is
    // dropped and the whole folder is listed (and kept).
    ASSERT_EQ(pfa_open_dir_subset(open.handle, "a", 0, 0), 0);
    EXPECT_EQ(open.names(), (std::vector<std::string>{"a.prt", "b.prt"}));
    EXPECT_TRUE(open.handle->flags & PFA_F_BORROWED);
    EXPECT_EQ(pfa_open_dir(open.handle), PFA_E_CANT_OPEN);  // open already
    pfa_close(open.handle);
    pfa_dir_cache_drop(key(open.handle).c_str());
    // Where the location restricts it, a restricted listing is never kept.
    ASSERT_EQ(pfa_loc_register_append(PfaStdFilesystem), 1);
    pfa_loc_method_register(PfaStdFilesystem, PfaDirCanOpenSubset, PLM_CALL_F,
                            pfaloc_entry_of(canRestrict));
    pfa_loc_register_setup(0);
    ASSERT_EQ(pfa_open_dir_subset(open.handle, "a", 0, 0), 0);
    EXPECT_EQ(open.names(), (std::vector<std::string>{"a.prt"}));
    EXPECT_FALSE(open.handle->flags & PFA_F_BORROWED);
    EXPECT_EQ(pfa_dir_cache_find(key(open.handle).c_str()), nullptr);
    pfa_close(open.handle);
    pfa_loc_register_append(PfaStdFilesystem);
    pfa_loc_method_unregister(PfaStdFilesystem, PfaDirCanOpenSubset);
    pfa_loc_register_setup(0);
}

TEST_F(DirCache, TwoReadersAtOnceTheSecondReadsItself) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    ageFolder(dir.path());
    Dir first(dir.path());
    Dir second(dir.path());
    ASSERT_EQ(pfa_open_dir(first.handle), 0);
    ASSERT_EQ(pfa_open_dir(second.handle), 0);
    EXPECT_FALSE(second.handle->flags & PFA_F_BORROWED);
    EXPECT_NE(second.handle->stream->handle, first.handle->stream->handle);
    EXPECT_EQ(second.names(), first.names());
    pfa_close(second.handle);
    pfa_close(first.handle);
    pfa_dir_cache_drop(key(first.handle).c_str());
}

TEST_F(DirCache, TooRecentMissingAndDriveRootFoldersAreNotKept) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), now, 0), 0);
    for (int mode : {2, 1}) {
        set_nt_directory_caching(mode);
        Dir missing(dir.file("gone"));  // no token can be made for it
        ASSERT_EQ(pfa_open_dir(missing.handle), 0) << mode;
        EXPECT_TRUE(missing.names().empty());
        EXPECT_FALSE(missing.handle->flags & PFA_F_BORROWED) << mode;
        pfa_close(missing.handle);
    }
    set_nt_directory_caching(2);
    Dir recent(dir.path());  // written within the last two seconds
    ASSERT_EQ(pfa_open_dir(recent.handle), 0);
    EXPECT_FALSE(recent.handle->flags & PFA_F_BORROWED);
    pfa_close(recent.handle);
    set_nt_directory_caching(0);
    ageFolder(dir.path());
    Dir off(dir.path());  // mode 0 keeps nothing
    ASSERT_EQ(pfa_open_dir(off.handle), 0);
    EXPECT_FALSE(off.handle->flags & PFA_F_BORROWED);
    pfa_close(off.handle);
}

// ===========================================================================
// 3. Staleness, own changes and eviction
// ===========================================================================

TEST_F(DirCache, ByTimesAChangedFolderIsStale) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    ageFolder(dir.path());
    Dir open(dir.path());
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    pfa_close(open.handle);
    writeFile(dir.file("b.prt"), "x");
    ageFolder(dir.path(), 1500000000);  // another time than the token's
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    EXPECT_EQ(open.names(), (std::vector<std::string>{"a.prt", "b.prt"}));
    EXPECT_TRUE(open.handle->flags & PFA_F_BORROWED);  // read again, kept again
    pfa_close(open.handle);
    pfa_dir_cache_drop(key(open.handle).c_str());
}

TEST_F(DirCache, ByNotificationsAChangedFolderIsStale) {
    set_nt_directory_caching(1);
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");  // recent: notifications do not care
    Dir open(dir.path());
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    ASSERT_TRUE(open.handle->flags & PFA_F_BORROWED);
    pfa_close(open.handle);
    ASSERT_EQ(pfa_open_dir(open.handle), 0);  // nothing changed: borrowed
    EXPECT_EQ(open.names(), (std::vector<std::string>{"a.prt"}));
    pfa_close(open.handle);
    writeFile(dir.file("b.prt"), "x");
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    EXPECT_EQ(open.names(), (std::vector<std::string>{"a.prt", "b.prt"}));
    pfa_close(open.handle);
    pfa_dir_cache_drop(key(open.handle).c_str());
    // A handle that is not one never vouches for a listing.
    intptr_t none = -1;
    EXPECT_EQ(nt_cache_is_fresh("C:\\", 1, &none, nullptr), 0);
    EXPECT_EQ(nt_directory_cache_invalidate(&none), 0);
}

TEST_F(DirCache, OwnChangesDropTheListing) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    ageFolder(dir.path());
    Dir open(dir.path());
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    pfa_close(open.handle);
    ASSERT_NE(pfa_dir_cache_find(key(open.handle).c_str()), nullptr);
    ASSERT_EQ(Win32_delete_file(winName(dir.file("a.prt")).c_str()), 0);
    EXPECT_EQ(pfa_dir_cache_find(key(open.handle).c_str()), nullptr);
    // Dropping by the folder's own handle drops its parent's listing.
    TempDir parent;
    std::filesystem::create_directory(parent.file("sub"));
    ageFolder(parent.path());
    Dir outer(parent.path());
    ASSERT_EQ(pfa_open_dir(outer.handle), 0);
    pfa_close(outer.handle);
    ASSERT_NE(pfa_dir_cache_find(key(outer.handle).c_str()), nullptr);
    Dir inner(parent.file("sub"));
    pfa_dir_cache_invalidate(inner.handle);
    EXPECT_EQ(pfa_dir_cache_find(key(outer.handle).c_str()), nullptr);
}

TEST_F(DirCache, MaximumAndEviction) {
    ASSERT_EQ(pfa_dir_cache_reset(), 0);  // every slot free
    const int slots = pfa_dir_cache_slot_count();
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<Dir>> handles;
    const int max = slots + 2;
    EXPECT_EQ(set_dir_cache_max(nullptr, u"no number"), 256);
    EXPECT_EQ(get_dir_cache_max(), 256);
    const std::u16string text = cttest::wide(std::to_string(max));
    EXPECT_EQ(set_dir_cache_max(nullptr, text.c_str()), 256);
    EXPECT_EQ(get_dir_cache_max(), max);
    auto cacheOne = [&] {
        dirs.push_back(std::make_unique<TempDir>());
        ageFolder(dirs.back()->path());
        handles.push_back(std::make_unique<Dir>(dirs.back()->path()));
        EXPECT_EQ(pfa_open_dir(handles.back()->handle), 0);
        EXPECT_TRUE(handles.back()->handle->flags & PFA_F_BORROWED);
        pfa_close(handles.back()->handle);
    };
    auto cached = [&](size_t i) {
        return pfa_dir_cache_find(key(handles[i]->handle).c_str()) != nullptr;
    };
    for (int i = 0; i < max; ++i)
        cacheOne();
    EXPECT_EQ(pfa_dir_cache_slot_count(), max);
    // The first folder is used again; the least recently used is the second.
    ASSERT_EQ(pfa_open_dir(handles[0]->handle), 0);
    pfa_close(handles[0]->handle);
    cacheOne();
    EXPECT_EQ(pfa_dir_cache_slot_count(), max);
    EXPECT_TRUE(cached(0));
    EXPECT_FALSE(cached(1));
    EXPECT_TRUE(cached(2));
    // With every listing lent, nothing can go: the cache grows past the maximum.
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i != 1) {
            ASSERT_EQ(pfa_open_dir(handles[i]->handle), 0);
        }
    }
    dirs.push_back(std::make_unique<TempDir>());
    ageFolder(dirs.back()->path());
    handles.push_back(std::make_unique<Dir>(dirs.back()->path()));
    ASSERT_EQ(pfa_open_dir(handles.back()->handle), 0);
    EXPECT_EQ(pfa_dir_cache_slot_count(), max + 1);
    for (auto& h : handles)
        if (pfa_is_open(h->handle))
            pfa_close(h->handle);
    EXPECT_EQ(set_dir_cache_max(nullptr, u"256"), max);
    EXPECT_EQ(pfa_dir_cache_reset(), 0);
}

// ===========================================================================
// 4. Events, switches and drive eligibility
// ===========================================================================

// Event handlers record what they saw.
struct Seen {
    std::vector<int> switches;
    int opened = 0;
    int openFlags = -1;
    pfa* alternative = nullptr;
    int abortWith = 0;
};
Seen gSeen;

void onSwitch(int, intptr_t, int on, int previous) {
    gSeen.switches.push_back(on);
    gSeen.switches.push_back(previous);
}
int beforeOpen(int, intptr_t, pfa*, int, pfa** alternative) {
    if (gSeen.alternative) {
        *alternative = gSeen.alternative;
        gSeen.alternative = nullptr;
    }
    return gSeen.abortWith;
}
int afterOpen(int, intptr_t, pfa*, int flags, pfa** alternative) {
    ++gSeen.opened;
    gSeen.openFlags = alternative ? -2 : flags;
    return 0;
}

template <class F>
kdx_notify_fn notifyFn(F* f) {
    return reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void (*)()>(f));
}

TEST_F(DirCache, EventsAroundOpeningAndSwitching) {
    gSeen = Seen{};
    const int a =
        ctpfa_notification_add(CTPFA_EVENT_DIR_CACHE_SWITCH, notifyFn(onSwitch), 0, nullptr);
    const int b =
        ctpfa_notification_add(CTPFA_EVENT_BEFORE_DIR_OPEN, notifyFn(beforeOpen), 0, nullptr);
    const int c =
        ctpfa_notification_add(CTPFA_EVENT_AFTER_DIR_OPEN, notifyFn(afterOpen), 0, nullptr);
    TempDir dir;
    TempDir other;
    writeFile(dir.file("mine.prt"), "x");
    writeFile(other.file("theirs.prt"), "x");
    Dir open(dir.path());

    gSeen.abortWith = PFA_E_ABORTED;
    EXPECT_EQ(pfa_open_dir(open.handle), PFA_E_ABORTED);
    EXPECT_FALSE(pfa_is_open(open.handle));
    EXPECT_EQ(gSeen.opened, 0);

    gSeen.abortWith = 0;
    gSeen.alternative = pfa_new_dir_from_name(winName(other.path()).c_str());
    ASSERT_EQ(pfa_open_dir_subset(open.handle, nullptr, 0, 0x40), 0);
    EXPECT_TRUE(open.handle->flags & PFA_F_SUBSTITUTE);
    EXPECT_EQ(open.names(), (std::vector<std::string>{"theirs.prt"}));
    EXPECT_EQ(gSeen.opened, 1);  // the alternative's own open
    EXPECT_EQ(gSeen.openFlags, 0x40);
    EXPECT_EQ(pfa_close(open.handle), 0);  // frees the alternative too

    EXPECT_EQ(pfa_dir_cache_enable(1), 0);
    EXPECT_EQ(pfa_dir_cache_enable(0), 1);
    EXPECT_EQ(gSeen.switches, (std::vector<int>{1, 0, 0, 1}));
    ctpfa_notification_remove_id(CTPFA_EVENT_DIR_CACHE_SWITCH, a);
    ctpfa_notification_remove_id(CTPFA_EVENT_BEFORE_DIR_OPEN, b);
    ctpfa_notification_remove_id(CTPFA_EVENT_AFTER_DIR_OPEN, c);
}

TEST_F(DirCache, SwitchAndAllowedFoldersKeepWhatTheDriveDoesNot) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");  // too recent for a token
    Dir open(dir.path());
    ASSERT_EQ(pfa_dir_cache_enable(1), 0);
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    EXPECT_TRUE(open.handle->flags & PFA_F_BORROWED);
    pfa_close(open.handle);
    ASSERT_EQ(pfa_open_dir(open.handle), 0);  // trusted while the switch is on
    EXPECT_TRUE(open.handle->flags & PFA_F_BORROWED);
    pfa_close(open.handle);
    ASSERT_EQ(pfa_dir_cache_enable(0), 1);  // switching off lets it go
    EXPECT_EQ(pfa_dir_cache_find(key(open.handle).c_str()), nullptr);

    EXPECT_EQ(pfa_dir_cache_is_allowed(key(open.handle).c_str()), 0);
    EXPECT_EQ(pfa_dir_cache_allow(winName(dir.file("a.prt")).c_str()), 1);
    EXPECT_EQ(pfa_dir_cache_is_allowed(key(open.handle).c_str()), 1);
    ASSERT_EQ(pfa_open_dir(open.handle), 0);
    EXPECT_TRUE(open.handle->flags & PFA_F_BORROWED);
    pfa_close(open.handle);
    EXPECT_EQ(pfa_dir_cache_put_aux(key(open.handle).c_str(), 7), 1);
    EXPECT_EQ(pfa_dir_cache_get_aux(key(open.handle).c_str()), 7);
    EXPECT_NE(pfa_dir_cache_slot(open.handle, 1, 1), nullptr);
    pfa_dir_cache_drop(key(open.handle).c_str());
    EXPECT_EQ(pfa_dir_cache_get_aux(key(open.handle).c_str()), -1);
    EXPECT_EQ(pfa_dir_cache_put_aux(key(open.handle).c_str(), 7), 0);
    EXPECT_EQ(pfa_dir_cache_slot(open.handle, 1, 1), nullptr);
}

// Drives: a letter mapped to a folder with settings of its own. Each test
// takes letters no other test uses, as drive records are made once.
void mapDrive(char letter, const std::string& folder, const char* info) {
    setenv((std::string("MHVX_DRIVE_") + letter).c_str(), folder.c_str(), 1);
    setenv((std::string("MHVX_DRIVE_") + letter + "_INFO").c_str(), info, 1);
}

TEST_F(DirCache, DriveEligibilityFromTheDriveTable) {
    TempDir fat, remote, floppy;
    mapDrive('Q', fat.path(), "fs=FAT");
    mapDrive('R', remote.path(), "type=remote;fs=NTFS;remote=\\\\srv\\share");
    mapDrive('S', remote.path(), "type=remote;fs=Samba;remote=\\\\srv\\other");
    mapDrive('U', floppy.path(), "type=removable;fs=FAT;media=2");
    EXPECT_EQ(drive_is_cache_eligible('C'), 1);
    EXPECT_EQ(drive_is_cache_eligible('q'), 0);
    EXPECT_EQ(drive_is_cache_eligible('R'), 1);
    EXPECT_EQ(drive_is_remote('R'), 1);
    EXPECT_EQ(drive_is_remote('C'), 0);
    EXPECT_EQ(drive_is_samba('S'), 1);
    EXPECT_EQ(drive_is_samba('R'), 0);
    EXPECT_EQ(find_drive_info('V'), nullptr);  // not mapped
    EXPECT_EQ(find_drive_info('1'), nullptr);
    const drive_info* r = find_drive_info('r');
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->server, "srv");
    EXPECT_STREQ(r->share, "share");
    const drive_info* u = find_drive_info('U');
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->media_type, 2);
    EXPECT_EQ(u->floppy_size, 3);
    EXPECT_EQ(get_removable_media_type('C'), 0);
    set_nt_directory_caching(0);
    EXPECT_EQ(drive_is_cache_eligible('C'), 0);
    set_nt_directory_caching(2);

    // A remote folder's time means nothing without its server's clock.
    ageFolder(remote.path());
    pfa* onRemote = pfa_new_dir_from_name("R:\\");
    ASSERT_EQ(pfa_open_dir(onRemote), 0);
    EXPECT_FALSE(onRemote->flags & PFA_F_BORROWED);
    pfa_dispose(&onRemote);
    // Files open on a remote drive count among the remote opens.
    writeFile(remote.file("x.prt"), "x");
    const int remoteOpen = pfa_get_remote_open_count();
    pfa* file = pfa_open_name("R:\\x.prt", "r", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pfa_get_remote_open_count(), remoteOpen + 1);
    pfa_dispose(&file);
    EXPECT_EQ(pfa_get_remote_open_count(), remoteOpen);
    pfa* onFat = pfa_new_dir_from_name("Q:\\");
    ASSERT_EQ(pfa_open_dir(onFat), 0);
    EXPECT_FALSE(onFat->flags & PFA_F_BORROWED);
    pfa_dispose(&onFat);
    for (const char* letter : {"Q", "R", "S", "U"}) {
        unsetenv((std::string("MHVX_DRIVE_") + letter).c_str());
        unsetenv((std::string("MHVX_DRIVE_") + letter + "_INFO").c_str());
    }
}

TEST(DriveQuery, FloppySizesByMediaCode) {
    const int five[] = {1, 6, 7, 8, 9, 10, 15, 16, 19};
    const int three[] = {2, 3, 4, 5, 13, 14, 17, 18, 20, 21};
    for (int code : five)
        EXPECT_EQ(media_type_floppy_size(code), 5) << code;
    for (int code : three)
        EXPECT_EQ(media_type_floppy_size(code), 3) << code;
    for (int code : {0, 11, 12, 23, -1})
        EXPECT_EQ(media_type_floppy_size(code), -1) << code;
    EXPECT_EQ(media_type_floppy_size(22), 8);
    drive_info d;
    EXPECT_EQ(query_drive_info('W', &d, 1), 4);  // not mapped: no root
}

// ===========================================================================
// 5. Threads and the debug switch
// ===========================================================================

// Threads opening the same kept folder at once: one borrows, the others read
// it themselves, and every reader sees the whole listing.
TEST_F(DirCache, ThreadsShareOneListingSafely) {
    TempDir dir;
    writeFile(dir.file("a.prt"), "x");
    writeFile(dir.file("b.prt"), "x");
    ageFolder(dir.path());
    const int forced = btkSetMTSection(1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                Dir open(dir.path());
                if (pfa_open_dir(open.handle) != 0 ||
                    open.names() != std::vector<std::string>{"a.prt", "b.prt"})
                    ++wrong;
                pfa_close(open.handle);
            }
        });
    for (std::thread& t : threads)
        t.join();
    btkSetMTSection(forced);
    EXPECT_EQ(wrong.load(), 0);
    Dir last(dir.path());
    ASSERT_NE(pfa_dir_cache_find(key(last.handle).c_str()), nullptr);
    EXPECT_FALSE(pfa_dir_cache_find(key(last.handle).c_str())->flags & PFA_F_LENT);
    pfa_dir_cache_drop(key(last.handle).c_str());
}

// The traces of the debug switch, read once per process: a child of its own.
void openTwiceTraced() {
    cttest::stdoutToStderr();
    setenv("___DIR_CACHE_DEBUG", "yes", 1);
    TempDir dir;
    ageFolder(dir.path());
    Dir open(dir.path());
    pfa_open_dir(open.handle);
    pfa_close(open.handle);
    pfa_open_dir(open.handle);
    pfa_close(open.handle);
    pfa_dir_cache_drop(key(open.handle).c_str());
    std::exit(pfa_dir_cache_debug() == 1 ? 0 : 1);
}

TEST_F(DirCache, DebugSwitchTracesOpensAndFreshness) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openTwiceTraced(), testing::ExitedWithCode(0),
                "dir_cache> opening C:.* the hard way .*nt_cache> C:.* OK [0-9]+/[0-9]+/2020 "
                ".*dir_cache> opening C:.* from cache.*dir_cache> nuked C:");
}

}  // namespace
