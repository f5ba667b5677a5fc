#pragma once
// The fault a SOAP server answers when serving a call raised an object-model
// exception. Both servers (the loopback and the RPC endpoint's) answer
// through this one fallback:
//   1. a fault whose detail is the exception itself;
//   2. when that cannot be written, a fault whose detail is the exception's
//      description as a string (its type name when it has none);
//   3. when that cannot be written either, the exception flies on.
// Code and string of the fault are the exception's type name.

#include <functional>
#include <string>

#include "cipsoap/soap.h"

// Turns a response into its text; may raise an object-model exception.
using cipXMLSoapResponseWriter = std::function<std::string(const cipXMLSoapResponse&)>;

// The text of the fault named `faultName` for `failure`, by the steps above.
// Raises `failure` again (its reference flies on) when no fault could be
// written.
std::string cipXMLSoapWriteFault(xcaught<xthrowable>& failure, const xstring& faultName,
                                 const cipXMLSoapResponseWriter& write);
