#pragma once
// Raw container handles for the tests that drive the byte, line and
// structure layers below the open paths: set up by hand in one place rather
// than in each test file.
//
//   BareHandle       a handle without a file (ugc_alloc_handle), for the
//                    layers that only need its pool and tables
//   rawHandleOpen    a handle on a file as an open leaves it, without a
//                    header: the name parsed, the open mode set, the stream
//                    opened and the buffer made
//   rawHandleClose   its end: the stream closed, the buffer released, the
//                    handle disposed of with its pfa

#include "coretools/pfa.h"
#include "coretools/ugc.h"
#include "coretools/ugcio.h"

#include <string>

namespace ugctest {

// A handle without a file, disposed of at the end of the scope unless a test
// released it itself.
struct BareHandle {
    BareHandle() { ugc_alloc_handle(&h); }
    ~BareHandle() {
        if (ugc_is_valid(h))
            ugc_dispose(&h, 0);
    }
    BareHandle(const BareHandle&) = delete;
    BareHandle& operator=(const BareHandle&) = delete;
    ugc_file* h = nullptr;
};

// A handle on the file at path in open mode `mode` (1 read, 2 write, ...);
// *opened (when given) tells whether the stream opened.
inline ugc_file* rawHandleOpen(const std::string& path, int mode, bool* opened = nullptr) {
    ugc_file* h = nullptr;
    ugc_alloc_file(&h);
    pfa_parse_name(h->pfa, 1, path.c_str());
    ugc_set_open_mode(h, mode);
    const bool open = pfa_fopen(h->pfa, 0, h->fopen_mode) == 0;
    if (opened)
        *opened = open;
    ugc_write_buffer_alloc(h);
    return h;
}

// Closes what rawHandleOpen made; h becomes null. Writers flush first.
inline void rawHandleClose(ugc_file*& h) {
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

}  // namespace ugctest
