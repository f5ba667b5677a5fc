#pragma once
// Area runtime: the one status space the core's areas share.
//
// A function answers 0 for success or one of the numbers below; a caller may
// pass a callee's status on, so the numbers are one space across runtime,
// text, ugc, the operation records, math and the command layer, and they are
// answered to callers outside: never renumber. One value may carry several
// names, one per meaning; a function answers the name of what the number
// means for it (its header says which), not the first name with that value.
// The container's, the operation records', math's and the command layer's
// own names (UGC_E_*, DBMSOP_E_*, MATH_E_*, CMD_STATUS_*) are aliases of these.
//
// Not in this space: the file layer's PFA_E_* (0..21, pfa.h), the portable
// file layer's statuses (pfu.h), the signal layer's (ctsignal.h) and the
// general root finder's poly_status (math/poly.h).

//   name = value                          meaning
constexpr int CT_OK = 0;               // success
constexpr int CT_E_DEGENERATE = 1;     // a singular linear system, or a degenerate segment
constexpr int CT_E_NAME_TOO_LONG = 1;  // a name or name part longer than its buffer
constexpr int CT_E_TOO_SHORT = 3;      // a vector too short to normalise or to invert
constexpr int CT_E_NOT_FOUND = 4;      // no such entry, variable, name, tag or file
constexpr int CT_E_NONE = 4;          // math: nothing found, no input or output, no unique solution
constexpr int CT_E_NOT_OPENABLE = 9;  // a file (a tag file, a new model file) not openable
constexpr int CT_E_NAME_UNFIT = 9;    // a name the file layer cannot convert or hold
constexpr int CT_E_SINGULAR = 10;     // singular, rank-deficient, a derivative too small
constexpr int CT_E_BAD_TOC = 11;      // a bad table-of-contents block, a looping or long chain
constexpr int CT_E_NAME_NOT_BUILT = 11;  // a file name that cannot be built
constexpr int CT_E_NULL_RECORD = 11;     // an operation record's reader given null
constexpr int CT_E_UNSUPPORTED = 13;     // math: an unsupported mode or description
constexpr int CT_E_TOO_NEW = 13;         // a model file too new to read
constexpr int CT_E_UNIMPLEMENTED = 13;   // a case the code does not handle (reported)
constexpr int CT_E_PARALLEL = 18;        // parallel or degenerate directions
constexpr int CT_E_TOO_FEW_ROWS = 24;    // fewer rows than columns
constexpr int CT_E_NOT_ALIGNED = 25;     // two sets of points and directions cannot be aligned
constexpr int CT_E_NO_MEMORY = 26;       // the container's or a record's allocation failed
constexpr int CT_E_BAD_INPUT = 26;       // a missing, zero or out-of-range argument; a breakdown
constexpr int CT_E_NO_SOLUTION = 30;     // a zero pivot, no solution, a root not bracketed
constexpr int CT_E_NO_CONVERGENCE = 33;  // no convergence within the iteration limit
constexpr int CT_E_DISJOINT = 41;        // no intersection; intervals that do not join
constexpr int CT_E_ALLOC_FAILED = 65;    // text's and runtime's allocation failure
constexpr int CT_E_NO_ROOM = 65;         // out of room: a full table, an output too small
constexpr int CT_E_NO_DIRECTION = 77;    // a principal direction cannot be formed
constexpr int CT_E_TOO_MANY = 78;        // too many entries: a search list is full
constexpr int CT_E_NULL_ARG = 92;        // a null argument, or no array or buffer to work on
constexpr int CT_E_INVALID = 92;         // an invalid, damaged or wrong-kind handle or record
constexpr int CT_E_OUT_OF_RANGE = 92;    // an index outside the array
constexpr int CT_E_FORMAT = 99;          // a format error in a model file
constexpr int CT_E_NOT_OPEN = 99;        // positioning failed, or the file is not open
constexpr int CT_E_NO_CURVATURE = 99;    // no real principal curvatures
constexpr int CT_E_FAILED = 100;         // the operation failed
constexpr int CT_E_INCONSISTENT = 100;   // fewer equations than unknowns, a singular map, bad loops
constexpr int CT_E_ALREADY_SET = 100;    // a once-only setting set a second time
constexpr int CT_USER_DATA_FOUND = 105;  // ugc_find_user_data: the block is there
constexpr int CT_ALREADY_LOADED = 105;   // a message file already loaded
constexpr int CT_E_NOT_WRITABLE = 127;   // the stream cannot be made writable
constexpr int CT_E_VETOED = 138;         // an "ugc_ops" handler vetoed the insertion
constexpr int CT_E_REFLECTION = 145;     // the matrix is a reflection
constexpr int CT_E_NEAR_PARALLEL = 153;  // two directions nearly parallel or too short
constexpr int CT_E_NOT_OPENED = -333;    // a tag operation on a model file never opened
