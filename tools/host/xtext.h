#pragma once
// An RPC text as the transcript shows it: "null" for a null text.

#include <xobject/xstring.h>

#include <string>

inline std::string text(const xstring& s) { return s.isNull() ? std::string("null") : s.str(); }
