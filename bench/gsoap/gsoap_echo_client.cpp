// The gSOAP comparator's client over one keep-alive connection.

#include "gsoap_echo_client.h"

#include "echo.nsmap"
#include "soapH.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>
#include <vector>

// Keeps two separate gSOAP contexts, one for calls over the network and one for writing and
// reading request text in memory. prepareItems fills the item and name vectors that echoItems,
// writeRequest and readRequest then work from, so it has to run before them. Each call or round of
// serialising finishes with soap_end, which releases what gSOAP allocated in that context, so
// results are checked before it. The local port is looked at after each echo to count connections.
struct GsoapEchoClient::Impl {
    struct soap* soap = nullptr;
    struct soap* serial = nullptr;  // the in-process serializer's context
    std::ostringstream written;
    std::string endpoint;
    std::vector<ns__Item> items;
    std::vector<std::string> names;
    int connections = 0;
    int lastPort = -1;

    // A call made on another local port than the last made on a new
    // connection.
    void noteConnection() {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (!soap_valid_socket(soap->socket) ||
            getsockname(soap->socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        // With lastPort starting at -1, a first call from port 40000 counts 1, further calls from
        // 40000 leave it at 1, and a call from 40002 makes it 2.
        const int port = ntohs(addr.sin_port);
        if (port != lastPort)
            ++connections;
        lastPort = port;
    }
};

int GsoapEchoClient::connections() const { return mImpl->connections; }

GsoapEchoClient::GsoapEchoClient(int port, bool chunked) : mImpl(new Impl) {
    // Keep-alive is set for both input and output, chunking for output alone.
    mImpl->soap = soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE | (chunked ? SOAP_IO_CHUNK : 0));
    mImpl->serial = soap_new();
    mImpl->endpoint = "http://127.0.0.1:" + std::to_string(port);
}

GsoapEchoClient::~GsoapEchoClient() {
    // Objects and data managed by a context go before the context itself, as soap_free ends its
    // use.
    soap_destroy(mImpl->soap);
    soap_end(mImpl->soap);
    soap_free(mImpl->soap);
    soap_destroy(mImpl->serial);
    soap_end(mImpl->serial);
    soap_free(mImpl->serial);
    delete mImpl;
}

bool GsoapEchoClient::echoString(const std::string& text) {
    char* back = nullptr;
    // The comparison must come before soap_end, since the reply lives in the context's memory. It
    // reads the reply up to its first NUL, so a text with an embedded NUL never matches.
    const bool ok = soap_call_ns__echoString(mImpl->soap, mImpl->endpoint.c_str(), nullptr,
                                             const_cast<char*>(text.c_str()), &back) == SOAP_OK &&
                    back != nullptr && text == back;
    mImpl->noteConnection();
    soap_end(mImpl->soap);
    return ok;
}

void GsoapEchoClient::prepareItems(int n, std::size_t padding) {
    mImpl->names.clear();
    mImpl->items.assign(static_cast<std::size_t>(n), ns__Item{});
    // For n = 3 and padding = 8, each name gets 2 bytes and the first two get one more: 3, 3, 2.
    for (int i = 0; i < n; ++i) {
        // Padding spread evenly, the first names taking the remainder.
        const std::size_t pad =
            n > 0 ? padding / static_cast<std::size_t>(n) +
                        (static_cast<std::size_t>(i) < padding % static_cast<std::size_t>(n))
                  : 0;
        mImpl->names.push_back("item" + std::to_string(i) + std::string(pad, '_'));
    }
    // Pointers are taken only once names is complete: a push_back that reallocates moves the
    // strings, and short ones hold their characters inside the string object.
    for (int i = 0; i < n; ++i) {
        ns__Item& item = mImpl->items[static_cast<std::size_t>(i)];
        item.value = i;
        item.weight = i * 0.5;
        item.name = const_cast<char*>(mImpl->names[static_cast<std::size_t>(i)].c_str());
    }
}

bool GsoapEchoClient::echoItems() {
    // Borrows the prepared vector's storage; nothing is copied here.
    ArrayOfItem in{};
    in.__ptr = mImpl->items.data();
    in.__size = static_cast<int>(mImpl->items.size());
    ns__echoItemsResponse out{};
    // Success rests on the returned count; the items' values are not compared.
    const bool ok = soap_call_ns__echoItems(mImpl->soap, mImpl->endpoint.c_str(), nullptr, in,
                                            &out) == SOAP_OK &&
                    out.items.__size == in.__size;
    mImpl->noteConnection();
    soap_end(mImpl->soap);
    return ok;
}

bool GsoapEchoClient::writeRequest(std::string& text) {
    struct soap* s = mImpl->serial;
    struct ns__echoItems request {};
    request.items.__ptr = mImpl->items.data();
    request.items.__size = static_cast<int>(mImpl->items.size());
    // str() empties the text and clear() resets the error flags, which would otherwise block
    // writing after an earlier failure.
    mImpl->written.str(std::string());
    mImpl->written.clear();
    soap_begin(s);
    soap_set_version(s, 1);
    s->encodingStyle = "";
    soap_serializeheader(s);
    // Goes before the output steps because it marks the pointers that the encoded output may need
    // to reference by id.
    soap_serialize_ns__echoItems(s, &request);
    s->os = &mImpl->written;
    const bool ok = soap_begin_send(s) == SOAP_OK && soap_envelope_begin_out(s) == SOAP_OK &&
                    soap_putheader(s) == SOAP_OK && soap_body_begin_out(s) == SOAP_OK &&
                    soap_put_ns__echoItems(s, &request, "ns:echoItems", "") == SOAP_OK &&
                    soap_body_end_out(s) == SOAP_OK && soap_envelope_end_out(s) == SOAP_OK &&
                    soap_end_send(s) == SOAP_OK;
    s->os = nullptr;
    soap_end(s);
    if (!ok)
        return false;
    // Reached only on success, so a failed write leaves the caller's text as it was.
    text = mImpl->written.str();
    return true;
}

bool GsoapEchoClient::readRequest(const std::string& text) {
    struct soap* s = mImpl->serial;
    std::istringstream is(text);
    s->is = &is;
    struct ns__echoItems request {};
    soap_default_ns__echoItems(s, &request);
    const int n = static_cast<int>(mImpl->items.size());
    // The steps follow the envelope's order and stop at the first failure. Testing n > 0 first
    // keeps the n - 1 index valid; for 1000 items, the last must hold 999.
    const bool ok = soap_begin_recv(s) == SOAP_OK && soap_envelope_begin_in(s) == SOAP_OK &&
                    soap_recv_header(s) == SOAP_OK && soap_body_begin_in(s) == SOAP_OK &&
                    soap_get_ns__echoItems(s, &request, "ns:echoItems", nullptr) != nullptr &&
                    soap_body_end_in(s) == SOAP_OK && soap_envelope_end_in(s) == SOAP_OK &&
                    soap_end_recv(s) == SOAP_OK && request.items.__size == n && n > 0 &&
                    request.items.__ptr != nullptr && request.items.__ptr[n - 1].value == n - 1;
    // The stream is local, so the context must not keep its address after return.
    s->is = nullptr;
    soap_destroy(s);
    soap_end(s);
    return ok;
}
