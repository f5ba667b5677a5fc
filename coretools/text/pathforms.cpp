// The browser's path forms: slash paths ("///C/dir", "//srv/share") turned
// into Windows backslash paths and back.

#include "coretools/folderbrowse.h"

#include "coretools/text.h"

#include "btk/mem.h"

#include <cstring>

namespace {

// Turns browser paths from slash form to Windows backslash form and back, building the result in a
// buffer that grows and is kept for later calls. Each direction has its own buffer, so a backslash
// result and a slash result can be held at once. A second call in the same direction overwrites or
// releases the text answered by the first. Null comes back for a null path or when memory runs
// out.
struct PathFormBuffer {
    wchar16* text = nullptr;
    int units = 0;
};

PathFormBuffer gBackslashForm;
PathFormBuffer gSlashForm;

// Room for `needed` units, grown in whole steps; null when memory is out.
wchar16* pathFormRoom(PathFormBuffer& buffer, int needed) {
    if (needed <= buffer.units)
        return buffer.text;
    // Rounds up to whole steps: one unit more than a full step takes two steps.
    const int units = (needed + FOLDER_PATH_STEP - 1) / FOLDER_PATH_STEP * FOLDER_PATH_STEP;
    auto* grown = static_cast<wchar16*>(getmem(size_t(units) * sizeof(wchar16)));
    if (!grown)
        return nullptr;
    // The old block goes only after the new one is there, so a failed call leaves the buffer
    // usable. Its text is not carried over, as both callers write the result afresh.
    if (buffer.text)
        relmem(&buffer.text);
    buffer.text = grown;
    buffer.units = units;
    return grown;
}

// Appends src to dst with each run of '\' as one '/'; answers the end.
wchar16* slashRuns(const wchar16* src, wchar16* dst) {
    while (*src) {
        if (*src == u'\\') {
            *dst++ = u'/';
            while (*src == u'\\')
                ++src;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = 0;
    return dst;
}

bool isDriveLetter(wchar16 unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

}  // namespace

const wchar16* path_to_backslash_form_w(const wchar16* path) {
    if (!path)
        return nullptr;
    const int length = wcs_len(path);
    wchar16* out = pathFormRoom(gBackslashForm, length + 1);
    if (!out)
        return nullptr;
    const wchar16* src = path;
    wchar16* dst = out;
    // "///C/dir" becomes "C:\dir": the three slashes are dropped and a colon follows the letter.
    // "//srv/share" fails this test and turns into "\\srv\share" in the loop below.
    if (length >= 4 && path[0] == u'/' && path[1] == u'/' && path[2] == u'/' &&
        isDriveLetter(path[3])) {
        *dst++ = path[3];
        *dst++ = u':';
        src = path + 4;
    }
    for (; *src; ++src)
        *dst++ = *src == u'/' ? u'\\' : *src;
    *dst = 0;
    return out;
}

const wchar16* path_to_slash_form_w(const wchar16* path) {
    if (!path)
        return nullptr;
    const int length = wcs_len(path);
    // The drive form grows by two units, and one more holds the terminator: "C:\dir" has 6 units,
    // "///C/dir" has 8, so 9 are needed.
    wchar16* out = pathFormRoom(gSlashForm, length + 3);
    if (!out)
        return nullptr;
    // Handled first because the tests below read path[1] and path[2], which need at least two
    // units before the terminator.
    if (length <= 1) {
        out[0] = path[0] == u'\\' ? u'/' : path[0];
        out[length] = 0;
        return out;
    }
    if (path[1] == u':') {
        if (path[2] != u'\\') {
            out[0] = 0;  // drive-relative: no slash form
            return out;
        }
        out[0] = out[1] = out[2] = u'/';
        out[3] = path[0];
        slashRuns(path + 2, out + 4);
        return out;
    }
    if (!wcs_chr(path, u'\\')) {
        wcs_cpy(out, path);
        return out;
    }
    // The leading pair is written by hand because slashRuns would fold it into one slash and lose
    // the server form.
    if (path[0] == u'\\' && path[1] == u'\\') {
        out[0] = out[1] = u'/';
        slashRuns(path + 2, out + 2);
        return out;
    }
    slashRuns(path, out);
    return out;
}
