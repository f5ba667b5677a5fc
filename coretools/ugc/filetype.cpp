// File types by authoring application: the subtype table with its names and
// catalogue labels, the subtypes allowed and offered per object type, the
// Inventor icon names and the object type set from a file's author.

#include "coretools/filetype.h"

#include "coretools/message.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/textutil.h"
#include "coretools/ugc.h"

#include "btk/xar.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// A row's position is its subtype number, and the lists further down use these numbers directly,
// so new rows may only go at the end, together with PFA_SUBTYPE_MAX. A row left unfilled would
// have a null name, which the strcmp in pfa_subtype_from_name cannot take.
struct SubtypeRow {
    const char* name;
    int labelKey;
};

// Index = subtype; 0 is the empty name.
constexpr SubtypeRow kSubtypes[PFA_SUBTYPE_MAX + 1] = {
    {"", 0},
    {"BULK", 14991366},
    {"INTRCH", 14991367},
    {"SUBST_INTCHG", 14991368},
    {"FUNC_INTCHG", 14991369},
    {"REGEN_BACKUP", 14991370},
    {"REG_MFG", 14991371},
    {"SMT_MFG", 14991372},
    {"HARNESS_MFG", 14991373},
    {"MOLD", 14991374},
    {"CAST", 14991375},
    {"DIEFACE", 14991376},
    {"CMM", 14991377},
    {"CAV", 14991378},
    {"PROCESS", 14991379},
    {"SCAN_SET", 14991380},
    {"ASSEM_MFG", 14991381},
    {"PART_MFG", 14991382},
    {"SKEL_MODEL", 14991383},
    {"NC_MODEL", 14991384},
    {"MOLD_TOP_ASM", 14991387},
    {"EXT_SIMP_REP", 14991402},
    {"SHEETMETAL", 14991409},
    {"FIGURE", 14991405},
    {"WELDMENT", 14991406},
    {"TOP_MANIKIN", 14991414},
    {"SUB_MANIKIN", 14991415},
};

// Labels for the subtypes that have no row in kSubtypes: the generic one, whose label depends on
// the object type, and the default one.
constexpr int kLabelGenericAssembly = 14991363;
constexpr int kLabelGenericPart = 14991362;
constexpr int kLabelGenericOther = 14991364;
constexpr int kLabelDefault = 14991365;

bool contains(std::initializer_list<int> list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Takes the address of the list so that xar_append can update the caller's pointer; go on with
// *list after the call, not with an older copy.
bool appendInt(int** list, int value) { return xar_append(list, 1, &value) != nullptr; }

}  // namespace

// A number outside the table, negative ones included, gives an empty name and never null.
const char* pfa_subtype_name(int subtype) {
    return subtype >= 0 && subtype <= PFA_SUBTYPE_MAX ? kSubtypes[subtype].name : "";
}

// The search is exact in case and starts at 1, so the empty name of row 0 is never a match; null,
// empty and unknown names give -1.
int pfa_subtype_from_name(const char* name) {
    if (!name || !name[0])
        return -1;
    for (int subtype = 1; subtype <= PFA_SUBTYPE_MAX; ++subtype) {
        if (std::strcmp(kSubtypes[subtype].name, name) == 0)
            return subtype;
    }
    return -1;
}

// Returns 1 when the subtype has a label key, even if the catalogue lookup fails and out is left
// empty. Subtype 0 and unknown numbers return 0. out needs room for PFA_SUBTYPE_LABEL_UNITS units.
int pfa_subtype_label(int type, int subtype, wchar16* out) {
    if (!out)
        return 0;
    out[0] = 0;
    int key = 0;
    if (subtype == PFA_SUBTYPE_GENERIC)
        key = type == PFA_OBJ_ASSEMBLY ? kLabelGenericAssembly
              : type == PFA_OBJ_PART   ? kLabelGenericPart
                                       : kLabelGenericOther;
    else if (subtype == PFA_SUBTYPE_DEFAULT)
        key = kLabelDefault;
    else if (subtype >= 1 && subtype <= PFA_SUBTYPE_MAX)
        key = kSubtypes[subtype].labelKey;
    else
        return 0;
    if (!msg_id_to_wstr_n(out, PFA_SUBTYPE_LABEL_UNITS, key))
        out[0] = 0;
    return 1;
}

// The default subtype is accepted before the type is looked at, so it is valid even for types that
// have no case below.
int pfa_subtype_is_valid(int type, int subtype) {
    if (subtype == PFA_SUBTYPE_DEFAULT)
        return 1;
    switch (type) {
        case PFA_OBJ_ASSEMBLY:
            // FIGURE depends on the same switch that adds it to the list in pfa_type_subtypes; the
            // two must agree, or a subtype on offer would be rejected.
            if (subtype == PFA_SUBTYPE_FIGURE)
                return ugc_get_list_type23() ? 1 : 0;
            // The positive numbers are rows of kSubtypes, such as 13 for CAV. The list is wider
            // than what is offered: 25 and 26 are accepted here, but pfa_type_subtypes does not
            // list them.
            return contains({-3, 2, 3, 4, 13, 14, 15, 19, 20, 21, 25, 26}, subtype) ? 1 : 0;
        case PFA_OBJ_PART:
            return contains({-3, 1, 18, 22, 26}, subtype) ? 1 : 0;
        case PFA_OBJ_MANUFACTURING:
            return contains({6, 7, 8, 9, 10, 11, 12, 16, 17}, subtype) ? 1 : 0;
        case PFA_OBJ_INVENTOR_PART:
            return subtype == PFA_SUBTYPE_SHEETMETAL ? 1 : 0;
        case PFA_OBJ_INVENTOR_ASSEMBLY:
            return subtype == PFA_SUBTYPE_WELDMENT ? 1 : 0;
        case PFA_OBJ_CONCEPT_PART:
            return subtype == PFA_SUBTYPE_SKEL_MODEL ? 1 : 0;
        case PFA_OBJ_SECOND_PART:
            return subtype == PFA_SUBTYPE_BULK ? 1 : 0;
        default:
            return 0;
    }
}

// Builds the list of subtypes to offer for a type and returns its length. The caller owns the list
// in *out and releases it with xar_free. An unknown type or a failed allocation returns 0 with
// *out null.
int pfa_type_subtypes(int type, int** out) {
    if (!out)
        return 0;
    *out = nullptr;
    // The order written here is the order of the result, so a manufacturing list has 17 and 16
    // ahead of 12.
    std::vector<int> offered;
    switch (type) {
        case PFA_OBJ_ASSEMBLY:
            // The flag swaps INTRCH (2) for SUBST_INTCHG (3) and FUNC_INTCHG (4); the rest of the
            // list is the same.
            if (get_extended_types_flag())
                offered = {-2, -3, 3, 4, 13, 14, 15, 19, 20, 21};
            else
                offered = {-2, -3, 2, 13, 14, 15, 19, 20, 21};
            break;
        case PFA_OBJ_PART:
            offered = {-2, -3, 18, 1, 22};
            break;
        case PFA_OBJ_MANUFACTURING:
            offered = {-2, 17, 16, 12, 7, 10, 9, 11, 8, 6};
            break;
        case PFA_OBJ_INVENTOR_PART:
            offered = {-2, 22};
            break;
        case PFA_OBJ_INVENTOR_ASSEMBLY:
            offered = {-2, 24};
            break;
        case PFA_OBJ_CONCEPT_PART:
        case PFA_OBJ_SECOND_PART:
            offered = {-2};
            break;
        default:
            return 0;
    }
    int* list = static_cast<int*>(xar_alloc(0, sizeof(int), 5));
    bool ok = list != nullptr;
    // After the first failed append, ok stays false and the remaining values are skipped.
    for (int subtype : offered)
        ok = ok && appendInt(&list, subtype);
    if (ok && type == PFA_OBJ_ASSEMBLY && ugc_get_list_type23())
        ok = appendInt(&list, PFA_SUBTYPE_FIGURE);
    // A partly filled list is never handed out: it is released and *out keeps the null set at the
    // start.
    if (!ok) {
        xar_free(&list);
        return 0;
    }
    *out = list;
    return xar_count(list);
}

// The answers match the one subtype that pfa_subtype_is_valid lists for each of these two types,
// so both must change together. Other types give 0.
int pfa_type_fixed_subtype(int type) {
    if (type == PFA_OBJ_CONCEPT_PART)
        return PFA_SUBTYPE_SKEL_MODEL;
    if (type == PFA_OBJ_SECOND_PART)
        return PFA_SUBTYPE_BULK;
    return 0;
}

int pfa_type_has_subtypes(int type) { return obj_type_is_solid_model(type); }

// Returns 1 and the icon name, or 0 with an empty text when the type, the subclass or their
// combination has none. An Inventor assembly gets an icon for any subtype, a part only for the two
// tested. out needs at least 22 bytes for the longest name.
int pfa_inventor_icon_name(pfa* file, char* out) {
    if (!out)
        return 0;
    out[0] = '\0';
    const int type = pfa_get_obj_type(file);
    int subtype = 0;
    if (!pfa_type_has_subtypes(type) || pfa_get_file_subclass_quickly(file, &subtype) != 0)
        return 0;
    const char* icon = nullptr;
    if (type == PFA_OBJ_INVENTOR_PART && subtype == PFA_SUBTYPE_SHEETMETAL)
        icon = "epm_adesk_inv_smtpart";
    else if (type == PFA_OBJ_INVENTOR_PART && subtype == PFA_SUBTYPE_WELDMENT)
        icon = "epm_adesk_inv_part";
    else if (type == PFA_OBJ_INVENTOR_ASSEMBLY)
        icon = subtype == PFA_SUBTYPE_WELDMENT ? "epm_adesk_inv_weldasm" : "epm_adesk_inv_asm";
    if (!icon)
        return 0;
    std::strcpy(out, icon);
    return 1;
}

namespace {

// A property's text; the location's answer is cut to the buffer.
int readProperty(pfa* file, int id, char (&text)[PFA_TEXT_CAP]) {
    // Clearing first leaves an empty text if the read fails without writing. The reference to an
    // array makes sizeof the full capacity; with a plain pointer it would clear only a few bytes.
    std::memset(text, 0, sizeof text);
    const int status = pfa_get_property(file, id, text);
    text[PFA_TEXT_CAP - 1] = '\0';
    return status;
}

// Picks the row by the type the extension stands for and the column by the author, compared
// exactly. An author without a column, a 0 in the table or an extension type without a row leaves
// the current type.
int typeByAuthor(int byExt, const char* author, int current) {
    struct Row {
        int byExt;
        int kadrix, solidworks, ug;  // 0: unchanged
    };
    static constexpr Row kRows[] = {
        {PFA_OBJ_PART, PFA_OBJ_PART, PFA_OBJ_SOLIDWORKS_PART, PFA_OBJ_UG_FILE},
        {PFA_OBJ_ASSEMBLY, PFA_OBJ_ASSEMBLY, PFA_OBJ_SOLIDWORKS_ASSEMBLY, 0},
        {PFA_OBJ_DRAWING, PFA_OBJ_DRAWING, PFA_OBJ_SOLIDWORKS_DRAWING, 0},
    };
    for (const Row& row : kRows) {
        if (row.byExt != byExt)
            continue;
        int type = 0;
        if (std::strcmp(author, "KADRIX") == 0)
            type = row.kadrix;
        else if (std::strcmp(author, "SOLIDWORKS") == 0)
            type = row.solidworks;
        else if (std::strcmp(author, "UG") == 0)
            type = row.ug;
        // For example, a part extension with author "UG" gives PFA_OBJ_UG_FILE, while an assembly
        // extension with "UG" finds 0 and keeps current.
        return type ? type : current;
    }
    return current;
}

int ugTypeByCategory(const char* category) {
    struct Row {
        const char* category;
        int type;
    };
    static constexpr Row kRows[] = {
        {"Assembly", PFA_OBJ_UG_ASSEMBLY},
        {"Drawing", PFA_OBJ_UG_DRAWING},
        {"Manufacturing", PFA_OBJ_UG_MANUFACTURING},
        {"Analysis", PFA_OBJ_UG_ANALYSIS},
    };
    for (const Row& row : kRows) {
        if (std::strcmp(category, row.category) == 0)
            return row.type;
    }
    // An empty or unlisted category counts as a part.
    return PFA_OBJ_UG_PART;
}

}  // namespace

// Returns 0 when the type was set or already right, otherwise a nonzero status. A file whose
// author cannot be read keeps its type, and that read's status is passed back.
int pfa_set_type_by_author(pfa* file) {
    char author[PFA_TEXT_CAP];
    const int status = readProperty(file, PFA_PROPERTY_AUTHOR, author);
    if (status != 0)
        return status;
    const int current = pfa_get_obj_type(file);
    char ext[PFA_TEXT_CAP] = "";
    if (pfa_get_extension(file, ext) != 0) {
        dbg_err_crash("pfa_set_type_by_author", "couldn't get extension");
        return 1;
    }
    // The lookup starts from the extension, not from the current type, so a repeated call with the
    // same extension and author reaches the same type and stops at the comparison below.
    int type = typeByAuthor(obj_type_find_by_ext(ext), author, current);
    char category[PFA_TEXT_CAP];
    // The category is read only for a UG file and only when UG types are told apart; if that read
    // fails, the type stays PFA_OBJ_UG_FILE.
    if (type == PFA_OBJ_UG_FILE && get_distinguish_UG_types() &&
        readProperty(file, PFA_PROPERTY_CATEGORY, category) == 0)
        type = ugTypeByCategory(category);
    if (type == current)
        return 0;
    const int set = pfa_put_obj_type_keep_ext(file, type);
    if (set != 0)
        dbg_err_crash("pfa_set_type_by_author", "couldn't set type");
    return set;
}
