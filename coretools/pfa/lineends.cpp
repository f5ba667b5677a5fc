// Model files whose lines end in CR LF (a text-mode transfer): the check of
// their first lines, the copy that turns every CR LF into LF, and the
// correction driver that reports on the standard error stream (pfa.h,
// section 7). The original is deleted only after a complete copy.
//
// Divisions, in order:
//   1. The check
//   2. The copy
//   3. Space and sizes
//   4. The correction driver

#include "coretools/pfa.h"

#include "coretools/scratch.h"
#include "coretools/spg.h"
#include "coretools/ugc.h"

#include "btk/mem.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// pfa_fgets stops after 79 bytes, so a longer header arrives without its line ending.
constexpr int kFirstLine = 80;   // the header line read, with its NUL
constexpr int kLaterLine = 161;  // later lines read, with their NUL
constexpr int kPiece = 32768;    // conversion pieces
constexpr char kKadrixLine[] = "#Kdx/Kadrix";
constexpr int kLabelMask = PFA_PART_NAME | PFA_PART_EXT | PFA_PART_VERSION;  // 56
constexpr int kCopyFlags = 0x2 | 0x4 | 0x1000;  // files and folders, ours to free

// n is the byte count from pfa_fgets. A line cut by the size limit has no LF at its end and so
// answers false.
bool endsInCrLf(const char* line, int n) {
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
}

}  // namespace

// ===========================================================================
// 1. The check
// ===========================================================================

int ugc_file_has_crlf(pfa* file, int* status, char* release) {
    // Cleared before anything is read, so that the early return below also leaves the caller an
    // empty string.
    if (release)
        release[0] = '\0';
    // Sized for the longer of the two limits, since the header and the later lines share it.
    char line[kLaterLine];
    int n = 0;
    const int read = pfa_fgets(file, kFirstLine, &n, line);
    if (read != 0) {
        if (status)
            *status = read;
        return 0;
    }
    if (status)
        *status = 0;
    int answer = 0;
    const size_t bannerLength = std::strlen(UGC_RECORD_BANNER);
    if (std::strncmp(line, UGC_RECORD_BANNER, bannerLength) == 0) {
        char token[5] = "";
        // The starred fields are skipped and not counted, so a result of 1 means that the ninth
        // field was found. At most four characters and the NUL are stored, which is exactly the
        // size of token.
        if (std::sscanf(line, "%*s %*s %*d %*d %*d %*d %*d %*d %4s", token) == 1 && release)
            std::memcpy(release, token, sizeof token);
        if (endsInCrLf(line, n)) {
            answer = 1;
        } else {
            // The header may have been cut: the Kadrix line decides.
            while (pfa_fgets(file, kLaterLine, &n, line) == 0) {
                if (std::strncmp(line, kKadrixLine, sizeof kKadrixLine - 1) == 0) {
                    answer = endsInCrLf(line, n) ? 1 : 0;
                    break;
                }
            }
        }
    }
    // The copy reads on through the same open handle, so without this step it would lose the lines
    // consumed by the check.
    pfa_rewind_file(file);
    return answer;
}

// ===========================================================================
// 2. The copy
// ===========================================================================

namespace {

// Copies src to dst turning CR LF into LF; a CR ending a piece waits for the
// next one. 0 when the whole file was read and written, else the first
// failure's code.
int convertPieces(pfa* src, pfa* dst) {
    coretools::MemBlock<char> in = coretools::getmem_owned<char>(kPiece);
    // One more than a piece: a CR held back from the last piece comes first.
    coretools::MemBlock<char> out = coretools::getmem_owned<char>(kPiece + 1);
    if (!in || !out)
        return PFA_E_NO_SPACE;
    // Carries a CR across pieces. If one piece ends in "a\r" and the next starts with "\nb", the
    // output is "a" and then "\nb"; if the next starts with "x", the CR is put back and "\rx" is
    // written.
    bool heldCr = false;
    for (;;) {
        int got = 0;
        const int read = pfa_read_file(src, kPiece, &got, in.get());
        if (read == PFA_E_QUIT) {
            // No byte follows the held CR, so it was not part of a CR LF and belongs in the copy.
            if (heldCr && pfa_write_file(dst, 1, "\r") != 0)
                return PFA_E_CANT_WRITE;
            return 0;
        }
        if (read != 0)
            return read;
        int j = 0;
        // The held CR is dropped only when this piece begins with LF.
        if (heldCr && !(got > 0 && in.get()[0] == '\n'))
            out.get()[j++] = '\r';
        heldCr = false;
        for (int i = 0; i < got; ++i) {
            const char c = in.get()[i];
            if (c == '\r') {
                // Only the CR is skipped; the LF is copied on the next turn. A CR before anything
                // else is kept, so "\r\r\n" becomes "\r\n".
                if (i + 1 < got && in.get()[i + 1] == '\n')
                    continue;
                if (i + 1 == got) {
                    heldCr = true;
                    continue;
                }
            }
            out.get()[j++] = c;
        }
        // j is 0 when the piece was a single CR that is now held back.
        if (j > 0 && pfa_write_file(dst, static_cast<unsigned>(j), out.get()) != 0)
            return PFA_E_CANT_WRITE;
    }
}

}  // namespace

// Returns 1 only when dst holds a complete converted copy. A return of 0 with a status of 0 means
// that no conversion was needed; with another status, that code tells what failed. Both handles
// stay with the caller, and the streams opened here are closed on each path.
int pfa_copy_text_file_to_lf(pfa* src, pfa* dst, int* status, char* release) {
    int ignored = 0;
    if (!status)
        status = &ignored;
    if (!pfa_is_valid(src) || !pfa_is_valid(dst)) {
        *status = PFA_E_NOT_VALID;
        return 0;
    }
    if (const int opened = pfa_fopen(src, PFA_VERSION_AS_NAMED, "rb")) {
        *status = opened;
        return 0;
    }
    char token[5] = "";
    int checked = 0;
    const int needed = ugc_file_has_crlf(src, &checked, token);
    // Copied before the test of needed, so the caller learns the release of a correct file too.
    if (release)
        std::memcpy(release, token, sizeof token);
    if (!needed) {
        pfa_close(src);
        *status = checked;
        return 0;
    }
    // dst may carry the same name as src, as it does when correct_model_file passes a duplicate.
    // Asking for a new version keeps the source, still open for reading, from being overwritten.
    if (const int opened = pfa_fopen(dst, PFA_VERSION_NEXT_NEW, "wb")) {
        pfa_close(src);
        *status = opened;
        return 0;
    }
    int result = convertPieces(src, dst);
    pfa_close(src);
    const int closed = pfa_close(dst);  // the last buffered bytes are written here
    // A failure in the copy itself keeps its own code; the close only matters when all went well
    // before it.
    if (result == 0 && closed != 0)
        result = PFA_E_CANT_WRITE;
    *status = result;
    if (result != 0) {
        // A partial version must not pass for the corrected file.
        pfa_delete_file(dst, 0);
        return 0;
    }
    return 1;
}

int copy_text_file_to_lf_by_name(const char* src, const char* dst, int* status, char* release) {
    pfa* from = src ? pfa_new_from_name(src) : nullptr;
    pfa* to = dst ? pfa_new_from_name(dst) : nullptr;
    int answer = 0;
    if (from && to) {
        answer = pfa_copy_text_file_to_lf(from, to, status, release);
    } else if (status) {
        *status = PFA_E_INVALID_NAME;
    }
    pfa_dispose(&from);
    pfa_dispose(&to);
    return answer;
}

// ===========================================================================
// 3. Space and sizes
// ===========================================================================

int check_space_to_correct(pfa* file, int* needed) {
    // The return value and needed are read together. A return of 0 with a nonzero needed means too
    // little space, while 0 with needed at 0 means that the folder is not writable or a size could
    // not be found.
    int ignored = 0;
    if (!needed)
        needed = &ignored;
    *needed = 0;
    pfa* parent = pfa_is_valid(file) ? pfa_new_dir_of(file) : nullptr;
    if (!parent)
        return 0;
    // Starts negative so that a query which succeeds without setting it is not taken for a known
    // amount.
    double space = -1;
    int size = 0;
    const bool known = pfa_access(parent, 2) == 1 && pfa_get_avail_space(parent, &space) == 0 &&
                       space >= 0 && pfa_get_file_size(file, &size) == 0;
    pfa_free_kdx_file(&parent);
    if (!known)
        return 0;
    // The original stays until the copy is complete, so the folder must hold a second file of full
    // size. With 4096 bytes free, a file of 5000 sets needed to 5000; a file of exactly 4096
    // passes.
    if (double(size) > space) {
        *needed = size;
        return 0;
    }
    return 1;
}

// out must have room for 32 characters. The shifts round down, so 1536 gives "1 Kbytes" and
// 2097151 gives "1 Mbytes".
void format_byte_size(unsigned size, char* out) {
    if (!out)
        return;
    const unsigned long s = size;
    if (s <= 1023)
        std::snprintf(out, 32, "%lu bytes", s);
    else if (s <= 1048575)
        std::snprintf(out, 32, "%lu Kbytes", s >> 10);
    else if (s > 1073741823)
        std::snprintf(out, 32, "%lu Gbytes", s >> 30);
    else
        std::snprintf(out, 32, "%lu Mbytes", s >> 20);
}

// ===========================================================================
// 4. The correction driver
// ===========================================================================

namespace {

std::string labelOf(const pfa* file) {
    char label[PFA_TEXT_CAP] = "";
    pfa_get_file_name(file, kLabelMask, label);
    return label;
}

// Unused arguments default to empty strings, so one call serves formats with no, one or two %s.
// File names must go in as arguments and not as the format, or a percent sign in them would be
// interpreted.
void say(const char* format, const char* a = "", const char* b = "") {
    spg_fprintf(stderr, format, a, b);
}

}  // namespace

// For a folder it calls itself on the entries, passing both options on. For a file it checks
// space, then the header, then converts. Results are only printed, so a caller can't learn of a
// failure.
void correct_model_file(pfa* file, int check_only, int include_subdirs) {
    if (!pfa_is_valid(file))
        return;
    if (pfa_is_dir(file)) {
        int count = 0;
        pfa** list = nullptr;
        if (pfa_scandir(file, kCopyFlags, nullptr, 0, &count, &list) != 0) {
            say("Could not open directory.\n");
            return;
        }
        for (int i = 0; i < count; ++i) {
            if (include_subdirs || !pfa_is_dir(list[i]))
                correct_model_file(list[i], check_only, include_subdirs);
            // Entries that were skipped are freed too; the array itself goes after the loop.
            pfa_free_kdx_file(&list[i]);
        }
        rlsmem(list);
        return;
    }
    const std::string label = labelOf(file);
    // A check writes nothing, so it needs neither space nor write access.
    if (!check_only) {
        int needed = 0;
        if (!check_space_to_correct(file, &needed)) {
            if (needed) {
                char size[32];
                format_byte_size(static_cast<unsigned>(needed), size);
                say("%s: insufficient disk space.  %s required.\n", label.c_str(), size);
            } else {
                say("%s: no write permission to convert file.\n", label.c_str());
            }
            return;
        }
    }
    char token[5] = "";
    int status = 0;
    int needed = 0;
    // When the open fails, token stays empty and needed stays 0, so the file is reported below as
    // not recognized.
    if (pfa_fopen(file, PFA_VERSION_AS_NAMED, "rb") == 0) {
        needed = ugc_file_has_crlf(file, &status, token);
        pfa_close(file);
    }
    std::string release;
    if (token[0]) {
        release = std::string("Release ") + token;
    } else if (!needed) {
        // A file that needs correction goes on even without a release token; its messages then
        // show an empty release.
        say("%s: Not a recognized Kadrix file\n", label.c_str());
        return;
    }
    if (!needed) {
        say("%s: Kadrix %s file.\n", label.c_str(), release.c_str());
        say("  File format is correct and does not need to ");
        say("be corrected.\n");
        return;
    }
    if (check_only) {
        say("%s: Kadrix %s file. ", label.c_str(), release.c_str());
        say("Invalid file format detected.\n");
        say("  File needs to be corrected to allow ");
        say("retrieval into Kadrix.\n");
        say("  Temporary additional disk space may be ");
        say("needed to correct file.\n");
        return;
    }
    // The copy gets its own handle because opening it for writing may change the version it names,
    // while file must still name the original for the deletion.
    pfa* copy = pfa_dup(file);
    if (!copy)
        return;
    say("%s: Kadrix %s file.\n", label.c_str(), release.c_str());
    say("  Invalid file format detected. File is being ");
    say("converted.....\n");
    const int done = pfa_copy_text_file_to_lf(file, copy, &status, nullptr);
    // Read after the conversion, so that the message shows the name under which the new version
    // was written.
    const std::string newLabel = labelOf(copy);
    if (done) {
        pfa_delete_file(file, 0);
        say("  ...File has been converted to %s\n", newLabel.c_str());
    } else {
        say("...conversion failed\n");
    }
    pfa_free_kdx_file(&copy);
}
