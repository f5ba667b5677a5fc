#pragma once
// Where the adapter keeps its files: the abstract answerer of location keys
// ("RPC" is the handshake folder). Not an object-model class.

#include <xobject/xstring.h>

class ucaFileLocations {
public:
    // The folder of `key`, or the null string when it is unknown or cannot be
    // found or created.
    virtual xstring getLocation(const char* key) = 0;
    virtual ~ucaFileLocations() = default;
};
