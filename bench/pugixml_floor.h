#pragma once
// The floor a SOAP reader stands on: pugixml's bare parse of a text, timed
// in the same run as the reader so that their ratio can be printed.
//
// The parse works in memory already in use, as a reader in a long-running
// process does: one document and one text buffer are kept across the
// iterations (the text is copied into the buffer and parsed in place, the
// copy timed with the parse), and a few parses run before the timing, so
// the floor does not count page faults of fresh memory.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstring>
#include <string>

class PugixmlWarmParser {
public:
    explicit PugixmlWarmParser(const std::string& text) : mText(text), mBuffer(text.size(), '\0') {
        for (int i = 0; i < 3; ++i)
            parse();
    }
    // Parses the text once; true when pugixml accepted it.
    bool parse() {
        std::memcpy(mBuffer.data(), mText.data(), mText.size());
        return static_cast<bool>(mDoc.load_buffer_inplace(
            mBuffer.data(), mBuffer.size(), pugi::parse_default | pugi::parse_ws_pcdata,
            pugi::encoding_utf8));
    }

private:
    const std::string& mText;
    std::string mBuffer;
    pugi::xml_document mDoc;
};

inline void pugixmlParseLoop(benchmark::State& state, const std::string& text) {
    PugixmlWarmParser parser(text);
    for (auto _ : state) {
        const bool ok = parser.parse();
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
