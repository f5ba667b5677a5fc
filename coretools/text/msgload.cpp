// Message catalogue loading: the index lists message files, each found along
// the text directories and loaded by its header into the hash store (compiled
// and text files) or the table of numbered files.
//
// Every number read from a file is checked before use: offsets, slots and
// sizes against the blocks and the bytes really present, so a damaged or
// planted file is skipped with a report and never reaches outside a block.
// Loading problems are reported and loading goes on; nothing here ends the
// host's process.
//
// Divisions, in order:
//   1. State and helpers
//   2. Hash files
//   3. Numbered files
//   4. Text files
//   5. Dispatch by header and search lists
//   6. The key store
//   7. Numbered files on demand
//   8. The index and the catalogue

#include "coretools/msgfiles.h"

#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/exit.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "msginternal.h"
#include "msgload_internal.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "btk/thread.h"
#include "btk/xar.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// ===========================================================================
// 1. State and helpers
// ===========================================================================

namespace {

// Builds a store of keyed texts and numbered files in two passes over one index. The first pass
// opens each listed file only to count lines, strings and slots into a LoadState; a new table is
// sized from those counts, and the second pass loads the files. Meanwhile the thread-local
// tLoading makes stores() answer the store being filled, so other threads keep using gCurrent. A
// new store is published under gMutex at the end and the replaced one is kept in gRetired, while
// an appending load fills the current store with that mutex held.
constexpr int kLine = 260;
// Bytes of the fixed header: a tag in the first nine, then fields that begin at bytes 10, 30, 50
// and 70. Header buffers have one byte more, which readHeader leaves zero as a terminator.
constexpr int kHeader = 92;
constexpr int kMaxFileNumber = 4095;  // 12 bits of an identifier
// Bounds the highest message number of a numbered file, so its offsets table has at most 4096
// entries.
constexpr int kMaxMessage = 4095;
// A message file larger than this is refused rather than read.
constexpr size_t kMaxFileBytes = 64u << 20;

const char* const kIndexList =
    "CURRENT_DIR,PROJ_LANG_TEXT_DIR,PROJ_TEXT_DIR,USER_TEXT_DIR,CUSTOM_LOCALE_FONT_DIR,"
    "KDX_LANG_TEXT_DIR,KDX_TEXT_DIR,MACHINE_LANG_TEXT_DIR,KDX_FONT_DIR";

// Counters and switches of one KdxIDMsgInit.
struct LoadState {
    // Sum of the slot counts declared by the compiled files that pass the first pass; it becomes
    // the size of a new table.
    int total_hash = 0;
    // Counts keys and texts separately, so one message adds two.
    int compiled_strings = 0;
    // Counts every line of the text files, comments and blank lines too; msg_hash_find_slot
    // reckons four lines to a message.
    int text_lines = 0;
    // 1 while the slots stored in a compiled file may be used as they are; cleared once the slot
    // counts of several files add up.
    int direct = 1;
    int first_file = 1;
    // Taken slots passed before a table that is still smaller than expected grows; each growth
    // during the load raises it by one.
    int probe_limit = 8;
    wchar16 (*loaded)[kLine] = nullptr;  // xar of the index lines loaded
    const char* first = "";              // directory variables searched before the lists
};

// Stores made by a load, with the blocks their slots point into (compiled
// files' text blocks, text files' lines): a retired one can then be released
// whole (msg_release_retired_for_tests).
struct MadeStores {
    MsgStores stores;  // first: a made store is reached through its MsgStores*
    void** blocks;     // xar
};
// Standard layout is what allows the casts between a MsgStores* and the MadeStores that begins
// with it.
static_assert(std::is_standard_layout_v<MadeStores>);

// Gives stores() an object to answer before the first load. It is not part of a MadeStores, so
// code that casts a store to one has to rule it out first.
MsgStores gEmpty = {nullptr, 0, 0, nullptr, -1, -1};
MsgStores* gCurrent = &gEmpty;
MsgStores** gRetired = nullptr;  // xar: stores replaced by a later load, kept until exit
// Set only while a load runs, and only on the loading thread; it puts every helper that calls
// stores() to work on the store being filled.
thread_local MsgStores* tLoading = nullptr;
thread_local LoadState* tState = nullptr;
// Null until the first load ends, then kept; code that may run earlier has to test it.
thrMutex* gMutex = nullptr;
int gCrashOnDuplicate = 0;
int gTrail = 0;

MsgStores& stores() { return tLoading ? *tLoading : *gCurrent; }

bool isDigit(wchar16 c) { return c >= u'0' && c <= u'9'; }

// The key without a leading class prefix "%C<letter>".
const wchar16* keyProper(const wchar16* key) {
    if (key[0] == u'%' && key[1] == u'C' && key[2])
        return key + 3;
    return key;
}

// Sums the letters and digits in lower case, each times a weight that starts at 18 and rises by 7.
// With 8 slots "Ab" gives 18*97 + 25*98 = 4196, slot 4. A directive such as "%1d" is skipped
// whole, so "%1d Ab" lands on slot 4 too, and keys that differ only in blanks or punctuation start
// at the same slot. The sum may wrap, as it is unsigned.
int hashOf(const wchar16* key, int size) {
    uint32_t sum = 0;
    uint32_t w = 11;
    for (const wchar16* p = key; *p;) {
        if (*p == u'%') {
            if (!*++p)
                break;
            const bool digit = isDigit(*p);
            ++p;
            if (digit) {
                if (!*p)
                    break;
                ++p;
            }
            continue;
        }
        if (btk_iswalnum(*p)) {
            w += 7;
            sum += w * wchar_to_lower(*p);
        }
        ++p;
    }
    return size > 0 ? static_cast<int>(sum % static_cast<uint32_t>(size)) : 0;
}

// Moves an entry without looking for duplicates. The table must have a free slot, or the probing
// would not end.
void placeAfterResize(MsgHashSlot* table, int size, const MsgHashSlot& slot) {
    int i = hashOf(keyProper(slot.key), size);
    while (table[i].key)
        i = (i + 1) % size;
    table[i] = slot;
}

// memcpy that accepts an empty source.
void copyBytes(void* dst, const void* src, size_t n) {
    if (n)
        std::memcpy(dst, src, n);
}

int fileCount(const MsgStores& s) { return xar_count(s.ids); }

// Records a block that the slots of the stores being filled point into. The
// empty stores are never retired, so theirs are not recorded.
void keepBlock(void* block) {
    MsgStores& s = stores();
    if (&s != &gEmpty)
        xar_alloc_or_append(&reinterpret_cast<MadeStores*>(&s)->blocks, 1, &block, sizeof(void*),
                            16);
}

// Releases a block recorded by keepBlock (one of the last few) and sets *p
// to null.
void releaseKept(wchar16** p) {
    MsgStores& s = stores();
    if (&s != &gEmpty) {
        void**& blocks = reinterpret_cast<MadeStores*>(&s)->blocks;
        for (int i = xar_count(blocks) - 1; i >= 0; --i)
            if (blocks[i] == *p) {
                // Taken off the list before it is freed, or msg_release_retired_for_tests would
                // release the block a second time.
                xar_remove(&blocks, i, 1);
                break;
            }
    }
    relmem(p);
}

// Copies the units without their terminator and relies on getmem answering zeroed memory for it.
// The copy belongs to the store's block list, not to the slot that points at it.
wchar16* dupLine(const wchar16* line) {
    const int n = wcs_len(line);
    auto* out = static_cast<wchar16*>(getmem((n + 1) * sizeof(wchar16)));
    std::memcpy(out, line, n * sizeof(wchar16));
    keepBlock(out);
    return out;
}

// Cuts a trailing line end ("\n", "\r\n") in place.
void cutLineEnd(wchar16* line) {
    int n = wcs_len(line);
    if (n && line[n - 1] == u'\n')
        line[--n] = 0;
    if (n && line[n - 1] == u'\r')
        line[--n] = 0;
}

// Empty and blank lines count as comments, which is also how the text loader notices that a text
// or a translation is absent.
bool isCommentLine(const wchar16* line) {
    if (line[0] == u'#')
        return true;
    for (const wchar16* p = line; *p; ++p)
        if (!btk_iswspace(*p))
            return false;
    return true;
}

// atoi of a header field: leading blanks, an optional sign, digits; a value
// that does not fit an int answers -1.
long long headerNumber(const char* header, int at, int end) {
    int i = at;
    while (i < end && (header[i] == ' ' || header[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < end && (header[i] == '-' || header[i] == '+'))
        negative = header[i++] == '-';
    long long v = 0;
    while (i < end && header[i] >= '0' && header[i] <= '9') {
        v = v * 10 + (header[i++] - '0');
        // Tested after each digit, so v stays far below the range of long long however many digits
        // the field has. The -1 then falls under the callers' tests for negative numbers. A field
        // without digits gives 0.
        if (v > 0x7FFFFFFF)
            return -1;
    }
    return negative ? -v : v;
}

// The version field from byte 70: accepted with fewer than two words, or
// when the text from its second word holds the build's version text.
bool versionAccepted(const char* header, int end) {
    std::string field(header + 70, header + end);
    field = field.substr(0, field.find('\0'));
    // The first word is the number that headerNumber reads from the same column, a slot count or a
    // file number, so the search for the version starts at the second.
    size_t i = field.find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        return true;
    i = field.find_first_of(" \t\r\n", i);
    if (i == std::string::npos)
        return true;
    i = field.find_first_not_of(" \t\r\n", i);
    if (i == std::string::npos)
        return true;
    return field.find(kdx_version_text(), i) != std::string::npos;
}

// Reads up to `want` bytes (or to the end with want < 0) into `out`, growing
// it only as bytes arrive; the number of bytes read.
size_t readBytes(pfa* file, long long want, std::vector<unsigned char>& out) {
    out.clear();
    // One byte more than the largest size accepted, so that a caller reading to the end can tell a
    // file that is too large from one of exactly that size.
    const size_t limit = want < 0 ? kMaxFileBytes + 1 : static_cast<size_t>(want);
    while (out.size() < limit) {
        const size_t chunk = std::min<size_t>(limit - out.size(), 65536);
        const size_t at = out.size();
        out.resize(at + chunk);
        int got = 0;
        const int status = pfa_read_file(file, static_cast<int>(chunk), &got, out.data() + at);
        // Drops the part of the chunk that was not filled, so the vector's size stays the number
        // of bytes really read.
        out.resize(at + (got > 0 ? got : 0));
        if (status != 0 || got <= 0)
            break;
    }
    return out.size();
}

// Leaves the file just after the header, where the hash loader goes on reading. The buffer needs
// kHeader + 1 bytes; a short file leaves zeros behind its bytes, and the answer tells how many
// came.
int readHeader(pfa* file, char* header) {
    std::memset(header, 0, kHeader + 1);
    std::vector<unsigned char> bytes;
    readBytes(file, kHeader, bytes);
    copyBytes(header, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// ---- the three loaders

// ===========================================================================
// 2. Hash files
// ===========================================================================

void msgfileDoublecheck(int count, const int32_t* records, const wchar16* text) {
    int mismatches = 0;
    for (int i = 0; i < count; ++i) {
        const wchar16* t = text + records[3 * i + 1];
        const int n = wcs_len(t);
        std::vector<char> utf8(4 * n + 1);
        std::vector<char16_t> back(n + 1);
        int written = 0;
        const bool same =
            btkStrUtf16ToUtf8(utf8.data(), static_cast<int>(utf8.size()), &written, t, n) == 0 &&
            btkStrUtf8ToUtf16(back.data(), n + 1, &written, utf8.data(), -1) == 0 && written == n &&
            std::memcmp(back.data(), t, n * sizeof(wchar16)) == 0;
        if (!same) {
            ++mismatches;
            if (!is_run_mode(RUN_MODE_TEXT_TRACE))
                break;
        }
    }
    if (mismatches) {
        if (is_run_mode(RUN_MODE_TEXT_TRACE))
            spg_printf("msgfile_doublecheck: mismatch in %d messages.\n", mismatches);
        dbg_err_crash("msgfile_doublecheck", "Incorrectly generated message.cmp");
    }
}

// After the header come c UTF-16 units of text and then e bytes of records, each three 32-bit
// numbers: key offset, text offset and slot. With n = 10 strings and c = 200 there are 5 records,
// so e must be at least 60 and 400 + e bytes are read. The file must stand just after its header.
// A refused file is reported and leaves the table as it was.
void msg_load_hash_file(pfa* file, const wchar16* name, const char* header, int first_file) {
    MsgStores& s = stores();
    const long long n = headerNumber(header, 10, 30);
    const long long c = headerNumber(header, 30, 50);
    const long long e = headerNumber(header, 50, 70);
    if (!versionAccepted(header, kHeader)) {
        log_fatal_error(
            "msg_load_hash_file:", "Message file %ws and Kadrix are different versions.", name);
        return;
    }
    // A key and its text are two strings, so there are half as many records as strings.
    const long long records = n / 2;
    if (n < 0 || c < 0 || e < 0 || e < records * 12 || 2 * c + e > (long long)kMaxFileBytes) {
        log_fatal_error("msg_load_hash_file:", "Message file %ws has a bad header.", name);
        return;
    }
    std::vector<unsigned char> bytes;
    if (readBytes(file, 2 * c + e, bytes) < static_cast<size_t>(2 * c + e)) {
        log_fatal_error("msg_load_hash_file:", "Message file %ws ends before its declared size.",
                        name);
        return;
    }
    // The text block stays allocated as a whole; one more unit keeps every
    // text inside it terminated.
    auto* text = static_cast<wchar16*>(getmem((c + 1) * sizeof(wchar16)));
    keepBlock(text);
    copyBytes(text, bytes.data(), 2 * c);
    std::vector<int32_t> entries(3 * records);
    copyBytes(entries.data(), bytes.data() + 2 * c, records * 12);
    // A key or text must end inside the block: start before its last NUL.
    long long lastNul = -1;
    // If the block holds no NUL at all, lastNul stays -1 and every record fails the test below.
    for (long long i = c - 1; i >= 0; --i)
        if (text[i] == 0) {
            lastNul = i;
            break;
        }
    int bad = 0;
    for (long long r = 0; r < records; ++r) {
        int32_t* rec = &entries[3 * r];
        if (rec[0] < 0 || rec[0] > lastNul || rec[1] < 0 || rec[1] > lastNul) {
            // Marks the record as unusable; the check and the placing below both pass over a
            // negative key offset.
            rec[0] = rec[1] = -1;
            ++bad;
        }
    }
    if (bad)
        log_fatal_error("msg_load_hash_file:",
                        "Message file %ws: %d entries point outside the text.", name, bad);
    if (!is_normal_run_mode()) {
        std::vector<int32_t> good;
        for (long long r = 0; r < records; ++r)
            if (entries[3 * r] >= 0)
                good.insert(good.end(), &entries[3 * r], &entries[3 * r] + 3);
        msgfileDoublecheck(static_cast<int>(good.size() / 3), good.data(), text);
    }
    // A stored slot depends on the table size it was computed for, so it is used only for the
    // first file loaded and while no second slot count was added to the table's size.
    const bool direct = tState && tState->direct && first_file;
    for (long long r = 0; r < records; ++r) {
        const int32_t* rec = &entries[3 * r];
        if (rec[0] < 0)
            continue;
        wchar16* key = text + rec[0];
        int slot = rec[2];
        // Even then a slot outside the table or already taken falls back to probing. The number
        // passed as the line is the index of the key among the file's strings, for the duplicate
        // report.
        if (!direct || slot < 0 || slot >= s.size || s.table[slot].key)
            slot = msg_hash_find_slot(key, name, static_cast<int>(2 * r));
        if (slot < 0)
            continue;
        // Key and text point into the shared block, which keepBlock recorded, so they must not be
        // released one by one.
        s.table[slot].key = key;
        s.table[slot].text = text + rec[1];
    }
}

// Appends file_no to the load-order chain unless it is in it already.
void chainAppend(MsgStores& s, int file_no) {
    // The step count ends the walk even if the links should form a ring.
    for (int f = s.first_id, steps = 0; f >= 0 && steps <= fileCount(s); f = s.ids[f].next, ++steps)
        if (f == file_no)
            return;
    s.ids[file_no].next = -1;
    if (s.last_id >= 0)
        s.ids[s.last_id].next = file_no;
    else
        s.first_id = file_no;
    s.last_id = file_no;
}

// ===========================================================================
// 3. Numbered files
// ===========================================================================

void msg_load_ID_file(const wchar16* list, const wchar16* name) {
    MsgStores& s = stores();
    PfaHandle file;
    char header[kHeader + 1];
    char utf8[4 * kLine + 1];
    if (pfa_alloc_kdx_file(file.address()) != 0 || !wcs_to_utf8(utf8, name) ||
        pfa_put_full_name(file.get(), utf8) != 0 ||
        pfa_search_fopen(file.get(), list, "rb", 0) != 0 ||
        readHeader(file.get(), header) < kHeader) {
        log_fatal_error("msg_load_ID_file:", "Can't find, open, and/or read message file %ws",
                        name);
        return;
    }
    header[90] = 0;
    if (!versionAccepted(header, 90)) {
        log_fatal_error("msg_load_ID_file:", "Message file %ws and Kadrix are different versions.",
                        name);
        return;
    }
    const long long m = headerNumber(header, 10, 30);
    const long long t = headerNumber(header, 30, 50);
    const long long x = headerNumber(header, 50, 70);
    const long long f = headerNumber(header, 70, 90);
    if (m < 0 || m > kMaxMessage || t < 0 || x < 0 || f < 0 || f > kMaxFileNumber ||
        kHeader + x + t > (long long)kMaxFileBytes) {
        log_fatal_error("msg_load_ID_file:", "Message file %ws has a bad header.", name);
        return;
    }
    const int fileNo = static_cast<int>(f);
    if (fileNo >= fileCount(s)) {
        const int before = fileCount(s);
        if (is_run_mode(RUN_MODE_TEXT_TRACE))
            spg_printf("msg_load_ID_file:: fileID = %d : file-tbl-size = %d : incr = %d\n", fileNo,
                       before, fileNo + 1 - before);
        xar_alloc_or_extend(&s.ids, fileNo + 1 - before, sizeof(MsgIdFile), 8);
        // File numbers may leave gaps, and 0 is a valid number, so the new records need -1 to say
        // that nothing follows them.
        for (int i = before; i <= fileNo; ++i)
            s.ids[i].next = -1;
    }
    if (is_run_mode(RUN_MODE_TEXT_TRACE))
        spg_printf("msg_load_ID_file:: File with ID %d being loaded\n", fileNo);
    // Taken only after the table has grown, since growing may move the records.
    MsgIdFile& rec = s.ids[fileNo];
    // Only a report: the later file takes the place of the earlier one below.
    if (rec.offsets && rec.text)
        log_fatal_error("msg_load_ID_file:", "The file with ID == [%d] is already loaded\n",
                        fileNo);
    // The earlier file's blocks go with it, so a new text size never meets
    // an old block.
    relmem(&rec.offsets);
    relmem(&rec.text);
    if (rec.file && rec.file != file.get())
        pfa_dispose(&rec.file);
    rec.file = file.release();
    rec.max_msg = static_cast<int>(m);
    // Subtracted from each index value to get an offset into the text. With x = 30 the base is
    // 121, so an index value of 121 means offset 0 and 150 means offset 29.
    rec.base = static_cast<int>(x + 91);
    rec.text_size = static_cast<int>(t);
    // Closed between uses; msg_read_ID_file opens the same object again when it needs the
    // contents.
    pfa_close(rec.file);
    msg_ensure_ID_file(fileNo);
}

// ===========================================================================
// 4. Text files
// ===========================================================================

// Reads the three lines of text message files; fills the store by key.
void reportMissing(const wchar16* key, const wchar16* name, int line) {
    spg_printf("Missing message, after key string ");
    mbs_printf("on line %d in file %ws\n", line, name);
    mbs_printf("  %ws\n", key);
    wchar16 text[2 * kLine + 100];
    wcs_sprintf(text, "\nMissing Message (after key string): on line %d in file %ws\n", line, name);
    // Closed again right after the append, so the file is not held open when reportFormatProblems
    // opens it through a handle of its own.
    msg_append_error(text);
    msg_close_error_file();
}

void reportFormatProblems(const wchar16* name, int line, const char* translated, int count) {
    char prefix[4 * kLine + 40];
    char nameUtf8[4 * kLine + 1];
    wcs_to_utf8(nameUtf8, name);
    std::snprintf(prefix, sizeof prefix, "   %s(%-d): ", nameUtf8, line);
    PfaHandle out(pfa_open_name("msgerror.txt", "ab", 0));
    pfa* stream = out.get() ? out.get() : pfa_get_stdout();
    const char* banner = mbs_sprintf(nullptr, "\n**** %s Compile Errors ****\n", nameUtf8);
    std::string bannerCopy = banner;
    if (stream)
        pfa_write_file(stream, static_cast<unsigned>(bannerCopy.size()), bannerCopy.data());
    spg_printf("%s", bannerCopy.c_str());
    // No more than 50 problems can be read back, although count may be higher.
    for (int i = 0; i < count && i < 50; ++i) {
        int code = 0;
        int position = 0;
        if (!msg_format_problem(i, &code, &position))
            break;
        // Puts the caret under the offending character. With a prefix of 14 characters and
        // position 6 the width is 20, so 19 blanks come first and the caret stands in column 20,
        // below the sixth character of the text.
        const int width = position + static_cast<int>(std::strlen(prefix));
        std::string text = std::string(msg_format_problem_text(code)) + "\n" + prefix + translated +
                           "\n" + std::string(width > 0 ? width - 1 : 0, ' ') + "^\n";
        if (stream)
            pfa_write_file(stream, static_cast<unsigned>(text.size()), text.data());
    }
}

// Takes a key line, a text line and then one more line, which is consumed whatever it holds: if it
// is neither blank nor a comment and language directories are in use, it replaces the text as its
// translation. Messages therefore need a separating line where no translation is given, or the
// next key would be taken for one.
void msg_load_text_file(pfa* file, const wchar16* name) {
    // Opened again in text mode, which also starts at the beginning, as the header bytes already
    // read are part of the first lines.
    pfa_close(file);
    if (pfa_fopen(file, PFA_VERSION_AS_NAMED, "r") != 0)
        return;
    const bool translate = lang_get_lang_text_dirs() != 0;
    const int strict = std::getenv("MSG_COMP_STRICT") ? 1 : 0;
    wchar16 line[kLine];
    int lineNo = 0;
    while (pfa_fgetws(line, kLine, file)) {
        ++lineNo;
        if (isCommentLine(line))
            continue;
        cutLineEnd(line);
        const int keyLine = lineNo;
        const int slot = msg_hash_find_slot(line, name, keyLine);
        if (slot < 0)
            continue;
        // The reference holds only until the next msg_hash_find_slot, which may replace the table;
        // no call between here and the end of this round does so.
        MsgHashSlot& s = stores().table[slot];
        s.key = dupLine(line);
        // The comma counts the line only if one was read, so lineNo stays right at the end of the
        // file.
        if (!pfa_fgetws(line, kLine, file) || (++lineNo, isCommentLine(line))) {
            reportMissing(s.key, name, keyLine);
            // Also sets the slot's key to null, so the slot is free again and no key is left
            // without a text.
            releaseKept(&s.key);
            continue;
        }
        cutLineEnd(line);
        s.text = dupLine(line);
        if (!pfa_fgetws(line, kLine, file))
            break;
        ++lineNo;
        if (isCommentLine(line) || !translate)
            continue;
        cutLineEnd(line);
        // The first text is released before the translation takes its place. A translation with
        // format problems is reported but stays in the store.
        releaseKept(&s.text);
        s.text = dupLine(line);
        char utf8[4 * kLine + 1];
        wcs_to_utf8(utf8, s.text);
        if (const int problems = msg_check_format(utf8, strict))
            reportFormatProblems(name, lineNo, utf8, problems);
    }
}

// ===========================================================================
// 5. Dispatch by header and search lists
// ===========================================================================

void msg_load_file_by_header(pfa* file, const wchar16* line, const wchar16* list) {
    char header[kHeader + 1];
    pfa_rewind_file(file);
    readHeader(file, header);
    // Ends the tag for the comparisons; the number fields begin one byte later and are not
    // touched.
    header[9] = 0;
    if (std::strcmp(header, "#compiled") == 0)
        msg_load_hash_file(file, line, header, tState ? tState->first_file : 0);
    else if (std::strcmp(header, "#ID-based") == 0)
        msg_load_ID_file(list, line);
    else
        msg_load_text_file(file, line);
    // Cleared after a file of any kind, since that file may already have taken slots that a later
    // compiled file names.
    if (tState)
        tState->first_file = 0;
}

// With language directories in use, text files share the list of the index. The lists for compiled
// files leave out USER_TEXT_DIR and add MACHINE_TEXT_DIR.
const char* partList(bool compiled) {
    if (lang_get_lang_text_dirs())
        return compiled ? "CURRENT_DIR,PROJ_LANG_TEXT_DIR,PROJ_TEXT_DIR,CUSTOM_LOCALE_FONT_DIR,"
                          "KDX_LANG_TEXT_DIR,KDX_TEXT_DIR,MACHINE_LANG_TEXT_DIR,MACHINE_TEXT_DIR,"
                          "KDX_FONT_DIR"
                        : kIndexList;
    return compiled ? "CURRENT_DIR,PROJ_TEXT_DIR,CUSTOM_LOCALE_FONT_DIR,KDX_TEXT_DIR,"
                      "MACHINE_TEXT_DIR,KDX_FONT_DIR"
                    : "CURRENT_DIR,PROJ_TEXT_DIR,USER_TEXT_DIR,CUSTOM_LOCALE_FONT_DIR,KDX_TEXT_DIR";
}

// The list a message file is searched along: the load's first folders, then
// the list for its kind. Each folder is tried once.
std::string searchList(bool compiled) {
    const char* first = tState ? tState->first : "";
    return *first ? std::string(first) + "," + partList(compiled) : partList(compiled);
}

// The extension of a file name: after the last '.' of its last part.
void extensionOf(const wchar16* name, wchar16* ext) {
    const wchar16* dot = nullptr;
    for (const wchar16* p = name; *p; ++p) {
        // A separator forgets the dots before it: "dir.v2/msgs" has no extension, while
        // "msgs.en.cmp" gives "cmp". At most 31 units are kept, so ext needs room for 32.
        if (*p == u'\\' || *p == u'/')
            dot = nullptr;
        else if (*p == u'.')
            dot = p;
    }
    ext[0] = 0;
    if (dot)
        wcs_ncpy(ext, dot + 1, 31);
    ext[31] = 0;
}

bool equalsNoCase(const wchar16* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (wchar_to_lower(*a) != static_cast<wchar16>(std::tolower(*b)))
            return false;
    return !*a && !*b;
}

}  // namespace

// ---- stores and keys

// ===========================================================================
// 6. The key store
// ===========================================================================

MsgStores* msg_stores() { return &stores(); }

thrMutex* msg_layer_mutex() { return gMutex; }

// Hashes the key as given. Entries are placed by the key without its "%C" prefix and class letter,
// so a caller has to cut these first to reach the slot where probing starts.
int msg_key_hash(const wchar16* key) { return key ? hashOf(key, stores().size) : 0; }

// Compares only letters and digits, without regard to case, so "Open File..." matches "open file".
// Of a directive the '%' and its digit are skipped but the letter is compared: "%1d files" and
// "%1s files" hash alike and are told apart here. Neither key may be null.
int msg_key_match(const wchar16* a, const wchar16* b) {
    auto skip = [](const wchar16* p) {
        while (*p) {
            if (*p == u'%') {
                ++p;
                if (isDigit(*p))
                    ++p;
                continue;
            }
            if (btk_iswalnum(*p))
                break;
            ++p;
        }
        return p;
    };
    const wchar16* p = a;
    const wchar16* q = b;
    bool compared = false;
    for (;;) {
        p = skip(p);
        q = skip(q);
        if (!*p || !*q) {
            if (*p || *q)
                return 0;
            if (compared)
                return 1;
            // Reached only when neither key has a letter or digit; they must then be equal unit by
            // unit, or "***" would match "---".
            for (; *a && *a == *b; ++a, ++b) {
            }
            return *a == *b ? 1 : 0;
        }
        if (*p != *q && wchar_to_lower(*p) != wchar_to_lower(*q))
            return 0;
        compared = true;
        ++p;
        ++q;
    }
}

// Moves the entries into a new table and frees the old one, so slot numbers and references taken
// before are no longer valid. The new size must be larger than the number of entries; 0 drops the
// table. The code counts on getmem's memory being zeroed, as a null key marks a free slot.
void msg_hash_resize(int new_size) {
    MsgStores& s = stores();
    if (new_size < 0)
        new_size = 0;
    MsgHashSlot* old = s.table;
    const int oldSize = s.size;
    s.table =
        new_size ? static_cast<MsgHashSlot*>(getmem(new_size * sizeof(MsgHashSlot))) : nullptr;
    s.size = new_size;
    for (int i = 0; i < oldSize; ++i)
        if (old[i].key && new_size)
            placeAfterResize(s.table, new_size, old[i]);
    rlsmem(old);
}

int msg_hash_find_slot(const wchar16* key, const wchar16* file_name, int line_no) {
    MsgStores& s = stores();
    if (!key)
        return -1;
    if (s.size < 1)
        msg_hash_resize(8);
    int limit = tState ? tState->probe_limit : 8;
    // Only the hash leaves out the class prefix; the match sees the whole key. "%CAOpen" and
    // "%CBOpen" thus start at the same slot but are no duplicates.
    const wchar16* proper = keyProper(key);
    int slot = hashOf(proper, s.size);
    int probes = 0;
    int sinceStart = 0;
    for (;;) {
        MsgHashSlot& at = s.table[slot];
        if (!at.key)
            return slot;
        if (msg_key_match(at.key, key)) {
            if (gCrashOnDuplicate) {
                mbs_printf("Duplicate message in file %ws\n", file_name);
                mbs_printf("  %ws\n", key);
                crash();
            } else if (!is_normal_run_mode()) {
                mbs_printf("Duplicate message: '%ws'\n", key);
                wchar16 text[3 * kLine + 100];
                wcs_sprintf(text, "\nDuplicate Message: on line %d in file %ws\n  %ws\n", line_no,
                            file_name, key);
                msg_append_error(text);
                msg_close_error_file();
            }
        }
        slot = (slot + 1) % s.size;
        ++probes;
        ++sinceStart;
        // Twice the number of messages guessed from the text lines plus the compiled strings: 400
        // lines and 300 strings give 2 * (100 + 300) = 800. Long probing makes the table grow only
        // while it is smaller than this.
        const int expected = tState ? 2 * (tState->text_lines / 4 + tState->compiled_strings) : 0;
        // A full table always grows: probing on would never end.
        if ((probes >= limit && s.size < expected) || sinceStart >= s.size) {
            // Grows by about 1.6, from 8 to 12 to 19. A table of one slot would stay at one that
            // way, so it gets 8 more instead.
            msg_hash_resize(s.size < 2 ? s.size + 8 : static_cast<int>(s.size * 1.618033));
            if (tState)
                limit = ++tState->probe_limit;
            else
                ++limit;
            // The starting slot depends on the table size, so the search begins again from the
            // hash.
            slot = hashOf(proper, s.size);
            probes = 0;
            sinceStart = 0;
        }
    }
}

void msg_set_crash_on_duplicate(int on) { gCrashOnDuplicate = on; }
int msg_get_crash_on_duplicate() { return gCrashOnDuplicate; }

// ---- numbered files

// ===========================================================================
// 7. Numbered files on demand
// ===========================================================================

int msg_read_ID_file(int file_no) {
    MsgStores& s = stores();
    if (file_no < 0 || file_no >= fileCount(s)) {
        log_fatal_error("msg_read_ID_file:", "fileID %d is out of range :: Total Files == %d",
                        file_no, fileCount(s));
        return 0;
    }
    MsgIdFile& rec = s.ids[file_no];
    if (rec.offsets && rec.text)
        return 1;
    if (!rec.file || pfa_fopen(rec.file, PFA_VERSION_AS_NAMED, "rb") != 0) {
        log_fatal_error("msg_read_ID_file:", "file with ID %d cannot be open", file_no);
        return 0;
    }
    std::vector<unsigned char> bytes;
    readBytes(rec.file, -1, bytes);
    pfa_close(rec.file);
    if (bytes.size() > kMaxFileBytes || bytes.size() < static_cast<size_t>(kHeader)) {
        log_fatal_error("msg_read_ID_file:", "Problem with setting position in file %d", file_no);
        return 0;
    }
    // M + 1 index lines of at most 260 bytes each, then the text block.
    size_t at = kHeader;
    std::vector<int> offsets(rec.max_msg + 1);
    for (int i = 0; i <= rec.max_msg; ++i) {
        const size_t end = std::min(bytes.size(), at + kLine - 1);
        size_t stop = at;
        while (stop < end && bytes[stop] != '\n')
            ++stop;
        if (stop < end)
            ++stop;  // the line feed belongs to the line
        std::string lineText(bytes.begin() + at, bytes.begin() + stop);
        int value = 0;
        // No bytes left, or a line that does not begin with a number, refuses the whole file,
        // because the start of the text is known only after all index lines have been read.
        if (stop == at || std::sscanf(lineText.c_str(), "%d", &value) != 1) {
            log_fatal_error("msg_read_ID_file:", "Problem with reading index from file %d",
                            file_no);
            return 0;
        }
        at = stop;
        const long long offset = static_cast<long long>(value) - rec.base;
        // -1 marks a number without a usable message. A value below the base is taken quietly as
        // absent; one past the text is also reported.
        offsets[i] = offset >= 0 && offset < rec.text_size ? static_cast<int>(offset) : -1;
        if (offset >= rec.text_size)
            log_fatal_error("msg_read_ID_file:", "Message %d of file %d lies outside its text", i,
                            file_no);
    }
    // The reading position never passes the end of the bytes, so the subtraction cannot wrap.
    if (bytes.size() - at < static_cast<size_t>(rec.text_size)) {
        log_fatal_error("msg_read_ID_file:", "Problem with reading text from file %d", file_no);
        return 0;
    }
    rec.offsets = static_cast<int*>(getmem(offsets.size() * sizeof(int)));
    std::memcpy(rec.offsets, offsets.data(), offsets.size() * sizeof(int));
    // The extra byte ends the last message, again relying on zeroed memory.
    rec.text = static_cast<char*>(getmem(rec.text_size + 1));
    std::memcpy(rec.text, bytes.data() + at, rec.text_size);
    if (btkUnicodeIsEnabled())
        return 1;
    // Legacy narrow form: each message converted into a new block.
    int capacity = rec.text_size + 1;
    // Each try converts all messages from the start into a fresh block, while rec.offsets and
    // rec.text stay unchanged as the source. If the block is too small it is freed and the
    // capacity raised by a tenth and one, for example from 1000 to 1101.
    for (;;) {
        auto* block = static_cast<char*>(getmem(capacity));
        int used = 0;
        bool grow = false;
        for (int i = 0; i <= rec.max_msg && !grow; ++i) {
            if (rec.offsets[i] < 0)
                continue;
            int written = 0;
            const char* src = rec.text + rec.offsets[i];
            const int status =
                btkStrUtf8ToMultibyte(block + used, capacity - used, &written, src, -1);
            if (status == BTK_E_MB_BUFFER_TOO_SMALL) {
                grow = true;
            } else if (status != 0) {
                dbg_err_crash("msg_read_ID_file",
                              "revert of file %d msg %d to EUC failed, error %d", file_no, i,
                              status);
                offsets[i] = -1;
            } else {
                // The local offsets are reused for the positions in the new block; each message
                // keeps its terminator, hence the 1 added below.
                offsets[i] = used;
                used += written + 1;
            }
        }
        if (grow) {
            rlsmem(block);
            capacity = static_cast<int>(capacity * 1.1) + 1;
            continue;
        }
        // Only now do the new positions replace the old ones, together with the block they belong
        // to; numbers that had no message keep -1.
        for (int i = 0; i <= rec.max_msg; ++i)
            rec.offsets[i] = rec.offsets[i] < 0 ? -1 : offsets[i];
        rlsmem(rec.text);
        rec.text = block;
        // Keeps the rule that the block is one byte larger than text_size.
        rec.text_size = capacity - 1;
        return 1;
    }
}

// A file joins the load order only after it was read successfully. A number outside the table
// answers 0 quietly, where msg_read_ID_file would log it.
int msg_ensure_ID_file(int file_no) {
    MsgStores& s = stores();
    if (file_no < 0 || file_no >= fileCount(s))
        return 0;
    if (s.ids[file_no].offsets && s.ids[file_no].text)
        return 1;
    if (!msg_read_ID_file(file_no))
        return 0;
    chainAppend(s, file_no);
    return 1;
}

// ---- the index

// ===========================================================================
// 8. The index and the catalogue
// ===========================================================================

// Answers a status.
int msg_addfile(wchar16* line, int first_pass) {
    LoadState* st = tState;
    cutLineEnd(line);
    if (st) {
        // The list is filled in the second pass only, so a file named twice is counted twice but
        // loaded once.
        for (int i = 0; i < xar_count(st->loaded); ++i)
            if (wcs_cmp(st->loaded[i], line) == 0)
                return CT_ALREADY_LOADED;
    }
    wchar16 ext[32];
    extensionOf(line, ext);
    const bool compiled = equalsNoCase(ext, "cmp");
    const std::string searched = searchList(compiled);
    const char* list = searched.c_str();
    wchar16 dotted[34] = {u'.'};
    wcs_cpy(dotted + 1, ext);
    wchar16 found[kLine] = {};
    if (!kdx_perform_search_no_ver(line, dotted, list, 1, found)) {
        if (!is_normal_run_mode())
            mbs_printf("File %ws with extension %ws was not found in any of %s\n", line, dotted,
                       list);
        return CT_E_NOT_FOUND;
    }
    PfaHandle file(pfa_open_wide_name(found, "rb", 0));
    if (!file.get())
        return CT_E_NOT_OPENABLE;
    char header[kHeader + 1];
    if (first_pass) {
        if (is_run_mode(RUN_MODE_TEXT_TRACE)) {
            char path[4 * kLine + 1];
            wcs_to_utf8(path, found);
            spg_printf("msg_addfile:: %s \n", path);
        }
        readHeader(file.get(), header);
        header[9] = 0;
        if (std::strcmp(header, "#compiled") == 0) {
            const long long n = headerNumber(header, 10, 30);
            const long long c = headerNumber(header, 30, 50);
            const long long e = headerNumber(header, 50, 70);
            const long long h = headerNumber(header, 70, kHeader);
            // Only counts that the file's bytes bear out size the table: its
            // entries must be there, and a few slots per message at most.
            std::vector<unsigned char> rest;
            const bool whole =
                n >= 0 && c >= 0 && e >= (n / 2) * 12 && 2 * c + e <= (long long)kMaxFileBytes &&
                readBytes(file.get(), 2 * c + e, rest) == static_cast<size_t>(2 * c + e);
            // Bounds the table by the number of strings: with n = 1000 at most 8096 slots are
            // believed. A file that fails here adds nothing to the size of the table.
            if (st && whole && h >= 0 && h <= 4 * n + 4096) {
                st->compiled_strings += static_cast<int>(n);
                st->total_hash += static_cast<int>(h);
                // True once an earlier file added slots as well. After 500 and then 300 the sum of
                // 800 exceeds 300, so stored slots no longer fit the table.
                if (st->total_hash > h)
                    st->direct = 0;
            }
        } else if (std::strcmp(header, "#ID-based") != 0) {
            pfa_close(file.get());
            if (pfa_fopen(file.get(), PFA_VERSION_AS_NAMED, "r") == 0) {
                wchar16 text[kLine];
                while (pfa_fgetws(text, kLine, file.get()))
                    if (st)
                        ++st->text_lines;
            }
        }
    } else {
        if (st) {
            wchar16 entry[kLine] = {};
            wcs_ncpy(entry, line, kLine - 1);
            // Recorded before loading, so a repeated line is passed over even if the loader
            // refused the file.
            xar_alloc_or_append(&st->loaded, 1, entry, sizeof(entry), 3);
        }
        wchar16 wideList[512];
        wcs_from_utf8(wideList, list);
        msg_load_file_by_header(file.get(), line, wideList);
    }
    return 0;
}

int KdxIDMsgInit(const wchar16* index_name, int append) {
    return msg_load_catalogue(index_name, append, "");
}

// Answers 0 in every case, also when the index is not found; the catalogue in use then stays as it
// is. Directories in first_dirs are put in front of the index's list here and of each message
// file's list through LoadState::first.
int msg_load_catalogue(const wchar16* index_name, int append, const char* first_dirs) {
    msg_clear_error_logged();
    gTrail = std::getenv("MSG_DB_TO_TRAIL") ? 1 : 0;
    // The previous setting is put back on both ways out.
    const int cacheBefore = pfa_dir_cache_enable(1);
    wchar16 found[kLine] = {};
    PfaHandle index;
    const std::string indexList =
        first_dirs && *first_dirs ? std::string(first_dirs) + "," + kIndexList : kIndexList;
    if (!index_name ||
        !kdx_perform_search_no_ver(index_name, u".ndx", indexList.c_str(), 1, found)) {
        mbs_printf("Cannot initialize message system; index file %ws not found.\n",
                   index_name ? index_name : u"");
    } else {
        index = PfaHandle(pfa_open_wide_name(found, "rb", 0));
        if (!index.get())
            spg_printf("Cannot initialize message system.\n");
    }
    if (!index.get()) {
        pfa_dir_cache_enable(cacheBefore);
        return 0;
    }
    LoadState state;
    state.first = first_dirs ? first_dirs : "";
    MsgStores* target = gCurrent;
    if (!append || gCurrent == &gEmpty) {
        target = &static_cast<MadeStores*>(getmem(sizeof(MadeStores)))->stores;
        *target = {nullptr, 0, 0, nullptr, -1, -1};
        target->ids = static_cast<MsgIdFile*>(xar_alloc(0, sizeof(MsgIdFile), 8));
        // There is nothing to append to yet, so the load becomes a fresh one and is published at
        // the end like any other.
        append = 0;
    } else if (gMutex) {
        // Held until the end of the load, so look-ups that take the mutex do not meet a table that
        // is being replaced.
        gMutex->Lock();  // loading into the stores in use
    }
    tLoading = target;
    tState = &state;
    wchar16 line[kLine];
    while (pfa_fgetws(line, kLine, index.get()))
        msg_addfile(line, 1);
    if (!append) {
        int size = state.total_hash;
        // Without declared slots the size is guessed from the lines and strings: 300 text lines
        // give 300 * 2 / 1.5 = 400 slots.
        if (size < 1)
            size = static_cast<int>((state.text_lines + state.compiled_strings) * 2 / 1.5);
        msg_hash_resize(size);
        target->loaded = 1;
    }
    // The table has its size now, so the same lines are read again to load the files.
    pfa_rewind_file(index.get());
    while (pfa_fgetws(line, kLine, index.get()))
        msg_addfile(line, 0);
    index.reset();
    xar_free(&state.loaded);
    tLoading = nullptr;
    // The state lives on this function's stack, so the pointer must not outlast the call.
    tState = nullptr;
    if (msg_error_logged())
        spg_printf("KdxIDMsgInit: errors have been written to file msgerror.txt\n");
    pfa_dir_cache_enable(cacheBefore);
    if (!gMutex) {
        // Lives as long as the process: the exit callbacks also run when the
        // core asks to end the process and the host goes on, and look-ups on
        // other threads may hold it then.
        gMutex = new thrMutex(thrMutex::kRecursive);
    } else if (append) {
        // Matches the lock above: append is still set only if a store was in use, and by then the
        // mutex exists.
        gMutex->Unlock();
    }
    if (!append) {
        thrMutexLock lock(*gMutex);
        // The replaced store is kept, as callers may still hold texts from it. gEmpty is static
        // and no MadeStores, so it must not get onto the list, whose entries are released whole.
        if (gCurrent != &gEmpty)
            xar_alloc_or_append(&gRetired, 1, &gCurrent, sizeof(MsgStores*), 4);
        gCurrent = target;
    }
    return 0;
}

// May run only when nobody holds a text or slot from a replaced store any more. The store in use
// is not on the list and stays untouched.
void msg_release_retired_for_tests() {
    if (!gMutex)
        return;  // nothing is retired before the first load ends
    thrMutexLock lock(*gMutex);
    for (int i = 0; i < xar_count(gRetired); ++i) {
        auto* made = reinterpret_cast<MadeStores*>(gRetired[i]);
        // Keys and texts of the hash slots lie in these blocks, so the table itself is freed
        // afterwards without visiting its slots. Numbered files own their blocks separately.
        for (int b = 0; b < xar_count(made->blocks); ++b)
            rlsmem(made->blocks[b]);
        xar_free(&made->blocks);
        MsgStores& s = made->stores;
        rlsmem(s.table);
        for (int f = 0; f < fileCount(s); ++f) {
            relmem(&s.ids[f].offsets);
            relmem(&s.ids[f].text);
            if (s.ids[f].file)
                pfa_dispose(&s.ids[f].file);
        }
        xar_free(&s.ids);
        // Last, since the block list, the table and the file records were all reached through it.
        rlsmem(made);
    }
    xar_free(&gRetired);
}
