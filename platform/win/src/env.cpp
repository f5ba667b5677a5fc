// The process environment under one lock (winshim/env.h).
#include "winshim/env.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace winshim {

// Being a local static, the mutex exists from its first use, so initialisers of other globals can
// already read the environment.
std::mutex& environmentMutex() {
    static std::mutex m;
    return m;
}

bool getEnvironment(const char* name, std::string& value) {
    if (!name || !*name)
        return false;
    std::lock_guard<std::mutex> lock(environmentMutex());
    const char* v = std::getenv(name);
    if (!v)
        return false;
    // Copied while the lock is held, because a later setenv or unsetenv may invalidate the pointer
    // from getenv.
    value = v;
    return true;
}

// Gives an empty string both for a missing variable and for an empty one; getEnvironment tells
// them apart.
std::string environmentValue(const char* name) {
    std::string v;
    getEnvironment(name, v);
    return v;
}

// A null value stores an empty variable and does not remove it.
bool setEnvironment(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '='))
        return false;
    std::lock_guard<std::mutex> lock(environmentMutex());
    return ::setenv(name, value ? value : "", 1) == 0;
}

bool unsetEnvironment(const char* name) {
    if (!name || !*name || std::strchr(name, '='))
        return false;
    std::lock_guard<std::mutex> lock(environmentMutex());
    return ::unsetenv(name) == 0;
}

std::vector<std::string> environmentSnapshot() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(environmentMutex());
    for (char** e = environ; e && *e; ++e)
        out.emplace_back(*e);
    return out;
}

}  // namespace winshim
