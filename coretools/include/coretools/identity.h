#pragma once
// Area runtime: host, user and machine identity: the computer and display
// host, host look-ups with a small cache, the user's name, the operating
// system and processor, and the release stamped into a program file.
//
// These are used from one thread; texts answered are static and overwritten
// by the next call that fills them.

#include "coretools/cttypes.h"
#include "coretools/runmode.h"

#include <netdb.h>

// The DISPLAY host (up to its ':'), or the computer name when DISPLAY is
// unset, empty before its ':' or "unix".
const char* get_display_host();
// The computer name in UTF-16 (at most min(size - 1, 64) characters): 1, or
// 0 and an empty text when it cannot be read.
int get_host_name_w(wchar16* out, int size);
const wchar16* get_cached_host_name_w();  // queried once it succeeds

constexpr int HOST_CACHE_SIZE = 30;
constexpr int HOST_LOOKUP_NAME_MAX = 63;  // longer names are looked up but not cached
constexpr int HOST_TRACE_RUN_MODE = RUN_MODE_HOST_TRACE;
// The host record of `name`, from the cache (the last name, then every entry
// by look-up name, short name, host name or alias) or from the resolver; a
// found host is cached, the least recently used of 30 entries giving way.
// Null when the socket services do not start or the host is unknown.
const hostent* kdx_gethostbyname(const char* name);
// This computer's first address (its address-length bytes), or null.
const char* get_own_host_address();
void set_host_short_name_match();
int get_host_short_name_match();
// 1 when `full` up to its first '.' equals `name`, ignoring case.
int host_short_name_equals(const char* name, const char* full);
// Starts the socket services once (Windows Sockets 1.1): 1. A failure prints
// "Failed to startup socket communications" and "WSA ERROR = <n>" to
// standard error and answers 0; the next call tries again.
int start_socket_services();
int kdx_putenv(const char* assignment);  // the base library's btk_putenv

// Five texts of MACHINE_TEXT_SIZE bytes one after another: operating-system
// name, version ("major.minor"), build, an empty fourth text, processor.
constexpr int MACHINE_TEXT_SIZE = 260;
enum machine_text : int {
    MACHINE_OS_NAME = 0,
    MACHINE_OS_VERSION = 1,
    MACHINE_OS_BUILD = 2,
    MACHINE_RESERVED = 3,
    MACHINE_PROCESSOR = 4,
};
const char* get_machine_description();
int is_win95_platform();  // in procs.h too
int is_os_major_above_5();

// The user's name (the login name, else USER, user or USERNAME, else
// "nobody"), at most 32 characters, cached.
const wchar16* get_user_name_w();
const wchar16* get_user_name_upper_w();
// Answers the previous name (kept aside); a non-null name becomes the cached one.
const wchar16* set_user_name_w(const wchar16* name);
constexpr int USER_NAME_MAX = 32;
// The login name (out emptied when it cannot be read); answers out.
char* get_login_name(char* out, int size);

// The release number stamped into a file after the text "ZERITH/*RLSE": the
// six bytes that follow, read as a decimal. 17 when the file holds no
// stamp, 0 when it cannot be named, sized, opened or read.
double get_file_release(const char* path);
constexpr double FILE_RELEASE_UNSTAMPED = 17.0;

// Tests only: empties the host cache, the cached computer and user names,
// the machine description and the socket start-up.
void identity_reset_caches();
