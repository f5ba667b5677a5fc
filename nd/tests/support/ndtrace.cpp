// Test seams of the neutral-data wire bindings (see ndtrace.h).
#include "ndtrace.h"

#include <gtest/gtest.h>

#include <charconv>

namespace ndtest {

namespace {

// Null and uninit are reserved int values, so they are tested first; otherwise they would print as
// ordinary numbers.
std::string intText(int v) {
    if (v == XINT_NULL)
        return "null";
    if (v == XINT_UNINIT)
        return "uninit";
    return std::to_string(v);
}

// The markers share the unsigned char with the truth values and must be tested before the last
// line, which takes whatever is left and prints nonzero as true.
std::string boolText(unsigned char v) {
    if (v == XBOOL_NULL)
        return "null";
    if (v == XBOOL_UNINIT)
        return "uninit";
    return v ? "true" : "false";
}

std::string realText(double v) {
    if (xRealIsNull(v))
        return "null";
    if (xRealIsUninit(v))
        return "uninit";
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // such as 1.25 or 10, whatever the locale. That needs at most 24 characters, so 32 suffice and
    // the error code can be ignored. No terminator is written, hence the string is cut at end.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

// The marker tests come before view(), so only a string that holds text is viewed.
std::string stringText(const xstring& v) {
    if (v.isNull())
        return "null";
    if (v.isUninit())
        return "uninit";
    return std::string(v.view());
}

}  // namespace

// ---------------------------------------------------------------------------
// RecordingWriter
// ---------------------------------------------------------------------------

std::string classOf(xobject* obj) {
    if (!obj)
        return "null";
    return obj->giveRtti()->getName();
}

// The cast is unchecked: desc must be of a kind described by cipS11nRttiInterface. A descriptor
// without an attribute list gives an empty vector.
std::vector<std::string> descriptorFields(const cipS11nRtti* desc) {
    std::vector<std::string> out;
    const auto* rec = static_cast<const cipS11nRttiInterface*>(desc);
    for (int i = 0; rec->getAttributes() && i < rec->getAttributes()->getCount(); ++i)
        out.emplace_back(rec->getAttributes()->getAt(i)->getName());
    return out;
}

// Each call becomes one line of operation, name and value, so an int field id of 5 is recorded as
// "int id 5". A missing or empty name becomes "-", which keeps the value in third place.
void RecordingWriter::add(const char* op, const xstring& name, const std::string& value) {
    std::string line = op;
    line += ' ';
    line += name.isText() && !name.isEmpty() ? std::string(name.view()) : std::string("-");
    line += ' ';
    line += value;
    lines.push_back(std::move(line));
}

void RecordingWriter::setAny(const xstring& name, const xany& value) {
    add("any", name, dumpValue(value));
}
void RecordingWriter::setBool(const xstring& name, unsigned char value) {
    add("bool", name, boolText(value));
}
void RecordingWriter::setInt(const xstring& name, int value) { add("int", name, intText(value)); }
void RecordingWriter::setReal(const xstring& name, double value) {
    add("real", name, realText(value));
}
void RecordingWriter::setString(const xstring& name, const xstring& value) {
    add("string", name, stringText(value));
}
// Only the class name is recorded and the object isn't entered, so a trace stays one level deep.
// setAny differs: it dumps the whole value.
void RecordingWriter::setObject(const xstring& name, xobject* value) {
    add("object", name, classOf(value));
}
void RecordingWriter::setUnion(const xstring& name, xobject* value) {
    add("union", name, classOf(value));
}
void RecordingWriter::setArray(const xstring& name, xobject* value) {
    add("array", name, classOf(value));
}
// The count is the one the caller announces, not one taken from seq, so a trace shows what the
// binding claimed.
void RecordingWriter::setSequence(const xstring& name, xobject* seq, int count) {
    add("sequence", name, classOf(seq) + " " + std::to_string(count));
}
void RecordingWriter::setDictionary(const xstring& name, xobject* dict, int count) {
    add("dictionary", name, classOf(dict) + " " + std::to_string(count));
}
void RecordingWriter::beginEntry() { lines.emplace_back("begin"); }
void RecordingWriter::endEntry() { lines.emplace_back("end"); }

// Looks up the descriptor by the object's runtime type and lets it write into a recorder instead
// of a serializer. obj must not be null, since its type is asked for first.
std::vector<std::string> traceOf(xobject* obj) {
    RecordingWriter w;
    const cipS11nRtti* desc = cipS11nRttiFindByRtti(obj->giveRtti());
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value. An unregistered class therefore fails the test and gives an empty trace.
    EXPECT_NE(desc, nullptr) << classOf(obj);
    if (desc)
        desc->writeContent(obj, w);
    return w.lines;
}

// ---------------------------------------------------------------------------
// Feeder
// ---------------------------------------------------------------------------

namespace {

// The kind is checked before the cast, so other descriptors are never read as records. Exception
// is among those turned away, although Feeder can create one: lists() answers false for it and
// field() does nothing.
const cipS11nRttiAttribute* findField(const cipS11nRtti* desc, const char* name) {
    const auto kind = desc->getS11nKind();
    if (kind != cipS11nKind::Interface && kind != cipS11nKind::Union)
        return nullptr;
    const auto* rec = static_cast<const cipS11nRttiInterface*>(desc);
    return rec->getAttributes() ? rec->getAttributes()->find(name) : nullptr;
}

}  // namespace

// Creates an empty instance through the descriptor's own functions, so that tests can call its
// setters directly, without a text to parse. The kind decides which descriptor class to cast to,
// and only sequences and dictionaries offer creation with a capacity.
Feeder::Feeder(const cipS11nRtti* desc, int capacity) : mDesc(desc) {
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
            // The failure doesn't stop the test, and the constructor leaves without creating an
            // instance, so no setter may be called on this feeder.
            ADD_FAILURE() << "not a creatable descriptor: " << desc->getWireName();
            return;
    }
    // A negative capacity means none was given, while 0 is passed on as a real capacity. For kinds
    // without a capacity creator the argument is ignored.
    mRaw = capacity >= 0 && createCapacity ? createCapacity(nullptr, capacity) : create(nullptr);
    mObj = xrcunihandle<xobject>(toObject(mRaw));
}

bool Feeder::lists(const char* name) const { return findField(mDesc, name) != nullptr; }

// A name the descriptor doesn't list is skipped without a failure, so a test that depends on the
// field should ask lists() first. Returning the feeder lets calls be chained.
Feeder& Feeder::field(const char* name, const char* text) {
    if (const cipS11nRttiAttribute* a = findField(mDesc, name)) {
        const cipS11nSetter& s = a->getSetter();
        EXPECT_EQ(s.kind, cipS11nSetterKind::Text) << name;
        xstring t(text);
        // The setter is stored under one general function type, and mutableText tells which of two
        // signatures it really has. Calling it through the other one would be undefined behaviour.
        if (s.mutableText)
            reinterpret_cast<cipS11nTextSetter>(s.fn)(mRaw, t);
        else
            reinterpret_cast<cipS11nConstTextSetter>(s.fn)(mRaw, t);
    }
    return *this;
}

Feeder& Feeder::field(const char* name, xobject* value) {
    if (const cipS11nRttiAttribute* a = findField(mDesc, name)) {
        const cipS11nSetter& s = a->getSetter();
        EXPECT_EQ(s.kind, cipS11nSetterKind::Object) << name;
        reinterpret_cast<cipS11nObjectSetter>(s.fn)(mRaw, value);
    }
    return *this;
}

// Valid only for a union descriptor, as the cast isn't checked.
Feeder& Feeder::discr(int value) {
    static_cast<const cipS11nRttiUnion*>(mDesc)->getDiscrSetter()(mRaw, value);
    return *this;
}

// Needs a sequence descriptor. The index isn't checked here, so a bad one reaches the setter
// itself, and whatever that raises can be caught with raisedBy.
Feeder& Feeder::element(int index, const char* text) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiSequence*>(mDesc)->getElementSetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Text);
    xstring t(text);
    if (s.mutableText)
        reinterpret_cast<cipS11nElementTextSetter>(s.fn)(mRaw, index, t);
    else
        reinterpret_cast<cipS11nElementConstTextSetter>(s.fn)(mRaw, index, t);
    return *this;
}

Feeder& Feeder::element(int index, xobject* value) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiSequence*>(mDesc)->getElementSetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Object);
    reinterpret_cast<cipS11nElementObjectSetter>(s.fn)(mRaw, index, value);
    return *this;
}

// Needs a dictionary descriptor. The key is handed over as it stands, and the text goes through
// the same choice of signature as in field().
Feeder& Feeder::entry(const char* key, const char* text) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiDictionary*>(mDesc)->getEntrySetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Text);
    xstring t(text);
    if (s.mutableText)
        reinterpret_cast<cipS11nEntryTextSetter>(s.fn)(mRaw, key, t);
    else
        reinterpret_cast<cipS11nEntryConstTextSetter>(s.fn)(mRaw, key, t);
    return *this;
}

Feeder& Feeder::entry(const char* key, xobject* value) {
    const cipS11nSetter& s = static_cast<const cipS11nRttiDictionary*>(mDesc)->getEntrySetter();
    EXPECT_EQ(s.kind, cipS11nSetterKind::Object);
    reinterpret_cast<cipS11nEntryObjectSetter>(s.fn)(mRaw, key, value);
    return *this;
}

// Arrays have no setter record to inspect: the descriptor stores the cell itself, and only from
// text. Row and column are passed on unchecked.
Feeder& Feeder::cell(int row, int column, const char* text) {
    xstring t(text);
    static_cast<const cipS11nRttiArray*>(mDesc)->setCell(mRaw, row, column, t);
    return *this;
}

// ---------------------------------------------------------------------------
// raisedBy
// ---------------------------------------------------------------------------

Raised raisedBy(const std::function<void()>& op) {
    Raised r;
    // When op raises nothing the handler doesn't run and r keeps its initial values, so a test
    // sees an empty result rather than an error.
    xtry<xthrowable>(op, [&](xthrowable* e) {
        xobject* o = xAsObject(e);
        r.type = classOf(o);
        if (auto* x = cipXException::softcast(o))
            r.description = stringText(x->getDescription());
        // Separate from the description above, so a type mismatch can fill both. The branches
        // after it exclude each other, and fields that don't belong to the caught class keep their
        // initial values.
        if (auto* m = cipXTypeMismatch::softcast(o)) {
            r.typeName = stringText(m->getTypeName());
            const xany v = m->getCipObject();
            // A string is taken bare, so abc gives abc and not the quoted form dumpValue would
            // make. Other kinds are dumped.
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

// The wrapper declares the prefixes mx, xsi, xsd and m, so the element passed in can use them
// undeclared. It is inserted without escaping and has to be well-formed already.
std::string valueText(const std::string& valueElement) {
    return "<mx:value xmlns:mx=\"http://localhost/cipsoap/marker/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:m=\"http://localhost/telquen/soap/rpc/message/\">" +
           valueElement + "</mx:value>";
}

// ---------------------------------------------------------------------------
// dumpValue
// ---------------------------------------------------------------------------

namespace {

// Inherited fields come first, down from the topmost base, then the record's own. A base with id
// and a derived class with name give: id=1 name="a", with a space after each field.
void dumpRecord(std::string& out, xobject* obj, xrttiobject* rtti) {
    for (int b = 0; b < rtti->getBaseCount(); ++b) {
        xrttiobject* base = rtti->getBase(b);
        // Bases of other kinds are passed over, because the cast below is meant for records.
        if (base->getKind() == xrttikind::Struct)
            dumpRecord(out, obj, base);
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

}  // namespace

// Turns a value into text by walking runtime type information, apart from the serializer, so it
// can check what the serializer did. Equal texts stand for equal content, which roundTrip relies
// on. Nested objects are dumped in full, and nothing stops the recursion on a cycle, so the object
// graph must not contain one.
std::string dumpValue(const xany& value) {
    switch (value.getKind()) {
        case xany::Uninit:
            return "uninit";
        case xany::Null:
            return "null";
        case xany::Int:
        case xany::Int2:
            return intText(value.toInt());
        case xany::Bool:
            return boolText(value.toBool());
        case xany::Real:
            return realText(value.toReal());
        case xany::String: {
            // The quotes tell the text 5 from the number 5. They also go around the word for a
            // null string, while a value of kind Null prints it bare.
            std::string out(1, '"');
            out.append(stringText(value.toXString()));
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
            dumpRecord(out, obj, rtti);
            break;
        case xrttikind::Sequence: {
            auto* s = xrttisequence::cast(rtti);
            // Each element is followed by a space, the last one too: the ints 3 and 4 give the
            // class name and then {3 4 }.
            for (int i = 0; i < s->count(obj); ++i)
                out += dumpValue(s->at(obj, i)) + " ";
            break;
        }
        case xrttikind::Dictionary: {
            auto* d = xrttidictionary::cast(rtti);
            for (int i = 0; i < d->count(obj); ++i) {
                xstring key;
                xany v;
                // Entries appear in the dictionary's index order, not sorted here. A key or value
                // that can't be had at a position shows as ?, so the entry still counts in the
                // dump.
                const bool hasKey = d->keyAt(obj, i, &key);
                const bool hasValue = d->valueAt(obj, i, &v);
                out += (hasKey ? stringText(key) : std::string("?")) + ":" +
                       (hasValue ? dumpValue(v) : std::string("?")) + " ";
            }
            break;
        }
        case xrttikind::Array: {
            auto* a = xrttiarray::cast(rtti);
            // Cells run row by row with no mark between rows, so the shape shows only through the
            // class name.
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
