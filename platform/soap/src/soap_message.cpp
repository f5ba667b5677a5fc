// Calls, responses, the proxy part and the small interfaces' destructors.

#include "cipsoap/soap.h"
#include "errors.h"

cipXMLSoapProxyMap::~cipXMLSoapProxyMap() = default;
cipUTF8Encoder::~cipUTF8Encoder() = default;
cipXMLSoapTransport::~cipXMLSoapTransport() = default;
cipXMLSoapTransportFactory::~cipXMLSoapTransportFactory() = default;

// ---------------------------------------------------------------------------
// Proxy part
// ---------------------------------------------------------------------------

xrttiobject* cipGetRtti_soapproxy() {
  static xrttiobject* desc = [] {
    auto* d = new xrttiobject();
    d->initializeRttiObject("cipsoap::SoapProxy", 1, 0, nullptr);
    cipRttiAddToMap(d);
    return d;
  }();
  return desc;
}

cipSoapProxy* cipSoapProxyOf(xobject* obj) {
  if (xIsNullOrMarker(obj)) return nullptr;
  return static_cast<cipSoapProxy*>(obj->dyndowncast_i(cipGetRtti_soapproxy()));
}

// ---------------------------------------------------------------------------
// cipXMLSoapCall
// ---------------------------------------------------------------------------

cipXMLSoapCall::cipXMLSoapCall() = default;
cipXMLSoapCall::~cipXMLSoapCall() = default;

void cipXMLSoapCall::initialize(xstring name, xrtti* resultRtti, xrchandle<xstringsequence> names,
                                xrchandle<xanysequence> values, bool flag) {
  m_name = std::move(name);
  m_result = resultRtti;
  m_names = std::move(names);
  m_values = std::move(values);
  m_flag = flag;
}

int cipXMLSoapCall::getParamCount() const {
  const int n = m_names ? m_names->size() : 0;
  const int v = m_values ? m_values->size() : 0;
  return n < v ? n : v;
}

bool cipXMLSoapCall::hasParam(const xstring& name) const {
  const int n = getParamCount();
  for (int i = 0; i < n; ++i) {
    if (m_names->get(i) == name) return true;
  }
  return false;
}

xany cipXMLSoapCall::getParamByName(const xstring& name) const {
  const int n = getParamCount();
  for (int i = 0; i < n; ++i) {
    if (m_names->get(i) == name) return m_values->get(i);
  }
  cipsoap::raise("Missing parameter: " + std::string(name.view()));
}

void cipXMLSoapCall::addParam(const xstring& name, const xany& value) {
  if (!m_names) m_names = xstringsequence::create();
  if (!m_values) m_values = xanysequence::create();
  m_names->append(name);
  m_values->append(value);
}

void cipXMLSoapCall::clear() {
  m_name = xstring();
  m_result = nullptr;
  m_names = nullptr;
  m_values = nullptr;
  m_flag = false;
}

// ---------------------------------------------------------------------------
// cipXMLSoapResponse
// ---------------------------------------------------------------------------

cipXMLSoapResponse::cipXMLSoapResponse() = default;
cipXMLSoapResponse::~cipXMLSoapResponse() = default;

void cipXMLSoapResponse::clear() {
  m_kind = cipXMLSoapResponseNone;
  m_name = xstring();
  m_value = xany();
  m_faultCode = xstring();
  m_faultString = xstring();
  m_returnType = nullptr;
}

cipXMLSoapConfig cipXMLcreateSoapConfigQVX05() { return cipXMLSoapConfig(); }
