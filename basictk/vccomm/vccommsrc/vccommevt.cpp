// Comm events: the payload record behind the message body.

#include "vccomm/vccommevt.h"

// ===========================================================================
// The common event
// ===========================================================================

vcCommEvent::vcCommEvent(int32_t id) : vcCommMessage(id, 0) {}

vcCommEvent::vcCommEvent(vcCommMessageInterface& message) : vcCommMessage(message) {}

bool vcCommEvent::FromString(const char* text) {
    // The body is the message's last field: a read that failed never reached
    // it, and the payload must not be taken back from the old body.
    if (!vcCommMessage::FromString(text))
        return false;
    return mPayload.FromString(mBody.c_str());
}

bool vcCommEvent::Prepare() {
    mPayload.ToString(mBody);
    return true;
}

void vcCommEvent::readPayload() { mPayload.FromString(mBody.c_str()); }

// ===========================================================================
// Queue-level events
// ===========================================================================

using Q = vcCommQueueEvents;

Q::vcMsgCommOk::vcMsgCommOk(int32_t connector, int32_t connection)
    : vcCommEvent(VCMID_COMM_OK), mConnector(connector), mConnection(connection) {
    registerPayload();
    Prepare();
}

Q::vcMsgCommOk::vcMsgCommOk(vcCommMessageInterface& message) : vcCommEvent(message) {
    registerPayload();
    readPayload();
}

void Q::vcMsgCommOk::registerPayload() {
    mPayload.AddIntField("Connector", &mConnector);
    mPayload.AddIntField("Connection", &mConnection);
}

Q::vcMsgCommFailed::vcMsgCommFailed(int32_t connector)
    : vcCommEvent(VCMID_COMM_FAILED), mConnector(connector) {
    registerPayload();
    Prepare();
}

Q::vcMsgCommFailed::vcMsgCommFailed(vcCommMessageInterface& message) : vcCommEvent(message) {
    registerPayload();
    readPayload();
}

void Q::vcMsgCommFailed::registerPayload() { mPayload.AddIntField("Connector", &mConnector); }

Q::vcMsgCommLost::vcMsgCommLost(int32_t connection)
    : vcCommEvent(VCMID_COMM_LOST), mConnection(connection) {
    registerPayload();
    Prepare();
}

Q::vcMsgCommLost::vcMsgCommLost(vcCommMessageInterface& message) : vcCommEvent(message) {
    registerPayload();
    readPayload();
}

void Q::vcMsgCommLost::registerPayload() { mPayload.AddIntField("Connection", &mConnection); }

Q::vcMsgCommAccepted::vcMsgCommAccepted(int32_t acceptor, int32_t connection)
    : vcCommEvent(VCMID_COMM_ACCEPTED), mAcceptor(acceptor), mConnection(connection) {
    registerPayload();
    Prepare();
}

Q::vcMsgCommAccepted::vcMsgCommAccepted(vcCommMessageInterface& message) : vcCommEvent(message) {
    registerPayload();
    readPayload();
}

void Q::vcMsgCommAccepted::registerPayload() {
    mPayload.AddIntField("Acceptor", &mAcceptor);
    mPayload.AddIntField("Connection", &mConnection);
}

// ===========================================================================
// Dispatcher-level events
// ===========================================================================

vcCommIdentityEvent::vcCommIdentityEvent(int32_t id, const vcCommIdentityHandle& identity)
    : vcCommEvent(id), mIdentity(identity) {
    if (mIdentity.isNull())
        mIdentity = new vcCommIdentity();
    registerPayload();
    Prepare();
}

vcCommIdentityEvent::vcCommIdentityEvent(vcCommMessageInterface& message)
    : vcCommEvent(message), mIdentity(new vcCommIdentity()) {
    registerPayload();
    readPayload();
}

void vcCommIdentityEvent::registerPayload() { mPayload.AddHandleField("Identity", &mIdentity); }
