#include "btk/env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// getenv and setenv are not safe against each other; every access from this
// library goes through this lock.
std::mutex& envMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

bool btkGetEnv(const char* name, btkString& value) {
    if (!name || !*name)
        return false;
    std::lock_guard<std::mutex> lock(envMutex());
    const char* v = std::getenv(name);
    if (!v)
        return false;
    value = v;
    return true;
}

bool btkHasEnv(const char* name) {
    btkString ignored;
    return btkGetEnv(name, ignored);
}

bool btkPutEnv(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '='))
        return false;
    std::lock_guard<std::mutex> lock(envMutex());
    return ::setenv(name, value ? value : "", 1) == 0;
}

int btk_putenv(const char* assignment) {
    if (!assignment)
        return -1;
    const char* eq = std::strchr(assignment, '=');
    if (!eq || eq == assignment)
        return -1;
    std::string name(assignment, eq);
    return btkPutEnv(name.c_str(), eq + 1) ? 0 : -1;
}
