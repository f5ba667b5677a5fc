#pragma once
// Area runtime: the portable file layer (pfu), the core's older file layer:
// buffered streams over disk files, anonymous pipes and loopback TCP sockets
// with text-mode line ends, status codes that name each failure and a debug
// list of open streams; its own path notation ('|' separators), folder
// listings and walks, file status, recursive make and remove, copy, move,
// rename, streaming replacement, children connected by pipes, and listening
// and connecting sockets.
//
// Every operation answers a pfu_status (1 is success) unless said otherwise.
// A disk file shares one position between reading and writing, so switching
// direction needs pfu_fseek; a pipe or socket has two directions: a read sends
// pending output first, and bytes read ahead are kept across writes.
// Streams are not locked: one belongs to one caller at a time. Streams, pipes
// and sockets of this layer are never inherited by children: a child gets
// only the three standard handles it is given. Sockets stay on this machine:
// listeners bind to 127.0.0.1, connects go to loopback addresses only and an
// accepted peer that is not on this machine is refused.

#include "coretools/cttypes.h"

#include "winshim/types.h"

#include <cstdarg>

struct subproc;

// ---------------------------------------------------------------- statuses
enum pfu_status : int {
    PFU_INTERNAL_ERROR = 0,  // "Internal Error (0)"
    PFU_SUCCESS = 1,
    PFU_NO_CHANGE = 2,
    PFU_END_OF_FILE = 3,
    PFU_TRAP = 4,  // "Internal Error (Trap)": misuse and unmapped system errors
    PFU_NOT_EXIST = 5,
    PFU_IO_ERROR = 6,
    PFU_EXISTS = 7,
    PFU_ACCESS_DENIED = 8,
    PFU_QUOTA = 9,
    PFU_LINK_LOOP = 10,
    PFU_NAME_TOO_LONG = 11,  // also: a line longer than the caller's buffer
    PFU_DISK_FULL = 12,
    PFU_READ_ONLY_FS = 13,
    PFU_NOT_DIRECTORY = 14,
    PFU_FORK_FAILED = 15,
    PFU_INVALID_ARG = 16,
    PFU_INVALID_PTR = 17,
    PFU_TOO_MANY_PROCESSES = 18,
    PFU_TOO_MANY_FILES = 19,
    PFU_OUT_OF_MEMORY = 20,
    PFU_BAD_DESCRIPTOR = 21,
    PFU_SIGNAL = 22,
    PFU_RECORD_LOCKED = 23,
    PFU_DEAD_LOCK = 24,
    PFU_NFS = 25,  // also what EISDIR maps to, as the table has it
    PFU_NO_LOCK = 26,
    PFU_TOO_BIG = 27,
    PFU_IS_PIPE = 28,
    PFU_ROOT_NO_PARENT = 29,
    PFU_NOT_OWNER = 30,
    PFU_TEXT_BUSY = 31,
    PFU_FILE_BUSY = 32,
    PFU_CROSS_DEVICE = 33,
    PFU_TABLE_BROKEN = 34,
    PFU_TRANS_BOMB = 35
};

const char* pfu_status_to_msg(int code);  // "UNDEFINED STATUS" (reported) outside 0..35
int pfu_errno_status();                   // errno as a status (4 for unlisted values)
int pfu_invalid_arg_status();             // 16

// ---------------------------------------------------------------- streams
enum pfu_device : int { PFU_DISK_FILE = 1, PFU_PIPE = 2, PFU_INET_Socket = 3 };
enum pfu_mode : int { PFU_TEXT = 1, PFU_BINARY = 2 };
enum pfu_access : int {
    PFU_READ = 1,
    PFU_WRITE = 2,
    PFU_READ_WRITE = 3,
    PFU_WRITE_TRUNC = 6,
    PFU_READ_WRITE_TRUNC = 7,
    PFU_APPEND = 10,
    PFU_READ_APPEND = 11,
    PFU_CREATE_ONLY = 16  // creates a new file; no stream is made
};
constexpr int PFU_ACCESS_READABLE = 1;  // bits of the access code
constexpr int PFU_ACCESS_WRITABLE = 2;
enum pfu_last_op : int { PFU_OP_READ = 1, PFU_OP_WRITE = 2, PFU_OP_NONE = 3 };
constexpr int PF_NULL_Descriptor = -1;
#define PF_NULL_Handle nullptr
constexpr int PFU_PATH_MAX = 256;  // the layer's name buffer, terminator included

struct PF_File {
    int device;       // pfu_device
    int mode;         // pfu_mode
    char* path;       // absolute path of a disk file (getmem), else null
    int access;       // pfu_access
    char* buffer;     // getmem'd, buffer_size bytes; null for size 0
    int count;        // bytes held: unwritten while writing, unread while reading
    int offset;       // bytes of the buffer already written out / consumed
    int buffer_size;  //
    int last_op;      // pfu_last_op
    HANDLE handle;    // PF_NULL_Handle for sockets
    int socket;       // PF_NULL_Descriptor for other devices
};
using PF_File_Ptr = PF_File*;

int pfu_fopen(const char* name, int access, int mode, int buffer_size, PF_File_Ptr* stream_out);
// Wraps an existing handle (devices 1, 2) or socket (device 3); no status.
void pfu_fdopen(HANDLE handle, int socket, const char* path, int access, int device, int mode,
                int buffer_size, PF_File_Ptr* stream_out);
int pfu_fclose(PF_File_Ptr* stream_ref);  // flushes, closes, frees, nulls; 2 for a null target
int pfu_fflush(PF_File_Ptr stream);
int pfu_fwrite(PF_File_Ptr stream, int length, const void* data);
// 1 all delivered; 3 end of file with *count_out bytes delivered.
int pfu_fread(PF_File_Ptr stream, int length, int* count_out, void* data);
int pfu_fseek(PF_File_Ptr stream, long offset, int whence);  // 0 begin, 1 current, 2 end
long pfu_ftell(PF_File_Ptr stream);                          // -1 on failure
int pfu_ftruncate(PF_File_Ptr stream, long length);
int pfu_get_path(PF_File_Ptr stream, char* out);  // out holds PFU_PATH_MAX bytes
int pfu_fputc(PF_File_Ptr stream, int ch);
int pfu_fputs(PF_File_Ptr stream, const char* text);
int pfu_fgetc(PF_File_Ptr stream, char* ch_out);
// One line with its '\n': 1; 3 at end of file (what was read kept); 11 when the
// buffer filled first (size - 1 bytes kept and terminated).
int pfu_fgets(PF_File_Ptr stream, char* buffer, int size);
int pfu_vfprintf(PF_File_Ptr stream, const char* format, va_list args);
int pfu_fprintf(PF_File_Ptr stream, const char* format, ...);
int pfu_fcopy(PF_File_Ptr from, PF_File_Ptr to, long length, long* total_out);  // -1: to the end
// count << 16 | sum << 8 | xor over every byte (count mod 65,536, sum mod 256).
int pfu_checksum(PF_File_Ptr stream, unsigned* out);
int pfu_file_checksum(const char* path, unsigned* out);
int pfu_fsend(PF_File_Ptr from, PF_File_Ptr to);  // the bytes, then one Ctrl-D
int pfu_send_file(const char* path, PF_File_Ptr to);
int pfu_frecv(PF_File_Ptr from, PF_File_Ptr to);  // up to a Ctrl-D
int pfu_recv_file(PF_File_Ptr from, const char* path);

// Debug list of open streams (off at start).
void pfu_set_open_file_tracking(int on);
char** pfu_list_open_files();  // new xarray of path copies; null while tracking is off

// ---------------------------------------------------------------- paths
enum pfu_path_style : int { PFU_STYLE_SLASH = 3, PFU_STYLE_BACKSLASH = 4 };
int pfu_path_to_internal(char* path);  // 0 at the first blank or tab
void pfu_path_from_internal(char* path, int style);
const char* pfu_basename(const char* path);  // null for an empty path
int pfu_split_path(const char* path, char* dir_out, char* name_out);
int pfu_cat_path(const char* dir, const char* name, char* out);  // 1, or 0 and "" on overflow
int pfu_abs_path(char* path);                                    // 1 absolute, 0 relative
int pfu_make_abs_path(const char* path, char* out);
int pfu_is_parent_path(char* child, char* parent, char* rest_out);
int pfu_getcwd(char* out);
int pfu_chdir(const char* path);
int pfu_mkdir(const char* path);
int pfu_rmdir(const char* path);
int pfu_unlink(const char* path);

// ---------------------------------------------------------------- folders
struct pfu_dir_reader;
int pfu_opendir(const char* path, pfu_dir_reader** reader_out);
int pfu_readdir(pfu_dir_reader* reader, char* name_out);  // 3 at the end
int pfu_readdir_match(pfu_dir_reader* reader, const char* pattern, char* name_out);
int pfu_closedir(pfu_dir_reader** reader_ref);
int pfu_list_dir(const char* path, const char* pattern, char*** list_out);

struct pfu_stat_info {
    int is_dir;
    int readable, writable, executable;  // always 1 here
    int is_link;
    long long mtime;  // seconds since 1970
    long long size;
    int owner_class;  // 6 own, 3 group, 0 others
    int reserved;
};
using pfu_walk_fn = int (*)(void* user, const char* path, int status, int perms);
// Visits the path and, for a folder, everything below it, depth first, parents before
// their entries; `status` is the entry's pfu_stat answer and `perms` its permission
// bits. A link is visited, never followed. 1, or the status of a folder that cannot
// be listed.
int pfu_walk(const char* path, pfu_walk_fn visit, void* user);

int pfu_stat(const char* path, pfu_stat_info* info_out);
int pfu_is_dir(const char* path);
int pfu_is_link(const char* path);
int pfu_is_readable(const char* path);
int pfu_is_writable(const char* path);
int pfu_is_executable(const char* path);
int pfu_file_size(const char* path, long long* size_out);
int pfu_utime(const char* path, long long time);
int pfu_chmod_add(const char* path, int perms);     // 2 when it exists
int pfu_chmod_remove(const char* path, int perms);  // 2 when it exists
void pfu_set_default_perms(int dir_perms, int file_perms);
int pfu_default_dir_perms();
int pfu_default_file_perms();

// ---------------------------------------------------------------- whole files
int pfu_mkdir_recursive(const char* path, int parents, int force);
// A link (to a folder or not) is removed itself; what it points to is never touched.
int pfu_rmdir_recursive(const char* path, int recursive, int force);
int pfu_remove_file(const char* path, int force);
int pfu_copy_file(const char* from, const char* to, int force);
int pfu_rename(const char* from, const char* to, int style);
int pfu_move(const char* from, const char* to, int style, int force);
int pfu_replace_string(const char* old_text, const char* new_text, const char* from_path,
                       const char* to_path);
int pfu_get_host_name(char* buffer, int size);  // 1, or 0 with "UnknownComputer"
int pfu_get_user_name(char* buffer, int size);  // 1, or 0 with "UnknownUser"

// ---------------------------------------------------------------- processes and pipes
constexpr int PFU_CREATE_HIDDEN = 2;  // flags bit of pfu_create_process
int pfu_create_process(const char* command, HANDLE in, HANDLE out, HANDLE err,
                       subproc** process_out, int flags);
int pfu_spawn(const char* command, PF_File_Ptr in, PF_File_Ptr out, PF_File_Ptr err,
              subproc** process_out);
int pfu_popen(const char* command, int ignored, int to_child_buffer, int from_child_buffer,
              PF_File_Ptr* to_child_out, PF_File_Ptr* from_child_out, subproc** process_out);
int pfu_run(const char* command, subproc** process_out);
int pfu_pipe(int write_mode, int read_mode, int write_buffer, int read_buffer,
             PF_File_Ptr* writer_out, PF_File_Ptr* reader_out);

// ---------------------------------------------------------------- sockets
constexpr int PFU_DEFAULT_PORT = 14500;
struct pfu_listener {
    int socket;
    unsigned char address[16];  // the bound IPv4 address (sockaddr_in)
};
int pfu_default_port(int* out);
int pfu_listen(int backlog, int* port_inout, pfu_listener** listener_out);
int pfu_close_listener(pfu_listener** listener_ref);
int pfu_connect(const char* host, int port, int access, int mode, int buffer_size,
                PF_File_Ptr* stream_out);
int pfu_accept(pfu_listener* listener, int access, int mode, int buffer_size,
               PF_File_Ptr* stream_out);
