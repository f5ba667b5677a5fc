#pragma once
// A location type for the file layer's tests: type 13, which the system
// leaves unused, with an in-memory back end, so that registration, dispatch,
// substitutes and error paths are tested without the file system.
//
// Streams are attached by openMemory(): the stream's handle is a Cursor over
// a string. Counters record the calls that tests check.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/spg.h"

#include "btk/mem.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pfatest {

constexpr int kTestType = PfaSandbox;  // 13

struct Cursor {
    std::string data;
    size_t pos = 0;
};

struct Counters {
    int frees = 0;        // PfaFree calls
    int closes = 0;       // PfaCloseFile calls
    int closeResult = 0;  // what PfaCloseFile answers
};
inline Counters& counters() {
    static Counters c;
    return c;
}

inline Cursor* cursorOf(pfa_stream* stream) { return reinterpret_cast<Cursor*>(stream->handle); }

// Location fields: host in loc1, device in loc2, path in loc3.
inline int hostIdx(pfa*) { return 0; }
inline int deviceIdx(pfa*) { return 1; }
inline int pathIdx(pfa*) { return 2; }

inline int memFgetc(pfa*, pfa_stream* stream) {
    Cursor* c = cursorOf(stream);
    if (!c || c->pos >= c->data.size())
        return -1;
    return static_cast<unsigned char>(c->data[c->pos++]);
}

// (buffer, int* got, wanted): 0 and the bytes, 5 at the end.
inline int memRead(pfa*, pfa_stream* stream, void* buffer, void* got, int wanted) {
    Cursor* c = cursorOf(stream);
    const size_t n = std::min(size_t(wanted), c->data.size() - c->pos);
    std::memcpy(buffer, c->data.data() + c->pos, n);
    c->pos += n;
    *static_cast<int*>(got) = static_cast<int>(n);
    return n ? 0 : PFA_E_QUIT;
}

inline int memClose(pfa*, pfa_stream* stream) {
    ++counters().closes;
    delete cursorOf(stream);
    stream->handle = 0;
    return counters().closeResult;
}

inline int memShow(pfa*, pfa_stream* stream) {
    spg_printf("memory stream at %d\n", static_cast<int>(cursorOf(stream)->pos));
    return 0;
}

inline int memFree(pfa*) {
    ++counters().frees;
    return 0;
}

// Registers type 13 once per process.
inline void registerTestLocation() {
    static bool done = [] {
        pfa* first = nullptr;  // the layer sets itself up at the first handle
        pfa_alloc_kdx_file(&first);
        pfa_free_kdx_file(&first);
        pfa_loc_register_setup(kTestType);
        pfa_loc_method_register(kTestType, PfaHostIdx, PLM_CALL_F, pfaloc_entry_of(hostIdx));
        pfa_loc_method_register(kTestType, PfaDeviceIdx, PLM_CALL_F, pfaloc_entry_of(deviceIdx));
        pfa_loc_method_register(kTestType, PfaPathIdx, PLM_CALL_F, pfaloc_entry_of(pathIdx));
        pfa_loc_method_register(kTestType, PfaFgetc, PLM_CALL_FL, pfaloc_entry_of(memFgetc));
        pfa_loc_method_register(kTestType, PfaReadFile, PLM_CALL_FLPPI, pfaloc_entry_of(memRead));
        pfa_loc_method_register(kTestType, PfaCloseFile, PLM_CALL_FL, pfaloc_entry_of(memClose));
        pfa_loc_method_register(kTestType, PfaDbgShowStream, PLM_CALL_FL, pfaloc_entry_of(memShow));
        pfa_loc_method_register(kTestType, PfaFree, PLM_CALL_F, pfaloc_entry_of(memFree));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)done;
}

// A new handle of the test type.
inline pfa* newTestHandle() {
    registerTestLocation();
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    h->loc_type = kTestType;
    return h;
}

// Gives the handle an open stream over `content`.
inline void openMemory(pfa* handle, const std::string& content) {
    handle->stream = static_cast<pfa_stream*>(getmem(sizeof(pfa_stream)));
    handle->stream->handle = reinterpret_cast<intptr_t>(new Cursor{content, 0});
    handle->flags |= PFA_F_OPEN;
}

// Makes `target` the substitute stream of `handle`, which becomes open.
inline void substitute(pfa* handle, pfa* target) {
    handle->stream = static_cast<pfa_stream*>(getmem(sizeof(pfa_stream)));
    handle->stream->handle = reinterpret_cast<intptr_t>(target);
    handle->flags |= PFA_F_OPEN | PFA_F_SUBSTITUTE;
}

}  // namespace pfatest

namespace pfatest {

// A second location type on the disk: type 9 takes every method of the
// standard file system, so that moves and copies between it and type 1 take
// the road between location types on real files.
constexpr int kDiskTwinType = PfaCommonspace;  // 9

inline int twinClaim(pfa* h, void* text, void* colon, void* consumed) {
    const char* name = static_cast<const char*>(text);
    if (!name || std::strchr(name, ':') || name[0] == '/' || name[0] == '\\')
        return PFA_E_INVALID_INPUT;
    pfaloc_entry claim = nullptr;
    pfaloc_get_func_low(PfaStdFilesystem, PfaClaimLocation, PLM_CALL_FPPP, &claim);
    using Fn = int (*)(pfa*, void*, void*, void*);
    return reinterpret_cast<Fn>(claim)(h, text, colon, consumed);
}

inline void registerDiskTwin() {
    static bool done = [] {
        registerTestLocation();
        pfa_loc_register_setup(kDiskTwinType);
        pfa_loc_type_inherit_methods(kDiskTwinType, PfaStdFilesystem);
        // Absolute names stay type 1's (a handle becomes the twin's when a
        // test says so); the twin reads only the relative names of its
        // listings' entries.
        pfa_loc_method_register(kDiskTwinType, PfaClaimLocation, PLM_CALL_FPPP,
                                pfaloc_entry_of(twinClaim));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)done;
}

// A handle of the twin type for a file or (dir) a folder name.
inline pfa* newTwinHandle(const std::string& name, bool dir) {
    registerDiskTwin();
    pfa* h = dir ? pfa_new_dir_from_name(name.c_str()) : pfa_new_from_name(name.c_str());
    if (h)
        h->loc_type = kDiskTwinType;
    return h;
}

}  // namespace pfatest
