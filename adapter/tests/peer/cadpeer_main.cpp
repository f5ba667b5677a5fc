// A listening CAD side for the connection tests: publishes its handshake as
// <name> in <rpc folder>, serves "AppAdapter#1" and calls the host back
// through "Client#1".
//
//   adapter_test_peer <rpc folder> <name>
//
// getSaveModelsMode answers the length of the host's default location (a
// call back into the host while the host's call waits); onIdle ends the
// process at once, as a crashing CAD side would. Ends by itself when the
// connection is lost after it was made, or after 30 seconds unconnected.
#include <adapter/cadconnection.h>
#include <adapter/handshake.h>

#include <cstdio>
#include <cstdlib>

#include "support.h"

namespace {

CadConnection* gConnection = nullptr;

class PeerAppAdapter : public AppAdapter_X12_i {
public:
    PeerAppAdapter() : AppAdapter_X12_i(nullptr) {}
    int getSaveModelsMode() override {
        xstring where = gConnection->getRemoteClient()->getDefaultLocation();
        return static_cast<int>(where.str().size());
    }
    void onIdle() override { std::_Exit(3); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: adapter_test_peer <rpc folder> <name>\n");
        return 2;
    }
    FixedLocations locations(argv[1]);
    CadConnection connection("NXPeer", "NX");
    gConnection = &connection;
    connection.registerAppAdapter(xrchandle<AppAdapter_X12>(new PeerAppAdapter()));
    PeerPublisher publisher(argv[2], "NX", nullptr, &connection, &locations);
    publisher.publish();
    const double start = cadNowSeconds();
    bool wasConnected = false;
    for (;;) {
        publisher.refresh();
        const bool connected = connection.isConnected();
        if (connected)
            wasConnected = true;
        else if (wasConnected || cadNowSeconds() - start > 30)
            break;
    }
    return 0;
}
