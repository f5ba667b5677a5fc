// Whole-file functions for one tagged structure: a new model file holding
// one tag, one tag read from a named file (or, from a file older than a
// given version, the file's plain content), the format version of a file,
// and a structure written as the whole of a file.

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

#include <string>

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

int ugc_write_struct_to_file(const char* name, dd_entry* entry, void* structure,
                             ugc_struct_setup_fn setup) {
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != UGC_OK || !h)
        return UGC_OK;
    const bool toStdout = name == nullptr;
    pfa* file = toStdout ? pfa_get_stdout() : pfa_open_name_auto(name, pfa_binary_mode("w+"));
    if (!file) {
        // Reported, not taken for success: nothing was written.
        dbg_err_info("ugc_write_struct_to_file", "can't open %s", name);
        ugc_dispose(&h, 1);
        return UGC_E_FAILED;
    }
    pfa_dispose(&h->pfa);
    h->pfa = file;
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
    // A structure holding what no line carries is refused: the file holds
    // no line of it.
    const bool refused = h->lines_refused > 0;
    if (toStdout) {
        // Standard output stays with the process: written out, then detached.
        ugc_flush(h, 0);
        pfa_flush_file(h->pfa);
        h->pfa = nullptr;
    }
    const int closed = ugc_close_output(h);
    if (refused)
        return UGC_E_INVALID;
    return toStdout || closed == 0 ? UGC_OK : UGC_E_FAILED;
}
