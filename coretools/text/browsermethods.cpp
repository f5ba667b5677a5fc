// The directory browser's methods of the standard file-system location
// (drives under "pfafs:drives") and of the network location (the root
// "\\"), and the browser's small name services.
//
// Divisions, in order:
//   1. Registration and the interface's icon names
//   2. Standard file system
//   3. Network location
//   4. Name services

#include "coretools/browserloc.h"

#include "coretools/appmode.h"
#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/dbmsop.h"
#include "coretools/dirsearch.h"
#include "coretools/dirvars.h"
#include "coretools/memutil.h"
#include "coretools/message.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/procs.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/xar.h"
#include "winshim/registry.h"
#include "winshim/sysinfo.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Registration and the interface's icon names
// ===========================================================================

namespace {

// Inserts a catalogue text may name beyond those a label passes: empty.
const wchar16 kBmNoInsert[] = u"";

// Guards gBmIcons: registration rewrites the names while bmIcon may be copying one on another
// thread.
thrMutex gBmIconMutex;
// Indexed by icon number, which starts at 1; registration never fills slot 0, so it stays empty.
std::string gBmIcons[BROWSER_ICON_COUNT + 1];
std::atomic<browser_network_filter_fn> gBmNetworkFilter{nullptr};
std::atomic<bool> gBmRegistered{false};

// Copies an icon name under the lock, so a concurrent registration cannot change it halfway. The
// number must lie in 0..BROWSER_ICON_COUNT, and out needs room for BROWSER_ICON_NAME_MAX
// characters and the terminator; a longer name is cut.
void bmIcon(int number, void* out) {
    char* text = static_cast<char*>(out);
    thrMutexLock lock(gBmIconMutex);
    const std::string& icon = gBmIcons[number];
    const size_t n = std::min(icon.size(), size_t(BROWSER_ICON_NAME_MAX));
    std::memcpy(text, icon.data(), n);
    text[n] = 0;
}

// Out must hold PFA_TEXT_CAP bytes; a longer text is cut to PFA_TEXT_CAP - 1 and still terminated.
void bmNarrow(void* out, const char* text) {
    char* dst = static_cast<char*>(out);
    size_t n = 0;
    while (n + 1 < size_t(PFA_TEXT_CAP) && text[n]) {
        dst[n] = text[n];
        ++n;
    }
    dst[n] = 0;
}

void bmWide(void* out, const wchar16* text) {
    auto* dst = static_cast<wchar16*>(out);
    wcs_ncpy(dst, text, PFA_TEXT_CAP - 1);
    // Written whatever wcs_ncpy did, so a text that fills the buffer still ends.
    dst[PFA_TEXT_CAP - 1] = 0;
}

// Reopens an already registered location type for more methods. After a success the caller adds
// its rows and then calls pfa_loc_register_setup(0), as both registrations below do.
bool bmReopen(int type) {
    return pfa_loc_type_registered(type) == 1 && pfa_loc_register_append(type) == 1;
}

}  // namespace

// Returns 1 only to the call that registers the methods. Every call, even a later one answered
// with 0, replaces the icon names and the filter; a null table or entry gives an empty name.
int pfafs_register_ui_methods(const char* const* icon_names, browser_network_filter_fn filter) {
    {
        thrMutexLock lock(gBmIconMutex);
        for (int i = 0; i < BROWSER_ICON_COUNT; ++i)
            gBmIcons[i + 1] = icon_names && icon_names[i] ? icon_names[i] : "";
    }
    gBmNetworkFilter.store(filter);
    bool expected = false;
    // The exchange lets a single caller through, even when two threads register at once.
    if (!gBmRegistered.compare_exchange_strong(expected, true))
        return 0;
    // The file layer registers its location types at its first handle:
    // before that there is nothing to add these methods to.
    pfa* first = nullptr;
    // The handle is wanted only for the side effect of allocating it, so it is freed at once.
    if (pfa_alloc_kdx_file(&first) == 0)
        pfa_free_kdx_file(&first);
    // Both calls are made before either result is looked at, so one location failing does not keep
    // the other from registering.
    const int fs = pfafs_register_fs_ui_methods();
    const int unc = pfaunc_register_ui_methods();
    if (!fs && !unc) {
        gBmRegistered.store(false);  // a later call may still register them
        return 0;
    }
    return 1;
}

int pfafs_register_fs_ui_methods() {
    if (!bmReopen(PfaStdFilesystem))
        return 0;
    const pfa_loc_method_row rows[] = {
        {PfaTopLevelFolders, pfaloc_entry_of(pfafs_top_level_folders)},
        {PfaGetUIInfo, pfaloc_entry_of(pfafs_get_ui_info)},
        {PfaTopParentName, pfaloc_entry_of(pfafs_top_parent_name)},
    };
    pfa_loc_methods_register(PfaStdFilesystem, rows);
    pfa_loc_register_setup(0);
    return 1;
}

int pfaunc_register_ui_methods() {
    if (!bmReopen(PfaUNC))
        return 0;
    const pfa_loc_method_row rows[] = {
        {PfaTopLevelFolders, pfaloc_entry_of(pfaunc_top_level_folders)},
        {PfaGetUIInfo, pfaloc_entry_of(pfaunc_get_ui_info)},
        {PfaTopParentName, pfaloc_entry_of(pfaunc_top_parent_name)},
        {PfaGetBrowserShortcuts, pfaloc_entry_of(pfaunc_browser_shortcuts)},
    };
    pfa_loc_methods_register(PfaUNC, rows);
    // Has to come before the setup call below, while the type is still reopened.
    pfa_loc_method_unregister(PfaUNC, PfaGetBrowserConfigVals);
    pfa_loc_register_setup(0);
    return 1;
}

// ===========================================================================
// 2. Standard file system
// ===========================================================================

namespace {

// Takes ownership of the handle in every case: it ends up in the list, or is disposed of when
// there is no list or the append fails. Callers must not free it afterwards.
void bmAppend(void* list, pfa* handle) {
    auto** array = static_cast<void***>(list);
    if (!array || !handle) {
        if (handle)
            pfa_dispose(&handle);
        return;
    }
    // The array's elements are pointers, so the address of this copy is passed, not the handle
    // itself.
    void* item = handle;
    if (!xar_alloc_or_append(array, 1, &item, sizeof item, 10))
        pfa_dispose(&handle);
}

// Only type 2 looks at the media, to tell removable media and the two floppy sizes apart. Types
// not listed, 0 included, get the fixed-disk icon.
int bmDriveIcon(const drive_info& drive) {
    switch (drive.drive_type) {
        case 2:
            if (drive.media_type == BROWSER_REMOVABLE_MEDIA)
                return BROWSER_ICON_REMOVABLE;
            return media_type_floppy_size(drive.media_type) == 3 ? BROWSER_ICON_FLOPPY_35
                                                                 : BROWSER_ICON_FLOPPY;
        case 4:
            return BROWSER_ICON_NET_DRIVE;
        case 5:
            return BROWSER_ICON_CDROM;
        case 6:
            return BROWSER_ICON_RAMDISK;
        default:
            return BROWSER_ICON_FIXED;
    }
}

// A narrow text as UTF-16, empty when it does not convert.
void bmToWide(const char* text, wchar16* out) {
    // The length is checked first because out holds PFA_TEXT_CAP units: UTF-8 never yields more
    // UTF-16 units than it has bytes, so what passes fits with its terminator.
    if (std::strlen(text) >= size_t(PFA_TEXT_CAP) || !wcs_from_utf8(out, text))
        out[0] = 0;
}

}  // namespace

// Adds only the root that stands for all drives, not the drives themselves. The result is 0 even
// when nothing could be added.
int pfafs_top_level_folders(void* list, void*) {
    bmAppend(list, pfa_new_from_name(BROWSER_DRIVES_ROOT));
    return 0;
}

int pfafs_top_parent_name(pfa*, void* out) {
    if (out)
        bmNarrow(out, BROWSER_DRIVES_ROOT);
    return 0;
}

// Out must hold PFA_TEXT_CAP units and is emptied first, so a null drive leaves an empty label.
// Removable and network drives get catalogue texts; the rest get the volume label and letter, as
// in "Data (C:)".
void drive_label_w(wchar16* out, const drive_info* drive) {
    if (!out)
        return;
    out[0] = 0;
    if (!drive)
        return;
    const wchar16 letter[2] = {wchar16(std::toupper(static_cast<unsigned char>(drive->letter))), 0};
    if (drive->drive_type == 2) {
        msg_id_to_wstr_n(out, PFA_TEXT_CAP,
                         drive->media_type == BROWSER_REMOVABLE_MEDIA ? MSG_BROWSER_REMOVABLE_MEDIA
                                                                      : MSG_BROWSER_REMOVABLE_DISK,
                         letter, kBmNoInsert, kBmNoInsert, kBmNoInsert);
        return;
    }
    // Needs both names: a network drive lacking its server or share falls through to the volume
    // label form.
    if (drive->drive_type == 4 && drive->server[0] && drive->share[0]) {
        wchar16 share[PFA_TEXT_CAP];
        wchar16 server[PFA_TEXT_CAP];
        bmToWide(drive->share, share);
        bmToWide(drive->server, server);
        msg_id_to_wstr_n(out, PFA_TEXT_CAP, MSG_BROWSER_NET_DRIVE, share, server, letter,
                         kBmNoInsert);
        return;
    }
    char text[PFA_TEXT_CAP + 8];
    // The label is held to PFA_TEXT_CAP - 8 bytes so the five of " (C:)" still fit under the limit
    // at which bmToWide would give an empty text.
    std::snprintf(text, sizeof text, "%.*s (%c:)", PFA_TEXT_CAP - 8, drive->volume_label,
                  char(letter[0]));
    bmToWide(text, out);
}

// Returns 0 when it answers for the item and 1 when it does not. A short path means the computer,
// a drive or the current directory; a longer one is answered only when the item is the location
// itself. Full is written only in that last case.
int pfafs_get_ui_info(pfa* loc, pfa* item, void* name, void* label, void* icon, void* full) {
    if (!pfa_is_dir(item) || !name || !label || !icon || !full)
        return 1;
    if (pfa_field_length(item, PFA_LOC3) < 2) {
        char device[32] = "";
        pfa_get_field(item, PFA_LOC2, device, sizeof device);
        // From here on the device is empty or a single character, so looking at device[0] is
        // enough.
        if (std::strlen(device) > 1)
            return 1;
        // The root above the drives: its name is the drives root, its label the computer's name in
        // lower case, or empty when that cannot be read.
        if (std::strcmp(device, "/") == 0) {
            bmIcon(BROWSER_ICON_COMPUTER, icon);
            bmNarrow(name, BROWSER_DRIVES_ROOT);
            char computer[PFA_TEXT_CAP] = "";
            if (get_computer_name(computer, sizeof computer) <= 0)
                computer[0] = 0;
            computer[PFA_TEXT_CAP - 1] = 0;
            string_to_lower(computer, computer);
            wchar16 wide[PFA_TEXT_CAP];
            bmToWide(computer, wide);
            bmWide(label, wide);
            return 0;
        }
        if (std::isalpha(static_cast<unsigned char>(device[0]))) {
            const int letter = std::toupper(static_cast<unsigned char>(device[0]));
            // The error mode belongs to the whole process, so it is changed just for the query and
            // put back straight after.
            const UINT previous = SetErrorMode(1);
            // Zeroed because the query's result is not looked at: fields it leaves alone read as
            // type 0 and empty texts.
            drive_info drive{};
            query_drive_info(letter, &drive, 0);
            SetErrorMode(previous);
            // Set after the query, so the label shows the letter asked for whatever the query
            // wrote.
            drive.letter = char(letter);
            // The name is lower case and the label upper: device "C" gives the name "c:" and a
            // label with "C".
            const char text[3] = {char(std::tolower(letter)), ':', 0};
            bmNarrow(name, text);
            wchar16 wide[PFA_TEXT_CAP];
            drive_label_w(wide, &drive);
            bmWide(label, wide);
            bmIcon(bmDriveIcon(drive), icon);
            return 0;
        }
        const int path_length = pfa_field_length(item, PFA_LOC3);
        if (path_length == 1)
            return 0;
        // No usable device or path, so the current directory is described instead. The test
        // against item stops the call from coming back here with the same handle forever.
        pfa* current = pfa_cur_dir_record();
        if (!current || current == item)
            return 1;
        // When the item was its own location, the current directory becomes its own too, which the
        // loc == item case below depends on.
        return pfa_get_ui_info(loc == item ? current : loc, current, static_cast<char*>(name),
                               static_cast<char*>(label), static_cast<char*>(icon),
                               static_cast<int*>(full));
    }
    if (loc == item) {
        pfa* start = pfa_get_start_dir();
        char relative[PFA_TEXT_CAP] = "";
        // Accepts only places near the start directory: "./sub" and "../other" pass, while
        // "../../other" and paths not starting with a dot are refused.
        if (start && pfa_generate_relative_path(start, item, relative) == 0 && relative[0] == '.' &&
            std::strncmp(relative, "../../", 6) != 0) {
            bmNarrow(name, relative);
            wchar16 text[PFA_TEXT_CAP];
            if (pfa_get_full_wide_name(item, text) != 0)
                text[0] = 0;
            bmWide(full, text);
            // The label is just the last part with its extension; the whole path went to full
            // above.
            if (pfa_get_wide_file_name(item, PFA_PART_NAME | PFA_PART_EXT, text) != 0)
                text[0] = 0;
            bmWide(label, text);
            bmNarrow(icon, BROWSER_DIR_ICON);
            return 0;
        }
    }
    return 1;
}

// ===========================================================================
// 3. Network location
// ===========================================================================

int pfaunc_top_level_folders(void* list, void* flags) {
    // Either policy hides the network, but only when its value can be read and is not 0; an absent
    // value hides nothing.
    DWORD hidden = 0;
    if ((reg_get_dword(HKEY_CURRENT_USER,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                       "NoNetHood", &hidden) &&
         hidden != 0) ||
        (reg_get_dword(HKEY_CURRENT_USER,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Network",
                       "NoEntireNetwork", &hidden) &&
         hidden != 0))
        return 0;
    // Loaded once, so the pointer tested is the pointer called even if a registration replaces it
    // meanwhile. The flags argument is an integer carried in a pointer; an answer of 0 hides the
    // network.
    const browser_network_filter_fn filter = gBmNetworkFilter.load();
    if (filter && filter(static_cast<int>(reinterpret_cast<intptr_t>(flags))) == 0)
        return 0;
    pfa* root = nullptr;
    if (pfa_alloc_kdx_file(&root) != 0)
        return 0;
    // Until bmAppend takes it over, the handle is still owned here and must be freed on failure.
    if (pfa_put_location_string(root, "\\\\", PfaUNC) != 0) {
        pfa_free_kdx_file(&root);
        return 0;
    }
    pfa_put_obj_type(root, PFA_TYPE_DIR);
    bmAppend(list, root);
    return 0;
}

// Answers for the network root and for servers directly under it; anything deeper returns 1.
int pfaunc_get_ui_info(pfa*, pfa* item, void* name, void* label, void* icon, void*) {
    if (!pfa_is_dir(item) || !name || !label || !icon)
        return 1;
    // A bare "\\" is two characters long, so anything under three has no server name and is the
    // root.
    if (pfa_field_length(item, PFA_LOC1) < 3) {
        bmNarrow(name, "\\\\");
        wchar16 text[PFA_TEXT_CAP];
        if (!msg_id_to_wstr_n(text, PFA_TEXT_CAP, MSG_BROWSER_NETWORK, kBmNoInsert, kBmNoInsert,
                              kBmNoInsert, kBmNoInsert))
            text[0] = 0;
        bmWide(label, text);
        bmIcon(BROWSER_ICON_NETWORK, icon);
        return 0;
    }
    // A second location field means a place below the server.
    if (pfa_field_length(item, PFA_LOC2) > 1)
        return 1;
    char full[PFA_TEXT_CAP] = "";
    if (pfa_get_full_name(item, full) != 0)
        return 1;
    // Only the name is lowered; the label is fetched separately and is not.
    string_to_lower(full, full);
    bmNarrow(name, full);
    wchar16 bare[PFA_TEXT_CAP];
    if (pfa_get_wide_name(item, bare) != 0)
        bare[0] = 0;
    bmWide(label, bare);
    bmIcon(BROWSER_ICON_COMPUTER, icon);
    return 0;
}

int pfaunc_top_parent_name(pfa*, void* out) {
    if (out)
        bmNarrow(out, "\\\\");
    return 0;
}

// Adds one entry to each list given: a null pointer, "network" and "\\". A null list is skipped
// without affecting the others. An appended text belongs to its list; one that could not be
// appended is released here.
int pfaunc_browser_shortcuts(void*, void* list1, void* list2, void* names, void*) {
    if (auto** first = static_cast<void***>(list1)) {
        void* none = nullptr;
        xar_alloc_or_append(first, 1, &none, sizeof none, 10);
    }
    if (auto** second = static_cast<void***>(list2)) {
        void* text = mbs_dup("network");
        if (text && !xar_alloc_or_append(second, 1, &text, sizeof text, 10))
            rlsmem(text);
    }
    if (auto** texts = static_cast<char***>(names)) {
        char* text = mbs_dup("\\\\");
        if (text && !xar_alloc_or_append(texts, 1, &text, sizeof text, 10))
            rlsmem(text);
    }
    return 0;
}

// ===========================================================================
// 4. Name services
// ===========================================================================

int browser_get_wname_part(const wchar16* path, wchar16* out) {
    pfa_get_wname_part(path, out);
    return 0;
}

// Returns 0 for a missing name or out, or when no handle can be made; otherwise one of the
// BROWSER_ answers. Out receives the full name even when the file is not found, so a caller must
// go by the answer.
int resolve_model_file_w(const wchar16* name, int type, int need_read, wchar16* out,
                         DbmsOp_Info* op) {
    if (!name || !out)
        return 0;
    // The handle is changed below and disposed of at the end, so the operation's own one is
    // duplicated. When there is one, name is not used.
    pfa* given = op ? dbmsop_retr_get_pfa(op) : nullptr;
    pfa* file = given ? pfa_dup(given) : pfa_new_from_wide_name(name);
    if (!file)
        return 0;
    const int version = pfa_get_version(file);
    const bool versioned = pfa_loc_is_versioned(file) == 1;
    wchar16 ext[PFA_TEXT_CAP];
    // The wanted type is applied only to a name with no version and no extension of its own, and
    // only if that type has an extension to offer.
    if (version == 0 && pfa_get_obj_type(file) != type && pfa_get_wide_extension(file, ext) == 0 &&
        !ext[0] && obj_type_get_ext(type)[0])
        pfa_put_obj_type(file, type);
    int hint_flags = 0;
    const wchar16* hint_text = nullptr;
    if (op && dbmsop_info_get_content_hints(op, &hint_flags, &hint_text) == 0 && hint_text)
        pfa_set_content_hints(file, hint_text, 2, hint_flags, nullptr, 0, nullptr);
    bool exists = false;
    // A given version, or a location without versions, is tested as it stands. Version 1 gets a
    // second try with no version, since a first version may be stored without a number.
    if (version != 0 || !versioned) {
        exists = pfa_access(file, 0) == 1;
        if (!exists && version == 1) {
            pfa_put_version(file, 0);
            exists = pfa_access(file, 0) == 1;
        }
    } else {
        // No version was asked for in a versioned location: the operation's handle is tried first,
        // then the latest version is looked up and put on the file.
        exists = (given && pfa_access(given, 0) == 1) || pfa_put_latest_version(file, nullptr) == 0;
    }
    int answer = exists ? BROWSER_FOUND : BROWSER_NOT_FOUND;
    // Tested only for a file that exists, so a missing one stays "not found" rather than "not
    // readable".
    if (exists && need_read && pfa_access(file, 4) != 1)
        answer = BROWSER_NOT_READABLE;
    // A file that resolves to version 0 is given version 1, so the name returned carries a
    // version.
    if (exists && versioned) {
        int resolved = 0;
        if (pfa_resolve_version(file, 0, &resolved) == 0 && resolved == 0)
            pfa_put_version(file, 1);
    }
    // Without a name the caller can use nothing, so this overrides even a found file.
    if (pfa_get_full_wide_name(file, out) != 0) {
        out[0] = 0;
        answer = BROWSER_NOT_FOUND;
    }
    pfa_dispose(&file);
    return answer;
}

// A bare name is placed in the workspace when one is set; a handle with any location field, or no
// workspace, is just made absolute.
int pfa_default_to_workspace(pfa* handle) {
    if (!pfa_is_valid(handle))
        return CT_E_INVALID;
    const bool has_location = pfa_field_nonempty(handle, PFA_LOC1) ||
                              pfa_field_nonempty(handle, PFA_LOC2) ||
                              pfa_field_nonempty(handle, PFA_LOC3);
    if (!is_pdm_workspace_set() || has_location)
        return pfa_make_absolute(handle);
    const wchar16* workspace = kdx_dirvar_get(u"PDM_WORKSPACE");
    char narrow[PFA_TEXT_CAP];
    // The workspace counts as set but its variable is empty: the handle is left unchanged.
    if (!workspace || !workspace[0])
        return CT_E_FAILED;
    if (!pfa_narrow_name(workspace, narrow))
        return CT_E_NAME_UNFIT;
    return pfa_put_location_string(handle, narrow, handle->loc_type);
}

int skip_file_url_prefix(const wchar16** text) {
    static const wchar16 kPrefix[] = u"file://";
    if (!text || !*text || wcs_ncmp(*text, kPrefix, 7) != 0)
        return 0;
    if ((*text)[7] && (*text)[8] == u':')
        *text += 7;
    else
        *text += 5;
    return 1;
}
