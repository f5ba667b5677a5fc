#include "btk/uri.h"

#include <cctype>
#include <climits>

bool btkParseURI(const std::string& text, std::string& scheme, std::string& host, int& port,
                 std::string& path) {
    const std::size_t sep = text.find("://");
    if (sep == std::string::npos || sep == 0)
        return false;
    scheme = text.substr(0, sep);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    for (char c : scheme) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.')
            return false;
    }
    const std::size_t authStart = sep + 3;
    const std::size_t slash = text.find('/', authStart);
    const std::string authority =
        text.substr(authStart, slash == std::string::npos ? std::string::npos : slash - authStart);
    path = slash == std::string::npos ? std::string() : text.substr(slash);

    // Stays -1 when the authority has no colon, distinct from an explicit port 0.
    port = -1;
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
        host = authority;
        return true;
    }
    host = authority.substr(0, colon);
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty())
        return false;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value far from long long overflow; 65536 still passes.
        if (value > INT_MAX)
            return false;
    }
    port = static_cast<int>(value);
    return true;
}
