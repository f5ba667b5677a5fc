#pragma once
// The base library's command runners, all through the process layer with
// argument vectors: nothing here runs a shell.
//
// btk_system starts the interpreter named by COMSPEC with "/c" and the text as
// two arguments, so the text reaches the interpreter whole and unread by any
// shell; the interpreter splits it by the command-line rules. In winshim's
// recording mode (winshim::setProcessRecording) the command lines are recorded
// as "<COMSPEC> /c <text>" and answer the configured exit code.

#include "winshim/process.h"
#include "winshim/types.h"

constexpr int _P_WAIT = 0;
constexpr int _P_NOWAIT = 1;
constexpr int _P_DETACH = 4;

// CreateProcessA on UTF-8 texts (standard handles, DETACHED_PROCESS, handles
// inherited only when bInheritHandles is TRUE; recording mode as there).
BOOL uCreateProcess(const char* applicationName, char* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL bInheritHandles, DWORD creationFlags, void* environment,
                    const char* currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// The text run by the interpreter: its exit code; -1 when COMSPEC is unset or
// the interpreter cannot be started. A null text: 1 when COMSPEC is set, else 0.
int btk_system(const char* text);
// Runs `file` (searched in PATH) with `argv` (null-terminated, argv[0]
// included) as given. _P_WAIT: its exit code; _P_NOWAIT and _P_DETACH: its
// process id (detached: nobody waits for it). -1 with errno on failure.
long btk_spawnvp(int mode, const char* file, const char* const* argv);
// Runs each line of `commands` through the interpreter in turn (as
// btk_system), waiting for each when `wait` is non-zero; without waiting the
// lines are started detached. The exit code of the last line run, 0 when not
// waiting, -1 when one cannot be started.
int btkExecuteShellCommands(const char* commands, int wait);

int _getpid();  // the process id (the system call, never an interposed getpid)
void _tzset();
