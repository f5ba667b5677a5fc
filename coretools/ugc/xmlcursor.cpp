// The XML document cursor (operations bound by name, none bound here) and
// the registry of tables that may be written as XML.

#include "coretools/ugcxml.h"

#include "coretools/binding.h"
#include "coretools/report.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcvalue.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The eight operations, looked up once per process each.
enum Op { kPop, kReset, kAdd, kMove, kName, kValue, kArrlen, kVisit, kOps };
// op() indexes this array by Op, so the names must stay in the order of the enumeration.
kdx_bound_once sOps[kOps] = {
    kdx_bound_once("xmldoc_pop_active_node"),        kdx_bound_once("xmldoc_reset_act_attr_idx"),
    kdx_bound_once("xmldoc_add_ent_and_value"),      kdx_bound_once("xmldoc_move_to_next_node"),
    kdx_bound_once("xmldoc_get_cur_element_name"),   kdx_bound_once("xmldoc_get_cur_element_value"),
    kdx_bound_once("xmldoc_get_active_arrlen_attr"), kdx_bound_once("xmldoc_visit_array_nodes")};

// Gives null when nothing is bound, which each wrapper tests before calling. The function type
// comes from the caller alone, so it must match the bound function's real signature.
template <typename Fn>
Fn op(Op which) {
    return sOps[which].as<Fn>();
}

// The names and flags are fixed; the value pointers start null and are filled by
// xml_ddt_register_entry. A null value therefore means that the table is not registered.
ugc_xml_table_row sTables[UGC_XML_TABLE_ROWS] = {
    {"KdxXMLInfo", 0, nullptr},         {"BomXMLConfig", 0, nullptr},
    {"XmlServersInfo", 1, nullptr},     {"XmlIntegReport", 0, nullptr},
    {"XmlFavoritesInfo", 1, nullptr},   {"XmlHistoryInfo", 1, nullptr},
    {"XmlZipManifestInfo", 1, nullptr}, {"XmlExtCompInterfaces", 1, nullptr},
    {"XmlCustFile", 1, nullptr},        {"SearchToolQuery", 1, nullptr},
    {"XmlCmdAnalysis", 1, nullptr},     {"XmlAnimMovie", 0, nullptr},
    {"XmlAssemDiffReport", 0, nullptr}, {"ExportProfile", 1, nullptr},
};

// What the visit's callback needs.
struct VisitContext {
    ugc_file* handle;
    dd_entry* member;
    void* structure;
    long long limit;  // elements the dimensions hold (the storage's room)
    int skipped;      // nodes past them, not stored
};

}  // namespace

void xmldoc_pop_active_node(ugc_file* h) {
    if (auto fn = op<void (*)(ugc_file*)>(kPop))
        fn(h);
}

void xmldoc_reset_act_attr_idx(ugc_file* h) {
    if (auto fn = op<void (*)(ugc_file*)>(kReset))
        fn(h);
}

// The list mark of a member is carried over into the call's flags. member may be null, and then
// flags go through as given.
int xmldoc_add_ent_and_value(ugc_file* h, const char* name, const char* value, int flags,
                             const dd_entry* member) {
    if (member && (member->flags & DD_XML_LIST_ITEM))
        flags |= UGC_XML_LIST_ITEM;
    auto fn = op<int (*)(ugc_file*, const char*, const char*, int)>(kAdd);
    return fn ? fn(h, name, value, flags) : UGC_E_NOT_FOUND;
}

int xmldoc_move_to_next_node(ugc_file* h, int argument) {
    auto fn = op<int (*)(ugc_file*, int)>(kMove);
    return fn ? fn(h, argument) : UGC_E_NOT_FOUND;
}

int xmldoc_get_cur_element_name(ugc_file* h, char* out) {
    auto fn = op<int (*)(ugc_file*, char*)>(kName);
    return fn ? fn(h, out) : UGC_E_NOT_FOUND;
}

int xmldoc_get_cur_element_value(ugc_file* h, char* out) {
    auto fn = op<int (*)(ugc_file*, char*)>(kValue);
    return fn ? fn(h, out) : UGC_E_NOT_FOUND;
}

// Here a nonzero answer from the bound operation means success, unlike the move operation, where 0
// does. When it is unbound or fails, dims is left untouched.
int xmldoc_get_active_arrlen_attr(ugc_file* h, int* dims) {
    auto fn = op<int (*)(ugc_file*, char*)>(kArrlen);
    char text[UGC_LINE_BUF_SIZE] = "";
    if (!fn || !fn(h, text))
        return 0;
    // Parsing cannot run off the buffer even if the operation filled it without a terminator.
    text[sizeof text - 1] = '\0';
    return ugc_parse_dims(text, dims);
}

// Called once per node by the bound visit. A surplus node or one without an address still returns
// 0; only a missing context gives an error.
int ugc_xml_store_element(const char* text, int index, void* context) {
    auto* c = static_cast<VisitContext*>(context);
    if (!c)
        return UGC_E_FAILED;
    // A document may hold more nodes than the length it declares: the
    // storage holds only that length, so the rest is not stored.
    if (index < 0 || index >= c->limit) {
        ++c->skipped;
        return 0;
    }
    void* at = ugc_element_address(c->handle, c->member, c->structure, index, nullptr, nullptr, 0);
    if (!at)
        return 0;
    // A text stays inside the room left after its place.
    const uint32_t type = c->member->flags & DD_TYPE_MASK;
    // Only text stored in place gets a room: with a limit of 80 and an index of 20 it is 60. Other
    // values, and text behind a pointer, pass 0.
    const bool text_room =
        (type == DD_STRING || type == DD_WSTRING) && !(c->member->flags & DD_POINTER);
    const long long left = c->limit - index;
    ugc_scan_value(c->handle, text, static_cast<int>(c->member->flags), at,
                   text_room ? static_cast<int>(left < INT_MAX ? left : INT_MAX) : 0);
    return 0;
}

// The room is the product of the leading positive dimensions: {2, 3, 0, 0} gives 6, and no
// positive dimension gives 1. Surplus nodes set a format error on the handle, while a document
// with too few nodes is only traced. The visit's own count is returned either way.
int xmldoc_visit_array_nodes(ugc_file* h, void* structure, const int* dims, int, dd_entry* member) {
    using visit_fn = int (*)(ugc_file*, int (*)(const char*, int, void*), void*, int);
    auto fn = op<visit_fn>(kVisit);
    if (!fn)
        return 0;
    long long product = 1;
    for (int i = 0; i < 4 && dims[i] > 0; ++i)
        product *= dims[i];
    VisitContext context{h, member, structure, product, 0};
    const int count = fn(h, ugc_xml_store_element, &context, 0);
    // Nodes beyond the array: skipped, as a format error (as surplus items
    // of an array line).
    if (context.skipped) {
        h->status = UGC_E_FORMAT;
        ugc_trace(h, " array element - surplus items", nullptr);
    }
    if (count != product)
        ugc_trace(h, " array element - does not match ", nullptr);
    return count;
}

int ugc_xml_add_array_entry(ugc_file* h, const char* value) {
    return xmldoc_add_ent_and_value(h, "entry", value, UGC_XML_LIST_ITEM, nullptr);
}

// Returns the status of the move alone. out is filled only after a successful move, and the status
// of reading the value is dropped.
int ugc_xml_next_value(ugc_file* h, char* out, int argument) {
    const int status = xmldoc_move_to_next_node(h, argument);
    if (status == 0)
        xmldoc_get_cur_element_value(h, out);
    return status;
}

int ugc_is_xml_document(const ugc_file* h) { return h && h->data_format == 4 ? 1 : 0; }

// A null name matches nothing. row may be null; otherwise it gets a pointer into the static table,
// or null on a miss.
int ugc_xml_find_table_by_name(const char* name, const ugc_xml_table_row** row) {
    for (const ugc_xml_table_row& r : sTables)
        if (name && std::strcmp(r.name, name) == 0) {
            if (row)
                *row = &r;
            return 1;
        }
    if (row)
        *row = nullptr;
    return 0;
}

// The test for a null value is needed because unregistered rows hold null and would otherwise
// match it.
int ugc_xml_find_table_by_value(const void* value, const ugc_xml_table_row** row) {
    for (const ugc_xml_table_row& r : sTables)
        if (value && r.value == value) {
            if (row)
                *row = &r;
            return 1;
        }
    if (row)
        *row = nullptr;
    return 0;
}

// The name must be one of the table's rows, otherwise UGC_E_NOT_FOUND comes back. A row takes a
// value once: registering it again stops in crash(), even with the same value.
int xml_ddt_register_entry(const char* name, const void* value) {
    for (ugc_xml_table_row& r : sTables) {
        if (!name || std::strcmp(r.name, name) != 0)
            continue;
        if (r.value) {
            dbg_err_info("xml_ddt_register_entry", "Attempt to register same entry twice");
            crash();
            return UGC_E_FAILED;
        }
        r.value = value;
        return 0;
    }
    return UGC_E_NOT_FOUND;
}

// Documents that are not XML, and calls with skip set, pass unchecked. With need_flag the row must
// also carry its flag, so a registered "KdxXMLInfo", whose flag is 0, still fails.
int check_if_xml_ddt_entry_registered(const ugc_file* h, const void* value, int skip,
                                      int need_flag) {
    if (!ugc_is_xml_document(h) || skip)
        return 1;
    const ugc_xml_table_row* row = nullptr;
    // row is read only after a hit, when the search has set it.
    if (ugc_xml_find_table_by_value(value, &row) && (!need_flag || row->need_flag))
        return 1;
    dbg_err_info("check_if_xml_ddt_entry_registered",
                 "Call xml_ddt_register_entry to register table.");
    crash();
    return 0;
}

// pair remembers the last key and change generation seen by the caller. With pair {5, 2}, key 5 at
// generation 2 gives 0; at generation 3 it gives 1 and pair becomes {5, 3}. Key 0 gives 0 and
// leaves pair alone.
int ugc_counts_changed(int key, int* pair) {
    const int gen = ugc_get_change_gen();
    if (key == 0 || (pair[0] == key && pair[1] == gen))
        return 0;
    pair[0] = key;
    pair[1] = gen;
    return 1;
}

// "[2][3]" gives {2, 3, 0, 0} and 1; text without a bracket gives four zeros and 0. Anything
// before the first bracket is ignored, and whatever stands between two groups ends the list, so
// "[2] [3]" yields only the 2.
int ugc_parse_dims(const char* text, int* dims) {
    for (int i = 0; i < 4; ++i)
        dims[i] = 0;
    const char* p = std::strchr(text, '[');
    if (!p)
        return 0;
    for (int i = 0; i < 4 && p && *p == '['; ++i) {
        // A number past an int's range is no length: -1, as a negative one.
        const long n = std::strtol(p + 1, nullptr, 10);
        dims[i] = n < INT_MIN || n > INT_MAX ? -1 : static_cast<int>(n);
        const char* close = std::strchr(p, ']');
        // Without a closing bracket the number just read is kept and the loop ends, so "[4" still
        // gives 4.
        p = close ? close + 1 : nullptr;
    }
    return 1;
}
