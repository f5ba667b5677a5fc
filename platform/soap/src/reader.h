#pragma once
// Internal: the XML reader behind the serializer. pugixml parses the text
// (no DTD, no entity expansion); the reader checks size, nesting and element
// count before it looks at the content, and resolves every prefix through
// its own stack of in-scope namespace declarations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "cipsoap/soap.h"

namespace cipsoap {

// Hidden: its members name pugixml's types, and pugixml stays inside the
// library.
class __attribute__((visibility("hidden"))) XmlReader {
public:
    XmlReader(const cipXMLSoapConfig& config, cipXMLSoapProxyMap* map, const xstring& serverUrl,
              cipS11nContext* ctx);

    // Parses and checks the text; raises cipXSerialization when it is not
    // acceptable.
    void parse(std::string_view text);
    // The same on a text the reader may change and that outlives it: parsed
    // where it lies, without a copy. A response's long text value read
    // directly takes the text's buffer over (left empty) when it fills at
    // least half of it.
    void parseInPlace(std::string& text);
    // The same on a copy of `text` made into `copy` once the text passed
    // its checks (a buffer the caller keeps between reads).
    void parseCopy(std::string_view text, std::string& copy);

    void readCall(cipXMLSoapCall& call);
    void readResponse(cipXMLSoapResponse& response);
    xany readValueDocument();

private:
    void load(std::string_view text, char* inPlace, std::string* copy = nullptr);
    // Builds the document from the checked text (once): the direct read below
    // goes without it.
    void buildDocument();
    // The direct read: the common shapes of a call or a response read from
    // the text straight into objects, without the document. False, with the
    // call or response untouched, for anything it does not take; the reader
    // then reads through the document, which answers or refuses as it does
    // for every text.
    class Direct;
    bool directCall(cipXMLSoapCall& call);
    bool directResponse(cipXMLSoapResponse& response);
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
    };
    // The marker and type attributes of one element.
    struct Info {
        bool nil = false;
        bool uninit = false;
        bool base64 = false;
        bool hasType = false;
        std::string_view typeUri;
        std::string_view typeLocal;
        const char* ref = nullptr;
        bool senderOwned = false;
    };
    // Pushes an element's declarations for the life of the guard.
    class Scope {
    public:
        Scope(XmlReader& r, pugi::xml_node node);
        ~Scope();

    private:
        XmlReader& mR;
        std::size_t mMark;
    };

    // Pushes the envelope's and the body's declarations and answers the body's
    // first element; raises when the text is no SOAP envelope with content.
    pugi::xml_node enterBody(std::optional<Scope>& rootScope, std::optional<Scope>& bodyScope);
    std::string_view resolvePrefix(std::string_view prefix) const;
    // Namespace URI and local name of an element.
    std::pair<std::string_view, std::string_view> elementName(pugi::xml_node node) const;
    enum class UriKind { Other, Xsi, Marker };
    UriKind uriKind(std::string_view uri) const;
    Info scan(pugi::xml_node node) const;
    pugi::xml_node firstElement(pugi::xml_node node) const;
    pugi::xml_node nextElement(pugi::xml_node node) const;
    std::size_t countElements(pugi::xml_node node) const;

    std::string readText(pugi::xml_node node, const Info& info) const;
    xany readAny(pugi::xml_node node, xrtti* expected);
    xrcunihandle<xobject> readObject(pugi::xml_node node, const Info& info, xrtti* expected);
    const cipS11nRtti* findType(std::string_view uri, std::string_view local);
    xrcunihandle<xobject> readReference(const Info& info);
    xrcunihandle<xobject> readRecord(pugi::xml_node node, const cipS11nRttiInterface* desc);
    xrcunihandle<xobject> readUnion(pugi::xml_node node, const cipS11nRttiUnion* desc);
    int readDiscriminator(pugi::xml_node node) const;
    xrcunihandle<xobject> readSequence(pugi::xml_node node, const cipS11nRttiSequence* desc);
    xrcunihandle<xobject> readDictionary(pugi::xml_node node, const cipS11nRttiDictionary* desc);
    xrcunihandle<xobject> readArray(pugi::xml_node node, const cipS11nRttiArray* desc);
    void applyField(void* p, const cipS11nRttiAttribute* attr, pugi::xml_node child);
    xrcunihandle<xobject> created(void* p, cipS11nToObject toObject, const cipS11nRtti* desc) const;

    const cipXMLSoapConfig& mConfig;
    cipXMLSoapProxyMap* mMap;
    xstring mServerUrl;
    cipS11nContext* mCtx;
    pugi::xml_document mDoc;
    // The checked text, parsed into mDoc by buildDocument.
    std::string_view mText;
    char* mInPlace = nullptr;
    std::string* mCopy = nullptr;
    // The text given to parseInPlace: a response's long text value may take
    // it over (directResponse).
    std::string* mOwned = nullptr;
    bool mBuilt = false;
    std::vector<Binding> mScope;
    // The last wire type looked up: a sequence's items mostly share one.
    std::string mLastTypeUri, mLastTypeLocal;
    const cipS11nRtti* mLastType = nullptr;
    // The last URI classified by uriKind.
    mutable std::string_view mKindUri;
    mutable UriKind mKind = UriKind::Other;
};

}  // namespace cipsoap
