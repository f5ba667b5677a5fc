// A structure held until it is accepted (heldlines.h).

#include "heldlines.h"

#include "linecheck.h"
#include "ugcinternal.h"

#include "coretools/pfa.h"
#include "coretools/ugcio.h"

#include "btk/crt.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace coretools::ugcwalk {

namespace {

constexpr size_t kMostHeldInMemory = size_t{2} << 20;
// Below two units the buffer could not hold a unit left by earlier
// structures beside the lines it moves on.
constexpr size_t kLeastHeldInMemory = size_t{2} * UGC_BUFFER_ALLOC;

std::atomic<size_t> gBound{kMostHeldInMemory};

// The held structures of this thread, innermost first: a hook may write
// another handle's structure inside one.
thread_local HeldLines* tHeld = nullptr;

// A private file no name leads to in one folder: made unnamed where the
// file system can, else made under a fresh name and unlinked at once. None
// when none can be made there.
winshim::sys::UniqueFd privateFileIn(const std::string& dir) {
    winshim::sys::UniqueFd fd(
        winshim::sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid())
        return fd;
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/.ugc-held-%ld-%u", static_cast<long>(getpid()),
                      serial.fetch_add(1, std::memory_order_relaxed));
        const std::string path = dir + name;
        fd.reset(winshim::sys::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.valid()) {
            if (winshim::sys::unlink(path.c_str()) != 0)
                fd.reset();
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return winshim::sys::UniqueFd();
}

// The private file: in the folder of temporary files ($TMPDIR), and in
// /tmp where that names none or one that cannot take it (a folder gone, a
// full or read-only file system).
winshim::sys::UniqueFd privateFile() {
    const char* folder = btk_getenv("TMPDIR");
    if (folder && *folder && std::strcmp(folder, "/tmp") != 0) {
        winshim::sys::UniqueFd fd = privateFileIn(folder);
        if (fd.valid())
            return fd;
    }
    return privateFileIn("/tmp");
}

// Reads up to n bytes at the file's position; -1 on a failed read.
long readSome(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = winshim::sys::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<long>(got);
}

}  // namespace

size_t heldMemoryBound() { return gBound.load(std::memory_order_relaxed); }

size_t setHeldMemoryBound(size_t bytes) {
    if (bytes < kLeastHeldInMemory)
        bytes = kLeastHeldInMemory;
    if (bytes > kMostHeldInMemory)
        bytes = kMostHeldInMemory;
    return gBound.exchange(bytes, std::memory_order_relaxed);
}

HeldLines* heldLinesOf(const ugc_file* h) {
    for (HeldLines* p = tHeld; p; p = p->mOuter)
        if (p->mH == h)
            return p;
    return nullptr;
}

bool heldWriteFailed(const ugc_file* h) {
    if (!(h->flags & UGC_HELD_LINES))
        return false;
    const HeldLines* held = heldLinesOf(h);
    return held && held->failed();
}

HeldLines::HeldLines(ugc_file* h) : mH(h), mOn(h->line_guard == 3 && !(h->flags & UGC_HELD_LINES)) {
    if (!mOn)
        return;
    if (!(h->flags & UGC_DIRTY) && h->buf_len > 0) {
        // What a read left in the buffer goes, as an append drops it.
        int pos = 0;
        ugc_tell(h, &pos);
        ugc_reset_buffer(h);
        ugc_seek(h, pos);
    }
    mMark = h->buf_pos;
    mSize = h->buf_size;
    mDecl = h->decl_count;
    mRefused = h->lines_refused;
    h->flags |= UGC_HELD_LINES;
    mOuter = tHeld;
    tHeld = this;
}

// The handle appends plain bytes at the end of a temporary the library
// made for it (a whole-file write's, an output handle's, a remote file's
// local copy): a structure's lines may go there before it is accepted, and
// a refusal cuts the file back.
bool HeldLines::writesThrough() const {
    const ugc_file* h = mH;
    if (h->compressing || !h->pfa || h->main_pfa || (h->flags & UGC_NO_SEEK))
        return false;
    const bool temporary = (h->temp_copy_name && (h->flags & UGC_TEMP_COPY)) || h->local_copy_name;
    return temporary && (h->open_mode == UGC_OPEN_WRITE || h->open_mode == UGC_OPEN_WRITE_SEEK);
}

void HeldLines::fail() {
    mFailed = true;
    mH->write_failed = -1;
    ugc_set_write_failed();
    // Nothing more of the structure is written.
    mH->line_guard = 4;
}

bool HeldLines::makeRoom(int more) {
    ugc_file* h = mH;
    if (mFailed) {
        // The structure is lost already: what comes is dropped.
        h->buf_pos = mMark;
        h->bin_ptr = h->buf + h->buf_pos;
        return true;
    }
    // A handle that writes through does so from its first full unit on: a
    // unit written while it is in the processor's cache costs what an
    // unheld write costs. Elsewhere the buffer grows to the bound first,
    // so that only a structure past it takes a private file.
    const size_t bound = heldMemoryBound();
    if (mPast == Past::kInMemory && !writesThrough() && static_cast<size_t>(h->buf_alloc) < bound) {
        long long size = static_cast<long long>(h->buf_alloc) * 2;
        if (size < static_cast<long long>(h->buf_pos) + more)
            size = static_cast<long long>(h->buf_pos) + more;
        if (size > static_cast<long long>(bound))
            size = static_cast<long long>(bound);
        if (growHeldBlock(h, static_cast<int>(size))) {
            h->buf_size = h->buf_alloc;
            return true;
        }
        // No memory to grow: the lines go on as past the bound.
    }
    if (mPast == Past::kInMemory)
        mPast = writesThrough() ? Past::kThrough : Past::kPrivateFile;
    if (mPast == Past::kThrough) {
        if (!mStartKnown) {
            // Earlier structures' bytes first: the structure starts after them.
            if (mMark > 0 && writeHeldBytes(h, h->buf, mMark) != 0) {
                fail();
                return makeRoom(more);
            }
            mStart = h->buf_file_pos;
            mSumA = h->sum_a;
            mSumB = h->sum_b;
            mPartBytes = h->part_bytes;
            mStartKnown = true;
        }
        if (writeHeldBytes(h, h->buf + mMark, h->buf_pos - mMark) != 0) {
            fail();
            return makeRoom(more);
        }
        mMark = 0;
    } else {
        if (!mFile.valid())
            mFile = privateFile();
        if (!mFile.valid() || !winshim::sys::writeAll(mFile.get(), h->buf + mMark,
                                                      static_cast<size_t>(h->buf_pos - mMark))) {
            fail();
            return makeRoom(more);
        }
        // From here on a unit at a time, for the same reason.
        const int next = mMark + UGC_BUFFER_UNIT;
        h->buf_size = next < h->buf_alloc ? next : h->buf_alloc;
    }
    h->buf_pos = mMark;
    h->bin_ptr = h->buf + h->buf_pos;
    return true;
}

// Cuts the handle's temporary back to where the structure started.
bool HeldLines::cutBack() {
    ugc_file* h = mH;
    const bool cut =
        pfa_truncate_file(h->pfa, mStart) == 0 && pfa_set_file_position(h->pfa, mStart) == 0;
    h->buf_file_pos = mStart;
    h->sum_a = mSumA;
    h->sum_b = mSumB;
    h->part_bytes = mPartBytes;
    return cut;
}

// The accepted structure's lines from the private file to the stream. What
// earlier structures left in the buffer (less than a unit) and the held
// lines go out as one stream would, a whole unit a flush, so that a
// compressing handle's coder meets them as it meets the same structure
// unheld. A stream cannot take bytes back: where a read of the private file
// or a write of the stream fails, the copy stops there, leaving the earlier
// structures whole and the units of this one already out.
bool HeldLines::copyOut() {
    ugc_file* h = mH;
    if (h->buf_pos > mMark && !winshim::sys::writeAll(mFile.get(), h->buf + mMark,
                                                      static_cast<size_t>(h->buf_pos - mMark)))
        return false;
    h->buf_pos = mMark;
    h->bin_ptr = h->buf + h->buf_pos;
    const auto flush = [h](int count) {
        h->buf_pos = count;
        h->bin_ptr = h->buf + count;
        if (count > 0) {
            h->flags |= UGC_DIRTY;
            ugc_flush(h, 0);
        }
        return h->write_failed != -1;
    };
    int at = mMark;
    if (at >= UGC_BUFFER_UNIT) {
        if (!flush(at))
            return false;
        at = 0;
    }
    if (winshim::sys::lseek(mFile.get(), 0, SEEK_SET) != 0) {
        flush(at);
        return false;
    }
    for (;;) {
        const int room = UGC_BUFFER_UNIT - at;
        const long n = readSome(mFile.get(), h->buf + at, static_cast<size_t>(room));
        if (n < 0) {
            flush(at);
            return false;
        }
        if (!flush(at + static_cast<int>(n)))
            return false;
        if (n < room)
            return true;
        at = 0;
    }
}

bool HeldLines::end(bool refused) {
    if (!mOn)
        return true;
    mOn = false;
    tHeld = mOuter;
    mH->flags &= ~UGC_HELD_LINES;
    bool whole = !mFailed;
    if (mFailed)
        refused = true;  // nothing of it goes to the stream
    if (mPast == Past::kThrough && refused && mStartKnown) {
        mMark = 0;
        // A cut back that fails leaves the lines in the file: a failed
        // write, whatever refused the structure.
        if (!cutBack()) {
            if (!mFailed)
                fail();
            whole = false;
        }
    } else if (mPast == Past::kPrivateFile && !refused && !copyOut()) {
        fail();
        whole = false;
        mH->buf_pos = 0;  // what came back of it is dropped
        mMark = 0;
        refused = true;
    }
    mFile.reset();
    // A failed write is no refusal: it is not counted as one.
    if (!whole)
        mH->lines_refused = mRefused;
    if (refused) {
        mH->buf_pos = mMark;
        mH->bin_ptr = mH->buf + mMark;
        if (mMark == 0)
            mH->flags &= ~UGC_DIRTY;
        if (mH->data_format == 1 && mH->decl_count != mDecl) {
            mH->decl_count = mDecl;
            ugc_count_write();
            ugc_new_field_numbers(mH);
        }
    }
    mH->buf_size = mSize;
    if (mH->buf_pos >= mSize)
        ugc_flush(mH, 0);
    return whole;
}

}  // namespace coretools::ugcwalk
