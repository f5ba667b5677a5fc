#pragma once
// Serialisation library: text to number conversions used by field setters.
//
// Each parser answers true and stores the value when the whole text is a
// valid lexical form, false otherwise (the output is then left untouched).
// The forms are XML Schema's:
//   int   xsd:int      optional "+" or "-", one or more decimal digits, within
//                      -2147483648 .. 2147483647 (overflow is a failure)
//   bool  xsd:boolean  "true", "false", "1", "0"
//   real  xsd:double   optional sign, digits with an optional fraction (or a
//                      fraction alone), an optional exponent "e"/"E" with
//                      optional sign; or "INF", "+INF", "-INF", "NaN".
//                      A finite text outside the double range is a failure.
// Whitespace: leading and trailing XML whitespace (space, tab, CR, LF) is
// ignored, as XML Schema's "collapse" facet does; none is allowed inside.
//
// Markers. The writer sends an uninitialised value with the marker text
// "uninit"; it converts to the kind's uninitialised sentinel (int 0x80000001,
// bool 0x81, real 9e125). The object model's marker pointers convert too:
// pointer 1 (the null text) to the null sentinel (0x80000000, 0x80, 1e126),
// pointer 2 (the uninitialised text) to the uninitialised sentinel. A null
// pointer is a failure.

// The uninitialised value's marker text on the wire.
inline constexpr const char* CIPS11N_UNINIT_TEXT = "uninit";

bool cipS11nStringToInt(const char* text, int* out);
bool cipS11nStringToBool(const char* text, unsigned char* out);
bool cipS11nStringToReal(const char* text, double* out);

inline bool cipS11nStringToInt(const char* text, int& out) {
    return cipS11nStringToInt(text, &out);
}
inline bool cipS11nStringToBool(const char* text, unsigned char& out) {
    return cipS11nStringToBool(text, &out);
}
inline bool cipS11nStringToReal(const char* text, double& out) {
    return cipS11nStringToReal(text, &out);
}

// The sentinels of the object model's plain values.
inline constexpr int CIPS11N_INT_NULL = static_cast<int>(0x80000000u);
inline constexpr int CIPS11N_INT_UNINIT = static_cast<int>(0x80000001u);
inline constexpr unsigned char CIPS11N_BOOL_NULL = 0x80;
inline constexpr unsigned char CIPS11N_BOOL_UNINIT = 0x81;
inline constexpr double CIPS11N_REAL_NULL = 1e126;
inline constexpr double CIPS11N_REAL_UNINIT = 9e125;
