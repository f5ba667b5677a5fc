#pragma once
// Internal: the envelope's fixed namespaces, prefixes and element names.

namespace cipsoap {

inline constexpr const char* kUriEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kUriEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kUriXsi = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kUriXsd = "http://www.w3.org/2001/XMLSchema";
// Our own marker attributes (uninitialised values, base64 text, references).
inline constexpr const char* kUriMarker = "http://localhost/cipsoap/marker/";
inline constexpr const char* kUriXml = "http://www.w3.org/XML/1998/namespace";

inline constexpr const char* kPrefixEnvelope = "SOAP-ENV";
inline constexpr const char* kPrefixXsi = "xsi";
inline constexpr const char* kPrefixXsd = "xsd";
inline constexpr const char* kPrefixMarker = "mx";

// Element names of items without a name of their own.
inline constexpr const char* kItemElement = "item";
inline constexpr const char* kEntryElement = "entry";
inline constexpr const char* kReturnElement = "return";
inline constexpr const char* kFaultValueElement = "fault";
inline constexpr const char* kDiscrElement = "discr";
// Root of a standalone value text (writeObjectToXML); the value is its child.
inline constexpr const char* kValueRoot = "mx:value";

// Marker attributes (local names in kUriMarker).
inline constexpr const char* kAttrUninit = "uninit";  // "1": uninitialised value
inline constexpr const char* kAttrEncoding = "enc";   // "base64": text is base64
inline constexpr const char* kAttrRef = "ref";        // proxy name of a reference
inline constexpr const char* kAttrOwner = "owner";    // "receiver" or "sender"
inline constexpr const char* kOwnerReceiver = "receiver";
inline constexpr const char* kOwnerSender = "sender";

// Local type names of the basic kinds (xsd) and of the second int kind (mx).
inline constexpr const char* kTypeString = "string";
inline constexpr const char* kTypeInt = "int";
inline constexpr const char* kTypeBool = "boolean";
inline constexpr const char* kTypeReal = "double";
inline constexpr const char* kTypeInt2 = "int2";

}  // namespace cipsoap
