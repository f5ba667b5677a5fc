#pragma once
// Area pfa: location types and method dispatch.
//
// The file layer does no storage work of its own: each operation is one of
// 95 location methods (pfa_methods.def), and each location type 0..14 enters
// its implementations in one table. A handle's location type selects the
// implementation at each call; stream methods of a handle with a substitute
// stream go to the substitute. Each method has one fixed argument list, its
// calling sequence (pfa_calls.def), and one dispatcher per sequence calls it.
//
// Registration runs between pfa_loc_register_setup(type) and
// pfa_loc_register_setup(0), holding the registry mutex all the while.
// Look-ups and dispatch take no lock and allocate nothing: a look-up is two
// range checks, one descriptor comparison and one table read.

#include "coretools/pfa.h"

#include <cstdint>

constexpr int PFA_LOC_TYPES = 15;
constexpr int PFA_LOC_METHODS = 95;
constexpr int PFA_LOC_CODES = 36;

// Location types (only 1, 4 and 8 are registered by the layer itself).
enum pfa_loc_type : int {
    PFA_LOC_NONE = 0,
    PfaStdFilesystem = 1,
    UniFilesystem = 2,
    PfaWorkspace = 3,
    PfaUNC = 4,
    PfaInSession = 5,
    PfaDrevik = 6,
    PfaList = 7,
    PfaStdio = 8,
    PfaCommonspace = 9,
    PfaFavorites = 10,
    PfaZip = 11,
    PfaIdeas = 12,
    PfaSandbox = 13,
};

enum pfa_loc_method : int {
#define PFA_METHOD(number, name, code, stream) name = number,
#include "coretools/pfa_methods.def"
#undef PFA_METHOD
};

enum pfa_loc_code : int {
#define PFA_CALL(code, letters, kind, params, args) PLM_CALL_##letters = code,
#include "coretools/pfa_calls.def"
#undef PFA_CALL
};

struct pfa_loc_method_desc {
    const char* name;
    int code;
    int stream;  // a stream method
};
extern const pfa_loc_method_desc pfa_loc_method_descs[PFA_LOC_METHODS];

const char* pfa_loc_type_name(int type);  // null for 14 and out of range
const char* pfa_loc_code_name(int code);  // null out of range

// An implementation, stored untyped and called as its method's sequence:
// int (*)(pfa*, [pfa_stream*,] arguments...) or, for per-type sequences,
// int (*)(arguments...).
using pfaloc_entry = void (*)();  // the generic function pointer type
template <class R, class... A>
pfaloc_entry pfaloc_entry_of(R (*fn)(A...)) {
    return reinterpret_cast<pfaloc_entry>(fn);
}

// ===========================================================================
// Registration
// ===========================================================================

int pfa_loc_register_setup(int type);   // 1..14 opens, 0 closes; 1 done, 0 refused
int pfa_loc_register_append(int type);  // reopens a registered type
void pfa_loc_method_register(int type, int method, int code, pfaloc_entry entry);
void pfa_loc_method_unregister(int type, int method);

// One line of a location type's method table: a method and its
// implementation. The calling sequence is the method's own, from its line in
// pfa_methods.def.
struct pfa_loc_method_row {
    int method;
    pfaloc_entry entry;
};

// Registers every row for type, in order (pfa_loc_method_register each).
void pfa_loc_methods_register(int type, const pfa_loc_method_row* rows, int count);
template <int N>
void pfa_loc_methods_register(int type, const pfa_loc_method_row (&rows)[N]) {
    pfa_loc_methods_register(type, rows, N);
}
int pfa_loc_type_inherit_methods(int type, int from);
int pfa_loc_type_inherit_method(int type, int from, int method);
int pfa_location_unregister(int type);  // strips all but the claim; PfaAccess answers 0
int pfa_loc_type_registered(int type);

// ===========================================================================
// Look-up and dispatch
// ===========================================================================

int pfaloc_get_func_low(int type, int method, int code, pfaloc_entry* out);
int pfaloc_get_func(pfa** handle, int method, int code, pfaloc_entry* out);
int pfaloc_supports_method(const pfa* handle, int method);

// Dispatchers answer -1 when the location lacks the method and 21 when a
// stream method finds no stream; otherwise the method's answer.
#define PFA_DROP_FIRST(first, ...) __VA_ARGS__
#define PFA_UNPAREN(...) __VA_ARGS__
#define PFA_CALL_DECL_FH(letters, params) \
    int pfaloc_call_##letters(pfa* handle, int method PFA_UNPAREN params);
#define PFA_CALL_DECL_FL(letters, params) PFA_CALL_DECL_FH(letters, params)
#define PFA_CALL_DECL_TY(letters, params) \
    int pfaloc_call_##letters(int type, int method PFA_UNPAREN params);
#define PFA_CALL_DECL_SP(letters, params)
#define PFA_CALL_DECL_NO(letters, params)
#define PFA_CALL(code, letters, kind, params, args) PFA_CALL_DECL_##kind(letters, params)
#include "coretools/pfa_calls.def"
#undef PFA_CALL

// (handle, its stream, second handle, its stream, p, q); the second handle is
// never redirected to a substitute.
int pfaloc_call_FLFLPP(pfa* handle, int method, pfa* second, void* p, void* q);
// The stream is optional: a handle without one lends the method a zeroed
// scratch stream, which the method must leave unchanged.
int pfaloc_call_FLFIIIPPP(pfa* handle, int method, pfa* entry, int x, int y, int z, void* p,
                          void* q, void* r);
