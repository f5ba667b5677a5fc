#pragma once
// What a fuzz entry defines: the function libFuzzer calls with one input, and
// the texts its corpus starts from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

std::vector<std::string> fuzzSeeds();
