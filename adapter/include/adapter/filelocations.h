#pragma once
// Where the adapter keeps its files: the abstract answerer of location keys
// ("RPC" is the handshake folder). Not an object-model class.

#include <xobject/xstring.h>

#include <string>

class ucaFileLocations {
public:
    // The folder of `key`, or the null string when it is unknown or cannot be
    // found or created.
    virtual xstring getLocation(const char* key) = 0;
    // Why the last getLocation of `key` answered null: "<folder>: <reason>",
    // or empty when nothing more is known.
    virtual std::string whyNoLocation(const char* key) {
        (void)key;
        return {};
    }
    virtual ~ucaFileLocations() = default;
};
