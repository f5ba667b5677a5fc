#pragma once
// Test helper: the seams of the neutral-data wire bindings, shared by every
// module's tests and the adapter's (header-only):
//   RecordingWriter  a serializer that records each call as one line
//                    "<operation> <name> <value or count>" (the empty item
//                    name shows as "-"), so a content writer's trace can be
//                    compared with one transcribed by hand.
//   Feeder           drives a descriptor's callbacks as the SOAP reader
//                    would: create (or createCapacity), then field,
//                    discriminator, element, entry and cell setters by name
//                    or position; a field name the descriptor does not list
//                    is not set.
//   raisedBy         what an operation raised: the exception's type name
//                    and, for a type mismatch, the type name it carries and
//                    the offending text.
//   dumpValue        an object read entirely through reflection, as one text,
//                    so two objects compare field by field.
//   HoleyDict        a dictionary whose slots may lack a key or a value, as
//                    the dictionary writers and the counts of dictionary
//                    fields must expect.
//
// Divisions, in order:
//   1. Declarations
//   2. Definitions: the text forms of basic values, RecordingWriter, Feeder,
//      raisedBy and valueText, dumpValue

#include <nd/ndwire.h>

#include <gtest/gtest.h>

#include <charconv>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ndtest {

// ===========================================================================
// Declarations
// ===========================================================================

class RecordingWriter : public cipS11nWriter {
public:
    std::vector<std::string> lines;

    void setAny(const xstring& name, const xany& value) override;
    void setBool(const xstring& name, unsigned char value) override;
    void setInt(const xstring& name, int value) override;
    void setReal(const xstring& name, double value) override;
    void setString(const xstring& name, const xstring& value) override;
    void setObject(const xstring& name, xobject* value) override;
    void setUnion(const xstring& name, xobject* value) override;
    void setArray(const xstring& name, xobject* value) override;
    void setSequence(const xstring& name, xobject* seq, int count) override;
    void setDictionary(const xstring& name, xobject* dict, int count) override;
    void beginEntry() override;
    void endEntry() override;

private:
    void add(const char* op, const xstring& name, const std::string& value);
};

// Runs obj's content writer (through the descriptor attached to its class)
// and answers the recorded lines.
std::vector<std::string> traceOf(xobject* obj);

// The class name a trace shows for an object ("null" for none).
std::string classOf(xobject* obj);

// The field names of a struct or union descriptor, in its order.
std::vector<std::string> descriptorFields(const cipS11nRtti* desc);

class Feeder {
public:
    // Creates the object: createCapacity(capacity) when capacity >= 0 and
    // the descriptor has it, else create.
    explicit Feeder(const cipS11nRtti* desc, int capacity = -1);

    // Each answers *this; a field the descriptor does not list is skipped.
    Feeder& field(const char* name, const char* text);
    Feeder& field(const char* name, xobject* value);
    Feeder& discr(int value);
    Feeder& element(int index, const char* text);
    Feeder& element(int index, xobject* value);
    Feeder& entry(const char* key, const char* text);
    Feeder& entry(const char* key, xobject* value);
    Feeder& cell(int row, int column, const char* text);

    // The object made (one reference held by the feeder).
    xobject* object() const { return mObj.get(); }
    // Whether the descriptor lists a field of that name.
    bool lists(const char* name) const;

private:
    const cipS11nRtti* mDesc;
    void* mRaw = nullptr;
    xrcunihandle<xobject> mObj;
};

struct Raised {
    std::string type = "none";   // reflection name of the exception's class
    std::string description;     // cipXException: its description
    std::string typeName;        // cipXTypeMismatch: the type it names
    std::string text;            // cipXTypeMismatch: the offending text
    int index = 0;               // index exceptions
    int dimension = -1;          // cipXInvalidArrayIndex
    xobject* carried = nullptr;  // sequence and dictionary index exceptions: the collection
};
Raised raisedBy(const std::function<void()>& op);

// A value text as writeObject makes it, around one <value> element: the
// namespaces bound, "m" for the neutral-data one.
std::string valueText(const std::string& valueElement);

// "null", a basic value's text, or the class name followed by its content in
// braces: attributes (bases first) as name=value, sequence items, dictionary
// entries as key:value, array cells.
std::string dumpValue(const xany& value);

// A dictionary of class D (values V) whose slots are given one by one: a
// slot without a key (null) or without a value is read back as missing.
template <class D, class V>
class HoleyDict : public D {
public:
    struct Slot {
        const char* key;
        V value;
        bool hasValue;
    };
    std::vector<Slot> slots;

    explicit HoleyDict(std::vector<Slot> s) : slots(std::move(s)) {}
    int size() override { return static_cast<int>(slots.size()); }
    bool find(const char*, V*) override { return false; }
    void set(const char*, V) override {}
    bool getKeyAt(int i, xstring* out) override {
        if (!slots[static_cast<std::size_t>(i)].key)
            return false;
        *out = xstring(slots[static_cast<std::size_t>(i)].key);
        return true;
    }
    bool getAt(int i, V* out) override {
        if (!slots[static_cast<std::size_t>(i)].hasValue)
            return false;
        *out = slots[static_cast<std::size_t>(i)].value;
        return true;
    }
    void setAt(int, V) override {}
    bool remove(const char*) override { return false; }
    bool removeAt(int) override { return false; }
    void removeAll() override {}
};

// ===========================================================================
// Definitions
// ===========================================================================

namespace detail {

inline std::string intText(int v) {
    if (v == XINT_NULL)
        return "null";
    if (v == XINT_UNINIT)
        return "uninit";
    return std::to_string(v);
}

inline std::string boolText(unsigned char v) {
    if (v == XBOOL_NULL)
        return "null";
    if (v == XBOOL_UNINIT)
        return "uninit";
    return v ? "true" : "false";
}

inline std::string realText(double v) {
    if (xRealIsNull(v))
        return "null";
    if (xRealIsUninit(v))
        return "uninit";
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

inline std::string stringText(const xstring& v) {
    if (v.isNull())
        return "null";
    if (v.isUninit())
        return "uninit";
    return std::string(v.view());
}

}  // namespace detail

// ---------------------------------------------------------------------------
// RecordingWriter
// ---------------------------------------------------------------------------

inline std::string classOf(xobject* obj) {
    if (!obj)
        return "null";
    return obj->giveRtti()->getName();
}

inline std::vector<std::string> descriptorFields(const cipS11nRtti* desc) {
    std::vector<std::string> out;
    const auto* rec = static_cast<const cipS11nRttiInterface*>(desc);
    for (int i = 0; rec->getAttributes() && i < rec->getAttributes()->getCount(); ++i)
        out.emplace_back(rec->getAttributes()->getAt(i)->getName());
    return out;
}

inline void RecordingWriter::add(const char* op, const xstring& name, const std::string& value) {
    std::string line = op;
    line += ' ';
    line += name.isText() && !name.isEmpty() ? std::string(name.view()) : std::string("-");
    line += ' ';
    line += value;
    lines.push_back(std::move(line));
}

inline void RecordingWriter::setAny(const xstring& name, const xany& value) {
    add("any", name, dumpValue(value));
}
inline void RecordingWriter::setBool(const xstring& name, unsigned char value) {
    add("bool", name, detail::boolText(value));
}
inline void RecordingWriter::setInt(const xstring& name, int value) {
    add("int", name, detail::intText(value));
}
inline void RecordingWriter::setReal(const xstring& name, double value) {
    add("real", name, detail::realText(value));
}
inline void RecordingWriter::setString(const xstring& name, const xstring& value) {
    add("string", name, detail::stringText(value));
}
inline void RecordingWriter::setObject(const xstring& name, xobject* value) {
    add("object", name, classOf(value));
}
inline void RecordingWriter::setUnion(const xstring& name, xobject* value) {
    add("union", name, classOf(value));
}
inline void RecordingWriter::setArray(const xstring& name, xobject* value) {
    add("array", name, classOf(value));
}
inline void RecordingWriter::setSequence(const xstring& name, xobject* seq, int count) {
    add("sequence", name, classOf(seq) + " " + std::to_string(count));
}
inline void RecordingWriter::setDictionary(const xstring& name, xobject* dict, int count) {
    add("dictionary", name, classOf(dict) + " " + std::to_string(count));
}
inline void RecordingWriter::beginEntry() { lines.emplace_back("begin"); }
inline void RecordingWriter::endEntry() { lines.emplace_back("end"); }

inline std::vector<std::string> traceOf(xobject* obj) {
    RecordingWriter w;
    const cipS11nRtti* desc = cipS11nRttiFindByRtti(obj->giveRtti());
    EXPECT_NE(desc, nullptr) << classOf(obj);
    if (desc)
        desc->writeContent(obj, w);
    return w.lines;
}

// ---------------------------------------------------------------------------
// Feeder
// ---------------------------------------------------------------------------

namespace detail {

inline const cipS11nRttiAttribute* findField(const cipS11nRtti* desc, const char* name) {
    const auto kind = desc->getS11nKind();
    if (kind != cipS11nKind::Interface && kind != cipS11nKind::Union)
        return nullptr;
    const auto* rec = static_cast<const cipS11nRttiInterface*>(desc);
    return rec->getAttributes() ? rec->getAttributes()->find(name) : nullptr;
}

}  // namespace detail

inline Feeder::Feeder(const cipS11nRtti* desc, int capacity) : mDesc(desc) {
    cipS11nCreate create = nullptr;
    cipS11nCreateCapacity createCapacity = nullptr;
    cipS11nToObject toObject = nullptr;
    switch (desc->getS11nKind()) {
        case cipS11nKind::Interface:
        case cipS11nKind::Exception:
        case cipS11nKind::Union: {
            const auto* d = static_cast<const cipS11nRttiInterface*>(desc);
            create = d->getCreate();
            toObject = d->getToObject();
            break;
        }
        case cipS11nKind::Sequence: {
            const auto* d = static_cast<const cipS11nRttiSequence*>(desc);
            create = d->getCreate();
            createCapacity = d->getCreateCapacity();
            toObject = d->getToObject();
            break;
        }
        case cipS11nKind::Dictionary: {
            const auto* d = static_cast<const cipS11nRttiDictionary*>(desc);
            create = d->getCreate();
            createCapacity = d->getCreateCapacity();
            toObject = d->getToObject();
            break;
        }
        case cipS11nKind::Array: {
            const auto* d = static_cast<const cipS11nRttiArray*>(desc);
            create = d->getCreate();
            toObject = d->getToObject();
            break;
        }
        default:
            ADD_FAILURE() << "not a creatable descriptor: " << desc->getWireName();
            return;
    }
    mRaw = capacity >= 0 && createCapacity ? createCapacity(nullptr, capacity) : create(nullptr);
    mObj = xrcunihandle<xobject>(toObject(mRaw));
}

inline bool Feeder::lists(const char* name) const {
    return detail::findField(mDesc, name) != nullptr;
}

inline Feeder& Feeder::field(const char* name, const char* text) {
    if (const cipS11nRttiAttribute* a = detail::findField(mDesc, name)) {
        const cipS11nSetter& s = a->getSetter();
        EXPECT_EQ(s.kind, cipS11nSetterKind::Text) << name;
        xstring t(text);
        if (s.mutableText)
            reinterpret_cast<cipS11nTextSetter>(s.fn)(mRaw, t);
        else
            reinterpret_cast<cipS11nConstTextSetter>(s.fn)(mRaw, t);
    }
    return *this;
}

inline Feeder& Feeder::field(const char* name, xobject* value) {
    if (const cipS11nRttiAttribute* a = detail::findField(mDesc, name)) {
        const cipS11nSetter& s = a->getSetter();
        EXPECT_EQ(s.kind, cipS11nSetterKind::Object) << name;
        reinterpret_cast<cipS11nObjectSetter>(s.fn)(mRaw, value);
    }
    return *this;
}

inline Feeder& Feeder::discr(int value) {
    static_cast<const cipS11nRttiUnion*>(mDesc)->getDiscrSetter()(mRaw, value);
    return *this;
}

inline Feeder& Feeder::element(int index, const char* text) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiSequence*>(mDesc)->getElementSetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Text);
    xstring t(text);
    if (s.mutableText)
        reinterpret_cast<cipS11nElementTextSetter>(s.fn)(mRaw, index, t);
    else
        reinterpret_cast<cipS11nElementConstTextSetter>(s.fn)(mRaw, index, t);
    return *this;
}

inline Feeder& Feeder::element(int index, xobject* value) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiSequence*>(mDesc)->getElementSetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Object);
    reinterpret_cast<cipS11nElementObjectSetter>(s.fn)(mRaw, index, value);
    return *this;
}

inline Feeder& Feeder::entry(const char* key, const char* text) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiDictionary*>(mDesc)->getEntrySetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Text);
    xstring t(text);
    if (s.mutableText)
        reinterpret_cast<cipS11nEntryTextSetter>(s.fn)(mRaw, key, t);
    else
        reinterpret_cast<cipS11nEntryConstTextSetter>(s.fn)(mRaw, key, t);
    return *this;
}

inline Feeder& Feeder::entry(const char* key, xobject* value) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiDictionary*>(mDesc)->getEntrySetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Object);
    reinterpret_cast<cipS11nEntryObjectSetter>(s.fn)(mRaw, key, value);
    return *this;
}

inline Feeder& Feeder::cell(int row, int column, const char* text) {
    xstring t(text);
    static_cast<const cipS11nRttiArray*>(mDesc)->setCell(mRaw, row, column, t);
    return *this;
}

// ---------------------------------------------------------------------------
// raisedBy
// ---------------------------------------------------------------------------

inline Raised raisedBy(const std::function<void()>& op) {
    Raised r;
    xtry<xthrowable>(op, [&](xthrowable* e) {
        xobject* o = xAsObject(e);
        r.type = classOf(o);
        if (auto* x = cipXException::softcast(o))
            r.description = detail::stringText(x->getDescription());
        if (auto* m = cipXTypeMismatch::softcast(o)) {
            r.typeName = detail::stringText(m->getTypeName());
            const xany v = m->getCipObject();
            r.text = v.getKind() == xany::String ? std::string(v.toXString().view()) : dumpValue(v);
        } else if (auto* n = cipXNegativeIndex::softcast(o)) {
            r.index = n->getIndex();
        } else if (auto* q = cipXInvalidSeqIndex::softcast(o)) {
            r.index = q->getIndex();
            r.carried = q->getCipObject().toObject();
        } else if (auto* d = cipXInvalidDictIndex::softcast(o)) {
            r.index = d->getIndex();
            r.carried = d->getCipObject().toObject();
        } else if (auto* a = cipXInvalidArrayIndex::softcast(o)) {
            r.index = a->getIndex();
            r.dimension = a->getDimension();
        }
    });
    return r;
}

inline std::string valueText(const std::string& valueElement) {
    return "<mx:value xmlns:mx=\"http://localhost/cipsoap/marker/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:m=\"http://localhost/telquen/soap/rpc/message/\">" +
           valueElement + "</mx:value>";
}

// ---------------------------------------------------------------------------
// dumpValue
// ---------------------------------------------------------------------------

namespace detail {

inline void dumpRecord(std::string& out, xobject* obj, xrttiobject* rtti) {
    for (int b = 0; b < rtti->getBaseCount(); ++b) {
        xrttiobject* base = rtti->getBase(b);
        if (base->getKind() == xrttikind::Struct)
            detail::dumpRecord(out, obj, base);
    }
    auto* rec = static_cast<xrttirecord*>(rtti);
    for (int i = 0; i < rec->getAttributeCount(); ++i) {
        xrttiattr* a = rec->getAttribute(i);
        out += a->getName();
        out += '=';
        out += dumpValue(a->getValue(obj));
        out += ' ';
    }
}

}  // namespace detail

inline std::string dumpValue(const xany& value) {
    switch (value.getKind()) {
        case xany::Uninit:
            return "uninit";
        case xany::Null:
            return "null";
        case xany::Int:
        case xany::Int2:
            return detail::intText(value.toInt());
        case xany::Bool:
            return detail::boolText(value.toBool());
        case xany::Real:
            return detail::realText(value.toReal());
        case xany::String: {
            std::string out(1, '"');
            out.append(detail::stringText(value.toXString()));
            out.push_back('"');
            return out;
        }
        case xany::Object:
            break;
    }
    xobject* obj = value.toObject();
    xrttiobject* rtti = xrttiobject::cast(obj->giveRtti());
    std::string out = std::string(rtti->getName()) + "{";
    switch (rtti->getKind()) {
        case xrttikind::Struct:
        case xrttikind::Union:
            detail::dumpRecord(out, obj, rtti);
            break;
        case xrttikind::Sequence: {
            auto* s = xrttisequence::cast(rtti);
            for (int i = 0; i < s->count(obj); ++i)
                out += dumpValue(s->at(obj, i)) + " ";
            break;
        }
        case xrttikind::Dictionary: {
            auto* d = xrttidictionary::cast(rtti);
            for (int i = 0; i < d->count(obj); ++i) {
                xstring key;
                xany v;
                const bool hasKey = d->keyAt(obj, i, &key);
                const bool hasValue = d->valueAt(obj, i, &v);
                out += (hasKey ? detail::stringText(key) : std::string("?")) + ":" +
                       (hasValue ? dumpValue(v) : std::string("?")) + " ";
            }
            break;
        }
        case xrttikind::Array: {
            auto* a = xrttiarray::cast(rtti);
            for (int r = 0; r < a->getRows(); ++r) {
                for (int c = 0; c < a->getColumns(); ++c)
                    out += dumpValue(a->at(obj, r, c)) + " ";
            }
            break;
        }
        default:
            break;
    }
    return out + "}";
}

}  // namespace ndtest
