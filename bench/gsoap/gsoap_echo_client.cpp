// The gSOAP comparator's client over one keep-alive connection.

#include "gsoap_echo_client.h"

#include "echo.nsmap"
#include "soapH.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>
#include <vector>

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
        const int port = ntohs(addr.sin_port);
        if (port != lastPort)
            ++connections;
        lastPort = port;
    }
};

int GsoapEchoClient::connections() const { return mImpl->connections; }

GsoapEchoClient::GsoapEchoClient(int port) : mImpl(new Impl) {
    mImpl->soap = soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
    mImpl->serial = soap_new();
    mImpl->endpoint = "http://127.0.0.1:" + std::to_string(port);
}

GsoapEchoClient::~GsoapEchoClient() {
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
    const bool ok = soap_call_ns__echoString(mImpl->soap, mImpl->endpoint.c_str(), nullptr,
                                             const_cast<char*>(text.c_str()), &back) == SOAP_OK &&
                    back != nullptr && text == back;
    mImpl->noteConnection();
    soap_end(mImpl->soap);
    return ok;
}

void GsoapEchoClient::prepareItems(int n) {
    mImpl->names.clear();
    mImpl->items.assign(static_cast<std::size_t>(n), ns__Item{});
    for (int i = 0; i < n; ++i)
        mImpl->names.push_back("item" + std::to_string(i));
    for (int i = 0; i < n; ++i) {
        ns__Item& item = mImpl->items[static_cast<std::size_t>(i)];
        item.value = i;
        item.weight = i * 0.5;
        item.name = const_cast<char*>(mImpl->names[static_cast<std::size_t>(i)].c_str());
    }
}

bool GsoapEchoClient::echoItems() {
    ArrayOfItem in{};
    in.__ptr = mImpl->items.data();
    in.__size = static_cast<int>(mImpl->items.size());
    ns__echoItemsResponse out{};
    const bool ok = soap_call_ns__echoItems(mImpl->soap, mImpl->endpoint.c_str(), nullptr, in,
                                            &out) == SOAP_OK &&
                    out.items.__size == in.__size;
    mImpl->noteConnection();
    soap_end(mImpl->soap);
    return ok;
}

bool GsoapEchoClient::writeReadItems(std::size_t* textBytes) {
    struct soap* s = mImpl->serial;
    ArrayOfItem in{};
    in.__ptr = mImpl->items.data();
    in.__size = static_cast<int>(mImpl->items.size());
    mImpl->written.str(std::string());
    mImpl->written.clear();
    s->os = &mImpl->written;
    const bool written = soap_write_ArrayOfItem(s, &in) == SOAP_OK;
    s->os = nullptr;
    if (!written)
        return false;
    const std::string text = mImpl->written.str();
    if (textBytes)
        *textBytes = text.size();
    std::istringstream is(text);
    s->is = &is;
    ArrayOfItem back{};
    const bool ok = soap_read_ArrayOfItem(s, &back) == SOAP_OK && back.__size == in.__size &&
                    back.__ptr != nullptr && back.__ptr[in.__size - 1].value == in.__size - 1;
    s->is = nullptr;
    soap_destroy(s);
    soap_end(s);
    return ok;
}
