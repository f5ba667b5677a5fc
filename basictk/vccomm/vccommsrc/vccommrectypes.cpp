// Identities, messages, addresses, envelopes and the message numbering.

#include "vccomm/vccommrectypes.h"

#include <cstring>

// ===========================================================================
// Identities
// ===========================================================================

vcCommIdentity::vcCommIdentity() { registerFields(); }

vcCommIdentity::vcCommIdentity(const char* tid, const char* gid, const char* url, const char* body)
    : mTID(tid), mGID(gid), mURL(url), mBody(body) {
    registerFields();
}

// The number becomes decimal text, so 42 is kept as "42"; the body stays empty.
vcCommIdentity::vcCommIdentity(int32_t number, const char* gid, const char* url)
    : mTID(btkString::Format("%d", static_cast<int>(number))), mGID(gid), mURL(url) {
    registerFields();
}

vcCommIdentity::vcCommIdentity(vcCommIdentityInterface& other)
    : mTID(other.GetId(0)), mGID(other.GetId(1)), mURL(other.GetURL()), mBody(other.GetBody()) {
    registerFields();
}

// The bases are built afresh, not copied: a copied field list would still point at the members of
// `other`. The copy registers its own.
vcCommIdentity::vcCommIdentity(const vcCommIdentity& other)
    : vcCommRecordInterface(),
      vcCommIdentityInterface(),
      vcCommRecord(),
      mTID(other.mTID),
      mGID(other.mGID),
      mURL(other.mURL),
      mBody(other.mBody) {
    registerFields();
}

// Must run once in each constructor, as the record knows its members only by these addresses. The
// names are part of the wire text, so both ends have to agree on them.
void vcCommIdentity::registerFields() {
    AddStringField("TID", &mTID);
    AddStringField("GID", &mGID);
    AddStringField("URL", &mURL);
    AddStringField("IdentityBody", &mBody);
}

// Any number but 0 answers the GID. The pointer holds only until that string changes or the
// identity goes.
const char* vcCommIdentity::GetId(int which) { return which == 0 ? mTID.c_str() : mGID.c_str(); }

// Only the GID counts: identities that differ in TID, URL or body compare equal, and a null handle
// equals an empty GID.
int CompareIdentities(const vcCommIdentityHandle& a, const vcCommIdentityHandle& b) {
    const char* left = a.isNull() ? "" : a->GetId(1);
    const char* right = b.isNull() ? "" : b->GetId(1);
    int order = std::strcmp(left, right);  // compares as unsigned char
    // strcmp promises just the sign, so the result is brought to -1, 0 or 1.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// ===========================================================================
// Messages
// ===========================================================================

namespace {

MT_LIBRARY_GUARD sSIDGuard;  // the message numbering of the process
int32_t sNextSID = 0;

}  // namespace

// Answers the number before the increment, so the first message gets 0 and the next 1. Reading and
// counting under one guard keeps two threads from drawing the same number.
int32_t NextMessageSID() {
    MT_LIBRARY_GUARD_USE use(sSIDGuard);
    return sNextSID++;
}

vcCommMessage::vcCommMessage() { registerFields(); }

// A message made from its parts draws a fresh SID; the copying constructors below keep the SID of
// their source and use up no number.
vcCommMessage::vcCommMessage(int32_t id, int32_t osid)
    : mID(id), mSID(NextMessageSID()), mOSID(osid) {
    registerFields();
}

vcCommMessage::vcCommMessage(int32_t id, const char* body, int32_t osid)
    : mBody(body), mID(id), mSID(NextMessageSID()), mOSID(osid) {
    registerFields();
}

vcCommMessage::vcCommMessage(vcCommMessageInterface& other)
    : mBody(other.GetBody()),
      mID(other.GetNumber(0)),
      mSID(other.GetNumber(1)),
      mOSID(other.GetNumber(2)) {
    registerFields();
}

// Leaves the body empty, which spares copying a long one when the three numbers are enough.
vcCommMessage::vcCommMessage(NumbersOnly, vcCommMessageInterface& other)
    : mID(other.GetNumber(0)), mSID(other.GetNumber(1)), mOSID(other.GetNumber(2)) {
    registerFields();
}

vcCommMessage::vcCommMessage(const vcCommMessage& other)
    : vcCommRecordInterface(),
      vcCommMessageInterface(),
      vcCommRecord(),
      mBody(other.mBody),
      mID(other.mID),
      mSID(other.mSID),
      mOSID(other.mOSID) {
    registerFields();
}

void vcCommMessage::registerFields() {
    AddIntField("ID", &mID);
    AddIntField("SID", &mSID);
    AddIntField("OSID", &mOSID);
    AddStringField("MessageBody", &mBody);
}

// Moves the body out, so a later write of this message carries an empty one. A body shorter than
// `minBytes` stays, and `out` is left alone.
bool vcCommMessage::TakeBody(std::string& out, std::size_t minBytes) {
    if (mBody.size() < minBytes)
        return false;
    out = std::move(static_cast<std::string&>(mBody));
    // A moved-from string may hold anything; clearing it makes the body surely empty.
    mBody.clear();
    return true;
}

// 0 is the ID, 1 the SID, and any other number the OSID.
int32_t vcCommMessage::GetNumber(int which) {
    switch (which) {
        case 0:
            return mID;
        case 1:
            return mSID;
        default:
            return mOSID;
    }
}

// ===========================================================================
// Addresses
// ===========================================================================

vcCommAddress::vcCommAddress() : mIdentity(new vcCommIdentity()) { registerFields(); }

vcCommAddress::vcCommAddress(const vcCommIdentityHandle& identity, int32_t entity)
    : mIdentity(identity), mEntity(entity) {
    registerFields();
}

// Creates no identity, unlike the default constructor, which makes an empty one to read into.
vcCommAddress::vcCommAddress(int32_t entity) : mEntity(entity) { registerFields(); }

vcCommAddress::vcCommAddress(const vcCommAddress& other)
    : vcCommRecordInterface(), vcCommRecord(), mIdentity(other.mIdentity), mEntity(other.mEntity) {
    registerFields();
}

// Copies the values but not the field list, whose addresses already name this object's own
// members. Copying the list would make this address write and read the members of `other`.
vcCommAddress& vcCommAddress::operator=(const vcCommAddress& other) {
    mIdentity = other.mIdentity;
    mEntity = other.mEntity;
    return *this;
}

void vcCommAddress::registerFields() {
    AddHandleField("Identity", &mIdentity);
    AddIntField("Entity", &mEntity);
}

// ===========================================================================
// Envelopes
// ===========================================================================

vcCommEnvelope::vcCommEnvelope() : mMessage(new vcCommMessage()) { registerFields(); }

vcCommEnvelope::vcCommEnvelope(const vcCommAddress& from, const vcCommAddress& to,
                               const vcCommMessageHandle& message)
    : mMessage(message) {
    // Goes through the assignment above, so mFrom and mTo keep their own field lists.
    mFrom = from;
    mTo = to;
    registerFields();
}

// Delegating first gives the parse a message to fill. The parse result is not kept: after a null
// or malformed text the envelope holds the defaults.
vcCommEnvelope::vcCommEnvelope(const char* text) : vcCommEnvelope() { FromString(text); }

vcCommEnvelope::vcCommEnvelope(const char* text, size_t length) : vcCommEnvelope() {
    FromWireString(text, length);
}

vcCommEnvelope::vcCommEnvelope(std::string&& buffer, size_t offset, size_t length)
    : vcCommEnvelope() {
    vcCommTextSource source(std::move(buffer));
    // Subtracting instead of adding avoids overflow: with 100 bytes, offset 90 and length 20, 20
    // exceeds the 10 left and nothing is read.
    if (offset <= source.text().size() && length <= source.text().size() - offset)
        FromWireString(source.text().data() + offset, length);
    // The string that took the buffer gets its bytes here, once no value of the parse is needed
    // any more.
    source.finish();
}

// Written in name order: From, Message, To. The message is reached through its handle, the two
// addresses directly.
void vcCommEnvelope::registerFields() {
    AddRecordField("From", &mFrom);
    AddRecordField("To", &mTo);
    AddHandleField("Message", &mMessage);
}
