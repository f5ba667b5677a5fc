// Trace lines and memory-stream conversions of the endpoint.

#include "ciprpcvc_internal.h"

#include "btk/stream.h"
#include "vccomm/vccommlog.h"

// The stream stays the caller's: its text is taken and it is closed, but it is not deleted. A null
// stream gives an empty text.
std::string cipTakeStreamText(btkMemStream* stream) {
    std::string text;
    if (stream == nullptr)
        return text;
    text = stream->TakeData();
    stream->Close();
    return text;
}

std::unique_ptr<btkMemStream> cipNewStreamWithText(std::string&& text) {
    auto stream = std::make_unique<btkMemStream>();
    stream->Open(btkGetAsciiSerializer());
    stream->Adopt(std::move(text));
    return stream;
}

// ---------------------------------------------------------------------------
// SOAP library's log area, level 3
// ---------------------------------------------------------------------------

#include "btk/log.h"
#include "cipsoap/soap.h"

void cipSoapTrace(const char* text) {
    // Guards only the output: a text the caller joins beforehand, as writeResponse does with the
    // response's name, is built even when the level is off.
    if (!btkLogManager::AreaIsLoggable(CIPSOAP_LOG_AREA, 3))
        return;
    btkLogGetOStream(CIPSOAP_LOG_AREA, 3) << text << endl;
}

// ---------------------------------------------------------------------------
// Comm log
// ---------------------------------------------------------------------------

bool cipRpcCommLogOn() { return vcLogIsOn(); }

// Writes without asking whether the log is on, unlike cipRpcCommTrace; a caller that wants to skip
// building the line asks cipRpcCommLogOn first.
void cipRpcCommLogLine(const std::string& line) { vcLogWrite(line, vcLogEnd); }

void cipRpcCommTrace(const std::string& text) {
    if (!vcLogIsOn())
        return;
    vcLogWrite(text, vcLogEnd);
}
