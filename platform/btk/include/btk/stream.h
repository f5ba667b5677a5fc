#pragma once
// Streams of the base library.
//
//   btkStreamBase    state word (eof / fail / bad) and the buffer behind it
//   btkIStream       reading: line reads, byte reads
//   btkOStream       writing: inserters, endl
//   btkFileBuf       a file behind a stream (POSIX descriptor, own buffer)
//   btkFileStream    file opened for reading (mode 1) or writing (mode 2)
//   btkMemStream     an in-memory buffer: write, then read back
//
// Serializers choose how bytes reach the buffer. On this system both the
// byte (binary) and the ASCII serializer pass bytes unchanged: narrow text is
// UTF-8 and line ends are "\n" on both sides, so there is nothing to convert.
// They exist so callers can name the one they mean.

#include "btk/string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// ===========================================================================
// Serializers
// ===========================================================================

class btkSerializer {
public:
    virtual ~btkSerializer() = default;
    virtual const char* GetName() const = 0;
};

btkSerializer* btkGetByteSerializer();
btkSerializer* btkGetBinarySerializer();  // the byte serializer
btkSerializer* btkGetAsciiSerializer();

// ===========================================================================
// Buffers
// ===========================================================================

class btkStreamBuf {
public:
    virtual ~btkStreamBuf() = default;
    // Bytes read (0 at the end), or -1 on a read error.
    virtual long Read(char* data, size_t size) = 0;
    virtual bool Write(const char* data, size_t size) = 0;
    virtual bool Flush() { return true; }
    virtual bool Close() { return Flush(); }
};

// A file descriptor with a write buffer of `bufferSize` bytes (0: every
// write goes straight to the file).
class btkFileBuf : public btkStreamBuf {
public:
    explicit btkFileBuf(size_t bufferSize = 8192);
    ~btkFileBuf() override;

    bool Open(const std::string& path, int openFlags, int mode = 0666);
    bool IsOpen() const { return mFd >= 0; }
    long Read(char* data, size_t size) override;
    bool Write(const char* data, size_t size) override;
    bool Flush() override;
    bool Close() override;

private:
    bool WriteAll(const char* data, size_t size);

    int mFd = -1;
    size_t mCapacity;
    std::string mPending;
};

// ===========================================================================
// Stream state
// ===========================================================================

enum : int {
    BTK_STREAM_GOOD = 0,
    BTK_STREAM_EOF = 1,   // a read reached the end
    BTK_STREAM_FAIL = 2,  // an operation could not be done (not open, nothing read)
    BTK_STREAM_BAD = 4,   // the system reported an error
};

class btkStreamBase {
public:
    virtual ~btkStreamBase();

    int GetState() const { return mState; }
    bool IsGood() const { return mState == BTK_STREAM_GOOD; }
    bool IsEof() const { return (mState & BTK_STREAM_EOF) != 0; }
    bool IsFail() const { return (mState & (BTK_STREAM_FAIL | BTK_STREAM_BAD)) != 0; }
    bool IsBad() const { return (mState & BTK_STREAM_BAD) != 0; }
    void ClearState() { mState = BTK_STREAM_GOOD; }

    // Adds error bits to the state word and answers the new state. Subclasses
    // may change how errors are recorded.
    virtual int SetError(int bits);

protected:
    btkStreamBase() = default;
    void Attach(std::unique_ptr<btkStreamBuf> buf);  // replaces (closing) the old one
    bool Detach();                                   // closes; answers the close result
    btkStreamBuf* Buf() const { return mBuf.get(); }

    // Read-ahead, shared by the reading operations.
    int NextByte();  // -1 at the end or on error (state set)
    std::string mIn;
    size_t mInPos = 0;

private:
    std::unique_ptr<btkStreamBuf> mBuf;
    int mState = BTK_STREAM_GOOD;
};

// ===========================================================================
// btkIStream / btkOStream
// ===========================================================================

class btkIStream : public virtual btkStreamBase {
public:
    // Reads up to `delimiter` (consumed, not stored) into `line`, which is
    // replaced. At the end of the data the EOF bit is set; when nothing at all
    // could be read the FAIL bit too. A read error sets BAD.
    btkIStream& Read(btkString& line, char delimiter = '\n');
    // Reads up to `size` bytes; answers how many were read (fewer at the end,
    // which sets EOF).
    size_t Read(char* data, size_t size);
};

class btkOStream : public virtual btkStreamBase {
public:
    btkOStream& Write(const char* data, size_t size);
    btkOStream& Flush();

    btkOStream& operator<<(const char* s);
    btkOStream& operator<<(const std::string& s) { return Write(s.data(), s.size()); }
    btkOStream& operator<<(char c) { return Write(&c, 1); }
    btkOStream& operator<<(int v);
    btkOStream& operator<<(long v);
    btkOStream& operator<<(long long v);
    btkOStream& operator<<(unsigned v);
    btkOStream& operator<<(unsigned long v);
    btkOStream& operator<<(unsigned long long v);
    btkOStream& operator<<(double v);
    btkOStream& operator<<(btkOStream& (*manip)(btkOStream&)) { return manip(*this); }
};

// Writes "\n" and flushes.
btkOStream& endl(btkOStream& os);

// ===========================================================================
// btkFileStream
// ===========================================================================

class btkFileStream : public btkIStream, public btkOStream {
public:
    enum : int { READ = 1, WRITE = 2 };

    btkFileStream() = default;
    ~btkFileStream() override;

    // Mode 1 reads an existing file; mode 2 creates or truncates it for
    // writing. False (and FAIL set) when it cannot be opened.
    bool Open(const std::string& path, int mode, btkSerializer* serializer = nullptr);
    // Creates (or truncates) the file and opens it for writing; with
    // `failIfExists` an existing file is left alone and the answer is false.
    bool Create(const std::string& path, btkSerializer* serializer = nullptr,
                bool failIfExists = false);
    // Flushes and closes; false when a write or the close failed.
    bool Close();
    bool IsOpen() const { return mOpen; }

protected:
    // Buffer factory: the buffer the stream reads and writes through.
    virtual btkFileBuf* CreateFileBuf();

private:
    bool OpenWith(const std::string& path, int flags);
    bool mOpen = false;
};

// ===========================================================================
// btkMemStream
// ===========================================================================

class btkMemStream : public btkIStream, public btkOStream {
public:
    btkMemStream();
    ~btkMemStream() override;

    // Empties the stream and makes it ready for writing and reading.
    bool Open(btkSerializer* serializer = nullptr);
    bool Close();
    bool IsOpen() const { return mOpen; }

    // Bytes held (written and not yet read).
    size_t GetSize() const;
    // Every byte written, read or not.
    const std::string& GetData() const;
    // Takes the bytes not yet read (moved out, not copied, when none was
    // read); the stream is left open and empty.
    std::string TakeData();
    // Gives the stream `bytes` to read after what it holds; an empty stream
    // takes the text itself, without a copy. Opens a closed stream first.
    void Adopt(std::string&& bytes);

private:
    class Buffer;
    Buffer* mMem = nullptr;  // owned by the base's buffer slot while open
    bool mOpen = false;
};
