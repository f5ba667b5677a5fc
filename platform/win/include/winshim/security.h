// winshim/security.h: access tests and owners of files, by Linux ids and
// names (no Windows security descriptors here).
//
// Names are Windows texts or Linux paths (the path boundary maps them);
// look-ups of users and groups go through the call table.
#pragma once

#include <string>

#include "winshim/types.h"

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
