#pragma once
// The gSOAP comparator's client: calls over one keep-alive connection.

#include <cstddef>
#include <string>

class GsoapEchoClient {
public:
    explicit GsoapEchoClient(int port);
    ~GsoapEchoClient();
    GsoapEchoClient(const GsoapEchoClient&) = delete;
    GsoapEchoClient& operator=(const GsoapEchoClient&) = delete;

    // Echoes `text`; true when the same text came back.
    bool echoString(const std::string& text);
    // Echoes the `n` items made by prepareItems; true when n came back.
    void prepareItems(int n);
    bool echoItems();
    // gSOAP's own serializer in this process: writes the prepared items to
    // a text in its default (untyped) form and reads them back; true when
    // all came back. `textBytes` gets the text's size.
    bool writeReadItems(std::size_t* textBytes = nullptr);
    // How many connections the calls so far were made on (1 when the server
    // kept the first one alive throughout).
    int connections() const;

private:
    struct Impl;
    Impl* mImpl;
};
