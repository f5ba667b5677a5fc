#pragma once
// SOAP calls, responses and values to their XML texts and back, so that they
// can be kept, logged or passed as plain text; and the process-wide handle of
// the host's client.
//
// Every converter uses its own serializer instance with a copy of one
// process-wide default configuration. An object-model exception is caught and
// logged at level 0 through the debug log holder; the caller gets what was
// made before it (a partial or empty text, an untouched response, an empty
// call, an uninitialised value). Other exceptions pass through.

#include <cipsoap/soap.h>

#include "appadapter_x12_i.h"

namespace mhvxHelper {

xstring soapCallToXML(const cipXMLSoapCall& call);
xstring soapResponseToXML(const cipXMLSoapResponse& response);
// The empty text leaves the response as it was.
void xmlToSoapResponse(const xstring& text, cipXMLSoapResponse& response);
// A new call owned by the caller; the empty text gives the empty call.
cipXMLSoapCall* xmlToSoapCall(const xstring& text);
xstring xanyToString(const xany& value);
xany stringToXany(const xstring& text);
// A copy of the default configuration, filled from the SOAP library's named
// one on first use.
cipXMLSoapConfig defaultSoapConfig();
// Replaces the process-wide client (null clears it).
void setClient(xrchandle<Client_X12> client);

}  // namespace mhvxHelper
