#pragma once
// A zlib coder for the container's compressed parts, bound by name the way
// an application binds its own: one zlib stream per part (RFC 1950 format),
// over the system's zlib.

// Binds "kdx_zlib_compress", "kdx_zlib_compress_finish" and
// "kdx_zlib_uncompress"; true when all three were bound. Call before the
// container first looks them up (it keeps what it found for the process).
bool ugctest_bind_zlib();
