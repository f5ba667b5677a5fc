// SOAP and XML text converters.
#include "adapter/soaptext.h"

#include <btk/stream.h>

#include <utility>

#include "adapter/debuglog.h"

namespace {

// Holds nothing usable until defaultSoapConfig has filled it; gDefaultConfigFilled tells the two
// states apart, so read it through that function.
cipXMLSoapConfig gDefaultConfig;
bool gDefaultConfigFilled = false;

// The handle is a local static, so it is built on first use and does not depend on the order in
// which other units initialise their globals.
xrchandle<Client_X12>& client() {
    static xrchandle<Client_X12> handle;
    return handle;
}

// Logs a caught object-model exception in the operation's two forms.
void logCaught(xthrowable* e, const char* descriptionForm, const char* typeNameForm) {
    xobject* obj = xAsObject(e);
    // A serialization exception is logged with its description; for any other kind the type name
    // is the one detail logged.
    if (cipXSerialization* s = cipXSerialization::softcast(obj)) {
        const xstring description = s->getDescription();
        // The wide copy is a named variable because the pointer from c_str must stay valid while
        // xformat reads it.
        const std::u16string wide = description.wide();
        // The finished message goes in as an argument of "%s", so a percent sign in the
        // exception's text is not taken for a format.
        DebugLogHolder::instance().log(0, "%s", xformat(descriptionForm, wide.c_str()).c_str());
        return;
    }
    const std::u16string name = xstring(getCipTypeName(obj)).wide();
    DebugLogHolder::instance().log(0, "%s", xformat(typeNameForm, name.c_str()).c_str());
}

// Runs body with a serializer given the default configuration; an
// object-model exception is logged and swallowed, the instance released
// either way.
template <class Body>
void withSerializer(const char* descriptionForm, const char* typeNameForm, Body&& body) {
    cipXMLSoapSerializer* serializer = cipXMLSoapSerializer::getInstance();
    serializer->setConfig(mhvxHelper::defaultSoapConfig());
    try {
        body(*serializer);
    } catch (xthrowable* raw) {
        xcaught<xthrowable> e(raw);
        // Control then falls through to the free at the end, so the caller of withSerializer gets
        // no sign that body stopped half-way.
        logCaught(e.get(), descriptionForm, typeNameForm);
    } catch (...) {
        // Exceptions of other kinds leave the function and skip the free at the end, so the
        // instance has to be released here first.
        serializer->free();
        throw;
    }
    serializer->free();
}

// Writes through a memory stream and answers what it holds afterwards.
template <class Write>
xstring writeToText(const char* descriptionForm, const char* typeNameForm, Write&& write) {
    btkMemStream stream;
    stream.Open(btkGetByteSerializer());
    withSerializer(descriptionForm, typeNameForm,
                   [&](cipXMLSoapSerializer& s) { write(s, static_cast<btkOStream&>(stream)); });
    // The text is copied out before Close. After a logged exception it is whatever the stream held
    // at that point, possibly a fragment.
    xstring result{std::string(stream.GetData())};
    stream.Close();
    return result;
}

// Reads from a memory stream holding the text's bytes.
template <class Read>
void readFromText(const xstring& text, const char* descriptionForm, const char* typeNameForm,
                  Read&& read) {
    btkMemStream stream;
    stream.Open(btkGetByteSerializer());
    // The bytes go in through the output side and are read through the input side of the same
    // stream, so they must all be there before withSerializer starts.
    stream.Write(text.str().data(), text.str().size());
    withSerializer(descriptionForm, typeNameForm,
                   [&](cipXMLSoapSerializer& s) { read(s, static_cast<btkIStream&>(stream)); });
    stream.Close();
}

}  // namespace

namespace mhvxHelper {

xstring soapCallToXML(const cipXMLSoapCall& call) {
    return writeToText("mhvxHelper::soapCallToXML: %S",
                       "mhvxHelper::soapCallToXML: CIP exception: %S",
                       [&](cipXMLSoapSerializer& s, btkOStream& out) {
                           s.writeSoapCallToXML(out, call, nullptr, nullptr);
                       });
}

xstring soapResponseToXML(const cipXMLSoapResponse& response) {
    return writeToText("mhvxHelper::soapResponseToXML: %S",
                       "mhvxHelper::soapResponseToXML: CIP exception: %S",
                       [&](cipXMLSoapSerializer& s, btkOStream& out) {
                           s.writeSoapResponseToXML(out, response, nullptr, nullptr);
                       });
}

xstring xanyToString(const xany& value) {
    return writeToText("mhvxHelper::xanyToString: %S",
                       "mhvxHelper::xanyToString: CIP exception: %S",
                       [&](cipXMLSoapSerializer& s, btkOStream& out) {
                           s.writeObjectToXML(out, value, nullptr, nullptr);
                       });
}

// The response is filled in place: the early return leaves it as the caller passed it, and a
// logged exception can leave it partly filled.
void xmlToSoapResponse(const xstring& text, cipXMLSoapResponse& response) {
    if (text == "")
        return;
    readFromText(text, "mhvxHelper::xmlToSoapResponse: %S",
                 "mhvxHelper::xmlToSoapResponse: CIP exception: %S",
                 [&](cipXMLSoapSerializer& s, btkIStream& in) {
                     s.readSoapResponseFromXML(in, response, nullptr, nullptr);
                 });
}

cipXMLSoapCall* xmlToSoapCall(const xstring& text) {
    // The call is made before anything is read, so the caller gets a non-null pointer to manage
    // even after the early return or a logged exception.
    auto* call = new cipXMLSoapCall();
    if (text == "")
        return call;
    readFromText(text, "mhvxHelper::xmlToSoapCall:  %S",
                 "mhvxHelper::xmlToSoapCall: CIP exception: %S",
                 [&](cipXMLSoapSerializer& s, btkIStream& in) {
                     s.readSoapCallFromXML(in, *call, nullptr, nullptr);
                 });
    return call;
}

xany stringToXany(const xstring& text) {
    // This uninitialised value is what the caller gets when the read ends in a logged exception.
    xany result = xany::uninit();
    readFromText(text, "mhvxHelper::stringToXany: %S",
                 "mhvxHelper::stringToXany: CIP exception: %S",
                 [&](cipXMLSoapSerializer& s, btkIStream& in) {
                     result = s.readObjectFromXML(in, nullptr, nullptr);
                 });
    return result;
}

cipXMLSoapConfig defaultSoapConfig() {
    if (!gDefaultConfigFilled) {
        gDefaultConfig = cipXMLcreateSoapConfigQVX05();
        // Set after the assignment, so that if creating the configuration throws, the next call
        // tries again.
        gDefaultConfigFilled = true;
    }
    return gDefaultConfig;
}

void setClient(xrchandle<Client_X12> newClient) { client() = std::move(newClient); }

}  // namespace mhvxHelper
