// The in-process loopback transport and its serving side.

#include "cipsoap/loopback.h"

#include "errors.h"

namespace {

struct SerializerHold {
  cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
  ~SerializerHold() { s->free(); }
};

}  // namespace

cipXMLSoapLoopbackServer::cipXMLSoapLoopbackServer(const char* name, cipXMLSoapProxyMap* map,
                                                   Handler handler)
    : m_name(name), m_map(map), m_handler(std::move(handler)), m_config(cipXMLcreateSoapConfigQVX05()) {}

std::string cipXMLSoapLoopbackServer::write(const cipXMLSoapResponse& response) {
  SerializerHold ser;
  ser.s->setConfig(m_config);
  ser.s->setServerUrl(m_name);
  ser.s->setProxyMap(m_map);
  return ser.s->writeSoapResponse(response);
}

std::string cipXMLSoapLoopbackServer::handle(const std::string& request) {
  cipXMLSoapCall call;
  try {
    {
      SerializerHold ser;
      ser.s->setConfig(m_config);
      ser.s->setServerUrl(m_name);
      ser.s->setProxyMap(m_map);
      ser.s->readSoapCall(request, call);
    }
    cipXMLSoapResponse response;
    response.setName(call.getName() + "Response");
    xrcunihandle<xobject> target;
    if (call.getParamCount() > 0) {
      const xany first = call.getParamValues()->get(0);
      if (!first.acceptsObject()) cipsoap::raise("The first parameter is not an object");
      target = first.toObject();  // the marker 22 gives a null handle
    }
    if (!m_handler) cipsoap::raise("No call handler");
    m_handler(target, call, response);
    return write(response);
  } catch (xthrowable* raw) {
    xcaught<xthrowable> e(raw);
    const xstring typeName(getCipTypeName(e.get()));
    const xstring faultName = call.getName().isText() ? call.getName() + "Fault" : xstring("Fault");
    try {
      cipXMLSoapResponse fault;
      fault.setKind(cipXMLSoapResponseFault);
      fault.setName(faultName);
      fault.setFaultCode(typeName);
      fault.setFaultString(typeName);
      fault.setReturnType(e->getRtti());
      fault.setObject(xany(static_cast<xobject*>(e.get())));
      return write(fault);
    } catch (xthrowable* raw2) {
      xcaught<xthrowable> e2(raw2);
      try {
        cipXMLSoapResponse fault;
        fault.setKind(cipXMLSoapResponseFault);
        fault.setName(faultName);
        fault.setFaultCode(typeName);
        fault.setFaultString(typeName);
        fault.setReturnType(cipGetRtti_string());
        cipXException* ex = cipXException::softcast(e.get());
        fault.setObject(xany(ex ? ex->getDescription() : typeName));
        return write(fault);
      } catch (xthrowable* raw3) {
        xcaught<xthrowable> e3(raw3);
        e.rethrow();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------

class cipXMLSoapLoopbackTransport : public cipXMLSoapTransport {
 public:
  explicit cipXMLSoapLoopbackTransport(cipXMLSoapLoopbackTransportFactory& f) : m_f(f) {}

  bool beginCall(const xstring&) override {
    if (m_state != 0) return false;
    m_state = 1;
    return true;
  }
  btkOStream* getRequestStream(const xstring&) override {
    m_request.Open(btkGetAsciiSerializer());
    m_state = 2;
    return &m_request;
  }
  int sendRequest() override {
    if (m_f.m_sendResult != 0) return m_f.m_sendResult;
    const std::string request = m_request.GetData();
    m_f.m_messages.push_back(request);
    std::string response = m_f.m_server.handle(request);
    m_f.m_messages.push_back(response);
    if (m_f.m_filter) response = m_f.m_filter(response);
    m_state = 3;
    if (m_f.m_drop) return 0;
    m_response.Open(btkGetAsciiSerializer());
    m_response.Write(response.data(), response.size());
    m_haveResponse = true;
    return 0;
  }
  btkIStream* getResponseStream(xstring* contentType) override {
    if (!m_haveResponse) return nullptr;
    if (contentType) *contentType = xstring("text/xml");
    m_state = 4;
    return &m_response;
  }
  bool closeResponse() override {
    m_response.Close();
    m_haveResponse = false;
    m_state = 5;
    return true;
  }
  bool endCall() override {
    m_state = 6;
    return true;
  }
  void releaseObject(xrcunihandle<xobject>) override {}

 private:
  cipXMLSoapLoopbackTransportFactory& m_f;
  btkMemStream m_request;
  btkMemStream m_response;
  bool m_haveResponse = false;
  int m_state = 0;
};

cipXMLSoapTransport* cipXMLSoapLoopbackTransportFactory::createTransport() {
  return new cipXMLSoapLoopbackTransport(*this);
}
