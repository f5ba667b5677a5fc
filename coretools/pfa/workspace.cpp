// Workspace roots, the alternate model name, the PDM-location guard, the
// layer's notification channel and the directory-cache settings (pfa.h,
// section 5). Plain process-wide values that the host sets between
// operations; only the channel's registration and the cache mutex lock.

#include "coretools/pfa.h"

#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/cthread.h"

#include "pfainternal.h"

#include <atomic>
#include <cstring>

namespace {

// ===========================================================================
// Workspace roots
// ===========================================================================

const wchar16* roleRoot(const char* role) {
    // Asks the host each time instead of keeping the answer; null means no root, whether no
    // function is installed or it gives none.
    const pfa_host_fn_1 slot = pfa_host_slot_1();
    return slot ? slot(role) : nullptr;
}

int copyRoot(const char* role, wchar16* out, int cap) {
    const wchar16* root = roleRoot(role);
    // An unset root is reported before the buffer is looked at, so even a call with a null out
    // learns that there is none.
    if (!root)
        return PFA_E_INVALID_NAME;
    if (!out || cap <= 0)
        return PFA_E_INVALID_INPUT;
    const int len = wcs_len(root);
    // The NUL needs room too: a root of 10 units needs cap 11. A smaller buffer is emptied, not
    // given a cut path.
    if (len >= cap) {
        out[0] = 0;
        return PFA_E_NO_SPACE;
    }
    std::memcpy(out, root, sizeof(wchar16) * size_t(len + 1));
    return 0;
}

bool isSeparator(wchar16 c) { return c == u'\\' || c == u'/'; }

// Whether the path lies inside the root: the root's text followed by a
// separator or the end, unless the root ends with a separator itself.
bool inside(const wchar16* path, const wchar16* root) {
    // An empty root would be a prefix of every path, and root[len - 1] below needs at least one
    // unit.
    if (!root || !*root)
        return false;
    const int len = wcs_len(root);
    if (wcs_ncmp(path, root, len) != 0)
        return false;
    // With root C:\ws, C:\ws\a lies inside and C:\ws2 doesn't. path[len] can be read because the
    // first len units were equal.
    return isSeparator(root[len - 1]) || path[len] == 0 || isSeparator(path[len]);
}

// ===========================================================================
// Alternate model name
// ===========================================================================

constexpr size_t kAltKeyCap = 264;  // 263 bytes and the NUL
constexpr int kAltValueCap = 260;   // 259 units and the NUL
// An empty key means that no alternate name is set.
char gAltKey[kAltKeyCap] = "";
wchar16 gAltValue[kAltValueCap] = {};
// Only the pointer is kept and nothing here frees it, so the owner must keep the handle alive
// while it is set.
pfa* gAltPfa = nullptr;

int gPdmGuard = 1;

// ===========================================================================
// Channel and cache settings
// ===========================================================================

std::atomic<int> gAppKey{-1};

}  // namespace

int get_pdm_workspace_w(wchar16* out, int cap) { return copyRoot("PDM_WORKSPACE", out, cap); }

int get_pdm_commonspace_w(wchar16* out, int cap) { return copyRoot("PDM_COMMONSPACE", out, cap); }

int wpath_in_pdm_space(const wchar16* path) {
    if (!path)
        return 0;
    if (inside(path, roleRoot("PDM_WORKSPACE")))
        return 1;
    return inside(path, roleRoot("PDM_COMMONSPACE")) ? 1 : 0;
}

// Puts only the other space's root into dst, not the rest of src's path. Returns 0 with dst
// untouched when a root is unset or src lies in neither space.
int pfa_other_space_root(const pfa* src, pfa* dst) {
    const wchar16* workspace = roleRoot("PDM_WORKSPACE");
    const wchar16* commonspace = roleRoot("PDM_COMMONSPACE");
    char location[PFA_TEXT_CAP] = "";
    if (!workspace || !commonspace || !pfa_is_valid(dst) ||
        pfa_get_location_string(src, location, nullptr) != 0)
        return 0;
    wchar16 wideLocation[PFA_TEXT_CAP];
    if (!wcs_from_utf8(wideLocation, location))
        return 0;
    const wchar16* other = nullptr;
    if (inside(wideLocation, workspace))
        other = commonspace;
    else if (inside(wideLocation, commonspace))
        other = workspace;
    char narrow[PFA_TEXT_CAP];
    if (!other || !pfa_narrow_name(other, narrow))
        return 0;
    // A root names a folder whether or not its text ends with a separator.
    return pfa_put_full_name_low(dst, nullptr, narrow, 1) == 0 ? 1 : 0;
}

int alt_model_name_set(const char* key, const wchar16* value) {
    key = key ? key : "";
    if (!value)
        value = u"";
    // Both lengths are tested before either buffer is written, so a refused call leaves the old
    // pair whole.
    if (std::strlen(key) >= kAltKeyCap || wcs_len(value) >= kAltValueCap)
        return PFA_E_INVALID_INPUT;
    std::strcpy(gAltKey, key);
    wcs_cpy(gAltValue, value);
    return 0;
}

int alt_model_name_lookup(const char* name, wchar16** value) {
    if (value)
        *value = nullptr;
    // The key test keeps an empty name from matching when nothing is set.
    if (!name || !gAltKey[0] || btk_strcasecmp(name, gAltKey) != 0)
        return PFA_E_INVALID_NAME;
    // Points into the module's own buffer: the caller must not free it, and the next set or clear
    // changes the text.
    if (value)
        *value = gAltValue;
    return 0;
}

int alt_model_name_is_set() { return gAltKey[0] ? 1 : 0; }

int alt_model_name_clear() {
    gAltKey[0] = '\0';
    gAltValue[0] = 0;
    gAltPfa = nullptr;
    return 0;
}

int alt_model_pfa_set(pfa* handle) {
    gAltPfa = handle;
    return 0;
}

pfa* alt_model_pfa_get() { return gAltPfa; }

// Returns the previous setting so that the caller can put it back.
int set_pdm_location_guard(int on) {
    const int old = gPdmGuard;
    gPdmGuard = on;
    return old;
}

int pfa_check_pdm_location(const pfa* file) {
    return gPdmGuard && pfa_is_pdm_location(file) ? 91 : 0;
}

int ctpfa_app_key() {
    // The acquire load pairs with the release store below, so once registered the key is read
    // without the mutex. The second look under the mutex keeps two threads from registering twice.
    // A negative result is not final: the next call tries again.
    int key = gAppKey.load(std::memory_order_acquire);
    if (key >= 0)
        return key;
    LockInitializationMutex();
    key = gAppKey.load(std::memory_order_relaxed);
    if (key < 0) {
        key = kdx_notification_add_application("ctpfa");
        gAppKey.store(key, std::memory_order_release);
    }
    UnlockInitializationMutex();
    return key;
}

int ctpfa_notification_add(int event, kdx_notify_fn handler, intptr_t data,
                           kdx_notify_release_fn release) {
    const int key = ctpfa_app_key();
    if (key < 0)
        return -1;
    return kdx_notification_add(key, event, handler, data, release);
}

void ctpfa_notification_remove(int event, kdx_notify_fn handler) {
    const int key = ctpfa_app_key();
    if (key >= 0)
        kdx_notification_remove(key, event, handler);
}

void ctpfa_notification_remove_id(int event, int id) {
    const int key = ctpfa_app_key();
    if (key >= 0)
        kdx_notification_remove_id(key, event, id);
}
