// Comm events: the payload record behind the message body.

#include "vccomm/vccommevt.h"

// ===========================================================================
// The common event
// ===========================================================================

vcCommEvent::vcCommEvent(int32_t id) : vcCommMessage(id, 0) {}

// mSource keeps a plain pointer to the message, whose body is not read here, so the message must
// stay alive until a payload read has used the body and cleared mSource. The derived constructors
// below do that at once, after registering their fields.
vcCommEvent::vcCommEvent(vcCommMessageInterface& message)
    : vcCommMessage(NumbersOnly{}, message), mSource(&message) {}

bool vcCommEvent::FromText(std::string_view text) {
    // The body is the message's last field: a read that failed never reached
    // it, and the payload must not be taken back from the old body. It is
    // read back at once, so it is copied, never taken later from a source.
    vcCommTextSource::Pause copied;
    if (!vcCommMessage::FromText(text))
        return false;
    // mBody now holds the received text, so GetBody can return it without rebuilding it, even if
    // the payload parse on the next line fails.
    mBodyPending = false;
    return mPayload.FromText(mBody);
}

// Writes mBody from the registered payload fields, so registerPayload has to run first. A field
// changed afterwards shows in GetBody only after another call.
bool vcCommEvent::Prepare() {
    mPayload.ToString(mBody);
    mBodyPending = false;
    return true;
}

bool vcCommEvent::AppendText(std::string& out) { return AppendFields(out); }

// The body field is known by the address of its target and is written straight from the payload,
// so the text is current even while mBodyPending is set and mBody is out of date.
bool vcCommEvent::AppendStringValue(const vcField& field, std::string& out) {
    if (field.stringTarget != &mBody)
        return vcCommMessage::AppendStringValue(field, out);
    return mPayload.AppendText(out);
}

const char* vcCommEvent::GetBody() {
    if (mBodyPending)
        Prepare();
    return mBody.c_str();
}

// Always refuses, so a reader falls back to GetBody, which builds a pending body first.
bool vcCommEvent::TakeBody(std::string& out, std::size_t minBytes) {
    (void)out;
    (void)minBytes;
    return false;
}

bool vcCommEvent::readPayloadTakingBody() {
    std::string body;
    // A false return leaves mSource as it was, so readPayload can still parse the body through
    // GetBody.
    if (mSource == nullptr || !mSource->TakeBody(body, vcCommTextSource::kMinBytes))
        return false;
    mSource = nullptr;
    vcCommTextSource source(std::move(body));
    mPayload.FromText(std::string_view(source.text().data()));  // up to a NUL, as GetBody reads
    source.finish();
    mBodyPending = true;
    return true;
}

void vcCommEvent::readPayloadReusing(std::string& text, std::string& storage) {
    if (readPayloadTakingBody())
        return;
    // storage is given up only when the body could not be taken: text gets its buffer, emptied
    // before the parse that may fill it.
    text = std::move(storage);
    text.clear();
    readPayload();
}

void vcCommEvent::readPayload() {
    // The received body is read where it is; this event's own body is made
    // from the payload only if asked for.
    if (mSource != nullptr) {
        mPayload.FromText(mSource->GetBody());
        mSource = nullptr;
        mBodyPending = true;
        return;
    }
    // With no source, mBody is parsed as it stands; a pending body is not built first.
    mPayload.FromText(mBody);
}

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
    // The members must be registered before the parse, which stores the values through their
    // addresses.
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
    // A null identity is replaced by an empty one, so the payload has an object to write.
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

// The address of the handle is registered, not that of the identity, so the handle can be given
// another object without registering again.
void vcCommIdentityEvent::registerPayload() { mPayload.AddHandleField("Identity", &mIdentity); }
