// The serializer: whole messages in and out of streams.

#include "cipsoap/soap.h"
#include "errors.h"
#include "names.h"
#include "reader.h"
#include "writer.h"
#include "xmltext.h"

#include <utility>

using cipsoap::guarded;
using cipsoap::XmlReader;
using cipsoap::XmlWriter;

// Writes SOAP calls, responses and single values as XML text and reads them back, each as a string
// or through a stream. The stream writers lend the target's empty buffer through mStorage to the
// string writers, then hand the finished text to put. The string readers of calls and responses
// parse a copy in a buffer kept in mReadCopy, while their stream versions parse the text they took
// from the stream in place. Each getInstance makes a new object, which its holder ends with free.
cipXMLSoapSerializer* cipXMLSoapSerializer::getInstance() { return new cipXMLSoapSerializer(); }

void cipXMLSoapSerializer::free() { delete this; }

std::string cipXMLSoapSerializer::writeSoapCall(const cipXMLSoapCall& call, cipS11nContext* ctx) {
    return guarded("Writing SOAP call", [&] {
        // The exchange leaves mStorage empty, so a buffer lent by writeSoapCallToXML serves one
        // text only and a later write starts with its own. The transport is handed over here
        // alone, so that it can offer room for a long request.
        XmlWriter w(mConfig, mProxyMap, ctx, std::exchange(mStorage, std::string()), mTransport);
        const xstring name = call.getName();
        if (!name.isText() || name.isEmpty())
            cipsoap::raise("SOAP call without a name");
        w.openRoot("SOAP-ENV:Envelope");
        w.openElement("SOAP-ENV:Body");
        const std::string element = std::string(name.view());
        // openElement writes the name without escaping, so a name that is no valid XML name has to
        // be stopped before it.
        if (!cipsoap::isNcName(element))
            cipsoap::raise("Invalid call name " + cipsoap::quote(element));
        w.openElement(element.c_str());
        // The count is the smaller of the two sequence lengths, so index i is valid in both. It is
        // 0 when either sequence is absent, and then neither handle is used.
        const int n = call.getParamCount();
        xrchandle<xstringsequence> names = call.getParamNames();
        xrchandle<xanysequence> values = call.getParamValues();
        for (int i = 0; i < n; ++i) {
            const xstring pname = names->get(i);
            if (!pname.isText() || pname.isEmpty())
                cipsoap::raise("SOAP call parameter without a name");
            w.setAny(pname, values->peek(i));  // a long text is read where it lies
        }
        w.closeElement(element.c_str());
        w.closeElement("SOAP-ENV:Body");
        w.closeElement("SOAP-ENV:Envelope");
        // text() notes the size for the next writer of this thread, and the move takes the buffer
        // out instead of copying it. So this has to be the last use of the writer.
        return std::move(w.text());
    });
}

std::string cipXMLSoapSerializer::writeSoapResponse(const cipXMLSoapResponse& response,
                                                    cipS11nContext* ctx) {
    return guarded("Writing SOAP response", [&] {
        XmlWriter w(mConfig, mProxyMap, ctx, std::exchange(mStorage, std::string()));
        w.openRoot("SOAP-ENV:Envelope");
        w.openElement("SOAP-ENV:Body");
        switch (response.getKind()) {
            case cipXMLSoapResponseVoid:
            // Both kinds write an element with the response's name. A void response leaves it
            // empty, and a value response puts the return element inside.
            case cipXMLSoapResponseValue: {
                const xstring name = response.getName();
                if (!name.isText() || !cipsoap::isNcName(std::string(name.view()))) {
                    cipsoap::raise("Invalid response name " + cipsoap::quote(name.view()));
                }
                const std::string element(name.view());
                w.openElement(element.c_str());
                if (response.getKind() == cipXMLSoapResponseValue) {
                    w.setAny(xstring(cipsoap::kReturnElement), response.peekObject());
                }
                w.closeElement(element.c_str());
                break;
            }
            // A fault carries its code and string as plain text elements, and its value goes
            // inside detail through setAny, so it can be of the same kinds as a returned value.
            case cipXMLSoapResponseFault:
                w.openElement("SOAP-ENV:Fault");
                w.textElement("faultcode", response.getFaultCode());
                w.textElement("faultstring", response.getFaultString());
                w.openElement("detail");
                w.setAny(xstring(cipsoap::kFaultValueElement), response.peekObject());
                w.closeElement("detail");
                w.closeElement("SOAP-ENV:Fault");
                break;
            // A response that has just been cleared has kind None and ends here, so a response has
            // to be given a kind before it is written.
            default:
                cipsoap::raise("SOAP response of kind " +
                               std::to_string(static_cast<int>(response.getKind())));
        }
        w.closeElement("SOAP-ENV:Body");
        w.closeElement("SOAP-ENV:Envelope");
        return std::move(w.text());
    });
}

std::string cipXMLSoapSerializer::writeObject(const xany& value, cipS11nContext* ctx) {
    return guarded("Writing value", [&] {
        XmlWriter w(mConfig, mProxyMap, ctx, std::exchange(mStorage, std::string()));
        // The root carries the declarations; the value is its one child.
        w.openRoot(cipsoap::kValueRoot);
        w.setAny(xstring("value"), value);
        w.closeElement(cipsoap::kValueRoot);
        return std::move(w.text());
    });
}

void cipXMLSoapSerializer::readSoapCall(std::string_view text, cipXMLSoapCall& call,
                                        cipS11nContext* ctx) {
    // Declared outside the guarded block, so the buffer outlives the reader that parses in it.
    std::string copy = takeReadCopy();
    guarded("Reading SOAP call", [&] {
        XmlReader r(mConfig, mProxyMap, mServerUrl, ctx);
        r.parseCopy(text, copy);
        r.readCall(call);
    });
    // Reached only when the read succeeded. An exception skips this line, the buffer is released
    // with the local variable, and the next read starts with an empty one.
    keepReadCopy(std::move(copy));
}

void cipXMLSoapSerializer::readSoapResponse(std::string_view text, cipXMLSoapResponse& response,
                                            cipS11nContext* ctx) {
    std::string copy = takeReadCopy();
    guarded("Reading SOAP response", [&] {
        XmlReader r(mConfig, mProxyMap, mServerUrl, ctx);
        r.parseCopy(text, copy);
        r.readResponse(response);
    });
    keepReadCopy(std::move(copy));
}

xany cipXMLSoapSerializer::readObject(std::string_view text, cipS11nContext* ctx) {
    return guarded("Reading value", [&] {
        XmlReader r(mConfig, mProxyMap, mServerUrl, ctx);
        // Unlike the two readers above, this one does not use the kept buffer and leaves the text
        // to the reader's own parse.
        r.parse(text);
        return r.readValueDocument();
    });
}

std::string cipXMLSoapSerializer::takeReadCopy() {
    // Taken, not shared: a read inside this one gets a buffer of its own.
    return std::exchange(mReadCopy, std::string());
}

void cipXMLSoapSerializer::keepReadCopy(std::string&& copy) {
    // The larger buffer stays (an empty string still has room for a few
    // bytes in itself, so "none kept" is not a capacity of 0).
    if (copy.capacity() <= kKeptReadBytes && copy.capacity() > mReadCopy.capacity()) {
        // Drops the text but keeps the capacity, which is what the next read gains from. After a
        // nested read the larger buffer wins: an outer one of 8 KB replaces an inner one of 2 KB,
        // while the reverse leaves the inner one in place.
        copy.clear();
        mReadCopy = std::move(copy);
    }
}

// --- streams ---

std::string cipXMLSoapSerializer::readAll(btkIStream& in) const {
    // Reads at most one byte beyond the limit, so an endless stream is refused
    // without being held.
    const std::size_t limit = mConfig.getMaxMessageBytes();
    std::string text;
    // A memory stream already in a failed state does not take this path but goes through the chunk
    // loop below.
    if (auto* mem = dynamic_cast<btkMemStream*>(&in); mem != nullptr && !in.IsFail()) {
        // A text in memory is taken over, not copied.
        if (mem->GetSize() > limit)
            cipsoap::raise("Message larger than " + std::to_string(limit) + " bytes");
        return mem->TakeData();
    }
    char buf[65536];
    for (;;) {
        const std::size_t n = in.Read(buf, sizeof buf);
        if (n == 0)
            break;
        text.append(buf, n);
        // The size is tested after each chunk, so the text held can pass the limit by up to one
        // buffer. With a limit of 100000 bytes, a second full read brings it to 131072 and the
        // message is refused.
        if (text.size() > limit) {
            cipsoap::raise("Message larger than " + std::to_string(limit) + " bytes");
        }
    }
    // A read of 0 bytes ends the loop for whatever reason, so the stream state has to tell an
    // error from the normal end.
    if (in.IsBad())
        cipsoap::raise("Read error on the message stream");
    return text;
}

namespace {
void put(btkOStream& out, std::string&& text) {
    // A memory stream takes the text over instead of a copy.
    if (auto* mem = dynamic_cast<btkMemStream*>(&out); mem != nullptr && mem->IsOpen()) {
        mem->Adopt(std::move(text));
        return;
    }
    // A memory stream that is not open also comes here, and the state of the stream after the
    // write decides whether it worked.
    out.Write(text.data(), text.size());
    if (out.IsFail())
        cipsoap::raise("Write error on the message stream");
}
}  // namespace

std::string cipXMLSoapSerializer::takeStorage(btkOStream& out) {
    auto* mem = dynamic_cast<btkMemStream*>(&out);
    // A stream that already holds text keeps it: taking its data here would remove that text, and
    // the writer would clear it.
    if (mem == nullptr || !mem->IsOpen() || mem->GetSize() != 0)
        return std::string();
    return mem->TakeData();
}

void cipXMLSoapSerializer::writeSoapCallToXML(btkOStream& out, const cipXMLSoapCall& call,
                                              cipS11nContext* ctx, cipXMLSoapMultipart*) {
    // Has to come before writeSoapCall, which takes mStorage into its writer. The text is complete
    // before put runs, so a call that fails to build sends nothing to the stream.
    mStorage = takeStorage(out);
    put(out, writeSoapCall(call, ctx));
}

void cipXMLSoapSerializer::writeSoapResponseToXML(btkOStream& out,
                                                  const cipXMLSoapResponse& response,
                                                  cipS11nContext* ctx, cipXMLSoapMultipart*) {
    mStorage = takeStorage(out);
    put(out, writeSoapResponse(response, ctx));
}

void cipXMLSoapSerializer::writeObjectToXML(btkOStream& out, const xany& value, cipS11nContext* ctx,
                                            cipXMLSoapMultipart*) {
    mStorage = takeStorage(out);
    put(out, writeObject(value, ctx));
}

namespace {
// A memory stream's text, read, goes back to it emptied: its owner may keep
// the buffer (mapped already) for the next text.
void giveBack(btkIStream& in, std::string&& text) {
    // The size is tested again so that text which reached the stream in the meantime is not
    // replaced by the empty buffer.
    if (auto* mem = dynamic_cast<btkMemStream*>(&in);
        mem != nullptr && mem->IsOpen() && mem->GetSize() == 0) {
        text.clear();
        mem->Adopt(std::move(text));
    }
}
}  // namespace

void cipXMLSoapSerializer::readSoapCallFromXML(btkIStream& in, cipXMLSoapCall& call,
                                               cipS11nContext* ctx, cipXMLSoapMultipart*) {
    // The text read is ours: parsed where it lies.
    guarded("Reading SOAP call", [&] {
        std::string text = readAll(in);
        XmlReader r(mConfig, mProxyMap, mServerUrl, ctx);
        r.parseInPlace(text);
        r.readCall(call);
        // Comes after readCall because the reader works on this very buffer, and giving it back
        // clears it. If the read fails, the buffer is not returned to the stream.
        giveBack(in, std::move(text));
    });
}

void cipXMLSoapSerializer::readSoapResponseFromXML(btkIStream& in, cipXMLSoapResponse& response,
                                                   cipS11nContext* ctx, cipXMLSoapMultipart*) {
    guarded("Reading SOAP response", [&] {
        std::string text = readAll(in);
        XmlReader r(mConfig, mProxyMap, mServerUrl, ctx);
        r.parseInPlace(text);
        r.readResponse(response);
        giveBack(in, std::move(text));
    });
}

xany cipXMLSoapSerializer::readObjectFromXML(btkIStream& in, cipS11nContext* ctx,
                                             cipXMLSoapMultipart*) {
    // The temporary string lives until readObject returns, so the view passed to it stays valid.
    // Here readAll runs before guarded is entered, while the two readers above call it inside, and
    // the buffer does not go back to the stream.
    return readObject(readAll(in), ctx);
}
