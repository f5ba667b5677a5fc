#pragma once
// Request and response texts through memory streams, for tests and benches.

#include "btk/stream.h"
#include "ciprpcvcsoap/ciprpcvc.h"

#include <memory>
#include <optional>
#include <string>

inline std::string rpcTestStreamText(btkMemStream& s) {
    std::string text(s.GetSize(), '\0');
    text.resize(s.Read(text.data(), text.size()));
    return text;
}

// Sends `request` and waits; nullopt when the wait ended without a response.
inline std::optional<std::string> rpcTestTryRequest(cipRpcVC& endpoint,
                                                    const std::string& request) {
    btkMemStream out;
    out.Open(btkGetAsciiSerializer());
    out.Write(request.data(), request.size());
    std::unique_ptr<btkMemStream> response(endpoint.sendRequestAndWait(&out));
    if (!response)
        return std::nullopt;
    return rpcTestStreamText(*response);
}

inline std::string rpcTestRequest(cipRpcVC& endpoint, const std::string& request) {
    auto r = rpcTestTryRequest(endpoint, request);
    return r ? *r : std::string("<no response>");
}
