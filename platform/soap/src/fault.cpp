// The servers' fault fallback.

#include "cipsoap/fault.h"

namespace {

// Turns a caught failure into the text of a fault response, trying a rich form before a plain one.
// The first attempt sends the failed object itself, the second only a string, and both use the
// same head. If neither can be written, the original failure is thrown again.
void setFaultHead(cipXMLSoapResponse& fault, const xstring& faultName, const xstring& typeName) {
    fault.setKind(cipXMLSoapResponseFault);
    fault.setName(faultName);
    fault.setFaultCode(typeName);
    fault.setFaultString(typeName);
}

}  // namespace

std::string cipXMLSoapWriteFault(xcaught<xthrowable>& failure, const xstring& faultName,
                                 const cipXMLSoapResponseWriter& write) {
    xobject* failed = xAsObject(failure.get());
    const xstring typeName(getCipTypeName(failed));
    std::string text;
    bool written = false;
    // A step whose fault cannot be written is dropped for the next.
    const auto dropped = [](xthrowable*) {};
    xtry<xthrowable>(
        [&] {
            cipXMLSoapResponse fault;
            setFaultHead(fault, faultName, typeName);
            fault.setReturnType(failed->getRtti());
            fault.setObject(xany(failed));
            text = write(fault);
            // Set only after write returns, so a throw in any step above leaves it false and the
            // string form is tried.
            written = true;
        },
        dropped);
    if (written)
        return text;
    xtry<xthrowable>(
        [&] {
            cipXMLSoapResponse fault;
            setFaultHead(fault, faultName, typeName);
            fault.setReturnType(cipGetRtti_string());
            cipXException* described = cipXException::softcast(failed);
            // A failure that is not a cipXException offers no description, so its type name is
            // sent.
            fault.setObject(xany(described ? described->getDescription() : typeName));
            text = write(fault);
            written = true;
        },
        dropped);
    if (written)
        return text;
    failure.rethrow();
}
