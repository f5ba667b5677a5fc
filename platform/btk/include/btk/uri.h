#pragma once
// URI splitting for the base library: "scheme://host[:port][/path]".

#include <string>

// Splits `text` into its parts. Answers false when the text is not of that
// form: no "://", an empty or malformed scheme, or a port that is not all
// decimal digits or does not fit an int. `port` is -1 when the text names
// none; `path` keeps its leading "/" (empty when there is none). The host is
// taken as written (it may be empty); on false the outputs are unspecified.
bool btkParseURI(const std::string& text, std::string& scheme, std::string& host, int& port,
                 std::string& path);
