#pragma once
// Comm events: messages with a fixed negative ID whose payload fields travel
// in the message body.
//
// The socket queue raises the queue-level events, the dispatcher the
// dispatcher-level ones. They are reached as vcCommQueue::vcMsgCommOk,
// vcCommDispatcher::VCMID_COMM_LOST and so on: vcCommQueue derives from
// vcCommQueueEvents and vcCommDispatcher from vcCommDispatcherEvents.

#include "vccomm/vccommrectypes.h"

// A message with a payload record. The body always holds the payload's text:
// Prepare renews it before every write, so a changed payload member travels.
class vcCommEvent : public vcCommMessage {
public:
    // Reads the message fields, then the payload from the new body; true
    // only when both reads succeed.
    bool FromString(const char* text) override;
    // The body becomes the payload's text.
    bool Prepare() override;

protected:
    explicit vcCommEvent(int32_t id);  // OSID 0, a new SID
    explicit vcCommEvent(vcCommMessageInterface& message);
    vcCommEvent(const vcCommEvent&) = delete;
    vcCommEvent& operator=(const vcCommEvent&) = delete;
    // Reads the payload from the body, as an event built from a received
    // message does after registering its payload fields.
    void readPayload();

    vcCommRecord mPayload;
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
