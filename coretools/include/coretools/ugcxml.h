#pragma once
// Area ugc: the XML document cursor through which a handle of data format 4
// stands in for the line stream, and the registry of data-dictionary tables
// that may be written as XML. The document's eight operations are bound by
// name by another component; none is bound in this system, so XML-format
// handles answer 4 (or do nothing) and such model files are not supported.

#include "coretools/ugc.h"

struct dd_entry;

constexpr int UGC_XML_LIST_ITEM = 8;  // element flag of one item of a value list
constexpr int UGC_XML_TABLE_ROWS = 14;

struct ugc_xml_table_row {
    const char* name;
    int need_flag;      // the check may demand it
    const void* value;  // the registered DD_TABLE; null until registered
};

// The bound operations (4, 0 or nothing when unbound).
void xmldoc_pop_active_node(ugc_file* handle);
void xmldoc_reset_act_attr_idx(ugc_file* handle);
int xmldoc_add_ent_and_value(ugc_file* handle, const char* name, const char* value, int flags,
                             const dd_entry* member);
int xmldoc_move_to_next_node(ugc_file* handle, int argument);
int xmldoc_get_cur_element_name(ugc_file* handle, char* out);
int xmldoc_get_cur_element_value(ugc_file* handle, char* out);
// Up to four "[n]" groups of the active node's array-length attribute into
// dims; 1 when it had a '['.
int xmldoc_get_active_arrlen_attr(ugc_file* handle, int* dims);
// Scans every element node into the member's elements of structure; the
// count visited (traced when it differs from the dimensions' product).
int xmldoc_visit_array_nodes(ugc_file* handle, void* structure, const int* dims, int ignored,
                             dd_entry* member);
// The visit's callback: element index of the context's member gets text.
int ugc_xml_store_element(const char* text, int index, void* context);

int ugc_xml_add_array_entry(ugc_file* handle, const char* value);
int ugc_xml_next_value(ugc_file* handle, char* out, int argument);
int ugc_is_xml_document(const ugc_file* handle);

// 0 registered, 4 unknown name; a second registration stops the program.
int xml_ddt_register_entry(const char* name, const void* value);
int check_if_xml_ddt_entry_registered(const ugc_file* handle, const void* value, int skip,
                                      int need_flag);
int ugc_xml_find_table_by_name(const char* name, const ugc_xml_table_row** row);
int ugc_xml_find_table_by_value(const void* value, const ugc_xml_table_row** row);
// 1 when key is not 0 and (key, change generation) differs from the pair,
// which then takes it.
int ugc_counts_changed(int key, int* pair);

// Up to four "[n]" groups of text into dims (zero-terminated; a number
// past an int's range gives -1); 1 when the text holds '['.
int ugc_parse_dims(const char* text, int* dims);
