// The standard file system's file streams: open, read, write, position,
// truncate, rename and delete plain files through descriptors and C streams.
//
// The location's stream handle is a record holding either a descriptor or a
// C stream. Names are UTF-8 texts that go to the system whole: a name that
// cannot be converted fails instead of being opened with '?' in its place,
// which here could name another file.
//
// Divisions, in order:
//   1. Stream records and names
//   2. Opening and closing
//   3. Positions and buffers
//   4. Reading and writing
//   5. Whole files: deleting, truncating, renaming, attaching, temporaries
//   6. Registration

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"
#include "winshim/syscall.h"

#include "pfainternal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Stream records and names
// ===========================================================================

namespace {

constexpr long kLongSeek = 5000000;  // C-stream seeks beyond this go in two steps

struct Record {
    int fd;    // the descriptor, or -1 when the record holds a C stream
    FILE* fp;  // the C stream, or null
};

Record* recordOf(pfa_stream* stream) {
    return stream ? reinterpret_cast<Record*>(stream->handle) : nullptr;
}

Record* newStreamRecord() {
    Record* r = static_cast<Record*>(getmem(sizeof(Record)));
    if (r)
        r->fd = -1;
    return r;
}

// The name the system opens: device, path, name, extension and version for
// type 1, the full name for other types.
int nameOf(pfa* h, char* out) {
    const int status =
        h->loc_type == PfaStdFilesystem ? pfa_get_file_name(h, 62, out) : pfa_get_full_name(h, out);
    return status == 0 ? 0 : PFA_E_INVALID_NAME;
}

bool wideOf(const char* narrow, std::u16string& wide) {
    wchar16 buffer[PFA_TEXT_CAP + 2];
    if (std::strlen(narrow) >= size_t(PFA_TEXT_CAP) || !wcs_from_utf8(buffer, narrow))
        return false;
    wide = buffer;
    return true;
}

int outOfDescriptors(const char* name) {
    dbg_err_crash(name, "try 'unlimit descriptors'; too many fds in use");
    return PFA_E_TOO_MANY_OPEN;
}

}  // namespace

// ===========================================================================
// 2. Opening and closing
// ===========================================================================

FILE* pfalangwrap_fopen(const char* name, const char* mode) {
    std::u16string wideName, wideMode;
    if (!name || !mode || !wideOf(name, wideName) || !wideOf(mode, wideMode)) {
        errno = EINVAL;
        return nullptr;
    }
    FILE* fp = _wfopen(wideName.c_str(), wideMode.c_str());
    if (mode[0] != 'r' && mode[0] != 'R')
        pfa_dir_cache_invalidate_name(name);
    return fp;
}

int pfafs_open_low(pfa*, pfa_stream* stream, const char* name, int flags, int permission) {
    if (!stream)
        return PFA_E_INVALID_INPUT;
    if (flags & 0x100)
        pfa_dir_cache_invalidate_name(name);
    const int fd = _open(name, flags, permission);
    if (fd < 0)
        return errno == EMFILE   ? outOfDescriptors("pfafs_open_low")
               : errno == EEXIST ? PFA_E_EXIST
                                 : PFA_E_ERROR;
    Record* r = newStreamRecord();
    if (!r) {
        // allow(hand-close): the descriptor is handed to a stream record; closed here only when the
        // record cannot be made
        winshim::sys::close(fd);
        // A file this open created goes with it: no empty file is left.
        if ((flags & _O_CREAT) && (flags & _O_EXCL))
            winshim::sys::unlink(winshim::toLinuxPath(name).c_str());
        return PFA_E_NO_SPACE;
    }
    r->fd = fd;
    stream->handle = reinterpret_cast<intptr_t>(r);
    return 0;
}

namespace {

int fsOpen(pfa* h, pfa_stream* stream, void* nameOut, int flags, int permission, int) {
    if (!stream || !nameOut)
        return PFA_E_INVALID_INPUT;
    char* name = static_cast<char*>(nameOut);
    if (nameOf(h, name) != 0)
        return PFA_E_INVALID_NAME;
    return pfafs_open_low(h, stream, name, flags, permission);
}

int fsFopen(pfa* h, pfa_stream* stream, void* nameOut, void* mode, int, void*, int, int) {
    if (!stream || !nameOut || !mode)
        return PFA_E_INVALID_INPUT;
    char* name = static_cast<char*>(nameOut);
    if (nameOf(h, name) != 0)
        return PFA_E_INVALID_NAME;
    FILE* fp = pfalangwrap_fopen(name, static_cast<const char*>(mode));
    if (!fp)
        return errno == EMFILE   ? outOfDescriptors("pfafs_fopen_low")
               : errno == EEXIST ? PFA_E_EXIST
                                 : PFA_E_ERROR;
    clearerr(fp);
    Record* r = newStreamRecord();
    if (!r) {
        std::fclose(fp);
        // A file this open created goes with it: no empty file is left.
        if (std::strchr(static_cast<const char*>(mode), 'x'))
            winshim::sys::unlink(winshim::toLinuxPath(name).c_str());
        return PFA_E_NO_SPACE;
    }
    r->fp = fp;
    stream->handle = reinterpret_cast<intptr_t>(r);
    return 0;
}

int fsClose(pfa*, pfa_stream* stream) {
    Record* r = recordOf(stream);
    if (!r)
        return PFA_E_INVALID_INPUT;
    int failed = 0;
    if (r->fp)
        failed = std::fclose(r->fp) != 0;
    else if (r->fd >= 0)
        // allow(hand-close): the stream record's own close: its answer is the stream's close status
        failed = winshim::sys::close(r->fd) != 0;
    rlsmem(r);  // freed even when the close failed
    stream->handle = 0;
    return failed ? PFA_E_ERROR : 0;
}

// ===========================================================================
// 3. Positions and buffers
// ===========================================================================

int fsShow(pfa*, pfa_stream* stream) {
    Record* r = recordOf(stream);
    if (!r)
        return PFA_E_INVALID_INPUT;
    spg_printf("       fid:  %d\n", r->fd);
    spg_printf("    stream:  %lx\n", static_cast<unsigned long>(uintptr_t(r->fp)));
    return 0;
}

int fsSetbuf(pfa*, pfa_stream* stream, void* buffer) {
    Record* r = recordOf(stream);
    if (!r)
        return PFA_E_INVALID_INPUT;
    if (r->fp)
        std::setbuf(r->fp, static_cast<char*>(buffer));
    return 0;
}

int fsGetPosition(pfa*, pfa_stream* stream, void* posArg) {
    Record* r = recordOf(stream);
    int* pos = static_cast<int*>(posArg);
    if (!r || !pos)
        return PFA_E_INVALID_INPUT;
    *pos = 0;
    if (r->fp) {
        *pos = static_cast<int>(std::ftell(r->fp));
        return 0;
    }
    const off_t at = winshim::sys::lseek(r->fd, 0, SEEK_CUR);
    if (at < 0)
        return PFA_E_ERROR;
    *pos = static_cast<int>(at);
    return 0;
}

int fsSetPosition(pfa*, pfa_stream* stream, void* posArg) {
    Record* r = recordOf(stream);
    const int* pos = static_cast<const int*>(posArg);
    if (!r || !pos || *pos < 0)
        return PFA_E_INVALID_INPUT;
    const long target = *pos;
    if (!r->fp)
        return winshim::sys::lseek(r->fd, target, SEEK_SET) < 0 ? PFA_E_ERROR : 0;
    if (target > kLongSeek) {
        const long current = std::ftell(r->fp);
        if (current == target)
            return 0;
        const long d = target - current;
        if ((d > 0 && d < target) || (d < 0 && -d < target))
            if (std::fseek(r->fp, d, SEEK_CUR) != 0)
                return PFA_E_ERROR;
    }
    return std::fseek(r->fp, target, SEEK_SET) != 0 ? PFA_E_ERROR : 0;
}

int fsRewind(pfa*, pfa_stream* stream) {
    Record* r = recordOf(stream);
    if (!r)
        return PFA_E_INVALID_INPUT;
    if (r->fp) {
        std::rewind(r->fp);
        return 0;
    }
    return winshim::sys::lseek(r->fd, 0, SEEK_SET) != 0 ? PFA_E_ERROR : 0;
}

int fsUnwind(pfa*, pfa_stream* stream) {
    Record* r = recordOf(stream);
    if (!r)
        return PFA_E_INVALID_INPUT;
    if (r->fp)
        return std::fseek(r->fp, 0, SEEK_END) != 0 ? PFA_E_ERROR : 0;
    return winshim::sys::lseek(r->fd, 0, SEEK_END) < 0 ? PFA_E_ERROR : 0;
}

// ===========================================================================
// 4. Reading and writing
// ===========================================================================

int fsRead(pfa*, pfa_stream* stream, void* buffer, void* countArg, int size) {
    Record* r = recordOf(stream);
    unsigned* count = static_cast<unsigned*>(countArg);
    if (!r || !buffer || !count || size < 0)
        return PFA_E_INVALID_INPUT;
    *count = 0;
    if (r->fp) {
        *count = static_cast<unsigned>(fread_unlocked(buffer, 1, size_t(size), r->fp));
    } else {
        const ssize_t n = winshim::sys::read(r->fd, buffer, size_t(size));
        if (n < 0)
            return PFA_E_ERROR;
        *count = static_cast<unsigned>(n);
    }
    return *count == 0 && size > 0 ? PFA_E_QUIT : 0;
}

int fsFgets(pfa*, pfa_stream* stream, void* bufferArg, void* countArg, int size) {
    Record* r = recordOf(stream);
    char* buffer = static_cast<char*>(bufferArg);
    int* count = static_cast<int*>(countArg);
    if (!r || !buffer || size <= 0)
        return PFA_E_INVALID_INPUT;
    if (count)
        *count = 0;
    buffer[0] = '\0';
    if (r->fp) {
        if (!std::fgets(buffer, size, r->fp))
            return PFA_E_QUIT;
        if (count)
            *count = static_cast<int>(std::strlen(buffer));
        return 0;
    }
    const ssize_t n = winshim::sys::read(r->fd, buffer, size_t(size - 1));
    if (n < 0)
        return PFA_E_ERROR;
    // End of file answers as the C-stream path does, so read loops end.
    if (n == 0)
        return PFA_E_QUIT;
    ssize_t length = n;
    if (const void* nl = std::memchr(buffer, '\n', size_t(n))) {
        length = static_cast<const char*>(nl) - buffer + 1;
        // The bytes read past the line go back to the stream. Where they
        // cannot (an I/O error, a stream that takes no seek), the next read
        // would begin past bytes no line handed out: a failure, the line
        // not handed out either, so that no caller reads on as if nothing
        // were lost.
        if (length < n && winshim::sys::lseek(r->fd, -(n - length), SEEK_CUR) < 0) {
            dbg_err_info("pfafs_fgets", "lseek failed");
            buffer[0] = '\0';
            return PFA_E_ERROR;
        }
    }
    buffer[length] = '\0';
    if (count)
        *count = static_cast<int>(length);
    return 0;
}

int fsWrite(pfa*, pfa_stream* stream, void* data, int len, int) {
    Record* r = recordOf(stream);
    if (!r || (!data && len > 0) || len < 0)
        return PFA_E_INVALID_INPUT;
    if (len == 0)
        return 0;
    if (r->fp)
        return std::fwrite(data, size_t(len), 1, r->fp) < 1 ? PFA_E_ERROR : 0;
    // All of it or a failure: a short count (a full disk, a file-size
    // limit) is written on from where it stopped, EINTR retried, so that a
    // cut write never passes for a whole one.
    return winshim::sys::writeAll(r->fd, data, size_t(len)) ? 0 : PFA_E_ERROR;
}

int fsFputs(pfa* h, pfa_stream* stream, void* text) {
    Record* r = recordOf(stream);
    if (!r || !text)
        return PFA_E_INVALID_INPUT;
    if (r->fp)
        return std::fputs(static_cast<const char*>(text), r->fp) < 0 ? PFA_E_CANT_WRITE : 0;
    const char* t = static_cast<const char*>(text);
    return pfa_write_file(h, static_cast<unsigned>(std::strlen(t)), t);
}

int fsFlush(pfa*, pfa_stream* stream) {
    Record* r = recordOf(stream);
    if (!r)
        return PFA_E_INVALID_INPUT;
    return r->fp && std::fflush(r->fp) != 0 ? PFA_E_ERROR : 0;
}

int fsFgetc(pfa* h, pfa_stream* stream) {
    Record* r = recordOf(stream);
    if (!r || !r->fp || pfa_is_dir(h))
        return -1;
    const int c = std::fgetc(r->fp);
    return c == EOF ? -1 : c;
}

int fsUngetc(pfa* h, pfa_stream* stream, int ch) {
    Record* r = recordOf(stream);
    if (!r || !r->fp || pfa_is_dir(h))
        return -1;
    return std::ungetc(ch, r->fp);
}

int fsFseek(pfa*, pfa_stream* stream, void* dst, int, int offset, int size) {
    Record* r = recordOf(stream);
    if (!r || !r->fp) {
        dbg_err_crash("pfafs_fseek", "NULL fp");
        return PFA_E_ERROR;
    }
    if (offset < 0 || size < 0 || (!dst && size > 0))
        return PFA_E_ERROR;
    if (std::fseek(r->fp, offset, SEEK_SET) != 0)
        return PFA_E_ERROR;
    // A short element is no success: the caller would use bytes never read.
    return std::fread(dst, 1, size_t(size), r->fp) < size_t(size) ? PFA_E_ERROR : 0;
}

int fsCopyThruCookie(pfa*, pfa_stream* srcStream, pfa*, pfa_stream* dstStream, void* cookieArg,
                     void* atEofArg) {
    int* atEof = static_cast<int*>(atEofArg);
    if (atEof)
        *atEof = 0;
    Record* src = recordOf(srcStream);
    Record* dst = recordOf(dstStream);
    const char* cookie = static_cast<const char*>(cookieArg);
    if (!src || !dst || !src->fp || !dst->fp || !cookie)
        return PFA_E_INVALID_INPUT;
    int previous = std::fgetc(src->fp);
    if (previous == EOF) {
        if (atEof)
            *atEof = 1;
        return PFA_E_NOT_FOUND;
    }
    for (;;) {
        const int c = std::fgetc(src->fp);
        if (c == EOF) {
            if (std::fputc(previous, dst->fp) == EOF)
                return PFA_E_ERROR;
            if (atEof)
                *atEof = 1;
            return PFA_E_NOT_FOUND;
        }
        if (char(previous) == cookie[0] && char(c) == cookie[1])
            return 0;
        // The byte before a NUL goes unwritten with it: the container's
        // records may rely on it.
        if (c == 0)
            return 0;
        if (std::fputc(previous, dst->fp) == EOF)
            return PFA_E_ERROR;
        previous = c;
    }
}

// ===========================================================================
// 5. Whole files: deleting, truncating, renaming, attaching, temporaries
// ===========================================================================

int fsDelete(pfa* h) {
    char name[PFA_TEXT_CAP];
    if (nameOf(h, name) != 0)
        return PFA_E_INVALID_NAME;
    return Win32_delete_file(name);
}

int fsTruncate(pfa*, pfa_stream* stream, void* sizeArg) {
    Record* r = recordOf(stream);
    const int* size = static_cast<const int*>(sizeArg);
    if (!r || !size || *size < 0)
        return PFA_E_INVALID_INPUT;
    // Flushed and cut through the open descriptor: the stream stays open and
    // usable whatever happens, and a failure leaves no closed stream behind.
    const int fd = r->fp ? fileno(r->fp) : r->fd;
    if (r->fp && std::fflush(r->fp) != 0)
        return PFA_E_ERROR;
    const int failed = winshim::sys::ftruncate(fd, *size) != 0;
    if (r->fp)
        std::fseek(r->fp, 0, SEEK_SET);
    else
        winshim::sys::lseek(fd, 0, SEEK_SET);
    return failed ? PFA_E_ERROR : 0;
}

int fsRename(pfa*, void* from, void* to) {
    if (!from || !to)
        return PFA_E_INVALID_INPUT;
    return Win32_move_file(static_cast<const char*>(from), static_cast<const char*>(to), 1);
}

}  // namespace

int pfafs_attach_file(pfa*, FILE* fp, pfa_stream* stream) {
    if (!stream)
        return PFA_E_INVALID_INPUT;
    Record* r = recordOf(stream);
    if (!r) {
        r = newStreamRecord();
        if (!r)
            return PFA_E_NO_SPACE;
        stream->handle = reinterpret_cast<intptr_t>(r);
    }
    r->fd = -1;
    r->fp = fp;
    return 0;
}

pfa* pfafs_new_temp_pfa() {
    pfa* h = nullptr;
    if (pfa_alloc_kdx_file(&h) != 0)
        return nullptr;
    FILE* fp = nullptr;
    if (pfa_attach_new_stream(h) != 0 || pfa_put_field(h, PFA_NAME, "dummy") != 0 ||
        pfa_put_field(h, PFA_EXT, "tmp") != 0 || tmpfile_s(&fp) != 0 || !fp ||
        pfafs_attach_file(h, fp, h->stream) != 0) {
        if (fp)
            std::fclose(fp);
        pfa_dispose(&h);
        return nullptr;
    }
    return h;
}

// ===========================================================================
// 6. Registration
// ===========================================================================

void pfafs_register_streams() {
    const int t = PfaStdFilesystem;
    const pfa_loc_method_row rows[] = {
        {PfaDbgShowStream, pfaloc_entry_of(fsShow)},
        {PfaOpen, pfaloc_entry_of(fsOpen)},
        {PfaFopen, pfaloc_entry_of(fsFopen)},
        {PfaCloseFile, pfaloc_entry_of(fsClose)},
        {PfaSetbuf, pfaloc_entry_of(fsSetbuf)},
        {PfaGetFilePosition, pfaloc_entry_of(fsGetPosition)},
        {PfaSetFilePosition, pfaloc_entry_of(fsSetPosition)},
        {PfaRewindFile, pfaloc_entry_of(fsRewind)},
        {PfaUnwindFile, pfaloc_entry_of(fsUnwind)},
        {PfaFseek, pfaloc_entry_of(fsFseek)},
        {PfaFgetc, pfaloc_entry_of(fsFgetc)},
        {PfaUngetc, pfaloc_entry_of(fsUngetc)},
        {PfaReadFile, pfaloc_entry_of(fsRead)},
        {PfaFgets, pfaloc_entry_of(fsFgets)},
        {PfaWriteFile, pfaloc_entry_of(fsWrite)},
        {PfaFputs, pfaloc_entry_of(fsFputs)},
        {PfaCopyThruCookie, pfaloc_entry_of(fsCopyThruCookie)},
        {PfaFlushFile, pfaloc_entry_of(fsFlush)},
    };
    pfa_loc_methods_register(t, rows);
}

void pfafs_register_file_ops() {
    const int t = PfaStdFilesystem;
    const pfa_loc_method_row rows[] = {
        {PfaDeleteFile, pfaloc_entry_of(fsDelete)},
        {PfaTruncateFile, pfaloc_entry_of(fsTruncate)},
        {PfaRenameFile, pfaloc_entry_of(fsRename)},
    };
    pfa_loc_methods_register(t, rows);
}
