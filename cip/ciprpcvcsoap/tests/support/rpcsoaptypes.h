#pragma once
// Types of the SOAP tests and benchmarks, compiled into the test program and
// the peer program alike:
//   rpctest::Echo   a remoted interface: echo(text) -> text, fail(text)
//                   raises cipXRpc(text), count(items) -> number of items,
//                   echoItems(items) -> the items
//   rpctest::Item   a struct (Name, Value, Weight) that travels by value:
//                   RpcItem and RpcItem_i, generated from rpctest.types
// and a call handler that dispatches incoming calls to an Echo target, in
// place of the adapter's incoming-call dispatch.

#include "ciprpcvcsoap/cipsoapserver.h"

#include "cipsoap/soap.h"
#include "rpctest_i.h"
#include "xobject/xcollections.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RpcEcho : public virtual xobject {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static RpcEcho* softcast(xobject* obj);

    virtual xstring echo(const xstring& text) = 0;
    virtual void fail(const xstring& text) = 0;
    virtual int count(xanysequence* items) = 0;
    virtual xrchandle<xanysequence> echoItems(xanysequence* items) = 0;
};

class RpcEchoImpl : public RpcEcho {
public:
    xstring echo(const xstring& text) override { return text; }
    void fail(const xstring& text) override;
    int count(xanysequence* items) override { return items ? items->length() : -1; }
    xrchandle<xanysequence> echoItems(xanysequence* items) override { return items; }
};

class RpcEcho_proxy : public RpcEcho, public cipSoapProxy {
public:
    RpcEcho_proxy(const char* url, const char* name) : cipSoapProxy(url, name) {}
    void* dyndowncast_i(xrtti* target) override;
    xstring echo(const xstring& text) override;
    void fail(const xstring& text) override;
    int count(xanysequence* items) override;
    xrchandle<xanysequence> echoItems(xanysequence* items) override;
    // Any call on this object: "this" first, then the parameters.
    xany call(const char* op, std::vector<std::pair<std::string, xany>> params, xrtti* result);
};

// Dispatches "echo", "fail", "count" and "echoItems" to an RpcEcho target ("quit" ends
// the process without answering: a connection lost during a call); anything
// else raises cipXRpc as the adapter's dispatch does.
class RpcTestCallHandler : public cipXMLSoapCallHandler {
public:
    void handleCall(xrcunihandle<xobject> target, cipXMLSoapCall* call,
                    cipXMLSoapResponse* response) override;
    int calls = 0;
    bool lastTargetWasNull = false;
};

// Registers the test types (idempotent).
void registerRpcTestTypes();

// A call of `op` on `target` (by reference) with the given parameters.
void fillRpcTestCall(cipXMLSoapCall& call, const char* op, xany target,
                     std::vector<std::pair<std::string, xany>> params, xrtti* result);

// A sequence of n items.
xrchandle<xanysequence> makeRpcItems(int n);

// A short text that tells texts apart: "<length>:<FNV-1a 64 in hex>" (the
// peer's answer to echo("sum:<text>")).
inline std::string rpcTestDigest(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string digest = std::to_string(text.size()) + ":";
    for (int shift = 60; shift >= 0; shift -= 4)
        digest += kHex[(h >> shift) & 15];
    return digest;
}
