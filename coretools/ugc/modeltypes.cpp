// Model types with their codes and object types, and version identifiers.
//
// Divisions: 1. the model type table and its look-ups; 2. version
// identifiers.

#include "coretools/ugc.h"

#include "coretools/objtype.h"
#include "coretools/text.h"

#include <atomic>
#include <cstring>

// ===========================================================================
// 1. The model type table
// ===========================================================================

// Looked up linearly in this order: a code or object type that several rows
// share answers its first row.
const ugc_model_type ugc_model_types[UGC_MODEL_TYPE_ROWS] = {
    {"PART", 1, 2},
    {"ASSEMBLY", 2, 1},
    {"SECTION", 3, 16},
    {"SECTION", 3, 11},
    {"SECTION", 3, 7},
    {"DRAWING", 4, 4},
    {"LAYOUT", 5, 19},
    {"PROJECT", 6, 20},
    {"NEUTRAL", 7, -2},
    {"GROUP", 8, 27},
    {"DWGFORM", 9, 33},
    {"MFG_ASSEM", 10, 37},
    {"USER_SYMBOL", 11, -2},
    {"TOOL", 13, 47},
    {"MACHINE", 14, 48},
    {"LINESTYLE", 15, -2},
    {"XHATCH_STYLE", 18, -2},
    {"TOKEN", 16, -2},
    {"GRAPH_REPORT", 19, 105},
    {"LIGHT", 20, -2},
    {"MARKUP", 22, 116},
    {"DIAGRAM", 23, 121},
    {"DRAFT", 24, 122},
    {"CADAM_DWG", 25, -2},
    {"INTERCH_DOMAIN", 26, 124},
    {"RAYREP", 27, -2},
    {"DRAW_TABLE", 28, 128},
    {"DRFT_TABLE", 28, 162},
    {"ECR", 30, -2},
    {"WORK_FLOW", 31, -2},
    {"SUB", 32, -2},
    {"PROJ_SCHEDULE", 33, -2},
    {"RELEASEFORM", 34, -2},
    {"FEM_POST_PROC", 36, -2},
    {"PDGS_PART", 37, -2},
    {"SAVE_WIN", 38, -2},
    {"INTEGR_PROJ", 39, 303},
    {"BACKUP_LOG", 42, -2},
    {"SAVE_SEARCH", 45, -2},
    {"SINFO", 46, -2},
    {"MVC_DEFINITION", 47, -2},
    {"CMPGRP_DEF", 54, -2},
    {"MFG_TOOL_PATH", 49, 374},
    {"INST_PART", 50, 10017},
    {"INST_ASSEMBLY", 51, 10016},
    {"SIMPL_REP_ACCEL", 52, 309},
    {"TBAR_CONF", 55, -2},
    {"PICTURE", 56, 129},
    {"QUARNEX_TABLE", 0, 415},
    {"FEM_NEUTRAL", 0, 414},
    {"JAR_FILE", 0, 10020},
    {"VELDEN", 0, 627},
    {"FELDRUN", 0, 833},
    {"VELDEN_DESIGN", 0, 843},
    {"FELDRUN_APPLICATION_FILE", 0, 844},
    {"FELDRUN_APPLICATION_FILE", 0, 845},
    {"TEXT", 0, 146},
    {"BRT_CONF", 57, -2},
    {"FEM_MESH_PART", 58, 12910},
    {"FEM_MESH_ASSEM", 59, 12911},
    {"FEM_MESH_RESULTS", 60, 12912},
    {"FELDRUN_APPLICATION_FILE", 0, 874},
    {"FELDRUN_APPLICATION_FILE", 0, 875},
    {"FELDRUN_APPLICATION_FILE", 0, 876},
    {"RENDER_SCENEDATA", 61, 721},
    {"EXT_NEUTRAL_DATA", 62, -2},
    {"GRV_STORED_DATA", 63, -2},
};

namespace {

// The row whose name equals the given name, else the first whose name is a
// prefix of it ("PART/sub-class" finds PART); null when none.
const ugc_model_type* rowByName(const char* name) {
    if (!name)
        return nullptr;
    // The whole-name pass runs first because one name can begin another: without it VELDEN_DESIGN
    // would stop at the earlier VELDEN row and answer 627 instead of 843.
    for (const ugc_model_type& row : ugc_model_types)
        if (std::strcmp(row.name, name) == 0)
            return &row;
    // No slash is required after the matched part, so "PARTS" also finds PART. Among several
    // matching rows the earliest wins, not the longest.
    for (const ugc_model_type& row : ugc_model_types)
        if (std::strncmp(row.name, name, std::strlen(row.name)) == 0)
            return &row;
    return nullptr;
}

// Code 0 is shared by rows that have only an object type, so asking for 0 finds QUARNEX_TABLE
// rather than nothing.
const ugc_model_type* rowByCode(int code) {
    for (const ugc_model_type& row : ugc_model_types)
        if (row.type_code == code)
            return &row;
    return nullptr;
}

// Many rows carry -2, and looking it up finds the first of them, NEUTRAL. Callers that want no
// answer for -2 must test for it beforehand.
const ugc_model_type* rowByObjType(int obj_type) {
    for (const ugc_model_type& row : ugc_model_types)
        if (row.obj_type == obj_type)
            return &row;
    return nullptr;
}

// Negative means not computed yet; ugc_max_type_code stores the maximum here once.
std::atomic<int> sMaxTypeCode{-1};

// openInput makes files of these types reach their first data line itself, whatever their version,
// since no table of contents positions them.
constexpr int kNoTocTypes[] = {7, 15, 20, 25, 36, 37, 38, 39, 42, 45, 46, 55, 57, 63};

}  // namespace

const char* ugc_type_name(int type_code) {
    const ugc_model_type* row = rowByCode(type_code);
    return row ? row->name : nullptr;
}

// An answer of 0 is ambiguous: the name is unknown, or its row has no code of its own, as with
// TEXT.
int ugc_type_code_by_name(const char* name) {
    const ugc_model_type* row = rowByName(name);
    return row ? row->type_code : 0;
}

// Unknown names answer -3, which stays distinct from the -2 that known rows such as LIGHT hold.
int ugc_obj_type_by_name(const char* name) {
    const ugc_model_type* row = rowByName(name);
    return row ? row->obj_type : -3;
}

// A code with several object types gives its first row's: 3 answers 16, never 11 or 7.
int ugc_obj_type_of_type(int type_code) {
    const ugc_model_type* row = rowByCode(type_code);
    return row ? row->obj_type : -1;
}

const char* ugc_type_name_by_obj_type(int obj_type) {
    // Without this test -2 would be named NEUTRAL, the first row holding it.
    if (obj_type == -2)
        return nullptr;
    const ugc_model_type* row = rowByObjType(obj_type);
    return row ? row->name : nullptr;
}

int ugc_type_of_obj_type(int obj_type) {
    const ugc_model_type* row = rowByObjType(obj_type);
    return row ? row->type_code : 0;
}

int ugc_max_type_code() {
    int max = sMaxTypeCode.load(std::memory_order_acquire);
    if (max >= 0)
        return max;
    max = 0;
    for (const ugc_model_type& row : ugc_model_types)
        if (row.type_code > max)
            max = row.type_code;
    // Two threads asking first both check; the answer is the same.
    int expected = -1;
    // Only the thread whose exchange succeeds hands the look-up to the verifier. The maximum is
    // stored before that call, so a nested or concurrent request returns at once instead of
    // starting another check.
    if (sMaxTypeCode.compare_exchange_strong(expected, max))
        obj_type_verify_ugc_types(ugc_type_of_obj_type);
    return max;
}

int ugc_type_has_no_toc(int type_code) {
    for (int code : kNoTocTypes)
        if (code == type_code)
            return 1;
    return 0;
}

// ===========================================================================
// 2. Version identifiers
// ===========================================================================

namespace {

// Counts 16-bit units before the terminator, not characters; the text must not be null.
int wideLength(const wchar16* s) {
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

// The number as wide text.
void wideNumber(wchar16* out, int value) {
    // The longest int, -2147483648, takes 11 characters and a terminator, so out needs room for 12
    // units as well.
    char digits[16];
    mbs_sprintf(digits, "%d", value);
    int i = 0;
    for (; digits[i]; ++i)
        out[i] = static_cast<wchar16>(digits[i]);
    out[i] = 0;
}

}  // namespace

int ugc_verid_number(const ugc_version_id* v) { return v->number; }
int ugc_verid_iteration(const ugc_version_id* v) { return v->iteration; }
const wchar16* ugc_verid_label(const ugc_version_id* v) { return v->label; }
int ugc_verid_set_number(ugc_version_id* v, int number) { return v->number = number; }
int ugc_verid_set_iteration(ugc_version_id* v, int iteration) { return v->iteration = iteration; }

// Cuts the label at UGC_VERID_LABEL_UNITS units; a null label empties it. Units after the new
// terminator keep their old contents, so labels must be compared only up to their terminators.
void ugc_verid_set_label(ugc_version_id* v, const wchar16* label) {
    int i = 0;
    for (; label && label[i] && i < UGC_VERID_LABEL_UNITS; ++i)
        v->label[i] = label[i];
    v->label[i] = 0;
}

// Answers 0 with the label emptied when the text is null, too long or not convertible. A label
// that converts but is then cut still answers 1.
int ugc_verid_set_label_utf8(ugc_version_id* v, const char* label) {
    // UTF-8 never yields more 16-bit units than it has bytes, so 260 bytes and a terminator fit
    // the array below.
    if (!label || std::strlen(label) > 260) {
        v->label[0] = 0;
        return 0;
    }
    wchar16 wide[261 + 1];
    if (!wcs_from_utf8(wide, label)) {
        v->label[0] = 0;
        return 0;
    }
    ugc_verid_set_label(v, wide);
    return 1;
}

void ugc_verid_copy(ugc_version_id* to, const ugc_version_id* from) {
    to->number = from->number;
    ugc_verid_set_label(to, from->label);
    to->iteration = from->iteration;
}

int ugc_verid_next_iteration(const ugc_version_id* v) { return v->iteration + 1; }
int ugc_verid_is_negative(const ugc_version_id* v) { return v->number < 0; }
int ugc_verid_is_positive(const ugc_version_id* v) { return v->number > 0; }
int ugc_verid_is_empty(const ugc_version_id* v) {
    return v->number == 0 && v->iteration == 0 && v->label[0] == 0;
}

// Negative numbers and zero stay as they are, so a repeated call does not flip the sign back.
void ugc_verid_make_negative(ugc_version_id* v) {
    if (v->number > 0)
        v->number = -v->number;
}

void ugc_verid_make_positive(ugc_version_id* v) {
    // INT32_MIN has no positive counterpart and negating it would overflow, so it stays negative.
    if (v->number < 0 && v->number != INT32_MIN)
        v->number = -v->number;
}

// Equal, non-empty labels make the numbers irrelevant: label A with number 3, iteration 1 equals
// label A with number 5, iteration 1. Otherwise the number decides, then the iteration. Labels are
// never ordered, so 0 does not mean identical records.
int ugc_verid_compare(const ugc_version_id* a, const ugc_version_id* b) {
    const bool sameLabel =
        a->label[0] && b->label[0] &&
        std::memcmp(a->label, b->label, (wideLength(a->label) + 1) * sizeof(wchar16)) == 0;
    if (!sameLabel && a->number != b->number)
        return a->number > b->number ? 1 : -1;
    if (a->iteration != b->iteration)
        return a->iteration > b->iteration ? 1 : -1;
    return 0;
}

// Label REV with number 3 gives "REV!3"; without a label just "3". ugc_verid_parse_major reads
// both forms back.
char* ugc_verid_format_major(const ugc_version_id* v, char* out) {
    if (v->label[0])
        mbs_sprintf(out, "%ws!%d", v->label, v->number);
    else
        mbs_sprintf(out, "%d", v->number);
    return out;
}

char* ugc_verid_format(const ugc_version_id* v, char* out) {
    char major[UGC_VERID_TEXT_SIZE];
    char iteration[16];
    ugc_verid_format_major(v, major);
    mbs_sprintf(iteration, "%d", v->iteration);
    mbs_sprintf(out, "%s.%s", major, iteration);
    return out;
}

// Unlike ugc_verid_format_major, a label is given without its number. The text lives in a
// per-thread buffer that the next call on the same thread overwrites.
const wchar16* ugc_verid_major_text(const ugc_version_id* v) {
    thread_local wchar16 text[UGC_VERID_LABEL_UNITS + 1];
    if (v->label[0])
        std::memcpy(text, v->label, sizeof(text));
    else
        wideNumber(text, v->number);
    return text;
}

// Has its own per-thread buffer, so its result can be used beside that of ugc_verid_major_text.
const wchar16* ugc_verid_iteration_text(const ugc_version_id* v) {
    thread_local wchar16 text[16];
    wideNumber(text, v->iteration);
    return text;
}

// Label REV, number 3, iteration 2 gives "REV.2": the number is dropped, unlike in
// ugc_verid_format, which gives "REV!3.2".
wchar16* ugc_verid_format_w(const ugc_version_id* v, wchar16* out) {
    wchar16 major[UGC_VERID_LABEL_UNITS + 1];
    std::memcpy(major, ugc_verid_major_text(v), sizeof(major));
    wcs_sprintf(out, "%ws.%ws", major, ugc_verid_iteration_text(v));
    return out;
}

// Accepts "REV!3", "12" or "REV". A plain number clears the label, while a plain label leaves the
// record's number as it was. When it answers 0 the record is unchanged.
int ugc_verid_parse_major(ugc_version_id* v, const char* text) {
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    if (length > UGC_VERID_TEXT_MAX)
        return 0;
    // Scanned into an area that any text of the accepted length fits; a
    // label longer than the record's is refused, not cut.
    wchar16 label[UGC_VERID_TEXT_MAX + 2];
    char copy[UGC_VERID_TEXT_MAX + 1];
    std::memcpy(copy, text, length + 1);
    // The last mark separates, so "A!B!4" gives label A!B and number 4. It becomes a space because
    // the string scan stops only at white space.
    char* bang = std::strrchr(copy, '!');
    if (bang) {
        *bang = ' ';
        int number = 0;
        if (mbs_sscanf(copy, "%260ws %d", label, &number) != 2)
            return 0;
        if (wideLength(label) > UGC_VERID_LABEL_UNITS)
            return 0;
        ugc_verid_set_label(v, label);
        v->number = number;
        return 1;
    }
    int number = 0;
    // The number is tried before the label, so text that starts with digits is read as a number.
    if (mbs_sscanf(copy, "%d", &number) == 1) {
        v->number = number;
        v->label[0] = 0;
        return 1;
    }
    if (mbs_sscanf(copy, "%260ws", label) == 1 && wideLength(label) <= UGC_VERID_LABEL_UNITS) {
        ugc_verid_set_label(v, label);
        return 1;
    }
    return 0;
}

int ugc_verid_parse(ugc_version_id* v, const char* text) {
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    if (length > UGC_VERID_TEXT_MAX)
        return 0;
    char copy[UGC_VERID_TEXT_MAX + 1];
    std::memcpy(copy, text, length + 1);
    // The last dot separates the iteration, so a label may itself contain dots: "R.A!3.2" has
    // major part "R.A!3" and iteration 2.
    char* dot = std::strrchr(copy, '.');
    if (!dot)
        return 0;
    *dot = '\0';
    int iteration = 0;
    if (!ugc_verid_parse_major(v, copy) || mbs_sscanf(dot + 1, "%d", &iteration) != 1)
        return 0;
    v->iteration = iteration;
    return 1;
}

// Going through the parser also clears the label, so ugc_verid_is_empty holds afterwards.
int ugc_verid_init_zero(ugc_version_id* v) { return ugc_verid_parse(v, "0.0"); }
