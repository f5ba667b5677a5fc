#pragma once
// Test helper: the process's peak resident size, for tests that check a
// piece of work keeps its memory bounded whatever its input's size.

#include <fstream>
#include <string>

// The peak resident size in KB (VmHWM), reset to the current size first when
// asked; -1 when /proc does not say.
inline long peakResidentKb(bool reset) {
    if (reset) {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
