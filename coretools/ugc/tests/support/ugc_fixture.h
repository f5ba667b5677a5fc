#pragma once
// Test dictionaries of the container: sample structures whose tables together
// use every kind bit of a data dictionary, a builder of filled samples and a
// deep comparison. The container's readers, writers, copies and comparisons
// are tested on these; later tests add structures here rather than making
// their own.
//
//   member        kind bits                         type
//   id            (plain)                           DD_INT
//   scale         (plain)                           DD_DOUBLE
//   title         fixed buffer of 32                DD_STRING
//   wtitle        fixed buffer of 16, FIT_WSTRING   DD_WSTRING
//   note          POINTER                           DD_STRING
//   wnote         POINTER                           DD_WSTRING
//   grid          FIXED 2 x 3                       DD_SHORT
//   bounded       BOUNDED 4                         DD_FLOAT
//   xar           XARRAY (step 4)                   DD_INT
//   chunked       CHUNKED (step 8)                  DD_DOUBLE
//   count         length of `counted`               DD_INT
//   counted       COUNTED                           DD_DOUBLE
//   capped_len    length of `capped`                DD_USHORT
//   capped        CAPPED 10                         DD_INT
//   inline_len    length of `inline_vals`           DD_UCHAR
//   inline_vals   INLINE_COUNTED 6                  DD_INT
//   origin        inline structure                  DD_STRUCT
//   target        POINTER structure                 DD_STRUCT
//   shape         POINTER, POLYMORPHIC: (FxCircle), (FxBox)
//   list          POINTER structure whose `next` is LINKED
//   text_count    length of `ctexts`                DD_INT
//   ctexts        COUNTED strings of 8              DD_STRING
//   xtexts        XARRAY strings of 8               DD_STRING
//   htexts        CHUNKED (step 4) strings of 8     DD_STRING
//   wtexts        XARRAY, POINTER wide strings      DD_WSTRING
//                 (one empty, one null)
//   holder        inline structure holding blocks   DD_STRUCT (FxHolder)
//   wide          POINTER structure of 300 members  DD_STRUCT (FxWide)
//                 (text_count to wide: filled with FxFill::All only)
//   hooked        MEMBER_HOOK                       DD_INT
//   optional      CONDITIONAL (present when id is even)
//   secret        HIDDEN                            DD_INT
//   marker        NO_DATA                           DD_INT
//   global        GLOBAL (fx_global_value)          DD_INT
//   id_alias      ALIAS of the `id` entry
//   small, tiny, byte, word, uword, uvalue, longv     DD_CHAR, DD_UCHAR...,
//                 one per remaining type code
//   names         FIXED 3 x 8 strings               DD_STRING
//   pointers      BOUNDED 3, POINTER strings        DD_STRING
//
// FxHolder, held in the sample: a pointer text (label), a pointed structure
// (at), an xarray (values) and a counted array (late) whose length member
// (late_count) comes after it in the table, so it is written after it.
//
// FxWide: its table runs past 256 members (w000 ... w289 ints, then blocks
// and their lengths), the most a read tracks without a heap block.
//
// FxWideNames, a structure of its own (the sample's bytes stay as they are):
//   wnames        FIXED 4 x 6 wide strings          DD_WSTRING
//   tag           (plain)                           DD_INT

#include "coretools/ugcdd.h"

#include "btk/xar.h"

#include <map>
#include <string>

namespace ugctest {

struct FxPoint {
    double x, y, z;
};

struct FxNode {
    int value;
    FxNode* next;
};

struct FxShape {
    int kind;  // 1 circle, 2 box
};
struct FxCircle {
    int kind;
    double radius;
};
struct FxBox {
    int kind;
    double width, height;
};

// Held in the sample, not pointed to.
struct FxHolder {
    int tag;
    char* label;
    FxPoint* at;
    int* values;  // xarray
    double* late;
    int late_count;  // after `late` in the table
};

// Members of FxWide's table; the first kFxWidePlain are ints of `plain`.
constexpr int kFxWideMembers = 300;
constexpr int kFxWidePlain = 290;

struct FxWide {
    int plain[kFxWidePlain];
    char* late_text;
    wchar16* late_wide;
    int* late_xar;  // xarray
    int late_len;
    double* late_vals;  // counted by late_len
    FxPoint* late_point;
    int tail[4];
};

struct FxSample {
    int id;
    double scale;
    char title[32];
    wchar16 wtitle[16];
    char* note;
    wchar16* wnote;
    short grid[2][3];
    float* bounded;
    int* xar;
    har chunked;
    int count;
    double* counted;
    unsigned short capped_len;
    int* capped;
    unsigned char inline_len;
    int inline_vals[6];
    FxPoint origin;
    FxPoint* target;
    FxShape* shape;
    FxNode* list;
    int hooked;
    int optional;
    int secret;
    int marker;
    signed char small;
    unsigned char tiny;
    short word;
    unsigned short uword;
    unsigned int uvalue;
    int32_t longv;
    float ratio;
    char names[3][8];
    char** pointers;
    int text_count;
    char (*ctexts)[8];
    char (*xtexts)[8];  // xarray
    har htexts;
    wchar16** wtexts;  // xarray
    FxHolder holder;
    FxWide* wide;
};

// Inline rows of wide strings: each row starts 6 units after the last.
struct FxWideNames {
    wchar16 wnames[4][6];
    int tag;
};

// The structure entries (DD_STRUCT) of the sample types.
extern dd_entry fx_sample_entry;
extern dd_entry fx_wide_names_entry;
extern dd_entry fx_point_entry;
extern dd_entry fx_node_entry;
extern dd_entry fx_circle_entry;
extern dd_entry fx_box_entry;
extern dd_entry fx_holder_entry;
extern dd_entry fx_wide_entry;
// The member tables and their sizes.
extern dd_entry fx_sample_members[];
extern const int fx_sample_member_count;
extern dd_entry fx_node_members[];
extern dd_entry fx_shape_concrete[2];

// The value of the DD_GLOBAL member.
extern int fx_global_value;
// How often the member hook and the structure hooks ran.
extern int fx_member_hook_calls;
extern int fx_prepare_calls;

// The sample's member entry by name (no handle hint); fails the test when
// absent.
dd_entry* fx_member(const char* name);

// Which members fx_build_sample fills: Base those from `id` to `pointers`,
// the later ones left empty (null, 0), the sample the unit tests were
// written against; All every member, as the fuzz entries write it.
enum class FxFill { Base, All };

// A sample filled from seed (lists, arrays and shapes sized by the seed),
// every block from the handle's pool.
FxSample* fx_build_sample(ugc_file* handle, int seed, FxFill fill = FxFill::Base);
void fx_free_sample(FxSample* sample);
// What the sample's members hold, not the sample itself (one held in
// another block); the members are left null.
void fx_free_members(FxSample* sample);
// Member by member, through pointers, lists and arrays; hidden members are
// not compared. Empty when equal, else the first difference.
std::string fx_compare(const FxSample& a, const FxSample& b);

// Each sample's tag read through handle h, in name order: "NAME status
// same|differs; " (status only when not 0), for the rows that compare what
// a handle reads after a failed replace with what was written.
std::string fx_read_each_tag(ugc_file* h, const std::map<std::string, FxSample*>& samples);

}  // namespace ugctest
