// The tagged text codec of comm records.
//
// Contents: the tag scanner shared by the field parser and the checks, then
// the field parser, then the checks.

#include "vccommrectext.h"

namespace vccommtext {
namespace {

// One tag found by nextTag.
struct Tag {
    std::size_t start;      // offset of its 0x01
    std::string_view name;  // its name, without the '/' of a closing tag
    bool closing;
    std::size_t next;  // offset just after its 0x02
};

enum class Scan { tag, end, broken };

// The next tag at or after `pos`; `broken` for a 0x01 with no 0x02 after it.
Scan nextTag(std::string_view text, std::size_t pos, Tag& tag) {
    std::size_t open = text.find(kTagOpen, pos);
    if (open == std::string_view::npos)
        return Scan::end;
    std::size_t end = text.find(kTagEnd, open + 1);
    if (end == std::string_view::npos)
        return Scan::broken;
    tag.start = open;
    tag.closing = text[open + 1] == '/';  // open + 1 < end, so in range
    std::size_t nameStart = open + (tag.closing ? 2 : 1);
    tag.name = text.substr(nameStart, end - nameStart);
    tag.next = end + 1;
    return Scan::tag;
}

}  // namespace

Parse parseField(std::string_view text, Field& out) {
    struct Open {
        std::string_view name;
        std::size_t valueStart;
    };
    Open stack[vcCommMaxTagDepth];  // fixed: deeper text is malformed, never overrun
    int depth = 0;
    std::size_t pos = 0;
    for (;;) {
        Tag tag;
        Scan scan = nextTag(text, pos, tag);
        if (scan == Scan::end)
            return depth > 0 ? Parse::malformed : Parse::none;
        if (scan == Scan::broken)
            return Parse::malformed;
        if (tag.closing) {
            if (depth == 0 || stack[depth - 1].name != tag.name)
                return Parse::malformed;
            --depth;
            if (depth == 0) {
                out.name = stack[0].name;
                out.value = text.substr(stack[0].valueStart, tag.start - stack[0].valueStart);
                out.consumed = tag.next;
                return Parse::field;
            }
        } else {
            if (depth == vcCommMaxTagDepth)
                return Parse::malformed;
            stack[depth++] = Open{tag.name, tag.next};
        }
        pos = tag.next;
    }
}

bool parseFields(std::string_view text, std::map<std::string_view, std::string_view>& out) {
    out.clear();
    if (text.size() > vcCommMaxTextLength)
        return false;
    while (!text.empty()) {
        Field field;
        Parse parse = parseField(text, field);
        if (parse == Parse::none)
            break;
        if (parse == Parse::malformed) {
            out.clear();
            return false;
        }
        out.insert_or_assign(field.name, field.value);
        text.remove_prefix(field.consumed);
    }
    return true;
}

int tagDepth(std::string_view text) {
    // Names of open tags, innermost last; fixed like the parser's.
    std::string_view stack[vcCommMaxTagDepth];
    int depth = 0;
    int deepest = 0;
    std::size_t pos = 0;
    for (;;) {
        Tag tag;
        Scan scan = nextTag(text, pos, tag);
        if (scan == Scan::end)
            return depth == 0 ? deepest : -1;
        if (scan == Scan::broken)
            return -1;
        if (tag.closing) {
            if (depth == 0 || stack[depth - 1] != tag.name)
                return -1;
            --depth;
        } else {
            if (depth == vcCommMaxTagDepth)
                return -1;
            stack[depth++] = tag.name;
            if (depth > deepest)
                deepest = depth;
        }
        pos = tag.next;
    }
}

bool isWellFormed(std::string_view text) { return tagDepth(text) > 0; }

bool readsBackUnchanged(std::string_view value) {
    if (value.find(kTagOpen) == std::string_view::npos)
        return true;
    int depth = tagDepth(value);
    return depth >= 0 && depth < vcCommMaxTagDepth;  // one level is the field's own tag
}

}  // namespace vccommtext
