#pragma once
// Object model: load-time registration.
//
// When libxobject.so is loaded, one initialiser enters the descriptors of the
// library's own classes in the type map, in this order: cipXException,
// cipXArgs, cipXFunc, cipXExternFunc, cipXNull, cipXTypeMismatch,
// cipXInvalidArrayIndex, cipXInvalidSeqIndex, cipXInvalidDictIndex,
// cipXInvalidDictKey, cipXNegativeIndex, cipXNotInitialized,
// cipXRefCountable, cipXNativeException, cipXConnectionClosed,
// cipXSerialization, cipXSoapFault, cipXSoapTransport,
// cipXSoapHttpTransport, then xboolsequence, xintsequence, xrealsequence,
// xstringsequence, xanysequence, xbooldictionary, xrealdictionary,
// xintdictionary, xstringdictionary, xanydictionary (29 descriptors). The
// basic descriptors (cipGetRtti_*) are not map entries.
//
// Calling it again changes nothing (every getter is lazy and idempotent).

constexpr int XOBJECT_REGISTERED_TYPES = 29;

void xobjectRegisterTypes();
