#pragma once
// Area runtime: thread-count and date-format options.

#include "coretools/cttypes.h"

// 0, or -1 for a value that is not a positive integer; values above 4 are
// kept as 4. While threading is disabled every value is ignored (0).
int set_thread_count_option(void* ignored, const wchar16* value);
// 1 under a memory-debugging configuration; else the thread count set;
// else the number of processors.
int get_num_threads();
int set_date_format_option(void* ignored, const wchar16* value);  // 0; 80 units kept
const wchar16* get_date_format_option();  // empty: the default format is used
