// Array layouts and matrix dumps.

#include <cstdint>

#include "btk/xar.h"
#include "coretools/math/arrays.h"
#include "coretools/memutil.h"
#include "coretools/pfa.h"
#include "math_internal.h"

// Works on matrices stored row by row in flat memory, where element (i, j) lies at i * columns +
// j. The transposes write to a second buffer, while the mirrors swap elements in place. The
// array_alloc family puts pointer tables in front of such storage so that it can be indexed as
// a[i][j][k]. The int_matrix functions instead keep the width and height in the first two ints of
// an expandable array. The writers print a row per line, and the print and dump forms pass through
// matrix_write.
void matrix_transpose(int rows, int columns, const double* a, double* out) {
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            out[j * rows + i] = a[i * columns + j];
        }
    }
}

// src and dst must not overlap, since elements are written before later ones are read. In a 2 x 3
// matrix, element (0, 1) goes from index 1 to index 1 * 2 + 0 = 2.
int array_transpose(int rows, int columns, int size, const void* src, void* dst) {
    const char* s = static_cast<const char*>(src);
    char* d = static_cast<char*>(dst);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            mem_move(d + (static_cast<long>(j) * rows + i) * size,
                     s + (static_cast<long>(i) * columns + j) * size, size);
        }
    }
    return rows;
}

int array_mirror_rows(int rows, int columns, int size, void* data) {
    char* d = static_cast<char*>(data);
    for (int r = 0; r < rows; ++r) {
        char* row = d + static_cast<long>(r) * columns * size;
        // The indexes meet in the middle, so the centre element of an odd row stays put.
        for (int i = 0, j = columns - 1; i < j; ++i, --j) {
            swap_objects(row + static_cast<long>(i) * size, row + static_cast<long>(j) * size,
                         size);
        }
    }
    return rows;
}

// Reverses the order of the rows by swapping them element by element from both ends; with three
// rows, row 1 stays.
int array_mirror_columns(int rows, int columns, int size, void* data) {
    char* d = static_cast<char*>(data);
    long rowBytes = static_cast<long>(columns) * size;
    for (int r = 0, q = rows - 1; r < q; ++r, --q) {
        for (int c = 0; c < columns; ++c) {
            swap_objects(d + r * rowBytes + static_cast<long>(c) * size,
                         d + q * rowBytes + static_cast<long>(c) * size, size);
        }
    }
    return columns;
}

// Answers one block holding the pointer table and, when data is null, the elements behind it.
// Given data is pointed at and not copied, so it must outlive the table.
void* array_alloc(const int* dims, int count, int size, void* data) {
    // One dimension has no pointer table to offer: refused.
    if (count < 2 || dims[0] < 0 || size < 0) {
        return nullptr;
    }
    long long n = dims[0], pointers = 0;
    for (int i = 1; i < count; ++i) {
        if (dims[i] < 0) {
            return nullptr;
        }
        // Adds this level's entries before n grows to the next level. Dimensions {2, 3, 4} give 2
        // + 6 = 8 pointers and 24 elements.
        pointers += n;
        n *= dims[i];
        if (n > (1LL << 40) || pointers > (1LL << 40)) {
            return nullptr;
        }
    }
    // The pointer area: P pointers rounded up to 8 bytes, at least 8.
    long long area = pointers * static_cast<long long>(sizeof(void*));
    area = area < 8 ? 8 : (area + 7) / 8 * 8;
    long long bytes = area + (data ? 0 : n * size);
    if (bytes > (1LL << 40)) {
        return nullptr;
    }
    char* block = static_cast<char*>(getmem_null(static_cast<size_t>(bytes)));
    if (!block) {
        return nullptr;
    }
    char* base = data ? static_cast<char*>(data) : block + area;
    void** table = reinterpret_cast<void**>(block);
    // Level k's entries point at the groups of d(k+1) entries of level k+1;
    // the last level's entries point at the innermost rows.
    long long levelStart = 0, levelCount = dims[0];
    // For {2, 3, 4}, entries 0 and 1 point at table[2] and table[5]. Entries 2 to 7 are left for
    // the loop below, which points them at rows of four elements.
    for (int k = 1; k < count - 1; ++k) {
        long long next = levelStart + levelCount;
        for (long long e = 0; e < levelCount; ++e) {
            table[levelStart + e] = &table[next + e * dims[k]];
        }
        levelStart = next;
        levelCount *= dims[k];
    }
    long long rowBytes = static_cast<long long>(dims[count - 1]) * size;
    for (long long e = 0; e < levelCount; ++e) {
        table[levelStart + e] = base + e * rowBytes;
    }
    return block;
}

void* array_alloc_dims(const int* dims, int count, int size) {
    return array_alloc(dims, count, size, nullptr);
}

void* array3_alloc_in(int d0, int d1, int d2, int size, void* data) {
    const int dims[3] = {d0, d1, d2};
    return array_alloc(dims, 3, size, data);
}

void* array3_alloc(int d0, int d1, int d2, int size) {
    return array3_alloc_in(d0, d1, d2, size, nullptr);
}

void* array2_alloc_in(int d0, int d1, int size, void* data) {
    const int dims[2] = {d0, d1};
    return array_alloc(dims, 2, size, data);
}

void* array2_alloc(int d0, int d1, int size) { return array2_alloc_in(d0, d1, size, nullptr); }

// Cells start at index 2. An array already in *m is reused and all its cells are overwritten;
// resizing may move it, hence the pointer to the pointer. The answer is m even on failure.
int** int_matrix_alloc(int** m, int width, int height, int value) {
    long long count = 2 + static_cast<long long>(width) * height;
    if (width < 0 || height < 0 || count > INT32_MAX) {
        return m;
    }
    if (!*m) {
        *m = static_cast<int*>(xar_alloc(0, sizeof(int), 1));
    }
    if (!*m || xar_resize(m, static_cast<int>(count)) != 0) {
        return m;
    }
    (*m)[0] = width;
    (*m)[1] = height;
    for (long long i = 2; i < count; ++i) {
        (*m)[i] = value;
    }
    return m;
}

// i is the row and j the column, neither checked: with width 4, cell (1, 2) is at 2 + 1 * 4 + 2 =
// 8.
int int_matrix_get(const int* m, int i, int j) { return m[2 + i * m[0] + j]; }

void int_matrix_set(int* m, int i, int j, int value) { m[2 + i * m[0] + j] = value; }

// format must take exactly one double; null or empty selects the default.
int matrix_write(pfa* file, const double* a, int rows, int columns, const char* format) {
    const char* fmt = format && *format ? format : "%9g";
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            pfa_fprintf(file, fmt, a[i * columns + j]);
            pfa_fprintf(file, "%s", j < columns - 1 ? "   " : "\n");
        }
    }
    return rows;
}

int int_matrix_write(pfa* file, const int* a, int rows, int columns, const char* format) {
    const char* fmt = format && *format ? format : "%d";
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            pfa_fprintf(file, fmt, a[i * columns + j]);
            pfa_fprintf(file, "%s", j < columns - 1 ? "   " : "\n");
        }
    }
    return rows;
}

int matrix_print(const double* a, int rows, int columns) {
    return matrix_write(pfa_get_stdout(), a, rows, columns, nullptr);
}

// Answers the result of pfa_dispose, not the row count.
int matrix_dump(const double* a, int rows, int columns) {
    pfa* file = pfa_open_name_auto("matrix.dat", "w");
    if (file) {
        matrix_write(file, a, rows, columns, nullptr);
    }
    return pfa_dispose(&file);
}
