// Model files opened for input, edit in place and output, and closed.
//
// Divisions: 1. small operations and helpers; 2. opening for input, with
// link headers and remote copies; 3. opening for edit; 4. opening for
// output; 5. closing; 6. file operations by name. Whole-file compression
// and CR LF files are in wholefile.cpp.
//
// Every temporary (expanded or LF copy, recompressed file, new output) is
// created exclusively beside its file. A new local output is written into
// its temporary and renamed over the named file only after the close
// succeeded, so a failed close leaves the earlier file as it was.

#include "coretools/ugcfile.h"
#include "coretools/ugctag.h"

#include "coretools/dbmsop.h"
#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctoc.h"

#include "openfiles.h"
#include "tocio.h"
#include "ugcinternal.h"

#include "btk/mem.h"

#include "winshim/path.h"
#include "winshim/syscall.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace coretools::ugcopen;

namespace {

void setFileName(ugc_file* h, const std::string& name) {
    if (h->file_name && h->file_name[0])
        return;
    if (!h->file_name)
        h->file_name = static_cast<wchar16*>(
            memmgr_getmem(h->pool, UGC_FILE_NAME_UNITS * static_cast<int>(sizeof(wchar16))));
    if (!h->file_name)
        return;
    wchar16* all = wcs_dup_from_utf8(name.c_str());
    if (all) {
        wcs_ncpy(h->file_name, all, UGC_FILE_NAME_UNITS - 1);
        h->file_name[UGC_FILE_NAME_UNITS - 1] = 0;
        rlsmem(all);
    }
}

// The handle's name set again to the file actually made.
void namedAfter(ugc_file* h, const std::string& name) {
    if (h->file_name)
        h->file_name[0] = 0;
    setFileName(h, name);
}

}  // namespace

// ===========================================================================
// 1. Small operations and helpers
// ===========================================================================

int ugc_remote_location(const pfa* file) {
    if (!file)
        return 0;
    char location[PFA_TEXT_CAP] = "";
    int type = 0;
    if (pfa_get_location_string(file, location, &type) != 0 || type != 1)
        return 0;
    return pfa_host_is_local(file) == 0 ? 1 : 0;
}

int ugc_set_title(ugc_file* h, const wchar16* text) {
    if (!ugc_is_valid(h) || !text)
        return 0;
    wcs_ncpy(h->title_text, text, UGC_TITLE_UNITS - 1);
    h->title_text[UGC_TITLE_UNITS - 1] = 0;
    return 1;
}

int ugc_get_title(const ugc_file* h, wchar16* text) {
    if (!ugc_is_valid(h) || !text)
        return 0;
    wcs_cpy(text, h->title_text);
    return 1;
}

int ugc_get_tag_control(ugc_file* h, void* argument, int what) {
    if (!h || !h->pfa)
        return 0;
    const int answer = pfaloc_ugc_tag_control(h->pfa, argument, what);
    if (answer != 0 && answer != 64 && answer != 128) {
        dbg_err_crash("ugc_get_tag_control", "invalid result %d", answer);
        return 0;
    }
    return answer;
}

void ugc_set_pfa_context(ugc_file* h, pfa* target, int reading) {
    if (!ugc_is_valid(h) || !target)
        return;
    int flags = 0;
    const wchar16* model = nullptr;
    if (h->op_info)
        dbmsop_info_get_content_hints(h->op_info, &flags, &model);
    if (flags == 0)
        flags = 1;
    wchar16 own[UGC_FILE_NAME_UNITS] = {};
    if (!model || !model[0]) {
        pfa_get_wide_file_name(h->pfa, 24, own);
        model = own;
    }
    if (h->flags & UGC_EXT_TAG) {
        flags |= 0xA;
    } else if (h->flags & UGC_TAG_CONTROL) {
        ugc_trace(h, "ugc_set_pfa_context", "How did I get here?");
        flags |= 8;
    }
    if (reading) {
        pfa_set_content_hints(target, model, h->op_info ? dbmsop_retr_get_retrmode(h->op_info) : 0,
                              flags, nullptr, 0, nullptr);
    } else {
        char app[] = "KADRIX";
        char release[] = "Brantor 4.0";
        const pfa_property props[2] = {{1, app}, {2, release}};
        pfa_set_content_hints(target, model, 0, flags, nullptr, 2, props);
    }
}

int ugc_register_neutral_data(ugc_file* h) {
    if (!ugc_is_valid(h) || !h->pfa || !pfaloc_supports_method(h->pfa, PfaPutNeutralData))
        return 0;
    const wchar16* model = nullptr;
    int depKind = 0;
    int flags = 0;
    const int hints =
        pfa_get_content_hints(h->pfa, &model, &depKind, &flags, nullptr, nullptr, nullptr);
    if (hints != 0 && hints != 2)
        return hints;
    if (depKind != 0 && depKind != 1)
        return PFA_E_NOT_ALLOWED;
    const int objType = pfa_get_obj_type(h->pfa);
    if ((objType == PFA_TYPE_INST_ASSEMBLY || objType == PFA_TYPE_INST_PART) &&
        !has_saving_instance_pfa())
        return PFA_E_NOT_ALLOWED;
    pfa_host_word* items = nullptr;
    const int count = pfa_ndreg_query_items(objType, 0xffff, &items);
    if (count <= 0 || !items)
        return 0;
    // The items are the host's: a copy outlives further queries.
    std::vector<pfa_host_word> own(items, items + count);
    ugc_instance_list list{nullptr, 0, objType};
    wchar16 name[UGC_FILE_NAME_UNITS] = {};
    pfa_get_wide_file_name(h->pfa, 8, name);
    if (auto listInstances =
            kdx_bound_as<ugc_list_instances_fn>(kdx_bound("list_available_instances"))) {
        wchar16 dir[UGC_FILE_NAME_UNITS] = {};
        pfa_get_wide_file_name(h->pfa, 7, dir);
        list.count = listInstances(objType, name, dir, &list);
        if (list.count < 0 || !list.names)
            list.count = 0;
    }
    int status = pfa_attach_neutral_data(h->pfa, count, own.data());
    if (status == 0)
        status = pfa_detach_neutral_data(h->pfa);
    for (int i = 0; status == 0 && i < list.count; ++i) {
        wchar16 instance[UGC_FILE_NAME_UNITS] = {};
        if (!list.names[i] || build_instance_name(list.names[i], name, instance) != 0)
            continue;
        PfaHandle work(pfa_dup(h->pfa));
        if (!work.get()) {
            status = PFA_E_NO_SPACE;
            break;
        }
        pfa_put_wide_name(work.get(), instance);
        pfa_put_obj_type_keep_ext(work.get(), objType);
        status = pfa_attach_neutral_data(work.get(), count, own.data());
        if (status == 0)
            status = pfa_detach_neutral_data(work.get());
    }
    for (int i = 0; i < list.count; ++i)
        rlsmem(list.names[i]);
    rlsmem(list.names);
    return status;
}

void ugc_take_instance_propagation(pfa** file) {
    if (!file || !*file)
        return;
    pfa_instance_record* record = nullptr;
    if (pfa_take_instance_record(*file, &record) == 1 && record)
        pfa_instance_record_propagate(record);
}

// ===========================================================================
// 2. Opening for input
// ===========================================================================

namespace {

ugc_file* openByName(const wchar16* name, int type_code, int* language, void** pmeta,
                     ugc_pre_open_fn pre, ugc_post_header_in_fn post, int* subclass,
                     DbmsOp_Info* op, int* aux, const pfa* base, int depth);

// Opens the handle's stream in its mode as named; a name that carries no
// version opens the newest version when there is no file of that very
// name. 1/0.
int fopenAsNamedOrNewest(ugc_file* h) {
    if (pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) == 0)
        return 1;
    int version = 0;
    if (pfa_resolve_version(h->pfa, 0, &version) != 0 || version != 0)
        return 0;
    return pfa_fopen(h->pfa, PFA_VERSION_NEWEST, h->fopen_mode) == 0;
}

// The stream of an input handle, local or through a remote copy; 1/0.
int openInputStream(ugc_file* h) {
    if (pfa_host_is_local(h->pfa) == 1) {
        ugc_set_open_mode(h, UGC_OPEN_READ);
        if (!fopenAsNamedOrNewest(h))
            return 0;
        setFileName(h, fullName(h->pfa));
        return 1;
    }
    auto copyIn = kdx_bound_as<ugc_remote_copy_fn>(kdx_bound("kdxrem_copy_update_file"));
    if (!copyIn)
        return 0;
    // The copy's name is taken by an exclusive create first.
    PfaHandle local(ugc_temp_beside(h->pfa, pfa_get_obj_type(h->pfa), "wb"));
    if (!local.get())
        return 0;
    pfa_close(local.get());
    const std::string remoteName = fullName(h->pfa);
    if (copyIn(h->pfa, 0, local.get(), 0, 0, 0, 0, 0) != 0) {
        deleteByName(fullName(local.get()).c_str());
        return 0;
    }
    h->orig_pfa = h->pfa;
    h->pfa = local.release();
    h->local_copy_name = poolText(h->pool, fullName(h->pfa));
    setFileName(h, remoteName);
    ugc_set_open_mode(h, UGC_OPEN_READ_COPY);
    return pfa_fopen(h->pfa, PFA_VERSION_AS_NAMED, h->fopen_mode) == 0;
}

// A link's target, when it is a regular file that is not the linking file;
// else none.
PfaHandle acceptableTarget(const pfa* link, const wchar16* target) {
    PfaHandle p(pfa_new_from_wide_name_rel(link, target));
    if (!p.get())
        return p;
    if (pfa_host_is_local(p.get()) == 1) {
        const std::string path = winshim::toLinuxPath(fullName(p.get()));
        const std::string self = winshim::toLinuxPath(fullName(link));
        struct stat st {};
        struct stat own {};
        if (path.empty() || winshim::sys::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (winshim::sys::stat(self.c_str(), &own) == 0 && own.st_dev == st.st_dev &&
             own.st_ino == st.st_ino)) {
            p.reset();
            return p;
        }
    }
    return p;
}

ugc_file* openInput(pfa* file, int type_code, int* language, void** pmeta, ugc_pre_open_fn pre,
                    ugc_post_header_in_fn post, int* subclass, DbmsOp_Info* op, int* aux,
                    int depth) {
    if (!file)
        return nullptr;
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != UGC_OK)
        return nullptr;
    UgcHandle owned(h);
    if (!ugc_write_buffer_alloc(h))
        return nullptr;
    // From here a failure closes it as an input handle.
    owned = UgcHandle(owned.release(), coretools::closeTaken<ugc_file, ugc_close_input>);
    h->file_type = type_code;
    h->obj_type = ugc_obj_type_of_type(type_code);
    h->op_info = op;
    if (pfa_copy(file, h->pfa) != 0)
        return nullptr;
    ugc_set_pfa_context(h, h->pfa, 1);
    if (pre) {
        const int answer = pre(h);
        if (answer == 0)
            return nullptr;
        if (h->status != 0) {
            dbg_err_info("ugc_pfa_open_input", "error in pre_func");
            return nullptr;
        }
    }
    if (!openInputStream(h))
        return nullptr;
    h->flags |= UGC_NO_SEEK;
    int headerLength = 0;
    pfa_set_file_position(h->pfa, 0);
    const int compressed = ugc_is_old_compressed(h, &headerLength, 1);
    h->flags &= ~UGC_NO_SEEK;
    int probe = type_code != UGC_TYPE_ANY && type_code != UGC_TYPE_ANY_ALT;
    if (compressed) {
        if (!ugc_expand_to_temp(h, type_code, 0))
            return nullptr;
        probe = 0;
    }
    pfa_set_file_position(h->pfa, 0);
    h->line_no = 0;
    wchar16 link[UGC_FILE_NAME_UNITS] = {};
    const int got =
        ugc_get_header(h, type_code, language, pmeta, post, link, subclass, probe, 1, aux);
    if (!got) {
        if (!link[0]) {
            owned.release();  // the header reader closed the handle
            return nullptr;
        }
        if (type_code == UGC_TYPE_ANY)
            return owned.release();
        // Followed once: a target that is itself a link is refused.
        PfaHandle linking(pfa_dup(h->orig_pfa ? h->orig_pfa : h->pfa));
        owned.reset();
        ugc_set_cpi_flag(1);
        if (depth > 0 || !linking.get()) {
            dbg_err_info("ugc_pfa_open_input", "link chain refused");
            return nullptr;
        }
        return openByName(link, type_code, language, pmeta, nullptr, post, subclass, op, aux,
                          linking.get(), depth + 1);
    }
    if (type_code == UGC_TYPE_ANY || type_code == UGC_TYPE_ANY_ALT || h->data_format == 2)
        return owned.release();
    if ((type_code == 1 || type_code == 2 || type_code == 50 || type_code == 51) &&
        !(h->title_text[0] == u'N' && h->title_text[1] == u'U' && h->title_text[2] == u'L' &&
          h->title_text[3] == u'L' && h->title_text[4] == 0))
        return owned.release();
    h->line_no = 0;
    // Compressed data behind a table of contents is expanded into a copy.
    if (!ugc_toc_open_input_step(h, type_code))
        return nullptr;
    // Files with a table of contents are positioned by it; the others must
    // reach their first data line.
    if (h->version <= 955 || ugc_type_has_no_toc(type_code)) {
        if (!ugc_peek_level(h))
            return nullptr;
    }
    DbmsOp_Info* retr = nullptr;
    if (op && dbmsop_info_find_action(op, 9, &retr) == 1 && retr)
        dbmsop_retr_set_spin_number(retr, h->version);
    return owned.release();
}

ugc_file* openByName(const wchar16* name, int type_code, int* language, void** pmeta,
                     ugc_pre_open_fn pre, ugc_post_header_in_fn post, int* subclass,
                     DbmsOp_Info* op, int* aux, const pfa* base, int depth) {
    PfaHandle made;
    pfa* file = nullptr;
    if (depth > 0) {
        made = acceptableTarget(base, name);
        if (!made.get()) {
            dbg_err_info("ugc_open_input_by_name", "link target refused");
            return nullptr;
        }
        file = made.get();
    } else {
        file = op ? dbmsop_retr_get_pfa(op) : nullptr;
        if (!file) {
            if (!name)
                return nullptr;
            made = PfaHandle(pfa_new_from_wide_name(name));
            file = made.get();
        }
    }
    if (!file)
        return nullptr;
    const int ot = pfa_get_obj_type(file);
    if (ot != 627 && ot != 833 && pfa_needs_type_ext(file) == 0)
        pfa_put_obj_type_keep_ext(file, -6);
    return openInput(file, type_code, language, pmeta, pre, post, subclass, op, aux, depth);
}

}  // namespace

ugc_file* ugc_pfa_open_input_low(pfa* file, int type_code, int* language, void** pmeta,
                                 ugc_pre_open_fn pre, ugc_post_header_in_fn post, int* subclass,
                                 int /*unused*/, DbmsOp_Info* op, int* aux) {
    return openInput(file, type_code, language, pmeta, pre, post, subclass, op, aux, 0);
}

ugc_file* ugc_pfa_open_input(pfa* file, int type_code, int* language, void** pmeta,
                             ugc_post_header_in_fn post, int* subclass) {
    return openInput(file, type_code, language, pmeta, nullptr, post, subclass, nullptr, nullptr,
                     0);
}

ugc_file* ugc_pfa_open_input_retr(pfa* file, int type_code, int* language, void** pmeta,
                                  ugc_post_header_in_fn post, int* subclass) {
    if (!file)
        return nullptr;
    DbmsOp_Info op{};
    wchar16 name[UGC_FILE_NAME_UNITS] = {};
    pfa_get_wide_file_name(file, 24, name);
    // A retrieve whose caller-supplied mark (markup) is 1.
    dbmsop_retr_info_init(&op, pfa_get_obj_type(file), name, nullptr, 1, 0, 0, 0, 0, nullptr,
                          nullptr, 0, 0);
    ugc_file* h =
        openInput(file, type_code, language, pmeta, nullptr, post, subclass, &op, nullptr, 0);
    if (h)
        h->op_info = nullptr;  // the record ends here
    dbmsop_info_clear(&op);
    return h;
}

ugc_file* ugc_open_input_by_name(const wchar16* name, int type_code, int* language, void** pmeta,
                                 ugc_pre_open_fn pre, ugc_post_header_in_fn post, int* subclass,
                                 DbmsOp_Info* op) {
    return openByName(name, type_code, language, pmeta, pre, post, subclass, op, nullptr, nullptr,
                      0);
}

ugc_file* ugc_open_input_by_name_simple(const wchar16* name, int type_code, int* language,
                                        void** pmeta, ugc_post_header_in_fn post, int* subclass) {
    return openByName(name, type_code, language, pmeta, nullptr, post, subclass, nullptr, nullptr,
                      nullptr, 0);
}

// ===========================================================================
// 3. Opening for edit
// ===========================================================================

namespace {

// The handle's own blocks and record with its pfas (section 5): the closer
// of an edit handle whose open failed once its buffer was made, which
// ugc_dispose alone would keep.
int releaseAll(ugc_file* h);

}  // namespace

ugc_file* ugc_pfa_open_edit(pfa* file, int type_code, int /*unused*/) {
    if (!file)
        return nullptr;
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != UGC_OK)
        return nullptr;
    UgcHandle owned(h);
    h->data_format = 1;
    h->hex_doubles = 1;
    if (is_run_mode(RUN_MODE_NO_EXACT_DOUBLES)) {
        h->hex_doubles = 0;
    } else if (is_run_mode(RUN_MODE_NO_FIELD_MODE)) {
        h->data_format = 0;
        h->hex_doubles = 0;
    }
    h->flags &= ~(UGC_TEMP_COPY | UGC_WRITE_END);
    h->file_type = type_code;
    h->obj_type = ugc_obj_type_of_type(type_code);
    if (pfa_copy(file, h->pfa) != 0)
        return nullptr;
    ugc_set_open_mode(h, UGC_OPEN_EDIT);
    if (!fopenAsNamedOrNewest(h))
        return nullptr;
    setFileName(h, fullName(h->pfa));
    if (!ugc_write_buffer_alloc(h))
        return nullptr;
    // From here a failure releases the buffer with the handle.
    owned = UgcHandle(owned.release(), coretools::closeTaken<ugc_file, releaseAll>);
    int headerLength = 0;
    if (ugc_is_file_compressed(h, &headerLength, 1) && !ugc_expand_to_temp(h, type_code, 0))
        return nullptr;
    pfa_set_file_position(h->pfa, 0);
    ugc_reset_buffer(h);
    h->buf_file_pos = 0;
    if (h->data_format == 1)
        h->max_id = 0;
    wchar16 link[UGC_FILE_NAME_UNITS] = {};
    // The header reader closes the handle when it fails, and keeps it only
    // for a link that names its target; a link is no edit.
    if (ugc_get_header(h, type_code, nullptr, nullptr, nullptr, link, nullptr, 0, 0, nullptr) !=
        1) {
        dbg_err_order_debug("ugc_pfa_open_edit", "Unable to read the header !!! \n");
        owned.release();
        if (link[0])
            ugc_close_input(h);
        return nullptr;
    }
    if (!(h->flags & UGC_TEMP_COPY)) {
        int position = 0;
        if (ugc_is_old_compressed(h, &position, 2) && !ugc_expand_to_temp(h, type_code, position))
            return nullptr;
    }
    return owned.release();
}

ugc_file* ugc_pfa_open_edit_checked(pfa* file, int type_code) {
    return ugc_pfa_open_edit(file, type_code, 0);
}

// ===========================================================================
// 4. Opening for output
// ===========================================================================

namespace {

bool sameFolder(const pfa* a, const pfa* b) {
    constexpr int kFolder = PFA_PART_HOST | PFA_PART_DEVICE | PFA_PART_PATH;
    char folderA[PFA_TEXT_CAP] = "";
    char folderB[PFA_TEXT_CAP] = "";
    return pfa_get_file_name(a, kFolder, folderA) == 0 &&
           pfa_get_file_name(b, kFolder, folderB) == 0 && std::strcmp(folderA, folderB) == 0;
}

// The closer of an output handle that failed before its first write (an
// exception on its way out included): failed, so that nothing it began
// takes a file's place.
int closeUnwritten(ugc_file* h) {
    if (ugc_is_valid(h))
        h->write_failed = -1;
    return ugc_close_output_low(h, 0, 0);
}

// Sets the stream up; 1/0 (0: the handle was closed).
int openOutputStream(ugc_file* h, int keep_name) {
    if (h->op_info)
        dbmsop_save_set_status(h->op_info, 100);
    const bool local = pfa_host_is_local(h->pfa) == 1;
    char name[PFA_TEXT_CAP] = "";
    const int got =
        local ? pfa_get_full_name(h->pfa, name) : pfa_get_neutral_full_name(h->pfa, name);
    if (got != 0 || !name[0] || (h->file_name && h->file_name[0])) {
        ugc_close_output_low(h, 0, 0);
        return 0;
    }
    setFileName(h, name);
    int selector = 0;
    const bool tagControl = ugc_get_tag_control(h, nullptr, 0) > 0;
    const bool remote = ugc_remote_location(h->pfa) != 0;
    if (remote) {
        // Written into a local copy made exclusively, copied back at close.
        pfa* copy = ugc_temp_beside(h->pfa, h->obj_type, "wb+");
        if (!copy) {
            ugc_close_output_low(h, 0, 0);
            return 0;
        }
        h->orig_pfa = h->pfa;
        h->pfa = copy;
        h->local_copy_name = poolText(h->pool, fullName(copy));
    } else if (!keep_name && pfa_get_obj_type(h->pfa) != -6) {
        selector = 2;
    }
    ugc_set_pfa_context(h, h->pfa, 0);
    if (tagControl) {
        h->flags |= UGC_TAG_CONTROL;
        pfa_put_full_name(h->pfa, fullName(h->pfa).c_str());
        ugc_set_pfa_context(h, h->pfa, 0);
    }
    ugc_set_open_mode(h, tagControl ? UGC_OPEN_WRITE : UGC_OPEN_WRITE_SEEK);
    ugc_register_neutral_data(h);
    if (local && !tagControl) {
        // Written beside the file and put in its place when the close
        // succeeds: the handle's pfa names the file made (a plain name's
        // version from one listing, moved on at the close when another
        // writer took it). Without a temporary nothing is opened.
        if (selector == 2) {
            int version = 0;
            if (pfa_put_version_sel(h->pfa, 2, &version) != 0) {
                ugc_close_output_low(h, 0, 0);
                return 0;
            }
            h->flags |= UGC_NEW_VERSION;
            namedAfter(h, fullName(h->pfa));
        }
        if (!ugc_write_beside(h, h->fopen_mode)) {
            ugc_close_output_low(h, 0, 0);
            return 0;
        }
        if (h->op_info)
            dbmsop_save_set_status(h->op_info, 0);
        return 1;
    }
    if (!remote && pfa_fopen(h->pfa, selector, h->fopen_mode) != 0) {
        ugc_close_output_low(h, 0, 0);
        return 0;
    }
    if (h->op_info)
        dbmsop_save_set_status(h->op_info, 0);
    return 1;
}

}  // namespace

ugc_file* ugc_open_output(pfa* file, int type_code, int version, intptr_t value, void* pmeta,
                          ugc_post_header_out_fn post, DbmsOp_Info* op, int field_mode,
                          int exact_doubles, int keep_name) {
    if (!file)
        return nullptr;
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != UGC_OK)
        return nullptr;
    UgcHandle owned(h);
    if ((type_code == 1 || type_code == 2) && ugc_get_meta_files()) {
        field_mode = 2;
    } else if (is_run_mode(RUN_MODE_NO_EXACT_DOUBLES)) {
        exact_doubles = 0;
    } else if (is_run_mode(RUN_MODE_NO_FIELD_MODE)) {
        field_mode = 0;
        exact_doubles = 0;
    }
    if (pfa_copy(file, h->pfa) != 0)
        return nullptr;
    h->hex_doubles = exact_doubles;
    h->data_format = field_mode;
    h->file_type = type_code;
    h->obj_type = ugc_obj_type_of_type(type_code);
    h->op_info = op;
    if (field_mode == 1)
        h->max_id = 0;
    h->version = version;
    owned.release();
    if (!openOutputStream(h, keep_name))
        return nullptr;  // the handle was closed
    // From here a failure closes it as an output handle without its tail.
    owned = UgcHandle(h, coretools::closeTaken<ugc_file, closeUnwritten>);
    if (!ugc_write_buffer_alloc(h))
        return nullptr;
    h->write_failed = 0;
    if (type_code != 48 && !ugc_put_header_through_toc(h, type_code, version, value, pmeta, post)) {
        owned.release();  // abandoned and closed by the header writer
        return nullptr;
    }
    const bool noTitle = h->title_text[0] == u'N' && h->title_text[1] == u'U' &&
                         h->title_text[2] == u'L' && h->title_text[3] == u'L' &&
                         h->title_text[4] == 0;
    if (pfa_get_compress_flag() && noTitle) {
        // The data after the record banner line as one compress(1) stream.
        ugc_flush(h, 0);
        h->compressing = ugc_get_compress_info(h, 0) ? 1 : 0;
    } else {
        h->compressing = 0;
    }
    return owned.release();
}

ugc_file* ugc_open_output_by_name(const char* name, int type_code, int version, intptr_t value,
                                  void* pmeta, ugc_post_header_out_fn post, DbmsOp_Info* op,
                                  int field_mode, int exact_doubles, int keep_name) {
    if (!name)
        return nullptr;
    PfaHandle file(pfa_new_from_name(name));
    if (!file.get())
        return nullptr;
    ugc_file* h = ugc_open_output(file.get(), type_code, version, value, pmeta, post, op,
                                  field_mode, exact_doubles, keep_name);
    file.reset();
    if (h && h->write_failed == -1) {
        ugc_close_output_low(h, 0, 0);
        return nullptr;
    }
    if (h)
        setFileName(h, name);
    return h;
}

ugc_file* ugc_open_output_named(const char* name, int type_code, int version, intptr_t value,
                                void* pmeta, ugc_post_header_out_fn post) {
    return ugc_open_output_by_name(name, type_code, version, value, pmeta, post, nullptr, 1, 1, 0);
}

ugc_file* ugc_open_output_named_ex(const char* name, int type_code, int version, intptr_t value,
                                   void* pmeta, ugc_post_header_out_fn post, int field_mode,
                                   int exact_doubles, int keep_name) {
    return ugc_open_output_by_name(name, type_code, version, value, pmeta, post, nullptr,
                                   field_mode, exact_doubles, keep_name);
}

// ===========================================================================
// 5. Closing
// ===========================================================================

namespace {

// The handle's own blocks and record; the pfas go with it.
int releaseAll(ugc_file* h) {
    ugc_release_compress_info(h);
    ugc_release_buffer(h);
    int result = 0;
    if (ugc_dispose(&h, 1) != UGC_OK)
        result = UGC_E_FAILED;
    return result;
}

}  // namespace

int ugc_close_input(ugc_file* h) {
    if (!h)
        return 0;
    if (!ugc_is_valid(h)) {
        dbg_err_crash("ugc_close_input", "invalid file");
        return 0;
    }
    if (h->pfa)
        pfa_propagate_instances(h->pfa);
    return releaseAll(h);
}

int ugc_close_output_low(ugc_file* h, int /*ignored*/, int write_tail) {
    // An unfinished binary tag is taken back: a failed write (ugctag.h).
    ugc_take_back_binary_write(h);
    if (!ugc_is_valid(h)) {
        dbg_err_crash("ugc_close_output", "invalid file");
        return -1;
    }
    // The answer is this handle's alone: its own failed writes
    // (write_failed), never the process-wide latch, which other threads'
    // handles set and which only ugc_clear_write_failed clears.
    forgetLeftFiles();
    ugc_free_external_tag_file(h);
    int result = 0;
    if (h->buf && h->pfa && ugc_is_open(h)) {
        ugc_flush(h, 0);
        h->mod_value_hook = nullptr;
        // Data compressed as a whole (no table of contents) takes its tail
        // into the stream, so the file reads back through one expansion.
        const bool wholeData = h->compressing && !h->toc;
        // A last compressed piece that was not written fails the close:
        // the file would lack its last bytes.
        if (!wholeData && ugc_end_compressed_part(h, 0) != 0)
            result = -1;
        if (!(h->flags & UGC_TAG_CONTROL) && write_tail) {
            ugc_write_tail(h);
            if (wholeData)
                ugc_flush(h, 0);
        }
        const int ended = ugc_end_compressed_part(h, 1);
        if (result == 0)
            result = ended;
        if ((h->flags & UGC_TAG_CONTROL) && write_tail) {
            ugc_write_tail(h);
            h->flags &= ~UGC_TAG_CONTROL;
        }
        if (ugc_toc_write_if_dirty(h) != UGC_OK)
            result = -1;
    } else {
        ugc_release_compress_info(h);
        result = -1;
    }
    if (h->pfa && pfa_is_open(h->pfa) && pfa_close(h->pfa) != 0)
        result = -1;
    if (h->write_failed == -1)
        result = -1;
    // A structure the line writer refused fails the close as a failed write
    // does: a new version written beside the file does not replace it.
    if (result == 0 && h->lines_refused > 0)
        result = UGC_E_INVALID;
    ugc_release_buffer(h);
    if (h->local_copy_name && h->orig_pfa) {
        // A remote file takes its local copy only once the copy is accepted.
        auto back = kdx_bound_as<ugc_rem_fcopy_fn>(kdx_bound("rem_fcopy"));
        if (result == 0 && (!back || back(h->pfa, 0, h->orig_pfa, 0) != 0))
            result = -1;
    } else if (h->temp_copy_name && h->orig_pfa && (h->flags & UGC_TEMP_COPY)) {
        // The new file takes its place only when it is complete; placed or
        // not, the temporary is the helper's from here.
        if (result == 0) {
            const int placed =
                (h->flags & UGC_THROUGH_LOCATION)
                    ? ugc_copy_through_location(h->temp_copy_name, h->orig_pfa)
                    : ugc_place_file(h->temp_copy_name, h->orig_pfa,
                                     (h->flags & UGC_NEW_VERSION) ? UGC_PLACE_NEW_VERSION
                                     : (h->flags & UGC_NAME_FREE) ? UGC_PLACE_NEW_NAME
                                                                  : UGC_PLACE_REPLACE);
            relmem(&h->temp_copy_name);
            if (placed != UGC_OK) {
                result = -1;
            } else if (h->file_name) {
                // The file is in place: an exhausted memory leaves the
                // handle's name as it was rather than failing a done save.
                try {
                    namedAfter(h, fullName(h->orig_pfa));
                } catch (const std::bad_alloc&) {
                }
            }
        }
    }
    if (h->op_info && dbmsop_info_get_action(h->op_info) == 10)
        dbmsop_save_set_UGC_pfa(h->op_info, h->orig_pfa ? h->orig_pfa : h->pfa);
    if (ugc_dispose(&h, 1) != UGC_OK)
        result = -1;
    return result;
}

void ugc_abandon_output(ugc_file* h) {
    if (!ugc_is_valid(h))
        return;
    ugc_release_compress_info(h);
    if (h->pfa && pfa_is_open(h->pfa))
        pfa_close(h->pfa);
    // A temporary goes with the handle (ugc_free); a file written as named
    // is deleted here.
    if (!h->temp_copy_name && !h->local_copy_name && h->pfa)
        pfa_delete_file(h->pfa, 0);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

int ugc_close_output(ugc_file* h) { return ugc_close_output_low(h, 0, 1); }
int ugc_close_output_no_tail(ugc_file* h) { return ugc_close_output_low(h, 0, 0); }
int ugc_close_output_tail(ugc_file* h) { return ugc_close_output_low(h, 0, 1); }
int ugc_close_input_file(ugc_file* h) { return ugc_close_input(h); }

namespace {

// Bytes of an expanded copy's header the recompression looks through for
// its banner line.
constexpr size_t kHeaderMost = 1 << 20;

// The offset just past the banner line that ends the expanded copy's
// header; -1 when a read fails or no banner line comes. Read in pieces, not
// by lines: a failed read must fail the recompression, never end the header
// early and compress part of it.
int bodyStart(pfa* copy) {
    if (pfa_set_file_position(copy, 0) != 0)
        return -1;
    std::string text;
    size_t lineStart = 0;
    char piece[4096];
    for (;;) {
        for (size_t nl; (nl = text.find('\n', lineStart)) != std::string::npos;) {
            const std::string line =
                text.substr(lineStart, std::min<size_t>(nl + 1 - lineStart, UGC_HEADER_LINE_MAX));
            lineStart = nl + 1;
            if (isBannerLine(line.c_str()) && std::strncmp(line.c_str(), "#UGC:", 5) != 0)
                return static_cast<int>(lineStart);
        }
        int got = 0;
        if (text.size() > kHeaderMost || pfa_read_file(copy, sizeof piece, &got, piece) != 0 ||
            got <= 0)
            return -1;
        text.append(piece, static_cast<size_t>(got));
    }
}

}  // namespace

int ugc_close_edit(ugc_file* h) {
    // An unfinished binary tag is taken back: a failed write (ugctag.h).
    const bool tookBack = ugc_take_back_binary_write(h) != 0;
    if (!ugc_is_valid(h))
        return UGC_E_FORMAT;
    ugc_release_compress_info(h);
    if (h->open_mode != UGC_OPEN_EDIT)
        return 0;
    // Answered by this handle's own failed writes, earlier ones included
    // (write_failed), never by the process-wide latch.
    forgetLeftFiles();
    int result = 1;
    ugc_flush(h, 0);
    if (ugc_toc_write_if_dirty(h) != UGC_OK)
        result = 0;
    // A handle whose table went stale (a failed pack) writes nothing more.
    const bool stale = coretools::ugctoc::staleTable(h);
    if (h->temp_copy_name && h->orig_pfa && (h->flags & UGC_TEMP_COPY) && !stale) {
        // Recompressed beside the file; the original is replaced only by a
        // complete file, and the edits stay in their copy otherwise.
        bool ok = false;
        int placed = UGC_E_FAILED;
        if (PfaHandle work(ugc_temp_beside(h->orig_pfa, PFA_TYPE_UNNAMED, "wb+")); work.get()) {
            // The expanded copy holds the header uncompressed at its start.
            const int bodyAt = bodyStart(h->pfa);
            ok = bodyAt >= 0 && pfa_set_file_position(h->pfa, 0) == 0 &&
                 (bodyAt == 0 || pfa_copy_bytes(h->pfa, work.get(), bodyAt) == 0) &&
                 pfa_compress_file(h->pfa, work.get()) == 0 && pfa_flush_file(work.get()) == 0;
            const std::string workName = fullName(work.get());
            ok = pfa_close(work.get()) == 0 && ok;
            if (ok) {
                pfa_close(h->pfa);
                placed = ugc_place_file(workName.c_str(), h->orig_pfa, UGC_PLACE_REPLACE);
                ok = placed == UGC_OK;
            } else {
                deleteByName(workName.c_str());
            }
        }
        if (placed == UGC_PLACE_OTHERS_KEPT) {
            // The edits are under the file's name, whole; another
            // program's file under the temporary's (reported): a failure,
            // with nothing of the edits to keep elsewhere.
            result = 0;
        } else if (!ok) {
            char name[PFA_TEXT_CAP] = "";
            pfa_get_full_name(h->orig_pfa, name);
            dbg_err_order_debug("ugc_close_edit", "Could not compress the file %s\n", name);
            dbg_err_info("ugc_close_edit", "edits kept in %s", h->temp_copy_name);
            relmem(&h->temp_copy_name);  // kept: it holds the edits
            result = 0;
        }
    }
    if (h->pfa && pfa_is_open(h->pfa) && pfa_close(h->pfa) != 0)
        result = 0;
    if (h->write_failed == -1)
        result = 0;
    ugc_release_buffer(h);
    if (tookBack)
        result = 0;
    if (h->local_copy_name && h->orig_pfa) {
        auto back = kdx_bound_as<ugc_rem_fcopy_fn>(kdx_bound("rem_fcopy"));
        if (!back || back(h->pfa, 0, h->orig_pfa, 0) != 0)
            result = 0;
    }
    if (ugc_dispose(&h, 1) != UGC_OK)
        result = 0;
    return result;
}

// ===========================================================================
// 6. File operations by name
// ===========================================================================

int pfa_copy_name_to(const wchar16* from, const wchar16* to) {
    if (!from || !to)
        return 0;
    PfaHandle src(pfa_new_from_wide_name(from));
    PfaHandle dst(pfa_new_from_wide_name(to));
    if (!src.get() || !dst.get())
        return 0;
    if (pfa_get_version(src.get()) == 1 && pfa_access(src.get(), 0) != 1)
        pfa_put_version(src.get(), 0);
    return pfa_copy_file(src.get(), 0, dst.get(), 0) == 0;
}

int pfa_get_model_type_code(pfa* file, int* subtype) {
    if (!file || !subtype)
        return 0;
    *subtype = -2;
    int quick = 0;
    if (pfa_get_file_subclass_quickly(file, &quick) == 0) {
        *subtype = quick;
        return 1;
    }
    PfaHandle copy(pfa_dup(file));
    if (!copy.get())
        return 0;
    char instance[PFA_TEXT_CAP] = "";
    pfa_split_instance_name(copy.get(), instance, 1);
    int sub = -2;
    UgcHandle h(ugc_pfa_open_input_retr(copy.get(), UGC_TYPE_ANY, nullptr, nullptr, nullptr, &sub),
                coretools::closeTaken<ugc_file, ugc_close_input>);
    if (!h.get())
        return 0;
    *subtype = sub;
    return 1;
}

int ugc_write_beside(ugc_file* h, const char* mode) {
    if (!ugc_is_valid(h) || !h->pfa || h->orig_pfa || !mode)
        return 0;
    const bool newVersion = (h->flags & UGC_NEW_VERSION) != 0;
    // A link is followed to the file it finally names: the temporary is
    // made beside that file, which the close replaces.
    PfaHandle final;
    const pfa* beside = h->pfa;
    bool exists = false;
    if (!newVersion && pfa_host_is_local(h->pfa) == 1) {
        const std::string named = winshim::toLinuxPath(fullName(h->pfa));
        std::string path;
        if (named.empty() || ugc_final_path(named, &path, &exists) != 0)
            return 0;
        if (path != named) {
            final = PfaHandle(pfa_new_from_name(path.c_str()));
            if (!final.get())
                return 0;
            beside = final.get();
        }
    }
    pfa* temp = ugc_temp_beside(beside, pfa_get_obj_type(h->pfa), mode);
    if (temp && !exists && !sameFolder(temp, beside)) {
        // Made elsewhere (the folder takes no new file): it could never
        // take the name of a file not there yet (a new version's too); an
        // existing file is written over in place from it.
        ugc_drop_temp(&temp);
    }
    char* name = temp ? poolText(h->pool, fullName(temp)) : nullptr;
    if (!name) {
        ugc_drop_temp(&temp);
        return 0;
    }
    h->orig_pfa = h->pfa;
    h->pfa = temp;
    h->temp_copy_name = name;
    // A versioned name with no file yet: a file another writer makes
    // there meanwhile stays theirs.
    if (!newVersion && !exists && pfa_host_is_local(h->orig_pfa) == 1)
        h->flags |= UGC_NAME_FREE;
    h->flags |= UGC_TEMP_COPY;
    return 1;
}
