#pragma once
// Test pieces shared by the adapter core's tests and its listening peer.

#include <string>

#include "adapter/filelocations.h"

// Answers "RPC" with a fixed folder, every other key with the null string.
class FixedLocations : public ucaFileLocations {
public:
    explicit FixedLocations(std::string rpc) : mRpc(std::move(rpc)) {}
    xstring getLocation(const char* key) override {
        if (key && std::string(key) == "RPC" && !mRpc.empty())
            return xstring(mRpc.c_str());
        return xstring();
    }

private:
    std::string mRpc;
};
