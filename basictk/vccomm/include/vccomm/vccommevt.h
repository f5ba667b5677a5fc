#pragma once
// Comm events: messages with a fixed negative ID whose payload fields travel
// in the message body.
//
// The socket queue raises the queue-level events, the dispatcher the
// dispatcher-level ones. They are reached as vcCommQueue::vcMsgCommOk,
// vcCommDispatcher::VCMID_COMM_LOST and so on: vcCommQueue derives from
// vcCommQueueEvents and vcCommDispatcher from vcCommDispatcherEvents.

#include "vccomm/vccommrectypes.h"

// A message with a payload record. What travels as the body is always the
// payload's text: a write puts the payload's text in the body's place
// directly (a large payload is never copied into the body first), so a
// changed payload member travels. The body member is made from the payload
// when GetBody asks for it.
class vcCommEvent : public vcCommMessage {
public:
    // Reads the message fields, then the payload from the new body; true
    // only when both reads succeed.
    bool FromText(std::string_view text) override;
    // The body becomes the payload's text.
    bool Prepare() override;
    bool AppendText(std::string& out) override;
    // The payload's text (made now when the payload changed since).
    const char* GetBody() override;
    // Never: the body is made from the payload.
    bool TakeBody(std::string& out, std::size_t minBytes) override;

protected:
    explicit vcCommEvent(int32_t id);  // OSID 0, a new SID
    // Takes ID, SID and OSID of `message`; its body is read as the payload by
    // readPayload, in place.
    explicit vcCommEvent(vcCommMessageInterface& message);
    vcCommEvent(const vcCommEvent&) = delete;
    vcCommEvent& operator=(const vcCommEvent&) = delete;
    // Reads the payload from the received message's body, as an event built
    // from a received message does after registering its payload fields.
    void readPayload();
    // As readPayload, for a receiver that is the received message's last
    // reader: a large body is taken from the message (TakeBody), and a large
    // payload value in it takes its buffer instead of a copy. False, nothing
    // read, when the message does not give its body up.
    bool readPayloadTakingBody();
    // readPayloadTakingBody, or else readPayload with the payload's text
    // field `text` reading into `storage`'s buffer (kept from earlier texts).
    void readPayloadReusing(std::string& text, std::string& storage);
    // The body is made from the payload when it is asked for, not now.
    void deferBody() { mBodyPending = true; }

    vcCommRecord mPayload;

private:
    bool AppendStringValue(const vcField& field, std::string& out) override;

    vcCommMessageInterface* mSource = nullptr;  // the received message, during construction
    bool mBodyPending = false;
};

// ===========================================================================
// Queue-level events: payload numbers are slots of the queue's tables
// ===========================================================================

class vcCommQueueEvents {
public:
    static constexpr int32_t VCMID_COMM_OK = -7;
    static constexpr int32_t VCMID_COMM_FAILED = -6;
    static constexpr int32_t VCMID_COMM_LOST = -5;
    static constexpr int32_t VCMID_COMM_ACCEPTED = -4;

    // A connector's connect succeeded: "Connector", "Connection".
    class vcMsgCommOk : public vcCommEvent {
    public:
        vcMsgCommOk(int32_t connector, int32_t connection);
        explicit vcMsgCommOk(vcCommMessageInterface& message);
        int32_t mConnector = 0;
        int32_t mConnection = 0;

    private:
        void registerPayload();
    };

    // A connector's connect failed: "Connector".
    class vcMsgCommFailed : public vcCommEvent {
    public:
        explicit vcMsgCommFailed(int32_t connector);
        explicit vcMsgCommFailed(vcCommMessageInterface& message);
        int32_t mConnector = 0;

    private:
        void registerPayload();
    };

    // A connection was lost: "Connection".
    class vcMsgCommLost : public vcCommEvent {
    public:
        explicit vcMsgCommLost(int32_t connection);
        explicit vcMsgCommLost(vcCommMessageInterface& message);
        int32_t mConnection = 0;

    private:
        void registerPayload();
    };

    // An acceptor took a connection: "Acceptor", "Connection".
    class vcMsgCommAccepted : public vcCommEvent {
    public:
        vcMsgCommAccepted(int32_t acceptor, int32_t connection);
        explicit vcMsgCommAccepted(vcCommMessageInterface& message);
        int32_t mAcceptor = 0;
        int32_t mConnection = 0;

    private:
        void registerPayload();
    };
};

// ===========================================================================
// Dispatcher-level events: payload "Identity", the peer's identity
// ===========================================================================

// The common shape: an identity handle that always holds a record, so the
// event can always be read from text.
class vcCommIdentityEvent : public vcCommEvent {
public:
    vcCommIdentityHandle mIdentity;

protected:
    vcCommIdentityEvent(int32_t id, const vcCommIdentityHandle& identity);
    vcCommIdentityEvent(vcCommMessageInterface& message);

private:
    void registerPayload();
};

class vcCommDispatcherEvents {
public:
    static constexpr int32_t VCMID_COMM_OK = -12;
    static constexpr int32_t VCMID_COMM_FAILED = -11;
    static constexpr int32_t VCMID_COMM_LOST = -10;
    static constexpr int32_t VCMID_COMM_ACCEPTED = -9;
    static constexpr int32_t VCMID_COMM_IDENTITY = -8;

    class vcMsgCommOk : public vcCommIdentityEvent {
    public:
        explicit vcMsgCommOk(const vcCommIdentityHandle& identity = vcCommIdentityHandle())
            : vcCommIdentityEvent(VCMID_COMM_OK, identity) {}
        explicit vcMsgCommOk(vcCommMessageInterface& message) : vcCommIdentityEvent(message) {}
    };
    class vcMsgCommFailed : public vcCommIdentityEvent {
    public:
        explicit vcMsgCommFailed(const vcCommIdentityHandle& identity = vcCommIdentityHandle())
            : vcCommIdentityEvent(VCMID_COMM_FAILED, identity) {}
        explicit vcMsgCommFailed(vcCommMessageInterface& message) : vcCommIdentityEvent(message) {}
    };
    class vcMsgCommLost : public vcCommIdentityEvent {
    public:
        explicit vcMsgCommLost(const vcCommIdentityHandle& identity = vcCommIdentityHandle())
            : vcCommIdentityEvent(VCMID_COMM_LOST, identity) {}
        explicit vcMsgCommLost(vcCommMessageInterface& message) : vcCommIdentityEvent(message) {}
    };
    class vcMsgCommAccepted : public vcCommIdentityEvent {
    public:
        explicit vcMsgCommAccepted(const vcCommIdentityHandle& identity = vcCommIdentityHandle())
            : vcCommIdentityEvent(VCMID_COMM_ACCEPTED, identity) {}
        explicit vcMsgCommAccepted(vcCommMessageInterface& message)
            : vcCommIdentityEvent(message) {}
    };
    // The peer's identity arrived on a connection.
    class vcMsgCommIdentity : public vcCommIdentityEvent {
    public:
        explicit vcMsgCommIdentity(const vcCommIdentityHandle& identity = vcCommIdentityHandle())
            : vcCommIdentityEvent(VCMID_COMM_IDENTITY, identity) {}
        explicit vcMsgCommIdentity(vcCommMessageInterface& message)
            : vcCommIdentityEvent(message) {}
    };
};
