#pragma once
// A structure's part on a raw handle (ugc_rawhandle.h), for the tests that
// write and read structures with no tag around them: the structure written
// at level 0 in named lines, numbered lines or compact form, and read back
// through ugc_readstruct from a file holding the part. No test framework
// here: a benchmark may share it.
//
//   kNamed, kNumbered, kCompact   the field modes
//   writeStructPart   the structure written into a file; its bytes
//   putStructPart     a part put into a file as a read takes it
//   openStructPart    a handle on that file, set up for ugc_readstruct
//   readStructPart    a part read into a slot; the read's status
//   readPartsInSequence   every structure of a file of lines read in turn
//   entryOf           a table's member: name, flags and place
//   arrayOf           an array member: entryOf with its dimensions
//   structOf          a structure's entry: name, size and members
//   liveBlocks        a manager's live blocks that are not static
//   freeAll           those blocks freed

#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include "btk/mem.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ugctest {

// Field modes: named and numbered lines (the handle's data format), and the
// compact form.
constexpr int kNamed = 0;
constexpr int kNumbered = 1;
constexpr int kCompact = 5;

// Writes the structure at level 0 in mode into the file at path; the file's
// bytes.
inline std::string writeStructPart(const std::string& path, int mode, dd_entry* entry,
                                   void* object) {
    ugc_file* h = rawHandleOpen(path, 2);
    if (mode == kCompact) {
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        h->version = 1420;
        ugc_setup_transcoding(h, 0, 1, 1);
        ugc_setup_type_tables(h);
    } else {
        h->data_format = mode;
    }
    ugc_writestruct(h, 0, entry, object, nullptr);
    if (mode != kCompact)
        ugc_flush(h, 1);
    rawHandleClose(h);
    return readFile(path);
}

// How a part is read.
struct PartRead {
    btkMemMgr* pool = nullptr;  // the read's pool; the thread's when null
    // In lines the part's size is given, as a tag's is, else the part is
    // unbounded; a compact part's size is always given.
    bool knownPart = false;
    int version = 1420;     // the file's
    bool toplevel = false;  // read by ugc_readstruct_toplevel
    // When given: the bytes the pool holds at the read's end, the handle
    // still open (0 with no pool of its own).
    size_t* poolBytes = nullptr;
};

// Puts the part, in mode, into the file at path as a read takes it (lines
// end with the line that ends a file); the file's size. The part is not
// copied: some tests measure the memory a read of a large part takes.
inline size_t putStructPart(const std::string& path, int mode, const std::string& part) {
    const char* end = mode == kCompact ? "" : "#END_OF_UGC\n";
    std::ofstream(path, std::ios::binary) << part << end;
    return part.size() + std::strlen(end);
}

// A handle on the part in mode that the file at path (of fileBytes) holds,
// set up as the read of a part finds it: in lines past the structure's
// first line, in compact form its buffer filled and its tables made. Closed
// with rawHandleClose.
inline ugc_file* openStructPart(const std::string& path, int mode, size_t fileBytes,
                                const PartRead& how = {}) {
    ugc_file* h = rawHandleOpen(path, 1);
    if (how.pool)
        h->pool = how.pool;
    h->version = how.version;
    if (mode == kCompact) {
        h->flags |= UGC_BINARY;
        h->part_left = static_cast<int>(fileBytes);
        ugc22_fill_buffer(h);
        ugc_setup_transcoding(h, 0, 1, 0);
        ugc_setup_type_tables(h);
    } else {
        h->part_left = how.knownPart ? static_cast<int>(fileBytes) : -1;
        h->data_format = mode;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
    }
    return h;
}

// Reads the part, in mode, into slot through a file at path; the read's
// status.
inline int readStructPart(const std::string& path, int mode, const std::string& part,
                          dd_entry* entry, void* slot, const PartRead& how = {}) {
    ugc_file* h = openStructPart(path, mode, putStructPart(path, mode, part), how);
    const int status = how.toplevel ? ugc_readstruct_toplevel(h, 1, entry, slot)
                                    : ugc_readstruct(h, 1, entry, slot);
    if (how.poolBytes) {
        *how.poolBytes = 0;
        if (how.pool)
            memmgr_visit_blocks(how.pool,
                                [&](void*, size_t size, bool) { *how.poolBytes += size; });
    }
    rawHandleClose(h);
    return status;
}

// Reads the structures of a file of lines in mode in turn, at most `most`:
// for each, its line read at `level` and then readOne, whose text is kept;
// after them "end" when the file's end line ended them, else the handle's
// status.
inline std::string readPartsInSequence(const std::string& path, int mode, int level, int most,
                                       const std::function<std::string(ugc_file*)>& readOne) {
    ugc_file* h = rawHandleOpen(path, 1);
    h->version = 1420;
    h->part_left = -1;
    h->data_format = mode;
    char line[UGC_LINE_BUF_SIZE];
    ugc_peek_level(h);
    std::string out;
    for (int k = 0; k < most && ugc_read_value(h, line, level); ++k)
        out += readOne(h);
    out += h->status == 0 ? "end" : "status " + std::to_string(h->status);
    rawHandleClose(h);
    return out;
}

// A table's member: its name, flags and place, nothing else set.
inline dd_entry entryOf(const char* name, uint32_t flags, size_t offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = static_cast<int32_t>(offset);
    return e;
}

// An array member: its name, flags, place and dimensions (a second one of
// 0 for an array of one dimension), nothing else set.
inline dd_entry arrayOf(const char* name, uint32_t flags, size_t offset, int32_t dim0,
                        int32_t dim1 = 0) {
    dd_entry e = entryOf(name, flags, offset);
    e.dims[0] = dim0;
    e.dims[1] = dim1;
    return e;
}

// A structure's entry: its name, size and count members, nothing else set.
inline dd_entry structOf(const char* name, size_t size, dd_entry* members, int count) {
    dd_entry e = entryOf(name, DD_STRUCT, 0);
    e.size = static_cast<int32_t>(size);
    e.members = members;
    e.member_count = count;
    return e;
}

// Live blocks of a manager that are not static.
inline size_t liveBlocks(btkMemMgr* pool) {
    size_t n = 0;
    memmgr_visit_blocks(pool, [&](void*, size_t, bool isStatic) { n += !isStatic; });
    return n;
}

// Every non-static block of the pool, freed.
inline void freeAll(btkMemMgr* pool) {
    std::vector<void*> blocks;
    memmgr_visit_blocks(pool, [&](void* b, size_t, bool isStatic) {
        if (!isStatic)
            blocks.push_back(b);
    });
    for (void* b : blocks)
        rlsmem(b);
}

}  // namespace ugctest
