// Pages about to be written (btk/pages.h): one system call maps the pages
// holding a large block, as the kernel's residency map shows; small blocks
// and refused calls leave the pages to fault in as written; content stays.

#include "btk/pages.h"

#include "winshim/syscall.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

struct Advice {
    std::uintptr_t start;
    std::size_t bytes;
    int advice;
};
std::vector<Advice>* gSeen = nullptr;
int gRefuse = 0;  // errno to refuse with; 0 passes the call on

int recordMadvise(void* start, size_t bytes, int advice) {
    gSeen->push_back({reinterpret_cast<std::uintptr_t>(start), bytes, advice});
    if (gRefuse != 0) {
        errno = gRefuse;
        return -1;
    }
    return ::madvise(start, bytes, advice);
}

// Pages of [at, at + pages) the kernel holds in memory.
int residentPages(const char* at, std::size_t pages) {
    std::vector<unsigned char> in(pages);
    if (mincore(const_cast<char*>(at), pages * sysconf(_SC_PAGESIZE), in.data()) != 0)
        return -1;
    int n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

struct Mapping {
    static constexpr std::size_t kPages = 64;
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char* base = nullptr;
    Mapping() {
        void* m = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        base = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    }
    ~Mapping() {
        if (base != nullptr)
            munmap(base, kPages * page);
    }
};

}  // namespace

TEST(BtkMapPages, ALargeBlockIsMappedAtOncePagesRoundedOutSmallOnesLeftAlone) {
    Mapping m;
    ASSERT_NE(m.base, nullptr);
    const std::size_t page = m.page, least = kBtkMapPagesLeast;
    struct Row {
        std::size_t offset, bytes;  // the block, in the mapping
        std::size_t first, end;     // pages asked for, in bytes from the mapping's start
    } rows[] = {
        {0, least, 0, least},                                                // whole pages
        {16 * page + 100, least + 50, 16 * page, 16 * page + least + page},  // rounded out
        {40 * page, least - 1, 0, 0},                                        // too small: no call
    };
    std::vector<Advice> seen;
    gSeen = &seen;
    winshim::sys::ScopedOverride o("madvise", &recordMadvise);
    for (const Row& r : rows) {
        seen.clear();
        btkMapPagesForWrite(m.base + r.offset, r.bytes);
        if (r.end == 0) {
            EXPECT_TRUE(seen.empty()) << r.offset;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << r.offset;
        EXPECT_EQ(seen[0].start, reinterpret_cast<std::uintptr_t>(m.base + r.first));
        EXPECT_EQ(seen[0].bytes, r.end - r.first);
        EXPECT_EQ(seen[0].advice, MADV_POPULATE_WRITE);
    }
}

TEST(BtkMapPages, MappedPagesAreResidentAndKeepTheirContent) {
    Mapping m;
    ASSERT_NE(m.base, nullptr);
    if (::madvise(m.base + 63 * m.page, m.page, MADV_POPULATE_WRITE) != 0)
        GTEST_SKIP() << "this kernel cannot map pages ahead";
    std::memcpy(m.base + 2 * m.page, "kept", 5);
    ASSERT_EQ(residentPages(m.base, 32), 1);
    btkMapPagesForWrite(m.base, 32 * m.page);
    EXPECT_EQ(residentPages(m.base, 32), 32);
    EXPECT_STREQ(m.base + 2 * m.page, "kept");
    EXPECT_EQ(m.base[5 * m.page], 0);
    btkMapPagesForWrite(m.base + 40 * m.page, kBtkMapPagesLeast - 1);
    EXPECT_EQ(residentPages(m.base + 40 * m.page, 8), 0);
}

TEST(BtkMapPages, ARefusedCallLeavesThePagesToFaultIn) {
    Mapping m;
    ASSERT_NE(m.base, nullptr);
    std::vector<Advice> seen;
    gSeen = &seen;
    gRefuse = EINVAL;  // as an older kernel answers
    {
        winshim::sys::ScopedOverride o("madvise", &recordMadvise);
        btkMapPagesForWrite(m.base, 16 * m.page);
        btkMapPagesForWrite(m.base, 16 * m.page);  // asked again: no state kept
    }
    gRefuse = 0;
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(residentPages(m.base, 16), 0);
    m.base[3 * m.page] = 'w';  // written as usual
    EXPECT_EQ(m.base[3 * m.page], 'w');
}
