#pragma once
// The floor a SOAP reader stands on: pugixml's bare parse of a text, timed
// in the same run as the reader so that their ratio can be printed.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>

inline void pugixmlParseLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        pugi::xml_document doc;
        pugi::xml_parse_result r =
            doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                            pugi::encoding_utf8);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
