#pragma once
// Area ugc: file types by authoring application: the subtype vocabulary of
// solid models (names, catalogue labels, the subtypes allowed and offered per
// object type), the icon names of Inventor files and the correction of a file
// handle's object type from the application that wrote the file.
//
// Object types are those of the object-type table (objtype.h). Nothing here
// keeps state beyond the container's settings it reads.

#include "coretools/cttypes.h"

struct pfa;

// Subtypes: 1 to 26 have names; these two are allowed beside them.
constexpr int PFA_SUBTYPE_DEFAULT = -2;  // allowed for every type
constexpr int PFA_SUBTYPE_GENERIC = -3;  // allowed for assemblies and parts
constexpr int PFA_SUBTYPE_MAX = 26;

constexpr int PFA_SUBTYPE_BULK = 1;
constexpr int PFA_SUBTYPE_INTRCH = 2;
constexpr int PFA_SUBTYPE_SUBST_INTCHG = 3;
constexpr int PFA_SUBTYPE_FUNC_INTCHG = 4;
constexpr int PFA_SUBTYPE_SKEL_MODEL = 18;
constexpr int PFA_SUBTYPE_SHEETMETAL = 22;
constexpr int PFA_SUBTYPE_FIGURE = 23;
constexpr int PFA_SUBTYPE_WELDMENT = 24;

// Object types this area distinguishes.
constexpr int PFA_OBJ_ASSEMBLY = 1;
constexpr int PFA_OBJ_PART = 2;
constexpr int PFA_OBJ_DRAWING = 4;
constexpr int PFA_OBJ_MANUFACTURING = 37;
constexpr int PFA_OBJ_UG_FILE = 872;
constexpr int PFA_OBJ_INVENTOR_PART = 881;
constexpr int PFA_OBJ_INVENTOR_ASSEMBLY = 882;
constexpr int PFA_OBJ_SOLIDWORKS_PART = 887;
constexpr int PFA_OBJ_SOLIDWORKS_DRAWING = 889;
constexpr int PFA_OBJ_SOLIDWORKS_ASSEMBLY = 891;
constexpr int PFA_OBJ_UG_PART = 925;
constexpr int PFA_OBJ_UG_ASSEMBLY = 926;
constexpr int PFA_OBJ_UG_DRAWING = 927;
constexpr int PFA_OBJ_UG_MANUFACTURING = 928;
constexpr int PFA_OBJ_UG_ANALYSIS = 929;
constexpr int PFA_OBJ_CONCEPT_PART = 10030;
constexpr int PFA_OBJ_SECOND_PART = 10031;

// File properties read here (pfa_get_property; the answer is narrow text).
constexpr int PFA_PROPERTY_AUTHOR = 1;    // the authoring application
constexpr int PFA_PROPERTY_CATEGORY = 3;  // a Unigraphics file's category

constexpr int PFA_SUBTYPE_LABEL_UNITS = 260;  // label out text, with its terminator
constexpr int PFA_ICON_NAME_SIZE = 32;        // icon name out text, with its terminator

// The name of 0 to 26 ("" for 0), "" for anything else; never null.
const char* pfa_subtype_name(int subtype);
// The first subtype 1 to 26 with that name (case-sensitive); -1 for null,
// "" or no match.
int pfa_subtype_from_name(const char* name);
// The catalogue label of -3, -2 and 1 to 26 into out (260 units): 1; any
// other subtype empties out: 0.
int pfa_subtype_label(int type, int subtype, wchar16* out);
int pfa_subtype_is_valid(int type, int subtype);  // 1 or 0
// *out := a new expandable array of ints (grown 5 at a time) with the
// subtypes offered for the type, in order; the count. 0 and null for a null
// out or a type without list.
int pfa_type_subtypes(int type, int** out);
int pfa_type_fixed_subtype(int type);  // 18 for 10030, 1 for 10031, else 0
int pfa_type_has_subtypes(int type);   // a solid model type
// An Inventor file's icon name into out (32 bytes): 1 when one was written,
// else 0 with out empty.
int pfa_inventor_icon_name(pfa* file, char* out);
// Sets the handle's object type from its author (property 1) and extension,
// a Unigraphics file refined by its category when the container's setting
// asks: 0, the property read's error, 1 without an extension, or the set's
// error.
int pfa_set_type_by_author(pfa* file);
