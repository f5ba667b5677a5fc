// Content hints, the subclass, instance handles and model-instance names
// ("instance<generic>") that a handle carries as attachments (pfa.h,
// section 7).
//
// Divisions, in order:
//   1. Attachment kinds
//   2. Content hints
//   3. Hinted copies and deletes, content names
//   4. The subclass
//   5. Instance handles
//   6. Instance names
//   7. Generic models of instances

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/scratch.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "pfainternal.h"

#include <cstring>
#include <string>

// Kept on the heap and reached through an attachment slot that stores the pointer as an intptr_t.
// The two texts lie inside the record, so a plain struct copy carries them; props is a separate
// block and needs its own copy and release.
struct pfa_hints {
    wchar16 model[PFA_HINT_TEXT_CAP];
    wchar16 category[PFA_HINT_TEXT_CAP];
    // pfa_set_content_hints refuses the values 2, 3 and 4 when no model name comes with them.
    int32_t dep_kind;
    int32_t flags;
    int32_t n_props;
    pfa_property* props;  // n_props entries, texts owned
};

namespace {

constexpr int kShortPart = 31;  // the parts of pfa_split_instance_parts_w32

bool tracing() { return is_run_mode(RUN_MODE_FILE_TRACE) || is_run_mode(RUN_MODE_HINTS_TRACE); }

// ===========================================================================
// 1. Attachment kinds
// ===========================================================================

void freeProps(pfa_hints* h) {
    // The texts go before the array that holds their pointers. The record itself stays allocated,
    // so pfa_set_content_hints can empty it here and fill it again.
    for (int i = 0; i < h->n_props && h->props; ++i)
        rlsmem(h->props[i].text);
    if (h->props)
        rlsmem(h->props);
    // Pointer and count are reset together, so a second call, or a later hintsFree, finds nothing
    // left to release.
    h->props = nullptr;
    h->n_props = 0;
}

char* dupText(const char* text) {
    if (!text)
        return nullptr;
    // The terminator is counted in, so an empty text still gets a one-byte block of its own,
    // distinct from a null text, which stays null.
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(getmem(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// Expects h to hold no properties, because the old pointer is overwritten without being released.
// Both callers see to that: one clears the field after the struct copy, the other calls freeProps
// first.
bool copyProps(pfa_hints* h, int count, const pfa_property* props) {
    h->props = static_cast<pfa_property*>(getmem(sizeof(pfa_property) * size_t(count)));
    if (!h->props)
        return false;
    for (int i = 0; i < count; ++i) {
        h->props[i].id = props[i].id;
        h->props[i].text = dupText(props[i].text);
    }
    // The count is set after the entries are filled; when the array cannot be allocated, it keeps
    // the value the caller left there.
    h->n_props = count;
    return true;
}

void hintsFree(intptr_t data) {
    auto* h = reinterpret_cast<pfa_hints*>(data);
    if (!h)
        return;
    freeProps(h);
    rlsmem(h);
}

// Makes a deep copy for a duplicated handle. The target slot is zeroed first, so an absent source
// or a failed allocation leaves the copy without hints rather than sharing the source's record.
void hintsCopy(intptr_t source, intptr_t* target) {
    const auto* from = reinterpret_cast<const pfa_hints*>(source);
    *target = 0;
    if (!from)
        return;
    auto* to = static_cast<pfa_hints*>(getmem(sizeof(pfa_hints)));
    if (!to)
        return;
    *to = *from;
    // The struct assignment also copied the source's props pointer. It must be dropped before
    // copyProps runs, or both records would own one array and release it twice.
    to->props = nullptr;
    to->n_props = 0;
    if (from->n_props > 0 && from->props)
        copyProps(to, from->n_props, from->props);
    *target = reinterpret_cast<intptr_t>(to);
}

// The copy's location learns about its hints.
void hintsFixup(intptr_t, intptr_t*, void* record) {
    pfa* owner = static_cast<pfa*>(record);
    if (pfa_is_valid(owner))
        pfaloc_call_F(owner, PfaSetContentHints);
}

// The subclass is a value: copies share it, nothing to free.
void subclassCopy(intptr_t source, intptr_t* target) { *target = source; }

// The slot owns the instance handle, so releasing the attachment disposes of it. A handle passed
// to pfa_add_inst_pfa must therefore not be disposed of by its caller as well.
void instFree(intptr_t data) {
    pfa* inst = reinterpret_cast<pfa*>(data);
    if (pfa_is_valid(inst))
        pfa_dispose(&inst);
}

// A duplicated owner gets a duplicate of the instance handle, since each owner disposes of its own
// in instFree. An invalid source gives an empty slot.
void instCopy(intptr_t source, intptr_t* target) {
    const pfa* inst = reinterpret_cast<const pfa*>(source);
    *target = pfa_is_valid(inst) ? reinterpret_cast<intptr_t>(pfa_dup(inst)) : 0;
}

// The kinds start at -1, meaning not registered. The accessors below register on demand, and their
// callers treat a negative result as having no such attachment.
int gHintsKind = -1;
int gSubclassKind = -1;
int gInstKind = -1;

// Go through this accessor rather than reading gHintsKind directly; the variable holds a usable
// kind only once the registration has run.
int hintsKind() {
    data_slot_register_once(hintsFree, hintsCopy, hintsFixup, &gHintsKind);
    return gHintsKind;
}
int subclassKind() {
    data_slot_register_once(nullptr, subclassCopy, nullptr, &gSubclassKind);
    return gSubclassKind;
}
int instKind() {
    data_slot_register_once(instFree, instCopy, nullptr, &gInstKind);
    return gInstKind;
}

// Lookups pass 0 to pfa_attachment_slot and take a null slot as nothing attached; the setters pass
// 1 and treat null as a failure. The record returned still belongs to the handle.
pfa_hints* hintsOf(const pfa* handle) {
    const int kind = hintsKind();
    if (kind < 0)
        return nullptr;
    intptr_t* slot = pfa_attachment_slot(handle, kind, 0);
    return slot ? reinterpret_cast<pfa_hints*>(*slot) : nullptr;
}

// A bounded copy of a wide text: false (nothing written) when it does not fit.
bool copyBounded(wchar16* out, const wchar16* text) {
    // The length excludes the terminator, so the longest text accepted is PFA_HINT_TEXT_CAP - 1
    // characters, and n + 1 are copied.
    const int n = wcs_len(text);
    if (n >= PFA_HINT_TEXT_CAP)
        return false;
    std::memcpy(out, text, sizeof(wchar16) * size_t(n + 1));
    return true;
}

// A native model type's extension: found in the table and not non-native.
bool namesNativeModel(const wchar16* model) {
    // Both buffers have the hint capacity, so the model's length has to be checked before this is
    // called, as pfa_set_content_hints does.
    wchar16 base[PFA_HINT_TEXT_CAP];
    wchar16 ext[PFA_HINT_TEXT_CAP];
    if (split_name_ext(model, base, ext) != 0 || !ext[0])
        return false;
    const int type = obj_type_find_by_ext_w(ext);
    return type >= 0 && !obj_type_is_non_native(type);
}

}  // namespace

// ===========================================================================
// 2. Content hints
// ===========================================================================

int pfa_set_content_hints(pfa* handle, const wchar16* model, int dep_kind, int flags,
                          const wchar16* category, int n_props, const pfa_property* props) {
    const char* name = "pfa_set_content_hints";
    if (!pfa_is_valid(handle))
        return PFA_E_INVALID_INPUT;
    // A null model and an empty one count as the same thing: no model name.
    const bool hasModel = model && model[0];
    if ((dep_kind == 2 || dep_kind == 3 || dep_kind == 4) && !hasModel)
        return PFA_E_INVALID_INPUT;
    // Host texts are copied bounded: a longer one is refused, not cut.
    if ((hasModel && wcs_len(model) >= PFA_HINT_TEXT_CAP) ||
        (category && wcs_len(category) >= PFA_HINT_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    // The slot is requested after the arguments have been checked, so a refused call leaves hints
    // already on the handle as they were.
    const int kind = hintsKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(handle, kind, 1);
    if (!slot)
        return PFA_E_CANT_OPEN;
    auto* h = reinterpret_cast<pfa_hints*>(*slot);
    // An existing record is reused in place, so the slot keeps its pointer; just the property
    // array is released, because the new one replaces it.
    if (h) {
        dbg_err_info(name, "overwriting existing data");
        freeProps(h);
    } else {
        h = static_cast<pfa_hints*>(getmem_null(sizeof(pfa_hints)));
        if (!h)
            return PFA_E_NO_SPACE;
        *slot = reinterpret_cast<intptr_t>(h);
    }
    if (hasModel) {
        copyBounded(h->model, model);
        // The model name is lower-cased when its extension belongs to a native type. Other names
        // keep their case, as does a name without an extension or with an unknown one.
        if (namesNativeModel(model))
            wcs_to_lower(h->model, h->model);
        else
            dbg_err_info(name, "leaving %ws alone", model);
    }
    if (category)
        copyBounded(h->category, category);
    h->dep_kind = dep_kind;
    h->flags = flags;
    // A count from 1 to PFA_HINT_PROPS_MAX together with an array gets copied. Zero is the
    // ordinary way to pass no properties and needs no array.
    if (n_props < 0 || n_props > PFA_HINT_PROPS_MAX) {
        dbg_err_crash(name, "unexpected number of properties");
    } else if (n_props > 0 && !props) {
        dbg_err_crash(name, "NULL properties");
    } else if (n_props > 0) {
        copyProps(h, n_props, props);
    }
    if (tracing()) {
        char text[PFA_TEXT_CAP] = "";
        pfa_get_full_name(handle, text);
        dbg_err_info(name, "setting %ws %ws %d %d for %s", h->model, h->category, h->dep_kind,
                     h->flags, text);
    }
    // The location is told last, when the record is complete. hintsFixup makes the same call for a
    // duplicated handle, so a change to this notification concerns both places.
    pfaloc_call_F(handle, PfaSetContentHints);
    return 0;
}

// The texts and properties handed out point into the handle's own record. Callers must not free
// them, and must not keep them past the next pfa_set_content_hints or the end of the handle.
int pfa_get_content_hints(const pfa* handle, const wchar16** model, int* dep_kind, int* flags,
                          const wchar16** category, int* n_props, const pfa_property** props) {
    if (model)
        *model = nullptr;
    if (dep_kind)
        *dep_kind = 0;
    if (flags)
        *flags = 0;
    if (category)
        *category = nullptr;
    if (n_props)
        *n_props = 0;
    if (props)
        *props = nullptr;
    // The outputs are cleared before this test, so even a refused call leaves defined values.
    // Model, dep_kind and flags are required; category, n_props and props may be null.
    if (!pfa_is_valid(handle) || !model || !dep_kind || !flags)
        return PFA_E_INVALID_INPUT;
    const pfa_hints* h = hintsOf(handle);
    if (!h) {
        if (tracing())
            dbg_err_info("pfa_get_content_hints", "clueless");
        return PFA_E_NOT_FOUND;
    }
    *model = h->model[0] ? h->model : nullptr;
    *dep_kind = h->dep_kind;
    *flags = h->flags;
    if (category)
        *category = h->category[0] ? h->category : nullptr;
    if (n_props)
        *n_props = h->n_props;
    if (props)
        *props = h->props;
    if (tracing())
        dbg_err_info("pfa_get_content_hints", "model %ws dep %d flags %d", h->model, h->dep_kind,
                     h->flags);
    return 0;
}

int pfa_has_content_hints(const pfa* handle, int* present) {
    if (present)
        *present = 0;
    if (!pfa_is_valid(handle))
        return PFA_E_INVALID_INPUT;
    if (present)
        *present = hintsOf(handle) ? 1 : 0;
    return 0;
}

int pfa_hints_dep_kind4(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    const pfa_hints* h = hintsOf(handle);
    // Only the low three bits are compared, so 4 and 12 both match (12 & 7 is 4), while 5 does
    // not.
    return h && (h->dep_kind & 7) == 4 ? 1 : 0;
}

// ===========================================================================
// 3. Hinted copies and deletes, content names
// ===========================================================================

int pfa_copy_file_hinted_w(const wchar16* src, const wchar16* dst, const wchar16* model,
                           int dep_kind) {
    PfaHandle from(src ? pfa_new_from_wide_name(src) : nullptr);
    PfaHandle to(dst ? pfa_new_from_wide_name(dst) : nullptr);
    if (!from.get() || !to.get())
        return PFA_E_INVALID_INPUT;
    // The hints go on the destination, before the copy starts, so its location already knows them
    // when the file is written. A refused hint stops the call before anything is copied.
    const int status = pfa_set_content_hints(to.get(), model, dep_kind, 0, nullptr, 0, nullptr);
    if (status != 0)
        return status;
    return pfa_copy_file(from.get(), 1, to.get(), 0);
}

int pfa_delete_file_hinted_w(const wchar16* name, const wchar16* model, int dep_kind) {
    PfaHandle file(name ? pfa_new_from_wide_name(name) : nullptr, pfa_free_record);
    if (!file.get())
        return PFA_E_INVALID_INPUT;
    // The temporary handle carries the hints to the location, and the delete is attempted only if
    // they were accepted. They end with the handle when the function returns.
    int status = pfa_set_content_hints(file.get(), model, dep_kind, 0, nullptr, 0, nullptr);
    if (status == 0)
        status = pfa_delete_file(file.get(), 1);
    return status;
}

namespace {

bool appendName(wchar16*** names, int** kinds, const char* text, int kind) {
    // The block frees the converted text on the early return below. Once the list has taken the
    // pointer, release() ends that ownership, so the text is not freed while the list still refers
    // to it.
    coretools::MemBlock<wchar16> owned(wcs_dup_from_utf8(text));
    if (!owned)
        return false;
    wchar16* copy = owned.get();
    if (!xar_alloc_or_append(names, 1, &copy, sizeof(wchar16*), 4))
        return false;
    owned.release();  // the list's now
    xar_alloc_or_append(kinds, 1, &kind, sizeof(int), 4);
    return true;
}

// The canned answers of the test hook.
int contentNamesHook(pfa* handle, wchar16*** names, int** kinds, int* count, int* flags) {
    *flags = 0;
    *count = 0;
    if (handle->loc_type == PfaStdFilesystem) {
        static const char* const kNames[] = {"bushing.igs", "bushing.drw", "bushing.dxf"};
        static const int kKinds[] = {4, 1, 4};
        for (int i = 0; i < 3; ++i)
            if (appendName(names, kinds, kNames[i], kKinds[i]))
                ++*count;
        return 0;
    }
    if (!pfa_is_pdm_location(handle))
        return 0;
    // The handle's own extension first (kind 1), then the exchange formats
    // (kind 4); each also zipped.
    char bare[PFA_TEXT_CAP] = "";
    char ext[PFA_TEXT_CAP] = "";
    pfa_get_name(handle, bare);
    pfa_get_extension(handle, ext);
    const std::string exts[] = {ext, "igs", "dxf"};
    wchar16 model[PFA_TEXT_CAP];
    // The full original name, for example bushing.drw, serves as the model hint for all
    // candidates, including those probed under another extension such as igs.
    const std::string modelName = std::string(bare) + (ext[0] ? "." : "") + ext;
    if (!wcs_from_utf8(model, modelName.c_str()))
        model[0] = 0;
    int probe = 0;
    for (const std::string& e : exts) {
        for (const char* zip : {"", ".zip"}) {
            // The counter advances before the empty-extension test, so kind 1 is tied to the first
            // position and not to the first hit. With extension drw, drw gets 1 and drw.zip, igs
            // and the rest get 4; with no extension, no candidate gets 1.
            const int kind = probe++ == 0 ? 1 : 4;
            if (e.empty())
                continue;
            // Each probe works on a fresh duplicate, because setting the extension and the hints
            // would otherwise change the caller's handle and carry over into the next probe.
            PfaHandle candidate(pfa_dup(handle), pfa_free_record);
            if (!candidate.get())
                continue;
            const std::string probeExt = e + zip;
            char full[PFA_TEXT_CAP] = "";
            // The order matters: extension and hints must be in place before the access test asks
            // the location. A name is counted only when the whole chain succeeds, so count leaves
            // out candidates that failed at some step.
            if (pfa_put_field(candidate.get(), PFA_EXT, probeExt.c_str()) == 0 &&
                pfa_set_content_hints(candidate.get(), model, 0, 0, nullptr, 0, nullptr) == 0 &&
                pfa_access(candidate.get(), 0) == 1 &&
                pfa_get_full_name(candidate.get(), full) == 0 &&
                appendName(names, kinds, full, kind))
                ++*count;
        }
    }
    return 0;
}

}  // namespace

int pfa_get_content_names(pfa* handle, wchar16*** names, int** kinds, int* count, int* flags) {
    if (!pfa_is_valid(handle) || !names || !kinds || !count || !flags)
        return PFA_E_INVALID_INPUT;
    const int status = pfaloc_call_FPPPP(handle, PfaGetContentNames, names, kinds, count, flags);
    // The location's own answer stands when it succeeds. The canned names come in only after a
    // failure, and only in the browser-hooks run mode; otherwise the failure status is returned.
    if (status != 0 && is_run_mode(RUN_MODE_BROWSER_HOOKS))
        return contentNamesHook(handle, names, kinds, count, flags);
    return status;
}

// ===========================================================================
// 4. The subclass
// ===========================================================================

int pfa_put_subclass(pfa* handle, int subclass) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    const int kind = subclassKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(handle, kind, 1);
    if (!slot)
        return PFA_E_NOT_FOUND;
    *slot = subclass;
    // The instance handle is borrowed (take is 0) and given the same value, so owner and instance
    // agree. The recursion goes on through an instance handle attached to that one, if there is
    // one.
    pfa* inst = nullptr;
    if (pfa_get_inst_pfa_low(handle, &inst, 0) == 0 && inst)
        pfa_put_subclass(inst, subclass);
    return 0;
}

int pfa_has_subclass(const pfa* handle) {
    const int kind = subclassKind();
    // Tests whether the slot exists, not what it holds, so a stored subclass of 0 still counts as
    // present.
    return kind >= 0 && pfa_attachment_slot(handle, kind, 0) ? 1 : 0;
}

// Tries the cheapest source first: the value stored by pfa_put_subclass, then a quick check at the
// instance handle's location, then at the handle's own. A found value is returned but not stored
// on the handle.
int pfa_get_file_subclass_quickly(pfa* handle, int* subclass) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!subclass)
        return PFA_E_INVALID_INPUT;
    const int kind = subclassKind();
    if (intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(handle, kind, 0)) {
        *subclass = static_cast<int>(*slot);
        return 0;
    }
    pfa* inst = nullptr;
    const int status = pfa_get_inst_pfa_low(handle, &inst, 0);
    // Having no instance handle is the normal case and passes silently; another failure is
    // reported, after which the search goes on with the handle alone.
    if (status != 0 && status != PFA_E_NOT_FOUND)
        dbg_err_crash("pfa_get_file_subclass_quickly", "problem with inst_pfa");
    if (status != 0)
        inst = nullptr;
    int found = 0;
    if ((inst && pfaloc_call_FP(inst, PfaQuickSubclassCheck, &found) == 0) ||
        pfaloc_call_FP(handle, PfaQuickSubclassCheck, &found) == 0) {
        *subclass = found;
        return 0;
    }
    return PFA_E_NOT_FOUND;
}

// ===========================================================================
// 5. Instance handles
// ===========================================================================

int pfa_add_inst_pfa(pfa* handle, pfa* inst) {
    if (!pfa_is_valid(handle) || !pfa_is_valid(inst) || !(inst->flags & PFA_F_INSTANCE))
        return PFA_E_INVALID_INPUT;
    const int kind = instKind();
    if (kind < 0)
        return PFA_E_NOT_FOUND;
    intptr_t* slot = pfa_attachment_slot(handle, kind, 1);
    if (!slot)
        return PFA_E_OUT_OF_MEMORY;
    if (*slot) {
        dbg_err_info("pfa_add_inst_pfa", "already had one");
        instFree(*slot);
    }
    *slot = reinterpret_cast<intptr_t>(inst);
    return 0;
}

int pfa_get_inst_pfa_low(pfa* handle, pfa** out, int take) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_INVALID_INPUT;
    *out = nullptr;
    const int kind = instKind();
    intptr_t* slot = kind < 0 ? nullptr : pfa_attachment_slot(handle, kind, 0);
    if (!slot || !pfa_is_valid(reinterpret_cast<pfa*>(*slot)))
        return PFA_E_NOT_FOUND;
    *out = reinterpret_cast<pfa*>(*slot);
    // With take set, ownership moves to the caller. Clearing the slot keeps instFree from later
    // disposing of a handle the caller now holds; without take, the result is only borrowed.
    if (take)
        *slot = 0;
    return 0;
}

int pfa_take_inst_pfa(pfa* handle, pfa** out) { return pfa_get_inst_pfa_low(handle, out, 1); }

// ===========================================================================
// 6. Instance names
// ===========================================================================

namespace {

// "instance<generic>" with a non-empty instance part and the '>' last.
bool splitInstance(const std::string& name, std::string& generic, std::string& instance) {
    // For "bolt<screw>", open is 4 and the size 11, so the generic is the 5 characters from
    // position 5, "screw", and the instance is "bolt". "<screw>", "bolt<screw" and "bolt<screw>>"
    // are refused; "bolt<>" passes with an empty generic.
    const size_t open = name.find('<');
    if (open == std::string::npos || open == 0 || name.size() < open + 2 || name.back() != '>' ||
        name.find('>') != name.size() - 1)
        return false;
    generic = name.substr(open + 1, name.size() - open - 2);
    instance = name.substr(0, open);
    return true;
}

std::string bareName(const pfa* handle) {
    char bare[PFA_TEXT_CAP] = "";
    pfa_get_name(handle, bare);
    return bare;
}

int putNameField(pfa* handle, const std::string& text) {
    // The hints and other attachments stay: the handle names the same content.
    return pfa_put_field_n(handle, PFA_NAME, text.c_str(), static_cast<int>(text.size()), 0);
}

}  // namespace

// Reads both parts without changing the handle, unlike pfa_split_instance_name, which renames it.
// Both buffers are required.
int pfa_split_instance_parts(const pfa* handle, char* generic, char* instance) {
    if (!pfa_is_valid(handle) || !generic || !instance)
        return PFA_E_INVALID_INPUT;
    char bare[PFA_TEXT_CAP] = "";
    if (const int status = pfa_get_name(handle, bare))
        return status;
    return split_instance_name(bare, generic, instance) == 0 ? 0 : PFA_E_INVALID_INPUT;
}

namespace {

int splitWide(const pfa* handle, wchar16* generic, wchar16* instance, int limit) {
    if (!pfa_is_valid(handle) || !generic || !instance)
        return PFA_E_INVALID_INPUT;
    // Both outputs are emptied first, so a later failure leaves two empty texts rather than old
    // contents.
    generic[0] = instance[0] = 0;
    char g[PFA_TEXT_CAP], i[PFA_TEXT_CAP];
    if (const int status = pfa_split_instance_parts(handle, g, i))
        return status;
    wchar16 wg[PFA_TEXT_CAP], wi[PFA_TEXT_CAP];
    if (!wcs_from_utf8(wg, g) || !wcs_from_utf8(wi, i))
        return PFA_E_INVALID_INPUT;
    // The limit excludes the terminator: with 31, each output buffer needs 32 characters. Both
    // parts are measured before either is copied, so a part that is too long never leaves half a
    // result.
    if (wcs_len(wg) > limit || wcs_len(wi) > limit)
        return PFA_E_NO_SPACE;
    wcs_cpy(generic, wg);
    wcs_cpy(instance, wi);
    return 0;
}

}  // namespace

int pfa_split_instance_parts_w(const pfa* handle, wchar16* generic, wchar16* instance) {
    return splitWide(handle, generic, instance, PFA_TEXT_CAP - 1);
}

int pfa_split_instance_parts_w32(const pfa* handle, wchar16* generic, wchar16* instance) {
    return splitWide(handle, generic, instance, kShortPart);
}

// Turns an instance handle into one for its generic: "bolt<screw>" becomes "screw", and
// instance_out, if given, receives "bolt". Returns 1 when the name was split and 0 when it was
// left alone, not a PFA_E status.
int pfa_split_instance_name(pfa* handle, char* instance_out, int clear_private) {
    if (!pfa_is_valid(handle))
        return 0;
    std::string generic, instance;
    if (!splitInstance(bareName(handle), generic, instance))
        return 0;
    // The remaining name no longer has the instance form, so the flag must go with it;
    // pfa_make_instance_name would otherwise refuse the handle.
    handle->flags &= ~PFA_F_INSTANCE;
    putNameField(handle, generic);
    if (clear_private)
        pfa_put_field_n(handle, PFA_PRIVATE, "", 0, 0);
    if (instance_out)
        std::memcpy(instance_out, instance.c_str(), instance.size() + 1);
    return 1;
}

// The counterpart that keeps the other half: "bolt<screw>" becomes "bolt" and the generic "screw"
// goes to generic_out, which is left empty if it cannot be converted.
int pfa_split_instance_name_keep_inst(pfa* handle, wchar16* generic_out) {
    if (!pfa_is_valid(handle))
        return 0;
    std::string generic, instance;
    if (!splitInstance(bareName(handle), generic, instance))
        return 0;
    handle->flags &= ~PFA_F_INSTANCE;
    putNameField(handle, instance);
    if (generic_out && !wcs_from_utf8(generic_out, generic.c_str()))
        generic_out[0] = 0;
    return 1;
}

// The handle names the generic and the argument the instance: a handle "screw" with "bolt" becomes
// "bolt<screw>". In pfa_make_instance_name_w the roles are swapped.
int pfa_make_instance_name(pfa* handle, const char* instance) {
    if (!pfa_is_valid(handle) || !instance)
        return PFA_E_INVALID_INPUT;
    // A handle already marked as an instance is refused, since wrapping it again would nest the
    // brackets, as in "a<b<c>>", which splitInstance does not accept.
    if (handle->flags & PFA_F_INSTANCE)
        return PFA_E_ABORTED;
    const std::string name = std::string(instance) + "<" + bareName(handle) + ">";
    if (const int status = putNameField(handle, name))
        return status;
    handle->flags |= PFA_F_INSTANCE;
    return 0;
}

int pfa_make_instance_name_w(pfa* handle, const wchar16* generic) {
    if (!pfa_is_valid(handle) || !generic)
        return PFA_E_INVALID_INPUT;
    if (handle->flags & PFA_F_INSTANCE)
        return PFA_E_ABORTED;
    char narrow[PFA_TEXT_CAP];
    if (!pfa_narrow_name(generic, narrow))
        return PFA_E_INVALID_INPUT;
    // Here the handle's present name is the instance part: a handle "bolt" with generic "screw"
    // becomes "bolt<screw>".
    const std::string name = bareName(handle) + "<" + narrow + ">";
    if (const int status = putNameField(handle, name))
        return status;
    handle->flags |= PFA_F_INSTANCE;
    pfa_put_field_n(handle, PFA_PRIVATE, "", 0, 0);
    return 0;
}

// Recognises an instance from the name alone, for handles not yet flagged. The extension must
// belong to a type that allows instances and the name must split; otherwise the handle is
// unchanged and 0 is returned.
int pfa_mark_instance_name(pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    char ext[PFA_TEXT_CAP] = "";
    if (pfa_get_extension(handle, ext) != 0 || !ext[0])
        return 0;
    const int type = obj_type_find_by_ext(ext);
    std::string generic, instance;
    if (type < 0 || !obj_type_allows_instances(type) ||
        !splitInstance(bareName(handle), generic, instance))
        return 0;
    pfa_lowercase_name(handle);
    handle->flags |= PFA_F_INSTANCE;
    // The object type is derived last, when the name and the instance flag have their final
    // values.
    pfa_derive_obj_type(handle);
    return 1;
}

// ===========================================================================
// 7. Generic models of instances
// ===========================================================================

namespace {

// Searches `target` (location emptied) in the folder `dir` names; true found.
bool librarySearch(const pfa* dirOf, pfa* target, const wchar16* instance) {
    PfaHandle dir(pfa_new_dir_of(dirOf));
    if (!dir.get())
        return false;
    auto* name = const_cast<wchar16*>(instance);
    return pfaloc_call_FPP(dir.get(), PfaLibrarySearch, target, name) == 0;
}

// Searches from a root rather than from the folder of a handle. The root is copied into a fresh
// record, and the search runs on that copy.
bool searchIn(pfa* root, pfa* target, const wchar16* instance) {
    PfaHandle dir;
    if (pfa_alloc_kdx_file(dir.address()) != 0 || pfa_copy(root, dir.get()) != 0)
        return false;
    auto* name = const_cast<wchar16*>(instance);
    return pfaloc_call_FPP(dir.get(), PfaLibrarySearch, target, name) == 0;
}

void emptyLocation(pfa* handle) {
    for (int f = PFA_LOC1; f <= PFA_LOC3; ++f)
        pfa_put_field_n(handle, f, "", 0, 0);
}

}  // namespace

// Looks for the generic in the widening order latest version, own folder, other space. The result
// is a new handle that the caller owns, or null; the handle passed in is not changed.
pfa* pfa_find_generic_pfa(const pfa* handle) {
    if (!pfa_is_valid(handle) || !(handle->flags & PFA_F_INSTANCE))
        return nullptr;
    PfaHandle dup(pfa_dup(handle), pfa_free_record);
    if (!dup.get())
        return nullptr;
    char instance[PFA_TEXT_CAP] = "";
    if (!pfa_split_instance_name(dup.get(), instance, 0)) {
        return nullptr;
    }
    int version = 0;
    // This has to come before the location is emptied, because it relies on the duplicate still
    // naming the original place.
    if (pfa_loc_is_versioned(dup.get()) && pfa_put_latest_version(dup.get(), &version) == 0)
        return dup.release();
    wchar16 wideInstance[PFA_TEXT_CAP];
    if (!wcs_from_utf8(wideInstance, instance))
        wideInstance[0] = 0;
    emptyLocation(dup.get());
    if (librarySearch(handle, dup.get(), wideInstance))
        return dup.release();
    bool found = false;
    {
        PfaHandle other;
        // Reached only when the handle's own folder gave no hit. The inner block releases the
        // temporary root record before the result is returned.
        if (pfa_alloc_kdx_file(other.address()) == 0 && pfa_other_space_root(handle, other.get()))
            found = searchIn(other.get(), dup.get(), wideInstance);
    }
    if (found)
        return dup.release();
    return nullptr;
}

// Unlike pfa_find_generic_pfa, this does not split the name: the duplicate and the search text
// both keep the full "instance<generic>" form. The caller owns the handle returned.
pfa* pfa_find_generic_pfa_ws(const pfa* handle) {
    if (!pfa_is_valid(handle) || !(handle->flags & PFA_F_INSTANCE))
        return nullptr;
    PfaHandle dup(pfa_dup(handle), pfa_free_record);
    if (!dup.get())
        return nullptr;
    char location[PFA_TEXT_CAP] = "";
    wchar16 wideLocation[PFA_TEXT_CAP];
    // When the location cannot be read or converted, or lies outside the PDM space, there is
    // nothing to search, and the plain duplicate is returned with its location intact.
    if (pfa_get_location_string(handle, location, nullptr) != 0 ||
        !wcs_from_utf8(wideLocation, location) || !wpath_in_pdm_space(wideLocation))
        return dup.release();
    wchar16 wideName[PFA_TEXT_CAP];
    if (!wcs_from_utf8(wideName, bareName(handle).c_str()))
        wideName[0] = 0;
    emptyLocation(dup.get());
    bool found = false;
    // The workspace is tried before the common space, and a hit ends the loop, so the workspace
    // wins when both hold the model. A root that cannot be obtained is skipped.
    for (int which = 0; which < 2 && !found; ++which) {
        wchar16 root[PFA_WS_ROOT_CAP];
        const int status = which == 0 ? get_pdm_workspace_w(root) : get_pdm_commonspace_w(root);
        if (status != 0)
            continue;
        PfaHandle dir(pfa_new_dir_from_wide_name(root));
        if (dir.get())
            found = pfaloc_call_FPP(dir.get(), PfaLibrarySearch, dup.get(), wideName) == 0;
    }
    if (found)
        return dup.release();
    return nullptr;
}
