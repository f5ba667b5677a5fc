// Field numbers of a structure write (shared by the numbered lines and the
// compact encoding), the handle's own: per field entry, and per structure
// name prefix when one is set, each valid in the handle's current set of
// numbers (a new set begins where a write begins a new generation for the
// handle). And the field-name table of the file being read: up to 100
// pages of 4,096 rows.

#include "coretools/ugcvalue.h"

#include "ugcinternal.h"

#include "coretools/ugcdd.h"

#include "btk/mem.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Fields renamed by ugc_replace_entry: each entry's last rename, counted
// process-wide, so that a handle forgets the number it gave a field before
// the field was renamed. Consulted only after a rename the handle has not
// seen yet.
std::atomic<uint64_t> sRenames{0};
std::mutex sRenamedMutex;
std::unordered_map<const dd_entry*, uint64_t>& renamed() {
    static auto* map = new std::unordered_map<const dd_entry*, uint64_t>();  // for the process
    return *map;
}

uint64_t lastRenameOf(const dd_entry* field) {
    std::lock_guard<std::mutex> lock(sRenamedMutex);
    const auto found = renamed().find(field);
    return found == renamed().end() ? 0 : found->second;
}

// The numbers a handle gave its fields in its current set (the structure
// written since its last new set): an open-addressed table by entry, its
// filled slots listed so that a new set empties only those.
struct FieldNumbers {
    struct Slot {
        const dd_entry* field;
        int32_t number;
        uint64_t renames;  // the renames counted when the number was last trusted
    };
    std::vector<Slot> slots = std::vector<Slot>(16, Slot{nullptr, 0, 0});
    std::vector<uint32_t> filled;
    int32_t set = 1;  // the prefixed fields' set

    size_t home(const dd_entry* field) const {
        const auto key = reinterpret_cast<uintptr_t>(field);
        return static_cast<size_t>((key >> 4) ^ (key >> 12)) & (slots.size() - 1);
    }
    Slot* find(const dd_entry* field) {
        for (size_t i = home(field);; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i].field == field)
                return &slots[i];
            if (!slots[i].field)
                return nullptr;
        }
    }
    Slot* add(const dd_entry* field) {
        if ((filled.size() + 1) * 2 > slots.size()) {
            std::vector<Slot> old(slots.size() * 2, Slot{nullptr, 0, 0});
            old.swap(slots);
            filled.clear();
            for (const Slot& s : old)
                if (s.field)
                    *place(s.field) = s;
        }
        return place(field);
    }
    Slot* place(const dd_entry* field) {
        size_t i = home(field);
        while (slots[i].field)
            i = (i + 1) & (slots.size() - 1);
        filled.push_back(static_cast<uint32_t>(i));
        slots[i].field = field;
        return &slots[i];
    }
    void newSet() {
        for (const uint32_t i : filled)
            slots[i].field = nullptr;
        filled.clear();
        ++set;
    }
    // The slot's number is still the field's: it was not renamed since.
    static bool current(Slot* slot) {
        const uint64_t now = sRenames.load(std::memory_order_acquire);
        if (slot->renames == now)
            return true;
        if (lastRenameOf(slot->field) > slot->renames)
            return false;
        slot->renames = now;
        return true;
    }
};

FieldNumbers& fieldNumbers(ugc_file* h) {
    if (!h->field_numbers)
        h->field_numbers = new FieldNumbers();
    return *static_cast<FieldNumbers*>(h->field_numbers);
}

// One field of a prefixed structure: its number and the handle's set it
// was given in.
struct PrefixEntry {
    std::string name;
    int32_t number;
    int32_t set;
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

}  // namespace

int ugc_field_number(ugc_file* h, dd_entry* field, int* number) {
    FieldNumbers& numbers = fieldNumbers(h);
    if (!h->name_prefix[0]) {
        FieldNumbers::Slot* slot = numbers.find(field);
        if (slot && FieldNumbers::current(slot)) {
            *number = slot->number;
            return 1;
        }
        if (!slot)
            slot = numbers.add(field);
        slot->number = ++h->decl_count;
        slot->renames = sRenames.load(std::memory_order_acquire);
        *number = slot->number;
        return 0;
    }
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
    if (entry->number != 0 && entry->set == numbers.set) {
        *number = entry->number;
        return 1;
    }
    entry->number = ++h->decl_count;
    entry->set = numbers.set;
    *number = entry->number;
    return 0;
}

int ugc_field_number_given(ugc_file* h, const dd_entry* field, int* number) {
    if (!h->field_numbers)
        return 0;
    FieldNumbers::Slot* slot = static_cast<FieldNumbers*>(h->field_numbers)->find(field);
    if (!slot || !FieldNumbers::current(slot))
        return 0;
    *number = slot->number;
    return 1;
}

void ugc_new_field_numbers(ugc_file* h) {
    if (h->field_numbers)
        static_cast<FieldNumbers*>(h->field_numbers)->newSet();
}

void ugc_forget_field_number(const dd_entry* field) {
    std::lock_guard<std::mutex> lock(sRenamedMutex);
    const uint64_t rename = sRenames.load(std::memory_order_relaxed) + 1;
    renamed()[field] = rename;
    sRenames.store(rename, std::memory_order_release);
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
    delete static_cast<FieldNumbers*>(h->field_numbers);
    h->field_numbers = nullptr;
    h->prefix_count = 0;
    ugc22_release_declarators(h);
}
