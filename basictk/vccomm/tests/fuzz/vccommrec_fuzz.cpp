// Fuzz entry for the record reader: one input is one text received from a
// peer. Crashes and sanitizer reports are the main finding; beyond them a
// refused text must leave the envelope as it was, and an accepted one must
// write and read back to the same text.

#include "fuzz_entry.h"

#include "vccomm/vccommevt.h"

namespace {

std::string tagged(const std::string& name, const std::string& value) {
    return "\x01" + name + "\x02" + value + "\x01/" + name + "\x02";
}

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
        // A text the writer refuses leaves nothing to send.
        btkString out;
        check(accepted.ToWireString(out) || out.empty());
        check(identity.ToWireString(out) || out.empty());
    }

    btkString unescaped;
    if (!hasNul && UnescapeValue(text.c_str(), unescaped) &&
        unescaped.find('\0') == std::string::npos) {
        btkString back;
        check(UnescapeValue(EscapeValue(unescaped.c_str()).c_str(), back) && back == unescaped);
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    const std::string identity = tagged("GID", "cad") + tagged("IdentityBody", "") +
                                 tagged("TID", "cad") + tagged("URL", "lan://localhost:1");
    const std::string address = tagged("Entity", "3") + tagged("Identity", identity);
    return {
        "",
        tagged("From", address) +
            tagged("Message", tagged("ID", "-9") +
                                  tagged("MessageBody", tagged("Identity", identity)) +
                                  tagged("OSID", "0") + tagged("SID", "4")) +
            tagged("To", address),
        tagged("ID", "-4") +
            tagged("MessageBody", tagged("Acceptor", "1") + tagged("Connection", "2")),
        tagged("ID", "901") + tagged("MessageBody", tagged("Request", "<a>%3C</a>")),
    };
}
