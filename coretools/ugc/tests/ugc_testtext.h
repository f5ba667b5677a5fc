#pragma once
// UTF-16 texts of the container's tests as narrow text (ASCII only).

#include <string>

namespace ugctest {

inline std::string narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

}  // namespace ugctest
