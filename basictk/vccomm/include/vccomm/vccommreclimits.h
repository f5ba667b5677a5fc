#pragma once
// Limits of the comm records' text form, shared by the records and their
// codec. Text from a peer that exceeds them is malformed; a record whose text
// would exceed them cannot be sent.

#include <cstddef>

inline constexpr int vcCommMaxTagDepth = 64;  // open tags inside one top-level field
// Longest text written or read, in bytes: the writer's sixteen doubling buffers.
inline constexpr std::size_t vcCommMaxTextLength = std::size_t{16384} * 65535;
