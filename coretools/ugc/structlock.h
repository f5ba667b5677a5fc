#pragma once
// One top-level structure operation at a time (ugc.h, "One structure
// operation at a time"): the process-wide lock the public structure calls
// take. Recursive within a thread: only the outermost call of a thread takes
// it, nested calls (hooks, pointed structures, the tag layer's calls) count
// a per-thread depth, one compare. Held by a scope guard, so that a format
// error thrown through a call (the read protection off included) gives it
// back. A child forked while another thread holds it finds it free; a child
// forked by the thread holding it (from a hook) holds it as that thread
// did, so the operation it is inside ends as it would have.

namespace coretools::ugclock {

// Structure operations under way on this thread.
extern thread_local constinit int tDepth;

// The lock itself: taken by the outermost call of a thread, given back by it.
void take();
void give();

// The guard of one public structure call.
class StructureOperation {
public:
    StructureOperation() {
        if (tDepth == 0)
            take();
        ++tDepth;
    }
    ~StructureOperation() {
        if (--tDepth == 0)
            give();
    }
    StructureOperation(const StructureOperation&) = delete;
    StructureOperation& operator=(const StructureOperation&) = delete;
};

}  // namespace coretools::ugclock
