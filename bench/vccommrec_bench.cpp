// Writing and reading an envelope whose message carries a 64 KiB text, as a
// SOAP request travels, beside a plain writer and a plain parse of the same
// bytes: plain structs of the same fields (strings and ints), written with
// one reserve and appends, and read by one scan of the tags with each value
// copied out, the text checked for NUL bytes and its tags for balance as the
// record reader does. The plain parse's values are checked against the
// envelope's, and the plain writer's text (of the values so read) byte for
// byte against ours, before either is timed. Prints each ratio of CPU times
// with its goal: at most 2x the plain code, which has no field tables, no
// name map, no reference-counted records and no balance check of the whole
// text.

#include "vccomm/vccommrectypes.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMessageId = 901, kEntity = 3;

std::string messageBody() {
    std::string body(64 * 1024, 'x');
    for (size_t i = 0; i < body.size(); i += 61)
        body[i] = '<';
    return body;
}

vcCommEnvelope* makeEnvelope() {
    const std::string body = messageBody();
    vcCommIdentityHandle peer(new vcCommIdentity("cad", "cad", "lan://localhost:4711", ""));
    return new vcCommEnvelope(vcCommAddress(peer, kEntity), vcCommAddress(peer, kEntity),
                              vcCommMessageHandle(new vcCommMessage(kMessageId, body.c_str(), 0)));
}

// ---------------------------------------------------------------------------
// The plain comparator: the same fields in plain structs
// ---------------------------------------------------------------------------

struct PlainIdentity {
    std::string tid, gid, url, body;
};
struct PlainAddress {
    PlainIdentity identity;
    int entity = 0;
};
struct PlainMessage {
    int id = 0, sid = 0, osid = 0;
    std::string body;
};
struct PlainEnvelope {
    PlainAddress from, to;
    PlainMessage message;
};

// Writes the fields in the order the wire text has them (by name); a text
// value holding the tag byte (which would not read back) makes the text
// unsendable, as the record writer refuses it.
struct PlainWriter {
    std::string& out;
    bool sendable = true;

    void openTag(std::string_view name) {
        out += '\x01';
        out += name;
        out += '\x02';
    }
    void closeTag(std::string_view name) {
        out += '\x01';
        out += '/';
        out += name;
        out += '\x02';
    }
    void text(std::string_view name, std::string_view value) {
        sendable = sendable && std::memchr(value.data(), '\x01', value.size()) == nullptr;
        openTag(name);
        out += value;
        closeTag(name);
    }
    void number(std::string_view name, int value) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value);
        openTag(name);
        out.append(digits, end.ptr);
        closeTag(name);
    }
    void identity(const PlainIdentity& i) {
        text("GID", i.gid);
        text("IdentityBody", i.body);
        text("TID", i.tid);
        text("URL", i.url);
    }
    void address(std::string_view name, const PlainAddress& a) {
        openTag(name);
        number("Entity", a.entity);
        openTag("Identity");
        identity(a.identity);
        closeTag("Identity");
        closeTag(name);
    }
};

bool plainWrite(const PlainEnvelope& e, std::string& out) {
    out.clear();
    out.reserve(e.message.body.size() + 512);
    PlainWriter w{out};
    w.address("From", e.from);
    w.openTag("Message");
    w.number("ID", e.message.id);
    w.text("MessageBody", e.message.body);
    w.number("OSID", e.message.osid);
    w.number("SID", e.message.sid);
    w.closeTag("Message");
    w.address("To", e.to);
    return w.sendable;
}

// Calls field(name, value) for each top-level field of `text`; false when a
// tag is malformed or unbalanced.
template <class Field>
bool eachField(std::string_view text, Field&& field) {
    while (!text.empty()) {
        if (text[0] != '\x01')
            return false;
        const size_t nameEnd = text.find('\x02', 1);
        if (nameEnd == std::string_view::npos || text[1] == '/')
            return false;
        const std::string_view name = text.substr(1, nameEnd - 1);
        // The value runs to the closing tag of the same depth.
        size_t at = nameEnd + 1, depth = 0;
        for (;;) {
            const void* tag = std::memchr(text.data() + at, '\x01', text.size() - at);
            if (tag == nullptr)
                return false;
            const size_t open = static_cast<size_t>(static_cast<const char*>(tag) - text.data());
            const size_t end = text.find('\x02', open + 1);
            if (end == std::string_view::npos)
                return false;
            if (text[open + 1] != '/') {
                ++depth;
            } else if (depth > 0) {
                --depth;
            } else {
                if (text.substr(open + 2, end - open - 2) != name)
                    return false;
                if (!field(name, text.substr(nameEnd + 1, open - nameEnd - 1)))
                    return false;
                text.remove_prefix(end + 1);
                break;
            }
            at = end + 1;
        }
    }
    return true;
}

bool toInt(std::string_view v, int& out) {
    return std::from_chars(v.data(), v.data() + v.size(), out).ec == std::errc();
}

bool readIdentity(std::string_view text, PlainIdentity& i) {
    return eachField(text, [&](std::string_view name, std::string_view v) {
        if (name == "GID")
            i.gid.assign(v);
        else if (name == "IdentityBody")
            i.body.assign(v);
        else if (name == "TID")
            i.tid.assign(v);
        else if (name == "URL")
            i.url.assign(v);
        return true;
    });
}

bool readAddress(std::string_view text, PlainAddress& a) {
    return eachField(text, [&](std::string_view name, std::string_view v) {
        if (name == "Entity")
            return toInt(v, a.entity);
        if (name == "Identity")
            return readIdentity(v, a.identity);
        return true;
    });
}

bool readMessage(std::string_view text, PlainMessage& m) {
    return eachField(text, [&](std::string_view name, std::string_view v) {
        if (name == "ID")
            return toInt(v, m.id);
        if (name == "SID")
            return toInt(v, m.sid);
        if (name == "OSID")
            return toInt(v, m.osid);
        if (name == "MessageBody")
            m.body.assign(v);
        return true;
    });
}

bool plainRead(std::string_view text, PlainEnvelope& e) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return false;
    return eachField(text, [&](std::string_view name, std::string_view v) {
        if (name == "From")
            return readAddress(v, e.from);
        if (name == "To")
            return readAddress(v, e.to);
        if (name == "Message")
            return readMessage(v, e.message);
        return true;
    });
}

// The values the plain parse must find in the envelope's text.
bool readsEnvelope(const PlainEnvelope& e) {
    return e.message.body == messageBody() && e.message.id == kMessageId &&
           e.from.entity == kEntity && e.to.entity == kEntity && e.from.identity.tid == "cad" &&
           e.to.identity.url == "lan://localhost:4711";
}

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------

void BM_WriteEnvelope64K(benchmark::State& state) {
    vcCommEnvelopeHandle envelope(makeEnvelope());
    btkString text;
    for (auto _ : state) {
        envelope->ToWireString(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteEnvelope64K);

void BM_PlainWriteEnvelope64K(benchmark::State& state) {
    btkString ours;
    vcCommEnvelopeHandle(makeEnvelope())->ToWireString(ours);
    PlainEnvelope e;
    std::string text;
    if (!plainRead(ours, e) || !plainWrite(e, text) ||
        text != static_cast<const std::string&>(ours)) {
        state.SkipWithError("the plain writer's text differs from the envelope's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainWrite(e, text));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainWriteEnvelope64K);

void BM_ReadEnvelope64K(benchmark::State& state) {
    vcCommEnvelopeHandle source(makeEnvelope());
    btkString text;
    source->ToWireString(text);
    for (auto _ : state) {
        vcCommEnvelopeHandle envelope(new vcCommEnvelope(text.c_str(), text.size()));
        benchmark::DoNotOptimize(envelope.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadEnvelope64K);

// Each iteration reads into a new envelope, as the record reader does.
void BM_PlainReadEnvelope64K(benchmark::State& state) {
    vcCommEnvelopeHandle source(makeEnvelope());
    btkString text;
    source->ToWireString(text);
    PlainEnvelope check;
    if (!plainRead(text, check) || !readsEnvelope(check)) {
        state.SkipWithError("the plain parse read other values");
        return;
    }
    for (auto _ : state) {
        PlainEnvelope e;
        benchmark::DoNotOptimize(plainRead(text, e));
        benchmark::DoNotOptimize(e.message.body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainReadEnvelope64K);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU times: every benchmark here runs on one thread, and on a shared
    // machine its wall time counts other programs' turns on the core.
    printRowsHeader();
    printRow(reporter, "envelope write / plain writer", "BM_WriteEnvelope64K", "plain writer",
             "BM_PlainWriteEnvelope64K", Goal::atMost(2.0), Clock::kCpu);
    printRow(reporter, "envelope read / plain parse", "BM_ReadEnvelope64K", "plain parse",
             "BM_PlainReadEnvelope64K", Goal::atMost(2.0), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
