// winshim/winshim.h: the whole Windows-services layer in one include.
//
//   types.h     Windows types, error codes, GetLastError, CloseHandle
//   syscall.h   the table of named, overridable system calls (fault injection)
//   path.h      the path boundary: Windows texts <-> Linux paths
//   env.h       the process environment under one lock
//   cmdline.h   the Microsoft C runtime command-line splitter
//   process.h   process start (posix_spawn), waits, enumeration, module names
//   registry.h  the registry over a file-backed store; environment expansion
//   codepage.h  MultiByteToWideChar / WideCharToMultiByte on ICU; UTF helpers
//   shell.h     modules, shell folders, UI no-ops, profile strings, SearchPath, CopyFile
//   fileapi.h   wide-path file and folder calls, listings, change notifications, _open
//   drives.h    the drive table, volumes, free space, network connections
//   security.h  access tests and owners by Linux ids and names
//   sysinfo.h   computer and user names, version, processors, host look-up, console
//   sync.h      threads, events, pipes, named mutexes, WaitForMultipleObjects
//   signals.h   the C runtime's signal numbers on Linux signals
//   services.h  service records, profile strings, the print spooler
#pragma once

#include "winshim/cmdline.h"
#include "winshim/codepage.h"
#include "winshim/drives.h"
#include "winshim/env.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/registry.h"
#include "winshim/security.h"
#include "winshim/services.h"
#include "winshim/shell.h"
#include "winshim/signals.h"
#include "winshim/sync.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"
#include "winshim/types.h"
