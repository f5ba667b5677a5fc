#pragma once
// Area text: right-to-left texts (Hebrew) from logical into visual order by a
// simplified bidirectional rule.
//
// Only the first line (up to a line feed) is reordered; the rest of the text
// follows unchanged. Latin letters are left-to-right, btk_iswrtol units
// right-to-left, digits weak, tabs skipped, everything else neutral; a
// protected span (0x01 ... 0x02) counts as one neutral unit.

#include "coretools/cttypes.h"

// 1 with *out a new getmem text in visual order (the caller frees it); 0 when
// the text needs no change: *out is then text itself, not to be freed.
// rtl_base non-zero makes the paragraph right-to-left. A null text answers 0.
int wcs_logical_to_visual(const wchar16* text, wchar16** out, int rtl_base);
