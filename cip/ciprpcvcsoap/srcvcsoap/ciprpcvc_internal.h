#pragma once
// Helpers shared by the endpoint's sources: the two kinds of trace line and
// the memory-stream conversions.

#include <memory>
#include <string>

class btkMemStream;

// Comm log (written only when standard-output logging is on or the
// application log file is open).
bool cipRpcCommLogOn();
void cipRpcCommLogLine(const std::string& line);
// A bare comm-log line (the state-machine traces).
void cipRpcCommTrace(const std::string& text);

// A level-3 line in the SOAP library's log area, when that level is loggable.
void cipSoapTrace(const char* text);

// The whole content of `stream` as text; the stream is closed.
std::string cipTakeStreamText(btkMemStream* stream);
// A new stream opened with the ASCII serializer holding `text` (taken over,
// not copied).
std::unique_ptr<btkMemStream> cipNewStreamWithText(std::string&& text);
