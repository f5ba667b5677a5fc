#pragma once
// Area runtime: trail-line variables: the table of ${NAME} variables of the trail file and
// their substitution into lines before replay. One thread (the replay) uses it.

#include "coretools/cttypes.h"

constexpr int TRL_NAME_MAX = 30;    // characters of a name
constexpr int TRL_VALUE_MAX = 250;  // characters of a value
constexpr int TRL_LINE_MAX = 259;   // characters of a line buffer
constexpr int TRL_LISTING_UNITS = 283;

// Results.
enum trl_status : int {
    TRL_ADDED = 0,
    TRL_FOUND = 125,   // found, or replaced
    TRL_INVALID = 92,  // too long, missing, malformed
    TRL_EMPTY = 11,    // an empty definition line
    TRL_NOT_FOUND = 4,
};

// Replaces the ${NAME} references of defined variables in `line` (at most 259 units and a
// terminator) in place; a result of 260 units or more leaves the line unchanged and is
// reported.
void trl_substitute_variables(wchar16* line, int line_number);
// TRL_FOUND with the value, else TRL_NOT_FOUND with the sorted position (0 without a table).
int trl_find_variable(const wchar16* name, wchar16** value_out, int* position_out);
// Sets a variable, its value's $NAME references expanded: TRL_ADDED, TRL_FOUND (replaced) or
// TRL_INVALID.
int trl_set_variable(const wchar16* name, const wchar16* value);
// A line "NAME value": 0 set, TRL_INVALID or TRL_EMPTY.
int trl_define_variable_line(const wchar16* text);
// "NAME value" per variable in name order (an expandable array owned here, replaced by the
// next listing), or null when there are none.
wchar16** trl_list_variables();

// Replaces every $NAME (letters, digits, '_') in place by that environment variable (empty
// when unset); the result is cut at 259 units.
void wcs_expand_env_dollar(wchar16* text);
// Reads the name at `text`, puts its environment value (or "") into out (260 units) and
// answers the position after the name.
const wchar16* wcs_env_value_of_name(wchar16* out, const wchar16* text);
