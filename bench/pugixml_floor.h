#pragma once
// The floor a SOAP reader stands on: pugixml's bare parse of a text, timed
// in the same run as the reader so that their ratio can be printed.
//
// The parse works in memory already in use, as a reader in a long-running
// process does: one document and one text buffer are kept across the
// iterations (the text is copied into the buffer and parsed in place, the
// copy timed with the parse), pugixml's pages come from a list this program
// keeps (pugixml frees a document's pages at every load, and the C library
// would give them back to the system), and a few parses run before the
// timing, so the floor does not count page faults of fresh memory. This is
// the shared libpugixml the program links; the SOAP reader has its own copy,
// so the two never share memory.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace pugixml_floor {

struct alignas(alignof(std::max_align_t)) PageHeader {
    std::size_t bytes;
};

struct KeptPages {
    std::mutex lock;
    std::vector<PageHeader*> free;
};

inline KeptPages& keptPages() {
    static KeptPages* k = new KeptPages();
    return *k;
}

inline void* allocate(std::size_t bytes) {
    KeptPages& k = keptPages();
    {
        std::lock_guard<std::mutex> g(k.lock);
        for (std::size_t i = 0; i < k.free.size(); ++i) {
            if (k.free[i]->bytes >= bytes) {
                PageHeader* h = k.free[i];
                k.free[i] = k.free.back();
                k.free.pop_back();
                return h + 1;
            }
        }
    }
    auto* h = static_cast<PageHeader*>(std::malloc(sizeof(PageHeader) + bytes));
    if (!h)
        return nullptr;
    h->bytes = bytes;
    return h + 1;
}

inline void release(void* p) {
    if (!p)
        return;
    KeptPages& k = keptPages();
    std::lock_guard<std::mutex> g(k.lock);
    k.free.push_back(static_cast<PageHeader*>(p) - 1);
}

// Set once, before the program's first pugixml document holds a page.
inline bool installKeptPages() {
    static const bool done = [] {
        pugi::set_memory_management_functions(allocate, release);
        return true;
    }();
    return done;
}

}  // namespace pugixml_floor

class PugixmlWarmParser {
public:
    explicit PugixmlWarmParser(const std::string& text)
        : mInstalled(pugixml_floor::installKeptPages()), mText(text), mBuffer(text.size(), '\0') {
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
    bool mInstalled;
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
