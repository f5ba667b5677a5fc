// Field numbers of a structure write (shared by the numbered lines and the
// compact encoding), per structure name prefix when one is set, and the
// field-name table of the file being read: up to 100 pages of 4,096 rows.

#include "coretools/ugcvalue.h"

#include "ugcinternal.h"

#include "coretools/ugcdd.h"

#include "btk/mem.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// One field of a prefixed structure: its number and the generation it was
// given in.
struct PrefixEntry {
    std::string name;
    int32_t number;
    int32_t generation;
};
struct PrefixRow {
    std::string prefix;
    std::vector<PrefixEntry> entries;
};
using PrefixTable = std::vector<PrefixRow>;

PrefixTable& prefixTable(ugc_file* h) {
    if (!h->prefix_ids)
        h->prefix_ids = new PrefixTable();
    return *static_cast<PrefixTable*>(h->prefix_ids);
}

// The number cached at (number, generation): valid, or a new one given.
int numberFor(ugc_file* h, int32_t* number, int32_t* generation, int* out) {
    const int gen = ugc_get_write_gen();
    if (*number != 0 && *generation == gen) {
        *out = *number;
        return 1;
    }
    *number = ++h->decl_count;
    *generation = gen;
    *out = *number;
    return 0;
}

}  // namespace

int ugc_field_number(ugc_file* h, dd_entry* field, int* number) {
    if (!h->name_prefix[0])
        return numberFor(h, &field->field_id, &field->field_id_gen, number);
    PrefixTable& table = prefixTable(h);
    PrefixRow* row = nullptr;
    for (PrefixRow& r : table)
        if (r.prefix == h->name_prefix)
            row = &r;
    if (!row) {
        table.push_back({h->name_prefix, {}});
        row = &table.back();
        h->prefix_count = static_cast<int32_t>(table.size());
    }
    const char* name = field->name ? field->name : "";
    PrefixEntry* entry = nullptr;
    for (PrefixEntry& e : row->entries)
        if (e.name == name)
            entry = &e;
    if (!entry) {
        row->entries.push_back({name, 0, 0});
        entry = &row->entries.back();
    }
    return numberFor(h, &entry->number, &entry->generation, number);
}

int ugc_reset_field_numbers(ugc_file* h) {
    const int last = h->decl_count;
    h->decl_count = 0;
    return last;
}

ugc_field_name_row* ugc_field_name_row_of(ugc_file* h, int number) {
    if (!h || number < 0 || number > UGC_MAX_FIELD_NUMBER)
        return nullptr;
    char* page = h->id_page[number / UGC_FIELD_PAGE_ROWS];
    if (!page)
        return nullptr;
    return reinterpret_cast<ugc_field_name_row*>(page) + number % UGC_FIELD_PAGE_ROWS;
}

int ugc_register_field_name(ugc_file* h, int number, const char* line) {
    if (number < 0 || number > UGC_MAX_FIELD_NUMBER) {
        h->status = UGC_E_FORMAT;
        ugc_trace(h, "E- field number out of range : ", line);
        return 0;
    }
    const int pageIndex = number / UGC_FIELD_PAGE_ROWS;
    if (!h->id_page[pageIndex]) {
        h->id_page[pageIndex] = static_cast<char*>(
            memmgr_getmem(h->pool, sizeof(ugc_field_name_row) * UGC_FIELD_PAGE_ROWS));
        if (!h->id_page[pageIndex])
            return 0;
        if (pageIndex + 1 > h->id_pages)
            h->id_pages = pageIndex + 1;
    }
    ugc_field_name_row* row = ugc_field_name_row_of(h, number);
    std::memset(row, 0, sizeof *row);
    const size_t nameLength = std::strcspn(line, " \n(");
    const char* rest = line + nameLength;
    bool ok = true;
    if (nameLength > UGC_FIELD_NAME_MAX) {
        ok = false;
        std::memcpy(row->name, line, UGC_FIELD_NAME_MAX);
    } else {
        std::memcpy(row->name, line, nameLength);
    }
    if (*rest == '(') {
        const size_t typeLength = std::strcspn(rest, " \n");
        if (typeLength > UGC_FIELD_NAME_MAX)
            ok = false;
        else
            std::memcpy(row->type_text, rest, typeLength);
    }
    if (number > h->max_id)
        h->max_id = number;
    if (!ok)
        ugc_trace(h, "E- name too long : ", line);
    return ok ? 1 : 0;
}

void ugc_release_field_names(ugc_file* h) {
    for (char*& page : h->id_page)
        relmem(&page);
    h->id_pages = 0;
    h->max_id = 0;
    delete static_cast<PrefixTable*>(h->prefix_ids);
    h->prefix_ids = nullptr;
    h->prefix_count = 0;
    ugc22_release_declarators(h);
}
