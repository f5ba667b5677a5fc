// One text line of any length from an open file, as UTF-16.

#include "coretools/ctstatus.h"
#include "coretools/dirvars.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/xar.h"

#include <string>
#include <vector>

namespace {

constexpr int kPiece = 512;

int storeLine(wchar16** line, const std::string& bytes) {
    std::vector<wchar16> wide(bytes.size() + 1);
    if (!wcs_from_utf8(wide.data(), bytes.c_str()))
        wide[0] = 0;
    const int units = wcs_len(wide.data()) + 1;
    return xar_alloc_or_append(line, units, wide.data(), sizeof(wchar16), kPiece)
               ? 0
               : CT_E_ALLOC_FAILED;
}

}  // namespace

int get_pfa_text_file_line(pfa* file, wchar16** line) {
    if (!line)
        return PFA_E_INVALID_INPUT;
    if (*line)
        xar_resize(line, 0);
    std::string gathered;
    bool gathering = false;
    for (;;) {
        char piece[kPiece];
        int got = 0;
        int status = pfa_fgets(file, kPiece, &got, piece);
        const bool fileEnded = status == PFA_E_QUIT;
        if (fileEnded && (got > 0 || gathering))
            status = 0;
        else if (status != 0)
            return status;
        std::string bytes(piece, static_cast<size_t>(got > 0 ? got : 0));
        const bool ended = !bytes.empty() && bytes.back() == '\n';
        if (ended)
            bytes.pop_back();
        // Only a line feed or the file's end ends the line: a read can come
        // back short of a full piece when it keeps a character whole.
        if (!ended && !fileEnded && got > 0) {
            if (!gathering)
                dbg_err_info("get_pfa_text_file_line", "long line encountered");
            gathering = true;
            gathered += bytes;
            continue;
        }
        if (!gathering)
            return storeLine(line, bytes) == 0 ? status : CT_E_ALLOC_FAILED;
        gathered += bytes;
        if (gathered.empty()) {
            dbg_err_info("get_pfa_text_file_line", "confused");
            return CT_E_FAILED;
        }
        return storeLine(line, gathered) == 0 ? status : CT_E_ALLOC_FAILED;
    }
}
