#pragma once
// A structure held until it is accepted (ugcstruct.h, rule 15): the line
// writer holds the lines of a structure whose check left values to the
// guard during its write (line_guard 3), so that a refusal leaves nothing of
// it in the stream.

#include "coretools/ugc.h"

namespace coretools::ugcwalk {

// A structure whose check left values to the guard (line_guard 3) is held
// in the handle's buffer while it is written (rule 15): accepted, it goes
// to the stream; refused, its bytes are dropped, and with them the field
// numbers first given inside it, which a new generation gives again.
// Nested writes, made inside a hook, join the outermost held one.
class HeldLines {
public:
    explicit HeldLines(ugc_file* h);
    ~HeldLines() { end(true); }  // unwound by an exception: nothing of it
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    void end(bool refused);

private:
    ugc_file* mH;
    bool mOn;
    int mMark = 0;
    int mSize = 0;
    int mDecl = 0;
};

}  // namespace coretools::ugcwalk
