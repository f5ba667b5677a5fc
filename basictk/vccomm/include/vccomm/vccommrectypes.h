#pragma once
// The records the message-passing layer moves: identities, messages,
// addresses and envelopes, with the process-wide message numbering.
//
// Every class registers its fields in its constructors, in the order below,
// and is held through vcTCRHandle handles.

#include "vccomm/vccommrec.h"

// ===========================================================================
// Identities
// ===========================================================================

// Names an endpoint.
class vcCommIdentityInterface : public virtual vcCommRecordInterface {
public:
    // The TID for 0, the GID for 1.
    virtual const char* GetId(int which) = 0;
    virtual const char* GetURL() = 0;
    virtual const char* GetBody() = 0;
    // Two availability queries; every identity of this system answers true.
    virtual bool IsValid() = 0;
    virtual bool IsReachable() = 0;
};

using vcCommIdentityHandle = vcTCRHandle<vcCommIdentityInterface>;

// Fields "TID", "GID", "URL", "IdentityBody", all strings.
class vcCommIdentity : public vcCommIdentityInterface, public vcCommRecord {
public:
    vcCommIdentity();
    vcCommIdentity(const char* tid, const char* gid, const char* url, const char* body);
    // TID is `number` in decimal; the body is empty.
    vcCommIdentity(int32_t number, const char* gid, const char* url);
    explicit vcCommIdentity(vcCommIdentityInterface& other);
    vcCommIdentity(const vcCommIdentity& other);
    vcCommIdentity& operator=(const vcCommIdentity&) = delete;

    const char* GetId(int which) override;
    const char* GetURL() override { return mURL.c_str(); }
    const char* GetBody() override { return mBody.c_str(); }
    bool IsValid() override { return true; }
    bool IsReachable() override { return true; }

private:
    void registerFields();

    btkString mTID;
    btkString mGID;
    btkString mURL;
    btkString mBody;
};

// Orders identities by their GID texts, byte-wise as unsigned values (as
// strcmp); an empty handle counts as the empty text. -1, 0 or 1.
int CompareIdentities(const vcCommIdentityHandle& a, const vcCommIdentityHandle& b);

// ===========================================================================
// Messages
// ===========================================================================

class vcCommMessageInterface : public virtual vcCommRecordInterface {
public:
    // ID for 0, SID for 1, OSID for 2.
    virtual int32_t GetNumber(int which) = 0;
    virtual const char* GetBody() = 0;
    // Gives a body of at least `minBytes` away to its last reader, moved (not
    // copied) into `out`; the message's body is empty afterwards. False, and
    // nothing given, for a shorter body or one made from elsewhere (an
    // event's payload).
    virtual bool TakeBody(std::string& out, std::size_t minBytes) {
        (void)out;
        (void)minBytes;
        return false;
    }
};

using vcCommMessageHandle = vcTCRHandle<vcCommMessageInterface>;

// Takes the next sequence number of the process (0 first).
int32_t NextMessageSID();

// Fields "ID", "SID", "OSID" (ints), "MessageBody" (string).
// ID is the message type (negative: comm events); SID is drawn from the
// process-wide counter when a message is created from an ID; OSID is given
// by the creator.
class vcCommMessage : public vcCommMessageInterface, public vcCommRecord {
public:
    vcCommMessage();  // all numbers 0 until a read sets them
    vcCommMessage(int32_t id, int32_t osid);
    vcCommMessage(int32_t id, const char* body, int32_t osid);
    // Copies ID, SID, OSID and the body; no new SID.
    explicit vcCommMessage(vcCommMessageInterface& other);
    vcCommMessage(const vcCommMessage& other);
    vcCommMessage& operator=(const vcCommMessage&) = delete;

    int32_t GetNumber(int which) override;
    const char* GetBody() override { return mBody.c_str(); }
    bool TakeBody(std::string& out, std::size_t minBytes) override;

protected:
    // Copies ID, SID and OSID of `other`, not its body.
    struct NumbersOnly {};
    vcCommMessage(NumbersOnly, vcCommMessageInterface& other);

    btkString mBody;
    int32_t mID = 0;
    int32_t mSID = 0;
    int32_t mOSID = 0;

private:
    void registerFields();
};

// ===========================================================================
// Addresses and envelopes
// ===========================================================================

// Fields "Identity" (handle) and "Entity" (int): an entity at an identity.
class vcCommAddress : public vcCommRecord {
public:
    vcCommAddress();  // a new empty identity, entity 0
    vcCommAddress(const vcCommIdentityHandle& identity, int32_t entity);
    explicit vcCommAddress(int32_t entity);  // no identity
    // Copies share the identity record.
    vcCommAddress(const vcCommAddress& other);
    vcCommAddress& operator=(const vcCommAddress& other);

    vcCommIdentityHandle& GetIdentity() { return mIdentity; }
    const vcCommIdentityHandle& GetIdentity() const { return mIdentity; }
    int32_t GetEntity() const { return mEntity; }
    void SetEntity(int32_t entity) { mEntity = entity; }

private:
    void registerFields();

    vcCommIdentityHandle mIdentity;
    int32_t mEntity = 0;
};

// Fields "From" and "To" (records) and "Message" (handle): one message from
// one address to another. The unit that the queues carry.
class vcCommEnvelope : public vcCommRecord {
public:
    vcCommEnvelope(const vcCommAddress& from, const vcCommAddress& to,
                   const vcCommMessageHandle& message);
    // Reads an envelope from text. The envelope exists even when the text is
    // malformed; what could not be read keeps its default value.
    explicit vcCommEnvelope(const char* text);
    // The same for text received from a peer, with its length (see
    // FromWireString).
    vcCommEnvelope(const char* text, size_t length);
    // The same for `length` bytes at `offset` of a buffer received whole: a
    // large value in it (a message body) takes the buffer instead of a copy.
    vcCommEnvelope(std::string&& buffer, size_t offset, size_t length);
    vcCommEnvelope(const vcCommEnvelope&) = delete;
    vcCommEnvelope& operator=(const vcCommEnvelope&) = delete;

    vcCommAddress& GetFrom() { return mFrom; }
    vcCommAddress& GetTo() { return mTo; }
    vcCommMessageHandle& GetMessage() { return mMessage; }

private:
    vcCommEnvelope();
    void registerFields();

    vcCommAddress mFrom;
    vcCommAddress mTo;
    vcCommMessageHandle mMessage;
};

using vcCommEnvelopeHandle = vcTCRHandle<vcCommEnvelope>;
