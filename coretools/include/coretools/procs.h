#pragma once
// Area runtime: process and thread records, subprocess waits, the ASCII name test and the
// drive records.

#include "coretools/cttypes.h"

// ---------------------------------------------------------------- process and thread records
enum subproc_kind : int { SUBPROC_PROCESS = 1, SUBPROC_THREAD = 2 };
constexpr int SUBPROC_WAIT_MAX = 1000;  // records one kdx_wait_for_subproc waits over

// A child process or thread: its kind, identifier and the handle the record owns.
struct subproc {
    int kind;  // subproc_kind
    int id;    // process or thread id
    void* handle;
};

using subproc_start_fn = unsigned int (*)(void* parameter);

subproc* make_subproc(int kind, int id, void* handle);
// Closes the handle and releases the record through the reference (nulled).
void free_subproc(subproc** record_ref);
int subproc_get_pid(const subproc* record);  // the current process id for null
int current_pid();
// A thread running start(parameter), or null. Kind 1 (a process) is not supported: it is
// reported through crash, and null is answered when crash returns.
subproc* spawn_thread(int kind, subproc_start_fn start, void* parameter);
[[noreturn]] void exit_thread(unsigned int code);
// Ends the process of a kind-1 record (threads cannot be ended safely here: 0); the call's
// result, 0 for other kinds.
int terminate_subproc(subproc* record);
// 1 while the record's process or thread runs, 0 once it has ended, -1 when the wait fails
// (reported, the program goes on).
int subproc_running(subproc* record);
// Waits without a time limit for the first of `count` (1..1000) records to end: its index,
// with its exit code in *exit_code_out (-1 when the code cannot be read, as when SIGCHLD is
// ignored and the kernel reaped the child: reported), or -1 (reported).
int kdx_wait_for_subproc(int count, subproc** records, int* exit_code_out);
subproc* open_subproc(int pid);  // null when no such process can be opened
int process_exists(int pid);
// Installs `handler` for signals 2 and 15 through the signal layer.
void set_termination_handlers(void (*handler)(int));
// 1 for an empty text, or an optional sign followed only by digits.
int is_number_text_w(const wchar16* text);

// 1 for ASCII letters, digits, '_' and '-'.
int is_ascii_name_char(int ch);
int is_ascii_name_char_w(wchar16 ch);

// The description of one drive.
struct drive_info {
    char volume_label[260];
    char server[260];  // a network drive's server
    char share[260];   // the rest of its remote name
    char fs_name[32];
    char letter;     // 'A'..'Z'
    int drive_type;  // 0 unknown, 1 no root, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
    int media_type;
    int floppy_size;
};

// The file layer's record of a drive letter (either case), made on first
// use; null for a character that is no letter or a drive without a root.
drive_info* find_drive_info(int letter);

// Describes a drive (the volume is read for removable and remote drives
// only with force): 4 for a drive without root folder, else 0.
int query_drive_info(int letter, drive_info* out, int force);
// 0 unless the drive is removable; else its media code (11 when unknown).
int get_removable_media_type(int letter);
// 5 for 5.25-inch codes, 3 for 3.5-inch ones, 8 for code 22, else -1.
int media_type_floppy_size(int media_type);

// The file layer's directory-caching mode: 0 off, 1 change notifications,
// 2 folder write times (the start value).
void set_nt_directory_caching(int flag);
int get_nt_directory_caching();

// A name for a new file that no file (nor link, even a dangling one) holds
// yet: in `dir` (the default temporary folder when null or empty), beginning
// with `prefix`, ending with `suffix`; nothing is created. 1 with the name in
// out (260 bytes), 0 when out is null, a prefix or suffix holds a separator or
// is "..", or no free name was found.
int make_temp_file_name(const char* dir, const char* prefix, const char* suffix, char* out);

// 1 on the Windows 95 family.
int is_win95_platform();
