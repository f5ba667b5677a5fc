// Fuzz entry for the record reader: one input is one text received from a
// peer. Crashes and sanitizer reports are the main finding; beyond them a
// refused text must leave the envelope as it was, and an accepted one must
// write and read back to the same text.

#include "vccomm/vccommevt.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string textOf(vcCommRecordInterface& record) {
    btkString out;
    return record.ToString(out);
}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool hasNul = text.find('\0') != std::string::npos;
    const bool parses =
        !hasNul && (text.find('\x01') == std::string::npos || IsWellFormed(text.c_str()));

    // A record without fields has nothing to convert: it accepts exactly the
    // texts whose tags balance.
    vcCommRecord empty;
    check(empty.FromWireString(text.c_str(), text.size()) == parses);

    vcCommEnvelope envelope("");
    const std::string before = textOf(envelope);
    if (envelope.FromWireString(text.c_str(), text.size())) {
        btkString wire;
        if (envelope.ToWireString(wire)) {
            vcCommEnvelope again(wire.c_str(), wire.size());
            check(textOf(again) == std::string(wire));
        }
    } else if (!parses) {
        check(textOf(envelope) == before);  // refused text changes nothing
    }

    // The events read their payload from the body as well.
    vcCommMessage generic;
    if (generic.FromWireString(text.c_str(), text.size())) {
        vcCommQueueEvents::vcMsgCommAccepted accepted(generic);
        vcCommDispatcherEvents::vcMsgCommIdentity identity(generic);
        btkString out;
        accepted.ToWireString(out);
        identity.ToWireString(out);
    }

    btkString unescaped;
    if (!hasNul && UnescapeValue(text.c_str(), unescaped) &&
        unescaped.find('\0') == std::string::npos) {
        btkString back;
        check(UnescapeValue(EscapeValue(unescaped.c_str()).c_str(), back) && back == unescaped);
    }
    return 0;
}
