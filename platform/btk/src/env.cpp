#include "btk/env.h"

#include "winshim/env.h"

#include <cstring>
#include <string>

// The environment lock lives in the Windows-services layer, which reads the
// environment too (drive map, registry root, PATH): one lock for both.

bool btkGetEnv(const char* name, btkString& value) {
    std::string v;
    if (!winshim::getEnvironment(name, v))
        return false;
    value = v;
    return true;
}

bool btkHasEnv(const char* name) {
    btkString ignored;
    return btkGetEnv(name, ignored);
}

bool btkPutEnv(const char* name, const char* value) { return winshim::setEnvironment(name, value); }
int btk_putenv(const char* assignment) {
    if (!assignment)
        return -1;
    const char* eq = std::strchr(assignment, '=');
    if (!eq || eq == assignment)
        return -1;
    std::string name(assignment, eq);
    return btkPutEnv(name.c_str(), eq + 1) ? 0 : -1;
}
