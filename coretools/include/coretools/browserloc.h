#pragma once
// Area text: the directory browser's methods of the standard file-system and
// network locations (top-level folders, item texts and icons, the topmost
// parent, shortcuts) and its small name services.
//
// Text outputs of the item-texts methods: name and icon narrow (260 bytes;
// an icon name at most 31 characters), label and full name UTF-16 (260
// units each). The icon names and the network filter are the embedding
// interface's; they may be replaced at any time, from any thread.

#include "coretools/cttypes.h"

struct pfa;
struct drive_info;
struct DbmsOp_Info;

constexpr int BROWSER_ICON_COUNT = 9;
// Icon numbers, 1 to 9.
constexpr int BROWSER_ICON_COMPUTER = 1;  // the computer root and network shares
constexpr int BROWSER_ICON_NETWORK = 2;
constexpr int BROWSER_ICON_REMOVABLE = 3;
constexpr int BROWSER_ICON_FLOPPY_35 = 4;
constexpr int BROWSER_ICON_FLOPPY = 5;
constexpr int BROWSER_ICON_NET_DRIVE = 6;
constexpr int BROWSER_ICON_CDROM = 7;
constexpr int BROWSER_ICON_RAMDISK = 8;
constexpr int BROWSER_ICON_FIXED = 9;
constexpr int BROWSER_ICON_NAME_MAX = 31;
constexpr int BROWSER_REMOVABLE_MEDIA = 11;  // media type: removable media in general
constexpr char BROWSER_DRIVES_ROOT[] = "pfafs:drives";
constexpr char BROWSER_DIR_ICON[] = "UI dir closed image";
// Catalogue labels.
constexpr int MSG_BROWSER_REMOVABLE_DISK = 14991398;   // with the letter
constexpr int MSG_BROWSER_REMOVABLE_MEDIA = 14991399;  // with the letter
constexpr int MSG_BROWSER_NET_DRIVE = 14991400;        // share, server and letter
constexpr int MSG_BROWSER_NETWORK = 14991401;          // the network root
// Answers of resolve_model_file_w.
constexpr int BROWSER_FOUND = 0;
constexpr int BROWSER_NOT_FOUND = 4;
constexpr int BROWSER_NOT_READABLE = 89;

using browser_network_filter_fn = int (*)(int flags);

// Stores the icon names (null entries and a null array as empty) and the
// filter on every call; the first call registers the methods of both
// locations and answers 1, later calls 0.
int pfafs_register_ui_methods(const char* const* icon_names, browser_network_filter_fn filter);
int pfafs_register_fs_ui_methods();  // 1 when registered for the standard file system
int pfaunc_register_ui_methods();    // 1 when registered for the network location

// Standard file system. list: a void*** (the caller's array of handles);
// flags an integer in a pointer.
int pfafs_top_level_folders(void* list, void* flags);
int pfafs_top_parent_name(pfa* ignored, void* out);
// 0 with the texts, 1: the caller's defaults.
int pfafs_get_ui_info(pfa* loc, pfa* item, void* name, void* label, void* icon, void* full);
void drive_label_w(wchar16* out, const drive_info* drive);

// Network location.
int pfaunc_top_level_folders(void* list, void* flags);
int pfaunc_get_ui_info(pfa* ignored, pfa* item, void* name, void* label, void* icon, void* full);
int pfaunc_top_parent_name(pfa* ignored, void* out);
// list1 and list2 void***, names char***.
int pfaunc_browser_shortcuts(void* ignored, void* list1, void* list2, void* names, void* handles);

// Name services.
int browser_get_wname_part(const wchar16* path, wchar16* out);  // 0
// The full name of a model file (0), 4 not found, 89 found but not readable
// when need_read; out 260 units.
int resolve_model_file_w(const wchar16* name, int type, int need_read, wchar16* out,
                         DbmsOp_Info* op);
int pfa_default_to_workspace(pfa* handle);
// Moves *text past "file://" (drive letter after it) or "file:" (keeping
// "//" of a network path): 1; 0 for anything else.
int skip_file_url_prefix(const wchar16** text);
