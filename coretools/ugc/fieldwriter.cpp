// The field writer: single fields, pointer marks, index texts and the
// elements of value lists folded into runs ("3*1,4"), as named lines,
// numbered lines or XML entries; the modify-value hook and value records.
//
// Divisions: 1. the modify-value hook; 2. ugc_putfield; 3. small helpers
// and value records.

#include "coretools/ugcfield.h"

#include "linecheck.h"

#include "coretools/binding.h"
#include "coretools/report.h"
#include "coretools/spg.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"
#include "coretools/ugcxml.h"

#include "btk/mem.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

// ===========================================================================
// 1. The modify-value hook
// ===========================================================================

namespace {

// The modify-value area lives for the process (not in a handle's pool, which
// may die with its thread); one thread at a time uses it.
alignas(8) unsigned char sModArea[UGC_MOD_VALUE_AREA];
void* sModPointer = nullptr;  // what a by-reference value's pointer points to

// Counts 16-bit units up to the zero unit, which is not counted; callers that copy add one for it
// and double the sum to get bytes.
size_t wideLength(const wchar16* w) {
    size_t n = 0;
    while (w[n])
        ++n;
    return n;
}

}  // namespace

// Lets the handle's hook change a value before it is formatted. The value is copied into sModArea,
// the hook edits that copy in place, and only when it is accepted does *value move to the static
// copy. A return of 0 leaves *value on the caller's data. After a return of 1 the result lasts
// only until the next call that fills the area, so it must be used at once.
int ugc_maybe_mod_val(ugc_file* h, const char* name, int type_bits, const void** value) {
    if (!h || !h->mod_value_hook || !value || !*value)
        return 0;
    const int kind = type_bits & static_cast<int>(DD_TYPE_MASK);
    const bool byReference = (type_bits & DD_POINTER) != 0;
    int length = 0;
    switch (kind) {
        // The numeric kinds are grouped by width alone: 4, 8, 1 and 2 bytes. memcpy makes the copy
        // independent of the source's alignment.
        case 1:
        case 6:
        case 9:
        case 11:
            std::memcpy(sModArea, *value, 4);
            break;
        case 2:
            std::memcpy(sModArea, *value, 8);
            break;
        case 4:
        case 7:
            std::memcpy(sModArea, *value, 1);
            break;
        case 5:
        case 8:
            std::memcpy(sModArea, *value, 2);
            break;
        case 3: {
            const char* s = byReference ? *static_cast<const char* const*>(*value)
                                        : static_cast<const char*>(*value);
            if (!s)
                return 0;
            const size_t n = std::strlen(s);
            // The longest text taken has 4095 characters, which is 4096 bytes with its terminator.
            if (n >= 4096) {
                dbg_err_crash("ugc_maybe_mod_val", "buffer overflow");
                return 0;
            }
            length = static_cast<int>(n);
            std::memcpy(sModArea, s, n + 1);
            break;
        }
        case 10: {
            const wchar16* w = byReference ? *static_cast<const wchar16* const*>(*value)
                                           : static_cast<const wchar16*>(*value);
            if (!w)
                return 0;
            const size_t n = wideLength(w);
            // The same 4096-byte limit counted in 16-bit units: 2047 units give 4094 and pass,
            // filling 4096 bytes with the terminator, while 2048 units give 4096 and are refused.
            if (2 * n > 4095) {
                dbg_err_crash("ugc_maybe_mod_val", "buffer overflow");
                return 0;
            }
            length = static_cast<int>(n);
            std::memcpy(sModArea, w, 2 * (n + 1));
            break;
        }
        default:
            return 0;
    }
    // An empty text is not shown to the hook, which could not change it anyway because lengthening
    // is refused below.
    if ((kind == 3 || kind == 10) && length == 0)
        return 0;
    // The hook sees the name with the handle's prefix in front, so this must run before
    // ugc_putfield clears the prefix. A null name gives "<no-name>" without the prefix.
    std::string fullName = std::string(h->name_prefix) + (name ? name : "");
    if (!name)
        fullName = "<no-name>";
    int answer = 0;
    ugc_mod_value_request request{kind, length, fullName.c_str(), sModArea, &answer};
    // The handle stores the hook as a kdx_func, but it has to be called with its real signature,
    // so the pointer is converted back here.
    reinterpret_cast<ugc_mod_value_fn>(reinterpret_cast<void (*)()>(h->mod_value_hook))(&request,
                                                                                        0);
    // With any other answer the caller keeps its original value, whatever the hook wrote into the
    // area.
    if (answer != 1)
        return 0;
    // The hook edits in place, so the text is measured again. A text of 5 units may come back with
    // 5 or fewer; 6 are refused and the original value stands.
    if (kind == 3 || kind == 10) {
        const size_t now = kind == 3 ? strnlen(reinterpret_cast<const char*>(sModArea), 4096)
                                     : wideLength(reinterpret_cast<const wchar16*>(sModArea));
        if (now > static_cast<size_t>(length)) {
            dbg_err_crash("ugc_maybe_mod_val", "user tried to lengthen string");
            return 0;
        }
    }
    // A by-reference value is the address of a pointer to the data. The caller gets the address of
    // sModPointer, so the number of indirections is the same as before.
    if (byReference) {
        sModPointer = sModArea;
        *value = &sModPointer;
    } else {
        *value = sModArea;
    }
    h->value_modified = 1;
    return 1;
}

// Asks the bound getter for entry 20 and stores the answer in the handle. A zero answer is stored
// too and so removes an earlier hook; if the getter cannot be bound, the handle's hook stays as it
// was. Returns 1 only when a hook is now set.
int ugc_fetch_mod_value_hook(ugc_file* h) {
    static kdx_bound_once getter("KdxIntnotificationGet");
    const kdx_func fn = getter.get();
    if (!fn || !h)
        return 0;
    const intptr_t hook = fn(20);
    h->mod_value_hook = reinterpret_cast<kdx_func>(hook);
    return hook ? 1 : 0;
}

// ===========================================================================
// 2. ugc_putfield
// ===========================================================================

namespace {

// The pending run's text: the value, or count "*" value.
std::string runText(const ugc_file* h, const char* text) {
    // A run of one is written bare, so a single 4 gives "4" and three equal values of 1 give
    // "3*1".
    if (h->array_run == 1)
        return text;
    return std::to_string(h->array_run) + "*" + text;
}

// Puts one item of a row and keeps the column moving; a caller without a column gets a local one,
// so the code below needs no null checks.
int putItem(ugc_file* h, const std::string& text, int level, int mode, int* column) {
    int local = 0;
    int* c = column ? column : &local;
    const int before = *c;
    // An empty value (a NUL character) ending its row goes as a run of one:
    // a row line ending in "," is continued on the next line.
    const bool endsRow = mode == UGC_ITEM_LAST || mode == UGC_ITEM_ONLY_END;
    const int r =
        ugc_put_array_item(h, endsRow && text.empty() ? "1*" : text.c_str(), level, mode, c);
    // If the put left the column where it was, items that do not end the row advance it here by
    // their length plus one: "3*1" adds 4.
    if (*c == before && (mode == 2 || mode == 4))
        *c += static_cast<int>(text.size()) + 1;
    return r;
}

}  // namespace

// Writes one field or one step of a row. The value is first turned into text, then put_mode
// decides what is written. A row is one FIRST, any number of NEXT and a closing LAST. Each step
// only compares its value with the pending one, which is written when a different value or LAST
// arrives, so a row without LAST loses its final run. The request is taken by value, so changing
// it here does not reach the caller.
int ugc_putfield(ugc_put_request q) {
    ugc_file* h = q.handle;
    if (!h || !q.field)
        return 0;
    int xmlFlags = 0;
    if (q.put_mode == UGC_PUT_SINGLE_XML) {
        q.put_mode = UGC_PUT_SINGLE;
        xmlFlags |= 1;
    }
    const bool xml = h->data_format == 4;
    // The two text buffers take turns: the one at text_toggle holds the pending value, and the new
    // text goes into the other, so both exist for the comparison. With a toggle of 0 the new text
    // goes to buffer 1.
    const int next = 1 - (h->text_toggle & 1);
    char* text = h->value_text[next];
    text[0] = '\0';
    int kind = 0, iv = 0;
    double dv = 0;
    const uint32_t flags = q.field->flags;
    switch (q.put_type) {
        case UGC_PUT_POINTER:
            if (q.value) {
                std::strcpy(text, "->");
                xmlFlags |= 2;
            } else {
                std::strcpy(text, "NULL");
            }
            break;
        case UGC_PUT_VALUE:
            if (q.value) {
                const void* value = q.value;
                // The hook may redirect only the local pointer; q.value keeps pointing to the
                // caller's data. This must come before ugc_format, which then formats the changed
                // value.
                if (h->mod_value_hook)
                    ugc_maybe_mod_val(h, q.field->name, static_cast<int>(flags), &value);
                ugc_format(h, text, static_cast<int>(flags), value, &iv, &dv, &kind);
            }
            break;
        case UGC_PUT_NULL:
        case UGC_PUT_NULL2:
            std::strcpy(text, "NULL");
            break;
        case UGC_PUT_INDEX:
        case UGC_PUT_INDEX2:
        case UGC_PUT_INDEX3:
            if (q.indices)
                ugc_index_text(text, q.indices, q.index_count);
            xmlFlags |= 4;
            break;
        default:
            spg_printf("ugc_putfield: error- unknown 'UGC_PUT_' type\n");
            break;
    }
    const std::string name = std::string(h->name_prefix) + (q.field->name ? q.field->name : "");
    int number = 0;
    // ugc_field_number returns 0 when it has just given out a number. The line with name, number
    // and type is then written before the first value that uses that number; later values of the
    // field skip it.
    if (h->data_format == 1 && !ugc_field_number(h, q.field, &number)) {
        char line[UGC_FIELD_NAME_MAX * 2 + 64];
        std::snprintf(line, sizeof line, "%s %d %d", name.c_str(), number,
                      static_cast<int>(flags & DD_TYPE_MASK));
        ugc_field_name(h, line);
    }
    int result = 0;
    const int level = q.level;
    // Makes the new value the pending one by switching the toggle to its buffer. The run count is
    // not touched, so each caller sets array_run to 1 first.
    auto remember = [&] {
        h->text_toggle = next;
        h->prev_kind = kind;
        h->prev_int = iv;
        h->prev_double = dv;
    };
    // Decides whether the new value extends the pending run. XML never folds. Kinds 1 and 11
    // compare their integers when the kind is unchanged; everything else compares the two texts,
    // so values that format alike fold together.
    auto equalToPrevious = [&] {
        if (xml)
            return false;
        if ((kind == 1 || kind == 11) && kind == h->prev_kind)
            return iv == h->prev_int;
        return std::strcmp(text, h->value_text[h->text_toggle & 1]) == 0;
    };
    switch (q.put_mode) {
        case UGC_PUT_SINGLE:
            // A character of an array of one element goes on a value line,
            // which the reader takes as a row: "," is no item it carries
            // (linecheck.h (e)). The hooks' values are judged here.
            if ((flags & DD_TYPE_MASK) == DD_CHAR && text[0] == ',' && (flags & DD_ARRAY_KINDS) &&
                q.put_type == UGC_PUT_VALUE && h->line_guard != 0 &&
                coretools::ugcwalk::lineGuardOn(h)) {
                ugc_refuse_line_text(h, coretools::ugcwalk::charRefusal(',', true, true), text);
                break;
            }
            if (h->data_format == 1)
                result = ugc_puts_simple(h, number, text, level);
            else if (xml)
                result = xmldoc_add_ent_and_value(h, name.c_str(), text, xmlFlags, q.field);
            else
                result = ugc_puts_field(h, name.c_str(), text, level);
            break;
        // Only the opening of the row is written here; the first value stays pending as a run of
        // one.
        case UGC_PUT_FIRST: {
            h->array_run = 1;
            remember();
            if (h->data_format == 1) {
                // This is the formula of the named branch, length plus 2, for the one-character
                // opening "$".
                if (q.column)
                    *q.column = 3;
                result = ugc_put_array_item(h, "$", level, 1, q.column);
            } else if (!xml) {
                char index[64] = "";
                // ugc_index_text writes one bracket more than the count it is given, hence the
                // minus one: an index_count of 2 gives two brackets.
                if (q.indices && q.index_count > 0)
                    ugc_index_text(index, q.indices, q.index_count - 1);
                const std::string opening = name + index + " ";
                if (q.column)
                    *q.column = static_cast<int>(opening.size()) + 2;
                result = ugc_put_array_item(h, opening.c_str(), level, 1, q.column);
            }
            // Marks that no item has followed the opening yet. The first item put then goes with
            // mode 4 or 5 instead of 2 or 3, and the mark is cleared.
            h->array_started = 1;
            break;
        }
        // For the row 1,1,1,4 the first value is pending with a run of 1, and the next two raise
        // the run to 3 without output. The 4 differs, so "3*1" is put, 4 becomes pending, and as
        // it came with LAST it is put at once.
        case UGC_PUT_NEXT:
        case UGC_PUT_LAST: {
            const bool last = q.put_mode == UGC_PUT_LAST;
            if (equalToPrevious()) {
                ++h->array_run;
                // The row ends inside a run, so the whole run goes out as its last item, with mode
                // 5 if it is also its first.
                if (last) {
                    const std::string run = runText(h, h->value_text[h->text_toggle & 1]);
                    result = putItem(h, run, level, h->array_started ? 5 : 3, q.column);
                    h->array_started = 0;
                }
                break;
            }
            // In XML the pending text is put only when the call brings indices; the other formats
            // put it whenever the value changes.
            if (!xml || (q.indices && q.index_count > 0)) {
                const std::string run = runText(h, h->value_text[h->text_toggle & 1]);
                result = putItem(h, run, level, h->array_started ? 4 : 2, q.column);
                h->array_started = 0;
            }
            h->array_run = 1;
            remember();
            if (last)
                result = putItem(h, text, level, 3, q.column);
            break;
        }
        default:
            break;
    }
    // A prefix serves one field only. It is cleared last because the hook, the field number and
    // the written name all read it above.
    h->name_prefix[0] = '\0';
    return result;
}

// ===========================================================================
// 3. Small helpers and value records
// ===========================================================================

char* ugc_index_text(char* out, const int* indices, int count) {
    *out = '\0';
    // count is the position of the last index, not how many there are: 0 writes one bracket, and 2
    // with the indices 4, 0, 7 writes "[4][0][7]". Outside 0 to 3 the text stays empty. The return
    // value points to the terminator, so a caller can append there.
    if (count < 0 || count > 3)
        return out;
    char* p = out;
    for (int i = 0; i <= count; ++i)
        p += std::sprintf(p, "[%d]", indices[i]);
    return p;
}

// Copies what follows the first blank, so "abc 12 x" gives "12 x"; a line without a blank gives an
// empty text. out must have room for the whole rest of the line.
int ugc_copy_after_blank(char* out, const char* line) {
    const char* blank = std::strchr(line, ' ');
    std::strcpy(out, blank ? blank + 1 : "");
    return 1;
}

// Kinds 1 and 2 hand out a new block whatever copy says. For kinds 3 and 4 a zero copy hands out
// the record's own pointer, which is valid only as long as that memory is.
int ugc_value_get(ugc_value* r, int* kind, int* size, void** value, int copy) {
    if (!r || !value)
        return UGC_E_FAILED;
    if (kind)
        *kind = r->kind;
    switch (r->kind) {
        case 1: {
            auto* block = static_cast<int*>(getmem(4));
            *block = r->int_value;
            *value = block;
            break;
        }
        case 2: {
            auto* block = static_cast<double*>(getmem(8));
            *block = r->real_value;
            *value = block;
            break;
        }
        case 3:
            if (copy && r->text) {
                // The length includes the terminating zero unit, so the copy is a complete text.
                const size_t n = wideLength(r->text) + 1;
                auto* block = static_cast<wchar16*>(getmem(2 * n));
                std::memcpy(block, r->text, 2 * n);
                *value = block;
            } else {
                *value = r->text;
            }
            break;
        case 4:
            // Raw bytes carry no terminator, so a caller that cannot receive the size is refused
            // before *value is changed.
            if (!size)
                return UGC_E_FAILED;
            *size = r->size;
            *value = nullptr;
            // An empty block is a success with size 0 and a null pointer.
            if (r->size > 0) {
                if (copy) {
                    void* block = getmem(r->size);
                    std::memcpy(block, r->bytes, r->size);
                    *value = block;
                } else {
                    *value = r->bytes;
                }
            }
            return 0;
        default:
            break;
    }
    if (size)
        *size = r->size;
    return 0;
}

int ugc_value_copy(ugc_value* r, int* kind, int* size, void** value) {
    return ugc_value_get(r, kind, size, value, 1);
}

// Moves the contents out: text and bytes are fetched without a copy and then only the record is
// released, so the block passes to the caller. The record is released even when the fetch fails
// and must not be used afterwards.
int ugc_value_take(ugc_value* r, int* kind, int* size, void** value) {
    const int result = ugc_value_get(r, kind, size, value, 0);
    if (r)
        rlsmem(r);
    return result;
}
