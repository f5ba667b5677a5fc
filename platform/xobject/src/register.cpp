// Load-time registration of the library's own descriptors, in one place and
// one order: the exceptions and call types first, then the collections.
#include "xobject/xcollections.h"
#include "xobject/xexception.h"
#include "xobject/xregister.h"

void xobjectRegisterTypes() {
    cipXException::getClassRtti();
    cipXArgs::getClassRtti();
    cipXFunc::getClassRtti();
    cipXExternFunc::getClassRtti();
    cipXNull::getClassRtti();
    cipXTypeMismatch::getClassRtti();
    cipXInvalidArrayIndex::getClassRtti();
    cipXInvalidSeqIndex::getClassRtti();
    cipXInvalidDictIndex::getClassRtti();
    cipXInvalidDictKey::getClassRtti();
    cipXNegativeIndex::getClassRtti();
    cipXNotInitialized::getClassRtti();
    cipXRefCountable::getClassRtti();
    cipXNativeException::getClassRtti();
    cipXConnectionClosed::getClassRtti();
    cipXSerialization::getClassRtti();
    cipXSoapFault::getClassRtti();
    cipXSoapTransport::getClassRtti();
    cipXSoapHttpTransport::getClassRtti();
    xboolsequence::getClassRtti();
    xintsequence::getClassRtti();
    xrealsequence::getClassRtti();
    xstringsequence::getClassRtti();
    xanysequence::getClassRtti();
    xbooldictionary::getClassRtti();
    xrealdictionary::getClassRtti();
    xintdictionary::getClassRtti();
    xstringdictionary::getClassRtti();
    xanydictionary::getClassRtti();
}

namespace {
// The library's one initialiser.
const bool registered = (xobjectRegisterTypes(), true);
}  // namespace
