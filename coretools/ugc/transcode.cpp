// Transcoding of texts: the handle's decision whether texts are written as
// Unicode and whether they are converted between the file's encoding and the
// process's, its three converters, and the text conversions of the value
// forms. The environment switches are read once per process.

#include "coretools/ugcvalue.h"

#include "ugcinternal.h"

#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/text.h"
#include "btk/uconv.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Decides once per handle how texts pass between file and process, then converts them one by one.
// ugc_setup_transcoding creates the converters and sets xcode_on; the conversion functions test
// that flag and pass text through unconverted while it is clear. ugc_release_transcoding undoes
// the setup, after which it can run again. The two switches here are shared by the whole process:
// -1 means not read yet, 0 or 1 is the kept answer. Threads racing on -1 each read the environment
// and store their answer, and no other data hangs on the order, so relaxed access is enough.
std::atomic<int> sWriteUnicodeEnv{-1};
std::atomic<int> sAlwaysTranscodeEnv{-1};

int writeUnicodeEnv() {
    int v = sWriteUnicodeEnv.load(std::memory_order_relaxed);
    if (v < 0) {
        const char* value = btk_getenv("UGC_WRITE_UNICODE");
        // Unset, or a value starting with f or F, gives 0. Any other text gives 1, even "0" or
        // "no".
        v = value && value[0] != 'f' && value[0] != 'F' ? 1 : 0;
        sWriteUnicodeEnv.store(v, std::memory_order_relaxed);
    }
    return v;
}

int alwaysTranscodeEnv() {
    int v = sAlwaysTranscodeEnv.load(std::memory_order_relaxed);
    if (v < 0) {
        // Only presence counts here, so a value of "false" turns this switch on, unlike the one
        // above.
        v = btk_getenv("UGC_ALWAYS_TRANSCODE") ? 1 : 0;
        sAlwaysTranscodeEnv.store(v, std::memory_order_relaxed);
    }
    return v;
}

// A text conversion that failed: a format error when reading; reported
// either way.
void conversionFailed(ugc_file* h, const char* name, int reading) {
    if (reading) {
        if (h)
            h->status = UGC_E_FORMAT;
        ugc_trace(h, "assertion failed: (uerr == BTK_E_OK)", name);
    } else {
        dbg_err_crash(name, "assertion failed: %s", "(uerr == BTK_E_OK)");
    }
}

}  // namespace

// The next query reads the environment again. Handles already set up keep their converters, since
// xcode_ready holds their decision.
void ugc_forget_environment_switches() {
    sWriteUnicodeEnv.store(-1, std::memory_order_relaxed);
    sAlwaysTranscodeEnv.store(-1, std::memory_order_relaxed);
}

// A negative length means src ends at its NUL. On failure out still holds what was converted, and
// callers use that partial text after reporting the error.
int ugc_transcode_whole(btkUConv* to, btkUConv* from, const char* src, int length,
                        std::string* out) {
    if (length < 0)
        length = static_cast<int>(std::strlen(src));
    int capacity = 2 * length + 16;
    for (;;) {
        out->resize(capacity);
        int written = 0;
        const int rc = btkUConv_Transcode(to, from, out->data(), capacity, &written, src, length);
        // Each retry converts src again from its start with twice the room: 10 bytes start at 36,
        // then 72. From 1 << 28 on, the overflow code goes back to the caller instead.
        if (rc == BTK_E_BUFFER_OVERFLOW && capacity < (1 << 28)) {
            capacity *= 2;
            continue;
        }
        out->resize(written < 0 ? 0 : (written > capacity ? capacity : written));
        return rc;
    }
}

// The override wins over everything, even a null handle. Next, versions up to 1401 get 0, and only
// newer ones ask the environment and the process.
int ugc_write_unicode(ugc_file* h) {
    const int over = ugc_get_unicode_override();
    if (over != -1)
        return over ? 1 : 0;
    if (!h || h->version <= 1401)
        return 0;
    return writeUnicodeEnv() || btkUnicodeIsEnabled() ? 1 : 0;
}

// The first call fixes the handle's language, direction and substitute; later calls return at once
// until ugc_release_transcoding clears xcode_ready.
void ugc_setup_transcoding(ugc_file* h, int language, int unicode, int writing) {
    if (!ugc_is_valid(h) || h->xcode_ready)
        return;
    const int always = alwaysTranscodeEnv();
    int narrow;
    int wide;
    if (btkUnicodeIsEnabled()) {
        narrow = BTK_ENC_UTF8;
        wide = btkUtfTypeUsedAsWide();
    } else {
        narrow = btkLangEucEncoding(btkLangGetCurrent());
        wide = BTK_ENC_NONE;
    }
    int file;
    if (unicode) {
        file = BTK_ENC_UTF8;
    } else {
        // A language without an encoding of its own is read as ISO 8859-1 if generic. Otherwise it
        // is taken to be in the process's encoding, which makes file equal narrow below.
        file = btkLangEucEncoding(btkLangFromKdxLang(language));
        if (file == BTK_ENC_NONE)
            file = (language == CT_LANG_GENERIC_MB || language == CT_LANG_GENERIC_SB)
                       ? BTK_ENC_ISO8859_1
                       : narrow;
    }
    h->file_encoding = file;
    h->xcode_ready = 1;
    // Equal encodings convert only when the switch forces it. Different ones convert only if one
    // side is UTF-8: ISO 8859-1 against UTF-8 is on, two different non-UTF-8 encodings are off and
    // their bytes pass unchanged.
    const bool on = file == narrow ? always != 0 : (file == BTK_ENC_UTF8 || narrow == BTK_ENC_UTF8);
    if (!on)
        return;
    const int substitute = writing ? 95 : 26;
    h->conv_file = static_cast<btkUConv*>(pfa_create_converter(file, substitute));
    h->conv_native = static_cast<btkUConv*>(pfa_create_converter(narrow, substitute));
    if (wide != BTK_ENC_NONE)
        h->conv_wide = static_cast<btkUConv*>(pfa_create_converter(wide, substitute));
    if (!h->conv_file || !h->conv_native) {
        // Without both converters the texts are taken as they are.
        dbg_err_crash("ugc_setup_transcoding", "no converter for encoding %d or %d", file, narrow);
        btkUConv_Dispose(h->conv_file);
        btkUConv_Dispose(h->conv_native);
        btkUConv_Dispose(h->conv_wide);
        // Cleared so that ugc_release_transcoding does not dispose of the same converters twice.
        h->conv_file = h->conv_native = h->conv_wide = nullptr;
        return;
    }
    h->xcode_on = 1;
}

void ugc_release_transcoding(ugc_file* h) {
    btkUConv_Dispose(h->conv_file);
    btkUConv_Dispose(h->conv_native);
    btkUConv_Dispose(h->conv_wide);
    h->conv_file = h->conv_native = h->conv_wide = nullptr;
    h->xcode_on = 0;
    h->xcode_ready = 0;
    rlsmem(h->value_methods);
    rlsmem(h->pointer_methods);
    h->value_methods = h->pointer_methods = nullptr;
}

// dst must hold UGC_CONV_TEXT_SIZE bytes; longer text is cut to leave room for the terminator.
void ugc_conv_strcpy(ugc_file* h, char* dst, const char* src, int direction) {
    if (!h || !h->xcode_on) {
        const size_t n = strnlen(src, UGC_CONV_TEXT_SIZE - 1);
        std::memcpy(dst, src, n);
        dst[n] = '\0';
        return;
    }
    btkUConv* to = direction == UGC_CONV_TO_FILE ? h->conv_file : h->conv_native;
    btkUConv* from = direction == UGC_CONV_TO_FILE ? h->conv_native : h->conv_file;
    int written = 0;
    const int rc = btkUConv_Transcode(to, from, dst, UGC_CONV_TEXT_SIZE, &written, src, -1);
    if (written < 0)
        written = 0;
    if (written > UGC_CONV_TEXT_SIZE - 1)
        written = UGC_CONV_TEXT_SIZE - 1;
    dst[written] = '\0';
    if (rc != BTK_E_OK)
        conversionFailed(h, "ugc_conv_strcpy", direction == UGC_CONV_FROM_FILE);
}

void ugc_conv_make_scopy(ugc_file* h, char** out, const char* src) {
    btkMemMgr* pool = h ? h->pool : nullptr;
    if (!h || !h->xcode_on) {
        *out = mbs_dup_pool(pool, src);
        return;
    }
    std::string converted;
    if (ugc_transcode_whole(h->conv_native, h->conv_file, src, -1, &converted) != BTK_E_OK)
        conversionFailed(h, "ugc_conv_make_scopy", 1);
    *out = static_cast<char*>(memmgr_getmem(pool, converted.size() + 1));
    // The copy comes from the handle's pool, and *out stays null when the allocation fails.
    if (*out)
        std::memcpy(*out, converted.c_str(), converted.size() + 1);
}

// capacity counts UTF-16 units including the terminator. Returns 1 if the whole text fitted, 0 if
// it was cut.
int ugc_conv_to_wcs(ugc_file* h, wchar16* dst, const char* src, int capacity) {
    if (capacity <= 0)
        capacity = UGC_CONV_SCRATCH_SIZE / 2;
    std::string converted;
    if (h && h->xcode_on) {
        if (ugc_transcode_whole(h->conv_native, h->conv_file, src, -1, &converted) != BTK_E_OK)
            conversionFailed(h, "ugc_conv_to_wcs", 1);
        src = converted.c_str();
    }
    const size_t length = std::strlen(src);
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units), so length
    // + 1 always suffices.
    std::u16string wide(length + 1, u'\0');
    int written = 0;
    btkStrUtf8ToUtf16Ex(wide.data(), static_cast<int>(wide.size()), &written, src,
                        static_cast<int>(length), BTK_STR_SUBSTITUTE);
    size_t n = written > 0 ? static_cast<size_t>(written) : 0;
    const bool fits = n < static_cast<size_t>(capacity);
    if (!fits) {
        // With capacity 4, three units fit whole; a longer text keeps three, or two if the third
        // would be the first half of a pair.
        n = capacity - 1;
        // Never end inside a surrogate pair.
        if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00)
            --n;
    }
    std::memcpy(dst, wide.data(), 2 * n);
    dst[n] = 0;
    return fits ? 1 : 0;
}

int ugc_conv_wcs_to_file(ugc_file* h, char* dst, const wchar16* src) {
    int written = 0;
    // A lone surrogate unit is written as U+FFFD, the rest of the text
    // kept; a file encoding that lacks U+FFFD gets its substitute for it.
    const int rc =
        btkStrUtf16ToUtf8Ex(dst, UGC_CONV_SCRATCH_SIZE, &written, src, -1, BTK_STR_SUBSTITUTE);
    if (rc == BTK_E_BUFFER_OVERFLOW) {
        // The converter writes nothing of a text past the scratch area: it
        // is converted whole elsewhere and cut below at its last whole
        // character that fits, so the line writers see a text past any line
        // and refuse it, where the whole text once went as the empty one.
        const size_t units = std::char_traits<char16_t>::length(src);
        // One UTF-16 unit takes at most 3 UTF-8 bytes; a surrogate pair takes 4 for its two units.
        std::string whole(3 * units + 1, '\0');
        int all = 0;
        if (btkStrUtf16ToUtf8Ex(whole.data(), static_cast<int>(whole.size()), &all, src, -1,
                                BTK_STR_SUBSTITUTE) == BTK_E_OK &&
            all >= UGC_CONV_SCRATCH_SIZE) {
            // One byte more than is kept is copied, so dst[written] is the first byte cut off,
            // which the loop below examines.
            std::memcpy(dst, whole.data(), UGC_CONV_SCRATCH_SIZE);
            written = UGC_CONV_SCRATCH_SIZE - 1;
        }
    }
    if (written < 0)
        written = 0;
    if (written > UGC_CONV_SCRATCH_SIZE - 1)
        written = UGC_CONV_SCRATCH_SIZE - 1;
    // A continuation byte at the cut means a character was split. Cut at the last byte of E2 82
    // AC, this steps back two, to E2, which the terminator then overwrites.
    while (rc != BTK_E_OK && written > 0 &&
           (static_cast<unsigned char>(dst[written]) & 0xC0) == 0x80)
        --written;
    dst[written] = '\0';
    if (h && h->xcode_on) {
        std::string converted;
        // Converted into a separate string because dst is the source here; the result then
        // replaces it, cut to the scratch size.
        if (ugc_transcode_whole(h->conv_file, h->conv_native, dst, written, &converted) != BTK_E_OK)
            conversionFailed(h, "ugc_conv_wcs_to_file", 0);
        size_t n = converted.size();
        if (n > static_cast<size_t>(UGC_CONV_SCRATCH_SIZE - 1))
            n = UGC_CONV_SCRATCH_SIZE - 1;
        std::memcpy(dst, converted.data(), n);
        dst[n] = '\0';
    }
    return rc == BTK_E_OK ? 1 : 0;
}
