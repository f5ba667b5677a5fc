#pragma once
// A structure held until it is accepted (ugcstruct.h, rule 15): the line
// writer holds the lines of a structure whose check left values to the
// guard during its write (line_guard 3), so that a refusal leaves nothing of
// it in the stream.

#include "coretools/ugc.h"

#include "winshim/syscall.h"

#include <cstddef>

namespace coretools::ugcwalk {

// The bytes of held lines a handle keeps in memory, at most 2 MiB; past
// them the lines go on (written through into the handle's own temporary,
// or into a private unnamed file) until the structure is accepted.
size_t heldMemoryBound();
// For tests: a lower bound (at least two buffer units); the previous one.
size_t setHeldMemoryBound(size_t bytes);

// A structure whose check left values to the guard (line_guard 3) is held
// while it is written (rule 15): accepted, it goes to the stream; refused,
// its bytes are dropped, and with them the field numbers first given inside
// it, which a new generation gives again. Nested writes, made inside a
// hook, join the outermost held one. Up to heldMemoryBound() bytes stay in
// the handle's buffer; past it the lines go on: where the handle appends
// plain bytes at the end of a temporary the library made for it, into that
// file, which a refusal cuts back to the structure's start; elsewhere (a
// compressing handle, standard output, a pipe, any other stream) into a
// private unnamed file, copied to the stream once the structure is
// accepted. A structure that cannot be held so (a write of its lines or
// its private file failed) is a failed write: the handle's write_failed
// and the process-wide latch are set, nothing of it reaches the stream.
class HeldLines {
public:
    explicit HeldLines(ugc_file* h);
    ~HeldLines() { end(true); }  // unwound by an exception: nothing of it
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // The structure ends, accepted or refused; false when it could not be
    // held or copied out whole (a failed write).
    bool end(bool refused);
    // The held buffer is full: grown up to the bound, or its lines moved
    // on. Always makes room; a failure to hold marks the write failed and
    // drops what follows.
    bool makeRoom(int more);
    bool failed() const { return mFailed; }

private:
    enum class Past { kInMemory, kThrough, kPrivateFile };
    bool writesThrough() const;
    void fail();
    bool cutBack();
    bool copyOut();

    friend HeldLines* heldLinesOf(const ugc_file* h);

    ugc_file* mH;
    bool mOn;
    int mMark = 0;
    int mSize = 0;
    int mDecl = 0;
    int mRefused = 0;  // the handle's lines_refused when it began
    HeldLines* mOuter = nullptr;
    Past mPast = Past::kInMemory;
    bool mFailed = false;
    // Written through: where the structure starts in the file, and the
    // handle's checksum and part count there.
    bool mStartKnown = false;
    int mStart = 0;
    uint16_t mSumA = 0;
    uint16_t mSumB = 0;
    int mPartBytes = 0;
    winshim::sys::UniqueFd mFile;  // the private file
};

// The held structure of this thread whose handle is h, or null.
HeldLines* heldLinesOf(const ugc_file* h);
// A structure of h is held and could not be held whole: a failed write.
bool heldWriteFailed(const ugc_file* h);

// The byte layer's part: a held buffer grown to size usable bytes by a
// new block taking only the held bytes (nothing filled); false when memory
// refuses. And count bytes written plain to the handle's stream at its
// position, counted in its position, checksum and part; 0 or a failure.
bool growHeldBlock(ugc_file* h, int size);
int writeHeldBytes(ugc_file* h, const unsigned char* bytes, int count);

}  // namespace coretools::ugcwalk
