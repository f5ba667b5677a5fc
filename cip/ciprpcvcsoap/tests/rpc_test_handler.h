#pragma once
// The request handler both sides of the two-process tests install. Requests
// are small command texts:
//   "echo:<text>"  answers <text>
//   "nest:<n>"     n > 0: sends "nest:<n-1>" back to the peer, waits for it
//                  inside this service, and answers "nested(<answer>)";
//                  n == 0 answers "leaf"
//   "throw"        raises cipXRpc "handler failure"
//   "exit"         ends the process without answering (a lost connection)
//   "depth"        answers the number of request waits in progress here

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvcsoap/ciprpcvc.h"
#include "rpctest/rpc_test_streams.h"

#include <unistd.h>

#include <algorithm>
#include <string>

class RpcTestHandler : public cipRpcVCRequestHandler {
public:
    explicit RpcTestHandler(cipRpcVC& endpoint) : mEndpoint(endpoint) {}

    btkZString handleRequest(btkZString request) override {
        ++mServed;
        const std::string text = request;
        if (text.rfind("echo:", 0) == 0)
            return btkZString(text.substr(5));
        if (text.rfind("nest:", 0) == 0) {
            const int n = std::stoi(text.substr(5));
            if (n == 0)
                return btkZString("leaf");
            maxDepthSeen = std::max(maxDepthSeen, cipRpcVC::GetRequestWaitDepth());
            std::string inner = rpcTestRequest(mEndpoint, "nest:" + std::to_string(n - 1));
            depthAfterInner = cipRpcVC::GetRequestWaitDepth();
            return btkZString("nested(" + inner + ")");
        }
        if (text == "throw")
            throwXRpc("handler failure");
        if (text == "exit")
            _exit(0);
        if (text == "depth")
            return btkZString(std::to_string(cipRpcVC::GetRequestWaitDepth()));
        return btkZString("unknown");
    }

    int served() const { return mServed; }
    int maxDepthSeen = 0;      // request waits in progress when a nested request started
    int depthAfterInner = -1;  // request waits in progress when it ended

private:
    cipRpcVC& mEndpoint;
    int mServed = 0;
};
