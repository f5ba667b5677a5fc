#pragma once
// Area ugc: compact array lines: a typed array member written as one line per
// innermost row ("<level> <name>[i] 3*1,4,...", continued after a trailing
// ",") and read back item by item into the elements the dimensions give.

#include "coretools/ugc.h"

struct dd_entry;

constexpr int UGC_MAX_LINE_ITEMS = UGC_LINE_BUF_SIZE / 2;  // items of one line
constexpr int UGC_ARRAY_VALUE_MAX = 259;                   // characters of one value

// One item of a line: its start (from the items' start), the position of
// its "*" within it (0 none) and its length.
struct ugc_array_item {
    int start;
    int star;
    int length;
};

// Writes the rows of the member's array of dims (a 0 ends them) at level + 1;
// the result of the last put.
int ugc_write_compact_array(ugc_file* handle, int level, dd_entry* member, void* structure,
                            const int* dims);
// Reads the rows at level + 1 into the elements of dims; line holds 1,024
// bytes. Surplus items are skipped as a format error (status 99).
void ugc_read_compact_array(ugc_file* handle, dd_entry* member, const int* dims, char* line,
                            int level, void* structure);
// Stores the current item into the element at idx (index_count + 1 indices):
// 0 more items follow, 1 the line ended with ",", 2 the line is used up.
int ugc_get_arr_svalue(ugc_file* handle, dd_entry* member, void* structure, const int* dims,
                       const int* idx, const char* items, int index_count,
                       const ugc_array_item* table, int* cursor, int count);
// Copies still left of the repeat item after this one.
int ugc_next_repeat(ugc_file* handle, const char* item);
// The items of a line (a final empty item is not counted); the count.
int ugc_split_array_items(const char* text, ugc_array_item* items, int max);
// Each index + 1 equals its dimension up to where both are 0.
int ugc_dims_complete(const int* dims, const int* idx);
// The entry's dims[1..3] into dims[1..3] up to the first 0; how many.
int ugc_copy_inner_dims(const dd_entry* entry, int* dims);
