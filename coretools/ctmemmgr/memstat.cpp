// Memory usage statistics: snapshots gathered from the base library's walk
// over its memory areas (plain blocks by size, expandable arrays by element
// size, clumps by object size), their report, and the increment report
// that shows what changed since the previous one.

#include "coretools/memdebug.h"

#include "coretools/pfa.h"
#include "coretools/spg.h"

#include "btk/memdebug.h"

#include <cstring>
#include <vector>

namespace {

// Counts the memory in use into flat int arrays and prints such an array, or the difference of
// two. One walk over the areas fills the array, sorting puts each table in descending order of
// size, and the difference merges two sorted tables, so both inputs must be sorted first. A
// difference has the same layout as a snapshot, which lets one report routine print either. The
// state between calls is this pair of kept snapshots and the index of the newest one; only the
// increment report changes them.
int gKept[2][MEMSTAT_SNAPSHOT_INTS];
// Index in gKept of the newest snapshot, 0 or 1; it stays -1 until the first increment report has
// run.
int gLast = -1;

// The same few watch lists the debugger may fill; nothing else does.
const void* gWatchedPointers[10];
// Limits the search, so an entry counts only once this has been raised past it. It must not exceed
// the 10 places of the array.
int gWatchedPointerCount = 0;
int gWatchedNumbers[10];
int gWatchedNumberCount = 0;

// A size table: `used` holds entries + 1; size, count and bytes columns.
void enter(int* s, int used, int sizes, int counts, int totals, int size, int bytes) {
    // Starts at the last row so that a full table falls through to the check after the loop. Row 0
    // is left out of the search because it collects what finds no room. The columns are offsets
    // into s, so the same code serves plain blocks and arrays.
    int entry = MEMSTAT_TABLE_ENTRIES - 1;
    for (int i = 1; i < MEMSTAT_TABLE_ENTRIES; ++i) {
        // A size of 0 marks the first free row; rows fill from 1 upwards, so reaching it means the
        // size was not found before. Taking row 1 stores 2 in `used`, one entry plus one.
        if (s[sizes + i] == 0) {
            s[sizes + i] = size;
            s[used] = i + 1;
            entry = i;
            break;
        }
        if (s[sizes + i] == size) {
            entry = i;
            break;
        }
    }
    // True only when the loop found neither the size nor a free row: entry is then still the last
    // row, which belongs to another size.
    if (s[sizes + entry] != size) {
        entry = 0;  // no room: "other"
    }
    ++s[counts + entry];
    s[totals + entry] += bytes;
}

// Exchange sort, largest size first, moving the three columns together so that a row stays whole.
// `last` is exclusive, so the stored entries + 1 can be passed as it is for tables that start at
// row 1: with 3 entries it is 4, and rows 1 to 3 are sorted. An unused table stores 0 and the loop
// does not run.
void sortTable(int* s, int first, int last, int sizes, int counts, int totals) {
    for (int i = first; i < last; ++i) {
        for (int j = i + 1; j < last; ++j) {
            if (s[sizes + j] > s[sizes + i]) {
                std::swap(s[sizes + i], s[sizes + j]);
                std::swap(s[counts + i], s[counts + j]);
                std::swap(s[totals + i], s[totals + j]);
            }
        }
    }
}

// A table in which nothing was entered still holds the 0 from the clearing, which has to give 0
// rows and not -1.
int entriesOf(const int* s, int used) { return s[used] > 0 ? s[used] - 1 : 0; }

// Merges a sorted table of `now` and `before` into out by size.
void diffTable(const int* now, const int* before, int* out, int used, int sizes, int counts,
               int totals, int first) {
    // A negative `used` selects the clump table, which stores its plain row count, starts at row 0
    // and has no "other" row.
    const int nNow = used >= 0 ? entriesOf(now, used) : now[MEMSTAT_CLUMP_SIZES];
    const int nBefore = used >= 0 ? entriesOf(before, used) : before[MEMSTAT_CLUMP_SIZES];
    int i = first, j = first, k = first;
    auto put = [&](int size, int count, int bytes) {
        // Keeps the writes inside the columns: for a table that starts at row 1, the highest row
        // written is MEMSTAT_TABLE_ENTRIES - 1.
        if (k < first + MEMSTAT_TABLE_ENTRIES - 1) {
            out[sizes + k] = size;
            out[counts + k] = count;
            out[totals + k] = bytes;
            ++k;
        }
    };
    // Both sides descend, so the larger of the two current sizes goes first. With 64, 16 now and
    // 64, 32 before, the 64s are subtracted, 32 is written with negated values because it is gone,
    // and 16 is written as new.
    while (i < first + nNow || j < first + nBefore) {
        const bool haveNow = i < first + nNow, haveBefore = j < first + nBefore;
        if (haveNow && haveBefore && now[sizes + i] == before[sizes + j]) {
            const int bytes = now[totals + i] - before[totals + j];
            // Only the byte total decides whether a size is listed. Arrays without elements add to
            // the count but not to the bytes, so a change in their number alone gives no row.
            if (bytes != 0) {
                put(now[sizes + i], now[counts + i] - before[counts + j], bytes);
            }
            ++i;
            ++j;
        } else if (haveNow && (!haveBefore || now[sizes + i] > before[sizes + j])) {
            put(now[sizes + i], now[counts + i], now[totals + i]);
            ++i;
        } else {
            put(before[sizes + j], -before[counts + j], -before[totals + j]);
            ++j;
        }
    }
    if (used >= 0) {
        // k is one past the last row written: two rows in a table from row 1 leave k at 3, and
        // entriesOf reads the stored 3 as 2. Row 0 has no size to match, so it is subtracted
        // directly.
        out[used] = k - first + 1;
        out[counts] = now[counts] - before[counts];
        out[totals] = now[totals] - before[totals];
    } else {
        out[MEMSTAT_CLUMP_SIZES] = k - first;
    }
}

pfa* orStdout(pfa* out) { return out ? out : pfa_get_stdout(); }

}  // namespace

// Returns 1 on corruption, with the snapshot filled only up to the bad area and its clump part
// still zero. Under a style other than 0 there is no walk: the result is 0 and the snapshot is all
// zeros.
int memstat_gather(int* s) {
    std::memset(s, 0, sizeof(int) * MEMSTAT_SNAPSHOT_INTS);
    if (memmgr_style() != 0) {
        return 0;
    }
    for (void* area = debug_getmem_chain_start(); area;) {
        void* next = nullptr;
        size_t size = 0, overhead = 0;
        int isArray = 0;
        int elemSize = 0, count = 0, capacity = 0;
        // The array query runs only after the area itself was read without error, since isArray
        // comes from that first call.
        if (debug_getmem_area(area, &next, &size, &overhead, &isArray) != 0 ||
            (isArray && debug_xar_memusage(area, &elemSize, &count, &capacity) != 0)) {
            spg_printf(" Memory corruption detected.\n");
            return 1;
        }
        s[MEMSTAT_OVERHEAD] += static_cast<int>(overhead);
        if (isArray) {
            s[MEMSTAT_XAR_OVERHEAD_PART] += static_cast<int>(overhead);
            s[MEMSTAT_XAR_OVERHEAD] += static_cast<int>(size) - elemSize * capacity;
            s[MEMSTAT_XAR_RESERVED] += (capacity - count) * elemSize;
            if (count == 0) {
                ++s[MEMSTAT_XAR_EMPTY];
            }
            enter(s, MEMSTAT_XAR_SIZES, MEMSTAT_XAR_SIZE, MEMSTAT_XAR_COUNT, MEMSTAT_XAR_TOTAL,
                  elemSize, elemSize * count);
            s[MEMSTAT_XAR_DATA] += elemSize * count;
        } else if (debug_isclump_pointer(area)) {
            s[MEMSTAT_CLUMP_OVERHEAD_PART] += static_cast<int>(overhead);
        } else {
            enter(s, MEMSTAT_BLOCK_SIZES, MEMSTAT_BLOCK_SIZE, MEMSTAT_BLOCK_COUNT,
                  MEMSTAT_BLOCK_TOTAL, static_cast<int>(size), static_cast<int>(size));
            s[MEMSTAT_BLOCK_BYTES] += static_cast<int>(size);
        }
        area = next;
    }
    clump_memusage(s + MEMSTAT_CLUMP_SIZES);
    return 0;
}

// Sorts even after a failed walk, so the tables are in order whatever the result. Clump rows start
// at 0 and their count is the exclusive end.
int memstat_gather_sorted(int* s) {
    const int result = memstat_gather(s);
    sortTable(s, 1, s[MEMSTAT_BLOCK_SIZES], MEMSTAT_BLOCK_SIZE, MEMSTAT_BLOCK_COUNT,
              MEMSTAT_BLOCK_TOTAL);
    sortTable(s, 1, s[MEMSTAT_XAR_SIZES], MEMSTAT_XAR_SIZE, MEMSTAT_XAR_COUNT, MEMSTAT_XAR_TOTAL);
    sortTable(s, 0, s[MEMSTAT_CLUMP_SIZES], MEMSTAT_CLUMP_SIZE, MEMSTAT_CLUMP_COUNT,
              MEMSTAT_CLUMP_TOTAL);
    return result;
}

int memstat_report(pfa* out, const int* s) {
    out = orStdout(out);
    pfa_fprintf(out, "\n ************* Memory usage statistics ******** \n");
    pfa_fprintf(out, "\n ** Getmem (!xarray & !clump) memory blocks **\n");
    pfa_fprintf(out, "|%10s |%10s |%10s |\n", "  SIZE    ", "   COUNT  ", "   BYTES  ");
    const int blocks = entriesOf(s, MEMSTAT_BLOCK_SIZES);
    // Starts with row 0, the blocks that found no row of their own, so the total covers them
    // although `blocks` does not.
    int objects = s[MEMSTAT_BLOCK_COUNT];
    for (int i = 1; i <= blocks; ++i) {
        pfa_fprintf(out, "|%10d |%10d |%10d |\n", s[MEMSTAT_BLOCK_SIZE + i],
                    s[MEMSTAT_BLOCK_COUNT + i], s[MEMSTAT_BLOCK_TOTAL + i]);
        objects += s[MEMSTAT_BLOCK_COUNT + i];
    }
    // Tested against 0 and not for being positive, because in a difference the "other" row can be
    // negative.
    if (s[MEMSTAT_BLOCK_TOTAL] != 0) {
        pfa_fprintf(out, "|%10s |%10d |%10d |\n", "  other   ", s[MEMSTAT_BLOCK_COUNT],
                    s[MEMSTAT_BLOCK_TOTAL]);
    }
    pfa_fprintf(out, " %d objects of %d sizes tracked.\n", objects, blocks);
    pfa_fprintf(out, " ** Subcategory total - %d bytes; Overhead - %d bytes. **\n",
                s[MEMSTAT_BLOCK_BYTES], s[MEMSTAT_OVERHEAD]);
    pfa_fprintf(out, " **   %d bytes of getmem overhead are caused by xarrays\n",
                s[MEMSTAT_XAR_OVERHEAD_PART]);
    pfa_fprintf(out, " **   %d bytes of getmem overhead are caused by clumps\n",
                s[MEMSTAT_CLUMP_OVERHEAD_PART]);

    pfa_fprintf(out, "\n ** Xarray memory usage\n");
    pfa_fprintf(out, "|%10s |%10s |%10s |%10s |\n", " OBJ_SIZE ", " N_ARRAYS ", "DATA_BYTES",
                " OBJinARR ");
    const int arraySizes = entriesOf(s, MEMSTAT_XAR_SIZES);
    int arrays = s[MEMSTAT_XAR_COUNT];
    for (int i = 1; i <= arraySizes; ++i) {
        const int size = s[MEMSTAT_XAR_SIZE + i], n = s[MEMSTAT_XAR_COUNT + i];
        const int bytes = s[MEMSTAT_XAR_TOTAL + i];
        // Mean number of elements per array: 48 bytes in 2 arrays of 8-byte elements give 3. In a
        // difference the array count can cancel to 0 while the bytes changed, hence the guard
        // against dividing by it.
        const double average = n != 0 && size != 0 ? static_cast<double>(bytes) / (size * n) : 0;
        pfa_fprintf(out, "|%10d |%10d |%10d| %10g |\n", size, n, bytes, average);
        arrays += n;
    }
    if (s[MEMSTAT_XAR_TOTAL] != 0) {
        pfa_fprintf(out, "|%10s |%10d |%10d %s |\n", "  other   ", s[MEMSTAT_XAR_COUNT],
                    s[MEMSTAT_XAR_TOTAL], " ");
    }
    pfa_fprintf(out, " %d xarrays of %d object sizes tracked.\n", arrays, arraySizes);
    pfa_fprintf(out, " Total memory used by valid data in xarrays: %d bytes\n",
                s[MEMSTAT_XAR_DATA]);
    pfa_fprintf(out, " Additional memory reserved for xarray expansions: %d bytes\n",
                s[MEMSTAT_XAR_RESERVED]);
    pfa_fprintf(out, " %d expandable arrays are empty\n", s[MEMSTAT_XAR_EMPTY]);
    pfa_fprintf(out, " Overhead imposed by xarrays - %d bytes\n", s[MEMSTAT_XAR_OVERHEAD]);

    pfa_fprintf(out, "\n ** Clump memory usage\n");
    pfa_fprintf(out, "|%10s |%10s |%10s |\n", " OBJ_SIZE ", " N_OBJECT ", "DATA_BYTES");
    const int clumpSizes = s[MEMSTAT_CLUMP_SIZES];
    int clumped = 0;
    // The second limit keeps the reads inside the table if more sizes are counted than it has
    // rows.
    for (int i = 0; i < clumpSizes && i < MEMSTAT_TABLE_ENTRIES; ++i) {
        pfa_fprintf(out, "|%10d |%10d |%10d |\n", s[MEMSTAT_CLUMP_SIZE + i],
                    s[MEMSTAT_CLUMP_COUNT + i], s[MEMSTAT_CLUMP_TOTAL + i]);
        clumped += s[MEMSTAT_CLUMP_COUNT + i];
    }
    pfa_fprintf(out, " %d objects in clumps of %d object sizes tracked.\n", clumped, clumpSizes);
    pfa_fprintf(out, " Total useful memory in clumps %d bytes\n", s[MEMSTAT_CLUMP_DATA]);
    pfa_fprintf(out, " Total clump overhead is %d bytes\n", s[MEMSTAT_CLUMP_OVERHEAD]);
    if (s[MEMSTAT_CLUMP_OVERHEAD] < 0) {
        pfa_fprintf(out, "%5s A negative value of clump overhead indicates overhead reduction\n",
                    " ");
    }

    const int useful = s[MEMSTAT_BLOCK_BYTES] + s[MEMSTAT_XAR_DATA] + s[MEMSTAT_CLUMP_DATA];
    // The xarray and clump parts of the getmem overhead are left out of this sum, as
    // MEMSTAT_OVERHEAD already includes them.
    const int overhead = s[MEMSTAT_OVERHEAD] + s[MEMSTAT_XAR_RESERVED] + s[MEMSTAT_XAR_OVERHEAD] +
                         s[MEMSTAT_CLUMP_OVERHEAD];
    pfa_fprintf(out, "\n ** Memory usage summary: \n");
    pfa_fprintf(out, " %10s useful = %d + %d + %d = %d\n", " ", s[MEMSTAT_BLOCK_BYTES],
                s[MEMSTAT_XAR_DATA], s[MEMSTAT_CLUMP_DATA], useful);
    pfa_fprintf(out, " %10s overhead = %d + %d + %d + %d = %d\n", " ", s[MEMSTAT_OVERHEAD],
                s[MEMSTAT_XAR_RESERVED], s[MEMSTAT_XAR_OVERHEAD], s[MEMSTAT_CLUMP_OVERHEAD],
                overhead);
    pfa_fprintf(out, " %10s total = %d + %d = %d\n", " ", useful, overhead, useful + overhead);
    pfa_fprintf(out, "\n ********************************************** \n");
    return 0;
}

int memstat_diff(const int* now, const int* before, int* out) {
    // Cleared before the inputs are read, so out must not be the same array as now or before.
    std::memset(out, 0, sizeof(int) * MEMSTAT_SNAPSHOT_INTS);
    for (int p :
         {MEMSTAT_BLOCK_BYTES, MEMSTAT_OVERHEAD, MEMSTAT_XAR_OVERHEAD_PART,
          MEMSTAT_CLUMP_OVERHEAD_PART, MEMSTAT_XAR_DATA, MEMSTAT_XAR_OVERHEAD, MEMSTAT_XAR_EMPTY,
          MEMSTAT_XAR_RESERVED, MEMSTAT_CLUMP_DATA, MEMSTAT_CLUMP_OVERHEAD}) {
        out[p] = now[p] - before[p];
    }
    diffTable(now, before, out, MEMSTAT_BLOCK_SIZES, MEMSTAT_BLOCK_SIZE, MEMSTAT_BLOCK_COUNT,
              MEMSTAT_BLOCK_TOTAL, 1);
    diffTable(now, before, out, MEMSTAT_XAR_SIZES, MEMSTAT_XAR_SIZE, MEMSTAT_XAR_COUNT,
              MEMSTAT_XAR_TOTAL, 1);
    diffTable(now, before, out, -1, MEMSTAT_CLUMP_SIZE, MEMSTAT_CLUMP_COUNT, MEMSTAT_CLUMP_TOTAL,
              0);
    return 0;
}

int memstat_increment_report(pfa* out) {
    const int style = memmgr_style();
    if (style != 0) {
        return style;
    }
    // Writes to the slot that does not hold the newest snapshot: -1 and 1 give 0, 0 gives 1. The
    // previous snapshot thus survives until the difference is made.
    const int index = gLast == 0 ? 1 : 0;
    memstat_gather_sorted(gKept[index]);
    out = orStdout(out);
    pfa_fprintf(out, " *** MEMORY USAGE INCREMENT REPORT *** \n");
    if (gLast < 0) {
        memstat_report(out, gKept[index]);
    } else {
        std::vector<int> diff(MEMSTAT_SNAPSHOT_INTS);
        memstat_diff(gKept[index], gKept[gLast], diff.data());
        memstat_report(out, diff.data());
    }
    // Moved on only after the difference, which still needs the old index. The next increment is
    // measured from here.
    gLast = index;
    return index;
}

int memstat_current_report(pfa* out) {
    const int style = memmgr_style();
    if (style != 0) {
        return style;
    }
    // Uses a snapshot of its own, so a current report in between does not shift the starting point
    // of the next increment report.
    std::vector<int> snapshot(MEMSTAT_SNAPSHOT_INTS);
    memstat_gather_sorted(snapshot.data());
    out = orStdout(out);
    pfa_fprintf(out, " *** MEMORY USAGE STATISTICS REPORT *** \n");
    return memstat_report(out, snapshot.data());
}

// Prints the kept snapshot without a new walk, so it shows the state at the last increment report
// and not the present one.
int memstat_last_report(pfa* out) {
    const int style = memmgr_style();
    if (style != 0) {
        return style;
    }
    out = orStdout(out);
    pfa_fprintf(out, " *** MEMORY USAGE STATISTICS REPORT *** \n");
    if (gLast < 0) {
        return 0;  // no snapshot taken yet: the heading only
    }
    return memstat_report(out, gKept[gLast]);
}

int memstat_is_watched_pointer(const void* pointer) {
    for (int i = 0; i < gWatchedPointerCount; ++i) {
        if (gWatchedPointers[i] == pointer) {
            return 1;
        }
    }
    return 0;
}

int memstat_is_watched_number(int number) {
    for (int i = 0; i < gWatchedNumberCount; ++i) {
        if (gWatchedNumbers[i] == number) {
            return 1;
        }
    }
    return 0;
}
