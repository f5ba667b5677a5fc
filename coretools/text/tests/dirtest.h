/*
 * Converts paths and text between Linux and the directory code's forms, so tests can compare plain
 * strings, and restores changed environment variables at scope end.
 */
#pragma once
// Helpers of the directory tests: text conversions, the file layer's name of
// a Linux folder, and environment variables set for one scope.

#include "coretools/text.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

inline std::string utf8(const wchar16* w) {
    if (!w)
        return "(null)";
    // One UTF-16 unit needs at most four bytes here, plus the terminator: 3 units get 13.
    std::vector<char> b(4 * static_cast<size_t>(wcs_len(w)) + 1);
    wcs_to_utf8(b.data(), w);
    return b.data();
}

inline std::u16string wide(const std::string& s) {
    std::vector<wchar16> w(s.size() + 1);
    wcs_from_utf8(w.data(), s.c_str());
    return w.data();
}

// "\tmp\x\" for /tmp/x.
inline std::string layerDir(const std::string& linuxPath) {
    std::string t = linuxPath;
    for (char& c : t)
        if (c == '/')
            c = '\\';
    // back() needs a non-empty path.
    if (t.back() != '\\')
        t += '\\';
    return t;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name) {
        // The old value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable leaves mOld empty and is unset again.
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (mOld)
            setenv(mName.c_str(), mOld->c_str(), 1);
        else
            unsetenv(mName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};
