// The shell association of versioned files (every numeric extension the core
// hands out opens with the CAD system), and the module's small file and
// folder helpers.

#include "coretools/appmode.h"
#include "coretools/ctstatus.h"

#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/uwin.h"
#include "winshim/security.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// ===========================================================================
// Shell association
// ===========================================================================

namespace {

constexpr const char* kSettingsKey = "Software\\Zerith";
constexpr const char* kCommandValue = "kadrixmsg";
constexpr const char* kIconValue = "zerithicon";
constexpr const char* kVersionsValue = "kadrixFileVers";
constexpr int kSettingSize = 260;

std::atomic<thrMutex*> gShellMutex{nullptr};
// Stays -1 until the first read; 0 means no version is registered yet. From then on it is the
// version after which the next call resumes.
int gRegistered = -1;  // "kadrixFileVers" once read

// The registration loop passes over these versions without counting them: with 122 registered, a
// call for 123 alone returns 0 and stores nothing.
bool neverRegistered(int v) { return v == 123 || v == 323 || v == 386; }

// The class key and its four sub-keys; false at the first failed write.
bool writeClass(const std::string& name, int group, const char* icon, const char* command) {
    // The trailing spaces keep the titles of the classes distinct: group 1 has none, group 3 has
    // two.
    const std::string title = "Kadrix Versioned File" + std::string(group - 1, ' ');
    const auto put = [](const std::string& key, const char* text, int length) {
        return reg_set_sz(HKEY_CLASSES_ROOT, key.c_str(), "", length, text) == 1;
    };
    const int iconLength = static_cast<int>(std::strlen(icon));
    const int commandLength = static_cast<int>(std::strlen(command));
    // The && chain stops at the first failure; keys already written stay and are written again
    // when a later call sets up the same class.
    return put(name, title.c_str(), static_cast<int>(title.size()) + 1) &&
           put(name + "\\DefaultIcon", icon, iconLength) && put(name + "\\shell", "Open", 4) &&
           put(name + "\\shell\\Open", "Open with Kadrix", 16) &&
           put(name + "\\shell\\Open\\command", command, commandLength);
}

}  // namespace

// Registers the versions above the recorded one up to max_version and returns the last one handled
// in this call, or 0 if there was nothing to do or nothing succeeded. A failed write ends the loop
// but keeps the progress made, so the next call resumes there.
int register_versioned_file_exts(int max_version) {
    ScopedMutex lock(thrThread_IsInMTSection() ? lazyMutex(gShellMutex, false) : nullptr);
    if (gRegistered < 0) {
        DWORD stored = 0;
        // The limit is checked on the unsigned value, before the cast, so a huge stored number
        // cannot turn negative. A missing or too large value counts as 0 and registration starts
        // from version 1.
        gRegistered = reg_get_dword(HKEY_CURRENT_USER, kSettingsKey, kVersionsValue, &stored) &&
                              stored <= static_cast<DWORD>(VERSIONED_EXT_LIMIT)
                          ? static_cast<int>(stored)
                          : 0;
    }
    if (gRegistered >= max_version)
        return 0;
    char command[kSettingSize], icon[kSettingSize];
    // Without both texts no class can be written. gRegistered is left alone, so a later call tries
    // again once the settings exist.
    if (!reg_get_sz(HKEY_CURRENT_USER, kSettingsKey, kCommandValue, kSettingSize, command) ||
        !reg_get_sz(HKEY_CURRENT_USER, kSettingsKey, kIconValue, kSettingSize, icon))
        return 0;
    int result = 0;
    std::string className;
    for (int v = gRegistered + 1; v <= max_version; ++v) {
        if (neverRegistered(v))
            continue;
        if (v >= VERSIONED_EXT_LIMIT)
            break;
        // A new class begins at the first version of each block: version 1 belongs to group 1,
        // version VERSIONED_CLASS_BLOCK + 1 to group 2. The empty test covers a call that resumes
        // inside a block, where no class name has been built yet.
        if (className.empty() || v % VERSIONED_CLASS_BLOCK == 1) {
            const int group = v / VERSIONED_CLASS_BLOCK + 1;
            char name[32];
            std::snprintf(name, sizeof name, "kadrixFile%d", group);
            className = name;
            if (!writeClass(className, group, icon, command))
                break;
        }
        char ext[16];
        std::snprintf(ext, sizeof ext, ".%d", v);
        HKEY existing = nullptr;
        // The key is opened only to see whether it exists. An extension that already has one keeps
        // its association, yet still counts as handled.
        if (uRegOpenKeyEx(HKEY_CLASSES_ROOT, ext, 0, KEY_QUERY_VALUE, &existing) == ERROR_SUCCESS) {
            RegCloseKey(existing);
        } else if (!reg_set_sz(HKEY_CLASSES_ROOT, ext, "", static_cast<int>(className.size()),
                               className.c_str())) {
            break;
        }
        result = v;
    }
    // If 10 is recorded, 15 is asked for and the write for 14 fails, 13 is stored and the next
    // call starts at 14. A failure on the first version leaves result at 0, so the recorded number
    // never goes down.
    if (result > gRegistered) {
        reg_set_dword(HKEY_CURRENT_USER, kSettingsKey, kVersionsValue, static_cast<DWORD>(result));
        gRegistered = result;
    }
    return result;
}

// Tests only: forget the cached "kadrixFileVers", so the next call reads it.
void register_versioned_file_exts_reset() {
    ScopedMutex lock(thrThread_IsInMTSection() ? lazyMutex(gShellMutex, false) : nullptr);
    gRegistered = -1;
}

// ===========================================================================
// Object types and file kinds
// ===========================================================================

int obj_type_image_list_contains(int category, int type) {
    const int* list = nullptr;
    int count = 0;
    // A status other than 0 means the category gave no list, which is answered like a list without
    // the type.
    if (obj_type_image_list(category, &list, &count) != 0 || !list)
        return 0;
    for (int i = 0; i < count; ++i)
        if (list[i] == type)
            return 1;
    return 0;
}

namespace {}  // namespace

int is_directory_name_w(const wchar16* name) {
    // A null name gives an empty handle, so the answer is 0; PfaHandle releases the record through
    // pfa_free_record on return.
    PfaHandle file(name ? pfa_new_from_wide_name(name) : nullptr, pfa_free_record);
    return file.get() && pfa_is_dir(file.get()) ? 1 : 0;
}

int dir_entry_is_directory(const wchar16* dir, const wchar16* name) {
    wchar16 joined[NAME_PATH_MAX + 1];
    if (!kdx_cat_full_path_name(nullptr, nullptr, dir, name, 0, joined))
        return 0;
    return is_directory_name_w(joined);
}

// Answers -1 if the name is null, cannot be built or fails the access test, 1 for a directory and
// 2 for anything else that is there.
int get_file_kind_w(const wchar16* name) {
    PfaHandle file(name ? pfa_new_from_wide_name(name) : nullptr, pfa_free_record);
    if (!file.get() || pfa_access(file.get(), 0) != 1)
        return -1;
    return pfa_is_dir(file.get()) ? 1 : 2;
}

// ===========================================================================
// Folders made like their parent
// ===========================================================================

namespace {

// The array reference makes the compiler reject a buffer of another size than PFA_TEXT_CAP. The
// trailing delimiter is removed because the security calls are given the folder's plain name.
bool folderText(const pfa* dir, char (&name)[PFA_TEXT_CAP]) {
    if (pfa_get_full_name(dir, name) != 0)
        return false;
    remove_dir_delim(name, 1);
    return true;
}

bool setModeBits(const pfa* dir, int mode) {
    char name[PFA_TEXT_CAP];
    if (!folderText(dir, name))
        return false;
    // Only the nine permission bits are passed on, and the descriptor is marked as carrying just
    // its DACL part, the same mark modeBits checks before it trusts Mode.
    SECURITY_DESCRIPTOR bits{
        1, 0, 0, DACL_SECURITY_INFORMATION, 0, 0, static_cast<DWORD>(mode & 0777)};
    return Win32_set_file_security(name, DACL_SECURITY_INFORMATION, &bits) != 0;
}

// The folder's permission bits. The file layer's mode is the Windows view
// (read-only or not, no search bits), which would leave a copied folder
// that nobody can enter; the folder's own bits come from its security
// descriptor, and the layer's answer serves only where there is none.
bool modeBits(const pfa* dir, int* mode) {
    // This is the only failure that counts. If the descriptor cannot be read or has no DACL part,
    // the mode obtained here stands.
    if (pfa_get_mode(dir, mode) != 0)
        return false;
    char name[PFA_TEXT_CAP];
    void* descriptor = nullptr;
    if (folderText(dir, name) &&
        Win32_get_file_security(name, DACL_SECURITY_INFORMATION, &descriptor) && descriptor) {
        const auto* d = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
        if (d->Present & DACL_SECURITY_INFORMATION)
            *mode = static_cast<int>(d->Mode);
    }
    // Freed outside the block above, so a descriptor is also released if the call set it but
    // reported failure.
    if (descriptor)
        rlsmem(descriptor);
    *mode &= 0777;
    return true;
}

}  // namespace

// Returns 1 when the folder was made, 0 when it was not, and -1 when it was made but its owner or
// group could not be changed.
int make_dir_like_parent(const char* path, int make_parent_writable) {
    if (!path)
        return 0;
    std::string text = path;
    // The closing delimiter marks the last part as a folder and not a file name: C:\\a\\b becomes
    // C:\\a\\b\\.
    if (text.empty() || (text.back() != '\\' && text.back() != '/'))
        text += '\\';
    if (text.size() > static_cast<size_t>(NAME_PATH_MAX))
        return 0;
    PfaHandle dir(pfa_new_dir_from_name(text.c_str()), pfa_free_record);
    if (!dir.get())
        return 0;
    // Built from the same text only to have a record to fill; pfa_get_parent_dir then turns it
    // into the parent. If that fails, the folder is still made, but nothing is copied to it.
    PfaHandle parent(pfa_new_dir_from_name(text.c_str()), pfa_free_record);
    bool parentRead = false;
    bool parentOpened = false;
    int parentMode = 0;
    char owner[32] = "", group[32] = "";
    if (parent.get() && pfa_get_parent_dir(dir.get(), parent.get()) == 0) {
        // Gives up before anything on disk has changed, since the new folder could not be given
        // the right bits.
        if (!modeBits(parent.get(), &parentMode))
            return 0;
        pfa_get_file_owners(parent.get(), owner, group, nullptr);
        parentRead = true;
        // The parent stays writable only while the folder is made.
        if (!(parentMode & 0200) && make_parent_writable)
            parentOpened = setModeBits(parent.get(), parentMode | 0200);
    }
    int result = pfa_make_dir(dir.get()) == 0 ? 1 : 0;
    if (parentRead && result == 1) {
        const char* newOwner = owner[0] ? owner : nullptr;
        const char* newGroup = group[0] ? group : nullptr;
        if (pfa_change_owner(dir.get(), newOwner, newGroup) != 0)
            result = -1;
        // parentMode was read before the parent was opened, so the temporary write bit is not
        // inherited. A parent with 0555 is set to 0755 for the creation, the new folder gets 0555
        // and the parent returns to 0555. A failed owner change does not skip this.
        setModeBits(dir.get(), parentMode);
    }
    // Runs whether or not the folder was made, so a failed creation does not leave the parent
    // writable.
    if (parentOpened)
        setModeBits(parent.get(), parentMode);
    return result;
}

// ===========================================================================
// Names
// ===========================================================================

pfa* pfa_alloc_for_name_ext(const wchar16* path, const wchar16* ext) {
    // The caller owns the returned record and must release it with pfa_free_record, as
    // get_full_file_name_no_version does through PfaHandle.
    pfa* handle = path ? pfa_new_from_wide_name(path) : nullptr;
    if (!handle)
        return nullptr;
    if (ext && ext[0]) {
        // The extension may come with or without its dot. A known one is set as an object type,
        // and only an unknown one is stored as text.
        const int type = obj_type_find_by_ext_w(ext[0] == u'.' ? ext + 1 : ext);
        if (type >= 0)
            pfa_put_obj_type(handle, type);
        else
            pfa_put_wide_ext(handle, ext[0] == u'.' ? ext + 1 : ext);
    }
    pfa_put_version(handle, 0);
    return handle;
}

// Answers a status.
int get_full_file_name_no_version(const wchar16* path, const wchar16* ext, wchar16* out) {
    if (!path || !out)
        return CT_E_NULL_ARG;
    out[0] = 0;
    PfaHandle file(pfa_alloc_for_name_ext(path, ext), pfa_free_record);
    if (!file.get())
        return CT_E_NAME_NOT_BUILT;
    // An empty name counts as a failure even if the call reports success, so CT_OK guarantees some
    // text in out.
    if (pfa_get_wide_file_name(file.get(), PFA_PART_ALL & ~PFA_PART_VERSION, out) != 0 || !out[0]) {
        out[0] = 0;
        return CT_E_FAILED;
    }
    return CT_OK;
}

// Answers a status.
int search_dir_join_name(const wchar16* name, const wchar16* dir, const wchar16* subdir,
                         wchar16* out) {
    if (!out)
        return CT_E_NULL_ARG;
    out[0] = 0;
    PfaHandle folder(dir ? pfa_new_dir_from_wide_name(dir) : nullptr, pfa_free_record);
    if (!folder.get())
        return CT_E_INVALID;
    if (subdir && subdir[0]) {
        std::u16string sub = subdir;
        // A percent sign in subdir stands for a separator: %parts%bolts becomes /parts/bolts, then
        // loses the leading slash so that it stays relative to dir, and gains a closing one,
        // giving parts/bolts/.
        for (char16_t& c : sub)
            if (c == u'%')
                c = u'/';
        if (!sub.empty() && sub[0] == u'/')
            sub.erase(0, 1);
        // A subdir of just one separator is empty by now, and calling back() on an empty string is
        // undefined, hence the first test.
        if (!sub.empty() && sub.back() != u'/' && sub.back() != u'\\')
            sub += u'/';
        char narrow[PFA_TEXT_CAP];
        PfaHandle joined(nullptr, pfa_free_record);
        if (!pfa_narrow_name(sub.c_str(), narrow) || pfa_alloc_kdx_file(joined.address()) != 0)
            return CT_E_INVALID;
        if (pfa_dir_join(folder.get(), narrow, joined.get()) != 0)
            return CT_E_FAILED;
        // After the swap joined holds the old folder record and frees it at the end of this block,
        // while folder carries the joined one on.
        folder.swap(joined);
    }
    // Without a name the folder itself is the answer.
    if (!name || !name[0])
        return pfa_get_full_wide_name(folder.get(), out) == 0 ? CT_OK : CT_E_FAILED;
    PfaHandle file(pfa_new_from_wide_name_rel(folder.get(), name), pfa_free_record);
    if (!file.get() || pfa_get_full_wide_name(file.get(), out) != 0) {
        // Clears whatever the failed call may have written, so the caller does not see a partial
        // path.
        out[0] = 0;
        return CT_E_FAILED;
    }
    return CT_OK;
}
