// The RPC port map in the registry and the comm message program's setting.

#include "coretools/portmap.h"

#include "ctinternal.h"

#include "coretools/regsettings.h"
#include "coretools/spg.h"

#include "btk/thread.h"
#include "btk/uwin.h"
#include "winshim/registry.h"
#include "winshim/sync.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

namespace {

std::atomic<thrMutex*> gPortmapMutex{nullptr};  // guards the cache and the kept mutexes

struct RootCache {
    bool tested = false;
    REGSAM access = 0;
    bool usable = false;
};

RootCache gRoot;
std::map<int, HANDLE> gProgramMutexes;  // the "%d" mutexes this process keeps

thrMutex* moduleMutex() { return coretools::detail::lazyMutex(gPortmapMutex, false); }

std::string entryName(int program, int version) {
    return "rpc:" + std::to_string(program) + ":" + std::to_string(version);
}

HKEY createVolatile(HKEY root, const char* path) {
    HKEY key = nullptr;
    // Owner-only: the store keeps its files private, and no null access list is
    // given, so no other user can redirect a client.
    if (uRegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool readDword(HKEY key, const char* name, DWORD* out) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (uRegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return false;
    if (out)
        *out = value;
    return true;
}

bool valueExists(HKEY key, const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    return uRegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

bool writeDword(HKEY key, const char* name, int port) {
    const DWORD value = static_cast<DWORD>(port);
    return uRegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// Creates (once) and keeps the program's mutex for as long as this process lives.
bool keepProgramMutex(int program) {
    coretools::detail::ScopedMutex hold(moduleMutex());
    if (gProgramMutexes.count(program))
        return true;
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, std::to_string(program).c_str());
    if (!mutex)
        return false;
    gProgramMutexes[program] = mutex;
    return true;
}

void dropProgramMutex(int program) {
    coretools::detail::ScopedMutex hold(moduleMutex());
    auto it = gProgramMutexes.find(program);
    if (it == gProgramMutexes.end())
        return;
    CloseHandle(it->second);
    gProgramMutexes.erase(it);
}

// Some process keeps the program's mutex open.
bool programAlive(int program) {
    const HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, std::to_string(program).c_str());
    if (!mutex)
        return false;
    CloseHandle(mutex);
    return true;
}

}  // namespace

HKEY get_portmap_root(REGSAM access) {
    {
        coretools::detail::ScopedMutex hold(moduleMutex());
        if (gRoot.tested && gRoot.access == access)
            return gRoot.usable ? HKEY_CURRENT_USER : nullptr;
    }
    char user[256];
    DWORD size = sizeof user;
    std::string name = uGetUserName(user, &size) ? user : "anonymous";
    const std::string testKey = std::string(PORTMAP_KEY) + "\\" + name;
    bool usable = false;
    HKEY key = createVolatile(HKEY_CURRENT_USER, testKey.c_str());
    if (key) {
        RegCloseKey(key);
        HKEY opened = nullptr;
        if (uRegOpenKeyEx(HKEY_CURRENT_USER, testKey.c_str(), 0, access, &opened) ==
            ERROR_SUCCESS) {
            RegCloseKey(opened);
            usable = uRegDeleteKey(HKEY_CURRENT_USER, testKey.c_str()) == ERROR_SUCCESS;
        }
    }
    if (!usable)
        spg_printf("Can not use registry for rpc mapping. portmapper must run\n");
    coretools::detail::ScopedMutex hold(moduleMutex());
    // A failed test is not cached: the store may become usable later.
    gRoot.tested = usable;
    gRoot.access = access;
    gRoot.usable = usable;
    return usable ? HKEY_CURRENT_USER : nullptr;
}

int portmap_register(int program, int version, int, int port) {
    const HKEY root = get_portmap_root(KEY_ALL_ACCESS);
    if (!root)
        return 0;
    HKEY map = createVolatile(root, PORTMAP_KEY);
    if (!map)
        return 0;
    const std::string entry = entryName(program, version);
    const std::string programName = std::to_string(program);
    const HANDLE registration = CreateMutexA(nullptr, FALSE, PORTMAP_MUTEX);
    if (!registration || WaitForSingleObject(registration, INFINITE) != WAIT_OBJECT_0) {
        if (registration)
            CloseHandle(registration);
        RegCloseKey(map);
        return 0;
    }
    int answer = 0;
    HKEY list = nullptr;
    if (!valueExists(map, entry.c_str())) {
        list = createVolatile(root, PORTMAP_MUTEX_LIST_KEY);
        if (list && keepProgramMutex(program) && writeDword(list, programName.c_str(), port)) {
            if (writeDword(map, entry.c_str(), port))
                answer = 1;
            else
                uRegDeleteValue(list, programName.c_str());
        }
    } else {
        // An entry whose registrant is gone (its program mutex is free) is taken
        // over; a live one is left alone.
        list = createVolatile(root, PORTMAP_MUTEX_LIST_KEY);
        if (list && valueExists(list, programName.c_str()) && !programAlive(program) &&
            keepProgramMutex(program) && writeDword(list, programName.c_str(), port) &&
            writeDword(map, entry.c_str(), port))
            answer = 1;
    }
    if (list)
        RegCloseKey(list);
    ReleaseMutex(registration);
    CloseHandle(registration);
    RegCloseKey(map);
    return answer;
}

int portmap_unregister_program(int program, int) {
    const HKEY root = get_portmap_root(KEY_ALL_ACCESS);
    if (!root)
        return ERROR_ACCESS_DENIED;
    HKEY list = nullptr;
    const LSTATUS status = uRegOpenKeyEx(root, PORTMAP_MUTEX_LIST_KEY, 0, KEY_ALL_ACCESS, &list);
    if (status != ERROR_SUCCESS)
        return static_cast<int>(status);
    const std::string programName = std::to_string(program);
    uRegDeleteValue(list, programName.c_str());
    RegCloseKey(list);
    const HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, programName.c_str());
    if (!mutex) {
        dropProgramMutex(program);
        return 0;
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    dropProgramMutex(program);
    return 1;
}

int portmap_unregister(int program, int version) {
    portmap_unregister_program(program, version);
    const HKEY root = get_portmap_root(KEY_ALL_ACCESS);
    if (!root)
        return 0;
    HKEY map = nullptr;
    if (uRegOpenKeyEx(root, PORTMAP_KEY, 0, KEY_ALL_ACCESS, &map) != ERROR_SUCCESS)
        return 0;
    const LSTATUS status = uRegDeleteValue(map, entryName(program, version).c_str());
    RegCloseKey(map);
    return status == ERROR_SUCCESS ? 1 : 0;
}

int portmap_lookup(int program, int version, int) {
    const HKEY root = get_portmap_root(KEY_ALL_ACCESS);
    if (!root)
        return 0;
    HKEY map = nullptr;
    if (uRegOpenKeyEx(root, PORTMAP_KEY, 0, KEY_ALL_ACCESS, &map) != ERROR_SUCCESS)
        return 0;
    DWORD port = 0;
    const bool found = readDword(map, entryName(program, version).c_str(), &port);
    RegCloseKey(map);
    return found ? static_cast<int>(port) : 0;
}

int get_comm_msg_exe(int version, char* out) {
    const std::string sub = "CommVersion" + std::to_string(version);
    return vendor_reg_get_nested(COMM_MSG_EXE_KEY, sub.c_str(), "FileName", out);
}

int set_comm_msg_exe(const char* file_name) {
    const std::string sub = "CommVersion" + std::to_string(COMM_MSG_VERSION);
    return vendor_reg_set_nested(COMM_MSG_EXE_KEY, sub.c_str(), "FileName", file_name);
}

int delete_comm_msg_exe() {
    const std::string sub =
        std::string(COMM_MSG_EXE_KEY) + "\\CommVersion" + std::to_string(COMM_MSG_VERSION);
    return vendor_reg_delete_key_hkcu(sub.c_str());
}
