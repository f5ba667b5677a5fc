// Application mode and small registry and folder helpers.

#include "coretools/appmode.h"

#include "coretools/names.h"

#include "btk/uwin.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> gAppMode{0};
std::atomic<int> gModuleFlag{0};

// Closes a key handle when the scope ends.
class KeyHolder {
public:
    KeyHolder() = default;
    ~KeyHolder() {
        if (mKey)
            RegCloseKey(mKey);
    }
    // Two holders of one handle would close it twice.
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    HKEY* out() { return &mKey; }
    HKEY get() const { return mKey; }

private:
    HKEY mKey = nullptr;
};

bool openForReading(HKEY root, const char* subkey, KeyHolder& key) {
    return uRegOpenKeyEx(root, subkey, 0, KEY_READ, key.out()) == ERROR_SUCCESS;
}

bool createForWriting(HKEY root, const char* subkey, KeyHolder& key) {
    // Makes the subkey when it doesn't exist, so the setters need no earlier step.
    return uRegCreateKeyEx(root, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(),
                           nullptr) == ERROR_SUCCESS;
}

}  // namespace

void set_app_mode(int mode) { gAppMode.store(mode); }

int get_app_mode() { return gAppMode.load(); }

void set_module_flag(int value) { gModuleFlag.store(value); }

int reg_get_dword(HKEY root, const char* subkey, const char* value, DWORD* out) {
    KeyHolder key;
    if (!openForReading(root, subkey, key))
        return 0;
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof number;
    // The type is tested too, since another kind of value of 4 bytes or less would also be read
    // without an error. out is written only on success and may be null to test for presence.
    if (uRegQueryValueEx(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(&number),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    if (out)
        *out = number;
    return 1;
}

int reg_set_dword(HKEY root, const char* subkey, const char* value, DWORD number) {
    KeyHolder key;
    if (!createForWriting(root, subkey, key))
        return 0;
    return uRegSetValueEx(key.get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof number) == ERROR_SUCCESS
               ? 1
               : 0;
}

int reg_get_sz(HKEY root, const char* subkey, const char* value, int size, char* out) {
    if (!out || size <= 0)
        return 0;
    out[0] = '\0';
    KeyHolder key;
    if (!openForReading(root, subkey, key))
        return 0;
    DWORD type = 0;
    // One byte is kept back so the text is always terminated.
    DWORD bytes = static_cast<DWORD>(size - 1);
    // A failed read or a wrong type can leave bytes in out, so it is emptied again. REG_EXPAND_SZ
    // text is returned as stored; variables in it are not expanded here.
    if (uRegQueryValueEx(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        out[0] = '\0';
        return 0;
    }
    // With size 16 at most 15 bytes are read, so the NUL lands at index 15 or before.
    out[bytes < static_cast<DWORD>(size) ? bytes : size - 1] = '\0';
    // An empty value is answered like an absent one.
    if (!out[0])
        return 0;
    return 1;
}

int reg_set_sz(HKEY root, const char* subkey, const char* value, int length, const char* text) {
    if (!text || length < 0)
        return 0;
    KeyHolder key;
    if (!createForWriting(root, subkey, key))
        return 0;
    // length is stored as given, so the NUL is written only if the caller counts it; reg_get_sz
    // reads both forms.
    return uRegSetValueEx(key.get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(length)) == ERROR_SUCCESS
               ? 1
               : 0;
}

int path_is_directory(char* path) {
    if (!path)
        return 0;
    remove_dir_delim(path, 1);
    // Keeps Windows from showing a dialog for a drive without a disk. The mode belongs to the
    // whole process, so the old one is put back at once.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    const DWORD attributes = uGetFileAttributes(path);
    SetErrorMode(previous);
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a path that doesn't
    // exist would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}
