#pragma once
// Process and thread records, subprocess waits, the ASCII name test and the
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

// The record of a drive letter (either case), made on first use; null for a
// character that is no letter.
drive_info* find_drive_info(int letter);

// 1 on the Windows 95 family.
int is_win95_platform();
