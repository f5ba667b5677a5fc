// Comm records.
//
// Divisions, in order: the reference count (and the wire checks); field
// registration; the writer of the tagged text; its reader; the free text
// functions.

#include "vccomm/vccommrec.h"

#include "vccommrectext.h"

#include <cstring>
#include <map>
#include <string_view>

// ===========================================================================
// Reference count
// ===========================================================================

void vcCommRecordInterface::Attach() {
    MT_CLASS_GUARD_USE use(*this);
    ++mRefCount;
}

void vcCommRecordInterface::Release() {
    bool last;
    {
        MT_CLASS_GUARD_USE use(*this);
        last = --mRefCount == 0;
    }
    if (last)
        delete this;  // unlocked first: the guard is a member of this
}

int32_t vcCommRecordInterface::GetRefCount() const {
    MT_CLASS_GUARD_USE use(*this);
    return mRefCount;
}

bool vcCommRecordInterface::ToWireString(btkString& out) {
    if (WriteText(out) && out.size() <= vcCommMaxTextLength && vccommtext::tagDepth(out) >= 0)
        return true;
    out.clear();
    return false;
}

bool vcCommRecordInterface::FromWireString(const char* text, size_t length) {
    if (text == nullptr || length > vcCommMaxTextLength ||
        std::memchr(text, '\0', length) != nullptr)
        return false;
    return FromString(text);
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
}

void vcCommRecord::AddHandleField(const char* name, vcTCRHandleToRecordInterface* handle) {
    vcField field = makeField(name, vcFieldKind::Handle);
    field.handleTarget = handle;
    mFields.push_back(field);
}

void vcCommRecord::AddRecordField(const char* name, vcCommRecordInterface* record) {
    vcField field = makeField(name, vcFieldKind::Record);
    field.recordTarget = record;
    mFields.push_back(field);
}

void vcCommRecord::AddStringField(const char* name, btkString* value) {
    vcField field = makeField(name, vcFieldKind::String);
    field.stringTarget = value;
    mFields.push_back(field);
}

void vcCommRecord::AddBoolField(const char* name, char* value) {
    vcField field = makeField(name, vcFieldKind::Bool);
    field.boolTarget = value;
    mFields.push_back(field);
}

void vcCommRecord::AddIntField(const char* name, int32_t* value) {
    vcField field = makeField(name, vcFieldKind::Int);
    field.intTarget = value;
    mFields.push_back(field);
}

// ===========================================================================
// Writer
// ===========================================================================

namespace {

// One field's value text: borrowed from a string member, or made here.
struct ValueText {
    const btkString* borrowed = nullptr;
    btkString made;
    std::string_view view() const { return borrowed != nullptr ? *borrowed : made; }
};

}  // namespace

btkString& vcCommRecord::ToString(btkString& out) {
    WriteText(out);
    return out;
}

bool vcCommRecord::WriteText(btkString& out) {
    Prepare();
    bool sendable = true;
    // By name, ascending and byte-wise; a repeated name keeps the later
    // field's value at the name's place.
    std::map<std::string_view, ValueText> values;
    for (const vcField& field : mFields) {
        ValueText& value = values[field.name];
        value.borrowed = nullptr;
        value.made.clear();
        switch (field.kind) {
            case vcFieldKind::Int:
                value.made = btkString::Format("%d", static_cast<int>(*field.intTarget));
                break;
            case vcFieldKind::Bool:
                value.made = *field.boolTarget != 0 ? "TRUE" : "FALSE";
                break;
            case vcFieldKind::String:
                value.borrowed = field.stringTarget;
                sendable = sendable && vccommtext::readsBackUnchanged(*field.stringTarget);
                break;
            case vcFieldKind::Record:
                sendable = field.recordTarget->WriteText(value.made) && sendable;
                break;
            case vcFieldKind::Handle:
                sendable = field.handleTarget->WriteText(value.made) && sendable;
                break;
            case vcFieldKind::Custom:
                field.converter(field.context, value.made, vcFieldDirection::Write);
                sendable = sendable && vccommtext::readsBackUnchanged(value.made);
                break;
        }
    }

    // One allocation for the whole text.
    size_t size = 0;
    for (const auto& [name, value] : values)
        size += 2 * name.size() + value.view().size() + 5;
    if (size > vcCommMaxTextLength) {
        out.clear();
        return false;
    }
    btkString text;
    text.reserve(size);
    for (const auto& [name, value] : values) {
        text += vccommtext::kTagOpen;
        text += name;
        text += vccommtext::kTagEnd;
        text += value.view();
        text += vccommtext::kTagOpen;
        text += '/';
        text += name;
        text += vccommtext::kTagEnd;
    }
    out.swap(text);
    return sendable;
}

// ===========================================================================
// Reader
// ===========================================================================

bool vcCommRecord::FromString(const char* text) {
    if (text == nullptr)
        return false;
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
                field.stringTarget->assign(value);
                break;
            case vcFieldKind::Record:
                ok = field.recordTarget->FromString(btkString(value).c_str());
                break;
            case vcFieldKind::Handle:
                ok = field.handleTarget->FromString(btkString(value).c_str());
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
        result += static_cast<char>(high * 16 + low);
        p += 2;
    }
    out.swap(result);
    return true;
}

bool IsWellFormed(const char* text) { return text != nullptr && vccommtext::isWellFormed(text); }
