// A scripted listening CAD side: publishes its handshake as <name> in
// <rpc folder>, serves "AppAdapter#1" and calls the host back through
// "Client#1".
//
//   adapter_test_peer <rpc folder> <name> [--reset]
//
//   --reset  once connected, asks the host for a state reset (Client#1
//            requestStateReset), as a CAD side does when it is ready;
//            without it the peer never asks
//
// What "AppAdapter#1" answers:
//   getSaveModelsMode        the length of the host's default location (a
//                            call back into the host while its call waits)
//   openInSession            counts the models
//   isPresentModelInSession  the models opened so far
//   test(1, data)            data unchanged
//   test(2, conflicts)       drives the host's conflicts object: the text
//                            "<notifySelection("1", "CLOSE_N_UPDATE") as
//                            key=value,...>|<the fault of an unknown key>"
//   test(3, data)            publishes the handshake again (as a CAD side
//                            whose wait published it while the host's
//                            connection was being accepted), then answers
//                            data unchanged
//   onIdle                   ends the process at once, as a crashing CAD
//                            side would
// Ends by itself when the connection is lost after it was made, or after
// 30 seconds unconnected.
#include <adapter/cadconnection.h>
#include <adapter/handshake.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

namespace {

CadConnection* gConnection = nullptr;
PeerPublisher* gPublisher = nullptr;

std::string driveConflicts(xobject* obj) {
    AdapterConflicts_X12* conflicts = AdapterConflicts_X12::cast(obj);
    if (!conflicts)
        return "no conflicts object";
    std::string text;
    xrchandle<xstringdictionary> changed = conflicts->notifySelection("1", "CLOSE_N_UPDATE");
    for (int i = 0; changed && i < changed->count(); ++i) {
        xstring key, value;
        changed->getKeyAt(i, &key);
        changed->getAt(i, &value);
        text += (i ? "," : "") + key.str() + "=" + value.str();
    }
    text += "|";
    xtry<cipXException>([&] { conflicts->notifySelection("99", "CLOSE_N_UPDATE"); },
                        [&](cipXException* e) { text += e->getDescription().str(); });
    return text;
}

class PeerAppAdapter : public AppAdapter_X12_i {
public:
    PeerAppAdapter() : AppAdapter_X12_i(nullptr) {}
    int getSaveModelsMode() override {
        xstring where = gConnection->getRemoteClient()->getDefaultLocation();
        return static_cast<int>(where.str().size());
    }
    void openInSession(xrchandle<DBModelSeq_X12> models) override {
        mOpened += models ? models->length() : 0;
    }
    int isPresentModelInSession() override { return mOpened; }
    xany test(int testId, xany data) override {
        if (testId == 2)
            return xany(xstring(driveConflicts(data.toObject()).c_str()));
        if (testId == 3)
            gPublisher->publish();
        return data;
    }
    void onIdle() override { std::_Exit(3); }

private:
    int mOpened = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: adapter_test_peer <rpc folder> <name> [--reset]\n");
        return 2;
    }
    bool reset = false;
    for (int i = 3; i < argc; ++i)
        reset = reset || std::strcmp(argv[i], "--reset") == 0;
    FixedLocations locations(argv[1]);
    CadConnection connection("NXPeer", "NX");
    gConnection = &connection;
    connection.registerAppAdapter(xrchandle<AppAdapter_X12>(new PeerAppAdapter()));
    PeerPublisher publisher(argv[2], "NX", nullptr, &connection, &locations);
    gPublisher = &publisher;
    publisher.publish();
    const double start = cadNowSeconds();
    bool wasConnected = false;
    for (;;) {
        publisher.refresh();
        const bool connected = connection.isConnected();
        if (connected && !wasConnected) {
            wasConnected = true;
            // A fault of the host's answers the call; it never ends the peer.
            if (reset)
                xtry<xthrowable>([&] { connection.getRemoteClient()->requestStateReset(); },
                                 [](xthrowable*) {});
        } else if (!connected && (wasConnected || cadNowSeconds() - start > 30)) {
            break;
        }
    }
    return 0;
}
