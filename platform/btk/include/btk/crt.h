#pragma once
// The base library's wrappers of C-runtime calls, on UTF-8 names in Windows
// or Linux form. They answer by the Windows C runtime's rules (0 or -1 with
// errno, null pointers), and every name goes through the path boundary and
// every system call through the call table of the Windows-services layer.
//
// A read-only file (owner-write bit clear) is refused for writing, renaming
// over and removal with EACCES whoever asks (the Windows rule).

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The value of `name`, or null when unset. The text is the calling thread's
// own copy and stays valid until this thread asks for the same name again.
const char* btk_getenv(const char* name);

// Comparison ignoring the case of ASCII letters (as in the C locale): <0, 0, >0.
int btk_strcasecmp(const char* a, const char* b);
int btk_strncasecmp(const char* a, const char* b, size_t n);

// _open with Windows flag values (0x100 create, 0x200 truncate, 0x400
// exclusive, 0x8000 binary, ...); pmode as permission bits (0600), 0 for
// 0666; the umask applies.
int btk_open(const char* name, int oflag, int pmode = 0);
// _access: mode 0 exists, 2 writable, 4 readable, 6 both.
int btk_access(const char* name, int mode);

struct btk_stat_t {
    unsigned int st_mode;  // S_IFDIR / S_IFREG and permission bits
    int64_t st_size;
    int64_t st_atime_;  // seconds since 1970 (64-bit)
    int64_t st_mtime_;
    int64_t st_ctime_;
    int st_nlink;
    int st_dev;  // the drive number (0 = A), in Windows' numbering
};
int btk_stat(const char* name, btk_stat_t* out);

struct btk_utimbuf_t {
    int64_t actime;
    int64_t modtime;
};
// Sets access and modification times (seconds); null sets both to now.
int btk_utime(const char* name, const btk_utimbuf_t* times);

// The current folder as a Windows text. A null buffer gets a malloc'd one
// (at least `size` bytes); too small a buffer: null with errno ERANGE.
char* btk_getcwd(char* buf, int size);
// The current folder of drive `drive` (1 = A, 0 = the current drive);
// null with errno EACCES for a drive that is not mapped.
char* btk_getdcwd(int drive, char* buf, int size);
// The absolute Windows form of `name`, made lexically (no file-system
// access): relative names against the current folder (or their drive's),
// "." and ".." resolved, "/" written "\". A null `out` gets a malloc'd
// buffer. Null with errno ERANGE when it does not fit.
char* btk_fullpath(char* out, const char* name, size_t size);

int btk_unlink(const char* name);
// Fails (EACCES) when `to` exists: the Windows rename rule.
int btk_rename(const char* from, const char* to);
int btk_mkdir(const char* name);
int btk_rmdir(const char* name);  // ENOTEMPTY when not empty
// fopen modes "r", "w", "a", "+", "b", "t", "x".
FILE* btk_fopen(const char* name, const char* mode);
// A name for a new file, as _tempnam makes it: in $TMP when that is a
// folder, else in `dir` when it is one, else in the system's temporary
// folder; "<folder>\<prefix><number>" (with "/" for a Linux folder). The
// name is free when answered; nothing is created. Release with free().
char* btk_tempnam(const char* dir, const char* prefix);
