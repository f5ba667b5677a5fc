#pragma once
// Area runtime: the CAD toolkit interface's status codes and their names, MIME
// type registration in the registry, and the value printers for diagnostics.

#include <cstdio>

struct pfa;

// ---------------------------------------------------------------- toolkit statuses
// The one list of the toolkit's status codes: the enum and the name table
// (kdx_tk_status_name) are both made from it, so no second set exists.
#define KDX_TK_STATUS_LIST(X)             \
    X(KDX_TK_NO_ERROR, 0)                 \
    X(KDX_TK_GENERAL_ERROR, -1)           \
    X(KDX_TK_BAD_INPUTS, -2)              \
    X(KDX_TK_USER_ABORT, -3)              \
    X(KDX_TK_E_NOT_FOUND, -4)             \
    X(KDX_TK_E_FOUND, -5)                 \
    X(KDX_TK_LINE_TOO_LONG, -6)           \
    X(KDX_TK_CONTINUE, -7)                \
    X(KDX_TK_BAD_CONTEXT, -8)             \
    X(KDX_TK_NOT_IMPLEMENTED, -9)         \
    X(KDX_TK_OUT_OF_MEMORY, -10)          \
    X(KDX_TK_COMM_ERROR, -11)             \
    X(KDX_TK_NO_CHANGE, -12)              \
    X(KDX_TK_SUPP_PARENTS, -13)           \
    X(KDX_TK_PICK_ABOVE, -14)             \
    X(KDX_TK_INVALID_DIR, -15)            \
    X(KDX_TK_INVALID_FILE, -16)           \
    X(KDX_TK_CANT_WRITE, -17)             \
    X(KDX_TK_INVALID_TYPE, -18)           \
    X(KDX_TK_INVALID_PTR, -19)            \
    X(KDX_TK_UNAV_SEC, -20)               \
    X(KDX_TK_INVALID_MATRIX, -21)         \
    X(KDX_TK_INVALID_NAME, -22)           \
    X(KDX_TK_NOT_EXIST, -23)              \
    X(KDX_TK_CANT_OPEN, -24)              \
    X(KDX_TK_ABORT, -25)                  \
    X(KDX_TK_NOT_VALID, -26)              \
    X(KDX_TK_INVALID_ITEM, -27)           \
    X(KDX_TK_MSG_NOT_FOUND, -28)          \
    X(KDX_TK_MSG_NO_TRANS, -29)           \
    X(KDX_TK_MSG_FMT_ERROR, -30)          \
    X(KDX_TK_MSG_USER_QUIT, -31)          \
    X(KDX_TK_MSG_TOO_LONG, -32)           \
    X(KDX_TK_CANT_ACCESS, -33)            \
    X(KDX_TK_OBSOLETE_FUNC, -34)          \
    X(KDX_TK_NO_COORD_SYSTEM, -35)        \
    X(KDX_TK_E_AMBIGUOUS, -36)            \
    X(KDX_TK_E_DEADLOCK, -37)             \
    X(KDX_TK_E_BUSY, -38)                 \
    X(KDX_TK_E_IN_USE, -39)               \
    X(KDX_TK_BSPL_UNSUITABLE_DEGREE, -41) \
    X(KDX_TK_BSPL_NON_STD_END_KNOTS, -42) \
    X(KDX_TK_BSPL_MULTI_INNER_KNOTS, -43) \
    X(KDX_TK_BAD_SRF_CRV, -44)            \
    X(KDX_TK_EMPTY, -45)                  \
    X(KDX_TK_BAD_DIM_ATTACH, -46)         \
    X(KDX_TK_NOT_DISPLAYED, -47)          \
    X(KDX_TK_CANT_MODIFY, -48)            \
    X(KDX_TK_CHECKOUT_CONFLICT, -49)      \
    X(KDX_TK_CRE_VIEW_BAD_SHEET, -50)     \
    X(KDX_TK_CRE_VIEW_BAD_MODEL, -51)     \
    X(KDX_TK_CRE_VIEW_BAD_PARENT, -52)    \
    X(KDX_TK_CRE_VIEW_BAD_TYPE, -53)      \
    X(KDX_TK_CRE_VIEW_BAD_EXPLODE, -54)   \
    X(KDX_TK_UNATTACHED_FEATS, -55)       \
    X(KDX_TK_REGEN_AGAIN, -56)            \
    X(KDX_TK_DWGCREATE_ERRORS, -57)       \
    X(KDX_TK_UNSUPPORTED, -58)            \
    X(KDX_TK_NO_PERMISSION, -59)          \
    X(KDX_TK_AUTHENTICATION_FAILURE, -60) \
    X(KDX_TK_OUTDATED, -61)               \
    X(KDX_TK_INCOMPLETE, -62)             \
    X(KDX_TK_CHECK_OMITTED, -63)          \
    X(KDX_TK_APP_XS_CALLBACKS, -93)       \
    X(KDX_TK_APP_STARTUP_FAIL, -94)       \
    X(KDX_TK_APP_INIT_FAIL, -95)          \
    X(KDX_TK_APP_VERSION_MISMATCH, -96)   \
    X(KDX_TK_APP_COMM_FAILURE, -97)       \
    X(KDX_TK_APP_NEW_VERSION, -98)

#define KDX_TK_STATUS_ENUM_ROW(name, code) name = code,
enum kdx_tk_status : int { KDX_TK_STATUS_LIST(KDX_TK_STATUS_ENUM_ROW) };
#undef KDX_TK_STATUS_ENUM_ROW

constexpr int KDX_TK_STATUS_COUNT = 69;

// The name of a status code ("KDX_TK_E_NOT_FOUND"), or "" for any other value.
const char* kdx_tk_status_name(int status);

// ---------------------------------------------------------------- MIME types
enum mime_register_status : int {
    MIME_REGISTER_DONE = 0,
    MIME_REGISTER_BAD_COUNT = 100,    // a negative extension count
    MIME_REGISTER_WRITE_FAILED = 355  // a registry write failed; what was written stays
};
constexpr int MIME_EXTENSION_SLOT = 4;  // bytes per extension: three characters and a terminator

// Registers a content type under HKEY_CLASSES_ROOT: for each of `count` extensions
// (slots of MIME_EXTENSION_SLOT bytes, without their dot) a missing ".ext" key with the
// class and content type, the content-type key, the class's description and open
// command ("<program>" "%1") and its icon. Keys that exist are left alone. An extension
// of more than three characters (no terminator in its slot) gives 100.
int register_mime_type(const char* content_type, const char* program, const char* description,
                       const char* class_name, const char* icon, const char* extensions, int count);

// ---------------------------------------------------------------- value printers
// Formats (at most 1,003 bytes kept) and prints to `stream`, standard error when null.
void print_to_stream(FILE* stream, const char* format, ...);
// "label[1, 2, 3]\n" through pfa_log_printf (null: the layer's standard error). 1 written.
int pfa_print_int_array(pfa* stream, const char* label, const int* values, int count);
// The label, then "<NULL>", "<INVALID>" (not an array, or elements that are not ints)
// or the values as above with an empty label.
int pfa_print_xarray(pfa* stream, const char* label, const void* array);
// "label[1, 2, 3]" into `out` (the caller's room); 0.
int format_int_array(char* out, const char* label, const int* values, int count);
