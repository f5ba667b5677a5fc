// A listening CAD side that, once the host connects, calls the host's
// "Client#1" populateSystemParams with one model whose instantiator holds a
// later model record, and checks the answer: the host's changed copy, of the
// same class.
//
//   adapter_nd_peer <rpc folder> <name>
//
// Exit status: 0 the answer is the changed copy, 4 the answer lacks the
// neutral data, 5 the neutral data is of another class, 6 its fields differ,
// 7 the call failed, 8 no host connected within 30 seconds.
#include <adapter/cadconnection.h>
#include <adapter/handshake.h>

#include <cstdio>

#include "nd/ndcall.h"
#include "ndtest/ndtrace.h"
#include "support.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: adapter_nd_peer <rpc folder> <name>\n");
        return 2;
    }
    FixedLocations locations(argv[1]);
    CadConnection connection("NXPeer", "NX");
    connection.registerAppAdapter(xrchandle<AppAdapter_X12>(new AppAdapter_X12_i(nullptr)));
    PeerPublisher publisher(argv[2], "NX", nullptr, &connection, &locations);
    publisher.publish();
    const double start = cadNowSeconds();
    while (!connection.isConnected()) {
        publisher.refresh();
        if (cadNowSeconds() - start > 30)
            return 8;
    }
    xrchandle<ND_Model_L01> model = ndtest::modelL01("m");
    int status = 7;
    xtry<xthrowable>(
        [&] {
            xrchandle<PopulateDBModelDictHolder_X12> answer =
                connection.getRemoteClient()->populateSystemParams(ndcall::holderOf(model));
            const xany data = ndcall::neutralDataOf(answer.get());
            if (data.getKind() != xany::Object)
                status = 4;
            else if (!ND_Model_L01::softcast(data.toObject()))
                status = 5;
            else if (ndtest::dumpValue(data) !=
                     ndtest::dumpValue(xany(xAsObject(ndcall::changedCopy(model.get()).get()))))
                status = 6;
            else
                status = 0;
        },
        [](xthrowable*) {});
    return status;
}
