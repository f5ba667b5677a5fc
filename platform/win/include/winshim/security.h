// winshim/security.h: access tests and owners of files, by Linux ids and
// names, and file security descriptors that hold the owner, the group and the
// permission bits.
//
// Names are Windows texts or Linux paths (the path boundary maps them);
// look-ups of users and groups go through the call table.
#pragma once

#include <string>

#include "winshim/types.h"

// ---------------------------------------------------------------- file security
// What the file system keeps here is an owner, a group and the permission
// bits; a file's security descriptor carries exactly those. `Present` says
// which parts were read or set (the *_SECURITY_INFORMATION bits).
using SECURITY_INFORMATION = DWORD;
using PSECURITY_DESCRIPTOR = void*;
constexpr DWORD OWNER_SECURITY_INFORMATION = 1;  // Owner: the user id
constexpr DWORD GROUP_SECURITY_INFORMATION = 2;  // Group: the group id
constexpr DWORD DACL_SECURITY_INFORMATION = 4;   // Mode: the permission bits (07777)
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;

struct SECURITY_DESCRIPTOR {
    BYTE Revision;  // 1
    BYTE Sbz1;
    WORD Control;
    DWORD Present;
    DWORD Owner;
    DWORD Group;
    DWORD Mode;
};

// Reads the parts asked for into the caller's buffer. *lpnLengthNeeded is
// always set; a buffer shorter than that fails with ERROR_INSUFFICIENT_BUFFER.
BOOL GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                      LPDWORD lpnLengthNeeded);
// Writes the parts named by SecurityInformation (chown for owner and group,
// chmod for the permission bits); a part the descriptor lacks fails with
// ERROR_INVALID_SECURITY_DESCR.
BOOL SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor);

namespace winshim {

// access(2) modes: 4 read, 2 write, 1 execute (0: exists). Tested with the
// effective ids. 1 granted, 0 refused, -1 when the test itself failed (the
// entry is missing, the name cannot be mapped; last error set).
int accessCheck(const char* name, int mode);

// The owner's and group's names (their numbers as text when the system has no
// name for them). False with the last error set.
bool fileOwners(const char* name, std::string& owner, std::string& group);

// Gives the entry to `owner` and `group` (names; null or empty keeps that
// one). ERROR_NONE_MAPPED for a name the system does not know.
constexpr DWORD ERROR_NONE_MAPPED = 1332;
bool changeOwner(const char* name, const char* owner, const char* group);

}  // namespace winshim
