// The gSOAP comparator's server: one keep-alive connection at a time,
// answering each call on it with what it carried. Prints "PORT <n>" once it
// listens on 127.0.0.1 and ends when its standard input closes. With the
// argument "chunk" it answers with HTTP chunking (one serialising pass a
// response, where Content-Length takes a counting pass first).

#include "echo.nsmap"
#include "soapH.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

int ns__echoString(struct soap*, char* text, char** back) {
    *back = text;
    return SOAP_OK;
}

int ns__echoItems(struct soap*, struct ArrayOfItem items, struct ns__echoItemsResponse* out) {
    out->items = items;
    return SOAP_OK;
}

int main(int argc, char** argv) {
    const bool chunked = argc > 1 && std::strcmp(argv[1], "chunk") == 0;
    struct soap* soap =
        soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE | (chunked ? SOAP_IO_CHUNK : 0));
    soap->bind_flags = SO_REUSEADDR;
    // The one connection serves the whole run: a client that keeps its
    // connection alive is answered on it call after call (a value of -1
    // would close it after every call, so that each call connects anew).
    soap->max_keep_alive = 1 << 30;
    if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", 0, 4))) {
        soap_print_fault(soap, stderr);
        return 1;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(soap->master, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("PORT %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    std::thread([] {
        char c;
        while (read(0, &c, 1) > 0) {
        }
        _exit(0);
    }).detach();
    for (;;) {
        if (!soap_valid_socket(soap_accept(soap)))
            continue;
        soap_serve(soap);
        soap_destroy(soap);
        soap_end(soap);
    }
}
