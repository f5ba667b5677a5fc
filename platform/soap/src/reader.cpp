// The XML reader: checks, namespace scopes, values, objects, collections.
//
// Divisions, in order:
//   1. names and namespace scopes
//   2. parsing and the message limits
//   3. element names and walking
//   4. texts and values
//   5. objects by reference and by value
//   6. records: structs, unions, exceptions
//   7. sequences and dictionaries
//   8. arrays
//   9. messages
//
// The direct read, which reads the common shapes without the document, is
// in directread.cpp; what both reads share is in readparts.h.

#include "reader.h"

#include <climits>
#include <cstring>
#include <optional>

#include "errors.h"
#include "names.h"
#include "readparts.h"
#include "xmltext.h"

namespace cipsoap {

// ---------------------------------------------------------------------------
// 1. names and namespace scopes
// ---------------------------------------------------------------------------

namespace {

// A descriptor that is not of a basic kind gives false. The text readers ask this to decide how an
// uninitialised value reaches a text setter: as an uninitialised xstring for a string type, as
// CIPS11N_UNINIT_TEXT for the rest.
bool isStringType(const xrtti* rtti) {
    const xrttibasic* b = xrttibasic::cast(rtti);
    return b && b->getBasicType() == xbasictype::String;
}

// Linear search in list order; the first match is returned, and a null list or an unknown name
// gives null. readUnion compares the returned pointer with the selected member, so it must point
// into the descriptor's own list and not at a copy.
const cipS11nRttiAttribute* findAttribute(const cipS11nRttiAttributeList* list,
                                          std::string_view name) {
    if (!list)
        return nullptr;
    for (int i = 0; i < list->getCount(); ++i) {
        const cipS11nRttiAttribute* a = list->getAt(i);
        if (sameName(a->getName(), name))
            return a;
    }
    return nullptr;
}

}  // namespace

// Pushes the node's xmlns declarations onto the reader's one binding stack and remembers the size
// it had before. It must be opened before the node's name or attributes are resolved, because an
// element may use a prefix that it declares itself.
XmlReader::Scope::Scope(XmlReader& r, pugi::xml_node node) : mR(r), mMark(r.mScope.size()) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view n = a.name();
        if (!isXmlnsDeclaration(n))
            continue;
        // Every prefix look-up walks the scope: keep it short.
        if (r.mScope.size() >= kMaxBindings) {
            // When a constructor raises, its destructor does not run, so the bindings pushed so
            // far are taken off by hand. readResponse goes on reading after a failed fault detail
            // and would otherwise find them still in scope.
            r.mScope.resize(mMark);
            raise("More than " + std::to_string(kMaxBindings) + " namespace declarations in scope");
        }
        r.mScope.push_back(Binding{declaredPrefix(n), a.value()});
    }
}

// Cutting back to the mark is right only if scopes close in the reverse order of their opening;
// automatic objects in nested blocks give that order by themselves.
XmlReader::Scope::~Scope() { mR.mScope.resize(mMark); }

// The map may be null: a message without receiver-owned references reads without it, and
// readReference raises on the first one that needs it.
XmlReader::XmlReader(const cipXMLSoapConfig& config, cipXMLSoapProxyMap* map,
                     const xstring& serverUrl, cipS11nContext* ctx)
    : mConfig(config), mMap(map), mServerUrl(serverUrl), mCtx(ctx) {}

// ---------------------------------------------------------------------------
// 2. parsing and the message limits
// ---------------------------------------------------------------------------

void XmlReader::parse(std::string_view text) { load(text, nullptr); }

// The tree is later built inside this very string, which overwrites it, so the string must stay
// alive and untouched until reading is done. mOwned is set only after load has accepted the text.
void XmlReader::parseInPlace(std::string& text) {
    load(text, text.data());
    mOwned = &text;
}

// The copy is filled only if buildDocument runs, so both the text and the copy must outlive the
// reading.
void XmlReader::parseCopy(std::string_view text, std::string& copy) { load(text, nullptr, &copy); }

// Runs the checks that need no tree and then merely records where the text is. The document is
// built later by buildDocument, and not at all when the direct read succeeds. The size test comes
// first, so it bounds the work of the scans after it.
void XmlReader::load(std::string_view text, char* inPlace, std::string* copy) {
    if (text.size() > mConfig.getMaxMessageBytes()) {
        raise("Message larger than " + std::to_string(mConfig.getMaxMessageBytes()) + " bytes");
    }
    // pugixml hands out names and values as NUL-terminated strings, so a NUL inside the text would
    // cut a value short without an error.
    if (std::memchr(text.data(), '\0', text.size()))
        raise("NUL byte in message");
    // XML 1.0 in UTF-8 only: pugixml passes invalid sequences and control bytes
    // through, and they would reach the program's strings.
    if (!xmlCanCarry(text))
        raise("Message is not XML 1.0 text in UTF-8");
    // The element limit holds before the tree is built: every element has a
    // start tag, "<" followed by a name (comments, declarations and end tags
    // are not counted).
    const std::size_t maxElements = mConfig.getMaxElements();
    if (countStartTags(text) > maxElements)
        raise("More than " + std::to_string(maxElements) + " elements");
    mText = text;
    mInPlace = inPlace;
    mCopy = copy;
}

// Each message reader calls this before it touches mDoc; a second call returns at once.
void XmlReader::buildDocument() {
    if (mBuilt)
        return;
    // Set before the parse, so the build is tried at most once even if it raises: an in-place
    // parse has by then altered the text and could not be repeated on it.
    mBuilt = true;
    const std::string_view text = mText;
    char* inPlace = mInPlace;
    std::string* copy = mCopy;
    // A text that is an element's first child is kept as the element's value
    // rather than a node of its own: half the nodes of a message of values.
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype |
                             pugi::parse_embed_pcdata;
    // Parsing inside the copy leaves the received text as it was, while names and values of the
    // tree point into the caller's string.
    if (copy != nullptr) {
        copy->assign(text);
        inPlace = copy->data();
    }
    // In place, the nodes point into the given buffer, which must then live as long as the tree;
    // load_buffer makes a private copy that the document owns.
    pugi::xml_parse_result res =
        inPlace != nullptr
            ? mDoc.load_buffer_inplace(inPlace, text.size(), options, pugi::encoding_utf8)
            : mDoc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!res) {
        raise(std::string("Malformed XML: ") + res.description() + " at offset " +
              std::to_string(res.offset));
    }
    if (!mDoc.document_element())
        raise("Malformed XML: no root element");

    // Depth and element count, without recursion.
    const int maxDepth = mConfig.getMaxDepth();
    const std::size_t maxElements = mConfig.getMaxElements();
    // Walks the tree in document order with a cursor and a level number, so deep nesting costs no
    // call stack. For <a><b/><c/></a>, a is visited at depth 1, b and c at depth 2; after c the
    // cursor climbs to a, then to the document, and the walk ends with a count of 3.
    std::size_t count = 0;
    int depth = 1;
    pugi::xml_node cur = mDoc.first_child();
    while (cur) {
        // The parse_doctype option keeps the declaration as a node; without it pugixml would skip
        // the declaration silently and this test would find nothing to refuse.
        if (cur.type() == pugi::node_doctype)
            raise("Document type declarations are not accepted");
        if (cur.type() == pugi::node_element) {
            if (++count > maxElements)
                raise("More than " + std::to_string(maxElements) + " elements");
            // The value readers further down call each other again for nested objects, so this
            // limit also bounds their recursion. With a limit of 2, <a><b/></a> passes and an
            // element inside b raises.
            if (depth > maxDepth)
                raise("Nesting deeper than " + std::to_string(maxDepth) + " levels");
            if (pugi::xml_node child = cur.first_child()) {
                cur = child;
                ++depth;
                continue;
            }
        }
        // Climbs until a node with a following sibling is found. Reaching the document means that
        // everything was visited, and the empty cursor ends the outer loop.
        while (cur && !cur.next_sibling()) {
            cur = cur.parent();
            --depth;
            if (cur == mDoc)
                cur = pugi::xml_node();
        }
        if (cur)
            cur = cur.next_sibling();
    }
}

// ---------------------------------------------------------------------------
// 3. element names and walking
// ---------------------------------------------------------------------------

std::string_view XmlReader::resolvePrefix(std::string_view prefix) const {
    // The xml prefix is bound by the XML namespace rules themselves, so a message may use it
    // without declaring it.
    if (prefix == "xml")
        return kUriXml;
    // Searched from the newest binding to the oldest, so a redeclaration on an inner element hides
    // the outer one until its Scope closes.
    for (auto it = mScope.rbegin(); it != mScope.rend(); ++it) {
        if (it->prefix == prefix)
            return it->uri;
    }
    // Reached only when no default namespace is in scope: an unprefixed name then has no
    // namespace, which is legal, while a named prefix must have been declared.
    if (prefix.empty())
        return std::string_view();
    raise("Undeclared namespace prefix " + quote(prefix));
}

// Gives the namespace URI and the local name as views, so nothing is copied; they are usable only
// while the parsed text and the binding are. The Scope of the node must be open.
std::pair<std::string_view, std::string_view> XmlReader::elementName(pugi::xml_node node) const {
    const std::string_view name = node.name();
    // A name without a colon is its own local part, so the two sizes below are equal and its empty
    // prefix is not tested. For ":a" they are 1 and 2, so the empty prefix is tested and refused.
    auto [prefix, local] = splitQName(name);
    // XML accepts "a:b:c" or ":a" as a name; the writer writes neither, and
    // splitting them would make up a name the sender never gave.
    if (!isNcName(local) || (local.size() != name.size() && !isNcName(prefix)))
        raise("Invalid element name " + quote(name));
    return {resolvePrefix(prefix), local};
}

XmlReader::UriKind XmlReader::uriKind(std::string_view uri) const {
    // The URIs lie in the parsed text (or are the reader's constants): the
    // same place holds the same URI for the whole read.
    if (uri.data() != mKindUri.data() || uri.size() != mKindUri.size()) {
        // The test above compares addresses, not characters. The same URI declared at two places
        // is classified again, which costs time but cannot change the answer. This const method
        // writes the memo without a lock, so one reader serves one thread at a time.
        mKindUri = uri;
        mKind = uri == kUriXsi      ? UriKind::Xsi
                : uri == kUriMarker ? UriKind::Marker
                                    : UriKind::Other;
    }
    return mKind;
}

// Collects the marks of an element in one pass and leaves it to the callers to rank them. Each
// prefixed attribute is resolved before its kind is known, so an undeclared prefix raises even on
// an attribute that is of no interest here.
XmlReader::Info XmlReader::scan(pugi::xml_node node) const {
    Info info;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view n = a.name();
        if (isXmlnsDeclaration(n))
            continue;
        auto [prefix, local] = splitQName(n);
        if (prefix.empty())
            continue;  // unqualified attributes carry nothing for us
        const UriKind kind = uriKind(resolvePrefix(prefix));
        const std::string_view value = a.value();
        if (kind == UriKind::Xsi) {
            if (local == "nil") {
                info.nil = isTrue(trim(value));
            } else if (local == "type") {
                const std::string_view q = trim(value);
                auto [tp, tl] = splitQName(q);
                // Refuses a type name with nothing after the colon, such as "xsd:", and one whose
                // local part still holds a colon.
                if (tl.empty() || tl.find(':') != std::string_view::npos)
                    raise("Invalid xsi:type " + quote(q));
                info.hasType = true;
                // A type name without a prefix takes the default namespace if one is in scope,
                // because resolvePrefix looks up the empty prefix like the others.
                info.typeUri = resolvePrefix(tp);
                info.typeLocal = tl;
            }
        } else if (kind == UriKind::Marker) {
            if (local == kAttrUninit) {
                info.uninit = isTrue(trim(value));
            } else if (local == kAttrEncoding) {
                // Compared exactly, without the trimming done for the flags. An unknown encoding
                // raises because its text would otherwise reach the program still encoded.
                if (value != "base64")
                    raise("Unknown text encoding " + quote(value));
                info.base64 = true;
            } else if (local == kAttrRef) {
                // Kept as the C string because later code tests the pointer and not the text: an
                // attribute with an empty value still marks the element as a reference.
                info.ref = a.value();
            } else if (local == kAttrOwner) {
                if (value == kOwnerSender) {
                    // Only "sender" sets the flag. A missing owner attribute is treated like
                    // "receiver", and readReference then searches the proxy map.
                    info.senderOwned = true;
                } else if (value != kOwnerReceiver) {
                    raise("Unknown reference owner " + quote(value));
                }
            }
        }
    }
    return info;
}

// The parse keeps whitespace between elements as text nodes, so an indented message has text
// siblings that must be stepped over.
pugi::xml_node XmlReader::firstElement(pugi::xml_node node) const {
    pugi::xml_node c = node.first_child();
    while (c && c.type() != pugi::node_element)
        c = c.next_sibling();
    return c;
}

pugi::xml_node XmlReader::nextElement(pugi::xml_node node) const {
    pugi::xml_node c = node.next_sibling();
    while (c && c.type() != pugi::node_element)
        c = c.next_sibling();
    return c;
}

// Steps exactly as the reading loops do, so the number equals the rounds they will make.
// readSequence and readDictionary size the new object by it, and readArray checks its shape with
// it.
std::size_t XmlReader::countElements(pugi::xml_node node) const {
    std::size_t n = 0;
    for (pugi::xml_node c = firstElement(node); c; c = nextElement(c))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// 4. texts and values
// ---------------------------------------------------------------------------

std::string XmlReader::readText(pugi::xml_node node, const Info& info) const {
    std::string text(node.value());  // the first text, embedded in the element
    // Text interrupted by a comment or a CDATA section arrives in several pieces, which are joined
    // in document order: a<![CDATA[b]]>c gives "abc".
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            text += c.value();
        } else if (c.type() == pugi::node_element) {
            // Raising here keeps a structure sent in place of a plain value from being read as its
            // stray text.
            raise(std::string("Element ") + node.name() +
                  " holds elements where text was expected");
        }
    }
    // Base64 is undone before the encoder runs, so the encoder sees the carried bytes and not
    // their base64 letters: "aGk=" becomes "hi" first.
    if (info.base64) {
        std::string bytes;
        if (!base64Decode(text, bytes))
            raise(std::string("Invalid base64 text in ") + node.name());
        text = std::move(bytes);
    }
    // Without an encoder the text stays in UTF-8.
    if (cipUTF8Encoder* enc = mConfig.getEncoder())
        text = enc->decode(text);
    return text;
}

// Reads a value of a kind not fixed in advance. The marks are tried first, then the type the
// element names, then the type the caller expects, and plain text is the last resort. The caller
// must have opened the node's Scope.
xany XmlReader::readAny(pugi::xml_node node, xrtti* expected) {
    const Info info = scan(node);
    // The order ranks the marks: an element that is both nil and uninitialised reads as null.
    if (info.nil)
        return xany::null();
    if (info.uninit)
        return xany();
    if (info.ref)
        return xany(readReference(info).get());

    // Shared by the number kinds and the boolean: reads the text, converts it and raises with the
    // offending text on failure. The callers cast the converter to an exact signature, since an
    // auto parameter cannot be deduced from an overloaded name.
    auto parseNumber = [&](const char* kind, auto parser, auto& out) {
        const std::string text = readText(node, info);
        if (!parser(text.c_str(), &out))
            raise(std::string("Invalid ") + kind + " text " + quote(text));
    };
    xbasictype basic = xbasictype::Any;
    bool isBasic = false;
    // A type named by the element wins over the expected one: text marked xsd:int becomes an int
    // even where a string was expected. A type in any other namespace, or a marker type other than
    // int2, leaves isBasic false and goes on to readObject.
    if (info.hasType) {
        if (info.typeUri == kUriXsd) {
            isBasic = true;
            if (!xsdBasicType(info.typeLocal, basic))
                raise("Unsupported type xsd:" + std::string(info.typeLocal));
        } else if (info.typeUri == kUriMarker && info.typeLocal == kTypeInt2) {
            // Converted like a plain int but wrapped by fromInt2, so the value comes back as the
            // second int kind and not as an ordinary int.
            int v = 0;
            parseNumber("int", static_cast<bool (*)(const char*, int*)>(cipS11nStringToInt), v);
            return xany::fromInt2(v);
        }
    } else if (const xrttibasic* b = xrttibasic::cast(expected)) {
        isBasic = true;
        basic = b->getBasicType();
    } else if (!xrttiobject::cast(expected)) {
        isBasic = true;  // untyped text
    }
    // Arrives here with a named type outside the basic ones, or with no named type where an object
    // type was expected.
    if (!isBasic)
        return xany(readObject(node, info, expected).get());

    // String and Any leave the switch and are read as text below; the other kinds return from
    // their own case.
    switch (basic) {
        case xbasictype::Int: {
            int v = 0;
            parseNumber("int", static_cast<bool (*)(const char*, int*)>(cipS11nStringToInt), v);
            return xany(static_cast<std::int32_t>(v));
        }
        case xbasictype::Bool: {
            unsigned char v = 0;
            parseNumber("boolean",
                        static_cast<bool (*)(const char*, unsigned char*)>(cipS11nStringToBool), v);
            return xany::fromBool(v);
        }
        case xbasictype::Real: {
            double v = 0;
            parseNumber("double", static_cast<bool (*)(const char*, double*)>(cipS11nStringToReal),
                        v);
            return xany(v);
        }
        case xbasictype::String:
        case xbasictype::Any:
            break;
    }
    return xany(xstring(readText(node, info)));
}

// ---------------------------------------------------------------------------
// 5. objects by reference and by value
// ---------------------------------------------------------------------------

xrcunihandle<xobject> XmlReader::readReference(const Info& info) {
    // A character reference can bring in a name the writer cannot write back
    // (a control character): such an object could never be sent again.
    if (!xmlCanCarry(info.ref))
        raise("Invalid proxy name " + quote(info.ref));
    const xstring name(std::string_view(info.ref));
    // The name belongs to an object this side already holds, so it is looked up and nothing is
    // created. An unknown name raises, so the program does not mistake a lost object for a null
    // one.
    if (!info.senderOwned) {
        if (!mMap)
            raise("No proxy map to resolve the reference " + quote(info.ref));
        xrcunihandle<xobject> h = mMap->getObject(name);
        if (!h)
            raise("Unknown object reference " + quote(info.ref));
        return h;
    }
    // A sender-owned object lives on the other side, so a local proxy has to be made, and the type
    // is the only thing that tells which factory can make it.
    if (!info.hasType)
        raise("Reference " + quote(info.ref) + " without a type");
    const cipS11nRtti* desc =
        cipS11nRttiFindType(std::string(info.typeUri).c_str(), std::string(info.typeLocal).c_str());
    // The kind is tested before the static_cast below, which checks nothing itself: the cast is
    // valid only for a descriptor of kind Proxy.
    if (!desc || desc->getS11nKind() != cipS11nKind::Proxy) {
        raise("Reference " + quote(info.ref) +
              " to a type that is not a remoted interface: " + quote(info.typeLocal));
    }
    const auto* proxy = static_cast<const cipS11nRttiProxy*>(desc);
    if (!proxy->getFactory())
        raise(std::string("No proxy factory for ") + desc->getWireName());
    // The proxy is tied to the server URL the reader was constructed with; the message supplies
    // only the object's name and type.
    const std::string url(mServerUrl.view());
    xrcunihandle<xobject> h = proxy->getFactory()(url.c_str(), name.str().c_str());
    if (!h)
        raise(std::string("Proxy factory of ") + desc->getWireName() + " made nothing");
    return h;
}

// Remembers the last type found, so a run of values of one type asks the registry once. A failed
// look-up leaves mLastType null and is therefore repeated. The names are copied because the
// look-up needs NUL-terminated strings, which the views are not.
const cipS11nRtti* XmlReader::findType(std::string_view uri, std::string_view local) {
    if (mLastType && uri == mLastTypeUri && local == mLastTypeLocal)
        return mLastType;
    mLastTypeUri.assign(uri);
    mLastTypeLocal.assign(local);
    mLastType = cipS11nRttiFindType(mLastTypeUri.c_str(), mLastTypeLocal.c_str());
    return mLastType;
}

// Callers must deal with nil and uninitialised elements first, since this method does not look at
// those marks and would create an object for them.
xrcunihandle<xobject> XmlReader::readObject(pugi::xml_node node, const Info& info,
                                            xrtti* expected) {
    if (info.ref)
        return readReference(info);
    const cipS11nRtti* desc = nullptr;
    // The named type decides, and the expected type serves only elements that name none.
    if (info.hasType) {
        desc = findType(info.typeUri, info.typeLocal);
        if (!desc)
            raise("Unknown wire type {" + std::string(info.typeUri) + "}" +
                  std::string(info.typeLocal));
    } else {
        desc = cipS11nRttiFindForClass(expected);
        if (!desc)
            raise(std::string("Value of ") + node.name() + " has no type");
    }
    // The kind says which class the descriptor really is, so each static_cast must stay in step
    // with its case label.
    switch (desc->getS11nKind()) {
        case cipS11nKind::Interface:
        case cipS11nKind::Exception:
        case cipS11nKind::Union:
            return readRecord(node, static_cast<const cipS11nRttiInterface*>(desc));
        case cipS11nKind::Sequence:
            return readSequence(node, static_cast<const cipS11nRttiSequence*>(desc));
        case cipS11nKind::Dictionary:
            return readDictionary(node, static_cast<const cipS11nRttiDictionary*>(desc));
        case cipS11nKind::Array:
            return readArray(node, static_cast<const cipS11nRttiArray*>(desc));
        // An element with a reference has returned above, so this one tries to send a remoted
        // interface by value.
        case cipS11nKind::Proxy:
            raise(std::string("Interface ") + desc->getWireName() + " travels by reference only");
        case cipS11nKind::Basic:
        case cipS11nKind::DictEntry:
            break;
    }
    raise(std::string("Not an object type: ") + desc->getWireName());
}

// Turns the result of a create callback into a counted handle. The conversion callback is needed
// because a void pointer has lost the class, so its xobject part cannot be found by a cast.
// Callers go on passing the raw pointer to the setters and hold the handle meanwhile.
xrcunihandle<xobject> XmlReader::created(void* p, cipS11nToObject toObject,
                                         const cipS11nRtti* desc) const {
    if (!p)
        raise(std::string("Create callback of ") + desc->getWireName() + " made nothing");
    xobject* o = toObject ? toObject(p) : nullptr;
    if (!o)
        raise(std::string("No object conversion for ") + desc->getWireName());
    return xrcunihandle<xobject>(o);
}

// ---------------------------------------------------------------------------
// 6. records: structs, unions, exceptions
// ---------------------------------------------------------------------------

xrcunihandle<xobject> XmlReader::readRecord(pugi::xml_node node, const cipS11nRttiInterface* desc) {
    // This test also covers readUnion, which calls the create callback without testing it again.
    if (!desc->getCreate())
        raise(std::string("Type ") + desc->getWireName() + " cannot be created");
    if (desc->getS11nKind() == cipS11nKind::Union)
        return readUnion(node, static_cast<const cipS11nRttiUnion*>(desc));
    void* p = desc->getCreate()(mCtx);
    xrcunihandle<xobject> h = created(p, desc->getToObject(), desc);
    FieldTable fields(desc->getAttributes());
    // Setters run only for elements that are present, so a field missing from the message keeps
    // what the create callback gave it.
    for (pugi::xml_node child = firstElement(node); child; child = nextElement(child)) {
        Scope s(*this, child);
        // Fields the descriptor does not know are skipped.
        if (const cipS11nRttiAttribute* attr = fields.match(elementName(child).second))
            applyField(p, attr, child);
    }
    return h;
}

int XmlReader::readDiscriminator(pugi::xml_node node) const {
    // Read as an int field is read: the writer writes it with setInt, so a
    // null or uninitialised discriminator arrives as the marker.
    const Info info = scan(node);
    if (info.nil)
        return XINT_NULL;
    if (info.uninit)
        return XINT_UNINIT;
    // An untyped discriminator is accepted, but a named type must be exactly xsd:int; references
    // and base64 text are refused.
    if (info.ref || info.base64 ||
        (info.hasType && (info.typeUri != kUriXsd || info.typeLocal != kTypeInt))) {
        raise(std::string("Invalid discriminator in ") + node.name());
    }
    const std::string text = readText(node, info);
    int discr = 0;
    if (!cipS11nStringToInt(text.c_str(), &discr))
        raise("Invalid discriminator " + quote(text));
    return discr;
}

xrcunihandle<xobject> XmlReader::readUnion(pugi::xml_node node, const cipS11nRttiUnion* desc) {
    // The discriminator decides which member is kept, wherever it stands; a
    // union without one reads as one whose discriminator is null, which the
    // writer writes back as such.
    int discr = XINT_NULL;
    // Two passes are made over the children: this one finds the discriminator, the second applies
    // the member. A member standing before the discriminator is thus read correctly.
    bool seen = false;
    for (pugi::xml_node child = firstElement(node); child; child = nextElement(child)) {
        Scope s(*this, child);
        if (elementName(child).second != kDiscrElement)
            continue;
        // With two discriminators the choice of member would depend on their order, so the message
        // is refused.
        if (seen)
            raise(std::string("Union ") + desc->getWireName() + " with two discriminators");
        seen = true;
        discr = readDiscriminator(child);
    }
    void* p = desc->getCreate()(mCtx);
    xrcunihandle<xobject> h = created(p, desc->getToObject(), desc);
    // The value is stored before the member is looked up, so a union whose discriminator selects
    // no member still carries it.
    if (auto set = desc->getDiscrSetter())
        set(p, discr);
    const cipS11nRttiAttributeList* members = desc->getAttributes();
    const cipS11nRttiAttribute* selected = desc->getMember(discr);
    if (!selected)
        return h;
    // Members the discriminator does not select are dropped, as the writer
    // drops them.
    for (pugi::xml_node child = firstElement(node); child; child = nextElement(child)) {
        Scope s(*this, child);
        // Compares descriptors, not names. selected is not null here, so an unknown element, for
        // which findAttribute gives null, cannot match.
        if (findAttribute(members, elementName(child).second) == selected)
            applyField(p, selected, child);
    }
    return h;
}

// Reads one child element and hands it to the field's setter. The caller must have opened the
// child's Scope. Structs, exceptions and unions all come through here.
void XmlReader::applyField(void* p, const cipS11nRttiAttribute* attr, pugi::xml_node child) {
    const cipS11nSetter& s = attr->getSetter();
    const Info info = scan(child);
    if (info.nil)
        return;  // null: the value keeps the null that create gave it
    // The setter is stored as a generic function pointer, and the kind, with mutableText for
    // texts, says which signature it really has. A descriptor that records the wrong kind would
    // make the casts below call it with the wrong arguments.
    switch (s.kind) {
        case cipS11nSetterKind::Text: {
            // A text setter takes the characters as they stand, so any xsd or marker type will do:
            // an element typed xsd:int holding 5 passes "5". A type from another namespace means
            // an object and is refused.
            if (info.ref ||
                (info.hasType && info.typeUri != kUriXsd && info.typeUri != kUriMarker)) {
                raise(std::string("Field ") + attr->getName() + " expects text");
            }
            // Only a string field can hold an uninitialised string; a field of another type that
            // is set through text gets the marker text instead.
            xstring text = info.uninit
                               ? (isStringType(attr->getType()) ? xstring::uninit()
                                                                : xstring(CIPS11N_UNINIT_TEXT))
                               : xstring(readText(child, info));
            if (s.mutableText) {
                reinterpret_cast<cipS11nTextSetter>(s.fn)(p, text);
            } else {
                reinterpret_cast<cipS11nConstTextSetter>(s.fn)(p, text);
            }
            return;
        }
        // readAny scans the child again and handles the uninitialised and reference marks itself,
        // so they are not tested here.
        case cipS11nSetterKind::Value:
            reinterpret_cast<cipS11nValueSetter>(s.fn)(p, readAny(child, attr->getType()));
            return;
        case cipS11nSetterKind::Object: {
            // A special object stands for "uninitialised" and keeps that state distinct from null.
            if (info.uninit) {
                reinterpret_cast<cipS11nObjectSetter>(s.fn)(p, xUninitObject());
                return;
            }
            // The handle keeps the new object alive until the setter has returned.
            xrcunihandle<xobject> h = readObject(child, info, attr->getType());
            reinterpret_cast<cipS11nObjectSetter>(s.fn)(p, h.get());
            return;
        }
        // A field without a setter is skipped silently, whereas a sequence without an element
        // setter raises.
        case cipS11nSetterKind::None:
            return;
    }
}

// ---------------------------------------------------------------------------
// 7. sequences and dictionaries
// ---------------------------------------------------------------------------

xrcunihandle<xobject> XmlReader::readSequence(pugi::xml_node node,
                                              const cipS11nRttiSequence* desc) {
    // The elements are counted beforehand because the create callback may want the capacity, and
    // because the setters take an int index that must not overflow.
    const std::size_t n = countElements(node);
    if (n > static_cast<std::size_t>(INT_MAX))
        raise("Sequence too long");
    // A create callback that takes a capacity is preferred to the plain one. With neither, p is
    // null and created raises.
    void* p = desc->getCreateCapacity() ? desc->getCreateCapacity()(mCtx, static_cast<int>(n))
              : desc->getCreate()       ? desc->getCreate()(mCtx)
                                        : nullptr;
    xrcunihandle<xobject> h = created(p, desc->getToObject(), desc);
    // The element type comes from the sequence's runtime type. Without one, object elements must
    // name their type themselves.
    const xrttisequence* seqRtti = xrttisequence::cast(desc->getRtti());
    xrtti* elemRtti = seqRtti ? seqRtti->getElementType() : nullptr;
    const cipS11nSetter& s = desc->getElementSetter();
    int index = 0;
    // The index moves on for every element, null ones included, so positions survive: for a, nil,
    // c the setter is called with 0, 1 and 2.
    for (pugi::xml_node child = firstElement(node); child; child = nextElement(child), ++index) {
        Scope sc(*this, child);
        const Info info = scan(child);
        switch (s.kind) {
            case cipS11nSetterKind::Text: {
                xstring text = info.nil ? xstring()
                               : info.uninit
                                   ? (isStringType(elemRtti) ? xstring::uninit()
                                                             : xstring(CIPS11N_UNINIT_TEXT))
                                   : xstring(readText(child, info));
                if (s.mutableText) {
                    reinterpret_cast<cipS11nElementTextSetter>(s.fn)(p, index, text);
                } else {
                    reinterpret_cast<cipS11nElementConstTextSetter>(s.fn)(p, index, text);
                }
                break;
            }
            case cipS11nSetterKind::Value:
                reinterpret_cast<cipS11nElementValueSetter>(s.fn)(p, index,
                                                                  readAny(child, elemRtti));
                break;
            case cipS11nSetterKind::Object: {
                auto set = reinterpret_cast<cipS11nElementObjectSetter>(s.fn);
                if (info.nil) {
                    set(p, index, nullptr);
                } else if (info.uninit) {
                    set(p, index, xUninitObject());
                } else {
                    xrcunihandle<xobject> e = readObject(child, info, elemRtti);
                    set(p, index, e.get());
                }
                break;
            }
            // Found out only when an element is met, so an empty sequence of such a type still
            // reads.
            case cipS11nSetterKind::None:
                raise(std::string("Sequence ") + desc->getWireName() + " has no element setter");
        }
    }
    return h;
}

xrcunihandle<xobject> XmlReader::readDictionary(pugi::xml_node node,
                                                const cipS11nRttiDictionary* desc) {
    const std::size_t n = countElements(node);
    if (n > static_cast<std::size_t>(INT_MAX))
        raise("Dictionary too long");
    const cipS11nRttiDictEntry* entry = desc->getEntry();
    // Without an entry descriptor the tags default to "key" and "value".
    const std::string_view keyTag = entry ? entry->getKeyTag() : "key";
    const std::string_view valueTag = entry ? entry->getValueTag() : "value";
    xrtti* valueRtti = entry ? entry->getRtti() : nullptr;
    // The entry's own type comes first; the value type of the dictionary's runtime type is the
    // fallback.
    if (!valueRtti) {
        if (const xrttidictionary* d = xrttidictionary::cast(desc->getRtti()))
            valueRtti = d->getValueType();
    }
    void* p = desc->getCreateCapacity() ? desc->getCreateCapacity()(mCtx, static_cast<int>(n))
              : desc->getCreate()       ? desc->getCreate()(mCtx)
                                        : nullptr;
    xrcunihandle<xobject> h = created(p, desc->getToObject(), desc);
    const cipS11nSetter& s = desc->getEntrySetter();
    // Tested before the loop, so even an empty dictionary raises here, and the None case in the
    // switch below is not reached.
    if (s.kind == cipS11nSetterKind::None)
        raise(std::string("Dictionary ") + desc->getWireName() + " has no entry setter");

    for (pugi::xml_node e = firstElement(node); e; e = nextElement(e)) {
        Scope se(*this, e);
        pugi::xml_node keyNode, valueNode;
        // Only finds the two nodes, so their order in the entry does not matter and other elements
        // are ignored. If a tag is repeated, the last one counts. Each Scope closes with its
        // round, which is why key and value open theirs again below.
        for (pugi::xml_node c = firstElement(e); c; c = nextElement(c)) {
            Scope sc(*this, c);
            const std::string_view local = elementName(c).second;
            if (local == keyTag)
                keyNode = c;
            else if (local == valueTag)
                valueNode = c;
        }
        if (!keyNode)
            raise(std::string("Entry of ") + desc->getWireName() + " without a key");
        std::string key;
        {
            // The block closes the key's Scope before the value's opens, so that declarations made
            // on the key are not seen by the value.
            Scope sk(*this, keyNode);
            const Info ki = scan(keyNode);
            // The entry setters take the key as a C string, which has no way to express null,
            // uninitialised or a reference.
            if (ki.nil || ki.uninit || ki.ref)
                raise(std::string("Entry of ") + desc->getWireName() + " with a null key");
            key = readText(keyNode, ki);
        }
        Info vi;
        // Opened only if there is a value, and kept open through the switch, where prefixes inside
        // the value are still resolved. Being declared after se, it is destroyed before it, as the
        // marks require.
        std::optional<Scope> sv;
        if (valueNode) {
            sv.emplace(*this, valueNode);
            vi = scan(valueNode);
        } else {
            // An entry without a value element is read as one whose value is null.
            vi.nil = true;
        }
        switch (s.kind) {
            case cipS11nSetterKind::Text: {
                xstring text = vi.nil ? xstring()
                               : vi.uninit
                                   ? (isStringType(valueRtti) ? xstring::uninit()
                                                              : xstring(CIPS11N_UNINIT_TEXT))
                                   : xstring(readText(valueNode, vi));
                if (s.mutableText) {
                    reinterpret_cast<cipS11nEntryTextSetter>(s.fn)(p, key.c_str(), text);
                } else {
                    reinterpret_cast<cipS11nEntryConstTextSetter>(s.fn)(p, key.c_str(), text);
                }
                break;
            }
            case cipS11nSetterKind::Value:
                // An empty node has no marks, so readAny would not see it as null; the missing
                // value is therefore passed as null directly.
                reinterpret_cast<cipS11nEntryValueSetter>(s.fn)(
                    p, key.c_str(), valueNode ? readAny(valueNode, valueRtti) : xany::null());
                break;
            case cipS11nSetterKind::Object: {
                auto set = reinterpret_cast<cipS11nEntryObjectSetter>(s.fn);
                // Also taken for a missing value, so valueNode is a real element when readObject
                // is called below.
                if (vi.nil) {
                    set(p, key.c_str(), nullptr);
                } else if (vi.uninit) {
                    set(p, key.c_str(), xUninitObject());
                } else {
                    xrcunihandle<xobject> v = readObject(valueNode, vi, valueRtti);
                    set(p, key.c_str(), v.get());
                }
                break;
            }
            case cipS11nSetterKind::None:
                break;
        }
    }
    return h;
}

// ---------------------------------------------------------------------------
// 8. arrays
// ---------------------------------------------------------------------------

xrcunihandle<xobject> XmlReader::readArray(pugi::xml_node node, const cipS11nRttiArray* desc) {
    const int rows = desc->getRows();
    const int cols = desc->getColumns();
    // Positive sizes are also what keeps the division by cols in the loop below defined.
    if (rows <= 0 || cols <= 0)
        raise(std::string("Array type ") + desc->getWireName() + " has no shape");
    const std::size_t n = countElements(node);
    // The count must match exactly: a type of 2 rows and 3 columns takes 6 cells, and 5 or 7
    // raise. The product is formed in size_t to avoid overflow in int.
    if (n != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
        raise(std::string("Array ") + desc->getWireName() + " needs " +
              std::to_string(rows * cols) + " cells, the message has " + std::to_string(n));
    }
    if (!desc->getCreate())
        raise(std::string("Type ") + desc->getWireName() + " cannot be created");
    void* p = desc->getCreate()(mCtx);
    xrcunihandle<xobject> h = created(p, desc->getToObject(), desc);
    int i = 0;
    for (pugi::xml_node c = firstElement(node); c; c = nextElement(c), ++i) {
        Scope sc(*this, c);
        const Info info = scan(c);
        xstring text = info.nil      ? xstring()
                       : info.uninit ? xstring(CIPS11N_UNINIT_TEXT)
                                     : xstring(readText(c, info));
        // Cells arrive row by row: with 3 columns, cell 4 goes to row 1, column 1, counted from
        // zero. The count check above keeps the row below rows.
        desc->setCell(p, i / cols, i % cols, text);
    }
    return h;
}

// ---------------------------------------------------------------------------
// 9. messages
// ---------------------------------------------------------------------------

pugi::xml_node XmlReader::enterBody(std::optional<Scope>& rootScope,
                                    std::optional<Scope>& bodyScope) {
    // Returns the first element of the Body. The two scopes are stored in the caller's optionals
    // and not in locals, because prefixes declared on the Envelope or the Body are still needed
    // after this method returns.
    pugi::xml_node root = mDoc.document_element();
    rootScope.emplace(*this, root);
    auto [ruri, rlocal] = elementName(root);
    if (ruri != kUriEnvelope || rlocal != "Envelope")
        raise("Not a SOAP envelope");
    pugi::xml_node body;
    for (pugi::xml_node c = firstElement(root); c; c = nextElement(c)) {
        bodyScope.emplace(*this, c);
        // Compared by namespace as well as name, so the sender may choose any prefix, and a Body
        // from another namespace is passed over.
        auto [uri, local] = elementName(c);
        if (uri == kUriEnvelope && local == "Body") {
            body = c;
            break;
        }
        // Elements before the Body, such as a Header, take their declarations out of scope again;
        // the break above skips this and leaves the Body's scope open.
        bodyScope.reset();
    }
    if (!body)
        raise("SOAP envelope without a Body");
    pugi::xml_node el = firstElement(body);
    if (!el)
        raise("Empty SOAP Body");
    return el;
}

void XmlReader::readCall(cipXMLSoapCall& call) {
    // The direct read is tried first if the configuration allows it; when it declines, the same
    // text is read through the document.
    if (mConfig.getDirectRead() && directCall(call))
        return;
    buildDocument();
    // Starts from an empty call, whatever an earlier use or an abandoned direct read may have left
    // in it.
    call.clear();
    // Declared root first, then body, and the call's own Scope after both: destruction runs the
    // other way round, as the binding stack needs.
    std::optional<Scope> sr, sb;
    pugi::xml_node el = enterBody(sr, sb);
    Scope sc(*this, el);
    auto [curi, clocal] = elementName(el);
    // An element of the envelope namespace, such as a Fault, is no method call.
    if (curi == kUriEnvelope)
        raise("SOAP Body holds no call");
    call.setName(xstring(clocal));
    // Parameters keep their order and their local names. No type is expected, so a parameter that
    // names none is read as a string.
    for (pugi::xml_node p = firstElement(el); p; p = nextElement(p)) {
        Scope sp(*this, p);
        const std::string_view local = elementName(p).second;
        call.addParam(xstring(local), readAny(p, nullptr));
    }
}

void XmlReader::readResponse(cipXMLSoapResponse& response) {
    if (mConfig.getDirectRead() && directResponse(response))
        return;
    buildDocument();
    // Saved and put back because clear would drop the type the caller set, and the value below
    // needs it when the element names no type.
    xrtti* returnType = response.getReturnType();
    response.clear();
    response.setReturnType(returnType);
    std::optional<Scope> sr, sb;
    pugi::xml_node el = enterBody(sr, sb);
    Scope se(*this, el);
    auto [uri, local] = elementName(el);
    // A Fault is recognised only in the envelope namespace, so a method result that merely happens
    // to be called Fault is read as an ordinary response.
    if (uri == kUriEnvelope && local == "Fault") {
        response.setKind(cipXMLSoapResponseFault);
        response.setName(xstring("Fault"));
        for (pugi::xml_node c = firstElement(el); c; c = nextElement(c)) {
            Scope sc(*this, c);
            const std::string_view name = elementName(c).second;
            if (name == "faultcode" || name == "faultstring") {
                const Info info = scan(c);
                // A character reference can bring in a character the writer
                // cannot write back (a control character): refused as such.
                const std::string raw = readText(c, info);
                if (!xmlCanCarry(raw))
                    raise("Text of " + std::string(name) + " cannot be carried in XML");
                xstring text(raw);
                if (name == "faultcode")
                    response.setFaultCode(text);
                else
                    response.setFaultString(text);
            } else if (name == "detail") {
                // Only the first element inside the detail is read; an empty detail sets no
                // object.
                pugi::xml_node v = firstElement(c);
                if (!v)
                    continue;
                Scope sv(*this, v);
                // A detail this side cannot rebuild still leaves a fault.
                xtry<xthrowable>([&] { response.setObject(readAny(v, nullptr)); },
                                 [&](xthrowable* e) {
                                     // The cast gives null for a throwable of another class, which
                                     // leaves the text without a reason.
                                     cipXException* ex = cipXException::softcast(e);
                                     std::string text = "Unreadable fault detail";
                                     if (ex)
                                         text += ": " + std::string(ex->getDescription().view());
                                     response.setObject(xany(xstring(text)));
                                 });
            }
        }
        return;
    }
    response.setName(xstring(local));
    pugi::xml_node v = firstElement(el);
    // A response element without child elements is void. A child marked nil is something else: it
    // gives a value response that holds null.
    if (!v) {
        response.setKind(cipXMLSoapResponseVoid);
        return;
    }
    Scope sv(*this, v);
    response.setObject(readAny(v, returnType));
    // Set after the value was read, so a value that raises does not leave the response marked as a
    // value.
    response.setKind(cipXMLSoapResponseValue);
}

// Reads a standalone value text. The direct read is not tried here, so the document is built every
// time.
xany XmlReader::readValueDocument() {
    buildDocument();
    pugi::xml_node root = mDoc.document_element();
    Scope sr(*this, root);
    auto [uri, local] = elementName(root);
    // The root is checked by its resolved namespace, so any prefix bound to the marker URI is
    // accepted, not just the one the writer uses.
    if (uri != kUriMarker || local != "value")
        raise("Not a value text");
    pugi::xml_node v = firstElement(root);
    if (!v)
        raise("Value text without a value");
    Scope sv(*this, v);
    // No type is expected, so the value must name its own type or is read as a string.
    return readAny(v, nullptr);
}

}  // namespace cipsoap
