// A later model record inside a real adapter call between two processes: the
// listening peer calls the host's "Client#1" populateSystemParams with a
// model whose instantiator holds it; the host's client finds the record of
// the same class with the same fields and answers a changed copy, which the
// peer checks as its own class (its exit status says what it found).
#include <gtest/gtest.h>

#include <adapter/cadconnection.h>
#include <adapter/handshake.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "nd/ndcall.h"
#include "ndtest/ndtrace.h"
#include "peerlauncher.h"
#include "support.h"
#include "tempdir.h"

namespace {

// Records the neutral data it is given and answers the changed copy.
class RecordingClient : public Client_X12_i {
public:
    xrchandle<PopulateDBModelDictHolder_X12> populateSystemParams(
        xrchandle<PopulateDBModelDictHolder_X12> models) override {
        ++calls;
        received = ndcall::neutralDataOf(models.get());
        ND_Model_L01* model = ND_Model_L01::softcast(received.toObject());
        if (!model)
            return models;
        return ndcall::holderOf(ndcall::changedCopy(model));
    }
    int calls = 0;
    xany received;
};

}  // namespace

TEST(NeutralDataCall, ALaterModelTravelsInsidePopulateSystemParamsEachWay) {
    TempDir dir;
    const std::string rpc = dir / ".rpc";
    FixedLocations where(rpc);
    PeerLauncher launcher(rpc);
    CadConnection conn("NXClnt", "NX");
    xrchandle<RecordingClient> client(new RecordingClient());
    conn.registerClient(xrchandle<Client_X12>(client.get()));
    PeerConnector connector("NX", "NX", &launcher, &conn, &where);
    ASSERT_TRUE(connector.waitForPeerHandshake(20, ProxyModeLaunch));

    // Serve the peer's call until it ends.
    int status = -1;
    while (!launcher.tryReap(&status))
        conn.poll();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(client->calls, 1);
    ASSERT_EQ(client->received.getKind(), xany::Object);
    ASSERT_NE(ND_Model_L01::softcast(client->received.toObject()), nullptr);
    EXPECT_EQ(ndtest::dumpValue(client->received),
              ndtest::dumpValue(xany(xAsObject(ndtest::modelL01("m").get()))));
}
