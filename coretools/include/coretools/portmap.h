#pragma once
// Area runtime: the RPC port map in the current user's registry and the comm
// message program's setting.
//
// Entries live in volatile keys that stay owner-only. A registrant keeps the
// named mutex "%d" (its program number) held for as long as it lives; a second
// registration of a live program answers 0 and changes nothing, while the
// entry of a registrant that is gone is taken over (1).

#include "winshim/types.h"

constexpr const char* PORTMAP_KEY = "Software\\Zerith\\volatile_portmap";
constexpr const char* PORTMAP_MUTEX_LIST_KEY = "Software\\Zerith\\pmap_mutex_list";
constexpr const char* PORTMAP_MUTEX = "ZERITH_PORTMAP_MUTEX";
constexpr const char* COMM_MSG_EXE_KEY = "KDX_COMM_MSG_EXE";
constexpr int COMM_MSG_VERSION = 2;

// HKEY_CURRENT_USER once the registry proved usable; null (reported) when it
// cannot be used, so callers answer failure instead of ending the process.
HKEY get_portmap_root(REGSAM access);
int portmap_register(int program, int version, int protocol, int port);
int portmap_unregister(int program, int version);
int portmap_unregister_program(int program, int version);
int portmap_lookup(int program, int version, int protocol);  // the port, 0 when none
int get_comm_msg_exe(int version, char* out);                // out: 1,024 bytes
int set_comm_msg_exe(const char* file_name);
int delete_comm_msg_exe();
