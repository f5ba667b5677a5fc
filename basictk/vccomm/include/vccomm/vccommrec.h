#pragma once
// Comm records: objects whose members are registered as named, typed fields
// and travel as one tagged text.
//
// A field is written as 0x01 name 0x02 value 0x01 '/' name 0x02; a record's
// text is its fields in ascending name order, nested records inline. Values
// are written unchanged. Records are shared between the queue's thread, the
// dispatcher's thread and the pumping thread and are held through counted
// vcTCRHandle handles; only the count is locked, so one record is read or
// written by one thread at a time (the queues hand records over under their
// own locks).
//
// Sections: field model; the record interface and generic record; handles;
// free text functions.

#include "vccomm/vccommreclimits.h"

#include "btk/string.h"
#include "btk/thread.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// ===========================================================================
// Field model
// ===========================================================================

enum class vcFieldKind {
    Int,     // int32_t member, "%d"
    Bool,    // one-byte flag, "TRUE" / "FALSE"
    String,  // btkString member, its bytes unchanged
    Record,  // a nested record, its own text
    Handle,  // a record handle, the held record's text (empty when empty)
    Custom,  // a converter and its context word
};

// Which way a converter works.
enum class vcFieldDirection {
    Write,  // put the value's text into `text` (the answer is ignored)
    Read,   // read the value from `text`; false when it is not acceptable
};
using vcFieldConverter = bool (*)(intptr_t context, btkString& text, vcFieldDirection direction);

class vcCommRecordInterface;
class vcTCRHandleToRecordInterface;

// One registered field. The target is owned by the record, not the field.
struct vcField {
    btkString name;                       // tag name, written unchanged
    vcFieldKind kind = vcFieldKind::Int;  // which member of the union is set
    intptr_t context = 0;                 // converter context (Custom), else 0
    union {
        int32_t* intTarget = nullptr;                // Int
        char* boolTarget;                            // Bool
        btkString* stringTarget;                     // String
        vcCommRecordInterface* recordTarget;         // Record
        vcTCRHandleToRecordInterface* handleTarget;  // Handle
        vcFieldConverter converter;                  // Custom
    };
};

// ===========================================================================
// Records
// ===========================================================================

// The abstract record. A virtual base of every record class, so a record
// that also implements a typed interface has one guard and one count.
class vcCommRecordInterface : public MT_CLASS_GUARD {
public:
    vcCommRecordInterface() = default;
    vcCommRecordInterface(const vcCommRecordInterface&)
        : MT_CLASS_GUARD() {}  // a copy starts uncounted
    vcCommRecordInterface& operator=(const vcCommRecordInterface&) { return *this; }
    virtual ~vcCommRecordInterface() = default;

    // The record's text into `out` (previous content replaced); runs Prepare
    // first. Always the plain text form, whatever the values hold.
    virtual btkString& ToString(btkString& out) = 0;
    // Reads the fields from NUL-terminated text. Malformed text answers false
    // and changes nothing; a value that does not convert answers false after
    // the fields before it were set.
    virtual bool FromString(const char* text) = 0;
    // The same on a view of the text (not NUL-terminated): nested records
    // and received envelopes are read in place, without a copy.
    virtual bool FromText(std::string_view text) { return FromString(btkString(text).c_str()); }
    // Brings derived members (an event's body) up to date before writing.
    virtual bool Prepare() = 0;

    virtual void AddCustomField(const char* name, vcFieldConverter converter, intptr_t context) = 0;
    virtual void AddHandleField(const char* name, vcTCRHandleToRecordInterface* handle) = 0;
    virtual void AddRecordField(const char* name, vcCommRecordInterface* record) = 0;
    virtual void AddStringField(const char* name, btkString* value) = 0;
    virtual void AddBoolField(const char* name, char* value) = 0;
    virtual void AddIntField(const char* name, int32_t* value) = 0;

    // As ToString, and answers whether the text can be sent: false when a
    // value holds the byte 0x01 in a way the reader would not give back
    // unchanged (a nested record's text, as an event body holds, is fine),
    // or when the text exceeds the limits above. `out` gets the text either
    // way; the send path uses ToWireString instead.
    virtual bool WriteText(btkString& out) = 0;
    // As WriteText, appending to `out` instead: nested records write into
    // their container's text, and a sender writes an envelope straight into
    // its connection's buffer. A text over the length limit is not appended
    // (false).
    virtual bool AppendText(std::string& out) {
        btkString text;
        const bool sendable = WriteText(text);
        out += text;
        return sendable;
    }

    // The text to send: true with the text in `out`; false with `out` empty
    // when WriteText refuses it. Senders raise their failure from the false.
    bool ToWireString(btkString& out);
    // Appends the text to send to `out`: true when it was appended; false,
    // with `out` as it was, when ToWireString would refuse it.
    bool AppendWireText(std::string& out);
    // Reads text received from a peer, with its length: text holding a NUL
    // byte or longer than vcCommMaxTextLength is malformed (false, nothing
    // changed); otherwise as FromString.
    bool FromWireString(const char* text, size_t length);

    // The reference count, under the record's own guard. Release deletes the
    // record through its virtual destructor when the count reaches 0.
    void Attach();
    void Release();
    int32_t GetRefCount() const;

private:
    int32_t mRefCount = 0;
};

// The generic record: the field list and the text form.
class vcCommRecord : public virtual vcCommRecordInterface {
public:
    vcCommRecord() = default;
    // Fields point at members of their own record, so a copy starts with no
    // fields: the copy's constructor registers its own.
    vcCommRecord(const vcCommRecord&) : vcCommRecordInterface() {}
    vcCommRecord& operator=(const vcCommRecord&) { return *this; }
    ~vcCommRecord() override = default;

    btkString& ToString(btkString& out) override;
    bool FromString(const char* text) override;
    bool FromText(std::string_view text) override;
    bool Prepare() override { return true; }

    void AddCustomField(const char* name, vcFieldConverter converter, intptr_t context) override;
    void AddHandleField(const char* name, vcTCRHandleToRecordInterface* handle) override;
    void AddRecordField(const char* name, vcCommRecordInterface* record) override;
    void AddStringField(const char* name, btkString* value) override;
    void AddBoolField(const char* name, char* value) override;
    void AddIntField(const char* name, int32_t* value) override;

    bool WriteText(btkString& out) override;
    bool AppendText(std::string& out) override;

protected:
    // Appends the fields' text (AppendText without Prepare).
    bool AppendFields(std::string& out);
    // Appends a string field's value; answers whether it reads back
    // unchanged. A record whose string member is written from elsewhere
    // (an event's body) overrides it.
    virtual bool AppendStringValue(const vcField& field, std::string& out);

private:
    // Field indexes in writing order: ascending names, byte-wise; of a
    // repeated name only the last registered field, at the name's place.
    const std::vector<std::size_t>& writingOrder();

    std::vector<vcField> mFields;     // in registration order
    std::vector<std::size_t> mOrder;  // writingOrder's cache, rebuilt when a field is added
};

// ===========================================================================
// Large values sent in place
// ===========================================================================

// While one lives on a thread, the record writers leave each string value of
// at least kMinBytes that holds no 0x01 out of the text they append and note
// where it goes instead: the sender hands those values to the connection
// from where they lie rather than copying them into its buffer. The checks
// of the wire text count them as written. A record's own text (WriteText,
// ToString, ToWireString) is always made whole.
class vcCommTextPieces {
public:
    static constexpr std::size_t kMinBytes = std::size_t{16} << 10;
    struct Piece {
        std::size_t at;          // offset in the text where the value belongs
        std::string_view value;  // the record's own string
    };

    vcCommTextPieces();
    ~vcCommTextPieces();
    vcCommTextPieces(const vcCommTextPieces&) = delete;
    vcCommTextPieces& operator=(const vcCommTextPieces&) = delete;

    const std::vector<Piece>& pieces() const { return mPieces; }
    std::size_t bytes() const { return mBytes; }  // of every piece noted

    // The writers' side: the scope of this thread (nullptr: none or
    // suspended); take notes `value` at `at` when it qualifies; dropFrom
    // forgets the pieces from number `count` on (a text taken back).
    static vcCommTextPieces* current();
    bool take(std::size_t at, std::string_view value);
    void dropFrom(std::size_t count);

private:
    vcCommTextPieces* mOuter;
    std::vector<Piece> mPieces;
    std::size_t mBytes = 0;
};

// Text received into a buffer the reader owns. While one lives on a thread,
// the first string value of at least kMinBytes that a record reads from
// inside the buffer is not copied: the record's member takes the buffer
// itself, with the value moved to its front, when the source finishes
// (after every field was read; until then the member keeps its old value).
// A record that reads its own members back within its read pauses it.
class vcCommTextSource {
public:
    static constexpr std::size_t kMinBytes = vcCommTextPieces::kMinBytes;

    explicit vcCommTextSource(std::string&& buffer);
    ~vcCommTextSource();  // finishes
    vcCommTextSource(const vcCommTextSource&) = delete;
    vcCommTextSource& operator=(const vcCommTextSource&) = delete;

    // The whole buffer.
    std::string_view text() const { return mBuffer; }
    // Hands the buffer to the member that took it, if any; the source is
    // empty afterwards.
    void finish();

    // The readers' side: the source of this thread (nullptr: none or
    // paused); take answers true when `target` will get `value` this way.
    static vcCommTextSource* current();
    bool take(btkString* target, std::string_view value);

    // No source for the scope of one.
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        vcCommTextSource* mSaved;
    };

private:
    vcCommTextSource* mOuter;
    std::string mBuffer;
    btkString* mTarget = nullptr;
    std::size_t mOffset = 0;
    std::size_t mLength = 0;
};

// ===========================================================================
// Handles
// ===========================================================================

// The view of a handle that a Handle field uses.
class vcTCRHandleToRecordInterface {
public:
    virtual ~vcTCRHandleToRecordInterface() = default;
    // The held record's text, or empty when the handle holds nothing.
    virtual btkString& ToString(btkString& out) = 0;
    // Reads the held record; false when the handle holds nothing.
    virtual bool FromString(const char* text) = 0;
    virtual bool FromText(std::string_view text) = 0;
    // As vcCommRecordInterface::WriteText; an empty handle writes "" (true).
    virtual bool WriteText(btkString& out) = 0;
    virtual bool AppendText(std::string& out) = 0;
};

// A counted handle to a record of type T (a class deriving virtually from
// vcCommRecordInterface). Holds one reference to what it holds. Operations
// are spelled as the object model's handles spell them: reset() drops the
// reference (or takes another), isNull() tests for none.
template <class T>
class vcTCRHandle : public vcTCRHandleToRecordInterface {
public:
    vcTCRHandle() = default;
    vcTCRHandle(T* record) : mRecord(record) { addRef(mRecord); }
    vcTCRHandle(const vcTCRHandle& other) : vcTCRHandleToRecordInterface(), mRecord(other.mRecord) {
        addRef(mRecord);
    }
    ~vcTCRHandle() override { reset(); }

    vcTCRHandle& operator=(const vcTCRHandle& other) {
        reset(other.mRecord);
        return *this;
    }
    vcTCRHandle& operator=(T* record) {
        reset(record);
        return *this;
    }

    // Holds `record` instead. Attaches the new record before releasing the
    // old one, so giving the record a handle already holds never frees it.
    void reset(T* record = nullptr) {
        addRef(record);
        T* old = mRecord;
        mRecord = record;
        dropRef(old);
    }
    T* get() const { return mRecord; }
    T* operator->() const { return mRecord; }
    bool isNull() const { return mRecord == nullptr; }

    btkString& ToString(btkString& out) override {
        if (mRecord == nullptr) {
            out.clear();
            return out;
        }
        return mRecord->ToString(out);
    }
    bool FromString(const char* text) override {
        return mRecord != nullptr && mRecord->FromString(text);
    }
    bool FromText(std::string_view text) override {
        return mRecord != nullptr && mRecord->FromText(text);
    }
    bool WriteText(btkString& out) override {
        if (mRecord == nullptr) {
            out.clear();
            return true;
        }
        return mRecord->WriteText(out);
    }
    bool AppendText(std::string& out) override {
        return mRecord == nullptr || mRecord->AppendText(out);
    }

private:
    static void addRef(T* record) {
        if (record != nullptr)
            static_cast<vcCommRecordInterface*>(record)->Attach();
    }
    static void dropRef(T* record) {
        if (record != nullptr)
            static_cast<vcCommRecordInterface*>(record)->Release();
    }

    T* mRecord = nullptr;
};

// ===========================================================================
// Free text functions (the record writer and parser do not use them)
// ===========================================================================

// '<', '>' and '%' become '%' and two upper-case hex digits.
btkString EscapeValue(const char* text);
// Undoes EscapeValue (hex digits of either case). A '%' without two hex
// digits after it empties `out` and answers false.
bool UnescapeValue(const char* text, btkString& out);
// At least one tag, every closing tag matching the innermost open one, none
// open at the end, no deeper than vcCommMaxTagDepth.
bool IsWellFormed(const char* text);
