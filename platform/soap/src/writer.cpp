// The XML writer: values, objects by value and by reference.

#include "writer.h"

#include <charconv>

#include "errors.h"
#include "names.h"
#include "xmltext.h"

namespace cipsoap {

namespace {
const char* const kXsdString = "xsd:string";
const char* const kXsdInt = "xsd:int";
const char* const kXsdBool = "xsd:boolean";
const char* const kXsdReal = "xsd:double";
const char* const kMxInt2 = "mx:int2";

void appendDecl(std::string& out, std::string_view prefix, std::string_view uri) {
  out += " xmlns:";
  out += prefix;
  out += "=\"";
  appendEscapedAttr(out, uri);
  out += '"';
}
}  // namespace

XmlWriter::XmlWriter(const cipXMLSoapConfig& config, cipXMLSoapProxyMap* map, cipS11nContext* ctx)
    : m_config(config), m_map(map), m_ctx(ctx), m_bindings(cipS11nRttiUriBindings()) {
  m_out.reserve(4096);
}

void XmlWriter::openRoot(const char* qname) {
  m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
  m_out += qname;
  appendDecl(m_out, kPrefixEnvelope, kUriEnvelope);
  appendDecl(m_out, kPrefixXsi, kUriXsi);
  appendDecl(m_out, kPrefixXsd, kUriXsd);
  appendDecl(m_out, kPrefixMarker, kUriMarker);
  for (const auto& b : m_bindings) {
    if (isNcName(b.first)) appendDecl(m_out, b.first, b.second);
  }
  if (std::string_view(qname) == "SOAP-ENV:Envelope") {
    m_out += " SOAP-ENV:encodingStyle=\"";
    m_out += kUriEncoding;
    m_out += '"';
  }
  m_out += '>';
}

void XmlWriter::openElement(const char* qname) {
  m_out += '<';
  m_out += qname;
  m_out += '>';
}

void XmlWriter::closeElement(const char* qname) {
  m_out += "</";
  m_out += qname;
  m_out += '>';
}

void XmlWriter::textElement(const char* name, const xstring& text) {
  m_out += '<';
  m_out += name;
  m_out += '>';
  if (!xmlCanCarry(text.view())) raise(std::string("Text of ") + name + " cannot be carried in XML");
  appendEscapedText(m_out, text.view());
  closeElement(name);
}

std::string XmlWriter::elementName(const xstring& name) const {
  if (name.isNull() || name.isUninit() || name.isEmpty()) return kItemElement;
  if (!isNcName(name.view())) raise("Invalid element name " + quote(name.view()));
  return std::string(name.view());
}

void XmlWriter::openValue(const std::string& name, const char* typeQName) {
  m_out += '<';
  m_out += name;
  if (typeQName && *typeQName) {
    m_out += " xsi:type=\"";
    m_out += typeQName;
    m_out += '"';
  }
}

void XmlWriter::writeNil(const std::string& name) {
  m_out += '<';
  m_out += name;
  m_out += " xsi:nil=\"true\"/>";
}

void XmlWriter::writeUninit(const std::string& name, const char* typeQName) {
  openValue(name, typeQName);
  m_out += " mx:uninit=\"1\"/>";
}

void XmlWriter::writeTextValue(const std::string& name, const char* typeQName, std::string_view text) {
  openValue(name, typeQName);
  m_out += '>';
  m_out += text;  // numbers and booleans need no escaping
  m_out += "</";
  m_out += name;
  m_out += '>';
}

void XmlWriter::writeStringValue(const std::string& name, const xstring& value) {
  if (value.isNull()) return writeNil(name);
  if (value.isUninit()) return writeUninit(name, kXsdString);
  std::string encoded;
  std::string_view text = value.view();
  if (cipUTF8Encoder* enc = m_config.getEncoder()) {
    encoded = enc->encode(text);
    text = encoded;
  }
  openValue(name, kXsdString);
  if (xmlCanCarry(text)) {
    m_out += '>';
    appendEscapedText(m_out, text);
  } else {
    m_out += " mx:enc=\"base64\">";
    m_out += base64Encode(text);
  }
  m_out += "</";
  m_out += name;
  m_out += '>';
}

std::string XmlWriter::typeName(const cipS11nRtti* desc) const {
  const std::string prefix = desc->getWirePrefix();
  const std::string local = desc->getWireLocalName();
  if (!isNcName(local)) raise("Invalid wire name " + quote(desc->getWireName()));
  if (!prefix.empty()) {
    bool bound = prefix == kPrefixXsd;
    for (const auto& b : m_bindings) bound = bound || b.first == prefix;
    if (!bound) raise("Wire name " + quote(desc->getWireName()) + " has an unregistered prefix");
  }
  return desc->getWireName();
}

void XmlWriter::writeReference(const std::string& name, const cipS11nRtti* desc, const xstring& ref,
                               const char* owner) {
  if (ref.isNull() || ref.isUninit() || !xmlCanCarry(ref.view())) {
    raise("Invalid proxy name " + quote(ref.view()));
  }
  const std::string type = desc ? typeName(desc) : std::string();
  openValue(name, type.c_str());
  m_out += " mx:ref=\"";
  appendEscapedAttr(m_out, ref.view());
  m_out += "\" mx:owner=\"";
  m_out += owner;
  m_out += "\"/>";
}

void XmlWriter::writeObjectValue(const std::string& name, xobject* obj) {
  if (obj == nullptr) return writeNil(name);
  if (obj == xUninitObject()) return writeUninit(name, nullptr);

  const cipS11nRtti* desc = cipS11nRttiFindForClass(obj->giveRtti());

  // A proxy stands for an object of the receiver: write its name.
  if (cipSoapProxy* proxy = cipSoapProxyOf(obj)) {
    return writeReference(name, desc, proxy->getName(), kOwnerReceiver);
  }
  if (!desc) raise(std::string("No serialisation descriptor for ") + getCipTypeName(obj));

  // A local object of a remoted interface stays here: publish it and send
  // its name.
  if (desc->getS11nKind() == cipS11nKind::Proxy) {
    if (!m_map) raise(std::string("No proxy map to publish ") + getCipTypeName(obj));
    const xstring ref = m_map->getObjectName(xrcunihandle<xobject>(obj));
    return writeReference(name, desc, ref, kOwnerSender);
  }
  if (desc->getS11nKind() == cipS11nKind::Basic || desc->getS11nKind() == cipS11nKind::DictEntry) {
    raise(std::string("Not an object type: ") + desc->getWireName());
  }
  if (static_cast<int>(m_frames.size()) >= m_config.getMaxDepth()) {
    raise("Nesting deeper than " + std::to_string(m_config.getMaxDepth()) + " levels");
  }
  const std::string type = typeName(desc);
  openValue(name, type.c_str());
  m_out += '>';
  // Hold the object while its content is written.
  xrcunihandle<xobject> hold(obj);
  m_frames.push_back(Frame{desc});
  desc->writeContent(obj, *this);
  if (m_frames.back().inEntry) raise(std::string("Unterminated dictionary entry in ") + type);
  m_frames.pop_back();
  m_out += "</";
  m_out += name;
  m_out += '>';
}

void XmlWriter::setAny(const xstring& name, const xany& value) {
  const std::string n = elementName(name);
  switch (value.getKind()) {
    case xany::Uninit: return writeUninit(n, nullptr);
    case xany::Null: return writeNil(n);
    case xany::Int: return setInt(name, value.toInt());
    case xany::Bool: return setBool(name, value.toBool());
    case xany::Real: return setReal(name, value.toReal());
    case xany::String: return writeStringValue(n, value.toXString());
    case xany::Int2: {
      char buf[16];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.toInt());
      (void)ec;
      return writeTextValue(n, kMxInt2, std::string_view(buf, static_cast<std::size_t>(end - buf)));
    }
    case xany::Object: return writeObjectValue(n, value.toObject());
  }
  raise("Unknown value kind " + std::to_string(static_cast<int>(value.getKind())));
}

void XmlWriter::setBool(const xstring& name, unsigned char value) {
  const std::string n = elementName(name);
  if (value == XBOOL_NULL) return writeNil(n);
  if (value == XBOOL_UNINIT) return writeUninit(n, kXsdBool);
  writeTextValue(n, kXsdBool, value ? "true" : "false");
}

void XmlWriter::setInt(const xstring& name, int value) {
  const std::string n = elementName(name);
  if (value == XINT_NULL) return writeNil(n);
  if (value == XINT_UNINIT) return writeUninit(n, kXsdInt);
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  writeTextValue(n, kXsdInt, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void XmlWriter::setReal(const xstring& name, double value) {
  const std::string n = elementName(name);
  if (xRealIsNull(value)) return writeNil(n);
  if (xRealIsUninit(value)) return writeUninit(n, kXsdReal);
  writeTextValue(n, kXsdReal, formatReal(value));
}

void XmlWriter::setString(const xstring& name, const xstring& value) {
  writeStringValue(elementName(name), value);
}

void XmlWriter::setObject(const xstring& name, xobject* value) { writeObjectValue(elementName(name), value); }
void XmlWriter::setUnion(const xstring& name, xobject* value) { writeObjectValue(elementName(name), value); }
void XmlWriter::setArray(const xstring& name, xobject* value) { writeObjectValue(elementName(name), value); }
void XmlWriter::setSequence(const xstring& name, xobject* seq, int) { writeObjectValue(elementName(name), seq); }
void XmlWriter::setDictionary(const xstring& name, xobject* dict, int) {
  writeObjectValue(elementName(name), dict);
}

void XmlWriter::beginEntry() {
  if (m_frames.empty() || m_frames.back().desc->getS11nKind() != cipS11nKind::Dictionary) {
    raise("beginEntry outside a dictionary");
  }
  Frame& f = m_frames.back();
  if (f.inEntry) raise("beginEntry inside an entry");
  f.inEntry = true;
  const auto* dict = static_cast<const cipS11nRttiDictionary*>(f.desc);
  const cipS11nRttiDictEntry* entry = dict->getEntry();
  const std::string type = entry && *entry->getWireName() ? typeName(entry) : std::string();
  openValue(kEntryElement, type.c_str());
  m_out += '>';
}

void XmlWriter::endEntry() {
  if (m_frames.empty() || !m_frames.back().inEntry) raise("endEntry without beginEntry");
  m_frames.back().inEntry = false;
  closeElement(kEntryElement);
}

}  // namespace cipsoap
