// Whole-file functions for one tagged structure: a new model file holding
// one tag, one tag read from a named file (or, from a file older than a
// given version, the file's plain content), the format version of a file,
// and a structure written as the whole of a file (into a temporary beside
// it that takes its name only when the write succeeded).

#include "coretools/ugctag.h"

#include "coretools/dbmsop.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"

#include "openfiles.h"
#include "ugcinternal.h"

#include <string>

using namespace coretools::ugcopen;

int ugc_write_tagstruct_file(const wchar16* name, int type_code, const wchar16* tag,
                             void* structure, dd_entry* entry, ugc_post_header_out_fn post) {
    if (!name)
        return UGC_E_TAG_FILE;
    std::string utf8(static_cast<size_t>(wcs_len(name)) * 3 + 1, '\0');
    wcs_to_utf8(utf8.data(), name);
    ugc_file* h =
        ugc_open_output_named(utf8.c_str(), type_code, UGC_CURRENT_VERSION, 0, nullptr, post);
    if (!h)
        return UGC_E_TAG_FILE;
    const int inserted = ugc_insert_tagstruct(h, tag, entry, structure, 0);
    // A failed close keeps the earlier file as it was: nothing to delete.
    if (ugc_close_output(h) != 0)
        return UGC_E_NO_ROOM;
    return inserted == UGC_OK ? UGC_OK : inserted;
}

int ugc_read_tagstruct_from_file(const wchar16* name, int type_code, const wchar16* tag,
                                 dd_entry* entry, void* structure, ugc_post_header_in_fn post,
                                 int min_version, int* version) {
    if (version)
        *version = -1;
    if (!name)
        return UGC_E_NOT_OPENED;
    // A retrieve of the object type the name's extension gives.
    const int len = wcs_len(name);
    int dot = len;
    while (dot > 0 && name[dot - 1] != u'.' && name[dot - 1] != u'/' && name[dot - 1] != u'\\')
        --dot;
    const int type = dot > 0 && name[dot - 1] == u'.' ? obj_type_find_by_ext_w(name + dot) : -1;
    DbmsOp_Info op{};
    dbmsop_info_init(&op, 9, type, name, nullptr);
    ugc_file* h =
        ugc_open_input_by_name(name, type_code, nullptr, nullptr, nullptr, post, nullptr, &op);
    if (!h) {
        dbmsop_info_clear(&op);
        return UGC_E_NOT_OPENED;
    }
    if (version)
        *version = h->version;
    int result;
    if (h->version < min_version) {
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
        result = ugc_readstruct(h, 1, entry, structure);
    } else {
        result = ugc_read_tagstruct(h, structure, tag, entry);
    }
    h->op_info = nullptr;  // the record ends here
    ugc_close_input(h);
    dbmsop_info_clear(&op);
    return result;
}

int ugc_get_file_version(pfa* file, int* aux, int* version) {
    if (!file || !aux)
        return 0;
    ugc_file* h = ugc_pfa_open_input_low(file, 29, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                         nullptr, aux);
    if (!h)
        return 0;
    if (version)
        *version = h->version;
    ugc_close_input(h);
    return 1;
}

namespace {

// The named file of ugc_write_struct_to_file made the handle's stream: a
// private temporary, which the close puts in place once the write and the
// close succeeded (ugc_place_file): the version named replaced, or a plain
// name's next new version made. A remote file or a location that controls
// its files is written through its own open, only once the temporary is
// complete. 1/0 (0: nothing opened, nothing changed).
bool openWhole(ugc_file* h, const char* name, const char* mode) {
    int selector = PFA_VERSION_AUTO;
    pfa* target = pfa_new_for_open(name, mode, &selector);
    if (!target)
        return false;
    pfa_dispose(&h->pfa);
    h->pfa = target;
    if (pfa_host_is_local(target) != 1 || ugc_get_tag_control(h, nullptr, 0) != 0) {
        pfa* temp = ugc_temp_beside(target, pfa_get_obj_type(target), mode);
        char* tempName = temp ? poolText(h->pool, fullName(temp)) : nullptr;
        if (!tempName) {
            ugc_drop_temp(&temp);
            return false;
        }
        h->orig_pfa = target;
        h->pfa = temp;
        h->temp_copy_name = tempName;
        h->flags |= UGC_TEMP_COPY | UGC_THROUGH_LOCATION;
        return true;
    }
    if (selector == PFA_VERSION_NEXT_NEW) {
        int version = 0;
        if (pfa_put_version_sel(target, PFA_VERSION_NEXT_NEW, &version) != 0)
            return false;
        h->flags |= UGC_NEW_VERSION;
    }
    return ugc_write_beside(h, mode) != 0;
}

}  // namespace

int ugc_write_struct_to_file(const char* name, dd_entry* entry, void* structure,
                             ugc_struct_setup_fn setup) {
    forgetLeftFiles();
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != UGC_OK || !h)
        return UGC_E_FAILED;
    const bool toStdout = name == nullptr;
    bool opened;
    if (toStdout) {
        pfa_dispose(&h->pfa);
        h->pfa = pfa_get_stdout();
        opened = h->pfa != nullptr;
    } else {
        opened = openWhole(h, name, pfa_binary_mode("w+"));
    }
    if (!opened) {
        // Reported, not taken for success: nothing was written.
        dbg_err_info("ugc_write_struct_to_file", "can't open %s", name);
        ugc_dispose(&h, 1);
        return UGC_E_FAILED;
    }
    ugc_set_open_mode(h, UGC_OPEN_WRITE);
    h->hex_doubles = 0;
    h->data_format = 0;
    h->file_type = -1;
    h->obj_type = -1;
    h->op_info = nullptr;
    h->compressing = 0;
    ugc_write_buffer_alloc(h);
    if (setup)
        setup(h);
    ugc_writestruct(h, 0, entry, structure, nullptr);
    // A structure holding what no line carries is refused, by the check
    // before its first line or by the guard as a hook's value is written:
    // counted, it fails the close, which then renames nothing over the file.
    const bool refused = h->lines_refused > 0;
    bool stdoutFailed = false;
    if (toStdout) {
        // Standard output stays with the process: written out, then
        // detached. A byte it did not take (a full device, a pipe whose
        // reader has gone) fails the call, as it fails the latch.
        ugc_flush(h, 0);
        if (pfa_flush_file(h->pfa) != 0 && h->write_failed != -1) {
            h->write_failed = -1;
            ugc_set_write_failed();
        }
        stdoutFailed = h->write_failed == -1;
        h->pfa = nullptr;
    }
    const int closed = ugc_close_output(h);
    if (refused)
        return UGC_E_INVALID;
    if (toStdout)
        return stdoutFailed ? UGC_E_FAILED : UGC_OK;
    return closed == 0 ? UGC_OK : UGC_E_FAILED;
}
