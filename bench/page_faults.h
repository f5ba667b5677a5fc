#pragma once
// Minor page faults, of this process and of another one, for the benchmarks
// that count the pages a call touches beside its time.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Minor page faults of a whole process so far (the tenth field of its stat).
inline long minorFaultsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(in, all);
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(all.substr(close + 1));
    std::string f;
    for (int i = 0; i < 8 && fields >> f; ++i) {
    }
    return std::atol(f.c_str());
}
