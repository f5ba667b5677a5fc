// Neutral-data glue: the host's registry of instantiators reached through
// the callback table, the model instance being made or saved, the
// instance-propagation records and the neutral-data records that handles
// carry (pfa.h, section 7). One thread drives model reading and writing;
// nothing here locks.
//
// Divisions, in order:
//   1. The registry and propagation
//   2. Instances being made or saved
//   3. Instance-propagation records
//   4. Neutral-data records

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "pfainternal.h"

#include <cstring>

// Ownership of the entries lies with the record: instance_record_free passes each one to
// pfa_host_callback_9 before it frees the array. A record is either attached to a handle through
// its data slot or held by whoever took it with pfa_take_instance_record.
struct pfa_instance_record {
    int32_t obj_type;
    char model_name[PFA_TEXT_CAP];        // name and extension of the model
    wchar16 instance_name[PFA_TEXT_CAP];  // empty unless an instance was being made
    wchar16 generic_name[PFA_TEXT_CAP];   // the generic part of the model's name
    pfa_host_word* entries;               // expandable array, or null
};

// Lives in a data slot of the handle it describes. Freeing that slot delivers the items and then
// frees the record. Unlike the entries of an instance record, the items are not given back to the
// host one by one.
struct pfa_neutral_record {
    pfa* handle;           // a copy of the handle, its own
    pfa_host_word* items;  // expandable array
};

namespace {

constexpr int kGrowth = 10;
// This is 0xFFFF without kNamedValueFlag (0xFFFF - 0x2 = 0xFFFD), so both branches of
// ndinst_propagate that test the flag are skipped.
constexpr int kRecordFlags = 0xFFFD;  // propagation from records: no named value, no retry
// Tested twice in ndinst_propagate: to set the host's named value before the query, and to allow a
// second query with the model's handle.
constexpr int kNamedValueFlag = 0x2;

// ===========================================================================
// 1. The registry and propagation
// ===========================================================================

pfa_host_word* copyItems(int count, const pfa_host_word* items) {
    // The words are copied, not what they stand for. A count of zero or less, or a null list,
    // gives null, which the callers treat as an empty array. The caller frees the result with
    // xar_free.
    pfa_host_word* copy = nullptr;
    if (count > 0 && items)
        xar_alloc_or_append(&copy, count, items, sizeof(pfa_host_word), kGrowth);
    return copy;
}

}  // namespace

// A missing registry is reported but does not stop the call: zero is returned and the caller goes
// on with it.
pfa_host_word kadrix_get_ndreg() {
    const pfa_host_word registry = pfa_host_ndreg();
    if (!registry)
        dbg_err_order_debug("kadrix_get_ndreg", "NOT REGISTERED");
    return registry;
}

pfa_host_word kadrix_set_ndreg(pfa_host_word registry) { return pfa_host_set_ndreg(registry); }

int pfa_ndreg_query(int a, const void* p, int b, const void* q) {
    return pfa_host_callback_3(kadrix_get_ndreg(), a, p, b, q);
}

// Returns the number of instantiators and stores their list through the pointer. The host gets a
// place to store the list even when the caller passes null, so a caller may ask for the number
// alone.
int pfa_ndreg_query_items(int type, int mask, pfa_host_word** list) {
    pfa_host_word* ignored = nullptr;
    return pfa_host_callback_4(kadrix_get_ndreg(), type, mask, list ? list : &ignored);
}

int pfa_ndreg_count(int type, int, int mask) { return pfa_ndreg_query_items(type, mask, nullptr); }

// Asks the registry which instantiators apply to the items, runs each on the named model and
// returns how many succeeded. If 3 are found and 1 fails, it reports 1 out of 3 and returns 2.
int ndinst_propagate(pfa_host_word registry, int count, const pfa_host_word* items, int type,
                     const char* name, int flags, pfa_host_word value, pfa_host_word handle) {
    (void)type;
    // Set before the query, so the value is in place when the host picks the instantiators and
    // when they run.
    if ((flags & kNamedValueFlag) && value)
        pfa_set_host_named_value(name, value);
    pfa_host_word* list = nullptr;
    int n = pfa_host_callback_5(registry, count, items, flags, &list);
    // Second try: if the items matched nothing, the model's own handle is offered as a one-item
    // list. The list pointer is cleared first, so nothing left by the first query can pass for the
    // answer.
    if ((flags & kNamedValueFlag) && n == 0 && handle) {
        list = nullptr;
        n = pfa_host_callback_5(registry, 1, &handle, flags, &list);
    }
    if (n <= 0 || !list)
        return 0;
    // The host's list may change while its items run: work on a copy.
    pfa_host_word* own = copyItems(n, list);
    int succeeded = 0;
    // Bounded by the length of the copy, not by n. If the copy could not be made, nothing runs and
    // all n count as failed below.
    for (int i = 0; i < xar_count(own); ++i) {
        pfa_host_word item = own[i];
        if (pfa_host_callback_7(item, name))
            ++succeeded;
        // Called after every item, whether it succeeded or not. It takes an address, hence the
        // local variable instead of the array element.
        pfa_host_callback_8(&item);
    }
    xar_free(&own);
    if (succeeded < n)
        dbg_err_order_debug("ndinst_propagate", ": %d out of %d ND instantiators failed for %s",
                            n - succeeded, n, name ? name : "");
    return succeeded;
}

// Supplies ndinst_propagate with the current registry and with a handle for the model from an
// optional host slot. Without that slot the handle stays 0, which rules out the second query.
int pfa_ndinst_propagate(int count, const pfa_host_word* items, int type, const char* name,
                         int flags, pfa_host_word value) {
    pfa_host_word handle = 0;
    if (pfa_host_fn_2 slot2 = pfa_host_slot_2())
        handle = slot2(type, name);
    const int succeeded =
        ndinst_propagate(kadrix_get_ndreg(), count, items, type, name, flags, value, handle);
    // Given back only now, because the second query in ndinst_propagate may still use the handle.
    if (handle)
        pfa_host_callback_9(&handle);
    return succeeded;
}

// ===========================================================================
// 2. Instances being made or saved
// ===========================================================================

namespace {

// The copy outlives its use: take_making_instance_pfa clears the host's flag but leaves this
// handle here, and the next set_making_instance_pfa frees it.
pfa* gMakingPfa = nullptr;
wchar16 gMakingName[PFA_TEXT_CAP];
pfa* gSavingPfa = nullptr;
// Says whether a saving instance waits to be taken. It is kept apart from gSavingPfa because
// taking clears this flag while the copy stays owned here.
int gSaving = 0;

}  // namespace

// Either argument starts the state and two nulls end it. A state must be taken or ended before the
// next one starts, otherwise the crash report is raised.
void set_making_instance_pfa(const pfa* file, const wchar16* name) {
    if (file || name) {
        if (pfa_host_making_instance())
            dbg_err_crash("set_making_instance_pfa", "already set up");
        pfa_host_set_making_instance(1);
    } else {
        pfa_host_set_making_instance(0);
    }
    if (gMakingPfa)
        pfa_free_kdx_file(&gMakingPfa);
    // A duplicate is kept, so the caller remains free to change or release its own handle.
    if (file)
        gMakingPfa = pfa_dup(file);
    gMakingName[0] = 0;
    // The comparison is strict because the terminator needs the last place. The name was emptied
    // first, so a name that does not fit leaves an empty one and not the previous one.
    if (name && wcs_len(name) < PFA_TEXT_CAP)  // a longer name is not kept
        wcs_cpy(gMakingName, name);
}

// Returns whether a state was pending, and clears that flag. The pointers are borrowed: the handle
// and the name buffer stay owned here and hold only until the next set_making_instance_pfa. They
// are handed out even when the flag was 0, so test the result before using them.
int take_making_instance_pfa(pfa** file, wchar16** name) {
    const int flag = pfa_host_making_instance();
    if (file)
        *file = gMakingPfa;
    if (name)
        *name = gMakingName;
    pfa_host_set_making_instance(0);
    return flag;
}

// Reports the copy, not the flag, so the answer stays 1 after the state has been taken.
int has_making_instance_pfa() { return gMakingPfa ? 1 : 0; }

// Works like the making state, but its flag is kept here and not with the host. Null drops the
// copy and clears the flag.
void set_saving_instance_pfa(const pfa* file) {
    if (file && gSaving)
        dbg_err_crash("set_saving_instance_pfa", "already set up");
    if (gSavingPfa)
        pfa_free_kdx_file(&gSavingPfa);
    gSavingPfa = file ? pfa_dup(file) : nullptr;
    gSaving = file ? 1 : 0;
}

// The handle given out is borrowed and must not be freed by the caller. A second call returns 0
// but still stores the same handle.
int take_saving_instance_pfa(pfa** file) {
    const int flag = gSaving;
    if (file)
        *file = gSavingPfa;
    gSaving = 0;
    return flag;
}

int has_saving_instance_pfa() { return gSavingPfa ? 1 : 0; }

// ===========================================================================
// 3. Instance-propagation records
// ===========================================================================

namespace {

// Release callback of the slot kind: whatever frees the slot also frees the record in it.
void recordRelease(intptr_t data) {
    instance_record_free(reinterpret_cast<pfa_instance_record*>(data));
}

// Negative until registration has stored a kind. The functions below treat a negative kind as
// having no slot.
int gRecordKind = -1;
int recordKind() {
    data_slot_register_once(recordRelease, nullptr, nullptr, &gRecordKind);
    return gRecordKind;
}

// Only looks for an existing slot: the last argument is 0 here and in detachRecord, while
// attachRecord passes 1 to have a slot made.
pfa_instance_record* recordOf(const pfa* file) {
    const int kind = recordKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(file, kind, 0);
    return slot ? reinterpret_cast<pfa_instance_record*>(*slot) : nullptr;
}

void releaseRecord(pfa* file) {
    const int kind = recordKind();
    if (kind >= 0 && pfa_is_valid(file))
        data_slot_free(&file->attachments, kind);
}

// Attaches (replacing nothing: the caller released the old one).
bool attachRecord(pfa* file, pfa_instance_record* record) {
    // On false the record still belongs to the caller, who must free it. On true the slot owns it.
    const int kind = recordKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(file, kind, 1);
    if (!slot)
        return false;
    *slot = reinterpret_cast<intptr_t>(record);
    return true;
}

// Detaches without releasing.
pfa_instance_record* detachRecord(pfa* file) {
    const int kind = recordKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(file, kind, 0);
    if (!slot)
        return nullptr;
    // The pointer is read and the slot emptied before the slot is freed. Otherwise the release
    // callback would free the very record that is being returned.
    auto* record = reinterpret_cast<pfa_instance_record*>(*slot);
    *slot = 0;
    data_slot_free(&file->attachments, kind);
    return record;
}

// Fills in only the type and the model name. The entries and both wide names are left to the
// caller.
pfa_instance_record* newInstanceRecord(const pfa* file) {
    auto* record = static_cast<pfa_instance_record*>(getmem_null(sizeof(pfa_instance_record)));
    if (!record)
        return nullptr;
    record->obj_type = file->obj_type;
    pfa_get_file_name(file, PFA_PART_NAME | PFA_PART_EXT, record->model_name);
    return record;
}

}  // namespace

// Collects the neutral data of a model for its registered instantiators. Null means there was
// nothing to record, or no memory for it. The status is that of the neutral-data call and stays 0
// when that call is not reached. The caller owns the result.
pfa_instance_record* instance_record_new(pfa* file, int mask, int* status) {
    int ignored = 0;
    if (!status)
        status = &ignored;
    *status = 0;
    if (!pfa_is_valid(file))
        return nullptr;
    pfa_host_word* list = nullptr;
    // The list found here is also handed to PfaGetNeutralData, so the location knows for which
    // instantiators it is asked.
    const int n = pfa_ndreg_query_items(file->obj_type, mask, &list);
    if (n <= 0)
        return nullptr;

    // The handle whose neutral data is asked for.
    pfa* source = file;
    pfa* copy = nullptr;  // made for an alternate name; freed below
    int type = file->obj_type;
    wchar16 instance[PFA_TEXT_CAP] = {0};
    const wchar16* alternate = nullptr;
    pfa* making = nullptr;
    wchar16* makingName = nullptr;
    // Taking consumes the pending state even when its handle turns out not to be valid. In that
    // case the alternate name is tried instead.
    if (take_making_instance_pfa(&making, &makingName) && pfa_is_valid(making)) {
        source = making;
        type = making->obj_type;
        wchar16 generic[PFA_TEXT_CAP];
        if (pfa_split_instance_parts_w(making, generic, instance) != 0)
            instance[0] = 0;
    } else if (alt_model_name_is_set()) {
        char bare[PFA_TEXT_CAP] = "";
        wchar16* value = nullptr;
        // The duplicate is made last, so a failed look-up leaves nothing to free. Working on a
        // duplicate keeps the caller's handle under its own name.
        if (pfa_get_name(file, bare) == 0 && alt_model_name_lookup(bare, &value) == 0 &&
            (copy = pfa_dup(file)) != nullptr) {
            source = copy;
            alternate = value;
        }
    }
    pfa_instance_record* record = nullptr;
    if (pfaloc_supports_method(source, PfaGetNeutralData)) {
        int count = 0;
        pfa_host_word* items = nullptr;
        *status = pfaloc_call_FIPPP(source, PfaGetNeutralData, n, list, &count, &items);
        // The alternate name is put on only after the neutral data has been fetched: the call
        // above sees the original name, while the record made below carries the alternate one.
        if (alternate) {
            char narrow[PFA_TEXT_CAP];
            if (pfa_narrow_name(alternate, narrow))
                pfa_put_field_n(source, PFA_NAME, narrow, static_cast<int>(std::strlen(narrow)), 0);
        }
        record = newInstanceRecord(source);
        if (record) {
            record->obj_type = type;
            // A successful call without items stores an allocated array of length 0, where
            // copyItems would have given null. After a failed call no array is stored.
            if (*status == 0)
                record->entries =
                    count >= 1
                        ? copyItems(count, items)
                        : static_cast<pfa_host_word*>(xar_alloc(0, sizeof(pfa_host_word), kGrowth));
            wchar16 ignoredInstance[PFA_TEXT_CAP];
            // Split after any renaming, so the generic name follows the alternate name. The
            // instance part is dropped here, because the record takes it from the handle being
            // made.
            if (pfa_split_instance_parts_w(source, record->generic_name, ignoredInstance) != 0)
                record->generic_name[0] = 0;
            wcs_cpy(record->instance_name, instance);
        }
    }
    // Only the duplicate is freed. A handle taken from the making state still belongs to that
    // state.
    if (copy)
        pfa_free_kdx_file(&copy);
    return record;
}

void instance_record_free(pfa_instance_record* record) {
    if (!record)
        return;
    for (int i = 0; i < xar_count(record->entries); ++i) {
        pfa_host_word entry = record->entries[i];
        pfa_host_callback_9(&entry);
    }
    xar_free(&record->entries);
    rlsmem(record);
}

// The old record goes first, so a file for which nothing can be recorded ends up with no record
// and not with an outdated one.
int pfa_build_instance_record(pfa* file, int mask) {
    if (!pfa_is_valid(file))
        return PFA_E_NOT_VALID;
    releaseRecord(file);
    int status = 0;
    if (pfa_instance_record* record = instance_record_new(file, mask, &status))
        if (!attachRecord(file, record))
            instance_record_free(record);
    return status;
}

int pfa_build_instance_record_all(pfa* file) { return pfa_build_instance_record(file, 0xFFFF); }

// Builds a record from entries the caller supplies, without asking the registry or the location.
// The words are later passed to pfa_host_callback_9 when the record is freed.
int pfa_set_instance_record(pfa* file, int count, const pfa_host_word* items) {
    if (!pfa_is_valid(file))
        return PFA_E_NOT_VALID;
    releaseRecord(file);
    pfa_instance_record* record = newInstanceRecord(file);
    if (!record)
        return PFA_E_NO_SPACE;
    record->entries = copyItems(count, items);
    if (!attachRecord(file, record))
        instance_record_free(record);
    return 0;
}

// The pointers handed out lead into the attached record and end with it. Each output may be null.
// Without a record the count is 0, the type is -1, the pointers are null and the result is
// PFA_E_NOT_FOUND.
int pfa_get_instance_record(pfa* file, int* count, pfa_host_word** entries, wchar16** instance,
                            wchar16** generic, int* type, char** name) {
    pfa_instance_record* record = pfa_is_valid(file) ? recordOf(file) : nullptr;
    if (count)
        *count = record ? xar_count(record->entries) : 0;
    if (entries)
        *entries = record ? record->entries : nullptr;
    if (instance)
        *instance = record ? record->instance_name : nullptr;
    if (generic)
        *generic = record ? record->generic_name : nullptr;
    if (type)
        *type = record ? record->obj_type : -1;
    if (name)
        *name = record ? record->model_name : nullptr;
    return record ? 0 : PFA_E_NOT_FOUND;
}

int pfa_instance_record_filter(pfa* file, int a) {
    pfa_instance_record* record = pfa_is_valid(file) ? recordOf(file) : nullptr;
    if (!record)
        return 0;
    const pfa_host_word registry = kadrix_get_ndreg();
    // Runs from the end because a removal moves later entries down. With A, B, C and B removed at
    // index 1, C moves to 1, but it was already tested and the loop goes on to A.
    for (int i = xar_count(record->entries) - 1; i >= 0; --i) {
        pfa_host_word entry = record->entries[i];
        if (pfa_host_callback_10(registry, entry, a)) {
            // The entry is given back before it leaves the array, since instance_record_free will
            // no longer see it.
            pfa_host_callback_9(&entry);
            xar_remove(&record->entries, i, 1);
        }
    }
    return 0;
}

// Returns 1 if the file had a record. With an output the caller becomes its owner and ends it with
// instance_record_free or pfa_instance_record_propagate. Without one the record is freed here.
int pfa_take_instance_record(pfa* file, pfa_instance_record** out) {
    if (out)
        *out = nullptr;
    pfa_instance_record* record = pfa_is_valid(file) ? detachRecord(file) : nullptr;
    if (!record)
        return 0;
    if (out)
        *out = record;
    else
        instance_record_free(record);
    return 1;
}

int pfa_move_instance_record(pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    // Detached before the target's record is released, so the record survives even when both
    // handles are the same. If the source has none, the target keeps its own.
    pfa_instance_record* record = detachRecord(src);
    if (!record)
        return 0;
    releaseRecord(dst);
    if (!attachRecord(dst, record))
        instance_record_free(record);
    return 0;
}

// Uses up the record: it is freed whether or not there was anything to propagate, so the caller
// must not touch it afterwards.
void pfa_instance_record_propagate(pfa_instance_record* record) {
    if (!record)
        return;
    if (xar_count(record->entries) > 0)
        pfa_ndinst_propagate(xar_count(record->entries), record->entries, record->obj_type,
                             record->model_name, kRecordFlags, 0);
    instance_record_free(record);
}

// Leaves the record attached, unlike pfa_instance_record_propagate, so it can be propagated again.
void pfa_propagate_instances(pfa* file) {
    pfa_instance_record* record = pfa_is_valid(file) ? recordOf(file) : nullptr;
    if (record && xar_count(record->entries) > 0)
        pfa_ndinst_propagate(xar_count(record->entries), record->entries, record->obj_type,
                             record->model_name, kRecordFlags, 0);
}

// ===========================================================================
// 4. Neutral-data records
// ===========================================================================

namespace {

// Freeing a slot of this kind therefore also sends its items to the location, through
// neutral_data_record_free.
void neutralRelease(intptr_t data) {
    neutral_data_record_free(reinterpret_cast<pfa_neutral_record*>(data));
}

int gNeutralKind = -1;
int neutralKind() {
    data_slot_register_once(neutralRelease, nullptr, nullptr, &gNeutralKind);
    return gNeutralKind;
}

// Frees without delivering.
void discardNeutral(pfa_neutral_record* record) {
    // A slot that has just been made reaches this as null.
    if (!record)
        return;
    xar_free(&record->items);
    pfa_dispose(&record->handle);
    rlsmem(record);
}

}  // namespace

// Only stores the items; they are sent when the slot is freed. An invalid handle, an empty list or
// a location that cannot take neutral data means nothing is stored, and the result is 0 as well.
int pfa_attach_neutral_data(pfa* file, int count, const pfa_host_word* items) {
    if (!pfa_is_valid(file) || count <= 0 || !items ||
        !pfaloc_supports_method(file, PfaPutNeutralData))
        return 0;
    const int kind = neutralKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(file, kind, 1);
    if (!slot)
        return 0;
    // An earlier set is replaced without being delivered, which is why data_slot_free is not used
    // here. The slot is emptied at once, so a failed allocation below cannot leave it pointing at
    // freed memory.
    discardNeutral(reinterpret_cast<pfa_neutral_record*>(*slot));
    *slot = 0;
    auto* record = static_cast<pfa_neutral_record*>(getmem_null(sizeof(pfa_neutral_record)));
    if (!record)
        return 0;
    // The record needs a handle of its own because delivery gets nothing but the record, without
    // the file it was attached to.
    record->handle = pfa_dup(file);
    record->items = copyItems(count, items);
    *slot = reinterpret_cast<intptr_t>(record);
    return 0;
}

// Detaching is what triggers delivery, by way of the slot's release callback.
int pfa_detach_neutral_data(pfa* file) {
    const int kind = neutralKind();
    if (kind >= 0 && pfa_is_valid(file) && pfa_attachment_slot(file, kind, 0))
        data_slot_free(&file->attachments, kind);
    return 0;
}

int neutral_data_deliver(pfa_neutral_record* record) {
    if (!record)
        return PFA_E_INVALID_INPUT;
    pfa* saving = nullptr;
    // An instance being saved takes precedence over the record's own handle. Taking it clears the
    // flag, so only the first delivery after set_saving_instance_pfa goes there and the next one
    // uses its own handle.
    pfa* target = take_saving_instance_pfa(&saving) && saving ? saving : record->handle;
    if (!pfa_is_valid(target))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FIP(target, PfaPutNeutralData, xar_count(record->items), record->items);
}

// Delivers as part of freeing and drops the delivery's result. Use discardNeutral where the items
// must not be sent.
void neutral_data_record_free(pfa_neutral_record* record) {
    if (!record)
        return;
    neutral_data_deliver(record);
    discardNeutral(record);
}
