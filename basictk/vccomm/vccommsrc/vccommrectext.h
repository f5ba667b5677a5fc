#pragma once
// The tagged text codec of comm records, on plain byte views.
//
// A field is 0x01 name 0x02 value 0x01 '/' name 0x02; a record's text is the
// concatenation of its fields. Internal to the library: the record classes
// (vccommrec.cpp) and the free text functions sit on top of it.

#include "vccomm/vccommreclimits.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vccommtext {

inline constexpr char kTagOpen = '\x01';  // starts every tag
inline constexpr char kTagEnd = '\x02';   // ends every tag name

// One top-level field found by parseField.
struct Field {
    std::string_view name;   // the outermost tag's name
    std::string_view value;  // bytes between its 0x02 and its closing tag, verbatim
    std::size_t consumed;    // bytes up to and including the closing tag's 0x02
};

enum class Parse { none = 0, field = 1, malformed = -1 };

// Finds the next top-level field of `text`. Never reads outside the view and
// never nests deeper than vcCommMaxTagDepth (deeper text is malformed).
Parse parseField(std::string_view text, Field& out);

// Reads every top-level field into `out` (name to value, the last occurrence
// of a name wins). False when any field is malformed; `out` is then empty.
bool parseFields(std::string_view text, std::map<std::string_view, std::string_view>& out);

// True when the text holds at least one tag and all its tags balance within
// vcCommMaxTagDepth.
bool isWellFormed(std::string_view text);

// The deepest nesting of the text's tags: 0 without tags, -1 when they do
// not balance or nest deeper than vcCommMaxTagDepth.
int tagDepth(std::string_view text);

// True when `value`, written between a field's tags, reads back as exactly
// itself: it holds no 0x01, or its tags balance (a nested record's text, as a
// message body carries).
bool readsBackUnchanged(std::string_view value);

}  // namespace vccommtext
