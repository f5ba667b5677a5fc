#pragma once
// The gSOAP comparator's client: calls over one keep-alive connection, and
// the generated serializer's request text written and read in this process.

#include <cstddef>
#include <string>

class GsoapEchoClient {
public:
    // `chunked`: requests go out with HTTP chunking, in one pass, instead of
    // being serialised twice (a counting pass for Content-Length).
    explicit GsoapEchoClient(int port, bool chunked = false);
    ~GsoapEchoClient();
    GsoapEchoClient(const GsoapEchoClient&) = delete;
    GsoapEchoClient& operator=(const GsoapEchoClient&) = delete;

    // Echoes `text`; true when the same text came back.
    bool echoString(const std::string& text);
    // Makes `n` items ("item<i>", i, i * 0.5); `padding` more bytes of names
    // spread over them.
    void prepareItems(int n, std::size_t padding = 0);
    // Echoes the prepared items; true when all came back.
    bool echoItems();
    // The echo's request as the generated client sends it (envelope and
    // body), written into `text` (through a string stream, as C++ gSOAP
    // writes to memory); false on failure.
    bool writeRequest(std::string& text);
    // Reads a request written by writeRequest back and frees what it made;
    // true when all the prepared items came back.
    bool readRequest(const std::string& text);
    // How many connections the calls so far were made on (1 when the server
    // kept the first one alive throughout).
    int connections() const;

private:
    struct Impl;
    Impl* mImpl;
};
