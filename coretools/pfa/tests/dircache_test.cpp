// Opening folders through the layer and the cache of their listings: a
// second open borrows the listing of the first, prefixes are never kept,
// eviction and the maximum, the global switch and the allowed folders,
// freshness by folder times and by change notifications, and the events
// around opening and switching.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/procs.h"

#include "ct_testutil.h"
#include "pfainternal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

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
    EXPECT_EQ(pfa_dir_read_next(entry, entry), PFA_E_NOT_VALID);
    pfa_free_kdx_file(&entry);
    pfa_close(open.handle);
}

}  // namespace
