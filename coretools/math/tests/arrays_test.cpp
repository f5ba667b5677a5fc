// Array layouts: blocked arrays of two to four dimensions through every
// index, transposes and mirrors against naive copies, the integer matrix,
// the dump text against lines written by hand, and two dumps giving two
// versions of "matrix.dat".

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/math/arrays.h"
#include "coretools/pfa.h"
#include "tempdir.h"

namespace {

// Checks the array helpers by address as well as by value: an element must sit at the position
// worked out from its indices, not merely hold what was stored. Blocks are released with rlsmem
// and the integer matrix with xar_free. The dump test writes through the file layer, reads the
// bytes back with read_file, and moves the process to a temporary directory for a while, so
// nothing running beside it may depend on the working directory.
TEST(Arrays, BlockLayoutsThroughEveryIndex) {
    // Two dimensions: the rows follow the pointer area.
    double** a2 = static_cast<double**>(array2_alloc(3, 4, sizeof(double)));
    ASSERT_NE(a2, nullptr);
    // Three row pointers of 8 bytes make the 24, which holds only where pointers are 8 bytes wide.
    EXPECT_EQ(reinterpret_cast<char*>(a2[0]), reinterpret_cast<char*>(a2) + 24);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            a2[i][j] = i * 10 + j;
            EXPECT_EQ(&a2[i][j], a2[0] + i * 4 + j);
        }
    }
    EXPECT_EQ(a2[2][3], 23.0);
    rlsmem(a2);

    double*** a3 = static_cast<double***>(array3_alloc(2, 3, 4, sizeof(double)));
    ASSERT_NE(a3, nullptr);
    double* data3 = a3[0][0];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(&a3[i][j][k], data3 + (i * 3 + j) * 4 + k);
                a3[i][j][k] = 1;
            }
        }
    }
    // P = 2 + 6 pointers of 8 bytes: the data starts 64 bytes in.
    EXPECT_EQ(reinterpret_cast<char*>(data3), reinterpret_cast<char*>(a3) + 64);
    rlsmem(a3);

    const int dims4[4] = {2, 3, 2, 5};
    int**** a4 = static_cast<int****>(array_alloc_dims(dims4, 4, sizeof(int)));
    ASSERT_NE(a4, nullptr);
    int* data4 = a4[0][0][0];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 2; ++k) {
                for (int l = 0; l < 5; ++l) {
                    // Row-major order by nested multiplication: the last element, [1][2][1][4], is
                    // ((1 * 3 + 2) * 2 + 1) * 5 + 4 = 59 of 60.
                    EXPECT_EQ(&a4[i][j][k][l], data4 + ((i * 3 + j) * 2 + k) * 5 + l);
                    a4[i][j][k][l] = 7;
                }
            }
        }
    }
    rlsmem(a4);

    // Over the caller's data: only the pointer area is allocated.
    std::vector<float> mine(12);
    float** over = static_cast<float**>(array2_alloc_in(4, 3, sizeof(float), mine.data()));
    ASSERT_NE(over, nullptr);
    // Row 3 of three columns starts at 9, so column 2 is element 11, the last of the twelve.
    // rlsmem below gives back the pointers only; the vector keeps its data.
    EXPECT_EQ(&over[3][2], &mine[11]);
    rlsmem(over);
    std::vector<short> mine3(24);
    short*** over3 = static_cast<short***>(array3_alloc_in(2, 3, 4, sizeof(short), mine3.data()));
    EXPECT_EQ(&over3[1][2][3], &mine3[23]);
    rlsmem(over3);

    const int one[1] = {5}, negative[2] = {3, -1};
    // Refused in turn: a single dimension, a negative extent, no dimensions and a negative element
    // size. An extent of zero is different and still yields a block that has to be released.
    EXPECT_EQ(array_alloc(one, 1, 8, nullptr), nullptr);
    EXPECT_EQ(array_alloc(negative, 2, 8, nullptr), nullptr);
    EXPECT_EQ(array_alloc(dims4, 0, 8, nullptr), nullptr);
    EXPECT_EQ(array_alloc(dims4, 2, -1, nullptr), nullptr);
    void* empty = array2_alloc(0, 5, 8);
    EXPECT_NE(empty, nullptr);
    rlsmem(empty);
}

TEST(Arrays, TransposeAndMirrorsAgainstNaiveCopies) {
    const int rows = 3, cols = 5;
    std::vector<double> a(rows * cols), t(rows * cols), naive(rows * cols);
    for (int i = 0; i < rows * cols; ++i) {
        a[i] = i * 1.5;
    }
    matrix_transpose(rows, cols, a.data(), t.data());
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            naive[j * rows + i] = a[i * cols + j];
        }
    }
    EXPECT_EQ(t, naive);
    // Twelve bytes match no built-in number type, so the transpose has to go by the element size
    // it is given. Checking the last byte shows that whole elements were moved.
    struct Wide {
        char bytes[12];
    };
    std::vector<Wide> src(rows * cols), dst(rows * cols);
    for (int i = 0; i < rows * cols; ++i) {
        std::fill(src[i].bytes, src[i].bytes + 12, static_cast<char>(i));
    }
    EXPECT_EQ(array_transpose(rows, cols, sizeof(Wide), src.data(), dst.data()), rows);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            EXPECT_EQ(dst[j * rows + i].bytes[11], static_cast<char>(i * cols + j));
        }
    }

    int m[6] = {1, 2, 3, 4, 5, 6};
    // Mirroring rows reverses each row in place and answers the row count; mirroring columns swaps
    // whole rows top to bottom and answers the column count. With three rows the middle one stays
    // where it is.
    EXPECT_EQ(array_mirror_rows(2, 3, sizeof(int), m), 2);
    EXPECT_EQ(std::vector<int>(m, m + 6), (std::vector<int>{3, 2, 1, 6, 5, 4}));
    int c[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(array_mirror_columns(2, 3, sizeof(int), c), 3);
    EXPECT_EQ(std::vector<int>(c, c + 6), (std::vector<int>{4, 5, 6, 1, 2, 3}));
    int odd[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    array_mirror_columns(3, 3, sizeof(int), odd);
    EXPECT_EQ(std::vector<int>(odd, odd + 9), (std::vector<int>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
}

TEST(Arrays, IntegerMatrix) {
    int* m = nullptr;
    int_matrix_alloc(&m, 3, 2, 9);
    ASSERT_NE(m, nullptr);
    // Six cells take eight ints, so two come before the cells. Cell (1, 2) is 1 * 3 + 2 = 5 places
    // in, which makes it m[7], and the 4 by 4 matrix below takes 18.
    EXPECT_EQ(xar_count(m), 8);
    EXPECT_EQ(int_matrix_get(m, 1, 2), 9);
    int_matrix_set(m, 1, 2, -4);
    EXPECT_EQ(m[7], -4);
    int_matrix_alloc(&m, 4, 4, 1);
    EXPECT_EQ(xar_count(m), 18);
    EXPECT_EQ(int_matrix_get(m, 3, 3), 1);
    xar_free(&m);
}

// A file that can't be opened reads as an empty string, so the comparison in the test fails
// instead of the read.
std::string read_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    std::string s;
    if (f) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            s.append(buf, n);
        }
        fclose(f);
    }
    // The file layer's text files start with a byte-order mark.
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) {
        s.erase(0, 3);
    }
    return s;
}

TEST(Arrays, DumpTextAndVersions) {
    const TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string& dir = temp.path();
    std::string path = dir + "/m.txt";
    pfa* f = pfa_open_name(path.c_str(), "w", 0);
    ASSERT_NE(f, nullptr);
    const double id[4] = {1, 0, 0, 1};
    // The answer is the number of rows written. A null format gives columns nine wide with three
    // spaces between them; a format of the caller's keeps the three spaces but not the width.
    EXPECT_EQ(matrix_write(f, id, 2, 2, nullptr), 2);
    const double other[3] = {2.5, -1, 1e10};
    EXPECT_EQ(matrix_write(f, other, 1, 3, "%.2f"), 1);
    const int ints[4] = {1, -2, 30, 4};
    EXPECT_EQ(int_matrix_write(f, ints, 2, 2, ""), 2);
    pfa_dispose(&f);
    // The layer writes exponents with three digits (e+000).
    EXPECT_EQ(read_file(path),
              "        1           0\n"
              "        0           1\n"
              "2.50   -1.00   10000000000.00\n"
              "1   -2\n"
              "30   4\n");

    char old[4096];
    // matrix_dump takes no path and writes to the working directory. The checks between the two
    // chdir calls are EXPECT, not ASSERT, so a failure there still reaches the call that goes
    // back.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(matrix_dump(id, 2, 2), 0);
    EXPECT_EQ(matrix_dump(other, 1, 3), 0);
    ASSERT_EQ(chdir(old), 0);
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The prefix test passes over m.txt and the directory's own entries, and the set makes the
        // order of readdir irrelevant.
        if (n.rfind("matrix.dat", 0) == 0) {
            names.insert(n);
        }
    }
    closedir(d);
    EXPECT_EQ(names, (std::set<std::string>{"matrix.dat.1", "matrix.dat.2"}));
    EXPECT_EQ(read_file(dir + "/matrix.dat.2"), "      2.5          -1      1e+010\n");
}

}  // namespace
