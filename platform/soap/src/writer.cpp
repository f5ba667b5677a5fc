// The XML writer: values, objects by value and by reference.
//
// Divisions, in order:
//   1. document frame: root, elements, names
//   2. values: nil, uninitialised, strings
//   3. objects by value and by reference
//   4. the field setters
//   5. dictionary entries

#include "writer.h"

#include <algorithm>
#include <charconv>

#include "btk/pages.h"
#include "errors.h"
#include "names.h"
#include "xmltext.h"

namespace cipsoap {

// ---------------------------------------------------------------------------
// 1. document frame: root, elements, names
// ---------------------------------------------------------------------------

namespace {
// Builds the XML text of one message in a single growing string. The caller opens the root and the
// frame elements, passes values to the setters, closes what it opened and takes the result with
// text(). An object passes through writeObjectValue, which pushes a frame and lets its descriptor
// write the content by calling the setters again, so nested objects recurse through this class.
// The frames carry the state of that recursion: depth, open dictionary entry and the figures for
// reserving room.
const char* const kXsdString = "xsd:string";
const char* const kXsdInt = "xsd:int";
const char* const kXsdBool = "xsd:boolean";
const char* const kXsdReal = "xsd:double";
const char* const kMxInt2 = "mx:int2";

void appendDecl(std::string& out, std::string_view prefix, std::string_view uri) {
    out += " xmlns:";
    out += prefix;
    out += "=\"";
    // Only the address is escaped. The prefix goes in as it is, so callers pass fixed prefixes or
    // ones checked with isNcName.
    appendEscapedAttr(out, uri);
    out += '"';
}
}  // namespace

namespace {
// The size of the last text written on this thread, up to a bound: a text
// starts with that much room, so a large message is not copied over and over
// as it grows (the calls of one thread mostly carry alike messages).
thread_local std::size_t tLastTextBytes = 4096;
// 16 MiB. It limits the size remembered between texts as well as the room reserved for a sequence,
// but not the length of a text.
constexpr std::size_t kMaxReserveBytes = std::size_t{16} << 20;
}  // namespace

XmlWriter::XmlWriter(const cipXMLSoapConfig& config, cipXMLSoapProxyMap* map, cipS11nContext*,
                     std::string&& storage, cipXMLSoapTransport* room)
    : mConfig(config),
      mMap(map),
      mBindings(cipS11nRttiUriBindings()),
      mOut(std::move(storage)),
      mRoom(room) {
    // Clearing removes old content but keeps the capacity, which is the point of handing in a used
    // buffer.
    mOut.clear();
    reserve(tLastTextBytes);
}

void XmlWriter::reserve(std::size_t bytes) {
    if (bytes <= mOut.capacity())
        return;
    // The transport is asked only for long texts. If it declines, as the default roomForRequest
    // does, the string reserves the room itself.
    if (bytes < kLongText || mRoom == nullptr || !mRoom->roomForRequest(mOut, bytes))
        mOut.reserve(bytes);
}

std::string& XmlWriter::text() noexcept {
    // A text of 300 bytes is remembered as 4096, and one of 100 MB as 16 MiB. Call this once the
    // text is complete, or the next writer starts from a partial size.
    tLastTextBytes = std::clamp<std::size_t>(mOut.size(), 4096, kMaxReserveBytes);
    return mOut;
}

void XmlWriter::openRoot(const char* qname) {
    mOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
    mOut += qname;
    appendDecl(mOut, kPrefixEnvelope, kUriEnvelope);
    appendDecl(mOut, kPrefixXsi, kUriXsi);
    appendDecl(mOut, kPrefixXsd, kUriXsd);
    appendDecl(mOut, kPrefixMarker, kUriMarker);
    for (const auto& b : mBindings) {
        // A binding whose prefix is no valid name cannot be declared and would spoil the whole
        // document, so it is left out.
        if (isNcName(b.first))
            appendDecl(mOut, b.first, b.second);
    }
    // The encoding style belongs to the envelope, so the root of a single value goes without it.
    if (std::string_view(qname) == "SOAP-ENV:Envelope") {
        mOut += " SOAP-ENV:encodingStyle=\"";
        mOut += kUriEncoding;
        mOut += '"';
    }
    mOut += '>';
}

void XmlWriter::openElement(const char* qname) {
    mOut += '<';
    // The name is written unescaped, so the caller has to pass a fixed or checked one and close it
    // with the same name.
    mOut += qname;
    mOut += '>';
}

void XmlWriter::closeElement(const char* qname) {
    mOut += "</";
    mOut += qname;
    mOut += '>';
}

void XmlWriter::textElement(const char* name, const xstring& text) {
    mOut += '<';
    mOut += name;
    mOut += '>';
    // There is no base64 form here as there is for string values, so text that XML cannot carry
    // ends the write.
    if (!xmlCanCarry(text.view()))
        raise(std::string("Text of ") + name + " cannot be carried in XML");
    appendEscapedText(mOut, text.view());
    closeElement(name);
}

std::string XmlWriter::elementName(const xstring& name) const {
    // Values without a name, such as elements of a list, get the common item name. Any other name
    // is checked here because the value writers put it into the tags unescaped.
    if (name.isNull() || name.isUninit() || name.isEmpty())
        return kItemElement;
    if (!isNcName(name.view()))
        raise("Invalid element name " + quote(name.view()));
    return std::string(name.view());
}

// ---------------------------------------------------------------------------
// 2. values: nil, uninitialised, strings
// ---------------------------------------------------------------------------

void XmlWriter::openValue(const std::string& name, const char* typeQName) {
    // Leaves the start tag open, so the caller can add attributes and has to finish it with ">" or
    // "/>".
    mOut += '<';
    mOut += name;
    if (typeQName && *typeQName) {
        mOut += " xsi:type=\"";
        mOut += typeQName;
        mOut += '"';
    }
}

void XmlWriter::writeNil(const std::string& name) {
    mOut += '<';
    mOut += name;
    mOut += " xsi:nil=\"true\"/>";
}

void XmlWriter::writeUninit(const std::string& name, const char* typeQName) {
    openValue(name, typeQName);
    mOut += " mx:uninit=\"1\"/>";
}

void XmlWriter::writeTextValue(const std::string& name, const char* typeQName,
                               std::string_view text) {
    openValue(name, typeQName);
    mOut += '>';
    mOut += text;  // numbers and booleans need no escaping
    mOut += "</";
    mOut += name;
    mOut += '>';
    valueWritten();
}

void XmlWriter::roomFor(std::size_t bytes) {
    const std::size_t need = mOut.size() + bytes;
    // Has to precede the mapping: reserving can move the text to a new block, and the address
    // below has to be that of the new one.
    reserve(need + kClosingRoom);
    btkMapPagesForWrite(mOut.data() + mOut.size(), bytes);
}

void XmlWriter::writeStringValue(const std::string& name, const xstring& value) {
    if (value.isNull())
        return writeNil(name);
    if (value.isUninit())
        return writeUninit(name, kXsdString);
    // Declared out here because text may point into it until the value has been written.
    std::string encoded;
    std::string_view text = value.view();
    if (cipUTF8Encoder* enc = mConfig.getEncoder()) {
        encoded = enc->encode(text);
        text = encoded;
    }
    openValue(name, kXsdString);
    // Tests the text after encoding, since that is what goes out. Text that XML cannot carry is
    // sent as base64, and the attribute tells the reader to decode it.
    if (xmlCanCarry(text)) {
        mOut += '>';
        // The 3 stands for the characters "</" and ">" of the end tag, which comes on top of the
        // escaped text and the name.
        if (text.size() >= kLongText)
            roomFor(escapedTextLength(text) + name.size() + 3);
        appendEscapedText(mOut, text);
    } else {
        mOut += " mx:enc=\"base64\">";
        // Base64 gives four characters for each started group of three bytes: 100000 bytes become
        // 33334 groups and so 133336 characters.
        if (text.size() >= kLongText)
            roomFor((text.size() + 2) / 3 * 4 + name.size() + 3);
        appendBase64(mOut, text);
    }
    mOut += "</";
    mOut += name;
    mOut += '>';
    valueWritten();
}

// ---------------------------------------------------------------------------
// 3. objects by value and by reference
// ---------------------------------------------------------------------------

std::string XmlWriter::typeName(const cipS11nRtti* desc) {
    // The last type that passed is remembered, so a long run of objects of one type is checked
    // once.
    if (desc == mCheckedType)
        return desc->getWireName();
    const std::string prefix = desc->getWirePrefix();
    const std::string local = desc->getWireLocalName();
    if (!isNcName(local))
        raise("Invalid wire name " + quote(desc->getWireName()));
    if (!prefix.empty()) {
        // openRoot declares this prefix itself, so it needs no binding. Another prefix has to be
        // registered, or the type name would refer to an undeclared namespace.
        bool bound = prefix == kPrefixXsd;
        for (const auto& b : mBindings)
            bound = bound || b.first == prefix;
        if (!bound)
            raise("Wire name " + quote(desc->getWireName()) + " has an unregistered prefix");
    }
    // Set only after the checks have passed, so a type with a bad name is refused each time.
    mCheckedType = desc;
    return desc->getWireName();
}

void XmlWriter::writeReference(const std::string& name, const cipS11nRtti* desc, const xstring& ref,
                               const char* owner) {
    if (ref.isNull() || ref.isUninit() || !xmlCanCarry(ref.view())) {
        raise("Invalid proxy name " + quote(ref.view()));
    }
    // A proxy may have no descriptor. The type is then empty and openValue leaves the type
    // attribute out.
    const std::string type = desc ? typeName(desc) : std::string();
    openValue(name, type.c_str());
    mOut += " mx:ref=\"";
    appendEscapedAttr(mOut, ref.view());
    mOut += "\" mx:owner=\"";
    mOut += owner;
    mOut += "\"/>";
}

void XmlWriter::writeObjectValue(const std::string& name, xobject* obj) {
    // Null and the uninitialised marker have to go first, as the marker is no object whose type
    // could be asked.
    if (obj == nullptr)
        return writeNil(name);
    if (obj == xUninitObject())
        return writeUninit(name, nullptr);

    // Looks up the actual class of the object, not the declared type of the field. The result may
    // be null, which is allowed for a proxy, so the check for it comes after that branch.
    const cipS11nRtti* desc = cipS11nRttiFindForClass(obj->giveRtti());

    // A proxy stands for an object of the receiver: write its name.
    if (cipSoapProxy* proxy = cipSoapProxyOf(obj)) {
        return writeReference(name, desc, proxy->getName(), kOwnerReceiver);
    }
    if (!desc)
        raise(std::string("No serialisation descriptor for ") + getCipTypeName(obj));

    // A local object of a remoted interface stays here: publish it and send
    // its name.
    if (desc->getS11nKind() == cipS11nKind::Proxy) {
        if (!mMap)
            raise(std::string("No proxy map to publish ") + getCipTypeName(obj));
        const xstring ref = mMap->getObjectName(xrcunihandle<xobject>(obj));
        return writeReference(name, desc, ref, kOwnerSender);
    }
    if (desc->getS11nKind() == cipS11nKind::Basic ||
        desc->getS11nKind() == cipS11nKind::DictEntry) {
        raise(std::string("Not an object type: ") + desc->getWireName());
    }
    // Each object written by value holds one frame while it is open, so with a maximum of 3 a
    // fourth level is refused. This also ends the recursion for objects that contain themselves.
    if (static_cast<int>(mFrames.size()) >= mConfig.getMaxDepth()) {
        raise("Nesting deeper than " + std::to_string(mConfig.getMaxDepth()) + " levels");
    }
    const std::string type = typeName(desc);
    openValue(name, type.c_str());
    mOut += '>';
    // Hold the object while its content is written.
    xrcunihandle<xobject> hold(obj);
    // Counted only for sequences, and 0 for other kinds.
    int elements = 0;
    if (desc->getS11nKind() == cipS11nKind::Sequence)
        if (const xrttisequence* seq = xrttisequence::cast(obj->giveRtti()))
            elements = seq->count(obj);
    // The position after the start tag is stored, so reserveForSequence can later measure how long
    // the first element became.
    mFrames.push_back(Frame{desc, false, mOut.size(), elements});
    desc->writeContent(obj, *this);
    // Nested objects have removed their frames by now, so the last frame is again the one pushed
    // above.
    if (mFrames.back().inEntry)
        raise(std::string("Unterminated dictionary entry in ") + type);
    mFrames.pop_back();
    mOut += "</";
    mOut += name;
    mOut += '>';
    valueWritten();
}

void XmlWriter::reserveForSequence() {
    Frame& f = mFrames.back();
    // Gives the length of one element only while the first is the sole one written. The frame
    // needs an element count of at least 1, because the count less one is turned into an unsigned
    // number.
    const std::size_t each = mOut.size() - f.start;
    const std::size_t rest = static_cast<std::size_t>(f.elements - 1);
    // Marks the estimate as made for this sequence.
    f.elements = 0;
    // Room that would hold the rest at the first element's length is kept
    // (a buffer kept from an alike text fits). Else a quarter over, as later
    // elements tend to be longer (larger numbers); room reserved and never
    // written costs no pages.
    const std::size_t least = mOut.size() + std::min(each * rest, kMaxReserveBytes) + 1024;
    // With 1001 elements and a first one of 100 bytes, least is the present size plus 100000 plus
    // 1024. If that does not fit, a quarter of those 101024 bytes, 25256, is added to the
    // reservation.
    if (least > mOut.capacity()) {
        reserve(std::min(least + (least - mOut.size()) / 4, kMaxReserveBytes));
        // Fresh room: its pages are mapped ahead of the writing. A kept
        // buffer's are mapped already.
        mMappedBlock = mOut.data();
        mMappedTo = mOut.size();
        // The 1024 spare bytes and the extra quarter are left out, so only the room expected to be
        // filled gets mapped ahead.
        mMapEnd = std::max(mMapEnd, std::min(least - 1024, mOut.capacity()));
    }
}

void XmlWriter::mapAhead() {
    // A changed address means that the string was moved, and the old mapping mark says nothing
    // about the new block.
    if (mOut.data() != mMappedBlock) {
        // The text outgrew its room: the new block holds a copy up to here.
        mMappedBlock = mOut.data();
        mMappedTo = mOut.size();
    }
    // Goes one step ahead of the text, but not beyond the planned end or the block itself.
    const std::size_t to = std::min({mOut.size() + kMapStep, mMapEnd, mOut.capacity()});
    if (to > mMappedTo) {
        btkMapPagesForWrite(mOut.data() + mMappedTo, to - mMappedTo);
        mMappedTo = to;
    }
}

// ---------------------------------------------------------------------------
// 4. the field setters
// ---------------------------------------------------------------------------

void XmlWriter::setAny(const xstring& name, const xany& value) {
    const std::string n = elementName(name);
    // The number and boolean cases pass the original name on, because those setters resolve it
    // themselves and also test for their null and uninitialised values.
    switch (value.getKind()) {
        case xany::Uninit:
            return writeUninit(n, nullptr);
        case xany::Null:
            return writeNil(n);
        case xany::Int:
            return setInt(name, value.toInt());
        case xany::Bool:
            return setBool(name, value.toBool());
        case xany::Real:
            return setReal(name, value.toReal());
        case xany::String:
            return writeStringValue(n, *value.peekString());
        case xany::Int2: {
            // The longest int, -2147483648, takes 11 characters, so the conversion cannot run out
            // of room and its error code can be ignored.
            char buf[16];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.toInt());
            (void)ec;
            return writeTextValue(n, kMxInt2,
                                  std::string_view(buf, static_cast<std::size_t>(end - buf)));
        }
        case xany::Object:
            return writeObjectValue(n, value.toObject());
    }
    // Reached only by a kind that has no case above.
    raise("Unknown value kind " + std::to_string(static_cast<int>(value.getKind())));
}

void XmlWriter::setBool(const xstring& name, unsigned char value) {
    const std::string n = elementName(name);
    // The two special values have to be tested before the last line, which writes whatever is not
    // zero as "true".
    if (value == XBOOL_NULL)
        return writeNil(n);
    if (value == XBOOL_UNINIT)
        return writeUninit(n, kXsdBool);
    writeTextValue(n, kXsdBool, value ? "true" : "false");
}

void XmlWriter::setInt(const xstring& name, int value) {
    const std::string n = elementName(name);
    // The null and uninitialised values are ordinary int values in memory, so without these tests
    // they would go out as plain numbers.
    if (value == XINT_NULL)
        return writeNil(n);
    if (value == XINT_UNINIT)
        return writeUninit(n, kXsdInt);
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    writeTextValue(n, kXsdInt, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void XmlWriter::setReal(const xstring& name, double value) {
    const std::string n = elementName(name);
    if (xRealIsNull(value))
        return writeNil(n);
    if (xRealIsUninit(value))
        return writeUninit(n, kXsdReal);
    // Special reals are gone by now, and the remaining text is written without escaping.
    writeTextValue(n, kXsdReal, formatReal(value));
}

void XmlWriter::setString(const xstring& name, const xstring& value) {
    writeStringValue(elementName(name), value);
}

void XmlWriter::setObject(const xstring& name, xobject* value) {
    // The setters from here to setDictionary take the same path: the descriptor of the object
    // decides how it is written, not the setter that was called.
    writeObjectValue(elementName(name), value);
}
void XmlWriter::setUnion(const xstring& name, xobject* value) {
    writeObjectValue(elementName(name), value);
}
void XmlWriter::setArray(const xstring& name, xobject* value) {
    writeObjectValue(elementName(name), value);
}
void XmlWriter::setSequence(const xstring& name, xobject* seq, int) {
    writeObjectValue(elementName(name), seq);
}
void XmlWriter::setDictionary(const xstring& name, xobject* dict, int) {
    writeObjectValue(elementName(name), dict);
}

// ---------------------------------------------------------------------------
// 5. dictionary entries
// ---------------------------------------------------------------------------

void XmlWriter::beginEntry() {
    // The kind has to be checked before the cast below, which treats the descriptor as that of a
    // dictionary without a test of its own.
    if (mFrames.empty() || mFrames.back().desc->getS11nKind() != cipS11nKind::Dictionary) {
        raise("beginEntry outside a dictionary");
    }
    Frame& f = mFrames.back();
    if (f.inEntry)
        raise("beginEntry inside an entry");
    // The flag belongs to the frame, so a dictionary that is itself the value of an entry keeps
    // its own. If it is still set when the content ends, writeObjectValue raises an error.
    f.inEntry = true;
    const auto* dict = static_cast<const cipS11nRttiDictionary*>(f.desc);
    const cipS11nRttiDictEntry* entry = dict->getEntry();
    // An entry without a descriptor or with an empty wire name is written without a type.
    const std::string type = entry && *entry->getWireName() ? typeName(entry) : std::string();
    openValue(kEntryElement, type.c_str());
    mOut += '>';
}

void XmlWriter::endEntry() {
    if (mFrames.empty() || !mFrames.back().inEntry)
        raise("endEntry without beginEntry");
    mFrames.back().inEntry = false;
    closeElement(kEntryElement);
}

}  // namespace cipsoap
