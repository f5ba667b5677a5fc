// The portable file layer's streams: one buffered stream type over disk files,
// pipes and sockets, text-mode line ends, statuses and the open-stream list.
//
// Divisions, in order:
//   1. statuses          texts, errno and Windows errors to statuses
//   2. the record        names, the open-stream list, fdopen, fopen, close
//   3. raw transfer      one read or write of the handle or socket
//   4. buffered I/O      flush, write, read, seek, tell, truncate, path
//   5. bytes and lines   putc, puts, getc, gets, printf
//   6. whole streams     copy, checksum, send and receive with Ctrl-D
//
// Buffer bookkeeping: the buffer holds raw bytes. While writing, count is the
// bytes held (already translated) and offset the part of them written out by an
// interrupted flush. While reading, buffer[offset .. offset + count) are the
// raw bytes not yet delivered (text mode drops their carriage returns on
// delivery); the handle stands behind them, so tell subtracts them and a flush
// of a read buffer moves the handle back over them, so a seek relative to the
// current position or a switch to writing lands where the reader stopped.

#include "coretools/pfu.h"

#include "coretools/report.h"
#include "coretools/scratch.h"
#include "coretools/text.h"
#include "coretools/timing.h"

#include "ctinternal.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/fileapi.h"
#include "winshim/sync.h"
#include "winshim/syscall.h"
#include "winshim/winsock.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

// ===========================================================================
// 1. Statuses
// ===========================================================================

namespace {

// The status code is the index, so the order here must follow the numbering of the PFU_ constants:
// code 3 reads "End of File".
constexpr const char* kStatusTexts[] = {"Internal Error (0)",
                                        "Success",
                                        "No Change",
                                        "End of File",
                                        "Internal Error (Trap)",
                                        "Entry Does Not Exist",
                                        "IO Error",
                                        "Entry Already Exists",
                                        "Access Denied",
                                        "Quota Exhausted",
                                        "Symbolic Link Loop",
                                        "Path/Name Too Long",
                                        "Disk Full",
                                        "Read-Only File System",
                                        "Entry Is Not a Directory",
                                        "Fork Failed",
                                        "Internal Error (Invalid Arg)",
                                        "Internal Error (Invalid Ptr)",
                                        "Too Many Processes or Open Files",
                                        "Too Many Open Files",
                                        "Out of Memory",
                                        "Internal Error (Bad Descriptor)",
                                        "Signal Issued",
                                        "Record Locked",
                                        "Dead Lock",
                                        "NFS File System",
                                        "No Lock",
                                        "Too Big File",
                                        "Is a Pipe",
                                        "Root Directory Has No Parent",
                                        "Not Owner",
                                        "Text is Busy",
                                        "File is Busy",
                                        "Different File Systems",
                                        "Table Integrity is Broken",
                                        "Trans-Bomb Exploded"};
// Catches an entry added or removed on one side only. Two swapped entries keep the count and pass
// unnoticed.
static_assert(sizeof kStatusTexts / sizeof kStatusTexts[0] == PFU_TRANS_BOMB + 1);

// Any errno without a case ends as PFU_TRAP. That includes 0, and EPIPE and ENOTEMPTY, which
// lastErrorStatus can pass in, so a write to a pipe with no reader is reported as PFU_TRAP.
int statusOfErrno(int err) {
    switch (err) {
        case EPERM:
            return PFU_NOT_OWNER;
        case ENOENT:
            return PFU_NOT_EXIST;
        case EINTR:
            return PFU_SIGNAL;
        case EIO:
            return PFU_IO_ERROR;
        case EBADF:
            return PFU_BAD_DESCRIPTOR;
        case EAGAIN:
            return PFU_RECORD_LOCKED;
        case ENOMEM:
            return PFU_OUT_OF_MEMORY;
        case EACCES:
            return PFU_ACCESS_DENIED;
        case EFAULT:
            return PFU_INVALID_PTR;
        case EBUSY:
            return PFU_FILE_BUSY;
        case EEXIST:
            return PFU_EXISTS;
        case EXDEV:
            return PFU_CROSS_DEVICE;
        case ENOTDIR:
            return PFU_NOT_EXIST;  // as the table has it
        case EISDIR:
            return PFU_NFS;  // as the table has it
        case EINVAL:
            return PFU_INVALID_ARG;
        case ENFILE:
            return PFU_TOO_MANY_FILES;
        case EMFILE:
            return PFU_TOO_MANY_PROCESSES;
        case EFBIG:
            return PFU_TOO_BIG;
        case ENOSPC:
            return PFU_DISK_FULL;
        case ESPIPE:
            return PFU_IS_PIPE;
        case EROFS:
            return PFU_READ_ONLY_FS;
        case EDEADLK:
            return PFU_DEAD_LOCK;
        case ENAMETOOLONG:
            return PFU_NAME_TOO_LONG;
        case ENOLCK:
            return PFU_NO_LOCK;
        default:
            return PFU_TRAP;
    }
}

}  // namespace

// The result points at static text, so the caller must not free it. A code outside 0 to
// PFU_TRANS_BOMB is logged and still gets a printable text, never null.
const char* pfu_status_to_msg(int code) {
    if (code < 0 || code > PFU_TRANS_BOMB) {
        log_fatal_error("pfu_status_to_msg", "UNDEFINED STATUS %d", code);
        return "UNDEFINED STATUS";
    }
    return kStatusTexts[code];
}

// Reads errno as it stands now, so it must follow the failed call directly, before anything else
// can overwrite it.
int pfu_errno_status() { return statusOfErrno(errno); }

int pfu_invalid_arg_status() { return PFU_INVALID_ARG; }

namespace coretools::pfu_detail {

// A failed Windows call's last error as the C runtime's errno, then as a status.
int lastErrorStatus() {
    // The Windows error is first reduced to an errno so that both kinds of failure share the one
    // table in statusOfErrno. Several Windows errors fall together on the way: a sharing violation
    // and a denied access both become EACCES, then PFU_ACCESS_DENIED.
    int err;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            err = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            err = EACCES;
            break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            err = EEXIST;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            err = ENAMETOOLONG;
            break;
        case ERROR_DISK_FULL:
            err = ENOSPC;
            break;
        case ERROR_INVALID_HANDLE:
            err = EBADF;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            err = ENOMEM;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            err = EMFILE;
            break;
        case ERROR_NOT_SAME_DEVICE:
            err = EXDEV;
            break;
        case ERROR_DIRECTORY:
            err = ENOTDIR;
            break;
        case ERROR_INVALID_PARAMETER:
            err = EINVAL;
            break;
        case ERROR_DIR_NOT_EMPTY:
            err = ENOTEMPTY;
            break;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            err = EPIPE;
            break;
        default:
            // An error with no case becomes errno 0, which statusOfErrno answers with PFU_TRAP.
            err = 0;
            break;
    }
    // errno is set as well, so a caller that asks pfu_errno_status afterwards gets the same status
    // as the one returned here.
    errno = err;
    return statusOfErrno(err);
}

// The layer's name buffer: a name that does not fit is reported and goes on empty.
void copyName(const char* name, char* out) {
    // A null name counts as an empty one and is not reported. The area at out must hold
    // PFU_PATH_MAX bytes.
    if (copy_string_if_fits(name ? name : "", PFU_PATH_MAX, out) != 0) {
        log_fatal_error("WSTRCOPY_X", "OVERFLOW.");
        out[0] = '\0';
    }
}

// '/' and '|' become '\' before a name reaches the system.
void toSystemSeparators(char* name) {
    // Works in place, one character for one, so the length stays the same: "a/b|c" becomes
    // "a\b\c".
    for (char* p = name; *p; ++p)
        if (*p == '/' || *p == '|')
            *p = '\\';
}

}  // namespace coretools::pfu_detail

using coretools::pfu_detail::copyName;
using coretools::pfu_detail::lastErrorStatus;
using coretools::pfu_detail::toSystemSeparators;

// ===========================================================================
// 2. The record
// ===========================================================================

namespace {

std::atomic<thrMutex*> gTrackMutex{nullptr};
// Set and cleared together with the vector below: while tracking is off the vector pointer is
// null.
bool gTracking = false;               // under gTrackMutex
// The pointers are borrowed, the list owns no stream. pfu_fclose has to take a stream out before
// freeing it, or pfu_list_open_files would read a freed path.
std::vector<PF_File*>* gOpenStreams;  // under gTrackMutex

thrMutex* trackMutex() { return coretools::detail::lazyMutex(gTrackMutex, false); }

// Called from pfu_fopen only, so a stream made directly by pfu_fdopen does not appear in the list.
void trackAdd(PF_File* stream) {
    thrMutexLock lock(trackMutex());
    if (gTracking && gOpenStreams)
        gOpenStreams->push_back(stream);
}

// Finding nothing is normal: the stream may come from pfu_fdopen, or may have been opened before
// tracking was switched on.
void trackRemove(PF_File* stream) {
    thrMutexLock lock(trackMutex());
    if (!gOpenStreams)
        return;
    for (auto it = gOpenStreams->begin(); it != gOpenStreams->end(); ++it) {
        if (*it == stream) {
            // erase invalidates the iterator, so the loop must be left at once.
            gOpenStreams->erase(it);
            return;
        }
    }
}

// Answers true when the stream is null, after logging under the caller's name. The caller then
// returns its own failure value, PFU_TRAP or, in pfu_ftell, -1.
bool nullStream(PF_File_Ptr stream, const char* name) {
    if (stream)
        return false;
    log_fatal_error(name, "NULL PF_File_Ptr");
    return true;
}

bool readable(const PF_File* s) { return (s->access & PFU_ACCESS_READABLE) != 0; }
bool writable(const PF_File* s) { return (s->access & PFU_ACCESS_WRITABLE) != 0; }

// One row turns a PFU_ access code into the rights and the disposition for the system's open call.
// In Win32 terms OPEN_ALWAYS opens a file or creates it empty, CREATE_ALWAYS empties an existing
// one, and CREATE_NEW fails if the name is taken.
struct AccessRow {
    int code;
    DWORD access;
    DWORD disposition;
};
constexpr AccessRow kAccessRows[] = {
    {PFU_READ, GENERIC_READ, OPEN_ALWAYS},
    {PFU_WRITE, GENERIC_WRITE, OPEN_ALWAYS},
    {PFU_READ_WRITE, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
    {PFU_WRITE_TRUNC, GENERIC_WRITE, CREATE_ALWAYS},
    {PFU_READ_WRITE_TRUNC, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
    {PFU_APPEND, GENERIC_WRITE, OPEN_ALWAYS},
    {PFU_READ_APPEND, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
    {PFU_CREATE_ONLY, 0, CREATE_NEW},
};

}  // namespace

// Switching on starts from an empty list, even when tracking was already on. Streams open at that
// moment stay usable but are no longer listed.
void pfu_set_open_file_tracking(int on) {
    thrMutexLock lock(trackMutex());
    if (on) {
        if (!gOpenStreams)
            gOpenStreams = new std::vector<PF_File*>();
        gOpenStreams->clear();
        gTracking = true;
    } else {
        delete gOpenStreams;
        gOpenStreams = nullptr;
        gTracking = false;
    }
}

// Answers null while tracking is off. The strings are copies made under the lock, so they stay
// valid after their streams are closed; a stream without a path gives an empty string.
char** pfu_list_open_files() {
    thrMutexLock lock(trackMutex());
    if (!gOpenStreams)
        return nullptr;
    auto** list = static_cast<char**>(xar_alloc(0, sizeof(char*), 4));
    for (PF_File* stream : *gOpenStreams) {
        char* copy = mbs_dup(stream->path ? stream->path : "");
        xar_append(&list, 1, &copy);
    }
    return list;
}

void pfu_fdopen(HANDLE handle, int socket, const char* path, int access, int device, int mode,
                int buffer_size, PF_File_Ptr* stream_out) {
    // Without a place for the result nothing is taken over, and the handle or socket stays the
    // caller's to close.
    if (!stream_out)
        return;
    // A stream has either a handle or a socket, chosen by its device. The one that does not fit is
    // logged and forgotten, not closed, and the stream is still made.
    if (device == PFU_INET_Socket && handle != PF_NULL_Handle) {
        log_fatal_error("pfu_fdopen", "h_file != PF_NULL_Handle, while type = PFU_INET_Socket");
        handle = PF_NULL_Handle;
    } else if (device != PFU_INET_Socket && socket != PF_NULL_Descriptor) {
        log_fatal_error("pfu_fdopen",
                        "h_file != PF_NULL_Descriptor, while type != PFU_INET_Socket");
        socket = PF_NULL_Descriptor;
    }
    auto* s = static_cast<PF_File*>(getmem(sizeof(PF_File)));
    s->device = device;
    s->mode = mode;
    s->path = path ? mbs_dup(path) : nullptr;
    s->access = access;
    // A size of zero or less means no buffer at all. The half-buffer tests in pfu_fwrite and
    // pfu_fread then compare with 0, so each transfer of one byte or more goes straight to the
    // handle or socket.
    s->buffer_size = buffer_size > 0 ? buffer_size : 0;
    s->buffer = s->buffer_size > 0 ? static_cast<char*>(getmem(s->buffer_size)) : nullptr;
    s->count = 0;
    s->offset = 0;
    s->last_op = PFU_OP_NONE;
    // From here the stream owns the handle or socket: pfu_fclose closes it.
    s->handle = handle;
    s->socket = socket;
    *stream_out = s;
}

int pfu_fopen(const char* name, int access, int mode, int buffer_size, PF_File_Ptr* stream_out) {
    // Cleared before any check, so a failure up to the creation of the stream leaves the caller
    // with null and not an old pointer.
    if (stream_out)
        *stream_out = nullptr;
    char path[PFU_PATH_MAX];
    copyName(name, path);
    toSystemSeparators(path);
    if (mode != PFU_TEXT && mode != PFU_BINARY) {
        log_fatal_error("pfu_fopen", "Not text or binary file.");
        return PFU_TRAP;
    }
    const AccessRow* row = nullptr;
    for (const AccessRow& r : kAccessRows)
        if (r.code == access)
            row = &r;
    if (!row) {
        log_fatal_error("pfu_fopen", "bad access %d", access);
        return PFU_TRAP;
    }
    // Never inherited: a child gets only the handles it is given.
    HANDLE h = uCreateFile(path, row->access, 0, nullptr, row->disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // Failure is INVALID_HANDLE_VALUE, not null. The error is fetched at once, before another call
    // can replace it.
    if (h == INVALID_HANDLE_VALUE)
        return lastErrorStatus();
    // This access code only makes the file. No stream comes back, *stream_out stays null, and an
    // existing file is a failure through CREATE_NEW.
    if (access == PFU_CREATE_ONLY) {
        CloseHandle(h);
        return PFU_SUCCESS;
    }
    char absolute[PFU_PATH_MAX];
    // The stream keeps the absolute path, so what pfu_get_path and the open-file list report does
    // not change meaning when the current directory does.
    const int made = pfu_make_abs_path(path, absolute);
    if (made != PFU_SUCCESS) {
        CloseHandle(h);
        return made;
    }
    // Checked only here because PFU_CREATE_ONLY has already returned and may pass null. Every
    // other access needs a place for its stream.
    if (!stream_out) {
        CloseHandle(h);
        return PFU_INVALID_PTR;
    }
    pfu_fdopen(h, PF_NULL_Descriptor, absolute, access, PFU_DISK_FILE, mode, buffer_size,
               stream_out);
    trackAdd(*stream_out);
    // Append is one seek to the end at opening time, not a lasting mode: after a later pfu_fseek,
    // writes land at the new position.
    if (access == PFU_APPEND || access == PFU_READ_APPEND)
        return pfu_fseek(*stream_out, 0, FILE_END);
    return PFU_SUCCESS;
}

int pfu_fclose(PF_File_Ptr* stream_ref) {
    // The reference is cleared at the end of a close, so closing through the same variable twice
    // answers PFU_NO_CHANGE and touches nothing.
    if (!stream_ref || !*stream_ref)
        return PFU_NO_CHANGE;
    PF_File* s = *stream_ref;
    // The flush comes first because it needs the handle and the buffer. Its failure does not stop
    // the close: the stream is released in any case, and the returned status is the only sign that
    // held bytes did not go out.
    const int status = pfu_fflush(s);
    if (s->device == PFU_INET_Socket) {
        if (s->socket != PF_NULL_Descriptor)
            closesocket(s->socket);
    } else if (s->handle) {
        CloseHandle(s->handle);
    }
    // Must come before the path and the record are freed, since another thread may be listing
    // paths under the track lock.
    trackRemove(s);
    rlsmem(s->path);
    rlsmem(s->buffer);
    rlsmem(s);
    *stream_ref = nullptr;
    return status;
}

// ===========================================================================
// 3. Raw transfer
// ===========================================================================

namespace {

// A write to a pipe whose reader has gone fails with a status instead of ending
// the process: SIGPIPE is held back for this thread during the write, and one
// raised by it is taken before the thread's mask is restored.
BOOL pipeWrite(HANDLE h, const char* data, int length, DWORD* written) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already waiting before this write belongs to someone else and must not be
    // swallowed below, so its presence is noted first.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const BOOL ok = WriteFile(h, data, static_cast<DWORD>(length), written, nullptr);
    // errno is examined straight after the write, and the result is kept in a local because the
    // signal calls that follow can overwrite it. EPIPE becomes ERROR_BROKEN_PIPE, which
    // lastErrorStatus understands.
    const DWORD error = !ok && errno == EPIPE ? ERROR_BROKEN_PIPE : GetLastError();
    if (!ok && !alreadyPending) {
        const timespec none{0, 0};
        // The zero timeout makes this a poll: it takes a waiting SIGPIPE or gives up at once. Only
        // an interruption by another signal repeats it.
        while (sigtimedwait(&pipeSignal, nullptr, &none) == -1 && errno == EINTR) {
        }
    }
    // Must follow the loop above. Unblocking with the signal still pending would deliver it, and
    // its default action ends the process.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Puts back the error of the write itself, so that writeRaw can turn it into a status.
    SetLastError(error);
    return ok;
}

// Everything or a status; *written_out gets what went out.
int writeRaw(PF_File* s, const char* data, int length, int* written_out) {
    if (written_out)
        *written_out = 0;
    if (!writable(s)) {
        log_fatal_error("pfu_write_internal", "write to a file which is not write-open.");
        return PFU_TRAP;
    }
    int done = 0;
    // One call may take only part of the data. If 600 of 1000 bytes go out, the next round sends
    // the remaining 400 from data + 600.
    while (done < length) {
        if (s->device == PFU_INET_Socket) {
            // MSG_NOSIGNAL does for sockets what pipeWrite does for pipes: a vanished peer gives
            // an error and no SIGPIPE.
            const ssize_t n =
                winshim::sys::send(s->socket, data + done, length - done, MSG_NOSIGNAL);
            if (n < 0) {
                // An interrupted send has taken nothing, so the same range is simply tried again.
                if (errno == EINTR)
                    continue;
                return pfu_errno_status();
            }
            done += static_cast<int>(n);
        } else {
            DWORD n = 0;
            const BOOL ok = s->device == PFU_PIPE
                                ? pipeWrite(s->handle, data + done, length - done, &n)
                                : WriteFile(s->handle, data + done,
                                            static_cast<DWORD>(length - done), &n, nullptr);
            if (!ok)
                return lastErrorStatus();
            done += static_cast<int>(n);
        }
        // Updated after each piece, so a failure in a later round still reports what already went
        // out. pfu_fflush relies on this to avoid sending bytes twice.
        if (written_out)
            *written_out = done;
    }
    return PFU_SUCCESS;
}

// 1 with *got_out > 0 bytes, 3 at the end, or a status.
int readRaw(PF_File* s, char* data, int length, int* got_out) {
    *got_out = 0;
    if (!readable(s)) {
        log_fatal_error("pfu_read_internal", "read from a file which is not read-open.");
        return PFU_TRAP;
    }
    if (s->device == PFU_INET_Socket) {
        ssize_t n;
        // A signal that arrives before any data only restarts the wait.
        do {
            n = winshim::sys::recv(s->socket, data, length, 0);
        } while (n < 0 && errno == EINTR);
        *got_out = n < 0 ? 0 : static_cast<int>(n);
    } else {
        DWORD n = 0;
        if (!ReadFile(s->handle, data, static_cast<DWORD>(length), &n, nullptr)) {
            // A pipe whose writer has closed reports a broken pipe on reading. That is the normal
            // end of its data, so it is treated as zero bytes and not as an error.
            if (GetLastError() != ERROR_BROKEN_PIPE)
                return lastErrorStatus();
            n = 0;
        }
        *got_out = static_cast<int>(n);
    }
    // Zero bytes can stand for the end only because the callers here ask for at least one byte.
    return *got_out == 0 ? PFU_END_OF_FILE : PFU_SUCCESS;
}

// Text mode: every '\r' dropped and every '\n' written "\r\n". Answers the bytes made.
int translateOut(const char* in, int length, char* out) {
    // The output can be twice as long as the input, so out needs room for 2 * length bytes: "\n\n"
    // makes 4 bytes from 2. Dropping '\r' first keeps text that already has "\r\n" from getting a
    // second '\r': "a\r\nb" comes out unchanged.
    int n = 0;
    for (int i = 0; i < length; ++i) {
        if (in[i] == '\r')
            continue;
        if (in[i] == '\n')
            out[n++] = '\r';
        out[n++] = in[i];
    }
    return n;
}

// Text mode: drops '\r' in place; the bytes kept.
int dropReturns(char* data, int length) {
    // Safe in place because the write index n never passes the read index i. The answer can be 0
    // when the input was nothing but '\r'.
    int n = 0;
    for (int i = 0; i < length; ++i)
        if (data[i] != '\r')
            data[n++] = data[i];
    return n;
}

}  // namespace

// ===========================================================================
// 4. Buffered I/O
// ===========================================================================

namespace {
// Past the buffer: binary bytes as they are, text translated in a scratch area.
int writeDirect(PF_File* s, const char* bytes, int length) {
    // Leaves count, offset and last_op alone. pfu_fwrite depends on that when it writes past bytes
    // that are still held for a reader.
    if (s->mode == PFU_BINARY)
        return writeRaw(s, bytes, length, nullptr);
    // Sized for the worst case, every byte a '\n'. The 2L makes the product a long.
    coretools::Scratch<char, 4096> text(2L * length, coretools::kScratchNoFill);
    if (!text.get())
        return PFU_OUT_OF_MEMORY;
    const int n = translateOut(bytes, length, text.get());
    return writeRaw(s, text.get(), n, nullptr);
}
}  // namespace

// Ends the current direction and leaves the buffer empty with last_op at PFU_OP_NONE, which is
// what lets a disk stream change between reading and writing. The exceptions are a failure, which
// keeps the state, and read-ahead on a pipe or socket, which is kept.
int pfu_fflush(PF_File_Ptr s) {
    if (nullStream(s, "pfu_fflush"))
        return PFU_TRAP;
    if (s->last_op == PFU_OP_WRITE) {
        int written = 0;
        const int status = writeRaw(s, s->buffer + s->offset, s->count - s->offset, &written);
        // Advanced even when the write failed. With 100 bytes held and 40 gone, offset becomes 40
        // and the next flush sends only the remaining 60.
        s->offset += written;
        if (status != PFU_SUCCESS)
            return status;
    } else if (s->last_op == PFU_OP_READ && s->device != PFU_DISK_FILE) {
        // A pipe's or socket's bytes cannot be read again: what was read ahead stays.
        return PFU_SUCCESS;
    } else if (s->last_op == PFU_OP_READ && s->count > 0) {
        // The handle stands behind the bytes not delivered: move it back over them.
        LONG high = -1;
        // The distance is a negative 64-bit number in two halves, so the high half is -1 to carry
        // the sign. With 100 bytes undelivered the low half is 0xFFFFFF9C and the pair means -100.
        // count is in raw bytes, so dropped '\r' characters do not upset the sum.
        if (SetFilePointer(s->handle, -s->count, &high, FILE_CURRENT) == INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS)
            return lastErrorStatus();
    } else if (s->last_op == PFU_OP_NONE) {
        return PFU_SUCCESS;
    }
    s->count = 0;
    s->offset = 0;
    s->last_op = PFU_OP_NONE;
    return PFU_SUCCESS;
}

int pfu_fwrite(PF_File_Ptr s, int length, const void* data) {
    if (nullStream(s, "pfu_fwrite"))
        return PFU_TRAP;
    if (!writable(s)) {
        log_fatal_error("pfu_fwrite", "write to a file which is not write-open.");
        return PFU_TRAP;
    }
    // Only a disk file shares one position between its directions. A pipe or socket
    // writes on while bytes it read ahead wait in the buffer (they go out unbuffered).
    bool keepReadAhead = false;
    if (s->last_op == PFU_OP_READ) {
        // A disk file needs a pfu_fseek or pfu_fflush in between: the handle stands behind the
        // bytes read ahead, so a write now would land past the point the reader has reached.
        if (s->device == PFU_DISK_FILE) {
            log_fatal_error("pfu_fwrite", "attempt to write after reading without fseek.");
            return PFU_TRAP;
        }
        if (s->count > 0) {
            keepReadAhead = true;
        } else {
            // Everything read ahead has been delivered, so the buffer is free and the stream can
            // hold writes again.
            s->offset = 0;
            s->last_op = PFU_OP_NONE;
        }
    }
    // A zero length succeeds without touching the stream, and data may then be null. For a
    // positive length data must be valid; it is not checked.
    if (length <= 0)
        return length == 0 ? PFU_SUCCESS : PFU_INVALID_ARG;
    const char* bytes = static_cast<const char*>(data);
    // The one buffer still holds input, so output cannot be gathered there.
    if (keepReadAhead)
        return writeDirect(s, bytes, length);
    // Only half the free space counts, because text may double in translation; binary follows the
    // same rule. With a 512-byte buffer holding 100 bytes, half of the free 412 is 206, so a write
    // of 250 flushes first.
    if ((s->buffer_size - s->count) / 2 < length) {
        const int status = pfu_fflush(s);
        if (status != PFU_SUCCESS)
            return status;
    }
    // Tested again because the flush may have made room: the 250 bytes now fit in 512 / 2 = 256
    // and are held, while 300 would go out directly.
    if ((s->buffer_size - s->count) / 2 >= length) {
        char* at = s->buffer + s->count;
        int n = length;
        if (s->mode == PFU_TEXT)
            n = translateOut(bytes, length, at);
        else
            std::memcpy(at, bytes, length);
        // Counts the translated bytes, not the caller's length, so flush and tell work in file
        // bytes.
        s->count += n;
        s->last_op = PFU_OP_WRITE;
        return PFU_SUCCESS;
    }
    // The held bytes were flushed above, so writing past the buffer keeps the order of the output.
    return writeDirect(s, bytes, length);
}

namespace {

// Hands out held bytes (text mode without '\r'); answers the bytes delivered.
int deliverHeld(PF_File* s, char* out, int wanted) {
    // May deliver fewer than wanted, even none if only '\r' was held; pfu_fread then refills. It
    // stops as soon as enough is out: for "ab\r\n" and 2 wanted, "ab" is delivered and "\r\n"
    // stays held.
    int n = 0;
    while (n < wanted && s->count > 0) {
        const char c = s->buffer[s->offset++];
        --s->count;
        if (s->mode == PFU_TEXT && c == '\r')
            continue;
        out[n++] = c;
    }
    return n;
}

// Reads straight into the caller's area until `wanted` bytes (after text
// translation) have come or the input ends.
int readDirect(PF_File* s, char* out, int wanted, int* delivered) {
    // Never asks for more than is still missing, so nothing is left over that would need holding.
    // In text mode a read of 100 bytes with 3 '\r' keeps 97, and the next round asks for 3.
    while (*delivered < wanted) {
        int got = 0;
        const int status = readRaw(s, out + *delivered, wanted - *delivered, &got);
        if (status != PFU_SUCCESS)
            return status;
        if (s->mode == PFU_TEXT)
            got = dropReturns(out + *delivered, got);
        *delivered += got;
    }
    return PFU_SUCCESS;
}

}  // namespace

// Success means all of length was delivered, so the call waits for that much even on a pipe or
// socket. If the input ends early the status is PFU_END_OF_FILE and *count_out still tells what
// came: with 10 bytes left and 16 asked for, 10 are delivered.
int pfu_fread(PF_File_Ptr s, int length, int* count_out, void* data) {
    if (count_out)
        *count_out = 0;
    if (nullStream(s, "pfu_fread"))
        return PFU_TRAP;
    if (!readable(s)) {
        log_fatal_error("pfu_fread", "read from a file which is not read-open.");
        return PFU_TRAP;
    }
    if (s->last_op == PFU_OP_WRITE) {
        // As in pfu_fwrite, a disk file must be flushed or sought between the two directions.
        if (s->device == PFU_DISK_FILE) {
            log_fatal_error("pfu_fread", "attempt to read after write without an fseek");
            return PFU_TRAP;
        }
        // A pipe or socket sends what waits before it reads the answer.
        const int flushed = pfu_fflush(s);
        if (flushed != PFU_SUCCESS)
            return flushed;
    }
    // Null data is accepted only for a length of zero, which then succeeds with nothing read.
    if (length < 0 || (length > 0 && !data))
        return PFU_INVALID_ARG;
    char* out = static_cast<char*>(data);
    int delivered = 0;
    int status = PFU_SUCCESS;
    while (delivered < length) {
        // Held bytes always go first, since they come before anything the handle would deliver
        // next.
        if (s->count > 0) {
            delivered += deliverHeld(s, out + delivered, length - delivered);
            continue;
        }
        // What is still missing decides. With a 512-byte buffer and 300 wanted, a request with
        // nothing held is read directly; if 100 were held, the remaining 200 are at most 256 and
        // the buffer is refilled.
        if (s->buffer_size / 2 < length - delivered) {
            s->offset = 0;
            status = readDirect(s, out, length, &delivered);
            break;
        }
        int got = 0;
        status = readRaw(s, s->buffer, s->buffer_size, &got);
        if (status != PFU_SUCCESS)
            break;
        s->offset = 0;
        s->count = got;
        // From now on flush, tell and pfu_fwrite treat the buffer as read-ahead.
        s->last_op = PFU_OP_READ;
    }
    if (count_out)
        *count_out = delivered;
    return status;
}

int pfu_fseek(PF_File_Ptr s, long offset, int whence) {
    if (nullStream(s, "pfu_fseek"))
        return PFU_TRAP;
    if (s->device != PFU_DISK_FILE) {
        log_fatal_error("pfu_fseek", "attempt to seek on pipe");
        return PFU_TRAP;
    }
    // Must precede the move: held writes belong at the old position, and FILE_CURRENT has to count
    // from where the reader stopped.
    const int flushed = pfu_fflush(s);
    if (flushed != PFU_SUCCESS)
        return flushed;
    // The call takes the distance in two 32-bit halves. 5,000,000,000 is 0x12A05F200, so high is 1
    // and low 0x2A05F200; a negative offset gets a negative high half from the shift.
    LONG high = static_cast<LONG>(static_cast<long long>(offset) >> 32);
    // 0xFFFFFFFF is both the failure value and a possible low half of a real position, such as
    // 4,294,967,295. Only the last error tells them apart, so an old one must be cleared first.
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(s->handle, static_cast<LONG>(offset & 0xffffffffL), &high,
                       static_cast<DWORD>(whence)) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return lastErrorStatus();
    return PFU_SUCCESS;
}

// Works out the position without flushing or moving anything. The answer is in raw file bytes, so
// in text mode it counts the '\r' of each line end; -1 means failure.
long pfu_ftell(PF_File_Ptr s) {
    if (nullStream(s, "pfu_ftell"))
        return -1;
    if (s->device != PFU_DISK_FILE) {
        log_fatal_error("pfu_ftell", "attempt to call on pipe.");
        return -1;
    }
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(s->handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return -1;
    long position = static_cast<long>((static_cast<long long>(high) << 32) | low);
    // Held output lies ahead of the handle: at 1000 with 300 unsent, the position is 1300.
    // Read-ahead lies behind it: at 512 with 412 undelivered, the reader is at 100.
    if (s->last_op == PFU_OP_WRITE)
        position += s->count - s->offset;
    else if (s->last_op == PFU_OP_READ)
        position -= s->count;
    return position;
}

// Leaves the stream positioned at the new end. A length beyond the present end makes the file
// longer. A pipe gets past the first check but is refused by pfu_fseek.
int pfu_ftruncate(PF_File_Ptr s, long length) {
    if (nullStream(s, "pfu_ftruncate"))
        return PFU_TRAP;
    if (s->device == PFU_INET_Socket) {
        log_fatal_error("pfu_ftruncate", "file must be text or binary");
        return PFU_TRAP;
    }
    if (!writable(s)) {
        log_fatal_error("pfu_ftruncate", "file must be open for write");
        return PFU_TRAP;
    }
    // Held bytes go out first, so none lands behind the new end later.
    const int status = pfu_fseek(s, length, FILE_BEGIN);
    if (status != PFU_SUCCESS)
        return status;
    if (!SetEndOfFile(s->handle))
        return lastErrorStatus();
    return PFU_SUCCESS;
}

// The area at out must hold PFU_PATH_MAX bytes and is empty after a failure. A null out only asks
// whether the stream has a path.
int pfu_get_path(PF_File_Ptr s, char* out) {
    if (out)
        out[0] = '\0';
    if (nullStream(s, "pfu_get_path"))
        return PFU_TRAP;
    if (s->device != PFU_DISK_FILE || !s->path) {
        log_fatal_error("pfu_get_path", "Not a disk file.");
        return PFU_TRAP;
    }
    if (out)
        copyName(s->path, out);
    return PFU_SUCCESS;
}

// ===========================================================================
// 5. Bytes and lines
// ===========================================================================

int pfu_fputc(PF_File_Ptr s, int ch) {
    // Only the low 8 bits of ch are used. The byte goes through pfu_fwrite, so in text mode '\n'
    // becomes two bytes and '\r' none.
    const char c = static_cast<char>(ch);
    return pfu_fwrite(s, 1, &c);
}

// Adds no line end of its own. The terminating null is not written.
int pfu_fputs(PF_File_Ptr s, const char* text) {
    if (!text)
        return PFU_INVALID_PTR;
    return pfu_fwrite(s, static_cast<int>(std::strlen(text)), text);
}

// A null ch_out comes back as PFU_INVALID_ARG from pfu_fread before anything is read.
int pfu_fgetc(PF_File_Ptr s, char* ch_out) {
    int got = 0;
    const int status = pfu_fread(s, 1, &got, ch_out);
    return status == PFU_SUCCESS && got == 1 ? PFU_SUCCESS
           : status == PFU_SUCCESS           ? PFU_END_OF_FILE
                                             : status;
}

// Success means a whole line with its '\n' kept. At the end of input the status is
// PFU_END_OF_FILE, and the buffer may still hold a last line without '\n'. A line too long is
// handed out in parts: with size 5, "abcdef\n" gives "abcd" and PFU_NAME_TOO_LONG, and the next
// call gives "ef\n".
int pfu_fgets(PF_File_Ptr s, char* buffer, int size) {
    if (!buffer || size < 1)
        return PFU_INVALID_ARG;
    // The same bytes as one pfu_fgetc after another, taken from the held bytes in
    // runs; the stream's own read refills the buffer.
    int n = 0;
    for (;;) {
        // Tested before a byte is taken, so whatever does not fit stays in the stream. The last
        // place is kept for the terminating null.
        if (n >= size - 1) {
            buffer[n] = '\0';
            return PFU_NAME_TOO_LONG;
        }
        // last_op matters because a writing stream uses the same buffer for unsent output. A null
        // stream falls through to pfu_fgetc, which reports it.
        if (s && s->count > 0 && s->last_op == PFU_OP_READ) {
            const char* from = s->buffer + s->offset;
            const int room = size - 1 - n;
            int used = 0;
            bool endOfLine = false;
            if (s->mode == PFU_BINARY) {
                // The search stops at the room left, so a '\n' beyond it is not consumed before it
                // can be stored.
                const int take = s->count < room ? s->count : room;
                const void* nl = std::memchr(from, '\n', take);
                // The line end is included: in "ab\ncd" it is found at index 2, so 3 bytes are
                // used.
                used = nl ? static_cast<int>(static_cast<const char*>(nl) - from) + 1 : take;
                std::memcpy(buffer + n, from, used);
                n += used;
                endOfLine = nl != nullptr;
            } else {
                // Two counters are needed, since a '\r' uses up a held byte but no room: "ab\r\n"
                // uses 4 bytes and stores 3.
                while (used < s->count && n < size - 1) {
                    const char c = from[used++];
                    if (c == '\r')
                        continue;
                    buffer[n++] = c;
                    if (c == '\n') {
                        endOfLine = true;
                        break;
                    }
                }
            }
            // Both move by the raw bytes used, dropped '\r' included, so offset + count still
            // marks the end of the held data, as in deliverHeld.
            s->offset += used;
            s->count -= used;
            if (endOfLine) {
                buffer[n] = '\0';
                return PFU_SUCCESS;
            }
            continue;
        }
        char c;
        // Fetching one byte also refills a buffer of 2 bytes or more, so the next round can go
        // back to taking runs. It also deals with a stream that was last written: a pipe or socket
        // is flushed, a disk file refused.
        const int status = pfu_fgetc(s, &c);
        if (status != PFU_SUCCESS) {
            buffer[n] = '\0';
            return status;
        }
        buffer[n++] = c;
        if (c == '\n') {
            buffer[n] = '\0';
            return PFU_SUCCESS;
        }
    }
}

// The text is formatted in full before any of it is written, so a formatting failure leaves the
// stream untouched. args is used up here; the caller still has to end it.
int pfu_vfprintf(PF_File_Ptr s, const char* format, va_list args) {
    const char* text = format ? mbs_vsprintf(nullptr, format, args) : nullptr;
    if (!text) {
        log_fatal_error("pfu_vfprintf", "kdx_vsprintf () failed.");
        return PFU_TRAP;
    }
    return pfu_fputs(s, text);
}

int pfu_fprintf(PF_File_Ptr s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int status = pfu_vfprintf(s, format, args);
    va_end(args);
    return status;
}

// ===========================================================================
// 6. Whole streams
// ===========================================================================

int pfu_fcopy(PF_File_Ptr from, PF_File_Ptr to, long length, long* total_out) {
    // Copies from the current position of both streams. A negative length means up to the end of
    // input, which then counts as success; with a given length an early end is reported as
    // PFU_END_OF_FILE. The target is not flushed, so the last bytes may still be held in its
    // buffer.
    long total = 0;
    int status = PFU_SUCCESS;
    char chunk[512];
    while (length < 0 || total < length) {
        // A length of 1000 is copied as 512 and then 488, so nothing beyond the requested part is
        // taken from the source.
        const int want =
            length < 0 || length - total > 512 ? 512 : static_cast<int>(length - total);
        int got = 0;
        status = pfu_fread(from, want, &got, chunk);
        // Looked at before the status, because the last read can bring bytes together with
        // PFU_END_OF_FILE.
        if (got > 0) {
            const int wrote = pfu_fwrite(to, got, chunk);
            // The chunk that failed is not in the total, though it has already been taken from the
            // source.
            if (wrote != PFU_SUCCESS) {
                status = wrote;
                break;
            }
            total += got;
        }
        if (status == PFU_END_OF_FILE && length < 0)
            status = PFU_SUCCESS;
        // A short read ends the loop even where the status was turned into success just above.
        if (status != PFU_SUCCESS || got < want)
            break;
    }
    if (total_out)
        *total_out = total;
    return status;
}

int pfu_checksum(PF_File_Ptr s, unsigned* out) {
    // The sum always covers the whole stream, whatever its position was. This needs a disk file,
    // and the stream is left at its end.
    int status = pfu_fseek(s, 0, FILE_BEGIN);
    if (status != PFU_SUCCESS)
        return status;
    unsigned sum = 0, x = 0, n = 0;
    char c;
    while ((status = pfu_fgetc(s, &c)) == PFU_SUCCESS) {
        // Without the unsigned cast a byte such as 0xFF could turn negative where char is signed
        // and spoil the sums.
        const unsigned byte = static_cast<unsigned char>(c);
        sum = (sum + byte) % 256;
        x ^= byte;
        // The count wraps at 65536 to fit the upper 16 bits of the result.
        n = (n + 1) % 65536;
    }
    if (status != PFU_END_OF_FILE)
        return status;
    // Packs the byte count, the sum and the exclusive-or into one word. For the bytes 0x41 0x42
    // these are 2, 0x83 and 0x03, which gives 0x00028303.
    if (out)
        *out = n << 16 | sum << 8 | x;
    return PFU_SUCCESS;
}

namespace {
// Opens path for reading in the given mode, hands the stream to use and
// closes it again: the open's failure, else use's status (closing a reader
// changes nothing of it).
template <typename Use>
int withFileRead(const char* path, int mode, Use use) {
    PF_File_Ptr s = nullptr;
    int status = pfu_fopen(path, PFU_READ, mode, 512, &s);
    if (status != PFU_SUCCESS)
        return status;
    // use only borrows the stream. It must neither close nor keep it, as the record is freed on
    // the next line.
    status = use(s);
    pfu_fclose(&s);
    return status;
}
}  // namespace

int pfu_file_checksum(const char* path, unsigned* out) {
    // Binary mode lets the '\r' bytes count too, so the result covers the file exactly as stored.
    return withFileRead(path, PFU_BINARY, [out](PF_File_Ptr s) { return pfu_checksum(s, out); });
}

constexpr char kEndOfTransfer = 4;  // Ctrl-D

// The end mark travels inside the data, so no length is sent and the connection can carry more
// afterwards. The target is not flushed: the mark may wait in its buffer until a flush, a close
// or, on a pipe or socket, the next read.
int pfu_fsend(PF_File_Ptr from, PF_File_Ptr to) {
    char c;
    int status;
    while ((status = pfu_fgetc(from, &c)) == PFU_SUCCESS) {
        // Found only on reaching it, so the bytes before it have already been passed on, and no
        // end mark follows them.
        if (c == kEndOfTransfer) {
            log_fatal_error("pfu_fsend", "'\\^D' is not permitted in text files");
            return PFU_TRAP;
        }
        status = pfu_fputc(to, c);
        if (status != PFU_SUCCESS)
            return status;
    }
    if (status != PFU_END_OF_FILE)
        return status;
    return pfu_fputc(to, kEndOfTransfer);
}

// Success means the end mark was seen; it is not written to the target. PFU_END_OF_FILE means the
// input stopped before it, so the transfer is incomplete. Whatever follows the mark stays in the
// source for the next read.
int pfu_frecv(PF_File_Ptr from, PF_File_Ptr to) {
    char c;
    int status;
    while ((status = pfu_fgetc(from, &c)) == PFU_SUCCESS) {
        if (c == kEndOfTransfer)
            return PFU_SUCCESS;
        status = pfu_fputc(to, c);
        if (status != PFU_SUCCESS)
            return status;
    }
    return status;
}

// Reading in text mode drops the '\r' bytes; the line ends that go out are decided by the mode of
// the target stream.
int pfu_send_file(const char* path, PF_File_Ptr to) {
    return withFileRead(path, PFU_TEXT, [to](PF_File_Ptr s) { return pfu_fsend(s, to); });
}

int pfu_recv_file(PF_File_Ptr from, const char* path) {
    PF_File_Ptr s = nullptr;
    // An existing file is emptied here, before the first byte arrives. If the transfer fails, what
    // came so far stays in the file.
    int status = pfu_fopen(path, PFU_WRITE_TRUNC, PFU_TEXT, 512, &s);
    if (status != PFU_SUCCESS)
        return status;
    status = pfu_frecv(from, s);
    // The last bytes may still be in the buffer and are written only by this close, so its status
    // has to be looked at.
    const int closed = pfu_fclose(&s);
    // A failed transfer takes precedence over a failed close, being the earlier cause.
    return status == PFU_SUCCESS ? closed : status;
}
