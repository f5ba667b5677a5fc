// Comm records.
//
// Divisions, in order: the reference count (and the wire checks); field
// registration; the writer of the tagged text; its reader; the free text
// functions.

#include "vccomm/vccommrec.h"

#include "vccommrectext.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>

// ===========================================================================
// Reference count
// ===========================================================================

void vcCommRecordInterface::Attach() {
    // Counts references to records and turns them into tagged text and back. Writing runs from
    // WriteText or AppendWireText into AppendText, where nested records append to the same buffer;
    // reading runs from FromWireString or FromString into FromText, which parses one level and
    // hands nested values down. Two thread-local scopes spare copies of long strings: an open
    // vcCommTextPieces lists them as views instead of appending them, and an open vcCommTextSource
    // lets one string take over the received buffer. Fields are registered by address, so their
    // targets must live as long as the record is written or read.
    MT_CLASS_GUARD_USE use(*this);
    ++mRefCount;
}

// Two threads releasing a count of 2 see 1 and 0 under the guard, so exactly one of them deletes.
// A caller must not touch the record after its own Release.
void vcCommRecordInterface::Release() {
    bool last;
    {
        MT_CLASS_GUARD_USE use(*this);
        last = --mRefCount == 0;
    }
    if (last)
        delete this;  // unlocked first: the guard is a member of this
}

// A snapshot: another thread may attach or release as soon as the guard is gone.
int32_t vcCommRecordInterface::GetRefCount() const {
    MT_CLASS_GUARD_USE use(*this);
    return mRefCount;
}

// ===========================================================================
// Large values sent in place
// ===========================================================================

namespace {

// The innermost open scope of this thread, or null when texts are made whole. Scopes link through
// mOuter, so they must end in reverse order on the thread that opened them.
thread_local vcCommTextPieces* tPieces = nullptr;

// A whole text made inside a scope of pieces: none is left out of it.
class PiecesSuspended {
public:
    // Hides the scope without ending it: the pieces already listed stay, and the destructor makes
    // the scope current again.
    PiecesSuspended() : mSaved(tPieces) { tPieces = nullptr; }
    ~PiecesSuspended() { tPieces = mSaved; }
    PiecesSuspended(const PiecesSuspended&) = delete;
    PiecesSuspended& operator=(const PiecesSuspended&) = delete;

private:
    vcCommTextPieces* mSaved;
};

// Where a text starts in its buffer and in the scope's pieces.
struct TextMark {
    std::size_t start;
    std::size_t pieces;
    std::size_t pieceBytes;
};

TextMark markText(const std::string& out) {
    const vcCommTextPieces* p = tPieces;
    return {out.size(), p ? p->pieces().size() : 0, p ? p->bytes() : 0};
}

// The text's length since `mark`, its pieces counted.
std::size_t lengthSince(const std::string& out, const TextMark& mark) {
    // A buffer grown from 100 to 160 bytes while a piece of 9000 was taken gives 60 + 9000 = 9060.
    // The mark must come from the same scope, or the subtraction means nothing.
    return out.size() - mark.start + (tPieces ? tPieces->bytes() - mark.pieceBytes : 0);
}

// Buffer and pieces are cut together: a piece left behind would belong to an offset past the end
// of the text.
void takeBack(std::string& out, const TextMark& mark) {
    out.resize(mark.start);
    if (tPieces != nullptr)
        tPieces->dropFrom(mark.pieces);
}

}  // namespace

vcCommTextPieces::vcCommTextPieces() : mOuter(tPieces) { tPieces = this; }

vcCommTextPieces::~vcCommTextPieces() { tPieces = mOuter; }

vcCommTextPieces* vcCommTextPieces::current() { return tPieces; }

// On true the caller appends nothing; `at` is the offset where the value belongs, so the buffer
// must not shift before it. The field's string has to stay unchanged until the pieces are used. A
// value holding 0x01 is refused, because the tag check looks at the buffer alone.
bool vcCommTextPieces::take(std::size_t at, std::string_view value) {
    if (value.size() < kMinBytes || std::memchr(value.data(), vccommtext::kTagOpen, value.size()))
        return false;
    mPieces.push_back({at, value});
    mBytes += value.size();
    return true;
}

// Keeps the first `count` pieces. Later pieces belong to later text, so taking a text back drops
// from the end, and mBytes stays the sum of the listed sizes.
void vcCommTextPieces::dropFrom(std::size_t count) {
    while (mPieces.size() > count) {
        mBytes -= mPieces.back().value.size();
        mPieces.pop_back();
    }
}

namespace {

thread_local vcCommTextSource* tSource = nullptr;

}  // namespace

// Views must be made from text() after this move: a short string's bytes change address when it is
// moved.
vcCommTextSource::vcCommTextSource(std::string&& buffer)
    : mOuter(tSource), mBuffer(std::move(buffer)) {
    tSource = this;
}

// Covers a scope left without finish(), so the target must still be alive here. After an explicit
// finish() the second call finds no target and does nothing.
vcCommTextSource::~vcCommTextSource() {
    finish();
    tSource = mOuter;
}

vcCommTextSource* vcCommTextSource::current() { return tSource; }

// Only notes the target and the place, since other values of the parse are still views into the
// buffer. One value can be taken at a time; on false the caller copies. The pointer tests refuse a
// value lying in some other string.
bool vcCommTextSource::take(btkString* target, std::string_view value) {
    if (mTarget != nullptr || target == nullptr || value.size() < kMinBytes ||
        value.data() < mBuffer.data() ||
        value.data() + value.size() > mBuffer.data() + mBuffer.size())
        return false;
    mTarget = target;
    mOffset = static_cast<std::size_t>(value.data() - mBuffer.data());
    mLength = value.size();
    return true;
}

void vcCommTextSource::finish() {
    if (mTarget == nullptr)
        return;
    // The ranges may overlap, hence memmove: with offset 40 and length 9000, bytes 40 to 9039 move
    // to 0 to 8999. Views into the buffer are invalid from here on.
    std::memmove(mBuffer.data(), mBuffer.data() + mOffset, mLength);
    mBuffer.resize(mLength);
    static_cast<std::string&>(*mTarget).swap(mBuffer);
    mTarget = nullptr;
    // Swapping with a temporary gives the memory back now; clear() could keep the capacity until
    // the source ends.
    std::string().swap(mBuffer);  // the member's old text goes
}

// While a pause lives, FromText finds no source and copies its strings.
vcCommTextSource::Pause::Pause() : mSaved(tSource) { tSource = nullptr; }

vcCommTextSource::Pause::~Pause() { tSource = mSaved; }

// ===========================================================================
// Wire text
// ===========================================================================

bool vcCommRecordInterface::ToWireString(btkString& out) {
    PiecesSuspended whole;
    out.clear();
    return AppendWireText(out);
}

// On refusal `out` and the listed pieces are as they were before the call, so texts already in the
// buffer survive. The length limit counts the pieces too.
bool vcCommRecordInterface::AppendWireText(std::string& out) {
    const TextMark mark = markText(out);
    // The pieces hold no 0x01: the tags' depth is that of the text around them.
    if (AppendText(out) && lengthSince(out, mark) <= vcCommMaxTextLength &&
        vccommtext::tagDepth(std::string_view(out).substr(mark.start)) >= 0)
        return true;
    takeBack(out, mark);
    return false;
}

// A zero byte is refused because values are also handed out as C strings, which would end there.
bool vcCommRecordInterface::FromWireString(const char* text, size_t length) {
    if (text == nullptr || length > vcCommMaxTextLength ||
        std::memchr(text, '\0', length) != nullptr)
        return false;
    return FromText(std::string_view(text, length));
}

// ===========================================================================
// Field registration
// ===========================================================================

namespace {

vcField makeField(const char* name, vcFieldKind kind) {
    vcField field;
    field.name = name;
    field.kind = kind;
    return field;
}

}  // namespace

void vcCommRecord::AddCustomField(const char* name, vcFieldConverter converter, intptr_t context) {
    vcField field = makeField(name, vcFieldKind::Custom);
    field.context = context;
    field.converter = converter;
    mFields.push_back(field);
    // An empty order makes the next write sort the fields again; each registration must do this or
    // the new field would not be written.
    mOrder.clear();
}

// Registers the handle, not the record behind it, so the text follows whatever the handle refers
// to when it is written.
void vcCommRecord::AddHandleField(const char* name, vcTCRHandleToRecordInterface* handle) {
    vcField field = makeField(name, vcFieldKind::Handle);
    field.handleTarget = handle;
    mFields.push_back(field);
    mOrder.clear();
}

void vcCommRecord::AddRecordField(const char* name, vcCommRecordInterface* record) {
    vcField field = makeField(name, vcFieldKind::Record);
    field.recordTarget = record;
    mFields.push_back(field);
    mOrder.clear();
}

void vcCommRecord::AddStringField(const char* name, btkString* value) {
    vcField field = makeField(name, vcFieldKind::String);
    field.stringTarget = value;
    mFields.push_back(field);
    mOrder.clear();
}

void vcCommRecord::AddBoolField(const char* name, char* value) {
    vcField field = makeField(name, vcFieldKind::Bool);
    field.boolTarget = value;
    mFields.push_back(field);
    mOrder.clear();
}

void vcCommRecord::AddIntField(const char* name, int32_t* value) {
    vcField field = makeField(name, vcFieldKind::Int);
    field.intTarget = value;
    mFields.push_back(field);
    mOrder.clear();
}

// ===========================================================================
// Writer
// ===========================================================================

namespace {

// Room left after a long string value for what follows it in the text.
constexpr std::size_t kClosingRoom = 1024;

}  // namespace

// Answers `out` even for a text that cannot be sent; the verdict is lost here, so use WriteText to
// get it.
btkString& vcCommRecord::ToString(btkString& out) {
    WriteText(out);
    return out;
}

// The text is built apart and swapped in last, so `out` may be one of the record's own strings.
// False can come with a readable text, when a value would not read back, or with an empty one,
// when the record was too long.
bool vcCommRecord::WriteText(btkString& out) {
    PiecesSuspended whole;
    btkString text;
    const bool sendable = AppendText(text);
    if (text.size() > vcCommMaxTextLength) {
        out.clear();
        return false;
    }
    out.swap(text);
    return sendable;
}

bool vcCommRecord::AppendText(std::string& out) {
    // Runs before the fields are walked, so whatever it sets is in the text; a nested vcCommRecord
    // gets its own call through AppendText.
    Prepare();
    return AppendFields(out);
}

const std::vector<std::size_t>& vcCommRecord::writingOrder() {
    if (mOrder.size() == 0 && !mFields.empty()) {
        std::map<std::string_view, std::size_t> byName;
        // Fields are written by name in byte order: ID, SID, OSID, MessageBody, registered in that
        // order, give the indexes 0, 3, 2, 1. Of two fields with one name, the later is written.
        for (std::size_t i = 0; i < mFields.size(); ++i)
            byName[mFields[i].name] = i;
        for (const auto& [name, index] : byName)
            mOrder.push_back(index);
    }
    return mOrder;
}

bool vcCommRecord::AppendStringValue(const vcField& field, std::string& out) {
    // A long value takes its room once, with some over for the closing tags
    // after it: growing again for those would copy the whole text into new
    // pages.
    const std::size_t length = field.stringTarget->size();
    if (vcCommTextPieces* pieces = vcCommTextPieces::current();
        pieces != nullptr && pieces->take(out.size(), *field.stringTarget))
        return true;  // sent from where it lies; without 0x01 it reads back unchanged
    // With size 900, capacity 1000 and a value of 5000, it reserves max(900 + 5000 + 1024, 2000) =
    // 6924. Doubling as the lower bound keeps many middling values from reallocating each time.
    if (length > out.capacity() - out.size())
        out.reserve(std::max(out.size() + length + kClosingRoom, 2 * out.capacity()));
    out += *field.stringTarget;
    // The value is in the text either way; the answer only tells whether a reader would get it
    // back.
    return vccommtext::readsBackUnchanged(*field.stringTarget);
}

bool vcCommRecord::AppendFields(std::string& out) {
    // Each value is written where it goes: a nested record's text is never
    // made apart and copied in.
    const TextMark mark = markText(out);
    // A value that would not read back clears this but does not stop the loop, so ToString still
    // shows the remaining fields.
    bool sendable = true;
    for (const std::size_t index : writingOrder()) {
        const vcField& field = mFields[index];
        out += vccommtext::kTagOpen;
        out += field.name;
        out += vccommtext::kTagEnd;
        switch (field.kind) {
            case vcFieldKind::Int: {
                // The longest int32_t, -2147483648, takes 11 characters. to_chars writes no
                // terminating zero, so the end comes from end.ptr.
                char digits[16];
                const auto end = std::to_chars(digits, digits + sizeof digits,
                                               static_cast<int>(*field.intTarget));
                out.append(digits, end.ptr);
                break;
            }
            case vcFieldKind::Bool:
                out += *field.boolTarget != 0 ? "TRUE" : "FALSE";
                break;
            case vcFieldKind::String:
                // The call stands left of && so that the value is written even after an earlier
                // one failed.
                sendable = AppendStringValue(field, out) && sendable;
                break;
            case vcFieldKind::Record:
                sendable = field.recordTarget->AppendText(out) && sendable;
                break;
            case vcFieldKind::Handle:
                sendable = field.handleTarget->AppendText(out) && sendable;
                break;
            case vcFieldKind::Custom: {
                btkString made;
                field.converter(field.context, made, vcFieldDirection::Write);
                sendable = sendable && vccommtext::readsBackUnchanged(made);
                out += made;
                break;
            }
        }
        out += vccommtext::kTagOpen;
        out += '/';
        out += field.name;
        out += vccommtext::kTagEnd;
        // Checked after each field, so an oversized text stops growing early. A nested record that
        // overflows removes just its own text; the outer one goes on and answers false.
        if (lengthSince(out, mark) > vcCommMaxTextLength) {
            takeBack(out, mark);
            return false;
        }
    }
    return sendable;
}

// ===========================================================================
// Reader
// ===========================================================================

bool vcCommRecord::FromString(const char* text) { return text != nullptr && FromText(text); }

// A field missing from the text keeps its value, and unknown names are ignored. Fields are set as
// they are read, so false may leave the record partly changed. The values are views into `text`,
// which must stay in place until the loop ends.
bool vcCommRecord::FromText(std::string_view text) {
    std::map<std::string_view, std::string_view> values;
    if (!vccommtext::parseFields(text, values))
        return false;
    for (const vcField& field : mFields) {
        auto found = values.find(field.name);
        if (found == values.end())
            continue;
        const std::string_view value = found->second;
        bool ok = true;
        switch (field.kind) {
            case vcFieldKind::Int: {
                // Converted into a local, so a bad number leaves the field as it was.
                int number;
                ok = btkZString(value).ToInt(number);
                if (ok)
                    *field.intTarget = number;
                break;
            }
            case vcFieldKind::Bool:
                if (value == "TRUE")
                    *field.boolTarget = 1;
                else if (value == "FALSE")
                    *field.boolTarget = 0;
                else
                    ok = false;
                break;
            case vcFieldKind::String:
                // Nested values are still views into the source's buffer, so a long string deep
                // inside a record can take it as well.
                if (vcCommTextSource* source = vcCommTextSource::current();
                    source == nullptr || !source->take(field.stringTarget, value))
                    field.stringTarget->assign(value);
                break;
            case vcFieldKind::Record:
                ok = field.recordTarget->FromText(value);
                break;
            case vcFieldKind::Handle:
                ok = field.handleTarget->FromText(value);
                break;
            case vcFieldKind::Custom: {
                btkString copy(value);
                ok = field.converter(field.context, copy, vcFieldDirection::Read);
                break;
            }
        }
        if (!ok)
            return false;
    }
    return true;
}

// ===========================================================================
// Free text functions
// ===========================================================================

btkString EscapeValue(const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    btkString out;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The percent sign is escaped too, or a literal %3C would come back as '<'; it is written
        // as %253C.
        if (c == '<' || c == '>' || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += *p;
        }
    }
    return out;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// `out` is touched only after the last read of `text`, so `text` may point into it. A broken
// escape, such as a percent sign at the end, leaves `out` empty.
bool UnescapeValue(const char* text, btkString& out) {
    btkString result;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            result += *p;
            continue;
        }
        int high = hexDigit(p[1]);
        int low = high < 0 ? -1 : hexDigit(p[2]);  // p[2] is read only after a digit in p[1]
        if (low < 0) {
            out.clear();
            return false;
        }
        // For %3C this is 3 * 16 + 12 = 60, the code of '<'.
        result += static_cast<char>(high * 16 + low);
        p += 2;
    }
    out.swap(result);
    return true;
}

// A text without tags, the empty one included, is not well formed here, though FromString accepts
// it as having no fields.
bool IsWellFormed(const char* text) { return text != nullptr && vccommtext::isWellFormed(text); }
