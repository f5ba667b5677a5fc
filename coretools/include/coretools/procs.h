#pragma once
// Area runtime: process and thread records, subprocess waits, the ASCII name test and the
// drive records.

#include "coretools/cttypes.h"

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

// A name for a new file that no file holds yet: in `dir` (the default
// temporary folder when null or empty), beginning with `prefix`, ending with
// `suffix`; nothing is created. 1 with the name in out (260 bytes), 0 when out
// is null or no free name was found.
int make_temp_file_name(const char* dir, const char* prefix, const char* suffix, char* out);

// 1 on the Windows 95 family.
int is_win95_platform();
