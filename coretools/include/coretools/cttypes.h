#pragma once
// Core-wide: types shared by every area of the procedural core.

// One UTF-16 code unit; the core's wide strings are zero-terminated arrays of
// it. Never wchar_t, which is 32 bits wide here.
using wchar16 = char16_t;
