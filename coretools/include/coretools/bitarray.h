#pragma once
// Area runtime: bit arrays: sets of small non-negative integers in n caller-owned 32-bit
// words; bit b lives in word b / 32 under the mask 1 << (b % 32). The list
// operations take bit numbers ended by the first negative one.

#include <cstdint>

int bit_array_test_bit(const uint32_t* words, int n, int bit);
int bit_array_set_bit(uint32_t* words, int n, int bit);    // 1 when it was already set
int bit_array_clear_bit(uint32_t* words, int n, int bit);  // 1 when it was set

int bit_array_test_bits(const uint32_t* words, int n, int first, ...);
int bit_array_set_bits(uint32_t* words, int n, int first, ...);
int bit_array_clear_bits(uint32_t* words, int n, int first, ...);

int bit_array_equal(const uint32_t* a, const uint32_t* b, int n);
int bit_array_intersects(const uint32_t* a, const uint32_t* b, int n);
int bit_array_contains(const uint32_t* a, const uint32_t* b, int n);
int bit_array_any(const uint32_t* a, int n);
int bit_array_copy(uint32_t* dst, const uint32_t* src, int n);
int bit_array_clear_all(uint32_t* a, int n);
int bit_array_set_all(uint32_t* a, int n);
int bit_array_or(uint32_t* a, const uint32_t* b, int n);
int bit_array_and(uint32_t* a, const uint32_t* b, int n);
int bit_array_and_not(uint32_t* a, const uint32_t* b, int n);
