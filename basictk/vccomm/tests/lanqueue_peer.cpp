// A peer process for the queue tests: connects to lan://localhost:<port>,
// sends two envelopes (901 "one", 902 "two") and closes. Exit 0 on success.
#include "vccomm/vccommlanqueue.h"

#include "vccommqueue_testutil.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    EnableThreading();
    vconfCommLANQueue q;
    if (!q.Start())
        return 3;
    const btkString url = btkString("lan://localhost:") + argv[1];
    const int connector = q.CreateConnector(url.c_str(), btkTimeval(20));
    if (connector < 0)
        return 4;
    queuetest::Received ok = queuetest::next(q);
    if (ok.id != vcCommQueue::VCMID_COMM_OK)
        return 5;
    const int connection = vcCommQueue::vcMsgCommOk(*ok.envelope->GetMessage().get()).mConnection;
    q.SendEnvelope(connection, queuetest::makeEnvelope(901, "one"));
    q.SendEnvelope(connection, queuetest::makeEnvelope(902, "two"));
    q.CloseConnection(connection);
    q.Stop(vcCommQueue::StopMode::CloseAll);
    return 0;
}
