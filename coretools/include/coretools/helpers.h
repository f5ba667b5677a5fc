#pragma once
// Area runtime: small helpers of the runtime services.

// The string-precision callback of the formatter's legacy path: `conversion`
// is a conversion text such as "%-8.5s"; when it has a precision N and
// `text` is longer than N bytes, `text` is cut in place after the last whole
// character that ends within N bytes (after the first character when even
// that does not fit).
void cut_string_to_precision(const char* conversion, char* text);
