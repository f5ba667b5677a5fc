#pragma once
// Helpers shared by the runtime services' sources (not part of the core's
// interface).

#include "btk/cthread.h"
#include "btk/thread.h"

#include <atomic>
#include <mutex>
#include <string>

namespace coretools::detail {

// A module mutex made on first use under the base library's initialisation
// mutex (tested again under it).
inline thrMutex* lazyMutex(std::atomic<thrMutex*>& slot, bool recursive) {
    thrMutex* mutex = slot.load(std::memory_order_acquire);
    if (mutex)
        return mutex;
    LockInitializationMutex();
    mutex = slot.load(std::memory_order_relaxed);
    if (!mutex) {
        mutex = recursive ? thrMutex_Create_Recursive() : thrMutex_Create();
        slot.store(mutex, std::memory_order_release);
    }
    UnlockInitializationMutex();
    return mutex;
}

// Holds a module mutex for a scope; a null mutex means no locking.
using ScopedMutex = thrMutexLock;

// An environment value read as the C runtime's atoi does, with errno: 0 and
// the value when it reads as an int (text after the number is ignored, no
// digits give 0); ERANGE when it lies outside int.
struct EnvInt {
    bool set = false;    // the variable exists
    bool empty = false;  // ... with an empty value (reads as 0)
    int value = 0;
    int error = 0;  // 0 or ERANGE
};
EnvInt readEnvInt(const char* name);

// True while an application's exit function is installed (exit.cpp).
bool exitFunctionInstalled();

// The message error file's mutex (text/msgerror.cpp), which the keyed search
// directories share (paths.cpp). A leaf lock: nothing that locks is called
// while it is held, apart from the file layer's own leaf locks.
std::mutex& msgErrorFileMutex();

// Starts a command line as a detached process in the caller's directory and
// lets it go (command.cpp); true when it started.
bool startDetached(const std::string& line);

}  // namespace coretools::detail

namespace coretools::pfu_detail {
// The portable file layer's shared steps (pfu.cpp): a failed Windows call's last
// error as a status (errno set as the C runtime would), the 256-byte name copy
// with its overflow report, and '/' and '|' turned into '\'.
int lastErrorStatus();
void copyName(const char* name, char* out);
void toSystemSeparators(char* name);
}  // namespace coretools::pfu_detail
