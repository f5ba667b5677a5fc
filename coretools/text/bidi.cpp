// Right-to-left visual reordering of the first line of a wide text: runs of
// right-to-left letters are reversed, numbers inside them keep their order,
// mirrored brackets are swapped, and a right-to-left paragraph is reversed
// as a whole.

#include "coretools/bidi.h"

#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum class Dir { Ltr, Rtl, Weak, Tab, Neutral };

Dir dirOf(wchar16 c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return Dir::Ltr;
    if (btk_iswrtol(c))
        return Dir::Rtl;
    if (btk_iswdigit(c))
        return Dir::Weak;
    if (c == u'\t')
        return Dir::Tab;
    return Dir::Neutral;
}

bool isNumberSeparator(wchar16 c) {
    return c == u'#' || c == u'$' || c == u'%' || c == u',' || c == u'.' || c == u'/' || c == u':';
}

// The end of the protected span that starts at i (the index after its 0x02),
// or i when no span starts there: a 0x01 with a 0x02 before the next 0x01.
int spanEnd(const wchar16* s, int i, int end) {
    if (s[i] != 1)
        return i;
    for (int j = i + 1; j < end; ++j) {
        if (s[j] == 1)
            return i;
        if (s[j] == 2)
            return j + 1;
    }
    return i;
}

struct Segment {
    int start;
    int end;
    bool rtl;
};

void reverse(wchar16* s, int a, int b) { std::reverse(s + a, s + b); }

}  // namespace

int wcs_logical_to_visual(const wchar16* text, wchar16** out, int rtl_base) {
    if (!out)
        return 0;
    *out = const_cast<wchar16*>(text);
    if (!text)
        return 0;
    const Dir base = rtl_base ? Dir::Rtl : Dir::Ltr;
    int lineEnd = 0;
    while (text[lineEnd] && text[lineEnd] != u'\n')
        ++lineEnd;

    // 1. Boundaries: neutrals between runs take the base direction, other
    // neutrals stay with the run before them.
    std::vector<int> bounds;
    Dir cur = base;
    int pending = -1;
    for (int i = 0; i < lineEnd;) {
        const int span = spanEnd(text, i, lineEnd);
        if (span != i) {
            if (pending < 0)
                pending = i;
            i = span;
            continue;
        }
        const Dir d = dirOf(text[i]);
        if (d == Dir::Neutral) {
            if (pending < 0)
                pending = i;
        } else if (d == Dir::Weak) {
            pending = -1;
        } else if (d == Dir::Ltr || d == Dir::Rtl) {
            if (d != cur) {
                bounds.push_back(d == base && pending >= 0 ? pending : i);
                cur = d;
            }
            pending = -1;
        }
        ++i;
    }
    if (pending >= 0 && cur != base)
        bounds.push_back(pending);

    // Segments: before the first boundary the base direction, then
    // alternating.
    std::vector<Segment> segments;
    {
        int start = 0;
        bool rtl = rtl_base != 0;
        for (int b : bounds) {
            if (b > start)
                segments.push_back({start, b, rtl});
            start = b;
            rtl = !rtl;
        }
        if (lineEnd > start)
            segments.push_back({start, lineEnd, rtl});
    }

    // 2. Numbers inside right-to-left segments, up to their last digit.
    std::vector<std::pair<int, int>> numbers;
    for (const Segment& seg : segments) {
        if (!seg.rtl)
            continue;
        for (int i = seg.start; i < seg.end;) {
            const int span = spanEnd(text, i, seg.end);
            if (span != i) {
                i = span;
                continue;
            }
            if (dirOf(text[i]) != Dir::Weak) {
                ++i;
                continue;
            }
            int last = i;
            int j = i + 1;
            while (j < seg.end && (dirOf(text[j]) == Dir::Weak || isNumberSeparator(text[j]))) {
                if (dirOf(text[j]) == Dir::Weak)
                    last = j;
                ++j;
            }
            numbers.push_back({i, last - i + 1});
            i = last + 1;
        }
    }

    // 3. Nothing to do for a left-to-right paragraph without right-to-left runs.
    if (!rtl_base && bounds.empty() && numbers.empty())
        return 0;

    // 4. A copy with the numbers pre-reversed, so that reversing their run
    // puts them back in order.
    const int total = wcs_len(text);
    auto* visual =
        static_cast<wchar16*>(getmem(sizeof(wchar16) * (static_cast<size_t>(total) + 1)));
    if (!visual)
        return 0;
    std::memcpy(visual, text, sizeof(wchar16) * (static_cast<size_t>(total) + 1));
    for (const auto& [start, length] : numbers)
        if (length > 1)
            reverse(visual, start, start + length);

    // 5. The segments that start at the first, third, ... boundary run
    // against the base direction: each tab-separated field reversed.
    for (size_t k = 0; k < bounds.size(); k += 2) {
        const int start = bounds[k];
        const int end = k + 1 < bounds.size() ? bounds[k + 1] : lineEnd;
        int field = start;
        for (int i = start; i <= end; ++i) {
            if (i == end || visual[i] == u'\t') {
                reverse(visual, field, i);
                field = i + 1;
            }
        }
    }

    // 6. Mirrored pairs in right-to-left segments.
    for (const Segment& seg : segments) {
        if (!seg.rtl)
            continue;
        for (int i = seg.start; i < seg.end; ++i) {
            wchar16& c = visual[i];
            switch (c) {
                case 1:
                    c = 2;
                    break;
                case 2:
                    c = 1;
                    break;
                case u'(':
                    c = u')';
                    break;
                case u')':
                    c = u'(';
                    break;
                case u'<':
                    c = u'>';
                    break;
                case u'>':
                    c = u'<';
                    break;
                case u'[':
                    c = u']';
                    break;
                case u']':
                    c = u'[';
                    break;
                case u'{':
                    c = u'}';
                    break;
                case u'}':
                    c = u'{';
                    break;
                default:
                    break;
            }
        }
    }

    // 7. A right-to-left paragraph reads from the right.
    if (rtl_base)
        reverse(visual, 0, lineEnd);
    *out = visual;
    return 1;
}
