// winshim/registry.h: the Windows registry over a file-backed store.
//
// Store layout, under the root folder (MHVX_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/mhvx/registry, else ~/.config/mhvx/registry):
//
//   <root>/HKEY_LOCAL_MACHINE/SOFTWARE/Unigraphics Solutions/NX/4.0/@UGII_BASE_DIR
//          ^ hive folder       ^ one folder per key                 ^ one file per value
//
// A key is a folder named by its encoded name; a value is a regular file named
// "@" + its encoded name ("@" alone: the default value). Encoding is
// percent-encoding (%XX of the UTF-8 bytes) of "/", "\", "%", NUL and a
// leading "." or "@", so every name maps to one file name inside its folder
// and none can reach outside the root. Links in the store are not followed.
//
// A value file is text: the type on the first line, the data after it:
//   REG_SZ / REG_EXPAND_SZ / REG_MULTI_SZ   UTF-8 text (one final newline ignored)
//   REG_DWORD / REG_QWORD                   a number (0x... or decimal)
//   REG_BINARY / REG_NONE / hex(<type>)     hex bytes, blanks ignored
// so a test or a user can seed a value with echo. Values are written
// atomically (a temporary file renamed over the old one).
//
// Names compare without regard to case (the Windows rule); a key or value keeps
// the case it was created with. Key deletion removes a leaf only (a key with
// sub-keys answers ERROR_ACCESS_DENIED). Text data (REG_SZ, REG_EXPAND_SZ) is
// answered with its terminating NUL, whether or not it was written with one.
// The WOW64 view flags and security attributes are accepted and ignored.
//
// Names whose encoding is longer than a file name can hold answer
// ERROR_FILENAME_EXCED_RANGE; names with unpaired surrogates answer
// ERROR_INVALID_PARAMETER.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winshim/types.h"

#define HKEY_CLASSES_ROOT \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003))))
#define HKEY_PERFORMANCE_DATA \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000004))))
#define HKEY_CURRENT_CONFIG \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000005))))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Answers ERROR_SUCCESS or a Win32 error code (the calls do not set the last error).
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);
// lpData null: size only. Too small: ERROR_MORE_DATA with *lpcbData the size needed.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);
// Values in a stable order (by name, ignoring case); ERROR_NO_MORE_ITEMS past the end.
// *lpcchValueName: in, the buffer's size in characters; out, the name's length.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      FILETIME* lpftLastWriteTime);
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegCloseKey(HKEY hKey);
// Key security (a null DACL, say) is recorded and accepted; the store's files
// stay owner-only whatever is asked (winshim::registryKeySecurityCalls).
LSTATUS RegSetKeySecurity(HKEY hKey, DWORD SecurityInformation, void* pSecurityDescriptor);

// %NAME% replaced by the environment variable (name compared ignoring case
// when no exact match); unknown names and a lone "%" stay as written.
// Answers the characters needed including the terminator; writes only when
// nSize is large enough.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

namespace winshim {

// The store's root folder (a Linux path), from the environment at each call.
std::string registryRoot();
// A key or value name -> its file name in the store (without the "@" of
// values). False for names that cannot be stored (see above).
bool encodeRegistryName(std::u16string_view name, std::string& fileName);
std::u16string decodeRegistryName(std::string_view fileName);
// ExpandEnvironmentStrings on UTF-8 text.
std::string expandEnvironment(std::string_view text);
// The log-off: removes every key created with REG_OPTION_VOLATILE (and what
// is below it). Answers the number of keys removed, -1 when the store cannot
// be locked.
int registryLogOff();
// "<key folder> <security information>" per RegSetKeySecurity call, oldest first.
std::vector<std::string> registryKeySecurityCalls();
// A value for the narrow calls, from one read of its file: its type and data,
// text types as UTF-8 with their terminators (what RegQueryValueExW answers,
// in UTF-8), other types as RegQueryValueExW answers them. Its status codes.
LSTATUS queryValueNarrow(HKEY key, LPCWSTR name, DWORD& type, std::string& data);

}  // namespace winshim
