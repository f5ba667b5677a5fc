#pragma once
// Area math: dense array layouts: transposes, in-place mirrors, arrays of two or more
// dimensions laid out in one block (the pointer tables, then the data), a
// small integer matrix in an expandable array, and text dumps of matrices
// to a file, the standard output or "matrix.dat".
//
// Matrices are row-major (element (i, j) at i columns + j). A blocked array
// is used as a[i][j] (or a[i][j][k]) and released as one block with rlsmem;
// its pointer area holds P pointers rounded up to 8 bytes. A one-dimensional
// request is refused (null). Dumps: each element with the format (default
// "%9g", ints "%d"), "   " between elements and "\n" after each row.

struct pfa;

void matrix_transpose(int rows, int columns, const double* a, double* out);
int array_transpose(int rows, int columns, int size, const void* src, void* dst);
int array_mirror_rows(int rows, int columns, int size, void* data);
int array_mirror_columns(int rows, int columns, int size, void* data);
void* array_alloc(const int* dims, int count, int size, void* data);
void* array_alloc_dims(const int* dims, int count, int size);
void* array3_alloc_in(int d0, int d1, int d2, int size, void* data);
void* array3_alloc(int d0, int d1, int d2, int size);
void* array2_alloc_in(int d0, int d1, int size, void* data);
void* array2_alloc(int d0, int d1, int size);
// Width, height, then width x height entries in an xarray of ints (made
// when *m is null); every entry set to value. Returns m.
int** int_matrix_alloc(int** m, int width, int height, int value);
int int_matrix_get(const int* m, int i, int j);
void int_matrix_set(int* m, int i, int j, int value);
int matrix_write(pfa* file, const double* a, int rows, int columns, const char* format);
int int_matrix_write(pfa* file, const int* a, int rows, int columns, const char* format);
int matrix_print(const double* a, int rows, int columns);
int matrix_dump(const double* a, int rows, int columns);  // the result of pfa_dispose
