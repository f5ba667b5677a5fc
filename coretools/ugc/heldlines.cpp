// A structure held until it is accepted (heldlines.h).

#include "heldlines.h"

#include "linecheck.h"

#include "coretools/ugcio.h"

namespace coretools::ugcwalk {

HeldLines::HeldLines(ugc_file* h) : mH(h), mOn(h->line_guard == 3 && !(h->flags & UGC_HELD_LINES)) {
    if (!mOn)
        return;
    if (!(h->flags & UGC_DIRTY) && h->buf_len > 0) {
        // What a read left in the buffer goes, as an append drops it.
        int pos = 0;
        ugc_tell(h, &pos);
        ugc_reset_buffer(h);
        ugc_seek(h, pos);
    }
    mMark = h->buf_pos;
    mSize = h->buf_size;
    mDecl = h->decl_count;
    h->flags |= UGC_HELD_LINES;
}

void HeldLines::end(bool refused) {
    if (!mOn)
        return;
    mOn = false;
    mH->flags &= ~UGC_HELD_LINES;
    if (refused) {
        mH->buf_pos = mMark;
        mH->bin_ptr = mH->buf + mMark;
        if (mMark == 0)
            mH->flags &= ~UGC_DIRTY;
        if (mH->data_format == 1 && mH->decl_count != mDecl) {
            mH->decl_count = mDecl;
            ugc_count_write();
        }
    }
    mH->buf_size = mSize;
    if (mH->buf_pos >= mSize)
        ugc_flush(mH, 0);
}

}  // namespace coretools::ugcwalk
