#pragma once
// Helpers for the queue tests: envelopes in, events out.

#include "vccomm/vccommevt.h"
#include "vccomm/vccommqueue.h"

#include "btk/thread.h"

#include <gtest/gtest.h>

#include <string>

namespace queuetest {

// A generous bound for things that happen at once; never reached when the
// code is right.
inline const btkTimeval kLongWait(20);

inline vcCommEnvelopeHandle makeEnvelope(int id, const char* body) {
    vcCommIdentityHandle who(new vcCommIdentity("peer", "peer", "lan://localhost:1", ""));
    return vcCommEnvelopeHandle(
        new vcCommEnvelope(vcCommAddress(who, 3), vcCommAddress(who, 3),
                           vcCommMessageHandle(new vcCommMessage(id, body, 0))));
}

struct Received {
    bool ok = false;
    int slot = -99;
    int id = 0;
    std::string body;
    vcCommEnvelopeHandle envelope;
};

// The next input element, waiting for it.
inline Received next(vcCommQueue& q, const btkTimeval& wait = kLongWait) {
    Received r;
    if (!q.WaitEnvelope(wait))
        return r;
    r.ok = q.RecvEnvelope(&r.envelope, &r.slot);
    if (r.ok) {
        r.id = r.envelope->GetMessage()->GetNumber(0);
        r.body = r.envelope->GetMessage()->GetBody();
    }
    return r;
}

class ThreadedFixture : public ::testing::Test {
protected:
    void SetUp() override { EnableThreading(); }
};

}  // namespace queuetest
