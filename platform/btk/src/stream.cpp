// Base-library streams (btk/stream.h): serializers, the file buffer, formatted input and
// output, file and memory streams.
//
// Divisions, in order:
//   1. serializers
//   2. btkFileBuf
//   3. btkStreamBase
//   4. btkIStream / btkOStream
//   5. btkFileStream
//   6. btkMemStream
#include "btk/stream.h"

#include "sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// 1. serializers
// ---------------------------------------------------------------------------

namespace {

// Carries only a name and converts nothing. It keeps the pointer it is given, so the text must
// outlive it, as the string literals below do.
class PassThroughSerializer : public btkSerializer {
public:
    explicit PassThroughSerializer(const char* name) : mName(name) {}
    const char* GetName() const override { return mName; }

private:
    const char* mName;
};

}  // namespace

btkSerializer* btkGetByteSerializer() {
    // Built on the first call and shared by later ones: callers must not delete it.
    static PassThroughSerializer s("byte");
    return &s;
}

// The same object as the byte serializer, so its GetName answers "byte".
btkSerializer* btkGetBinarySerializer() { return btkGetByteSerializer(); }

btkSerializer* btkGetAsciiSerializer() {
    static PassThroughSerializer s("ascii");
    return &s;
}

// ---------------------------------------------------------------------------
// 2. btkFileBuf
// ---------------------------------------------------------------------------

btkFileBuf::btkFileBuf(size_t bufferSize) : mCapacity(bufferSize) {}

btkFileBuf::~btkFileBuf() { Close(); }

bool btkFileBuf::Open(const std::string& path, int openFlags, int mode) {
    Close();
    mFd = btksys::openFile(path, openFlags, static_cast<mode_t>(mode));
    return mFd >= 0;
}

// One successful read, which may be shorter than `size`; 0 means end of file. Only an interrupted
// call is repeated.
long btkFileBuf::Read(char* data, size_t size) {
    if (mFd < 0)
        return -1;
    for (;;) {
        ssize_t n = btksys::readFd(mFd, data, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1;
    }
}

// The system may accept fewer bytes than offered, so each round goes on from where the last one
// stopped. On failure, part of the data may already be written.
bool btkFileBuf::WriteAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = btksys::writeFd(mFd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool btkFileBuf::Write(const char* data, size_t size) {
    if (mFd < 0)
        return false;
    // With a capacity of 100 and 60 bytes pending, 50 more do not fit: the 60 are flushed first,
    // which keeps the bytes in order, and the 50 then wait. A piece of 150 would go straight to
    // the file after the flush.
    if (mPending.size() + size <= mCapacity) {
        mPending.append(data, size);
        return true;
    }
    if (!Flush())
        return false;
    if (size <= mCapacity) {
        mPending.append(data, size);
        return true;
    }
    return WriteAll(data, size);
}

bool btkFileBuf::Flush() {
    if (mFd < 0)
        return mPending.empty();
    bool ok = WriteAll(mPending.data(), mPending.size());
    // Cleared even after a failure: part may have been written, and a second flush would repeat
    // it.
    mPending.clear();
    return ok;
}

bool btkFileBuf::Close() {
    if (mFd < 0)
        return true;
    // Flushing needs the descriptor, so it comes before the close. A failed flush still closes the
    // file but makes the answer false.
    bool ok = Flush();
    // allow(hand-close): the file buffer's Close answers whether the close succeeded after the
    // flush
    if (btksys::closeFd(mFd) != 0)
        ok = false;
    mFd = -1;
    return ok;
}

// ---------------------------------------------------------------------------
// 3. btkStreamBase
// ---------------------------------------------------------------------------

btkStreamBase::~btkStreamBase() = default;

// Bits add up; they stay set until Attach starts afresh.
int btkStreamBase::SetError(int bits) {
    mState |= bits;
    return mState;
}

void btkStreamBase::Attach(std::unique_ptr<btkStreamBuf> buf) {
    Detach();
    mBuf = std::move(buf);
    // Clears earlier errors, so a caller that wants to report a failure must set it after Attach,
    // as OpenWith does.
    mState = BTK_STREAM_GOOD;
}

bool btkStreamBase::Detach() {
    bool ok = true;
    if (mBuf)
        ok = mBuf->Close();
    mBuf.reset();
    // The read-ahead came from the old buffer and must not be read as part of the next one. The
    // error bits are left alone.
    mIn.clear();
    mInPos = 0;
    return ok;
}

// Answers 0 to 255, or -1 on end or error. The cast to unsigned char keeps a 0xFF byte from
// looking like -1.
int btkStreamBase::NextByte() {
    if (mInPos < mIn.size())
        return static_cast<unsigned char>(mIn[mInPos++]);
    if (!mBuf) {
        SetError(BTK_STREAM_FAIL);
        return -1;
    }
    mIn.resize(8192);
    long n = mBuf->Read(mIn.data(), mIn.size());
    if (n <= 0) {
        mIn.clear();
        mInPos = 0;
        SetError(n < 0 ? BTK_STREAM_BAD : BTK_STREAM_EOF);
        return -1;
    }
    mIn.resize(static_cast<size_t>(n));
    // The first byte of the refill is handed out right here, so reading goes on at the second.
    mInPos = 1;
    return static_cast<unsigned char>(mIn[0]);
}

// ---------------------------------------------------------------------------
// 4. btkIStream / btkOStream
// ---------------------------------------------------------------------------

btkIStream& btkIStream::Read(btkString& line, char delimiter) {
    line.clear();
    if (IsFail()) {
        SetError(BTK_STREAM_FAIL);
        return *this;
    }
    // Tells an unterminated last line from no line at all. For "a\nb" the first call gives "a",
    // the second "b" with only the end bit added, and the third fails. An empty line counts as
    // read, because its delimiter was seen.
    bool any = false;
    for (;;) {
        if (mInPos == mIn.size()) {
            if (NextByte() < 0) {  // refills the read-ahead
                if (!any)
                    SetError(BTK_STREAM_FAIL);
                break;
            }
            // It may itself be the delimiter, so the search below has to see it.
            --mInPos;  // the byte stays in the read-ahead
        }
        any = true;
        // Whole runs of the read-ahead at once, up to the delimiter.
        const char* from = mIn.data() + mInPos;
        const size_t avail = mIn.size() - mInPos;
        const void* hit = std::memchr(from, delimiter, avail);
        const size_t run = hit ? static_cast<size_t>(static_cast<const char*>(hit) - from) : avail;
        line.append(from, run);
        mInPos += run;
        if (hit) {
            // The delimiter is consumed but not stored in the line.
            ++mInPos;
            break;
        }
    }
    return *this;
}

size_t btkIStream::Read(char* data, size_t size) {
    if (IsFail())
        return 0;
    // The read-ahead first, then straight from the buffer into `data`.
    size_t got = std::min(size, mIn.size() - mInPos);
    if (got > 0) {
        std::memcpy(data, mIn.data() + mInPos, got);
        mInPos += got;
    }
    // Reached with bytes still wanted only once the read-ahead is used up, so going round it keeps
    // the order. Short reads are repeated until `size` is met; a smaller count comes with an error
    // or end bit.
    while (got < size) {
        if (!Buf()) {
            SetError(BTK_STREAM_FAIL);
            break;
        }
        const long n = Buf()->Read(data + got, size - got);
        if (n <= 0) {
            SetError(n < 0 ? BTK_STREAM_BAD : BTK_STREAM_EOF);
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

btkOStream& btkOStream::Write(const char* data, size_t size) {
    if (!Buf()) {
        SetError(BTK_STREAM_FAIL);
        return *this;
    }
    if (size > 0 && !Buf()->Write(data, size))
        SetError(BTK_STREAM_BAD);
    return *this;
}

btkOStream& btkOStream::Flush() {
    // Having no buffer is no error here, unlike in Write.
    if (Buf() && !Buf()->Flush())
        SetError(BTK_STREAM_BAD);
    return *this;
}

btkOStream& btkOStream::operator<<(const char* s) { return s ? Write(s, std::strlen(s)) : *this; }

namespace {
template <typename T>
std::string decimal(T v) {
    return std::to_string(v);
}
}  // namespace

btkOStream& btkOStream::operator<<(int v) { return *this << decimal(v); }
btkOStream& btkOStream::operator<<(long v) { return *this << decimal(v); }
btkOStream& btkOStream::operator<<(long long v) { return *this << decimal(v); }
btkOStream& btkOStream::operator<<(unsigned v) { return *this << decimal(v); }
btkOStream& btkOStream::operator<<(unsigned long v) { return *this << decimal(v); }
btkOStream& btkOStream::operator<<(unsigned long long v) { return *this << decimal(v); }

btkOStream& btkOStream::operator<<(double v) {
    char buf[64];
    // %g keeps six significant digits, so 1234567.0 is written as 1.23457e+06 and may not read
    // back as the same value.
    std::snprintf(buf, sizeof buf, "%g", v);
    return *this << buf;
}

// Flushes as well, so each use on a file stream writes out what is pending.
btkOStream& endl(btkOStream& os) {
    os.Write("\n", 1);
    return os.Flush();
}

// ---------------------------------------------------------------------------
// 5. btkFileStream
// ---------------------------------------------------------------------------

btkFileStream::~btkFileStream() { Close(); }

// The caller owns the result; OpenWith wraps it at once and treats null as a failed open.
btkFileBuf* btkFileStream::CreateFileBuf() { return new btkFileBuf(); }

bool btkFileStream::OpenWith(const std::string& path, int flags) {
    // The old file is flushed and closed first, so reopening the same path sees its last bytes, or
    // truncates after them.
    Close();
    std::unique_ptr<btkFileBuf> buf(CreateFileBuf());
    if (!buf || !buf->Open(path, flags)) {
        Attach(nullptr);
        SetError(BTK_STREAM_FAIL);
        return false;
    }
    Attach(std::move(buf));
    mOpen = true;
    return true;
}

bool btkFileStream::Open(const std::string& path, int mode, btkSerializer*) {
    if (mode == READ)
        return OpenWith(path, O_RDONLY);
    if (mode == WRITE)
        return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC);
    // Any other mode still closes the current file before failing.
    Close();
    SetError(BTK_STREAM_FAIL);
    return false;
}

bool btkFileStream::Create(const std::string& path, btkSerializer*, bool failIfExists) {
    // O_EXCL makes the open itself fail on an existing path, leaving no gap between a check and
    // the creation.
    return OpenWith(path, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC));
}

bool btkFileStream::Close() {
    if (!mOpen)
        return true;
    mOpen = false;
    // An earlier error counts too: a failed flush leaves nothing pending, so the closing flush
    // alone could succeed.
    bool ok = !IsBad();
    if (!Detach())
        ok = false;
    return ok;
}

// ---------------------------------------------------------------------------
// 6. btkMemStream
// ---------------------------------------------------------------------------

class btkMemStream::Buffer : public btkStreamBuf {
public:
    long Read(char* data, size_t size) override {
        // `readPos` never passes the end of `bytes`, or this subtraction would wrap. Read bytes
        // stay stored; at the end the answer is 0, which the stream reports as its end.
        size_t n = std::min(size, bytes.size() - readPos);
        std::memcpy(data, bytes.data() + readPos, n);
        readPos += n;
        return static_cast<long>(n);
    }
    bool Write(const char* data, size_t size) override {
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
    size_t readPos = 0;
};

btkMemStream::btkMemStream() = default;

btkMemStream::~btkMemStream() { Close(); }

bool btkMemStream::Open(btkSerializer*) {
    auto mem = std::make_unique<Buffer>();
    // A plain pointer to the buffer that the stream base owns, valid only while that buffer is
    // attached; Close therefore resets it.
    mMem = mem.get();
    Attach(std::move(mem));
    mOpen = true;
    return true;
}

bool btkMemStream::Close() {
    mOpen = false;
    mMem = nullptr;
    return Detach();
}

size_t btkMemStream::GetSize() const {
    if (!mMem)
        return 0;
    // Unread bytes lie in two places. After writing 10000 and reading a 100-byte line, delimiter
    // included, 1808 are left in the buffer and 8092 in the read-ahead: 9900.
    return (mMem->bytes.size() - mMem->readPos) + (mIn.size() - mInPos);
}

std::string btkMemStream::TakeData() {
    std::string out;
    if (!mMem)
        return out;
    // Nothing was read yet, so the whole string is handed over without copying. Otherwise the rest
    // of the read-ahead goes first, being older than what the buffer still holds.
    if (mInPos == mIn.size() && mMem->readPos == 0) {
        out.swap(mMem->bytes);
    } else {
        out.assign(mIn, mInPos);
        out.append(mMem->bytes, mMem->readPos);
        mMem->bytes.clear();
    }
    // `bytes` is empty in both cases, so the position has to return to 0 with it.
    mMem->readPos = 0;
    mIn.clear();
    mInPos = 0;
    return out;
}

void btkMemStream::Adopt(std::string&& bytes) {
    if (!mMem)
        Open();
    // With nothing unread, the string is moved in and replaces bytes already read. Otherwise it is
    // copied behind the unread ones.
    if (GetSize() == 0) {
        mMem->bytes = std::move(bytes);
        mMem->readPos = 0;
        mIn.clear();
        mInPos = 0;
        return;
    }
    mMem->bytes.append(bytes);
}

// Unlike GetSize, this includes bytes already read that are still stored. The reference is to the
// live buffer: later writes change it, and Close or a new Open ends it.
const std::string& btkMemStream::GetData() const {
    static const std::string empty;
    return mMem ? mMem->bytes : empty;
}
