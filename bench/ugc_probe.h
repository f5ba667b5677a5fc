#pragma once
// What the model-file probes (ugcgrowth_probe, ugctextarray_probe) and
// ugcwhole_bench share: an entry of a structure's table and a structure's
// own, a path as the library's wide text, a process's memory peaks, this
// program's path for its children and the "key=value" report a child
// prints.

#include "coretools/text.h"
#include "coretools/ugcdd.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

// An entry of a structure's table: its name, flags and offset, the rest zero.
inline dd_entry memberOf(const char* name, uint32_t flags, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    return e;
}

// A structure's entry: its name, size and members.
inline dd_entry structOf(const char* name, size_t size, dd_entry* members, int count) {
    dd_entry e = memberOf(name, DD_STRUCT, 0);
    e.members = members;
    e.member_count = count;
    e.size = static_cast<int32_t>(size);
    return e;
}

inline std::u16string wide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    wcs_from_utf8(out.data(), s.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// VmPeak and VmHWM of a process in KB (-1 when not found).
struct Peaks {
    long long vmPeak = -1;
    long long vmHwm = -1;
};
inline Peaks peaksOf(const std::string& statusPath) {
    Peaks p;
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmPeak:", 0) == 0)
            p.vmPeak = std::atoll(line.c_str() + 7);
        else if (line.rfind("VmHWM:", 0) == 0)
            p.vmHwm = std::atoll(line.c_str() + 6);
    }
    return p;
}
inline Peaks selfPeaks() { return peaksOf("/proc/self/status"); }

inline std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// "key=value" words of a child's line.
inline std::map<std::string, std::string> fieldsOf(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos)
            out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// The last line of out that begins with prefix.
inline std::string lineOf(const std::string& out, const std::string& prefix) {
    std::istringstream in(out);
    std::string line, found;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            found = line;
    return found;
}
