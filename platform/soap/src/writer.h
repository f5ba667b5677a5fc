#pragma once
// Internal: the XML writer behind the serializer. It writes one whole
// message into a string; the caller hands the string to the stream only
// when the whole message was written.

#include <string>
#include <utility>
#include <vector>

#include "cipsoap/soap.h"

namespace cipsoap {

class XmlWriter final : public cipS11nWriter {
public:
    // The text is written into `storage` (emptied first), so a caller that
    // keeps its buffer between messages does not grow a new one each time.
    // ctx is not kept: the writer creates nothing.
    // A long text's room comes from `room`'s buffers when it has one.
    XmlWriter(const cipXMLSoapConfig& config, cipXMLSoapProxyMap* map, cipS11nContext* ctx,
              std::string&& storage = std::string(), cipXMLSoapTransport* room = nullptr);

    // The root element with every namespace declaration; `qname` is
    // "SOAP-ENV:Envelope" or an unqualified name.
    void openRoot(const char* qname);
    void openElement(const char* qname);  // no attributes
    void closeElement(const char* qname);
    void textElement(const char* name, const xstring& text);  // plain escaped text element
    std::string& text() noexcept;

    // cipS11nWriter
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
    struct Frame {
        const cipS11nRtti* desc;  // the object being written
        bool inEntry = false;
        std::size_t start = 0;  // where its content starts in the text
        int elements = 0;       // a sequence's length until its first element is written
    };

    std::string elementName(const xstring& name) const;
    void openValue(const std::string& name, const char* typeQName);  // leaves the tag open
    void writeNil(const std::string& name);
    void writeUninit(const std::string& name, const char* typeQName);
    void writeTextValue(const std::string& name, const char* typeQName, std::string_view text);
    void writeStringValue(const std::string& name, const xstring& value);
    // A long text's room (bytes, and kClosingRoom for what closes the
    // message) is taken before it is written, its pages mapped in one go:
    // grown as it is written, the text so far would be copied each time the
    // room doubles, and the closing tags after it would copy it once more.
    static constexpr std::size_t kLongText = std::size_t{64} << 10;
    static constexpr std::size_t kClosingRoom = std::size_t{4} << 10;
    void roomFor(std::size_t bytes);
    // The text's capacity made at least `bytes`: from the transport's buffers
    // for a long text, else grown.
    void reserve(std::size_t bytes);
    void writeObjectValue(const std::string& name, xobject* obj);
    // After each value: the first element of a sequence gives the room the
    // rest will take, reserved at once instead of the text doubling (and
    // copying itself) as it grows.
    void valueWritten() {
        if (!mFrames.empty() && mFrames.back().elements > 1)
            reserveForSequence();
        if (mOut.size() + kMapStep / 2 > mMappedTo && mOut.size() < mMapEnd)
            mapAhead();
    }
    void reserveForSequence();
    // Room newly reserved for a sequence is mapped a step ahead of the text
    // (one system call per step, not a fault per page), up to the length
    // its first element foretells, so that at most a step is mapped and
    // left unwritten.
    static constexpr std::size_t kMapStep = std::size_t{64} << 10;
    void mapAhead();
    void writeReference(const std::string& name, const cipS11nRtti* desc, const xstring& ref,
                        const char* owner);
    // The type's wire name, checked against the bound prefixes.
    std::string typeName(const cipS11nRtti* desc);

    const cipXMLSoapConfig& mConfig;
    cipXMLSoapProxyMap* mMap;
    std::vector<std::pair<std::string, std::string>> mBindings;
    std::vector<Frame> mFrames;
    std::string mOut;
    cipXMLSoapTransport* mRoom;
    // Mapped ahead: the block mapAhead worked in, how far it mapped, and
    // where it stops (0: nothing to map).
    const char* mMappedBlock = nullptr;
    std::size_t mMappedTo = 0;
    std::size_t mMapEnd = 0;
    // The last type checked by typeName: a sequence's items mostly share one.
    const cipS11nRtti* mCheckedType = nullptr;
};

}  // namespace cipsoap
